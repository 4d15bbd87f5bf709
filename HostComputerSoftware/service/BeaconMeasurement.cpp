/*
 * Drives a Beacon measurement from the button click to the closing of the dialog: it sends the
 * recipes and the well table to the instrument, starts the run, and sorts the incoming well
 * reports into currents and counts by row and column. The click handler runs this as a chain of
 * steps, where an empty string means success and other text ends the test through FailureEnding.
 * Conclude is called once the run has ended; the helpers at the end subtract the dark current,
 * compute means and lay out the tables. Waiting can let the user close the window, so closed_ is
 * tested after the waits, and runGoing_ tells the closing code whether the instrument must be
 * stopped.
 */
#include "service/BeaconMeasurement.h"

#include "core/FloatWord.h"
#include "core/modLog.h"
#include "core/modShell.h"
#include "link/ParameterTable.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "serial/SerialLine.h"
#include "ui/MsgBox.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>

using namespace ServiceMeasurement;

// The number of repeats sent must fit the eight places of a well. LitRecipe has one P and one D
// reading per pass; four passes, entered twice for a row, give eight of each.
const QString BeaconMeasurement::DarkRecipe = QStringLiteral("MD; T1s,1;W1; Rz,D,2s,1;");
const QString BeaconMeasurement::LitRecipe =
    QStringLiteral("MP; T1s,1;W1; Rp,P,1s,1; MD; T1s,1;W1; Rd,D,1s,1; ");

namespace {

const QString Tab = QStringLiteral("\t");
const QString sNotConnected = QStringLiteral("The luminometer is not connected to this computer.");
const QString sFatalTitle = QStringLiteral("Fatal error during Validate Dark Currents");
const QString sRecipeName = QStringLiteral(
    "Sampling abandoned because we cannot find recipe name terminator in the luminometer's well "
    "data report.");
const QString sMeasurements = QStringLiteral(
    "Sampling abandoned because we cannot find measurements terminator in the luminometer's "
    "well data report.");

} // namespace

BeaconMeasurement::BeaconMeasurement(const QString& name, const QString& caption,
                                     const QString& testName, const QString& failedTitle)
    : testName_(testName), failedTitle_(failedTitle) {
    setObjectName(name);
    setWindowTitle(caption);
    lblInsertBeacon.setText(QStringLiteral(
        "Insert a 3-hole Beacon (fixture #604-3315) into the tray, and turn the Beacon ON.  Close "
        "the tray cover, and close the instrument lid.  Click the button below when you're done."));
    cmdMeasureBeacon.setText(QStringLiteral("Measure Beacon"));
    lblInsertBeacon.setObjectName(QStringLiteral("lblInsertBeacon"));
    cmdMeasureBeacon.setObjectName(QStringLiteral("cmdMeasureBeacon"));
    ServiceMeasurement::LayOutMeasurementWindow(*this, lblInsertBeacon, cmdMeasureBeacon,
                                                lblMeasurementsInProgress, cmdCancel);
    connect(&cmdMeasureBeacon, &QPushButton::clicked, this, [this] { cmdMeasureBeacon_Click(); });
    connect(&cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

// Centres the client area, without the window frame. On a 1920 x 1080 screen at the origin, a 400
// x 300 window moves to (760, 390), that is (959, 539) less (199, 149). Without a primary screen
// the window stays where it is.
void BeaconMeasurement::CentreOnScreen() {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

// Does its work once: a non-empty Tag marks the window as already active, and later activations
// return at once.
void BeaconMeasurement::Form_Activate() {
    if (!Tag.isEmpty() || closed_)
        return;
    // Remembered so that the button click can tell whether another instrument has been connected
    // since. If the log has to wait for the serial number, it stays unopened here and the click
    // opens it.
    logSerial_ = modQlon::SerialNumber;
    if (!LogWaitsForSerialNumber(testName_) &&
        !modShell::LoggingOnlyFromThisTest(logSerial_, testName_, LogFile)) {
        closed_ = true;
        done(QDialog::Rejected);
        return;
    }
    Tag = QStringLiteral("Active");
}

// The common way out, for success and failure as well as for the Cancel button. closed_ is set
// first, so a second call made while the run is being stopped does nothing.
void BeaconMeasurement::cmdCancel_Click() {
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

void BeaconMeasurement::AbandonTest() {
    cmdCancel_Click();
}

// Stops the instrument before the message box, which would otherwise leave it running until the
// user answers. The log entry must come before AbandonTest, which closes the log. Clearing
// runGoing_ keeps AbandonTest from stopping the run a second time.
void BeaconMeasurement::FailureEnding(int checkpoint, const QString& errorText, bool showBox) {
    if (closed_)
        return;
    if (runGoing_) {
        runGoing_ = false;
        StopRun();
    }
    ServiceMeasurement::LogFailureEnding(LogFile, checkpoint, errorText);
    if (showBox)
        ui::MsgBox(errorText, ui::vbExclamation, failedTitle_);
    AbandonTest();
}

void BeaconMeasurement::cmdMeasureBeacon_Click() {
    QPointer<BeaconMeasurement> self(this);
    try {
        // A port error is ignored here because the connection check that follows decides whether
        // the test can go on.
        modQlon::FlushInput();
    } catch (const serial::PortError&) {
    }
    const int connected = modQlon::AssureConnectionToQuillon(false);
    if (!self || closed_)
        return;
    if (connected != modQlon::ConnectResult::Connected) {
        ui::MsgBox(sNotConnected, ui::vbExclamation, sFatalTitle);
        // The user has just seen this text under the fatal title, so it is logged without a second
        // box.
        if (self)
            FailureEnding(0, sNotConnected, false);
        return;
    }
    // A log named after another instrument would give it this one's results;
    // one not opened yet is opened now.
    if (logSerial_ != modQlon::SerialNumber || !LogFile.isOpen()) {
        logSerial_ = modQlon::SerialNumber;
        if (!modShell::LoggingOnlyFromThisTest(logSerial_, testName_, LogFile)) {
            if (self)
                AbandonTest();
            return;
        }
    }
    int checkpoint = 10;
    // Hiding the button also prevents a second click from starting another sequence while this one
    // waits.
    cmdMeasureBeacon.setVisible(false);
    lblInsertBeacon.setVisible(false);
    lblMeasurementsInProgress.setVisible(true);

    QString reply;
    // Runs one action and returns true if the next may follow. A positive number becomes the
    // checkpoint reported with a failure; 0 keeps the current one. Thrown runtime errors are
    // turned into failure text, so both kinds end the same way.
    const auto step = [&](int number, const auto& action) -> bool {
        if (!self || closed_)
            return false;
        if (number > 0)
            checkpoint = number;
        QString failure;
        bool failureLogged = false;
        try {
            failure = action(failureLogged);
        } catch (const std::runtime_error& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        // The action may have closed or destroyed the window. Its result is then dropped, and self
        // must be tested before the member closed_ is read.
        if (!self || closed_)
            return false;
        // The action has already written its failure to the log, so FailureEnding is bypassed to
        // avoid a second entry.
        if (failureLogged) {
            LogFile.close();
            ui::MsgBox(failure, ui::vbExclamation, failedTitle_);
            if (self)
                AbandonTest();
            return false;
        }
        if (!failure.isEmpty()) {
            FailureEnding(checkpoint, failure, true);
            return false;
        }
        return true;
    };
    const auto entry = [&](const QString& text) {
        return [&, text](bool&) { return modK731::AppendToAssociation(text, reply); };
    };
    // A run that has just reported its collection complete (the other Beacon
    // tool's, a moment ago) still has the tray to carry out.
    if (!step(10, [&](bool&) { return WaitUntilIdle([&] { return !self || closed_; }); }))
        return;
    // Both recipes are defined before the table entries that refer to them by name. Eight repeats
    // of the dark recipe make one long recipe.
    if (!step(10, [&](bool&) {
            return modK731::DefineRecipe(QStringLiteral("DarkCurrent"), DarkRecipe.repeated(8),
                                         reply);
        }))
        return;
    if (!step(20, [&](bool&) {
            return modK731::DefineRecipe(QStringLiteral("Recipe"), LitRecipe.repeated(4), reply);
        }))
        return;
    if (!step(30, [&](bool&) { return modK731::ClearAssociationTable(reply); }))
        return;
    if (!step(40, entry(QStringLiteral("X0DarkCurrent; "))))
        return;
    // In rows F and D, column 0 gets the dark recipe and column 2 the lit one. The lit entry is
    // appended twice on purpose: two times four passes fill the eight places of the well.
    for (const QString& row : {QStringLiteral("F"), QStringLiteral("D")}) {
        if (!step(row == QLatin1String("F") ? 60 : 90,
                  entry(row + QStringLiteral("0DarkCurrent; "))))
            return;
        if (!step(70, entry(row + QStringLiteral("2Recipe; "))))
            return;
        if (!step(80, entry(row + QStringLiteral("2Recipe; "))))
            return;
        // Row F leaves the checkpoint at 80 and row D does too; this moves it on, so that the
        // following steps numbered 0 start from 90.
        checkpoint = 90;
    }
    if (!step(0, [&](bool&) { return AppendOwnEntries(checkpoint); }))
        return;
    if (!step(0, [&](bool&) {
            return modQlon::WriteParameter(PARAMETER_PHOTODIODE0_SCALING,
                                           FloatWord::ConvertFToUl(1.0f));
        }))
        return;
    if (!step(100, [&](bool&) { return StartRunAndCollectReadings(); }))
        return;
    // Frames still waiting from the run are thrown away before the results are worked out.
    if (!step(110, [&](bool& logged) {
            modQlon::FlushInput();
            return Conclude(checkpoint, logged);
        }))
        return;
    // Success closes the log and the dialog by the same path as Cancel. The run has already
    // reported its end, so no stop is sent.
    AbandonTest();
}

// Returns an empty string both when the run completes and when the window is closed meanwhile;
// step tells the two apart by testing closed_ afterwards.
QString BeaconMeasurement::StartRunAndCollectReadings() {
    QPointer<BeaconMeasurement> self(this);
    QString failure = modQlon::EjectTray();
    if (!failure.isEmpty() || !self || closed_)
        return failure;
    modQlon::WaitSeconds(30);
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
    // From here on, Cancel or a failure must stop the instrument. The error returns below leave
    // this flag set so that FailureEnding does so.
    runGoing_ = true;
    // Both tables are reset before the first frame is read, because TakeWellReport finds its next
    // free place by looking for the empty marker.
    for (auto& row : CurrentReadings)
        for (auto& cell : row)
            cell.fill(EmptyCurrent);
    for (auto& row : CountReadings)
        for (auto& cell : row)
            cell.fill(EmptyCount);
    // Two limits apply: FrameBoundSeconds for the silence before a frame, and RunBoundSeconds for
    // the run as a whole.
    const double runEnds = basic::Clock::Timer() + RunBoundSeconds;
    for (;;) {
        QString payload;
        const QString type = modQlon::ReceiveFrame(payload, FrameBoundSeconds);
        if (!self || closed_)
            return {};
        if (type.isEmpty())
            return modQlon::NoAnswerText(QStringLiteral("with a report of the run"),
                                         FrameBoundSeconds);
        // The run is over when request is 0 and instrument is 0, 3 or 4. Request 0 with another
        // instrument value, or request 1, means keep listening; a different request code, such as
        // 5, abandons the run with the instrument's own text. An unreadable report is logged and
        // skipped.
        if (type == QLatin1String(modQlon::FrameType::StatusReport)) {
            const RunStatus status = ReadRunStatus(payload);
            if (!status.readable) {
                modLog::LogError(
                    QStringLiteral("in ") + objectName() +
                    QStringLiteral(":StartRunAndCollectReadings, unreadable status report: ") +
                    payload);
            } else if (status.request == 0 && (status.instrument == 0 || status.instrument == 3 ||
                                               status.instrument == 4)) {
                // Cleared so that closing the window does not stop a run that has already ended.
                runGoing_ = false;
                return {};
            } else if (status.request != 0 && status.request != 1) {
                return QStringLiteral("Column data collection abandoned. REQUEST status code:") +
                       basic::Str(status.request) + QStringLiteral(". Instrument error string: ") +
                       status.text;
            }
        } else if (type == QLatin1String(modQlon::FrameType::WellData)) {
            failure = TakeWellReport(payload);
            if (!failure.isEmpty())
                return failure;
        }
        // Tested after a frame has been handled, so a steady flow of reports cannot keep the loop
        // going past the limit for the whole run.
        if (basic::Clock::Timer() > runEnds)
            return modQlon::NoAnswerText(QStringLiteral("with the end of the run"),
                                         RunBoundSeconds);
    }
}

// Stores the readings of one report, or returns the reason why it cannot. Reports beginning with X
// belong to the extra X0 entry and are dropped without being parsed.
QString BeaconMeasurement::TakeWellReport(const QString& payload) {
    if (payload.startsWith(QLatin1Char('X')))
        return {};
    const WellReport report = ReadWellReport(payload);
    // Rows are counted from B, so B gives 0, D gives 2 and F gives 4. Row and column are used as
    // array indexes below and must pass the range check first.
    const int row = report.row.unicode() - 'B';
    bool columnIsNumber = false;
    const int column = report.column.toInt(&columnIsNumber);
    if (row < 0 || row >= RowCount || !columnIsNumber || column < 0 || column >= ColumnCount)
        return QStringLiteral("A well data report for a well outside rows B-F and columns 0-2: ") +
               payload;
    if (report.problem == WellReport::Problem::RecipeName)
        return sRecipeName;
    if (report.problem == WellReport::Problem::Measurements)
        return sMeasurements;
    const QString tooMany = QStringLiteral("More than eight readings of one kind for ") +
                            report.row + report.column +
                            QStringLiteral(" in the luminometer's well data reports.");
    // Readings go to the first free place, so several reports for one well add up: after one with
    // four currents, the next starts at index 4. Mode D fills the currents and any other mode the
    // counts. A ninth reading of one kind is refused, with the first eight already stored.
    for (const QString& text : report.readings) {
        if (report.mode == QLatin1Char('D')) {
            Currents& cell = CurrentReadings[row][column];
            auto free = std::find(cell.begin(), cell.end(), EmptyCurrent);
            if (free == cell.end())
                return tooMany;
            *free = basic::CSng(basic::Val(text));
        } else {
            Counts& cell = CountReadings[row][column];
            auto free = std::find(cell.begin(), cell.end(), EmptyCount);
            if (free == cell.end())
                return tooMany;
            *free = basic::CLng(basic::Val(text));
        }
    }
    return {};
}

// Gives the sample deviation, dividing by n - 1. For 1, 2 and 3 the mean is 2 and the squares add
// up to 14, so (14 - 3 * 4) / 2 = 1 and the deviation is 1. No values give 0 for both results, and
// a single value gives a deviation of 0.
void BeaconMeasurement::MeanAndDeviation(const std::vector<float>& values, float& mean,
                                         float& deviation) {
    mean = 0;
    deviation = 0;
    if (values.empty())
        return;
    float sum = 0;
    double sumOfSquares = 0;
    for (const float x : values) {
        sum += x;
        sumOfSquares += static_cast<double>(x) * x;
    }
    const auto n = static_cast<float>(values.size());
    mean = sum / n;
    // Rounding can make the difference slightly negative when the values are nearly equal; fabs
    // keeps the square root from returning NaN.
    if (values.size() >= 2)
        deviation = static_cast<float>(
            std::sqrt(std::fabs(sumOfSquares - n * static_cast<double>(mean) * mean) / (n - 1)));
}

QString BeaconMeasurement::SubtractDarkAndComputeCurrents() {
    for (const int row : {RowB, RowD, RowF}) {
        const float dark = CurrentReadings[row][0][DarkReading];
        std::vector<float> valid;
        for (float& x : CurrentReadings[row][2])
            if (x > EmptyCurrent) {
                // The dark reading is demanded only where the row has a lit one. A row without lit
                // readings passes and gets a mean of 0, which ZeroMeanCheck reports if that row is
                // on its list.
                if (dark <= EmptyCurrent)
                    return QStringLiteral("No dark current was reported for row ") +
                           RowLetter(row) + QStringLiteral(".");
                x -= dark;
                valid.push_back(x);
            }
        MeanAndDeviation(valid, Statistics[row].meanCurrent, Statistics[row].deviationCurrent);
    }
    return {};
}

// Call this before building the tables, whose %Cv lines divide by these means. Currents and counts
// have separate row lists, and the first zero mean found is the one reported.
QString BeaconMeasurement::ZeroMeanCheck(const std::vector<int>& currentRows,
                                         const std::vector<int>& countRows) const {
    for (const int row : currentRows)
        if (Statistics[row].meanCurrent == 0)
            return QStringLiteral("The mean current of row ") + RowLetter(row) +
                   QStringLiteral(" is 0: the Beacon gave no light.");
    for (const int row : countRows)
        if (Statistics[row].meanCounts == 0)
            return QStringLiteral("The mean counts of row ") + RowLetter(row) +
                   QStringLiteral(" are 0: the Beacon gave no light.");
    return {};
}

QString BeaconMeasurement::GeneralNumber(float value) {
    return basic::FormatSingle(value);
}

// Builds tab-separated lines with one column for each requested row, in the order given. Once the
// dark current has been subtracted, the readings shown are the corrected ones.
QStringList BeaconMeasurement::CurrentsTable(const std::vector<int>& rows) const {
    const auto perRow = [&](QString line, const auto& cell) {
        for (const int row : rows)
            line += cell(row) + Tab + Tab;
        return line;
    };
    const auto f = [](float v, const char* pattern) {
        return basic::FormatSingle(v, QString::fromLatin1(pattern));
    };
    QStringList lines;
    lines << perRow(QStringLiteral("Currents, row:") + Tab, [](int row) { return RowLetter(row); });
    lines << perRow(QStringLiteral("Dark:") + Tab + Tab,
                    [&](int row) { return f(CurrentReadings[row][0][DarkReading], "0.000"); });
    // Prints the places by index without testing for the empty marker, so an unfilled place shows
    // the marker's value.
    for (int k = 0; k < ReadingsPerRow; ++k)
        lines << perRow(Tab + Tab, [&](int row) { return f(CurrentReadings[row][2][k], "0.000"); });
    lines << perRow(QStringLiteral("Means:") + Tab + Tab,
                    [&](int row) { return f(Statistics[row].meanCurrent, "0.000"); });
    lines << perRow(QStringLiteral("%Cvs:") + Tab + Tab, [&](int row) {
        // The deviation as a percentage of the mean: a deviation of 0.2 on a mean of 10 gives 2.
        return f(100 * Statistics[row].deviationCurrent / Statistics[row].meanCurrent, ".0000");
    });
    return lines;
}

// Laid out like CurrentsTable, but the separator is passed in: readings and means are followed by
// one tab, row letters and %Cvs by two.
QStringList BeaconMeasurement::CountsTable(const std::vector<int>& rows) const {
    const auto perRow = [&](QString line, const auto& cell, const QString& after) {
        for (const int row : rows)
            line += cell(row) + after;
        return line;
    };
    const QString twoTabs = Tab + Tab;
    QStringList lines;
    lines << perRow(
        QStringLiteral("Counts, row:") + Tab, [](int row) { return RowLetter(row); }, twoTabs);
    for (int k = 0; k < ReadingsPerRow; ++k)
        lines << perRow(
            twoTabs,
            [&](int row) {
                return basic::Format(static_cast<double>(CountReadings[row][2][k]),
                                     QStringLiteral("0."));
            },
            Tab);
    lines << perRow(
        QStringLiteral("Means:") + twoTabs,
        [&](int row) {
            return basic::FormatSingle(Statistics[row].meanCounts, QStringLiteral("0."));
        },
        Tab);
    lines << perRow(
        QStringLiteral("%Cvs:") + twoTabs,
        [&](int row) {
            return basic::FormatSingle(100 * Statistics[row].deviationCounts /
                                           Statistics[row].meanCounts,
                                       QStringLiteral("0.0000"));
        },
        twoTabs);
    return lines;
}
