#include "core/modExcel.h"

#include "core/Common.h"
#include "excel/Constants.h"
#include "excel/ExcelError.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Variant.h"
#include "runtime/Basic.h"
#include "ui/MsgBox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <optional>

namespace modExcel {
namespace {

// ------------------------------------------------------------------ texts

const QString ErrorTitle = QStringLiteral("Excel error: ");
const QString DefineFailedPrompt =
    QStringLiteral("Subroutine modExcel:DefineNamedExpression cannot add name: ");
const QString DefineFailedExpression = QStringLiteral(" as the expression: ");
const QString WriteFailedPrompt =
    QStringLiteral("Subroutine modExcel:WriteNamedVariable cannot write value: ");
const QString WriteFailedCell = QStringLiteral("to the cell named: ");
const QString ReadFailedPrompt =
    QStringLiteral("Subroutine modExcel:ReadNamedVariable cannot read the variable named: ");
const QString BusyStatusText = QStringLiteral("BUSY serving the luminometer");

// The scratch cell in which names are evaluated.
const QString TempCell = QStringLiteral("Temp");

void showExcelError(const QString& prompt, const excel::ExcelError& error) {
    ui::MsgBox(prompt, ui::vbOKOnly, ErrorTitle + error.description());
}

excel::Application& app() {
    if (!ExcelApp)
        throw excel::ExcelError(91,
                                QStringLiteral("Object variable or With block variable not set"));
    return *ExcelApp;
}

// The definition text of the active workbook's name; raises when there is
// no such name or no active workbook.
QString definitionOf(const QString& name) {
    return app().ActiveWorkbook().Names().Item(name).RefersTo();
}

// What the cell "Temp" makes of a definition: the referenced cell's value or
// the expression's value.
QVariant evaluateInTemp(const QString& definition) {
    const excel::Range temp = app().Range(TempCell);
    temp.SetValue(definition);
    return temp.Value();
}

// A value's text as Format without a pattern gives it.
QString defaultText(const QVariant& value) {
    if (excel::IsEmpty(value))
        return {};
    if (excel::IsError(value))
        return QStringLiteral("Error ") + QString::number(value.value<excel::CellError>().code);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QDateTime:
        return basic::Format(value.toDateTime());
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return basic::Format(value.toDouble());
    default:
        return value.toString();
    }
}

// A value as the expression of a name that gives the value back with its
// type: a Boolean as TRUE or FALSE, a date as DATE(...) + TIME(...), an error
// value as its text ("#N/A"). A number or a text is its default text form, so
// a text must itself be an expression (a quoted text, a reference).
QString expressionOf(const QVariant& value) {
    if (excel::IsError(value))
        return excel::ErrorText(value.value<excel::CellError>().code);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case QMetaType::QDate:
    case QMetaType::QDateTime: {
        const QDateTime when = value.toDateTime();
        QStringList parts;
        if (when.date() != QDate(1899, 12, 30))
            parts << QStringLiteral("DATE(%1,%2,%3)")
                         .arg(when.date().year())
                         .arg(when.date().month())
                         .arg(when.date().day());
        if (when.time() != QTime(0, 0) || parts.isEmpty())
            parts << QStringLiteral("TIME(%1,%2,%3)")
                         .arg(when.time().hour())
                         .arg(when.time().minute())
                         .arg(when.time().second());
        return parts.join(QLatin1Char('+'));
    }
    default:
        return defaultText(value);
    }
}

// The options editor's pointer label that holds the next data address of a
// group, as FirstDataAddress reads it.
QString captionOf(MeasurementGroup group) {
    return OptionsEditor.NextDataPointer ? OptionsEditor.NextDataPointer(group) : QString();
}

bool readsNotZero(const char* name) {
    return !ReadsAsZero(ReadNamedVariable(QLatin1String(name)));
}

// ---------------------------------------------------------------- placement

MeasurementWindowPlaceSource& placeSource() {
    static MeasurementWindowPlaceSource source;
    return source;
}

QString& versionOverride() {
    static QString version;
    return version;
}

bool oneWindowPerWorkbook() {
    return OneWindowPerWorkbook(ExcelVersion());
}

// A workbook window that placement may move: visible and in the normal state.
bool movable(const excel::Window& window) {
    return window.Visible() && window.WindowState() == excel::xlNormal;
}

} // namespace

// ============================================ named variables, hooks, opening

QString StripBracketedPart(const QString& text) {
    const qsizetype open = text.indexOf(QLatin1Char('['));
    if (open < 0)
        return text;
    const qsizetype close = text.indexOf(QLatin1Char(']'), open + 1);
    if (close < 0)
        return text.left(open);
    return text.left(open) + text.mid(close + 1);
}

// Each is one call to the office: the run's writer puts the pair around
// every well it writes.
void BeginBusy() {
    excel::Application& office = app();
    SavedDisplayStatusBar = office.DisplayStatusBar();
    office.SetStatusBarAndInteractive(BusyStatusText, true, false);
}

void EndBusy() {
    app().SetStatusBarAndInteractive(false, SavedDisplayStatusBar, true);
}

void RunNamedHook(const QString& name) {
    QString macro;
    try {
        const QVariant held = evaluateInTemp(definitionOf(name));
        if (excel::IsError(held) || excel::IsEmpty(held))
            return;
        macro = defaultText(held);
    } catch (const excel::ExcelError&) {
        return;
    }
    try {
        app().Run(macro);
    } catch (const excel::ExcelError&) {
        // A failing end-of-run macro must not stop the run.
    }
}

void DefineNamedExpression(const QString& name, const QString& expression) {
    // The name as the workbook spells it, and its definition.
    std::optional<std::pair<QString, QString>> previous;
    try {
        const excel::Names names = app().ActiveWorkbook().Names();
        try {
            const excel::Name existing = names.Item(name);
            previous = {existing.GetName(), existing.RefersTo()};
            existing.Delete();
        } catch (const excel::ExcelError&) {
            // No such name yet: it is created.
        }
        names.Add(name, QStringLiteral("=") + expression);
    } catch (const excel::ExcelError& error) {
        // The data-storage pointers live in these names: a refused new
        // definition must not cost the old one.
        if (previous) {
            try {
                app().ActiveWorkbook().Names().Add(previous->first, previous->second);
            } catch (const excel::ExcelError&) {
            }
        }
        showExcelError(DefineFailedPrompt + name + DefineFailedExpression + expression, error);
    }
}

namespace {

// Writes into the cell the name refers to, or defines the name as
// `expression` when it refers to no cell; `valueText` is the value in the
// failure box.
void writeNamed(const QString& name, const QVariant& value, const QString& valueText,
                const QString& expression) {
    QString address;
    try {
        address = app().Range(name).Address(true, true, true);
    } catch (const excel::ExcelError&) {
        // The name holds an expression or does not exist yet.
        DefineNamedExpression(name, expression);
        return;
    }
    try {
        app().Range(address).SetValue(value);
    } catch (const excel::ExcelError& error) {
        showExcelError(WriteFailedPrompt + valueText + WriteFailedCell + name, error);
    }
}

} // namespace

void WriteNamedVariable(const QString& name, const QString& value) {
    writeNamed(name, value, value, value);
}

void WriteNamedValue(const QString& name, const QVariant& value) {
    writeNamed(name, value, defaultText(value), expressionOf(value));
}

QVariant ReadNamedVariable(const QString& name) {
    QString definition;
    try {
        definition = definitionOf(name);
    } catch (const excel::ExcelError& error) {
        showExcelError(ReadFailedPrompt + name, error);
        return QVariant::fromValue<std::int16_t>(0);
    }
    try {
        return evaluateInTemp(definition);
    } catch (const excel::ExcelError&) {
        // Without a usable "Temp" the value is what "Temp" yields: nothing.
        return {};
    }
}

QVariant ReadNamedVariable(const excel::Workbook& workbook, const QString& name) {
    QString definition;
    try {
        definition = workbook.Names().Item(name).RefersTo();
    } catch (const excel::ExcelError& error) {
        showExcelError(ReadFailedPrompt + name, error);
        return QVariant::fromValue<std::int16_t>(0);
    }
    try {
        const excel::Range temp = workbook.Names().Item(TempCell).RefersToRange();
        temp.SetValue(definition);
        return temp.Value();
    } catch (const excel::ExcelError&) {
        return {};
    }
}

void WriteNamedValue(const excel::Workbook& workbook, const QString& name, const QVariant& value) {
    try {
        workbook.Names().Item(name).RefersToRange().SetValue(value);
    } catch (const excel::ExcelError& error) {
        showExcelError(WriteFailedPrompt + defaultText(value) + WriteFailedCell + name, error);
    }
}

QString DefaultText(const QVariant& value) {
    return defaultText(value);
}

bool ReadsAsZero(const QVariant& value) {
    // An empty value is 0 and a text that reads as a number is that number.
    // Any other text or an error value is no 0: the phase is there with a bad
    // value, which the options editor's checks report.
    if (excel::IsEmpty(value))
        return true;
    if (value.typeId() == QMetaType::QString) {
        bool isNumber = false;
        const double number = value.toString().trimmed().toDouble(&isNumber);
        return isNumber && number == 0;
    }
    if (excel::IsError(value))
        return false;
    return value.toDouble() == 0;
}

bool NamedVariableExists(const QString& name) {
    try {
        definitionOf(name);
        return true;
    } catch (const excel::ExcelError&) {
        return false;
    }
}

QString FirstDataAddress(std::int16_t group) {
    constexpr MeasurementGroup pre = PreInjectionGroup;
    constexpr MeasurementGroup post1 = PostInjection1Group;
    constexpr MeasurementGroup post2 = PostInjection2Group;

    QString address;
    switch (group) {
    case PreInjectionGroup:
        address = captionOf(pre);
        break;
    case PostInjection1Group:
        address = captionOf(post1);
        break;
    case PostInjection2Group:
        address = captionOf(post2);
        break;
    case ChooseFromProtocol: {
        // A name is read only when the protocol's shape needs it, so a
        // protocol need not define the names of phases it does not have.
        if (readsNotZero("PreInjectionMeasurement1DwellTime")) {
            address = captionOf(pre);
            break;
        }
        const bool firstInjection = readsNotZero("VolumeOfReagent1Injection");
        if (firstInjection && readsNotZero("PostInjection1Measurement1DwellTime")) {
            address = captionOf(post1);
            break;
        }
        if (firstInjection && readsNotZero("VolumeOfReagent2Injection") &&
            readsNotZero("PostInjection2Measurement1DwellTime")) {
            address = captionOf(post2);
            break;
        }
        for (const MeasurementGroup phase : {pre, post1, post2}) {
            address = captionOf(phase);
            if (!address.isEmpty())
                break;
        }
        break;
    }
    default:
        break;
    }
    QCoreApplication::processEvents();
    return address;
}

void SetTraversalOrder() {
    struct Orientation {
        const char* letter;
        std::int16_t rowStepRow, rowStepColumn, columnStepRow, columnStepColumn;
    };
    static constexpr Orientation Orientations[] = {
        {"D", 0, 1, 1, 0},  // an 8 x 12 block: plate rows follow downwards
        {"H", 0, 1, 0, 12}, // one sheet row: each plate row 12 columns further right
    };
    const QString text =
        OptionsEditor.DataStorageOrientation ? OptionsEditor.DataStorageOrientation() : QString();
    for (const Orientation& o : Orientations) {
        if (text == QLatin1String(o.letter)) {
            WellRowStepRow = o.rowStepRow;
            WellRowStepColumn = o.rowStepColumn;
            WellColumnStepRow = o.columnStepRow;
            WellColumnStepColumn = o.columnStepColumn;
            return;
        }
    }
}

excel::Workbook OpenWorkbook(const QString& path, std::int16_t mode, const QString& password,
                             bool place) {
    const excel::Workbooks workbooks = app().Workbooks();
    excel::Workbook workbook;
    switch (mode) {
    case OpenPlain:
        workbook = workbooks.Open(path);
        break;
    case OpenWithPassword:
        workbook = workbooks.Open(path, QVariant(), false, password);
        break;
    case OpenReadOnly:
        workbook = workbooks.Open(path, 3, true);
        break;
    default:
        break; // nothing opened: the window step below fails
    }
    SetWorkbookWindowState(workbook, excel::xlNormal);
    if (place)
        PlaceBesideMeasurementWindow(workbook);
    return workbook;
}

// ========================================================== window placement

QString ExcelVersion() {
    if (!versionOverride().isEmpty())
        return versionOverride();
    return app().Version();
}

bool OneWindowPerWorkbook(const QString& versionText) {
    return QString::compare(versionText, QLatin1String("15"), Qt::CaseSensitive) >= 0;
}

void SetExcelVersionOverride(const QString& versionText) {
    versionOverride() = versionText;
}

MeasurementWindowPlace CurrentMeasurementWindowPlace() {
    if (placeSource())
        return placeSource()();
    if (MeasurementWindowOwnPlace)
        return MeasurementWindowOwnPlace();
    return {};
}

void SetMeasurementWindowPlaceSource(MeasurementWindowPlaceSource source) {
    placeSource() = std::move(source);
}

PixelRectangle BesideMeasurementWindow(const MeasurementWindowPlace& place) {
    const double W = place.screenWidth;
    const double H = place.screenHeight;
    PixelRectangle r;
    r.left = 5;
    r.top = place.bottom + 5;
    r.width = W - 5;
    r.height = H - place.bottom - 20;
    if (H / 2 > r.height)
        r.height = H / 2;
    if (r.width < 200)
        r.width = 200;
    if (r.top > H / 2)
        r.top = 5;
    return r;
}

void SetExcelWindowState(std::int16_t state) {
    excel::Application& office = app();
    if (oneWindowPerWorkbook() && office.ActiveWorkbook().IsNothing())
        return;
    office.SetWindowState(state);
}

void SetExcelWindowSize(double width, double height) {
    excel::Application& office = app();
    office.SetWidth(width);
    office.SetHeight(height);
}

void SetExcelPosition(double left, double top) {
    excel::Application& office = app();
    if (!oneWindowPerWorkbook()) {
        office.SetLeft(left);
        office.SetTop(top);
        return;
    }
    const excel::Workbooks workbooks = office.Workbooks();
    const long count = workbooks.Count();
    for (long i = 1; i <= count; ++i)
        PlaceBesideMeasurementWindow(workbooks.Item(i));
    if (UtilitiesWorkbook.IsOpen())
        ParkWorkbookWindow(UtilitiesWorkbook);
}

void SetWorkbookWindowState(const excel::Workbook& workbook, std::int16_t state) {
    workbook.Windows(1).SetWindowState(state);
}

void SetWorkbookWindowPosition(const excel::Workbook& workbook, double left, double top) {
    if (!oneWindowPerWorkbook())
        return;
    const excel::Window window = workbook.Windows(1);
    if (!movable(window))
        return;
    window.SetLeft(Common::PixelsToPointsX(left));
    window.SetTop(Common::PixelsToPointsY(top));
}

void SetWorkbookWindowSize(const excel::Workbook& workbook, double width, double height) {
    if (!oneWindowPerWorkbook())
        return;
    const excel::Window window = workbook.Windows(1);
    if (!movable(window))
        return;
    window.SetWidth(Common::PixelsToPointsX(width));
    window.SetHeight(Common::PixelsToPointsY(height));
}

void PlaceBesideMeasurementWindow(const excel::Workbook& workbook) {
    if (!oneWindowPerWorkbook()) {
        SetExcelWindowState(excel::xlNormal);
        return;
    }
    const PixelRectangle r = BesideMeasurementWindow(CurrentMeasurementWindowPlace());
    SetWorkbookWindowSize(workbook, r.width, r.height);
    SetWorkbookWindowPosition(workbook, r.left, r.top);
}

void ParkWorkbookWindow(const excel::Workbook& workbook) {
    if (!oneWindowPerWorkbook())
        return;
    const MeasurementWindowPlace place = CurrentMeasurementWindowPlace();
    SetWorkbookWindowSize(workbook, 10, 10);
    SetWorkbookWindowPosition(workbook, place.screenWidth, place.screenHeight);
}

void ParkTranslationsWindow() {
    if (!TranslationsWorkbook.IsOpen())
        return;
    const excel::Workbook active = app().ActiveWorkbook();
    const excel::Window window = TranslationsWorkbook.Windows(1);
    window.SetVisible(true);
    TranslationsWorkbook.Activate();
    ParkWorkbookWindow(TranslationsWorkbook);
    window.SetVisible(false);
    if (!active.IsNothing())
        active.Activate();
}

} // namespace modExcel
