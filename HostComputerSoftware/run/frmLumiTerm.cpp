/*
 * Runs the measurement window: it builds and translates the controls, places the office beside
 * itself, connects to the instrument and lets the operator start or cancel a run. The first show
 * event leads through a zero timer to Form_Activate, which places the office, holds the connection
 * dialogue and opens the start dialog, in that order. Boxes and dialogs run nested event loops in
 * which the window can be deleted, so the long routines hold a QPointer to it and return once it
 * is null. The start button's text doubles as the state that a click acts on. The status-line
 * writers share StatusRow: information overwrites that row, while errors, warnings and debug lines
 * are added and move it on.
 */
#include "run/frmLumiTerm.h"

#include "core/Common.h"
#include "core/FloatWord.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modMain.h"
#include "core/modRegistry.h"
#include "core/modXlate.h"
#include "excel/Application.h"
#include "excel/Constants.h"
#include "link/frmCommunicationSettings.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "protocols/frmNewOptions.h"
#include "protocols/frmOpenWorkbook.h"
#include "protocols/frmProtocolCreationWizard.h"
#include "run/MaintenanceReminder.h"
#include "run/RecipeText.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "serial/CommControl.h"
#include "ui/MsgBox.h"
#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace {

// Guarded, because the window can be deleted by Unload while a routine of its own is still
// running. The pointer is null from that moment, and the next Instance call builds a new window.
QPointer<frmLumiTerm>& theWindow() {
    static QPointer<frmLumiTerm> window;
    return window;
}

// The protocol's windows, filled at start-up by the program's top floor;
// tests may put others in their place.
frmLumiTerm::ProtocolWindows& protocolWindows() {
    // A local static is built at the first call, so the struct exists for SetProtocolWindows and
    // Protocols in whatever order the program's other statics are set up.
    static frmLumiTerm::ProtocolWindows windows;
    return windows;
}

const QString CRLF = QStringLiteral("\r\n");

// The status line's backgrounds by kind of line.
const QColor ErrorBackground(255, 128, 128);
const QColor WarningBackground(255, 255, 128);
const QColor DebugBackground(128, 255, 128);

// The button's look by the first letter of its mode.
struct StartCancelLook {
    QChar letter; // upper case; the empty letter stands for any other
    // Unchanged is more than cosmetic: cmdStartCancel_Click and GreenWhenStart read the button's
    // text as the state, so a disabled button must keep the text it had.
    enum class Caption { Start, Cancel, Unchanged } caption;
    enum class Colour { Green, Red, GreenWhenStart, ButtonFace } colour;
    bool enabled;
};
// Searched from the top by cmdStartCancelConfigure. The entry with the null letter has to stay
// last, as it is the fallback for an empty mode and for a letter not listed, such as the D of
// "Disable".
constexpr StartCancelLook StartCancelLooks[] = {
    {u'S', StartCancelLook::Caption::Start, StartCancelLook::Colour::Green, true},
    {u'C', StartCancelLook::Caption::Cancel, StartCancelLook::Colour::Red, true},
    {u'E', StartCancelLook::Caption::Unchanged, StartCancelLook::Colour::GreenWhenStart, true},
    {QChar(), StartCancelLook::Caption::Unchanged, StartCancelLook::Colour::ButtonFace, false},
};
const QColor Green(0, 255, 0);
const QColor Red(255, 0, 0);

// Lengths of the designed layout: 15 twips to a pixel.
constexpr int TwipsPerPixel = 15;

} // namespace

// ---- Text block ------------------------------------------------------------------------

namespace {

// One key of block "frmLumiTerm": a message text kept in a member, a
// caption or tool tip set on controls, or both.
struct TextKey {
    // The name under which the text is asked from modXlate. MessageText compares it exactly, upper
    // and lower case included.
    const char* key;
    // The member that keeps the text, or null for a key that only sets controls. MessageKeys and
    // MessageText leave out the keys with null here.
    QString frmLumiTerm::*message = nullptr;
    // A plain function pointer, so the lambdas of the table can capture nothing and reach the
    // window through their parameter.
    void (*apply)(frmLumiTerm&, const QString&) = nullptr;
};

// Chooses the setter by the control's real class, found with qobject_cast: labels and buttons have
// a text, a group box has a title. A control of another class is left as it is, without any
// message.
void setCaption(QWidget* control, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(text);
    else if (auto* frame = qobject_cast<QGroupBox*>(control))
        frame->setTitle(text);
}

// clang-format off
// A message text kept in the member of the key's name; a caption of the
// control of the key's name; a tool tip.
#define LT_MESSAGE(key) TextKey{#key, &frmLumiTerm::key, nullptr}
// The argument is used twice, as the key's text and as the member's name, so key and control must
// be spelled alike. Renaming the member alone stops the table from compiling; renaming both
// changes the key that is looked up.
#define LT_CAPTION(control) \
    TextKey{#control, nullptr, [](frmLumiTerm& w, const QString& t) { setCaption(w.control, t); }}
// Key and target are separate here, because a tool tip's key differs from its control's name. The
// target may be an array element, such as cmdPrimeInjectors[1].
#define LT_TOOLTIP(key, target) \
    TextKey{#key, nullptr, [](frmLumiTerm& w, const QString& t) { w.target->setToolTip(t); }}
// clang-format on

// The block's keys in the order they are fetched.
const std::vector<TextKey>& textKeys() {
    // Built once and shared by TextKeys, MessageKeys, MessageText and TranslateCaptions. The order
    // counts where two keys set the same control, as the later text wins; lblRemoveInjectorTip is
    // such a control.
    static const std::vector<TextKey> keys = {
        {"Me.Caption", nullptr, [](frmLumiTerm& w, const QString& t) { w.setWindowTitle(t); }},
        LT_MESSAGE(sVerifyingCommunication),
        LT_MESSAGE(sTurnOnTheLuminometer),
        LT_MESSAGE(sSoftwareWithoutLuminometer),
        LT_MESSAGE(sEstablishCommunication),
        LT_MESSAGE(sTheComPortSelected),
        LT_MESSAGE(sCannotTalkWithLuminometer),
        LT_MESSAGE(sUntilDifferentComPortIsSelected),
        LT_MESSAGE(sCannotSaveComPortSetting),
        LT_MESSAGE(sToEnableCommunication),
        LT_MESSAGE(sCableIsConnected),
        LT_MESSAGE(sLuminometerNotResponding),
        LT_MESSAGE(sIfLuminometerIsPoweredOn),
        LT_MESSAGE(sCableConnectedToWrongPort),
        LT_MESSAGE(sWantToChangeSelection),
        LT_MESSAGE(sStillNoCommunication),
        LT_MESSAGE(sMaintenanceReminder),
        LT_MESSAGE(sMaintenanceRequired1),
        LT_MESSAGE(sMaintenanceRequired2),
        LT_MESSAGE(sMaintenanceRequired3),
        LT_MESSAGE(sMaintenanceRequired4),
        // Flushing.
        LT_CAPTION(fraFlushInjectors),
        {"lblRemoveInjectorTips", nullptr,
         [](frmLumiTerm& w, const QString& t) {
             // The one-injector label says the same until its own key comes.
             w.lblRemoveInjectorTip->setText(t);
             w.lblRemoveInjectorTips->setText(t);
         }},
        LT_CAPTION(lblFlushInjectors3xEach),
        LT_CAPTION(lblFlushIntoWaste),
        LT_CAPTION(cmdBeginFlushingInjectors),
        LT_CAPTION(lblNumberOfFlushCycles),
        {"sExitWindow", &frmLumiTerm::sExitWindow,
         [](frmLumiTerm& w, const QString& t) { w.cmdDonePrimingInjectors->setText(t); }},
        {"sAbortFlush", &frmLumiTerm::sAbortFlush,
         [](frmLumiTerm& w, const QString& t) { w.cmdDoneFlushingInjectors->setText(t); }},
        LT_MESSAGE(sFlushAbandoned),
        LT_MESSAGE(sEmptyWasteContainer),
        LT_MESSAGE(sFlushingInProgress),
        LT_MESSAGE(sFlushingCompleted),
        LT_MESSAGE(sFlushingTerminated),
        LT_MESSAGE(sFlushingAbandonedStatus),
        LT_MESSAGE(sFlushingCancelled),
        LT_MESSAGE(sErrorEjectingTray),
        // Priming.
        LT_CAPTION(fraPrimeInjectors),
        LT_CAPTION(lblInsertInletTubingIntoBottle),
        LT_CAPTION(lblRemoveInjectorTip),
        LT_CAPTION(lblPrimeIntoWasteContainer),
        LT_CAPTION(lblReturnInjectorTip),
        {"cmdPrimeInjectorsOnce", nullptr,
         [](frmLumiTerm& w, const QString& t) {
             // One text serves three places: the button in the priming frame, the first tab of the
             // panel for two injectors and the button of the panel for one.
             w.cmdPrimeInjectorsOnce->setText(t);
             w.SSTabInjectorMaintenance->setTabText(0, t);
             w.cmdPrimeInjector->setText(t);
         }},
        LT_MESSAGE(sPrimingAbandoned),
        LT_MESSAGE(sErrorPreparingToPrime),
        LT_MESSAGE(sPrimeIntoWasteContainer),
        LT_MESSAGE(sPrimingCompleted),
        LT_MESSAGE(sPrimingCancelled),
        LT_MESSAGE(sErrorDuringPriming),
        LT_MESSAGE(sReversePurgeCompleted),
        LT_MESSAGE(sReversePurgeCancelled),
        LT_MESSAGE(sErrorDuringReversePurge),
        LT_MESSAGE(sReversePurgeAbandoned),
        // Auto-sense, tabs and tool tips.
        LT_CAPTION(lblAutoSenseInjectors),
        LT_CAPTION(cmdAutoSenseInjectors),
        LT_CAPTION(lblPrepareInjectors),
        {"sReversePurge", nullptr,
         [](frmLumiTerm& w, const QString& t) {
             // setTabText counts from 0 in the order in which buildInjectorPanels adds the tabs:
             // prime 0, reverse purge 1, flush 2.
             w.SSTabInjectorMaintenance->setTabText(1, t);
             w.cmdReversePurgeInjector->setText(t);
         }},
        {"sFlush", nullptr,
         [](frmLumiTerm& w, const QString& t) {
             w.SSTabInjectorMaintenance->setTabText(2, t);
             w.cmdFlushInjector->setText(t);
         }},
        {"fraInjectorMaintenance2ToolTipText", nullptr,
         [](frmLumiTerm& w, const QString& t) {
             w.fraInjectorMaintenance[2]->setToolTip(t);
             w.SSTabInjectorMaintenance->setToolTip(t);
             w.fraInjectorMaintenance[1]->setToolTip(t);
         }},
        LT_TOOLTIP(cmdPrimeInjectors1ToolTipText, cmdPrimeInjectors[1]),
        LT_TOOLTIP(cmdPrimeInjectors2ToolTipText, cmdPrimeInjectors[2]),
        LT_TOOLTIP(cmdPrimeInjectors3ToolTipText, cmdPrimeInjectors[3]),
        LT_TOOLTIP(cmdReversePurgeInjectors1ToolTipText, cmdReversePurgeInjectors[1]),
        LT_TOOLTIP(cmdReversePurgeInjectors2ToolTipText, cmdReversePurgeInjectors[2]),
        LT_TOOLTIP(cmdReversePurgeInjectors3ToolTipText, cmdReversePurgeInjectors[3]),
        LT_TOOLTIP(cmdFlushInjectors1ToolTipText, cmdFlushInjectors[1]),
        LT_TOOLTIP(cmdFlushInjectors2ToolTipText, cmdFlushInjectors[2]),
        LT_TOOLTIP(cmdFlushInjectors3ToolTipText, cmdFlushInjectors[3]),
        LT_TOOLTIP(cmdPrimeInjectorToolTipText, cmdPrimeInjector),
        LT_TOOLTIP(cmdReversePurgeInjectorToolTipText, cmdReversePurgeInjector),
        LT_TOOLTIP(cmdFlushInjectorToolTipText, cmdFlushInjector),
        {"sInjector1", nullptr,
         [](frmLumiTerm& w, const QString& t) {
             // The loop runs over pointers to the member arrays, so the real buttons are reached
             // and not copies of the arrays. Index 1 is the first injector, 2 the second and 3
             // both; buildInjectorPanels makes no button for index 0.
             for (auto* buttons :
                  {&w.cmdPrimeInjectors, &w.cmdReversePurgeInjectors, &w.cmdFlushInjectors})
                 (*buttons)[1]->setText(t);
         }},
        {"sInjector2", nullptr,
         [](frmLumiTerm& w, const QString& t) {
             for (auto* buttons :
                  {&w.cmdPrimeInjectors, &w.cmdReversePurgeInjectors, &w.cmdFlushInjectors})
                 (*buttons)[2]->setText(t);
         }},
        {"sBothInjectors", nullptr,
         [](frmLumiTerm& w, const QString& t) {
             for (auto* buttons :
                  {&w.cmdPrimeInjectors, &w.cmdReversePurgeInjectors, &w.cmdFlushInjectors})
                 (*buttons)[3]->setText(t);
         }},
        // The window's own captions.
        LT_CAPTION(lblPrepareInjector),
        LT_CAPTION(lblHandsOffExcel),
        LT_CAPTION(lblProgressOnRun),
        LT_CAPTION(cmdEjectTray),
        LT_CAPTION(cmdOptions),
        {"sStart", &frmLumiTerm::sStart,
         [](frmLumiTerm& w, const QString& t) { w.cmdStartCancel->setText(t); }},
        LT_MESSAGE(cmdCancel),
        LT_CAPTION(lblTest),
        LT_CAPTION(lblOperator),
        LT_CAPTION(lblNotes),
        LT_CAPTION(lblStatus),
        LT_CAPTION(lblPlateNo),
        // Messages of the status line, the connect routine and the run.
        LT_MESSAGE(sDebug),
        LT_MESSAGE(sWarning),
        LT_MESSAGE(sError),
        LT_MESSAGE(sCommunicationsError),
        LT_MESSAGE(sCannotOpenComPort),
        LT_MESSAGE(sLuminometerIsNotCommunicating),
        LT_MESSAGE(sErrorDuringEjectTray),
        LT_MESSAGE(sCannotEjectTrayWithLidOpen),
        LT_MESSAGE(sEjectingTheTray),
        LT_MESSAGE(sCannotReadInterrupters),
        LT_MESSAGE(sFatalErrorDuringStart),
        LT_MESSAGE(sPleaseCloseTheLid),
        LT_MESSAGE(sCannotStartWithLidOpen),
        LT_MESSAGE(sFatalErrorEjectingTray),
        LT_MESSAGE(sErrorInParameterSetup),
        LT_MESSAGE(sStartingTheProtocol),
        LT_MESSAGE(sHeadOrTrayMotionFailure),
        LT_MESSAGE(sComponentsAreNotMoving),
        LT_MESSAGE(sFailureCausedByResidue),
        LT_MESSAGE(sRemedyIsToCleanComponents),
        LT_MESSAGE(sForCleaningInstructions),
        LT_MESSAGE(sClickAndThenSelect),
        LT_MESSAGE(sInternalError),
        LT_MESSAGE(sRunAbandoned),
        LT_MESSAGE(sNoInjectorsAreAvailable),
        LT_MESSAGE(sOneInjectorIsNeeded),
        LT_MESSAGE(sRequestedInjectorUnavailable),
        LT_MESSAGE(sInjector2IsNeeded),
        LT_MESSAGE(sInjectorNumber),
        LT_MESSAGE(sIsNotPrimed),
        LT_MESSAGE(sNotEnoughInjectorsAreAvailable),
        LT_MESSAGE(s2NeededButNoneAvailable),
        LT_MESSAGE(s2NeededButOnlyOneAvailable),
        LT_MESSAGE(sPlateCancelledBeforeRun1),
        LT_MESSAGE(sPlateCancelledBeforeRun),
        LT_MESSAGE(sWaitingThroughIncubationDelay),
        LT_MESSAGE(sSeconds),
        LT_MESSAGE(sStartingRunNumber),
        LT_MESSAGE(sRunNumberStarting),
        LT_MESSAGE(sRun),
        LT_MESSAGE(sRuns),
        LT_MESSAGE(sLaterRunsCancelled),
        LT_MESSAGE(sRunCancelledAtYourRequest),
        LT_MESSAGE(sNonInjectionProtocolRunningWithoutMicroplate),
        LT_MESSAGE(sNoStartInjectionProtocolWithoutMicroplate),
        LT_MESSAGE(sDataCollectionForRun),
        LT_MESSAGE(sCollectionIsComplete),
        LT_MESSAGE(sPlateCompletedRunNumber),
        LT_MESSAGE(sCompletedSuccessfully),
        LT_MESSAGE(sRunNumber),
        LT_MESSAGE(sFailed),
        LT_MESSAGE(sCancelled),
        LT_MESSAGE(sWaitingThroughInterRunDelay),
        LT_MESSAGE(sInterRunDelayOfSeconds),
        LT_MESSAGE(sStartAbandoned),
        LT_MESSAGE(sSomeDataDiscarded),
        LT_MESSAGE(sNoWellsAreSelected),
        LT_MESSAGE(sNoSuperProtocolAsSubProtocol),
        LT_MESSAGE(sSpreadsheetApplicationEnded),
        LT_MESSAGE(sDarkReadingUnusable),
        LT_MESSAGE(sDarkReadingsUnusable),
        LT_MESSAGE(sLuminometerSilent),
    };
    return keys;
}

#undef LT_MESSAGE
#undef LT_CAPTION
#undef LT_TOOLTIP

} // namespace

// Lists the keys in the order TranslateCaptions fetches them, whether they end in a member, in a
// control or in both.
QStringList frmLumiTerm::TextKeys() {
    QStringList keys;
    for (const TextKey& key : textKeys())
        keys << QLatin1String(key.key);
    return keys;
}

// Lists just the keys whose text is kept in a member, so MessageText gives a non-null pointer for
// each key returned here.
QStringList frmLumiTerm::MessageKeys() {
    QStringList keys;
    for (const TextKey& key : textKeys())
        if (key.message)
            keys << QLatin1String(key.key);
    return keys;
}

// Searches the table from the top and returns the address of the member inside this window, so the
// pointer is good only as long as the window lives. An unknown key, or one that only sets a
// control, gives null.
QString* frmLumiTerm::MessageText(const QString& key) {
    for (const TextKey& entry : textKeys())
        if (entry.message && key == QLatin1String(entry.key))
            return &(this->*entry.message);
    return nullptr;
}

// Fetches each text once and hands it to the member, the controls or both. The controls must exist
// by then, since the apply functions use them unchecked; buildControls has made them in the
// constructor, before Form_Load calls this.
void frmLumiTerm::TranslateCaptions() {
    // Without the block nothing is touched: the controls keep their design captions and the
    // members what they held.
    if (!modXlate::SelectBlock(QStringLiteral("frmLumiTerm")))
        return;
    modXlate::InitializeBlock();
    for (const TextKey& entry : textKeys()) {
        // A new string for each key, so one key's text can never be carried over to the next.
        QString text;
        modXlate::GetText(QLatin1String(entry.key), text);
        if (entry.message)
            this->*entry.message = text;
        if (entry.apply)
            entry.apply(*this, text);
    }
    modXlate::EndBlock();
}

// ---- The window ------------------------------------------------------------------------

frmLumiTerm& frmLumiTerm::Instance() {
    // Creating the window neither shows nor loads it: Form_Load follows with the first show event,
    // and the connection dialogue after that.
    if (!theWindow())
        theWindow() = new frmLumiTerm;
    return *theWindow();
}

bool frmLumiTerm::IsLoaded() {
    return !theWindow().isNull();
}

void frmLumiTerm::Unload() {
    // Routines of this window that are still on the stack find their own QPointer null after their
    // box or dialog returns, and leave without touching a member.
    delete theWindow().data();
}

// Replaces the whole set at once. To change a single entry, start from a copy of Protocols() and
// pass that in.
void frmLumiTerm::SetProtocolWindows(ProtocolWindows windows) {
    protocolWindows() = std::move(windows);
}

// An entry may be empty, so callers test it before the call, as Form_Activate does with
// ShowStartDialog.
const frmLumiTerm::ProtocolWindows& frmLumiTerm::Protocols() {
    return protocolWindows();
}

frmLumiTerm::frmLumiTerm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmLumiTerm"));
    // The layout made in here is what minimumSizeHint is worked out from, so the resize has to
    // come after it.
    buildControls();
    // As low as its controls allow: the office's windows go below it.
    resize(DesignWidth, minimumSizeHint().height());
}

namespace {

// Makes a child control and gives it the object name by which findChild and style sheets reach it.
// The choice between setText and setTitle is made at compile time, so a class that has neither,
// such as QProgressBar, still compiles; its design text is then ignored.
template <typename Control>
Control* named(QWidget* parent, const QString& name, const QString& designText = {}) {
    auto* control = new Control(parent);
    control->setObjectName(name);
    if constexpr (std::is_base_of_v<QLabel, Control> || std::is_base_of_v<QAbstractButton, Control>)
        control->setText(designText);
    else if constexpr (std::is_base_of_v<QGroupBox, Control>)
        control->setTitle(designText);
    return control;
}

} // namespace

// Creates the controls with English design texts, which stand until TranslateCaptions replaces
// them, and then puts them into the layouts. connectInjectorMaintenance is called at the very end,
// when all the controls exist.
void frmLumiTerm::buildControls() {
    // Operator fields.
    lblTest = named<QLabel>(this, QStringLiteral("lblTest"), QStringLiteral("Experiment:"));
    lblOperator = named<QLabel>(this, QStringLiteral("lblOperator"), QStringLiteral("Operator:"));
    lblPlateNo = named<QLabel>(this, QStringLiteral("lblPlateNo"), QStringLiteral("Plate No.:"));
    lblNotes = named<QLabel>(this, QStringLiteral("lblNotes"), QStringLiteral("Notes:"));
    txtTest = named<QLineEdit>(this, QStringLiteral("txtTest"));
    txtOperator = named<QLineEdit>(this, QStringLiteral("txtOperator"));
    txtPlateNo = named<QLineEdit>(this, QStringLiteral("txtPlateNo"));
    txtNotes = named<QLineEdit>(this, QStringLiteral("txtNotes"));
    auto* fields = new QGridLayout;
    fields->addWidget(lblTest, 0, 0);
    fields->addWidget(txtTest, 0, 1);
    fields->addWidget(lblOperator, 0, 2);
    fields->addWidget(txtOperator, 0, 3);
    fields->addWidget(lblPlateNo, 1, 0);
    fields->addWidget(txtPlateNo, 1, 1);
    fields->addWidget(lblNotes, 1, 2);
    fields->addWidget(txtNotes, 1, 3);
    // Spare width goes to the two columns of entry fields in the ratio 1 to 2, so of 300 extra
    // pixels Operator and Notes get about 200.
    fields->setColumnStretch(1, 1);
    fields->setColumnStretch(3, 2);

    // Run controls.
    cmdStartCancel =
        named<QPushButton>(this, QStringLiteral("cmdStartCancel"), QStringLiteral("Start"));
    cmdStartCancel->setMinimumSize(140, 48);
    QFont big = cmdStartCancel->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    cmdStartCancel->setFont(big);
    cmdOptions = named<QPushButton>(this, QStringLiteral("cmdOptions"), QStringLiteral("Options"));
    cmdEjectTray =
        named<QPushButton>(this, QStringLiteral("cmdEjectTray"), QStringLiteral("Eject Tray"));
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdStartCancel);
    buttons->addWidget(cmdOptions);
    buttons->addWidget(cmdEjectTray);
    buttons->addStretch(1);
    // The window is the context object of the connection, which ends with it, so the lambda cannot
    // run on a deleted window.
    connect(cmdStartCancel, &QPushButton::clicked, this, [this] { cmdStartCancel_Click(); });
    connect(cmdOptions, &QPushButton::clicked, this, [this] { cmdOptions_Click(); });
    // The wizard's template choice disables Options until the editor has
    // loaded the new protocol.
    frmProtocolCreationWizard::SetOptionsButtonSwitch(
        [window = QPointer<frmLumiTerm>(this)](bool enabled) {
            // The wizard keeps this function and can call it after the window has gone; the
            // guarded pointer then makes the call do nothing.
            if (window)
                window->cmdOptions->setEnabled(enabled);
        });
    // No protocol is loaded yet.
    cmdStartCancelConfigure(QStringLiteral("Disable"));

    // Status line.
    lblStatus = named<QLabel>(this, QStringLiteral("lblStatus"), QStringLiteral("Status:"));
    lstStatusLine = named<QListWidget>(this, QStringLiteral("lstStatusLine"));
    lstStatusLine->setSelectionMode(QAbstractItemView::NoSelection);
    lstStatusLine->setFocusPolicy(Qt::NoFocus);
    lstStatusLine->setAutoFillBackground(true);
    // A few lines: the newest line is always scrolled into view.
    lstStatusLine->setMinimumHeight(3 * lstStatusLine->fontMetrics().height() + 8);
    // With a line height of 16 pixels the list stays between 3 * 16 + 8 = 56 and 4 * 16 + 8 = 72
    // pixels, however high the window is made.
    lstStatusLine->setMaximumHeight(4 * lstStatusLine->fontMetrics().height() + 8);

    // Instrument status.
    Label1 = named<QLabel>(this, QStringLiteral("Label1"), QStringLiteral("Instrument status:"));
    lblK731InstrumentStatusString =
        named<QLabel>(this, QStringLiteral("lblK731InstrumentStatusString"));
    lblK731InstrumentStatusString->setFrameShape(QFrame::StyledPanel);
    lblK731InstrumentStatusString->setMinimumWidth(160);

    // Run progress.
    fraRunProgress = named<QGroupBox>(this, QStringLiteral("fraRunProgress"));
    lblProgressOnRun = named<QLabel>(fraRunProgress, QStringLiteral("lblProgressOnRun"),
                                     QStringLiteral("Progress on run:"));
    prgRunProgress = named<QProgressBar>(fraRunProgress, QStringLiteral("prgRunProgress"));
    prgRunProgress->setRange(0, 100);
    prgRunProgress->setValue(0);
    lblHandsOffExcel = named<QLabel>(fraRunProgress, QStringLiteral("lblHandsOffExcel"),
                                     QStringLiteral("Hands off the spreadsheet during a run."));
    auto* progress = new QHBoxLayout(fraRunProgress);
    progress->setContentsMargins(6, 2, 6, 2);
    progress->addWidget(lblProgressOnRun);
    progress->addWidget(prgRunProgress, 1);
    progress->addWidget(lblHandsOffExcel, 2);

    // Diagnostic frame area: kept, never shown.
    fraFrameDiagnostics = named<QWidget>(this, QStringLiteral("fraFrameDiagnostics"));
    auto* diagnostics = new QGridLayout(fraFrameDiagnostics);
    for (int i = 0; i < 4; ++i) {
        txtFrameHistory[i] =
            named<QLineEdit>(fraFrameDiagnostics, QStringLiteral("txtFrameHistory%1").arg(i));
        diagnostics->addWidget(txtFrameHistory[i], i, 0, 1, 2);
    }
    // Each entry gives the addresses of two member pointers for the loop to fill. The object names
    // are made of "lbl" or "txt" and the name, so "Row" gives lblRow and txtRow, the same as the
    // members.
    const struct {
        QLineEdit** field;
        QLabel** label;
        const char* name;
        const char* caption;
    } frameFields[] = {
        {&txtRow, &lblRow, "Row", "Row"},
        {&txtCol, &lblCol, "Col", "Column"},
        {&txtRecipeID, &lblRecipeID, "RecipeID", "Recipe"},
        {&txtReadRequestID, &lblReadRequestID, "ReadRequestID", "Read request"},
        {&txtSensorID, &lblSensorID, "SensorID", "Sensor"},
        {&txtTimestamp, &lblTimestamp, "Timestamp", "Time stamp"},
        {&txtMeasurements, &lblMeasurements, "Measurements", "Measurements"},
        {&txtTemperature, &lblTemperature, "Temperature", "Temperature"},
        {&txtLastRow, &lblLastRow, "LastRow", "Last row"},
    };
    // Rows 0 to 3 of the grid hold the four history fields, so the labelled fields begin at row 4.
    int row = 4;
    for (const auto& field : frameFields) {
        *field.label =
            named<QLabel>(fraFrameDiagnostics, QStringLiteral("lbl") + QLatin1String(field.name),
                          QLatin1String(field.caption));
        *field.field = named<QLineEdit>(fraFrameDiagnostics,
                                        QStringLiteral("txt") + QLatin1String(field.name));
        diagnostics->addWidget(*field.label, row, 0);
        diagnostics->addWidget(*field.field, row, 1);
        ++row;
    }
    fraFrameDiagnostics->setVisible(false);

    // Has to run before the layouts below: besides the holder it returns, it creates
    // fraPrimeInjectors and fraFlushInjectors, which the top row takes in as items of their own.
    QWidget* panels = buildInjectorPanels();

    // The window is laid out compactly, so that the office's windows placed
    // below it start above the middle of the screen: the operator fields,
    // the status line and the instrument's status at the left; the run
    // buttons beside them; the injector panel beside the buttons (and, while
    // they go on, the priming and flushing steps beside it); the run's
    // progress along the bottom.
    auto* statusArea = new QGridLayout;
    statusArea->addWidget(lblStatus, 0, 0, Qt::AlignTop);
    statusArea->addWidget(lstStatusLine, 0, 1);
    statusArea->addWidget(Label1, 1, 0);
    statusArea->addWidget(lblK731InstrumentStatusString, 1, 1);
    statusArea->setRowStretch(0, 1);
    auto* left = new QVBoxLayout;
    left->addLayout(fields);
    left->addLayout(statusArea, 1);
    auto* top = new QHBoxLayout;
    // The only item of the row with a stretch factor, so spare width goes to the fields and the
    // status line while the buttons and panels keep the width they ask for.
    top->addLayout(left, 1);
    top->addLayout(buttons);
    top->addWidget(panels, 0, Qt::AlignTop);
    top->addWidget(fraPrimeInjectors, 0, Qt::AlignTop);
    top->addWidget(fraFlushInjectors, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(fraRunProgress);
    layout->addWidget(fraFrameDiagnostics);
    setStatusLineColor(QApplication::palette().color(QPalette::Base));
    connectInjectorMaintenance();
}

// Puts the maintenance panels into one holder and makes the two step frames as children of the
// window itself. The panels start hidden; ShowPumpPanel or ShowPumpsUnknown later picks the one to
// show. The caller lays out the returned holder.
QWidget* frmLumiTerm::buildInjectorPanels() {
    auto* holder = new QWidget(this);
    // Never squeezed: the window grows to show the panel whole.
    holder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < PumpPanelCount; ++i) {
        fraInjectorMaintenance[i] =
            named<QFrame>(holder, QStringLiteral("fraInjectorMaintenance%1").arg(i));
        fraInjectorMaintenance[i]->setFrameShape(QFrame::StyledPanel);
        // An explicit hiding is what isHidden reports, and ShowPumpPanel and VisiblePumpPanel go
        // by isHidden. It holds even while the window itself is not on the screen.
        fraInjectorMaintenance[i]->setVisible(false);
        stack->addWidget(fraInjectorMaintenance[i]);
    }

    // Panel 0: no initialised injector, nothing to maintain.
    new QVBoxLayout(fraInjectorMaintenance[0]);

    // Panel 1: one injector, a button for each step.
    lblPrepareInjector =
        named<QLabel>(fraInjectorMaintenance[1], QStringLiteral("lblPrepareInjector"),
                      QStringLiteral("Prepare the injector:"));
    cmdPrimeInjector = named<QPushButton>(
        fraInjectorMaintenance[1], QStringLiteral("cmdPrimeInjector"), QStringLiteral("Prime"));
    cmdReversePurgeInjector =
        named<QPushButton>(fraInjectorMaintenance[1], QStringLiteral("cmdReversePurgeInjector"),
                           QStringLiteral("Reverse purge"));
    cmdFlushInjector = named<QPushButton>(
        fraInjectorMaintenance[1], QStringLiteral("cmdFlushInjector"), QStringLiteral("Flush"));
    auto* one = new QGridLayout(fraInjectorMaintenance[1]);
    one->addWidget(lblPrepareInjector, 0, 0, 1, 3);
    one->addWidget(cmdPrimeInjector, 1, 0);
    one->addWidget(cmdReversePurgeInjector, 1, 1);
    one->addWidget(cmdFlushInjector, 1, 2);

    // Panel 2: two injectors, a tab for each step with a button for
    // injector 1, injector 2 and both.
    lblPrepareInjectors =
        named<QLabel>(fraInjectorMaintenance[2], QStringLiteral("lblPrepareInjectors"),
                      QStringLiteral("Prepare the injectors:"));
    SSTabInjectorMaintenance =
        named<QTabWidget>(fraInjectorMaintenance[2], QStringLiteral("SSTabInjectorMaintenance"));
    // The order of these entries fixes the tab numbers. Moving one means changing the numbers
    // given to setTabText in the text table as well.
    const struct {
        std::array<QPushButton*, 4>* buttons;
        const char* name;
        const char* designCaption;
    } steps[] = {
        {&cmdPrimeInjectors, "cmdPrimeInjectors", "Prime"},
        {&cmdReversePurgeInjectors, "cmdReversePurgeInjectors", "Reverse purge"},
        {&cmdFlushInjectors, "cmdFlushInjectors", "Flush"},
    };
    // Index 0 is a filler, because the buttons are numbered from 1: button 3 of the first step is
    // named cmdPrimeInjectors3 and reads "Both".
    const char* designCaptions[] = {"", "Injector 1", "Injector 2", "Both"};
    for (const auto& step : steps) {
        auto* tab = new QWidget;
        auto* row = new QHBoxLayout(tab);
        row->setContentsMargins(4, 4, 4, 4);
        for (int i = 1; i <= 3; ++i) {
            (*step.buttons)[i] =
                named<QPushButton>(tab, QLatin1String(step.name) + QString::number(i),
                                   QLatin1String(designCaptions[i]));
            row->addWidget((*step.buttons)[i]);
        }
        SSTabInjectorMaintenance->addTab(tab, QLatin1String(step.designCaption));
    }
    auto* two = new QVBoxLayout(fraInjectorMaintenance[2]);
    two->addWidget(lblPrepareInjectors);
    two->addWidget(SSTabInjectorMaintenance);

    // Panel 3: the injectors are not known.
    lblAutoSenseInjectors =
        named<QLabel>(fraInjectorMaintenance[3], QStringLiteral("lblAutoSenseInjectors"),
                      QStringLiteral("The injectors fitted are not known."));
    lblAutoSenseInjectors->setWordWrap(true);
    cmdAutoSenseInjectors =
        named<QPushButton>(fraInjectorMaintenance[3], QStringLiteral("cmdAutoSenseInjectors"),
                           QStringLiteral("Sense the injectors"));
    auto* sense = new QVBoxLayout(fraInjectorMaintenance[3]);
    sense->addWidget(lblAutoSenseInjectors);
    sense->addWidget(cmdAutoSenseInjectors);

    // Priming and flushing frames: shown by the injector maintenance while
    // it primes or flushes.
    fraPrimeInjectors = named<QGroupBox>(this, QStringLiteral("fraPrimeInjectors"),
                                         QStringLiteral("Prime injectors"));
    lblInsertInletTubingIntoBottle =
        named<QLabel>(fraPrimeInjectors, QStringLiteral("lblInsertInletTubingIntoBottle"));
    lblRemoveInjectorTip = named<QLabel>(fraPrimeInjectors, QStringLiteral("lblRemoveInjectorTip"));
    lblPrimeIntoWasteContainer =
        named<QLabel>(fraPrimeInjectors, QStringLiteral("lblPrimeIntoWasteContainer"));
    lblReturnInjectorTip = named<QLabel>(fraPrimeInjectors, QStringLiteral("lblReturnInjectorTip"));
    cmdPrimeInjectorsOnce =
        named<QPushButton>(fraPrimeInjectors, QStringLiteral("cmdPrimeInjectorsOnce"));
    cmdDonePrimingInjectors =
        named<QPushButton>(fraPrimeInjectors, QStringLiteral("cmdDonePrimingInjectors"));
    auto* prime = new QGridLayout(fraPrimeInjectors);
    prime->setContentsMargins(6, 2, 6, 4);
    prime->setVerticalSpacing(1);
    prime->addWidget(lblInsertInletTubingIntoBottle, 0, 0, 1, 2);
    prime->addWidget(lblRemoveInjectorTip, 1, 0, 1, 2);
    prime->addWidget(lblPrimeIntoWasteContainer, 2, 0, 1, 2);
    prime->addWidget(lblReturnInjectorTip, 3, 0, 1, 2);
    prime->addWidget(cmdPrimeInjectorsOnce, 4, 0);
    prime->addWidget(cmdDonePrimingInjectors, 4, 1);
    // Hidden explicitly, because fitStepFrames adds the width of each step frame that does not
    // count as hidden.
    fraPrimeInjectors->setVisible(false);

    fraFlushInjectors = named<QGroupBox>(this, QStringLiteral("fraFlushInjectors"),
                                         QStringLiteral("Flush injectors"));
    lblRemoveInjectorTips =
        named<QLabel>(fraFlushInjectors, QStringLiteral("lblRemoveInjectorTips"));
    lblFlushInjectors3xEach =
        named<QLabel>(fraFlushInjectors, QStringLiteral("lblFlushInjectors3xEach"));
    lblFlushIntoWaste = named<QLabel>(fraFlushInjectors, QStringLiteral("lblFlushIntoWaste"));
    lblNumberOfFlushCycles =
        named<QLabel>(fraFlushInjectors, QStringLiteral("lblNumberOfFlushCycles"));
    cmdBeginFlushingInjectors =
        named<QPushButton>(fraFlushInjectors, QStringLiteral("cmdBeginFlushingInjectors"));
    cmdDoneFlushingInjectors =
        named<QPushButton>(fraFlushInjectors, QStringLiteral("cmdDoneFlushingInjectors"));
    auto* flush = new QGridLayout(fraFlushInjectors);
    flush->setContentsMargins(6, 2, 6, 4);
    flush->setVerticalSpacing(1);
    flush->addWidget(lblRemoveInjectorTips, 0, 0, 1, 2);
    flush->addWidget(lblFlushInjectors3xEach, 1, 0, 1, 2);
    flush->addWidget(lblFlushIntoWaste, 2, 0, 1, 2);
    updNumberOfFlushCycles = new QSpinBox(fraFlushInjectors);
    updNumberOfFlushCycles->setObjectName(QStringLiteral("updNumberOfFlushCycles"));
    flush->addWidget(lblNumberOfFlushCycles, 3, 0);
    flush->addWidget(updNumberOfFlushCycles, 3, 1);
    flush->addWidget(cmdBeginFlushingInjectors, 4, 0);
    flush->addWidget(cmdDoneFlushingInjectors, 4, 1);
    fraFlushInjectors->setVisible(false);
    // The filters go in after the frames were hidden above. The window has no layout yet at this
    // point, and fitStepFrames, which the filter calls, uses layout() without a test.
    fraPrimeInjectors->installEventFilter(this);
    fraFlushInjectors->installEventFilter(this);
    return holder;
}

// Catches the showing and hiding of the two step frames whoever causes it, so the code that opens
// or closes a frame need not resize the window. The event itself is not consumed: it goes on to
// the frame.
bool frmLumiTerm::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == fraPrimeInjectors || watched == fraFlushInjectors) &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        fitStepFrames();
    return QWidget::eventFilter(watched, event);
}

// A priming or flushing frame goes beside the injector panel: the window
// widens by the frame's width, so that the operator fields and the status
// line keep theirs, as far as the screen allows; it narrows again when the
// frame closes.
void frmLumiTerm::fitStepFrames() {
    // Each call starts from the design width and not from the present one, so repeated calls do
    // not add up. One frame 300 pixels wide with a spacing of 6 gives DesignWidth + 306.
    int wanted = DesignWidth;
    for (QWidget* frame : {static_cast<QWidget*>(fraPrimeInjectors),
                           static_cast<QWidget*>(fraFlushInjectors)})
        if (!frame->isHidden())
            wanted += frame->sizeHint().width() + layout()->spacing();
    if (const QScreen* screen = Screen()) {
        // The frame's borders, from its left one: while the window manager
        // has yet to follow the window's last resize (a step frame just
        // closed), the frame's width is still the old one and the right
        // border would seem as wide as the difference.
        const int frameMargins = 2 * (geometry().x() - frameGeometry().x());
        // The free area leaves out the task bar and the like. On 1920 free pixels with side
        // borders of 8 the window becomes at most 1904 wide, so that its borders fit too.
        wanted = std::min(wanted, screen->availableGeometry().width() - frameMargins);
    }
    // The window's least size follows the frames shown before it is resized.
    layout()->invalidate();
    layout()->activate();
    // The least width wins over the screen's limit, so controls are not squeezed below their
    // minimum even on a narrow screen. The height is left as it is.
    resize(std::max(wanted, minimumSizeHint().width()), height());
    if (isVisible())
        ui::KeepOnScreen(*this);
}

// ---- Loading and first activation ------------------------------------------------------

void frmLumiTerm::Form_Load() {
    // showEvent calls this at every show, but the rest may run only once: a second pass would
    // overwrite an operator name typed in meanwhile and clear RunInProgress in the middle of a
    // run.
    if (loaded_)
        return;
    loaded_ = true;
    frmMain& main = MainWindow();
    setWindowIcon(main.windowIcon());
    txtOperator->setText(main.OperatorName);
    modQlon::RunInProgress = false;
    TranslateCaptions();
}

// The window lives until the program ends: its close box does nothing (no
// menu would bring it back, and with it Start).
void frmLumiTerm::closeEvent(QCloseEvent* event) {
    event->ignore();
}

// Loading comes before the base class's handling, so the icon, operator name and translated
// captions are set by the time the window appears.
void frmLumiTerm::showEvent(QShowEvent* event) {
    Form_Load();
    QWidget::showEvent(event);
    // The zero timer lets this event finish first and runs Form_Activate from the event loop,
    // since its boxes would otherwise block inside the show event. Tag stays empty until then, so
    // two quick shows can queue two calls; the second ends at the test there.
    if (Tag.isEmpty())
        QTimer::singleShot(0, this, &frmLumiTerm::Form_Activate);
}

void frmLumiTerm::Form_Activate() {
    if (!Tag.isEmpty())
        return;
    // Set before a box can open: a nested event loop may deliver another queued call or show
    // event, which then finds the tag and does nothing.
    Tag = QStringLiteral("Active");
    // connectionDialogue opens boxes and a port dialog, and the window may be deleted while one of
    // them is open.
    QPointer<frmLumiTerm> alive(this);
    placeOffice();
    connectionDialogue();
    // D: on every path, the start dialog, with this window (and its Start)
    // on the screen whatever came before.
    if (!alive)
        return;
    if (!isVisible())
        show();
    StatusLineClear();
    if (Protocols().ShowStartDialog)
        Protocols().ShowStartDialog();
}

// A: the office's windows go beside and below this one: the office's size
// and place follow from the screen this window leaves free. The heights are
// worked out, not tried on the window: hiding and showing it again while the
// window manager is still taking it on could leave it off the screen.
void frmLumiTerm::placeOffice() {
    // Without an office there is nothing to place, and Form_Activate goes on to the connection all
    // the same.
    if (!modExcel::ExcelApp)
        return;
    const int savedHeight = height();
    try {
        // Excel refuses a new size or position while its window is maximised or minimised, so the
        // normal state has to come first.
        modExcel::SetExcelWindowState(excel::xlNormal);
        const int screenHeight = Screen() ? Screen()->geometry().height() : savedHeight;
        // All in pixels: 400 twips are 400 / 15 = 26 in whole numbers, so a screen of 1080 and a
        // window of 300 leave 754. The lower bound of 1 keeps the height positive when the window
        // fills the screen.
        const int officeHeight = std::max(1, screenHeight - savedHeight - 400 / TwipsPerPixel);
        // The office is measured in points, hence the conversions. It becomes 5.5 % wider than
        // this window and takes nine tenths of the height left: 0.9 * 754 = 678.6 pixels' worth in
        // the example.
        modExcel::SetExcelWindowSize(1.055 * Common::PixelsToPointsX(width()),
                                     0.9 * Common::PixelsToPointsY(officeHeight));
        // The top edge goes 800 / 15 = 53 pixels below a line at this window's height, counted
        // from the top of the screen, which leaves room for the title bar and borders.
        modExcel::SetExcelPosition(2.5,
                                   Common::PixelsToPointsY(savedHeight + 800 / TwipsPerPixel));
        modExcel::ExcelApp->SetDisplayScrollBars(true);
        // Minimised last, so that the size and place just set are the ones the office returns to
        // when it is restored.
        modExcel::SetExcelWindowState(excel::xlMinimized);
    } catch (const excel::ExcelError& error) {
        // An office that refuses the placing costs a log entry and no more. Exceptions of other
        // kinds are not caught here.
        modLog::LogError(
            QStringLiteral(
                "in frmLumiTerm:Form_Activate, cannot lay out the spreadsheet windows: ") +
            error.description());
    }
}

// B: connect, or let the operator fix the instrument, choose another port or
// work without the instrument. The operator ends it: by a connection, by
// Cancel in the first box or by cancelling the port dialog.
void frmLumiTerm::connectionDialogue() {
    QPointer<frmLumiTerm> alive(this);
    // Counts the failed attempts made after the first box. It decides between the advice about the
    // cable and the question about another port.
    int retries = 0;
    StatusLineClear();
    StatusLineInfo(sVerifyingCommunication);

    // The probe: can the port be opened at all?
    serial::CommControl& port = MainWindow().comPort;
    // Opens the port and closes it again, because OpenPortAndConnect makes its settings only on a
    // closed port. If opening throws, this stays false and the loop below begins with the port
    // dialog.
    bool probeOpened = false;
    try {
        if (!port.PortOpen())
            port.SetPortOpen(true);
        probeOpened = port.PortOpen();
        if (probeOpened)
            port.SetPortOpen(false);
    } catch (const std::exception&) {
    }
    // A port that could not be opened is not tried again here, so the operator sees the box about
    // turning on the instrument without a communications error before it.
    if (probeOpened && ConnectToAlderaAndShowPumpMaintenance(true)) {
        maintenanceReminder();
        return;
    }
    if (!alive)
        return;

    if (ui::MsgBox(sTurnOnTheLuminometer + CRLF + sSoftwareWithoutLuminometer, ui::vbOKCancel,
                   sEstablishCommunication) == ui::vbCancel) {
        modMain::WorkingWithoutInstrument = true;
        return; // the reminder needs the instrument
    }
    // After OK, a port that opened is simply tried once more; one that did not open has to be
    // chosen anew first.
    bool choose = !probeOpened;
    // Left only by a return: the window has gone, the port dialog was cancelled or the connection
    // was made. Each pass makes one attempt.
    for (;;) {
        if (!alive)
            return;
        if (choose && !choosePort())
            return; // no reminder
        // Cleared again, so the port dialog comes once for each request and not before every later
        // attempt.
        choose = false;
        if (ConnectToAlderaAndShowPumpMaintenance(true)) {
            maintenanceReminder();
            return;
        }
        if (!alive)
            return;
        ++retries;
        // The first failure brings the advice about the cable and another attempt. From the second
        // on the operator is asked about the port, and No repeats the attempt with the same one.
        if (retries < 2) {
            ui::MsgBox(sToEnableCommunication + CRLF + sCableIsConnected, ui::vbOKOnly,
                       sLuminometerNotResponding);
            continue;
        }
        if (ui::MsgBox(sIfLuminometerIsPoweredOn + CRLF + sCableConnectedToWrongPort + CRLF +
                           sWantToChangeSelection,
                       ui::vbYesNo, sStillNoCommunication) == ui::vbYes) {
            try {
                // Closed so that the next attempt opens the chosen port: OpenPortAndConnect leaves
                // an open one as it is, and would go on talking through the old port.
                if (port.PortOpen())
                    port.SetPortOpen(false);
            } catch (const std::exception&) {
            }
            choose = true;
        }
    }
}

// B 4: the port dialog. False when the operator cancelled it.
bool frmLumiTerm::choosePort() {
    serial::CommControl& port = MainWindow().comPort;
    frmCommunicationSettings& dialog = frmCommunicationSettings::Instance();
    dialog.exec();
    // The dialog reports through its Tag and not through the result of exec: any value but "True"
    // counts as cancelled. The port keeps its number, and connectionDialogue ends without a
    // connection.
    if (dialog.Tag() != QLatin1String("True")) {
        ui::MsgBox(sTheComPortSelected + basic::Str(static_cast<int>(port.CommPort())) +
                       sCannotTalkWithLuminometer,
                   ui::vbOKOnly, sUntilDifferentComPortIsSelected);
        return false;
    }
    try {
        port.SetCommPort(static_cast<std::int16_t>(dialog.comPort()));
    } catch (const std::exception&) {
    }
    // False beforehand, so a registry call that throws ends like one that answers false: with a
    // log entry and a box.
    bool saved = false;
    try {
        // Stores the number the port reports, not the one picked in the dialog, so the setting
        // matches the port in use even if the port refused the new number. Writing under
        // HKEY_LOCAL_MACHINE normally needs administrator rights, so a failure is to be reckoned
        // with.
        saved = modRegistry::SetValueUnderKey(
            modRegistry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath, QStringLiteral("COM port"),
            QVariant::fromValue(static_cast<short>(port.CommPort())));
    } catch (const std::exception&) {
    }
    if (!saved) {
        modLog::LogError(
            QStringLiteral("in frmLumiTerm:Form_Activate, cannot save COM port setting under "
                           "HKEY_LOCAL_MACHINE\\") +
            modXlate::RegistryKeyPath);
        ui::MsgBox(sCannotSaveComPortSetting, ui::vbOKOnly);
    }
    // True even when the setting could not be saved: the chosen port is used for this session, and
    // only the next start does not know of it.
    return true;
}

// C: the maintenance reminder, every 30 days, counted in record 22.
void frmLumiTerm::maintenanceReminder() {
    // The counter is kept in the instrument, so without one it can be neither read nor written.
    if (modMain::WorkingWithoutInstrument)
        return;
    // One text for all three ways to fail: the reading, the writing and an exception from either.
    const QString cannotAccess =
        QStringLiteral("in frmLumiTerm:Form_Activate, cannot access PARAMETER_MAINTENANCE_DONE");
    try {
        modK731::RecordParameter record{};
        // These routines return the text of an error, so an empty string means success.
        if (!modK731::ReadRecordParameter(MaintenanceReminder::Parameter, record).isEmpty()) {
            modLog::LogError(cannotAccess);
            return;
        }
        // Holds something only when the reminder is to be shown, and that value is then the record
        // to write back after the box.
        const auto due = MaintenanceReminder::Due(record, basic::Clock::Now());
        if (!due)
            return;
        ui::MsgBox(sMaintenanceRequired1 + CRLF + sMaintenanceRequired2 + CRLF +
                       sMaintenanceRequired3 + CRLF + sMaintenanceRequired4 + CRLF +
                       sMaintenanceRequired2,
                   ui::vbOKOnly, sMaintenanceReminder);
        // Written only after the operator has closed the box. If the program ends while the box is
        // open, the record is unchanged and the reminder comes again at the next start.
        if (!modK731::WriteStampedRecordParameter(MaintenanceReminder::Parameter, *due).isEmpty())
            modLog::LogError(cannotAccess);
    } catch (const std::exception&) {
        // A library that cannot convert the counter: the reminder waits for
        // the next start.
        modLog::LogError(cannotAccess);
    }
}

// ---- Connect routine -------------------------------------------------------------------

bool frmLumiTerm::ConnectToAlderaAndShowPumpMaintenance(bool bLookForNewerFirmwareOrSoftlogic) {
    // The panel follows a successful connection only; after a failure the one shown before stays.
    const bool ok = OpenPortAndConnect(bLookForNewerFirmwareOrSoftlogic);
    if (ok) {
        // Val takes the number at the start of the text and gives 0 when there is none, so an
        // empty count shows panel 0. The clamp then keeps the index on panels 0 to 2: a reading of
        // 5 would show panel 2.
        const int pumps = static_cast<int>(basic::Val(modQlon::PumpsInitialized));
        // The identity reply reports 0, 1 or 2 initialised injectors.
        ShowPumpPanel(std::clamp(pumps, 0, 2));
    }
    return ok;
}

// Opens the port if it is closed and then asks modQlon for the connection. Each of the two
// failures shows its own box before false is returned, so callers need not report it again. The
// port is not closed here after a failed attempt.
bool frmLumiTerm::OpenPortAndConnect(bool bLookForNewerFirmwareOrSoftlogic) {
    serial::CommControl& port = MainWindow().comPort;
    if (!port.PortOpen()) {
        try {
            // Settings are made only on a closed port: 9600 baud, no parity, 8 data bits and 1
            // stop bit. A port that is already open is used with the settings it has.
            port.SetSettings(QStringLiteral("9600,n,8,1"));
            port.SetInputMode(serial::InputMode::Text);
            port.SetRThreshold(0);
            port.SetInputLen(0);
            port.SetPortOpen(true);
        } catch (const std::exception&) {
        }
        // The port itself is asked again, so an exception and an opening that failed quietly end
        // in the same box.
        if (!port.PortOpen()) {
            ui::MsgBox(sCannotOpenComPort, ui::vbOKOnly | ui::vbExclamation, sCommunicationsError);
            return false;
        }
    }
    // Preset to a value other than Connected, so an exception below counts as a failed connection.
    int result = modQlon::ConnectResult::NotOpened;
    try {
        modQlon::FlushInput();
        result = modQlon::AssureConnectionToQuillon(bLookForNewerFirmwareOrSoftlogic);
    } catch (const std::exception&) {
    }
    if (result == modQlon::ConnectResult::Connected)
        return true;
    ui::MsgBox(sLuminometerIsNotCommunicating, ui::vbExclamation, sCommunicationsError);
    return false;
}

int frmLumiTerm::VisiblePumpPanel() const {
    for (int i = 0; i < PumpPanelCount; ++i) {
        // isHidden and not isVisible: the chosen panel is found even while the window is minimised
        // or not yet shown.
        if (!fraInjectorMaintenance[i]->isHidden())
            return i;
    }
    // No panel has been chosen yet, as before the first connection.
    return -1;
}

// The index is used unchecked and must name an existing panel;
// ConnectToAlderaAndShowPumpMaintenance clamps it first.
void frmLumiTerm::ShowPumpPanel(int index) {
    // A panel that is already shown is left alone, so connecting again does not make it flicker.
    if (!fraInjectorMaintenance[index]->isHidden())
        return;
    // All are hidden before one is shown, so the fixed-height holder never has to make room for
    // two.
    for (QFrame* panel : fraInjectorMaintenance)
        panel->setVisible(false);
    fraInjectorMaintenance[index]->setVisible(true);
}

// The clamp after a connection ends at 2, so panel 3 is not reached that way and is shown from
// here. A later ShowPumpPanel hides it again.
void frmLumiTerm::ShowPumpsUnknown() {
    for (int i = 0; i < 3; ++i)
        fraInjectorMaintenance[i]->setVisible(false);
    fraInjectorMaintenance[3]->setVisible(true);
}

// ---- Start/Cancel ----------------------------------------------------------------------

void frmLumiTerm::cmdStartCancelConfigure(const QString& sMode) {
    // Only the first letter counts, in either case, so "Start" and "s" do the same. An empty mode
    // gives the null letter, which matches no entry.
    const QChar letter = sMode.isEmpty() ? QChar() : sMode.at(0).toUpper();
    // Preset to the last entry, which stays when the loop finds none: "Disable" switches the
    // button off, takes its colour away and keeps its text.
    const StartCancelLook* look = &StartCancelLooks[std::size(StartCancelLooks) - 1];
    for (const StartCancelLook& candidate : StartCancelLooks)
        if (!candidate.letter.isNull() && candidate.letter == letter) {
            look = &candidate;
            break;
        }
    switch (look->caption) {
    case StartCancelLook::Caption::Start:
        cmdStartCancel->setText(sStart);
        break;
    case StartCancelLook::Caption::Cancel:
        cmdStartCancel->setText(cmdCancel);
        break;
    case StartCancelLook::Caption::Unchanged:
        break;
    }
    switch (look->colour) {
    case StartCancelLook::Colour::Green:
        startCancelColor_ = Green;
        break;
    case StartCancelLook::Colour::Red:
        startCancelColor_ = Red;
        break;
    case StartCancelLook::Colour::GreenWhenStart:
        // The text left on the button tells which state to come back to: red if it was disabled
        // while reading Cancel, green if it read Start.
        startCancelColor_ = cmdStartCancel->text() == sStart ? Green : Red;
        break;
    case StartCancelLook::Colour::ButtonFace:
        // An invalid colour stands for none: the style sheet below is then emptied and the button
        // gets the platform's own look back.
        startCancelColor_ = QColor();
        break;
    }
    cmdStartCancel->setStyleSheet(
        startCancelColor_.isValid()
            ? QStringLiteral("QPushButton { background-color: %1; color: black; }")
                  .arg(startCancelColor_.name())
            : QString());
    cmdStartCancel->setEnabled(look->enabled);
}

void frmLumiTerm::setRunMenusEnabled(bool enabled) {
    frmMain& main = MainWindow();
    // Acts on each menu's action, which greys the title in the menu bar so that the menu cannot be
    // opened. A menu that does not exist is passed over.
    for (QMenu* menu : {main.mnuFile, main.mnuSettings, main.mnuUtilities})
        if (menu)
            menu->menuAction()->setEnabled(enabled);
}

void frmLumiTerm::cmdStartCancel_Click() {
    // The text is the only sign of a run used here, so sStart and cmdCancel must be different
    // texts in every translation; were they equal, a click on Cancel would start a second run
    // inside the first.
    if (cmdStartCancel->text() != sStart) {
        // A run is going on: it notices the request at its next test.
        CancelRequested = true;
        // Takes further clicks away until the run has ended. The text stays Cancel, and the click
        // that started the run puts Start back after cmdStart returns.
        cmdStartCancelConfigure(QStringLiteral("Disable"));
        return;
    }
    QPointer<frmLumiTerm> alive(this);
    // Cleared before the run, or a request left over from the last one would cancel this one at
    // its first test.
    CancelRequested = false;
    cmdStartCancelConfigure(QStringLiteral("Cancel"));
    cmdOptions->setEnabled(false);
    cmdEjectTray->setEnabled(false);
    setRunMenusEnabled(false);
    // Stays on the stack for the whole run, while events are still handled. That is how a click on
    // Cancel arrives, and why the window may have gone when the call returns.
    cmdStart();
    if (!alive)
        return;
    cmdStartCancelConfigure(QStringLiteral("Start"));
    // An office ended meanwhile took the protocol workbook with it: Start
    // waits for a protocol loaded again.
    if (!modExcel::ExcelApp || !modExcel::ExcelApp->IsRunning())
        cmdStartCancelConfigure(QStringLiteral("Disable"));
    cmdOptions->setEnabled(true);
    cmdEjectTray->setEnabled(true);
    setRunMenusEnabled(true);
    // From here on WellRoutineFailed shows its box at once again instead of holding it for the end
    // of the run.
    modQlon::RunInProgress = false;
}

void frmLumiTerm::cmdOptions_Click() {
    QPointer<frmLumiTerm> alive(this);
    cmdOptions->setEnabled(false);
    cmdStartCancelConfigure(QStringLiteral("Disable"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets the disabled buttons be painted before the editor starts, and uses up clicks already
    // waiting, which a disabled button ignores. The wait cursor lasts for this one pass.
    QCoreApplication::processEvents();
    QApplication::restoreOverrideCursor();
    // The editor shows itself modally; the Start button stays disabled
    // unless it loaded a complete, legal protocol.
    if (Protocols().ShowOptionsEditor)
        Protocols().ShowOptionsEditor(QStringLiteral("Options button clicked"));
    // The editor has run its own event loop, so the window may be gone by now.
    if (alive)
        cmdOptions->setEnabled(true);
}

// ---- Status line -----------------------------------------------------------------------

void frmLumiTerm::setStatusLineRow(int row, const QString& text) {
    // Adds empty rows up to the one wanted, so the item used below exists: row 3 of an empty list
    // makes four rows.
    while (lstStatusLine->count() <= row)
        lstStatusLine->addItem(QString());
    lstStatusLine->item(row)->setText(text);
}

// StatusTopRow is kept even for a row that does not exist; the list is then simply not scrolled.
void frmLumiTerm::setStatusTopRow(int row) {
    StatusTopRow = row;
    if (QListWidgetItem* item = lstStatusLine->item(row))
        lstStatusLine->scrollToItem(item, QAbstractItemView::PositionAtTop);
}

void frmLumiTerm::setStatusLineColor(const QColor& colour) {
    // The list's palette is read-only, so a copy is changed and set back. The Base role is the one
    // that StatusLineColor reads.
    QPalette palette = lstStatusLine->palette();
    palette.setColor(QPalette::Base, colour);
    lstStatusLine->setPalette(palette);
}

QColor frmLumiTerm::StatusLineColor() const {
    return lstStatusLine->palette().color(QPalette::Base);
}

void frmLumiTerm::StatusLineClear() {
    lstStatusLine->clear();
    StatusRow = 0;
    StatusTopRow = 0;
    // The single blank marks row 0 as free under the rule of WriteStatusLine, so the first error
    // after a clearing goes into row 0. The call also brings the neutral background back.
    StatusLineInfo(QStringLiteral(" "));
}

// Writes over the current row and does not move on, so each information line replaces the one
// before, and a coloured background turns neutral. The row above stays in view: with StatusRow 5
// the list is scrolled to row 4.
void frmLumiTerm::StatusLineInfo(const QString& sMsg) {
    setStatusLineRow(StatusRow, sMsg);
    setStatusLineColor(QApplication::palette().color(QPalette::Base));
    if (StatusRow > 0)
        setStatusTopRow(StatusRow - 1);
}

// After a clearing the first error takes row 0 and leaves the blank in row 1; a second takes row 1
// and leaves it in row 2. If an information line then fills row 2, the next error goes to row 3
// and the information stays readable above it.
void frmLumiTerm::WriteStatusLine(const QString& sMsg, const QString& prefix,
                                  const QColor& colour) {
    // A row holding one blank is free; any other text, even an empty one,
    // stays above the new line.
    if (lstStatusLine->count() <= StatusRow ||
        lstStatusLine->item(StatusRow)->text() != QLatin1String(" "))
        ++StatusRow;
    setStatusLineRow(StatusRow, prefix + sMsg);
    ++StatusRow;
    setStatusLineRow(StatusRow, QStringLiteral(" "));
    // The blank row is now StatusRow and the new line is just above it, so the view starts one
    // line earlier still: with StatusRow 4 it shows rows 2 and 3 and the blank.
    setStatusTopRow(StatusRow < 2 ? 0 : StatusRow - 2);
    setStatusLineColor(colour);
}

// The word in front comes from the translated texts. The background keeps its colour until the
// next message or clearing, so an error is still noticed some time later.
void frmLumiTerm::StatusLineError(const QString& sMsg) {
    WriteStatusLine(sMsg, sError + u' ', ErrorBackground);
}

void frmLumiTerm::StatusLineWarning(const QString& sMsg) {
    WriteStatusLine(sMsg, sWarning + u' ', WarningBackground);
}

void frmLumiTerm::StatusLineDebug(const QString& sMsg) {
    WriteStatusLine(sMsg, sDebug + u' ', DebugBackground);
}

// ---- Recipe commands -------------------------------------------------------------------

void frmLumiTerm::ShowInstrumentStatusText(const QString& statusReport) {
    // The status text runs from character 5 to the ";" after it.
    const qsizetype semicolon = statusReport.indexOf(u';', 4); // 0-based: character 5 on
    // An index of 4 would mean an empty text and -1 no semicolon; both leave the label as it was.
    // For "abcdReady;" the semicolon is at 9, and the five characters from 4 on give "Ready".
    if (semicolon >= 5)
        lblK731InstrumentStatusString->setText(statusReport.mid(4, semicolon - 4));
}

// This and the three commands below follow one rule: an empty result means success. After a
// failure the status text in the instrument's reply, if it has one, goes to the label, and the
// error text goes back to the caller, who decides what to do.
QString frmLumiTerm::DefineRecipe(const QString& name, const QString& recipeText) {
    QString reply;
    const QString failure = modK731::DefineRecipe(name, recipeText, reply);
    if (!failure.isEmpty())
        ShowInstrumentStatusText(reply);
    return failure;
}

QString frmLumiTerm::ClearAssociationTable() {
    QString reply;
    const QString failure = modK731::ClearAssociationTable(reply);
    if (!failure.isEmpty())
        ShowInstrumentStatusText(reply);
    return failure;
}

QString frmLumiTerm::AppendToAssociation(const QString& entries) {
    QString reply;
    const QString failure = modK731::AppendToAssociation(entries, reply);
    if (!failure.isEmpty())
        ShowInstrumentStatusText(reply);
    return failure;
}

QString frmLumiTerm::StartRun(bool* unanswered) {
    QString reply;
    const QString failure = modK731::StartRun(reply);
    if (!failure.isEmpty())
        ShowInstrumentStatusText(reply);
    // The pointer may be null when the caller does not care. A failure with a reply is an answer
    // from the instrument; one with no reply leaves open whether the run has started, which is the
    // case StopUnansweredRun deals with.
    if (unanswered)
        *unanswered = !failure.isEmpty() && reply.isEmpty();
    return failure;
}

// Sends the stop command and then receives for the full StoppedRunBound seconds, whatever comes
// in, so that late frames of the stopped run are not taken for those of a later one. False means
// that the window was deleted meanwhile and must not be used any more.
bool frmLumiTerm::StopUnansweredRun() {
    QPointer<frmLumiTerm> alive(this);
    modQlon::SendFrame(modQlon::Command::StopRun, QStringLiteral("p"));
    const std::int64_t since = basic::Clock::ElapsedMilliseconds();
    while (static_cast<double>(basic::Clock::ElapsedMilliseconds() - since) <
           StoppedRunBound * 1000.0) {
        QString payload;
        // Neither the payload nor the result is looked at: the frames are only taken off the line
        // until the time is up.
        modQlon::ReceiveFrame(payload, 0.5);
        if (!alive)
            return false;
    }
    return true;
}

QString frmLumiTerm::DurationToRecipeTime(std::int32_t milliseconds) {
    return RecipeText::DurationToRecipeTime(milliseconds);
}

// ---- Placement -------------------------------------------------------------------------

frmLumiTerm::ScreenRectangle frmLumiTerm::WindowRect() const {
    QRect frame = frameGeometry();
    // A child widget's frame is given relative to its parent, so its corner is turned into screen
    // coordinates. The parent cannot be null here, because a widget without one is a window.
    if (!isWindow())
        frame.moveTopLeft(parentWidget()->mapToGlobal(frame.topLeft()));
    // Right and bottom lie one past the last pixel, unlike QRect::right() and bottom(): a frame at
    // x 10 that is 200 wide gives 210 and not 209.
    return {frame.x(), frame.y(), frame.x() + frame.width(), frame.y() + frame.height()};
}

// Falls back on the primary screen. The result can still be null when no screen is attached, which
// is why fitStepFrames and placeOffice test it.
QScreen* frmLumiTerm::Screen() const {
    QScreen* onScreen = screen();
    return onScreen ? onScreen : QGuiApplication::primaryScreen();
}
