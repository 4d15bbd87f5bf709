// Runs on the simulator: recipes executed position by position in append
// order, the reports they produce, status and checkpoints, stop and cancel,
// the lid, pumps, time stamps and breakpoints; in-process with a stepped
// clock and exact plate values.

#include "RunTesting.h"

#include <gtest/gtest.h>

using namespace sim;
using namespace simtest;

namespace {

// A run's reports as "B4 A01Recipe;AP", "BN A01Recipe;q", "B6 3x0X;", the
// host's acknowledgement of "Start run!" left out.
std::vector<std::string> Summary(const std::vector<SentFrame>& frames) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const SentFrame& f = frames[i];
        // Drops the acknowledgement in first place alone; a running report later in the list stays
        // visible to the comparison.
        if (i == 0 && f.type == "B6" && f.payload.substr(0, 3) == "5x1")
            continue;
        if (f.type == "B4") {
            // The search starts at 3, past the position label, and finds the semicolon after the
            // recipe's name. Keeping p + 3 characters adds it and the two letters behind it:
            // "A00Dummy;pS00000190..." has p = 8 and becomes "A00Dummy;pS". The stamp and values
            // are cut, so a comparison shows order and kind.
            const std::size_t p = f.payload.find(';', 3);
            lines.push_back("B4 " + f.payload.substr(0, p + 3));
        } else {
            lines.push_back(f.type + " " + f.payload);
        }
    }
    return lines;
}

// Moves to the plate sensor, takes two presence readings, then sends checkpoint p, waits one
// second and sends checkpoint x.
const std::string Dummy = "MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;";

TEST_F(RunTest, DummyAtTheFirstDarkPosition) {
    define("Dummy", Dummy);
    append("A0Dummy; ");
    // The presence readings come at A00 (the run loop takes them for a dark
    // reading), stamped 400 ms after "Start run!" (the tray's move to A0 and
    // the optics' move to the sensor).
    EXPECT_EQ(runTexts(), (std::vector<std::string>{
                              "B6|5x1X;",
                              "B4|A00Dummy;pS0000019001902600,2600;",
                              "BN|A00Dummy;p",
                              "BN|A00Dummy;x",
                              "B6|4x0XCollection complete;",
                              "B6|3x0X;",
                          }));
    EXPECT_TRUE(simulator.violations().empty()) << simulator.violations().front();
    EXPECT_EQ(simulator.instrument().tray, TrayPosition::Ejected)
        << "the run ends with the tray out";
    // After a completed run the state digit is 3; a run ended early answers 0 here, as RunEnds
    // checks.
    EXPECT_EQ(exchange(Frame("How are you?", "B5", "t")), "(cB63t0X;FFFF)\r\n");
}

// The run engine's kind 5 example: current readings, wells A1, A2 and C12,
// pump 1 needing initialisation.
TEST_F(RunTest, TheRunEnginesKindFiveExample) {
    // N marks pump 1 as fitted but not initialised. PumpOnly at X0 must turn it into Y before the
    // first well aspirates, or the run would end with an error.
    simulator.update([](Instrument& i) { i.pumpLetters = "NYX"; });
    simulator.updatePlate([](Plate& p) { p.usePreset("flash"); });
    // The recipe aspirates while the "before" current is still to be read, then goes on to Recipe1
    // with G. From there on the reports carry the name Recipe1, which tells the current after the
    // injection from the one before.
    define("Recipe", "MD;Xq;T250m,2;W2;Xx;PA,1,50,6s;RA,D,1s,1;GRecipe1;");
    define("Recipe1", "MI;Xi;PD,1,50,5s;MD;RB,D,1s,1;");
    define("DarkCurrent", "MD;RA,D,1s,1;");
    define("TrayTagUp", "MT;XT;");
    define("HeadTagUp", "MH;XH;");
    exchange(Frame("Clear Association table!", "BL", "z"));
    define("Dummy", Dummy);
    append("A0Dummy; ");
    define("PumpOnly", "MI;Xx;PI,1,5,2s;X1;");
    append("X0PumpOnly; ");
    append("A0DarkCurrent; A1Recipe; A2Recipe; A12TrayTagUp;");
    append("C0DarkCurrent; C12Recipe; C12TrayTagUp;");
    append("H0DarkCurrent; H0HeadTagUp;");
    // Positions run in the order they were appended, not sorted: A0 comes twice, first for Dummy
    // and later for DarkCurrent, with X0 between them.
    const auto frames = run();
    std::vector<std::string> expected = {"B4 A00Dummy;pS",   "BN A00Dummy;p",
                                         "BN A00Dummy;x",    "BN X00PumpOnly;x",
                                         "BN X00PumpOnly;1", "B4 A00DarkCurrent;AD"};
    // Both wells of row A give the same five lines: two checkpoints and a current under Recipe,
    // then a checkpoint and a current under Recipe1.
    for (const std::string w : {"A01", "A02"})
        for (const std::string& line :
             {"BN " + w + "Recipe;q", "BN " + w + "Recipe;x", "B4 " + w + "Recipe;AD",
              "BN " + w + "Recipe1;i", "B4 " + w + "Recipe1;BD"})
            expected.push_back(line);
    expected.push_back("BN A12TrayTagUp;T");
    expected.push_back("B4 C00DarkCurrent;AD");
    for (const std::string line :
         {"BN C12Recipe;q", "BN C12Recipe;x", "B4 C12Recipe;AD", "BN C12Recipe1;i",
          "B4 C12Recipe1;BD", "BN C12TrayTagUp;T", "B4 H00DarkCurrent;AD", "BN H00HeadTagUp;H",
          "B6 4x0XCollection complete;", "B6 3x0X;"})
        expected.push_back(line);
    EXPECT_EQ(Summary(frames), expected);
    EXPECT_TRUE(simulator.violations().empty()) << simulator.violations().front();
    EXPECT_EQ(simulator.instrument().pumpLetters, "YYX");
    EXPECT_EQ(simulator.instrument().syringeMicrolitres[0], 0) << "each aspirate dispensed";

    // After the injection the well flashes: the current after it is far above
    // the one before.
    std::map<std::string, double> current;
    for (const SentFrame& f : frames)
        if (f.type == "B4") {
            const WellReport r = ReadWellReport(f.payload);
            // Label and recipe together make the key, such as "A01Recipe1", because each well
            // reports once under each of its two names.
            current[r.label + r.recipe] = std::stod(r.readings[0]);
        }
    EXPECT_GT(current["A01Recipe1"], current["A01Recipe"] + 0.001);
    EXPECT_EQ(simulator.runs().back().frames.size(), frames.size())
        << "the run's record keeps every frame it sent";
}

TEST_F(RunTest, AKineticLoopReportsEveryPass) {
    define("Recipe", "MP;L30;Rk,P,100m,10;EP;");
    append("A1Recipe; ");
    std::vector<WellReport> reports;
    for (const SentFrame& f : run())
        if (f.type == "B4")
            reports.push_back(ReadWellReport(f.payload));
    ASSERT_EQ(reports.size(), 30u);
    for (std::size_t k = 0; k < reports.size(); ++k) {
        EXPECT_EQ(reports[k].label, "A01");
        EXPECT_EQ(reports[k].tag, 'k');
        EXPECT_EQ(reports[k].readings.size(), 10u);
        // The stamp is the start of a reading. The first follows the 400 ms move to the well, and
        // each pass takes 10 readings of 100 ms, so the last pass, k = 29, is stamped 29400.
        EXPECT_EQ(reports[k].stamp, 400u + 1000u * k) << "milliseconds since \"Start run!\"";
    }
}

TEST_F(RunTest, FirstTryCountsFollowsTheRangeReading) {
    simulator.updatePlate([](Plate& p) {
        p.setWell({'A', 1}, {1.0e4, 0, 1});
        p.setWell({'A', 2}, {1.0e9, 0, 1}); // beyond the counting range (parameter 4)
    });
    // IPP+ chooses by the range reading just before it. A1 at 1e4 is within the counting range and
    // takes the first branch, ten counts. A2 at 1e9 is beyond it and takes the branch after EL,
    // which has to move to the current position with MD before it reads in mode D.
    define("Recipe", "MP;Rx,R,100m,1;IPP+;RA,P,100m,10;EL;MD;T1s,1;W1;RA,D,1s,1;EN;");
    append("A1Recipe; A2Recipe; ");
    EXPECT_EQ(Summary(run()), (std::vector<std::string>{
                                  "B4 A01Recipe;xR", "B4 A01Recipe;AP", "B4 A02Recipe;xR",
                                  "B4 A02Recipe;AD", "B6 4x0XCollection complete;", "B6 3x0X;"}));
    EXPECT_TRUE(simulator.violations().empty()) << simulator.violations().front();
}

TEST_F(RunTest, AReadingWithoutItsMoveSeesDarkAndIsLogged) {
    // MD places the optics for current, yet the reading is in mode P, which needs MP. The run goes
    // on, but the reading sees no light from the well.
    define("Recipe", "MD;RA,P,1s,1;");
    append("B3Recipe; ");
    const auto frames = run();
    // Frame 0 is the acknowledgement of "Start run!", so the first report is frame 1.
    const WellReport r = ReadWellReport(frames.at(1).payload);
    const Plate plate = simulator.plate();
    // The reading starts 0.4 s into the run, after the move, and lasts 1 s, so its middle lies at
    // 0.9 s.
    const double dark = plate.darkCountRate('B', 0.4 + 0.5);
    EXPECT_EQ(r.readings[0], std::to_string(std::llround(plate.expectedCounts(dark, 1.0))));
    ASSERT_EQ(simulator.violations().size(), 1u);
    EXPECT_NE(simulator.violations()[0].find("without a move MP"), std::string::npos);

    // At T0 the read-head fixture is read whatever the last move.
    simulator.clearLogs();
    exchange(Frame("Clear Association table!", "BL", "z"));
    define("Dummy", "RA,P,1s,1;");
    append("T0Dummy;");
    run();
    EXPECT_TRUE(simulator.violations().empty());
}

TEST_F(RunTest, StepCountsAnsweredDuringTheRunWithJitter) {
    simulator.update([](Instrument& i) { i.stepCountJitter = 3; });
    define("TrayTagUp", "MT;XT;T5s,1;W1;");
    append("A12TrayTagUp;");
    link.write(Frame("Start run!", "B3", "x"));
    // Long enough for the tray move and its checkpoint T, and still well within the 5 s wait, so
    // the requests below arrive while the run is in progress.
    link.advance(milliseconds(1000));
    const auto frames = SentFrames(link.read());
    ASSERT_EQ(frames.back().text(), "BN|A12TrayTagUp;T");
    // One reply could lie near the true value by chance; twenty make a jitter beyond its bound
    // likely to show.
    for (int k = 0; k < 20; ++k) {
        const auto reply =
            SentFrames(exchange(Frame("Get #steps between photointerrupters!", "BG", "g")));
        ASSERT_EQ(reply.at(0).type, "BH");
        // The payload is "g" and two numbers of four hex digits. Without jitter it is "g09220479":
        // 0x0922 is 2338 steps for the tray and 0x0479 is 1145 for the head.
        const int tray = static_cast<int>(*ParseHex(reply[0].payload.substr(1, 4)));
        const int head = static_cast<int>(*ParseHex(reply[0].payload.substr(5, 4)));
        EXPECT_LE(std::abs(tray - 2338), 3);
        EXPECT_LE(std::abs(head - 1145), 3);
    }
}

TEST_F(RunTest, MovesChangeThePhotointerrupterWord) {
    define("Recipe", "MP;T5s,1;W1;");
    append("A1Recipe; ");
    const std::string peek = Frame("Read one word!", "F1", "0F16001");
    link.write(Frame("Start run!", "B3", "x"));
    // Takes the acknowledgement off the link, so that the next read returns the reply to the peek
    // alone.
    link.read();
    link.advance(milliseconds(300)); // at the well; the optics still moving
    link.write(peek);
    EXPECT_EQ(link.read(), "(cF20F160:0B00,FFFF)\r\n") << "lid closed, tray in, head between";
    link.advance(milliseconds(700));
    link.write(peek);
    // Between 0B and 1B just the bit 0x10 has changed, and it is the head's: the lid and tray are
    // as they were.
    EXPECT_EQ(link.read(), "(cF20F160:1B00,FFFF)\r\n") << "head out at the well";
    // A test can set the first byte itself.
    for (const std::uint8_t byte : {0x01, 0x02, 0x04, 0xFC}) {
        // A byte set here replaces the one worked out from the lid, tray and head. It is the high
        // byte of the word; the low byte stays 00.
        simulator.update([byte](Instrument& i) { i.interrupterByte = byte; });
        link.write(peek);
        EXPECT_EQ(link.read(), "(cF20F160:" + Hex(byte, 2) + "00,FFFF)\r\n");
    }
}

// ---------------------------------------------------------------- status

TEST(RunStatus, UnsolicitedRunningReportsAtTheInterval) {
    // The interval is set for this test alone. The recipe waits 3.5 s, so reports fall due at 1, 2
    // and 3 s and the run is over before a fourth. With the acknowledgement, which has the same
    // text, that makes four.
    Timing timing = SteppedTiming();
    timing.statusInterval = milliseconds(1000);
    Simulator simulator(timing);
    InProcessLink link(simulator);
    Connect(simulator, link);
    Exchange(link, Frame("Define Recipe:", "B1", "rDummy;T3500m,1;W1;Xx;;"));
    Exchange(link, Frame("Append to Association:", "BM", "aT0Dummy;"));
    const auto texts = Texts(SentFrames(Exchange(link, Frame("Start run!", "B3", "x"))));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "B6|5x1X;"), 1 + 3);
    EXPECT_EQ(texts.back(), "B6|3x0X;");
}

TEST_F(RunTest, RequestsDuringARun) {
    // The wait of 10 s keeps the run in progress while the requests are sent, 2 s after the start.
    define("Dummy", "T10s,1;W1;");
    append("T0Dummy;");
    link.write(Frame("Start run!", "B3", "x"));
    EXPECT_EQ(link.read(), "(cB65x1X;FFFF)\r\n");
    link.advance(milliseconds(2000));
    // Requests that only read are answered as usual. Those that would change recipes, the
    // association table or the motors, and a second start, are refused with 2X, after the letter
    // of the request refused: r for a definition, z for a clear, e for an eject.
    const std::pair<std::string, std::string> cases[] = {
        {Frame("How are you?", "B5", "t"), "(cB65t0X;FFFF)\r\n"},
        {Frame("Send status!", "B5", "p"), "(cB65p1T;FFFF)\r\n"},
        {Frame("Read Parameter:", "C1", "09"), "(cC20903130304BFFFF)\r\n"},
        {Frame("Read one word!", "F1", "0F00201"), "(cF20F002:00C0,FFFF)\r\n"},
        {Frame("Get #steps between photointerrupters!", "BG", "g"), "(cBHg09220479FFFF)\r\n"},
        {Frame("Define Recipe:", "B1", "rOther;Xx;;"), "(cB65r2XRun in progress;FFFF)\r\n"},
        {Frame("Clear Association table!", "BL", "z"), "(cB65z2XRun in progress;FFFF)\r\n"},
        {Frame("Append to Association:", "BM", "aA1Other;"), "(cB65a2XRun in progress;FFFF)\r\n"},
        {Frame("Start run!", "B3", "x"), "(cB65x2XRun in progress;FFFF)\r\n"},
        {Frame("Eject the tray!", "B7", "e"), "(cB65e2XRun in progress;FFFF)\r\n"},
        {Frame("Read motor calibrations!", "BA", "c"), "(cB65c2XRun in progress;FFFF)\r\n"},
    };
    for (const auto& [request, reply] : cases) {
        link.write(request);
        EXPECT_EQ(link.read(), reply) << request;
    }
    // Taking the plate away during the run changes the sensor's answer from T to F; the run itself
    // keeps its state 5.
    simulator.updatePlate([](Plate& p) { p.setPresent(false); });
    link.write(Frame("Send status!", "B5", "p"));
    EXPECT_EQ(link.read(), "(cB65p1F;FFFF)\r\n") << "no plate: result F";
}

// Stop and cancel end the run at the next token boundary: a dispense
// finishes, its reports not yet sent are withdrawn.
struct EndCase {
    const char* name;
    std::string request;
    std::string report;
};

// WithParamInterface adds the parameter without a second testing::Test base, since RunTest brings
// its own.
class RunEnds : public RunTest, public testing::WithParamInterface<EndCase> {};

TEST_P(RunEnds, AtTheNextTokenBoundary) {
    define("Recipe", "MP;RA,P,1s,3;MI;PA,1,100,6s;PD,1,100,10s;RB,P,1s,1;");
    append("A1Recipe; A2Recipe; ");
    link.write(Frame("Start run!", "B3", "x"));
    link.read();
    // 400 ms to the well, 3 s of readings, 150 ms to inject, 6 s aspirating:
    // the dispense runs from 9550 ms to 19550 ms.
    link.advance(milliseconds(12000));
    // By 12000 ms the dispense is 2450 ms old. The report of the first RA has gone out, and
    // nothing else is due until the dispense ends.
    const std::string before = link.read();
    EXPECT_EQ(SentFrames(before).size(), 1u) << "the first reading's report is out";
    link.write(GetParam().request);
    EXPECT_EQ(link.read(), "") << "the dispense finishes first";
    // 12000 + 7549 is 19549 ms, one millisecond before the dispense ends; the single step after it
    // reaches the boundary at 19550.
    link.advance(milliseconds(7549));
    EXPECT_EQ(link.read(), "");
    link.advance(milliseconds(1));
    // The end report must be all that is left: no reading RB and nothing from A2.
    EXPECT_EQ(link.readAll(), GetParam().report);
    EXPECT_FALSE(simulator.runInProgress(link.now()));
    // The 100 ul aspirated were all dispensed, which shows that the pump's stroke was not cut
    // short.
    EXPECT_EQ(simulator.instrument().syringeMicrolitres[0], 0);
    // Characters 2 to 5 of the reply hold the type, the state digit and the request's letter; 0 is
    // idle, where a completed run would show 3.
    EXPECT_EQ(exchange(Frame("How are you?", "B5", "t")).substr(2, 4), "B60t")
        << "a run ended early leaves the tray in";
}

// A wait holds nothing under way: stop and cancel end it at once, and what
// would have followed it never comes.
TEST_P(RunEnds, AtOnceDuringAWait) {
    define("Recipe", "MP;RA,P,1s,1;Xq;T300s,1;W1;RB,P,1s,1;");
    append("A1Recipe; ");
    link.write(Frame("Start run!", "B3", "x"));
    link.read();
    // 400 ms to the well and 1 s of reading: the wait runs from 1550 ms to
    // 301550 ms.
    link.advance(milliseconds(60000));
    EXPECT_EQ(Texts(SentFrames(link.read())).back(), "BN|A01Recipe;q");
    link.write(GetParam().request);
    EXPECT_EQ(link.read(), GetParam().report) << "ended at once, not at the wait's end";
    EXPECT_FALSE(simulator.runInProgress(link.now()));
    // Takes the clock to 360000 ms, past the moment the wait would have ended, so a reading still
    // scheduled behind it would show up here.
    link.advance(milliseconds(300000));
    EXPECT_EQ(link.readAll(), "") << "nothing after the wait";
    // Characters 5 to 7 are the request's letter and the result; 0X is acceptance, where a run
    // still in progress would answer 2X.
    EXPECT_EQ(exchange(Frame("Define Recipe:", "B1", "rNext;MP;RA,P,1s,1;;")).substr(5, 3), "r0X")
        << "the instrument takes the next recipe";
}

// The name generator gives tests ending in "/Stop" and "/Cancel". The two reports differ in their
// letter, p or @, which is that of the host's request, and in their text.
INSTANTIATE_TEST_SUITE_P(HostRequests, RunEnds,
                         testing::Values(EndCase{"Stop", Frame("Stop the run!", "B7", "p"),
                                                 "(cB63p9XRun stopped by the host;FFFF)\r\n"},
                                         EndCase{"Cancel", Frame("Cancel the recipe!", "B7", "@"),
                                                 "(cB63@9XRecipe cancelled by the host;FFFF)\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, OpeningTheLidEndsTheRun) {
    define("Recipe", "MP;RA,P,1s,10;");
    append("A1Recipe; A2Recipe; ");
    link.write(Frame("Start run!", "B3", "x"));
    link.read();
    // Ten readings of 1 s after a move of 400 ms last until 10400 ms, so the lid opens in the
    // middle of A1's readings.
    link.advance(milliseconds(5000));
    simulator.update([](Instrument& i) { i.lidClosed = false; });
    // Unlike a stop during a dispense, this does not wait for the reading to finish, and no part
    // of it is reported. No request caused the end, so the report carries the letter x of "Start
    // run!".
    EXPECT_EQ(link.readAll(), "(cB63x9XLid opened;FFFF)\r\n");
    EXPECT_FALSE(simulator.runInProgress(link.now()));
    // The lid is still open, and a new start is refused.
    EXPECT_EQ(exchange(Frame("Start run!", "B3", "x")).substr(5, 3), "x2X");
}

TEST_F(RunTest, AnUndefinedTargetOrDeepNestingEndsTheRun) {
    // The missing target does not prevent the definition. It is found when the run reaches the G,
    // and the error then names it.
    define("Recipe", "MP;GNowhere;");
    append("A1Recipe; ");
    EXPECT_EQ(runTexts().back(), "B6|3x9XRecipe not defined: Nowhere;");
    // Without the clear, A1 would still hold Recipe, and the next run would end on the missing
    // target again.
    exchange(Frame("Clear Association table!", "BL", "z"));
    // C comes back to its caller, so each call of itself nests one level deeper until the limit of
    // 16. The wait of a second in each level keeps this apart from the check for recipes that
    // repeat without a pause.
    define("Deep", "T1s,1;W1;CDeep;");
    append("A1Deep; ");
    EXPECT_EQ(runTexts().back(), "B6|3x9XRecipes nested deeper than 16: Deep;");
}

TEST_F(RunTest, ARecipeThatGoesToItselfWithoutAPauseEnds) {
    // The jump takes no time, so the stepped clock would stand still while the recipe went round
    // for ever. It has to be detected and ended with an error.
    define("Loop", "GLoop;");
    append("A1Loop; ");
    EXPECT_EQ(runTexts().back(), "B6|3x9XRecipe repeats without a pause: Loop;");
}

TEST_F(RunTest, ARecipeThatRepeatsWithPausesRunsUntilStopped) {
    // The wait lets time pass on each round, and G does not nest, so neither limit applies. A
    // round takes 10 s and sends one checkpoint: about 8640 in a day, well over the 1000 asked
    // for.
    define("Loop", "T10s,1;W1;Xq;GLoop;");
    append("A1Loop; ");
    const auto frames = run();
    EXPECT_GT(frames.size(), 1000u) << "a day of its time";
    // run() has come back with the run unfinished, so it takes a request from the host to end it.
    EXPECT_TRUE(simulator.runInProgress(link.now()));
    EXPECT_EQ(exchange(Frame("Stop the run!", "B7", "p")),
              "(cB63p9XRun stopped by the host;FFFF)\r\n");
}

// ---------------------------------------------------------------- stamps, pumps

TEST_F(RunTest, OlderFirmwareStampsInLocalSeconds) {
    simulator.update([](Instrument& i) { i.firmwareVersion = "030d"; });
    // Fixes local time at the start of the run. The reading begins 400 ms + 2 s later, and the
    // stamp drops the fraction: 1700000002.
    simulator.setLocalTime(1700000000, link.now());
    define("Recipe", "MP;T2s,1;W1;RA,P,100m,1;");
    append("A1Recipe; ");
    const auto frames = run();
    EXPECT_EQ(ReadWellReport(frames.at(1).payload).stamp, 1700000002u);

    // From this version on the stamp is in milliseconds since the start. The first run left the
    // tray out, hence 600 ms to bring it in, 400 ms to the well and the 2 s wait: 3000.
    simulator.update([](Instrument& i) { i.firmwareVersion = "030e"; });
    // The tray comes in first (600 ms), then the same recipe.
    EXPECT_EQ(ReadWellReport(run().at(1).payload).stamp, 3000u);
}

TEST_F(RunTest, PumpInitialisationSetsTheLettersAndAPowerCycleClearsThem) {
    // N is a pump fitted but not initialised, X one that is not fitted. Each PI turns its own
    // pump's letter into Y; a power cycle turns Y back into N and leaves X alone.
    simulator.update([](Instrument& i) { i.pumpLetters = "NNX"; });
    define("PumpOnly", "MI;Xx;PI,1,5,2s;X1;PI,2,5,2s;X2;");
    append("X0PumpOnly; ");
    EXPECT_EQ(Summary(run()),
              (std::vector<std::string>{"BN X00PumpOnly;x", "BN X00PumpOnly;1", "BN X00PumpOnly;2",
                                        "B6 4x0XCollection complete;", "B6 3x0X;"}));
    EXPECT_EQ(ReadIdentity(exchange(WhoAreYou)).pumpStatus, "YYX");
    simulator.powerCycle();
    EXPECT_EQ(simulator.instrument().pumpLetters, "NNX");
}

// The pump letters at the start, the recipe that fails on them, and the error text expected behind
// "3x9X".
struct PumpCase {
    const char* letters;
    const char* recipe;
    const char* end;
};

// GoogleTest finds this by overload and prints the expected error for a parameter instead of the
// raw bytes of the struct.
void PrintTo(const PumpCase& c, std::ostream* os) {
    *os << c.end;
}

// The cases below, in their order.
const char* const PumpCaseNames[] = {"NotInitialised", "NotFitted", "NotFittedAtInitialisation",
                                     "OverCapacity",   "OverCapacityTogether", "HoldsTooLittle"};

class PumpFailure : public RunTest, public testing::WithParamInterface<PumpCase> {};

// These recipes are accepted at their definition and fail when they run, because the outcome
// depends on the pump letters and on what the syringe holds. Volumes add up: two aspirates of 600
// ul fail like a single one of 1200, and a dispense of 50 from an empty syringe finds 0.
TEST_P(PumpFailure, EndsTheRunNamingThePump) {
    simulator.update([](Instrument& i) { i.pumpLetters = GetParam().letters; });
    define("PumpOnly", GetParam().recipe);
    append("X0PumpOnly; ");
    EXPECT_EQ(runTexts().back(), std::string("B6|3x9X") + GetParam().end + ";");
}

INSTANTIATE_TEST_SUITE_P(
    Pumps, PumpFailure,
    testing::Values(PumpCase{"NYX", "MI;PD,1,50,5s;", "Pump 1 not initialized"},
                    PumpCase{"YXX", "MI;PA,2,50,6s;", "Pump 2 not fitted"},
                    PumpCase{"YXX", "MI;PI,2,5,2s;", "Pump 2 not fitted"},
                    PumpCase{"YYX", "MI;PA,1,1200,6s;", "Pump 1 over capacity: 1200 of 1000 ul"},
                    PumpCase{"YYX", "MI;PA,2,600,6s;PA,2,600,6s;",
                             "Pump 2 over capacity: 1200 of 1000 ul"},
                    PumpCase{"YYX", "MI;PD,1,50,5s;", "Pump 1 holds too little: 0 of 50 ul"}),
    [](const testing::TestParamInfo<PumpCase>& info) {
        // The name is looked up by the case's index, so a new case needs its name at the same
        // place in the array.
        return std::string(PumpCaseNames[info.index]);
    });

// ---------------------------------------------------------------- holds, windows

class HoldTest : public RunTest {
protected:
    // Brings the run to a hold at A2, where each test takes over. An assertion that fails in here
    // keeps the test body from running.
    void SetUp() override {
        RunTest::SetUp();
        // The bound of a hold is counted in real time. With this clock it passes when a test moves
        // `real`, whatever the instrument's own clock does.
        simulator.setRealClock([this] { return real; });
        define("Recipe", "MP;Xq;RA,P,100m,1;");
        append("A1Recipe; A2Recipe; A3Recipe; ");
        // The second q of the run is meant, so A1's checkpoint goes by and the run holds after
        // A2's.
        simulator.addBreakpoint(Breakpoint::AtCheckpoint('q', 2));
        const auto frames = run();
        ASSERT_EQ(Summary(frames), (std::vector<std::string>{"BN A01Recipe;q", "B4 A01Recipe;AP",
                                                             "BN A02Recipe;q"}));
        ASSERT_TRUE(simulator.held());
        // Held, it still answers.
        EXPECT_EQ(exchange(Frame("How are you?", "B5", "t")), "(cB65t0X;FFFF)\r\n");
    }
    // What is still to come once the hold has ended, however it ends short of a cancel: A2's
    // reading, all of A3 and the two closing frames.
    const std::vector<std::string> rest = {"B4 A02Recipe;AP", "BN A03Recipe;q", "B4 A03Recipe;AP",
                                           "B6 4x0XCollection complete;", "B6 3x0X;"};
    TimePoint real = Clock::now();
};

// A held run still takes the cancel, which ends the run and the hold together, without a release.
TEST_F(HoldTest, EndedByCancel) {
    EXPECT_EQ(exchange(Frame("Cancel the recipe!", "B7", "@")),
              "(cB63@9XRecipe cancelled by the host;FFFF)\r\n");
    EXPECT_FALSE(simulator.held());
}

// A release by the test is the regular end of a hold and logs nothing, unlike the bound in the
// next test.
TEST_F(HoldTest, EndedByRelease) {
    simulator.release();
    EXPECT_EQ(Summary(SentFrames(link.readAll())), rest);
    EXPECT_TRUE(simulator.violations().empty());
}

TEST_F(HoldTest, AForgottenHoldEndsAtItsRealTimeBound) {
    // The bound is 30000 ms: one millisecond short of it the line stays silent, and the next one
    // lets the run go on by itself. That is logged as a violation naming the letter and its count,
    // so a test that forgot its release is noticed.
    real += milliseconds(29999);
    EXPECT_EQ(link.readAll(), "");
    real += milliseconds(1);
    EXPECT_EQ(Summary(SentFrames(link.readAll())), rest);
    ASSERT_EQ(simulator.violations().size(), 1u);
    EXPECT_NE(simulator.violations()[0].find("checkpoint q #2"), std::string::npos);
    simulator.clearLogs(); // expected, and asserted
}

TEST_F(RunTest, HoldsAtAWellsFirstReportAndAtTheEnd) {
    // The hold comes after the first of A2's two reports, so the second needs a release.
    simulator.addBreakpoint(Breakpoint::AtWellFirstReport({'A', 2}));
    // This hold comes before the closing frames, so the host still sees a run in progress although
    // the wells are done.
    simulator.addBreakpoint(Breakpoint::AtRunEnd());
    define("Recipe", "MP;RA,P,100m,1;RA,P,100m,1;");
    append("A1Recipe; A2Recipe; ");
    EXPECT_EQ(Summary(run()),
              (std::vector<std::string>{"B4 A01Recipe;AP", "B4 A01Recipe;AP", "B4 A02Recipe;AP"}));
    simulator.release();
    EXPECT_EQ(Summary(SentFrames(link.readAll())), std::vector<std::string>{"B4 A02Recipe;AP"});
    EXPECT_TRUE(simulator.held());
    EXPECT_TRUE(simulator.runInProgress(link.now()));
    simulator.release();
    EXPECT_EQ(Summary(SentFrames(link.readAll())),
              (std::vector<std::string>{"B6 4x0XCollection complete;", "B6 3x0X;"}));
}

// After a cancel point the run waits at least the real time set for its
// letter, so a host at any clock speed has its window to cancel.
TEST_F(RunTest, ACheckpointWindowLastsItsRealTime) {
    TimePoint real = Clock::now();
    // The window is counted on this clock and the recipe's waits on the link's. run() moves the
    // link's clock alone, so it stops at the checkpoint with the window still open.
    simulator.setRealClock([&real] { return real; });
    simulator.setCheckpointWindow('q', milliseconds(250));
    define("Recipe", "MP;Xq;T250m,2;W2;RA,P,100m,1;");
    append("A1Recipe; ");
    EXPECT_EQ(Summary(run()), std::vector<std::string>{"BN A01Recipe;q"});
    real += milliseconds(249);
    EXPECT_EQ(link.readAll(), "");
    real += milliseconds(1);
    // The recipe's own 250 ms ran meanwhile: the reading ends 100 ms later.
    link.advance(milliseconds(250));
    EXPECT_EQ(link.read(), "");
    link.advance(milliseconds(100));
    EXPECT_EQ(Summary(SentFrames(link.read())).front(), "B4 A01Recipe;AP");
}

TEST_F(RunTest, ACancelEndsACheckpointWindowAtOnce) {
    TimePoint real = Clock::now();
    simulator.setRealClock([&real] { return real; });
    simulator.setCheckpointWindow('q', milliseconds(250));
    define("Recipe", "MP;Xq;RA,P,100m,1;");
    append("A1Recipe; ");
    run();
    // `real` has not moved since the checkpoint, so the window is still open in full; the cancel
    // must not wait for it.
    EXPECT_EQ(exchange(Frame("Cancel the recipe!", "B7", "@")),
              "(cB63@9XRecipe cancelled by the host;FFFF)\r\n");
}

// After a notice whose letter awaits a request, the run goes on only once
// the host has sent one of that type (its reply first), however long the
// host takes; a host that never sends it lets the run go on at the bound.
TEST_F(RunTest, AnAwaitedCheckpointWaitsForTheHostsRequest) {
    TimePoint real = Clock::now();
    simulator.setRealClock([&real] { return real; });
    // A run that sends checkpoint T now waits there for a request of type BG.
    simulator.setCheckpointAwait('T', "BG");
    define("TrayTagUp", "MT;XT;MP;RA,P,100m,1;");
    append("A12TrayTagUp; A12TrayTagUp; ");
    EXPECT_EQ(Summary(run()), std::vector<std::string>{"BN A12TrayTagUp;T"});
    // 20 s on both clocks, less than the bound of 30 s, so the first wait must still be in force.
    real += milliseconds(20000);
    link.advance(milliseconds(20000));
    EXPECT_EQ(exchange(Frame("How are you?", "B5", "t")), "(cB65t0X;FFFF)\r\n")
        << "another request leaves the run where it is";
    link.write(Frame("Get #steps between photointerrupters!", "BG", "g"));
    const std::vector<SentFrame> frames = SentFrames(link.readAll());
    // Guards the three frames indexed below. The reply has to come first; the first position's
    // reading and the second position's checkpoint follow it.
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].text(), "BH|g09220479");
    EXPECT_EQ(Summary({frames[1], frames[2]}),
              (std::vector<std::string>{"B4 A12TrayTagUp;AP", "BN A12TrayTagUp;T"}));
    EXPECT_TRUE(simulator.violations().empty()) << simulator.violations().front();
    // The second wait has a bound of its own, counted from its own notice. Had the 20 s already
    // spent on the first been included, the run would go on before these 29999 ms were over.
    real += milliseconds(29999);
    EXPECT_EQ(link.readAll(), "");
    real += milliseconds(1);
    EXPECT_EQ(Summary(SentFrames(link.readAll())),
              (std::vector<std::string>{"B4 A12TrayTagUp;AP", "B6 4x0XCollection complete;",
                                        "B6 3x0X;"}));
    ASSERT_EQ(simulator.violations().size(), 1u);
    EXPECT_NE(simulator.violations()[0].find("checkpoint T #2"), std::string::npos);
    simulator.clearLogs(); // expected, and asserted
}

TEST(RunPacing, ALineAtNineThousandSixHundredBaudCarriesAFrameInItsTime) {
    Timing timing = SteppedTiming();
    timing.baud = 9600;
    Simulator simulator(timing);
    InProcessLink link(simulator);
    Connect(simulator, link);
    // Without this pause the identity replies would still occupy the line, and the first status
    // reply would have to queue behind them.
    link.advance(milliseconds(100)); // the identity replies are through
    link.write(Frame("How are you?", "B5", "t"));
    link.write(Frame("How are you?", "B5", "t"));
    // 16 characters take 16.7 ms: the second frame waits for the first.
    EXPECT_EQ(link.read(), "(cB60t0X;FFFF)\r\n");
    // A character takes 10 bits on the line, so the 16 of a reply are 160 bits, or 16.67 ms at
    // 9600 baud. After 16 ms the second reply is not yet through; after 17 ms it is.
    link.advance(milliseconds(16));
    EXPECT_EQ(link.read(), "");
    link.advance(milliseconds(1));
    EXPECT_EQ(link.read(), "(cB60t0X;FFFF)\r\n");
}

} // namespace
