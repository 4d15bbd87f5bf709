/*
 * Leads a technician through centring the PMT over well F6 and stores the result in the instrument
 * as head and tray axis offsets. cmdReady_Click saves the two offsets and HoldAtWellF6 parks the
 * PMT there on a countdown; adjusting, setting by hand or automatic centring then changes the
 * working offsets, and WriteOffsetsAndHold writes them and holds again for another look. Changes
 * reach the instrument at once, so OK writes nothing more while Cancel writes the saved pair back.
 * A window can close during a link call or message box, so the steps test a QPointer and Gone()
 * before they go on.
 */
#include "service/frmCalibrateXYPosition.h"

#include "core/modLog.h"
#include "link/ParameterTable.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "serial/SerialLine.h"
#include "service/ServiceMeasurement.h"
#include "service/frmEditParameters.h"
#include "ui/MsgBox.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

using namespace ServiceMeasurement;

const QString frmCalibrateXYPosition::sReminder = QStringLiteral(
    "Reminder: remove alignment fixture, re-install the injector bracket assembly, and unblock "
    "lid photointerrupter before proceeding!");

namespace {

const QString sNotConnected = QStringLiteral("The luminometer is not connected to PC");
const QString sErrorTitle = QStringLiteral("Error");
// Shown as the title of a box whose text is sReminder, so that the operator is told to restore the
// hardware even when the calibration fails.
const QString sCannotChange = QStringLiteral(
    "Calibration ERROR;  head and tray offsets cannot be changed, and cannot be restored.");
const QString sMoveTitle = QStringLiteral("Error attempting move to well F6");
const QString sReadNearB2Title = QStringLiteral("Error attempting to read values near well B2");
// The reading waits: the checkpoint of the hold and each set of Beacon readings.
constexpr double ReadingBoundSeconds = 60;

// The QPointer turns null by itself when the window is deleted, so Current() gives nullptr
// afterwards without any reset in Showform.
QPointer<frmCalibrateXYPosition>& theWindow() {
    static QPointer<frmCalibrateXYPosition> window;
    return window;
}

// a / b of two readings: a positive reading over 0 exceeds every limit;
// 0 over 0 tells nothing and is not a number.
float Quotient(float a, float b) {
    // A caller must test the result with std::isnan before or beside its limits: NaN makes every <
    // and > comparison false, so "centre < 10" alone would let 0 over 0 pass. For example 900 over
    // 0 gives infinity, which passes a lower limit of 10 and counts as more than twice the other
    // side.
    if (b == 0)
        return a > 0 ? std::numeric_limits<float>::infinity()
                     : std::numeric_limits<float>::quiet_NaN();
    return a / b;
}

// Returns the label's address, but the calls here use it for its effect alone. Word wrap is off
// unless asked for; the long instructions need it because the window has a fixed width.
QLabel* Configure(QLabel& label, const QString& text, bool wrap = false) {
    label.setText(text);
    label.setWordWrap(wrap);
    return &label;
}

} // namespace

// Builds the controls once with just the "Ready to adjust" frame and Cancel in view; the handlers
// later change the stage by showing and hiding frames. Nothing is sent to the instrument until
// Ready is clicked.
frmCalibrateXYPosition::frmCalibrateXYPosition() {
    setObjectName(QStringLiteral("frmCalibrateXYPosition"));
    setWindowTitle(QStringLiteral("Calibrate Tray and Head Positions"));
    setModal(true);

    fraReadyToAdjust.setTitle(QStringLiteral("Ready to adjust"));
    Configure(lblWelcomeToXYCalibration,
              QStringLiteral(
                  "Open the lid, then temporarily block the lid-closure photointerrupter.  Verify "
                  "that a white microplate is in the tray.  Temporarily remove the injector "
                  "bracket assembly, and replace it with the alignment fixture.  When you click "
                  "the \"Ready\" button, the PMT will move to well F6 then hold position for 5 "
                  "minutes while you verify or adjust it."),
              true);
    cmdReady.setText(QStringLiteral("Ready"));
    // Adding a control to a frame's layout makes it a Qt child of that frame, although it is a
    // member of this class. A QWidget deletes the children it still has, so the members must be
    // destroyed before the frame that holds them, which means declaring them after it.
    auto* ready = new QVBoxLayout(&fraReadyToAdjust);
    ready->addWidget(&lblWelcomeToXYCalibration);
    ready->addWidget(&cmdReady);

    fraIncrementalAdjustment.setTitle(QStringLiteral("Incremental adjustment"));
    Configure(Label1,
              QStringLiteral("The system is holding the PMT at well F6.  You have 5 minutes to "
                             "take action.  The down-counting value shows your time remaining."),
              true);
    Configure(lblSecondsRemaining, QStringLiteral("seconds remaining:"));
    Configure(lblDownCounter, QStringLiteral("300"));
    Configure(
        Label4,
        QStringLiteral("If you are satisfied with the present F6 location, just click \"OK\"."),
        true);
    Configure(Label2,
              QStringLiteral("If you want to adjust the position slightly, scroll the tray and/or "
                             "head offset counters, then click \"Adjust\".  The system will "
                             "re-position and allow you to verify its new location."),
              true);
    Configure(Label3,
              QStringLiteral("If you want to set the position by hand, click \"Manually Set\".  "
                             "The system will then eject the tray, turn off the motors, and allow "
                             "you to manually center the PMT over well F6."),
              true);
    Configure(Label6, QStringLiteral("head offset:"));
    Configure(lblTray, QStringLiteral("tray offset:"));
    // The counters hold a change relative to the working offsets, not the offsets themselves, so
    // both begin at 0 and reach 200 steps either way for one Adjust.
    for (UpDownCounter* counter : {&updHeadOffset, &updTrayOffset}) {
        counter->SetMin(-200);
        counter->SetMax(200);
        counter->SetIncrement(1);
        counter->SetValue(0);
    }
    Configure(lblHeadOffset, QStringLiteral("0"));
    Configure(lblTrayOffset, QStringLiteral("0"));
    // The counters' values are shown by separate labels, which follow through this signal; a label
    // is not read back when the offsets are computed.
    connect(&updHeadOffset, &UpDownCounter::ValueChanged, this,
            [this](std::int32_t v) { lblHeadOffset.setText(QString::number(v)); });
    connect(&updTrayOffset, &UpDownCounter::ValueChanged, this,
            [this](std::int32_t v) { lblTrayOffset.setText(QString::number(v)); });
    auto* incremental = new QGridLayout(&fraIncrementalAdjustment);
    incremental->addWidget(&Label1, 0, 0, 1, 3);
    incremental->addWidget(&lblSecondsRemaining, 1, 0);
    incremental->addWidget(&lblDownCounter, 1, 1);
    incremental->addWidget(&Label4, 2, 0, 1, 3);
    incremental->addWidget(&Label2, 3, 0, 1, 3);
    incremental->addWidget(&Label3, 4, 0, 1, 3);
    incremental->addWidget(&Label6, 5, 0);
    incremental->addWidget(&lblHeadOffset, 5, 1);
    incremental->addWidget(&updHeadOffset, 5, 2);
    incremental->addWidget(&lblTray, 6, 0);
    incremental->addWidget(&lblTrayOffset, 6, 1);
    incremental->addWidget(&updTrayOffset, 6, 2);

    fraCommandButtons.setTitle(QStringLiteral("Command buttons"));
    cmdOK.setText(QStringLiteral("OK"));
    cmdAdjust.setText(QStringLiteral("Adjust"));
    cmdManualSetting.setText(QStringLiteral("Manually Set"));
    cmdAutoSetting.setText(QStringLiteral("Auto. set"));
    auto* buttons = new QHBoxLayout(&fraCommandButtons);
    for (QPushButton* b : {&cmdOK, &cmdAdjust, &cmdManualSetting, &cmdAutoSetting})
        buttons->addWidget(b);

    fraManualSetting.setTitle(QStringLiteral("Manual setting"));
    Configure(Label5,
              QStringLiteral(
                  "Both tray and head motors are OFF.  Take as much time as you like to manually "
                  "center the PMT over well F6.  You may temporarily remove the injector head "
                  "assembly, and replace it with the alignment fixture.  When you are satisfied "
                  "with your adjustments, click \"Set\".  The system will then re-position and "
                  "allow you to verify its new location."),
              true);
    cmdSet.setText(QStringLiteral("Set"));
    auto* manual = new QVBoxLayout(&fraManualSetting);
    manual->addWidget(&Label5);
    manual->addWidget(&cmdSet);

    fraAutoAdjust.setTitle(QStringLiteral("Automatic adjustment"));
    Configure(Label7,
              QStringLiteral("Insert a 3-hole Beacon into the tray, and turn ON the Beacon.  Close "
                             "the tray cover, and the instrument lid.  Click the \"Ready\" button "
                             "when you're done."),
              true);
    cmdAutoAdjust.setText(QStringLiteral("Ready"));
    auto* automatic = new QVBoxLayout(&fraAutoAdjust);
    automatic->addWidget(&Label7);
    automatic->addWidget(&cmdAutoAdjust);

    cmdCancel.setText(QStringLiteral("Cancel"));

    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : std::initializer_list<QWidget*>{&fraReadyToAdjust, &fraIncrementalAdjustment,
                                                      &fraCommandButtons, &fraManualSetting,
                                                      &fraAutoAdjust, &cmdCancel})
        layout->addWidget(w);
    // With the width fixed, the adjustSize() calls made after frames are shown or hidden change
    // just the window's height.
    setFixedWidth(520);
    fraIncrementalAdjustment.setVisible(false);
    fraManualSetting.setVisible(false);
    fraAutoAdjust.setVisible(false);
    fraCommandButtons.setVisible(false);

    // Push buttons in a QDialog are auto-default unless told otherwise, and the Enter key would
    // then click one of them and could start a motion unasked.
    for (QPushButton* b : {&cmdReady, &cmdOK, &cmdAdjust, &cmdManualSetting, &cmdAutoSetting,
                           &cmdSet, &cmdAutoAdjust, &cmdCancel})
        b->setAutoDefault(false);

    // Each control carries its own name.
    const std::pair<QObject*, const char*> names[] = {
        {&fraReadyToAdjust, "fraReadyToAdjust"},
        {&lblWelcomeToXYCalibration, "lblWelcomeToXYCalibration"},
        {&cmdReady, "cmdReady"},
        {&fraIncrementalAdjustment, "fraIncrementalAdjustment"},
        {&Label1, "Label1"},
        {&lblSecondsRemaining, "lblSecondsRemaining"},
        {&lblDownCounter, "lblDownCounter"},
        {&Label4, "Label4"},
        {&Label2, "Label2"},
        {&Label3, "Label3"},
        {&Label6, "Label6"},
        {&updHeadOffset, "updHeadOffset"},
        {&lblHeadOffset, "lblHeadOffset"},
        {&lblTray, "lblTray"},
        {&updTrayOffset, "updTrayOffset"},
        {&lblTrayOffset, "lblTrayOffset"},
        {&fraCommandButtons, "fraCommandButtons"},
        {&cmdOK, "cmdOK"},
        {&cmdAdjust, "cmdAdjust"},
        {&cmdManualSetting, "cmdManualSetting"},
        {&cmdAutoSetting, "cmdAutoSetting"},
        {&fraManualSetting, "fraManualSetting"},
        {&Label5, "Label5"},
        {&cmdSet, "cmdSet"},
        {&fraAutoAdjust, "fraAutoAdjust"},
        {&Label7, "Label7"},
        {&cmdAutoAdjust, "cmdAutoAdjust"},
        {&cmdCancel, "cmdCancel"},
        {&tmrIncrementalAdjustment, "tmrIncrementalAdjustment"}};
    for (const auto& [control, name] : names)
        control->setObjectName(QLatin1String(name));

    // One tick is one second of the program's clock, converted to real time, so DownCounter counts
    // clock seconds. The timer is not started here but when the hold has reached its checkpoint.
    tmrIncrementalAdjustment.setInterval(basic::Clock::RealMilliseconds(1000));
    connect(&tmrIncrementalAdjustment, &QTimer::timeout, this,
            [this] { tmrIncrementalAdjustment_Timer(); });

    // Each handler survives the window's closing under it: the link's
    // errors end the calibration with a box.
    const auto guarded = [this](void (frmCalibrateXYPosition::*handler)()) {
        // Qt's event loop is no place for an exception to pass through, so each button's slot
        // catches serial::PortError itself. The window is tested again after the box because the
        // box waits, and the window may be gone when it returns.
        return [this, handler] {
            QPointer<frmCalibrateXYPosition> self(this);
            try {
                (this->*handler)();
            } catch (const serial::PortError& e) {
                ui::MsgBox(QString::fromLocal8Bit(e.what()), ui::vbExclamation, sErrorTitle);
                if (self)
                    Close();
            }
        };
    };
    connect(&cmdReady, &QPushButton::clicked, this,
            guarded(&frmCalibrateXYPosition::cmdReady_Click));
    connect(&cmdAdjust, &QPushButton::clicked, this,
            guarded(&frmCalibrateXYPosition::cmdAdjust_Click));
    connect(&cmdManualSetting, &QPushButton::clicked, this,
            guarded(&frmCalibrateXYPosition::cmdManualSetting_Click));
    connect(&cmdSet, &QPushButton::clicked, this, guarded(&frmCalibrateXYPosition::cmdSet_Click));
    connect(&cmdAutoSetting, &QPushButton::clicked, this,
            guarded(&frmCalibrateXYPosition::cmdAutoSetting_Click));
    connect(&cmdAutoAdjust, &QPushButton::clicked, this,
            guarded(&frmCalibrateXYPosition::cmdAutoAdjust_Click));
    connect(&cmdCancel, &QPushButton::clicked, this,
            guarded(&frmCalibrateXYPosition::cmdCancel_Click));
    connect(&cmdOK, &QPushButton::clicked, this, guarded(&frmCalibrateXYPosition::cmdOK_Click));
}

frmCalibrateXYPosition* frmCalibrateXYPosition::Current() {
    return theWindow().data();
}

// Does nothing while the instrument is busy with a run, since the calibration defines its own
// recipe and starts runs. The window has no parent, so this function owns it and deletes it after
// exec() returns, when the handlers called from that event loop have returned as well.
void frmCalibrateXYPosition::Showform() {
    if (InstrumentBusyWithRun())
        return;
    auto* window = new frmCalibrateXYPosition;
    theWindow() = window;
    window->adjustSize();
    // Without a primary screen the window is left where the platform puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->geometry().center() - window->rect().center());
    window->exec();
    window->tmrIncrementalAdjustment.stop();
    delete window;
}

// The title bar's close button is turned into a click on Cancel, and the event is ignored so that
// Qt does not close the window by itself. Otherwise the saved offsets would not be written back.
// Once an ending has begun the click is left out.
void frmCalibrateXYPosition::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (!closed_)
        cmdCancel.click();
}

// Escape reaches a QDialog here and takes the same way through Cancel, for the same reason.
void frmCalibrateXYPosition::reject() {
    if (!closed_)
        cmdCancel.click();
}

// Ends the window after a failure. It writes no offsets: putting the saved pair back belongs to
// cmdCancel_Click, which returns at once when closed_ is already set. The flag is set before
// done() so that a step still on the stack stops at its next Gone() test.
void frmCalibrateXYPosition::Close() {
    closed_ = true;
    tmrIncrementalAdjustment.stop();
    done(QDialog::Rejected);
}

// True from the start of an ending, while the object still exists. The handlers test their
// QPointer first, because calling this on a deleted window would be undefined.
bool frmCalibrateXYPosition::Gone() const {
    return closed_;
}

// ---------------------------------------------------------------- Ready

void frmCalibrateXYPosition::cmdReady_Click() {
    QPointer<frmCalibrateXYPosition> self(this);
    // Each Retry goes round the whole loop, so the connection is assured again before the sensors
    // are read again.
    for (;;) {
        if (modQlon::AssureConnectionToQuillon(false) != modQlon::ConnectResult::Connected) {
            if (!self)
                return;
            ui::MsgBox(sNotConnected, ui::vbExclamation, sErrorTitle);
            Close();
            return;
        }
        if (!self || Gone())
            return;
        QString word;
        if (!modQlon::Peek(QStringLiteral("0F160"), word).isEmpty()) {
            if (!self || Gone())
                return;
            ui::MsgBox(QStringLiteral("Cannot read the luminometer's photointerrupters"),
                       ui::vbExclamation, QStringLiteral("Fatal error during lid check"));
            Close();
            return;
        }
        if (!self || Gone())
            return;
        // The lid sensors are bits 0 and 1 of the word's first byte.
        const int sensors = modQlon::HexDigit(word.size() > 1 ? word[1] : QChar()).value_or(0);
        // Either bit is enough to go on. A word beginning "02" gives digit 2, and 2 & 3 is 2, so
        // the move may start; "04" gives 4 & 3 = 0 and the operator is asked to block the
        // interrupter. A missing or non-hexadecimal digit counts as 0, so the move is not started
        // on an unreadable word.
        if ((sensors & 3) != 0)
            break;
        const ui::MsgBoxResult answer =
            ui::MsgBox(QStringLiteral("Please block the lid interrupter and try again"),
                       ui::vbRetryCancel | ui::vbExclamation,
                       QStringLiteral("Error: cannot START with the interrupter unblocked"));
        if (!self || Gone())
            return;
        if (answer != ui::vbRetry) {
            Close();
            return;
        }
    }
    std::int32_t head = 0;
    std::int32_t tray = 0;
    // Both values are read into locals first; a failure of either leaves the members untouched and
    // closes the window.
    QString failure = modQlon::ReadParameter(PARAMETER_HEAD_AXIS_CALIBRATION, head);
    if (failure.isEmpty() && self && !Gone())
        failure = modQlon::ReadParameter(PARAMETER_TRAY_AXIS_CALIBRATION, tray);
    if (!self || Gone())
        return;
    if (!failure.isEmpty()) {
        ui::MsgBox(failure, ui::vbExclamation,
                   QStringLiteral("Error attempting setup for move to well F6"));
        Close();
        return;
    }
    // The saved pair stays as read for Cancel to restore, while the working pair takes every later
    // change.
    SavedHeadOffset = WorkingHeadOffset = head;
    SavedTrayOffset = WorkingTrayOffset = tray;
    // Set only after both reads succeeded. Without this flag a Cancel before that point would
    // write saved values that were never read from the instrument.
    offsetsRead_ = true;
    cmdReady.setEnabled(false);
    HoldAtWellF6();
}

// ---------------------------------------------------------------- the hold

void frmCalibrateXYPosition::EndTheHold() {
    // Cancels the recipe and waits five seconds before the caller sends anything else. The window
    // can be closed during that wait, so callers test for it before they go on.
    holding_ = false;
    modQlon::CancelRecipe();
    modQlon::WaitSeconds(5);
}

// Prefers the instrument's own text and falls back on the status number when there is none. It
// leaves the window open; what happens next is the caller's choice.
void frmCalibrateXYPosition::ShowStatusError(int request, const QString& text) {
    if (!text.isEmpty())
        ui::MsgBox(text, ui::vbExclamation, QStringLiteral("Error message from the instrument"));
    else
        ui::MsgBox(QStringLiteral("REQUEST status code: ") + basic::Str(request), ui::vbExclamation,
                   QStringLiteral("Error status from the instrument"));
}

// Moves to F6 by running a one-well recipe and returns when its checkpoint is reported, so the
// countdown begins with the PMT in place. It always cancels what ran before, because it is entered
// from Ready as well as after each change of the offsets.
void frmCalibrateXYPosition::HoldAtWellF6() {
    QPointer<frmCalibrateXYPosition> self(this);
    modQlon::CancelRecipe();
    modQlon::WaitSeconds(5);
    if (!self || Gone())
        return;
    modQlon::FlushInput();
    QString reply;
    // The order matters: the recipe must exist before the table names it, the table is cleared so
    // that no wells of an earlier reading stay in it, and the run starts last. The first failure
    // skips the remaining commands and its text is shown.
    QString failure = modK731::DefineRecipe(QStringLiteral("Dummy"),
                                            QStringLiteral("MD; XQ; T300s,1; W1;"), reply);
    if (failure.isEmpty())
        failure = modK731::ClearAssociationTable(reply);
    if (failure.isEmpty())
        failure = modK731::AppendToAssociation(QStringLiteral("F6Dummy; "), reply);
    if (failure.isEmpty())
        failure = modK731::StartRun(reply);
    if (!self || Gone())
        return;
    if (!failure.isEmpty()) {
        ui::MsgBox(failure, ui::vbExclamation, sMoveTitle);
        Close();
        return;
    }
    holding_ = true;
    // An Adjust has already added the counters to the working offsets, so they go back to 0; left
    // as they were, the next Adjust would add the same change a second time.
    updHeadOffset.SetValue(0);
    updTrayOffset.SetValue(0);
    DownCounter = HoldSeconds;
    lblDownCounter.setText(QStringLiteral("300"));

    // Leaving by break, on the checkpoint notice, is the one way to the code that shows the
    // countdown; the other exits return. Frames of other types are passed over, and each call
    // waits up to ReadingBoundSeconds afresh.
    for (;;) {
        QString payload;
        const QString type = modQlon::ReceiveFrame(payload, ReadingBoundSeconds);
        if (!self || Gone())
            return;
        // An empty type means that no frame came within the bound. The recipe may still be
        // running, so it is cancelled before the box is shown.
        if (type.isEmpty()) {
            EndTheHold();
            if (!self || Gone())
                return;
            ui::MsgBox(modQlon::NoAnswerText(QStringLiteral("with the hold's checkpoint"),
                                             ReadingBoundSeconds),
                       ui::vbExclamation, sMoveTitle);
            Close();
            return;
        }
        if (type == QLatin1String(modQlon::FrameType::CheckpointNotice)) {
            // Finds the first semicolon at index 4 or later and looks at the character after it.
            // In "ABCD;Q" the semicolon is at 4, so i is 5 and the Q ends the wait. When there is
            // none, indexOf gives -1 and i becomes 0, which the test i > 4 refuses; the size test
            // covers a semicolon at the very end.
            const qsizetype i = payload.indexOf(QLatin1Char(';'), 4) + 1;
            if (i > 4 && i < payload.size() && payload[i] == QLatin1Char('Q'))
                break;
        } else if (type == QLatin1String(modQlon::FrameType::StatusReport)) {
            const RunStatus status = ReadRunStatus(payload);
            if (!status.readable) {
                // A garbled report says nothing about the run, so it is logged and the wait goes
                // on.
                modLog::LogError(
                    QStringLiteral(
                        "in frmCalibrateXYPosition:HoldAtWellF6, unreadable status report: ") +
                    payload);
            } else if (status.request == 0 && (status.instrument == 3 || status.instrument == 4)) {
                // The run is already over here, so no cancel is sent before the window closes.
                holding_ = false;
                ui::MsgBox(QStringLiteral("Recipe terminated without reaching checkpoint"),
                           ui::vbExclamation, QStringLiteral("Error: calibration abandoned."));
                if (self)
                    Close();
                return;
            } else if (status.request != 0 && status.request != 1) {
                ShowStatusError(status.request, status.text);
                return;
            }
        }
    }
    // Started after the checkpoint, so the time spent moving is not taken from the operator's
    // countdown.
    tmrIncrementalAdjustment.start();
    fraIncrementalAdjustment.setVisible(true);
    fraCommandButtons.setVisible(true);
    fraReadyToAdjust.setVisible(false);
    fraManualSetting.setVisible(false);
    adjustSize();
}

// Counts down once per tick. The tick that would show 0 clicks Cancel instead, so a position
// nobody confirmed is dropped and the saved offsets return. Going through click() also keeps the
// port-error guard around the handler.
void frmCalibrateXYPosition::tmrIncrementalAdjustment_Timer() {
    --DownCounter;
    if (DownCounter <= 0) {
        tmrIncrementalAdjustment.stop();
        cmdCancel.click();
        return;
    }
    lblDownCounter.setText(QString::number(DownCounter));
}

// ---------------------------------------------------------------- the offsets

void frmCalibrateXYPosition::CalibrationError() {
    ui::MsgBox(sReminder, ui::vbExclamation, sCannotChange);
    Close();
}

// Stores both working offsets and then shows their effect by a new hold. If the tray write fails
// the head write is skipped, and either failure closes the window through CalibrationError.
void frmCalibrateXYPosition::WriteOffsetsAndHold() {
    QPointer<frmCalibrateXYPosition> self(this);
    modQlon::FlushInput();
    QString failure = modQlon::WriteParameter(PARAMETER_TRAY_AXIS_CALIBRATION, WorkingTrayOffset);
    if (failure.isEmpty() && self && !Gone())
        failure = modQlon::WriteParameter(PARAMETER_HEAD_AXIS_CALIBRATION, WorkingHeadOffset);
    // This test must come before the failure test: a Cancel during the writes has already told the
    // operator how the calibration ended, and a second box would contradict it.
    if (!self || Gone())
        return;
    if (!failure.isEmpty()) {
        CalibrationError();
        return;
    }
    HoldAtWellF6();
    // HoldAtWellF6 can also return with the window open after an error status, without having
    // shown the buttons. They are shown here so that the operator can still choose the next step.
    if (self && !Gone())
        fraCommandButtons.setVisible(true);
}

void frmCalibrateXYPosition::cmdAdjust_Click() {
    QPointer<frmCalibrateXYPosition> self(this);
    // The countdown stops first and the buttons go away, so neither a timeout nor a second click
    // can start another step while the hold is being ended.
    tmrIncrementalAdjustment.stop();
    fraCommandButtons.setVisible(false);
    EndTheHold();
    // Cancel has written the saved offsets back by now; going on would overwrite them with the
    // working ones.
    if (!self || Gone())
        return;
    // The tray counter moves the tray the way it reads; the head's runs
    // the other way.
    WorkingTrayOffset += updTrayOffset.Value();
    // With working offsets of 100 for the tray and 50 for the head, counters at 5 and 3 give 105
    // and 47.
    WorkingHeadOffset -= updHeadOffset.Value();
    WriteOffsetsAndHold();
}

void frmCalibrateXYPosition::cmdManualSetting_Click() {
    QPointer<frmCalibrateXYPosition> self(this);
    tmrIncrementalAdjustment.stop();
    fraCommandButtons.setVisible(false);
    EndTheHold();
    if (!self || Gone())
        return;
    modQlon::FlushInput();
    // The motors are released only after the hold is cancelled, so that the head and tray can be
    // pushed by hand. The new position is read when Set is clicked.
    modQlon::ReleaseMotors();
    if (!self || Gone())
        return;
    fraCommandButtons.setVisible(true);
    fraManualSetting.setVisible(true);
    fraIncrementalAdjustment.setVisible(false);
    adjustSize();
}

// Takes the hand-set position from the motors' reported calibrations and continues as an Adjust
// does, with a write and a new hold. The button is off meanwhile, so a second click cannot start
// the same sequence inside this one.
void frmCalibrateXYPosition::cmdSet_Click() {
    QPointer<frmCalibrateXYPosition> self(this);
    cmdSet.setEnabled(false);
    // The report's values are four hexadecimal digits; -1 stays when none
    // came.
    std::int32_t head = -1;
    std::int32_t tray = -1;
    QString reply;
    QString failure = modK731::ReadMotorCalibrations(head, tray, reply);
    if (!self || Gone())
        return;
    // A command that succeeds without reporting both values leaves a -1 behind, and this is
    // treated as a failure. A real negative offset is not caught here, because it still arrives as
    // an unsigned number such as 65526.
    if (failure.isEmpty() && (head < 0 || tray < 0))
        failure = QStringLiteral("No motor calibrations were reported.");
    if (!failure.isEmpty()) {
        // The failure's text is the box's title and the reminder is its body.
        ui::MsgBox(sReminder, ui::vbExclamation, failure);
        if (!self)
            return;
        modQlon::FlushInput();
        Close();
        return;
    }
    // The calibrations are 16-bit two's-complement numbers.
    WorkingHeadOffset = static_cast<std::int16_t>(static_cast<std::uint16_t>(head));
    // The narrowing restores the sign: FFF6 arrives as 65526 and becomes -10, while 000A stays 10.
    WorkingTrayOffset = static_cast<std::int16_t>(static_cast<std::uint16_t>(tray));
    WriteOffsetsAndHold();
    if (self && !Gone())
        cmdSet.setEnabled(true);
}

// ---------------------------------------------------------------- automatic centring

void frmCalibrateXYPosition::cmdAutoSetting_Click() {
    QPointer<frmCalibrateXYPosition> self(this);
    tmrIncrementalAdjustment.stop();
    fraCommandButtons.setVisible(false);
    EndTheHold();
    if (!self || Gone())
        return;
    modQlon::FlushInput();
    fraCommandButtons.setVisible(true);
    fraAutoAdjust.setVisible(true);
    fraIncrementalAdjustment.setVisible(false);
    adjustSize();
}

// Runs the recipe and table already in the instrument once and collects the first reading of each
// well. False means that the window is closed or closing; true means only that it is still open,
// so the caller must check how many slots were filled.
bool frmCalibrateXYPosition::ReadWellsNearB2() {
    QPointer<frmCalibrateXYPosition> self(this);
    modQlon::FlushInput();
    QString reply;
    const QString failure = modK731::StartRun(reply);
    if (!self || Gone())
        return false;
    if (!failure.isEmpty()) {
        ui::MsgBox(failure, ui::vbExclamation, sReadNearB2Title);
        if (self)
            Close();
        return false;
    }
    // Tells Cancel that a run is under way that it has to stop; each way out of the wait with the
    // window still open clears it first.
    readingRun_ = true;
    // -1 marks a slot as empty, which is what the search for a free slot and the caller's check
    // rely on.
    Readings.fill(-1);
    for (;;) {
        QString payload;
        const QString type = modQlon::ReceiveFrame(payload, ReadingBoundSeconds);
        if (!self || Gone())
            return false;
        if (type.isEmpty()) {
            readingRun_ = false;
            StopRun();
            ui::MsgBox(modQlon::NoAnswerText(QStringLiteral("with the Beacon's readings"),
                                             ReadingBoundSeconds),
                       ui::vbExclamation, sReadNearB2Title);
            if (self)
                Close();
            return false;
        }
        if (type == QLatin1String(modQlon::FrameType::WellData)) {
            const WellReport report = ReadWellReport(payload);
            if (!report.failure.isEmpty()) {
                // The reading ends here: its run must not go on under the next one.
                readingRun_ = false;
                StopRun();
                ui::MsgBox(report.failure);
                // Readings already taken stay and the other slots keep -1, so the caller finds one
                // missing and treats the whole set as wrong.
                return self && !Gone();
            }
            // A fifth report finds no empty slot and is dropped.
            for (std::int32_t& slot : Readings)
                if (slot == -1) {
                    // Slots are filled in order of arrival, not by the well named in the report,
                    // so their meaning rests on the order of the association table. The clamp
                    // keeps the value within 32 bits before the conversion: 3e10 becomes
                    // 2000000000.
                    slot = basic::CLng(
                        std::clamp(basic::Val(report.readings.value(0)), -2.0e9, 2.0e9));
                    break;
                }
        } else if (type == QLatin1String(modQlon::FrameType::StatusReport)) {
            const RunStatus status = ReadRunStatus(payload);
            if (!status.readable) {
                modLog::LogError(
                    QStringLiteral(
                        "in frmCalibrateXYPosition:ReadWellsNearB2, unreadable status report: ") +
                    payload);
            } else if (status.request == 0 && status.instrument == 3) {
                readingRun_ = false;
                // The run has ended normally; a second passes before the caller sends its next
                // command.
                modQlon::WaitSeconds(1);
                return self && !Gone();
            } else if (status.request != 0 && status.request != 1) {
                readingRun_ = false;
                ShowStatusError(status.request, status.text);
                return self && !Gone();
            }
        }
    }
}

// Returns to the adjustment view and holds at F6 with the offsets reached so far, so the operator
// still judges the result and decides between OK and Cancel. Auto-adjust is enabled again for
// another try.
void frmCalibrateXYPosition::FinishAutomaticCentring() {
    cmdAutoAdjust.setEnabled(true);
    fraIncrementalAdjustment.setVisible(true);
    fraAutoAdjust.setVisible(false);
    adjustSize();
    WriteOffsetsAndHold();
}

// The offsets found before the bad readings are kept, and the window goes back to the hold with
// them instead of closing. It closes only if the connection cannot be assured.
void frmCalibrateXYPosition::ReadingsLookWrong() {
    QPointer<frmCalibrateXYPosition> self(this);
    ui::MsgBox(QStringLiteral(
                   "Make sure the Beacon is 3-hole type, is inserted correctly, and is turned ON."),
               ui::vbExclamation, QStringLiteral("Readings from the Beacon look wrong!"));
    if (!self || Gone())
        return;
    if (modQlon::AssureConnectionToQuillon(false) != modQlon::ConnectResult::Connected) {
        if (!self)
            return;
        ui::MsgBox(sNotConnected, ui::vbExclamation, sErrorTitle);
        if (self)
            Close();
        return;
    }
    if (self && !Gone())
        FinishAutomaticCentring();
}

// Centres one axis after the other by single steps: read the wells, compare two sides, move the
// offset by 1, write it and read again. An axis is finished when neither side is more than twice
// the other or when the direction would turn round. The tray comes first, and the head is then
// measured with the tray's new offset in force.
void frmCalibrateXYPosition::cmdAutoAdjust_Click() {
    QPointer<frmCalibrateXYPosition> self(this);
    const auto gone = [&] { return !self || Gone(); };
    cmdAutoAdjust.setEnabled(false);
    QString reply;
    QString failure =
        modK731::DefineRecipe(QStringLiteral("Dummy"), QStringLiteral("MP; RH,P,1s,1;"), reply);
    if (failure.isEmpty())
        failure = modK731::ClearAssociationTable(reply);
    // The order of the wells decides the order of Readings: B1, B2, B3. The table stays in force
    // for all tray readings, so each move needs just a new run.
    if (failure.isEmpty())
        failure =
            modK731::AppendToAssociation(QStringLiteral("B1Dummy; B2Dummy; B3Dummy; "), reply);
    if (gone())
        return;
    if (!failure.isEmpty()) {
        CalibrationError();
        return;
    }
    // With three wells needed the fourth slot stays at -1 and is not looked at. A negative reading
    // counts as a missing one.
    const auto read = [&](int needed) -> int {
        // 1: readings taken; 0: they look wrong; -1: the window is closing.
        if (!ReadWellsNearB2() || gone())
            return -1;
        for (int k = 0; k < needed; ++k)
            if (Readings[k] < 0)
                return 0;
        return 1;
    };

    // Tray axis: B1 and B3 are to be lit alike by B2's light.
    int step = 0;
    // Each pass measures before it moves, and the limit on moves is tested before the offset
    // changes, so at most MostAutomaticSteps offsets are written for this axis.
    for (int moves = 0;; ++moves) {
        const int taken = read(3);
        if (taken < 0)
            return;
        const auto r1 = static_cast<float>(Readings[0]);
        const auto r2 = static_cast<float>(Readings[1]);
        const auto r3 = static_cast<float>(Readings[2]);
        // B2 must outshine its two neighbours together at least tenfold. Readings of 400, 9000 and
        // 100 give 9000 / 500 = 18 and pass; 800, 9000 and 400 give 7.5 and are refused.
        const float centre = Quotient(r2, r1 + r3);
        if (taken == 0 || std::isnan(centre) || centre < 10 || moves >= MostAutomaticSteps) {
            ReadingsLookWrong();
            return;
        }
        // Two dim neighbours leave nothing to balance; a ratio of such small counts, say 6 to 2,
        // would only cause needless moves.
        if (r1 < 50 && r3 < 50)
            break;
        // Readings of 400 and 100 beside B2 give 4, so the tray offset goes up by 1; if the next
        // pass gives 150 and 120, the ratio is 1.25 and the loop ends. Should B3 instead become
        // more than twice B1 after an upward move, the search stops there, as it would otherwise
        // step to and fro without end.
        if (Quotient(r1, r3) > 2) {
            if (step == -1)
                break;
            step = 1;
        } else if (Quotient(r3, r1) > 2) {
            if (step == 1)
                break;
            step = -1;
        } else {
            break;
        }
        WorkingTrayOffset += step;
        modQlon::FlushInput();
        failure = modQlon::WriteParameter(PARAMETER_TRAY_AXIS_CALIBRATION, WorkingTrayOffset);
        if (gone())
            return;
        if (!failure.isEmpty()) {
            CalibrationError();
            return;
        }
    }

    // Head axis: A2 over B2 against G2 over F2.
    failure =
        modK731::DefineRecipe(QStringLiteral("Dummy"), QStringLiteral("MP; RV,P,1s,1;"), reply);
    if (failure.isEmpty())
        failure = modK731::ClearAssociationTable(reply);
    // This order gives Readings A2, B2, F2 and G2, which the ratios below depend on.
    if (failure.isEmpty())
        failure = modK731::AppendToAssociation(
            QStringLiteral("A2Dummy; B2Dummy; F2Dummy; G2Dummy; "), reply);
    if (gone())
        return;
    if (!failure.isEmpty()) {
        CalibrationError();
        return;
    }
    step = 0;
    for (int moves = 0;; ++moves) {
        const int taken = read(4);
        if (taken < 0)
            return;
        const auto r1 = static_cast<float>(Readings[0]);
        const auto r2 = static_cast<float>(Readings[1]);
        const auto r3 = static_cast<float>(Readings[2]);
        const auto r4 = static_cast<float>(Readings[3]);
        // B2 must be at least twenty times as bright as F2: 10000 over 400 is 25 and passes, 10000
        // over 600 is about 16.7 and does not.
        const float contrast = Quotient(r2, r3);
        if (taken == 0 || std::isnan(contrast) || contrast < 20 || moves >= MostAutomaticSteps) {
            ReadingsLookWrong();
            return;
        }
        if (r4 < 50 && r1 < 50)
            break;
        // Each outer well is divided by its inner neighbour because B2 and F2 differ greatly in
        // brightness, so the raw counts of A2 and G2 cannot be compared. With 600, 10000, 400 and
        // 8, a is 0.06 and b is 0.02, so ab is 3 and the head offset goes down by 1.
        const float a = Quotient(r1, r2);
        const float b = Quotient(r4, r3);
        const float ab = Quotient(a, b);
        const float ba = Quotient(b, a);
        // This can still happen after the contrast test, for instance when F2 and G2 both read 0
        // while A2 is bright: b is then not a number, and no direction can be drawn from it.
        if (std::isnan(ab) || std::isnan(ba)) {
            ReadingsLookWrong();
            return;
        }
        if (ab > 2) {
            if (step == 1)
                break;
            // The sign is opposite to the tray's: a relatively brighter first side lowers the head
            // offset, whereas it raises the tray offset.
            step = -1;
        } else if (ba > 2) {
            if (step == -1)
                break;
            step = 1;
        } else {
            break;
        }
        WorkingHeadOffset += step;
        modQlon::FlushInput();
        failure = modQlon::WriteParameter(PARAMETER_HEAD_AXIS_CALIBRATION, WorkingHeadOffset);
        if (gone())
            return;
        if (!failure.isEmpty()) {
            CalibrationError();
            return;
        }
    }
    FinishAutomaticCentring();
}

// ---------------------------------------------------------------- endings

void frmCalibrateXYPosition::cmdCancel_Click() {
    if (closed_)
        return;
    QPointer<frmCalibrateXYPosition> self(this);
    // From here on the running step writes nothing more.
    closed_ = true;
    tmrIncrementalAdjustment.stop();
    hide();
    // A Beacon reading is stopped as a run first; the recipe is then cancelled below as for a
    // hold.
    if (readingRun_) {
        readingRun_ = false;
        StopRun();
    }
    holding_ = false;
    if (modQlon::Connected)
        modQlon::CancelRecipe();
    QString title =
        QStringLiteral("Calibration abandoned;  head and tray offsets remain unchanged.");
    // Before the offsets were read nothing can have changed, so there is nothing to restore and
    // the "remain unchanged" title holds as it is.
    if (offsetsRead_) {
        QString failure = modQlon::WriteParameter(PARAMETER_HEAD_AXIS_CALIBRATION, SavedHeadOffset);
        if (failure.isEmpty())
            failure = modQlon::WriteParameter(PARAMETER_TRAY_AXIS_CALIBRATION, SavedTrayOffset);
        if (!failure.isEmpty()) {
            ui::MsgBox(
                sReminder, ui::vbExclamation,
                QStringLiteral("Calibration ERROR;  head and tray offsets have been changed, "
                               "and cannot be restored."));
            // The emptied title suppresses the box that would claim the offsets are unchanged.
            title.clear();
        }
    }
    if (!title.isEmpty())
        ui::MsgBox(sReminder, ui::vbOKOnly, title);
    if (modQlon::Connected)
        modQlon::FlushInput();
    if (self)
        done(QDialog::Rejected);
}

// Accepts the position. The working offsets were written before the current hold, or are still
// those read at the start, so ending the recipe is all that is left to do. closed_ is set first,
// which keeps a later close or Escape from reaching Cancel and restoring the old values.
void frmCalibrateXYPosition::cmdOK_Click() {
    QPointer<frmCalibrateXYPosition> self(this);
    closed_ = true;
    tmrIncrementalAdjustment.stop();
    hide();
    holding_ = false;
    modQlon::CancelRecipe();
    ui::MsgBox(sReminder, ui::vbOKOnly,
               QStringLiteral("Calibration completed;  head and tray offsets are updated."));
    modQlon::FlushInput();
    if (modQlon::AssureConnectionToQuillon(false) != modQlon::ConnectResult::Connected)
        ui::MsgBox(sNotConnected, ui::vbExclamation, sErrorTitle);
    if (self)
        done(QDialog::Rejected);
}
