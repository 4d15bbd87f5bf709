/*
 * Turns luminometer payloads into values the measurements can use: it averages rows of readings,
 * cuts status and well data reports into fields and reads hexadecimal step counts. The readers are
 * plain functions without shared state that show a bad payload in their result instead of
 * throwing. The functions that talk to the instrument go through modQlon and catch a port error
 * themselves, so a lost connection reaches the caller as a text or not at all. The rest prepares a
 * measurement window and handles the test log.
 */
#include "service/ServiceMeasurement.h"

#include "core/TextFile.h"
#include "core/modShell.h"
#include "link/LinkFrames.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "serial/SerialLine.h"

#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace ServiceMeasurement {

const QString sRecipeNameTerminator =
    QStringLiteral("Column sampling abandoned because we cannot find recipe name terminator in the "
                   "luminometer's well data report.");
const QString sMeasurementsTerminator = QStringLiteral(
    "Column sampling abandoned because we cannot find measurements terminator in the "
    "luminometer's well data report.");
const QString sCompletionReportTerminator = QStringLiteral(
    "Run abandoned because we cannot find recipe name terminator in the luminometer's "
    "completion report.");
const QString sNotReadyForNextReading =
    QStringLiteral("The luminometer did not become ready for the next reading within 10 seconds.");

namespace {
// Between two questions to a busy instrument: the tray's move takes about a
// second, so a few questions see it end.
constexpr float IdlePollSeconds = 0.25F;
} // namespace

// Works in one pass from the sum and the sum of squares and divides by n - 1, which gives the
// sample deviation. For 2 and 4: sum 6, squares 20, mean 3, spread 20 - 2 * 9 = 2, deviation
// sqrt(2 / 1) = 1.414.
void MeanAndDeviation(const std::vector<float>& values, float& mean, float& deviation) {
    mean = 0;
    deviation = 0;
    if (values.empty())
        return;
    float sum = 0;
    float sumOfSquares = 0;
    for (const float x : values) {
        sum += x;
        sumOfSquares += x * x;
    }
    const auto n = static_cast<float>(values.size());
    mean = sum / n;
    // Rounding can push this slightly below zero for nearly equal values, where the square root
    // would give NaN; hence the test for a positive spread.
    const float spread = sumOfSquares - n * mean * mean;
    if (values.size() >= 2 && spread > 0)
        deviation = std::sqrt(spread / (n - 1));
}

RowStatistics Statistics(const std::array<float, ReadingsPerRow>& currents,
                         const std::array<std::int32_t, ReadingsPerRow>& counts) {
    std::vector<float> validCurrents;
    for (const float x : currents)
        if (x > EmptyCurrent)
            validCurrents.push_back(x);
    std::vector<float> validCounts;
    for (const std::int32_t x : counts)
        if (x >= 0)
            validCounts.push_back(static_cast<float>(x));
    RowStatistics row;
    MeanAndDeviation(validCurrents, row.meanCurrent, row.deviationCurrent);
    MeanAndDeviation(validCounts, row.meanCounts, row.deviationCounts);
    return row;
}

RunStatus ReadRunStatus(const QString& payload) {
    RunStatus status;
    // The length tests come before the indexing, so a payload of one or two characters leaves the
    // request empty and the status unreadable.
    const std::optional<int> instrument =
        payload.size() >= 1 ? modQlon::HexDigit(payload[0]) : std::nullopt;
    const std::optional<int> request =
        payload.size() >= 3 ? modQlon::HexDigit(payload[2]) : std::nullopt;
    if (!instrument || !request)
        return status;
    status.readable = true;
    status.instrument = *instrument;
    status.request = *request;
    // Characters from 5 on (index 4), up to a ";" that stands after 5.
    const qsizetype end = payload.indexOf(QLatin1Char(';'), 4);
    if (end > 4)
        status.text = payload.mid(4, end - 4);
    return status;
}

WellReport ReadWellReport(const QString& payload) {
    WellReport report;
    report.row = payload.isEmpty() ? QChar() : payload[0];
    report.column = payload.mid(1, 2);
    // The recipe name runs from character 4 to the first ";" at or after it
    // (i counts from 1; 0 when there is none).
    const qsizetype i = payload.indexOf(QLatin1Char(';'), 3) + 1;
    // i is 0 without a ";" and 4 when the ";" stands where the name should begin, so a missing end
    // and an empty name both stop here. For "A01Dummy;" i is 9, which puts the mode at index 10
    // and the readings from index 23.
    if (i <= 4) {
        report.problem = WellReport::Problem::RecipeName;
        report.failure = sRecipeNameTerminator;
        return report;
    }
    report.mode = i + 2 <= payload.size() ? payload[i + 1] : QChar();
    // Readings from character i+15 up to the next ";".
    const qsizetype start = i + 14;
    const qsizetype end = start < payload.size() ? payload.indexOf(QLatin1Char(';'), start) : -1;
    // Covers a payload that ends too early, a missing ";" and an empty list; row, column and mode
    // stay filled in.
    if (end <= start) {
        report.problem = WellReport::Problem::Measurements;
        report.failure = sMeasurementsTerminator;
        return report;
    }
    report.readings = payload.mid(start, end - start).split(QLatin1Char(','));
    return report;
}

bool ReadStepCount(const QString& fourDigits, std::int16_t& value) {
    if (fourDigits.size() != 4)
        return false;
    int word = 0;
    for (const QChar c : fourDigits) {
        const std::optional<int> digit = modQlon::HexDigit(c);
        if (!digit)
            return false;
        word = word * 16 + *digit;
    }
    // Goes through the unsigned type to wrap: FFFE is 65534 and becomes -2. A failure above leaves
    // value as it was.
    value = static_cast<std::int16_t>(static_cast<std::uint16_t>(word));
    return true;
}

void StopRun() {
    if (!modQlon::Connected)
        return;
    try {
        modQlon::SendFrame(modQlon::Command::StopRun, QStringLiteral("p"));
    } catch (const serial::PortError&) {
        // The port has gone, and with it the run it could have stopped.
    }
}

QString WaitUntilIdle(const std::function<bool()>& givenUp) {
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    try {
        for (;;) {
            const int status = modQlon::HowAreYou();
            if (givenUp && givenUp())
                return {};
            // The status is looked at before the clock, so an instrument that turns idle just as
            // the bound passes still counts as idle. As the bound is tested between questions, the
            // wait can run a little past it.
            if (status == 3 || status == 0)
                return {};
            if (double(basic::Clock::ElapsedMilliseconds() - start) / 1000.0 >= IdleBoundSeconds)
                return sNotReadyForNextReading;
            modQlon::WaitSeconds(IdlePollSeconds);
            if (givenUp && givenUp())
                return {};
        }
    } catch (const serial::PortError& error) {
        return error.Description();
    }
}

} // namespace ServiceMeasurement

void ServiceMeasurement::LogFailureEnding(TextFile& log, int checkpoint, const QString& errorText) {
    log.printLine(QStringLiteral("Last success checkpoint:") + basic::Str(checkpoint));
    log.printLine(QStringLiteral("Error message: ") + errorText);
    log.close();
}

void ServiceMeasurement::LayOutMeasurementWindow(QDialog& window, QLabel& instruction,
                                                 QPushButton& measure, QLabel& inProgress,
                                                 QPushButton& cancel) {
    window.setModal(true);
    instruction.setWordWrap(true);
    inProgress.setText(QStringLiteral("Measurements for this test are in progress"));
    inProgress.setVisible(false);
    cancel.setText(QStringLiteral("Cancel"));
    cancel.setObjectName(QStringLiteral("cmdCancel"));
    measure.setAutoDefault(false);
    cancel.setAutoDefault(false);
    // The layout belongs to the window, and adding the four controls makes them the window's
    // children.
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(&instruction);
    layout->addWidget(&measure);
    layout->addWidget(&inProgress);
    layout->addWidget(&cancel);
    window.setMinimumWidth(420);
}

bool ServiceMeasurement::LogWaitsForSerialNumber(const QString& testName) {
    if (!modQlon::SerialNumber.isEmpty())
        return false;
    QString path;
    if (!modShell::TestLogPath(QString(), testName, path))
        return false;
    // Tests the folder part of the path, as the log file itself need not exist yet.
    return QFileInfo(QFileInfo(path).absolutePath()).isDir();
}
