#pragma once

// The luminometer's command module: record parameters, recipes, the
// association table, run start and the motor calibrations. Every operation
// that talks to the instrument returns a link result (empty on success, else
// a text ready to show) and waits through the link's bounded receivers.

#include "link/ParameterTable.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

namespace modK731 {

// ---- Record parameters (instrument parameters 20 to 60) -----------------

// Word 0: the float bits of the value (-1.0 marks a deleted record);
// words 1-4: a 16-character name, four characters a word, the first in the
// least significant byte; word 5: the time stamp, seconds since 1970-01-01
// counted in local time.
using RecordParameter = std::array<std::int32_t, 6>;

inline constexpr std::int16_t FirstRecordParameter = PARAMETER_REAGENT_RECORD;
inline constexpr std::int16_t LastRecordParameter = LAST_PARAMETER;
inline constexpr int RecordNameLength = 16;

// Reads the six words; the record is unchanged on failure.
QString ReadRecordParameter(std::int16_t number, RecordParameter& record);
// Writes the six words as they are and checks the echo (three sendings).
QString WriteRecordParameter(std::int16_t number, const RecordParameter& record);
// Writes words 0-4 with the current time as word 5; the caller's record is
// not changed.
QString WriteStampedRecordParameter(std::int16_t number, const RecordParameter& record);
// Marks the record deleted: value -1.0, blank name, a new stamp.
QString ResetRecordParameter(std::int16_t number);

// Fills words 1-4 from the name (blank-padded, cut to 16 characters).
void PackTextIntoWords(const QString& name, RecordParameter& record);
// The name of words 1-4 without leading and trailing blanks.
QString RecordName(const RecordParameter& record);
// Word 5 as a local date and time.
QDateTime RecordStampDate(const RecordParameter& record);
// The stamp of a local date and time: seconds since 1970-01-01 counted in
// local time, rounded; held at the largest word from 2038-01-19 03:14:07 on.
std::int32_t StampOf(const QDateTime& local);
// One word from the first four characters of the text (blank-padded), and
// back; character codes 0-255, the first character in the low byte.
std::int32_t TextToWord(const QString& text);
QString WordToText(std::int32_t word);

// ---- Recipes, association table, run start, motor calibrations ----------

// Each fills reply with the status report's payload after a failed
// acknowledgement and empties it on success.
QString DefineRecipe(const QString& name, const QString& recipeText, QString& reply);
QString ClearAssociationTable(QString& reply);
QString AppendToAssociation(const QString& entries, QString& reply);
QString StartRun(QString& reply);
// Reads the head-axis (parameter 14) and tray-axis (parameter 15)
// calibrations, each four hexadecimal digits (0 to 65535); returns once the
// instrument has finished and five further seconds have passed. head and
// tray keep the caller's values when no calibration report arrives.
QString ReadMotorCalibrations(std::int32_t& head, std::int32_t& tray, QString& reply);

// ---- Pump bookkeeping (instrument parameter 18) -------------------------

// Parameter 18 (the parameter table says what its bits mean). The other
// bits are the instrument's and are written back as read.
using ::PARAMETER_NUMBER_OF_PUMPS;
inline constexpr std::int32_t PumpCountBits = 0x3;
// The bit of pump n (1-3).
constexpr std::int32_t PrimedBit(std::int16_t pump) {
    return std::int32_t{1} << (3 + pump);
}
constexpr std::int32_t NeedsInitializationBit(std::int16_t pump) {
    return std::int32_t{1} << (7 + pump);
}

// Each takes the pump number 1, 2 or 3. Failures to read or write parameter
// 18 are shown in a box; the tests then answer True (treat the pump as
// needing initialization, as not primed).
void MarkPumpInitialized(std::int16_t pump);
bool PumpNeedsInitialization(std::int16_t pump);
void MarkPumpNeedsInitialization(std::int16_t pump);
void MarkPumpPrimed(std::int16_t pump);
bool PumpIsNotPrimed(std::int16_t pump);
void MarkPumpNotPrimed(std::int16_t pump);

// The next item of a list separated by "," or ";", from the 1-based
// position on, which it moves past the item; empty items are skipped, and
// the empty text means the list is used up.
QString SplitList(const QString& list, std::int32_t& position);

} // namespace modK731
