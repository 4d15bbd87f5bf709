// Faults on demand: each rule changes exactly the reply it names.

#include "SimulatorTesting.h"

#include <gtest/gtest.h>

using namespace sim;
using namespace simtest;

namespace {

// Pairs one fault rule with one request and the exact bytes that must come back. Each case runs on
// a fresh, connected simulator in FaultTest, while FaultRules below covers what takes several
// exchanges: counted rules, payload prefixes, delays and hang-ups. An empty reply means that
// nothing at all is sent.
struct FaultCase {
    std::string name;
    Fault fault;
    std::string request;
    std::string reply;
};

// The undisturbed reply to this read is "(cC20903130304BFFFF)": number 09, status 0, then eight
// digits of value. The cases below differ from it in one of these parts.
const std::string ReadSerial = Frame("Read Parameter:", "C1", "09");
const std::string Status = Frame("How are you?", "B5", "t");
const std::string Eject = Frame("Eject the tray!", "B7", "e");
const std::string PeekRevision = Frame("Read one word!", "F1", "0F00201");

// A wrong number is one higher, 09 becoming 0A, and a wrong value has its lowest bit turned over:
// FFFFFFFF becomes FFFFFFFE and 00C0 becomes 00C1. An eject is answered by three reports, and
// onReply counts them from 0, so onReply(0) alters only the first and onReply(2) drops only the
// last. ShortReply keeps the parameter number but loses status, value and trailer.
const FaultCase FaultCases[] = {
    {"SilenceEverything", Fault::Silence(), ReadSerial, ""},
    {"SilenceOneType", Fault::Silence().on("B5"), ReadSerial, "(cC20903130304BFFFF)\r\n"},
    {"WrongParameterNumber", Fault::WrongNumberEcho().on("C1"), ReadSerial,
     "(cC20A03130304BFFFF)\r\n"},
    {"WrongParameterValue", Fault::WrongValueEcho().on("C3"),
     Frame("Write Parameter:", "C3", "13FFFFFFFF"), "(cC2130FFFFFFFEFFFF)\r\n"},
    {"ParameterErrorStatus", Fault::ReplyStatus('2').on("C1"), ReadSerial,
     "(cC20923130304BFFFF)\r\n"},
    {"RequestStatusNine", Fault::RequestStatus('9').on("B5"), Status, "(cB60t9X;FFFF)\r\n"},
    {"InstrumentStatus", Fault::InstrumentStatus('4').on("B5"), Status, "(cB64t0X;FFFF)\r\n"},
    {"WrongTag", Fault::WrongTag().on("B5"), Status, "(cB60u0X;FFFF)\r\n"},
    {"StatusText", Fault::StatusText("Lamp failure").on("B5"), Status,
     "(cB60t0XLamp failure;FFFF)\r\n"},
    {"StuckOnTheFirstReport", Fault::RequestStatus('7').on("B7").matching("e").onReply(0), Eject,
     "(cB64e7XTray moving;FFFF)\r\n(cB64e1XTray moving;FFFF)\r\n(cB63e0X;FFFF)\r\n"},
    {"FinalReportLost", Fault::Silence().on("B7").onReply(2), Eject,
     "(cB64e1XTray moving;FFFF)\r\n(cB64e1XTray moving;FFFF)\r\n"},
    {"ShortReply", Fault::ShortReply().on("C1"), ReadSerial, "(cC209)\r\n"},
    {"MalformedReply", Fault::RawReply("(cC2zz)\r\n").on("C1"), ReadSerial, "(cC2zz)\r\n"},
    {"OtherHost", Fault::OtherHost('Z').on("F1"), PeekRevision, "(ZF20F002:00C0,FFFF)\r\n"},
    {"WrongWordAddress", Fault::WrongNumberEcho().on("F1"), PeekRevision,
     "(cF20F003:00C0,FFFF)\r\n"},
    {"WrongWord", Fault::WrongValueEcho().on("F1"), PeekRevision, "(cF20F002:00C1,FFFF)\r\n"},
    {"CheckpointBeforeTheReply", Fault::FrameBefore("(cBNA01Recipe;qFFFF)\r\n").on("C1"),
     ReadSerial, "(cBNA01Recipe;qFFFF)\r\n(cC20903130304BFFFF)\r\n"},
};

// The simulator must be declared before the link, which is built from it; members are constructed
// in order of declaration and destroyed in reverse.
class FaultTest : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { Connect(simulator, link); }
    Simulator simulator;
    InProcessLink link{simulator};
};

TEST_P(FaultTest, ChangesTheReply) {
    // Added after SetUp has connected, so that a rule such as SilenceEverything cannot swallow the
    // connection's own frames.
    simulator.addFault(GetParam().fault);
    EXPECT_EQ(Exchange(link, GetParam().request), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, testing::ValuesIn(FaultCases),
                         [](const auto& info) { return info.param.name; });

// Same connected pair as FaultTest, but without a parameter: each test adds its own rules and can
// send several requests in a row.
class FaultRules : public testing::Test {
protected:
    void SetUp() override { Connect(simulator, link); }
    std::string exchange(const std::string& frames) { return Exchange(link, frames); }
    Simulator simulator;
    InProcessLink link{simulator};
};

// Silence drops the request itself, not just its reply: parameter 0A, which is 10 in decimal,
// keeps its value. The rule is used up after once(), so the repeated write goes through.
TEST_F(FaultRules, ASilencedRequestIsNotHeardAtAll) {
    simulator.addFault(Fault::Silence().on("C3").once());
    EXPECT_EQ(exchange(Frame("Write Parameter:", "C3", "0A00000001")), "");
    EXPECT_EQ(simulator.parameter(10), 2338u) << "the write did not happen";
    EXPECT_EQ(exchange(Frame("Write Parameter:", "C3", "0A00000001")), "(cC20A000000001FFFF)\r\n");
}

TEST_F(FaultRules, WrongEchoesForAsManyRequestsAsAsked) {
    // The count goes by matching requests: the first two writes of 2 are echoed as 3, the third
    // correctly.
    simulator.addFault(Fault::WrongValueEcho().on("C3").times(2));
    const std::string write = Frame("Write Parameter:", "C3", "0A00000002");
    EXPECT_EQ(exchange(write), "(cC20A000000003FFFF)\r\n");
    EXPECT_EQ(exchange(write), "(cC20A000000003FFFF)\r\n");
    EXPECT_EQ(exchange(write), "(cC20A000000002FFFF)\r\n");
}

TEST_F(FaultRules, PayloadPrefixNarrowsTheRule) {
    // The prefix is compared with the payload, here the parameter number, so reads of 11 pass
    // while reads of 12 go unanswered until clearFaults.
    simulator.addFault(Fault::Silence().on("C1").matching("12"));
    EXPECT_EQ(exchange(Frame("Read Parameter:", "C1", "12")), "");
    EXPECT_EQ(exchange(Frame("Read Parameter:", "C1", "11")), "(cC21100000000AFFFF)\r\n");
    simulator.clearFaults();
    EXPECT_EQ(exchange(Frame("Read Parameter:", "C1", "12")), "(cC212000000002FFFF)\r\n");
}

TEST_F(FaultRules, DelayHoldsTheReplyBack) {
    simulator.addFault(Fault::Delay(milliseconds(1500)).on("B5"));
    // Write, advance and read are called singly here to keep the time in the test's hands: nothing
    // may be there at 1499 ms, and the reply must be there at exactly 1500 ms.
    link.write(Status);
    link.advance(milliseconds(1499));
    EXPECT_EQ(link.read(), "");
    link.advance(milliseconds(1));
    EXPECT_EQ(link.read(), "(cB60t0X;FFFF)\r\n");
}

TEST_F(FaultRules, HangUpOnARequestDropsTheLine) {
    simulator.addFault(Fault::HangUp().on("C1"));
    // A request of another type passes first, showing that the rule waits for its C1 and does not
    // cut the line when it is added.
    EXPECT_EQ(exchange(Status), "(cB60t0X;FFFF)\r\n");
    EXPECT_EQ(exchange(ReadSerial), "");
    EXPECT_TRUE(link.hungUp());
}

// No request is sent and no time advanced before the read. The frame bears address 'd' and arrives
// unaltered, so injected text is not fitted to the session.
TEST_F(FaultRules, InjectedFramesGoOutAtOnce) {
    simulator.inject("(dC209000000001FFFF)\r\n");
    EXPECT_EQ(link.read(), "(dC209000000001FFFF)\r\n");
}

} // namespace
