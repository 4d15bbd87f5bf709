// Run-level faults: each rule's effect on the run's frames, and the rules'
// one-line text forms.

#include "RunTesting.h"

#include <functional>
#include <gtest/gtest.h>

using namespace sim;
using namespace simtest;

namespace {

using Lines = std::vector<std::string>;

// The run's frames (after the acknowledgement) as address, type and payload.
Lines RunLines(const std::vector<SentFrame>& frames) {
    Lines lines;
    // Starting at 1 makes element 0 of the result the first report. A BN line comes out as
    // "cBN|A01Recipe;q": address at offset 0, type at 1, row at 4, two column digits at 5, recipe
    // name from 7. The cases below edit lines by these offsets.
    for (std::size_t i = 1; i < frames.size(); ++i)
        lines.push_back(std::string(1, frames[i].address) + frames[i].type + "|" +
                        frames[i].payload);
    return lines;
}

struct FaultCase {
    const char* rule;
    // Takes the lines by value, so a case edits its own copy. Without a fault l[0] and l[1] are
    // the BN and B4 of A01, l[2] and l[3] those of A02, and l[4] and l[5] the two B6 end reports.
    std::function<Lines(Lines)> expected; // from the run's frames without the fault
};

// The comma-separated readings of a B4 line. Counting from the ';' after the recipe name, the tag
// is at +1, the eight-character stamp at +3 and the readings at +15; the length leaves out the
// last character, the measurements' terminator. The line must be an undamaged B4, as both numbers
// depend on that ';'.
std::string Readings(const std::string& line) {
    const std::size_t p = line.find(';');
    return line.substr(p + 15, line.size() - p - 16);
}

// Each rule must be written exactly as text() gives it back, since the test compares the two. "on"
// picks frames by type, "at" by well and "#n" by occurrence. Without "on" a rule has its own
// default type: "no-recipe-terminator at A01" changes the B4 in l[1], not the earlier BN in l[0].
const FaultCase Cases[] = {
    {"drop on B4 at A02",
     [](Lines l) {
         l.erase(l.begin() + 3);
         return l;
     }},
    {"no-recipe-terminator at A01",
     [](Lines l) {
         l[1].erase(l[1].find(';'), 1);
         return l;
     }},
    {"no-recipe-terminator on BN at A02",
     [](Lines l) {
         l[2] = "cBN|A02Recipeq";
         return l;
     }},
    {"no-measurements-terminator #2",
     [](Lines l) {
         l[3].pop_back();
         return l;
     }},
    {"field row=Z on B4 at A01",
     [](Lines l) {
         l[1][4] = 'Z';
         return l;
     }},
    {"field column= on B4 at A01",
     [](Lines l) {
         l[1].erase(5, 2);
         return l;
     }},
    {"field stamp=XYZ at A01",
     [](Lines l) {
         l[1].replace(l[1].find(';') + 3, 8, "XYZ");
         return l;
     }},
    {"field readings= at A02",
     [](Lines l) {
         l[3].replace(l[3].find(';') + 15, Readings(l[3]).size(), "");
         return l;
     }},
    {"field tag=b on B4 at A01",
     [](Lines l) {
         l[1][l[1].find(';') + 1] = 'b';
         return l;
     }},
    {"field request=7 on B6 #2",
     [](Lines l) {
         l[5] = "cB6|3x7X;";
         return l;
     }},
    {"field instrument=0 on B6 #1",
     [](Lines l) {
         l[4] = "cB6|0x0XCollection complete;";
         return l;
     }},
    {"readings-81 at A01",
     [](Lines l) {
         const std::string one = Readings(l[1]).substr(0, Readings(l[1]).find(','));
         std::string many = one;
         // Starts at 1 because one reading is already in place: 80 more make 81.
         for (int k = 1; k < 81; ++k)
             many += "," + one;
         l[1].replace(l[1].find(';') + 15, Readings(l[1]).size(), many);
         return l;
     }},
    {"reading Over at A01",
     [](Lines l) {
         // The first reading of the fault-free run is four characters long and only it is
         // replaced, so the frame's length follows the new text: 999997.5 below adds four
         // characters, abc takes one away.
         l[1].replace(l[1].find(';') + 15, 4, "Over");
         return l;
     }},
    {"reading 999997.5 at A01",
     [](Lines l) {
         l[1].replace(l[1].find(';') + 15, 4, "999997.5");
         return l;
     }},
    {"reading abc at A01",
     [](Lines l) {
         l[1].replace(l[1].find(';') + 15, 4, "abc");
         return l;
     }},
    {"duplicate on BN #1",
     [](Lines l) {
         l.insert(l.begin(), l[0]);
         return l;
     }},
    {"swap A01 A02",
     [](Lines l) {
         // Only the well labels trade places: the first two frames, sent for A01, now say A02,
         // while stamps and readings stay in their positions.
         for (int k = 0; k < 4; ++k)
             l[k].replace(4, 3, k < 2 ? "A02" : "A01");
         return l;
     }},
    {"missing-pass at A01 #2", [](Lines l) { return l; }},
    {"missing-pass at A02",
     [](Lines l) {
         // The run reports each well once, so leaving out A02's pass removes its only B4. The case
         // above expects no change because A01 has no second report.
         l.erase(l.begin() + 3);
         return l;
     }},
    {"extra-pass at A02",
     [](Lines l) {
         l.insert(l.begin() + 3, l[3]);
         return l;
     }},
    {"other-host d on B4 at A01",
     [](Lines l) {
         l[1][0] = 'd';
         return l;
     }},
    {"unknown-letter Z #1",
     [](Lines l) {
         l[0] = "cBN|A01Recipe;Z";
         return l;
     }},
    {"status-text \"Lamp failure\" #1",
     [](Lines l) {
         l[4] = "cB6|4x0XLamp failure;";
         return l;
     }},
    {"end 7 \"Move error: tray\" on BN at A02",
     [](Lines l) {
         // An end rule replaces the matched frame and cuts off what follows, both usual end
         // reports included. Matching the BN of A02 leaves the two A01 frames; matching the second
         // B4, as in the next case, leaves A02's BN too.
         return Lines{l[0], l[1], "cB6|3x7XMove error: tray;"};
     }},
    {"end 2 \"Move error: tray\" on B4 #2",
     [](Lines l) {
         return Lines{l[0], l[1], l[2], "cB6|3x2XMove error: tray;"};
     }},
    {"silence on BN at A02",
     [](Lines l) {
         return Lines{l[0], l[1]};
     }},
    {"lid-open on BN at A02",
     [](Lines l) {
         return Lines{l[0], l[1], "cB6|3x9XLid opened;"};
     }},
    {"no-plate on BN at A02", [](Lines l) { return l; }},
    {"pump-fault 1 on BN at A02",
     [](Lines l) {
         return Lines{l[0], l[1], "cB6|3x9XPump 1 fault;"};
     }},
    // A report of a well the table does not hold, just before A02's.
    {"add H12 at A02",
     [](Lines l) {
         std::string added = l[3];
         added.replace(4, 3, "H12");
         l.insert(l.begin() + 3, added);
         return l;
     }},
    {"add A01 on BN at A02",
     [](Lines l) {
         l.insert(l.begin() + 2, "cBN|A01Recipe;q");
         return l;
     }},
};

class RunFaultRule : public RunTest, public testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        RunTest::SetUp();
        define("Recipe", "MP;Xq;RA,P,100m,3;");
        append("A1Recipe; A2Recipe; ");
    }
};

TEST_P(RunFaultRule, ChangesTheRunsFrames) {
    const Lines baseline = RunLines(run());
    // The cases index up to l[5], so a shorter baseline must stop the test here.
    ASSERT_EQ(baseline.size(), 6u);
    simulator.update([](Instrument& i) { i.tray = TrayPosition::Retracted; }); // as at the start
    std::string error;
    const auto fault = RunFault::Parse(GetParam().rule, &error);
    ASSERT_TRUE(fault) << error;
    EXPECT_EQ(fault->text(), GetParam().rule) << "the text form reads back";
    // Added only after the baseline run, which has to be free of faults.
    simulator.addRunFault(*fault);
    EXPECT_EQ(RunLines(run()), GetParam().expected(baseline));
}

INSTANTIATE_TEST_SUITE_P(Rules, RunFaultRule, testing::ValuesIn(Cases));

TEST_F(RunTest, SideEffectsOfTheRules) {
    define("Recipe", "MP;Xq;RA,P,100m,3;");
    append("A1Recipe; A2Recipe; ");
    simulator.addRunFault(*RunFault::Parse("no-plate on BN at A02"));
    run();
    EXPECT_FALSE(simulator.instrument().platePresent);
    // Offset 5 skips "(cB6" and the instrument digit; with a plate in place the letter after p0 is
    // T.
    EXPECT_EQ(exchange(Frame("Send status!", "B5", "p")).substr(5, 4), "p0F;");

    simulator.clearFaults();
    simulator.addRunFault(*RunFault::Parse("pump-fault 1 on BN at A02"));
    run();
    EXPECT_EQ(simulator.instrument().pumpLetters, "NYX");

    simulator.clearFaults();
    simulator.addRunFault(*RunFault::Parse("hang-up on BN at A02"));
    exchange(Frame("Start run!", "B3", "x"));
    EXPECT_TRUE(link.hungUp());
}

TEST_F(RunTest, ACutReportSendsOnlyItsBeginning) {
    define("Recipe", "MP;Xq;RA,P,100m,3;");
    append("A1Recipe; A2Recipe; ");
    const auto fault = RunFault::Parse("cut 8 on B4 at A02");
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->text(), "cut 8 on B4 at A02");
    simulator.addRunFault(*fault);
    const std::string wire = exchange(Frame("Start run!", "B3", "x"));
    // Its first eight characters, and the next frame right after them.
    EXPECT_NE(wire.find("(cB4A02R("), std::string::npos) << wire;
    EXPECT_EQ(wire.find("(cB4A02Recipe;"), std::string::npos) << wire;
    EXPECT_NE(wire.find("(cB4A01Recipe;"), std::string::npos) << wire;
}

TEST_F(RunTest, RulesApplyTheirNumberOfTimes) {
    // There is no Xq step, so the run sends no BN frames: three B4 and two B6 make five lines, and
    // two dropped B4 leave three.
    define("Recipe", "MP;RA,P,100m,1;");
    append("A1Recipe; A2Recipe; A3Recipe; ");
    simulator.addRunFault(*RunFault::Parse("drop on B4 times 2"));
    EXPECT_EQ(RunLines(run()).size(), 3u) << "one B4 and the two end reports";
    EXPECT_EQ(RunLines(run()).size(), 5u) << "the rule has expired";
}

// The answer to "Start run!" held back while the run goes on: the run's
// reports, its end among them, go out before the acknowledgement; the next
// start is answered at once.
TEST_F(RunTest, ALateStartAnswersAfterTheRunsReports) {
    define("Recipe", "MP;Xq;RA,P,100m,3;");
    append("A1Recipe; A2Recipe; ");
    const std::vector<std::string> baseline = runTexts();
    ASSERT_EQ(baseline.size(), 7u);
    ASSERT_EQ(baseline[0].substr(0, 6), "B6|5x1");
    simulator.update([](Instrument& i) { i.tray = TrayPosition::Retracted; });
    const auto fault = RunFault::Parse("late-start 7");
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->text(), "late-start 7");
    simulator.addRunFault(*fault);
    const auto start = link.now();
    std::vector<std::string> late = Texts(run());
    // The same frames with the acknowledgement moved from first to last; the check on baseline[0]
    // makes sure that it is the one moved.
    std::vector<std::string> expected(baseline.begin() + 1, baseline.end());
    expected.push_back(baseline[0]);
    EXPECT_EQ(late, expected);
    EXPECT_GE(link.now() - start, std::chrono::seconds(7)) << "held seven seconds";
    simulator.update([](Instrument& i) { i.tray = TrayPosition::Retracted; });
    EXPECT_EQ(runTexts(), baseline) << "once only";
}

TEST(RunFaultForms, BadFormsAreRefusedWithAReason) {
    // Several of these are near misses of valid rules: late-start 7 is accepted but takes no frame
    // type, pump-fault 1 is accepted but 3 is not, and occurrences count from 1, so #0 is refused.
    const char* const bad[] = {
        "",        "explode",    "field nothing", "field color=1", "swap A01",
        "end x y", "end 9",      "drop at Z99",   "drop on B5",    "reading",
        "drop #0", "drop times", "other-host",    "pump-fault 3",  "status-text \"open",
        "cut",     "cut 0",      "cut x",         "add",           "add Z99",
        "late-start", "late-start 0", "late-start 7 on B4"};
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(RunFault::Parse(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    EXPECT_NE(RunFault::Forms().find("swap WELL WELL"), std::string::npos);
}

} // namespace
