// The final test's photointerrupter steps: the lid, then the tray and head
// sequences, ending with the step-count presets and the goodbye before the
// first power cycle.
//
// Each step records while the operator moves the lid, tray or head by hand:
// START begins a recording that reads the photointerrupter word every 0.2 s
// until DONE (clicked during the waits) ends it. Exit or the close box during
// a recording stops it; nothing of the step runs after.

#include "link/ParameterTable.h"
#include "link/modQlon.h"
#include "manufacturing/frmTestFullSystem.h"
#include "runtime/Basic.h"
#include "serial/SerialLine.h"
#include "ui/MsgBox.h"

#include <functional>

namespace {

const QString sReadFailedTitle =
    QStringLiteral("Cannot read photointerrupters status.  Further testing abandoned");
const QString sOperatorErrorTitle = QStringLiteral("ERROR: click CANCEL to abandon this test");

// Bits of the status: the lid's two sensors, and the tray's and head's four.
constexpr int LidBits = 3;
constexpr int AxisBits = 60;

// The three recording steps (7 the lid, 8 the tray, 9 the head): their START
// and DONE buttons and, for the axes, the expected order of the statuses as
// the operator moves the axis, and what the step says and logs when the
// order is another.
struct RecordingStep {
    int step;
    const char* start;
    const char* done;
    const char* expected;
    const char* message;
    const char* notTripped;
    const char* actualCaption;
    const char* tripped;
};
constexpr RecordingStep RecordingSteps[] = {
    {7, "cmdStartVerifyLidPhotointerrupter", "cmdDoneVerifyLidPhotointerrupter", "", "", "", "",
     ""},
    {8, "cmdStartVerifyTrayPhotointerrupters", "cmdDoneVerifyTrayPhotointerrupters",
     "00;04;00;08;00;08;00;", "Tray photointerrupters were not tripped in the expected order",
     "During manual Tray movement, photointerrupters were not tripped in the expected order",
     " but actual order was: ",
     "During manual Tray movement, photointerrupters were tripped in the expected order."},
    {9, "cmdStartVerifyHeadPhotointerrupters", "cmdDoneVerifyHeadPhotointerrupters",
     "00;20;00;10;00;10;00;20;", "Head photointerrupters were not tripped in the expected order",
     "During manual Head movement, photointerrupters were not tripped in the expected order",
     "  but actual order was: ",
     "During manual Head movement, photointerrupters were tripped in the expected order."},
};

const RecordingStep& RecordingStepOf(int step) {
    return RecordingSteps[step - RecordingSteps[0].step];
}

// The step counts between the photointerrupters and their tolerances that
// the dark and step-count test after the first power cycle measures against.
struct StepCountPreset {
    std::int16_t parameter;
    std::int32_t value;
};
constexpr StepCountPreset StepCountPresets[] = {
    {PARAMETER_TRAY_AXIS_STEPS, 2338},
    {PARAMETER_TRAY_STEPS_TOLERANCE, 20},
    {PARAMETER_HEAD_AXIS_STEPS, 1145},
    {PARAMETER_HEAD_STEPS_TOLERANCE, 10},
};

} // namespace

void frmTestFullSystem::ConnectInterrupterSteps() {
    using Handler = void (frmTestFullSystem::*)();
    const struct {
        int step;
        Handler start;
        Handler done;
    } handlers[] = {
        {7, &frmTestFullSystem::cmdStartVerifyLidPhotointerrupter_Click,
         &frmTestFullSystem::cmdDoneVerifyLidPhotointerrupter_Click},
        {8, &frmTestFullSystem::cmdStartVerifyTrayPhotointerrupters_Click,
         &frmTestFullSystem::cmdDoneVerifyTrayPhotointerrupters_Click},
        {9, &frmTestFullSystem::cmdStartVerifyHeadPhotointerrupters_Click,
         &frmTestFullSystem::cmdDoneVerifyHeadPhotointerrupters_Click},
    };
    for (const auto& h : handlers) {
        const RecordingStep& step = RecordingStepOf(h.step);
        connect(Button(QString::fromLatin1(step.start)), &QPushButton::clicked, this, h.start);
        connect(Button(QString::fromLatin1(step.done)), &QPushButton::clicked, this, h.done);
    }
}

// START hidden and DONE enabled while a recording runs; the other way round
// when the operator is to repeat the step.
void frmTestFullSystem::ShowRecording(int step, bool recording) {
    const RecordingStep& buttons = RecordingStepOf(step);
    Button(QString::fromLatin1(buttons.start))->setVisible(!recording);
    Button(QString::fromLatin1(buttons.done))->setEnabled(recording);
}

// A read of the status in a recording: an empty text, or the link's error.
QString frmTestFullSystem::ReadRecordedStatus(std::int16_t& status) {
    try {
        return ReadInterrupterStatus(status);
    } catch (const serial::PortError& error) {
        return error.Description();
    }
}

// ---------------------------------------------------------------- step 7

void frmTestFullSystem::cmdStartVerifyLidPhotointerrupter_Click() {
    if (CurrentStep != 7 || recording_)
        return;
    ShowRecording(7, true);
    InterrupterStatus = 0;
    if (!RecordUntilDone(
            [this](std::int16_t status) {
                InterrupterStatus = static_cast<std::int16_t>(InterrupterStatus | status);
                ShowInterrupterStatus(status);
            },
            QStringLiteral("During manual lid lift, cannot read photointerrupters status: ")))
        return;

    const std::int16_t status = InterrupterStatus;
    ShowInterrupterStatus(status);
    if ((status & LidBits) == 0 || (status & AxisBits) != 0) {
        const QString message =
            (status & LidBits) != 0
                ? QStringLiteral("The lid-lift photointerrupter did not trip alone, as expected")
                : QStringLiteral("The lid-lift photointerrupter did not trip, as expected");
        if (ui::MsgBox(message, ui::vbRetryCancel | ui::vbExclamation, sOperatorErrorTitle) ==
            ui::vbRetry) {
            ShowRecording(7, false);
            return;
        }
        if (LogLine(
                QStringLiteral(
                    "During manual lid lift, photointerrupter status should be 1 or 2, but was: ") +
                basic::Hex(status)))
            TestFailed();
        return;
    }
    ShowInterrupterStatus(0);
    if (!LogLine(QStringLiteral("During manual lid lift, photointerrupter status was ") +
                 basic::Hex(status) + QStringLiteral(", as expected.")))
        return;
    ShowStep(8);
}

void frmTestFullSystem::cmdDoneVerifyLidPhotointerrupter_Click() {
    Done = true;
}

void frmTestFullSystem::cmdDoneVerifyTrayPhotointerrupters_Click() {
    Done = true;
}

void frmTestFullSystem::cmdDoneVerifyHeadPhotointerrupters_Click() {
    Done = true;
}

// ---------------------------------------------------------------- steps 8 and 9

bool frmTestFullSystem::RecordInterrupterSequence(QString& sequence) {
    sequence.clear();
    // No status has this value: the first reading is always recorded.
    int previous = 1000;
    return RecordUntilDone(
        [this, &sequence, &previous](std::int16_t status) {
            if (status == previous)
                return;
            previous = status;
            sequence += (QStringLiteral("0") + basic::Hex(status)).right(2) + QStringLiteral(";");
            ShowInterrupterStatus(status);
        },
        QStringLiteral(
            "During manual head or tray movement, cannot read photointerrupters status:"));
}

bool frmTestFullSystem::RecordUntilDone(const std::function<void(std::int16_t)>& seen,
                                        const QString& failureLine) {
    Done = false;
    recording_ = true;
    ++busy_;
    QString failure;
    do {
        std::int16_t status = 0;
        failure = ReadRecordedStatus(status);
        if (!failure.isEmpty())
            break;
        seen(status);
        modQlon::WaitSeconds(0.2F);
    } while (!Done && !exitRequested_);
    --busy_;
    recording_ = false;
    if (exitRequested_) {
        Exit();
        return false;
    }
    if (!failure.isEmpty()) {
        FailStep(failure, sReadFailedTitle, failureLine + failure);
        return false;
    }
    return true;
}

// Records the axis's sequence and compares it with the expected one: true
// when they match. A wrong order asks to repeat (the step then waits for
// START again) or to give up (the test fails).
bool frmTestFullSystem::VerifyAxisSequence(int step) {
    const RecordingStep& axis = RecordingStepOf(step);
    ShowRecording(step, true);
    QString sequence;
    if (!RecordInterrupterSequence(sequence))
        return false;
    const QString expected = QString::fromLatin1(axis.expected);
    if (QString::compare(sequence, expected, Qt::CaseInsensitive) == 0)
        return true;
    if (ui::MsgBox(QString::fromLatin1(axis.message), ui::vbRetryCancel | ui::vbExclamation,
                   sOperatorErrorTitle) == ui::vbRetry) {
        ShowRecording(step, false);
        return false;
    }
    if (LogLine(QStringLiteral(" ")) && LogLine(QString::fromLatin1(axis.notTripped)) &&
        LogLine(QStringLiteral("The expected order is: ") + expected) &&
        LogLine(QString::fromLatin1(axis.actualCaption) + sequence))
        TestFailed();
    return false;
}

void frmTestFullSystem::cmdStartVerifyTrayPhotointerrupters_Click() {
    if (CurrentStep != 8 || recording_)
        return;
    if (!VerifyAxisSequence(8))
        return;
    if (!LogLine(QString::fromLatin1(RecordingStepOf(8).tripped)))
        return;
    ShowStep(9);
}

void frmTestFullSystem::cmdStartVerifyHeadPhotointerrupters_Click() {
    if (CurrentStep != 9 || recording_)
        return;
    if (!VerifyAxisSequence(9))
        return;
    fraModelOfTessarel.setVisible(false);
    if (!LogLine(QString::fromLatin1(RecordingStepOf(9).tripped)))
        return;

    // The presets and the goodbye wait for the instrument: Exit meanwhile
    // stops them.
    ++busy_;
    QString failure;
    for (const StepCountPreset& preset : StepCountPresets) {
        try {
            failure = modQlon::WriteParameter(preset.parameter, preset.value);
        } catch (const serial::PortError& error) {
            failure = error.Description();
        }
        if (!failure.isEmpty() || exitRequested_)
            break;
    }
    bool disconnected = false;
    if (failure.isEmpty() && !exitRequested_)
        disconnected = modQlon::Goodbye();
    --busy_;
    if (exitRequested_) {
        Exit();
        return;
    }
    if (!failure.isEmpty()) {
        if (LogLine(QStringLiteral("While attempting setup for head/tray StepCount measurements, "
                                   "got the unrecoverable error: ") +
                    failure))
            TestFailed();
        return;
    }
    if (!disconnected) {
        if (LogLine(QStringLiteral("Failed attempt to disconnect Aldera before power-cycling.")))
            TestFailed();
        return;
    }
    ShowStep(10);
}
