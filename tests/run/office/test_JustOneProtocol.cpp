// The preparation of a protocol against the simulator on a pseudo-terminal,
// with the protocol workbook in a real office: refusals, the recipes and the
// association table as the instrument stores them, and the failure path.
#include "ProtocolFixture.h"
#include "core/modLog.h"
#include "link/modK731.h"
#include "protocols/frmNewOptions.h"
#include "run/RecipeText.h"
#include "run/frmAdvancedUserOptions.h"

#include <QFileInfo>

namespace {

using runtest::Text;
using sim::Fault;
using testsupport::ScriptedDialogs;

using runtest::PreparationTest;

// Follows one preparation from worksheet values to what the simulator ends up holding: the stored
// recipes, the association payloads, the resulting table and the event log. The recipe strings are
// compared whole, so a change in spacing, in order or in a default value fails here.
TEST_F(PreparationTest, TheKindFiveExampleAsTheInstrumentStoresIt) {
    setValue("SensorsMakingPreInjectionMeasurement", 1);
    setValue("SensorsMakingPostInjection1Measurement", 1);
    // Well indexes run row by row, twelve to a row and from zero: 0 and 1 are A1 and A2, and 2 *
    // 12 + 11 = 35 is C12. These wells come back in the A and C rows of the association payloads
    // below.
    selectOnly({0, 1, 2 * 12 + 11});
    setPumps(true, true, true, false);
    ScriptedDialogs dialogs;
    window->JustOneProtocol();

    EXPECT_FALSE(window->CancelRequested);
    EXPECT_FALSE(window->RunEndedAbnormally);
    EXPECT_TRUE(window->DarkReadNeeded);
    const std::map<std::string, std::string> recipes = simulator.recipes();
    // The closing GRecipe1 refers to the second recipe by its name, so it has to match the key
    // checked next. at() throws when a recipe was never defined, which fails the test instead of
    // comparing an empty string.
    EXPECT_EQ(recipes.at("Recipe"), "MD;Xq;T250m,2;W2;Xx;PA,1,100,6s;RA,D,1s,1;GRecipe1;");
    EXPECT_EQ(recipes.at("Recipe1"), "MI;Xi;PD,1,100,7500m;T1s,1;MD;W1;RB,D,1s,1;");
    EXPECT_EQ(recipes.at("DarkCurrent"), "MD;RA,D,1s,1;");
    EXPECT_EQ(recipes.at("TrayTagUp"), "MT;XT;");
    EXPECT_EQ(recipes.at("HeadTagUp"), "MH;XH;");
    EXPECT_EQ(recipes.at("Dummy"), "MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;");
    // Pump 1 alone has a PI and an X mark here; pump 2 is left out although both pumps exist in
    // the setup.
    EXPECT_EQ(recipes.at("PumpOnly"), "MI;Xx;PI,1,5,2s;X1;");

    const std::vector<std::string> appends = payloads("BM");
    const std::vector<std::string> expected = {
        "A0Dummy; ",
        "X0PumpOnly; ",
        "A0DarkCurrent; A1Recipe; A2Recipe; A12TrayTagUp;",
        "C0DarkCurrent; C12Recipe; C12TrayTagUp;",
        "H0DarkCurrent; H0HeadTagUp;",
    };
    // Stops the test on a wrong count, as the loop indexes both lists with the length of the
    // expected one. The expected texts leave out the leading "a" tag, which the loop puts back.
    ASSERT_EQ(appends.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(appends[i], "a" + expected[i]);
    // One step for each of the three selected wells.
    EXPECT_EQ(window->prgRunProgress->maximum(), 3);
    // One entry per recipe named in the appends: 1 for Dummy, 1 for PumpOnly, 4 in row A, 3 in row
    // C and 2 in row H make 11. The Dummy entry of the presence check therefore still counts.
    EXPECT_EQ(simulator.associationTable().size(), 11u);

    // The protocol's recipes go into the instrument's event log, quoted; the
    // fixed ones do not.
    const QString log = eventLog();
    EXPECT_TRUE(log.contains(
        QStringLiteral("\"MD;Xq;T250m,2;W2;Xx;PA,1,100,6s;RA,D,1s,1;GRecipe1;\"\r\n")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("\"MI;Xi;PD,1,100,7500m;T1s,1;MD;W1;RB,D,1s,1;\"\r\n")));
    EXPECT_FALSE(log.contains(QStringLiteral("\"MT;XT;\"")));
    EXPECT_FALSE(log.contains(QStringLiteral("\"MS;")));
    EXPECT_TRUE(modExcel::NamedVariableExists(QStringLiteral("FirstMeasurement")));
}

// An empty selection is a warning and not a refusal: CancelRequested stays false, and no well row
// is appended.
TEST_F(PreparationTest, NoWellSelectedWarnsAfterTheRowsWithoutCancelling) {
    selectOnly({});
    ScriptedDialogs dialogs;
    window->JustOneProtocol();
    EXPECT_FALSE(window->CancelRequested);
    EXPECT_EQ(payloads("BM").size(), 1u); // the presence check only
    EXPECT_TRUE(statusLine().contains(Text("sNoWellsAreSelected"))) << statusLine().toStdString();
    EXPECT_EQ(window->prgRunProgress->value(), 13);
}

TEST_F(PreparationTest, KindZeroWarnsWithoutTrafficAndLetsTheCallerGoOn) {
    // With neither an injection volume nor a dwell time there is nothing to do for this protocol.
    // The preparation leaves before its first frame, so even the presence check is not sent, yet
    // the progress bar still ends full.
    setValue("VolumeOfReagent1Injection", 0);
    setValue("PreInjectionMeasurement1DwellTime", 0);
    ScriptedDialogs dialogs;
    window->JustOneProtocol();
    EXPECT_FALSE(window->CancelRequested);
    EXPECT_TRUE(simulator.received().empty());
    EXPECT_TRUE(statusLine().contains(Text("sNoSuperProtocolAsSubProtocol")))
        << statusLine().toStdString();
    EXPECT_EQ(window->prgRunProgress->maximum(), 13);
    EXPECT_EQ(window->prgRunProgress->value(), 13);
}

// Each case sets up one shortage of pumps and expects exactly one box, a cancelled preparation and
// an office that is usable again. A null prompt marks the case where the pump exists but is not
// primed.
TEST_F(PreparationTest, InjectorRefusalsWithTheirTextsAndNothingSent) {
    const struct {
        const char* name;
        const char* pumpLetters;
        bool twoInjections;
        int injector;
        bool primed1, primed2;
        const char* prompt;
        const char* title;
    } cases[] = {
        {"A", "XXX", false, 1, true, true, "sNoInjectorsAreAvailable", "sOneInjectorIsNeeded"},
        {"B", "YXX", false, 2, true, true, "sRequestedInjectorUnavailable", "sInjector2IsNeeded"},
        {"C", "YYX", false, 2, true, false, nullptr, nullptr},
        {"D", "YXX", true, 1, true, true, "sNotEnoughInjectorsAreAvailable",
         "s2NeededButOnlyOneAvailable"},
        {"E", "XXX", true, 1, true, true, "sNotEnoughInjectorsAreAvailable",
         "s2NeededButNoneAvailable"},
    };
    // With access to the office enabled during runs: the busy state ends all
    // the same.
    frmAdvancedUserOptions::Instance().optUserAccessToExcelDuringRun[1]->setChecked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The letters other than X count as available pumps: "YXX" gives 3 - 2 = 1, "XXX" gives 0.
        modQlon::PumpsInitialized =
            QString::number(3 - QString::fromLatin1(c.pumpLetters).count(u'X'));
        setPumps(c.primed1, c.primed2, false, false);
        // A second volume above zero is what asks for two injectors; cases D and E are then
        // refused on the count, although their chosen injector is 1.
        setValue("VolumeOfReagent2Injection", c.twoInjections ? 50 : 0);
        setValue("ChoiceOfSingleInjector", c.injector);
        simulator.clearLogs();
        // The window is shared by all cases, so the flag left by the previous refusal must be
        // cleared, or the check after the call would pass by itself.
        window->CancelRequested = false;
        // Puts the office into its busy state first, so that the Interactive check below shows the
        // refusal path ended it.
        modExcel::BeginBusy();
        ScriptedDialogs dialogs;
        if (c.prompt)
            dialogs.answer(ui::vbCancel, Text(c.title), Text(c.prompt));
        else
            dialogs.answer(ui::vbOK, {},
                           Text("sInjectorNumber") + QStringLiteral(" 2 ") + Text("sIsNotPrimed"));
        window->JustOneProtocol();
        EXPECT_TRUE(window->CancelRequested);
        EXPECT_TRUE(testsupport::Office().Interactive());
        // Other traffic is allowed; only frames whose type begins with B, such as the B1
        // definitions and BM appends, must be absent.
        for (const sim::ReceivedFrame& frame : simulator.received())
            EXPECT_NE(frame.frame.type.front(), 'B') << frame.frame.type;
        // Guards boxes()[0] below. A failure here returns from the whole test, so the remaining
        // cases do not run.
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        if (!c.prompt) {
            EXPECT_EQ(dialogs.boxes()[0].prompt,
                      Text("sInjectorNumber") + QStringLiteral(" 2 ") + Text("sIsNotPrimed"));
            EXPECT_EQ(dialogs.boxes()[0].style, ui::vbOKOnly);
        } else {
            EXPECT_EQ(dialogs.boxes()[0].style, ui::vbOKCancel);
        }
    }
}

TEST_F(PreparationTest, KineticIsRefusedByOlderFirmware) {
    ASSERT_TRUE(modQlon::KineticsSupported);
    setValue("VolumeOfReagent1Injection", 0);
    setValue("SensorsMakingPreInjectionMeasurement", 7);
    // Firmware 0.3.0d, before kinetics.
    modQlon::ForgetConnection();
    // The version is changed while disconnected, because support for kinetics is settled anew by
    // the connection that follows.
    simulator.update([](sim::Instrument& instrument) { instrument.firmwareVersion = "030d"; });
    {
        ScriptedDialogs connecting;
        ASSERT_TRUE(window->ConnectToAlderaAndShowPumpMaintenance(false));
    }
    ASSERT_FALSE(modQlon::KineticsSupported);
    simulator.clearLogs();
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("Run abandoned."),
                   QStringLiteral("Kinetic mode of measurements is not supported by this "
                                  "firmware."));
    window->JustOneProtocol();
    EXPECT_TRUE(window->CancelRequested);
    // The mode is already recognised when the refusal comes, but no recipe has been defined.
    EXPECT_TRUE(window->KineticMode);
    EXPECT_TRUE(payloads("B1").empty());
}

TEST_F(PreparationTest, AKineticDwellBelowOnePeriodDefinesNothing) {
    setValue("VolumeOfReagent1Injection", 0);
    setValue("SensorsMakingPreInjectionMeasurement", 7);
    setValue("PreInjectionRateOfMeasurements", 3);
    // Set on the options form itself and not through the workbook value, unlike the settings
    // above.
    frmNewOptions::Instance().updPreInjectionMeasurement1DwellTime->SetValue(500);
    // Keeps the firmware refusal of the previous test from ending this one before the dwell time
    // is used.
    modQlon::KineticsSupported = true;
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Text("sStartAbandoned"), QStringLiteral("Not enough memory"))
        .answer(ui::vbOK, Text("sRunAbandoned"), Text("sInternalError"));
    window->JustOneProtocol();
    EXPECT_TRUE(window->RunEndedAbnormally);
    EXPECT_TRUE(payloads("B1").empty());
    EXPECT_TRUE(payloads("BM").empty());
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("in frmLumiTerm:KineticMeasurementsToRecipe, Error # "
                                            "9; Subscript out of range: Cannot dimension arrays "
                                            "of size 0")))
        << log.toStdString();
    // Two entries are expected: error 9 from the routine that builds the measurements, and this
    // one from its caller, which carries number 0.
    EXPECT_TRUE(log.contains(QStringLiteral("in frmLumiTerm:JustOneProtocol, after iWasOK = 250, "
                                            "Error # 0; ")));
}

TEST_F(PreparationTest, ARefusedDefinitionEndsThePreparationThroughItsFailurePath) {
    simulator.addFault(Fault::RequestStatus('7').on("B1"));
    simulator.addFault(Fault::StatusText("Recipe syntax error").on("B1"));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, Text("sStartAbandoned"));
    window->JustOneProtocol();
    EXPECT_TRUE(window->CancelRequested);
    EXPECT_FALSE(window->RunEndedAbnormally);
    EXPECT_EQ(window->lblK731InstrumentStatusString->text(), QStringLiteral("Recipe syntax error"));
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbOKOnly | ui::vbExclamation);
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in frmLumiTerm:cmdStart, cannot define the first recipe: Cannot define "
                       "recipe: Recipe.")))
        << LogText().toStdString();
    // Nothing of the refused answer may remain, or the next request could read it as its own.
    EXPECT_TRUE(modQlon::ReceiveBuffer.isEmpty());
    // The first refusal ends the preparation: the definition is neither repeated nor followed by
    // another. No append has gone out either, since Recipe is defined before the presence check.
    EXPECT_EQ(payloads("B1").size(), 1u);
    EXPECT_TRUE(payloads("BM").empty());
}

TEST_F(PreparationTest, ASilentInstrumentOnAnAppendEndsWithinTheBound) {
    simulator.addFault(Fault::Silence().on("BM"));
    // The clock runs fast only once the append has arrived, so the definitions before it are
    // answered at normal pace and only the wait for the missing reply is shortened.
    const linktest::FastClockOnceReceived fast(simulator, "BM");
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, Text("sStartAbandoned"));
    window->JustOneProtocol();
    EXPECT_TRUE(window->CancelRequested);
    EXPECT_TRUE(LogText().contains(QStringLiteral(
        "in frmLumiTerm:cmdStart, cannot append the Dummy recipe to the Association table: ")))
        << LogText().toStdString();
}

} // namespace
