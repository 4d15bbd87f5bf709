/*
 * Finds the head and tray offsets that centre the optics over a microplate well, by moving both
 * axes in steps and looking for the brightest reading of a steady light source. Opening the window
 * makes and opens a working copy of the log workbook; cmdBegin_Click then runs line scans and a
 * square grid, with ReadWell measuring one point at a time. The scan waits while events are
 * handled, so closing_, AbortFlag and a guarded pointer are tested after the waits. InitialHead
 * and InitialTray hold what is written back at the end; cmdInstall_Click puts the new offsets
 * there before cmdQuit_Click closes the log.
 */
#include "service/frmCenterOpticsOverWell.h"

#include "core/RunTimeError.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modRegistry.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "excel/Constants.h"
#include "excel/ExcelError.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Variant.h"
#include "excel/Worksheet.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "run/frmAdvancedUserOptions.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "runtime/ProgramFolder.h"
#include "serial/SerialLine.h"
#include "service/InstrumentConnection.h"
#include "service/ServiceMeasurement.h"
#include "service/frmEditParameters.h"
#include "ui/MsgBox.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

const QString frmCenterOpticsOverWell::sFailureBrightened = QStringLiteral(
    "The light source has brightened during 2-D scan; the reagent may still be warming up.");
const QString frmCenterOpticsOverWell::sFailureDimmed = QStringLiteral(
    "The light source has dimmed too much during 2-D scan; the reagent may be depleted.");
const QString frmCenterOpticsOverWell::sFailureTooDim =
    QStringLiteral("The light source is too dim; the reagent may be depleted.");
// ReadWell returns this when a run ended in the normal way but no well data came with it. It keeps
// a missing value apart from a true reading of 0.
const QString frmCenterOpticsOverWell::sNoReading =
    QStringLiteral("Sampling abandoned because the luminometer reported no reading.");
// The text names the wait in words while ReadWell takes it from ReportWaitSeconds, so the two have
// to be changed together.
const QString frmCenterOpticsOverWell::sNoReport =
    QStringLiteral("The luminometer did not report the well within 30 seconds.");

namespace {

const QString WindowName = QStringLiteral("frmCenterOpticsOverWell");
const QString LogWorkbookName = QStringLiteral("CenterOpticsOverWell.xls");
const QString ResultsPathValue = QStringLiteral("Final Test Results Path");
const QString ActiveTag = QStringLiteral("Active");
// The same name goes into the recipe definition and the association entry, and ReadWell compares
// it with the name in the well report. If the three differed, the reading would be turned down as
// an unknown recipe.
const QString RecipeName = QStringLiteral("Recipe");

constexpr std::int16_t HeadParameter = 14; // PARAMETER_HEAD_AXIS_CALIBRATION
constexpr std::int16_t TrayParameter = 15; // PARAMETER_TRAY_AXIS_CALIBRATION

// Basic's number for a division by zero.
constexpr int DivisionByZeroNumber = 11;
// Thrown by cmdBegin_Click when the first grid point reads 0, and caught in that same method,
// which turns it into an error with Basic's number and text.
struct DivisionByZero {};

// The office's window states.
constexpr std::int16_t WindowNormal = -4143;
constexpr std::int16_t WindowMinimized = -4140;

// Colours of the log: a drifting light source, too dim a light, the result.
constexpr long Rgb(int r, int g, int b) {
    // Red sits in the lowest byte, then green, then blue. Rgb(255, 255, 160) is 255 + 65280 +
    // 10485760 = 10551295. The long factors keep the sum from being worked out in a narrower type.
    return r + 256L * g + 65536L * b;
}
constexpr long DriftColour = Rgb(255, 255, 160);
constexpr long TooDimColour = Rgb(160, 160, 255);
constexpr long BestColour = Rgb(160, 255, 160);

// The caption labels the option button and is also written into the log; the recipe is the text
// sent to the instrument for that mode.
struct SamplingMode {
    const char* caption;
    const char* recipe;
};
// The position in this table is the mode number that the log keeps under the name SamplingMode,
// and CountsOnly and CurrentOnly are positions in it too. Reordering the rows would change the
// meaning of logs already saved and of the brightness check.
const SamplingMode Modes[frmCenterOpticsOverWell::ModeCount] = {
    {"Counts only", "MP; T1s,1;W1; Rp,P,1s,1;"},
    {"Automatic choice", "MD; T1s,1;W1; Rd,D,1s,1;"},
    {"Current only", "MD; T1s,1;W1; Rd,D,1s,1;"},
};
constexpr int CountsOnly = 0;
constexpr int CurrentOnly = 2;

// Message boxes: titles of the failure table.
const QString NoDataFolderPrompt = QStringLiteral("Centering optics over the well is impossible;");
const QString NoDataFolderTitle = QStringLiteral("Cannot find Common Applications Data folder!");
const QString CopyFailedTitle = QStringLiteral(
    "Centering optics over the well is impossible; cannot create dummy logWorkbook!");
const QString OpenFailedTitle =
    QStringLiteral("Centering optics over the well is impossible; cannot open logWorkbook: ");
const QString LidOpenPrompt = QStringLiteral("Please close the lid and try again");
const QString LidOpenTitle = QStringLiteral("Error: cannot START with the lid OPEN");
const QString LidUnreadablePrompt =
    QStringLiteral("Cannot read the luminometer's lid-closure photointerrupter");
const QString FatalStartTitle = QStringLiteral("Fatal error during START");
const QString EjectFailedTitle = QStringLiteral("Fatal error ejecting the tray during START");
const QString ParameterSetupTitle = QStringLiteral("Error in parameter setup for this run.");
const QString ReadFailedTitle = QStringLiteral("Error attempting to read microplate well");
const QString LineScanTitle = QStringLiteral("Error during line scan for maximum");
const QString RestoreHeadTitle = QStringLiteral("Cannot restore initial head calibration");
const QString RestoreTrayTitle = QStringLiteral("Cannot restore initial Tray calibration");
const QString ResultsCopyTitle =
    QStringLiteral("Cannot copy the log workbook into the final test results folder");
const QString CloseFailedTitle = QStringLiteral("Cannot close the log workbook");
const QString KeptOpenPrompt = QStringLiteral("The office kept the log workbook open: ");
const QString DeleteFailedTitle =
    QStringLiteral("Cannot delete the working copy of the log workbook");

// Event-log lines.
const QString LogBegin = QStringLiteral("in frmCenterOpticsOverWell:cmdBegin, ");
const QString LogLine = QStringLiteral("in frmCenterOpticsOverWell:Better1DimCenter, ");
const QString LogReadWell = QStringLiteral("in frmCenterOpticsOverWell:ReadWell, ");
const QString LogRestore = QStringLiteral("in frmCenterOpticsOverWell:RestoreInitialCalibration, ");
const QString LogQuit = QStringLiteral("in frmCenterOpticsOverWell:cmdQuit, ");

// Texts of ReadWell.
const QString NoRecipeTerminator =
    QStringLiteral("Sampling abandoned because we cannot find recipe name terminator in the "
                   "luminometer's well data report.");
const QString UnknownRecipe =
    QStringLiteral("Sampling abandoned because unknown recipe is returning data.");
const QString NoMeasurementsTerminator =
    QStringLiteral("Sampling abandoned because we cannot find measurements terminator in the "
                   "luminometer's well data report.");
const QString SeveralMeasurements = QStringLiteral(
    "Sampling abandoned because multiple measurements were returned but only one was expected.");

void warn(const QString& prompt, const QString& title) {
    ui::MsgBox(prompt, ui::vbOKOnly | ui::vbExclamation, title);
}

// A link request whose port fails reports the failure as its result.
template <typename Request> QString linkRequest(Request request) {
    // Failures other than a port error are not turned into text here; they pass through to the
    // caller, where cmdBegin_Click reports them with its checkpoint.
    try {
        return request();
    } catch (const serial::PortError& error) {
        return error.Description();
    }
}

QString writeParameter(std::int16_t number, std::int32_t value) {
    return linkRequest([&] { return modQlon::WriteParameter(number, value); });
}

// A calibration value as the log shows it: " 917(395)".
QString calibrationText(std::int32_t value) {
    return basic::Str(value) + u'(' + basic::Hex(std::int64_t{value}) + u')';
}

// Half the span of `points` points `step` apart, to the nearest whole step
// (halves to even, as the conversion to an integer does).
std::int32_t halfSpan(std::int16_t points, std::int16_t step) {
    // The product is taken in double so that a half survives until the rounding. Five points 10
    // apart give 4 * 10 / 2 = 20; four points 5 apart give 7.5, which becomes 8; two points 5
    // apart give 2.5, which becomes 2.
    return basic::CLng((double(points) - 1) * double(step) / 2);
}

// A cell value as a whole number, as the conversion to a 16-bit integer takes
// it: a number rounded, a text that reads as a number that number; any other
// text is a type mismatch.
double numberOf(const QVariant& value) {
    // An empty cell counts as 0, but a cell holding text without a number, the empty text
    // included, throws further down.
    if (excel::IsEmpty(value))
        return 0;
    if (excel::IsError(value))
        throw std::invalid_argument("error value");
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            throw std::invalid_argument("text");
        // The number is returned unrounded. ReadNamedInteger and the check against MinCounts round
        // it themselves, while the ratio limits and MinCurrent need the fraction.
        return number;
    }
    // Basic's True is -1, not 1.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? -1 : 0;
    return value.toDouble();
}

// Frames the window leaves visible or hidden; the frames' own visibility
// needs the window on screen.
bool shown(const QWidget& widget) {
    return !widget.isHidden();
}

} // namespace

// ---------------------------------------------------------------- loading

frmCenterOpticsOverWell::frmCenterOpticsOverWell() : QDialog(nullptr) {
    setObjectName(WindowName);
    setWindowTitle(QStringLiteral("Center optics over the well"));
    setModal(true);

    const auto name = [](QObject& object, const char* text) {
        object.setObjectName(QString::fromLatin1(text));
    };
    const auto wrapped = [](QLabel& label, const char* text) {
        label.setText(QString::fromLatin1(text));
        label.setWordWrap(true);
    };

    name(fraSetup, "fraSetup");
    fraSetup.setTitle(QStringLiteral("Setup"));
    name(lblTestHeader, "lblTestHeader");
    wrapped(lblTestHeader, "This calibration derives new tray and head offsets, centering PMT over "
                           "the microplate's wells.");
    name(lblTestMethodology, "lblTestMethodology");
    wrapped(lblTestMethodology, "It samples a square grid near the selected well's center,  "
                                "seeking maximum brightness.");
    name(lblTestInitiation, "lblTestInitiation");
    wrapped(lblTestInitiation, "Install the steady light source microplate, adjust parameters "
                               "below, then click OK to begin.");
    name(lblWellPosition, "lblWellPosition");
    lblWellPosition.setText(QStringLiteral("Microplate well selection:"));
    name(lblLegendRow, "lblLegendRow");
    lblLegendRow.setText(QStringLiteral("Row:"));
    name(lblLegendColumn, "lblLegendColumn");
    lblLegendColumn.setText(QStringLiteral("Column:"));
    name(lblRow, "lblRow");
    lblRow.setFrameShape(QFrame::StyledPanel);
    lblRow.setMinimumWidth(30);
    lblRow.setAlignment(Qt::AlignCenter);
    name(updRow, "updRow");
    // Rows are counted from 0, so 0 to 7 stand for the letters A to H that updRow_Change shows.
    // Columns below are counted from 1, as they are on the plate.
    updRow.SetMin(0);
    updRow.SetMax(7);
    name(lblHiddenRow, "lblHiddenRow");
    lblHiddenRow.setVisible(false);
    name(lblColumn, "lblColumn");
    lblColumn.setFrameShape(QFrame::StyledPanel);
    lblColumn.setMinimumWidth(30);
    lblColumn.setAlignment(Qt::AlignCenter);
    name(updColumn, "updColumn");
    updColumn.SetMin(1);
    updColumn.SetMax(12);
    name(fraModeOfSampling, "fraModeOfSampling");
    name(lblLegendModeOfSampling, "lblLegendModeOfSampling");
    lblLegendModeOfSampling.setText(QStringLiteral("Mode of PMT sampling:"));
    for (int i = 0; i < ModeCount; ++i) {
        // The buttons are made on the heap and owned by their parent widget; the layout below
        // moves them into fraModeOfSampling. Sharing one parent makes them exclusive, so checking
        // one clears the others, and ChosenMode can stop at the first checked one.
        optModeOfSampling[i] = new QRadioButton(QString::fromLatin1(Modes[i].caption), this);
        optModeOfSampling[i]->setObjectName(QStringLiteral("optModeOfSampling%1").arg(i));
    }
    optModeOfSampling[0]->setChecked(true);
    name(cmdBegin, "cmdBegin");
    cmdBegin.setText(QStringLiteral("OK"));
    // Push buttons in a dialog are automatic defaults unless told otherwise, so Enter could press
    // one of them. With this off, the scan starts from the button itself; the other buttons of the
    // window are set the same way.
    cmdBegin.setAutoDefault(false);

    auto* well = new QGridLayout;
    well->addWidget(&lblWellPosition, 0, 0, 1, 6);
    well->addWidget(&lblLegendRow, 1, 0);
    well->addWidget(&lblRow, 1, 1);
    well->addWidget(&updRow, 1, 2);
    well->addWidget(&lblLegendColumn, 1, 3);
    well->addWidget(&lblColumn, 1, 4);
    well->addWidget(&updColumn, 1, 5);
    well->addWidget(&lblHiddenRow, 1, 6);
    well->setColumnStretch(7, 1);
    auto* modes = new QVBoxLayout(&fraModeOfSampling);
    modes->addWidget(&lblLegendModeOfSampling);
    for (QRadioButton* option : optModeOfSampling)
        modes->addWidget(option);
    auto* setup = new QVBoxLayout(&fraSetup);
    setup->addWidget(&lblTestHeader);
    setup->addWidget(&lblTestMethodology);
    setup->addWidget(&lblTestInitiation);
    setup->addLayout(well);
    setup->addWidget(&fraModeOfSampling);
    auto* beginRow = new QHBoxLayout;
    beginRow->addStretch();
    beginRow->addWidget(&cmdBegin);
    setup->addLayout(beginRow);

    name(fraInProgress, "fraInProgress");
    fraInProgress.setTitle(QStringLiteral("In Progress"));
    name(lblSampling, "lblSampling");
    wrapped(lblSampling, "Sampling at different head and tray offsets is in progress.");
    name(prgSampling, "prgSampling");
    prgSampling.setTextVisible(false);
    auto* progress = new QVBoxLayout(&fraInProgress);
    progress->addWidget(&lblSampling);
    progress->addWidget(&prgSampling);

    name(fraSuccess, "fraSuccess");
    fraSuccess.setTitle(QStringLiteral("Completion"));
    name(lblSuccess, "lblSuccess");
    wrapped(lblSuccess, "New head and tray calibration offsets have been derived.  Click OK to "
                        "install them.");
    name(cmdInstall, "cmdInstall");
    cmdInstall.setText(QStringLiteral("OK"));
    cmdInstall.setAutoDefault(false);
    auto* success = new QVBoxLayout(&fraSuccess);
    success->addWidget(&lblSuccess);
    auto* installRow = new QHBoxLayout;
    installRow->addStretch();
    installRow->addWidget(&cmdInstall);
    success->addLayout(installRow);

    name(fraFailure, "fraFailure");
    fraFailure.setTitle(QStringLiteral("Failure"));
    name(lblFailure, "lblFailure");
    wrapped(lblFailure, "We could not find new head and tray offsets.  Click QUIT to proceed, "
                        "using the old offsets.");
    name(lblReasonForFailure, "lblReasonForFailure");
    wrapped(lblReasonForFailure, "The reason is...");
    name(cmdQuit, "cmdQuit");
    cmdQuit.setText(QStringLiteral("QUIT"));
    cmdQuit.setAutoDefault(false);
    auto* failure = new QVBoxLayout(&fraFailure);
    failure->addWidget(&lblFailure);
    failure->addWidget(&lblReasonForFailure);
    auto* quitRow = new QHBoxLayout;
    quitRow->addStretch();
    quitRow->addWidget(&cmdQuit);
    failure->addLayout(quitRow);

    name(cmdAbort, "cmdAbort");
    cmdAbort.setText(QStringLiteral("Cancel"));
    cmdAbort.setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(&fraSetup);
    layout->addWidget(&fraInProgress);
    layout->addWidget(&fraSuccess);
    layout->addWidget(&fraFailure);
    auto* abortRow = new QHBoxLayout;
    abortRow->addStretch();
    abortRow->addWidget(&cmdAbort);
    layout->addLayout(abortRow);
    layout->addStretch();
    setMinimumWidth(460);

    // Only the setup frame is left showing. Visibility is state here as well as looks:
    // cmdBegin_Click and cmdAbort_Click read from fraInProgress whether a scan is under way.
    fraInProgress.setVisible(false);
    fraSuccess.setVisible(false);
    fraFailure.setVisible(false);

    // The up-downs are their labels' buddies.
    connect(&updRow, &UpDownCounter::ValueChanged, this, [this] { updRow_Change(); });
    connect(&updColumn, &UpDownCounter::ValueChanged, this,
            [this](std::int32_t value) { lblColumn.setText(basic::Str(value).trimmed()); });
    connect(&cmdBegin, &QPushButton::clicked, this, [this] { cmdBegin_Click(); });
    connect(&cmdInstall, &QPushButton::clicked, this, [this] { cmdInstall_Click(); });
    connect(&cmdQuit, &QPushButton::clicked, this, [this] { cmdQuit_Click(); });
    connect(&cmdAbort, &QPushButton::clicked, this, [this] { cmdAbort_Click(); });

    // Comes last, since it sets the counters and labels made above and relies on their ranges
    // being in place.
    Form_Load();
}

frmCenterOpticsOverWell::~frmCenterOpticsOverWell() {
    // Unloaded without one of its endings: the office as the scan found it.
    if (officeShown_ && modExcel::ExcelApp) {
        // An exception leaving a destructor would end the program, so a failure to hide the office
        // is dropped.
        try {
            modExcel::ExcelApp->SetVisible(false);
        } catch (...) {
        }
    }
}

void frmCenterOpticsOverWell::Form_Load() {
    // 50 twips from the screen's left and top edges.
    constexpr int TwipsPerPixel = 15;
    // With no screen reported, the corner stays at 0, 0 and the window is still placed.
    QPoint corner(0, 0);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        corner = screen->geometry().topLeft();
    // Whole-number division makes 50 / 15 three pixels on each axis.
    move(corner + QPoint(50 / TwipsPerPixel, 50 / TwipsPerPixel));
    activated_ = false;
    updRow.SetValue(0);
    // The label is filled directly, so it is right even if setting the counter to the value it
    // already has sends no change signal. The column label is handled the same way.
    updRow_Change();
    updColumn.SetValue(1);
    lblColumn.setText(QStringLiteral("1"));
}

void frmCenterOpticsOverWell::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can be shown more than once, but the log workbook must be opened for it once, so
    // later showings stop here.
    if (activated_)
        return;
    activated_ = true;
    // The zero timer puts the opening off until the event loop runs again, so the window is not
    // held up inside its own show event by copying a file and starting the office. Naming this as
    // the context drops the call if the window is destroyed first.
    QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

// Until closing_ is set, closing by the title bar is refused and treated as Cancel. A scan is
// thereby stopped through AbortFlag and the log is saved, instead of the window vanishing beneath
// the running scan.
void frmCenterOpticsOverWell::closeEvent(QCloseEvent* event) {
    if (closing_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    cmdAbort_Click();
}

// Escape reaches a dialog through reject rather than closeEvent, so it needs the same turn to
// Cancel.
void frmCenterOpticsOverWell::reject() {
    if (closing_)
        QDialog::reject();
    else
        cmdAbort_Click();
}

void frmCenterOpticsOverWell::Showform() {
    // The scan's runs would take the frames of a run under way.
    if (InstrumentBusyWithRun())
        return;
    frmCenterOpticsOverWell& window = Instance();
    window.adjustSize();
    // The window may be destroyed before exec returns. The guarded pointer is then null, and the
    // test below does not touch the dead object.
    QPointer<frmCenterOpticsOverWell> self(&window);
    window.exec();
    if (self && !self->closing_)
        Unload();
}

QString frmCenterOpticsOverWell::TemplatePath() {
    return basic::AppPath() + QStringLiteral("/ReadHeadTests/") + LogWorkbookName;
}

QString frmCenterOpticsOverWell::RecipeOfMode(int mode) {
    // A number outside the table is drawn to its nearest end: -1 gives the first recipe, and a
    // number past the table gives the last.
    return QString::fromLatin1(Modes[std::clamp(mode, 0, ModeCount - 1)].recipe);
}

int frmCenterOpticsOverWell::ChosenMode() const {
    for (int i = 0; i < ModeCount; ++i)
        if (optModeOfSampling[i]->isChecked())
            return i;
    // With no button checked the choice falls back to mode 0, the one the constructor checks.
    return 0;
}

// Turns the counter into the row letter, 0 to A and 2 to C, and keeps the bare number in the
// hidden label. cmdBegin_Click joins this letter with the column text to name the well, so C and 5
// give C5.
void frmCenterOpticsOverWell::updRow_Change() {
    const int value = updRow.Value();
    lblRow.setText(QString(QChar(u'A' + value)));
    lblHiddenRow.setText(basic::Str(value).trimmed());
}

// ---------------------------------------------------------------- the log workbook

excel::Range frmCenterOpticsOverWell::NamedCell(const QString& name) const {
    // The name is looked up afresh at each call, so a name that DefineNamed has moved is followed
    // to its new cell. A name that stands for a constant has no range and gives an ExcelError,
    // which ReadNamed deals with.
    return LogWorkbook.Names().Item(name).RefersToRange();
}

// Reads a name whether it stands for a cell or for a constant. The range is tried first; if there
// is none, the definition, such as =1.05, is put into the cell named Temp and the result is read
// from there. Reading a constant therefore overwrites Temp.
QVariant frmCenterOpticsOverWell::ReadNamed(const QString& name) const {
    const excel::Name named = LogWorkbook.Names().Item(name);
    try {
        return named.RefersToRange().Value();
    } catch (const excel::ExcelError&) {
        // A constant: the log's scratch cell evaluates it.
    }
    const excel::Range temp = NamedCell(QStringLiteral("Temp"));
    temp.SetValue(named.RefersTo());
    return temp.Value();
}

void frmCenterOpticsOverWell::WriteNamed(const QString& name, const QVariant& value) const {
    NamedCell(name).SetValue(value);
}

// Adding a name that already exists makes it refer to the new cell, which is how cmdBegin_Click
// moves NextSampledSquare along the sheet. The address is absolute because a relative one in a
// name would shift with the active cell.
void frmCenterOpticsOverWell::DefineNamed(const QString& name, const excel::Range& cell) const {
    LogWorkbook.Names().Add(name, QStringLiteral("=") + cell.Address(true, true, true));
}

std::int16_t frmCenterOpticsOverWell::ReadNamedInteger(const QString& name) const {
    // An error value or text that is no number throws. cmdBegin_Click lets that end the scan with
    // a message, while OpenLogWorkbook ignores it and keeps the window's own choice.
    return basic::CInt(numberOf(ReadNamed(name)));
}

// ---------------------------------------------------------------- opening

void frmCenterOpticsOverWell::Form_Activate() {
    const Busy busy(this);
    // Closing may have begun between the timer's start and this call. The tag is set once the log
    // is open, so a second call does not copy and open the workbook again.
    if (closing_ || !property("tag").toString().isEmpty())
        return;
    if (!OpenLogWorkbook()) {
        Unload();
        return;
    }
    setProperty("tag", ActiveTag);
}

// Chooses a working copy and what to make it from, copies it, opens it and takes over the choices
// it remembers. False means that the operator has been told why and Form_Activate unloads the
// window. The state is reset first, so a failure part-way leaves WorkbookOpen false and the
// endings leave the workbook alone.
bool frmCenterOpticsOverWell::OpenLogWorkbook() {
    ResultsFolder.clear();
    CopyCount = 0;
    WorkbookOpen = false;
    LogWorkbook = excel::Workbook();

    QString commonFolder;
    if (!modShell::GetFolderPath(modShell::CSIDL_COMMON_APPDATA, commonFolder)) {
        warn(NoDataFolderPrompt, NoDataFolderTitle);
        return false;
    }
    modShell::MakeEventLogSuffix();
    // File names are added straight to this text below, so the suffix has to end with a separator
    // for the files to land inside the folder.
    const QString logFolder = commonFolder + modShell::EventLogSuffix;

    // If the value is missing or cannot be read, ResultsFolder stays empty. The log then has no
    // numbered copies, and cmdQuit_Click leaves out the copy at the end.
    if (modRegistry::ValueExists(modRegistry::HKEY_CURRENT_USER, modXlate::RegistryKeyPath,
                                 ResultsPathValue)) {
        QVariant value;
        if (modRegistry::QueryValueUnderKey(modRegistry::HKEY_CURRENT_USER,
                                            modXlate::RegistryKeyPath, ResultsPathValue, value))
            ResultsFolder = value.toString();
    }

    // A serial number the instrument reports never leads a file elsewhere.
    const QString serial = modShell::SerialForFileName(modQlon::SerialNumber);
    QString source;
    if (!ResultsFolder.isEmpty()) {
        const QDir results(ResultsFolder);
        // Counts up from 1 and stops at the first number not in use: with copies 1 and 2 present
        // CopyCount is 2, and with 1, 2 and 4 it is also 2. CopyToResultsFolder later writes
        // number CopyCount + 1, here 3, which was free when the window opened.
        while (CopyCount < 32767 &&
               QFileInfo::exists(results.filePath(serial + u'_' + QString::number(CopyCount + 1) +
                                                  LogWorkbookName)))
            ++CopyCount;
        WorkingCopyPath = logFolder + serial + u'_' + QString::number(CopyCount) + LogWorkbookName;
        // Each centring builds on the newest numbered log, so earlier squares are carried forward.
        // The template is used when there is no numbered copy yet.
        source =
            CopyCount > 0
                ? results.filePath(serial + u'_' + QString::number(CopyCount) + LogWorkbookName)
                : TemplatePath();
    } else {
        // Without a results folder the working copy is itself the lasting log. One that exists is
        // opened as it stands, with source left empty; the template is copied when there is none.
        WorkingCopyPath = logFolder + serial + LogWorkbookName;
        if (!QFileInfo::exists(WorkingCopyPath))
            source = TemplatePath();
    }
    if (!source.isEmpty()) {
        // QFile::copy does not overwrite, so a working copy left from earlier has to go first. If
        // it cannot be removed, the copy fails and is reported below.
        QFile::remove(WorkingCopyPath);
        QFile from(source);
        if (!from.copy(WorkingCopyPath)) {
            warn(from.errorString(), CopyFailedTitle);
            return false;
        }
        // A template shipped read-only gives a copy the log can be saved to.
        QFile::setPermissions(WorkingCopyPath, QFile::permissions(WorkingCopyPath) |
                                                   QFileDevice::WriteOwner |
                                                   QFileDevice::ReadOwner);
    }

    try {
        LogWorkbook =
            modExcel::OpenWorkbook(WorkingCopyPath, modExcel::OpenPlain, QString(), false);
    } catch (const excel::ExcelError& error) {
        warn(error.description(), OpenFailedTitle + WorkingCopyPath);
        return false;
    }
    WorkbookOpen = true;

    // What the log remembers of the last centring; a log without it leaves
    // the window's own choices.
    try {
        // Each of the blocks from here on drops its own failure, so a log lacking one of these
        // names still opens and the others are still read.
        const std::int16_t mode = ReadNamedInteger(QStringLiteral("SamplingMode"));
        if (mode >= 0 && mode < ModeCount)
            optModeOfSampling[mode]->setChecked(true);
    } catch (...) {
    }
    try {
        const QString well =
            modExcel::DefaultText(ReadNamed(QStringLiteral("MicroplateWellSelection")));
        if (!well.isEmpty()) {
            // For C5 the row is C minus A, which is 2, and the column is 5. The two are judged
            // apart: a letter beyond H leaves the row as it was, while a good column is still
            // taken.
            const int row = well.at(0).toUpper().unicode() - u'A';
            if (row >= 0 && row <= 7) {
                updRow.SetValue(row);
                updRow_Change();
            }
            const int column = static_cast<int>(basic::Val(well.mid(1)));
            if (column >= 1 && column <= 12) {
                updColumn.SetValue(column);
                lblColumn.setText(basic::Str(column).trimmed());
            }
        }
    } catch (...) {
    }
    try {
        // Clears the last centring's result. The accepted grid is the one place that writes these
        // two cells again, so after a failed scan they do not show an old recommendation as if it
        // were new.
        WriteNamed(QStringLiteral("RecommendedHeadAxisCalibration"), 0);
        WriteNamed(QStringLiteral("RecommendedTrayAxisCalibration"), 0);
    } catch (...) {
    }
    return true;
}

// ---------------------------------------------------------------- the scan

bool frmCenterOpticsOverWell::LidIsClosed(int& checkpoint) {
    // The checkpoint belongs to cmdBegin_Click, so an exception raised in here is reported with
    // the step this loop had reached.
    checkpoint = 10;
    for (;;) {
        QString word;
        const QString error =
            linkRequest([&] { return modQlon::Peek(QStringLiteral("0F160"), word); });
        if (closing_)
            return false;
        if (!error.isEmpty()) {
            warn(LidUnreadablePrompt, FatalStartTitle);
            return false;
        }
        // The lid's two photointerrupters: both bits clear, the lid is open.
        bool readable = false;
        // The first two hex digits make one byte and its two lowest bits are tested: 43 leaves 3,
        // so the scan goes on; FC leaves 0, so the lid counts as open. Digits that cannot be read
        // do not hold the scan up.
        const int interrupters = word.left(2).toInt(&readable, 16);
        if (!readable || (interrupters & 0x3) != 0)
            return true;
        checkpoint = 12;
        if (ui::MsgBox(LidOpenPrompt, ui::vbRetryCancel, LidOpenTitle) != ui::vbRetry)
            return false;
        checkpoint = 14;
        // Retry connects to the instrument again before the lid is read once more. The operator
        // may have taken long over the message box, and the window may have begun to close during
        // it.
        if (!InstrumentConnection::Connect(false) || closing_)
            return false;
    }
}

// Runs the whole centring: connection and lid, a fresh block in the log, the initial offsets, the
// recipe, four line scans, then grids until one is accepted or fails. Early failures leave through
// FailureExit, which closes the window; a finished grid leaves the loop by break, and the
// Completion or Failure frame waits for the operator. When the window is already closing, most
// steps return at once, because the closing code does the tidying.
void frmCenterOpticsOverWell::cmdBegin_Click() {
    const Busy busy(this);
    if (closing_ || !WorkbookOpen || shown(fraInProgress))
        return;
    // Waits and message boxes handle events, in which the window can be closed and destroyed.
    // Members may be used after a wait only when self is not null, so it is tested before
    // closing_.
    QPointer<frmCenterOpticsOverWell> self(this);
    // Raised ahead of each stage and shown in the message box at the end, where it tells which
    // stage an unexpected error came from.
    int checkpoint = 0;
    try {
        fraSetup.setVisible(false);
        // Cleared before the In Progress frame appears, because from then on Cancel raises the
        // flag instead of closing the window.
        AbortFlag = false;
        fraInProgress.setVisible(true);
        // The window fits the frame shown.
        adjustSize();

        checkpoint = 5;
        if (!InstrumentConnection::Connect(false) || !self || closing_)
            return FailureExit();
        if (!LidIsClosed(checkpoint) || !self || closing_)
            return FailureExit();

        checkpoint = 20;
        if (modQlon::HowAreYou() != 3) {
            const QString error = linkRequest([] { return modQlon::EjectTray(); });
            if (!error.isEmpty()) {
                warn(error, EjectFailedTitle);
                return FailureExit();
            }
        }

        checkpoint = 30;
        prgSampling.setMinimum(0);
        prgSampling.setValue(0);
        // The spacing and number of points come from named cells of the log, so they can be
        // changed there without changing the program. An entry that is not a number throws and
        // ends the scan with a message.
        const std::int16_t coarseStep =
            ReadNamedInteger(QStringLiteral("CoarseStepsBetweenLinePoints"));
        const std::int16_t coarsePoints = ReadNamedInteger(QStringLiteral("CoarsePointsAlongLine"));
        const std::int16_t fineStep =
            ReadNamedInteger(QStringLiteral("FineStepsBetweenLinePoints"));
        const std::int16_t finePoints = ReadNamedInteger(QStringLiteral("FinePointsAlongLine"));
        const std::int16_t s = ReadNamedInteger(QStringLiteral("StepsBetweenGridPoints"));
        const std::int16_t G = ReadNamedInteger(QStringLiteral("GridPointsAlongEdge"));

        checkpoint = 40;
        // Val gives 0 for text that does not start with a number, so a blank count written as
        // words means no blank rows here, where ReadNamedInteger would throw.
        const std::int16_t B = basic::CInt(basic::Val(
            modExcel::DefaultText(ReadNamed(QStringLiteral("BlankRowsBetweenSampleSets")))));
        // The square is at least 8 rows high because the column beside the anchor is filled down
        // to row 7, whatever the grid's size. G = 5 gives H = 8, and G = 11 gives 11; the header
        // strip goes into row H, just below.
        const int H = std::max<int>(G, 8);
        const excel::Range next = NamedCell(QStringLiteral("NextSampledSquare"));
        const excel::Worksheet sheet = next.Worksheet();
        const excel::Range anchor = sheet.Cells(next.Row(), next.Column());
        DefineNamed(QStringLiteral("NewSampledSquare"), anchor);
        checkpoint = 42;
        // The block is H rows, one header row and B blank rows. With B = 2 and H = 8 that is 11
        // rows, and the next square starts 11 rows down.
        const excel::Range block = anchor.Resize(B + H + 1, 1).EntireRow();
        const excel::Range nextAnchor = anchor.Offset(B + 1 + H, 0);
        // The next free place is moved on before sampling starts. A centring that is abandoned but
        // saved therefore keeps its own block, and the next one does not write over it.
        DefineNamed(QStringLiteral("NextSampledSquare"), nextAnchor);
        checkpoint = 44;
        // The block is copied while it is still unfilled, to give the next centring the same
        // layout. After the values have been written, the copy would carry them along.
        block.Copy(nextAnchor.Resize(B + H + 1, 1).EntireRow());
        sheet.Activate();
        anchor.Select();
        ShowLogWorkbook();
        // Rows and columns count from 0 at the anchor, so cell(0, 0) is the anchor itself and the
        // grid's readings begin at column 3.
        const auto cell = [&anchor](long row, long column) { return anchor.Offset(row, column); };

        checkpoint = 50;
        SelectedWell = lblRow.text() + lblColumn.text();
        WriteNamed(QStringLiteral("MicroplateWellSelection"), SelectedWell);
        cell(1, 1).SetValue(SelectedWell);
        cell(2, 1).SetValue(int(s));
        cell(3, 1).SetValue(int(G));
        const int mode = ChosenMode();
        WriteNamed(QStringLiteral("SamplingMode"),
                   QVariant::fromValue<std::int16_t>(std::int16_t(mode)));
        cell(4, 1).SetValue(QString::fromLatin1(Modes[mode].caption));

        checkpoint = 60;
        {
            std::int32_t value = 0;
            // Both offsets are read before a line scan first writes to either parameter. Read
            // later, they would be a scan position, and the way back would be lost.
            const QString error =
                linkRequest([&] { return modQlon::ReadParameter(TrayParameter, value); });
            if (!self || closing_)
                return;
            if (!error.isEmpty()) {
                modLog::LogError(
                    LogBegin + QStringLiteral("cannot read parameter for Tray axis calibration: ") +
                    error);
                warn(error, ParameterSetupTitle);
                return FailureExit();
            }
            // RestoreInitialCalibration writes this value back when the scan ends, and
            // cmdInstall_Click replaces it to make a new offset stay.
            InitialTray = value;
            cell(5, 1).SetValue(calibrationText(value));
        }
        checkpoint = 70;
        {
            std::int32_t value = 0;
            const QString error =
                linkRequest([&] { return modQlon::ReadParameter(HeadParameter, value); });
            if (!self || closing_)
                return;
            if (!error.isEmpty()) {
                modLog::LogError(
                    LogBegin + QStringLiteral("cannot read parameter for Head axis calibration: ") +
                    error);
                warn(error, ParameterSetupTitle);
                return FailureExit();
            }
            InitialHead = value;
            cell(6, 1).SetValue(calibrationText(value));
        }

        checkpoint = 80;
        {
            QString reply;
            QString error = linkRequest(
                [&] { return modK731::DefineRecipe(RecipeName, RecipeOfMode(mode), reply); });
            if (!error.isEmpty()) {
                modLog::LogError(LogBegin +
                                 QStringLiteral("cannot define recipe.  Returned status frame: ") +
                                 reply);
                warn(error, ParameterSetupTitle);
                return FailureExit();
            }
            checkpoint = 90;
            // The table is emptied before the single entry is added, so a run measures the chosen
            // well alone. ReadWell expects one value and would otherwise meet wells left from an
            // earlier assay.
            error = linkRequest([&] { return modK731::ClearAssociationTable(reply); });
            if (!error.isEmpty()) {
                modLog::LogError(
                    LogBegin +
                    QStringLiteral("cannot clear association table.  Returned status frame: ") +
                    reply);
                warn(error, ParameterSetupTitle);
                return FailureExit();
            }
            checkpoint = 100;
            // For well A1 the entry reads "A1Recipe; ". The recipe has to be defined under the
            // same name, which was done above.
            error = linkRequest([&] {
                return modK731::AppendToAssociation(
                    SelectedWell + RecipeName + QStringLiteral("; "), reply);
            });
            if (!error.isEmpty()) {
                modLog::LogError(
                    LogBegin +
                    QStringLiteral(
                        "cannot make entry in association table.  Returned status frame: ") +
                    reply);
                warn(error, ParameterSetupTitle);
                return FailureExit();
            }
        }
        if (!self || closing_)
            return;

        checkpoint = 110;
        // One step for each kept reading: both axes get a coarse and a fine line, then comes one
        // grid. With 7 coarse points, 7 fine points and G = 5 that is 2 * 14 + 25 = 53. Repeated
        // lines and grids raise the maximum when they happen.
        prgSampling.setMaximum(2 * (coarsePoints + finePoints) + G * G);

        // Each line scan is repeated while its maximum lies near an end and
        // has moved; a maximum that cannot move ends the centring.
        const auto lineScan = [&](bool isTray, std::int32_t& centre, std::int16_t step,
                                  std::int16_t points) {
            for (;;) {
                const std::int32_t before = centre;
                if (Better1DimCenter(isTray, centre, step, points))
                    return true;
                // Better1DimCenter changes the centre only when it has finished a line. A failed
                // write, a failed reading and Cancel leave it as it was, so they end here too,
                // without being told apart. Going on with an unmoved centre would measure the same
                // line again and again.
                if (!self || closing_ || centre == before)
                    return false;
                prgSampling.setMaximum(prgSampling.maximum() + points);
            }
        };
        // Writes a line's maximum to the instrument, which the scan has left at the line's last
        // point. The other axis is then scanned with this one already centred.
        const auto install = [&](bool isTray, std::int32_t value) {
            const QString error = writeParameter(isTray ? TrayParameter : HeadParameter, value);
            if (error.isEmpty())
                return true;
            modLog::LogError(LogBegin + QStringLiteral("cannot overwrite parameter for ") +
                             (isTray ? QStringLiteral("Tray") : QStringLiteral("Head")) +
                             QStringLiteral(" axis calibration: ") + error);
            warn(error, ParameterSetupTitle);
            return false;
        };
        std::int32_t head = InitialHead;
        std::int32_t tray = InitialTray;
        checkpoint = 120;
        // Both coarse lines come before the fine ones: a fine line is short and needs a centre
        // near the maximum, and a coarse maximum on one axis depends on light reaching the optics
        // on the other. FailureExit is called only while the window still exists.
        if (!lineScan(false, head, coarseStep, coarsePoints) || !install(false, head))
            return self ? FailureExit() : void();
        checkpoint = 130;
        if (!lineScan(true, tray, coarseStep, coarsePoints) || !install(true, tray))
            return self ? FailureExit() : void();
        checkpoint = 140;
        if (!lineScan(false, head, fineStep, finePoints) || !install(false, head))
            return self ? FailureExit() : void();
        checkpoint = 150;
        if (!lineScan(true, tray, fineStep, finePoints) || !install(true, tray))
            return self ? FailureExit() : void();
        // The line scans give the centre of the first grid. From here on the grid itself moves
        // these two whenever it meets a brighter point.
        BestHead = head;
        BestTray = tray;

        checkpoint = 200;
        cell(H, 0).SetValue(QStringLiteral("calibration steps header strip, for:"));
        cell(H, 1).SetValue(QStringLiteral("Tray >>"));
        cell(H, 2).SetValue(QStringLiteral("Head ^^"));
        // The first point sampled is row 0 with the highest j, G - 1, and readings for j stand in
        // column j + 3, so it lies in column G + 2. The drift check reads its value back from
        // here.
        const excel::Range first = cell(0, G + 2);
        DefineNamed(QStringLiteral("NewSampled00"), first);
        // Covers the readings alone; the header strip in row H and the columns to the left are
        // outside it, so clearing it for a new grid keeps them.
        const excel::Range gridArea = cell(0, 3).Resize(H, G);

        // One pass samples one grid around BestHead and BestTray. It ends in a break when the
        // light drifted, was too dim, or the maximum is well inside; a maximum near the edge goes
        // round again with the grid moved.
        for (;;) {
            checkpoint = 300;
            // The log's own window, whichever workbook the operator made
            // active meanwhile.
            ShowLogWorkbook();
            if (!frmAdvancedUserOptions::Instance().UserLockedOut()) {
                modExcel::BeginBusy();
                // Records that the busy state was begun here, so that EndExcelBusy ends it once
                // and leaves it alone otherwise.
                excelBusy_ = true;
                QCoreApplication::processEvents();
                if (!self || closing_)
                    return;
            }
            // With G = 5, s = 10 and BestHead = 500 the half span is 20, and the rows run from 480
            // to 520. The two starts are worked out before the loops, since BestHead and BestTray
            // change while the grid is being read.
            const std::int32_t half = halfSpan(G, s);
            const std::int32_t headStart = BestHead - half;
            const std::int32_t trayStart = BestTray - half;

            checkpoint = 310;
            for (int i = 0; i < G; ++i)
                cell(i, 2).SetValue(calibrationText(headStart + i * s));
            // Tray offsets grow from right to left. With G = 5, s = 10 and a start of 480, j = 4
            // is labelled 480 and j = 0 is labelled 520. The sampling loop uses the same formula,
            // so the labels and readings agree.
            for (int j = G - 1; j >= 0; --j)
                cell(H, j + 3).SetValue(calibrationText(trayStart + (G - 1 - j) * s));
            cell(0, 1).SetValue(basic::Clock::Now());

            checkpoint = 320;
            // Starting below 0 lets a reading of 0 become the best so far, which gives bestI and
            // bestJ a place even on a dark well.
            double bestReading = -1;
            int bestI = -1;
            int bestJ = -1;
            QString setupError;
            QString readError;
            // The head moves once for each row and the tray once for each point. An error text set
            // inside the inner loop ends that loop by break and this one by its condition; the
            // message is then shown once, after both.
            for (int i = 0; i < G && setupError.isEmpty() && readError.isEmpty(); ++i) {
                const std::int32_t headValue = headStart + i * s;
                QString error = writeParameter(HeadParameter, headValue);
                if (!self || closing_)
                    return;
                if (!error.isEmpty()) {
                    modLog::LogError(
                        LogBegin +
                        QStringLiteral("cannot overwrite parameter for Head axis calibration: ") +
                        error);
                    setupError = error;
                    break;
                }
                for (int j = G - 1; j >= 0; --j) {
                    const std::int32_t trayValue = trayStart + (G - 1 - j) * s;
                    error = writeParameter(TrayParameter, trayValue);
                    if (!self || closing_)
                        return;
                    if (!error.isEmpty()) {
                        modLog::LogError(
                            LogBegin +
                            QStringLiteral(
                                "cannot overwrite parameter for Tray axis calibration: ") +
                            error);
                        setupError = error;
                        break;
                    }
                    double reading = 0;
                    error = ReadWell(reading);
                    if (!self || closing_)
                        return;
                    // Cancel during a scan just raises this flag, and the scan acts on it here,
                    // once the reading under way has finished. The test comes before the error
                    // text, so cancelling brings no message about the reading.
                    if (AbortFlag)
                        return FailureExit();
                    if (!error.isEmpty()) {
                        modLog::LogError(LogBegin +
                                         QStringLiteral("cannot read microplate well: ") + error);
                        readError = error;
                        break;
                    }
                    const excel::Range here = cell(i, j + 3);
                    here.SetValue(reading);
                    // Only a strictly brighter point replaces the best, so among equal readings
                    // the one sampled first wins. Selecting its cell lets the operator follow the
                    // maximum in the log.
                    if (reading > bestReading) {
                        bestReading = reading;
                        here.Select();
                        bestI = i;
                        bestJ = j;
                        BestHead = headValue;
                        BestTray = trayValue;
                    }
                    prgSampling.setValue(std::min(prgSampling.value() + 1, prgSampling.maximum()));
                }
            }
            if (!setupError.isEmpty()) {
                warn(setupError, ParameterSetupTitle);
                return FailureExit();
            }
            if (!readError.isEmpty()) {
                warn(readError, ReadFailedTitle);
                return FailureExit();
            }

            checkpoint = 400;
            {
                // Goes back to the grid's first point, to measure it once more after the last one.
                // As the position is the same, a difference between the two readings shows how far
                // the light changed during the grid.
                QString error = writeParameter(HeadParameter, headStart);
                if (!self || closing_)
                    return;
                if (!error.isEmpty()) {
                    modLog::LogError(
                        LogBegin +
                        QStringLiteral("cannot reset parameter for Head axis calibration: ") +
                        error);
                    warn(error, ParameterSetupTitle);
                    return FailureExit();
                }
                error = writeParameter(TrayParameter, trayStart);
                if (!self || closing_)
                    return;
                if (!error.isEmpty()) {
                    modLog::LogError(
                        LogBegin +
                        QStringLiteral("cannot reset parameter for Tray axis calibration: ") +
                        error);
                    warn(error, ParameterSetupTitle);
                    return FailureExit();
                }
            }
            double reReading = 0;
            const QString error = ReadWell(reReading);
            if (!self || closing_)
                return;
            if (AbortFlag)
                return FailureExit();
            if (!error.isEmpty()) {
                modLog::LogError(LogBegin + QStringLiteral("cannot read microplate well: ") +
                                 error);
                warn(error, ReadFailedTitle);
                return FailureExit();
            }
            cell(7, 1).SetValue(reReading);
            checkpoint = 420;
            EndExcelBusy();
            // Must follow the last reading: with this frame hidden, Cancel closes the window at
            // once rather than raising a flag that no loop would look at any more.
            fraInProgress.setVisible(false);

            checkpoint = 450;
            const float firstReading = static_cast<float>(numberOf(first.Value()));
            // Single-precision division would give an infinity, not an error.
            if (firstReading == 0.0f)
                throw DivisionByZero();
            // A first reading of 1000 and a repeat of 950 give 0.95. Above 1 the light grew during
            // the grid, below 1 it faded.
            const float ratio = static_cast<float>(reReading) / firstReading;

            checkpoint = 500;
            const float maxRatio =
                static_cast<float>(numberOf(ReadNamed(QStringLiteral("MaxLastOverFirst"))));
            const float minRatio =
                static_cast<float>(numberOf(ReadNamed(QStringLiteral("MinLastOverFirst"))));
            // Drift is judged before brightness and position, so a maximum that may come from the
            // light changing is not recommended. Both readings are coloured to show what was
            // compared, and the break still leads to the save.
            if (ratio > maxRatio || ratio < minRatio) {
                ShowFailure(ratio > maxRatio ? sFailureBrightened : sFailureDimmed);
                cell(7, 1).Interior().SetColor(DriftColour);
                first.Interior().SetColor(DriftColour);
                break;
            }
            checkpoint = 510;
            bool tooDim = false;
            // Counts and current have floors of their own in the log. The automatic mode has
            // neither, so it is not held to a least brightness.
            if (mode == CountsOnly)
                tooDim = bestReading <
                         double(basic::CLng(numberOf(ReadNamed(QStringLiteral("MinCounts")))));
            else if (mode == CurrentOnly)
                tooDim =
                    bestReading <
                    double(static_cast<float>(numberOf(ReadNamed(QStringLiteral("MinCurrent")))));
            if (tooDim) {
                ShowFailure(sFailureTooDim);
                cell(bestI, bestJ + 3).Interior().SetColor(TooDimColour);
                break;
            }
            checkpoint = 520;
            // The best point needs two points on each side. For G = 5 that leaves index 2 alone,
            // for G = 7 the indexes 2 to 4; a grid therefore needs at least 5 points along an edge
            // to be accepted.
            if (bestI < 2 || bestI > G - 3 || bestJ < 2 || bestJ > G - 3) {
                // The brightest point lies on the grid's edge: a new grid
                // around it.
                fraInProgress.setVisible(true);
                // Makes room for another full grid, so the bar goes on rising instead of standing
                // at its end. The new grid is centred on the BestHead and BestTray just found.
                prgSampling.setMaximum(prgSampling.maximum() + G * G);
                gridArea.ClearContents();
                cell(7, 1).ClearContents();
                first.Select();
                continue;
            }
            checkpoint = 530;
            cell(bestI, bestJ + 3).Interior().SetColor(BestColour);
            // The result is recorded in the log at this stage, not in the instrument; that waits
            // until the operator presses OK in the Completion frame.
            WriteNamed(QStringLiteral("RecommendedHeadAxisCalibration"), BestHead);
            WriteNamed(QStringLiteral("RecommendedTrayAxisCalibration"), BestTray);
            fraSuccess.setVisible(true);
            break;
        }

        adjustSize();
        checkpoint = 600;
        // Reached after success, drift and too dim a light alike. Besides saving, it writes the
        // initial offsets back, so the instrument is not left at the last grid point while the
        // operator reads the outcome.
        SaveLogWorkbook();
    } catch (...) {
        RunTimeError error;
        try {
            // Thrown again so that the handlers below can tell the division by zero from other
            // errors, which RunTimeError::Current describes.
            throw;
        } catch (const DivisionByZero&) {
            error = {DivisionByZeroNumber, QStringLiteral("Division by zero")};
        } catch (...) {
            error = RunTimeError::Current();
        }
        if (!self || closing_)
            return;
        ui::MsgBox(QStringLiteral("Error #") + basic::Str(error.number) + QStringLiteral("; ") +
                       error.description,
                   ui::vbOKOnly,
                   QStringLiteral("In frmCenterOpticsOverWell, error in: cmdBegin_Click; last OK "
                                  "checkpoint:") +
                       basic::Str(checkpoint));
        // Tested again because the message box handled events, and the window may have gone while
        // it was open.
        if (self && !closing_)
            FailureExit();
    }
}

void frmCenterOpticsOverWell::ShowFailure(const QString& reason) {
    lblReasonForFailure.setText(reason);
    fraFailure.setVisible(true);
}

// The way out for a scan that cannot go on. Despite showing the setup frame it does not return to
// setup: the log is saved and closed and the window unloaded. Callers write it as their return
// statement, so nothing of the scan runs after it.
void frmCenterOpticsOverWell::FailureExit() {
    fraInProgress.setVisible(false);
    AbortFlag = false;
    fraSetup.setVisible(true);
    CloseAndUnload();
}

// Scans one axis along a line and moves centre to its brightest point. With centre 500, step 10
// and 5 points it reads at 480 twice, dropping the first, then at 490, 500, 510 and 520. A maximum
// at 500 returns true; one at 520 sets centre to 520 but returns false, and the caller scans again
// around it. When false comes from an error or Cancel, centre is unchanged.
bool frmCenterOpticsOverWell::Better1DimCenter(bool isTray, std::int32_t& centre, std::int16_t step,
                                               std::int16_t points) {
    const Busy busy(this);
    QPointer<frmCenterOpticsOverWell> self(this);
    const std::int16_t parameter = isTray ? TrayParameter : HeadParameter;
    const QString axis = isTray ? QStringLiteral("Tray") : QStringLiteral("Head");
    std::int32_t position = centre - halfSpan(points, step);
    double bestReading = -1;
    std::int32_t bestPosition = centre;
    int bestK = -1;
    // The count runs to points inclusive because the first reading is thrown away: 5 points take 6
    // readings, of which 5 are kept.
    for (int k = 0; k <= points; ++k) {
        QString error = writeParameter(parameter, position);
        if (!self || closing_)
            return false;
        if (!error.isEmpty()) {
            modLog::LogError(LogLine + QStringLiteral("cannot overwrite parameter for ") + axis +
                             QStringLiteral(" axis calibration: ") + error);
            warn(error, LineScanTitle);
            return false;
        }
        double reading = 0;
        error = ReadWell(reading);
        if (!self || closing_)
            return false;
        if (AbortFlag) {
            // The request is used up here. The unmoved centre makes the caller give up, and it
            // goes on to FailureExit.
            AbortFlag = false;
            return false;
        }
        if (!error.isEmpty()) {
            modLog::LogError(LogLine + QStringLiteral("cannot read microplate well: ") + error);
            warn(error, ReadFailedTitle);
            warn(error, LineScanTitle);
            return false;
        }
        // The first point is measured twice: the first reading, taken as the
        // optics settle, is dropped.
        if (k == 0)
            continue;
        if (reading > bestReading) {
            bestReading = reading;
            bestPosition = position;
            bestK = k;
        }
        // Not reached for k = 0, so the dropped reading and the first kept one are taken at the
        // same position.
        position += step;
        prgSampling.setValue(std::min(prgSampling.value() + 1, prgSampling.maximum()));
    }
    // Set even when the result is false, as it is what the repeated line is centred on.
    centre = bestPosition;
    // The maximum counts as inside when it has two kept points either side,
    // as the grid's own rule: the centre of a five-point line is inside.
    const int kept = bestK - 1;
    return kept >= 2 && kept <= points - 3;
}

// Makes one run over the chosen well and puts its single value into reading. The returned text is
// empty on success and tells the reason otherwise. It can also be empty because the window is
// closing, so callers test closing_ before trusting the reading. The recipe and the association
// table must have been set up beforehand.
QString frmCenterOpticsOverWell::ReadWell(double& reading) {
    reading = 0;
    // The previous reading's run has reported its collection complete, but
    // the instrument may still be carrying the tray out.
    QString error = ServiceMeasurement::WaitUntilIdle([this] { return closing_; });
    if (!error.isEmpty() || closing_)
        return error;
    error = linkRequest([] { return modQlon::EjectTray(); });
    if (!error.isEmpty())
        return error;
    QString reply;
    try {
        // Throws away frames still waiting from the run before, which could otherwise be taken for
        // this run's data or for its end. It has to come before the start, as afterwards it could
        // drop this run's own answer.
        modQlon::FlushInput();
        error = modK731::StartRun(reply);
    } catch (const serial::PortError& portError) {
        error = portError.Description();
    }
    if (!error.isEmpty()) {
        modLog::LogError(LogReadWell + QStringLiteral("cannot start a run.  Error status frame: ") +
                         reply);
        return error;
    }
    QString result;
    bool received = false;
    try {
        for (;;) {
            QString payload;
            // The wait applies to each frame, not to the whole run, so a long run is fine as long
            // as the instrument keeps reporting. An empty type means that nothing came in that
            // time.
            const QString type = modQlon::ReceiveFrame(payload, ReportWaitSeconds);
            if (closing_)
                break;
            if (type.isEmpty()) {
                result = sNoReport;
                break;
            }
            if (type == QLatin1String(modQlon::FrameType::StatusReport)) {
                const modQlon::StatusReport report = modQlon::StatusReport::Parse(payload);
                if (!report.instrument || !report.request) {
                    // Read as 0, a broken digit would end the run as completed.
                    modLog::LogError(LogReadWell +
                                     QStringLiteral("ignored a status report without "
                                                    "readable status digits: ") +
                                     payload);
                    continue;
                }
                const int request = *report.request;
                const int instrument = *report.instrument;
                // A request digit of 0 with one of these instrument digits ends the run. With
                // other instrument digits, or a request digit of 1, the run is still going and the
                // loop waits on. A different request digit abandons it with the instrument's own
                // text.
                if (request == 0 && (instrument == 0 || instrument == 3 || instrument == 4))
                    break;
                if (request == 0 || request == 1)
                    continue;
                result = QStringLiteral("Data collection abandoned. REQUEST status code:") +
                         basic::Str(request) + QStringLiteral(". Instrument error string: ") +
                         report.text;
                break;
            }
            if (type == QLatin1String(modQlon::FrameType::WellData)) {
                if (payload.startsWith(u'X'))
                    continue;
                // The name starts at the fourth character, so the search for its end starts there
                // too. For the name Recipe the semicolon is at index 9.
                const qsizetype nameEnd = payload.indexOf(u';', 3);
                if (nameEnd < 0) {
                    result = NoRecipeTerminator;
                    break;
                }
                if (payload.mid(3, nameEnd - 3) != RecipeName) {
                    result = UnknownRecipe;
                    break;
                }
                // Fourteen characters after the semicolon are passed over. With the semicolon at
                // index 9 the measurements start at index 24 and run to the next semicolon; a
                // report that ends before that counts as one without a terminator.
                const qsizetype start = nameEnd + 15;
                const qsizetype end = start < payload.size() ? payload.indexOf(u';', start) : -1;
                if (end < 0) {
                    result = NoMeasurementsTerminator;
                    break;
                }
                const QString measurements = payload.mid(start, end - start);
                // The search starts at the second character, so a comma in first place is not
                // taken for a separator between two values.
                if (measurements.indexOf(u',', 1) >= 1) {
                    result = SeveralMeasurements;
                    break;
                }
                // The loop does not end here: the run is over when its status report says so, and
                // leaving early would let the next run start too soon. The received flag is needed
                // because 0 is a possible reading.
                reading = basic::Val(measurements);
                received = true;
            }
        }
        modQlon::FlushInput();
    } catch (const serial::PortError& portError) {
        result = portError.Description();
    }
    if (result.isEmpty() && !received && !closing_)
        result = sNoReading;
    return result;
}

// ---------------------------------------------------------------- endings

void frmCenterOpticsOverWell::RestoreInitialCalibration() {
    // A value of 0 is taken to mean that there is no offset to write. The two axes are handled
    // apart, so a failure on the head is reported and the tray is still restored.
    if (InitialHead != 0) {
        const QString error = writeParameter(HeadParameter, InitialHead);
        if (!error.isEmpty()) {
            modLog::LogError(
                LogRestore +
                QStringLiteral("cannot restore parameter for Head axis calibration: ") + error);
            warn(error, RestoreHeadTitle);
        }
    }
    if (InitialTray != 0) {
        const QString error = writeParameter(TrayParameter, InitialTray);
        if (!error.isEmpty()) {
            modLog::LogError(
                LogRestore +
                QStringLiteral("cannot restore parameter for Tray axis calibration: ") + error);
            warn(error, RestoreTrayTitle);
        }
    }
}

void frmCenterOpticsOverWell::SaveLogWorkbook() {
    // The instrument comes first, because saving can throw and would then leave the axes at a scan
    // position.
    RestoreInitialCalibration();
    EndExcelBusy();
    if (WorkbookOpen && LogWorkbook.IsOpen())
        LogWorkbook.Save();
}

// Only a busy state this window began is ended: ending one that was never
// begun would restore a status-bar setting from another time.
void frmCenterOpticsOverWell::EndExcelBusy() {
    if (!excelBusy_)
        return;
    // Cleared before the call, so a failure in it does not lead to a second attempt from a later
    // ending.
    excelBusy_ = false;
    try {
        modExcel::EndBusy();
    } catch (const excel::ExcelError&) {
    }
}

// The ending for failures and Cancel. A save or close that fails is reported, but the window is
// unloaded all the same. The log stays in the working copy: a numbered copy in the results folder
// is made by cmdQuit_Click, not here.
void frmCenterOpticsOverWell::CloseAndUnload() {
    const Busy busy(this);
    try {
        SaveLogWorkbook();
    } catch (...) {
        const RunTimeError error = RunTimeError::Current();
        warn(error.description, CloseFailedTitle);
    }
    if (WorkbookOpen) {
        try {
            // Saved just above: what the close would drop is nothing.
            if (LogWorkbook.IsOpen() && !LogWorkbook.Close(false))
                warn(KeptOpenPrompt + WorkingCopyPath, CloseFailedTitle);
            WorkbookOpen = false;
            LeaveOffice();
        } catch (...) {
            const RunTimeError error = RunTimeError::Current();
            warn(error.description, CloseFailedTitle);
        }
    }
    Unload();
}

void frmCenterOpticsOverWell::ShowLogWorkbook() {
    if (!WorkbookOpen || !LogWorkbook.IsOpen())
        return;
    // A minimized or maximized workbook window cannot be sized and moved, so it is made normal
    // before the calls below.
    modExcel::SetWorkbookWindowState(LogWorkbook, WindowNormal);
    // To the right of this window, or below it when the screen has no room
    // there; never over it, so that the progress and Cancel stay in sight.
    constexpr int Gap = 8;
    constexpr int Least = 320;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
    const QRect own = frameGeometry();
    // With this window ending at 463 and the screen at 1279, the workbook starts at 472 and is 800
    // wide, ending at 1271 with the gap kept on both sides. If this window ended at 1000, only 263
    // would be left, less than the 320 required, and the place below is used.
    QRect place(own.right() + 1 + Gap, own.top(), area.right() - own.right() - 2 * Gap,
                std::max(own.height(), area.height() / 2));
    if (place.width() < Least)
        place = QRect(area.left() + Gap, own.bottom() + 1 + Gap, area.width() - 2 * Gap,
                      std::max(Least / 2, area.bottom() - own.bottom() - 2 * Gap));
    // The height may have been raised to a minimum above, so the lower edge is brought back onto
    // the screen.
    place.setBottom(std::min(place.bottom(), area.bottom()));
    modExcel::SetWorkbookWindowSize(LogWorkbook, place.width(), place.height());
    modExcel::SetWorkbookWindowPosition(LogWorkbook, place.left(), place.top());
    if (!modExcel::ExcelApp->Visible()) {
        modExcel::ExcelApp->SetVisible(true);
        // Set only when the office was hidden before. LeaveOffice and the destructor hide it again
        // on this flag, and an office the operator already had in view stays visible.
        officeShown_ = true;
    }
}

void frmCenterOpticsOverWell::LeaveOffice() {
    modExcel::SetExcelWindowState(WindowMinimized);
    if (officeShown_) {
        // Cleared before the call, so the destructor does not try to hide the office a second time
        // if this throws.
        officeShown_ = false;
        modExcel::ExcelApp->SetVisible(false);
    }
}

// Installing means making the new offsets the ones to go back to: cmdQuit_Click then writes them
// with the same restore that otherwise brings back the old ones. The assignments must therefore
// come before that call.
void frmCenterOpticsOverWell::cmdInstall_Click() {
    const Busy busy(this);
    if (closing_)
        return;
    cmdInstall.setVisible(false);
    InitialHead = BestHead;
    InitialTray = BestTray;
    cmdQuit_Click();
}

// The ending after a finished scan, for both outcomes. It writes the offsets to keep, closes the
// log, leaves the office, copies the log to the results folder and unloads. A failure on the way
// is reported and the later steps still run.
void frmCenterOpticsOverWell::cmdQuit_Click() {
    const Busy busy(this);
    if (closing_)
        return;
    cmdQuit.setVisible(false);
    RestoreInitialCalibration();
    bool closed = !WorkbookOpen;
    if (WorkbookOpen) {
        try {
            // The log was saved when the scan ended; the close keeps that.
            closed = !LogWorkbook.IsOpen() || LogWorkbook.Close(true);
            if (!closed)
                warn(KeptOpenPrompt + WorkingCopyPath, CloseFailedTitle);
        } catch (...) {
            const RunTimeError error = RunTimeError::Current();
            warn(error.description, CloseFailedTitle);
        }
        // Cleared even if the close failed, so that nothing later in the window's life tries to
        // save or close the workbook again.
        WorkbookOpen = false;
        try {
            LeaveOffice();
        } catch (const excel::ExcelError&) {
        }
    }
    // Comes after the close, so that the file copied is the one fully written to disk. Whether the
    // close worked is passed on, as it decides if the working copy may be deleted.
    if (!ResultsFolder.isEmpty())
        CopyToResultsFolder(closed);
    Unload();
}

// The final test reads the newest numbered copy; the working copy goes only
// once its copy is there whole. When the copy cannot be made, the working
// copy is kept under a name the next opening's fresh copy cannot take.
void frmCenterOpticsOverWell::CopyToResultsFolder(bool closed) {
    const QString serial = modShell::SerialForFileName(modQlon::SerialNumber);
    // Uses the count made when the window opened: if copies 1 and 2 were there, this one becomes
    // number 3, and the next opening will find it as the newest.
    const QString target =
        QDir(ResultsFolder)
            .filePath(serial + u'_' + QString::number(CopyCount + 1) + LogWorkbookName);
    QFile working(WorkingCopyPath);
    QString failure;
    // QFile::copy refuses a target that exists, so a log that has meanwhile taken this number is
    // not overwritten; the failure is handled below like any other.
    if (!working.copy(target))
        failure = working.errorString();
    else if (QFileInfo(target).size() != QFileInfo(WorkingCopyPath).size()) {
        // The final test must not take a part of a log for the newest copy.
        QFile::remove(target);
        failure = QStringLiteral("The copy is incomplete.");
    }
    if (failure.isEmpty()) {
        // A log the office still holds open stays where the office has it.
        if (closed && !QFile::remove(WorkingCopyPath)) {
            modLog::LogError(LogQuit + QStringLiteral("cannot delete the working copy ") +
                             WorkingCopyPath);
            warn(WorkingCopyPath, DeleteFailedTitle);
        }
        return;
    }
    QString kept = WorkingCopyPath;
    const QFileInfo info(WorkingCopyPath);
    // The stamp goes between the base name and the suffix, so the file keeps its type and can
    // still be opened from the folder by the office.
    const QString stamped = info.dir().filePath(
        info.completeBaseName() + u'_' +
        basic::Clock::Now().toString(QStringLiteral("yyyyMMdd-HHmmss")) + u'.' + info.suffix());
    // If the rename fails, the file still lies under its old name, and kept goes on naming that,
    // so the log line and the message point to where it really is.
    if (QFile::rename(WorkingCopyPath, stamped))
        kept = stamped;
    modLog::LogError(LogQuit + QStringLiteral("cannot copy the log workbook to ") + target +
                     QStringLiteral(": ") + failure + QStringLiteral("; it is kept as ") + kept);
    warn(failure + QStringLiteral("  The log workbook is kept as: ") + kept, ResultsCopyTitle);
}

// Cancel, Escape and the title bar meet here. During a scan it merely raises AbortFlag, since
// cmdBegin_Click is still at work further up the call stack with the workbook and the link; the
// scan closes the window itself after its current reading. With no scan under way the window is
// closed directly.
void frmCenterOpticsOverWell::cmdAbort_Click() {
    const Busy busy(this);
    if (closing_)
        return;
    cmdAbort.setVisible(false);
    if (shown(fraInProgress)) {
        AbortFlag = true;
        return;
    }
    CloseAndUnload();
}
