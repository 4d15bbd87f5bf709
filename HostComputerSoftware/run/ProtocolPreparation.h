#pragma once

// What the preparation of a protocol decides before anything reaches the
// instrument: the protocol's kind from which volumes and integration times
// are zero, the injector refusals, the measurement part of a recipe, the
// kinetic loop and the association table's appends. The measurement window
// (JustOneProtocol) reads the protocol, shows the boxes and sends the
// requests; everything here is plain computation, so that the recipes can be
// checked byte for byte.

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>

class frmLumiTerm;
class frmNewOptions;

namespace Preparation {

// ---- Protocol kind ------------------------------------------------------------

// The zero tests of the protocol's shape, as the workbook holds it.
struct Shape {
    bool v1 = false; // VolumeOfReagent1Injection not zero
    bool v2 = false; // VolumeOfReagent2Injection
    bool p0 = false; // PreInjectionMeasurement1DwellTime
    bool p1 = false; // PostInjection1Measurement1DwellTime
    bool p2 = false; // PostInjection2Measurement1DwellTime
    // The sensor choices that make a measured phase kinetic (7).
    std::int32_t preInjectionSensors = 0;
    std::int32_t postInjection1Sensors = 0;
};

// The sensor choice of kinetic counts.
inline constexpr std::int32_t KineticCounts = 7;

// Which phase of a kind may be sampled kinetically.
enum class KineticPhase {
    None,
    BeforeInjection, // kind 1: with the pre-injection sensors kinetic
    AfterInjection1, // kind 4: with the post-injection-1 sensors kinetic
};

// A zero test of one input of the kind table.
enum class ZeroTest : char { Zero, NonZero, Any };

struct KindRow {
    int kind;
    ZeroTest v1, v2, p0, p1, p2;
    bool dispenseOnly;
    KineticPhase kinetic;
    const char* meaning;
};

// The fourteen kinds, each with the zero tests that select it.
const std::array<KindRow, 14>& KindTable();

struct Kind {
    int kind = 0;
    bool dispenseOnly = false;
    bool kineticMode = false;
    bool kineticAfterInjection = false;
};
Kind KindOf(const Shape& shape);

// ---- Injector checks ------------------------------------------------------------

enum class InjectorRefusal { None, A, B, C, D, E };

struct InjectorCheck {
    InjectorRefusal refusal = InjectorRefusal::None;
    // The injector that is not primed (refusal C).
    std::int16_t injector = 0;
};

// V1 and V2 not zero, the initialised pumps, the single injector chosen and
// the primed test of a pump (asked only where the refusal depends on it, in
// the order pump 1, pump 2).
InjectorCheck CheckInjectors(bool v1, bool v2, int pumps, std::int16_t chosenInjector,
                             const std::function<bool(std::int16_t pump)>& pumpIsNotPrimed);

// The texts of a refusal's box: prompt, title (empty: the default title) and
// buttons.
struct RefusalBox {
    InjectorRefusal refusal;
    QString frmLumiTerm::*prompt;
    QString frmLumiTerm::*title; // nullptr: the default title
    bool okCancel;               // OK and Cancel; else OK alone
};
const std::array<RefusalBox, 5>& RefusalBoxes();
// The prompt and title of a refusal with the window's texts.
struct RefusalText {
    QString prompt;
    QString title;
    int style = 0;
};
RefusalText RefusalTextOf(const frmLumiTerm& window, const InjectorCheck& check);

// ---- Recipes ------------------------------------------------------------------------

// The measurement part of one measured phase (the "MD;" or "MP;" before it
// is the caller's): reading tag, dwell and sensors; delay2 and dwell2 of the
// second measurement (sensors 3). darkReadNeeded is set when a reading reads
// current, and for the sensor choices 4, 6 and above.
QString MeasurementPart(std::int32_t dwell, std::int32_t sensors, std::int32_t delay2,
                        std::int32_t dwell2, QChar tag, bool& darkReadNeeded);

// "MD;" when the sensor choice reads current first (1, 3, 5), else "MP;".
QString MoveForSensors(std::int32_t sensors);

// The kinetic sampling rates: period of a data point and its reading.
struct KineticRate {
    std::int32_t rate;
    std::int32_t periodMs;
    const char* reading;
};
// Rates 0-5; any other rate samples as rate 5.
const std::array<KineticRate, 6>& KineticRates();
const KineticRate& KineticRateOf(std::int32_t rate);
// The loop of a kinetic phase and its number of points: dwell \ period.
QString KineticLoop(std::int32_t dwell, std::int32_t rate, std::int32_t& pointCount);

// Every setting the recipes and the association table are made of, read
// from the options editor's controls (and the shape from the workbook).
struct Inputs {
    Shape shape;
    // Before injection.
    std::int32_t preMeasurement1Delay = 0, preMeasurement1DwellTime = 0, preMeasurement2Delay = 0,
                 preMeasurement2DwellTime = 0;
    std::int32_t preSensors = 0, preRate = 0;
    // Injection 1 and the measurement after it.
    std::int32_t preInjection1Delay = 0;
    std::int32_t post1Measurement1Delay = 0, post1Measurement1DwellTime = 0,
                 post1Measurement2Delay = 0, post1Measurement2DwellTime = 0;
    std::int32_t post1Sensors = 0, post1Rate = 0;
    // Injection 2 and the measurement after it.
    std::int32_t preInjection2Delay = 0;
    std::int32_t post2Measurement1Delay = 0, post2Measurement1DwellTime = 0,
                 post2Measurement2Delay = 0, post2Measurement2DwellTime = 0;
    std::int32_t post2Sensors = 0;
    // Slider positions of the injection durations.
    std::int32_t slider1 = 0, slider2 = 0;
    // The numbers written into the recipes: the single injector chosen and
    // the volumes in microlitres.
    QString chosenInjector, volume1, volume2;
    std::int16_t chosenInjectorValue = 1;
    // lblWell(k).Tag, converted to Boolean.
    std::array<bool, 96> selected{};

    static Inputs FromEditor(const frmNewOptions& editor, const Shape& shape);
};

// One recipe of the protocol: name, text, the failure text of its
// definition, and whether its text goes into the event log.
struct RecipeDefinition {
    QString name;
    QString text;
    QString failure;
    bool logged = true;
};

// The first letters of the failure texts of the preparation's steps.
QString FailureText(const char* what);

// ---- Association table ----------------------------------------------------------

// The pump initialisation steps of the PumpOnly recipe (empty: none needed).
QString PumpInitialisation(const Inputs& inputs,
                           const std::function<bool(std::int16_t pump)>& pumpNeedsInitialization);

// The appends of the plate's rows, A to H: dark entry, the selected wells,
// the row's TrayTagUp; rows without a selected well are left out.
QStringList RowAppends(const std::array<bool, 96>& selected, bool darkReadNeeded,
                       int& selectedWells);

// The last append: the head to its photointerrupter, after a dark reading.
QString HeadAppend(bool darkReadNeeded);

} // namespace Preparation
