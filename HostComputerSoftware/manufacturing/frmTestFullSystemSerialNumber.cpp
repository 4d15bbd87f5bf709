// The final test's last steps: the microplate presence check, the empty
// tray, the serial number with the final parameters, and the pass.

#include "core/FloatWord.h"
#include "core/modLog.h"
#include "link/ParameterTable.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "manufacturing/frmTestFullSystem.h"
#include "run/RecipeText.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "serial/SerialLine.h"
#include "service/ServiceMeasurement.h"
#include "ui/MsgBox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <vector>

const QString frmTestFullSystem::PresenceRecipe =
    QStringLiteral("MD; MS; Rp,S,200m,2; Xp; T1s,1; W1;");
const QString frmTestFullSystem::sNotRecordedAsPassed = QStringLiteral(
    "The final-test log could not be completed; this test is not recorded as passed.");

namespace {

// How long one wait for a frame lasts before Exit and the bound are looked
// at again.
constexpr double FrameWaitSlice = 0.5;

const QString sNoRecipeNameTerminator =
    QStringLiteral("Microplate presence detection abandoned because we cannot find recipe name "
                   "terminator in Aldera's completion report.");
const QString sStoppedByExit = QStringLiteral("The presence check was stopped.");
const QString sAbandonedTitle = QStringLiteral("Further testing abandoned");
const QString sLostCommunication = QStringLiteral("Lost communication with unit under test");
const QString sStitchingRatioName = QStringLiteral("Stitching Ratio");

// The records the final test leaves deleted for the instrument's own use.
constexpr std::int16_t FirstResetRecord = 22;
constexpr std::int16_t LastResetRecord = 26;

bool IsRunFrame(const QString& type) {
    return type == QLatin1String(modQlon::FrameType::StatusReport) ||
           type == QLatin1String(modQlon::FrameType::CheckpointNotice) ||
           type == QLatin1String(modQlon::FrameType::WellData);
}

double SecondsSince(std::int64_t milliseconds) {
    return static_cast<double>(basic::Clock::ElapsedMilliseconds() - milliseconds) / 1000.0;
}

} // namespace

void frmTestFullSystem::ConnectSerialNumberSteps() {
    connect(Button(QStringLiteral("cmdVerifyBigMicroplateFitsTray")), &QPushButton::clicked, this,
            &frmTestFullSystem::cmdVerifyBigMicroplateFitsTray_Click);
    connect(Button(QStringLiteral("cmdAssignSerialNumber")), &QPushButton::clicked, this,
            &frmTestFullSystem::cmdAssignSerialNumber_Click);
    connect(Button(QStringLiteral("cmdTestSuccess")), &QPushButton::clicked, this,
            &frmTestFullSystem::cmdTestSuccess_Click);
}

// ---------------------------------------------------------------- presence

QString frmTestFullSystem::DetectMicroplatePresence(QString& letter) {
    letter.clear();
    ++busy_;
    // Once started, the run is the instrument's until it reports its end;
    // a check given up before then stops it.
    bool runGoing = false;
    const QString result = [&]() -> QString {
        try {
            // The Beacon tools' last run may still be carrying the tray out
            // after its collection; the instrument refuses a recipe until then.
            const QString notIdle =
                ServiceMeasurement::WaitUntilIdle([this] { return exitRequested_; });
            if (exitRequested_)
                return sStoppedByExit;
            if (!notIdle.isEmpty())
                return notIdle;
            modQlon::FlushInput();
            QString reply;
            const std::function<QString()> start[] = {
                [&] {
                    return modK731::DefineRecipe(RecipeText::Name::Dummy, PresenceRecipe, reply);
                },
                [&] { return modK731::ClearAssociationTable(reply); },
                [&] {
                    return modK731::AppendToAssociation(
                        AssociationEntry{u'A', 2, RecipeText::Name::Dummy}.Text(false), reply);
                },
                [&] { return modK731::StartRun(reply); },
            };
            for (std::size_t i = 0; i < std::size(start); ++i) {
                const QString failure = start[i]();
                if (!failure.isEmpty())
                    return failure;
                // After the last request the run has started.
                runGoing = i + 1 == std::size(start);
                if (exitRequested_)
                    return sStoppedByExit;
            }

            // A checkpoint notice that cannot be read does not end the run;
            // the check tells of it once the run has ended.
            QString error;
            const std::int64_t started = basic::Clock::ElapsedMilliseconds();
            std::int64_t lastFrame = started;
            for (;;) {
                QString payload;
                const QString type = modQlon::ReceiveFrame(payload, FrameWaitSlice);
                if (exitRequested_)
                    return sStoppedByExit;
                if (type.isEmpty()) {
                    if (SecondsSince(lastFrame) >= PresenceFrameBoundSeconds)
                        return modQlon::NoAnswerText(
                            QStringLiteral("with a report of the presence check"),
                            PresenceFrameBoundSeconds);
                    continue;
                }
                if (IsRunFrame(type))
                    lastFrame = basic::Clock::ElapsedMilliseconds();
                // A run that reports on and on without ending holds the
                // test no longer than a silent one.
                if (SecondsSince(started) >= PresenceRunBoundSeconds)
                    return modQlon::NoAnswerText(
                        QStringLiteral("with the end of the presence check"),
                        PresenceRunBoundSeconds);
                if (type == QLatin1String(modQlon::FrameType::CheckpointNotice)) {
                    const modQlon::CheckpointNotice notice =
                        modQlon::CheckpointNotice::Parse(payload);
                    if (!notice.recipeEnds)
                        error = sNoRecipeNameTerminator;
                    else if (notice.letter == u'p')
                        // The instrument answers with the plate's letter.
                        modQlon::SendFrame(modQlon::Command::SendStatus, QStringLiteral("p"));
                } else if (type == QLatin1String(modQlon::FrameType::StatusReport)) {
                    const modQlon::StatusReport status = modQlon::StatusReport::Parse(payload);
                    if (!status.instrument || !status.request) {
                        // Read as 0, a broken digit could end the run as
                        // complete; its letter is not trusted either.
                        modLog::LogError(QStringLiteral("in frmTestFullSystem:"
                                                        "DetectMicroplatePresence, ignored a "
                                                        "status report without readable status "
                                                        "digits: ") +
                                         payload);
                        continue;
                    }
                    if (!status.result.isNull() && status.result != u'X')
                        letter = status.result;
                    const int request = *status.request;
                    const int instrument = *status.instrument;
                    if (request == 0) {
                        if (instrument == 0 || instrument == 3 || instrument == 4) {
                            runGoing = false;
                            return error;
                        }
                    } else if (request != 1) {
                        runGoing = false;
                        return QStringLiteral("Microplate presence detection abandoned. REQUEST "
                                              "status code:") +
                               basic::Str(request) + QStringLiteral(". Instrument error string: ") +
                               status.text;
                    }
                }
            }
        } catch (const serial::PortError& e) {
            // The port has gone, and with it the run it could stop.
            runGoing = false;
            return e.Description();
        }
    }();
    if (runGoing)
        ServiceMeasurement::StopRun();
    --busy_;
    return result;
}

// ---------------------------------------------------------------- step 12

void frmTestFullSystem::cmdVerifyBigMicroplateFitsTray_Click() {
    if (CurrentStep != 12 || busy_ > 0)
        return;
    if (!LogLine(QStringLiteral("The maximum-size microplate fits the tray.")))
        return;
    Button(QStringLiteral("cmdVerifyBigMicroplateFitsTray"))->setVisible(false);
    QString letter;
    const QString error = DetectMicroplatePresence(letter);
    if (exitRequested_) {
        Exit();
        return;
    }
    if (!error.isEmpty()) {
        if (LogLine(
                QStringLiteral("Validation of microplate absence detection abandoned; Error: ") +
                error))
            TestFailed();
        return;
    }
    if (letter != QLatin1String("F")) {
        FailStep(QStringLiteral("Absence of the microplate is NOT detected."), sAbandonedTitle,
                 QStringLiteral("Absence of a microplate is NOT detected."));
        return;
    }
    if (!LogLine(QStringLiteral("Absence of a microplate is detected, as expected.")))
        return;
    ShowStep(13);
    QLineEdit* serial = Entry(QStringLiteral("txtSerialNumber"));
    serial->setText(txtBoardNumber.text());
    serial->setFocus();
}

// ---------------------------------------------------------------- step 13

QString frmTestFullSystem::SerialNumberLogPath(const QString& serialNumber) const {
    if (serialNumber.trimmed().isEmpty())
        return {};
    // Only the file's name is made safe: the instrument keeps the serial
    // number as typed.
    return QDir(ResultsFolder).filePath(FinalTestLog::FileNameFor(serialNumber, {}));
}

void frmTestFullSystem::cmdAssignSerialNumber_Click() {
    if (CurrentStep != 13 || busy_ > 0)
        return;
    const QString serialNumber = Entry(QStringLiteral("txtSerialNumber"))->text();
    const QString newLogPath = SerialNumberLogPath(serialNumber);
    if (newLogPath.isEmpty())
        return;

    // Another instrument's log under that name: the number is taken.
    if (newLogPath != Log.Path() && QFileInfo::exists(newLogPath)) {
        ui::MsgBox(QStringLiteral("This serial number is already used by another instrument"),
                   ui::vbOKOnly | ui::vbExclamation,
                   QStringLiteral("Please choose a different serial number"));
        bool connected = false;
        if (!ConnectWhileHidden(connected))
            return;
        if (connected) {
            Entry(QStringLiteral("txtSerialNumber"))->setText(modQlon::SerialNumber);
            return;
        }
        FailStep(sLostCommunication, QStringLiteral("Test abandoned"), sLostCommunication);
        return;
    }

    ++busy_;
    const QString failure = WriteFinalParameters(serialNumber);
    --busy_;
    if (exitRequested_) {
        Exit();
        return;
    }
    if (!failure.isEmpty()) {
        FailStep(failure,
                 QStringLiteral("Cannot initialize final parameters in Aldera.  Test abandoned"),
                 QStringLiteral("Cannot initialize final parameters in Aldera: ") + failure);
        return;
    }
    RecordThePass(serialNumber, newLogPath);
}

QString frmTestFullSystem::WriteFinalParameters(const QString& serialNumber) {
    std::int32_t pumps = 0;
    for (const char* box : {"txtPumpSerialNumber0", "txtPumpSerialNumber1"})
        if (!Entry(QString::fromLatin1(box))->text().isEmpty())
            ++pumps;
    std::vector<std::function<QString()>> writes = {
        [&] { return modQlon::WriteSerialNumber(serialNumber); },
        [&] { return modQlon::WriteParameter(PARAMETER_NUMBER_OF_PUMPS, pumps); },
        [] {
            return modQlon::WriteParameter(PARAMETER_SPIKE_RATIO_THRESHOLD,
                                           FloatWord::ConvertFToUl(FinalSpikeRatioThreshold));
        },
        [] {
            // The ratio measured by the stitching tool stays; the record
            // gets its name and the moment of the test.
            modK731::RecordParameter record{};
            const QString failure = modK731::ReadRecordParameter(PARAMETER_STITCHING_RATIO, record);
            if (!failure.isEmpty())
                return failure;
            modK731::PackTextIntoWords(sStitchingRatioName, record);
            return modK731::WriteStampedRecordParameter(PARAMETER_STITCHING_RATIO, record);
        },
    };
    for (std::int16_t number = FirstResetRecord; number <= LastResetRecord; ++number)
        writes.emplace_back([number] { return modK731::ResetRecordParameter(number); });

    for (const auto& write : writes) {
        QString failure;
        try {
            failure = write();
        } catch (const serial::PortError& e) {
            failure = e.Description();
        } catch (const FloatWord::FloatWordError& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        if (!failure.isEmpty() || exitRequested_)
            return failure;
    }
    return {};
}

void frmTestFullSystem::RecordThePass(const QString& serialNumber, const QString& newLogPath) {
    try {
        // The link's echo checks have verified every write; the goodbye
        // changes nothing of the verdict.
        modQlon::Goodbye();
    } catch (const serial::PortError&) {
    }
    cmdCancel.setVisible(false);
    const QString logPath = Log.Path();
    // A line that cannot be written waits in the log; closing writes it or
    // tells why not.
    for (const QString& line :
         {QStringLiteral(" "), QStringLiteral("This new Aldera has serial number: ") + serialNumber,
          QStringLiteral("******* Final test PASSED at: ") +
              basic::Format(basic::Clock::Now(), QStringLiteral("h:mm:ss AM/PM"))})
        Log.Write(line);
    while (!Log.Close()) {
        if (ui::MsgBox(Log.LastError(), ui::vbRetryCancel | ui::vbExclamation, sCloseFailedTitle) !=
            ui::vbRetry) {
            // Without its PASSED line the log does not show a pass: nothing
            // may say otherwise.
            ui::MsgBox(sNotRecordedAsPassed, ui::vbOKOnly | ui::vbExclamation,
                       QStringLiteral("Test abandoned"));
            Log.Abandon();
            Exit();
            return;
        }
    }
    if (newLogPath != logPath) {
        QFile log(logPath);
        if (!log.copy(newLogPath)) {
            ui::MsgBox(log.errorString(), ui::vbOKOnly | ui::vbExclamation,
                       QStringLiteral("Cannot copy logfile under new serial number"));
            Exit();
            return;
        }
    }
    ShowStep(14);
    StepLabel("lblReportFileName")->setText(QDir::toNativeSeparators(newLogPath));
    Button(QStringLiteral("cmdTestSuccess"))->setFocus();
}

// ---------------------------------------------------------------- step 14

void frmTestFullSystem::cmdTestSuccess_Click() {
    if (CurrentStep != 14)
        return;
    // The instrument is disconnected and the log closed: only the window
    // is left.
    closing_ = true;
    done(QDialog::Accepted);
}
