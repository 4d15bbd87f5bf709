// One protocol on the instrument: the preparation up to the association
// table. The incubation delay and the runs follow the table.

#include "core/RunTimeError.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "excel/Constants.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "protocols/ProtocolFormat.h"
#include "protocols/frmNewOptions.h"
#include "run/ProtocolPreparation.h"
#include "run/RecipeText.h"
#include "run/frmAdvancedUserOptions.h"
#include "run/frmLumiTerm.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "ui/MsgBox.h"

#include <QCoreApplication>
#include <QPointer>
#include <new>

namespace {

using Preparation::FailureText;

// The checkpoints the error report names.
enum Checkpoint : std::int32_t {
    AtEntry = 0,
    FromFirstDataCell = 100,
    BuildingRecipes = 198,
    BuildingAssociationTable = 200,
    // The two kinetic markers are set while the recipes are still being built and aren't put back
    // to 198. An error raised later in the same build is therefore also reported under 250 or 260,
    // until the association table step sets 200.
    KineticLoopBeforeInjection = 250,
    KineticLoopAfterInjection = 260,
    InjectorRefused = 980,
};

// Run-time error numbers of a failed array sizing.
constexpr int OutOfMemory = 7;
constexpr int SubscriptOutOfRange = 9;

// Handling pending events can run code that destroys the window, so callers that go on to use
// members check their QPointer afterwards.
void DoEvents() {
    QCoreApplication::processEvents();
}

// True when the value read from a name is the sensor choice of kinetic counts.
bool IsKineticCounts(const QVariant& value) {
    if (modExcel::ReadsAsZero(value))
        return false;
    return basic::Val(modExcel::DefaultText(value)) == Preparation::KineticCounts;
}

// Only whether each named cell is non-zero is kept here, not its amount. The sensor choices in the
// shape are left at their defaults, and prepareProtocol fills them in once the injector check has
// passed.
Preparation::Shape ReadShape() {
    const auto nonZero = [](const char* name) {
        return !modExcel::ReadsAsZero(modExcel::ReadNamedVariable(QLatin1String(name)));
    };
    Preparation::Shape shape;
    shape.v1 = nonZero("VolumeOfReagent1Injection");
    shape.v2 = nonZero("VolumeOfReagent2Injection");
    shape.p0 = nonZero("PreInjectionMeasurement1DwellTime");
    shape.p1 = nonZero("PostInjection1Measurement1DwellTime");
    shape.p2 = nonZero("PostInjection2Measurement1DwellTime");
    return shape;
}

} // namespace

// An exception from any step of the preparation is caught here and turned into a report. iWasOK is
// reset first, so the checkpoint in that report belongs to this protocol and not to the one
// before.
void frmLumiTerm::JustOneProtocol() {
    iWasOK = AtEntry;
    try {
        prepareProtocol();
    } catch (...) {
        const RunTimeError error = RunTimeError::Current();
        JustOneProtocolErrorReport(error.number, error.description);
    }
}

// Also called directly by prepareProtocol with number 0 and an empty description when the recipes
// could not be built. The useful part of that log line is the checkpoint in iWasOK.
void frmLumiTerm::JustOneProtocolErrorReport(int errorNumber, const QString& errorDescription) {
    modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, after iWasOK =") +
                     basic::Str(iWasOK) + QStringLiteral(", Error #") + basic::Str(errorNumber) +
                     QStringLiteral("; ") + errorDescription);
    ui::MsgBox(sInternalError, ui::vbOKOnly, sRunAbandoned);
    RunEndedAbnormally = true;
}

// Works in a fixed order: injector check, protocol kind, header block, recipes, association table,
// then the hand-over to RunProtocolOnInstrument. It returns nothing, so a stopped start shows only
// in CancelRequested, in RunEndedAbnormally or in the status line.
void frmLumiTerm::prepareProtocol() {
    // Message boxes and event handling below can let the window be destroyed. The QPointer then
    // becomes null, and members must not be touched any more.
    QPointer<frmLumiTerm> alive(this);
    ProtocolStartTime = basic::Clock::Now();
    prgRunProgress->setValue(0);
    const int pumps = static_cast<int>(basic::Val(modQlon::PumpsInitialized));

    Preparation::Shape shape = ReadShape();
    frmNewOptions& editor = frmNewOptions::Instance();
    Preparation::Inputs inputs = Preparation::Inputs::FromEditor(editor, shape);

    // Injector checks: refused before anything is written or sent.
    const Preparation::InjectorCheck check = Preparation::CheckInjectors(
        shape.v1, shape.v2, pumps, inputs.chosenInjectorValue,
        [](std::int16_t pump) { return modK731::PumpIsNotPrimed(pump); });
    // The refusal comes before the first data cell name is defined and before any recipe goes out,
    // so neither the sheet nor the instrument has to be restored.
    if (check.refusal != Preparation::InjectorRefusal::None) {
        iWasOK = InjectorRefused;
        const Preparation::RefusalText box = Preparation::RefusalTextOf(*this, check);
        ui::MsgBox(box.prompt, box.style, box.title);
        // The office is given back whatever the access mode: with access
        // enabled it would otherwise stay busy after the refusal.
        modExcel::EndBusy();
        if (frmAdvancedUserOptions::Instance().UserLockedOut()) {
            modExcel::SetExcelWindowState(static_cast<std::int16_t>(excel::xlNormal));
            DoEvents();
        }
        if (alive)
            CancelRequested = true;
        return;
    }

    // First data cell and protocol kind.
    iWasOK = FromFirstDataCell;
    const QString firstAddr = modExcel::FirstDataAddress(modExcel::ChooseFromProtocol);
    // A name that already exists keeps its address; it is defined from the first data cell only
    // when it is absent.
    if (!modExcel::NamedVariableExists(QLatin1String(ProtocolFormat::FirstMeasurement)))
        modExcel::DefineNamedExpression(QLatin1String(ProtocolFormat::FirstMeasurement), firstAddr);
    // Cleared before the sheet is read again, so an exception in those reads does not leave the
    // flags of the previous protocol standing.
    DispenseOnly = false;
    KineticMode = false;
    KineticAfterInjection = false;
    // The sensor cell is consulted only where it can matter: a first measurement with no reagent 1
    // injection. With reagent 1 in use the shape keeps its default here.
    if (!shape.v1 && shape.p0)
        shape.preInjectionSensors = IsKineticCounts(modExcel::ReadNamedVariable(
                                        QStringLiteral("SensorsMakingPreInjectionMeasurement")))
                                        ? Preparation::KineticCounts
                                        : 0;
    // The counterpart after an injection: reagent 1 alone, no measurement before it and one after
    // it. A reagent 2 volume or a pre-injection dwell time rules this case out.
    if (shape.v1 && !shape.v2 && !shape.p0 && shape.p1)
        shape.postInjection1Sensors = IsKineticCounts(modExcel::ReadNamedVariable(
                                          QStringLiteral("SensorsMakingPostInjection1Measurement")))
                                          ? Preparation::KineticCounts
                                          : 0;
    // inputs was built before the sensor choices were known. The completed shape is copied back
    // because ProtocolRecipes works from in.shape.
    inputs.shape = shape;
    const Preparation::Kind kind = Preparation::KindOf(shape);
    ProtocolKind = static_cast<std::int16_t>(kind.kind);
    DispenseOnly = kind.dispenseOnly;
    KineticMode = kind.kineticMode;
    KineticAfterInjection = kind.kineticAfterInjection;

    // Refusals by kind.
    if (kind.kind == 0) {
        prgRunProgress->setMaximum(13);
        prgRunProgress->setValue(prgRunProgress->maximum());
        StatusLineWarning(sNoSuperProtocolAsSubProtocol);
        return;
    }
    // Tested before the header block is written and before any recipe is sent, so an unsupported
    // kinetic protocol leaves no trace in either place.
    if (KineticMode && !modQlon::KineticsSupported) {
        ui::MsgBox(
            QStringLiteral("Kinetic mode of measurements is not supported by this firmware."),
            ui::vbOKOnly, QStringLiteral("Run abandoned."));
        CancelRequested = true;
        return;
    }

    WriteProtocolHeaderBlock();
    if (!alive)
        return;

    // Recipes.
    DoEvents();
    if (!alive)
        return;
    if (!frmAdvancedUserOptions::Instance().UserLockedOut())
        modExcel::EndBusy();
    iWasOK = BuildingRecipes;
    std::vector<Preparation::RecipeDefinition> recipes;
    // This call only composes text; nothing is sent yet. It returns false only when the kinetic
    // arrays could not be sized, so no recipe of this protocol has reached the instrument by then.
    if (!ProtocolRecipes(inputs, recipes)) {
        JustOneProtocolErrorReport(0, QString());
        return;
    }
    // Recipes go out in the order they were built, and the first failure ends the start.
    // defineRecipe has already told the user, so a plain return is enough.
    for (const Preparation::RecipeDefinition& recipe : recipes)
        if (!defineRecipe(recipe))
            return;

    // Association table.
    iWasOK = BuildingAssociationTable;
    const QString cleared = ClearAssociationTable();
    if (!cleared.isEmpty()) {
        abandonStart(FailureText("clear the Association table"), cleared);
        return;
    }
    // The || makes the order matter: the row naming the Dummy recipe is appended only after its
    // definition has succeeded. The same pattern is used for PumpOnly below.
    if (!defineRecipe({RecipeText::Name::Dummy, RecipeText::PresenceCheck(),
                       FailureText("define the Dummy recipe"), false}) ||
        !appendToAssociation(AssociationEntry{u'A', 0, RecipeText::Name::Dummy}.Text(true),
                             FailureText("append the Dummy recipe to the Association table")))
        return;
    const QString pumpSteps = Preparation::PumpInitialisation(
        inputs, [](std::int16_t pump) { return modK731::PumpNeedsInitialization(pump); });
    // An empty string means there are no pump steps to carry out, and then neither the PumpOnly
    // recipe nor its row is created.
    if (!pumpSteps.isEmpty()) {
        if (!defineRecipe({RecipeText::Name::PumpOnly,
                           RecipeText::Move(RecipeText::Position::Injection) +
                               RecipeText::Checkpoint(u'x') + pumpSteps,
                           FailureText("define the PumpOnly recipe"), false}) ||
            !appendToAssociation(
                AssociationEntry{u'X', 0, RecipeText::Name::PumpOnly}.Text(true),
                FailureText("append the PumpOnly recipe to the Association table")))
            return;
    }
    // Filled in by RowAppends. DarkReadNeeded must already be settled at this point, which is why
    // the recipes are composed before the rows.
    int selectedWells = 0;
    const QStringList rows =
        Preparation::RowAppends(inputs.selected, DarkReadNeeded, selectedWells);
    for (const QString& row : rows)
        if (!appendToAssociation(row,
                                 FailureText("append a measurable well to the Association table")))
            return;
    if (selectedWells == 0) {
        // The rows appended stay on the instrument; the run start goes on.
        prgRunProgress->setMaximum(13);
        prgRunProgress->setValue(prgRunProgress->maximum());
        StatusLineWarning(sNoWellsAreSelected);
        return;
    }
    prgRunProgress->setMaximum(selectedWells);
    if (!appendToAssociation(Preparation::HeadAppend(DarkReadNeeded),
                             FailureText("append a HeadTagUp to the Association table")))
        return;

    RunProtocolOnInstrument(inputs);
}

// Composes up to three recipes in the member RecipeText, one per stage: measurement, injection 1,
// injection 2. Each stage ends with a jump to the next when there is one. With p0 and v1 set but
// not v2, Recipe measures and jumps to Recipe1, which injects.
bool frmLumiTerm::ProtocolRecipes(const Preparation::Inputs& in,
                                  std::vector<Preparation::RecipeDefinition>& recipes) {
    using Preparation::MoveForSensors;
    const Preparation::Shape& shape = in.shape;
    const auto t = [](std::int32_t ms) { return RecipeText::DurationToRecipeTime(ms); };
    // delayStart and delayWait form a pair around a move, so the time spent moving counts towards
    // the delay. Both must get the same value: a delay of 0 yields an empty string from each, so
    // no wait is left without its start.
    const auto delayStart = [&t](std::int32_t delay) {
        return delay != 0 ? QStringLiteral("T") + t(delay) + QStringLiteral(",1;") : QString();
    };
    const auto delayWait = [](std::int32_t delay) {
        return delay != 0 ? QStringLiteral("W1;") : QString();
    };
    // With two reagents the injectors are fixed, 1 for the first and 2 for the second. The user's
    // choice counts only when reagent 2 is absent.
    const QString injector = shape.v2 ? QStringLiteral("1") : in.chosenInjector;
    QString aspirate =
        QStringLiteral("PA,") + injector + u',' + in.volume1 + QStringLiteral(",6s;");
    // Both reagents are aspirated in one go at the start, so the injection 2 stage only has to
    // dispense.
    if (shape.v2)
        aspirate += QStringLiteral("PA,2,") + in.volume2 + QStringLiteral(",6s;");
    const QString cancelPoint = QStringLiteral("Xq;T250m,2;W2;Xx;");

    recipes.clear();
    // Reset before any measurement is composed. MeasurementToRecipe hands the flag on, and it is
    // read after the last stage to decide on the DarkCurrent recipe.
    DarkReadNeeded = false;
    bool ok = true;

    // Measurement before injection.
    if (shape.p0) {
        // Plain RecipeText is the member string being built. In front of :: the language ignores
        // data members in the lookup, so RecipeText::GoTo and the like refer to the scope of that
        // name instead.
        RecipeText.clear();
        const std::int32_t d = in.preMeasurement1Delay;
        RecipeText += delayStart(d);
        RecipeText += MoveForSensors(in.preSensors);
        RecipeText += cancelPoint;
        if (shape.v1)
            RecipeText += aspirate;
        RecipeText += delayWait(d);
        // A kinetic stage is described by a dwell time and a rate. The second delay and second
        // dwell time are used only in the other branch.
        if (KineticMode) {
            iWasOK = KineticLoopBeforeInjection;
            KineticMeasurementsToRecipe(in.preMeasurement1DwellTime,
                                        static_cast<std::int16_t>(in.preRate), ok);
            if (!ok)
                return false;
        } else {
            MeasurementToRecipe(in.preMeasurement1DwellTime,
                                static_cast<std::int16_t>(in.preSensors), in.preMeasurement2Delay,
                                in.preMeasurement2DwellTime, QStringLiteral("A"));
        }
        if (shape.v1)
            RecipeText += RecipeText::GoTo(RecipeText::Name::Recipe1);
        recipes.push_back(
            {RecipeText::Name::Recipe, RecipeText, FailureText("define the first recipe"), true});
    }

    // Injection 1.
    if (shape.v1) {
        RecipeText.clear();
        const std::int32_t d1 = in.preInjection1Delay;
        RecipeText += delayStart(d1);
        // The cancel point and the aspiration belong in whichever recipe runs first. If a
        // measurement stage came before, it already contains them, and repeating them would
        // aspirate twice.
        if (!shape.p0)
            RecipeText += cancelPoint + aspirate;
        RecipeText += QStringLiteral("MI;") + delayWait(d1);
        // The dispensing time falls as the slider rises: a slider of 150 gives (200 - 150) * 100 =
        // 5000 ms, and 200 gives 0.
        RecipeText += QStringLiteral("Xi;PD,") + injector + u',' + in.volume1 + u',' +
                      t((200 - in.slider1) * 100) + u';';
        if (shape.p1) {
            const std::int32_t dm = in.post1Measurement1Delay;
            RecipeText += delayStart(dm) + MoveForSensors(in.post1Sensors) + delayWait(dm);
            if (KineticMode) {
                iWasOK = KineticLoopAfterInjection;
                KineticMeasurementsToRecipe(in.post1Measurement1DwellTime,
                                            static_cast<std::int16_t>(in.post1Rate), ok);
                if (!ok)
                    return false;
            } else {
                MeasurementToRecipe(
                    in.post1Measurement1DwellTime, static_cast<std::int16_t>(in.post1Sensors),
                    in.post1Measurement2Delay, in.post1Measurement2DwellTime, QStringLiteral("B"));
            }
        }
        // The 'd' checkpoint goes only into the last injection recipe. When a second injection
        // follows, this one ends with the jump and the checkpoint is added there.
        if (shape.v2)
            RecipeText += RecipeText::GoTo(RecipeText::Name::Recipe2);
        else if (DispenseOnly)
            RecipeText += RecipeText::Checkpoint(u'd');
        // The name must match how the recipe is reached: Recipe1 is the target of the jump from
        // the measurement stage, while Recipe is the name of the first stage, whichever that is.
        recipes.push_back({shape.p0 ? RecipeText::Name::Recipe1 : RecipeText::Name::Recipe,
                           RecipeText, FailureText("define the second recipe"), true});
    }

    // Injection 2.
    if (shape.v2) {
        RecipeText.clear();
        const std::int32_t d2 = in.preInjection2Delay;
        RecipeText += delayStart(d2) + QStringLiteral("MI;") + delayWait(d2);
        // Same formula as for injection 1 with the second slider, but always on injector 2.
        RecipeText +=
            QStringLiteral("PD,2,") + in.volume2 + u',' + t((200 - in.slider2) * 100) + u';';
        if (shape.p2) {
            const std::int32_t dm2 = in.post2Measurement1Delay;
            RecipeText += delayStart(dm2) + MoveForSensors(in.post2Sensors) + delayWait(dm2);
            MeasurementToRecipe(
                in.post2Measurement1DwellTime, static_cast<std::int16_t>(in.post2Sensors),
                in.post2Measurement2Delay, in.post2Measurement2DwellTime, QStringLiteral("C"));
        }
        if (DispenseOnly)
            RecipeText += RecipeText::Checkpoint(u'd');
        recipes.push_back(
            {RecipeText::Name::Recipe2, RecipeText, FailureText("define the third recipe"), true});
    }

    // Fixed recipes.
    if (DarkReadNeeded)
        recipes.push_back({RecipeText::Name::DarkCurrent, QStringLiteral("MD;RA,D,1s,1;"),
                           FailureText("define the DarkCurrent recipe"), false});
    recipes.push_back({RecipeText::Name::TrayTagUp, QStringLiteral("MT;XT;"),
                       FailureText("define the TrayTagUp recipe"), false});
    recipes.push_back({RecipeText::Name::HeadTagUp, QStringLiteral("MH;XH;"),
                       FailureText("define the HeadTagUp recipe"), false});
    return true;
}

// Only the first character of the tag is passed on; an empty tag becomes a null QChar.
// DarkReadNeeded is handed over with the rest, so that its state carries across the stages.
void frmLumiTerm::MeasurementToRecipe(std::int32_t dwell, std::int16_t sensors, std::int32_t delay2,
                                      std::int32_t dwell2, const QString& tag) {
    RecipeText += Preparation::MeasurementPart(
        dwell, sensors, delay2, dwell2, tag.isEmpty() ? QChar() : tag.front(), DarkReadNeeded);
}

// KineticLoop supplies both the recipe text and KineticPointCount, and the two result arrays are
// then sized to that count. On failure ok is false, and the user and the log have been informed
// before the return.
void frmLumiTerm::KineticMeasurementsToRecipe(std::int32_t dwell, std::int16_t rate, bool& ok) {
    RecipeText += Preparation::KineticLoop(dwell, rate, KineticPointCount);
    ok = true;
    int errorNumber = 0;
    QString errorDescription;
    if (KineticPointCount < 1) {
        // An empty range of points cannot be dimensioned.
        errorNumber = SubscriptOutOfRange;
        errorDescription = QStringLiteral("Subscript out of range");
    } else {
        try {
            // Both arrays start at zero with exactly one element per point, so nothing from an
            // earlier kinetic run remains.
            KineticReadings.assign(static_cast<std::size_t>(KineticPointCount), 0);
            KineticValues.assign(static_cast<std::size_t>(KineticPointCount), 0.0F);
        } catch (const std::bad_alloc&) {
            errorNumber = OutOfMemory;
            errorDescription = QStringLiteral("Out of memory");
        }
    }
    if (errorNumber == 0)
        return;
    ok = false;
    // If the second array fails, the first has already been sized. Clearing both keeps their
    // lengths equal.
    KineticReadings.clear();
    KineticValues.clear();
    ui::MsgBox(QStringLiteral("Not enough memory"), ui::vbOKOnly, sStartAbandoned);
    modLog::LogError(QStringLiteral("in frmLumiTerm:KineticMeasurementsToRecipe, Error #") +
                     basic::Str(errorNumber) + QStringLiteral("; ") + errorDescription +
                     QStringLiteral(": Cannot dimension arrays of size") +
                     basic::Str(KineticPointCount));
}

// Sends one recipe and returns true on success. The text is logged before it is sent, so the event
// log also shows a recipe the instrument then rejected.
bool frmLumiTerm::defineRecipe(const Preparation::RecipeDefinition& recipe) {
    // A recipe line goes into the instrument's event log when it is open; a
    // missing log never stops a run.
    if (recipe.logged && modQlon::EventLogFile.isOpen())
        modQlon::EventLogFile.writeQuoted(recipe.text);
    const QString error = DefineRecipe(recipe.name, recipe.text);
    if (error.isEmpty())
        return true;
    abandonStart(recipe.failure, error);
    return false;
}

// An empty answer means success. On false the user has been told and the start abandoned, so
// callers simply return.
bool frmLumiTerm::appendToAssociation(const QString& entries, const QString& failure) {
    const QString error = AppendToAssociation(entries);
    if (error.isEmpty())
        return true;
    abandonStart(failure, error);
    return false;
}

// The common end of a failed exchange with the instrument. The log entry is written before the
// box, which waits for the user.
void frmLumiTerm::abandonStart(const QString& failure, const QString& error) {
    QPointer<frmLumiTerm> alive(this);
    modLog::LogError(failure + error);
    ui::MsgBox(sStartAbandoned, ui::vbOKOnly | ui::vbExclamation);
    modQlon::FlushInput();
    // The window may have gone while the box was open. Flushing the input does not need it, but
    // setting the member does.
    if (alive)
        CancelRequested = true;
}
