/*
 * Runs a modal service window that measures the dark readings of a black microplate and counts the
 * steps of the tray and head axes. The button handler connects, loads recipes and an association
 * table into the instrument, starts one run, then stores the step counts as instrument parameters
 * and prints tables with row statistics to the log. During the run a receive loop sorts frames by
 * type into the reading tables and the two counts. The window can be closed while the code waits
 * for the instrument, so closed_ and a QPointer to the window are tested after such calls, and
 * runGoing_ tells the closing code whether a run must be stopped. A test ends through
 * cmdCancel_Click, whether it succeeded, failed or was cancelled.
 */
#include "service/frmDarknessAndAxisSteps.h"

#include "core/FloatWord.h"
#include "core/modLog.h"
#include "core/modShell.h"
#include "link/ParameterTable.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "serial/SerialLine.h"
#include "service/frmEditParameters.h"
#include "ui/MsgBox.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <stdexcept>

using namespace ServiceMeasurement;

// One pass of the measurement. The test loads four copies as the recipe DarkCurrent and enters
// that twice for each row, so a row gets 4 x 2 = 8 passes. The same text is printed in the log.
const QString frmDarknessAndAxisSteps::DarkCurrentRecipe =
    QStringLiteral("MD; T1s,1;W1; Rd,D,2s,1; MP; T1s,1;W1; Rp,P,1s,1; ");
const QString frmDarknessAndAxisSteps::TestName = QStringLiteral("DarknessAndAxisSteps");
const QString frmDarknessAndAxisSteps::sFailedTitle =
    QStringLiteral("Dark and step-count test failed");

namespace {

const QString Tab = QStringLiteral("\t");
const QString sNotConnected = QStringLiteral("The luminometer is not connected to this computer.");
const QString sFatalTitle = QStringLiteral("Fatal error during Validate Dark Currents");
const QString sNoTrayCount =
    QStringLiteral("The luminometer reported no step count for the tray axis.");
const QString sNoHeadCount =
    QStringLiteral("The luminometer reported no step count for the head axis.");

// The QPointer turns null by itself when the window is deleted, so Current() then returns null and
// no dangling pointer.
QPointer<frmDarknessAndAxisSteps>& theWindow() {
    static QPointer<frmDarknessAndAxisSteps> window;
    return window;
}

// Turns a zero-based row index into its letter: 0 gives A, 2 gives C. TakeWellReport does the
// reverse.
QString RowLetter(int row) {
    return QString(QChar('A' + row));
}

} // namespace

frmDarknessAndAxisSteps::frmDarknessAndAxisSteps() {
    setObjectName(QStringLiteral("frmDarknessAndAxisSteps"));
    setWindowTitle(QStringLiteral("Measure darkness and axis steps"));
    lblVerifyBlackMicroplate.setText(QStringLiteral(
        "Verify that a black microplate is in the tray, then close the tray cover and the "
        "instrument lid.  Click button below when you are done."));
    cmdValidateDarkCurrents.setText(QStringLiteral("Validate dark currents"));
    lblVerifyBlackMicroplate.setObjectName(QStringLiteral("lblVerifyBlackMicroplate"));
    cmdValidateDarkCurrents.setObjectName(QStringLiteral("cmdValidateDarkCurrents"));
    lblMeasurementsInProgress.setObjectName(QStringLiteral("lblMeasurementsInProgress"));
    ServiceMeasurement::LayOutMeasurementWindow(*this, lblVerifyBlackMicroplate,
                                                cmdValidateDarkCurrents, lblMeasurementsInProgress,
                                                cmdCancel);

    connect(&cmdValidateDarkCurrents, &QPushButton::clicked, this,
            [this] { cmdValidateDarkCurrents_Click(); });
    connect(&cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    // The empty markers show which places are still free; TakeWellReport searches for them, so a
    // marker must be a value that no reading takes.
    for (auto& row : Currents)
        row.fill(EmptyCurrent);
    for (auto& row : Counts)
        row.fill(EmptyCount);
}

frmDarknessAndAxisSteps* frmDarknessAndAxisSteps::Current() {
    return theWindow().data();
}

void frmDarknessAndAxisSteps::Showform() {
    if (InstrumentBusyWithRun())
        return;
    auto* window = new frmDarknessAndAxisSteps;
    // Set before exec(), because Current() has to find the window while its modal loop runs.
    theWindow() = window;
    window->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->geometry().center() - window->rect().center());
    window->exec();
    window->LogFile.close();
    // The handlers have left the window by the time its modal loop returns.
    delete window;
}

// Closes a log that is still open and notes the serial number the new one is opened under. The
// button handler compares that number with the connected instrument and calls this again when they
// differ.
bool frmDarknessAndAxisSteps::OpenLog() {
    LogFile.close();
    logSerial_ = modQlon::SerialNumber;
    return modShell::LoggingOnlyFromThisTest(logSerial_, TestName, LogFile);
}

// The log is emptied at the first activation; without it no test runs.
void frmDarknessAndAxisSteps::Form_Activate() {
    // A window is activated again whenever it regains the focus; the non-empty Tag keeps the log
    // from being emptied and the motors from being released a second time.
    if (!Tag.isEmpty() || closed_)
        return;
    // When the log has to wait for a serial number it stays closed here, and the button handler
    // opens it once the instrument is connected.
    if (!ServiceMeasurement::LogWaitsForSerialNumber(TestName) && !OpenLog()) {
        closed_ = true;
        done(QDialog::Rejected);
        return;
    }
    Tag = QStringLiteral("Active");
    // Releasing the motors needs an open link; the test connects itself.
    if (!modQlon::Connected)
        return;
    // The release polls the instrument with status requests tagged "r", the
    // tag the test's first recipe is acknowledged with; a test started
    // while those polls are answered would take their replies for its own.
    // The button waits until the release is over.
    QPointer<frmDarknessAndAxisSteps> self(this);
    // The flag backs up the disabled button: cmdValidateDarkCurrents_Click returns at once while
    // it is set. A port error during the release is swallowed, and the button becomes usable again
    // all the same.
    releasing_ = true;
    cmdValidateDarkCurrents.setEnabled(false);
    try {
        modQlon::ReleaseMotors();
        modQlon::FlushInput();
    } catch (const serial::PortError&) {
    }
    if (!self)
        return;
    releasing_ = false;
    cmdValidateDarkCurrents.setEnabled(true);
}

// The common way out. closed_ is set first, so a nested call returns at once and a test still
// waiting further up the stack sees it and gives up. runGoing_ is cleared before StopRun, so the
// run is stopped once.
void frmDarknessAndAxisSteps::cmdCancel_Click() {
    if (closed_)
        return;
    closed_ = true;
    if (runGoing_) {
        runGoing_ = false;
        StopRun();
    }
    LogFile.close();
    done(QDialog::Rejected);
}

void frmDarknessAndAxisSteps::AbandonTest() {
    cmdCancel_Click();
}

// Ends a failed test in a fixed order: the run is stopped before the box appears, so the
// instrument does not go on while the operator reads it, and the failure is logged before
// AbandonTest closes the log. Callers that have already shown their own box pass showBox as false.
void frmDarknessAndAxisSteps::FailureEnding(int checkpoint, const QString& errorText,
                                            bool showBox) {
    if (closed_)
        return;
    if (runGoing_) {
        runGoing_ = false;
        StopRun();
    }
    ServiceMeasurement::LogFailureEnding(LogFile, checkpoint, errorText);
    if (showBox)
        ui::MsgBox(errorText, ui::vbExclamation, sFailedTitle);
    AbandonTest();
}

void frmDarknessAndAxisSteps::cmdValidateDarkCurrents_Click() {
    if (releasing_ || closed_)
        return;
    QPointer<frmDarknessAndAxisSteps> self(this);
    int checkpoint = 0;
    try {
        modQlon::FlushInput();
    } catch (const serial::PortError&) {
    }
    // The window may have been closed, or even deleted, during the connection attempt; self has to
    // be tested before closed_, which is a member.
    const int connected = modQlon::AssureConnectionToQuillon(false);
    if (!self || closed_)
        return;
    if (connected != modQlon::ConnectResult::Connected) {
        ui::MsgBox(sNotConnected, ui::vbExclamation, sFatalTitle);
        if (self)
            FailureEnding(0, sNotConnected, false);
        return;
    }
    // A log named after another instrument than the one now connected
    // would give this one's results to the other.
    if ((logSerial_ != modQlon::SerialNumber || !LogFile.isOpen()) && !OpenLog()) {
        ui::MsgBox(QStringLiteral("Cannot open the test log ") + TestName, ui::vbExclamation,
                   sFatalTitle);
        if (self)
            AbandonTest();
        return;
    }
    checkpoint = 10;
    // Hiding the button keeps a second test from starting during this one. Nothing shows it again,
    // since each ending of the test closes the window.
    cmdValidateDarkCurrents.setVisible(false);
    lblVerifyBlackMicroplate.setVisible(false);
    lblMeasurementsInProgress.setVisible(true);

    QString reply;
    // Each step: its checkpoint and what it does; an error text ends the test.
    const auto step = [&](int number, const auto& action) -> bool {
        // Once the window is closed, no further step is sent to the instrument.
        if (!self || closed_)
            return false;
        checkpoint = number;
        QString failure;
        // Port, conversion and other runtime errors become texts, so a thrown error ends the test
        // just as a returned one does.
        try {
            failure = action();
        } catch (const serial::PortError& e) {
            failure = QString::fromLocal8Bit(e.what());
        } catch (const FloatWord::FloatWordError& e) {
            failure = QString::fromLocal8Bit(e.what());
        } catch (const std::runtime_error& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        // A closing during the action takes precedence over its error text: the operator gets no
        // failure box for a test that was cancelled.
        if (!self || closed_)
            return false;
        if (!failure.isEmpty()) {
            FailureEnding(checkpoint, failure, true);
            return false;
        }
        return true;
    };
    const auto entry = [&](const QString& text) {
        return modK731::AppendToAssociation(text, reply);
    };

    // A run that has just reported its collection complete still has the
    // tray to carry out.
    if (!step(10, [&] { return WaitUntilIdle([&] { return !self || closed_; }); }))
        return;
    const QString fourCopies = DarkCurrentRecipe.repeated(4);
    if (!step(10, [&] {
            return modK731::DefineRecipe(QStringLiteral("DarkCurrent"), fourCopies, reply);
        }))
        return;
    if (!step(20, [&] {
            return modK731::DefineRecipe(QStringLiteral("TrayTagUp"), QStringLiteral("MT;XT;"),
                                         reply);
        }))
        return;
    if (!step(30, [&] { return modK731::ClearAssociationTable(reply); }))
        return;
    // TakeWellReport drops reports that begin with X, so readings reported under this row enter no
    // table.
    if (!step(40, [&] { return entry(QStringLiteral("X0DarkCurrent; ")); }))
        return;
    if (!step(50, [&] { return entry(QStringLiteral("X0DarkCurrent; ")); }))
        return;
    if (!step(60, [&] { return entry(QStringLiteral("A0DarkCurrent; ")); }))
        return;
    if (!step(70, [&] { return entry(QStringLiteral("A0DarkCurrent; ")); }))
        return;
    // TakeStepCounts gives the first usable count to the tray and the next to the head. The tray
    // entry must therefore stand before the HeadTagUp entry.
    if (!step(80, [&] { return entry(QStringLiteral("A12TrayTagUp; ")); }))
        return;
    // Starts at 1 because row A was entered above, ahead of the tray entry.
    for (int row = 1; row < RowCount; ++row) {
        const QString rowEntry = RowLetter(row) + QStringLiteral("0DarkCurrent; ");
        // Checkpoint 90 marks the first entry of row B, while later rows use 110 for theirs and
        // every second entry uses 100. In the log, 110 can also mean the HeadTagUp definition that
        // follows.
        if (!step(row == 1 ? 90 : 110, [&] { return entry(rowEntry); }))
            return;
        if (!step(100, [&] { return entry(rowEntry); }))
            return;
        checkpoint = 110;
    }
    if (!step(110, [&] {
            return modK731::DefineRecipe(QStringLiteral("HeadTagUp"),
                                         QStringLiteral("MH;XH; T1s,1;W1;"), reply);
        }))
        return;
    if (!step(120, [&] { return entry(QStringLiteral("H0HeadTagUp; ")); }))
        return;
    // The factor 1.0 is sent as the integer word that ConvertFToUl makes of it. It must be written
    // before the run, whose readings are to be taken with it.
    if (!step(130, [&] {
            return modQlon::WriteParameter(PARAMETER_PHOTODIODE0_SCALING,
                                           FloatWord::ConvertFToUl(1.0f));
        }))
        return;
    // The 0 is the column the DarkCurrent entries name; a well report from another column ends the
    // test.
    if (!step(140, [&] { return StartRunAndCollectReadings(0); }))
        return;
    // Reached only when the run ended normally with both counts present, so a missing count never
    // overwrites the instrument's parameter. The flush first discards frames left over from the
    // run.
    if (!step(150, [&] {
            modQlon::FlushInput();
            return modQlon::WriteParameter(PARAMETER_TRAY_AXIS_STEPS, TraySteps);
        }))
        return;
    if (!step(160, [&] {
            return modQlon::WriteParameter(PARAMETER_TRAY_STEPS_TOLERANCE, TrayStepTolerance);
        }))
        return;
    if (!step(170, [&] { return modQlon::WriteParameter(PARAMETER_HEAD_AXIS_STEPS, HeadSteps); }))
        return;
    if (!step(180, [&] {
            return modQlon::WriteParameter(PARAMETER_HEAD_STEPS_TOLERANCE, HeadStepTolerance);
        }))
        return;
    checkpoint = 190;
    // Must come before ResultLines, which prints the means and deviations stored here.
    ComputeRowStatistics();
    for (const QString& line : ResultLines())
        LogFile.printLine(line);
    // The successful ending closes the window and log the same way; runGoing_ is already false, so
    // no stop is sent.
    AbandonTest();
}

// Returns an empty text both for a finished run and for a closed window; the step helper tells
// them apart by testing closed_. On an error text after the start, runGoing_ stays true, so that
// FailureEnding stops the run.
QString frmDarknessAndAxisSteps::StartRunAndCollectReadings(int expectedColumn) {
    QPointer<frmDarknessAndAxisSteps> self(this);
    QString failure = modQlon::EjectTray();
    if (!failure.isEmpty() || !self || closed_)
        return failure;
    modQlon::WaitSeconds(WaitAfterEjectSeconds);
    if (!self || closed_)
        return {};
    modQlon::FlushInput();
    QString reply;
    failure = modK731::StartRun(reply);
    if (failure.isEmpty() && (!self || closed_)) {
        // Closed while the start was being acknowledged: the run goes on
        // in the instrument unless it is stopped here.
        StopRun();
        return {};
    }
    if (!failure.isEmpty())
        return failure;
    // Set only after the start was acknowledged; from here on a Cancel also stops the instrument.
    runGoing_ = true;
    for (auto& row : Currents)
        row.fill(EmptyCurrent);
    for (auto& row : Counts)
        row.fill(EmptyCount);

    // Two limits apply: FrameBoundSeconds for each single frame and RunBoundSeconds for the whole
    // run. The second is looked at after a frame has been handled, so the run may exceed it by
    // about one frame wait.
    const double runEnds = basic::Clock::Timer() + RunBoundSeconds;
    for (;;) {
        QString payload;
        const QString type = modQlon::ReceiveFrame(payload, FrameBoundSeconds);
        if (!self || closed_)
            return {};
        if (type.isEmpty())
            return modQlon::NoAnswerText(QStringLiteral("with a report of the run"),
                                         FrameBoundSeconds);
        if (type == QLatin1String(modQlon::FrameType::CheckpointNotice)) {
            // Finds the character after the first semicolon at index 3 or later. In "abcd;T" the
            // semicolon is at 4, so i is 5 and the letter is T. With no semicolon i is 0, and with
            // one at index 3 it is 4; both count as a malformed notice. A semicolon at the very
            // end gives a null letter, which is ignored.
            const qsizetype i = payload.indexOf(QLatin1Char(';'), 3) + 1;
            if (i <= 4)
                return sCompletionReportTerminator;
            const QChar letter = i < payload.size() ? payload[i] : QChar();
            // Both letters send the same request, and its answer arrives as a later frame of this
            // loop. Which axis it serves is decided in TakeStepCounts.
            if (letter == QLatin1Char('T') || letter == QLatin1Char('H'))
                modQlon::SendFrame(modQlon::Command::GetStepCounts, QStringLiteral("g"));
        } else if (type == QLatin1String(modQlon::FrameType::StepCounts)) {
            TakeStepCounts(payload);
        } else if (type == QLatin1String(modQlon::FrameType::StatusReport)) {
            const RunStatus status = ReadRunStatus(payload);
            // An unreadable report is logged and the wait goes on. Request 0 with instrument state
            // 0, 3 or 4 ends the run; request 0 with another state, say 2, or request 1 means keep
            // waiting; any other request code ends the test.
            if (!status.readable) {
                modLog::LogError(
                    QStringLiteral("in frmDarknessAndAxisSteps:StartRunAndCollectReadings, "
                                   "unreadable status report: ") +
                    payload);
            } else if (status.request == 0 && (status.instrument == 0 || status.instrument == 3 ||
                                               status.instrument == 4)) {
                // Cleared here so that a later closing does not send a stop for a run that is
                // already over.
                runGoing_ = false;
                break;
            } else if (status.request != 0 && status.request != 1) {
                return QStringLiteral("Column data collection abandoned. REQUEST status code:") +
                       basic::Str(status.request) + QStringLiteral(". Instrument error string: ") +
                       status.text;
            }
        } else if (type == QLatin1String(modQlon::FrameType::WellData)) {
            failure = TakeWellReport(payload, expectedColumn);
            if (!failure.isEmpty())
                return failure;
        }
        if (basic::Clock::Timer() > runEnds)
            return modQlon::NoAnswerText(QStringLiteral("with the end of the run"),
                                         RunBoundSeconds);
    }
    // Without a count the instrument's axis checks would use a false one.
    if (TraySteps == 0)
        return sNoTrayCount;
    if (HeadSteps == 0)
        return sNoHeadCount;
    return {};
}

// A count of 0 means not yet known. The first usable report fills the tray count, the next the
// head count, and later ones are ignored. An unreadable report leaves the 0 in place, so the next
// one is tried for the same axis; a count still 0 at the end of the run fails the test.
void frmDarknessAndAxisSteps::TakeStepCounts(const QString& payload) {
    std::int16_t count = 0;
    const bool tray = TraySteps == 0;
    if (!tray && HeadSteps != 0)
        return;
    // The tray count is the four characters from index 1, the head count the four from index 5: in
    // "x01200850" they are "0120" and "0850". Just one of them is read from each report.
    if (!ReadStepCount(payload.mid(tray ? 1 : 5, 4), count)) {
        modLog::LogError(QStringLiteral("in frmDarknessAndAxisSteps:StartRunAndCollectReadings, "
                                        "unreadable step count report: ") +
                         payload);
        return;
    }
    (tray ? TraySteps : HeadSteps) = count;
}

QString frmDarknessAndAxisSteps::TakeWellReport(const QString& payload, int expectedColumn) {
    if (payload.startsWith(QLatin1Char('X')))
        return {};
    const WellReport report = ReadWellReport(payload);
    // C gives 2, while a character before A gives a negative number. The range test must come
    // before the row is used as an index into the tables.
    const int row = report.row.unicode() - 'A';
    if (row < 0 || row >= RowCount)
        return QStringLiteral("Unexpected row in the luminometer's well data report: ") + payload;
    if (static_cast<int>(basic::Val(report.column)) != expectedColumn)
        return QStringLiteral("Expected column:") + basic::Str(expectedColumn) +
               QStringLiteral(". Actual column sampled: ") + report.column;
    if (!report.failure.isEmpty())
        return report.failure;
    // Mode D marks currents; any other mode is stored as counts.
    const bool current = report.mode == QLatin1Char('D');
    const QString tooMany = QStringLiteral("More than eight readings of row ") + report.row +
                            QStringLiteral(" in the luminometer's well data reports.");
    // Each reading goes into the first free place of its row, so the places keep the order of
    // arrival across several reports. One reading too many ends the test instead of overwriting an
    // earlier one.
    for (const QString& text : report.readings) {
        if (current) {
            auto& places = Currents[row];
            auto free = std::find(places.begin(), places.end(), EmptyCurrent);
            if (free == places.end())
                return tooMany;
            *free = basic::CSng(basic::Val(text));
        } else {
            auto& places = Counts[row];
            auto free = std::find(places.begin(), places.end(), EmptyCount);
            if (free == places.end())
                return tooMany;
            *free = basic::CLng(basic::Val(text));
        }
    }
    return {};
}

// The function needs its namespace written out, because inside the class the plain name Statistics
// means the member array. Places the run left unfilled are passed on as their empty markers.
void frmDarknessAndAxisSteps::ComputeRowStatistics() {
    for (int row = 0; row < RowCount; ++row)
        Statistics[row] = ServiceMeasurement::Statistics(Currents[row], Counts[row]);
}

QStringList frmDarknessAndAxisSteps::ResultLines() const {
    QStringList lines;
    lines << QStringLiteral("Steps along TRAY axis:") + basic::Str(TraySteps) +
                 QStringLiteral("; tray step tolerance:") + basic::Str(TrayStepTolerance);
    lines << QStringLiteral("Steps along HEAD axis:") + basic::Str(HeadSteps) +
                 QStringLiteral("; head step tolerance:") + basic::Str(HeadStepTolerance);
    lines << QStringLiteral("Dark measurements, repeating the recipe: ") + DarkCurrentRecipe;
    // Takes the heading by value and appends one value and a tab for each row, giving for example
    // "Means:", two tabs, then the value of A, a tab, the value of B and a tab. The plate's rows
    // thus become columns of the log.
    const auto perRow = [&](QString line, const auto& value) {
        for (int row = 0; row < RowCount; ++row)
            line += value(row) + Tab;
        return line;
    };
    lines << perRow(QStringLiteral("Currents, row:") + Tab, RowLetter);
    // Line k holds the reading with index k of each row; a place that stayed empty prints its
    // marker.
    for (int k = 0; k < ReadingsPerRow; ++k)
        lines << perRow(Tab + Tab, [&](int row) {
            return basic::FormatSingle(Currents[row][k], QStringLiteral("0.000"));
        });
    lines << perRow(QStringLiteral("Means:") + Tab + Tab, [&](int row) {
        return basic::FormatSingle(Statistics[row].meanCurrent, QStringLiteral("0.000"));
    });
    lines << perRow(QStringLiteral("Std Devs:") + Tab, [&](int row) {
        return basic::FormatSingle(Statistics[row].deviationCurrent, QStringLiteral(".0000"));
    });
    lines << QStringLiteral(" ");
    lines << perRow(QStringLiteral("Counts, row:") + Tab, RowLetter);
    for (int k = 0; k < ReadingsPerRow; ++k)
        lines << perRow(Tab + Tab, [&](int row) {
            return basic::Format(static_cast<double>(Counts[row][k]), QStringLiteral("0"));
        });
    lines << perRow(QStringLiteral("Means:") + Tab + Tab, [&](int row) {
        return basic::FormatSingle(Statistics[row].meanCounts, QStringLiteral("0.00"));
    });
    lines << perRow(QStringLiteral("Std Devs:") + Tab, [&](int row) {
        return basic::FormatSingle(Statistics[row].deviationCounts, QStringLiteral("0.000"));
    });
    return lines;
}
