// Host ids, the frames the program writes, the receivers' search and removal
// rules, the receive buffer's bound and waiting.
#include "LinkTestSupport.h"
#include "core/frmMain.h"
#include "link/modQlon.h"
#include "runtime/Clock.h"
#include "serial/CommControl.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <limits>

using namespace linktest;

namespace {

// A test case pairs the GUID's first field, read as a signed 32-bit number, with the four letters
// expected from it. An empty optional stands for a GUID that gave no number; that case expects the
// fixed id "host".
struct HostIdCase {
    std::optional<std::int32_t> field;
    const char* id;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of HostIdCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const HostIdCase& c, std::ostream* os) {
    *os << (c.field ? std::to_string(*c.field) : "none");
}

class HostIdTest : public ::testing::TestWithParam<HostIdCase> {};

// The sign of the field plays no part: 305419896 and its negative must give the same id.
TEST_P(HostIdTest, MadeFromTheGuidsFirstField) {
    EXPECT_EQ(modQlon::MakeHostId(GetParam().field), QString::fromLatin1(GetParam().id));
}

// The letters come out last to first, each a remainder by 52, with A to Z for 0 to 25 and a to z
// for 26 to 51. The quotient that goes on is rounded, not cut: 78 leaves 26, an "a", and 78 / 52 =
// 1.5 goes on as 2, a "C". Cutting would give "AABa". The same rounding gives the "s" of "lsmY",
// where 794187.73 goes on as 794188, whose remainder is 44.
INSTANTIATE_TEST_SUITE_P(
    Examples, HostIdTest,
    ::testing::Values(HostIdCase{305419896, "oHIc"}, HostIdCase{-305419896, "oHIc"},
                      HostIdCase{78, "AACa"}, HostIdCase{std::nullopt, "host"},
                      HostIdCase{0, "AAAA"},
                      // 52^4: the quotient leaves four letters "A", the rest is lost.
                      HostIdCase{7311616, "AAAA"},
                      // The most negative field has no 32-bit absolute value:
                      // 2147483648 = 41297762 x 52 + 24, and so on.
                      HostIdCase{std::numeric_limits<std::int32_t>::min(), "lsmY"},
                      HostIdCase{std::numeric_limits<std::int32_t>::max(), "lsmX"},
                      HostIdCase{-std::numeric_limits<std::int32_t>::max(), "lsmX"}));

// EnsureHostId keeps an id that is already set and fills in one that is empty. In both cases it
// derives the marker, an opening bracket and the id's last letter, which outgoing frames carry and
// the receivers look for.
TEST(HostId, MarkerIsTheLastLetter) {
    modQlon::HostId = QStringLiteral("host");
    modQlon::EnsureHostId();
    EXPECT_EQ(modQlon::FrameMarker, QStringLiteral("(t"));
    // The id made here is not known in advance, so only its length and the marker's agreement with
    // its last letter can be checked.
    modQlon::HostId.clear();
    modQlon::EnsureHostId();
    EXPECT_EQ(modQlon::HostId.size(), 4);
    EXPECT_EQ(modQlon::FrameMarker, QStringLiteral("(") + modQlon::HostId.right(1));
}

// Parameter numbers are two upper-case hexadecimal digits, so 21 is written "15" and not "21".
// Words are eight digits in two's complement: -1 becomes FFFFFFFF and the most negative number
// 80000000.
TEST(FrameTexts, ParameterNumbersAndWords) {
    EXPECT_EQ(modQlon::ParameterNumberText(9), QStringLiteral("09"));
    EXPECT_EQ(modQlon::ParameterNumberText(21), QStringLiteral("15"));
    EXPECT_EQ(modQlon::ParameterNumberText(60), QStringLiteral("3C"));
    EXPECT_EQ(modQlon::WordText(-1), QStringLiteral("FFFFFFFF"));
    EXPECT_EQ(modQlon::WordText(1), QStringLiteral("00000001"));
    EXPECT_EQ(modQlon::WordText(std::numeric_limits<std::int32_t>::min()),
              QStringLiteral("80000000"));
    EXPECT_EQ(modQlon::ParseWord(QStringLiteral("FFFFFFFE")), -2);
    // Lower-case digits are read too, so an echo's letter case does not matter to whoever compares
    // parsed words.
    EXPECT_EQ(modQlon::ParseWord(QStringLiteral("bf800000")),
              static_cast<std::int32_t>(0xBF800000u));
    // Exactly eight hexadecimal digits are required. Seven digits give no value rather than a
    // smaller number, so a reply that was cut short cannot pass for a valid word.
    EXPECT_EQ(modQlon::ParseWord(QStringLiteral("0000001")), std::nullopt);
    EXPECT_EQ(modQlon::ParseWord(QStringLiteral("0000001G")), std::nullopt);
}

// The first four characters go into one word with the first character in the lowest byte, so the
// text reads backwards in hexadecimal: "AB12" is 41 42 31 32 and is written 32314241. Shorter text
// is filled up with blanks (20), and what follows the fourth character is dropped.
TEST(FrameTexts, SerialNumberPacking) {
    EXPECT_EQ(modQlon::SerialNumberWordText(QStringLiteral("AB12")), QStringLiteral("32314241"));
    EXPECT_EQ(modQlon::SerialNumberWordText(QStringLiteral("12")), QStringLiteral("20203231"));
    EXPECT_EQ(modQlon::SerialNumberWordText(QStringLiteral("AB12XY")), QStringLiteral("32314241"));
    // Codes below 16 keep two digits each.
    EXPECT_EQ(modQlon::SerialNumberWordText(QString(QChar(5)) + QStringLiteral("A")),
              QStringLiteral("20204105"));
}

TEST(StatusReports, DigitsTagAndText) {
    using modQlon::StatusReport;
    // Parse gets the payload, that is, the frame without its bracket, marker and type. Its places
    // are fixed: instrument digit, tag, request digit, result, then free text up to the semicolon.
    const StatusReport full = StatusReport::Parse(QStringLiteral("3e1XTray moving;FFFF)"));
    EXPECT_EQ(full.instrument, 3);
    EXPECT_EQ(full.tag, u'e');
    EXPECT_EQ(full.request, 1);
    EXPECT_EQ(full.result, u'X');
    EXPECT_EQ(full.text, QStringLiteral("Tray moving"));
    // The status digits are hexadecimal, so "A" is request code 10.
    EXPECT_EQ(StatusReport::Parse(QStringLiteral("5rAX;FFFF)")).request, 10);
    EXPECT_EQ(StatusReport::Parse(QStringLiteral("5rAX;FFFF)")).text, QString());
    // A digit that is absent or not hexadecimal gives an empty optional. It must not turn into 0,
    // because 0 is itself a valid request code, and callers report the two differently.
    EXPECT_EQ(StatusReport::Parse(QStringLiteral("5r")).request, std::nullopt);
    EXPECT_EQ(StatusReport::Parse(QStringLiteral("5rZX")).request, std::nullopt);
    EXPECT_EQ(StatusReport::Parse(QString()).instrument, std::nullopt);
}

// ---- The frames the program writes --------------------------------------

TEST_F(ScriptedLinkTest, FrameBytesAndCommandStamp) {
    // The clock keeps running after it is set, so the stamp is compared by date and hour further
    // down and not to the millisecond.
    basic::Clock::SetNow(QDateTime(QDate(2026, 12, 17), QTime(10, 0, 0)));
    modQlon::SendFrame(QStringLiteral("Read Parameter:"), QStringLiteral("C1"),
                       QStringLiteral("09"));
    // A frame is the readable title, the marker "(c", the type, the payload, the fixed "FFFF)" and
    // a line end. The title stands before the bracket and is no part of what the receivers look
    // at.
    EXPECT_EQ(line.Written(), QStringLiteral("Read Parameter:(cC109FFFF)\r\n"));
    EXPECT_EQ(modQlon::LastCommandTime.date(), QDate(2026, 12, 17));
    EXPECT_EQ(modQlon::LastCommandTime.time().hour(), 10);

    // The stamp left by SendFrame is cleared first; otherwise the last check could not tell an
    // untouched stamp from a new one.
    modQlon::LastCommandTime = {};
    line.ClearWritten();
    modQlon::WriteFrameUnstamped(QStringLiteral("Goodbye"), QStringLiteral("A6"), QString());
    EXPECT_EQ(line.Written(), QStringLiteral("Goodbye(cA6FFFF)\r\n"));
    EXPECT_FALSE(modQlon::LastCommandTime.isValid());
}

TEST_F(ScriptedLinkTest, TheCommandsFrames) {
    struct Case {
        std::function<void()> send;
        const char* frame;
    };
    QString reply;
    QString word;
    // Expected frames by command. Numbers are in hexadecimal: parameter 18 is "12". In the write
    // of -1 to parameter 5, eight of the twelve F's are the value and the last four close the
    // frame. Poke writes only four digits, so 72 is "0048" and -1 is "FFFF", while the serial
    // number goes to parameter 09 as one packed word.
    const Case cases[] = {
        {[] { modQlon::HowAreYou(); }, "How are you?(cB5tFFFF)"},
        {[] { modQlon::EjectTray(); }, "Eject the tray!(cB7eFFFF)"},
        {[] { modQlon::CancelRecipe(); }, "Cancel the recipe!(cB7@FFFF)"},
        {[] {
             std::int32_t v = 0;
             modQlon::ReadParameter(18, v);
         },
         "Read Parameter:(cC112FFFF)"},
        {[] { modQlon::WriteParameter(5, -1); }, "Write Parameter:(cC305FFFFFFFFFFFF)"},
        {[] { modQlon::WriteSerialNumber(QStringLiteral("AB12")); },
         "Write Parameter:(cC30932314241FFFF)"},
        {[&] { modQlon::Peek(QStringLiteral("0F160"), word); }, "Read one word!(cF10F16001FFFF)"},
        {[] { modQlon::Poke(QStringLiteral("0F170"), 72); }, "Write one word!(cF30F1700048FFFF)"},
        {[] { modQlon::Poke(QStringLiteral("0F170"), -1); }, "Write one word!(cF30F170FFFFFFFF)"},
    };
    FastClock(); // nobody answers: each request ends at its bound
    for (const Case& c : cases) {
        line.ClearWritten();
        c.send();
        // This has to be an ASSERT: first() on an empty list is not allowed. Only the first frame
        // is compared, so whatever a command writes after going unanswered does not matter here.
        ASSERT_FALSE(line.Frames().isEmpty()) << c.frame;
        EXPECT_EQ(line.Frames().first(), QString::fromLatin1(c.frame));
    }
}

// ---- Receivers ----------------------------------------------------------

enum class Receiver { Frame, RequestReplyE, RequestReplyT, Download };

// One buffer content, the receiver run on it, and what must come back and stay behind. The
// remainder matters as much as the result, since the receivers share one buffer and a frame
// removed by the wrong one is lost to the others.
struct ReceiverCase {
    const char* name;
    Receiver receiver;
    const char* buffer;
    const char* result; // type + "|" + payload for ReceiveFrame
    const char* left;   // what stays in the buffer
};

void PrintTo(const ReceiverCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ReceiverTest : public ScriptedLinkTest, public ::testing::WithParamInterface<ReceiverCase> {};

TEST_P(ReceiverTest, SearchAndRemoval) {
    const ReceiverCase& c = GetParam();
    // Cases in which nothing fits wait until the receiver's bound, which the fast clock makes
    // short.
    FastClock();
    line.Arrive(QString::fromLatin1(c.buffer));
    QString result;
    switch (c.receiver) {
    case Receiver::Frame: {
        QString payload;
        const QString type = modQlon::ReceiveFrame(payload);
        // An empty type means that no frame was found. It must stay an empty result, or the
        // separator alone would show up as "|".
        result = type.isEmpty() ? QString() : type + u'|' + payload;
        break;
    }
    case Receiver::RequestReplyE:
        result = modQlon::ReceiveRequestReply(u'e');
        break;
    case Receiver::RequestReplyT:
        result = modQlon::ReceiveRequestReply(u't');
        break;
    case Receiver::Download:
        result = modQlon::ReceiveDownloadReply();
        break;
    }
    EXPECT_EQ(result, QString::fromLatin1(c.result));
    EXPECT_EQ(modQlon::ReceiveBuffer, QString::fromLatin1(c.left));
}

// ReceiveFrame takes the first frame with the program's own marker, drops own fragments such as
// "(cA4x)" and leaves foreign frames in place. ReceiveRequestReply wants type B6 with its tag; it
// removes foreign frames and own fragments but keeps own frames meant for others.
// ReceiveDownloadReply accepts any marker and also the short "(cA4x)", though "(cA)" is too short
// even for it. Characters outside the brackets stay where they are.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReceiverTest,
    ::testing::Values(
        ReceiverCase{"ParameterReply", Receiver::Frame, "(cC209000000924FFFF)\r\n",
                     "C2|09000000924FFFF)", "\r\n"},
        ReceiverCase{"FragmentDropped", Receiver::Frame, "(cA4x)(cC209000000924FFFF)",
                     "C2|09000000924FFFF)", ""},
        ReceiverCase{"OtherHostKept", Receiver::Frame, "(dC209000000924FFFF)(cB63t0X;FFFF)",
                     "B6|3t0X;FFFF)", "(dC209000000924FFFF)"},
        ReceiverCase{"OnlyOtherHosts", Receiver::Frame, "(dC209000000924FFFF)", "",
                     "(dC209000000924FFFF)"},
        ReceiverCase{"NoiseOutsideKept", Receiver::Frame, "xx(cB63t0X;FFFF)yy\r\n", "B6|3t0X;FFFF)",
                     "xxyy\r\n"},
        ReceiverCase{"ReplyFragmentDropped", Receiver::RequestReplyE, "(cA4x)(cB63e0X;FFFF)",
                     "3e0X;FFFF)", ""},
        ReceiverCase{"ReplyOtherHostRemoved", Receiver::RequestReplyE,
                     "(dB63e0X;FFFF)(cB63e1X;FFFF)", "3e1X;FFFF)", ""},
        ReceiverCase{"ReplyOtherTagKept", Receiver::RequestReplyE, "(cB63t0X;FFFF)(cB63e0X;FFFF)",
                     "3e0X;FFFF)", "(cB63t0X;FFFF)"},
        ReceiverCase{"ReplyOtherTypeKept", Receiver::RequestReplyE,
                     "(cC209000000924FFFF)(cB63e0X;FFFF)", "3e0X;FFFF)", "(cC209000000924FFFF)"},
        ReceiverCase{"ReplyNothingForTag", Receiver::RequestReplyT, "(cB63e0X;FFFF)", "",
                     "(cB63e0X;FFFF)"},
        ReceiverCase{"DownloadShortFrame", Receiver::Download, "(cA4x)", "cA4x)", ""},
        ReceiverCase{"DownloadAnyAddress", Receiver::Download, "(@E2A0FFFF)\r\n", "@E2A0FFFF)",
                     "\r\n"},
        ReceiverCase{"DownloadFragment", Receiver::Download, "(cA)(cE210FFFF)", "cE210FFFF)", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The two replies are asked for in the opposite order of their arrival. The search for tag "e" has
// to pass over the "t" reply without removing it, or the second call would find nothing.
TEST_F(ScriptedLinkTest, AReplyForAnotherTagWaitsForItsOwnReceiver) {
    line.Arrive(QStringLiteral("(cB63t0X;FFFF)(cB63e0X;FFFF)"));
    EXPECT_EQ(modQlon::ReceiveRequestReply(u'e'), QStringLiteral("3e0X;FFFF)"));
    EXPECT_EQ(modQlon::ReceiveRequestReply(u't'), QStringLiteral("3t0X;FFFF)"));
    EXPECT_EQ(modQlon::ReceiveBuffer, QString());
}

TEST_F(ScriptedLinkTest, AFrameArrivingInPiecesIsAssembled) {
    FastClock();
    // The cut falls inside the payload, so no closing bracket has arrived. The first call must
    // leave these characters in the buffer for the second one to complete.
    line.Arrive(QStringLiteral("(cC20900"));
    QString payload;
    EXPECT_EQ(modQlon::ReceiveFrame(payload), QString()); // incomplete: the bound ends the wait
    line.Arrive(QStringLiteral("0000924FFFF)\r\n"));
    EXPECT_EQ(modQlon::ReceiveFrame(payload), QStringLiteral("C2"));
    EXPECT_EQ(payload, QStringLiteral("09000000924FFFF)"));
}

// Clicks and timer ticks run inside the waits: here a timer's handler is
// what makes the awaited frame arrive.
TEST_F(ScriptedLinkTest, ReceiversAndWaitsProcessEvents) {
    // A zero timer fires only when events are processed, and the frame does not exist before that.
    // A receiver that waited without processing events would reach its bound and return an empty
    // text.
    QTimer::singleShot(0, [this] { line.Arrive(QStringLiteral("(cB63t0X;FFFF)")); });
    EXPECT_EQ(modQlon::ReceiveRequestReply(u't'), QStringLiteral("3t0X;FFFF)"));

    bool ticked = false;
    QTimer::singleShot(0, [&ticked] { ticked = true; });
    // At a hundredfold speed the half second of clock time takes about five milliseconds of real
    // time.
    basic::Clock::SetSpeed(100.0);
    modQlon::WaitSeconds(0.5f);
    EXPECT_TRUE(ticked);
}

// The matching reply has arrived before the port is closed, so the empty result comes from the
// closed port and not from a missing frame.
TEST_F(ScriptedLinkTest, RequestReplyIsEmptyWhenThePortIsClosed) {
    line.Arrive(QStringLiteral("(cB63e0X;FFFF)"));
    MainWindow().comPort.SetPortOpen(false);
    EXPECT_EQ(modQlon::ReceiveRequestReply(u'e'), QString());
}

TEST_F(ScriptedLinkTest, TheReceiveBufferDropsItsOldestCharacters) {
    FastClock();
    // A flood of noise from the line, then one frame.
    line.Arrive(QString(modQlon::ReceiveBufferLimit + 1000, u'x') +
                QStringLiteral("(cB63t0X;FFFF)"));
    QString payload;
    EXPECT_EQ(modQlon::ReceiveFrame(payload), QStringLiteral("B6"));
    EXPECT_LE(modQlon::ReceiveBuffer.size(), modQlon::ReceiveBufferLimit);
    // The noise and the 14-character frame exceed the limit by 1014, which is the count in the
    // log. The drop leaves a full buffer with the frame at its end, and taking the frame leaves
    // the limit less 14. Dropping the newest characters instead would have lost the frame.
    EXPECT_EQ(modQlon::ReceiveBuffer, QString(modQlon::ReceiveBufferLimit - 14, u'x'));
    EXPECT_TRUE(LogText().contains(QStringLiteral("; in modQlon:ReadPortIntoBuffer, receive buffer "
                                                  "full; dropped the oldest 1014 characters\r\n")))
        << LogText().toStdString();
}

TEST_F(ScriptedLinkTest, AFloodingLineIsLoggedOncePerFlood) {
    const auto drops = [this] { return LogText().count(QStringLiteral("receive buffer full")); };
    // The first round only fills the buffer up to its limit. The second and third each push out a
    // full buffer's worth, yet just the first of these drops is logged, so a noisy line cannot
    // flood the log as well.
    for (int i = 0; i < 3; ++i) {
        line.Arrive(QString(modQlon::ReceiveBufferLimit, u'x'));
        modQlon::ReadPortIntoBuffer();
    }
    EXPECT_EQ(drops(), 1);
    // Room again (a frame was taken), then a new flood.
    modQlon::ReceiveBuffer.chop(10);
    // Ten characters were freed and 14 arrive, so four must be dropped. As there was room in
    // between, this counts as a new flood and is logged again.
    line.Arrive(QStringLiteral("(cB63t0X;FFFF)"));
    modQlon::ReadPortIntoBuffer();
    EXPECT_EQ(drops(), 2);
}

// Each receiver goes on where it stopped; what the others take or remove in
// between, and what arrives meanwhile, is seen by its next call.
TEST_F(ScriptedLinkTest, ReceiversGoOnWhereTheyStopped) {
    // Calls that are meant to find nothing run to their bound, so the test needs the fast clock.
    FastClock();
    QString foreign;
    for (int i = 0; i < 2000; ++i)
        foreign += QStringLiteral("(dB63t0X;FFFF)");
    line.Arrive(foreign + QStringLiteral("(cB63e0X;FFFF)"));
    QString payload;
    // The own frame comes after 2000 foreign ones, which ReceiveFrame passes over and leaves in
    // the buffer. Its search place then lies behind them.
    EXPECT_EQ(modQlon::ReceiveFrame(payload), QStringLiteral("B6"));
    EXPECT_EQ(payload, QStringLiteral("3e0X;FFFF)"));
    EXPECT_EQ(modQlon::ReceiveFrame(payload, 0.1), QString());

    line.Arrive(QStringLiteral("(cC209000000924FFFF)(cB63t1X;FFFF)"));
    EXPECT_EQ(modQlon::ReceiveRequestReply(u'e', 0.1), QString()); // removes the foreign frames
    EXPECT_EQ(modQlon::ReceiveBuffer, QStringLiteral("(cC209000000924FFFF)(cB63t1X;FFFF)"));
    // ReceiveRequestReply has meanwhile removed the foreign frames in front of ReceiveFrame's
    // search place, so that place must have moved back with them. The buffer is down to 34
    // characters; a place still counted from the old front would lie beyond its end and miss this
    // frame.
    EXPECT_EQ(modQlon::ReceiveFrame(payload), QStringLiteral("C2"));
    line.Arrive(QStringLiteral("(cB63e1X;FFFF)"));
    EXPECT_EQ(modQlon::ReceiveRequestReply(u'e'), QStringLiteral("3e1X;FFFF)"));
    // This reply came in before the "e" reply and was passed over by the search for "e". Each tag
    // must therefore have a search place of its own, or the "t" reply would be skipped.
    EXPECT_EQ(modQlon::ReceiveRequestReply(u't'), QStringLiteral("3t1X;FFFF)"));
    EXPECT_EQ(modQlon::ReceiveBuffer, QString());

    // A buffer changed from outside the link is looked at afresh.
    modQlon::ReceiveBuffer = QStringLiteral("(cB63t0X;FFFF)");
    EXPECT_EQ(modQlon::ReceiveRequestReply(u't'), QStringLiteral("3t0X;FFFF)"));
}

// The buffer's limit drops the oldest characters, here the front of a frame
// that a receiver had already looked at: its tail is no frame, and the
// receivers' places move with the drop.
TEST_F(ScriptedLinkTest, ABufferDropThatCutsAFrameInTwoLeavesNoFrame) {
    FastClock();
    const QString kept = QStringLiteral("(cC209000000924FFFF)");
    // The frame of 20 characters and the noise fill the buffer exactly, so nothing is dropped yet
    // and the next character to arrive will cost the oldest one.
    line.Arrive(kept + QString(modQlon::ReceiveBufferLimit - kept.size(), u'x'));
    EXPECT_EQ(modQlon::ReceiveRequestReply(u'e', 0.1), QString());
    ASSERT_EQ(modQlon::ReceiveBuffer.size(), modQlon::ReceiveBufferLimit);

    line.Arrive(QStringLiteral("(cB63e0X;FFFF)"));
    EXPECT_EQ(modQlon::ReceiveRequestReply(u'e'), QStringLiteral("3e0X;FFFF)"));
    // The 14 new characters pushed out the first 14 of the 20 in the kept frame, leaving "4FFFF)".
    // With its opening bracket gone, it must not be taken by any receiver, not even by
    // ReceiveDownloadReply, which accepts any marker.
    EXPECT_TRUE(modQlon::ReceiveBuffer.startsWith(QStringLiteral("4FFFF)xxx")));
    QString payload;
    EXPECT_EQ(modQlon::ReceiveFrame(payload, 0.1), QString());
    EXPECT_EQ(modQlon::ReceiveDownloadReply(0.1), QString());
    EXPECT_TRUE(LogText().contains(QStringLiteral("dropped the oldest 14 characters")));

    // The drop while a frame arrives: its front goes, its tail is no frame,
    // and the next whole frame is taken.
    modQlon::FlushInput();
    // The buffer is again exactly full and ends in the six characters of a frame that has only
    // begun, which ReceiveFrame has now looked at.
    line.Arrive(QString(modQlon::ReceiveBufferLimit - 6, u'x') + QStringLiteral("(cB63t"));
    EXPECT_EQ(modQlon::ReceiveFrame(payload, 0.1), QString());
    const QString tail = QStringLiteral("0X;FFFF)");
    const QString next = QStringLiteral("(cB63t1X;FFFF)");
    // Enough to push all but "63t" of the frame's front out.
    line.Arrive(tail + QString(modQlon::ReceiveBufferLimit - 3 - tail.size() - next.size(), u'y') +
                next);
    // The second arrival is three characters short of the limit, so "63t" is all that survives of
    // the old content. The late tail joins it to "63t0X;FFFF)", which has no opening bracket, and
    // the search must go on to the whole frame at the end.
    EXPECT_EQ(modQlon::ReceiveFrame(payload), QStringLiteral("B6"));
    EXPECT_TRUE(modQlon::ReceiveBuffer.startsWith(QStringLiteral("63t0X;FFFF)yyy")));
    EXPECT_EQ(payload, QStringLiteral("3t1X;FFFF)"));
}

TEST_F(ScriptedLinkTest, FlushEmptiesBufferAndPort) {
    // One frame lies in the buffer and another still waits in the port. Emptying only the buffer
    // would let the next receiver read the port's frame, which the last check would show.
    modQlon::ReceiveBuffer = QStringLiteral("(dB63t0X;FFFF)");
    line.Arrive(QStringLiteral("(cB63t0X;FFFF)"));
    modQlon::FlushInput();
    EXPECT_EQ(modQlon::ReceiveBuffer, QString());
    FastClock();
    EXPECT_EQ(modQlon::ReceiveRequestReply(u't'), QString());
}

// A zero wait runs no event and lets no clock time pass (the clock nearly
// stands still while it is timed, so that a busy machine's delays are no part
// of it); the half second across midnight runs fast and ends within a bound
// of clock time that a wait stopped by the day's change would never meet.
TEST(WaitSeconds, ZeroReturnsAtOnceAndMidnightDoesNotStopTheClock) {
    // At a thousandth of normal speed, 100 milliseconds of clock time are 100 real seconds, so the
    // check on the zero wait fails only if the wait itself lets clock time pass.
    basic::Clock::SetSpeed(1e-3);
    basic::Clock::SetNow(QDateTime(QDate(2026, 12, 17), QTime(23, 59, 59, 900)));
    bool ticked = false;
    QTimer::singleShot(0, [&ticked] { ticked = true; });
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    modQlon::WaitSeconds(0);
    EXPECT_LT(basic::Clock::ElapsedMilliseconds() - start, 100);
    EXPECT_FALSE(ticked);
    basic::Clock::SetSpeed(100.0);
    modQlon::WaitSeconds(0.5f);
    const std::int64_t waited = basic::Clock::ElapsedMilliseconds() - start;
    // Half a second from 23:59:59.900 ends at 00:00:00.400 of the next day. A wait that compared
    // times of day would see the clock jump back and go on for nearly a day, far beyond the hour
    // allowed here.
    EXPECT_GE(waited, 500);
    EXPECT_LT(waited, 3600 * 1000);
    EXPECT_EQ(basic::Clock::Now().date(), QDate(2026, 12, 18));
    // The clock is shared by all tests and this one uses no fixture, so it puts the clock back
    // itself.
    basic::Clock::Reset();
}

} // namespace
