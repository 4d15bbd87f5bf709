// The pumps' bits in instrument parameter 18 and the pump status text, on
// the simulator behind a pseudo-terminal; the list reader.
#include "LinkTestSupport.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

using namespace linktest;
using sim::Fault;
using testsupport::ScriptedDialogs;

namespace {

const QString CannotRead =
    QStringLiteral("Cannot read PARAMETER_NUMBER_OF_PUMPS from the luminometer's Flash memory");
const QString CannotWrite =
    QStringLiteral("Cannot write PARAMETER_NUMBER_OF_PUMPS into the luminometer's Flash memory");

class PumpTest : public PtyLinkTest {
protected:
    // The pump texts are globals of modQlon that outlive a test. They are cleared after the base
    // set-up, so each test starts without a known pump state and sets what it needs.
    void SetUp() override {
        PtyLinkTest::SetUp();
        modQlon::PumpStatus.clear();
        modQlon::PumpsInitialized.clear();
    }
    void TearDown() override {
        modQlon::PumpStatus.clear();
        PtyLinkTest::TearDown();
    }
    // Looks into the simulator directly rather than over the link, so a check of the stored word
    // adds no request to the received frames and does not lean on the code under test.
    std::uint32_t pumpWord() const { return simulator.parameter(18); }
};

// One change of the word: what stands before, the operation, what is written.
struct BitChange {
    const char* name;
    std::uint32_t before;
    // The four marking functions share this signature, which lets one test body run them all.
    void (*operation)(std::int16_t);
    std::int16_t pump;
    std::uint32_t after;
};

class PumpBits : public PumpTest, public ::testing::WithParamInterface<BitChange> {};

TEST_P(PumpBits, ChangeOneBitAndKeepTheOthers) {
    // The word must be in place before the operation, which changes one bit of what the instrument
    // holds and writes the whole word back.
    simulator.setParameter(18, GetParam().before);
    GetParam().operation(GetParam().pump);
    EXPECT_EQ(pumpWord(), GetParam().after);
    // One marking may cost one write, no more; the filter leaves out the other frames the
    // operation exchanges.
    EXPECT_EQ(ReceivedFrames(simulator).filter(QStringLiteral("Write Parameter:")).size(), 1);
}

// Pump n has its primed bit at 0x10 << (n - 1) and its needs-initialization bit at 0x100 << (n -
// 1). Initializing pump 2 therefore clears 0x200, and 0x702 becomes 0x502; priming pump 2 sets
// 0x20, and 0x12 becomes 0x32. The low digit 2 stays in every case, and the last case shows that
// the top bits survive too, including the sign bit of a 32-bit word.
INSTANTIATE_TEST_SUITE_P(
    Pumps, PumpBits,
    ::testing::Values(
        BitChange{"InitializedPump2", 0x702, modK731::MarkPumpInitialized, 2, 0x502},
        BitChange{"PrimedPump2", 0x12, modK731::MarkPumpPrimed, 2, 0x32},
        BitChange{"NotPrimedPump1", 0x32, modK731::MarkPumpNotPrimed, 1, 0x22},
        BitChange{"NeedsInitializationPump3", 0x2, modK731::MarkPumpNeedsInitialization, 3, 0x402},
        BitChange{"InstrumentBitsKept", 0xF0000002u, modK731::MarkPumpPrimed, 1, 0xF0000012u}),
    [](const ::testing::TestParamInfo<BitChange>& info) { return info.param.name; });

TEST_F(PumpTest, MarkingAPumpInitializedSetsItsLetter) {
    // The status text has one letter per pump, the first for pump 1. Only the second letter may
    // change here.
    modQlon::PumpStatus = QStringLiteral("NNX");
    modK731::MarkPumpInitialized(2);
    EXPECT_EQ(modQlon::PumpStatus, QStringLiteral("NYX"));
    // With no text yet, the other two places are filled with X, so the letter of pump 2 still
    // lands in the second place.
    modQlon::PumpStatus.clear();
    modK731::MarkPumpInitialized(2);
    EXPECT_EQ(modQlon::PumpStatus, QStringLiteral("XYX"));
}

TEST_F(PumpTest, PrimedBitsAreRead) {
    // 0x12 has 0x10 set for pump 1, but not 0x20 for pump 2. The function answers the negative
    // question, so a set bit gives false.
    simulator.setParameter(18, 0x12);
    EXPECT_FALSE(modK731::PumpIsNotPrimed(1));
    EXPECT_TRUE(modK731::PumpIsNotPrimed(2));
}

TEST_F(PumpTest, ANotInitializedLetterAnswersWithoutAskingTheInstrument) {
    modQlon::PumpStatus = QStringLiteral("YNX");
    // The word and the letters disagree on purpose: bit 0x200 of pump 2 is clear, so a true answer
    // for it can only come from its letter N.
    simulator.setParameter(18, 0x102);
    EXPECT_TRUE(modK731::PumpNeedsInitialization(2));
    // This has to be checked before pump 1 is asked about, since a letter Y is not enough for an
    // answer and the word is then read.
    EXPECT_TRUE(ReceivedFrames(simulator).isEmpty());
    EXPECT_TRUE(modK731::PumpNeedsInitialization(1));
    // 0x202 has the bit of pump 2 set and that of pump 1 clear, so the answer for pump 1 turns to
    // false although its letter has not changed.
    simulator.setParameter(18, 0x202);
    EXPECT_FALSE(modK731::PumpNeedsInitialization(1));
}

TEST_F(PumpTest, AnUnreadableWordIsShownAndWritesNothing) {
    simulator.addFault(Fault::ReplyStatus('9').on("C1"));
    ScriptedDialogs dialogs;
    // One answer for each of the two calls below: both read the word first, and both show the
    // failure.
    dialogs.answer(ui::vbOK, CannotRead);
    dialogs.answer(ui::vbOK, CannotRead);
    modK731::MarkPumpPrimed(1);
    // When the word cannot be read, the pump counts as not primed.
    EXPECT_TRUE(modK731::PumpIsNotPrimed(1));
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbOKOnly);
    EXPECT_TRUE(ReceivedFrames(simulator).filter(QStringLiteral("Write Parameter:")).isEmpty());
}

TEST_F(PumpTest, AWordThatIsNotStoredIsShown) {
    // The read still works here; only the echo of the write is wrong, so the failure comes after
    // the new word has been worked out.
    simulator.addFault(Fault::WrongValueEcho().on("C3"));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, CannotWrite, QStringLiteral("cannot be stored"));
    modQlon::PumpStatus = QStringLiteral("NXX");
    modK731::MarkPumpInitialized(1);
    EXPECT_EQ(modQlon::PumpStatus, QStringLiteral("YXX")); // changed all the same
}

TEST_F(PumpTest, OlderFirmwareWithOnePumpReportsPump2Disconnected) {
    simulator.update([](sim::Instrument& i) {
        i.pumpField = sim::PumpField::Count;
        i.pumpLetters = "YXX";
    });
    ScriptedDialogs dialogs;
    // The boxes are scripted in the order they must appear: first the warning about the firmware,
    // then the missing pump.
    dialogs.answer(
        ui::vbOK,
        QStringLiteral("Warning: Luminometer firmware is down-rev for this version of GUI"),
        QStringLiteral("Initialization status of pumps is not shown in I AM message"));
    dialogs.answer(ui::vbOK, QStringLiteral("Error in communication with pumps"),
                   QStringLiteral("Pump #2 is disconnected."));
    EXPECT_TRUE(modK731::PumpNeedsInitialization(2));
    // The simulator's letters YXX do not get through, because this firmware reports a count. Pump
    // 1 is entered as N and pump 2, beyond the count, as X.
    EXPECT_EQ(modQlon::PumpStatus, QStringLiteral("NXX"));
    // The identity is asked for twice and no more, so a pump that stays disconnected does not keep
    // the question going.
    EXPECT_EQ(ReceivedFrames(simulator).filter(QStringLiteral("Who are you?")).size(), 2);
}

TEST_F(PumpTest, ADisconnectedLetterIsAskedForAgain) {
    // X is not taken as final: the letters are fetched again, and the new letter N of pump 2
    // decides the answer.
    modQlon::PumpStatus = QStringLiteral("XXX");
    simulator.update([](sim::Instrument& i) { i.pumpLetters = "YNX"; });
    EXPECT_TRUE(modK731::PumpNeedsInitialization(2)); // N after connecting again
    EXPECT_EQ(modQlon::PumpStatus, QStringLiteral("YNX"));
}

// ---- The list reader ------------------------------------------------------

struct ListCase {
    const char* name;
    QString list;
    QStringList items;
};

class SplitLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(SplitLists, GiveTheItemsThenTheEmptyText) {
    // The position counts from 1 and is moved on by the reader itself, so it has to live outside
    // the loop. Starting at 1 gives "12" as the first item, not "2".
    std::int32_t position = 1;
    QStringList items;
    // The bound turns a reader that never moves on into a failed comparison instead of an endless
    // loop.
    for (int guard = 0; guard < 20; ++guard) {
        const QString item = modK731::SplitList(GetParam().list, position);
        if (item.isEmpty())
            break;
        items << item;
    }
    EXPECT_EQ(items, GetParam().items);
    // Reading past the end must keep giving the empty text, so a caller may ask once too often.
    EXPECT_EQ(modK731::SplitList(GetParam().list, position), QString());
}

// The empty text means the end, so an empty item cannot be handed out and is skipped: "a,,b;;"
// gives a and b. Comma and semicolon both separate, and the last item needs no separator after it.
INSTANTIATE_TEST_SUITE_P(
    Pumps, SplitLists,
    ::testing::Values(ListCase{"EndedBySemicolon", "12,345,0;", {"12", "345", "0"}},
                      ListCase{"WithoutEnd", "12,345,0", {"12", "345", "0"}},
                      ListCase{"LeadingSeparator", ";a,b", {"a", "b"}},
                      ListCase{"EmptyItemsSkipped", "a,,b;;", {"a", "b"}},
                      ListCase{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

} // namespace
