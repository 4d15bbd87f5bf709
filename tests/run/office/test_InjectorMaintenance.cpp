// Injector maintenance and tray eject of the measurement window: the eject
// with its lid check and busy wait, the prime, reverse-purge and flush runs
// with their recipes, reports and pump marks, against the simulator on a
// pseudo-terminal with the shipped texts.
#include "LumiTermFixture.h"
#include "core/modLog.h"
#include "link/modK731.h"
#include "simulator/Fault.h"
#include "simulator/RunFault.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace {

using namespace runtest;
using sim::Command;
using sim::Fault;
using testsupport::ScriptedDialogs;

std::string typeOf(Command command) {
    return std::string(sim::SpecOf(command).type);
}

constexpr std::uint32_t TwoPumps = 0x2;

class InjectorTest : public LumiTermTest {
protected:
    void SetUp() override {
        LumiTermTest::SetUp();
        RecentReminder();
        simulator.setParameter(PARAMETER_NUMBER_OF_PUMPS, TwoPumps);
        ScriptedDialogs dialogs;
        ASSERT_TRUE(window->ConnectToAlderaAndShowPumpMaintenance(false));
        simulator.clearLogs();
    }

    // How often the host sent the command since the logs were cleared.
    int Sent(Command command) const {
        int n = 0;
        for (const sim::ReceivedFrame& frame : simulator.received())
            if (frame.command == command)
                ++n;
        return n;
    }
    // The command sent last reaches the simulator a moment later; waits for
    // it (up to ten real seconds) and returns how often it was sent.
    int SentAfterAWhile(Command command) const {
        QElapsedTimer waited;
        waited.start();
        while (Sent(command) == 0 && waited.elapsed() < 10000)
            QThread::msleep(10);
        return Sent(command);
    }
    // The payloads of every "Append to Association:" in order.
    QStringList Appends() const {
        QStringList appends;
        for (const sim::ReceivedFrame& frame : simulator.received())
            if (frame.command == Command::AppendAssociation)
                // The payload starts with the command's tag "a".
                appends << QString::fromStdString(frame.frame.payload).mid(1);
        return appends;
    }
    QString Recipe(const char* name) const {
        const auto recipes = simulator.recipes();
        const auto it = recipes.find(name);
        return it == recipes.end() ? QStringLiteral("<none>") : QString::fromStdString(it->second);
    }
    std::uint32_t Pumps() const { return simulator.parameter(PARAMETER_NUMBER_OF_PUMPS); }
    // The run is held with nothing more to send, and the program has taken
    // every frame that reached it.
    bool HeldWithEveryFrameTaken() const {
        return simulator.held() && !simulator.nextDue() && modQlon::Port().InBufferCount() == 0 &&
               !modQlon::ReceiveBuffer.contains(u')');
    }
    void TrayOut() {
        simulator.update([](sim::Instrument& i) { i.tray = sim::TrayPosition::Ejected; });
    }
    QString LastStatusLine() const {
        for (int row = window->lstStatusLine->count() - 1; row >= 0; --row) {
            const QString text = window->lstStatusLine->item(row)->text();
            if (text != QLatin1String(" "))
                return text;
        }
        return {};
    }
};

// ---- Tray ------------------------------------------------------------------------------

TEST_F(InjectorTest, AnOpenLidStopsEveryRunBeforeTheAssociationTable) {
    for (std::uint8_t lid : {std::uint8_t{0x00}, std::uint8_t{0xFC}}) {
        simulator.update([lid](sim::Instrument& i) { i.interrupterByte = lid; });
        simulator.clearLogs();
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, Text("sCannotEjectTrayWithLidOpen"), Text("sPleaseCloseTheLid"));
        window->cmdPrimeInjectors_Click(3);
        window->cmdPrimeInjectorsOnce_Click();
        EXPECT_EQ(Sent(Command::EjectTray), 0) << int(lid);
        EXPECT_EQ(Sent(Command::ClearAssociation), 0);
        EXPECT_EQ(Sent(Command::DefineRecipe), 0);
        EXPECT_TRUE(window->cmdPrimeInjectorsOnce->isEnabled());
        EXPECT_TRUE(window->cmdStartCancel->isEnabled() == false) << "no protocol loaded";
        EXPECT_TRUE(window->cmdEjectTray->isEnabled());
        EXPECT_FALSE(modQlon::RunInProgress);
    }
}

TEST_F(InjectorTest, StatusThreeSendsNothingAndCountsAsDone) {
    TrayOut();
    ScriptedDialogs dialogs;
    EXPECT_TRUE(window->EjectTheTray());
    EXPECT_EQ(Sent(Command::EjectTray), 0);
    EXPECT_EQ(Sent(Command::ReadWord), 0);
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(InjectorTest, ABusyInstrumentIsWaitedForThenEjected) {
    simulator.addFault(Fault::InstrumentStatus('4').on(typeOf(Command::HowAreYou)).times(4));
    ScriptedDialogs dialogs;
    EXPECT_TRUE(window->EjectTheTray());
    EXPECT_EQ(Sent(Command::HowAreYou), 6) << "four busy, one idle, once more";
    EXPECT_EQ(Sent(Command::EjectTray), 1);

    // Busy, then idle with the tray out: nothing to do.
    simulator.clearLogs();
    simulator.addFault(Fault::InstrumentStatus('4').on(typeOf(Command::HowAreYou)).times(2));
    EXPECT_TRUE(window->EjectTheTray()) << "the tray is out now";
    EXPECT_EQ(Sent(Command::EjectTray), 0);
}

TEST_F(InjectorTest, AnInstrumentBusyForAMinuteEndsTheEject) {
    simulator.addFault(Fault::InstrumentStatus('4').on(typeOf(Command::HowAreYou)));
    // The minute of pauses between the polls passes in six seconds; the
    // clock stands still while each busy reply is on its way, however busy
    // the machine (a reply that missed its bound would read as idle, which
    // would eject).
    ScriptedDialogs dialogs;
    window->cmdEjectTray_Click();
    EXPECT_EQ(Sent(Command::EjectTray), 0);
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in frmLumiTerm:EjectTheTray, the luminometer stayed busy for 60 seconds")));
    EXPECT_EQ(LastStatusLine(), Text("sError") + u' ' + Text("sEjectingTheTray"));
    EXPECT_TRUE(window->cmdEjectTray->isEnabled());
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(InjectorTest, AStuckTrayAndAnUnreadableLidAreReported) {
    simulator.update([](sim::Instrument& i) { i.trayStuck = true; });
    {
        ScriptedDialogs dialogs;
        EXPECT_FALSE(window->EjectTheTray());
        EXPECT_TRUE(LogText().contains(
            QStringLiteral("in frmLumiTerm:EjectTheTray, cannot eject the tray: ")));
        EXPECT_EQ(LastStatusLine(), Text("sError") + u' ' + Text("sEjectingTheTray"));
    }
    simulator.update([](sim::Instrument& i) { i.trayStuck = false; });
    simulator.addFault(Fault::Silence().on(typeOf(Command::ReadWord)));
    simulator.clearLogs();
    const linktest::FastClockOnceReceived fast(simulator, typeOf(Command::ReadWord));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Text("sErrorDuringEjectTray"), Text("sCannotReadInterrupters"));
    EXPECT_FALSE(window->EjectTheTray());
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in frmLumiTerm:EjectTheTray, cannot read photointerrupters: ")));
    EXPECT_EQ(Sent(Command::EjectTray), 0);
}

// ---- Prime -----------------------------------------------------------------------------

TEST_F(InjectorTest, APrimeDefinesItsRecipesAndMarksThePumpsPrimed) {
    const struct {
        int injector;
        const char* recipe;
        const char* dummy;
        std::uint32_t primed;
    } cases[] = {
        {1, "PA,1,300,6s; PD,1,300,10s;", "PA,1,25,6s; PD,1,25,10s;", 0x10},
        {2, "PA,2,300,6s; PD,2,300,10s;", "PA,2,25,6s; PD,2,25,10s;", 0x20},
        {3, "PA,1,300,6s; PA,2,300,6s; PD,1,300,10s; PD,2,300,10s;",
         "PA,1,25,6s; PA,2,25,6s; PD,1,25,10s; PD,2,25,10s;", 0x30},
    };
    for (const auto& c : cases) {
        simulator.setParameter(PARAMETER_NUMBER_OF_PUMPS, TwoPumps);
        simulator.update([](sim::Instrument& i) { i.tray = sim::TrayPosition::Retracted; });
        simulator.clearLogs();
        window->cmdPrimeInjectors_Click(c.injector);
        EXPECT_TRUE(window->fraPrimeInjectors->isVisibleTo(window));
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, {}, Text("sPrimeIntoWasteContainer"));
        window->cmdPrimeInjectorsOnce_Click();
        EXPECT_EQ(Recipe("Recipe"), QLatin1String(c.recipe)) << c.injector;
        EXPECT_EQ(Recipe("Dummy"), QLatin1String(c.dummy));
        EXPECT_EQ(Recipe("PumpOnly"),
                  QStringLiteral("CRecipe; CDummy; CDummy; CDummy; CDummy; CRecipe;"));
        EXPECT_EQ(Recipe("PumpAlso"), QStringLiteral("Xx;"));
        EXPECT_EQ(Appends(), QStringList{QStringLiteral("A0PumpAlso; A0PumpOnly;")});
        EXPECT_EQ(Sent(Command::EjectTray), 1);
        EXPECT_EQ(Pumps(), TwoPumps | c.primed);
        EXPECT_EQ(LastStatusLine(), Text("sPrimingCompleted"));
        EXPECT_TRUE(window->cmdPrimeInjectorsOnce->isEnabled());
        EXPECT_TRUE(window->cmdDonePrimingInjectors->isEnabled());
        EXPECT_TRUE(window->fraPrimeInjectors->isVisibleTo(window)) << "to prime again";
        EXPECT_FALSE(modQlon::RunInProgress);
    }
    window->cmdDonePrimingInjectors_Click();
    EXPECT_FALSE(window->fraPrimeInjectors->isVisibleTo(window));
}

// All reports arrive at once: the initialisation notice is taken and the
// end report too; the pump is marked once the run is over.
TEST_F(InjectorTest, APrimeInitialisesThePumpsThatNeedIt) {
    const std::uint32_t needBoth =
        TwoPumps | modK731::NeedsInitializationBit(1) | modK731::NeedsInitializationBit(2);
    simulator.setParameter(PARAMETER_NUMBER_OF_PUMPS, needBoth);
    window->cmdPrimeInjectors_Click(3);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, Text("sPrimeIntoWasteContainer"));
    window->cmdPrimeInjectorsOnce_Click();
    EXPECT_EQ(Recipe("PumpAlso"), QStringLiteral("Xx;PI,1,5,2s; X1; PI,2,5,2s; X2; "));
    EXPECT_EQ(Pumps(), TwoPumps | 0x30u) << "initialised and primed";
    EXPECT_EQ(LastStatusLine(), Text("sPrimingCompleted"));

    // One pump.
    simulator.setParameter(PARAMETER_NUMBER_OF_PUMPS, needBoth);
    window->cmdPrimeInjectors_Click(2);
    dialogs.answer(ui::vbOK, {}, Text("sPrimeIntoWasteContainer"));
    window->cmdPrimeInjectorsOnce_Click();
    EXPECT_EQ(Recipe("PumpAlso"), QStringLiteral("Xx;PI,2,5,2s; X2; "));
    EXPECT_EQ(Pumps(), (needBoth & ~modK731::NeedsInitializationBit(2)) | 0x20u);
}

TEST_F(InjectorTest, APrimeWhoseEndNeverComesFailsWithinItsBound) {
    simulator.addRunFault(*sim::RunFault::Parse("silence on B6"));
    // The run holds where its end would come; only once every report before
    // it has gone out and the program has taken them all does the clock run
    // fast, so that the start's acknowledgement and the notices are waited
    // for at the instrument's pace however busy the machine is.
    simulator.addBreakpoint(sim::Breakpoint::AtRunEnd());
    bool silent = false;
    const linktest::FastClockWhen fast([this, &silent] {
        return silent = silent || HeldWithEveryFrameTaken();
    });
    window->cmdPrimeInjectors_Click(1);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, Text("sPrimeIntoWasteContainer"));
    dialogs.answer(ui::vbOK, Text("sPrimingAbandoned"), Text("sErrorDuringPriming"));
    window->cmdPrimeInjectorsOnce_Click();
    ASSERT_TRUE(silent) << "the run never reached its end";
    const QString noAnswer =
        QStringLiteral("The luminometer did not answer the pump run within 300 seconds.");
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in frmLumiTerm:cmdPrimeInjectorsOnce_Click, after iWasOK = 40; ") +
        noAnswer))
        << LogText().toStdString();
    EXPECT_EQ(LastStatusLine(),
              Text("sError") + u' ' + Text("sPrimingCancelled") + u' ' + noAnswer);
    EXPECT_EQ(SentAfterAWhile(Command::CancelRecipe), 1);
    EXPECT_EQ(Pumps(), TwoPumps) << "not primed";
    EXPECT_FALSE(window->fraPrimeInjectors->isVisibleTo(window));
    EXPECT_TRUE(window->cmdPrimeInjectorsOnce->isEnabled());
}

TEST_F(InjectorTest, ABrokenStatusDigitIsIgnoredAndTheRunGoesOn) {
    simulator.addRunFault(*sim::RunFault::Parse("field instrument=G on B6 #1"));
    simulator.addRunFault(*sim::RunFault::Parse("field request= on B6 #2"));
    window->cmdPrimeInjectors_Click(1);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, Text("sPrimeIntoWasteContainer"));
    window->cmdPrimeInjectorsOnce_Click();
    EXPECT_EQ(LastStatusLine(), Text("sPrimingCompleted"));
    EXPECT_EQ(Pumps(), TwoPumps | 0x10u);
    EXPECT_TRUE(LogText().contains(QStringLiteral("ignored a status report")));
}

// One operation at a time: while the prime waits, nothing else may start.
TEST_F(InjectorTest, NothingElseStartsWhileAPrimeWaits) {
    window->cmdStartCancelConfigure(QStringLiteral("Start"));
    window->cmdPrimeInjectors_Click(3);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, Text("sPrimeIntoWasteContainer"), [this] {
        EXPECT_FALSE(window->cmdStartCancel->isEnabled());
        EXPECT_FALSE(window->StartCancelColor().isValid()) << "grey, as a disabled Start";
        EXPECT_FALSE(window->cmdEjectTray->isEnabled());
        EXPECT_FALSE(window->cmdReversePurgeInjectors[1]->isEnabled());
        EXPECT_FALSE(window->cmdFlushInjectors[3]->isEnabled());
        EXPECT_FALSE(window->cmdPrimeInjectors[2]->isEnabled());
        EXPECT_FALSE(window->cmdAutoSenseInjectors->isEnabled());
        EXPECT_TRUE(modQlon::RunInProgress);
        EXPECT_FALSE(modQlon::Goodbye()) << "refused during the run";
    });
    window->cmdPrimeInjectorsOnce_Click();
    EXPECT_TRUE(window->cmdStartCancel->isEnabled());
    EXPECT_EQ(window->cmdStartCancel->text(), Text("sStart"));
    EXPECT_EQ(window->StartCancelColor(), QColor(0, 255, 0));
    EXPECT_TRUE(window->cmdEjectTray->isEnabled());
    EXPECT_TRUE(window->cmdReversePurgeInjectors[1]->isEnabled());
    EXPECT_TRUE(window->cmdAutoSenseInjectors->isEnabled());
    EXPECT_FALSE(modQlon::RunInProgress);
    EXPECT_TRUE(modQlon::Connected);
}

// ---- Reverse purge ---------------------------------------------------------------------

TEST_F(InjectorTest, AReversePurgeMarksThePumpsNotPrimedAndEndsNormally) {
    const struct {
        int injector;
        const char* pumpOnly;
        std::uint32_t primedAfter;
    } cases[] = {
        {1, "Pa,1,350,6s; T1s,1; W1; Xx; Pd,1,350,2500m; PI,1,5,2s;", 0x20},
        {2, "Pa,2,350,6s; T1s,1; W1; Xx; Pd,2,350,2500m; PI,2,5,2s;", 0x10},
        {3,
         "Pa,1,350,6s; Pa,2,350,6s; T1s,1; W1; Xx; Pd,1,350,2500m; Pd,2,350,2500m; PI,1,5,2s; "
         "PI,2,5,2s;",
         0x00},
    };
    for (const auto& c : cases) {
        simulator.setParameter(PARAMETER_NUMBER_OF_PUMPS, TwoPumps | 0x30u);
        simulator.update([](sim::Instrument& i) { i.tray = sim::TrayPosition::Retracted; });
        simulator.clearLogs();
        ScriptedDialogs dialogs;
        window->cmdReversePurgeInjectors_Click(c.injector);
        EXPECT_EQ(Recipe("PumpOnly"), QLatin1String(c.pumpOnly)) << c.injector;
        EXPECT_EQ(Recipe("PumpAlso"), QStringLiteral("Xx;"));
        EXPECT_EQ(Appends(), QStringList{QStringLiteral("X0PumpAlso; X0PumpOnly;")});
        EXPECT_EQ(Pumps(), TwoPumps | c.primedAfter);
        EXPECT_EQ(LastStatusLine(), Text("sReversePurgeCompleted"));
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(window->cmdReversePurgeInjectors[i]->isEnabled());
        EXPECT_TRUE(dialogs.boxes().empty());
    }
    // The one-injector panel's button.
    ScriptedDialogs dialogs;
    window->cmdReversePurgeInjector_Click();
    EXPECT_TRUE(window->cmdReversePurgeInjector->isEnabled());
    EXPECT_TRUE(window->cmdPrimeInjector->isEnabled());
    EXPECT_TRUE(window->cmdFlushInjector->isEnabled());
}

// ---- A start nobody acknowledged -------------------------------------------------------

// The instrument answers "Start run!" late while it pumps: the program stops
// the run it cannot know has begun, and the pumps, stopped anywhere in their
// stroke, are to be initialised before their next use. The run holds at its
// first checkpoint, so the stop always finds it under way, and the answer
// is held back until the stop comes: it arrives just before the stop's own
// answer, long after the link's bound, however busy the machine.
TEST_F(InjectorTest, AnUnansweredStartIsStoppedAndLeavesThePumpsToBeInitialised) {
    const QString noAnswer = QStringLiteral("Cannot start the run.");
    const struct {
        const char* run;
        std::function<void(ScriptedDialogs&)> answers;
        std::function<void()> click;
        const char* logged;
        std::size_t boxes;
        int ejects;            // after the run
        std::uint32_t primedBefore; // a reverse purge or flush unmarks it first
    } cases[] = {
        {"prime",
         [](ScriptedDialogs& d) {
             d.answer(ui::vbOK, {}, Text("sPrimeIntoWasteContainer"));
             d.answer(ui::vbOK, Text("sPrimingAbandoned"), Text("sErrorDuringPriming"));
         },
         [this] {
             window->cmdPrimeInjectors_Click(1);
             window->cmdPrimeInjectorsOnce_Click();
         },
         "in frmLumiTerm:cmdPrimeInjectorsOnce_Click, after iWasOK = 30; Cannot start the run.",
         2, 0, 0},
        {"reverse purge",
         [](ScriptedDialogs& d) {
             d.answer(ui::vbOK, Text("sReversePurgeAbandoned"), Text("sErrorDuringReversePurge"));
         },
         [this] { window->cmdReversePurgeInjectors_Click(1); },
         "in frmLumiTerm:cmdReversePurgeInjectors_Click; Cannot start the run.", 1, 0,
         modK731::PrimedBit(1)},
        {"flush",
         [noAnswer](ScriptedDialogs& d) {
             d.answer(ui::vbOK, {}, Text("sEmptyWasteContainer"));
             d.answer(ui::vbOK, Text("sFlushAbandoned"), noAnswer);
         },
         [this] {
             window->cmdFlushInjectors_Click(1);
             window->cmdBeginFlushingInjectors_Click();
         },
         "in frmLumiTerm:cmdBeginFlushingInjectors_Click, run stopped: Cannot start the run.", 2,
         1, modK731::PrimedBit(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        simulator.setParameter(PARAMETER_NUMBER_OF_PUMPS, TwoPumps | c.primedBefore);
        simulator.update([](sim::Instrument& i) { i.tray = sim::TrayPosition::Retracted; });
        simulator.clearLogs();
        simulator.clearFaults();
        simulator.addFault(Fault::Silence().on(typeOf(Command::StartRun)).onReply(0).once());
        simulator.addFault(Fault::FrameBefore(StartAcknowledgement())
                               .on(typeOf(Command::StopRun))
                               .matching("p")
                               .once());
        // Held at its first checkpoint: no "running" report of the run
        // stands in for the acknowledgement.
        simulator.addBreakpoint(sim::Breakpoint::AtCheckpoint('x', 1));
        ScriptedDialogs dialogs;
        c.answers(dialogs);
        c.click();
        simulator.clearBreakpoints();
        // Every box came, in its order, and nothing else.
        EXPECT_EQ(dialogs.boxes().size(), c.boxes);
        // "Stop the run!" right after the start, and the instrument idle.
        QStringList sent;
        for (const sim::ReceivedFrame& frame : simulator.received())
            if (frame.command == Command::StartRun || frame.command == Command::StopRun ||
                frame.command == Command::CancelRecipe)
                sent << QString::fromStdString(frame.frame.type + frame.frame.payload);
        EXPECT_EQ(sent, QStringList({QStringLiteral("B3x"), QStringLiteral("B7p")}))
            << LogText().toStdString();
        EXPECT_FALSE(simulator.runInProgress(sim::Clock::now()));
        const std::vector<sim::RunRecord> runs = simulator.runs();
        ASSERT_FALSE(runs.empty());
        // The run never reached its end: it was stopped.
        bool completed = false;
        for (const std::string& wire : runs.back().frames)
            completed = completed || wire.find("Collection complete") != std::string::npos;
        EXPECT_FALSE(completed);
        // Not primed, to be initialised; pump 2 as it was.
        EXPECT_EQ(Pumps(), TwoPumps | modK731::NeedsInitializationBit(1));
        EXPECT_TRUE(LogText().contains(QLatin1String(c.logged))) << LogText().toStdString();
        EXPECT_EQ(Sent(Command::EjectTray), 1 + c.ejects) << "before the run, and after a flush";
        EXPECT_FALSE(modQlon::RunInProgress);
        // What the stopped run still sent reaches no later request.
        QElapsedTimer waited;
        waited.start();
        while (simulator.nextDue() && waited.elapsed() < 10000)
            QThread::msleep(10);
        modQlon::FlushInput();
    }
    EXPECT_FALSE(window->fraFlushInjectors->isVisibleTo(window)) << "a failed flush closes it";
    EXPECT_FALSE(window->fraPrimeInjectors->isVisibleTo(window)) << "a failed prime closes it";
    EXPECT_TRUE(window->cmdReversePurgeInjectors[1]->isEnabled());
}

// ---- Auto-sense ------------------------------------------------------------------------

TEST_F(InjectorTest, AutoSenseShowsThePanelOfTheReportedPumps) {
    window->ShowPumpsUnknown();
    ASSERT_EQ(window->VisiblePumpPanel(), 3);
    ScriptedDialogs dialogs;
    window->cmdAutoSenseInjectors_Click();
    EXPECT_EQ(window->VisiblePumpPanel(), 2);
    EXPECT_TRUE(window->fraInjectorMaintenance[3]->isHidden());
    EXPECT_TRUE(window->cmdAutoSenseInjectors->isEnabled());
    // The next download's unknown pumps show the panel with its button.
    window->ShowPumpsUnknown();
    EXPECT_FALSE(window->cmdAutoSenseInjectors->isHidden());
    EXPECT_FALSE(window->lblAutoSenseInjectors->isHidden());
    EXPECT_FALSE(modQlon::RunInProgress);
}

// A checkpoint notice without ";" after its fourth character is passed over.
TEST_F(InjectorTest, ANoticeWithoutItsSemicolonIsIgnored) {
    simulator.setParameter(PARAMETER_NUMBER_OF_PUMPS,
                           TwoPumps | modK731::NeedsInitializationBit(1));
    simulator.addRunFault(*sim::RunFault::Parse("no-recipe-terminator on BN letter 1"));
    ScriptedDialogs dialogs;
    window->cmdReversePurgeInjectors_Click(1);
    EXPECT_EQ(Recipe("PumpAlso"), QStringLiteral("Xx;PI,1,5,2s; X1; "));
    EXPECT_EQ(LastStatusLine(), Text("sReversePurgeCompleted"));
    EXPECT_EQ(Pumps(), TwoPumps | modK731::NeedsInitializationBit(1))
        << "the initialisation notice was not readable";
}

// ---- Flush -----------------------------------------------------------------------------

class FlushTest : public InjectorTest {
protected:
    void SetUp() override {
        InjectorTest::SetUp();
        QObject::connect(window->updNumberOfFlushCycles, &QSpinBox::valueChanged, window,
                         [this](int value) { counter << value; });
    }
    QList<int> counter;
};

TEST_F(FlushTest, AFlushOfThreeCyclesCountsDownAndEndsNormally) {
    simulator.setParameter(PARAMETER_NUMBER_OF_PUMPS, TwoPumps | 0x30u);
    window->cmdFlushInjectors_Click(1);
    EXPECT_EQ(window->updNumberOfFlushCycles->value(), 3);
    EXPECT_EQ(window->cmdDoneFlushingInjectors->text(), Text("sExitWindow"));
    counter.clear();
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, Text("sEmptyWasteContainer"), [this] {
        EXPECT_EQ(window->cmdDoneFlushingInjectors->text(), Text("sAbortFlush"));
        EXPECT_TRUE(window->cmdDoneFlushingInjectors->isEnabled());
        EXPECT_FALSE(window->cmdBeginFlushingInjectors->isEnabled());
    });
    window->cmdBeginFlushingInjectors_Click();
    EXPECT_EQ(Recipe("PumpOnly"),
              QStringLiteral("PA,1,900,6s; PD,1,900,2500m;XF; T250m,1; W1; Xx;"));
    EXPECT_EQ(Appends(),
              (QStringList{QStringLiteral("X0PumpAlso; "), QStringLiteral("X0PumpOnly; "),
                           QStringLiteral("X0PumpOnly; "), QStringLiteral("X0PumpOnly; ")}));
    EXPECT_EQ(counter, (QList<int>{2, 1})) << "and stays at 1";
    EXPECT_EQ(window->updNumberOfFlushCycles->value(), 1);
    EXPECT_EQ(Pumps(), TwoPumps | 0x20u) << "pump 1 not primed";
    EXPECT_EQ(LastStatusLine(), Text("sFlushingCompleted"));
    EXPECT_TRUE(window->cmdBeginFlushingInjectors->isEnabled());
    EXPECT_EQ(window->cmdDoneFlushingInjectors->text(), Text("sExitWindow"));
    EXPECT_FALSE(window->FlushInProgress);
    EXPECT_TRUE(window->fraFlushInjectors->isVisibleTo(window));
    EXPECT_EQ(Sent(Command::CancelRecipe), 0);

    window->cmdDoneFlushingInjectors_Click();
    EXPECT_FALSE(window->fraFlushInjectors->isVisibleTo(window));
}

TEST_F(FlushTest, AnAbortedFlushCancelsAtTheNextCycleAndEndsAsTerminated) {
    simulator.addBreakpoint(sim::Breakpoint::AtCheckpoint('F', 1));
    simulator.addBreakpoint(sim::Breakpoint::AtCheckpoint('F', 2));
    window->cmdFlushInjectors_Click(3);
    // The operator aborts once the program has taken the first cycle's
    // notice, while the instrument holds after it: the next cycle's notice
    // is the one that brings the cancel. (Aborted before the first notice is
    // taken, both notices would bring one, however fast the machine.)
    QTimer abort;
    bool aborted = false;
    QObject::connect(&abort, &QTimer::timeout, window, [&] {
        if (aborted || !window->FlushInProgress || !HeldWithEveryFrameTaken())
            return;
        aborted = true;
        window->cmdDoneFlushingInjectors->click();
        EXPECT_FALSE(window->cmdDoneFlushingInjectors->isEnabled());
        simulator.release();
    });
    abort.start(20);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, Text("sEmptyWasteContainer"));
    window->cmdBeginFlushingInjectors_Click();
    EXPECT_TRUE(aborted);
    EXPECT_EQ(Sent(Command::CancelRecipe), 1);
    EXPECT_EQ(LastStatusLine(), Text("sFlushingTerminated"));
    EXPECT_EQ(window->lblK731InstrumentStatusString->text(), QString());
    EXPECT_TRUE(window->cmdBeginFlushingInjectors->isEnabled());
    EXPECT_TRUE(window->cmdDoneFlushingInjectors->isEnabled());
    EXPECT_EQ(window->cmdDoneFlushingInjectors->text(), Text("sExitWindow"));
    EXPECT_TRUE(window->fraFlushInjectors->isVisibleTo(window));
    EXPECT_EQ(Sent(Command::EjectTray), 1) << "only before the run";
}

TEST_F(FlushTest, AnInstrumentThatEndsAFlushUnaskedLeavesThePumpsToBeInitialised) {
    simulator.setParameter(PARAMETER_NUMBER_OF_PUMPS, TwoPumps | 0x30u);
    simulator.addRunFault(*sim::RunFault::Parse("end 9 \"Pump jam\" on BN letter F #2"));
    window->cmdFlushInjectors_Click(3);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, Text("sEmptyWasteContainer"));
    dialogs.answer(ui::vbOK, Text("sFlushAbandoned"));
    window->cmdBeginFlushingInjectors_Click();
    EXPECT_EQ(Pumps(),
              TwoPumps | modK731::NeedsInitializationBit(1) | modK731::NeedsInitializationBit(2));
    EXPECT_EQ(Sent(Command::EjectTray), 2) << "before the run and after it";
    EXPECT_TRUE(LastStatusLine().startsWith(Text("sError") + u' ' +
                                            Text("sFlushingAbandonedStatus") + u' '))
        << LastStatusLine().toStdString();
    EXPECT_FALSE(window->fraFlushInjectors->isVisibleTo(window));
    EXPECT_TRUE(window->FlushInProgress) << "until the panel opens again";
    window->cmdFlushInjectors_Click(3);
    EXPECT_FALSE(window->FlushInProgress);
}

} // namespace
