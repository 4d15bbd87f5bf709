/*
 * Leads a technician through adjusting and testing a read head, using a voltmeter on a serial
 * port, the luminometer and an Excel workbook that supplies targets and takes results. The first
 * two OK buttons create the workbook and open the port; then a timer calls the routine for
 * TestStep until the low voltage is found, after which buttons start the dark and drift runs.
 * TrackVoltage judges settings for the steps, and StartRunAndGetMeasurements does the runs. Waits
 * process events, so busy flags, waits_, RunInProgress and closing_ decide what a click or tick
 * may do meanwhile.
 */
#include "service/frmCalibrateReadHead.h"

#include "core/RunTimeError.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modShell.h"
#include "excel/Chart.h"
#include "excel/Constants.h"
#include "excel/ExcelError.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Variant.h"
#include "excel/Worksheet.h"
#include "link/LinkFrames.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "runtime/ProgramFolder.h"
#include "serial/SerialLine.h"
#include "service/InstrumentConnection.h"
#include "service/frmEditParameters.h"
#include "ui/MsgBox.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <cmath>
#include <limits>

namespace {

const QString WindowName = QStringLiteral("frmCalibrateReadHead");

// ---- texts of the window
const QString EmptyFieldPrompt = QStringLiteral("An Information field is empty");
const QString EmptyFieldTitle =
    QStringLiteral("Please enter the required information before clicking OK.");
const QString NoTemplatePrompt =
    QStringLiteral("Read head test is impossible; cannot open workbook: ");
const QString ReplacePrompt = QStringLiteral(" already exists.  Replace it?");
const QString PortInUseTip = QStringLiteral("Any grayed-out port is already in use.");
const QString NoFreePortTip =
    QStringLiteral("WARNING: There are no unused ports!  The grayed-out ports are already in use.");
const QString PortAvailableTip = QStringLiteral("This port is available.");
const QString NoPortPrompt =
    QStringLiteral("Please select a COM port for communication with the DMM");
const QString NoPortTitle = QStringLiteral("Error: No COM port selected.");
const QString PortFailedPrompt = QStringLiteral("Cannot open COM %1 for the DMM: ");
const QString CannotReconnect = QStringLiteral("Cannot reconnect with Aldera");
const QString StartAbandoned = QStringLiteral("START abandoned, in frmCalibrateReadHead:");
const QString NoReportPrompt = QStringLiteral("The luminometer did not report within %1 seconds.");
const QString NoCurrentPrompt = QStringLiteral("The luminometer reported no current.");
const QString NoFinalHighVoltage = QStringLiteral("The test workbook gave no final high voltage.");
const QString StatusErrorText = QStringLiteral("Status error #");
const QString NoRecipeTerminator =
    QStringLiteral("Run abandoned; cannot find recipe name terminator in Aldera data report: ");
const QString NoMeasurementsTerminator =
    QStringLiteral("Run abandoned; cannot find measurements terminator in Aldera data report: ");
const QString ScanCancelled = QStringLiteral("High-voltage scan cancelled, by your request");
const QString ScanErrorTitle = QStringLiteral("Error making high-voltage scan.");
const QString LowVoltageCancelled =
    QStringLiteral("Setting of low voltage cancelled, by your request");
const QString LowVoltageErrorTitle = QStringLiteral("Error setting low voltage.");
const QString DarkCancelled =
    QStringLiteral("Collection of dark counts and currents cancelled, by your request");
const QString DarkErrorTitle = QStringLiteral("Error collecting dark counts and currents.");
const QString DriftCancelled =
    QStringLiteral("Collection of drift measurements cancelled, by your request");
const QString DriftErrorTitle = QStringLiteral("Error collecting drift measurements.");

// ---- the DMM
const QString Request = QStringLiteral("D");
// Speed, parity, data bits and stop bits: 2400 baud, no parity, 7 data bits, 2 stop bits.
const QString DMMSettings = QStringLiteral("2400,n,7,2");
// RTS and XON/XOFF; the DMM takes its supply from DTR and wants RTS low.
constexpr int DMMHandshaking = 3;
// Polls without a complete reply before the request is repeated.
constexpr int SilentPollsBeforeRepeat = 5;
// Good replies in a row that show the DMM answers in volts (step 0).
constexpr int RepliesShowingVolts = 5;
// Steady in-band readings that accept a setting, and how close each must
// lie to the one before it.
constexpr int SteadyReadings = 20;
// In volts: TrackVoltage converts a millivolt reply before it compares.
constexpr float SteadyBand = 0.001f;
// Counted without the carriage return. ReadingFromDMM drops shorter replies, such as the tail of
// one that was cut when the buffer was cleared.
constexpr qsizetype ShortestReply = 11;

// ---- the instrument
const QString RecipeName = QStringLiteral("Dummy");
// Contains the text of RecipeName, so the two have to change together.
const QString OnlyEntry = QStringLiteral("T0Dummy;");
const QString ScanRecipe = QStringLiteral("Rp,P,100m,12;");
const QString SearchRecipe = QStringLiteral("Rd,D,1s,2;");
const QString DarkRecipe = QStringLiteral("Rp,P,1s,11;Rd,D,1s,11;");
const QString DriftRecipe = QStringLiteral("Rp,P,1s,11;Rp,P,1s,10;Rd,D,1s,11;Rd,D,1s,10;");
// Reading time of each recipe, seconds.
constexpr double ScanReading = 1.2;
// These times follow from the recipes, interval times number of readings, and have to change with
// them: 12 readings of 100 ms are 1.2 s, two of 1 s are 2 s, 11 + 11 are 22 s and 11 + 10 + 11 +
// 10 are 42 s. StartRunAndGetMeasurements adds RunReportMargin to get its longest wait for a
// report.
constexpr double SearchReading = 2.0;
constexpr double DarkReading = 22.0;
constexpr double DriftReading = 42.0;
// The slice in which a run's wait looks at Cancel.
constexpr double FrameSlice = 0.1;

// ---- the test workbook
const QString TemplateFolder = QStringLiteral("ReadHeadTests");
const QString TemplateName = QStringLiteral("ReadHeadTest.xlt");
const QString SavedNamePrefix = QStringLiteral("ReadHeadTest_");
const QString AssignMacro = QStringLiteral("AssignDesiredFinalHighVoltage");
const QString ScanRange = QStringLiteral("ScanOfHighVoltageRange");
constexpr int ClearedRowsBelowScan = 20;

constexpr int Width = 560;
constexpr int FrameHeight = 250;
constexpr int Margin = 10;

// Holds the one open window. The QPointer turns null by itself if the window is deleted, and
// Unload clears it before the deletion, so a window that is closing can no longer be found here.
QPointer<frmCalibrateReadHead>& theWindow() {
    static QPointer<frmCalibrateReadHead> window;
    return window;
}

// A single-precision value as its shortest decimal, for cells and scales
// (so that 0.495 is written as 0.495, not as the double nearest the float).
double SingleAsDouble(float value) {
    return QString::number(value, 'g', 7).toDouble();
}

QString Format3(double value) {
    return basic::Format(value, QStringLiteral("0.000"));
}

// A text the technician typed, written so that the cell keeps it as typed:
// never taken for a number, a date or a formula.
QVariant AsTypedText(const QString& text) {
    // The cell gets a formula that yields the text, with quotes inside it doubled: 12-05 becomes
    // ="12-05" and A"1 becomes ="A""1".
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QStringLiteral("=\"") + quoted + QLatin1Char('"');
}

// The decimal number a reply's rest begins with: optional sign, digits,
// optional decimal point and fraction.
float LeadingDecimal(const QString& rest) {
    // Each part of the pattern is optional, so it can match nothing or a lone sign; the conversion
    // then fails and the result is 0. Text after the number is ignored.
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]*(\\.[0-9]*)?"));
    const QString text = number.match(rest).captured(0);
    bool ok = false;
    const float value = text.toFloat(&ok);
    return ok ? value : 0.0f;
}

// The parent owns the label, so callers can drop the returned pointer.
QLabel* AddLabel(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setGeometry(x, y, w, h);
    return label;
}

QPixmap Icon(const QString& name) {
    return QPixmap(QDir(basic::AppPath()).filePath(QStringLiteral("Icons/") + name));
}

} // namespace

// ============================================================ life cycle

frmCalibrateReadHead::Busy::Busy(frmCalibrateReadHead* window) : window_(window) {
    // A count and not a flag, because handlers can nest: a message box or a wait inside one
    // handler lets the timer or another button start a second one.
    ++window_->busy_;
}

// The last handler to leave deletes a window that was closed while handlers were running. Unload
// leaves the deletion to this place when busy_ is above 0, which keeps window_ valid for the
// handlers still on the stack. deleteLater is used because the call comes from inside one of the
// window's own signals.
frmCalibrateReadHead::Busy::~Busy() {
    if (--window_->busy_ == 0 && window_->closing_)
        window_->deleteLater();
}

frmCalibrateReadHead::frmCalibrateReadHead() : QDialog(nullptr) {
    setObjectName(WindowName);
    setWindowTitle(QStringLiteral("Calibrate Read Head"));
    setModal(true);
    BuildControls();
}

frmCalibrateReadHead::~frmCalibrateReadHead() = default;

// Null when no window is open, and also from the moment Unload begins.
frmCalibrateReadHead* frmCalibrateReadHead::Loaded() {
    return theWindow().data();
}

// Returns the window already open, if there is one, and null when InstrumentBusyWithRun() says so;
// callers have to test the result. The new window is registered before Form_Load and show, so a
// second call made during these finds it instead of creating another.
frmCalibrateReadHead* frmCalibrateReadHead::Load() {
    if (theWindow())
        return theWindow().data();
    if (InstrumentBusyWithRun())
        return nullptr;
    auto* window = new frmCalibrateReadHead();
    theWindow() = window;
    window->Form_Load();
    window->show();
    return window;
}

// Runs the window modally. exec() has its own event loop, in which the window can be closed and
// deleted, so the QPointer is tested again afterwards; when exec() ended without Unload, the
// unloading is done here.
void frmCalibrateReadHead::Showform() {
    QPointer<frmCalibrateReadHead> window = Load();
    if (!window)
        return;
    window->exec();
    if (window && !window->closing_)
        Unload();
}

void frmCalibrateReadHead::Unload() {
    frmCalibrateReadHead* window = theWindow().data();
    if (!window)
        return;
    // Cleared first, so that a nested or second Unload finds no window and returns at once.
    theWindow() = nullptr;
    // Set before done() and hide(), because closeEvent and reject would otherwise turn the closing
    // into another Cancel. From here the timer cannot be started again either.
    window->closing_ = true;
    window->tmrReadHeadTest.stop();
    // done() ends a running exec(). A window that CloseTest has already hidden needs no done(),
    // since hiding a dialog ends its exec() too.
    if (window->isVisible())
        window->done(QDialog::Rejected);
    window->hide();
    // With handlers still on the stack the deletion waits for the last Busy to go.
    if (window->busy_ == 0)
        window->deleteLater();
}

void frmCalibrateReadHead::Form_Load() {
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Tells CloseTest that there is no workbook to save yet. The end-of-range button stays hidden
    // until SetInitialLowVoltage, the first step that has a potentiometer to turn.
    WorkbookCreated = false;
    cmdEndOfRangeOnPotentiometer.hide();
}

// Closing by the title bar takes the same way as Cancel, so a run in progress and the open
// workbook are dealt with. The event is ignored because Cancel may merely note the request and
// close the window later; the real closing comes from Unload, with closing_ set.
void frmCalibrateReadHead::closeEvent(QCloseEvent* event) {
    if (closing_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    cmdCancel_Click();
}

// The Escape key arrives here and is treated as Cancel for the same reason as in closeEvent.
void frmCalibrateReadHead::reject() {
    if (closing_)
        QDialog::reject();
    else
        cmdCancel_Click();
}

// ============================================================ controls

void frmCalibrateReadHead::BuildControls() {
    // With Width 560 and Margin 10 the frames are 540 wide and their full-width texts 520.
    const int inner = Width - 2 * Margin;
    const int text = inner - 20;
    // frames, names and captions are read with the same index in the loop below, so an entry
    // added, removed or moved in one has to be changed in the other two at the same place.
    QGroupBox* frames[] = {&fraWelcome,
                           &fraComPort,
                           &fraSetupTestEquipment,
                           &fraSetInitialLowVoltage,
                           &fraSetInitialHighVoltage,
                           &fraTurnOnTheLight,
                           &fraScanThroughHighVoltageRange,
                           &fraSetFinalHighVoltage,
                           &fraSetFinalLowVoltage,
                           &fraDarkMeasurements,
                           &fraDriftMeasurements,
                           &fraExitThisTest};
    const char* names[] = {"fraWelcome",
                           "fraComPort",
                           "fraSetupTestEquipment",
                           "fraSetInitialLowVoltage",
                           "fraSetInitialHighVoltage",
                           "fraTurnOnTheLight",
                           "fraScanThroughHighVoltageRange",
                           "fraSetFinalHighVoltage",
                           "fraSetFinalLowVoltage",
                           "fraDarkMeasurements",
                           "fraDriftMeasurements",
                           "fraExitThisTest"};
    const char* captions[] = {"Welcome to Aldera Read Head Test",
                              "Choose COM port to DMM",
                              "Setup test equipment",
                              "Set Initial Low Voltage",
                              "Set Initial High Voltage",
                              "Turn ON the light",
                              "Scan through High Voltage range",
                              "Set Final High Voltage",
                              "Set Final Low Voltage",
                              "Measure dark counts and currents",
                              "Measure bright drift in counts and currents",
                              "Exit this test"};
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        frames[i]->setParent(this);
        frames[i]->setObjectName(QString::fromLatin1(names[i]));
        frames[i]->setTitle(QString::fromUtf8(captions[i]));
        // Each frame stands at the welcome frame's place when shown.
        frames[i]->setGeometry(Margin, Margin, inner, FrameHeight);
        // The welcome frame comes first in the arrays and is the one step frame visible at the
        // start.
        if (i > 0)
            frames[i]->hide();
    }
    const auto button = [](QPushButton& b, QWidget* parent, const char* name,
                           const QString& caption, int x, int y, int w = 90) {
        b.setParent(parent);
        b.setObjectName(QString::fromLatin1(name));
        b.setText(caption);
        b.setGeometry(x, y, w, 28);
    };
    // The design text is what the label shows until the step that owns it writes a real value.
    const auto valueLabel = [](QLabel& l, QWidget* parent, const char* name, const char* design,
                               int x, int y, int w = 70) {
        l.setParent(parent);
        l.setObjectName(QString::fromLatin1(name));
        l.setText(QString::fromLatin1(design));
        l.setGeometry(x, y, w, 20);
        l.setFrameShape(QFrame::Panel);
        l.setFrameShadow(QFrame::Sunken);
    };
    const QString ok = QStringLiteral("OK");

    // Welcome.
    AddLabel(&fraWelcome,
             QStringLiteral("Welcome to the Aldera Read Head adjustment/test procedure.  This is "
                            "Procedure #QP582736, for Read Heads of Part #7731-208."),
             10, 22, text, 40);
    AddLabel(&fraWelcome,
             QStringLiteral("Please enter the information below, then click OK to proceed with "
                            "this procedure.  You can exit the procedure at any time by clicking "
                            "CANCEL."),
             10, 66, text, 40);
    AddLabel(&fraWelcome, QStringLiteral("Your name:"), 10, 120, 220, 20);
    txtNameOfTechnician.setParent(&fraWelcome);
    txtNameOfTechnician.setObjectName(QStringLiteral("txtNameOfTechnician"));
    txtNameOfTechnician.setGeometry(240, 118, 260, 24);
    AddLabel(&fraWelcome, QStringLiteral("Serial number of the Read Head:"), 10, 154, 220, 20);
    txtSerialNumberOfReadHead.setParent(&fraWelcome);
    txtSerialNumberOfReadHead.setObjectName(QStringLiteral("txtSerialNumberOfReadHead"));
    txtSerialNumberOfReadHead.setGeometry(240, 152, 260, 24);
    button(cmdProcedureOK, &fraWelcome, "cmdProcedureOK", ok, (inner - 90) / 2, 205);

    // DMM port.
    AddLabel(&fraComPort, QStringLiteral("Turn OFF the DMM."), 10, 22, text, 20);
    AddLabel(&fraComPort,
             QStringLiteral("Then, make sure the RS-232 cable is connected between your computer "
                            "and the DMM, and indicate which COM port you attached it to:"),
             10, 48, text, 40);
    for (int n = 0; n < PortOptionCount; ++n) {
        auto* option = new QRadioButton(QStringLiteral("COM %1").arg(n + 1), &fraComPort);
        option->setObjectName(QStringLiteral("optComPort%1").arg(n + 1));
        option->setToolTip(PortAvailableTip);
        option->setGeometry(40 + n * 120, 110, 100, 24);
        // The options are cleared and greyed one by one: exclusivity is kept
        // by hand.
        option->setAutoExclusive(false);
        // Clicking an option clears the others by hand: a click on COM 2 (n = 1) unchecks every
        // index but 1. With the automatic exclusivity off, a click on the checked option would
        // clear it and leave no port chosen, so it is checked again.
        connect(option, &QRadioButton::clicked, this, [this, n](bool checked) {
            for (int k = 0; k < PortOptionCount; ++k)
                if (k != n && checked)
                    optComPort[k]->setChecked(false);
            if (!checked)
                optComPort[n]->setChecked(true);
        });
        optComPort[n] = option;
    }
    // A preselection; grey() in cmdProcedureOK_Click takes the check away when that port turns out
    // to be in use.
    optComPort[0]->setChecked(true);
    button(cmdPortOK, &fraComPort, "cmdPortOK", ok, (inner - 90) / 2, 205);

    // Set-up.
    AddLabel(&fraSetupTestEquipment,
             QStringLiteral("Make sure the test fixture (#604-3352) power is OFF, and its light "
                            "source switches are in OFF and LOW positions."),
             10, 22, text, 40);
    AddLabel(&fraSetupTestEquipment,
             QStringLiteral("Install the read head to be tested (#7731-208) into the fixture, and "
                            "connect both flat and coaxial cables."),
             10, 70, text, 40);
    AddLabel(&fraSetupTestEquipment,
             QStringLiteral("Set the DMM dial and buttons to \"single digit DC Voltage\", connect "
                            "probes to \"COM\" and \"V/Ohms\" sockets, and then turn the DMM ON."),
             10, 118, text, 40);

    // Initial voltages.
    AddLabel(&fraSetInitialLowVoltage,
             QStringLiteral("Make sure the light source switches are in OFF and LOW positions, "
                            "then turn the test fixture power ON."),
             10, 22, text, 40);
    AddLabel(&fraSetInitialLowVoltage,
             QStringLiteral("Attach DMM's COM lead to GND on the Read Head, and its V/Ohm lead to "
                            "TP3 on the Read Head."),
             10, 70, text, 40);
    AddLabel(
        &fraSetInitialLowVoltage,
        QStringLiteral("Adjust R19 on the Read Head until the DMM indicates the target voltage "
                       "shown below:"),
        10, 118, text, 40);
    AddLabel(&fraSetInitialHighVoltage,
             QStringLiteral("Move the DMM's V/Ohm lead to TP2 on the Read Head."), 10, 22, text,
             40);
    AddLabel(&fraSetInitialHighVoltage,
             QStringLiteral("Adjust R6 on the Read Head until the DMM indicates the target voltage "
                            "shown below:"),
             10, 70, text, 40);

    // Light.
    AddLabel(&fraTurnOnTheLight,
             QStringLiteral("Make sure one light source switch is in LOW position, then turn the "
                            "other switch ON."),
             10, 22, text, 40);
    AddLabel(&fraTurnOnTheLight, QStringLiteral("Click OK when you're done."), 10, 70, text, 20);
    button(cmdLightIsTurnedOn, &fraTurnOnTheLight, "cmdLightIsTurnedOn", ok, (inner - 90) / 2, 205);

    // Scan.
    AddLabel(&fraScanThroughHighVoltageRange,
             QStringLiteral("By adjusting R6, slowly sweep DMM's voltage readings through: "), 10,
             22, 380, 40);
    valueLabel(lblMaxHighVoltage, &fraScanThroughHighVoltageRange, "lblMaxHighVoltage", "0.860",
               250, 42);
    AddLabel(&fraScanThroughHighVoltageRange, QStringLiteral("Volts"), 326, 42, 60, 20);
    AddLabel(&fraScanThroughHighVoltageRange, QStringLiteral("Try for steps of about:"), 10, 80,
             230, 20);
    valueLabel(lblDesiredHighVoltageStep, &fraScanThroughHighVoltageRange,
               "lblDesiredHighVoltageStep", "0.020", 250, 80);
    AddLabel(&fraScanThroughHighVoltageRange, QStringLiteral("Volts,"), 326, 80, 60, 20);
    AddLabel(&fraScanThroughHighVoltageRange,
             QStringLiteral("with a pause of 2 seconds at each new setting."), 10, 110, 380, 20);
    AddLabel(&fraScanThroughHighVoltageRange, QStringLiteral("Counts:"), 420, 30, 100, 20);
    valueLabel(lblCounts, &fraScanThroughHighVoltageRange, "lblCounts", "0", 420, 52, 100);

    // Final voltages.
    AddLabel(&fraSetFinalHighVoltage,
             QStringLiteral("Adjust R6 on the Read Head back down, until the DMM indicates the "
                            "target voltage shown below:"),
             10, 22, text, 40);
    AddLabel(&fraSetFinalLowVoltage,
             QStringLiteral("Move the V/Ohm lead of the DMM back to TP3 on the Read Head."), 10, 22,
             380, 40);
    AddLabel(
        &fraSetFinalLowVoltage,
        QStringLiteral("Adjust R19 on the Read Head until the DMM indicates the target voltage "
                       "shown below:"),
        10, 70, 380, 40);
    AddLabel(&fraSetFinalLowVoltage, QStringLiteral("Current:"), 420, 30, 100, 20);
    valueLabel(lblCurrent, &fraSetFinalLowVoltage, "lblCurrent", "0.000", 420, 52, 100);

    // Dark and drift.
    AddLabel(&fraDarkMeasurements, QStringLiteral("Turn the fixture's Light Source switch OFF."),
             10, 22, text, 20);
    AddLabel(&fraDarkMeasurements,
             QStringLiteral("Disconnect both DMM leads from the read head, then turn the DMM OFF."),
             10, 50, text, 40);
    AddLabel(&fraDarkMeasurements, QStringLiteral("Click OK when you're done."), 10, 96, text, 20);
    button(cmdLightSourceOFF, &fraDarkMeasurements, "cmdLightSourceOFF", ok, (inner - 90) / 2, 205);
    AddLabel(&fraDriftMeasurements,
             QStringLiteral("Turn the fixture's Light Source switch back ON."), 10, 22, text, 20);
    AddLabel(&fraDriftMeasurements, QStringLiteral("Click OK when you're done."), 10, 50, text, 20);
    button(cmdLightSourceON, &fraDriftMeasurements, "cmdLightSourceON", ok, (inner - 90) / 2, 205);

    // Exit.
    AddLabel(&fraExitThisTest, QStringLiteral("Turn the test fixture power OFF."), 10, 22, text,
             20);
    AddLabel(&fraExitThisTest,
             QStringLiteral("Disconnect both flat and coaxial cables, then remove the read head "
                            "from the fixture;  click OK when you're done."),
             10, 50, text, 40);
    button(cmdTestIsDone, &fraExitThisTest, "cmdTestIsDone", ok, (inner - 90) / 2, 205);

    // The two frames below the step's frame.
    const int lowerTop = Margin + FrameHeight + 10;
    // Occupies the same strip as fraTurnDialBackToVoltage below. TrackVoltage hides the one when
    // it shows the other, so the two do not cover each other.
    fraAdjustVoltageSetting.setParent(this);
    fraAdjustVoltageSetting.setObjectName(QStringLiteral("fraAdjustVoltageSetting"));
    fraAdjustVoltageSetting.setTitle(QStringLiteral("Adjust voltage setting"));
    fraAdjustVoltageSetting.setGeometry((Width - 260) / 2, lowerTop, 260, 130);
    AddLabel(&fraAdjustVoltageSetting, QStringLiteral("Target voltage:"), 10, 26, 110, 20);
    valueLabel(lblDesiredVoltage, &fraAdjustVoltageSetting, "lblDesiredVoltage", "0.000", 120, 26);
    // The three pictures lie on the same spot; ShowMore, ShowStop and ShowLess each hide two and
    // show the third.
    const struct {
        QLabel* image;
        const char* name;
        const char* file;
        const char* tip;
    } icons[] = {{&imgMore, "imgMore", "RaiseVoltage.xpm", "Raise the voltage"},
                 {&imgLess, "imgLess", "LowerVoltage.xpm", "Lower the voltage"},
                 {&imgStop, "imgStop", "HoldVoltage.xpm", "Hold the voltage"}};
    for (const auto& icon : icons) {
        icon.image->setParent(&fraAdjustVoltageSetting);
        icon.image->setObjectName(QString::fromLatin1(icon.name));
        icon.image->setPixmap(Icon(QString::fromLatin1(icon.file)));
        icon.image->setToolTip(QString::fromLatin1(icon.tip));
        icon.image->setAlignment(Qt::AlignCenter);
        icon.image->setGeometry(100, 56, 64, 64);
        icon.image->hide();
    }
    fraAdjustVoltageSetting.hide();
    fraTurnDialBackToVoltage.setParent(this);
    fraTurnDialBackToVoltage.setObjectName(QStringLiteral("fraTurnDialBackToVoltage"));
    fraTurnDialBackToVoltage.setTitle(QStringLiteral("Turn DMM dial back to Voltage"));
    fraTurnDialBackToVoltage.setGeometry(Margin, lowerTop, inner, 130);
    AddLabel(&fraTurnDialBackToVoltage,
             QStringLiteral("The DMM's function-select dial has changed.  Please set it back to "
                            "\"single digit DC voltage\"."),
             10, 30, text, 40);
    fraTurnDialBackToVoltage.hide();

    const int bottom = lowerTop + 130 + 12;
    button(cmdEndOfRangeOnPotentiometer, this, "cmdEndOfRangeOnPotentiometer",
           QStringLiteral("End of range on potentiometer"), Margin, bottom, 220);
    button(cmdCancel, this, "cmdCancel", QStringLiteral("Cancel"), Width - Margin - 90, bottom);
    // The height follows from the frames: the lower strip starts at 10 + 250 + 10 = 270, the
    // buttons at 270 + 130 + 12 = 412, and 412 + 28 + 10 gives 450.
    setFixedSize(Width, bottom + 28 + Margin);

    tmrReadHeadTest.setObjectName(QStringLiteral("tmrReadHeadTest"));
    // A starting value; the timer does not run until cmdPortOK_Click, and the steps set shorter
    // intervals of their own.
    SetStepInterval(500);
    comPort.setObjectName(QStringLiteral("comPort"));

    // Wraps a handler in a Busy, so that an Unload inside it, as Cancel does, cannot delete the
    // window while the handler still uses it. A button connected without this wrapper would lose
    // that protection.
    const auto click = [this](QPushButton& b, void (frmCalibrateReadHead::*handler)()) {
        connect(&b, &QPushButton::clicked, this, [this, handler] {
            Busy busy(this);
            (this->*handler)();
        });
    };
    click(cmdProcedureOK, &frmCalibrateReadHead::cmdProcedureOK_Click);
    click(cmdPortOK, &frmCalibrateReadHead::cmdPortOK_Click);
    click(cmdLightIsTurnedOn, &frmCalibrateReadHead::cmdLightIsTurnedOn_Click);
    click(cmdLightSourceOFF, &frmCalibrateReadHead::cmdLightSourceOFF_Click);
    click(cmdLightSourceON, &frmCalibrateReadHead::cmdLightSourceON_Click);
    click(cmdTestIsDone, &frmCalibrateReadHead::cmdTestIsDone_Click);
    click(cmdCancel, &frmCalibrateReadHead::cmdCancel_Click);
    click(cmdEndOfRangeOnPotentiometer, &frmCalibrateReadHead::cmdEndOfRangeOnPotentiometer_Click);
    // A tick needs the same Busy as a click, because the steps show message boxes and wait for the
    // instrument, and the window can be closed during either.
    connect(&tmrReadHeadTest, &QTimer::timeout, this, [this] {
        Busy busy(this);
        tmrReadHeadTest_Timer();
    });
}

// Puts a step's frame in the common place but does not hide the previous one; the caller has to do
// that, or the two lie on top of each other.
void frmCalibrateReadHead::ShowFrame(QGroupBox& frame) {
    frame.move(fraWelcome.pos());
    frame.show();
}

// Shown for a reading below the band; ShowLess is for one above it and ShowStop for one inside it
// or accepted by the end-of-range button. Each of the three also makes the surrounding frame
// visible, since a step may have hidden it.
void frmCalibrateReadHead::ShowMore() {
    imgLess.hide();
    imgStop.hide();
    imgMore.show();
    fraAdjustVoltageSetting.show();
}

void frmCalibrateReadHead::ShowStop() {
    imgMore.hide();
    imgLess.hide();
    imgStop.show();
    fraAdjustVoltageSetting.show();
}

void frmCalibrateReadHead::ShowLess() {
    imgMore.hide();
    imgStop.hide();
    imgLess.show();
    fraAdjustVoltageSetting.show();
}

void frmCalibrateReadHead::HideAdjustVoltageSetting() {
    fraAdjustVoltageSetting.hide();
}

// intervalMs_ keeps the interval in clock time, while the timer gets the real time that
// basic::Clock makes of it. Setting the interval does not start a stopped timer.
void frmCalibrateReadHead::SetStepInterval(int clockMilliseconds) {
    intervalMs_ = clockMilliseconds;
    tmrReadHeadTest.setInterval(basic::Clock::RealMilliseconds(clockMilliseconds));
}

// A running timer is left alone, because start() would begin its interval anew. Once closing_ is
// set, a request to start stops the timer instead, so a step that finishes late cannot revive it.
void frmCalibrateReadHead::StepTimerOnOff(bool on) {
    if (on && !closing_) {
        if (!tmrReadHeadTest.isActive())
            tmrReadHeadTest.start();
    } else {
        tmrReadHeadTest.stop();
    }
}

// Meant to be called inside a catch block, as the callers here do. The checkpoint is the last
// number the failing routine set and narrows down the place; routines that keep none pass 0.
void frmCalibrateReadHead::ErrorBox(const QString& procedure, int checkpoint) {
    const RunTimeError error = RunTimeError::Current();
    ui::MsgBox(QStringLiteral("Error #") + basic::Str(error.number) + QStringLiteral("; ") +
                   error.description,
               ui::vbOKOnly,
               QStringLiteral("In frmCalibrateReadHead, error in: ") + procedure +
                   QStringLiteral("; last OK checkpoint:") + basic::Str(checkpoint));
}

// To be called after a wait during which Cancel could be clicked; true means that the caller has
// to return without touching the test any further. A Cancel noted during the wait is carried out
// here.
bool frmCalibrateReadHead::StopAfterWait() {
    if (closing_)
        return true;
    // While an outer wait is still counted, the request is left for that one to handle.
    if (!cancelAfterWait_ || waits_ > 0)
        return false;
    // Cleared before the call so that the request is carried out once. As waits_ is 0 here,
    // cmdCancel_Click does not simply note it again.
    cancelAfterWait_ = false;
    cmdCancel_Click();
    return true;
}

// ============================================================ the workbook

QVariant frmCalibrateReadHead::ReadName(const QString& name) {
    return modExcel::ReadNamedVariable(workbook_, name);
}

// An empty or error value gives 0, and a text is read by Val for the number in it, so a name
// without a usable value yields 0 as target or tolerance and raises no error here.
float frmCalibrateReadHead::ReadSingle(const QString& name) {
    const QVariant value = ReadName(name);
    if (excel::IsEmpty(value) || excel::IsError(value))
        return 0.0f;
    if (value.typeId() == QMetaType::QString)
        return static_cast<float>(basic::Val(value.toString()));
    return static_cast<float>(value.toDouble());
}

// Goes through the cell the name refers to, so it needs a name that stands for a range; ReadName
// leaves the evaluation to modExcel.
QVariant frmCalibrateReadHead::RangeValue(const QString& name) {
    return workbook_.Names().Item(name).RefersToRange().Value();
}

void frmCalibrateReadHead::WriteName(const QString& name, const QVariant& value) {
    modExcel::WriteNamedValue(workbook_, name, value);
}

// Writes a comma-separated list downwards from the first cell of the named range: "10,11,12" puts
// 11 and 12 into two cells. The range grows with the list, whatever size the name has. A list of
// one reading, or none, writes nothing.
void frmCalibrateReadHead::WriteColumn(const QString& name, const QString& list) {
    // Every item but the first: the first reading of a run is taken while
    // the read head settles.
    QVariantList rows;
    // SplitList counts positions from 1 and moves this one on at each call; an empty item ends the
    // loop.
    std::int32_t position = 1;
    bool first = true;
    for (QString item = modK731::SplitList(list, position); !item.isEmpty();
         item = modK731::SplitList(list, position)) {
        if (first) {
            first = false;
            continue;
        }
        // A row is itself a list, here of one cell, so that the values go down a column and not
        // across a row.
        rows.append(QVariant(QVariantList{basic::Val(item)}));
    }
    if (rows.isEmpty())
        return;
    const excel::Range start = workbook_.Names().Item(name).RefersToRange().Cells(1, 1);
    start.Resize(static_cast<long>(rows.size()), 1).SetValue(rows);
}

void frmCalibrateReadHead::WorkbookWindowState(std::int16_t state) {
    try {
        if (!workbook_.IsNothing())
            modExcel::SetWorkbookWindowState(workbook_, state);
    } catch (const excel::ExcelError&) {
        // Where the workbook's window stands does not matter to the test.
    }
}

// ============================================================ welcome and port

void frmCalibrateReadHead::cmdProcedureOK_Click() {
    if (txtNameOfTechnician.text().isEmpty() || txtSerialNumberOfReadHead.text().isEmpty()) {
        ui::MsgBox(EmptyFieldPrompt, ui::vbOKOnly, EmptyFieldTitle);
        return;
    }
    // The checkpoints below go into the error box and tell how far the preparation came: header
    // texts, date and time, saving, port search.
    int checkpoint = 0;
    try {
        const QString folder = QDir(basic::AppPath()).filePath(TemplateFolder);
        const QString templatePath = QDir(folder).filePath(TemplateName);
        const QString fileName = SavedNamePrefix +
                                 modShell::SerialForFileName(txtSerialNumberOfReadHead.text()) +
                                 QStringLiteral(".xls");
        const QString savedPath = QDir(folder).filePath(fileName);
        // The results of an earlier test of this read head are not replaced
        // unasked.
        if (QFileInfo::exists(savedPath) &&
            ui::MsgBox(fileName + ReplacePrompt, ui::vbYesNo | ui::vbQuestion) != ui::vbYes)
            return;

        // A template that does not open has its own message and closes the window, since the test
        // cannot do without the workbook. Later failures reach the outer catch, which leaves the
        // window open.
        try {
            workbook_ = modExcel::OpenWorkbook(templatePath, modExcel::OpenPlain, QString(), false);
        } catch (const excel::ExcelError& error) {
            ui::MsgBox(NoTemplatePrompt + QDir::toNativeSeparators(templatePath), ui::vbExclamation,
                       error.description());
            Unload();
            return;
        }
        // The window may have been closed during the opening. The Busy of the click handler keeps
        // the object alive, but there is no test left to prepare.
        if (closing_)
            return;
        checkpoint = 10;
        WriteName(QStringLiteral("NameOfTechnician"), AsTypedText(txtNameOfTechnician.text()));
        WriteName(QStringLiteral("SerialNumberOfReadHead"),
                  AsTypedText(txtSerialNumberOfReadHead.text()));
        checkpoint = 20;
        // Taken once, so that date and time belong together even when midnight passes between the
        // two writes.
        const QDateTime now = basic::Clock::Now();
        WriteName(QStringLiteral("DateOfStartingTest"),
                  basic::Format(now, QStringLiteral("mm/dd/yyyy")));
        WriteName(QStringLiteral("TimeOfStartingTest"),
                  basic::Format(now, QStringLiteral("hh:mm:ss")));
        checkpoint = 30;
        // A save that returns false is turned into an error, so it takes the same way to the error
        // box as one that throws. Everything after this line can rely on the copy under its own
        // name.
        if (!workbook_.SaveAs(savedPath))
            throw excel::ExcelError(1004, QStringLiteral("The workbook was not saved as ") +
                                              QDir::toNativeSeparators(savedPath));
        // From here on CloseTest closes the workbook with its changes saved. Set after SaveAs, so
        // that the saving goes to the copy and not to the template.
        WorkbookCreated = true;

        checkpoint = 40;
        const int instrumentPort = MainWindow().comPort.CommPort();
        int freePorts = 0;
        // Tries the ports by opening them. One that is already open is greyed, one that fails
        // otherwise is hidden, and one that opens is offered and closed again, so that
        // cmdPortOK_Click can set it up. The same port object serves for the trials and later for
        // the DMM.
        for (int n = 1; n <= PortOptionCount; ++n) {
            QRadioButton& option = *optComPort[n - 1];
            // Takes the check away as well, since cmdPortOK_Click looks for an option that is both
            // checked and enabled.
            const auto grey = [&] {
                option.setChecked(false);
                option.setEnabled(false);
                fraComPort.setToolTip(PortInUseTip);
            };
            try {
                comPort.SetCommPort(n);
                option.show();
                try {
                    comPort.SetPortOpen(true);
                } catch (const serial::PortError& error) {
                    if (error.Number() == serial::ErrorNumber::PortAlreadyOpen)
                        grey();
                    else
                        option.hide();
                    continue;
                }
                // The instrument's port is greyed even when the trial opens it, because the
                // luminometer needs it for the runs.
                if (n == instrumentPort) {
                    grey();
                } else {
                    option.setEnabled(true);
                    ++freePorts;
                }
                comPort.SetPortOpen(false);
            } catch (const serial::PortError&) {
                // A probe that fails on the way says nothing.
            }
        }
        checkpoint = 50;
        // Without a free port the OK button stays disabled, and Cancel is the way out of this
        // frame.
        cmdPortOK.setEnabled(freePorts > 0);
        if (freePorts == 0) {
            checkpoint = 60;
            fraComPort.setToolTip(NoFreePortTip);
            checkpoint = 70;
            if (instrumentPort >= 1 && instrumentPort <= PortOptionCount)
                optComPort[instrumentPort - 1]->setEnabled(false);
        }
        checkpoint = 90;
        // Done last, so that a failure above leaves the welcome frame standing and OK can be
        // clicked again.
        fraWelcome.hide();
        ShowFrame(fraComPort);
    } catch (...) {
        ErrorBox(QStringLiteral("cmdProcedureOK_Click"), checkpoint);
    }
}

void frmCalibrateReadHead::cmdPortOK_Click() {
    int n = 0;
    // Takes the lowest port that is checked and enabled; n stays 0 when there is none.
    for (int k = 1; k <= PortOptionCount && n == 0; ++k)
        if (optComPort[k - 1]->isChecked() && optComPort[k - 1]->isEnabled())
            n = k;
    if (n == 0) {
        ui::MsgBox(NoPortPrompt, ui::vbOKOnly, NoPortTitle);
        return;
    }
    try {
        // The port is closed before number, handshaking, line signals and settings are changed,
        // and opened with them in place. DTR has to be on, as the DMM is supplied from it. A
        // failure leaves the frame up, so that another port can be chosen.
        if (comPort.PortOpen())
            comPort.SetPortOpen(false);
        comPort.SetCommPort(n);
        comPort.SetHandshaking(DMMHandshaking);
        comPort.SetDTREnable(true);
        comPort.SetRTSEnable(false);
        comPort.SetSettings(DMMSettings);
        comPort.SetPortOpen(true);
    } catch (const serial::PortError& error) {
        ui::MsgBox(PortFailedPrompt.arg(n) + error.Description(), ui::vbExclamation);
        return;
    }
    // Old input must not pass for an answer of this DMM. From here the timer drives the test,
    // beginning with CheckDMM as step 0, which sends the first request itself.
    DMMBuffer.clear();
    fraComPort.hide();
    TestStep = 0;
    SilentTicks = 0;
    StepTimerOnOff(true);
}

// ============================================================ the DMM

void frmCalibrateReadHead::WriteToDMM() {
    comPort.Output(Request);
    // The silence is counted from the latest request, so that a repeat gets its full time to be
    // answered.
    SilentTicks = 0;
}

void frmCalibrateReadHead::NewRequest() {
    WriteToDMM();
}

// Takes one complete reply from the buffer and splits it into unit and number; false when none is
// complete yet. "DC  0.860  V" gives suffix "V", prefix "DC" and rest "0.860", hence unit "DCV"
// and value 0.86. Further replies stay in the buffer for the next call, and an incomplete one
// stays until its carriage return arrives.
bool frmCalibrateReadHead::ReadingFromDMM(float& value, QString& unit) {
    int checkpoint = 0;
    try {
        for (;;) {
            checkpoint = 10;
            DMMBuffer += comPort.Input();
            // Keeps the newest characters, so that a line sending noise without a carriage return
            // cannot make the buffer grow without end.
            if (DMMBuffer.size() > DMMBufferLimit)
                DMMBuffer.remove(0, DMMBuffer.size() - DMMBufferLimit);
            checkpoint = 13;
            // NUL characters in front of a reply would otherwise be counted in its length and
            // taken into the unit.
            qsizetype nuls = 0;
            while (nuls < DMMBuffer.size() && DMMBuffer.at(nuls) == QChar(0))
                ++nuls;
            DMMBuffer.remove(0, nuls);
            checkpoint = 17;
            if (DMMBuffer.isEmpty())
                return false;
            checkpoint = 20;
            const qsizetype cr = DMMBuffer.indexOf(QLatin1Char('\r'));
            if (cr < 0)
                return false;
            checkpoint = 30;
            const QString reply = DMMBuffer.left(cr);
            DMMBuffer.remove(0, cr + 1);
            // A fragment is skipped and the search goes on with what follows it in the buffer.
            if (reply.size() < ShortestReply)
                continue;

            checkpoint = 40;
            QString rest = reply;
            QString suffix;
            checkpoint = 50;
            // Moves everything after the last digit into the suffix, prepending so that its order
            // is kept.
            while (!rest.isEmpty() && !rest.back().isDigit()) {
                checkpoint = 55;
                suffix.prepend(rest.back());
                rest.chop(1);
            }
            checkpoint = 60;
            // A reply without a digit, as for an overload, leaves value untouched. Its whole text
            // becomes the unit, and with at least 11 characters that cannot equal "DCV" or "DCMV",
            // so the callers do not take it for a voltage.
            if (rest.isEmpty()) {
                unit = suffix;
                return true;
            }
            checkpoint = 70;
            QString prefix;
            do {
                checkpoint = 75;
                prefix += rest.front();
                rest.remove(0, 1);
            } while (!rest.isEmpty() &&
                     !(rest.front() == QLatin1Char('-') || rest.front() == QLatin1Char('+') ||
                       rest.front().isDigit()));
            checkpoint = 90;
            // Both parts are trimmed, so the blanks between unit and number do not disturb the
            // comparison with "DCV" and "DCMV".
            unit = prefix.trimmed() + suffix.trimmed();
            value = LeadingDecimal(rest);
            return true;
        }
    } catch (...) {
        ErrorBox(QStringLiteral("ReadingFromDMM"), checkpoint);
        // No reading counts after a failure, whatever the checkpoint.
        return false;
    }
}

// Does one poll of an adjustment and returns true when the setting is accepted: after 20 steady
// readings inside desired ± tolerance, or by the end-of-range button. On false it has left the
// timer running, so the next tick polls again. On true no new request has been sent; the caller
// has to see to that if it needs another reading. reading is in volts and is changed when a
// voltage reply has come.
bool frmCalibrateReadHead::TrackVoltage(float desired, float tolerance, float& reading) {
    float value = 0;
    QString unit;
    if (!ReadingFromDMM(value, unit)) {
        // The sixth silent poll repeats the request, because the test is for more than 5; at an
        // interval of 200 ms that is about 1.2 s. Without the repeat a single lost request would
        // stop the adjustment.
        ++SilentTicks;
        if (SilentTicks > SilentPollsBeforeRepeat)
            NewRequest();
        StepTimerOnOff(true);
        return false;
    }
    // Compared in capitals, so that the case in which the DMM writes its units does not matter.
    unit = unit.toUpper();
    if (unit == QLatin1String("DCV")) {
        reading = value;
    } else if (unit == QLatin1String("DCMV")) {
        // A small voltage can arrive in millivolts: 860 becomes 0.86.
        reading = value / 1000.0f;
    } else {
        // The reply is not a DC voltage, so the dial stands elsewhere. The steady count is lost,
        // and polling goes on until a voltage comes back, which hides the notice again.
        HideAdjustVoltageSetting();
        fraTurnDialBackToVoltage.show();
        GoodReadings = 0;
        NewRequest();
        StepTimerOnOff(true);
        return false;
    }
    fraTurnDialBackToVoltage.hide();
    lblDesiredVoltage.setText(Format3(SingleAsDouble(desired)));
    fraAdjustVoltageSetting.show();

    // Looked at after a voltage reply has been read, so that reading holds what the potentiometer
    // gives at its end. The band is not tested: the value is accepted as the nearest that can be
    // reached. The click is used up here, while EndOfRangeReached stays set for the scan, which
    // ends on it.
    if (EndOfRangeClicked) {
        ShowStop();
        EndOfRangeClicked = false;
        EndOfRangeReached = true;
        GoodReadings = 0;
        return true;
    }
    // Both limits belong to the band. Leaving it on either side throws the steady count away.
    const float low = desired - tolerance;
    const float high = desired + tolerance;
    if (reading < low || reading > high) {
        if (reading < low)
            ShowMore();
        else
            ShowLess();
        GoodReadings = 0;
        NewRequest();
        StepTimerOnOff(true);
        return false;
    }
    ShowStop();
    // The comparison is with the previous in-band reading, not with the target: 0.5000 followed by
    // 0.5005 counts, a following 0.5020 starts again from 0. previousInBand_ outlives readings
    // outside the band and changes of step, so the first reading back inside is measured against
    // an older one.
    const float previous = previousInBand_;
    previousInBand_ = reading;
    const float steadyLow = previous - SteadyBand;
    const float steadyHigh = previous + SteadyBand;
    if (reading >= steadyLow && reading <= steadyHigh) {
        ++GoodReadings;
        if (GoodReadings >= SteadyReadings) {
            GoodReadings = 0;
            return true;
        }
    } else {
        GoodReadings = 0;
    }
    NewRequest();
    StepTimerOnOff(true);
    return false;
}

// Merely leaves a note; the next voltage reply in TrackVoltage acts on it.
void frmCalibrateReadHead::cmdEndOfRangeOnPotentiometer_Click() {
    EndOfRangeClicked = true;
}

// ============================================================ the steps

void frmCalibrateReadHead::tmrReadHeadTest_Timer() {
    // A tick that was already queued can still arrive after Unload has stopped the timer.
    if (closing_)
        return;
    // Steps move on by setting TestStep. SetFinalHighVoltage calls SetFinalLowVoltage directly,
    // which raises the step to 5 itself. The dark and drift measurements have no step here, as
    // they are started by buttons.
    switch (TestStep) {
    case 0:
        CheckDMM();
        break;
    case 1:
        SetInitialLowVoltage();
        break;
    case 2:
        SetInitialHighVoltage();
        break;
    case 3:
        ScanThroughHighVoltageRange();
        break;
    case 4:
        SetFinalHighVoltage();
        break;
    case 5:
        SetFinalLowVoltage();
        break;
    default:
        break;
    }
}

// Waits until the DMM has sent five voltage replies in a row; the values themselves do not matter.
// The pattern is that of the other steps: busy turns away ticks that arrive while a message box or
// a wait is open, and prepared marks that the frame, targets and interval have been set up on the
// first call.
void frmCalibrateReadHead::CheckDMM() {
    StepMemory& m = checkDMM_;
    if (m.busy)
        return;
    m.busy = true;
    try {
        if (!m.prepared) {
            ShowFrame(fraSetupTestEquipment);
            DMMBuffer.clear();
            WriteToDMM();
            SetStepInterval(250);
            m.prepared = true;
        }
        float value = 0;
        QString unit;
        if (ReadingFromDMM(value, unit)) {
            unit = unit.toUpper();
            if (unit == QLatin1String("DCV") || unit == QLatin1String("DCMV")) {
                if (++GoodReadings >= RepliesShowingVolts) {
                    GoodReadings = 0;
                    fraSetupTestEquipment.hide();
                    TestStep = 1;
                    // Sent ahead, so that an answer can be waiting when the next step polls for
                    // the first time.
                    WriteToDMM();
                } else {
                    NewRequest();
                }
            } else {
                GoodReadings = 0;
                NewRequest();
            }
        } else if (++SilentTicks > SilentPollsBeforeRepeat) {
            // A longer silence breaks the row of good replies, just as another unit does.
            GoodReadings = 0;
            NewRequest();
        }
    } catch (...) {
        ErrorBox(QStringLiteral("CheckDMM"), 0);
    }
    // Reached after an error too, so the next tick tries again; while the error box was open, the
    // flag kept ticks from opening more of them.
    m.busy = false;
}

// Has the technician bring the low voltage to the workbook's target, with TrackVoltage doing one
// poll per tick. Target and tolerance are read once, on the first call.
void frmCalibrateReadHead::SetInitialLowVoltage() {
    StepMemory& m = initialLow_;
    if (m.busy)
        return;
    m.busy = true;
    try {
        if (!m.prepared) {
            m.target = ReadSingle(QStringLiteral("DesiredInitialLowVoltage"));
            ShowFrame(fraSetInitialLowVoltage);
            m.tolerance = ReadSingle(QStringLiteral("InitialLowVoltageTolerance"));
            SetStepInterval(200);
            // Shown from this step until the final low voltage has been found.
            cmdEndOfRangeOnPotentiometer.show();
            m.prepared = true;
        }
        float reading = 0;
        if (TrackVoltage(m.target, m.tolerance, reading)) {
            HideAdjustVoltageSetting();
            // Stores the voltage that was reached, not the target; SetFinalLowVoltage reads it
            // back as the start of its search.
            WriteName(QStringLiteral("ActualInitialLowVoltage"), SingleAsDouble(reading));
            fraSetInitialLowVoltage.hide();
            TestStep = 2;
            WriteToDMM();
        }
    } catch (...) {
        ErrorBox(QStringLiteral("SetInitialLowVoltage"), 0);
    }
    m.busy = false;
}

// Works like SetInitialLowVoltage and keeps the interval set there. The voltage it stores is the
// first target of the scan.
void frmCalibrateReadHead::SetInitialHighVoltage() {
    StepMemory& m = initialHigh_;
    if (m.busy)
        return;
    m.busy = true;
    try {
        if (!m.prepared) {
            m.target = ReadSingle(QStringLiteral("DesiredInitialHighVoltage"));
            ShowFrame(fraSetInitialHighVoltage);
            m.tolerance = ReadSingle(QStringLiteral("InitialHighVoltageTolerance"));
            m.prepared = true;
        }
        float reading = 0;
        if (TrackVoltage(m.target, m.tolerance, reading)) {
            // The next move is the technician's click on the light frame, so polling stops here.
            // cmdLightIsTurnedOn_Click starts the timer again, with step 3.
            StepTimerOnOff(false);
            HideAdjustVoltageSetting();
            WriteName(QStringLiteral("ActualInitialHighVoltage"), SingleAsDouble(reading));
            fraSetInitialHighVoltage.hide();
            ShowTurnOnTheLight();
        }
    } catch (...) {
        ErrorBox(QStringLiteral("SetInitialHighVoltage"), 0);
    }
    m.busy = false;
}

void frmCalibrateReadHead::ShowTurnOnTheLight() {
    ShowFrame(fraTurnOnTheLight);
}

void frmCalibrateReadHead::cmdLightIsTurnedOn_Click() {
    fraTurnOnTheLight.hide();
    try {
        WriteToDMM();
    } catch (...) {
        ErrorBox(QStringLiteral("cmdLightIsTurnedOn_Click"), 0);
    }
    // Done even when the request failed: TrackVoltage repeats it after a few silent polls.
    TestStep = 3;
    StepTimerOnOff(true);
}

// Defines the recipe under the fixed name, empties the association table and enters this one
// recipe, in that order, so that the next run uses it alone. Stops at the first failure and
// returns its text; an empty text means success. A port error is returned as text too, while other
// exceptions pass through.
QString frmCalibrateReadHead::DefineOnlyRecipe(const QString& recipe) {
    try {
        QString reply;
        QString failure = modK731::DefineRecipe(RecipeName, recipe, reply);
        if (failure.isEmpty())
            failure = modK731::ClearAssociationTable(reply);
        if (failure.isEmpty())
            failure = modK731::AppendToAssociation(OnlyEntry, reply);
        return failure;
    } catch (const serial::PortError& error) {
        return error.Description();
    }
}

// Counts itself in waits_ while connecting, so that a Cancel is noted and not carried out in the
// middle of it. The count has to come down on an exception as well, or Cancel would be put off for
// good. Callers have to call StopAfterWait afterwards to honour a noted Cancel.
bool frmCalibrateReadHead::Connect() {
    ++waits_;
    bool connected = false;
    try {
        connected = InstrumentConnection::Connect(false);
    } catch (...) {
        --waits_;
        throw;
    }
    --waits_;
    return connected;
}

// Samples the count rate over the high-voltage range. An accepted voltage starts a run, its rate
// becomes a row of the scan range, and the next target lies one step higher. At the end the chart
// is rescaled, a macro chooses the final high voltage, and the test goes on with step 4. Between
// polls the function returns and the next tick enters it again, with prepared and target kept in
// scan_.
void frmCalibrateReadHead::ScanThroughHighVoltageRange() {
    StepMemory& m = scan_;
    if (m.busy)
        return;
    m.busy = true;
    // Message boxes, connecting and runs process events, in which the window can go. self is
    // tested after them before a member is touched.
    QPointer<frmCalibrateReadHead> self(this);
    int checkpoint = 0;
    try {
        if (!m.prepared) {
            checkpoint = 10;
            scanMaximum_ = ReadSingle(QStringLiteral("DesiredMaxHighVoltage"));
            lblMaxHighVoltage.setText(Format3(SingleAsDouble(scanMaximum_)));
            scanStep_ = ReadSingle(QStringLiteral("DesiredHighVoltageStep"));
            lblDesiredHighVoltageStep.setText(Format3(SingleAsDouble(scanStep_)));
            m.tolerance = ReadSingle(QStringLiteral("HighVoltageStepTolerance"));
            // The first point is taken at the voltage already set in the step before, so no
            // turning is needed for it.
            m.target = static_cast<float>(basic::Val(
                modExcel::DefaultText(RangeValue(QStringLiteral("ActualInitialHighVoltage")))));
            ShowFrame(fraScanThroughHighVoltageRange);
            checkpoint = 15;
            // No ticks are wanted during the connection and the recipe's definition; the loop
            // below starts the timer again.
            StepTimerOnOff(false);
            const bool connected = Connect();
            if (!self || StopAfterWait())
                return;
            QString failure;
            if (connected) {
                // Leftover frames are thrown away first, so that they are not taken for answers to
                // the definition.
                modQlon::FlushInput();
                failure = DefineOnlyRecipe(ScanRecipe);
            } else {
                failure = CannotReconnect;
            }
            if (!failure.isEmpty()) {
                // The busy flag stays set: only Cancel goes on from here.
                ui::MsgBox(failure, ui::vbExclamation,
                           StartAbandoned + QStringLiteral("ScanThroughHighVoltageRange."));
                return;
            }
            checkpoint = 17;
            SetStepInterval(100);
            // A click on the end-of-range button made before the scan must not end it at its first
            // point.
            EndOfRangeClicked = false;
            EndOfRangeReached = false;
            // No rate can be negative in this comparison, so -1 marks that no sample has been
            // taken yet.
            largestRate_ = -1;
            m.prepared = true;
        }

        for (;;) {
            StepTimerOnOff(true);
            float reading = 0;
            // Not accepted yet: busy is released and the timer left running, so that the next tick
            // comes back to this point of the loop.
            if (!TrackVoltage(m.target, m.tolerance, reading)) {
                m.busy = false;
                return;
            }
            StepTimerOnOff(false);
            checkpoint = 50;
            QString counts;
            QString currents;
            QString failure;
            bool reported = false;
            const bool measured =
                StartRunAndGetMeasurements(counts, currents, failure, ScanReading, reported);
            if (!self)
                return;
            // An empty failure text stands for a cancelled run, and reported means that an error
            // box has already told the reason. The timer was stopped above and stays so, so the
            // scan does not go on by itself.
            if (!measured) {
                if (!reported) {
                    if (failure.isEmpty())
                        ui::MsgBox(ScanCancelled, ui::vbOKOnly);
                    else
                        ui::MsgBox(failure, ui::vbOKOnly, ScanErrorTitle);
                }
                m.busy = false;
                return;
            }

            checkpoint = 80;
            std::int64_t sum = 0;
            std::int32_t n = 0;
            std::int32_t position = 1;
            int item = 0;
            for (QString text = modK731::SplitList(counts, position); !text.isEmpty();
                 text = modK731::SplitList(counts, position)) {
                checkpoint = 82;
                // The first two readings fall while the read head settles.
                if (++item <= 2)
                    continue;
                sum += basic::CLng(basic::Val(text));
                ++n;
            }
            checkpoint = 85;
            // The readings last 100 ms, so ten times their mean is the rate per second. Twelve
            // readings of 500 leave n = 10 and sum = 5000, and 5000 * 10 / 10 = 5000. The sum is
            // held in 64 bits, and a rate beyond 32 bits raises an overflow error instead of
            // wrapping. Without readings the rate is 0.
            const std::int64_t rate64 = n > 0 ? (sum * 10) / n : 0;
            if (rate64 > std::numeric_limits<std::int32_t>::max())
                throw basic::OverflowError();
            const auto rate = static_cast<std::int32_t>(rate64);
            lblCounts.setText(QString::number(rate));

            checkpoint = 86;
            excel::Range samples = workbook_.Names().Item(ScanRange).RefersToRange();
            // The first sample fills the range's empty first row; later ones lengthen the range.
            if (excel::IsEmpty(samples.Cells(1, 1).Value())) {
                samples.Cells(1, 1).SetValue(SingleAsDouble(reading));
                samples.Cells(1, 2).SetValue(rate);
            } else {
                checkpoint = 87;
                // The name is deleted and defined again over one row more, so that its row count
                // equals the number of samples: with 3 samples present, r is 4 and the new one
                // goes into row 4. The finish below relies on that count.
                const long r = samples.RowsCount() + 1;
                const excel::Range grown = samples.Resize(r, samples.ColumnsCount());
                workbook_.Names().Item(ScanRange).Delete();
                workbook_.Names().Add(
                    ScanRange, QStringLiteral("=") +
                                   modExcel::StripBracketedPart(grown.Address(true, true, true)));
                checkpoint = 88;
                grown.Cells(r, 1).SetValue(SingleAsDouble(reading));
                grown.Cells(r, 2).SetValue(rate);
            }
            // Has to come before the update of largestRate_: its -1 is what makes the first sample
            // set the smallest rate as well.
            if (largestRate_ == -1 || rate < smallestRate_)
                smallestRate_ = rate;
            if (rate > largestRate_)
                largestRate_ = rate;
            // Counted from the voltage really set, not from the previous target, so deviations do
            // not add up: a reading of 0.512 with a step of 0.020 leads to 0.532. A target at or
            // above the maximum ends the scan without being measured. No request is sent here;
            // TrackVoltage does that after its silent polls.
            m.target = reading + scanStep_;
            if (EndOfRangeReached || !(m.target < scanMaximum_))
                break;
        }

        // Finish.
        HideAdjustVoltageSetting();
        checkpoint = 89;
        const excel::Range samples = workbook_.Names().Item(ScanRange).RefersToRange();
        const long rows = samples.RowsCount();
        // Empties the 20 rows of both columns under the last sample, so that leftovers there are
        // not taken for part of the curve.
        samples.Offset(rows, 0).Resize(ClearedRowsBelowScan, 2).ClearContents();
        checkpoint = 90;
        const excel::ChartObjects charts = samples.Worksheet().ChartObjects();
        // Takes the last chart on the sheet that holds the samples; the template has to keep the
        // scan's chart in that place.
        const excel::Chart chart = charts.Item(charts.Count()).Chart();
        checkpoint = 92;
        const float initialHigh = ReadSingle(QStringLiteral("DesiredInitialHighVoltage"));
        // The voltage axis is laid on multiples of 5 mV, one below the start and two above the
        // maximum. A start of 0.500 gives k = 500 / 5 = 100 and 99 / 200 = 0.495; a maximum of
        // 0.860 gives 172 and 174 / 200 = 0.870.
        std::int16_t k = static_cast<std::int16_t>(basic::CInt(initialHigh * 1000.0) / 5);
        const float minimumVolts = static_cast<float>(k - 1) / 200.0f;
        k = static_cast<std::int16_t>(basic::CInt(scanMaximum_ * 1000.0) / 5);
        const float maximumVolts = static_cast<float>(k + 2) / 200.0f;
        chart.Axes(excel::xlCategory).SetMinimumScale(SingleAsDouble(minimumVolts));
        chart.Axes(excel::xlCategory).SetMaximumScale(SingleAsDouble(maximumVolts));
        checkpoint = 93;
        // Rounds to whole ten thousands with room on both sides: 23456 gives (2 - 1) * 10000 =
        // 10000, and 187000 gives (18 + 2) * 10000 = 200000.
        const std::int32_t lowest = (smallestRate_ / 10000 - 1) * 10000;
        const std::int32_t highest = (largestRate_ / 10000 + 2) * 10000;
        chart.Axes(excel::xlValue).SetMinimumScale(lowest);
        chart.Axes(excel::xlValue).SetMaximumScale(highest);
        checkpoint = 94;
        const excel::Series curve = chart.SeriesCollection(QStringLiteral("Samples"));
        // The curve is tied to the samples anew, since the range has grown during the scan: rates
        // as values, voltages as x values.
        curve.SetValues(samples.Offset(0, 1).Resize(rows, 1));
        curve.SetXValues(samples.Resize(rows, 1));

        checkpoint = 96;
        {
            // The macro works on the active workbook: this one, for as long
            // as it runs.
            const excel::Workbook active = modExcel::ExcelApp->ActiveWorkbook();
            workbook_.Activate();
            try {
                modExcel::ExcelApp->Run(AssignMacro);
            } catch (...) {
                // The workbook that was active before is made active again on an error too, before
                // the error is passed on.
                if (!active.IsNothing() && !(active == workbook_))
                    active.Activate();
                throw;
            }
            if (!active.IsNothing() && !(active == workbook_))
                active.Activate();
        }

        checkpoint = 97;
        std::int32_t assignedCounts = 0;
        {
            // Waits for the macro's result, a count other than 0, for at most MacroResultBound
            // seconds. Being counted in waits_, a Cancel sets cancelAfterWait_, which ends the
            // loop.
            ++waits_;
            const std::int64_t start = basic::Clock::ElapsedMilliseconds();
            while (self && !closing_ && !cancelAfterWait_) {
                QCoreApplication::processEvents();
                if (!self || closing_)
                    break;
                assignedCounts = basic::CLng(basic::Val(modExcel::DefaultText(
                    ReadName(QStringLiteral("CountsAtDesiredFinalHighVoltage")))));
                if (assignedCounts != 0 ||
                    basic::Clock::ElapsedMilliseconds() - start >= MacroResultBound * 1000)
                    break;
                basic::Clock::WaitProcessingEvents(0.1);
            }
            if (!self)
                return;
            // Has to come down before StopAfterWait, which does nothing about a noted Cancel while
            // a wait is counted.
            --waits_;
        }
        if (StopAfterWait())
            return;
        if (assignedCounts == 0) {
            // The busy flag stays set: only Cancel goes on from here.
            ui::MsgBox(NoFinalHighVoltage, ui::vbExclamation);
            return;
        }
        checkpoint = 98;
        const excel::Series assigned = chart.SeriesCollection(QStringLiteral("Assigned"));
        // The point is drawn from the two cells the macro filled, so that the
        // chart shows what the workbook holds; names defined as values give
        // the values themselves.
        const auto cellOf = [this](const QString& name) {
            try {
                return workbook_.Names().Item(name).RefersToRange();
            } catch (const excel::ExcelError&) {
                return excel::Range();
            }
        };
        const excel::Range countsCell = cellOf(QStringLiteral("CountsAtDesiredFinalHighVoltage"));
        const excel::Range voltageCell = cellOf(QStringLiteral("DesiredFinalHighVoltage"));
        // Both names have to be cells; if one is not, both coordinates are given as values, so
        // that the point is not made of a mixture.
        if (!countsCell.IsNothing() && !voltageCell.IsNothing()) {
            assigned.SetValues(countsCell);
            assigned.SetXValues(voltageCell);
        } else {
            assigned.SetValues(QVariantList{assignedCounts});
            assigned.SetXValues(QVariantList{ReadName(QStringLiteral("DesiredFinalHighVoltage"))});
        }

        checkpoint = 99;
        fraScanThroughHighVoltageRange.hide();
        // The timer is started and a request sent, so that the next tick finds step 4 with a reply
        // on its way.
        TestStep = 4;
        StepTimerOnOff(true);
        WriteToDMM();
        m.busy = false;
    } catch (...) {
        if (!self)
            return;
        // The busy flag stays set: only Cancel goes on from here.
        ErrorBox(QStringLiteral("ScanThroughHighVoltageRange"), checkpoint);
    }
}

// Has the technician turn the high voltage back to the value the macro chose, and then goes
// straight on to the low voltage.
void frmCalibrateReadHead::SetFinalHighVoltage() {
    StepMemory& m = finalHigh_;
    if (m.busy)
        return;
    m.busy = true;
    QPointer<frmCalibrateReadHead> self(this);
    try {
        if (!m.prepared) {
            const QVariant value = RangeValue(QStringLiteral("DesiredFinalHighVoltage"));
            const bool number = value.typeId() == QMetaType::Int ||
                                value.typeId() == QMetaType::Double ||
                                value.typeId() == QMetaType::Float;
            // Until the workbook holds a positive number there is nothing to aim at. prepared
            // stays false and the timer runs on, so the next tick looks again.
            if (!number || value.toDouble() <= 0) {
                m.busy = false;
                return;
            }
            m.target = static_cast<float>(value.toDouble());
            ShowFrame(fraSetFinalHighVoltage);
            m.tolerance = ReadSingle(QStringLiteral("FinalHighVoltageTolerance"));
            m.prepared = true;
        }
        float reading = 0;
        if (TrackVoltage(m.target, m.tolerance, reading)) {
            WriteName(QStringLiteral("ActualFinalHighVoltage"), SingleAsDouble(reading));
            fraSetFinalHighVoltage.hide();
            // Called directly, without waiting for a tick. This step's busy flag is still set
            // meanwhile, so ticks that arrive during the call do not enter it a second time.
            SetFinalLowVoltage();
        }
    } catch (...) {
        if (!self)
            return;
        ErrorBox(QStringLiteral("SetFinalHighVoltage"), 0);
    }
    if (self)
        m.busy = false;
}

// Searches for the low voltage at which the current lies within desiredCurrent_ ±
// currentTolerance_, taking the current to rise with the voltage. It moves in fixed steps until it
// has a voltage that is too high and one that is too low, then halves the gap. With a step of 0.1:
// too high at 2.0 leads to 1.9; too low there leads to (1.9 + 2.0) / 2 = 1.95.
void frmCalibrateReadHead::SetFinalLowVoltage() {
    StepMemory& m = finalLow_;
    if (m.busy)
        return;
    m.busy = true;
    QPointer<frmCalibrateReadHead> self(this);
    int checkpoint = 0;
    // Releases the busy flag on the way out, unless the window, and the flag with it, has gone.
    const auto leave = [&] {
        if (self)
            m.busy = false;
    };
    try {
        bool measureNow = false;
        if (!m.prepared) {
            checkpoint = 10;
            StepTimerOnOff(false);
            desiredCurrent_ = ReadSingle(QStringLiteral("DesiredCurrent"));
            currentTolerance_ = ReadSingle(QStringLiteral("DesiredCurrentTolerance"));
            voltageStep_ = ReadSingle(QStringLiteral("DesiredLowVoltageStep"));
            voltageTolerance_ = ReadSingle(QStringLiteral("FinalLowVoltageTolerance"));
            // The first measurement is made without a DMM reading, so the voltage stored in step 1
            // stands for it.
            searchVoltage_ = static_cast<float>(basic::Val(
                modExcel::DefaultText(RangeValue(QStringLiteral("ActualInitialLowVoltage")))));
            // 0 means that no bound has been found on that side yet.
            tooHighVoltage_ = 0.0f;
            tooLowVoltage_ = 0.0f;
            checkpoint = 20;
            QString failure = DefineOnlyRecipe(SearchRecipe);
            if (failure.isEmpty()) {
                checkpoint = 25;
                // The target of step 4 must not stand over the low voltage's
                // first measurement, which needs no setting.
                HideAdjustVoltageSetting();
                ShowFrame(fraSetFinalLowVoltage);
                // Goes from 4 to 5, so that later ticks come here directly and not through
                // SetFinalHighVoltage.
                ++TestStep;
                const bool connected = Connect();
                if (!self || StopAfterWait())
                    return leave();
                if (!connected)
                    failure = CannotReconnect;
            }
            if (!failure.isEmpty()) {
                ui::MsgBox(failure, ui::vbExclamation,
                           StartAbandoned + QStringLiteral("SetFinalLowVoltage."));
                return leave();
            }
            m.prepared = true;
            // The potentiometer already stands at a voltage worth measuring, so the first pass of
            // the loop skips the adjustment.
            measureNow = true;
        }

        for (;;) {
            if (!measureNow) {
                float reading = searchVoltage_;
                if (!TrackVoltage(m.target, voltageTolerance_, reading))
                    return leave();
                // The voltage really set, not the target, becomes the bound of the search below.
                searchVoltage_ = reading;
                StepTimerOnOff(false);
            }
            measureNow = false;

            checkpoint = 40;
            QString counts;
            QString currents;
            QString failure;
            bool reported = false;
            const bool measured =
                StartRunAndGetMeasurements(counts, currents, failure, SearchReading, reported);
            if (!self)
                return;
            if (measured && currents.isEmpty()) {
                // A run without a current is no current of 0.
                failure = NoCurrentPrompt;
            }
            if (!measured || !failure.isEmpty()) {
                if (!reported) {
                    if (failure.isEmpty())
                        ui::MsgBox(LowVoltageCancelled, ui::vbOKOnly);
                    else
                        ui::MsgBox(failure, ui::vbOKOnly, LowVoltageErrorTitle);
                }
                return leave();
            }
            checkpoint = 80;
            // Keeps the last reading of the run: "0.8,1.1" gives 1.1. Earlier ones fall while the
            // read head settles.
            QString last;
            std::int32_t position = 1;
            for (QString item = modK731::SplitList(currents, position); !item.isEmpty();
                 item = modK731::SplitList(currents, position))
                last = item;
            checkpoint = 82;
            lastCurrent_ = static_cast<float>(basic::Val(last));
            lblCurrent.setText(Format3(SingleAsDouble(lastCurrent_)));

            const float v = searchVoltage_;
            const float upper = desiredCurrent_ + currentTolerance_;
            const float lower = desiredCurrent_ - currentTolerance_;
            if (lastCurrent_ > upper) {
                checkpoint = 84;
                tooHighVoltage_ = v;
                // Without a lower bound the search goes down one more step; with one it takes the
                // middle. The branch for too low a current mirrors this.
                if (tooLowVoltage_ == 0.0f) {
                    checkpoint = 85;
                    m.target = v - voltageStep_;
                } else {
                    m.target = (tooLowVoltage_ + tooHighVoltage_) / 2.0f;
                }
            } else if (lastCurrent_ < lower) {
                checkpoint = 87;
                tooLowVoltage_ = v;
                if (tooHighVoltage_ == 0.0f) {
                    checkpoint = 88;
                    m.target = v + voltageStep_;
                } else {
                    m.target = (tooLowVoltage_ + tooHighVoltage_) / 2.0f;
                }
            } else {
                break;
            }
            // If the next target lies within the tolerance of the present voltage, TrackVoltage
            // would accept the setting unchanged and the search would stand still. Halving the
            // tolerance asks for a real turn: from 1.92 to a target of 1.91 the distance is 0.01,
            // so a tolerance of 0.02 becomes 0.01. It is halved once per round and stays reduced
            // for the rest of the search.
            const float distance = std::fabs(m.target - v);
            if (!(distance > voltageTolerance_)) {
                checkpoint = 90;
                voltageTolerance_ = voltageTolerance_ / 2.0f;
            }
            checkpoint = 95;
            // The last reply is used up, so the next adjustment needs a new request.
            WriteToDMM();
        }

        checkpoint = 97;
        HideAdjustVoltageSetting();
        // No further step turns a potentiometer, so the button has no use from here.
        cmdEndOfRangeOnPotentiometer.hide();
        WriteName(QStringLiteral("ActualCurrent"), SingleAsDouble(lastCurrent_));
        WriteName(QStringLiteral("ActualFinalLowVoltage"), SingleAsDouble(searchVoltage_));
        fraSetFinalLowVoltage.hide();
        checkpoint = 99;
        // The timer is off by now; from here the technician's clicks carry the test on.
        MeasureDarkValues();
        return leave();
    } catch (...) {
        if (!self)
            return;
        ErrorBox(QStringLiteral("SetFinalLowVoltage"), checkpoint);
        return leave();
    }
}

// ============================================================ dark, drift, end

void frmCalibrateReadHead::MeasureDarkValues() {
    ShowFrame(fraDarkMeasurements);
    cmdLightSourceOFF.show();
    // The run must not start (and empty the link's input) while the
    // instrument's answer to the definition is awaited.
    cmdLightSourceOFF.setEnabled(false);
    const QString failure = DefineOnlyRecipe(DarkRecipe);
    cmdLightSourceOFF.setEnabled(true);
    // A failed definition is told, but the frame and its button stay as they are.
    if (!failure.isEmpty())
        ui::MsgBox(failure, ui::vbExclamation,
                   StartAbandoned + QStringLiteral("MeasureDarkValues."));
}

// Hands MeasureIntoColumns what is special to the dark run: its button and frame, reading time,
// target names and texts, and MeasureDrifts as the routine to go on with after success.
void frmCalibrateReadHead::cmdLightSourceOFF_Click() {
    MeasureIntoColumns({cmdLightSourceOFF, fraDarkMeasurements, DarkReading,
                        QStringLiteral("ActualDarkCounts"), QStringLiteral("ActualDarkCurrents"),
                        QStringLiteral("cmdLightSourceOFF_Click"), DarkCancelled, DarkErrorTitle,
                        &frmCalibrateReadHead::MeasureDrifts});
}

// Does a run and writes its counts and currents into two named columns, then hides the frame and
// calls the next step. The dark and the drift measurement share it. The argument is a temporary of
// the calling handler and lives until this function returns, so its references stay valid through
// the whole run.
void frmCalibrateReadHead::MeasureIntoColumns(const ColumnsMeasurement& m) {
    QPointer<frmCalibrateReadHead> self(this);
    // Hidden at once, so that a second click during the run cannot start another. It is not shown
    // again here after a failure or a cancelled run.
    m.button.hide();
    WorkbookWindowState(excel::xlNormal);
    QString counts;
    QString currents;
    QString failure;
    bool reported = false;
    const bool measured =
        StartRunAndGetMeasurements(counts, currents, failure, m.readingSeconds, reported);
    if (!self)
        return;
    if (measured) {
        // A failed write leaves the frame up and does not go on, so the next measurement does not
        // start on incomplete results.
        try {
            WriteColumn(m.countsName, counts);
            WriteColumn(m.currentsName, currents);
        } catch (...) {
            ErrorBox(m.routine, 0);
            return;
        }
        // The old frame goes first, because the next routine shows its own at the same place.
        m.frame.hide();
        (this->*m.next)();
        return;
    }
    WorkbookWindowState(excel::xlMinimized);
    if (reported)
        return;
    // As in the scan, an empty text means that the run was cancelled.
    if (failure.isEmpty())
        ui::MsgBox(m.cancelled, ui::vbOKOnly);
    else
        ui::MsgBox(failure, ui::vbOKOnly, m.errorTitle);
}

// Shows the light frame and defines the drift recipe. The button is disabled meanwhile for the
// same reason as in MeasureDarkValues.
void frmCalibrateReadHead::MeasureDrifts() {
    WorkbookWindowState(excel::xlMinimized);
    ShowFrame(fraDriftMeasurements);
    cmdLightSourceON.show();
    cmdLightSourceON.setEnabled(false);
    const QString failure = DefineOnlyRecipe(DriftRecipe);
    cmdLightSourceON.setEnabled(true);
    if (!failure.isEmpty())
        ui::MsgBox(failure, ui::vbExclamation, StartAbandoned + QStringLiteral("MeasureDrifts."));
}

// The counterpart of cmdLightSourceOFF_Click for the drift run, with the exit frame as what
// follows.
void frmCalibrateReadHead::cmdLightSourceON_Click() {
    MeasureIntoColumns({cmdLightSourceON, fraDriftMeasurements, DriftReading,
                        QStringLiteral("ActualBrightCountsDrift"),
                        QStringLiteral("ActualBrightCurrentsDrift"),
                        QStringLiteral("cmdLightSourceON_Click"), DriftCancelled, DriftErrorTitle,
                        &frmCalibrateReadHead::ShowExitThisTest});
}

void frmCalibrateReadHead::ShowExitThisTest() {
    ShowFrame(fraExitThisTest);
    WorkbookWindowState(excel::xlMinimized);
}

// The end time has to be written before the Cancel routine, which saves and closes the workbook; a
// finished test leaves by the same way as an abandoned one.
void frmCalibrateReadHead::cmdTestIsDone_Click() {
    WriteName(QStringLiteral("TimeOfEndingTest"),
              basic::Format(basic::Clock::Now(), QStringLiteral("hh:mm:ss")));
    cmdCancel_Click();
}

// ============================================================ a run

bool frmCalibrateReadHead::StartRunAndGetMeasurements(QString& counts, QString& currents,
                                                      QString& errorText, double readingSeconds,
                                                      bool& reported) {
    // Starts a run and collects its readings as two comma-separated lists. True means that the run
    // ended normally. False with a text in errorText is a failure, false with an empty text a
    // cancelled run, and false with reported set means that the error box has already been shown.
    // A run that ends normally may still have left a list empty.
    QPointer<frmCalibrateReadHead> self(this);
    int checkpoint = 0;
    bool failure = false;
    reported = false;
    try {
        counts.clear();
        currents.clear();
        // The run is under way from here: a Cancel while its input is emptied
        // or while the instrument answers the start cancels this run (it is
        // seen once the start is answered) instead of closing the window
        // under it.
        RunInProgress = true;
        CancelRequested = false;
        checkpoint = 10;
        modQlon::FlushInput();
        checkpoint = 20;
        QString reply;
        errorText = modK731::StartRun(reply);
        if (!self)
            return false;
        if (!errorText.isEmpty()) {
            checkpoint = 30;
            // The run did not start, so a Cancel from here on closes the window again.
            RunInProgress = false;
            return false;
        }
        checkpoint = 40;

        // The bound holds for the wait for one report, not for the whole run: start is taken anew
        // for each frame.
        const double bound = readingSeconds + RunReportMargin;
        for (;;) {
            // The next frame, within the bound; Cancel ends the wait at once.
            QString payload;
            QString type;
            const std::int64_t start = basic::Clock::ElapsedMilliseconds();
            while (type.isEmpty()) {
                if (!self || CancelRequested)
                    break;
                const double waited = (basic::Clock::ElapsedMilliseconds() - start) / 1000.0;
                if (waited >= bound) {
                    errorText = NoReportPrompt.arg(std::lround(bound));
                    failure = true;
                    break;
                }
                // Waits in slices of at most 0.1 s, so that Cancel is noticed soon; the last slice
                // is cut to what is left of the bound. An empty type means that no frame has come
                // yet.
                type = modQlon::ReceiveFrame(payload, std::min(FrameSlice, bound - waited));
            }
            if (!self)
                return false;
            if (failure || CancelRequested)
                break;

            if (type == QLatin1String(modQlon::FrameType::CheckpointNotice)) {
                // Needs no handling beyond having arrived, which begins the wait afresh.
                checkpoint = 50;
            } else if (type == QLatin1String(modQlon::FrameType::StatusReport)) {
                checkpoint = 60;
                const modQlon::StatusReport status = modQlon::StatusReport::Parse(payload);
                if (!status.request || !status.instrument) {
                    modLog::LogEntry(
                        QStringLiteral("in frmCalibrateReadHead:StartRunAndGetMeasurements, "
                                       "status report without its status digits "
                                       "ignored: ") +
                        payload);
                    // One unreadable status is logged and passed over; the run goes on and later
                    // reports decide it.
                    continue;
                }
                const int r = *status.request;
                const int s = *status.instrument;
                // Request 0 with instrument 0 or 3 ends the run as a success. With another
                // instrument status, request 0 or 1 means that the run is still going on.
                if (r == 0 && (s == 0 || s == 3))
                    break;
                if (r == 0 || r == 1)
                    continue;
                if (r == 9 && CancelRequested)
                    continue;
                errorText = StatusErrorText + basic::Str(r) + QStringLiteral(": ") + payload;
                failure = true;
            } else if (type == QLatin1String(modQlon::FrameType::WellData)) {
                checkpoint = 70;
                // Finds the ";" after the recipe name; at index 3 the name would be empty. With
                // the ";" at index 8, the sensor letter is at index 10 and the readings begin at
                // index 23.
                const qsizetype p = payload.indexOf(QLatin1Char(';'), 3);
                if (p < 0 || p == 3) {
                    errorText = NoRecipeTerminator + payload;
                    failure = true;
                } else {
                    const QChar sensor = p + 2 < payload.size() ? payload.at(p + 2) : QChar();
                    const qsizetype first = p + 15;
                    const qsizetype q =
                        first < payload.size() ? payload.indexOf(QLatin1Char(';'), first) : -1;
                    if (q < 0 || q == first) {
                        errorText = NoMeasurementsTerminator + payload;
                        failure = true;
                    } else {
                        const QString readings = payload.mid(first, q - first);
                        // "P" marks counts; readings with another letter go to the currents.
                        QString& list = sensor == QLatin1Char('P') ? counts : currents;
                        // A run can send several reports per sensor, so later readings are joined
                        // on with a comma and SplitList can read the whole as one list.
                        if (!list.isEmpty())
                            list += QLatin1Char(',');
                        list += readings;
                    }
                }
            }
            if (failure || CancelRequested)
                break;
        }
        checkpoint = 90;
        // Cleared before returning, so that the next Cancel closes the window instead of being
        // noted for a run that has ended.
        RunInProgress = false;
        return !failure && !CancelRequested;
    } catch (...) {
        if (!self)
            return false;
        RunInProgress = false;
        ErrorBox(QStringLiteral("StartRunAndGetMeasurements"), checkpoint);
        // Keeps the caller from showing a second message for the same failure.
        reported = true;
        return false;
    }
}

// ============================================================ cancel

void frmCalibrateReadHead::cmdCancel_Click() {
    if (closing_)
        return;
    // During a run the click is just noted. The run's loop sees it and returns, the caller tells
    // that the run was cancelled, and the window stays open; a further Cancel closes it.
    if (RunInProgress) {
        CancelRequested = true;
        return;
    }
    if (waits_ > 0) {
        // Connecting or waiting for the workbook's macro: the window closes
        // once that wait is over.
        cancelAfterWait_ = true;
        return;
    }
    CloseTest();
}

// Ends the test for good: saves and closes the workbook, releases the port, stops the timer and
// unloads the window. A failure in one part is caught, so that the parts after it still happen.
void frmCalibrateReadHead::CloseTest() {
    if (WorkbookCreated) {
        hide();
        WorkbookWindowState(excel::xlNormal);
        try {
            // The argument has the changes saved, so an abandoned test keeps the results gathered
            // so far.
            workbook_.Close(true);
        } catch (...) {
            ErrorBox(QStringLiteral("cmdCancel_Click"), 0);
        }
        // Drops the reference to the closed workbook, so that WorkbookWindowState finds nothing to
        // act on afterwards.
        workbook_ = excel::Workbook();
        try {
            modExcel::SetExcelWindowState(excel::xlMinimized);
        } catch (const excel::ExcelError&) {
        }
    }
    try {
        if (comPort.PortOpen())
            comPort.SetPortOpen(false);
    } catch (const serial::PortError&) {
        // A broken line is closed all the same.
    }
    StepTimerOnOff(false);
    // Comes last because it marks the window as closing and arranges its deletion. The handler
    // that led here still holds its Busy, so the object lives until that returns.
    Unload();
}
