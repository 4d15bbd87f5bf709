// The application's event log: its line forms, its failures, and how start-up
// keeps it near 200000 bytes by dropping the oldest sessions.
#include "CoreFixtures.h"
#include "NoFreeFileNumbers.h"
#include "core/ProgramVersion.h"
#include "core/modLog.h"
#include "support/ScriptedDialogs.h"

#include <QFileInfo>
#include <ostream>
#include <vector>

namespace {

using coretest::FixedNowText;
using testsupport::ScriptedDialogs;

// The titles name the routine that shows the box, so a failed LogEntry() appears under
// AppendNewEntry.
const QString InitializeTitle =
    QStringLiteral("Failure in modLog:Initialize.  Please exit the application.");
const QString AppendTitle =
    QStringLiteral("Failure in modLog:AppendNewEntry.  Please exit the application.");

// Builds the start line Initialize() should write at the fixture's fixed time. The version is
// asked of the program and not spelled out, so the expected bytes stay right when the version
// changes.
QByteArray startLineNow() {
    return ("**************** Start session on " + FixedNowText + " using version " +
            CurrentProgramVersion().text() + "\r\n")
        .toUtf8();
}

// One session of an older log: its start line, 100-byte entries and, unless
// the program ended abnormally, its end line.
struct Session {
    // Number of 100-byte lines; 500 of them make 50000 bytes before the start and end lines are
    // added.
    int entries;
    // False leaves out the end line, as after a crash.
    bool ended;
    QByteArray extraEntry = {}; // an entry of its own, written first
};

// An older log together with the byte offset of each session's start line, so that a test can name
// the part that should survive by session number.
struct OldLog {
    QByteArray bytes;
    std::vector<qsizetype> sessionStarts;

    // Everything from the given session to the end of the log, padding included. Sessions count
    // from 0, so from(0) is the whole log, and at() throws for a number that does not exist.
    QByteArray from(std::size_t session) const { return bytes.mid(sessionStarts.at(session)); }
};

// Writes the sessions one after the other and notes where each begins. With padTo above the size
// reached, one long last line brings the log to exactly that size; 0 means no padding.
OldLog makeLog(const std::vector<Session>& sessions, qint64 padTo = 0) {
    OldLog log;
    int day = 1;
    for (const Session& session : sessions) {
        log.sessionStarts.push_back(log.bytes.size());
        // Each session gets a day of its own, 1/1/2026, 1/2/2026 and so on, so a cut at the wrong
        // session shows in the compared bytes.
        const QByteArray date = "1/" + QByteArray::number(day++) + "/2026";
        log.bytes +=
            "**************** Start session on " + date + " 9:00:00 AM using version 1.0.0\r\n";
        if (!session.extraEntry.isEmpty())
            log.bytes += "* On " + date + " 9:00:00 AM; " + session.extraEntry + "\r\n";
        for (int i = 0; i < session.entries; ++i) {
            QByteArray line = "* On " + date + " 9:00:01 AM; reading " + QByteArray::number(i);
            // Dots fill the line to 98 bytes and CR LF makes it 100, whatever the number of digits
            // in the reading.
            line += QByteArray(98 - line.size(), '.') + "\r\n";
            log.bytes += line;
        }
        if (session.ended)
            log.bytes += "********** End of session on " + date + " 5:00:00 PM\r\n";
    }
    if (padTo > log.bytes.size()) {
        QByteArray line = "* On 1/28/2026 9:00:00 AM; ";
        // The 2 leaves room for CR LF. The text before the x's takes 27 bytes, so a gap under 29
        // cannot be met exactly; the compaction test checks the size before relying on it.
        line += QByteArray(padTo - log.bytes.size() - line.size() - 2, 'x') + "\r\n";
        log.bytes += line;
    }
    return log;
}

class EventLog : public coretest::DataFolderTest {
protected:
    QString logPath() const { return eventLogs(QStringLiteral("Corvida.txt")); }
};

// Runs one session from start to end and compares the whole file, so a stray byte between lines
// would also fail. Entries begin with "* On", errors with "****** ERROR on".
TEST_F(EventLog, LinesOfASessionEndWithCrLf) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(modLog::Initialize(coretest::Company, coretest::Product));
    EXPECT_EQ(modLog::LogPath, logPath());
    EXPECT_TRUE(modLog::LogEntry(QStringLiteral("Operator changed the port")));
    EXPECT_TRUE(modLog::LogError(QStringLiteral("in frmMain:mnuPort, cannot save")));
    // A line break inside an entry is written as it is: the second line carries no date or mark of
    // its own.
    EXPECT_TRUE(modLog::LogEntry(QStringLiteral("first\r\nsecond")));
    EXPECT_TRUE(modLog::EndSession());
    // An empty LogPath is how modLog shows that no log is open.
    EXPECT_TRUE(modLog::LogPath.isEmpty());

    const QByteArray expected = startLineNow() + "* On " + FixedNowText.toUtf8() +
                                "; Operator changed the port\r\n"
                                "****** ERROR on " +
                                FixedNowText.toUtf8() +
                                "; in frmMain:mnuPort, cannot save\r\n"
                                "* On " +
                                FixedNowText.toUtf8() +
                                "; first\r\nsecond\r\n"
                                "********** End of session on " +
                                FixedNowText.toUtf8() + "\r\n";
    EXPECT_EQ(contents(logPath()), expected);
}

// The parts are joined as plain numbers, so 2, 10, 0 reads "2.10.0" and a minor of 9 is not filled
// up to "09".
TEST_F(EventLog, StartOfSessionShowsTheVersionWithoutLeadingZeros) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(modLog::Initialize(coretest::Company, coretest::Product));
    const ProgramVersion version = CurrentProgramVersion();
    const QString text = version.text();
    EXPECT_EQ(text, QString::number(version.major) + "." + QString::number(version.minor) + "." +
                        QString::number(version.revision));
    EXPECT_EQ(ProgramVersion({1, 9, 3}).text(), "1.9.3");
    EXPECT_EQ(ProgramVersion({2, 10, 0}).text(), "2.10.0");
}

// Once the session has ended both calls fail, but differently: LogEntry() tells the user with a
// box, EndSession() just returns false. The file keeps its bytes in both cases.
TEST_F(EventLog, AnEntryAfterTheEndOfTheSessionFailsWithItsBox) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(modLog::Initialize(coretest::Company, coretest::Product));
    ASSERT_TRUE(modLog::EndSession());
    const QByteArray closedLog = contents(logPath());

    // The answer has to be scripted before the call that shows the box.
    dialogs.answer(ui::vbOK, AppendTitle,
                   QStringLiteral("Cannot re-open the application's log file.\r\n"));
    EXPECT_FALSE(modLog::LogEntry(QStringLiteral("too late")));
    EXPECT_FALSE(modLog::EndSession()); // no log open: no line, no box
    EXPECT_EQ(contents(logPath()), closedLog);
    // A single box in all proves that the second EndSession() stayed silent.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbOKOnly);
}

TEST_F(EventLog, EntriesGoToTheFileAsTheyAreMade) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(modLog::Initialize(coretest::Company, coretest::Product));
    ASSERT_TRUE(modLog::LogEntry(QStringLiteral("one")));
    // Nothing is held open between entries: a crash now loses nothing.
    EXPECT_TRUE(contents(logPath()).endsWith("; one\r\n"));
    ASSERT_TRUE(modLog::LogEntry(QStringLiteral("two")));
    // The second entry is added behind the first, which keeps its place and its bytes.
    EXPECT_TRUE(
        contents(logPath()).endsWith("; one\r\n* On " + FixedNowText.toUtf8() + "; two\r\n"));
}

// Start-up's compaction: which part of an older log survives.
struct CompactionCase {
    const char* name;
    std::vector<Session> sessions;
    // Exact size of the old log in bytes; 0 takes the sessions as they are.
    qint64 padTo;
    // Counted from 0, so 0 means that nothing is cut and 1 that the first session goes.
    std::size_t firstKeptSession;
    // Lets GoogleTest print a failing case by its name instead of as raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const CompactionCase& c) {
        return out << c.name;
    }
};

class EventLogCompaction : public EventLog, public ::testing::WithParamInterface<CompactionCase> {};

// Writes the old log, starts a session and expects the surviving sessions unchanged, followed
// directly by the new start line. A cut inside a session or a lost byte would break the
// comparison.
TEST_P(EventLogCompaction, KeepsWholeSessionsFromTheFirstOneKept) {
    const CompactionCase& c = GetParam();
    const OldLog old = makeLog(c.sessions, c.padTo);
    if (c.padTo) {
        // The cases at 200000 and 200001 bytes prove something just when the log has exactly that
        // size.
        ASSERT_EQ(old.bytes.size(), c.padTo);
    }
    write(logPath(), old.bytes);

    ScriptedDialogs dialogs;
    ASSERT_TRUE(modLog::Initialize(coretest::Company, coretest::Product));
    const QByteArray log = contents(logPath());
    EXPECT_EQ(log, old.from(c.firstKeptSession) + startLineNow())
        << "log begins: " << log.left(80).toStdString();
    // Compaction works through a copy beside the log, which must be gone once start-up is done.
    EXPECT_FALSE(QFileInfo::exists(eventLogs(QStringLiteral("CopyOfCorvida.txt"))));
}

// A little over 50000 bytes each, so four of them exceed 200000 and three do not.
const Session ended500{500, true};
const Session crashed500{500, false};

// With six sessions the size is over 300000 bytes; dropping one leaves over 250000, dropping two
// still over 200000, and dropping the third brings it to about 150000, where it stops. Hence the
// first session kept there is number 3.
INSTANTIATE_TEST_SUITE_P(
    Sizes, EventLogCompaction,
    ::testing::Values(
        // About 150000 bytes: appended to unchanged.
        CompactionCase{"LogOf150000BytesIsKept", {ended500, ended500, {480, false}}, 150000, 0},
        // Exactly 200000 bytes is not above the limit.
        CompactionCase{"LogOfExactly200000BytesIsKept",
                       {ended500, ended500, ended500, {400, false}},
                       200000,
                       0},
        // One byte more: the first session, a quarter of the log, goes.
        CompactionCase{"FirstQuarterGoesAt200001Bytes",
                       {ended500, ended500, ended500, {400, false}},
                       200001,
                       1},
        CompactionCase{
            "FirstOfFourEndedSessionsGoes", {ended500, ended500, ended500, ended500}, 0, 1},
        // An end-of-session text inside an entry is no boundary.
        CompactionCase{"EndMarkInsideALineIsNoBoundary",
                       {{500, true, "operator typed ********** End of session on 1/1/2026"},
                        ended500,
                        ended500,
                        ended500},
                       0,
                       1},
        // Six sessions of about 50000 bytes: three go before the log is no
        // longer above the limit.
        CompactionCase{"SessionsGoOneAtATimeUntilWithinTheLimit",
                       {ended500, ended500, ended500, ended500, ended500, ended500},
                       0,
                       3},
        // Sessions that ended abnormally (no end line) still go one by one.
        CompactionCase{
            "CrashedSessionsGoOneByOne", {crashed500, crashed500, crashed500, crashed500}, 0, 1},
        CompactionCase{"CrashedFirstSessionBeforeEndedOnes",
                       {crashed500, ended500, ended500, ended500},
                       0,
                       1}),
    [](const ::testing::TestParamInfo<CompactionCase>& info) {
        // GoogleTest builds the test's name from this text, so names must be unique and hold
        // letters, digits and underscores alone.
        return std::string(info.param.name);
    });

// Without start lines there is no session to cut at, so the cut falls between lines. 2600 lines
// are 260000 bytes: the oldest 600 go and the newest 2000 stay.
TEST_F(EventLog, ALogWithoutSessionBoundariesKeepsItsNewestLines) {
    QByteArray old;
    for (int i = 0; i < 2600; ++i) {
        QByteArray line = "* On 1/1/2026 9:00:01 AM; reading " + QByteArray::number(i);
        old += line + QByteArray(98 - line.size(), '.') + "\r\n";
    }
    write(logPath(), old);

    ScriptedDialogs dialogs;
    ASSERT_TRUE(modLog::Initialize(coretest::Company, coretest::Product));
    // 2000 lines of 100 bytes are exactly the limit.
    EXPECT_EQ(contents(logPath()), old.right(200000) + startLineNow());
}

TEST_F(EventLog, AFailedCompactionLeavesTheLogAsItWas) {
    const OldLog old = makeLog({ended500, ended500, ended500, ended500});
    write(logPath(), old.bytes);
    // A folder where the copy should go cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(eventLogs(QStringLiteral("CopyOfCorvida.txt/inside"))));

    ScriptedDialogs dialogs;
    // The box names the copy and not the log, because opening the copy is the step that fails.
    dialogs.answer(ui::vbOK, InitializeTitle,
                   "While compacting the log file, cannot open the shortened version: " +
                       eventLogs(QStringLiteral("CopyOfCorvida.txt")) +
                       "\r\nPath/File access error");
    EXPECT_FALSE(modLog::Initialize(coretest::Company, coretest::Product));
    // The log is compared byte for byte: no session was dropped, and no start line was added
    // either.
    EXPECT_EQ(contents(logPath()), old.bytes);
    // Start-up failed, so no log may count as open, although the file itself is there.
    EXPECT_TRUE(modLog::LogPath.isEmpty());
}

struct InitializeFailure {
    const char* name;
    // Spoils the data folder before Initialize() runs. Being a plain function pointer it takes
    // lambdas without captures, so whatever they need comes in as arguments.
    void (*arrange)(coretest::DataFolderTest& test, const QString& commonAppData,
                    const QString& logPath);
    const char* prompt; // %1: the log's path
    friend std::ostream& operator<<(std::ostream& out, const InitializeFailure& c) {
        return out << c.name;
    }
};

class EventLogFailure : public EventLog, public ::testing::WithParamInterface<InitializeFailure> {};

// The fixture first builds a sound data folder, then the case breaks one thing in it, so the box
// shown belongs to that one fault.
TEST_P(EventLogFailure, ShowsItsBoxAndReturnsFalse) {
    const InitializeFailure& c = GetParam();
    c.arrange(*this, commonAppData, logPath());
    ScriptedDialogs dialogs;
    // A prompt without %1, as for the missing common folder, comes out of arg() unchanged; Qt
    // merely prints a warning.
    dialogs.answer(ui::vbOK, InitializeTitle, QString::fromUtf8(c.prompt).arg(logPath()));
    EXPECT_FALSE(modLog::Initialize(coretest::Company, coretest::Product));
    // Compares the whole prompt; at(0) throws if no box was shown at all.
    EXPECT_EQ(dialogs.boxes().at(0).prompt, QString::fromUtf8(c.prompt).arg(logPath()));
    EXPECT_EQ(dialogs.boxes().at(0).style, ui::vbOKOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventLogFailure,
    ::testing::Values(InitializeFailure{"NoCommonApplicationDataFolder",
                                        [](coretest::DataFolderTest&, const QString& common,
                                           const QString&) { QDir(common).removeRecursively(); },
                                        "Cannot find the folder for 'Common application data'."},
                      InitializeFailure{
                          "NoEventLogsFolder",
                          [](coretest::DataFolderTest&, const QString&, const QString& log) {
                              // Removes the folder that holds the log, so the path to it no longer
                              // exists.
                              QFileInfo(log).dir().removeRecursively();
                          },
                          "Cannot open the logfile: %1\r\nPath not found"},
                      InitializeFailure{"LogIsAFolder",
                                        [](coretest::DataFolderTest&, const QString&,
                                           const QString& log) { QDir().mkpath(log); },
                                        "Cannot open the logfile: %1\r\nPath/File access error"}),
    [](const ::testing::TestParamInfo<InitializeFailure>& info) {
        return std::string(info.param.name);
    });

TEST_F(EventLog, NoFreeFileNumberHasItsOwnPrompt) {
    ScriptedDialogs dialogs;
    dialogs.answer(
        ui::vbOK, InitializeTitle,
        "Too many files must be open;  there are no more free file numbers.\r\nToo many files");
    // Starts as true, so the false expected below can come from Initialize() alone. It is declared
    // outside the block because the result is checked after the block has ended.
    bool initialized = true;
    {
        // The file numbers stay used up for the life of this object. The block ends it before the
        // checks and the clean-up, which may need files again.
        coretest::NoFreeFileNumbers exhausted;
        // Without this check, a start-up that failed for another reason could be taken for the one
        // tested.
        ASSERT_TRUE(exhausted.active());
        initialized = modLog::Initialize(coretest::Company, coretest::Product);
    }
    EXPECT_FALSE(initialized);
}

} // namespace
