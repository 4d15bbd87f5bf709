// The parameter backup workbook: every parameter of the connected instrument
// saved into a new workbook, and such a workbook written back into the same
// instrument (Restore) or into any (RestoreAny).
//
// Layout: name FormatRevision -> A1 (1.1 from a single-precision float), Temp
// -> A2 (scratch cell of the named-value reader), Parameters -> A3, the first
// row of the block; row r of the block holds parameter r: type code in A,
// value in B, list text or "&" + record name in C. Name Check is the sum of
// type code + word over the saved rows, a constant with all its digits.

#include "core/FloatWord.h"
#include "core/RunTimeError.h"
#include "core/modExcel.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "excel/Constants.h"
#include "excel/ExcelError.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Variant.h"
#include "excel/Worksheet.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "serial/SerialLine.h"
#include "service/InstrumentConnection.h"
#include "service/frmEditParameters.h"
#include "ui/MsgBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QStringList>
#include <cfloat>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// The format revision a backup carries, as a single-precision float.
constexpr float FormatRevision = 1.1f;
// A backup holds parameters 0-60: at most 61 rows.
constexpr int MostRows = LAST_PARAMETER + 1;
// The block is read one row further, to see a row too many.
constexpr int RowsRead = MostRows + 1;
// Zero-based offsets from the block's first column. They index the three-item row lists and also
// serve as the column offset when the serial number is read, so they must match the order in which
// SaveToWorkbook builds a row.
constexpr int TypeColumn = 0;
constexpr int ValueColumn = 1;
constexpr int NameColumn = 2;

const QString SaveAsTitle = QStringLiteral("Save Parameters as a Workbook");
const QString SaveAsFilter = QStringLiteral("Save Parameters as Workbook (*.xls)");
const QString OpenTitle = QStringLiteral("Select a workbook containing saved parameters:");
const QString OpenFilter = QStringLiteral("Restore parameters from workbook  (*.xls)");
const QString DefaultFileSuffix = QStringLiteral("Parameters.xls");

const QString ReadErrorTitle = QStringLiteral("Error reading parameter number:");
const QString IncompletePrompt1 = QStringLiteral("This backup is incomplete: parameters ");
const QString IncompletePrompt2 = QStringLiteral(" could not be read.");
const QString IncompleteTitle = QStringLiteral("Incomplete backup saved");
const QString StoppedPrompt1 =
    QStringLiteral("The luminometer stopped answering while parameter #");
const QString StoppedPrompt2 = QStringLiteral(" was read.  No backup was saved.");
const QString StoppedTitle = QStringLiteral("Parameters not saved");

const QString UnusableWorkbook =
    QStringLiteral("This workbook does not contain useable luminometer parameters.  Please choose "
                   "a different workbook.");
const QString RevisionTitle = QStringLiteral("Unrecognized Format Revision: ");
const QString OtherUnit =
    QStringLiteral("This workbook contains parameters saved from a different luminometer "
                   "unit.  Please choose a different workbook.");
const QString OtherUnitTitle = QStringLiteral("Source unit's Serial Number: ");
const QString TypePrompt = QStringLiteral("Parameter type:");
const QString TypeTitle = QStringLiteral(
    "Parameter restoration disallowed, because of unrecognized type for parameter #");
const QString ValuePrompt = QStringLiteral("Parameter value: ");
// The 60 is spelled out in the text, while the limit itself comes from LAST_PARAMETER; the two
// must be changed together.
const QString TooManyPrompt =
    QStringLiteral("A backup holds parameters 0 to 60 only; this row would be parameter #");
const QString ValueTitle = QStringLiteral(
    "Parameter restoration disallowed, because of unrecognized value for parameter #");
const QString CheckPrompt = QStringLiteral("Parameter restoration disallowed");
const QString CheckTitle =
    QStringLiteral("Redundancy check mismatch indicates this workbook has changed since its SAVE");
const QString PumpsTitle = QStringLiteral(
    "Parameter restoration abandoned after error reading number of pumps and their status.");
const QString WriteTitle =
    QStringLiteral("Parameter restoration abandoned after error on parameter #");
const QString SkippedPrompt1 = QStringLiteral("Parameters ");
const QString SkippedPrompt2 = QStringLiteral(" were not in the backup and were left as they are.");
const QString SkippedTitle = QStringLiteral("Parameters restored, except some");

void processEvents() {
    QCoreApplication::processEvents();
}

// basic::Str keeps a place for the sign in front of the number; trimming it lets the number follow
// directly after a "#" in a prompt.
QString ltrimStr(std::int64_t value) {
    return basic::Str(value).trimmed();
}

// "# 3, # 20": each number with Str's sign place.
QString numberList(const std::vector<std::int16_t>& numbers) {
    QStringList items;
    for (const std::int16_t n : numbers)
        items << QStringLiteral("#") + basic::Str(n);
    return items.join(QStringLiteral(", "));
}

// Throws error 91 while there is no Excel object, so a caller inside a try block ends in its own
// run-time error box instead of dereferencing null.
excel::Application& office() {
    if (!modExcel::ExcelApp)
        throw excel::ExcelError(91,
                                QStringLiteral("Object variable or With block variable not set"));
    return *modExcel::ExcelApp;
}

// The outcome of one request: the link's text, and whether the instrument
// stopped answering (no reply at all, or a line that broke) rather than
// refusing.
struct Outcome {
    QString failure;
    bool silent = false;
};

// Turns both ways a request can fail into one Outcome. An empty text means success. The unanswered
// flag is read only after the request has returned, since it describes the latest request, and a
// port error counts as silence. SaveToWorkbook gives up on silence but carries on after some
// refusals.
template <typename Request> Outcome ask(Request request) {
    try {
        Outcome outcome{request(), false};
        outcome.silent = !outcome.failure.isEmpty() && modQlon::LastParameterRequestUnanswered;
        return outcome;
    } catch (const serial::PortError& error) {
        return {error.Description(), true};
    }
}

// An apostrophe in a quoted sheet name must be doubled, or the reference would end early: a sheet
// named A'B gives ='A''B'!, to which the caller adds a cell such as $A$1.
QString sheetReference(const excel::Worksheet& sheet) {
    QString name = sheet.Name();
    name.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("='") + name + QStringLiteral("'!");
}

// ---- cell values as the restore reads them

// A number in a cell: a number, or text that reads wholly as one.
std::optional<double> numberIn(const QVariant& cell) {
    if (excel::IsEmpty(cell) || excel::IsError(cell))
        return std::nullopt;
    const int type = cell.typeId();
    if (type == QMetaType::Int || type == QMetaType::Double || type == QMetaType::Float ||
        type == QMetaType::Short || type == QMetaType::LongLong)
        return cell.toDouble();
    if (type == QMetaType::QString) {
        bool ok = false;
        const double value = QLocale::c().toDouble(cell.toString().trimmed(), &ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

// Floating-point numbers go through basic::Format, so a cell that holds a number can still be
// compared or shown as text. An empty cell gives an empty string.
QString textIn(const QVariant& cell) {
    if (excel::IsEmpty(cell))
        return {};
    if (cell.typeId() == QMetaType::Double || cell.typeId() == QMetaType::Float)
        return basic::Format(cell.toDouble());
    return cell.toString();
}

// Infinity and NaN are turned away first; a finite number beyond the 32-bit range is caught
// through CLng's overflow error. Either way the caller sees "no word" and not an exception.
std::optional<std::int32_t> wholeWord(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    try {
        return basic::CLng(value);
    } catch (const basic::OverflowError&) {
        return std::nullopt;
    }
}

// The limit is tested on the double, because a value beyond FLT_MAX cannot be represented by the
// cast to float below.
std::optional<std::int32_t> floatWord(double value) {
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX)
        return std::nullopt;
    return FloatWord::ConvertFToUl(static_cast<float>(value));
}

// "&" followed by one to eight hexadecimal digits (leading zeros not
// counted); the top bit set gives the negative word.
std::optional<std::int32_t> hexadecimalWord(const QString& text) {
    // Drops the first character unchecked, on the understanding that it is the "&" written by the
    // save.
    QString digits = text.mid(1).trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits)
        if (!modQlon::HexDigit(c))
            return std::nullopt;
    // Leading zeros go before the length test, so "&0000000010" shrinks to "10" and gives 16. One
    // digit is always left, so "&000" still gives 0.
    while (digits.size() > 1 && digits.front() == u'0')
        digits.remove(0, 1);
    if (digits.size() > 8)
        return std::nullopt;
    // Eight digits at most fit an unsigned 32-bit number, so the conversion cannot overflow;
    // "&FFFFFFFF" becomes 4294967295 and, after the cast, -1.
    return static_cast<std::int32_t>(digits.toUInt(nullptr, 16));
}

// One row of a backup as checked before anything is written.
struct BackupRow {
    // A row carries no parameter number: its index in the vector is the number. The word is
    // already in the form the instrument takes, and the name is filled for records only.
    std::int16_t type = 0;
    bool empty = false; // no value: never written
    std::int32_t word = 0;
    QString name;
};

} // namespace

// ---------------------------------------------------------------- entry points

void frmEditParameters::MakeBackupFolder() {
    // Built once and then kept, so a folder that is already set stays as it is. The path starts
    // with a backslash, which backupFolderPath strips before joining.
    if (BackupFolder.isEmpty())
        BackupFolder = QStringLiteral("\\") + modXlate::CompanyName + QStringLiteral("\\") +
                       modXlate::ProductName + QStringLiteral("\\EventLogs");
}

// The run check comes before Instance(), so a busy instrument leaves the window untouched. Unload
// follows on every path through SaveToWorkbook, including a cancelled file dialog.
void frmEditParameters::Save() {
    if (InstrumentBusyWithRun())
        return;
    Instance().SaveToWorkbook();
    Unload();
}

void frmEditParameters::Restore() {
    if (InstrumentBusyWithRun())
        return;
    frmEditParameters& window = Instance();
    // The flag outlives a single call, so Restore and RestoreAny both set it before they start. It
    // decides whether a foreign serial number or a check sum mismatch stops the restore.
    RestoreSameUnitOnly = true;
    window.RestoreFromWorkbook();
    Unload();
}

void frmEditParameters::RestoreAny() {
    if (InstrumentBusyWithRun())
        return;
    frmEditParameters& window = Instance();
    RestoreSameUnitOnly = false;
    window.RestoreFromWorkbook();
    Unload();
}

namespace {

// The backup folder in the common data folder, or nothing (after the folder
// lookup's own box, where it has one).
std::optional<QString> backupFolderPath() {
    QString common;
    if (!modShell::GetFolderPath(modShell::CSIDL_COMMON_APPDATA, common))
        return std::nullopt;
    QString relative = frmEditParameters::BackupFolder;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // QDir::filePath returns an absolute path unchanged, so a slash left at the front would lose
    // the common data folder altogether.
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return QDir(common).filePath(relative);
}

// Save and restore share this name, so the restore dialog proposes the very file that the save
// proposed for the same instrument. Both ask for it after Connect, as it depends on the serial
// number in modQlon.
QString defaultFileName() {
    return modShell::SerialForFileName(modQlon::SerialNumber) + DefaultFileSuffix;
}

} // namespace

// ---------------------------------------------------------------- save

void frmEditParameters::SaveToWorkbook() {
    const Busy busy(this);
    // Connecting, the dialogs and the requests can let events run in which the window is
    // destroyed. The pointer then turns null, and it must be tested after each such call before a
    // member is touched.
    QPointer<frmEditParameters> self(this);
    if (!InstrumentConnection::Connect(false) || !self)
        return;
    MakeBackupFolder();
    const std::optional<QString> folder = backupFolderPath();
    if (!folder)
        return;
    ui::SaveFileRequest request;
    request.title = SaveAsTitle;
    request.filter = SaveAsFilter;
    request.initialFolder = *folder;
    request.fileName = defaultFileName();
    request.defaultExtension = QStringLiteral("xls");
    // An older backup of the same instrument is not replaced unasked.
    request.overwritePrompt = true;
    // The file is chosen before a workbook is created, so cancelling leaves nothing to clean up in
    // Excel.
    const std::optional<QString> chosen = ui::GetSaveFileName(request);
    if (!chosen || !self)
        return;

    // Marks how far the work has come. The catch block reports the number in the error box, so it
    // is set just before the step it stands for.
    int checkpoint = 0;
    excel::Workbook book;
    try {
        book = office().Workbooks().Add();
        const excel::Worksheet sheet = book.ActiveSheet();
        const QString at = sheetReference(sheet);
        checkpoint = 10;
        book.Names().Add(QStringLiteral("FormatRevision"), at + QStringLiteral("$A$1"));
        checkpoint = 15;
        // Widening 1.1f to double stores about 1.1000000238. The restore narrows the cell back to
        // single precision before comparing, so the two values match exactly.
        sheet.Range(QStringLiteral("A1")).SetValue(double(FormatRevision));
        checkpoint = 20;
        book.Names().Add(QStringLiteral("Temp"), at + QStringLiteral("$A$2"));
        checkpoint = 22;
        book.Names().Add(QStringLiteral("Parameters"), at + QStringLiteral("$A$3"));
        // A double holds this sum exactly: 61 words of at most 2147483648 in size come to about
        // 131 billion, far beyond 32 bits but well under 2 to the 53rd.
        double sum = 0;
        QVariantList rows;
        std::vector<std::int16_t> unread;

        checkpoint = 25;
        // Starts at list item 1. The restore takes a row's position as its parameter number, so
        // the list must run in number order without gaps, and each parameter passed must add a row
        // even when its value could not be read.
        for (int i = 1; i < lstParameterName.count(); ++i) {
            checkpoint = 30;
            const std::int32_t code = lstParameterName.item(i)->data(Qt::UserRole).toInt();
            const auto number = static_cast<std::int16_t>(ListCodeNumber(code));
            const ParameterType type = ListCodeType(code);
            QVariant value;
            QString name;
            checkpoint = 35;
            if (type == ParameterTypeRecord) {
                checkpoint = 40;
                const Outcome read =
                    ask([&] { return modK731::ReadRecordParameter(number, ParameterRecord); });
                if (!self)
                    return;
                checkpoint = 41;
                // Silence means that the remaining reads would fail as well, so the workbook is
                // closed unsaved and no partial backup is left behind.
                if (read.silent) {
                    book.Close(false);
                    ui::MsgBox(StoppedPrompt1 + ltrimStr(number) + StoppedPrompt2,
                               ui::vbExclamation, StoppedTitle);
                    return;
                }
                if (!read.failure.isEmpty()) {
                    // Beyond the stitching ratio an unreadable record is taken as the end of the
                    // records: the loop stops, the rows so far are saved and the number is not
                    // reported as missing. Up to the stitching ratio the record is listed as
                    // unread and gets the value 1, so its row is not empty and a restore treats it
                    // like any other.
                    if (number > PARAMETER_STITCHING_RATIO) {
                        // The first record that cannot be read ends the records.
                        checkpoint = 42;
                        break;
                    }
                    checkpoint = 43;
                    ParameterRecord[0] = FloatWord::ConvertFToUl(1.0f);
                    unread.push_back(number);
                }
                checkpoint = 45;
                // Only the first word of a record enters the sum, next to its type code. The name
                // text does not, so a changed name leaves the check sum as it was.
                sum += int{ParameterTypeRecord} + double(ParameterRecord[0]);
                value = double(FloatWord::ConvertUlToF(ParameterRecord[0]));
                name = QStringLiteral("&") + modK731::RecordName(ParameterRecord);
            } else {
                checkpoint = 50;
                const Outcome read =
                    ask([&] { return modQlon::ReadParameter(number, ParameterValue); });
                if (!self)
                    return;
                if (read.silent) {
                    book.Close(false);
                    ui::MsgBox(StoppedPrompt1 + ltrimStr(number) + StoppedPrompt2,
                               ui::vbExclamation, StoppedTitle);
                    return;
                }
                // A refusal, unlike silence, does not end the save. The user is told, the value
                // cell stays empty and the row is still added, so the rows after it keep their
                // positions.
                if (!read.failure.isEmpty()) {
                    ui::MsgBox(read.failure, ui::vbOKOnly, ReadErrorTitle + basic::Str(number));
                    unread.push_back(number);
                } else {
                    sum += int{type} + double(ParameterValue);
                    checkpoint = 55;
                    switch (type) {
                    case ParameterTypeDecimal:
                        value = ParameterValue;
                        break;
                    case ParameterTypeHexadecimal:
                        // The "&" makes the cell text. Without it Excel would take digits such as
                        // 1E5 for the number 100000.
                        value = QStringLiteral("&") + basic::Hex(std::int64_t{ParameterValue});
                        break;
                    case ParameterTypeFloat:
                        value = double(FloatWord::ConvertUlToF(ParameterValue));
                        break;
                    default:
                        value = QStringLiteral("&") + modK731::WordToText(ParameterValue);
                        break;
                    }
                }
                // As any selection, this shows the parameter in the hidden
                // editor, which reads it once more.
                lstParameterName.setCurrentRow(i);
                // The window may be gone, or still exist but be closing, after the selection has
                // read the parameter; in both cases the list must not be used any more.
                if (!self || closing_)
                    return;
                name = lstParameterName.item(i)->text();
            }
            // The order type, value, name is that of TypeColumn, ValueColumn and NameColumn.
            rows.append(QVariant(QVariantList{int(type), value, name}));
        }
        checkpoint = 60;
        // The whole block goes to Excel in one assignment, sized to the rows collected; a range of
        // no rows cannot be formed, hence the test.
        if (!rows.isEmpty())
            sheet.Range(QStringLiteral("A3")).Resize(rows.size(), 3).SetValue(rows);
        checkpoint = 70;
        // Rounding to an integer first gives plain digits. QString::number on the double would
        // keep six significant digits and turn 1234567890 into 1.23457e+09, which could not match
        // on restore.
        book.Names().Add(QStringLiteral("Check"),
                         QStringLiteral("=") + QString::number(std::llround(sum)));
        checkpoint = 75;
        modExcel::SetExcelWindowState(excel::xlNormal);
        processEvents();
        checkpoint = 80;
        office().SetVisible(true);
        processEvents();
        checkpoint = 82;
        // Saved only once the block and all the names are in place, so an error before this point
        // leaves no file with half its contents.
        book.SaveAs(*chosen);
        checkpoint = 85;
        book.Close(false);
        processEvents();
        checkpoint = 87;
        modExcel::SetExcelWindowState(excel::xlMinimized);
        checkpoint = 90;
        // Told after the save, because the backup exists and can be used for the other parameters.
        if (!unread.empty())
            ui::MsgBox(IncompletePrompt1 + numberList(unread) + IncompletePrompt2,
                       ui::vbExclamation, IncompleteTitle);
    } catch (...) {
        // Converts whatever exception is in flight into a number and a text. The box belongs to
        // the window, so it is left out when the window is gone.
        const RunTimeError error = RunTimeError::Current();
        if (self)
            RunTimeErrorBox(QStringLiteral("Save"), checkpoint, error.number, error.description);
    }
}

// ---------------------------------------------------------------- restore

void frmEditParameters::RestoreFromWorkbook() {
    const Busy busy(this);
    QPointer<frmEditParameters> self(this);
    if (!InstrumentConnection::Connect(false) || !self)
        return;
    MakeBackupFolder();
    const std::optional<QString> folder = backupFolderPath();
    if (!folder)
        return;
    ui::OpenFileRequest request;
    request.title = OpenTitle;
    request.filter = OpenFilter;
    request.initialFolder = *folder;
    request.fileName = defaultFileName();
    request.fileMustExist = true;
    const std::optional<QString> chosen = ui::GetOpenFileName(request);
    if (!chosen || !self)
        return;

    int checkpoint = 0;
    excel::Workbook book;
    // Every refusal and abandonment closes the backup, unsaved, by the handle
    // opened here: another workbook may have become the active one.
    const auto refuse = [&book](const QString& prompt, const QString& title) {
        ui::MsgBox(prompt, ui::vbExclamation, title);
        if (!book.IsNothing() && book.IsOpen())
            book.Close(false);
    };
    try {
        book = modExcel::OpenWorkbook(*chosen, modExcel::OpenPlain, QString(), false);
        checkpoint = 10;
        const QString definition = book.Names().Item(QStringLiteral("FormatRevision")).RefersTo();
        float revision = FormatRevision;
        // A definition that begins with "=1" is a constant and passes as the current revision. One
        // that points to a cell, such as ='Sheet1'!$A$1 from SaveToWorkbook, has to be read
        // through that cell.
        if (!definition.startsWith(QLatin1String("=1"))) {
            checkpoint = 15;
            // ReadNamedVariable is given a name but no workbook, so the backup is made the active
            // one first.
            book.Activate();
            const std::optional<double> value =
                numberIn(modExcel::ReadNamedVariable(QStringLiteral("FormatRevision")));
            if (!value)
                throw std::invalid_argument("FormatRevision");
            revision = basic::CSng(*value);
        }
        checkpoint = 20;
        if (revision != FormatRevision) {
            refuse(UnusableWorkbook, RevisionTitle + basic::FormatSingle(revision));
            return;
        }

        checkpoint = 25;
        const excel::Range first = book.Names().Item(QStringLiteral("Parameters")).RefersToRange();
        // Row r holds parameter r, so the serial number lies that many rows below the first cell,
        // in the value column. Its leading "&" is dropped before the comparison.
        const QString serial =
            textIn(first.Offset(PARAMETER_SERIAL_NUMBER, ValueColumn).Value()).mid(1);
        if (serial != modQlon::SerialNumber && RestoreSameUnitOnly) {
            refuse(OtherUnit, OtherUnitTitle + serial);
            return;
        }

        checkpoint = 30;
        // Follows the type column down to the last filled cell before a gap. That column is filled
        // in every saved row, while a value cell may be empty and would end the block too soon.
        const excel::Range last = first.End(excel::xlDown);
        checkpoint = 32;
        const long lastIndex = last.Row() - first.Row();
        checkpoint = 35;
        // With the block starting in row 3 and ending in row 63, the index is 60 and 61 rows are
        // read. A longer column, or a jump to the foot of the sheet, is cut to 62 rows, enough for
        // the loop to meet and refuse the row too many.
        const long rowCount = std::min<long>(lastIndex + 1, RowsRead);
        const QVariantList cells = first.Resize(rowCount, 3).Value().toList();

        // First pass: the check sum, and every row checked before anything
        // is written.
        double sum = 0;
        std::vector<BackupRow> rows;
        for (long r = 0; r < rowCount; ++r) {
            const QVariantList cell = cells.value(r).toList();
            const QString rowText = ltrimStr(r);
            if (r >= MostRows) {
                refuse(TooManyPrompt + rowText, ValueTitle + rowText);
                return;
            }
            checkpoint = 40;
            BackupRow row;
            std::int64_t type = 0;
            // A type cell without a usable number counts as type 0, so it goes through the same
            // range test as a wrong code.
            if (const std::optional<double> typeNumber = numberIn(cell.value(TypeColumn)))
                type = wholeWord(*typeNumber).value_or(0);
            // The test relies on the type codes being consecutive, with decimal the lowest and
            // record the highest. It also guarantees that the code fits the 16-bit field.
            if (type < ParameterTypeDecimal || type > ParameterTypeRecord) {
                checkpoint = 46;
                refuse(TypePrompt + basic::Str(type), TypeTitle + rowText);
                return;
            }
            row.type = static_cast<std::int16_t>(type);
            sum += row.type;
            const QVariant valueCell = cell.value(ValueColumn);
            const QString valueText = textIn(valueCell);
            row.empty = excel::IsEmpty(valueCell) || valueText.isEmpty();
            // Starts as 0 and not as "nothing", so an empty row passes the test below and adds no
            // word to the sum. Only a value that is present but unreadable leaves it without a
            // word.
            std::optional<std::int32_t> word = 0;
            if (!row.empty) {
                switch (row.type) {
                case ParameterTypeRecord:
                    checkpoint = 41;
                    word = numberIn(valueCell) ? floatWord(*numberIn(valueCell)) : std::nullopt;
                    row.name = textIn(cell.value(NameColumn)).mid(1);
                    break;
                case ParameterTypeDecimal:
                    checkpoint = 42;
                    word = numberIn(valueCell) ? wholeWord(*numberIn(valueCell)) : std::nullopt;
                    break;
                case ParameterTypeHexadecimal:
                    checkpoint = 43;
                    word = hexadecimalWord(valueText);
                    break;
                case ParameterTypeFloat:
                    checkpoint = 44;
                    word = numberIn(valueCell) ? floatWord(*numberIn(valueCell)) : std::nullopt;
                    break;
                default:
                    checkpoint = 45;
                    // Text values are the remaining type: the "&" is removed and the characters
                    // are packed back into a word, the reverse of WordToText in the save.
                    word = modK731::TextToWord(valueText.mid(1));
                    break;
                }
                if (!word) {
                    refuse(ValuePrompt + valueText, ValueTitle + rowText);
                    return;
                }
            }
            row.word = *word;
            sum += row.word;
            rows.push_back(row);
        }

        checkpoint = 47;
        book.Activate();
        const std::optional<double> check =
            numberIn(modExcel::ReadNamedVariable(QStringLiteral("Check")));
        if (!self)
            return;
        // Both sides are whole numbers that a double holds exactly, so a plain comparison will do.
        // A missing or unreadable check counts as a mismatch. RestoreAny ignores the result, which
        // lets it take a workbook edited by hand.
        if ((!check || *check != sum) && RestoreSameUnitOnly) {
            checkpoint = 49;
            refuse(CheckPrompt, CheckTitle);
            return;
        }

        // Second pass: the writes.
        std::vector<std::int16_t> skipped;
        // Nothing has been sent to the instrument up to here. The writes go out one by one in
        // parameter order, and there is no step that takes them back: after a failure at parameter
        // 20, those before it keep their new values.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto r = static_cast<std::int16_t>(i);
            const BackupRow& row = rows[i];
            checkpoint = 50;
            // Applies to RestoreAny as well, where the backup may carry another unit's number. It
            // is not listed among the skipped parameters.
            if (r == PARAMETER_SERIAL_NUMBER) {
                // The serial number belongs to the instrument.
                checkpoint = 77;
                continue;
            }
            if (row.empty) {
                skipped.push_back(r);
                continue;
            }
            Outcome written;
            if (row.type == ParameterTypeRecord) {
                checkpoint = 62;
                // The value goes into word 0 and the name is packed into the same shared array, so
                // both must be set before the record is written.
                ParameterRecord[0] = row.word;
                checkpoint = 66;
                modK731::PackTextIntoWords(row.name, ParameterRecord);
                checkpoint = 68;
                written =
                    ask([&] { return modK731::WriteStampedRecordParameter(r, ParameterRecord); });
            } else {
                checkpoint = 70;
                std::int32_t value = row.word;
                if (r == PARAMETER_NUMBER_OF_PUMPS) {
                    // The backup gives the number of pumps; the pumps' state
                    // flags stay the instrument's.
                    checkpoint = 73;
                    // Read into a local variable, and just before the write, so the flags merged
                    // below are the instrument's current ones.
                    std::int32_t instrument = 0;
                    const Outcome read = ask([&] { return modQlon::ReadParameter(r, instrument); });
                    if (!self)
                        return;
                    if (!read.failure.isEmpty()) {
                        refuse(read.failure, PumpsTitle);
                        return;
                    }
                    checkpoint = 75;
                    // The mask takes the count from the backup and everything else from the
                    // instrument. If the mask were 0xF, a backup word of 0x12 and an instrument
                    // word of 0x34 would give 0x32.
                    value =
                        (value & modK731::PumpCountBits) | (instrument & ~modK731::PumpCountBits);
                }
                checkpoint = 79;
                written = ask([&] { return modQlon::WriteParameter(r, value); });
            }
            if (!self)
                return;
            // Here silence and refusal are treated alike: the first failed write ends the restore
            // and names the parameter.
            if (!written.failure.isEmpty()) {
                refuse(written.failure, WriteTitle + ltrimStr(r));
                return;
            }
        }
        // Closed without saving, because the named-value reader uses the Temp cell as scratch and
        // the backup file should stay as it was.
        book.Close(false);
        if (!skipped.empty())
            ui::MsgBox(SkippedPrompt1 + numberList(skipped) + SkippedPrompt2, ui::vbExclamation,
                       SkippedTitle);
    } catch (...) {
        const RunTimeError error = RunTimeError::Current();
        if (self)
            RunTimeErrorBox(QStringLiteral("Restore"), checkpoint, error.number, error.description);
    }
}
