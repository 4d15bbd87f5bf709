#pragma once

// The protocol workbook format: the one place that knows which workbook
// names a protocol has, what each means, its unit, its legal range, the value
// a missing name gets, which controls of the options editor hold it and when
// it counts. The options editor builds its controls from these tables; the
// load, the write-back, the wizard and the run engine judge a workbook by
// them.
//
// A protocol lives in workbook-level names. Numeric parameters are whole
// numbers in the units below. Five reference values decide the protocol's
// shape (which groups of names it has); a super-protocol only lists other
// protocol workbooks.

#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace ProtocolFormat {

// ---------------------------------------------------------------- format names

// A workbook is a protocol workbook only when it holds all four. `Temp`,
// `Temp2` and `Temp3` must refer to a cell; `Temp` is the scratch cell in
// which every name is evaluated.
inline constexpr const char* Temp = "Temp";
inline constexpr const char* Temp2 = "Temp2";
inline constexpr const char* Temp3 = "Temp3";
inline constexpr const char* RevisionOfOptionsChecker = "RevisionOfOptionsChecker";
inline constexpr std::array<const char*, 4> FormatNames = {Temp, Temp2, Temp3,
                                                           RevisionOfOptionsChecker};
inline constexpr std::array<const char*, 3> FormatCellNames = {Temp, Temp2, Temp3};
// The revision of the option checks: a workbook below it is refused; the
// editor writes it when its check of the protocol passes.
inline constexpr int CurrentRevisionOfOptionsChecker = 3;

// ---------------------------------------------------------------- groups and shape

// The groups of names, in workbook order.
enum class Group {
    RunOptions,
    PreInjectionMeasurement,
    Injection1,
    PostInjection1Measurement,
    ChoiceOfInjector,
    Injection2,
    PostInjection2Measurement,
};

// The five reference names: a phase is present when its value is not 0.
inline constexpr const char* PreInjectionMeasurement1DwellTime =
    "PreInjectionMeasurement1DwellTime";
inline constexpr const char* VolumeOfReagent1Injection = "VolumeOfReagent1Injection";
inline constexpr const char* PostInjection1Measurement1DwellTime =
    "PostInjection1Measurement1DwellTime";
inline constexpr const char* VolumeOfReagent2Injection = "VolumeOfReagent2Injection";
inline constexpr const char* PostInjection2Measurement1DwellTime =
    "PostInjection2Measurement1DwellTime";
inline constexpr std::array<const char*, 5> ReferenceNames = {
    PreInjectionMeasurement1DwellTime, VolumeOfReagent1Injection,
    PostInjection1Measurement1DwellTime, VolumeOfReagent2Injection,
    PostInjection2Measurement1DwellTime};

enum class Shape { SuperProtocol, NoInjection, OneInjection, TwoInjections };

// The reference values as read from a workbook. A value that the shape does
// not read (the second volume without a first injection, ...) is ignored.
struct ReferenceValues {
    double preInjectionDwellTime = 0;
    double volume1 = 0;
    double postInjection1DwellTime = 0;
    double volume2 = 0;
    double postInjection2DwellTime = 0;
};

// The pre-injection dwell and the first volume both 0 make a super-protocol,
// whatever else the workbook holds.
Shape ClassifyShape(const ReferenceValues& values);

// Whether a group of names belongs to a protocol of these reference values:
// the measurement groups only when their phase's dwell is not 0, the choice
// of injector only with exactly one injection; a super-protocol has none.
bool GroupPresent(Group group, const ReferenceValues& values);

// Which reference names a read of the shape needs, in reading order: the
// first two always, the post-injection-1 dwell and second volume only with a
// first injection, the post-injection-2 dwell only with a second one.
bool ReferenceIsRead(QStringView name, const ReferenceValues& values);

// ---------------------------------------------------------------- parameters

enum class ControlKind {
    Numeric, // txtShow, upd, lblHidden, fra, lbl + name
    Choice,  // upd, opt (array), fra + name
    Slider,  // txtShow, sld, fra, lbl + name
};

// When a parameter counts: a value that does not count may be missing or
// illegal without making the protocol incomplete.
enum class Counts {
    Always,
    WithBothSensors,    // second measurement: only when the group's sensors code is 3
    WithKineticSensors, // rate of measurements: only when the group's sensors code is 7
    WithOneInjection,   // choice of injector: only with exactly one injection
};

inline constexpr std::int32_t BothSensorsCode = 3;
inline constexpr std::int32_t KineticSensorsCode = 7;

struct Parameter {
    const char* name; // the workbook name; controls are named prefix + name
    const char* unit; // "s", "runs", "ms", "uL", "code", "slider position", "injector number"
    std::int32_t min;
    std::int32_t max;
    // The maximum when the group's sensors code is 7 (kinetic); 0: none.
    std::int32_t kineticMax;
    // The value a missing name is given; none for a reference name, whose
    // missing value means that its phase is absent.
    std::optional<std::int32_t> missingValue;
    ControlKind control;
    Group group;
    Counts counts;
    // The sensors parameter of the measurement group the name belongs to.
    const char* sensorsName;

    bool IsReference() const { return !missingValue.has_value(); }
    // The legal maximum under the group's sensors code.
    std::int32_t MaxFor(std::int32_t sensorsCode) const {
        return kineticMax != 0 && sensorsCode == KineticSensorsCode ? kineticMax : max;
    }
    // The closest legal value (the range check of a load).
    std::int32_t ClosestLegal(std::int64_t value, std::int32_t sensorsCode) const;
    // Whether the value counts for completeness under the group's sensors
    // code and the protocol's shape.
    bool CountsFor(std::int32_t sensorsCode, Shape shape) const;
};

// Every numeric parameter of a protocol, in workbook order.
std::span<const Parameter> Parameters();
// The parameter of that name; nullptr for a name that is not a parameter.
const Parameter* FindParameter(QStringView name);

// Slider positions of the injection durations and the injection rate in
// microlitres per second that a position stands for (whole numbers, the
// remainder dropped); the position never reaches 200, where no rate exists.
inline constexpr std::int32_t SliderMin = 100;
inline constexpr std::int32_t SliderMax = 180;
inline constexpr std::int32_t SliderDesignPosition = 125;
inline std::int32_t InjectionRateOfSliderPosition(std::int32_t position) {
    return 10000 / (200 - position);
}

// ---------------------------------------------------------------- editor design values

// A numeric parameter control's design: the hidden label's Tag (scale and
// display format) and ToolTipText (threshold, step above and step at or
// below), the counter's Min, Max, Increment and Value, and the typing limit
// of the text box (0: none).
struct NumericDesign {
    const char* name;
    const char* tag;
    const char* toolTip;
    std::int32_t min;
    std::int32_t max;
    std::int32_t increment;
    std::int32_t value;
    int typingLimit;
};
// The nineteen numeric members of the editor, in the editor's order.
std::span<const NumericDesign> NumericDesigns();
const NumericDesign* FindNumericDesign(QStringView name);

struct ChoiceOption {
    std::int32_t index;
    const char* caption;
};
// An option group: buttons opt + name (Index = code), hidden counter upd +
// name, frame fra + name.
struct ChoiceDesign {
    const char* name;
    std::span<const ChoiceOption> options;
    std::int32_t min;
    std::int32_t max;
    std::int32_t value;
    const char* frameCaption;
};
// The twelve option groups of the editor.
std::span<const ChoiceDesign> ChoiceDesigns();
const ChoiceDesign* FindChoiceDesign(QStringView name);

// The captions of the codes (the design captions of the editor's options).
QString SensorsCaption(std::int32_t code); // empty for 4 and codes out of range
QString RateCaption(std::int32_t code);
QString ModeOfReportingCaption(std::int32_t code);
// Milliseconds between two data points of a rate code; 0 out of range.
std::int32_t RateIntervalMs(std::int32_t code);

// ---------------------------------------------------------------- layout names

enum class LayoutKind {
    Orientation, // first letter D or H, either case
    WholeNumber, // >= 0; a fraction is rounded
    AnyText,     // shown and used as text
};
struct LayoutName {
    const char* name;
    const char* control; // the editor's text box
    const char* missingValue;
    LayoutKind kind;
};
// Read into text boxes of the editor and used by the run; never written by
// the editor, and their defaults are not defaults of the protocol.
std::span<const LayoutName> LayoutNames();

// ---------------------------------------------------------------- data-storage pointers

enum class Phase { PreInjection, PostInjection1, PostInjection2 };
struct PointerName {
    const char* name; // the editor's label is "lbl" + name
    Phase phase;
    int measurement; // 1 or 2
    bool times;      // false: readings (Data), true: time stamps (Time)
};
// The twelve pointers, four per phase: Data1, Time1, Data2, Time2.
std::span<const PointerName> PointerNames();

// ---------------------------------------------------------------- other names

// Super-protocols: SubProtocol1, SubProtocol2, ... (numbers without gaps).
inline constexpr const char* SubProtocolPrefix = "SubProtocol";
inline QString SubProtocolName(int number) {
    return QString::fromLatin1(SubProtocolPrefix) + QString::number(number);
}
inline constexpr const char* OriginalNames = "OriginalNames";
inline constexpr const char* BlankRowsBetweenProtocols = "BlankRowsBetweenProtocols";
// Hooks and run-time values.
inline constexpr const char* AtEndOfRun = "AtEndOfRun";
inline constexpr const char* AtEndOfMicroplate = "AtEndOfMicroplate";
inline constexpr const char* DispensedOnlyWellValue = "DispensedOnlyWellValue";
inline constexpr const char* FirstMeasurement = "FirstMeasurement";

// ---------------------------------------------------------------- marks

// The wells block: a selected well's cell has no fill; the write-back marks
// unselected cells with this interior pattern (light upward diagonal).
inline constexpr int NoFillColorIndex = -4142;
inline constexpr int UnselectedWellPattern = 14;

struct Rgb {
    int red, green, blue;
};
// A missing value given its default, and an illegal value replaced by the
// closest legal one.
inline constexpr Rgb DefaultedValueColour{255, 255, 128};
inline constexpr Rgb CorrectedValueColour{255, 128, 128};

} // namespace ProtocolFormat
