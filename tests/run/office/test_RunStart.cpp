// The Start click's run against the simulator on a pseudo-terminal, with the
// protocol workbook in a real office: the lid and ready checks, the run
// constants from the instrument's parameters, the reload's refusal in both
// access modes, and the end of the microplate.
#include "ProtocolFixture.h"
#include "excel/Application.h"
#include "excel/Constants.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Workbook.h"
#include "excel/Worksheet.h"
#include "simulator/RunFault.h"

#include <QDir>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

namespace {

using runtest::Text;
using sim::Fault;
using sim::RunFault;
using testsupport::ScriptedDialogs;

// The office loads the core tests' hook macros beside the program's library.
[[maybe_unused]] const bool hookMacros = [] {
    // The initializer runs while the test program starts, before the first test body, so both
    // macro folders are set by the time a test opens the office. The bool itself is never read; it
    // only gives the call a place at namespace scope.
    testsupport::SetOfficeMacroFolders(
        {QStringLiteral(CORVIDA_PROGRAM_DIR "/Macros"), QStringLiteral(CORE_OFFICE_TEST_DATA)});
    return true;
}();

// A parameter value the start never writes, to see whether it wrote one.
constexpr std::uint32_t Untouched = 12345;

// Base of the Start tests. SetUp installs the real protocol windows; a test that only looks at the
// checks before the reload calls refuseAtReload, which replaces them. The counters reloads and
// protocolsRun then tell how far a click got: 0 reloads means a check stopped it, 1 reload means
// the checks passed.
class StartTest : public runtest::PreparationTest {
protected:
    void SetUp() override {
        PreparationTest::SetUp();
        // Written after the base SetUp. A test that still finds 12345 here after a click knows
        // that the start ended before its write to parameter 4.
        simulator.setParameter(4, Untouched);
        // A word of 0 is also the bit pattern of 0.0F, a resolution that leads to the plain limit
        // of 3000000. Tests that don't set parameter 19 themselves rely on that value.
        simulator.setParameter(19, 0);
        useRealProtocolWindows();
    }
    void TearDown() override {
        // Faults go first, so that nothing the base class does while closing down meets a silent
        // or failing instrument.
        simulator.clearFaults();
        PreparationTest::TearDown();
    }

    // An editor that refuses the protocol: the start ends after its checks.
    void refuseAtReload() {
        // The middle callback stands in for the reload: it counts the call, loads nothing and puts
        // the button into its Disable state. The start then goes no further, and protocolsRun
        // stays 0.
        frmLumiTerm::SetProtocolWindows({{},
                                         [this](const QString&) {
                                             ++reloads;
                                             window->cmdStartCancelConfigure(
                                                 QStringLiteral("Disable"));
                                         },
                                         [this] { ++protocolsRun; }});
    }

    // Configuring first puts the button into its Start state, whatever the previous click left
    // behind. click() returns only when the whole start has ended, including its boxes, so every
    // answer and fault must be in place before this call.
    void clickStart() {
        window->cmdStartCancelConfigure(QStringLiteral("Start"));
        window->cmdStartCancel->click();
    }

    // Indexes of the first request of each kind the instrument received.
    int firstRequest(sim::Command command) const {
        // Works on a copy of the received frames. Positions are only useful for comparing order
        // within one click, so callers clear the logs first. The result is -1 when the request
        // never came, which would compare as earlier than everything; check for it before
        // comparing.
        const std::vector<sim::ReceivedFrame> frames = simulator.received();
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (frames[i].command == command)
                return static_cast<int>(i);
        return -1;
    }

    // The simulator holds float parameters as 32-bit words, so the bits are copied instead of the
    // value being converted: 4.0F becomes 0x40800000, where a cast would give 4.
    static std::uint32_t Bits(float value) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }

    // The fixture's copy open and active, not loaded into the editor.
    void openUnloaded(const QString& fixture) {
        // Closes the workbook before touching its file, since an open workbook keeps its file in
        // use. Unsaved changes of the previous case are dropped.
        const QString name = fixture + QStringLiteral(".xls");
        const QString path = copies.filePath(name);
        if (!workbook.IsNothing() && workbook.IsOpen())
            workbook.Close(false);
        // QFile::copy doesn't overwrite, so a copy left by an earlier pass has to go first.
        QFile::remove(path);
        // A failed assertion here returns from this helper only; the calling test goes on.
        ASSERT_TRUE(QFile::copy(runtest::FixtureDir + QLatin1Char('/') + name, path));
        // The program finds the protocol through these two shared variables, so they must name the
        // same file as the workbook opened below.
        modExcel::WorkbookPath = path;
        modExcel::WorkbookName = QFileInfo(path).fileName();
        workbook = testsupport::Office().Workbooks().Open(path);
        workbook.Activate();
    }

};

// ---- Lid and ready ---------------------------------------------------------------------

TEST_F(StartTest, TheLidIsClosedWhenBitZeroOrOneOfTheFirstByteIsSet) {
    refuseAtReload();
    // Only the two lowest bits count, and either is enough for closed. 0xFC is 11111100 in binary:
    // six bits are set but the lowest two are clear, so it counts as open, just like 0x00 and
    // 0x04.
    const struct {
        std::uint8_t byte;
        bool closed;
    } cases[] = {{0x00, false}, {0x01, true},  {0x02, true},
                 {0x03, true},  {0x04, false}, {0xFC, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        simulator.update([&c](sim::Instrument& i) { i.interrupterByte = c.byte; });
        // A closed case leaves 3000000 behind, so the marker value has to be put back before each
        // click, or the open cases that follow would seem to have written.
        simulator.setParameter(4, Untouched);
        reloads = 0;
        ScriptedDialogs dialogs;
        // Only the open cases script a box; a closed lid must get through to the reload without
        // one.
        if (!c.closed)
            dialogs.answer(ui::vbCancel, Text("sCannotStartWithLidOpen"),
                           Text("sPleaseCloseTheLid"));
        clickStart();
        // Parameter 19 is 0 from SetUp, so a start that passes the lid check writes the plain
        // limit of 3000000.
        EXPECT_EQ(reloads, c.closed ? 1 : 0);
        // Cancel in the lid box writes no parameter.
        EXPECT_EQ(simulator.parameter(4), c.closed ? 3000000u : Untouched);
        EXPECT_EQ(window->cmdStartCancel->text(), Text("sStart"));
        EXPECT_TRUE(window->cmdStartCancel->isEnabled());
    }
}

// The lid is read three times: open, open again after the first Retry, and closed after the
// second, whose callback sets bit one. That gives exactly two boxes and a single reload.
TEST_F(StartTest, RetryConnectsAndReadsTheLidAgainUntilItIsClosed) {
    refuseAtReload();
    simulator.update([](sim::Instrument& i) { i.interrupterByte = 0x00; });
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbRetry, Text("sCannotStartWithLidOpen"));
    dialogs.answer(ui::vbRetry, Text("sCannotStartWithLidOpen"), {}, [this] {
        simulator.update([](sim::Instrument& i) { i.interrupterByte = 0x02; });
    });
    clickStart();
    EXPECT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(simulator.parameter(4), 3000000u);
}

TEST_F(StartTest, AnUnreadableLidWordEndsTheStartWithItsBox) {
    refuseAtReload();
    // Without a reply to F1 there is no lid byte to judge, so the start must end here instead of
    // taking the lid for open or closed.
    simulator.addFault(Fault::Silence().on("F1"));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Text("sFatalErrorDuringStart"), Text("sCannotReadInterrupters"));
    clickStart();
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(simulator.parameter(4), Untouched);
}

// Status '3' is the ready one and must cause no eject; '0' and '4' must both eject before the
// first parameter is read.
TEST_F(StartTest, AnyStatusButReadyEjectsTheTrayBeforeTheParametersAreRead) {
    refuseAtReload();
    for (char status : {'3', '0', '4'}) {
        SCOPED_TRACE(status);
        // The tray is ejected in all three cases, the ready one too, which shows that the status
        // character decides and not the position of the tray. Both are set again in each pass
        // because the previous start may have changed them.
        simulator.update([status](sim::Instrument& i) {
            i.tray = sim::TrayPosition::Ejected;
            i.idleStatus = status;
        });
        // Cleared after the state is set up, so that the positions found below belong to this
        // click alone.
        simulator.clearLogs();
        ScriptedDialogs dialogs;
        clickStart();
        const int eject = firstRequest(sim::Command::EjectTray);
        const int read = firstRequest(sim::Command::ReadParameter);
        // Both positions must be real before they are compared: a missing read would be -1, and no
        // eject could come before it.
        ASSERT_GE(read, 0);
        if (status == '3') {
            EXPECT_EQ(eject, -1);
        } else {
            ASSERT_GE(eject, 0);
            EXPECT_LT(eject, read);
        }
        EXPECT_EQ(reloads, 1);
        reloads = 0;
    }
}

TEST_F(StartTest, AFailingEjectEndsTheStartWithItsText) {
    refuseAtReload();
    simulator.update([](sim::Instrument& i) {
        i.tray = sim::TrayPosition::Ejected;
        i.idleStatus = '0';
    });
    simulator.addFault(Fault::Silence().on("B7").matching("e"));
    // The wait for the missing reply takes place inside clickStart, so this guard is built before
    // the click and has to live until it returns.
    const linktest::FastClockOnceReceived fast(simulator, "B7", "e");
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Text("sFatalErrorEjectingTray"));
    clickStart();
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(simulator.parameter(4), Untouched);
}

// ---- Run constants ---------------------------------------------------------------------

TEST_F(StartTest, TheRunConstantsFromTheParameters) {
    // The start ends at the refused reload, yet the constants are set by then, so no protocol has
    // to run to check them.
    refuseAtReload();
    const QString unreadable19 = QStringLiteral(
        "in frmLumiTerm:cmdStart, cannot read parameter for Pulse Pair Resolution: ");
    // Without a positive resolution both numbers are 3000000. With one, parameter 4 gets 7750000
    // and the limit is that rate corrected for dead time, rate / (1 - rate * resolution). For 20
    // ns: 7750000 * 2.0e-8 = 0.155, and 7750000 / 0.845 = 9171598 after rounding.
    const struct {
        const char* name;
        std::optional<float> resolution; // nullopt: parameter 19 unreadable
        std::uint32_t parameter4;
        float limit;
        bool logged;
    } cases[] = {
        {"unreadable", std::nullopt, 3000000u, 3000000.0F, true},
        {"zero", 0.0F, 3000000u, 3000000.0F, false},
        {"negative", -1.0e-8F, 3000000u, 3000000.0F, false},
        {"20 ns", 2.0e-8F, 7750000u, 9171598.0F, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case makes parameter 19 unreadable; that fault would spoil the later cases if
        // it stayed.
        simulator.clearFaults();
        simulator.setParameter(4, Untouched);
        // Log entries are counted before and after the click, so that those of other cases don't
        // matter.
        const qsizetype before = LogText().count(unreadable19);
        // Requests carry the parameter number in hexadecimal, so the fault matches "13" for
        // parameter 19.
        if (c.resolution)
            simulator.setParameter(19, Bits(*c.resolution));
        else
            simulator.addFault(Fault::ReplyStatus('2').on("C1").matching("13"));
        simulator.setRecord(21, sim::MakeRecord(2.5F, "Stitching Ratio", 0));
        simulator.setParameter(12, Bits(4.0F));
        ScriptedDialogs dialogs;
        clickStart();
        EXPECT_TRUE(dialogs.boxes().empty());
        EXPECT_EQ(simulator.parameter(4), c.parameter4);
        EXPECT_EQ(window->RunCountRateLimit, c.limit);
        // An unreadable resolution isn't fatal: it is logged and taken as 0, and the start goes on
        // without a box.
        EXPECT_EQ(window->RunPulsePairResolution, c.resolution.value_or(0.0F));
        EXPECT_EQ(window->RunStitchingRatio, 2.5F);
        EXPECT_EQ(window->RunLowCurrentLimit, 7.5F);
        EXPECT_EQ(window->RunSpikeRatio, 4.0F);
        EXPECT_EQ(LogText().count(unreadable19) - before, c.logged ? 1 : 0);
        EXPECT_EQ(reloads, 1);
        reloads = 0;
    }
}

TEST_F(StartTest, ParameterFailuresEndTheStartWithTheSetupBox) {
    refuseAtReload();
    // The value left in parameter 4 shows the order of the setup. The resolution is checked before
    // the write, so those cases leave it untouched; the ratios are read after it, so their
    // failures leave 3000000 behind. At a resolution of 1 / 7750000 the divisor of the dead-time
    // correction reaches zero, and at 1.0e-6 it is 1 - 7.75, which is negative. The texts "04",
    // "15" and "0C" are parameters 4, 21 and 12 in hexadecimal.
    const struct {
        const char* name;
        std::optional<Fault> fault;
        float resolution;
        const char* logged;
        std::uint32_t parameter4;
        const char* unanswered; // the parameter request that gets no reply
    } cases[] = {
        {"resolution too long", std::nullopt, 1.0F / 7750000.0F,
         "in frmLumiTerm:cmdStart, pulse-pair resolution out of range: ", Untouched, nullptr},
        {"far too long", std::nullopt, 1.0e-6F,
         "in frmLumiTerm:cmdStart, pulse-pair resolution out of range: ", Untouched, nullptr},
        {"threshold", Fault::Silence().on("C3").matching("04"), 0.0F,
         "in frmLumiTerm:cmdStart, cannot write parameter for threshold #1: ", Untouched, "04"},
        {"stitching", Fault::ReplyStatus('2').on("C1").matching("15"), 0.0F,
         "in frmLumiTerm:cmdStart, cannot read parameter for stitching ratio: ", 3000000u, nullptr},
        {"spike", Fault::ReplyStatus('2').on("C1").matching("0C"), 0.0F,
         "in frmLumiTerm:cmdStart, cannot read parameter for spike ratio: ", 3000000u, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts at normal speed, whatever the previous one left.
        basic::Clock::SetSpeed(1.0);
        simulator.clearLogs();
        std::optional<linktest::FastClockOnceReceived> fast;
        // Only the silent case has to wait for a reply, so only it gets a guard. The optional is
        // local to the loop body, which ends the guard with its case.
        if (c.unanswered)
            fast.emplace(simulator, "C3", c.unanswered);
        simulator.clearFaults();
        simulator.setParameter(4, Untouched);
        simulator.setParameter(19, Bits(c.resolution));
        const qsizetype before = LogText().count(QLatin1String(c.logged));
        // Added after the old faults are cleared, or it would be removed with them.
        if (c.fault)
            simulator.addFault(*c.fault);
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, Text("sFatalErrorDuringStart"), Text("sErrorInParameterSetup"));
        clickStart();
        EXPECT_EQ(reloads, 0);
        // The box is the same for all five cases, so it is the log entry that shows which step
        // failed.
        EXPECT_EQ(LogText().count(QLatin1String(c.logged)) - before, 1) << LogText().toStdString();
        simulator.clearFaults();
        EXPECT_EQ(simulator.parameter(4), c.parameter4);
    }
}

// The name has to arrive even though this start is refused at the reload and no protocol runs.
TEST_F(StartTest, TheOperatorsNameGoesToTheMainWindow) {
    refuseAtReload();
    window->txtOperator->setText(QStringLiteral("Ana"));
    ScriptedDialogs dialogs;
    clickStart();
    EXPECT_EQ(MainWindow().OperatorName, QStringLiteral("Ana"));
}

// ---- Reload refusal --------------------------------------------------------------------

TEST_F(StartTest, AnIllegalProtocolStartsNothingInEitherAccessMode) {
    for (bool lockedOut : {true, false}) {
        SCOPED_TRACE(lockedOut);
        // Button 0 locks the operator out of the office during the run and button 1 leaves access
        // open. Checking one of them is enough to choose the mode.
        frmAdvancedUserOptions::Instance()
            .optUserAccessToExcelDuringRun[lockedOut ? 0 : 1]
            ->setChecked(true);
        // The protocol must reach the editor through the reload of the start itself, so it is
        // opened without being loaded.
        openUnloaded(QStringLiteral("MissingPointer"));
        setPumps(true, true, false, false);
        simulator.clearLogs();
        // Minimized beforehand, so that the check below can tell a window the start brought back
        // from one it never touched: it must be normal when the operator was locked out and still
        // minimized otherwise.
        testsupport::Office().SetWindowState(excel::xlMinimized);
        ScriptedDialogs dialogs;
        dialogs.answerAnyWithDefault();
        clickStart();
        EXPECT_EQ(reloads, 1);
        EXPECT_EQ(protocolsRun, 0);
        EXPECT_TRUE(simulator.runs().empty());
        EXPECT_TRUE(testsupport::Office().Interactive()) << "not left busy";
        EXPECT_EQ(testsupport::Office().WindowState(),
                  lockedOut ? excel::xlNormal : excel::xlMinimized);
        EXPECT_EQ(window->VisiblePumpPanel(), 2);
        // No injector was used, so its bit in parameter 18 must stay clear.
        EXPECT_EQ(simulator.parameter(18) & modK731::NeedsInitializationBit(1), 0u);
        EXPECT_EQ(window->cmdStartCancel->text(), Text("sStart"));
        reloads = 0;
    }
}

// ---- A protocol from Start to the end of the microplate ----------------------------------

TEST_F(StartTest, AnOrdinaryProtocolRunsAndMarksTheInjectorsItUsed) {
    // A protocol with one injection marks only the injector chosen in the workbook; one with two
    // injections marks both, although the choice is 1. The second case expects bit 1 clear just
    // after the first case set it, so marks must not carry over from one start to the next.
    const struct {
        const char* fixture;
        int chosen;
        bool needs1, needs2;
    } cases[] = {
        {"LegalOneInjection", 1, true, false},
        {"LegalOneInjection", 2, false, true},
        {"LegalTwoInjections", 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.chosen));
        open(QLatin1String(c.fixture));
        setPumps(true, true, false, false);
        setValue("ChoiceOfSingleInjector", c.chosen);
        selectOnly({0});
        modExcel::WorkbookFormatOK = true;
        simulator.clearLogs();
        protocolsRun = 0;
        ScriptedDialogs dialogs;
        // Every box gets its default answer so that an unexpected one can't block the test; the
        // loop at the end then reports each box as a failure.
        dialogs.answerAnyWithDefault();
        clickStart();
        EXPECT_EQ(protocolsRun, 1);
        EXPECT_EQ(simulator.runs().size(), 1u);
        EXPECT_FALSE(window->RunEndedAbnormally);
        EXPECT_EQ((simulator.parameter(18) & modK731::NeedsInitializationBit(1)) != 0, c.needs1);
        EXPECT_EQ((simulator.parameter(18) & modK731::NeedsInitializationBit(2)) != 0, c.needs2);
        EXPECT_TRUE(testsupport::Office().Interactive());
        for (const ui::MessageBoxRequest& box : dialogs.boxes())
            ADD_FAILURE() << box.title.toStdString() << ": " << box.prompt.toStdString();
    }
}

TEST_F(StartTest, AMotionFailureShowsItsBoxWithTheOfficeMinimized) {
    const QString prompt = Text("sComponentsAreNotMoving") + Text("sFailureCausedByResidue") +
                           Text("sRemedyIsToCleanComponents") + Text("sForCleaningInstructions") +
                           Text("sClickAndThenSelect");
    // The two texts differ in the capital letter and in the part that failed; both must be
    // recognized as a motion failure.
    for (const char* text : {"Move error: tray", "move error: head"}) {
        SCOPED_TRACE(text);
        open(QStringLiteral("LegalOneInjection"));
        setPumps(true, true, false, false);
        selectOnly({0, 1});
        // Removes the run fault of the previous pass, so that each run meets just one.
        simulator.clearFaults();
        simulator.addRunFault(
            *RunFault::Parse("end 7 \"" + std::string(text) + "\" on BN letter q #1"));
        simulator.clearLogs();
        ScriptedDialogs dialogs;
        dialogs.answerAnyWithDefault();
        clickStart();
        EXPECT_TRUE(window->RunEndedAbnormally);
        // Other boxes may appear too, so the right one is found by its title. The flag makes the
        // test fail when it never came, where the loop alone would pass.
        bool shown = false;
        for (const ui::MessageBoxRequest& box : dialogs.boxes())
            if (box.title == Text("sHeadOrTrayMotionFailure")) {
                shown = true;
                EXPECT_EQ(box.prompt, prompt);
            }
        EXPECT_TRUE(shown);
        EXPECT_EQ(testsupport::Office().WindowState(), excel::xlMinimized);
        EXPECT_EQ(simulator.parameter(18) & modK731::NeedsInitializationBit(1), 0u)
            << "no pump marks after an abnormal end";
    }
}

TEST_F(StartTest, AStaleAbnormalEndNeitherSkipsTheMarksNorShowsTheMotionBox) {
    // Both the flag and the status text look like the end of a failed run. The start must reset
    // the flag before its own run, or this normal run would lose its injector marks and show the
    // motion box for an old text.
    window->RunEndedAbnormally = true;
    window->lblK731InstrumentStatusString->setText(QStringLiteral("Move error: tray"));
    selectOnly({0});
    setValue("ChoiceOfSingleInjector", 1);
    ScriptedDialogs dialogs;
    dialogs.answerAnyWithDefault();
    clickStart();
    EXPECT_FALSE(window->RunEndedAbnormally);
    for (const ui::MessageBoxRequest& box : dialogs.boxes())
        EXPECT_NE(box.title, Text("sHeadOrTrayMotionFailure"));
    EXPECT_NE(simulator.parameter(18) & modK731::NeedsInitializationBit(1), 0u);
}

// The hook is named in the workbook itself, as a defined name holding the macro's name as text.
// All three cases run once on the instrument; only the way the run ends decides whether the macro
// is called.
TEST_F(StartTest, TheEndOfMicroplateHookRunsOnlyAfterANormalEnd) {
    const struct {
        const char* name;
        bool cancelled, abnormal;
        int hooks;
    } cases[] = {
        {"normal end", false, false, 1},
        {"cancelled as the last run ends", true, false, 0},
        {"motion failure", false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(QStringLiteral("LegalOneInjection"));
        workbook.Names().Add(QStringLiteral("AtEndOfMicroplate"),
                             QStringLiteral("=\"MarkEndOfMicroplate\""));
        setPumps(true, true, false, false);
        selectOnly({0, 1});
        simulator.clearFaults();
        if (c.abnormal)
            simulator.addRunFault(*RunFault::Parse("end 7 \"Move error: tray\" on BN letter q #1"));
        // These windows replace the counting ones, so reloads and protocolsRun say nothing here
        // and the test looks at the simulator's runs instead. The cancel is set after
        // JustOneProtocol has returned, so the run is complete and only the step after it can
        // notice.
        frmLumiTerm::SetProtocolWindows({{},
                                         [](const QString& reason) {
                                             frmNewOptions& editor = frmNewOptions::Instance();
                                             // The reason goes into the tag before the form is
                                             // shown, so that it is there when showing the form
                                             // starts its work.
                                             editor.SetTag(reason);
                                             editor.Showform();
                                         },
                                         [this, &c] {
                                             window->JustOneProtocol();
                                             if (c.cancelled)
                                                 window->CancelRequested = true;
                                         }});
        // The counts live in the office and outlast a case, so they are set back to zero before
        // each click.
        testsupport::Office().Run(QStringLiteral("ResetHookCounts"));
        simulator.clearLogs();
        ScriptedDialogs dialogs;
        dialogs.answerAnyWithDefault();
        clickStart();
        EXPECT_EQ(simulator.runs().size(), 1u);
        EXPECT_EQ(window->RunEndedAbnormally, c.abnormal);
        EXPECT_EQ(testsupport::Office().Run(QStringLiteral("HookCounts")).toInt(), c.hooks);
    }
}

TEST_F(StartTest, ASuperProtocolIsRefusedWithNothingChanged) {
    // With neither an injected volume nor a measuring time the protocol has nothing of its own to
    // do, which makes it a super-protocol. This workbook isn't a complete one, so the start must
    // refuse it before anything runs.
    setValue("VolumeOfReagent1Injection", 0);
    setValue("PreInjectionMeasurement1DwellTime", 0);
    ScriptedDialogs dialogs;
    dialogs.answerAnyWithDefault();
    clickStart();
    EXPECT_EQ(protocolsRun, 0);
    EXPECT_TRUE(simulator.runs().empty());
    EXPECT_TRUE(testsupport::Office().Interactive());
    EXPECT_EQ(window->cmdStartCancel->text(), Text("sStart"));
}

} // namespace

namespace {

// ---- Super-protocols -------------------------------------------------------------------

const QString RunFixtureDir = QStringLiteral(RUN_OFFICE_TEST_DATA);

// What one sub-protocol's run saw of the merged workbook.
struct SubProtocolSeen {
    // Well indexes from 0 to 95, in rising order. The variants below stay invalid when the name is
    // missing; for the logical and the date only the existence of the name is kept.
    QList<int> wells;
    QVariant sharedValue, number, text;
    bool logical = false, date = false;
};

// Runs super-protocols with the real windows. The beforeRun hook calls record for each
// sub-protocol handed on, while its names are still merged into the workbook, and seen collects
// the results in running order. Tests compare names() from before and after the click to see
// whether the workbook came back.
class SuperProtocolTest : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        // The fixtures' folders as they lie: sub-protocols beside the
        // super-protocol and one folder up.
        ASSERT_TRUE(QDir(copies.path()).mkpath(QStringLiteral("Super")));
        for (const QString& name :
             {QStringLiteral("Super/RunSuper.xls"), QStringLiteral("Super/SubA.xls"),
              QStringLiteral("Super/SuperNoBlock.xls"), QStringLiteral("Super/SubNoBlock.xls"),
              QStringLiteral("Super/SuperOfSuper.xls"), QStringLiteral("Super/SubIsSuper.xls"),
              QStringLiteral("SubB.xls")}) {
            // Fresh copies for each test, since one of the tests deletes a sub-protocol file.
            QFile::remove(copies.filePath(name));
            ASSERT_TRUE(QFile::copy(RunFixtureDir + u'/' + name, copies.filePath(name)));
        }
        beforeRun = [this] { record(); };
    }

    // Opens the copy made by SetUp without copying it again. Closing without saving drops the
    // changes of the previous case, so the next one starts from the file on disk.
    void openSuper(const QString& name) {
        const QString path = copies.filePath(QStringLiteral("Super/") + name);
        if (!workbook.IsNothing() && workbook.IsOpen())
            workbook.Close(false);
        modExcel::WorkbookPath = path;
        modExcel::WorkbookName = QFileInfo(path).fileName();
        workbook = testsupport::Office().Workbooks().Open(path);
        workbook.Activate();
        setPumps(true, true, false, false);
        // From here on the simulator's list of runs holds only those of the next click.
        simulator.clearLogs();
    }

    void record() {
        SubProtocolSeen s;
        frmNewOptions& editor = frmNewOptions::Instance();
        for (int k = 0; k < 96; ++k)
            if (editor.fraSelectWells->IsSelected(k))
                s.wells << k;
        // The name is looked up before it is read, so a name that wasn't copied gives an invalid
        // variant instead of a failing read.
        const auto value = [](const char* name) -> QVariant {
            const QString n = QLatin1String(name);
            return modExcel::NamedVariableExists(n) ? modExcel::ReadNamedVariable(n) : QVariant();
        };
        s.sharedValue = value("SharedValue");
        s.number = value("SubNumber");
        s.text = value("SubText");
        s.logical = modExcel::NamedVariableExists(QStringLiteral("SubLogical"));
        s.date = modExcel::NamedVariableExists(QStringLiteral("SubDate"));
        seen.push_back(s);
    }

    // Every name of the workbook with its definition; the data-storage
    // pointers, which the runs move on, by name only; the injector choice,
    // which the start adds with 1 when it is missing, left out.
    std::map<QString, QString> names() const {
        std::map<QString, QString> result;
        const excel::Names all = workbook.Names();
        // Office collections count from 1, and the last item is the one at Count().
        for (long i = 1; i <= all.Count(); ++i) {
            const QString name = all.Item(i).GetName();
            if (name == QLatin1String("ChoiceOfSingleInjector"))
                continue;
            // An empty text for the pointers means that a lost or added pointer still shows in a
            // comparison, while a moved one doesn't.
            result[name] =
                name.startsWith(QLatin1String("Next")) ? QString() : all.Item(i).RefersTo();
        }
        return result;
    }

    std::vector<SubProtocolSeen> seen;
};

TEST_F(SuperProtocolTest, EachSubProtocolRunsOnTheWellsBothSelectAndTheWorkbookComesBack) {
    openSuper(QStringLiteral("RunSuper.xls"));
    // Taken before the click, because the start merges the names of the sub-protocols into this
    // same workbook.
    const std::map<QString, QString> before = names();
    ScriptedDialogs dialogs;
    dialogs.answerAnyWithDefault();
    clickStart();
    for (const ui::MessageBoxRequest& box : dialogs.boxes())
        ADD_FAILURE() << box.title.toStdString() << ": " << box.prompt.toStdString();

    ASSERT_EQ(seen.size(), 2u) << LogText().toStdString();
    EXPECT_EQ(seen[0].wells, QList<int>({0})) << "A2 is left out by the first";
    // The second sub-protocol gets both wells, so the narrower selection of the first must not
    // stick.
    EXPECT_EQ(seen[1].wells, QList<int>({0, 1}));
    EXPECT_EQ(simulator.runs().size(), 2u);
    // Copy rules: numbers and texts (quotes kept as text), no logical or
    // date; a shared name keeps the super-protocol's value.
    EXPECT_EQ(seen[0].sharedValue.toDouble(), 11.0);
    EXPECT_EQ(seen[0].number.toDouble(), 2.5);
    EXPECT_EQ(seen[0].text, QVariant(QStringLiteral("say \"hi\"")));
    // The type is checked as well as the value, to be sure the text arrives as text.
    EXPECT_EQ(seen[0].text.typeId(), QMetaType::QString);
    EXPECT_FALSE(seen[0].logical);
    EXPECT_FALSE(seen[0].date);

    // Afterwards: the names and definitions as before, no marks.
    std::map<QString, QString> after = names();
    EXPECT_EQ(after, before);
    // Checked by itself because names() leaves this name out.
    EXPECT_EQ(modExcel::ReadNamedVariable(QStringLiteral("ChoiceOfSingleInjector")).toInt(), 1);
    // The results one below the other: each block of 8 rows, one blank row
    // after each run and two after each sub-protocol, the last one included.
    EXPECT_EQ(workbook.Names().Item(QStringLiteral("NextPreInjectionData1")).RefersTo(),
              QStringLiteral("=Data!$D$26"));
    // The fills come back as a list of rows, here one row with two cells. Both cells must be
    // without colour once the start has ended.
    const QVariant fills = workbook.Worksheets()
                               .Item(QStringLiteral("Data"))
                               .Range(QStringLiteral("D4:E4"))
                               .InteriorColorIndexes();
    EXPECT_EQ(fills.toList().value(0).toList(),
              QVariantList({excel::xlColorIndexNone, excel::xlColorIndexNone}));
    EXPECT_TRUE(testsupport::Office().Interactive());
    EXPECT_EQ(window->cmdStartCancel->text(), Text("sStart"));
}

TEST_F(SuperProtocolTest, BlankRowsGoBetweenTheResultsOnlyWhenTheirCountIsPositive) {
    // The results start in row 4. Each sub-protocol takes 8 rows and 1 blank one, so two of them
    // end at 4 + 2 * 9 = 22. Two extra blank rows after each give 4 + 2 * 11 = 26. A count of -1
    // must not move the pointer back, so it works like 0 or a missing name.
    const struct {
        const char* name;
        const char* definition; // nullptr: the name is missing
        const char* next;       // the data pointer after both sub-protocols
    } cases[] = {
        {"two", "2", "=Data!$D$26"},
        {"zero", "0", "=Data!$D$22"},
        {"negative", "-1", "=Data!$D$22"},
        {"missing", nullptr, "=Data!$D$22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openSuper(QStringLiteral("RunSuper.xls"));
        const QString blankRows = QStringLiteral("BlankRowsBetweenProtocols");
        if (c.definition)
            modExcel::DefineNamedExpression(blankRows, QLatin1String(c.definition));
        else
            workbook.Names().Item(blankRows).Delete();
        // All cases share one fixture object, so the records of the previous case have to be
        // dropped.
        seen.clear();
        ScriptedDialogs dialogs;
        dialogs.answerAnyWithDefault();
        clickStart();
        for (const ui::MessageBoxRequest& box : dialogs.boxes())
            ADD_FAILURE() << box.title.toStdString() << ": " << box.prompt.toStdString();
        EXPECT_EQ(seen.size(), 2u);
        EXPECT_EQ(simulator.runs().size(), 2u);
        EXPECT_EQ(workbook.Names().Item(QStringLiteral("NextPreInjectionData1")).RefersTo(),
                  QLatin1String(c.next));
        // A missing name must still be missing afterwards: the start may treat it as zero but not
        // add it.
        EXPECT_EQ(modExcel::NamedVariableExists(blankRows), c.definition != nullptr);
    }
}

TEST_F(SuperProtocolTest, ASuperProtocolAsSubProtocolIsSkippedWithItsWarning) {
    openSuper(QStringLiteral("SuperOfSuper.xls"));
    const std::map<QString, QString> before = names();
    ScriptedDialogs dialogs;
    dialogs.answerAnyWithDefault();
    clickStart();
    for (const ui::MessageBoxRequest& box : dialogs.boxes())
        ADD_FAILURE() << box.title.toStdString() << ": " << box.prompt.toStdString();
    // Both are handed on; only the second runs on the instrument.
    ASSERT_EQ(seen.size(), 2u);
    // The inner super-protocol is recorded by the hook but refused before it reaches the
    // instrument. That costs only its own turn, and the next sub-protocol runs as usual.
    EXPECT_EQ(simulator.runs().size(), 1u);
    EXPECT_EQ(seen[1].wells, QList<int>({0}));
    EXPECT_TRUE(statusLine().contains(Text("sNoSuperProtocolAsSubProtocol")))
        << statusLine().toStdString();
    EXPECT_EQ(names(), before);
    EXPECT_TRUE(testsupport::Office().Interactive());
    EXPECT_EQ(window->cmdStartCancel->text(), Text("sStart"));
}

// Both failures come while a sub-protocol is being merged, one because its file is gone and one
// because a needed name is missing. The start must then abandon the run before any protocol, put
// the names back and close what it opened.
TEST_F(SuperProtocolTest, AMissingSubProtocolOrWellBlockIsLoggedAndTheWorkbookRestored) {
    const struct {
        const char* super;
        const char* logged;
        const char* removed; // a sub-protocol file gone after the reload
    } cases[] = {
        {"RunSuper.xls", "SubA.xls", "Super/SubA.xls"},
        {"SuperNoBlock.xls", "has no name NextPreInjectionData1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.super);
        openSuper(QLatin1String(c.super));
        // Set anew for each case because it refers to that case. The file is removed only after
        // the start's own reload, so the failure comes when the sub-protocol is opened and not
        // earlier.
        afterReload = [this, &c] {
            if (c.removed)
                QFile::remove(copies.filePath(QLatin1String(c.removed)));
        };
        const std::map<QString, QString> before = names();
        const qsizetype logged = LogText().count(QLatin1String(c.logged));
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, Text("sRunAbandoned"), Text("sInternalError"));
        clickStart();
        EXPECT_EQ(protocolsRun, 0);
        EXPECT_EQ(LogText().count(QLatin1String(c.logged)) - logged, 1) << LogText().toStdString();
        EXPECT_TRUE(
            LogText().contains(QStringLiteral("in frmLumiTerm:cmdStart, after   iWasOK = 3")));
        EXPECT_EQ(names(), before);
        // A sub-protocol workbook left open would stay in the office and get in the way of later
        // opens, so the whole list is searched.
        for (long i = 1; i <= testsupport::Office().Workbooks().Count(); ++i)
            EXPECT_NE(testsupport::Office().Workbooks().Item(i).Name(),
                      QStringLiteral("SubNoBlock.xls"))
                << "closed again";
        EXPECT_TRUE(testsupport::Office().Interactive());
    }
}

TEST_F(SuperProtocolTest, ACancelledSubProtocolEndsTheSuperProtocolWithTheWorkbookRestored) {
    openSuper(QStringLiteral("RunSuper.xls"));
    const std::map<QString, QString> before = names();
    // The operator cancels as the first sub-protocol ends.
    afterRun = [this] { window->CancelRequested = true; };
    ScriptedDialogs dialogs;
    dialogs.answerAnyWithDefault();
    clickStart();
    // The cancel comes after a finished run, so one sub-protocol is recorded and run, and the
    // second is never handed on.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(simulator.runs().size(), 1u);
    // A cancel takes the same way out as a normal end: names, cell colours and the office's
    // interaction are all restored, and the sub-protocol's workbook is closed.
    EXPECT_EQ(names(), before);
    const QVariant fills = workbook.Worksheets()
                               .Item(QStringLiteral("Data"))
                               .Range(QStringLiteral("D4:E4"))
                               .InteriorColorIndexes();
    EXPECT_EQ(fills.toList().value(0).toList(),
              QVariantList({excel::xlColorIndexNone, excel::xlColorIndexNone}));
    EXPECT_TRUE(testsupport::Office().Interactive());
    for (long i = 1; i <= testsupport::Office().Workbooks().Count(); ++i)
        EXPECT_NE(testsupport::Office().Workbooks().Item(i).Name(), QStringLiteral("SubA.xls"))
            << "closed again";
}

TEST_F(SuperProtocolTest, ACancelWhileTheNextSubProtocolLoadsRunsNoFurtherOne) {
    openSuper(QStringLiteral("RunSuper.xls"));
    const std::map<QString, QString> before = names();
    // The operator's Cancel arrives while the second sub-protocol reloads.
    afterReload = [this] {
        // The reload counter starts at 0 for the test, so the third call is the second
        // sub-protocol's. By then its names are merged but it hasn't run, so the cancel must be
        // checked again between the reload and the run.
        if (reloads == 3) // the start, the first sub-protocol, the second
            window->CancelRequested = true;
    };
    ScriptedDialogs dialogs;
    dialogs.answerAnyWithDefault();
    clickStart();
    // The record is made just before a run, so a single entry shows that the second sub-protocol
    // was stopped before that point.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(simulator.runs().size(), 1u);
    EXPECT_EQ(names(), before);
    EXPECT_TRUE(testsupport::Office().Interactive());
    EXPECT_EQ(window->cmdStartCancel->text(), Text("sStart"));
}

} // namespace
