/*
 * Builds the list rows of the one-word parameters and answers type queries from them, so that a
 * parameter's text and type come from one table. A row's index is its parameter number, and both
 * the model changes and the type lookup rely on that. Record parameters have no rows: their text
 * is computed and their type follows from the number range alone.
 */
#include "link/ParameterTable.h"

#include "runtime/Basic.h"

#ifndef CORVIDA_MODEL_CODE
// Used only when the build does not define the macro; a build for another model must supply it as
// a quoted string.
#define CORVIDA_MODEL_CODE "K731"
#endif

QString BuildModelCode() {
    return QStringLiteral(CORVIDA_MODEL_CODE);
}

// Starts from the default model's rows and overwrites some of them for any other code. A new
// vector is returned on each call, so a caller may change its copy freely.
std::vector<ParameterRow> PlainParameterRows(const QString& modelCode) {
    const auto pump = [](int n) {
        return QStringLiteral("Pump") + basic::Str(n) + QStringLiteral(" syringe volume, ul");
    };
    // Keep the rows in number order without gaps: row 14 must be at index 14, or TypeOfParameter
    // reports the type of another parameter.
    std::vector<ParameterRow> rows = {
        {PARAMETER_PHOTODIODE0_SCALING, QStringLiteral("Photodiode 0 scaling"), ParameterTypeFloat},
        {PARAMETER_PUMP1_SYRINGE_VOLUME, pump(1), ParameterTypeDecimal},
        {PARAMETER_PUMP2_SYRINGE_VOLUME, pump(2), ParameterTypeDecimal},
        {PARAMETER_PUMP3_SYRINGE_VOLUME, pump(3), ParameterTypeDecimal},
        {PARAMETER_LINEAR_RANGE_MAX_COUNTS,
         QStringLiteral("In counts/sec, max. end of LINEAR range of PMT operation."),
         ParameterTypeDecimal},
        {PARAMETER_PD_MODE_MIN_LIGHT_COUNTS,
         QStringLiteral("In counts/sec, min. light level for reliable PD-mode measurement."),
         ParameterTypeDecimal},
        {PARAMETER_CURRENT_RANGE_MIN,
         QStringLiteral("Minimum end of CURRENT range for reliable PD-mode measurement."),
         ParameterTypeFloat},
        {PARAMETER_CURRENT_AT_MAX_COUNTS,
         QStringLiteral("CURRENT reading at max. light level measurable by PMT in COUNTS mode."),
         ParameterTypeFloat},
        {PARAMETER_TRAY_STEPS_TO_DARK_COLUMN,
         QStringLiteral("(TS)TRAY axis steps from photointerrupter to dark column"),
         ParameterTypeDecimal},
        {PARAMETER_SERIAL_NUMBER, QStringLiteral("Serial number"), ParameterTypeString},
        {PARAMETER_TRAY_AXIS_STEPS, QStringLiteral("TRAY axis steps from extended to retracted"),
         ParameterTypeDecimal},
        {PARAMETER_TRAY_STEPS_TOLERANCE, QStringLiteral("Allowable +/- TRAY axis steps deviation"),
         ParameterTypeDecimal},
        {PARAMETER_SPIKE_RATIO_THRESHOLD,
         QStringLiteral("Threshold: ratio of SPIKE counts to MEAN counts"), ParameterTypeFloat},
        {PARAMETER_BRIGHTNESS_FORCING_2S,
         QStringLiteral("(TS)brightness forcing 2 sec. wait before next measurement"),
         ParameterTypeFloat},
        {PARAMETER_HEAD_AXIS_CALIBRATION,
         QStringLiteral("HEAD axis steps from photointerrupter to row A"),
         ParameterTypeHexadecimal},
        {PARAMETER_TRAY_AXIS_CALIBRATION,
         QStringLiteral("TRAY axis steps from photointerrupter to column 1"),
         ParameterTypeHexadecimal},
        {PARAMETER_HEAD_AXIS_STEPS, QStringLiteral("HEAD axis steps from extended to retracted"),
         ParameterTypeDecimal},
        {PARAMETER_HEAD_STEPS_TOLERANCE, QStringLiteral("Allowable +/- HEAD axis steps deviation"),
         ParameterTypeDecimal},
        {PARAMETER_NUMBER_OF_PUMPS, QStringLiteral("Number of pumps installed, and status flags"),
         ParameterTypeHexadecimal},
        {PARAMETER_PULSE_PAIR_RESOLUTION, QStringLiteral("Pulse Pair Resolution of PMT, seconds"),
         ParameterTypeFloat},
    };
    // Any code that differs from the default, even an empty one, selects the sister model's rows.
    // Parameter 1, for example, is Decimal for K731 and Float otherwise.
    if (modelCode != DefaultModelCode) {
        // The sister model scales all its photodiodes and forces a shorter
        // wait after a bright well.
        for (std::int16_t n = 1; n <= 7; ++n)
            rows[n] = {
                n, QStringLiteral("(TS)Photodiode") + basic::Str(n) + QStringLiteral(" scaling"),
                ParameterTypeFloat};
        // Only the text changes here: row 12 is Float for both models, and row 13 keeps its own 2
        // sec. text.
        rows[12] = {12,
                    QStringLiteral("(TS)brightness forcing 1 sec. wait before next measurement"),
                    ParameterTypeFloat};
    }
    return rows;
}

// Counts from zero at the first record, so parameter 20 gives number 0 and 60 gives 40. The range
// is not checked here; the caller passes a record number.
QString RecordListText(std::int16_t number) {
    return QStringLiteral("Reagent #") + basic::Str(number - PARAMETER_REAGENT_RECORD);
}

// Sorts out the ranges before touching the table: 20 to 60 are records, while negative numbers and
// those above 60 have no type. For example, 25 gives Record and 99 gives None.
ParameterType TypeOfParameter(std::int16_t number, const QString& modelCode) {
    if (number >= PARAMETER_REAGENT_RECORD && number <= LAST_PARAMETER)
        return ParameterTypeRecord;
    if (number < 0 || number >= PARAMETER_REAGENT_RECORD)
        return ParameterTypeNone;
    // Only 0 to 19 get here, which matches the twenty rows, so the index is in range. The whole
    // table is built for this one lookup.
    return PlainParameterRows(modelCode)[static_cast<std::size_t>(number)].type;
}
