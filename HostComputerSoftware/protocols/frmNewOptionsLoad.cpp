// Loading a protocol workbook into the options editor: recognising it,
// reading every named variable into its control with the defaults and
// corrections marked, fitting the pages to the protocol's shape, and reading
// the data-storage pointers, the super-protocol's members and the wells.

#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modMain.h"
#include "excel/ExcelError.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Variant.h"
#include "excel/Worksheet.h"
#include "protocols/ProtocolPaths.h"
#include "protocols/frmNewOptions.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QPalette>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace {

using ReadOutcome = frmNewOptions::ReadOutcome;

const QColor DefaultedColour(ProtocolFormat::DefaultedValueColour.red,
                             ProtocolFormat::DefaultedValueColour.green,
                             ProtocolFormat::DefaultedValueColour.blue);
const QColor CorrectedColour(ProtocolFormat::CorrectedValueColour.red,
                             ProtocolFormat::CorrectedValueColour.green,
                             ProtocolFormat::CorrectedValueColour.blue);

const QString UtilitiesWorkbookName = QStringLiteral("MicroplateAnalysisUtilities.xls");

// An office failure the load does not expect (anything but a missing name,
// a name that is no cell, or no first data cell): the load ends and the
// workbook counts as damaged, so that nothing of the previous protocol can
// pass for this one's.
struct OfficeFailure {
    excel::ExcelError error;
};

excel::Application& office() {
    if (!modExcel::ExcelApp)
        throw excel::ExcelError(91,
                                QStringLiteral("Object variable or With block variable not set"));
    return *modExcel::ExcelApp;
}

// The workbook a load reads and its scratch cell, resolved once per load.
struct LoadState {
    excel::Workbook book;
    excel::Range temp;
    // Sheets of the workbook by name, and whether each protects its
    // contents, as the load has met them.
    std::map<QString, excel::Worksheet> sheets;
    std::map<QString, bool> protects;
};
LoadState* currentLoad = nullptr;

excel::Workbook activeBook() {
    if (currentLoad)
        return currentLoad->book;
    return office().ActiveWorkbook();
}

// The definition of the workbook's name; none when the name is missing.
std::optional<QString> definitionOf(const excel::Workbook& book, const QString& name) {
    std::optional<excel::Name> item;
    try {
        item = book.Names().Item(name);
    } catch (const excel::ExcelError&) {
        return std::nullopt;
    }
    try {
        return item->RefersTo();
    } catch (const excel::ExcelError& error) {
        throw OfficeFailure{error};
    }
}

// What the scratch cell "Temp" makes of a definition.
QVariant evaluate(const QString& definition) {
    try {
        excel::Range temp;
        if (currentLoad)
            temp = currentLoad->temp;
        else
            temp = activeBook().Names().Item(QLatin1String(ProtocolFormat::Temp)).RefersToRange();
        temp.SetValue(definition);
        return temp.Value();
    } catch (const excel::ExcelError& error) {
        throw OfficeFailure{error};
    }
}

// The cell a name refers to; Nothing when the name is missing or no cell.
excel::Range cellOf(const excel::Workbook& book, const QString& name) {
    try {
        return book.Names().Item(name).RefersToRange();
    } catch (const excel::ExcelError&) {
        return {};
    }
}

// A definition that names one cell of a sheet of the same workbook
// ("=Options!$B$4", "='Run options'!$B$4"): its sheet and cell address.
struct PlainCell {
    QString sheet;
    QString address;
};
std::optional<PlainCell> plainCellOf(const QString& definition) {
    static const QRegularExpression pattern(QStringLiteral(
        "^=(?:'((?:[^']|'')+)'|([A-Za-z_][A-Za-z0-9_.]*))!(\\$?[A-Za-z]{1,3}\\$?[0-9]+)$"));
    const QRegularExpressionMatch match = pattern.match(definition.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    QString sheet = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    sheet.replace(QLatin1String("''"), QLatin1String("'"));
    return PlainCell{sheet, match.captured(3)};
}

// A definition that is a constant ("=25", "=\"D\"") refers to no cell.
bool isConstant(const QString& definition) {
    const QString text = definition.trimmed().mid(1).trimmed();
    if (text.startsWith(u'"'))
        return true;
    bool number = false;
    text.toDouble(&number);
    return number;
}

excel::Worksheet sheetOf(LoadState& state, const QString& name) {
    auto found = state.sheets.find(name);
    if (found == state.sheets.end())
        found = state.sheets.emplace(name, state.book.Sheets().Item(name)).first;
    return found->second;
}

// The value of a name as the scratch cell gives it; none when the name is
// missing. A plain cell of this workbook is read straight from its sheet,
// which gives what "Temp" gives (an empty cell reads 0) with fewer office
// calls.
std::optional<QVariant> readName(const excel::Workbook& book, const QString& name,
                                 std::optional<QString>* definitionOut = nullptr) {
    const std::optional<QString> definition = definitionOf(book, name);
    if (definitionOut)
        *definitionOut = definition;
    if (!definition)
        return std::nullopt;
    if (currentLoad) {
        if (const std::optional<PlainCell> cell = plainCellOf(*definition)) {
            try {
                const QVariant value =
                    sheetOf(*currentLoad, cell->sheet).Range(cell->address).Value();
                return excel::IsEmpty(value) ? QVariant(0) : value;
            } catch (const excel::ExcelError&) {
                // Not a sheet of this workbook after all: "Temp" decides.
            }
        }
    }
    return evaluate(*definition);
}

// Whether the name's cell is locked on a sheet that protects its contents;
// false for a missing name and one that refers to no cell.
bool lockedCell(const excel::Workbook& book, const QString& name,
                const std::optional<QString>& definition) {
    if (!definition || isConstant(*definition))
        return false;
    try {
        if (currentLoad) {
            if (const std::optional<PlainCell> cell = plainCellOf(*definition)) {
                auto known = currentLoad->protects.find(cell->sheet);
                if (known == currentLoad->protects.end())
                    known = currentLoad->protects
                                .emplace(cell->sheet,
                                         sheetOf(*currentLoad, cell->sheet).ProtectContents())
                                .first;
                if (!known->second)
                    return false;
                return sheetOf(*currentLoad, cell->sheet).Range(cell->address).Locked();
            }
        }
    } catch (const excel::ExcelError&) {
        // Decided below, as for any other definition.
    }
    const excel::Range cell = cellOf(book, name);
    if (cell.IsNothing())
        return false;
    try {
        return cell.Worksheet().ProtectContents() && cell.Locked();
    } catch (const excel::ExcelError& error) {
        throw OfficeFailure{error};
    }
}

bool isWholeNumberType(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isFloatingType(const QVariant& value) {
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// A number within [min, max] before it is converted, so that a value beyond
// 32 bits cannot wrap around.
std::int32_t clampToRange(double value, double min, double max) {
    if (!(value >= min)) // also NaN
        return static_cast<std::int32_t>(min);
    if (value > max)
        return static_cast<std::int32_t>(max);
    return static_cast<std::int32_t>(value);
}

// The value a reader takes, and how it was taken.
struct Taken {
    double value = 0;
    bool defaulted = false;
    bool corrected = false;
};

// The readers' type rules: empty gives the lower limit (defaulted); a whole
// number is taken; a fraction is rounded, halves up (corrected); any other
// type (text, even of digits, Boolean, date, error) gives the lower limit
// (corrected).
Taken takeValue(const std::optional<QVariant>& read, double min) {
    Taken taken;
    if (!read || excel::IsEmpty(*read) || read->isNull()) {
        taken.value = min;
        taken.defaulted = true;
    } else if (isWholeNumberType(*read)) {
        taken.value = static_cast<double>(read->toLongLong());
    } else if (isFloatingType(*read)) {
        const double number = read->toDouble();
        if (std::isfinite(number) && number == std::floor(number)) {
            taken.value = number;
        } else {
            taken.value = std::isfinite(number) ? std::floor(number + 0.5) : min;
            taken.corrected = true;
        }
    } else {
        taken.value = min;
        taken.corrected = true;
    }
    return taken;
}

// The expression a locked cell's name becomes: a number as its digits; any
// other value as quoted text, so that the definition stays well formed (the
// value stays illegal and is marked as such).
QString expressionOf(const QVariant& read) {
    if (isWholeNumberType(read) || isFloatingType(read))
        return modExcel::DefaultText(read);
    QString text = modExcel::DefaultText(read);
    text.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Keeps the operator's clicks and keys away from the program's windows
// while a load runs: the load lets pending events run, and a click there
// must not start another load or edit a half-loaded protocol. Message boxes
// shown during the load still take input.
class OperatorInputBlocker : public QObject {
public:
    explicit OperatorInputBlocker(QWidget* editor) : editor_(editor) {
        qApp->installEventFilter(this);
    }
    ~OperatorInputBlocker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
            break;
        default:
            return false;
        }
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        const QWidget* window = widget->window();
        return window == editor_ || window->objectName() == QLatin1String("frmLumiTerm") ||
               window->objectName() == QLatin1String("frmMain");
    }

private:
    QWidget* editor_;
};

void letPendingEventsRun() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

// ====================================================================== marks

void frmNewOptions::SetBackColor(QWidget* control, const QColor& colour) {
    control->setProperty("BackColor", colour);
    QPalette palette = control->palette();
    palette.setColor(QPalette::Base, colour.isValid()
                                         ? colour
                                         : QApplication::palette(control).color(QPalette::Base));
    control->setPalette(palette);
}

QColor frmNewOptions::BackColor(const QWidget* control) {
    const QVariant colour = control->property("BackColor");
    return colour.isValid() ? colour.value<QColor>() : QColor();
}

// ====================================================================== readers

frmNewOptions::ReadOutcome frmNewOptions::readIntoControl(const QString& name, QLineEdit* textBox,
                                                          UpDownCounter* counter, QSlider* slider,
                                                          QWidget* frame) {
    ReadOutcome outcome;
    if (textBox)
        SetBackColor(textBox, QColor());
    const double min = counter ? counter->Min() : slider->minimum();
    const double max = counter ? counter->Max() : slider->maximum();

    const excel::Workbook book = activeBook();
    std::optional<QString> definition;
    const std::optional<QVariant> read = readName(book, name, &definition);
    Taken taken = takeValue(read, min);
    if (taken.value < min) {
        taken.value = min;
        taken.corrected = true;
    } else if (taken.value > max) {
        taken.value = max;
        taken.corrected = true;
    }
    const std::int32_t value = clampToRange(taken.value, min, max);
    if (taken.defaulted) {
        outcome.DefaultsUsed = true;
        if (textBox)
            SetBackColor(textBox, DefaultedColour);
    }
    if (taken.corrected) {
        outcome.ErrorsFixed = true;
        if (textBox)
            SetBackColor(textBox, CorrectedColour);
    }

    if (counter) {
        const bool unchanged = counter->Value() == value;
        counter->SetValue(value);
        // The numeric family's handler shows the value in its text box; a
        // value the counter already held raises no change, so the box is
        // given it here (it may hold an edit or nothing yet).
        if (unchanged && textBox) {
            for (NumericParameterControl* control : numerics_)
                if (control->upd == counter)
                    control->ShowTextFromUpdCounter();
        }
        letPendingEventsRun();
    } else {
        slider->setValue(value);
        sldDurationOfReagentInjection_Change(slider, textBox);
    }
    frame->setVisible(true);
    outcome.Shown = true;

    // A value the workbook locks: the operator may not change it. When the
    // value had to change, the name becomes an expression that the
    // write-back can store, and the locked cell is never written.
    {
        const bool locked = lockedCell(book, name, definition);
        if (locked) {
            if (!textBox || !BackColor(textBox).isValid()) {
                frame->setVisible(false);
                outcome.Shown = false;
            } else {
                QString bookName;
                try {
                    bookName = book.Name();
                } catch (const excel::ExcelError& error) {
                    throw OfficeFailure{error};
                }
                modLog::LogEntry(QStringLiteral("WARNING: Within workbook ") + bookName +
                                 QStringLiteral(", the variable named ") + name +
                                 QStringLiteral(" is protected, but needs to be changed.  We "
                                                "will UNprotect it."));
                modExcel::DefineNamedExpression(name, expressionOf(read.value_or(QVariant())));
            }
        }
    }
    return outcome;
}

frmNewOptions::ReadOutcome frmNewOptions::ReadIntoUpdCounter(const QString& name,
                                                             QLineEdit* textBox,
                                                             UpDownCounter* counter,
                                                             QWidget* frame) {
    return readIntoControl(name, textBox, counter, nullptr, frame);
}

frmNewOptions::ReadOutcome frmNewOptions::ReadIntoSlider(const QString& name, QLineEdit* textBox,
                                                         QSlider* slider, QWidget* frame) {
    return readIntoControl(name, textBox, nullptr, slider, frame);
}

void frmNewOptions::ReadIntoTextBox(const QString& name, QLineEdit* textBox) {
    const std::optional<QVariant> read = readName(activeBook(), name);
    Taken taken = takeValue(read, 0);
    if (taken.value < 0) {
        taken.value = 0;
        taken.corrected = true;
    }
    if (taken.defaulted)
        SetBackColor(textBox, DefaultedColour);
    else if (taken.corrected)
        SetBackColor(textBox, CorrectedColour);
    textBox->setText(
        QString::number(clampToRange(taken.value, 0, std::numeric_limits<std::int32_t>::max())));
}

// ====================================================================== pointers

QString frmNewOptions::LocalAddressOf(const QString& sName) const {
    try {
        const excel::Range cell = cellOf(activeBook(), sName);
        if (cell.IsNothing())
            return {};
        return modExcel::StripBracketedPart(cell.Address(true, true, true));
    } catch (const excel::ExcelError&) {
        return {};
    }
}

void frmNewOptions::FetchDataStoragePointers() {
    const std::array<QLabel*, 12> labels = DataStoragePointerLabels();
    const auto names = ProtocolFormat::PointerNames();
    for (size_t i = 0; i < labels.size(); ++i)
        labels[i]->setText(LocalAddressOf(QLatin1String(names[i].name)));
}

// ====================================================================== the load

void frmNewOptions::mergeOutcome(const ReadOutcome& outcome, bool intoGroupShown) {
    DefaultsWereUsed = DefaultsWereUsed || outcome.DefaultsUsed;
    ErrorsWereFixed = ErrorsWereFixed || outcome.ErrorsFixed;
    if (intoGroupShown)
        GroupShown = GroupShown || outcome.Shown;
}

namespace {

// A load that stops: which message it shows.
enum class Refusal { None, NotAProtocol, OldRevision, TempTakesNoValue, NoStorage };

struct StopLoad {
    Refusal refusal;
    QString detail;
};

// Reads a reference name of the shape: a missing one shows the read-failure
// box and reads 0.
bool readsZero(const char* name) {
    return modExcel::ReadsAsZero(modExcel::ReadNamedVariable(QLatin1String(name)));
}

// The revision as a single-precision number; a value that cannot be
// converted gives 0.
float revisionOf(const QVariant& value) {
    if (excel::IsEmpty(value) || excel::IsError(value))
        return 0;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? -1.0f : 0.0f;
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const float number = value.toString().trimmed().toFloat(&ok);
        return ok ? number : 0.0f;
    }
    if (value.typeId() == QMetaType::QDateTime)
        return 0;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? static_cast<float>(number) : 0.0f;
}

} // namespace

bool frmNewOptions::LoadOptionsFromWorkbook() {
    if (loading_)
        return false;
    loading_ = true;
    OperatorInputBlocker blocker(this);
    LoadState state;
    struct Done {
        bool& loading;
        ~Done() {
            loading = false;
            currentLoad = nullptr;
        }
    } done{loading_};

    const bool exitReason = tag_.left(1).toUpper() == QLatin1String("E");
    // 1.
    if (!exitReason)
        frmNewOptions::StartCancelConfigure(QStringLiteral("Disable"));
    // 2.
    modMain::OptionValuesLegal = false;
    modExcel::WorkbookFormatOK = true;
    LoadedWorkbook = excel::Workbook();
    LoadedGroups = WorkbookGroups();
    LoadedCheckFailure = CheckFailure::None;
    QString bookName;
    // What the scratch cell held, and whether the workbook was saved, before
    // the load used it: a refused workbook gets both back, so that closing
    // it neither asks about changes the operator never made nor writes them.
    std::optional<QVariant> tempBefore;
    bool savedBefore = false;
    const auto putBackScratchCell = [&] {
        if (!tempBefore)
            return;
        try {
            state.temp.SetFormula(*tempBefore);
            if (savedBefore)
                state.book.SetSaved(true);
        } catch (const excel::ExcelError&) {
            // The workbook then keeps what the load wrote; the office asks.
        }
    };

    try {
        try {
            state.book = office().ActiveWorkbook();
            if (state.book.IsNothing())
                throw StopLoad{Refusal::NotAProtocol, {}};
            bookName = state.book.Name();
        } catch (const excel::ExcelError& error) {
            throw OfficeFailure{error};
        }

        // 3. The format names: three scratch cells and the revision.
        bool formatOk = true;
        for (const char* name : ProtocolFormat::FormatCellNames) {
            const excel::Range cell = cellOf(state.book, QLatin1String(name));
            try {
                if (cell.IsNothing() || cell.Count() != 1)
                    formatOk = false;
                else if (name == ProtocolFormat::Temp)
                    state.temp = cell;
            } catch (const excel::ExcelError&) {
                formatOk = false;
            }
        }
        std::optional<QString> revisionDefinition;
        if (formatOk) {
            revisionDefinition =
                definitionOf(state.book, QLatin1String(ProtocolFormat::RevisionOfOptionsChecker));
            formatOk = revisionDefinition.has_value();
        }
        // 4. Not a protocol workbook.
        if (!formatOk)
            throw StopLoad{Refusal::NotAProtocol, {}};

        // The scratch cell must take the values: a locked one on a protected
        // sheet would leave every read with stale contents.
        QVariant revision;
        try {
            if (state.temp.Worksheet().ProtectContents() && state.temp.Locked())
                throw StopLoad{Refusal::TempTakesNoValue, {}};
            savedBefore = state.book.Saved();
            tempBefore = state.temp.Formula();
            state.temp.SetValue(*revisionDefinition);
            revision = state.temp.Value();
        } catch (const excel::ExcelError&) {
            throw StopLoad{Refusal::TempTakesNoValue, {}};
        }
        currentLoad = &state;
        if (revisionOf(revision) < 3.0f)
            throw StopLoad{Refusal::OldRevision, {}};

        // 5.
        modExcel::WorkbookFormatOK = false;

        // 6. The data-storage orientation.
        if (const std::optional<QString> definition =
                definitionOf(state.book, QStringLiteral("DataStorageOrientation"))) {
            const QString letter = modExcel::DefaultText(evaluate(*definition)).left(1).toUpper();
            if (letter == QLatin1String("H") || letter == QLatin1String("D")) {
                txtDataStorageOrientation->setText(letter);
                SetBackColor(txtDataStorageOrientation, QColor());
            } else {
                txtDataStorageOrientation->setText(QStringLiteral("D"));
                SetBackColor(txtDataStorageOrientation, DefaultedColour);
            }
        } else {
            txtDataStorageOrientation->setText(QStringLiteral("D"));
            SetBackColor(txtDataStorageOrientation, DefaultedColour);
        }

        // 7. The layout numbers; their defaults are not the protocol's.
        ReadIntoTextBox(QStringLiteral("BlankRowsBetweenRuns"), txtBlankRowsBetweenRuns);
        ReadIntoTextBox(QStringLiteral("AutoFitColumns"), txtAutoFitColumns);
        ReadIntoTextBox(QStringLiteral("AutoHideUnusedColumns"), txtAutoHideUnusedColumns);
        ReadIntoTextBox(QStringLiteral("RowsCopiedAsRunHeader"), txtRowsCopiedAsRunHeader);

        // 8. The run options.
        DefaultsWereUsed = false;
        ErrorsWereFixed = false;
        for (const char* name : {"IncubationDelay", "NumberOfRuns", "DelayBetweenRuns"}) {
            NumericParameterControl* control = Numeric(QString::fromLatin1(name));
            mergeOutcome(ReadIntoUpdCounter(QLatin1String(name), control->txtShow, control->upd,
                                            control->fra),
                         false);
        }

        // 9.
        FetchDataStoragePointers();

        // 10. The measurement before any injection, or the members of a
        // super-protocol.
        const auto noStorage = [](QLabel* label) {
            if (label->text().isEmpty())
                throw StopLoad{Refusal::NoStorage, label->objectName().mid(3)};
        };
        QWidget* const preInjectionFrames[] = {fraSensorsMakingPreInjectionMeasurement,
                                               fraPreInjectionMeasurement1ModeOfReporting,
                                               fraPreInjectionMeasurement1Delay,
                                               fraPreInjectionMeasurement1DwellTime,
                                               fraPreInjectionKinetics,
                                               fraPreInjectionMeasurement2};
        if (readsZero(ProtocolFormat::PreInjectionMeasurement1DwellTime)) {
            if (!readsZero(ProtocolFormat::VolumeOfReagent1Injection)) {
                SSTabRunOptions->setTabVisible(0, false);
            } else {
                // A super-protocol: its page shows the list instead of a
                // measurement.
                SSTabRunOptions->setTabVisible(0, true);
                for (QWidget* frame : preInjectionFrames)
                    frame->setVisible(false);
                fraSuperProtocol->setVisible(true);
                readSubProtocolList();
            }
        } else {
            SSTabRunOptions->setTabVisible(0, true);
            SSTabRunOptions->setTabText(0, texts_.sMeasurementBeforeInjection);
            LoadedGroups.PreInjection = true;
            fraSuperProtocol->setVisible(false);
            noStorage(lblNextPreInjectionData1);
            GroupShown = false;
            if (!readMeasurementGroup(0))
                throw StopLoad{Refusal::NoStorage, QStringLiteral("NextPreInjectionData2")};
            SSTabRunOptions->setTabVisible(0, GroupShown);
        }

        // 11. The first injection.
        bool oneInjection = false;
        if (readsZero(ProtocolFormat::VolumeOfReagent1Injection)) {
            SSTabRunOptions->setTabVisible(2, false);
            SSTabRunOptions->setTabVisible(1, false);
            SSTabRunOptions->setTabText(0, QString());
            fraChoiceOfSingleInjector->setVisible(false);
        } else {
            SSTabRunOptions->setTabVisible(1, true);
            SSTabRunOptions->setTabText(1, texts_.sInjection1);
            LoadedGroups.Injection1 = true;
            GroupShown = false;
            for (const char* name : {"PreInjection1Delay", "VolumeOfReagent1Injection"}) {
                NumericParameterControl* control = Numeric(QString::fromLatin1(name));
                mergeOutcome(ReadIntoUpdCounter(QLatin1String(name), control->txtShow, control->upd,
                                                control->fra),
                             true);
            }
            mergeOutcome(ReadIntoSlider(QStringLiteral("DurationOfReagent1Injection"),
                                        txtShowDurationOfReagent1Injection,
                                        sldDurationOfReagent1Injection,
                                        fraDurationOfReagent1Injection),
                         true);

            // 12. The measurement after the first injection.
            if (readsZero(ProtocolFormat::PostInjection1Measurement1DwellTime)) {
                fraPostInjection1Measurements->setVisible(false);
            } else {
                fraPostInjection1Measurements->setVisible(true);
                LoadedGroups.PostInjection1 = true;
                noStorage(lblNextPostInjection1Data1);
                if (!readMeasurementGroup(1))
                    throw StopLoad{Refusal::NoStorage, QStringLiteral("NextPostInjection1Data2")};
            }
            SSTabRunOptions->setTabVisible(1, GroupShown);

            // 13. The second injection.
            if (readsZero(ProtocolFormat::VolumeOfReagent2Injection)) {
                oneInjection = true;
                SSTabRunOptions->setTabVisible(2, false);
                SSTabRunOptions->setTabText(1, texts_.sInjection);
                fraChoiceOfSingleInjector->setVisible(true);
                const ReadOutcome injector =
                    ReadIntoUpdCounter(QStringLiteral("ChoiceOfSingleInjector"), nullptr,
                                       updChoiceOfSingleInjector, fraChoiceOfSingleInjector);
                fraChoiceOfSingleInjector->setVisible(injector.Shown);
                mergeOutcome(injector, false);
                choiceChoiceOfSingleInjector->Select(updChoiceOfSingleInjector->Value());
            } else {
                fraChoiceOfSingleInjector->setVisible(false);
                SSTabRunOptions->setTabVisible(2, true);
                LoadedGroups.Injection2 = true;
                GroupShown = false;
                for (const char* name : {"PreInjection2Delay", "VolumeOfReagent2Injection"}) {
                    NumericParameterControl* control = Numeric(QString::fromLatin1(name));
                    mergeOutcome(ReadIntoUpdCounter(QLatin1String(name), control->txtShow,
                                                    control->upd, control->fra),
                                 true);
                }
                mergeOutcome(ReadIntoSlider(QStringLiteral("DurationOfReagent2Injection"),
                                            txtShowDurationOfReagent2Injection,
                                            sldDurationOfReagent2Injection,
                                            fraDurationOfReagent2Injection),
                             true);
                if (readsZero(ProtocolFormat::PostInjection2Measurement1DwellTime)) {
                    fraPostInjection2Measurements->setVisible(false);
                } else {
                    fraPostInjection2Measurements->setVisible(true);
                    LoadedGroups.PostInjection2 = true;
                    SSTabRunOptions->setTabText(0, texts_.sMeasurementBeforeInjection1);
                    noStorage(lblNextPostInjection2Data1);
                    if (!readMeasurementGroup(2))
                        throw StopLoad{Refusal::NoStorage,
                                       QStringLiteral("NextPostInjection2Data2")};
                }
                SSTabRunOptions->setTabVisible(2, GroupShown);
            }
        }
        Q_UNUSED(oneInjection);

        // 14. The "Other Options" page only when one of its pages shows.
        SSTabAllOptions->setTabVisible(1, SSTabRunOptions->isTabVisible(0) ||
                                              SSTabRunOptions->isTabVisible(1) ||
                                              SSTabRunOptions->isTabVisible(2));

        // 15.
        readWellsMap();

        // 16. What an unmeasured well receives.
        if (const std::optional<QString> definition =
                definitionOf(state.book, QStringLiteral("UnsampledWellValue"))) {
            txtUnsampledWellValue->setText(modExcel::DefaultText(evaluate(*definition)));
            SetBackColor(txtUnsampledWellValue, QColor());
        } else {
            txtUnsampledWellValue->setText(QStringLiteral("X"));
            SetBackColor(txtUnsampledWellValue, DefaultedColour);
        }
    } catch (const StopLoad& stop) {
        const Texts& t = texts_;
        switch (stop.refusal) {
        case Refusal::OldRevision:
            // The workbook stays open and counts as in the format; nothing
            // was loaded from it.
            putBackScratchCell();
            ui::MsgBox(t.sSelectDifferentWorkbook, ui::vbOKOnly | ui::vbExclamation,
                       t.sLuminometryWorkbookSelected);
            return false;
        case Refusal::NotAProtocol: {
            modExcel::WorkbookFormatOK = false;
            excel::Workbook book = state.book;
            if (!book.IsNothing() && book == WorkbookOpenedForChoice) {
                // Opened by the start dialog for this choice: closed again,
                // but never with the operator's unsaved changes.
                try {
                    if (book.Saved()) {
                        modExcel::CloseSavePermission = modExcel::PermitNextClose;
                        book.Close(false);
                    }
                } catch (const excel::ExcelError&) {
                }
                // The permission was for this close only: an unguarded
                // workbook leaves it unused, and it must not let the next
                // guarded close pass.
                if (modExcel::CloseSavePermission == modExcel::PermitNextClose)
                    modExcel::CloseSavePermission = modExcel::PermitNothing;
            }
            if (!book.IsNothing() && modExcel::ProtocolWorkbook == book)
                modExcel::ProtocolWorkbook = excel::Workbook();
            WorkbookOpenedForChoice = excel::Workbook();
            ui::MsgBox(t.sSelectDifferentWorkbook, ui::vbOKOnly | ui::vbExclamation,
                       t.sWorkbookSelected);
            return false;
        }
        case Refusal::TempTakesNoValue:
            modExcel::WorkbookFormatOK = false;
            modLog::LogError(QStringLiteral("In frmNewOptions:LoadOptionsFromWorkbook, workbook ") +
                             bookName +
                             QStringLiteral(": the cell named Temp cannot take a value"));
            ui::MsgBox(t.sSelectDifferentWorkbook, ui::vbOKOnly | ui::vbExclamation,
                       t.sWorkbookSelected);
            return false;
        case Refusal::NoStorage:
            modExcel::WorkbookFormatOK = false;
            putBackScratchCell();
            modLog::LogError(QStringLiteral("In frmNewOptions:LoadOptionsFromWorkbook, workbook ") +
                             bookName + QStringLiteral(": no data-storage cell named ") +
                             stop.detail);
            ui::MsgBox(t.sSelectDifferentWorkbook, ui::vbOKOnly | ui::vbExclamation,
                       t.sWorkbookNoStorage);
            return false;
        case Refusal::None:
            break;
        }
        return false;
    } catch (const OfficeFailure& failure) {
        modExcel::WorkbookFormatOK = false;
        putBackScratchCell();
        modLog::LogError(QStringLiteral("In frmNewOptions:LoadOptionsFromWorkbook, workbook ") +
                         bookName + QStringLiteral(": Excel error ") +
                         QString::number(failure.error.number()) + QStringLiteral(", ") +
                         failure.error.description());
        ui::MsgBox(texts_.sSelectDifferentWorkbook, ui::vbOKOnly | ui::vbExclamation,
                   QStringLiteral("Excel error: ") + failure.error.description());
        return false;
    }

    // 17. Start only for a complete, legal protocol that also passes the
    // commit's checks (the volume of both injections together, the kinetic
    // sampling rate): each value alone may be legal while the run is not.
    LoadedCheckFailure = CheckControls(LoadedGroups);
    modMain::OptionValuesLegal =
        !(DefaultsWereUsed || ErrorsWereFixed) && LoadedCheckFailure == CheckFailure::None;
    if (modMain::OptionValuesLegal && !exitReason)
        frmNewOptions::StartCancelConfigure(QStringLiteral("Enable"));
    // 18.
    modExcel::WorkbookFormatOK = true;
    LoadedWorkbook = state.book;
    LoadedWorkbookPath = modExcel::WorkbookPath;
    LoadedWorkbookName = modExcel::WorkbookName;
    WorkbookOpenedForChoice = excel::Workbook();
    return true;
}

// The measurement group of a phase (0 before injection, 1 after the first,
// 2 after the second). False when its sensors ask for a second measurement
// that has no data-storage cell.
bool frmNewOptions::readMeasurementGroup(int phase) {
    static const char* const Parts[] = {"PreInjection", "PostInjection1", "PostInjection2"};
    const QString p = QLatin1String(Parts[phase]);
    const bool kinetic = phase != 2;
    auto numeric = [this](const QString& name) {
        NumericParameterControl* control = Numeric(name);
        return ReadIntoUpdCounter(name, control->txtShow, control->upd, control->fra);
    };
    auto coded = [this](const QString& name) {
        ChoiceGroup* group = Choice(name);
        return ReadIntoUpdCounter(name, nullptr, group->upd, group->fra);
    };
    auto orInto = [](ReadOutcome& into, const ReadOutcome& outcome) {
        into.Shown = into.Shown || outcome.Shown;
        into.DefaultsUsed = into.DefaultsUsed || outcome.DefaultsUsed;
        into.ErrorsFixed = into.ErrorsFixed || outcome.ErrorsFixed;
    };
    ChoiceGroup* sensors =
        Choice(QStringLiteral("SensorsMaking") + p + QStringLiteral("Measurement"));
    QGroupBox* second = phase == 0   ? fraPreInjectionMeasurement2
                        : phase == 1 ? fraPostInjection1Measurement2
                                     : fraPostInjection2Measurement2;
    QGroupBox* kinetics = phase == 0   ? fraPreInjectionKinetics
                          : phase == 1 ? fraPostInjection1Kinetics
                                       : nullptr;

    // 1. The first measurement.
    mergeOutcome(coded(sensors->Name()), true);
    mergeOutcome(numeric(p + QStringLiteral("Measurement1Delay")), true);
    if (!kinetic)
        mergeOutcome(numeric(p + QStringLiteral("Measurement1DwellTime")), true);
    ChoiceGroup* mode1 = Choice(p + QStringLiteral("Measurement1ModeOfReporting"));
    mergeOutcome(coded(mode1->Name()), true);
    mode1->ShowValue();

    // 2. The second measurement, counted only with both sensors.
    ReadOutcome group;
    second->setVisible(true);
    orInto(group, numeric(p + QStringLiteral("Measurement2Delay")));
    orInto(group, numeric(p + QStringLiteral("Measurement2DwellTime")));
    ChoiceGroup* mode2 = Choice(p + QStringLiteral("Measurement2ModeOfReporting"));
    orInto(group, coded(mode2->Name()));
    second->setVisible(false);

    // 3. The rate, counted only in kinetic mode.
    ReadOutcome rate;
    ChoiceGroup* rateGroup = nullptr;
    if (kinetics) {
        rateGroup = Choice(p + QStringLiteral("RateOfMeasurements"));
        kinetics->setVisible(true);
        rate = coded(rateGroup->Name());
        kinetics->setVisible(false);
    }

    // 4.
    const std::int32_t code = sensors->upd->Value();
    sensors->Select(code);

    // 5.
    NumericParameterControl* dwell =
        kinetic ? Numeric(p + QStringLiteral("Measurement1DwellTime")) : nullptr;
    QLabel* delayLabel = phase == 0   ? lblPreInjectionMeasurement1Delay
                         : phase == 1 ? lblPostInjection1Measurement1Delay
                                      : nullptr;
    if (kinetic && code == ProtocolFormat::KineticSensorsCode) {
        group = rate;
        kinetics->setVisible(rate.Shown);
        second->setVisible(false);
        delayLabel->setText(phase == 0 ? texts_.sKineticslblPreInjectionMeasurement1Delay
                                       : texts_.sKineticslblPostInjection1Measurement1Delay);
        dwell->lbl->setText(texts_.sKineticslblPostInjection1Measurement1DwellTime);
        const ProtocolFormat::Parameter* parameter = ProtocolFormat::FindParameter(dwell->Name());
        dwell->upd->SetMax(parameter->kineticMax);
        rateGroup->ShowValue();
    } else {
        if (kinetics)
            kinetics->setVisible(false);
        if (kinetic) {
            delayLabel->setText(phase == 0 ? texts_.lblPreInjectionMeasurement1Delay
                                           : texts_.lblPostInjection1Measurement1Delay);
            dwell->lbl->setText(texts_.lblMeasurement1DwellTime);
            dwell->upd->SetMax(ProtocolFormat::FindParameter(dwell->Name())->max);
        }
        if (code == ProtocolFormat::BothSensorsCode) {
            QLabel* data2 = phase == 0   ? lblNextPreInjectionData2
                            : phase == 1 ? lblNextPostInjection1Data2
                                         : lblNextPostInjection2Data2;
            if (data2->text().isEmpty())
                return false;
            second->setVisible(group.Shown);
            mode2->ShowValue();
        } else {
            second->setVisible(false);
            group = ReadOutcome();
        }
    }

    // 6. The first integration time, with its final limit.
    ReadOutcome dwellOutcome;
    if (kinetic)
        dwellOutcome = numeric(p + QStringLiteral("Measurement1DwellTime"));

    // 7.
    mergeOutcome(group, true);
    mergeOutcome(dwellOutcome, true);
    return true;
}

// The members of a super-protocol, relative forms resolved against the
// folder of the workbook chosen.
void frmNewOptions::readSubProtocolList() {
    lstSuperProtocol->clear();
    const QString folder = SuperProtocolFolder();
    bool anyMissing = false;
    for (int n = 1;; ++n) {
        const QString member = ProtocolFormat::SubProtocolName(n);
        if (!modExcel::NamedVariableExists(member))
            break;
        const QString text = modExcel::DefaultText(modExcel::ReadNamedVariable(member));
        if (text.isEmpty())
            continue;
        auto* item = new QListWidgetItem(text, lstSuperProtocol);
        const QFileInfo file(ProtocolPaths::ResolveMemberPath(text, folder));
        if (!file.isFile()) {
            item->setSelected(true);
            anyMissing = true;
        } else {
            item->setText(RelativeWorkbookPath(text));
        }
    }
    if (anyMissing) {
        lblSuperProtocolNoSuchFile->setVisible(true);
        DefaultsWereUsed = true;
        SetBackColor(lstSuperProtocol, DefaultedColour);
    } else {
        lblSuperProtocolNoSuchFile->setVisible(false);
    }
    SuperProtocolCutBuffer.clear();
    lstSuperProtocol_Click();
}

// The wells to measure, from the fill of the 96 cells at the first data
// cell: no fill selects a well. One office call reads the whole block.
void frmNewOptions::readWellsMap() {
    modExcel::SetTraversalOrder();
    const QString start = modExcel::FirstDataAddress(modExcel::ChooseFromProtocol);
    if (start.isEmpty()) {
        // No first data cell (a super-protocol): no well is taken over from
        // an earlier protocol.
        for (int k = 0; k < WellMap::Wells; ++k)
            fraSelectWells->SetSelected(k, false);
        return;
    }
    const long rowStepRow = modExcel::WellRowStepRow;
    const long rowStepColumn = modExcel::WellRowStepColumn;
    const long columnStepRow = modExcel::WellColumnStepRow;
    const long columnStepColumn = modExcel::WellColumnStepColumn;
    const long lastRow = (WellMap::Rows - 1) * columnStepRow + (WellMap::Columns - 1) * rowStepRow;
    const long lastColumn =
        (WellMap::Rows - 1) * columnStepColumn + (WellMap::Columns - 1) * rowStepColumn;
    QVariant fills;
    try {
        fills = office().Range(start).Resize(lastRow + 1, lastColumn + 1).InteriorColorIndexes();
    } catch (const excel::ExcelError& error) {
        throw OfficeFailure{error};
    }
    const QVariantList rows = fills.toList();
    auto fillAt = [&](long row, long column) -> int {
        if (lastRow == 0 && lastColumn == 0)
            return fills.toInt();
        if (row >= rows.size())
            return 0;
        const QVariantList cells = rows.at(row).toList();
        return column < cells.size() ? cells.at(column).toInt() : 0;
    };
    int k = 0;
    for (long plateRow = 0; plateRow < WellMap::Rows; ++plateRow)
        for (long plateColumn = 0; plateColumn < WellMap::Columns; ++plateColumn) {
            const long row = plateRow * columnStepRow + plateColumn * rowStepRow;
            const long column = plateRow * columnStepColumn + plateColumn * rowStepColumn;
            fraSelectWells->SetSelected(k++,
                                        fillAt(row, column) == ProtocolFormat::NoFillColorIndex);
        }
}
