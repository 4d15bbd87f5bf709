// Record parameters, recipes, the association table, run start and the motor
// calibrations against scripted replies.
#include "LinkTestSupport.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"

#include <gtest/gtest.h>

using namespace linktest;
using modK731::RecordParameter;

namespace {

// ---- Packing ------------------------------------------------------------

TEST(RecordPacking, NamesFourCharactersAWordLowByteFirst) {
    // Word 0 is the value, words 1 to 4 the name and word 5 the stamp. The 11 and 22 are there to
    // show that packing a name touches neither end of the record.
    RecordParameter record{11, 0, 0, 0, 0, 22};
    modK731::PackTextIntoWords(QStringLiteral("Maintenance Done"), record);
    EXPECT_EQ(record[0], 11);
    EXPECT_EQ(record[5], 22);
    // "M" is 4D, "a" 61, "i" 69 and "n" 6E; with the first character in the lowest byte they make
    // 6E69614D. The 16 characters of this name fill the four words exactly.
    EXPECT_EQ(record[1], 0x6E69614D); // "Main"
    EXPECT_EQ(record[1] & 0xFF, 0x4D);
    EXPECT_EQ(modK731::RecordName(record), QStringLiteral("Maintenance Done"));

    struct Case {
        const char* name;
        const char* back;
    };
    // The same record is used again for each name, so a shorter name has to overwrite all four
    // words; otherwise "Abc" would read back with the end of the name before it. Names are cut
    // after 16 characters, and reading trims blanks at both ends, so leading blanks do not
    // survive.
    for (const Case c : {Case{"A name of twenty chars", "A name of twenty"}, Case{"Abc", "Abc"},
                         Case{"   leading", "leading"}, Case{"", ""}}) {
        modK731::PackTextIntoWords(QString::fromLatin1(c.name), record);
        EXPECT_EQ(modK731::RecordName(record), QString::fromLatin1(c.back)) << c.name;
    }
    modK731::PackTextIntoWords(QStringLiteral("Abc"), record);
    // The missing characters are blanks (20), not zero bytes, in the word that is partly filled as
    // well as in the words that are wholly unused.
    EXPECT_EQ(record[1], 0x20636241);
    EXPECT_EQ(record[2], 0x20202020);
    EXPECT_EQ(record[4], 0x20202020);
}

TEST(RecordPacking, TextWordsRoundTrip) {
    EXPECT_EQ(modK731::TextToWord(QStringLiteral("AB")), 0x20204241);
    // WordToText gives exactly four characters and does not trim. Trimming is left to RecordName,
    // since a single word may well end in a blank that belongs to the name.
    EXPECT_EQ(modK731::WordToText(0x20204241), QStringLiteral("AB  "));
    // These words hold zero bytes, bytes of 128 and more, and a set sign bit. Each byte has to
    // become one character and come back unchanged, which a conversion through a multi-byte
    // encoding would not do.
    for (const std::int32_t word :
         {0, -1, 0x7F000001, static_cast<std::int32_t>(0xBF800000u), 0x20202020})
        EXPECT_EQ(modK731::TextToWord(modK731::WordToText(word)), word);
    // A fourth character of code 128 or more sets the top bit.
    EXPECT_LT(modK731::TextToWord(QStringLiteral("abc") + QChar(0xE9)), 0);
}

// A stamp counts seconds from midnight of 1 January 1970 on the clock's own time, in the record's
// last word. Noon has to come back as noon, with no shift between time zones.
TEST(RecordPacking, Stamps) {
    RecordParameter record{};
    record[5] = 0;
    EXPECT_EQ(modK731::RecordStampDate(record), QDateTime(QDate(1970, 1, 1), QTime(0, 0)));
    const QDateTime noon(QDate(2026, 6, 15), QTime(12, 0, 0));
    record[5] = modK731::StampOf(noon);
    EXPECT_EQ(modK731::RecordStampDate(record), noon);
    // One day and 0.6 seconds is 86400.6, rounded to 86401. A date in 2040 needs more seconds than
    // a signed 32-bit number holds, so the stamp stops at the largest value and does not wrap
    // round to a date before 1970.
    EXPECT_EQ(modK731::StampOf(QDateTime(QDate(1970, 1, 2), QTime(0, 0, 0, 600))), 86401);
    EXPECT_EQ(modK731::StampOf(QDateTime(QDate(2040, 1, 1), QTime(0, 0))),
              std::numeric_limits<std::int32_t>::max());
}

// ---- Record requests ----------------------------------------------------

const char* const SixWords = "3F800000"
                             "6E69614D"
                             "616E6574"
                             "2065636E"
                             "656E6F44"
                             "00000064";

// Builds a parameter reply of type C2: two hexadecimal digits for the parameter number, one status
// digit, the words and the closing "FFFF)". Nothing is checked, so tests can also pass wrong
// numbers, error statuses and words that are cut short.
QString c2(const char* number, const char* status, const QString& words) {
    return QStringLiteral("(cC2") + QLatin1String(number) + QLatin1String(status) + words +
           QStringLiteral("FFFF)");
}

TEST_F(ScriptedLinkTest, ReadRecordParameter) {
    // A status report and an A2 frame come before the answer. The read must pass over both and go
    // on waiting for the C2 frame. Status 1 counts as success here, as 0 does in other tests.
    line.Reply(QStringLiteral("(cB63t0X;FFFF)(cA2K731010003000201C12343YYXFFFF)") +
               c2("16", "1", QString::fromLatin1(SixWords)));
    RecordParameter record{};
    EXPECT_EQ(modK731::ReadRecordParameter(22, record), QString());
    // Parameter 22 is "16" in hexadecimal, both in the request and in the reply. The whole list is
    // compared, so this also shows that a single request was sent.
    EXPECT_EQ(line.Frames(), QStringList{QStringLiteral("Read Parameter:(cC116FFFF)")});
    EXPECT_EQ(record[0], 0x3F800000);
    EXPECT_EQ(modK731::RecordName(record), QStringLiteral("Maintenance Done"));
    EXPECT_EQ(record[5], 100);
}

TEST_F(ScriptedLinkTest, ReadRecordParameterFailures) {
    struct Case {
        QString reply;
        QString result;
    };
    const QString words = QString::fromLatin1(SixWords);
    // Each case breaks one condition for a good reply. The BN frame ends the read at once,
    // although a correct C2 frame follows it, so not every other type is passed over. The 44
    // digits are five and a half words. The empty reply stands for an instrument that stays
    // silent.
    const Case cases[] = {
        {QStringLiteral("(cBNA01Dummy;1FFFF)") + c2("16", "0", words),
         QStringLiteral(
             "The luminometer's response to a READ PARAMETER was the unexpected frame type: BN")},
        {c2("17", "0", words),
         QStringLiteral(
             "When attempting to read parameter #: 16, the luminometer instead sent #: 17")},
        {c2("16", "3", words),
         QStringLiteral("The luminometer responded to a READ PARAMETER with the error status: 3")},
        {c2("16", "0", words.left(44)),
         QStringLiteral("The luminometer's reply to a READ PARAMETER does not hold six words of "
                        "eight hexadecimal digits: 160") +
             words.left(44) + QStringLiteral("FFFF)")},
        {QString(),
         QStringLiteral("The luminometer did not answer a READ PARAMETER within 5 seconds.")},
    };
    FastClock();
    for (const Case& c : cases) {
        line.Reply(c.reply);
        // The record starts with recognisable values because a failed read must leave it as it
        // was, even when some of the words in the reply could have been read.
        RecordParameter record{1, 2, 3, 4, 5, 6};
        EXPECT_EQ(modK731::ReadRecordParameter(22, record), c.result);
        EXPECT_EQ(record, (RecordParameter{1, 2, 3, 4, 5, 6})) << c.result.toStdString();
        // The BN case leaves its unread C2 frame behind. Without the flush, the next case would
        // take that frame for its own answer.
        modQlon::FlushInput();
    }
}

TEST_F(ScriptedLinkTest, WriteRecordParameterResendsOnAWrongEchoOnly) {
    const RecordParameter record{0x3F800000, 0x6E69614D, 0x616E6574, 0x2065636E, 0x656E6F44, 100};
    const QString words = QString::fromLatin1(SixWords);
    QString wrong = words;
    // Only the last digit of the stamp differs, 65 instead of 64, so the echo must be compared
    // through to its last word.
    wrong[47] = u'5';
    line.Reply(c2("16", "0", wrong));
    line.Reply(c2("16", "0", wrong));
    // The third echo is right but in lower case, and must be accepted: words are compared by
    // value, not by their text.
    line.Reply(c2("16", "1", words.toLower()));
    EXPECT_EQ(modK731::WriteRecordParameter(22, record), QString());
    ASSERT_EQ(line.Frames().size(), 3);
    EXPECT_EQ(line.Frames().first(),
              QStringLiteral("Write Parameter:(cC316") + words + QStringLiteral("FFFF)"));

    line.ClearWritten();
    // Three wrong echoes use up the attempts: the record is written three times in all, and then
    // the error is returned without a fourth try.
    for (int i = 0; i < 3; ++i)
        line.Reply(c2("16", "0", wrong));
    EXPECT_EQ(modK731::WriteRecordParameter(22, record),
              QStringLiteral("Parameter #16's value cannot be stored. It is echoed incorrectly by "
                             "the luminometer."));
    EXPECT_EQ(line.Frames().size(), 3);

    line.ClearWritten();
    // The echo is correct but the status is an error. Resending is meant for garbled echoes only,
    // so the refusal is returned after a single write.
    line.Reply(c2("16", "2", words));
    EXPECT_EQ(
        modK731::WriteRecordParameter(22, record),
        QStringLiteral("The luminometer responded to a WRITE PARAMETER with the error status: 2"));
    EXPECT_EQ(line.Frames().size(), 1);
}

TEST_F(ScriptedLinkTest, ResetRecordParameterReadsThenWritesTheDeletedRecord) {
    const QDateTime now(QDate(2026, 12, 17), QTime(4, 30, 0));
    basic::Clock::SetNow(now);
    const QString stamp = modQlon::WordText(modK731::StampOf(now));
    // A deleted record has BF800000 as its value and a name of 16 blanks, 20202020 four times. Its
    // last word is the time of the deletion.
    const QString deleted = QStringLiteral("BF800000") + QStringLiteral("20202020").repeated(4);
    line.Reply(c2("16", "0", QString::fromLatin1(SixWords)));
    // The echo of what the program will write, give or take the stamp's second.
    line.Reply(c2("16", "0", deleted + stamp));
    // The clock runs on between setting it and writing, so the stamp sent may be a second later
    // than computed here. The first echo then counts as wrong, the record is sent again and this
    // second echo matches.
    line.Reply(c2("16", "0", deleted + modQlon::WordText(modK731::StampOf(now) + 1)));
    EXPECT_EQ(modK731::ResetRecordParameter(22), QString());
    const QStringList frames = line.Frames();
    // There are two frames if the first echo fits and three if the stamp had moved on, so only the
    // lower bound is fixed.
    ASSERT_GE(frames.size(), 2);
    EXPECT_EQ(frames[0], QStringLiteral("Read Parameter:(cC116FFFF)"));
    EXPECT_TRUE(frames[1].startsWith(QStringLiteral("Write Parameter:(cC316") + deleted))
        << frames[1].toStdString();
    // After the type come 50 characters, two for the parameter number and 48 for six words, and
    // then the five of "FFFF)". The stamp is checked by its length alone because its value may
    // differ by a second.
    EXPECT_EQ(frames[1].size(), QStringLiteral("Write Parameter:(cC3").size() + 50 + 5);
}

// The read comes first so that a failure stops the reset before anything is changed. One frame on
// the line proves that no write followed.
TEST_F(ScriptedLinkTest, ResetWritesNothingWhenTheReadFails) {
    line.Reply(c2("16", "4", QString::fromLatin1(SixWords)));
    EXPECT_EQ(
        modK731::ResetRecordParameter(22),
        QStringLiteral("The luminometer responded to a READ PARAMETER with the error status: 4"));
    EXPECT_EQ(line.Frames().size(), 1);
}

// ---- Recipes, association table, run start ------------------------------

TEST_F(ScriptedLinkTest, RecipeAndAssociationFrames) {
    QString reply;
    // Request code 0 is success here even with instrument digit 0 and with extra text in the
    // report. The text is not handed on, so the reply stays empty.
    line.Reply(QStringLiteral("(cB60r0Xwhatever;FFFF)"));
    EXPECT_EQ(modK731::DefineRecipe(QStringLiteral("Dummy"),
                                    QStringLiteral("MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;"), reply),
              QString());
    EXPECT_EQ(reply, QString());
    line.Reply(QStringLiteral("(cB63r0X;FFFF)"));
    modK731::DefineRecipe(QStringLiteral("DarkCurrent"), QStringLiteral("MD;RA,D,1s,1"), reply);
    line.Reply(QStringLiteral("(cB63z0X;FFFF)"));
    EXPECT_EQ(modK731::ClearAssociationTable(reply), QString());
    line.Reply(QStringLiteral("(cB63a0X;FFFF)"));
    EXPECT_EQ(modK731::AppendToAssociation(QStringLiteral("A1 Dummy; A2 Dummy; "), reply),
              QString());
    line.Reply(QStringLiteral("(cB65x1X;FFFF)"));
    EXPECT_EQ(modK731::StartRun(reply), QString());
    // DefineRecipe puts a semicolon after the name and another after the steps, without looking
    // whether the steps already end in one; hence ";;" in the first frame and ";" in the second.
    // The association text goes out unchanged, with its trailing blank. Comparing the whole list
    // also shows that each call sent one frame.
    EXPECT_EQ(line.Frames(),
              (QStringList{
                  QStringLiteral("Define Recipe:(cB1rDummy;MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;;FFFF)"),
                  QStringLiteral("Define Recipe:(cB1rDarkCurrent;MD;RA,D,1s,1;FFFF)"),
                  QStringLiteral("Clear Association table!(cBLzFFFF)"),
                  QStringLiteral("Append to Association:(cBMaA1 Dummy; A2 Dummy; FFFF)"),
                  QStringLiteral("Start run!(cB3xFFFF)"),
              }));
}

enum class Op { Define, Clear, Append, Start };

// One operation, the single report that answers it, and the message expected. An empty report
// means that the instrument stays silent; an empty result means success.
struct AckCase {
    const char* name;
    Op op;
    const char* report; // the whole frame that arrives
    const char* result;
};

void PrintTo(const AckCase& c, std::ostream* os) {
    *os << c.name;
}

class AcknowledgementTest : public ScriptedLinkTest,
                            public ::testing::WithParamInterface<AckCase> {};

// The same rule is checked for four operations: an empty result is success, and otherwise the
// message names the status code that caused the failure, or says that it was unreadable or that no
// answer came.
TEST_P(AcknowledgementTest, StatusRule) {
    const AckCase& c = GetParam();
    FastClock();
    line.Reply(QString::fromLatin1(c.report));
    // The old text shows that each call clears or replaces the reply, on success and on silence
    // too, so a caller never sees the report of an earlier command.
    QString reply = QStringLiteral("stale");
    QString result;
    switch (c.op) {
    case Op::Define:
        result = modK731::DefineRecipe(QStringLiteral("Dummy"), QStringLiteral("W1;"), reply);
        break;
    case Op::Clear:
        result = modK731::ClearAssociationTable(reply);
        break;
    case Op::Append:
        result = modK731::AppendToAssociation(QStringLiteral("A1 Dummy; "), reply);
        break;
    case Op::Start:
        result = modK731::StartRun(reply);
        break;
    }
    EXPECT_EQ(result, QString::fromLatin1(c.result));
    // The reply holds the report after a failure, nothing after success.
    const QString report = QString::fromLatin1(c.report);
    // The first four characters, "(cB6", are the bracket, marker and type, which the receiver
    // strips. The rest, including the closing bracket, is what the caller gets.
    EXPECT_EQ(reply, result.isEmpty() || report.isEmpty() ? QString() : report.mid(4));
}

// Define, Clear and Append go by the request digit, where 0 is success; the instrument digit 3
// does not disturb them. Start is different: it succeeds with instrument 5 and request 1, so the
// request code 0 that is good elsewhere is an error there. Digits are hexadecimal but reported in
// decimal, "A" as 10. Define is given 10 seconds to answer, Clear and Start 5.
INSTANTIATE_TEST_SUITE_P(
    Rules, AcknowledgementTest,
    ::testing::Values(
        AckCase{"DefineOk", Op::Define, "(cB63r0X;FFFF)", ""},
        AckCase{"DefineTwo", Op::Define, "(cB63r2X;FFFF)",
                "Cannot define recipe: Dummy.  REQUEST status code: 2"},
        AckCase{"DefineHexA", Op::Define, "(cB63rAX;FFFF)",
                "Cannot define recipe: Dummy.  REQUEST status code: 10"},
        AckCase{"DefineNotHex", Op::Define, "(cB63rZX;FFFF)",
                "Cannot define recipe: Dummy.  REQUEST status code unreadable in the luminometer's "
                "reply: 3rZX;FFFF)"},
        AckCase{"DefineMissingDigit", Op::Define, "(cB63r;FFFF)",
                "Cannot define recipe: Dummy.  REQUEST status code unreadable in the luminometer's "
                "reply: 3r;FFFF)"},
        AckCase{"DefineSilent", Op::Define, "",
                "Cannot define recipe: Dummy.  The luminometer did not answer within 10 seconds."},
        AckCase{"ClearOk", Op::Clear, "(cB63z0X;FFFF)", ""},
        AckCase{"ClearSeven", Op::Clear, "(cB63z7X;FFFF)",
                "Cannot clear the Association table. REQUEST status code: 7"},
        AckCase{
            "ClearSilent", Op::Clear, "",
            "Cannot clear the Association table. The luminometer did not answer within 5 seconds."},
        AckCase{"AppendNine", Op::Append, "(cB63a9X;FFFF)",
                "Cannot append to the Association table.  REQUEST status code: 9"},
        AckCase{"StartOk", Op::Start, "(cB65x1X;FFFF)", ""},
        AckCase{"StartInstrumentThree", Op::Start, "(cB63x1X;FFFF)",
                "Cannot start the run. INSTRUMENT status code: 3"},
        AckCase{"StartRequestZero", Op::Start, "(cB65x0X;FFFF)",
                "Cannot start the run. REQUEST status code: 0"},
        AckCase{"StartInstrumentNotHex", Op::Start, "(cB6?x1X;FFFF)",
                "Cannot start the run. INSTRUMENT status code unreadable in the luminometer's "
                "reply: ?x1X;FFFF)"},
        AckCase{"StartSilent", Op::Start, "",
                "Cannot start the run. The luminometer did not answer within 5 seconds."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Motor calibrations -------------------------------------------------

struct CalibrationCase {
    const char* name;
    const char* frames; // after the accepted first report
    const char* result;
    // The expected values after the call. -7 and -8 are what the test puts in beforehand, so they
    // mean that the call left the variables alone.
    std::int32_t head;
    std::int32_t tray;
};

void PrintTo(const CalibrationCase& c, std::ostream* os) {
    *os << c.name;
}

class MotorCalibrationTest : public ScriptedLinkTest,
                             public ::testing::WithParamInterface<CalibrationCase> {};

TEST_P(MotorCalibrationTest, Reading) {
    const CalibrationCase& c = GetParam();
    // The longest case waits 180 seconds of clock time, which takes about 0.18 seconds at this
    // speed.
    basic::Clock::SetSpeed(1000.0);
    // Instrument 0 with request 1 is the report that accepts the command. The frames of the case
    // follow directly, so they are already there when the reading goes on after the first report.
    line.Reply(QStringLiteral("(cB60c1X;FFFF)") + QString::fromLatin1(c.frames));
    std::int32_t head = -7;
    std::int32_t tray = -8;
    QString reply;
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    EXPECT_EQ(modK731::ReadMotorCalibrations(head, tray, reply), QString::fromLatin1(c.result));
    EXPECT_EQ(head, c.head);
    EXPECT_EQ(tray, c.tray);
    EXPECT_EQ(line.Frames(), QStringList{QStringLiteral("Read motor calibrations!(cBAcFFFF)")});
    // An empty expected message marks the successful cases. Only they must include the five
    // seconds of settling time, measured on the clock that the waits use.
    if (*c.result == 0) {
        EXPECT_EQ(reply, QString());
        EXPECT_GE(basic::Clock::ElapsedMilliseconds() - start, 5000); // the axes settle
    }
}

// In "0012303A7" the head is 0123, or 291, and the tray 03A7, or 935, after one leading digit;
// both are unsigned, so FFFF is 65535. Request 1 means still busy, 0 finished, also under tag "t",
// and 2 an error, reported by its text if it has one. Values are stored as soon as a report is
// read, so "ErrorText" returns 291 and 935 along with its error.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotorCalibrationTest,
    ::testing::Values(
        CalibrationCase{"Finished", "(cB4A01x;FFFF)(cBI0012303A7FFFF)(cB65c1X;FFFF)(cB63c0X;FFFF)",
                        "", 291, 935},
        CalibrationCase{"LaterReportWins", "(cBI00001000FFFF)(cBI0FFFF0002FFFF)(cB64t0X;FFFF)", "",
                        65535, 2},
        CalibrationCase{"NoCalibrationReport", "(cB63c0X;FFFF)", "", -7, -8},
        CalibrationCase{"ErrorText", "(cBI0012303A7FFFF)(cB63c2XAxis blocked;FFFF)",
                        "Error message from the instrument: Axis blocked", 291, 935},
        CalibrationCase{"ErrorStatus", "(cB63c2X;FFFF)",
                        "Error status from the instrument! REQUEST status code: 2", -7, -8},
        CalibrationCase{
            "UnreadableCalibration", "(cBI0012G03A7FFFF)",
            "Cannot read motor calibrations. The calibration report is unreadable: 0012G03A7FFFF)",
            -7, -8},
        CalibrationCase{
            "NeverFinishes", "(cB63c1X;FFFF)",
            "Cannot read motor calibrations. The luminometer did not finish within 180 seconds.",
            -7, -8}),
    [](const auto& info) { return std::string(info.param.name); });

// The first report decides whether the command was accepted. Instrument 3 is refused although its
// request digit is right, and instrument 0 is refused when the request digit is 0, the code that
// means finished later on. The report is handed back for the caller to show.
TEST_F(ScriptedLinkTest, MotorCalibrationsRefusedAtTheStart) {
    struct Case {
        const char* report;
        const char* result;
    };
    FastClock();
    for (const Case c :
         {Case{"(cB63c1X;FFFF)", "Cannot read motor calibrations. INSTRUMENT status code: 3"},
          Case{"(cB60c0X;FFFF)", "Cannot read motor calibrations. REQUEST status code: 0"},
          Case{"", "Cannot read motor calibrations. The luminometer did not answer within 5 "
                   "seconds."}}) {
        line.Reply(QString::fromLatin1(c.report));
        std::int32_t head = 0;
        std::int32_t tray = 0;
        QString reply;
        EXPECT_EQ(modK731::ReadMotorCalibrations(head, tray, reply), QString::fromLatin1(c.result));
        EXPECT_EQ(reply, QString::fromLatin1(c.report).mid(4));
    }
}

} // namespace
