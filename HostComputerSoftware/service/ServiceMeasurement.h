#pragma once

// What the service measurements (dark and step counts, pulse-pair
// resolution, stitching ratio) share: the statistics rows their test logs
// print, the reading of a run's reports, and the bounds on the instrument.

#include <QString>
#include <QStringList>

class QDialog;
class QLabel;
class QPushButton;
class TextFile;
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace ServiceMeasurement {

// Waits on the instrument during a measurement: a report must come at least
// this often, and the whole run must end within the run bound.
inline constexpr double FrameBoundSeconds = 60;
inline constexpr double RunBoundSeconds = 30 * 60;

// Empty marks of the readings tables.
inline constexpr float EmptyCurrent = -1e6f;
inline constexpr std::int32_t EmptyCount = -1;
inline constexpr int ReadingsPerRow = 8;

// The measurement windows' one layout: what to do, the button that starts
// the measurement, the line shown while it runs (hidden until then) and
// Cancel, one below the other; the buttons named and never the default.
void LayOutMeasurementWindow(QDialog& window, QLabel& instruction, QPushButton& measure,
                             QLabel& inProgress, QPushButton& cancel);

// Ends a measurement's test log after a failure: the last checkpoint passed
// and the error, then the log closed.
void LogFailureEnding(TextFile& log, int checkpoint, const QString& errorText);

// A tool opened before any instrument told its serial number cannot name its
// test log: the log is opened once the connection brings the number (a log
// without one would belong to no instrument). True when the log so waits:
// no serial number yet, and the folder it will go to is there (a missing
// folder is for the opening to report, as it does with a serial number).
bool LogWaitsForSerialNumber(const QString& testName);

} // namespace ServiceMeasurement

// Mean and standard deviation of one row's currents and counts.
struct RowStatistics {
    float meanCurrent = 0;
    float deviationCurrent = 0;
    float meanCounts = 0;
    float deviationCounts = 0;
};

namespace ServiceMeasurement {

// Mean and deviation, in single precision, of the valid values: currents
// above the empty mark, counts of 0 or more. n = 0 gives 0 and 0; the
// deviation is 0 unless n >= 2 and the sum of squares exceeds n * mean².
void MeanAndDeviation(const std::vector<float>& values, float& mean, float& deviation);
RowStatistics Statistics(const std::array<float, ReadingsPerRow>& currents,
                         const std::array<std::int32_t, ReadingsPerRow>& counts);

// A Status report (B6) as a measurement reads it: digits at payload
// characters 1 (INSTRUMENT) and 3 (REQUEST), the text from character 5 up to
// the next ";" (kept only when that ";" stands after character 5).
struct RunStatus {
    bool readable = false;
    int instrument = 0;
    int request = 0;
    QString text;
};
RunStatus ReadRunStatus(const QString& payload);

// A well data report (B4): row letter, column text (characters 2-3), mode
// letter and the readings; `failure` holds the error text when the report
// cannot be read.
struct WellReport {
    enum class Problem { None, RecipeName, Measurements };
    Problem problem = Problem::None;
    QChar row;
    QString column;
    QChar mode;
    QStringList readings;
    QString failure;
};
WellReport ReadWellReport(const QString& payload);

// Four hexadecimal digits as a 16-bit two's-complement value; false when
// they are not four hexadecimal digits.
bool ReadStepCount(const QString& fourDigits, std::int16_t& value);

// Stops the instrument's run ("Stop the run!"); a closed port is no failure.
void StopRun();

// After "Collection complete" (INSTRUMENT status 4) the instrument still
// carries the tray out, and refuses an eject, a recipe or a new run until it
// is idle. Asks "How are you?" until it reports idle (3, or 0 with the tray
// in), processing events between the questions, for at most
// IdleBoundSeconds; empty once idle, else sNotReadyForNextReading (or the
// port's failure). `givenUp` is asked between the questions: true ends the
// wait at once with an empty text (the window has closed).
inline constexpr double IdleBoundSeconds = 10;
QString WaitUntilIdle(const std::function<bool()>& givenUp = {});
extern const QString sNotReadyForNextReading;

// Texts shared by the measurements.
extern const QString sRecipeNameTerminator;
extern const QString sMeasurementsTerminator;
extern const QString sCompletionReportTerminator;

} // namespace ServiceMeasurement
