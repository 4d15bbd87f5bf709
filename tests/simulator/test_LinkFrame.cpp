// The instrument's reading of host frames: assembly across reads, cutting a
// frame into its parts, and the command table.

#include "SimulatorTesting.h"
#include "simulator/LinkFrame.h"

#include <gtest/gtest.h>

using namespace sim;

namespace {

// Describes one frame on the wire and the parts it must be cut into. The bytes pass through
// FrameAssembler, which finds where a frame ends, then ParseHostFrame, which separates text,
// address, type, payload and trailer, and finally Classify, which looks for a command. In "Read
// Parameter:(cC109FFFF)" the address is 'c', the type C1 and the payload 09. An empty command
// means a well-formed frame that the instrument does not know.
struct ClassifyCase {
    std::string wire; // through ")" CR LF
    std::optional<Command> command;
    char address;
    std::string type;
    std::string payload;
};

// Frames exactly as the program writes them.
const ClassifyCase ClassifyCases[] = {
    {"Who are you?(@A1FFFF)\r\n", Command::WhoAreYou, '@', "A1", ""},
    {"Connect to me!(cA31903oHIc67A1B2C3FFFF)\r\n", Command::ConnectToMe, 'c', "A3",
     "1903oHIc67A1B2C3"},
    {"I'm still here.(cA4FFFF)\r\n", Command::StillHere, 'c', "A4", ""},
    {"Goodbye(cA6FFFF)\r\n", Command::Goodbye, 'c', "A6", ""},
    {"Define Recipe:(cB1rDummy;MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;;FFFF)\r\n", Command::DefineRecipe,
     'c', "B1", "rDummy;MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;;"},
    {"Start run!(cB3xFFFF)\r\n", Command::StartRun, 'c', "B3", "x"},
    {"How are you?(cB5tFFFF)\r\n", Command::HowAreYou, 'c', "B5", "t"},
    {"How are you?(cB5rFFFF)\r\n", Command::HowAreYou, 'c', "B5", "r"},
    {"Send status!(cB5pFFFF)\r\n", Command::SendStatus, 'c', "B5", "p"},
    {"Eject the tray!(cB7eFFFF)\r\n", Command::EjectTray, 'c', "B7", "e"},
    {"Stop the run!(cB7pFFFF)\r\n", Command::StopRun, 'c', "B7", "p"},
    {"Cancel the recipe!(cB7@FFFF)\r\n", Command::CancelRecipe, 'c', "B7", "@"},
    {"Release motors!(cB9rFFFF)\r\n", Command::ReleaseMotors, 'c', "B9", "r"},
    {"Read motor calibrations!(cBAcFFFF)\r\n", Command::ReadMotorCalibrations, 'c', "BA", "c"},
    {"Get #steps between photointerrupters!(cBGgFFFF)\r\n", Command::GetSteps, 'c', "BG", "g"},
    {"Clear Association table!(cBLzFFFF)\r\n", Command::ClearAssociation, 'c', "BL", "z"},
    {"Append to Association:(cBMaA0Dummy; A0DarkCurrent; A12TrayTagUp;FFFF)\r\n",
     Command::AppendAssociation, 'c', "BM", "aA0Dummy; A0DarkCurrent; A12TrayTagUp;"},
    {"Read Parameter:(cC109FFFF)\r\n", Command::ReadParameter, 'c', "C1", "09"},
    {"Write Parameter:(cC312FFFFFFFFFFFF)\r\n", Command::WriteParameter, 'c', "C3", "12FFFFFFFF"},
    {"Begin Download!(cE1LFFFF)\r\n", Command::BeginDownload, 'c', "E1", "L"},
    {"(cE31:020000021000EC\nFFFF)\r\n", Command::DownloadRecord, 'c', "E3", "1:020000021000EC\n"},
    {"Read one word!(cF10F16001FFFF)\r\n", Command::ReadWord, 'c', "F1", "0F16001"},
    {"Write one word!(cF30F1700048FFFF)\r\n", Command::WriteWord, 'c', "F3", "0F1700048"},
    // Not commands of this instrument: wrong case, wrong type, wrong tag.
    {"Read parameter:(cC109FFFF)\r\n", std::nullopt, 'c', "C1", "09"},
    {"Start run!(cB5xFFFF)\r\n", std::nullopt, 'c', "B5", "x"},
    {"Eject the tray!(cB7xFFFF)\r\n", std::nullopt, 'c', "B7", "x"},
};

class ClassifyTest : public testing::TestWithParam<ClassifyCase> {};

// Even the unknown commands must be assembled and parsed without complaint; only Classify turns
// them down. The trailer is the last four characters by position: the write of FFFFFFFF to
// parameter 12 ends in twelve F's, eight of which belong to the payload.
TEST_P(ClassifyTest, CutsAndNamesTheFrame) {
    const ClassifyCase& c = GetParam();
    FrameAssembler assembler;
    assembler.append(c.wire);
    const auto text = assembler.next();
    ASSERT_TRUE(text);
    // The CR LF has to be consumed with the frame, or it would be left in front of the next one.
    EXPECT_TRUE(assembler.pending().empty());
    const auto frame = ParseHostFrame(*text);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->address, c.address);
    EXPECT_EQ(frame->type, c.type);
    EXPECT_EQ(frame->payload, c.payload);
    EXPECT_EQ(frame->trailer, "FFFF");
    EXPECT_EQ(Classify(*frame), c.command);
}

INSTANTIATE_TEST_SUITE_P(ProgramFrames, ClassifyTest, testing::ValuesIn(ClassifyCases));

// The program writes a frame in a few pieces and the line may cut it
// anywhere; the download record's LF must not end the frame.
TEST(FrameAssembler, AssemblesAFrameCutAtEveryPosition) {
    const std::string wire =
        "(cE31:10010000214601360121470136007EFE09D2190140\nFFFF)\r\nRead Parameter:(cC109FFFF)\r\n";
    // Both ends are included, so one piece is empty at the first and last cut and the other holds
    // both frames.
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        FrameAssembler assembler;
        std::vector<std::string> frames;
        for (std::string_view piece :
             {std::string_view(wire).substr(0, cut), std::string_view(wire).substr(cut)}) {
            assembler.append(piece);
            // Drains the assembler after each piece, because one piece may complete two frames or
            // none.
            while (auto f = assembler.next())
                frames.push_back(*f);
        }
        ASSERT_EQ(frames.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(frames[0], "(cE31:10010000214601360121470136007EFE09D2190140\nFFFF)");
        EXPECT_EQ(frames[1], "Read Parameter:(cC109FFFF)");
    }
}

// The buffer then holds ")", LF, CR, LF. A frame ends only where CR LF follows the parenthesis
// directly, so a line end arriving later does not complete it.
TEST(FrameAssembler, AParenthesisWithoutCrLfDoesNotEndAFrame) {
    FrameAssembler assembler;
    assembler.append("How are you?(cB5tFFFF)\n");
    EXPECT_FALSE(assembler.next());
    assembler.append("\r\n");
    EXPECT_FALSE(assembler.next()) << "the LF came before the CR";
}

TEST(FrameAssembler, EndlessNoiseIsDiscardedNotHeld) {
    FrameAssembler assembler;
    // One byte beyond the limit, with no frame end in it, empties the buffer entirely. The
    // discarded bytes are counted, and a frame arriving afterwards is read as usual.
    assembler.append(std::string(FrameAssembler::MaxPending + 1, 'x'));
    EXPECT_TRUE(assembler.pending().empty());
    EXPECT_EQ(assembler.takeDiscarded(), FrameAssembler::MaxPending + 1);
    assembler.append("How are you?(cB5tFFFF)\r\n");
    EXPECT_EQ(assembler.next(), "How are you?(cB5tFFFF)");
}

// Classify goes by the command text, so line ends left before it would make a known command
// unknown.
TEST(ParseHostFrame, LeadingLineEndsAreNotPartOfTheCommandText) {
    const auto frame = ParseHostFrame("\r\n\r\nHow are you?(cB5tFFFF)");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->commandText, "How are you?");
    EXPECT_EQ(Classify(*frame), Command::HowAreYou);
}

// The parentheses must hold at least seven characters: one of address, two of type and four of
// trailer. "cB5FFF" has six; "cA6FFFF" has exactly seven and an empty payload.
TEST(ParseHostFrame, TooShortOrWithoutParenthesisIsNoFrame) {
    EXPECT_FALSE(ParseHostFrame("How are you?(cB5FFF)"));
    EXPECT_FALSE(ParseHostFrame("How are you? cB5tFFFF)"));
    EXPECT_TRUE(ParseHostFrame("Goodbye(cA6FFFF)"));
}

TEST(InstrumentFrame, WireFormIsParenthesisedAndEndedByCrLf) {
    // The trailer is not given and comes out as FFFF.
    InstrumentFrame frame{'c', "C2", "090000000924"};
    EXPECT_EQ(frame.wire(), "(cC2090000000924FFFF)\r\n");
    StatusReport report{'3', 't', '0', 'X', "Ready"};
    // The payload joins the four single characters, the text and a closing semicolon, which stays
    // even when the text is empty.
    EXPECT_EQ(report.payload(), "3t0XReady;");
    EXPECT_EQ(StatusReport{}.payload(), "3t0X;");
}

// Hex pads with zeros to the width asked for, so 72 gives 0048. ParseHex takes lower case too, but
// refuses an empty text, any other character and nine digits, one more than 32 bits can hold.
TEST(Hex, FixedWidthUpperCaseAndStrictParse) {
    EXPECT_EQ(Hex(0xFFFFFFFFu, 8), "FFFFFFFF");
    EXPECT_EQ(Hex(72, 4), "0048");
    EXPECT_EQ(ParseHex("0a"), 10u);
    EXPECT_FALSE(ParseHex("0G"));
    EXPECT_FALSE(ParseHex(""));
    EXPECT_FALSE(ParseHex("123456789"));
}

} // namespace
