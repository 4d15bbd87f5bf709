/*
 * Turns the settings of the options editor into pieces of recipe text, and decides which kind of
 * protocol they describe and whether the injectors allow it. A Shape of zero or non-zero flags
 * selects the kind, Inputs carries the editor's values, and the builders only return strings.
 * Nothing but constant tables is kept between calls. The measurement parts have to be built before
 * the row and head appends, because they settle whether a dark read is needed.
 */
#include "run/ProtocolPreparation.h"

#include "core/Common.h"
#include "protocols/ControlTag.h"
#include "protocols/frmNewOptions.h"
#include "run/RecipeText.h"
#include "run/frmLumiTerm.h"
#include "runtime/Basic.h"
#include "ui/MsgBox.h"

#include <algorithm>

namespace Preparation {

namespace {

QString t(std::int32_t milliseconds) {
    return RecipeText::DurationToRecipeTime(milliseconds);
}

bool passes(ZeroTest test, bool nonZero) {
    switch (test) {
    case ZeroTest::Zero:
        return !nonZero;
    case ZeroTest::NonZero:
        return nonZero;
    case ZeroTest::Any:
        return true;
    }
    // Reached only by a value outside the enumerators; a row holding one matches no shape.
    return false;
}

// The longest single reading; a longer dwell time is waited out after it.
constexpr std::int32_t LongestReading = 8000;

// Caps a dwell time at the longest reading and gives the wait for the rest.
QString capDwell(std::int32_t& dwell) {
    if (dwell <= LongestReading)
        return {};
    // The rest is taken before dwell is overwritten: 10000 ms gives a wait of 2000 ms and leaves
    // 8000 in dwell.
    const QString wait = QStringLiteral("T") + t(dwell - LongestReading) + QStringLiteral(",2;W2;");
    dwell = LongestReading;
    return wait;
}

// The number of 100 ms readings of a dwell time; halves round to even.
QString readingsOf(std::int32_t dwell) {
    // 250 ms is 2.5 and gives 2 readings, 350 ms is 3.5 and gives 4; 50 ms gives 0.
    return QString::number(basic::CLng(dwell / 100.0));
}

} // namespace

// The five tests of a row stand in the order v1, v2, p0, p1, p2. The rows exclude one another, so
// exactly one fits each shape and their order does not matter. Without v1 only p0 counts; without
// v2, p2 is ignored. A new row must keep this, or KindOf will silently take the first match.
const std::array<KindRow, 14>& KindTable() {
    using enum ZeroTest;
    using enum KineticPhase;
    static const std::array<KindRow, 14> table = {{
        {0, Zero, Any, Zero, Any, Any, false, None, "nothing to do"},
        {1, Zero, Any, NonZero, Any, Any, false, BeforeInjection, "measurement only"},
        {2, NonZero, Zero, Zero, Zero, Any, true, None, "one injection, dispense only"},
        {3, NonZero, Zero, NonZero, Zero, Any, false, None, "measure, inject"},
        {4, NonZero, Zero, Zero, NonZero, Any, false, AfterInjection1, "inject, measure"},
        {5, NonZero, Zero, NonZero, NonZero, Any, false, None, "measure, inject, measure"},
        {6, NonZero, NonZero, Zero, Zero, Zero, true, None, "two injections, dispense only"},
        {7, NonZero, NonZero, NonZero, Zero, Zero, false, None, "measure, two injections"},
        {8, NonZero, NonZero, Zero, NonZero, Zero, false, None, "inject, measure, inject"},
        {9, NonZero, NonZero, NonZero, NonZero, Zero, false, None,
         "measure, inject, measure, inject"},
        {10, NonZero, NonZero, Zero, Zero, NonZero, false, None, "inject, inject, measure"},
        {11, NonZero, NonZero, NonZero, Zero, NonZero, false, None,
         "measure, inject, inject, measure"},
        {12, NonZero, NonZero, Zero, NonZero, NonZero, false, None,
         "inject, measure, inject, measure"},
        {13, NonZero, NonZero, NonZero, NonZero, NonZero, false, None, "all phases"},
    }};
    return table;
}

// Finds the single matching row and copies its number and dispense-only flag. Kinetic mode is
// considered only for kinds 1 and 4, which have one measuring phase: v1 set with only p1 measured
// gives kind 4, and the sensors after injection 1 then decide. For the other kinds the sensor
// settings are not looked at and the kinetic fields keep their defaults.
Kind KindOf(const Shape& shape) {
    for (const KindRow& row : KindTable()) {
        if (!passes(row.v1, shape.v1) || !passes(row.v2, shape.v2) || !passes(row.p0, shape.p0) ||
            !passes(row.p1, shape.p1) || !passes(row.p2, shape.p2))
            continue;
        Kind kind;
        kind.kind = row.kind;
        kind.dispenseOnly = row.dispenseOnly;
        switch (row.kinetic) {
        case KineticPhase::None:
            break;
        case KineticPhase::BeforeInjection:
            kind.kineticMode = shape.preInjectionSensors == KineticCounts;
            kind.kineticAfterInjection = false;
            break;
        case KineticPhase::AfterInjection1:
            kind.kineticMode = shape.postInjection1Sensors == KineticCounts;
            // Tied to the mode, so the flag is not set for an ordinary measurement after the
            // injection.
            kind.kineticAfterInjection = kind.kineticMode;
            break;
        }
        return kind;
    }
    return {}; // the rows cover every combination
}

// Counts the pumps before asking about priming, so the callback is asked only once enough pumps
// are known to exist. With one injection only the chosen injector matters; with two, pumps 1 and 2
// are both needed and the first unprimed one is reported. An empty result means no refusal.
InjectorCheck CheckInjectors(bool v1, bool v2, int pumps, std::int16_t chosenInjector,
                             const std::function<bool(std::int16_t pump)>& pumpIsNotPrimed) {
    using enum InjectorRefusal;
    if (!v1)
        return {};
    if (!v2) {
        if (pumps < 1)
            return {A, 0};
        if (chosenInjector >= 2 && pumps < 2)
            return {B, 0};
        if (pumpIsNotPrimed(chosenInjector))
            return {C, chosenInjector};
        return {};
    }
    if (pumps >= 2) {
        for (std::int16_t pump : {std::int16_t{1}, std::int16_t{2}})
            if (pumpIsNotPrimed(pump))
                return {C, pump};
        return {};
    }
    // Fewer than two pumps are left here: one gives D, none gives E.
    return {pumps == 1 ? D : E, 0};
}

// Holds pointers to the window's text members, not the texts, so RefusalTextOf reads whatever the
// window holds when it is called.
const std::array<RefusalBox, 5>& RefusalBoxes() {
    using enum InjectorRefusal;
    static const std::array<RefusalBox, 5> boxes = {{
        {A, &frmLumiTerm::sNoInjectorsAreAvailable, &frmLumiTerm::sOneInjectorIsNeeded, true},
        {B, &frmLumiTerm::sRequestedInjectorUnavailable, &frmLumiTerm::sInjector2IsNeeded, true},
        // The prompt of C is made with the injector's number.
        {C, &frmLumiTerm::sInjectorNumber, nullptr, false},
        {D, &frmLumiTerm::sNotEnoughInjectorsAreAvailable,
         &frmLumiTerm::s2NeededButOnlyOneAvailable, true},
        {E, &frmLumiTerm::sNotEnoughInjectorsAreAvailable, &frmLumiTerm::s2NeededButNoneAvailable,
         true},
    }};
    return boxes;
}

// Looks up the box of the refusal and reads its texts from the window. C alone gets the injector's
// number added, has no title and offers only OK. A result without a refusal matches no box and
// gives an empty text.
RefusalText RefusalTextOf(const frmLumiTerm& window, const InjectorCheck& check) {
    for (const RefusalBox& box : RefusalBoxes()) {
        if (box.refusal != check.refusal)
            continue;
        RefusalText text;
        text.prompt = window.*box.prompt;
        if (box.refusal == InjectorRefusal::C)
            text.prompt += basic::Str(check.injector) + u' ' + window.sIsNotPrimed;
        if (box.title)
            text.title = window.*box.title;
        text.style = box.okCancel ? ui::vbOKCancel : ui::vbOKOnly;
        return text;
    }
    return {};
}

// Gives the move that belongs before a MeasurementPart, which starts with its reading and not with
// a move. Sensors 1, 3 and 5 read D first, all others P, so this choice must stay in step with the
// first switch there.
QString MoveForSensors(std::int32_t sensors) {
    return sensors == 1 || sensors == 3 || sensors == 5 ? QStringLiteral("MD;")
                                                        : QStringLiteral("MP;");
}

// Builds the first reading in one switch and appends a second one, if the sensors call for it, in
// the other. darkReadNeeded is only ever raised, never cleared, so one flag can collect the need
// over several calls and must start as false. Sensors 2 alone leave it untouched.
QString MeasurementPart(std::int32_t dwell, std::int32_t sensors, std::int32_t delay2,
                        std::int32_t dwell2, QChar tag, bool& darkReadNeeded) {
    const QString R = QStringLiteral("R") + tag;
    // Must come before counts and current, which use the capped dwell: 10000 ms becomes 80
    // readings of 100 ms, followed by the wait for 2000 ms.
    const QString wait = capDwell(dwell);
    const QString counts = QStringLiteral("100m,") + readingsOf(dwell) + u';';
    const QString current = R + QStringLiteral(",D,") + t(dwell) + QStringLiteral(",1;") + wait;
    const QString oneSecondLater = QStringLiteral("T") + t(1000) + QStringLiteral(",1;W1;");

    QString part;
    switch (sensors) {
    case 1:
    case 3:
    case 5:
        part = current;
        darkReadNeeded = true;
        break;
    case 2:
        part = R + QStringLiteral(",P,") + counts + wait;
        break;
    case 6:
        // Opens a condition that the second switch closes: the P reading belongs to the first
        // branch, the D reading to the Otherwise branch. Both cases for 6 have to change together.
        part = QStringLiteral("Rx,R,100m,1;") + RecipeText::IfInCountingRange() + R +
               QStringLiteral(",P,") + counts + wait;
        darkReadNeeded = true;
        break;
    default:
        part = R + QStringLiteral(",P,") + counts + wait;
        darkReadNeeded = true;
        break;
    }

    switch (sensors) {
    case 3: {
        const QString wait2 = capDwell(dwell2);
        // The gap before the second reading is at least a second: a delay2 of 500 becomes 1000,
        // while 2500 stays. Only this case has its own second delay and dwell; 4, 5 and 6 reuse
        // the first dwell after a fixed second.
        part += QStringLiteral("T") + t(std::max(delay2, std::int32_t{1000})) +
                QStringLiteral(",1;MP;W1;") + R + QStringLiteral(",P,100m,") + readingsOf(dwell2) +
                u';' + wait2;
        break;
    }
    case 4:
        part += QStringLiteral("MD;") + oneSecondLater + current;
        break;
    case 5:
        part += QStringLiteral("MP;") + oneSecondLater + R + QStringLiteral(",P,") + counts + wait;
        break;
    case 6:
        part += RecipeText::Otherwise() + QStringLiteral("MD;") + oneSecondLater + current +
                RecipeText::EndIf();
        break;
    default:
        break;
    }
    return part;
}

// Each period equals the reading's interval times its count, as 40 ms by 5 is 200 ms. The same
// periods, in tenths of a second, stand in TenthsByRateIndex of the kinetic sheet code, so a
// changed rate must be changed in both or the point times will be wrong.
const std::array<KineticRate, 6>& KineticRates() {
    static const std::array<KineticRate, 6> rates = {{
        {0, 100, "Rk,P,20m,5;"},
        {1, 200, "Rk,P,40m,5;"},
        {2, 500, "Rk,P,100m,5;"},
        {3, 1000, "Rk,P,100m,10;"},
        {4, 10000, "Rk,P,1s,10;"},
        {5, 60000, "Rk,P,6s,10;"},
    }};
    return rates;
}

const KineticRate& KineticRateOf(std::int32_t rate) {
    for (const KineticRate& entry : KineticRates())
        if (entry.rate == rate)
            return entry;
    // An unknown rate falls back to the last row, the 60 s period, so that row's place matters.
    return KineticRates().back();
}

QString KineticLoop(std::int32_t dwell, std::int32_t rate, std::int32_t& pointCount) {
    const KineticRate& entry = KineticRateOf(rate);
    // Whole periods only: 2550 ms at rate 1 gives 12 points and drops the last 150 ms; a dwell
    // below one period gives 0.
    pointCount = dwell / entry.periodMs;
    return RecipeText::Loop(pointCount) + QLatin1String(entry.reading) + RecipeText::EndLoop();
}

// Takes a snapshot of the editor, so the builders need not touch its controls. The shape is stored
// as given, not checked against the values read here.
Inputs Inputs::FromEditor(const frmNewOptions& editor, const Shape& shape) {
    Inputs in;
    in.shape = shape;
    in.preMeasurement1Delay = editor.updPreInjectionMeasurement1Delay->Value();
    in.preMeasurement1DwellTime = editor.updPreInjectionMeasurement1DwellTime->Value();
    in.preMeasurement2Delay = editor.updPreInjectionMeasurement2Delay->Value();
    in.preMeasurement2DwellTime = editor.updPreInjectionMeasurement2DwellTime->Value();
    in.preSensors = editor.updSensorsMakingPreInjectionMeasurement->Value();
    in.preRate = editor.updPreInjectionRateOfMeasurements->Value();
    in.preInjection1Delay = editor.updPreInjection1Delay->Value();
    in.post1Measurement1Delay = editor.updPostInjection1Measurement1Delay->Value();
    in.post1Measurement1DwellTime = editor.updPostInjection1Measurement1DwellTime->Value();
    in.post1Measurement2Delay = editor.updPostInjection1Measurement2Delay->Value();
    in.post1Measurement2DwellTime = editor.updPostInjection1Measurement2DwellTime->Value();
    in.post1Sensors = editor.updSensorsMakingPostInjection1Measurement->Value();
    in.post1Rate = editor.updPostInjection1RateOfMeasurements->Value();
    in.preInjection2Delay = editor.updPreInjection2Delay->Value();
    in.post2Measurement1Delay = editor.updPostInjection2Measurement1Delay->Value();
    in.post2Measurement1DwellTime = editor.updPostInjection2Measurement1DwellTime->Value();
    in.post2Measurement2Delay = editor.updPostInjection2Measurement2Delay->Value();
    in.post2Measurement2DwellTime = editor.updPostInjection2Measurement2DwellTime->Value();
    in.post2Sensors = editor.updSensorsMakingPostInjection2Measurement->Value();
    in.slider1 = editor.sldDurationOfReagent1Injection->value();
    in.slider2 = editor.sldDurationOfReagent2Injection->value();
    // The numbers come from the counters the hidden captions mirror.
    in.chosenInjectorValue = static_cast<std::int16_t>(editor.updChoiceOfSingleInjector->Value());
    // Made from the narrowed value, so the number PumpInitialisation tests and the text it writes
    // name the same injector.
    in.chosenInjector = QString::number(in.chosenInjectorValue);
    in.volume1 = QString::number(editor.updVolumeOfReagent1Injection->Value());
    in.volume2 = QString::number(editor.updVolumeOfReagent2Injection->Value());
    for (std::int16_t row = 0; row < 8; ++row)
        for (std::int16_t column = 0; column < 12; ++column) {
            // Row and column count from 0 here, and RowAppends looks wells up through the same
            // index.
            const std::int16_t index = Common::WellIndex(row, column);
            const QString tag = TagOf(editor.lblWell(index));
            in.selected[static_cast<std::size_t>(index)] =
                tag.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
        }
    return in;
}

QString FailureText(const char* what) {
    return QStringLiteral("in frmLumiTerm:cmdStart, cannot ") + QLatin1String(what) +
           QStringLiteral(": ");
}

// Gives steps only for pumps that need them, and none without v1, whatever v2 says. With two
// injections and only pump 2 in need the text is PI,2,5,2s;X2; and the chosen injector is ignored.
QString PumpInitialisation(const Inputs& inputs,
                           const std::function<bool(std::int16_t pump)>& pumpNeedsInitialization) {
    const auto steps = [](const QString& pump) {
        return QStringLiteral("PI,") + pump + QStringLiteral(",5,2s;X") + pump + u';';
    };
    QString text;
    if (!inputs.shape.v1)
        return text;
    if (inputs.shape.v2) {
        for (std::int16_t pump : {std::int16_t{1}, std::int16_t{2}})
            if (pumpNeedsInitialization(pump))
                text += steps(QString::number(pump));
    } else if (pumpNeedsInitialization(inputs.chosenInjectorValue)) {
        text = steps(inputs.chosenInjector);
    }
    return text;
}

// Makes one append for each row with a selected well and counts the wells on the way, starting
// from 0. Wells 3 and 5 of row B with a dark read give four entries: dark at column 0, recipes at
// 3 and 5, and the tray tag at 12. Only the closing entry is written with Text(false).
QStringList RowAppends(const std::array<bool, 96>& selected, bool darkReadNeeded,
                       int& selectedWells) {
    QStringList appends;
    selectedWells = 0;
    for (std::int16_t row = 0; row < 8; ++row) {
        const QChar letter(u'A' + row);
        const QString dark =
            darkReadNeeded ? AssociationEntry{letter, 0, RecipeText::Name::DarkCurrent}.Text(true)
                           : QString();
        QString entries;
        for (std::int16_t column = 0; column < 12; ++column) {
            if (!selected[static_cast<std::size_t>(Common::WellIndex(row, column))])
                continue;
            ++selectedWells;
            entries += AssociationEntry{letter, column + 1, RecipeText::Name::Recipe}.Text(true);
        }
        // Drops the dark read too, so an unselected row leaves no trace in the list.
        if (entries.isEmpty())
            continue;
        appends << dark + entries +
                       AssociationEntry{letter, 12, RecipeText::Name::TrayTagUp}.Text(false);
    }
    return appends;
}

// Follows the pattern of the row appends: an optional dark read comes first with Text(true), and
// the head tag closes with Text(false).
QString HeadAppend(bool darkReadNeeded) {
    const QString head = AssociationEntry{u'H', 0, RecipeText::Name::HeadTagUp}.Text(false);
    if (!darkReadNeeded)
        return head;
    return AssociationEntry{u'H', 0, RecipeText::Name::DarkCurrent}.Text(true) + head;
}

} // namespace Preparation
