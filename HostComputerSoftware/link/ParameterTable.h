#pragma once

// The instrument's parameters 0-60: their numbers, types and list texts. This
// is the one table of them; the link, the run and the service tools take
// their numbers from here.
//
// Numbers 0-19 hold one 32-bit word each; 20-60 are record parameters of six
// words (float value, 16-character name, time stamp).

#include <QString>
#include <cstdint>
#include <vector>

// How a parameter's word is shown and entered.
enum ParameterType : std::int16_t {
    ParameterTypeNone = 0,        // "Unknown parameter": all four views side by side
    ParameterTypeDecimal = 1,     // signed 32-bit integer
    ParameterTypeHexadecimal = 2, // Hex of the word
    ParameterTypeFloat = 3,       // the bits of a single-precision float
    ParameterTypeString = 4,      // four characters, the first in the low byte
    ParameterTypeRecord = 5,      // six words: value, name, time stamp
};

inline constexpr std::int16_t PARAMETER_PHOTODIODE0_SCALING = 0;
inline constexpr std::int16_t PARAMETER_PUMP1_SYRINGE_VOLUME = 1;
inline constexpr std::int16_t PARAMETER_PUMP2_SYRINGE_VOLUME = 2;
inline constexpr std::int16_t PARAMETER_PUMP3_SYRINGE_VOLUME = 3;
inline constexpr std::int16_t PARAMETER_LINEAR_RANGE_MAX_COUNTS = 4;
inline constexpr std::int16_t PARAMETER_PD_MODE_MIN_LIGHT_COUNTS = 5;
inline constexpr std::int16_t PARAMETER_CURRENT_RANGE_MIN = 6;
inline constexpr std::int16_t PARAMETER_CURRENT_AT_MAX_COUNTS = 7;
inline constexpr std::int16_t PARAMETER_TRAY_STEPS_TO_DARK_COLUMN = 8;
inline constexpr std::int16_t PARAMETER_SERIAL_NUMBER = 9;
inline constexpr std::int16_t PARAMETER_TRAY_AXIS_STEPS = 10;
inline constexpr std::int16_t PARAMETER_TRAY_STEPS_TOLERANCE = 11;
inline constexpr std::int16_t PARAMETER_SPIKE_RATIO_THRESHOLD = 12;
inline constexpr std::int16_t PARAMETER_BRIGHTNESS_FORCING_2S = 13;
inline constexpr std::int16_t PARAMETER_HEAD_AXIS_CALIBRATION = 14;
inline constexpr std::int16_t PARAMETER_TRAY_AXIS_CALIBRATION = 15;
inline constexpr std::int16_t PARAMETER_HEAD_AXIS_STEPS = 16;
inline constexpr std::int16_t PARAMETER_HEAD_STEPS_TOLERANCE = 17;
// Bits 0-1 the number of pumps fitted; bits 4-6 pump 1-3 primed; bits 8-10
// pump 1-3 needs its initialization step. The other bits are the
// instrument's own.
inline constexpr std::int16_t PARAMETER_NUMBER_OF_PUMPS = 18;
inline constexpr std::int16_t PARAMETER_PULSE_PAIR_RESOLUTION = 19;
// The first record parameter; records go on to LAST_PARAMETER.
inline constexpr std::int16_t PARAMETER_REAGENT_RECORD = 20;
inline constexpr std::int16_t PARAMETER_STITCHING_RATIO = 21;
// Value: the maintenance counter; stamp: the last maintenance.
inline constexpr std::int16_t PARAMETER_MAINTENANCE_DONE = 22;
inline constexpr std::int16_t LAST_PARAMETER = 60;

// The model code the program is built for ("K731" unless the build says
// otherwise); the sister model's rows 1-7 and 12 read differently.
QString BuildModelCode();
inline const QString DefaultModelCode = QStringLiteral("K731");

// One row of the parameter list: number, list text and type.
struct ParameterRow {
    std::int16_t number;
    QString listText;
    ParameterType type;
};

// The one-word parameters 0-19 in number order, for a model code.
std::vector<ParameterRow> PlainParameterRows(const QString& modelCode);
// The list text of record parameter 20-60: "Reagent #" & Str(number - 20).
QString RecordListText(std::int16_t number);
// The type of parameter 0-60 for the model code; ParameterTypeNone for any
// other number.
ParameterType TypeOfParameter(std::int16_t number, const QString& modelCode = BuildModelCode());

// The item data of a list entry: number x 16 + type.
constexpr std::int32_t ParameterListCode(std::int32_t number, ParameterType type) {
    return number * 16 + type;
}
// The entry "Unknown parameter" (number 99, type 0): 1584.
inline constexpr std::int32_t UnknownParameterListCode = ParameterListCode(99, ParameterTypeNone);
inline const QString UnknownParameterText = QStringLiteral("Unknown parameter");
constexpr std::int32_t ListCodeNumber(std::int32_t code) {
    return code / 16;
}
constexpr ParameterType ListCodeType(std::int32_t code) {
    return static_cast<ParameterType>(code % 16);
}
