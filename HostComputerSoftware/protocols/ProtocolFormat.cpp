#include "protocols/ProtocolFormat.h"

#include <algorithm>

namespace ProtocolFormat {
namespace {

using enum ControlKind;
using enum Group;
using enum Counts;

constexpr const char* PreSensors = "SensorsMakingPreInjectionMeasurement";
constexpr const char* Post1Sensors = "SensorsMakingPostInjection1Measurement";
constexpr const char* Post2Sensors = "SensorsMakingPostInjection2Measurement";
constexpr std::optional<std::int32_t> PhaseAbsent = std::nullopt;

// clang-format off
const Parameter parameters[] = {
    // name                                       unit        min   max      kinetic  missing      control  group                       counts              sensors
    {"IncubationDelay",                           "s",        0,    9999,    0,       0,           Numeric, RunOptions,                 Always,             nullptr},
    {"NumberOfRuns",                              "runs",     1,    999,     0,       1,           Numeric, RunOptions,                 Always,             nullptr},
    {"DelayBetweenRuns",                          "s",        0,    999,     0,       0,           Numeric, RunOptions,                 Always,             nullptr},
    {"SensorsMakingPreInjectionMeasurement",      "code",     1,    7,       0,       1,           Choice,  PreInjectionMeasurement,    Always,             PreSensors},
    {"PreInjectionMeasurement1Delay",             "ms",       0,    99900,   0,       0,           Numeric, PreInjectionMeasurement,    Always,             PreSensors},
    {"PreInjectionMeasurement1ModeOfReporting",   "code",     0,    1,       0,       0,           Choice,  PreInjectionMeasurement,    Always,             PreSensors},
    {"PreInjectionMeasurement1DwellTime",         "ms",       500,  10000,   6000000, PhaseAbsent, Numeric, PreInjectionMeasurement,    Always,             PreSensors},
    {"PreInjectionMeasurement2Delay",             "ms",       400,  99900,   0,       400,         Numeric, PreInjectionMeasurement,    WithBothSensors,    PreSensors},
    {"PreInjectionMeasurement2DwellTime",         "ms",       500,  10000,   0,       500,         Numeric, PreInjectionMeasurement,    WithBothSensors,    PreSensors},
    {"PreInjectionMeasurement2ModeOfReporting",   "code",     0,    1,       0,       0,           Choice,  PreInjectionMeasurement,    WithBothSensors,    PreSensors},
    {"PreInjectionRateOfMeasurements",            "code",     0,    5,       0,       0,           Choice,  PreInjectionMeasurement,    WithKineticSensors, PreSensors},
    {"PreInjection1Delay",                        "ms",       0,    99900,   0,       0,           Numeric, Injection1,                 Always,             nullptr},
    {"VolumeOfReagent1Injection",                 "uL",       25,   250,     0,       PhaseAbsent, Numeric, Injection1,                 Always,             nullptr},
    {"DurationOfReagent1Injection",               "slider position", 100, 180, 0,     100,         Slider,  Injection1,                 Always,             nullptr},
    {"SensorsMakingPostInjection1Measurement",    "code",     1,    7,       0,       1,           Choice,  PostInjection1Measurement,  Always,             Post1Sensors},
    {"PostInjection1Measurement1Delay",           "ms",       400,  99000,   0,       400,         Numeric, PostInjection1Measurement,  Always,             Post1Sensors},
    {"PostInjection1Measurement1ModeOfReporting", "code",     0,    1,       0,       0,           Choice,  PostInjection1Measurement,  Always,             Post1Sensors},
    {"PostInjection1Measurement1DwellTime",       "ms",       500,  10000,   6000000, PhaseAbsent, Numeric, PostInjection1Measurement,  Always,             Post1Sensors},
    {"PostInjection1Measurement2Delay",           "ms",       400,  99900,   0,       400,         Numeric, PostInjection1Measurement,  WithBothSensors,    Post1Sensors},
    {"PostInjection1Measurement2DwellTime",       "ms",       500,  10000,   0,       500,         Numeric, PostInjection1Measurement,  WithBothSensors,    Post1Sensors},
    {"PostInjection1Measurement2ModeOfReporting", "code",     0,    1,       0,       0,           Choice,  PostInjection1Measurement,  WithBothSensors,    Post1Sensors},
    {"PostInjection1RateOfMeasurements",          "code",     0,    5,       0,       0,           Choice,  PostInjection1Measurement,  WithKineticSensors, Post1Sensors},
    {"ChoiceOfSingleInjector",                    "injector number", 1, 2,   0,       1,           Choice,  ChoiceOfInjector,           WithOneInjection,   nullptr},
    {"PreInjection2Delay",                        "ms",       0,    99900,   0,       0,           Numeric, Injection2,                 Always,             nullptr},
    {"VolumeOfReagent2Injection",                 "uL",       25,   250,     0,       PhaseAbsent, Numeric, Injection2,                 Always,             nullptr},
    {"DurationOfReagent2Injection",               "slider position", 100, 180, 0,     100,         Slider,  Injection2,                 Always,             nullptr},
    {"SensorsMakingPostInjection2Measurement",    "code",     1,    6,       0,       1,           Choice,  PostInjection2Measurement,  Always,             Post2Sensors},
    {"PostInjection2Measurement1Delay",           "ms",       400,  99000,   0,       400,         Numeric, PostInjection2Measurement,  Always,             Post2Sensors},
    {"PostInjection2Measurement1ModeOfReporting", "code",     0,    1,       0,       0,           Choice,  PostInjection2Measurement,  Always,             Post2Sensors},
    {"PostInjection2Measurement1DwellTime",       "ms",       500,  10000,   0,       PhaseAbsent, Numeric, PostInjection2Measurement,  Always,             Post2Sensors},
    {"PostInjection2Measurement2Delay",           "ms",       500,  99900,   0,       500,         Numeric, PostInjection2Measurement,  WithBothSensors,    Post2Sensors},
    {"PostInjection2Measurement2DwellTime",       "ms",       500,  10000,   0,       500,         Numeric, PostInjection2Measurement,  WithBothSensors,    Post2Sensors},
    {"PostInjection2Measurement2ModeOfReporting", "code",     0,    1,       0,       0,           Choice,  PostInjection2Measurement,  WithBothSensors,    Post2Sensors},
};

// Second delays start at 400 ms before and after the first injection, at
// 500 ms after the second; the delays between an injection and its first
// measurement end at 99000 ms.
const NumericDesign numericDesigns[] = {
    // name                                  tag         toolTip          min  max    incr value limit
    {"IncubationDelay",                     "1,0",      "10,10,1",       0,   9999,  1,   0,    4},
    {"NumberOfRuns",                        "1,0",      "10,10,1",       1,   999,   1,   1,    3},
    {"DelayBetweenRuns",                    "1,0",      "10,10,1",       0,   999,   1,   1,    0},
    {"PreInjectionMeasurement1Delay",       "1000,0.0", "1000,1000,100", 0,   99900, 100, 0,    4},
    {"PreInjectionMeasurement1DwellTime",   "1000,0.0", "1000,1000,100", 500, 10000, 100, 999,  3},
    {"PreInjectionMeasurement2Delay",       "1000,0.0", "1000,1000,100", 400, 99900, 100, 500,  4},
    {"PreInjectionMeasurement2DwellTime",   "1000,0.0", "1000,1000,100", 500, 10000, 100, 999,  3},
    {"PreInjection1Delay",                  "1000,0.0", "1000,1000,100", 0,   99900, 100, 0,    4},
    {"VolumeOfReagent1Injection",           "1,0",      "1000,5,5",      25,  250,   5,   100,  3},
    {"PostInjection1Measurement1Delay",     "1000,0.0", "1000,1000,100", 400, 99000, 100, 400,  4},
    {"PostInjection1Measurement1DwellTime", "1000,0.0", "1000,1000,100", 500, 10000, 100, 999,  4},
    {"PostInjection1Measurement2Delay",     "1000,0.0", "1000,1000,100", 400, 99900, 100, 600,  4},
    {"PostInjection1Measurement2DwellTime", "1000,0.0", "1000,1000,100", 500, 10000, 100, 999,  3},
    {"PreInjection2Delay",                  "1000,0.0", "1000,1000,100", 0,   99900, 100, 0,    4},
    {"VolumeOfReagent2Injection",           "1,0",      "1000,5,5",      25,  250,   5,   100,  3},
    {"PostInjection2Measurement1Delay",     "1000,0.0", "1000,1000,100", 400, 99000, 100, 400,  4},
    {"PostInjection2Measurement1DwellTime", "1000,0.0", "1000,1000,100", 500, 10000, 100, 999,  3},
    {"PostInjection2Measurement2Delay",     "1000,0.0", "1000,1000,100", 500, 99900, 100, 600,  4},
    {"PostInjection2Measurement2DwellTime", "1000,0.0", "1000,1000,100", 500, 10000, 100, 999,  3},
};

const ChoiceOption sensorOptions[] = {
    {1, "current only"}, {2, "counts only"}, {3, "both current and counts"},
    {5, "first, try current"}, {6, "first, try counts"}, {7, "kinetic counts only"},
};
// After the second injection there is no kinetic measurement.
const ChoiceOption sensorOptionsWithoutKinetics[] = {
    {1, "current only"}, {2, "counts only"}, {3, "both current and counts"},
    {5, "first, try current"}, {6, "first, try counts"},
};
const ChoiceOption rateOptions[] = {
    {0, "10/s"}, {1, "5/s"}, {2, "2/s"}, {3, "1/s"}, {4, "1/10s"}, {5, "1/60s"},
};
const ChoiceOption modeOptions[] = {{0, "counts per second"}, {1, "total counts"}};
const ChoiceOption injectorOptions[] = {{1, "1"}, {2, "2"}};

const ChoiceDesign choiceDesigns[] = {
    {"SensorsMakingPreInjectionMeasurement",      sensorOptions,                1, 7, 3, "mode of PMT measurements:"},
    {"SensorsMakingPostInjection1Measurement",    sensorOptions,                1, 7, 3, "mode of PMT measurements:"},
    {"SensorsMakingPostInjection2Measurement",    sensorOptionsWithoutKinetics, 1, 6, 3, "mode of PMT measurements:"},
    {"PreInjectionRateOfMeasurements",            rateOptions,                  0, 5, 0, "data point frequency"},
    {"PostInjection1RateOfMeasurements",          rateOptions,                  0, 5, 0, "data point frequency"},
    {"PreInjectionMeasurement1ModeOfReporting",   modeOptions,                  0, 1, 0, "mode of reporting"},
    {"PreInjectionMeasurement2ModeOfReporting",   modeOptions,                  0, 1, 0, "second mode of reporting"},
    {"PostInjection1Measurement1ModeOfReporting", modeOptions,                  0, 1, 0, "mode of reporting:"},
    {"PostInjection1Measurement2ModeOfReporting", modeOptions,                  0, 1, 0, "second mode of reporting:"},
    {"PostInjection2Measurement1ModeOfReporting", modeOptions,                  0, 1, 0, "mode of reporting:"},
    {"PostInjection2Measurement2ModeOfReporting", modeOptions,                  0, 1, 0, "second mode of reporting:"},
    {"ChoiceOfSingleInjector",                    injectorOptions,              1, 2, 1, "Choice of injector"},
};

const LayoutName layoutNames[] = {
    {"DataStorageOrientation", "txtDataStorageOrientation", "D", LayoutKind::Orientation},
    {"BlankRowsBetweenRuns",   "txtBlankRowsBetweenRuns",   "0", LayoutKind::WholeNumber},
    {"AutoFitColumns",         "txtAutoFitColumns",         "0", LayoutKind::WholeNumber},
    {"AutoHideUnusedColumns",  "txtAutoHideUnusedColumns",  "0", LayoutKind::WholeNumber},
    {"RowsCopiedAsRunHeader",  "txtRowsCopiedAsRunHeader",  "0", LayoutKind::WholeNumber},
    {"UnsampledWellValue",     "txtUnsampledWellValue",     "X", LayoutKind::AnyText},
};

const PointerName pointerNames[] = {
    {"NextPreInjectionData1",   Phase::PreInjection,   1, false},
    {"NextPreInjectionTime1",   Phase::PreInjection,   1, true},
    {"NextPreInjectionData2",   Phase::PreInjection,   2, false},
    {"NextPreInjectionTime2",   Phase::PreInjection,   2, true},
    {"NextPostInjection1Data1", Phase::PostInjection1, 1, false},
    {"NextPostInjection1Time1", Phase::PostInjection1, 1, true},
    {"NextPostInjection1Data2", Phase::PostInjection1, 2, false},
    {"NextPostInjection1Time2", Phase::PostInjection1, 2, true},
    {"NextPostInjection2Data1", Phase::PostInjection2, 1, false},
    {"NextPostInjection2Time1", Phase::PostInjection2, 1, true},
    {"NextPostInjection2Data2", Phase::PostInjection2, 2, false},
    {"NextPostInjection2Time2", Phase::PostInjection2, 2, true},
};
// clang-format on

template <typename Row> const Row* findByName(std::span<const Row> rows, QStringView name) {
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&](const Row& row) { return name == QLatin1String(row.name); });
    return it == rows.end() ? nullptr : &*it;
}

QString optionCaption(std::span<const ChoiceOption> options, std::int32_t code) {
    for (const ChoiceOption& option : options)
        if (option.index == code)
            return QString::fromLatin1(option.caption);
    return {};
}

} // namespace

Shape ClassifyShape(const ReferenceValues& values) {
    if (values.preInjectionDwellTime == 0 && values.volume1 == 0)
        return Shape::SuperProtocol;
    if (values.volume1 == 0)
        return Shape::NoInjection;
    return values.volume2 == 0 ? Shape::OneInjection : Shape::TwoInjections;
}

bool GroupPresent(Group group, const ReferenceValues& values) {
    const Shape shape = ClassifyShape(values);
    if (shape == Shape::SuperProtocol)
        return false;
    switch (group) {
    case Group::RunOptions:
        return true;
    case Group::PreInjectionMeasurement:
        return values.preInjectionDwellTime != 0;
    case Group::Injection1:
        return shape != Shape::NoInjection;
    case Group::PostInjection1Measurement:
        return shape != Shape::NoInjection && values.postInjection1DwellTime != 0;
    case Group::ChoiceOfInjector:
        return shape == Shape::OneInjection;
    case Group::Injection2:
        return shape == Shape::TwoInjections;
    case Group::PostInjection2Measurement:
        return shape == Shape::TwoInjections && values.postInjection2DwellTime != 0;
    }
    return false;
}

bool ReferenceIsRead(QStringView name, const ReferenceValues& values) {
    if (name == QLatin1String(PreInjectionMeasurement1DwellTime) ||
        name == QLatin1String(VolumeOfReagent1Injection))
        return true;
    if (name == QLatin1String(PostInjection1Measurement1DwellTime) ||
        name == QLatin1String(VolumeOfReagent2Injection))
        return values.volume1 != 0;
    if (name == QLatin1String(PostInjection2Measurement1DwellTime))
        return values.volume1 != 0 && values.volume2 != 0;
    return false;
}

std::int32_t Parameter::ClosestLegal(std::int64_t value, std::int32_t sensorsCode) const {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, min, MaxFor(sensorsCode)));
}

bool Parameter::CountsFor(std::int32_t sensorsCode, Shape shape) const {
    switch (counts) {
    case Counts::Always:
        return true;
    case Counts::WithBothSensors:
        return sensorsCode == BothSensorsCode;
    case Counts::WithKineticSensors:
        return sensorsCode == KineticSensorsCode;
    case Counts::WithOneInjection:
        return shape == Shape::OneInjection;
    }
    return true;
}

std::span<const Parameter> Parameters() {
    return parameters;
}
const Parameter* FindParameter(QStringView name) {
    return findByName(Parameters(), name);
}

std::span<const NumericDesign> NumericDesigns() {
    return numericDesigns;
}
const NumericDesign* FindNumericDesign(QStringView name) {
    return findByName(NumericDesigns(), name);
}

std::span<const ChoiceDesign> ChoiceDesigns() {
    return choiceDesigns;
}
const ChoiceDesign* FindChoiceDesign(QStringView name) {
    return findByName(ChoiceDesigns(), name);
}

QString SensorsCaption(std::int32_t code) {
    return optionCaption(sensorOptions, code);
}
QString RateCaption(std::int32_t code) {
    return optionCaption(rateOptions, code);
}
QString ModeOfReportingCaption(std::int32_t code) {
    return optionCaption(modeOptions, code);
}

std::int32_t RateIntervalMs(std::int32_t code) {
    constexpr std::int32_t intervals[] = {100, 200, 500, 1000, 10000, 60000};
    return code >= 0 && code <= 5 ? intervals[code] : 0;
}

std::span<const LayoutName> LayoutNames() {
    return layoutNames;
}
std::span<const PointerName> PointerNames() {
    return pointerNames;
}

} // namespace ProtocolFormat
