// The simulated instrument's replies, byte for byte, and the state behind
// them, driven in-process with every delay at zero.

#include "SimulatorTesting.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using namespace sim;
using namespace simtest;

namespace {

// Gives each test its own connected instrument. SetUp makes the connection as host "c", so tests
// that need an unconnected instrument or other timing build their own Simulator instead.
class SimulatorTest : public testing::Test {
protected:
    void SetUp() override { Connect(simulator, link); }
    std::string exchange(const std::string& frames) { return Exchange(link, frames); }

    Simulator simulator{Timing::Fast()};
    // Declared after the simulator it refers to: members are built in this order and destroyed in
    // reverse, so the link does not outlive it.
    InProcessLink link{simulator};
};

// A reply holds address, type, payload and FFFF in brackets, then CR LF. A C2 payload is the
// two-digit hex parameter number, a result digit and the value: "0903130304B" is parameter 09,
// result 0, word 3130304B, which is K001 with K in the low byte. The result digit is 2 for a
// number that does not exist and 3 for too few words. A B6 payload is the instrument digit, the
// request's letter, the result digit, a letter such as X, an optional text and ';'.
struct ReplyCase {
    std::string request;
    std::string reply;
};

// Requests of a connected host and the exact replies of a factory-fresh
// instrument (serial number K001, tray in, lid closed, head at home).
const ReplyCase ReplyCases[] = {
    {Frame("How are you?", "B5", "t"), "(cB60t0X;FFFF)\r\n"},
    {Frame("Read Parameter:", "C1", "09"), "(cC20903130304BFFFF)\r\n"},
    // The number is echoed as the host wrote it, case included.
    {Frame("Read Parameter:", "C1", "0a"), "(cC20a000000922FFFF)\r\n"},
    {Frame("Read Parameter:", "C1", "3D"), "(cC23D200000000FFFF)\r\n"},
    {Frame("Write Parameter:", "C3", "13FFFFFFFF"), "(cC2130FFFFFFFFFFFF)\r\n"},
    {Frame("Write Parameter:", "C3", "0932314241"), "(cC209032314241FFFF)\r\n"},
    {Frame("Write Parameter:", "C3", "3D00000001"), "(cC23D200000000FFFF)\r\n"},
    // A record parameter takes six words; one word is refused, the record unchanged.
    {Frame("Write Parameter:", "C3", "1500000001"),
     "(cC21534D6E6B28746974536E69686361522067206F697400000000FFFF)\r\n"},
    {Frame("Read one word!", "F1", "0F00201"), "(cF20F002:00C0,FFFF)\r\n"},
    {Frame("Read one word!", "F1", "0F16001"), "(cF20F160:2B00,FFFF)\r\n"},
    {Frame("Write one word!", "F3", "0F1700048"), "(cF20F170:0048,FFFF)\r\n"},
    // The sensors cannot be written: the echo shows what they see.
    {Frame("Write one word!", "F3", "0F1600000"), "(cF20F160:2B00,FFFF)\r\n"},
    {Frame("Get #steps between photointerrupters!", "BG", "g"), "(cBHg09220479FFFF)\r\n"},
    {Frame("Clear Association table!", "BL", "z"), "(cB60z0X;FFFF)\r\n"},
    {Frame("Define Recipe:", "B1", "rDummy;MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;;"), "(cB60r0X;FFFF)\r\n"},
    {Frame("Define Recipe:", "B1", "rBad name;MD;"), "(cB60r2XBad recipe name;FFFF)\r\n"},
    {Frame("Append to Association:", "BM", "aA0Dummy; "), "(cB60a0X;FFFF)\r\n"},
    {Frame("Append to Association:", "BM", "aA13Dummy;"),
     "(cB60a2XBad association entry: A13Dummy;FFFF)\r\n"},
    {Frame("Start run!", "B3", "x"), "(cB60x2XAssociation table is empty;FFFF)\r\n"},
    {Frame("Send status!", "B5", "p"), "(cB60p0T;FFFF)\r\n"},
    // Frames that want no reply.
    {Frame("I'm still here.", "A4", ""), ""},
    {Frame("Cancel the recipe!", "B7", "@"), ""},
    {Frame("Stop the run!", "B7", "p"), ""},
    {Frame("Release motors!", "B9", "r"), ""},
    // Another host's frames are not answered while "c" holds the session.
    {Frame("How are you?", "B5", "t", 'd'), ""},
    // Unknown command texts are not answered.
    {Frame("How are you", "B5", "t"), ""},
};

// The fixture is built anew for each case, so the cases do not build on one another: the recipe
// defined and the entry appended in two of them are gone when "Start run!" finds its table empty.
class ReplyTest : public SimulatorTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, AnswersExactly) {
    EXPECT_EQ(exchange(GetParam().request), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(ConnectedHost, ReplyTest, testing::ValuesIn(ReplyCases));

// ---------------------------------------------------------------- identity

struct IdentityCase {
    std::string name;
    std::function<void(Simulator&)> setUp;
    std::string reply; // to the identity request of an unconnected host
    IdentityAsRead expected;
};

// What the reader should make of a reply in which only some fields vary. The factory reply splits
// as K731 model, 0100 boot, 030f firmware, 0201 softlogic, C board revision, K001 serial number, 0
// state, YYX pumps. Versions are read as first digit, second digit and last two, so 030f becomes
// 0.3.0f. The address is '@' because no host is connected.
IdentityAsRead Expect(char state, std::string serial, std::string pumpStatus, std::string pumps,
                      std::string firmware = "0.3.0f") {
    IdentityAsRead r;
    r.usable = true;
    r.address = '@';
    r.model = "K731";
    r.boot = "0.1.00";
    r.firmware = std::move(firmware);
    r.softlogic = "0.2.01";
    r.boardRevision = 'C';
    r.serialNumber = std::move(serial);
    r.state = state;
    r.pumpStatus = std::move(pumpStatus);
    r.pumpsInitialized = std::move(pumps);
    return r;
}

// The NoSerialNumber reply carries four zero bytes, so its string is built with an explicit length
// of 36; without it the text would end at the first zero. The literal is split after the zeros so
// that the state digit 0 is not taken into the last octal escape. The pump figure is 2 for YYX and
// for YNX, so it is not a count of the Y letters.
const IdentityCase IdentityCases[] = {
    {"Factory", [](Simulator&) {}, "(@A2K7310100030f0201CK0010YYXFFFF)\r\n",
     Expect('0', "K001", "YYX", "2")},
    {"PumpLetters", [](Simulator& s) { s.update([](Instrument& i) { i.pumpLetters = "YNX"; }); },
     "(@A2K7310100030f0201CK0010YNXFFFF)\r\n", Expect('0', "K001", "YNX", "2")},
    {"PumpCountDigit",
     [](Simulator& s) {
         // With a count field the reply has one digit where the three letters would be, so the
         // reader reports an empty pump status and the figure alone.
         s.update([](Instrument& i) {
             i.pumpField = PumpField::Count;
             i.pumpLetters = "YXX";
         });
     },
     "(@A2K7310100030f0201CK00101FFFF)\r\n", Expect('0', "K001", "", "1")},
    {"NoSerialNumber", [](Simulator& s) { s.setParameter(SerialNumberParameter, 0); },
     std::string("(@A2K7310100030f0201C\0\0\0\0"
                 "0YYXFFFF)\r\n",
                 36),
     Expect('0', "", "YYX", "2")},
    {"DamagedFirmware",
     [](Simulator& s) { s.update([](Instrument& i) { i.firmwareDamaged = true; }); },
     "(@A2K7310100%%0f0201CK0011YYXFFFF)\r\n", Expect('1', "K001", "YYX", "2", "%.%.0f")},
    {"DamagedSoftlogic",
     [](Simulator& s) { s.update([](Instrument& i) { i.softlogicDamaged = true; }); },
     "(@A2K7310100030f**01CK0011YYXFFFF)\r\n",
     [] {
         // Expect takes no softlogic argument, so the field is overwritten in a lambda that is
         // called on the spot.
         IdentityAsRead r = Expect('1', "K001", "YYX", "2");
         r.softlogic = "*.*.01";
         return r;
     }()},
    {"BootState", [](Simulator& s) { s.update([](Instrument& i) { i.bootState = true; }); },
     "(@A2K7310100030f0201CK0011YYXFFFF)\r\n", Expect('1', "K001", "YYX", "2")},
};

class IdentityTest : public testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityTest, ReplyReadsAsTheProgramReadsIt) {
    Simulator simulator;
    InProcessLink link(simulator);
    GetParam().setUp(simulator);
    const std::string reply = Exchange(link, WhoAreYou);
    EXPECT_EQ(reply, GetParam().reply);
    const IdentityAsRead read = ReadIdentity(reply);
    const IdentityAsRead& e = GetParam().expected;
    EXPECT_TRUE(read.usable);
    EXPECT_EQ(read.address, e.address);
    EXPECT_EQ(read.model, e.model);
    EXPECT_EQ(read.boot, e.boot);
    EXPECT_EQ(read.firmware, e.firmware);
    EXPECT_EQ(read.softlogic, e.softlogic);
    EXPECT_EQ(read.boardRevision, e.boardRevision);
    EXPECT_EQ(read.serialNumber, e.serialNumber);
    EXPECT_EQ(read.state, e.state);
    EXPECT_EQ(read.pumpStatus, e.pumpStatus);
    EXPECT_EQ(read.pumpsInitialized, e.pumpsInitialized);
}

// GoogleTest puts these names into the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Configurations, IdentityTest, testing::ValuesIn(IdentityCases),
                         [](const auto& info) { return info.param.name; });

TEST(Session, ConnectKeepsTheHostAndAnswersConnected) {
    Simulator simulator;
    InProcessLink link(simulator);
    Exchange(link, WhoAreYou);
    // The payload is a four-character version, a four-character host id and the host clock as
    // eight upper-case hex digits: 1903, oHIc, 67A1B2C3.
    const std::string reply = Exchange(link, Frame("Connect to me!", "A3", "1903oHIc67A1B2C3"));
    EXPECT_EQ(reply, "(cA2K7310100030f0201CK0013YYXFFFF)\r\n");
    const auto session = simulator.session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->hostId, "oHIc");
    EXPECT_EQ(session->version, "1903");
    EXPECT_EQ(session->hostClock, 0x67A1B2C3u);
    // Connected: the identity request is answered with the host's address and state 3.
    EXPECT_EQ(ReadIdentity(Exchange(link, WhoAreYou)).address, 'c');
    EXPECT_EQ(ReadIdentity(Exchange(link, WhoAreYou)).state, '3');
    EXPECT_TRUE(simulator.violations().empty());
}

TEST(Session, AConnectRequestTheInstrumentCannotReadIsNotAnswered) {
    const std::string bad[] = {
        Frame("Connect to me!", "A3", "1903oHId67A1B2C3"), // host id of another address
        Frame("Connect to me!", "A3", "1903oHIc67a1b2c3"), // clock not in upper case
        Frame("Connect to me!", "A3", "oHIc67A1B2C3"),     // no version
        Frame("Connect to me!", "A3", "1903oHIc"),         // no clock
    };
    for (const std::string& frame : bad) {
        // A new simulator for each request keeps the violation count at exactly one.
        Simulator simulator;
        InProcessLink link(simulator);
        EXPECT_EQ(Exchange(link, frame), "") << frame;
        EXPECT_FALSE(simulator.session());
        EXPECT_EQ(simulator.violations().size(), 1u) << frame;
    }
}

TEST(Session, NothingButIdentityAndConnectIsAnsweredWithoutASession) {
    Simulator simulator;
    InProcessLink link(simulator);
    EXPECT_EQ(Exchange(link, Frame("Read Parameter:", "C1", "09")), "");
    EXPECT_EQ(Exchange(link, Frame("How are you?", "B5", "t")), "");
    EXPECT_EQ(simulator.received().size(), 2u);
}

TEST(Session, AnotherHostCannotConnectWhileOneHoldsTheSession) {
    Simulator simulator;
    InProcessLink link(simulator);
    Exchange(link, ConnectToMe());
    // Address and host id agree here, so the held session is the reason for the silence.
    EXPECT_EQ(Exchange(link, ConnectToMe('d', "oHId")), "");
    EXPECT_EQ(simulator.session()->address, 'c');
}

TEST_F(SimulatorTest, GoodbyeEndsTheSession) {
    const std::string reply = exchange(Frame("Goodbye", "A6", ""));
    // Goodbye is itself answered with an identity reply, already in state 0.
    EXPECT_EQ(ReadIdentity(reply).state, '0');
    EXPECT_FALSE(simulator.session());
    EXPECT_EQ(ReadIdentity(exchange(WhoAreYou)).address, '@');
    EXPECT_EQ(exchange(Frame("How are you?", "B5", "t")), "");
}

TEST(Session, KeepAlivesAreLoggedWithTheirArrivalTimes) {
    Simulator simulator;
    InProcessLink link(simulator);
    Connect(simulator, link);
    const TimePoint start = link.now();
    for (int tick : {28, 28, 14}) {
        // The link's clock is moved by hand, so arrival times come out exact and can be compared
        // for equality.
        link.advance(std::chrono::seconds(tick));
        link.write(Frame("I'm still here.", "A4", ""));
    }
    const auto arrivals = simulator.keepAlives();
    ASSERT_EQ(arrivals.size(), 3u);
    EXPECT_EQ(arrivals[0] - start, std::chrono::seconds(28));
    EXPECT_EQ(arrivals[1] - arrivals[0], std::chrono::seconds(28));
    EXPECT_EQ(arrivals[2] - arrivals[1], std::chrono::seconds(14));
}

TEST(Session, AHostNotHeardFromForTooLongLosesItsSession) {
    Timing timing = Timing::Fast();
    timing.sessionLapse = std::chrono::seconds(60);
    Simulator simulator(timing);
    InProcessLink link(simulator);
    Connect(simulator, link);
    link.advance(std::chrono::seconds(50));
    link.write(Frame("I'm still here.", "A4", ""));
    // The connection is 100 seconds old at the next request, past the 60 allowed, but the
    // keep-alive at 50 restarted the count. The 61 seconds of silence further down then end the
    // session.
    link.advance(std::chrono::seconds(50));
    EXPECT_EQ(ReadIdentity(Exchange(link, WhoAreYou)).state, '3') << "the keep-alive renewed it";
    link.advance(std::chrono::seconds(61));
    const IdentityAsRead lapsed = ReadIdentity(Exchange(link, WhoAreYou));
    EXPECT_EQ(lapsed.address, '@');
    // A lapsed session reads as state 2, where Goodbye leaves 0.
    EXPECT_EQ(lapsed.state, '2');
}

// ---------------------------------------------------------------- parameters

TEST_F(SimulatorTest, RecordParameterTravelsAsSixWords) {
    const Record record = MakeRecord(3.0f, "Maintenance Done", 1700000000);
    // Numbers on the wire are hex and those in the calls are decimal: 16 in the frame is record
    // 22. Six words of eight digits give the 48 checked below.
    std::string words;
    for (std::uint32_t w : record)
        words += Hex(w, 8);
    EXPECT_EQ(words.size(), 48u);
    EXPECT_EQ(exchange(Frame("Write Parameter:", "C3", "16" + words)),
              "(cC2160" + words + "FFFF)\r\n");
    EXPECT_EQ(simulator.record(22), record);
    EXPECT_EQ(exchange(Frame("Read Parameter:", "C1", "16")), "(cC2160" + words + "FFFF)\r\n");
    // "Maintenance Done": "M" in the low byte of word 1.
    EXPECT_EQ(record[1] & 0xFF, 0x4Du);
}

TEST_F(SimulatorTest, FloatParametersHoldFloatBits) {
    for (int number : {0, 6, 7, 12, 13, 19})
        EXPECT_EQ(TypeOf(number), ParameterType::Float) << number;
    // The value 3F800000 is 1.0 as an IEEE single.
    EXPECT_EQ(exchange(Frame("Read Parameter:", "C1", "00")), "(cC200"
                                                              "03F800000FFFF)\r\n");
    EXPECT_EQ(FloatOf(simulator.parameter(12)), 10.0f);
}

TEST(Parameters, SurviveAPowerCycle) {
    Simulator simulator;
    InProcessLink link(simulator);
    Connect(simulator, link);
    // Wire number 12 is parameter 18, not the float parameter 12 read in the test above.
    Exchange(link, Frame("Write Parameter:", "C3", "120000070A"));
    simulator.powerCycle();
    EXPECT_FALSE(simulator.session());
    // The power cycle ended the session, and reads are answered only within one.
    Connect(simulator, link);
    EXPECT_EQ(Exchange(link, Frame("Read Parameter:", "C1", "12")), "(cC21200000070AFFFF)\r\n");
}

// The power switch: off, nothing is answered and nothing queued goes out,
// not even to a new host's identity request; on, the instrument starts
// afresh (no session, tray in, pumps to initialize) with what was written.
TEST(PowerSwitch, OffIsSilentAndOnKeepsWhatWasWritten) {
    Simulator simulator;
    InProcessLink link(simulator);
    Connect(simulator, link);
    Exchange(link, Frame("Write Parameter:", "C3", "0B00000014"));
    link.write(Frame("Eject the tray!", "B7", "e")); // replies queued as the power goes
    simulator.powerOff();
    EXPECT_TRUE(simulator.poweredOff());
    EXPECT_FALSE(simulator.session());
    EXPECT_EQ(link.readAll(), "");
    EXPECT_EQ(Exchange(link, WhoAreYou), "");
    EXPECT_EQ(Exchange(link, ConnectToMe()), "");
    EXPECT_EQ(Exchange(link, Frame("Read Parameter:", "C1", "0B")), "");
    EXPECT_NE(simulator.state(Clock::now()).find("power: off"), std::string::npos);

    simulator.powerOn();
    EXPECT_FALSE(simulator.poweredOff());
    EXPECT_EQ(Exchange(link, Frame("Read Parameter:", "C1", "0B")), "")
        << "no session survives the power";
    EXPECT_EQ(ReadIdentity(Exchange(link, WhoAreYou)).serialNumber, "K001");
    Exchange(link, ConnectToMe());
    EXPECT_EQ(Exchange(link, Frame("Read Parameter:", "C1", "0B")), "(cC20B000000014FFFF)\r\n");
    EXPECT_EQ(simulator.instrument().tray, TrayPosition::Retracted);
    EXPECT_EQ(simulator.instrument().pumpLetters, "NNX");
    simulator.powerOn();
    EXPECT_TRUE(simulator.session()) << "switching on what is on changes nothing";
}

TEST(Parameters, LiveInTheirFileAcrossSimulators) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // file; the removal below clears one left by an earlier process with the same id.
    const auto path = std::filesystem::temp_directory_path() /
                      ("corvida-sim-parameters-" + std::to_string(::getpid()) + ".txt");
    std::filesystem::remove(path);
    {
        // The block ends this simulator's life before the next one opens the file, so the values
        // can only come from there.
        Simulator simulator(Timing::Fast(), path.string());
        InProcessLink link(simulator);
        Connect(simulator, link);
        Exchange(link, Frame("Write Parameter:", "C3", "0A00000400"));
        simulator.setRecord(30, MakeRecord(1.5f, "Reagent", 42));
    }
    {
        Simulator simulator(Timing::Fast(), path.string());
        EXPECT_EQ(simulator.parameter(10), 0x400u);
        EXPECT_EQ(simulator.record(30), MakeRecord(1.5f, "Reagent", 42));
    }
    // 3D is 61, a number no parameter has, and the constructor refuses a file that holds it. The
    // temporary stream is closed at the end of this statement, so the line is in the file before
    // the next statement reads it.
    std::ofstream(path, std::ios::app) << "3D 00000000\n";
    EXPECT_THROW(Simulator(Timing::Fast(), path.string()), std::runtime_error);
    std::filesystem::remove(path);
}

TEST(Parameters, AnErasedRecordIsRefusedUntilWritten) {
    Simulator simulator;
    InProcessLink link(simulator);
    Connect(simulator, link);
    const Record factory = simulator.record(23);
    // Erasure is kept apart from the words: record() still returns them, while the wire answers
    // result 4 and a single zero word in place of six. Writing the record clears the mark.
    simulator.eraseRecord(23);
    EXPECT_EQ(simulator.record(23), factory) << "the words stay as they were";
    EXPECT_EQ(Exchange(link, Frame("Read Parameter:", "C1", "17")), "(cC217400000000FFFF)\r\n");
    EXPECT_EQ(Exchange(link, Frame("Read Parameter:", "C1", "16")).substr(0, 7), "(cC2160");
    simulator.powerCycle();
    Connect(simulator, link);
    EXPECT_EQ(Exchange(link, Frame("Read Parameter:", "C1", "17")), "(cC217400000000FFFF)\r\n")
        << "erased flash stays erased";
    std::string words;
    for (std::uint32_t w : MakeRecord(2.0f, "Written", 7))
        words += Hex(w, 8);
    Exchange(link, Frame("Write Parameter:", "C3", "17" + words));
    EXPECT_EQ(Exchange(link, Frame("Read Parameter:", "C1", "17")),
              "(cC2170" + words + "FFFF)\r\n");
    EXPECT_THROW(simulator.eraseRecord(19), std::out_of_range);
}

TEST(Parameters, WordsAndRecordsAreNotMixedUp) {
    Simulator simulator;
    // Word and record access each refuse the other's numbers: 22 is a record, 19 a float word. 61
    // is neither.
    EXPECT_THROW(simulator.parameter(22), std::out_of_range);
    EXPECT_THROW(simulator.setParameter(61, 0), std::out_of_range);
    EXPECT_THROW(simulator.record(19), std::out_of_range);
    EXPECT_EQ(TypeOf(22), ParameterType::Record);
    EXPECT_EQ(TypeOf(9), ParameterType::Text);
}

TEST(Parameters, NameAndTextPacking) {
    // The first character goes into the low byte: A is 41, B is 42, 1 is 31 and 2 is 32, hence
    // 32314241. Short text is filled up with spaces, 20, in the high bytes.
    EXPECT_EQ(TextWord("AB12"), 0x32314241u);
    EXPECT_EQ(TextWord("12"), 0x20203231u);
    EXPECT_EQ(WordText(0x32314241u), "AB12");
    const Record deleted = DeletedRecord(5);
    // BF800000 is -1.0 as a single; a deleted record has this value, a name of spaces, and in word
    // 5 the number passed in.
    EXPECT_EQ(deleted[0], 0xBF800000u);
    EXPECT_EQ(deleted[1], 0x20202020u);
    EXPECT_EQ(deleted[5], 5u);
}

// ---------------------------------------------------------------- words

TEST_F(SimulatorTest, PhotointerruptersFollowLidTrayAndHead) {
    // Starting from 2B00 the word can be read by digit. The first is 2 with the head at home and 1
    // away from it. The second adds 3 for a closed lid to 8 for a tray in, 4 for a tray out or 0
    // in between. An open lid thus gives 28, and a tray out with the head away 17.
    const auto peek = [&] { return exchange(Frame("Read one word!", "F1", "0F16001")); };
    simulator.update([](Instrument& i) { i.lidClosed = false; });
    EXPECT_EQ(peek(), "(cF20F160:2800,FFFF)\r\n");
    simulator.update([](Instrument& i) {
        i.lidClosed = true;
        i.tray = TrayPosition::Ejected;
        i.headAtHome = false;
    });
    EXPECT_EQ(peek(), "(cF20F160:1700,FFFF)\r\n");
}

TEST_F(SimulatorTest, SupplyVoltagesReadThroughTheConverter) {
    // Channel code, and the volts the board test makes of the raw reading.
    const struct {
        int code;
        double volts;
        bool negative;
    } channels[] = {{80, 2.5, false},  {88, 3.3, false},   {96, 12.0, false},
                    {104, 5.0, false}, {112, 11.5, false}, {120, -9.0, true}};
    for (const auto& c : channels) {
        exchange(
            Frame("Write one word!", "F3", "0F170" + Hex(static_cast<std::uint32_t>(c.code), 4)));
        const std::string reply = exchange(Frame("Read one word!", "F1", "0F17201"));
        ASSERT_EQ(reply.substr(0, 10), "(cF20F172:") << reply;
        const auto raw = static_cast<std::int16_t>(*ParseHex(reply.substr(10, 4)));
        // One count is 3.66666 mV, so 2.5 V is read as about 682 counts. The negative supply has
        // its own scale of 3.05 mV and is sent as a positive number, -9 V being 2951 counts. The
        // 0.01 V tolerance leaves room for rounding to whole counts.
        const double volts = c.negative ? -(raw * 3.05 / 1000) : raw * 3.66666 / 1000;
        EXPECT_NEAR(volts, c.volts, 0.01) << c.code;
    }
}

// Each pass over the channels (the converter switched to its first channel
// from another) takes the next set of supplies; a repeated selection of the
// first channel stays in its pass. A raw word stands for a channel whatever
// its supply.
TEST_F(SimulatorTest, SupplyPassesAdvanceAtTheFirstChannelAndRawWordsOverride) {
    const auto read = [&](int code) {
        exchange(
            Frame("Write one word!", "F3", "0F170" + Hex(static_cast<std::uint32_t>(code), 4)));
        const std::string reply = exchange(Frame("Read one word!", "F1", "0F17201"));
        return reply.substr(10, 4);
    };
    simulator.update([](Instrument& i) {
        i.supplyPasses = {{2.2, 3.3, 12.0, 5.0, 11.5, -9.0}, {2.19, 3.3, 12.0, 5.0, 11.5, -9.0}};
        // Entry 1 is the second channel, code 88; its supply of 3.3 V shows again as 0384, 900
        // counts, after the reset.
        i.supplyRaw[1] = 0x8000;
    });
    EXPECT_EQ(read(80), "0258") << "2.2 V is 600 counts";
    EXPECT_EQ(read(80), "0258") << "the same pass";
    EXPECT_EQ(read(88), "8000");
    // Coming back from 88 starts the second pass: 2.19 V is 597 counts, hex 0255.
    EXPECT_EQ(read(80), "0255") << "2.19 V";
    EXPECT_EQ(read(120), "0B87");
    EXPECT_EQ(read(80), "0255") << "no sets left: the last stays";
    // Sets are removed as they are taken, so the list is empty while the last one stays in force.
    EXPECT_TRUE(simulator.instrument().supplyPasses.empty());
    simulator.update([](Instrument& i) { i.supplyRaw[1].reset(); });
    EXPECT_EQ(read(88), "0384");
}

// ---------------------------------------------------------------- status and motion

TEST_F(SimulatorTest, EjectReportsMovingThenDoneAndMovesTheTray) {
    // Instrument digit 4 goes with the moving tray and 3 with the final report. With delays at
    // zero one exchange collects the whole motion.
    EXPECT_EQ(exchange(Frame("Eject the tray!", "B7", "e")),
              "(cB64e1XTray moving;FFFF)\r\n(cB64e1XTray moving;FFFF)\r\n(cB63e0X;FFFF)\r\n");
    EXPECT_EQ(simulator.instrument().tray, TrayPosition::Ejected);
    // The same command brings the tray back in: it toggles.
    exchange(Frame("Eject the tray!", "B7", "e"));
    EXPECT_EQ(simulator.instrument().tray, TrayPosition::Retracted);
}

TEST_F(SimulatorTest, AStuckTrayReportsRequestSeven) {
    simulator.update([](Instrument& i) { i.trayStuck = true; });
    EXPECT_EQ(exchange(Frame("Eject the tray!", "B7", "e")),
              "(cB64e1XTray moving;FFFF)\r\n(cB60e7XTray mechanism stuck;FFFF)\r\n");
    EXPECT_EQ(simulator.instrument().tray, TrayPosition::Retracted);
}

TEST(Motion, TrayReportsComeAtTheTrayPaceAndTheTrayIsBetweenSensorsMeanwhile) {
    Timing timing = Timing::Fast();
    // Full scale makes the 500 ms steps count on the link's clock: reports at 0, 500 and 1000 ms.
    // Reading at 499 ms and again 1 ms later pins the step down to the millisecond.
    timing.scale = 1.0;
    timing.replyLatency = milliseconds(0);
    timing.trayStep = milliseconds(500);
    Simulator simulator(timing);
    InProcessLink link(simulator);
    Connect(simulator, link);
    link.write(Frame("Eject the tray!", "B7", "e"));
    EXPECT_EQ(link.read(), "(cB64e1XTray moving;FFFF)\r\n");
    link.write(Frame("How are you?", "B5", "t"));
    EXPECT_EQ(link.read(), "(cB64t0X;FFFF)\r\n") << "busy while moving";
    link.advance(milliseconds(499));
    EXPECT_EQ(link.read(), "");
    link.advance(milliseconds(1));
    EXPECT_EQ(link.read(), "(cB64e1XTray moving;FFFF)\r\n");
    link.write(Frame("Read one word!", "F1", "0F16001"));
    EXPECT_EQ(link.read(), "(cF20F160:2300,FFFF)\r\n") << "between the tray's sensors";
    link.advance(milliseconds(500));
    EXPECT_EQ(link.read(), "(cB63e0X;FFFF)\r\n");
    EXPECT_EQ(Exchange(link, Frame("Read one word!", "F1", "0F16001")), "(cF20F160:2700,FFFF)\r\n");
}

TEST_F(SimulatorTest, ReleasedMotorsReportRequestOneUntilReleased) {
    exchange(Frame("Release motors!", "B9", "r"));
    // The poll carries r, the letter of the release command, in place of the t used elsewhere. Two
    // polls are answered as busy and the third as done, so their number and order matter.
    const std::string poll = Frame("How are you?", "B5", "r");
    EXPECT_EQ(exchange(poll), "(cB64r1X;FFFF)\r\n");
    EXPECT_EQ(exchange(poll), "(cB64r1X;FFFF)\r\n");
    EXPECT_EQ(exchange(poll), "(cB60r0X;FFFF)\r\n");
}

TEST_F(SimulatorTest, MotorCalibrationsAcknowledgeThenReportThenFinish) {
    simulator.update([](Instrument& i) { i.measuredHeadCalibration = 0x0123; });
    EXPECT_EQ(exchange(Frame("Read motor calibrations!", "BA", "c")),
              "(cB65c1X;FFFF)\r\n(cBIc01230395FFFF)\r\n(cB63c0X;FFFF)\r\n");
}

// ---------------------------------------------------------------- recipes, association, run

TEST_F(SimulatorTest, RecipesAreStoredUnderTheirNames) {
    // The name runs to the first ';' and the last ';' closes the whole text, so the stored recipe
    // has one fewer. The second definition replaces the first, and the refused one in between is
    // not stored, which leaves a single entry.
    exchange(Frame("Define Recipe:", "B1", "rDarkCurrent;MD;RA,D,1s,1;;"));
    // A text without its final ';' is one the instrument cannot run.
    EXPECT_EQ(exchange(Frame("Define Recipe:", "B1", "rRecipe;MP;Rk,P,100m,10;")),
              "(cB60r2XToken not terminated 2: Rk,P,100m,10;FFFF)\r\n");
    exchange(Frame("Define Recipe:", "B1", "rDarkCurrent;MD;RA,D,2s,1;;"));
    const auto recipes = simulator.recipes();
    ASSERT_EQ(recipes.size(), 1u);
    EXPECT_EQ(recipes.at("DarkCurrent"), "MD;RA,D,2s,1;");
}

TEST_F(SimulatorTest, AssociationTableKeepsAppendOrderAndRefusesBadAppendsWhole) {
    exchange(
        Frame("Append to Association:", "BM", "aA0Dummy; A0DarkCurrent; A1Recipe; A12TrayTagUp;"));
    exchange(Frame("Append to Association:", "BM", "aX0PumpOnly; "));
    // B1Recipe is a valid entry but is missing from the table below, as one bad entry refuses the
    // whole append. A well may appear more than once, as A0 does.
    EXPECT_EQ(exchange(Frame("Append to Association:", "BM", "aB1Recipe; X3PumpOnly; ")),
              "(cB60a2XBad association entry: X3PumpOnly;FFFF)\r\n");
    exchange(Frame("Append to Association:", "BM", "aH0HeadTagUp;"));
    const auto table = simulator.associationTable();
    std::string order;
    for (const auto& e : table)
        order += e.row + std::to_string(e.column) + e.recipe + " ";
    EXPECT_EQ(order, "A0Dummy A0DarkCurrent A1Recipe A12TrayTagUp X0PumpOnly H0HeadTagUp ");
    EXPECT_EQ(exchange(Frame("Clear Association table!", "BL", "z")), "(cB60z0X;FFFF)\r\n");
    EXPECT_TRUE(simulator.associationTable().empty());
}

TEST_F(SimulatorTest, StartRunNeedsEveryNamedRecipe) {
    exchange(Frame("Define Recipe:", "B1", "rDummy;MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;;"));
    exchange(Frame("Append to Association:", "BM", "aA0Dummy; A1Recipe;"));
    // Dummy is defined, so the error names only Recipe. The refused start leaves the table as it
    // was, and the second start runs with it unchanged.
    EXPECT_EQ(exchange(Frame("Start run!", "B3", "x")),
              "(cB60x2XRecipe not defined: Recipe;FFFF)\r\n");
    exchange(Frame("Define Recipe:", "B1", "rRecipe;MP;Rk,P,100m,10;;"));
    // Acknowledged as running (REQUEST 1, INSTRUMENT 5), then executed and ended.
    const std::string run = exchange(Frame("Start run!", "B3", "x"));
    EXPECT_EQ(run.substr(0, 16), "(cB65x1X;FFFF)\r\n");
    EXPECT_TRUE(run.ends_with("(cB64x0XCollection complete;FFFF)\r\n(cB63x0X;FFFF)\r\n")) << run;
    const auto runs = simulator.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].association.size(), 2u);
    EXPECT_EQ(runs[0].recipes.size(), 2u);
}

TEST(Run, StopEndsARunWithRequestNine) {
    Timing timing = Timing::Fast();
    timing.scale = 1.0;
    timing.replyLatency = milliseconds(0);
    // With an interval of 0 no periodic status reports come between the replies checked here.
    timing.statusInterval = milliseconds(0);
    Simulator simulator(timing);
    InProcessLink link(simulator);
    Connect(simulator, link);
    // The ten-second step keeps the run going, as this test never advances the clock itself.
    link.write(Frame("Define Recipe:", "B1", "rDummy;T10s,1;W1;Xx;;"));
    link.write(Frame("Append to Association:", "BM", "aT0Dummy;"));
    // Takes the replies to the two requests above off the link, so that the next read begins with
    // the run.
    link.read();
    link.write(Frame("Start run!", "B3", "x"));
    EXPECT_EQ(link.read(), "(cB65x1X;FFFF)\r\n");
    link.write(Frame("How are you?", "B5", "t"));
    EXPECT_EQ(link.read(), "(cB65t0X;FFFF)\r\n");
    link.write(Frame("Define Recipe:", "B1", "rOther;Xx;;"));
    EXPECT_EQ(link.read(), "(cB65r2XRun in progress;FFFF)\r\n");
    link.write(Frame("Stop the run!", "B7", "p"));
    // readAll also collects what is scheduled for later, so the run's own end report would show up
    // here if it were still queued.
    EXPECT_EQ(link.readAll(), "(cB63p9XRun stopped by the host;FFFF)\r\n")
        << "the run's own end is withdrawn";
    EXPECT_FALSE(simulator.runInProgress(link.now()));
}

TEST(Run, PowerCycleForgetsRecipesTableAndPumpInitialization) {
    Simulator simulator;
    InProcessLink link(simulator);
    Connect(simulator, link);
    Exchange(link, Frame("Define Recipe:", "B1", "rDummy;Xx;;"));
    Exchange(link, Frame("Append to Association:", "BM", "aT0Dummy;"));
    // Unlike the parameters, which survive a power cycle, recipes and table are held only while
    // the power is on.
    simulator.powerCycle();
    EXPECT_TRUE(simulator.recipes().empty());
    EXPECT_TRUE(simulator.associationTable().empty());
    EXPECT_EQ(simulator.instrument().pumpLetters, "NNX");
}

} // namespace
