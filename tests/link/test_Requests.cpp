// The single requests against scripted replies: every check, retry and text.
#include "LinkTestSupport.h"
#include "core/frmMain.h"
#include "link/modQlon.h"
#include "runtime/Clock.h"
#include "serial/CommControl.h"

#include <gtest/gtest.h>

using namespace linktest;

namespace {

// ---- ReadParameter ------------------------------------------------------

struct ReadCase {
    const char* name;
    // Given in decimal, while frames and error texts carry it as two hexadecimal digits: 10
    // travels as 0A.
    std::int16_t number;
    // Joined into one arrival, so a case can put other frames in front of the reply. An empty list
    // stands for an instrument that stays silent.
    std::vector<const char*> arriving; // frames on the line after the request
    const char* result;
    std::int32_t value; // expected value (unchanged 12345 on failure)
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of the type. Without
// it, a failing case would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadParameterTest : public ScriptedLinkTest,
                          public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadParameterTest, Reply) {
    const ReadCase& c = GetParam();
    // Comes before the request because the silent case has to run to the 5-second limit.
    FastClock();
    QString arriving;
    for (const char* frame : c.arriving)
        arriving += QString::fromLatin1(frame);
    line.Reply(arriving);
    // A recognisable start value: the failing cases expect it back, which shows that ReadParameter
    // leaves its output alone unless it succeeds.
    std::int32_t value = 12345;
    EXPECT_EQ(modQlon::ReadParameter(c.number, value), QString::fromLatin1(c.result));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(line.Frames().size(), 1); // no retry
}

// After the frame type C2 a reply holds two digits of number, one of status, eight of value and
// the trailer. So C2 05 0 FFFFFFFE is parameter 5 with the signed value -2. Status 0 and 1 both
// pass, 2 does not. In the short reply, taking eight digits regardless would reach into the
// trailer and give 000007FF, which is 2047. Status, checkpoint and identity frames are passed
// over, but a well data frame ends the read even though a good reply follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadParameterTest,
    ::testing::Values(
        ReadCase{"Value", 9, {"(cC209100000001FFFF)"}, "", 1},
        ReadCase{"Negative", 5, {"(cC2050FFFFFFFEFFFF)"}, "", -2},
        ReadCase{"LowerCaseEcho", 10, {"(cC20a0000000ffFFFF)"}, "", 255},
        ReadCase{"WrongNumber",
                 9,
                 {"(cC20A100000001FFFF)"},
                 "When attempting to read parameter #: 09, the luminometer instead sent #: 0A",
                 12345},
        ReadCase{"ErrorStatus",
                 9,
                 {"(cC209200000001FFFF)"},
                 "The luminometer responded to a READ PARAMETER with the error status: 2",
                 12345},
        ReadCase{"SkipsStatusCheckpointAndIdentity",
                 9,
                 {"(cB63t0X;FFFF)", "(cBNA01Dummy;1FFFF)", "(cA2K731010003000201C12343YYXFFFF)",
                  "(cC209000000007FFFF)"},
                 "",
                 7},
        ReadCase{"WellDataEndsIt",
                 9,
                 {"(cB4A01Dummy;pP0000000000001,2;FFFF)", "(cC209000000007FFFF)"},
                 "The luminometer's response to a READ PARAMETER was the unexpected frame type: B4",
                 12345},
        // Six value digits: what follows them is the trailer, not a value.
        ReadCase{"TooShort",
                 9,
                 {"(cC2090000007FFFF)"},
                 "The luminometer's reply to a READ PARAMETER holds no value of eight hexadecimal "
                 "digits: "
                 "090000007FFFF)",
                 12345},
        ReadCase{"NotHex",
                 9,
                 {"(cC20900000G07FFFF)"},
                 "The luminometer's reply to a READ PARAMETER holds no value of eight hexadecimal "
                 "digits: "
                 "0900000G07FFFF)",
                 12345},
        ReadCase{"Silence",
                 9,
                 {},
                 "The luminometer did not answer a READ PARAMETER within 5 seconds.",
                 12345}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- WriteParameter and the serial number -------------------------------

TEST_F(ScriptedLinkTest, WriteParameterAcceptsItsEchoAndStatusOne) {
    // The reply has a status digit between number and value, here 1, which the request does not
    // have. The value -1 goes out as FFFFFFFF.
    line.Reply(QStringLiteral("(cC2051FFFFFFFFFFFF)"));
    EXPECT_EQ(modQlon::WriteParameter(5, -1), QString());
    EXPECT_EQ(line.Frames(), QStringList{QStringLiteral("Write Parameter:(cC305FFFFFFFFFFFF)")});
}

TEST_F(ScriptedLinkTest, WriteParameterSendsThreeTimesThenGivesUp) {
    // One reply more than may be used. Each sending takes one, so the one left over at the end
    // proves that there was no fourth.
    for (int i = 0; i < 4; ++i)
        line.Reply(QStringLiteral("(cC20A000000063FFFF)"));
    // 100 is 64 in hexadecimal and the echo says 63. The text gives the wanted value without
    // leading zeros, but the echo as it arrived.
    EXPECT_EQ(modQlon::WriteParameter(10, 100),
              QStringLiteral("Parameter #0A's value: 64 cannot be stored. It is echoed by the "
                             "luminometer as: 00000063"));
    EXPECT_EQ(line.Frames().size(), 3);
    EXPECT_EQ(line.RepliesLeft(), 1);
}

TEST_F(ScriptedLinkTest, WriteParameterSucceedsOnTheThirdSending) {
    line.Reply(QStringLiteral("(cC20A000000063FFFF)"));
    // Only six value digits stand before the trailer. Such an echo counts as a failed sending and
    // is tried again, where ReadParameter would give up at once.
    line.Reply(QStringLiteral("(cC20A0000000FFFF)")); // short echo: never a value
    // The echoed number is compared without regard to case, so 0a answers for parameter 0A.
    line.Reply(QStringLiteral("(cC20a000000064FFFF)"));
    EXPECT_EQ(modQlon::WriteParameter(10, 100), QString());
    EXPECT_EQ(line.Frames().size(), 3);
}

TEST_F(ScriptedLinkTest, WriteParameterFailsAtOnceOnBadStatusOrNumber) {
    // The value is echoed correctly here, so it is the status alone that makes the write fail.
    // Only a wrong or short value earns another sending; a bad status or a wrong number does not.
    line.Reply(QStringLiteral("(cC20A200000064FFFF)"));
    EXPECT_EQ(
        modQlon::WriteParameter(10, 100),
        QStringLiteral("The luminometer responded to a WRITE PARAMETER with the error status: 2"));
    EXPECT_EQ(line.Frames().size(), 1);

    // Empties the record of sent frames, so that the count below covers the second write only.
    line.ClearWritten();
    line.Reply(QStringLiteral("(cC20B000000064FFFF)"));
    EXPECT_EQ(modQlon::WriteParameter(10, 100),
              QStringLiteral("While attempting to write parameter #: 0A, it was echoed by the "
                             "luminometer as #: 0B"));
    EXPECT_EQ(line.Frames().size(), 1);
}

TEST_F(ScriptedLinkTest, WriteSerialNumber) {
    // An old value that differs from the new one, to show that a successful write replaces it.
    modQlon::SerialNumber = QStringLiteral("OLD1");
    line.Reply(QStringLiteral("(cC209020203231FFFF)"));
    EXPECT_EQ(modQlon::WriteSerialNumber(QStringLiteral("12")), QString());
    // The text is padded with spaces to four characters and packed with the first one in the
    // lowest byte: "12" becomes 20 20 32 31, where 31 is the character 1.
    EXPECT_EQ(line.Frames(), QStringList{QStringLiteral("Write Parameter:(cC30920203231FFFF)")});
    EXPECT_EQ(modQlon::SerialNumber, QStringLiteral("12"));

    line.ClearWritten();
    // All three sendings get an echo whose lowest byte is 40 instead of 41, the letter A of
    // "AB12".
    for (int i = 0; i < 3; ++i)
        line.Reply(QStringLiteral("(cC209032314240FFFF)"));
    EXPECT_EQ(modQlon::WriteSerialNumber(QStringLiteral("AB12")),
              QStringLiteral("Serial number: 32314241 cannot be stored. It is echoed by the "
                             "luminometer as: 32314240"));
    EXPECT_EQ(line.Frames().size(), 3);
    // The number from the first write stays, because the global follows only what the instrument
    // has confirmed.
    EXPECT_EQ(modQlon::SerialNumber, QStringLiteral("12"));
}

// ---- Peek and Poke ------------------------------------------------------

struct WordCase {
    const char* name;
    bool poke;
    // Fewer replies than sendings would leave a request unanswered, so the retry cases list one
    // for each attempt.
    std::vector<const char*> replies; // one per sending
    const char* result;
    const char* word; // Peek's word
    int sendings;
};

void PrintTo(const WordCase& c, std::ostream* os) {
    *os << c.name;
}

class WordRequestTest : public ScriptedLinkTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(WordRequestTest, Reply) {
    const WordCase& c = GetParam();
    FastClock();
    for (const char* reply : c.replies)
        line.Reply(QString::fromLatin1(reply));
    // Peek must overwrite this in every case: with the word on success, with the empty text on
    // failure. That differs from ReadParameter, which leaves its output as it was.
    QString word = QStringLiteral("junk");
    const QString result = c.poke ? modQlon::Poke(QStringLiteral("0F170"), 72)
                                  : modQlon::Peek(QStringLiteral("0F160"), word);
    EXPECT_EQ(result, QString::fromLatin1(c.result));
    // Poke has no output word, so the field means nothing for its cases.
    if (!c.poke) {
        EXPECT_EQ(word, QString::fromLatin1(c.word));
    }
    EXPECT_EQ(line.Frames().size(), c.sendings);
}

// A reply reads address, colon, four-digit word, comma. One that breaks this form, or has another
// frame type, fails at the first sending, and so does silence. A well-formed reply with the wrong
// address or word is asked for again, up to three sendings in all. The word 72 goes out as 0048.
// Peek compares the address without regard to case but returns the word as it came, so 00c3 stays
// in lower case.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordRequestTest,
    ::testing::Values(
        WordCase{"PokeEcho", true, {"(cF20F170:0048,FFFF)"}, "", "", 1},
        WordCase{"PokeNoComma",
                 true,
                 {"(cF20F170:0048FFFF)"},
                 "Unintelligible response to Poke function: 0F170:0048FFFF)",
                 "",
                 1},
        WordCase{"PokeNoColon",
                 true,
                 {"(cF20F1700048,FFFF)"},
                 "Unintelligible response to Poke function: 0F1700048,FFFF)",
                 "",
                 1},
        WordCase{"PokeWrongWordThrice",
                 true,
                 {"(cF20F170:0049,FFFF)", "(cF20F171:0048,FFFF)", "(cF20F170:0049,FFFF)"},
                 "Poke function cannot store the word: 0048 into address: 0F170",
                 "",
                 3},
        WordCase{"PokeUnexpected",
                 true,
                 {"(cC209100000001FFFF)"},
                 "Unexpected FrameType in response to Poke function: C2",
                 "",
                 1},
        WordCase{"PeekWord", false, {"(cF20F160:00C3,FFFF)"}, "", "00C3", 1},
        WordCase{"PeekLowerCaseAddress", false, {"(cF20f160:00c3,FFFF)"}, "", "00c3", 1},
        WordCase{"PeekNoColon",
                 false,
                 {"(cF20F16000C3,FFFF)"},
                 "Unintelligible response to Peek function: 0F16000C3,FFFF)",
                 "",
                 1},
        WordCase{"PeekOtherAddressThrice",
                 false,
                 {"(cF20F161:00C3,FFFF)", "(cF20F161:00C3,FFFF)", "(cF20F161:00C3,FFFF)"},
                 "Peek function cannot read the address: 0F160",
                 "",
                 3},
        WordCase{"PeekSecondTime",
                 false,
                 {"(cF20F161:00C3,FFFF)", "(cF20F160:1234,FFFF)"},
                 "",
                 "1234",
                 2},
        WordCase{"PeekShortWord",
                 false,
                 {"(cF20F160:0)"},
                 "Unintelligible response to Peek function: 0F160:0)",
                 "",
                 1},
        WordCase{"PeekSilence",
                 false,
                 {},
                 "The luminometer did not answer the Peek function within 5 seconds.",
                 "",
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Status request, eject, motor release -------------------------------

TEST_F(ScriptedLinkTest, HowAreYouReturnsTheInstrumentDigit) {
    // The digit right after the frame type B6 is the result, here 4; the letter and digit behind
    // it do not affect this answer.
    line.Reply(QStringLiteral("(cB64t0X;FFFF)"));
    EXPECT_EQ(modQlon::HowAreYou(), 4);
    // The only scripted reply is used up, so the next request runs into its time limit.
    FastClock();
    EXPECT_EQ(modQlon::HowAreYou(), 0); // no answer
}

TEST_F(ScriptedLinkTest, HowAreYouWithoutConnectionSendsNothing) {
    modQlon::Connected = false;
    // Without a connection the answer is 3, distinct from the 0 for silence, and it comes before
    // anything is sent.
    EXPECT_EQ(modQlon::HowAreYou(), 3);
    EXPECT_EQ(line.Written(), QString());
}

struct EjectCase {
    const char* name;
    // Several reports may stand in one text. They arrive together and must still be taken one at a
    // time.
    const char* reports; // what arrives after the eject frame
    const char* result;
    // Empty when the case must leave the log untouched.
    const char* logged; // the event log's error entry, after its date
};

void PrintTo(const EjectCase& c, std::ostream* os) {
    *os << c.name;
}

class EjectTest : public ScriptedLinkTest, public ::testing::WithParamInterface<EjectCase> {};

TEST_P(EjectTest, Reports) {
    FastClock();
    line.Reply(QString::fromLatin1(GetParam().reports));
    EXPECT_EQ(modQlon::EjectTray(), QString::fromLatin1(GetParam().result));
    // However the eject ends, the command goes out once; the code waits for reports and does not
    // ask for them.
    EXPECT_EQ(line.Frames(),
              QStringList{QStringLiteral("Eject the tray!(cB7eFFFF)")}); // nothing resent
    const QString log = LogText();
    if (*GetParam().logged == 0) {
        EXPECT_EQ(log, QString());
    } else {
        // The date in the middle of the entry changes from run to run, so only its start and its
        // end are compared.
        EXPECT_TRUE(log.startsWith(QStringLiteral("****** ERROR on "))) << log.toStdString();
        EXPECT_TRUE(log.endsWith(QStringLiteral("; ") + QString::fromLatin1(GetParam().logged) +
                                 QStringLiteral("\r\n")))
            << log.toStdString();
    }
}

// The digit after the letter e decides: 1 means keep waiting, 0 done, 7 stuck, and anything else
// is given back as an error with its number. A stuck tray is told to the caller but not logged,
// while an unknown status and silence are both. The limit of 20 seconds holds for the gap before
// the next report, also when a report has already come.
INSTANTIATE_TEST_SUITE_P(
    Cases, EjectTest,
    ::testing::Values(
        EjectCase{"MovingThenDone", "(cB63e1X;FFFF)(cB63e1X;FFFF)(cB63e0X;FFFF)", "", ""},
        EjectCase{"Stuck", "(cB63e7X;FFFF)", "Cannot eject: the mechanism is stuck.", ""},
        EjectCase{"OtherStatus", "(cB63e9X;FFFF)", "Cannot eject, REQUEST status: 9",
                  "in modQlon:EjectTray, got status error: 9"},
        EjectCase{"MovingThenSilent", "(cB63e1X;FFFF)",
                  "The luminometer did not answer the request to eject the tray within 20 seconds.",
                  "in modQlon:EjectTray, got no status report within 20 seconds"},
        EjectCase{"Silent", "",
                  "The luminometer did not answer the request to eject the tray within 20 seconds.",
                  "in modQlon:EjectTray, got no status report within 20 seconds"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedLinkTest, ReleaseMotorsPollsWhileReleasing) {
    // Uses up the reply slot of the release command. Without it, the first report would arrive
    // before any poll and the frame count below would be one short.
    line.Reply(QString()); // "Release motors!" is not answered
    line.Reply(QStringLiteral("(cB63r1X;FFFF)"));
    line.Reply(QStringLiteral("(cB63r1X;FFFF)"));
    // The digit after r turns from 1 to 0 once the motors are free, which ends the polling: three
    // polls for three reports.
    line.Reply(QStringLiteral("(cB63r0X;FFFF)"));
    EXPECT_EQ(modQlon::ReleaseMotors(), QString());
    EXPECT_EQ(line.Frames(), (QStringList{QStringLiteral("Release motors!(cB9rFFFF)"),
                                          QStringLiteral("How are you?(cB5rFFFF)"),
                                          QStringLiteral("How are you?(cB5rFFFF)"),
                                          QStringLiteral("How are you?(cB5rFFFF)")}));
}

// Motors that never report released, and an instrument that stops
// answering the polls: the release ends at its bound, logs it and says so.
TEST_F(ScriptedLinkTest, ReleaseMotorsEndsAtItsBoundAndSaysSo) {
    FastClock();
    line.Reply(QString()); // "Release motors!" is not answered
    // Each poll is answered in time, so the limit on a single answer never strikes and only the
    // limit on the whole release can end the loop.
    line.ReplyAlways(QStringLiteral("(cB63r1X;FFFF)"));
    // Taken from the same clock the link waits on, so the difference below measures the waiting as
    // the code sees it.
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    EXPECT_EQ(modQlon::ReleaseMotors(),
              QStringLiteral("The luminometer did not answer the request to release the motors "
                             "within 60 seconds."));
    EXPECT_GE(basic::Clock::ElapsedMilliseconds() - start, 60000);
    EXPECT_TRUE(LogText().contains(QStringLiteral(
        "in modQlon:ReleaseMotors, the motors were still not released after 60 seconds")))
        << LogText().toStdString();
}

TEST_F(ScriptedLinkTest, ReleaseMotorsWithoutAnAnswerSaysSo) {
    FastClock();
    line.Reply(QString());
    // Only the first poll gets a report. The second meets silence, which makes three frames in
    // all: the release and two polls.
    line.Reply(QStringLiteral("(cB63r1X;FFFF)"));
    EXPECT_EQ(modQlon::ReleaseMotors(),
              QStringLiteral("The luminometer did not answer the request to release the motors "
                             "within 5 seconds."));
    EXPECT_EQ(line.Frames().size(), 3);
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in modQlon:ReleaseMotors, got no status report within 5 seconds")));
}

// A tray that reports "moving" every 5 seconds and never "done": each
// report comes within its own bound, the whole eject ends at 60 seconds, and
// says so also when its last wait is cut short by that bound (the
// instrument did answer).
TEST_F(ScriptedLinkTest, AnEjectThatKeepsMovingEndsAtTheWholeBound) {
    FastClock();
    // The reports come by time and not in answer to a frame. A gap of 5 seconds is well under the
    // 20 allowed, so the limit between reports never ends this eject.
    line.ArriveEvery(5.0, QStringLiteral("(cB63e1X;FFFF)"));
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    EXPECT_EQ(modQlon::EjectTray(), QStringLiteral("The tray was still moving after 60 seconds."));
    // Makes sure the eject used its full time and did not give up early with the right text.
    EXPECT_GE(basic::Clock::ElapsedMilliseconds() - start, 60000);
    EXPECT_EQ(line.Frames(), QStringList{QStringLiteral("Eject the tray!(cB7eFFFF)")});
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in modQlon:EjectTray, the tray was still moving after 60 seconds")))
        << LogText().toStdString();
}

// "Moving" reports every 18 seconds: after the one at 54 seconds the wait
// for the next is cut to the 6 seconds left of the whole bound, and its end
// is the whole bound's end, not a silent instrument.
TEST_F(ScriptedLinkTest, AnEjectWhoseLastWaitIsCutByTheWholeBoundSaysTheTrayStillMoved) {
    FastClock();
    // 18 seconds is just inside the limit of 20, so each report starts a new wait. A full wait
    // after the one at 54 seconds would run to 74, past the whole bound of 60.
    line.ArriveEvery(18.0, QStringLiteral("(cB63e1X;FFFF)"));
    EXPECT_EQ(modQlon::EjectTray(), QStringLiteral("The tray was still moving after 60 seconds."));
    // The entry for a silent instrument must not appear, since the wait ended through the whole
    // bound.
    EXPECT_FALSE(LogText().contains(QStringLiteral("got no status report")));
}

TEST_F(ScriptedLinkTest, ACommandOnAClosedPortRaisesThePortError) {
    // A closed port is not reported through the returned text like the other failures: the error
    // is thrown through ReadParameter to its caller.
    MainWindow().comPort.SetPortOpen(false);
    std::int32_t value = 0;
    try {
        modQlon::ReadParameter(9, value);
        // Reached only when nothing was thrown; without it the test would pass in that case.
        FAIL() << "no error";
    } catch (const serial::PortError& error) {
        EXPECT_EQ(error.Number(), serial::ErrorNumber::PortNotOpen);
    }
}

} // namespace
