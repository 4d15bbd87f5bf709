// The download of Intel HEX files to the instrument: what goes out, what the
// host accepts back, and how every failure ends.

#include "DownloadFixtures.h"
#include "link/frmDownloadProgress.h"
#include "run/frmLumiTerm.h"
#include "support/ScriptedDialogs.h"

#include <QDir>

namespace {

using namespace linktest;
using testsupport::ScriptedDialogs;

// Several cases script the closing box with these two texts. They are compared with what the
// program shows, so a change of wording there must be made here too.
const QString Completed = QStringLiteral("Download completed");
const QString PowerCycle = QStringLiteral("Please switch the instrument off and on again");

// The simulator in-process, connected; the link's texts from their block.
class DownloadTest : public SimulatorLinkTest {
protected:
    // The base class sets up first, so that what is cleared and switched here is not set again by
    // it.
    void SetUp() override {
        SimulatorLinkTest::SetUp();
        modQlon::sWarningNoneOfThe.clear();
        FastClock();
    }
    // The connection is forgotten while the base fixture still stands; its own teardown has to
    // come last.
    void TearDown() override {
        modQlon::ForgetConnection();
        SimulatorLinkTest::TearDown();
    }
    // The QFile is closed by its destructor on return, which flushes the contents, so the path
    // handed back can be opened and read at once. Truncate lets a second call in the same test
    // replace the file.
    QString write(const QByteArray& contents) {
        const QString path = dir.filePath(QStringLiteral("Test.hex"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        return path;
    }
    // Runs one download and checks what must hold after success and failure alike: the file is
    // closed, the progress flag is down and the progress window is gone. The result is empty on
    // success and the failure text otherwise. These are EXPECTs because a fatal ASSERT cannot be
    // used in a function that returns a value.
    QString download(const QByteArray& contents, bool withConfirmation = false) {
        TextFile file = OpenForDownload(write(contents));
        const QString result = modQlon::DownloadHexFile(file, withConfirmation);
        EXPECT_FALSE(file.isOpen());
        EXPECT_FALSE(modQlon::DownloadInProgress);
        EXPECT_EQ(frmDownloadProgress::Current(), nullptr);
        return result;
    }
    // GoogleTest builds a new fixture object for each test, so every test writes Test.hex into a
    // directory of its own, which is removed with the object.
    QTemporaryDir dir;
};

// The name becomes the ending of the test's name, the fixture is what HexFixture loads, and the
// memory is the letter expected in the begin frame and in the simulator's record of the download.
struct MemoryCase {
    const char* name;
    const char* fixture;
    char memory;
};

class DownloadMemory : public DownloadTest, public ::testing::WithParamInterface<MemoryCase> {};

// Each record goes out in an E3 frame with the sequence character of the
// last reply, as read; the instrument completes the download.
TEST_P(DownloadMemory, SendsEveryRecordToTheMemoryOfItsBaseAddress) {
    // The expected records are taken from the body alone. The version line is put in front just
    // for the download, so a comment sent as a record would show as a difference.
    const QByteArray body = HexFixture(GetParam().fixture);
    ScriptedDialogs dialogs;
    // One box is scripted: without confirmation the version line raises no question before the
    // download.
    dialogs.answer(ui::vbOK, Completed, PowerCycle);
    EXPECT_EQ(download("; Version 9.9.99\r\n" + body), QString());

    const QStringList frames = ReceivedFrames(simulator);
    // Fatal, because front() on an empty list is undefined.
    ASSERT_FALSE(frames.isEmpty());
    // For the memory H the whole entry reads Begin Download!(cE1HFFFF); the letter is the only
    // part that differs between the cases.
    EXPECT_EQ(frames.front(),
              QStringLiteral("Begin Download!(cE1") + QLatin1Char(GetParam().memory) +
                  QStringLiteral("FFFF)"));
    const SentRecords sent = RecordFrames(frames);
    EXPECT_EQ(sent.records, RecordsOf(body));
    const std::vector<sim::DownloadRecord> downloads = simulator.downloads();
    // Exactly one download, also as a guard for the index 0 used below.
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_TRUE(downloads[0].complete);
    EXPECT_EQ(downloads[0].memory, GetParam().memory);
    EXPECT_EQ(static_cast<qsizetype>(downloads[0].records.size()), sent.records.size());
    // Every record carries a new sequence character.
    for (qsizetype i = 1; i < sent.sequence.size(); ++i)
        EXPECT_NE(sent.sequence.at(i), sent.sequence.at(i - 1)) << i;
    EXPECT_TRUE(simulator.violations().empty());
}

// Record types 02 and 04 can both lead to the low memory, so each has its own case. The last
// argument builds the readable test name, for example
// Download/DownloadMemory.SendsEveryRecordToTheMemoryOfItsBaseAddress/Type04Low.
INSTANTIATE_TEST_SUITE_P(Download, DownloadMemory,
                         ::testing::Values(MemoryCase{"Type04Low", "Low04", 'L'},
                                           MemoryCase{"Type02", "Low02", 'L'},
                                           MemoryCase{"Type04High", "High04", 'H'}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, CommentsAreSkippedAndAMissingEndRecordIsSent) {
    // Splitting and joining at the line feed alone leaves any carriage returns in place, so the
    // other lines stay as they were. Index 2 makes the comment the third line, among the records
    // and not in the header.
    QStringList lines = QString::fromLatin1(WithoutEndRecord(HexFixture("Low04"))).split(u'\n');
    lines.insert(2, QStringLiteral("; checksum block 1, not a record"));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Completed);
    EXPECT_EQ(download(lines.join(u'\n').toLatin1()), QString());
    const SentRecords sent = RecordFrames(ReceivedFrames(simulator));
    // One comparison covers both halves of the case: a comment that was sent would make the list
    // one entry too long, and a missing end record would make it one too short.
    EXPECT_EQ(sent.records, RecordsOf(WithoutEndRecord(HexFixture("Low04")))
                                << QStringLiteral(":00000001FF"));
}

TEST_F(DownloadTest, TheBarShowsHowFarTheFileHasBeenSent) {
    ScriptedDialogs dialogs;
    // The window has to be looked at while the closing box is up, since download() finds it gone
    // after the return. An ASSERT in the lambda leaves just the lambda, not the test.
    dialogs.answer(ui::vbOK, Completed, PowerCycle, [] {
        frmDownloadProgress* progress = frmDownloadProgress::Current();
        ASSERT_NE(progress, nullptr);
        EXPECT_TRUE(progress->isVisible());
        EXPECT_EQ(progress->prgPercentLoaded.value(), 100);
        EXPECT_EQ(progress->windowTitle(), QStringLiteral("Download in progress"));
    });
    EXPECT_EQ(download(HexFixture("High04")), QString());
}

TEST_F(DownloadTest, TheOperatorCannotCloseTheProgressWindow) {
    ScriptedDialogs dialogs;
    // Closing the window from inside the answer raises a second box while the first is still being
    // answered, so the refusal is scripted second and found at index 1 below.
    dialogs.answer(ui::vbOK, Completed, PowerCycle, [] {
        frmDownloadProgress* progress = frmDownloadProgress::Current();
        ASSERT_NE(progress, nullptr);
        progress->close();
        EXPECT_TRUE(progress->isVisible());
    });
    dialogs.answer(ui::vbOK, QStringLiteral("Cancellation refused"),
                   QStringLiteral("cannot be cancelled"));
    // An empty result shows that the refused close did not disturb the download.
    EXPECT_EQ(download(HexFixture("Low04")), QString());
    EXPECT_EQ(dialogs.boxes()[1].style, ui::vbExclamation);
}

// Files that must not reach the instrument: nothing at all is sent.
struct RefusedCase {
    const char* name;
    QByteArray contents;
    // Only the beginning is compared, so a case may leave out the part of the message that names
    // the line.
    QString failure;
};

class RefusedFiles : public DownloadTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFiles, AreRefusedBeforeAnythingIsSent) {
    // No answer is scripted, and the list of boxes must stay empty.
    ScriptedDialogs dialogs;
    // Confirmation is asked for on purpose: the refusal has to come before the header question.
    // The first case has a version line and still raises no box.
    const QString result = download(GetParam().contents, true);
    EXPECT_TRUE(result.startsWith(GetParam().failure)) << result.toStdString();
    EXPECT_TRUE(ReceivedFrames(simulator).isEmpty());
    EXPECT_TRUE(dialogs.boxes().empty());
    // A refused file costs nothing but the attempt; the connection stays up.
    EXPECT_TRUE(modQlon::Connected);
}

// Works on its own copy and replaces every occurrence. If the pattern does not occur, the file
// stays valid and the case fails, so the patterns must fit the fixture.
QByteArray corrupted(QByteArray contents, const QByteArray& from, const QByteArray& to) {
    return contents.replace(from, to);
}

// The order of the checks shows in the expected texts. Changing the count from 20 to 1F makes both
// length and checksum wrong, yet the message speaks of the record's form, so the length is checked
// first. The digit changed for the wrong checksum leaves the length right. G is no hexadecimal
// digit. The truncated record promises 10 hex, that is 16, data bytes and carries one; it follows
// the fixture's own end record, so lines after that are checked as well.
INSTANTIATE_TEST_SUITE_P(
    Download, RefusedFiles,
    ::testing::Values(
        RefusedCase{"NoBaseAddressRecord", "; Version 0.3.1a\r\n:00000001FF\r\n",
                    QStringLiteral("There is no downloadable data in this file.")},
        RefusedCase{"FirstRecordOfDataType", HexFixture("Data00"),
                    QStringLiteral("Invalid initial record type;  download abandoned.\r\n"
                                   "Expecting: 02 or 04, but found: 00")},
        RefusedCase{"WrongChecksum",
                    corrupted(HexFixture("Low04"), "20000000", "20000001"),
                    QStringLiteral("This file is not a valid Intel HEX file; nothing was "
                                   "downloaded.\r\nLine 2: the record's checksum is wrong")},
        RefusedCase{"NotHexadecimal", corrupted(HexFixture("Low04"), "6C6F77", "6C6G77"),
                    QStringLiteral("This file is not a valid Intel HEX file; nothing was "
                                   "downloaded.\r\nLine 2: not an Intel HEX record")},
        RefusedCase{"ByteCountDisagrees", corrupted(HexFixture("Low04"), ":2000", ":1F00"),
                    QStringLiteral("This file is not a valid Intel HEX file; nothing was "
                                   "downloaded.\r\nLine 2: not an Intel HEX record")},
        RefusedCase{"TruncatedRecord", HexFixture("Low04") + ":1000000041\n",
                    QStringLiteral("This file is not a valid Intel HEX file")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, AnInstrumentThatFallsSilentEndsTheDownload) {
    // The fault applies to E3 frames, so the begin frame is still answered and the silence starts
    // with the first record.
    simulator.addFault(sim::Fault::Silence().on("E3"));
    ScriptedDialogs dialogs;
    const QString result = download(HexFixture("Low04"));
    EXPECT_TRUE(result.startsWith(QStringLiteral("The luminometer did not answer")))
        << result.toStdString();
    // One record frame means that the unanswered record is not sent again.
    EXPECT_EQ(RecordFrames(ReceivedFrames(simulator)).records.size(), 1);
}

// ---- Replies, on a scripted line ---------------------------------------------------

class ScriptedDownloadTest : public ScriptedLinkTest {
protected:
    void SetUp() override {
        ScriptedLinkTest::SetUp();
        modQlon::sWarningNoneOfThe.clear();
        FastClock();
    }
    // Like the helper above, but the file is closed by hand: it is still in scope when the path is
    // opened again, and unflushed contents would be missing from what is read.
    QString download(const QByteArray& contents) {
        const QString path = dir.filePath(QStringLiteral("Test.hex"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        TextFile hex = OpenForDownload(path);
        return modQlon::DownloadHexFile(hex, false);
    }
    QTemporaryDir dir;
};

// Base address, one data byte and end record. The bytes of a record, checksum included, add up to
// 0 modulo 256: in the second, 01 + 00 + 00 + 00 + 41 is 42 hex, and 42 + BE is 100 hex.
const QByteArray ShortFile = ":020000040000FA\n:0100000041BE\n:00000001FF\n";

// The replies are given in the order they are used: the first answers the begin frame and the
// following ones the records. An empty failure stands for a completed download.
struct ReplyCase {
    const char* name;
    QStringList replies;
    QString failure;
    int records; // E3 frames sent
};

class DownloadReplies : public ScriptedDownloadTest,
                        public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(DownloadReplies, DecideHowTheDownloadGoesOn) {
    for (const QString& reply : GetParam().replies)
        line.Reply(reply);
    ScriptedDialogs dialogs;
    // Some cases end with the completion box and others with none, so any box is accepted and the
    // result alone decides.
    dialogs.answerAnyWithDefault();
    EXPECT_EQ(download(ShortFile), GetParam().failure);
    // The begin frame carries E1 and is not counted, so 0 means that no record followed it.
    EXPECT_EQ(line.Frames().filter(QStringLiteral("(cE3")).size(), GetParam().records);
}

// In (cE2a3FFFF) the a is the sequence character and the 3 the status. After the begin frame 3 or
// 0 lets the download go on; after a record 0 asks for the next and 9 completes it, while 3 is an
// error. In the last case two records and three sendings of the end record give the 6 frames; the
// replies g and h are left over, which shows that the limit and not a lack of replies stops the
// download.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadReplies,
    ::testing::Values(
        ReplyCase{"Completed",
                  {"(cE2a3FFFF)", "(cE2b0FFFF)", "(cE2c0FFFF)", "(cE2d9FFFF)"},
                  {},
                  3},
        ReplyCase{"PassesOverStatusAndCheckpointFrames",
                  {"(cB6t3t0XFFFF)(cBNA01r;1FFFF)(cE2a0FFFF)", "(cE2b0FFFF)", "(cE2c0FFFF)",
                   "(cE2d9FFFF)"},
                  {},
                  3},
        ReplyCase{"ReadyIsNoAnswerToARecord",
                  {"(cE2a3FFFF)", "(cE2b3FFFF)"},
                  QStringLiteral("Returned Status Code indicates ERROR; download abandoned.\r\n"
                                 "OK codes are 0 or 9, but we found: 3"),
                  1},
        ReplyCase{"RefusedBegin",
                  {"(cE2a5FFFF)"},
                  QStringLiteral("Returned Status Code indicates ERROR; download abandoned.\r\n"
                                 "OK codes are 0 or 9, but we found: 5"),
                  0},
        ReplyCase{"TooShortToCarryAStatus",
                  {"(cE2a3FFFF)", "(cE2)"},
                  QStringLiteral("Returned Status Code indicates ERROR; download abandoned.\r\n"
                                 "OK codes are 0 or 9, but we found: "),
                  1},
        ReplyCase{"AnotherFrameType",
                  {"(cE2a3FFFF)", "(cC2090000000000FFFF)"},
                  QStringLiteral("Invalid returned frame type; download abandoned.\r\n"
                                 "Expecting: E2, but found: C2"),
                  1},
        ReplyCase{"TheEndRecordIsNotSentForEver",
                  {"(cE2a3FFFF)", "(cE2b0FFFF)", "(cE2c0FFFF)", "(cE2d0FFFF)", "(cE2e0FFFF)",
                   "(cE2f0FFFF)", "(cE2g0FFFF)", "(cE2h0FFFF)"},
                  QStringLiteral("The luminometer did not complete the download after the end "
                                 "record was sent 3 times; download abandoned."),
                  6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedDownloadTest, RecordFramesCarryTheSequenceCharacterAndTheRecordAsRead) {
    // Letters out of alphabetical order rule out a host that counts on by itself. Each frame must
    // carry the letter of the reply before it: x, y, z. The w comes with the completion and is not
    // used again.
    for (const char* reply : {"(cE2x3FFFF)", "(cE2y0FFFF)", "(cE2z0FFFF)", "(cE2w9FFFF)"})
        line.Reply(QString::fromLatin1(reply));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Completed);
    EXPECT_EQ(download(ShortFile), QString());
    // Comparing all that was written also proves the order and that nothing else went out. The
    // line feed inside each frame is the record's own line end from the file.
    EXPECT_EQ(line.Written(), QStringLiteral("Begin Download!(cE1LFFFF)\r\n"
                                             "(cE3x:020000040000FA\nFFFF)\r\n"
                                             "(cE3y:0100000041BE\nFFFF)\r\n"
                                             "(cE3z:00000001FF\nFFFF)\r\n"));
}

// ---- With confirmation: the header, the reconnect and the end --------------------

class ConfirmedDownloadTest : public PtyConnectionTest {
protected:
    // The form is fetched for the effect alone; the tests read its visible pump panel afterwards.
    void SetUp() override {
        PtyConnectionTest::SetUp();
        frmLumiTerm::Instance();
    }
    QString path(const QByteArray& contents) {
        const QString name = folders.programFolder + QStringLiteral("/Test.hex");
        QFile file(name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return name;
    }
};

TEST_F(ConfirmedDownloadTest, TheHeaderIsShownAndTheConnectionForgottenAtTheEnd) {
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), modQlon::ConnectResult::Connected);
    // The simulator holds the version without dots: 0202 here is read back as 0.2.02 after the
    // reconnect.
    simulator.update([](sim::Instrument& i) { i.softlogicVersionAfterDownload = "0202"; });
    ScriptedDialogs dialogs;
    // The header consists of the comment lines ahead of the first record, quoted with their
    // semicolons and line ends.
    dialogs.answer(ui::vbOK, QStringLiteral("Please verify the file selection"),
                   QStringLiteral("The file has the header:\r\n\n; Softlogic\r\n; Version 0.2.02\r\n\n"
                                  "Click OK to download"));
    dialogs.answer(ui::vbOK, Completed);
    TextFile file = OpenForDownload(path("; Softlogic\r\n; Version 0.2.02\r\n" + HexFixture("High04")));
    EXPECT_EQ(modQlon::DownloadHexFile(file, true), QString());
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbOKCancel);
    EXPECT_FALSE(modQlon::Connected);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
    // Panel 3 belongs to the forgotten connection; the declined header below, which leaves a
    // connection, expects 2.
    EXPECT_EQ(frmLumiTerm::Instance().VisiblePumpPanel(), 3);
    // The tray went out before the download began.
    const QStringList frames = ReceivedFrames(simulator);
    // Matching a list entry by regular expression needs the whole entry to match, hence the
    // trailing .* in both patterns. No match gives -1.
    const qsizetype eject = frames.indexOf(QRegularExpression(QStringLiteral("^Eject the tray!.*")));
    const qsizetype begin = frames.indexOf(QRegularExpression(QStringLiteral("^Begin Download!.*")));
    // Checked first, because a missing eject frame at -1 would also pass as being before the begin
    // frame.
    EXPECT_GE(eject, 0);
    EXPECT_LT(eject, begin);
    // Connected again, the instrument runs what was downloaded.
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), modQlon::ConnectResult::Connected);
    EXPECT_EQ(modQlon::SoftlogicVersion, QStringLiteral("0.2.02"));
}

TEST_F(ConfirmedDownloadTest, ADeclinedHeaderSendsNothingButReconnects) {
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbCancel, QStringLiteral("Please verify the file selection"));
    TextFile file = OpenForDownload(path("; Version 0.3.1a\r\n" + HexFixture("Low04")));
    EXPECT_EQ(modQlon::DownloadHexFile(file, true),
              QStringLiteral("Download file was rejected by user."));
    EXPECT_TRUE(modQlon::Connected);
    // Reconnecting sends frames of its own, so the log is searched for the begin text and not
    // expected to be empty.
    EXPECT_TRUE(ReceivedFrames(simulator).filter(QStringLiteral("Begin Download!")).isEmpty());
    // Two of the simulator's pumps are initialized.
    EXPECT_EQ(frmLumiTerm::Instance().VisiblePumpPanel(), 2);
}

TEST_F(ConfirmedDownloadTest, AFileWithoutHeaderAsksNothing) {
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), modQlon::ConnectResult::Connected);
    // The connection just made has asked the instrument who it is; without clearing the log the
    // last check would find that question.
    simulator.clearLogs();
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Completed);
    TextFile file = OpenForDownload(path(HexFixture("Low02")));
    EXPECT_EQ(modQlon::DownloadHexFile(file, true), QString());
    EXPECT_TRUE(ReceivedFrames(simulator).filter(QStringLiteral("Who are you?")).isEmpty());
}

// ---- The connection offers newer files and repairs ---------------------------------

class ShippedFilesTest : public PtyConnectionTest {
protected:
    // QFile::copy does not overwrite and returns false if the target exists. A fatal failure in
    // SetUp keeps the test body from running without its files. The versions set at the end are
    // those the two files name, so the simulator reports what a real download would have brought.
    void SetUp() override {
        PtyConnectionTest::SetUp();
        for (const char* name : {"Firmware.hex", "Softlogic.hex"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(CORVIDA_PROGRAM_DIR "/Firmware/") +
                                        QLatin1String(name),
                                    folders.programFolder + QStringLiteral("/Firmware/") +
                                        QLatin1String(name)));
        simulator.update([](sim::Instrument& i) {
            i.firmwareVersionAfterDownload = "031a";
            i.softlogicVersionAfterDownload = "0202";
        });
    }
};

TEST_F(ShippedFilesTest, TheShippedFilesNameTheirVersions) {
    EXPECT_EQ(modQlon::VersionOf(QStringLiteral("Firmware.hex")), QStringLiteral("0.3.1a"));
    EXPECT_EQ(modQlon::VersionOf(QStringLiteral("Softlogic.hex")), QStringLiteral("0.2.02"));
}

TEST_F(ShippedFilesTest, NewerFilesAreOfferedAndDownloaded) {
    ScriptedDialogs dialogs;
    // Softlogic comes first, then firmware, and each permission is followed by its own completion
    // box. The downloads checked below must have the same order.
    dialogs.answer(ui::vbOK, QStringLiteral("Requesting permission to download"),
                   QStringLiteral("softlogic"));
    dialogs.answer(ui::vbOK, Completed);
    dialogs.answer(ui::vbOK, QStringLiteral("Requesting permission to download"),
                   QStringLiteral("firmware"));
    dialogs.answer(ui::vbOK, Completed);
    // The result is given after both downloads, and the versions checked next are those of the
    // instrument as it runs then.
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(true), modQlon::ConnectResult::Connected);
    EXPECT_EQ(modQlon::SoftlogicVersion, QStringLiteral("0.2.02"));
    EXPECT_EQ(modQlon::FirmwareVersion, QStringLiteral("0.3.1a"));
    const std::vector<sim::DownloadRecord> downloads = simulator.downloads();
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].memory, sim::SoftlogicMemory);
    EXPECT_EQ(downloads[1].memory, sim::FirmwareMemory);
    EXPECT_TRUE(downloads[0].complete && downloads[1].complete);
    EXPECT_TRUE(simulator.violations().empty());
}

TEST_F(ShippedFilesTest, DamagedFirmwareIsRepaired) {
    simulator.update([](sim::Instrument& i) { i.firmwareDamaged = true; });
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("The instrument's firmware is damaged"));
    dialogs.answer(ui::vbOK, Completed);
    dialogs.answer(ui::vbOK, QStringLiteral("For additional safety"));
    // The argument is false, unlike in the case above, and the repair is still offered: it does
    // not depend on newer files being asked for.
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), modQlon::ConnectResult::Connected);
    EXPECT_FALSE(simulator.instrument().firmwareDamaged);
    EXPECT_EQ(modQlon::FirmwareVersion, QStringLiteral("0.3.1a"));
}

} // namespace
