// Special folders, the per-instrument files the link keeps open, and the
// service tools' test logs.
#include "CoreFixtures.h"
#include "NoFreeFileNumbers.h"
#include "core/TextFile.h"
#include "core/modShell.h"
#include "runtime/Basic.h"
#include "support/FreshAccount.h"
#include "support/ScriptedDialogs.h"

#include <QFileInfo>
#include <ostream>

namespace {

using testsupport::ScriptedDialogs;

// A folder given to SetSpecialFolder replaces the one GetFolderPath would find by itself, and an
// empty path takes it away again. The tests rely on this to switch between a set folder and the
// machine's or the account's own.
class ShellFolders : public coretest::DataFolderTest {};

TEST_F(ShellFolders, CommonApplicationDataFolderAsSetForTheMachine) {
    ScriptedDialogs dialogs;
    QString path = QStringLiteral("unchanged");
    ASSERT_TRUE(modShell::GetFolderPath(modShell::CSIDL_COMMON_APPDATA, path));
    EXPECT_EQ(path, commonAppData);

    // Without a test's folder the environment names it, as for the set-up
    // script that makes the data folders.
    modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
    // qgetenv gives a null array for a variable that is not set and an empty one for a variable
    // set to nothing, so the restore below asks isNull to tell the two apart.
    const QByteArray saved = qgetenv("CORVIDA_COMMON_APPDATA");
    qputenv("CORVIDA_COMMON_APPDATA", root.path().toUtf8());
    // EXPECT rather than ASSERT: a failed ASSERT would return from the test here and leave the
    // changed variable to every later test in the process.
    EXPECT_TRUE(modShell::GetFolderPath(modShell::CSIDL_COMMON_APPDATA, path));
    EXPECT_EQ(path, root.path());
    if (saved.isNull())
        qunsetenv("CORVIDA_COMMON_APPDATA");
    else
        qputenv("CORVIDA_COMMON_APPDATA", saved);
}

TEST_F(ShellFolders, PersonalFolder) {
    ScriptedDialogs dialogs;
    const QString documents = root.filePath(QStringLiteral("Documents"));
    ASSERT_TRUE(QDir().mkpath(documents));
    // Set with a trailing slash and expected back without it, so callers can append "/" and a name
    // without doubling the separator.
    modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, documents + "/");
    QString path;
    EXPECT_TRUE(modShell::GetFolderPath(modShell::CSIDL_PERSONAL, path));
    EXPECT_EQ(path, documents);
    // PersonalFolderOfTheAccount expects the account's own folders, so no set folder may be left
    // behind.
    modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, {});
}

// The personal folder where the account has one, the home folder where it
// has none, and no folder, without a box, where the home folder is gone.
TEST_F(ShellFolders, PersonalFolderOfTheAccount) {
    ScriptedDialogs dialogs; // any box fails the test
    testsupport::FreshAccount account;
    QString path = QStringLiteral("unchanged");
    // The account has no Documents folder yet, so the home folder is the answer.
    ASSERT_TRUE(modShell::GetFolderPath(modShell::CSIDL_PERSONAL, path));
    EXPECT_EQ(path, account.home());

    // Once Documents exists the same call must find it, so the earlier answer may not be
    // remembered between calls.
    const QString documents = account.home() + QStringLiteral("/Documents");
    ASSERT_TRUE(QDir().mkpath(documents));
    ASSERT_TRUE(modShell::GetFolderPath(modShell::CSIDL_PERSONAL, path));
    EXPECT_EQ(path, documents);

    account.loseHome();
    // Set back to a text that is no folder, because the argument still holds the Documents path;
    // only then does the last check show that a failed call leaves it alone.
    path = QStringLiteral("unchanged");
    EXPECT_FALSE(modShell::GetFolderPath(modShell::CSIDL_PERSONAL, path));
    EXPECT_EQ(path, "unchanged");
}

TEST_F(ShellFolders, MissingFolderIsFalseWithoutABox) {
    ScriptedDialogs dialogs; // any box fails the test
    // The folder is named but never made, so the lookup has to check that a set folder exists and
    // not just hand back its name.
    modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA,
                               root.filePath(QStringLiteral("absent")));
    QString path = QStringLiteral("unchanged");
    EXPECT_FALSE(modShell::GetFolderPath(modShell::CSIDL_COMMON_APPDATA, path));
    EXPECT_EQ(path, "unchanged");
}

TEST_F(ShellFolders, UnknownFolderNumberShowsItsBox) {
    ScriptedDialogs dialogs;
    // The answer is given before the call, since a box that has none fails the test.
    dialogs.answer(ui::vbOK, QStringLiteral("Failure in modShell:GetFolderPath"),
                   QStringLiteral("Error code: -2147024809 returned for CSIDL value: 7"));
    QString path;
    EXPECT_FALSE(modShell::GetFolderPath(7, path));
    EXPECT_EQ(dialogs.boxes().at(0).prompt, "Error code: -2147024809 returned for CSIDL value: 7");
}

// Per-instrument files opened for appending.
class PerInstrumentFile : public coretest::DataFolderTest {
protected:
    // Q123 stands for the serial number in these tests. The DarkCurrents folder has to exist
    // already: opening creates a missing file but not a missing folder.
    QString darkCurrents() const { return dataFolder + QStringLiteral("/DarkCurrents/Q123.txt"); }
};

// One starting size and what must be left of it. The stream operator lets a failed test print the
// case's name in place of the raw bytes of the struct.
struct SizeCase {
    const char* name;
    QByteArray before;
    // What remains of the old contents in front of the appended line. It includes the line end
    // that compaction adds to an unfinished last line.
    QByteArray keptBeforeNewLine;
    friend std::ostream& operator<<(std::ostream& out, const SizeCase& c) { return out << c.name; }
};

class PerInstrumentFileSize : public PerInstrumentFile,
                              public ::testing::WithParamInterface<SizeCase> {};

// Opening does the trimming, so the old contents are written first and the appended line must
// follow whatever the trimming kept.
TEST_P(PerInstrumentFileSize, KeepsItsNewestLines) {
    const SizeCase& c = GetParam();
    write(darkCurrents(), c.before);
    ScriptedDialogs dialogs;
    TextFile file;
    ASSERT_TRUE(modShell::AppendingToFile(darkCurrents(), file));
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.path(), darkCurrents());
    ASSERT_TRUE(file.printLine(QStringLiteral("new line")));
    // Closed before the contents are compared, so that nothing printed is still waiting in the
    // open file.
    ASSERT_TRUE(file.close());
    EXPECT_EQ(contents(darkCurrents()), c.keptBeforeNewLine + "new line\r\n");
    EXPECT_FALSE(QFileInfo::exists(dataFolder + QStringLiteral("/DarkCurrents/Q123.bak")));
}

// Gives numbered lines, each filled up with dashes to the asked length and ended by CR LF, so a
// line takes length + 2 bytes. Because the numbers differ, a comparison shows which lines were
// dropped and not only how many. The length must be no less than the digits of the largest number,
// or the lines come out too long.
QByteArray fixtureLines(int count, int length, int first = 0) {
    QByteArray bytes;
    for (int i = first; i < first + count; ++i) {
        QByteArray line = QByteArray::number(i);
        // For i = 556 and length 18 this adds "556", 15 dashes and the line end, 20 bytes in all.
        bytes += line + QByteArray(length - line.size(), '-') + "\r\n";
    }
    return bytes;
}

// The expected counts fit a tally that starts at the file's size and drops 18 for each line,
// leaving out the line end. From 20001, 555 lines leave 10011 and 556 leave 9993, the first value
// under 10000. From 20020, 556 lines leave 10012 and 557 leave 9994.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PerInstrumentFileSize,
    ::testing::Values(
        // 1000 lines of 18 characters and CR LF: exactly 20000 bytes, kept.
        SizeCase{"Exactly20000BytesIsKept", fixtureLines(1000, 18), fixtureLines(1000, 18)},
        // One byte more (a last line without its line end): 556 lines go
        // before less than 10000 counted characters remain.
        SizeCase{"At20001BytesTheOldestLinesGo", fixtureLines(1000, 18) + "x",
                 fixtureLines(444, 18, 556) + "x\r\n"},
        // 1001 lines (20020 bytes): 557 go, the last 444 (8880 bytes) stay.
        SizeCase{"Of1001LinesTheLast444Stay", fixtureLines(1001, 18), fixtureLines(444, 18, 557)},
        SizeCase{"EmptyFileIsKept", QByteArray(), QByteArray()}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// The file is there and empty as soon as the call returns, before a line is printed.
TEST_F(PerInstrumentFile, MissingFileIsCreatedEmpty) {
    ScriptedDialogs dialogs;
    TextFile file;
    ASSERT_TRUE(modShell::AppendingToFile(darkCurrents(), file));
    EXPECT_TRUE(file.isOpen());
    EXPECT_TRUE(QFileInfo::exists(darkCurrents()));
    EXPECT_EQ(QFileInfo(darkCurrents()).size(), 0);
}

TEST_F(PerInstrumentFile, AnOpenFileIsClosedBeforeTheNextOpens) {
    ScriptedDialogs dialogs;
    TextFile file;
    const QString first = dataFolder + QStringLiteral("/StepCounts/Q123.txt");
    ASSERT_TRUE(modShell::AppendingToFile(first, file));
    ASSERT_TRUE(file.printLine(QStringLiteral("steps")));
    // The same TextFile is passed again while it still holds the first file. The call has to close
    // that one, and the check of its contents shows that the printed line was not lost.
    ASSERT_TRUE(modShell::AppendingToFile(darkCurrents(), file));
    EXPECT_EQ(file.path(), darkCurrents());
    EXPECT_EQ(contents(first), "steps\r\n");
}

TEST_F(PerInstrumentFile, MissingFolderFailsWithOrdinal8) {
    // Without its folder the file cannot be created, which gives the path error and not a new
    // file.
    QDir(dataFolder + QStringLiteral("/DarkCurrents")).removeRecursively();
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK,
                   QStringLiteral("In modShell, error in: AppendingToFile, at error ordinal:  8"));
    TextFile file;
    EXPECT_FALSE(modShell::AppendingToFile(darkCurrents(), file));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(dialogs.boxes().at(0).prompt,
              "Error # 76; Path not found\r\nLog file: " + darkCurrents());
}

TEST_F(PerInstrumentFile, NoFreeFileNumberFailsWithOrdinal9) {
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK,
                   QStringLiteral("In modShell, error in: AppendingToFile, at error ordinal:  9"),
                   QStringLiteral("Error # 67; Too many files\r\nLog file: "));
    TextFile file;
    // Starts as true, so the check at the end passes only if the call really returned false.
    bool opened = true;
    {
        // The file numbers are used up only inside this block. The result is kept in a variable
        // and judged after the block, when numbers are free again.
        coretest::NoFreeFileNumbers exhausted;
        ASSERT_TRUE(exhausted.active());
        opened = modShell::AppendingToFile(darkCurrents(), file);
    }
    EXPECT_FALSE(opened);
}

TEST_F(PerInstrumentFile, CompactionThatCannotMakeItsCopyLeavesTheFileAsItWas) {
    // A compaction copy that cannot be made (a folder stands in its place)
    // fails with ordinal 8 and loses nothing.
    const QByteArray before = fixtureLines(1001, 18);
    // 1001 lines of 20 bytes are 20020 bytes, over the 20000 that are kept, so opening has to try
    // the compaction.
    write(darkCurrents(), before);
    // The inner folder makes Q123.bak a folder that is not empty, so it can be neither replaced by
    // a file nor removed as an empty folder.
    ASSERT_TRUE(QDir().mkpath(dataFolder + QStringLiteral("/DarkCurrents/Q123.bak/inside")));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK,
                   QStringLiteral("In modShell, error in: AppendingToFile, at error ordinal:  8"),
                   QStringLiteral("Error # 75; Path/File access error"));
    TextFile file;
    EXPECT_FALSE(modShell::AppendingToFile(darkCurrents(), file));
    EXPECT_EQ(contents(darkCurrents()), before);
}

// Test logs of the service tools.
class TestLog : public coretest::DataFolderTest {};

// The steps build on each other: the log that is written is the one read back and then deleted,
// all under the same serial number and test name.
TEST_F(TestLog, WrittenEmptyReadBackAndDeleted) {
    ScriptedDialogs dialogs;
    const QString path = eventLogs(QStringLiteral("Q123DarknessAndAxisSteps.txt"));
    // Old contents are put there first, so the later check for an empty file proves that logging
    // starts afresh instead of appending.
    write(path, "an older test's lines\r\n");

    TextFile file;
    ASSERT_TRUE(modShell::LoggingOnlyFromThisTest(QStringLiteral("Q123"),
                                                  QStringLiteral("DarknessAndAxisSteps"), file));
    EXPECT_EQ(file.path(), path);
    EXPECT_EQ(contents(path), "");
    ASSERT_TRUE(file.printLine(QStringLiteral("Currents,")));
    ASSERT_TRUE(file.printLine(QStringLiteral("Means:\t\t1.5\t2.5")));
    ASSERT_TRUE(file.close());

    // The TextFile that wrote the log is used again for reading, after its close.
    ASSERT_TRUE(modShell::ReadingLogFromThisTest(QStringLiteral("Q123"),
                                                 QStringLiteral("DarknessAndAxisSteps"), file));
    QString line;
    ASSERT_TRUE(file.readLine(line));
    EXPECT_EQ(line, "Currents,");
    ASSERT_TRUE(file.readLine(line));
    EXPECT_EQ(line, "Means:\t\t1.5\t2.5");
    // The CR LF after the second line ends that line and does not start an empty third one.
    EXPECT_TRUE(file.atEnd());
    file.close();

    EXPECT_TRUE(modShell::DeletingLogFromThisTest(QStringLiteral("Q123"),
                                                  QStringLiteral("DarknessAndAxisSteps")));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(TestLog, EmptySerialNumberLeavesJustTheTestName) {
    ScriptedDialogs dialogs;
    TextFile file;
    ASSERT_TRUE(modShell::LoggingOnlyFromThisTest({}, QStringLiteral("StitchingRatio"), file));
    EXPECT_EQ(file.path(), eventLogs(QStringLiteral("StitchingRatio.txt")));
    EXPECT_TRUE(QFileInfo::exists(eventLogs(QStringLiteral("StitchingRatio.txt"))));
}

struct TestLogFailure {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and have to make
    // their own TextFile and find their own folders.
    bool (*operation)();
    // The whole title, including the number of the last checkpoint passed before the error.
    const char* title;
    int errorNumber;
    friend std::ostream& operator<<(std::ostream& out, const TestLogFailure& c) {
        return out << c.name;
    }
};

class TestLogFailures : public TestLog, public ::testing::WithParamInterface<TestLogFailure> {};

TEST_P(TestLogFailures, ShowTheLastCheckpointReached) {
    const TestLogFailure& c = GetParam();
    const QString path = eventLogs(QStringLiteral("Q123PulsePairResolution.txt"));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QString::fromUtf8(c.title));
    EXPECT_FALSE(c.operation());
    // The literal has no space after the "#", though the box shows one, as in "Error # 76;". Str
    // supplies it, since BASIC puts a blank in front of a number that is not negative.
    EXPECT_EQ(dialogs.boxes().at(0).prompt, "Error #" + basic::Str(c.errorNumber) + "; " +
                                                TextFile::Description(c.errorNumber) +
                                                "\r\nPath and Filename: " + path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestLogFailures,
    ::testing::Values(
        TestLogFailure{"ReadingAMissingLog",
                       [] {
                           TextFile file;
                           return modShell::ReadingLogFromThisTest(
                               QStringLiteral("Q123"), QStringLiteral("PulsePairResolution"), file);
                       },
                       "In modShell, error in: ReadingLogFromThisTest; last iWasOK: 50",
                       TextFile::FileNotFound},
        TestLogFailure{"DeletingAMissingLog",
                       [] {
                           return modShell::DeletingLogFromThisTest(
                               QStringLiteral("Q123"), QStringLiteral("PulsePairResolution"));
                       },
                       "In modShell, error in: DeletingLogFromThisTest; last iWasOK: 50",
                       TextFile::FileNotFound},
        TestLogFailure{"LoggingWithoutTheEventLogsFolder",
                       [] {
                           // The fixture's dataFolder is out of reach in a lambda without
                           // captures, so the path is put together from the folder lookup and the
                           // company and product names.
                           QString folder;
                           modShell::GetFolderPath(modShell::CSIDL_COMMON_APPDATA, folder);
                           QDir(folder + "/" + coretest::Company + "/" + coretest::Product +
                                "/EventLogs")
                               .removeRecursively();
                           TextFile file;
                           return modShell::LoggingOnlyFromThisTest(
                               QStringLiteral("Q123"), QStringLiteral("PulsePairResolution"), file);
                       },
                       "In modShell, error in: LoggingOnlyFromThisTest; last iWasOK: 20",
                       TextFile::PathNotFound}),
    [](const ::testing::TestParamInfo<TestLogFailure>& info) {
        // GoogleTest makes this part of the test's name, so each case name must be unique and
        // consist of letters, digits and underscores only.
        return std::string(info.param.name);
    });

TEST_F(TestLog, WithoutTheDataFolderEveryOperationIsFalseWithoutABox) {
    // The lookup of the data folder fails before any log is touched, so no box is due, unlike the
    // failures in the table above.
    modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA,
                               root.filePath(QStringLiteral("absent")));
    ScriptedDialogs dialogs; // any box fails the test
    TextFile file;
    EXPECT_FALSE(modShell::LoggingOnlyFromThisTest(QStringLiteral("Q123"),
                                                   QStringLiteral("StitchingRatio"), file));
    EXPECT_FALSE(modShell::ReadingLogFromThisTest(QStringLiteral("Q123"),
                                                  QStringLiteral("StitchingRatio"), file));
    EXPECT_FALSE(modShell::DeletingLogFromThisTest(QStringLiteral("Q123"),
                                                   QStringLiteral("StitchingRatio")));
    EXPECT_FALSE(file.isOpen());
}

TEST_F(TestLog, SuffixIsMadeOnceFromTheNamesOfTheRun) {
    modShell::MakeEventLogSuffix();
    EXPECT_EQ(modShell::EventLogSuffix, "/Aldera Instruments/NIVALO/EventLogs/");
    // Changing the name after the first call shows that a suffix once made is kept: the second
    // call must not build it again.
    modXlate::CompanyName = QStringLiteral("Other");
    modShell::MakeEventLogSuffix();
    EXPECT_EQ(modShell::EventLogSuffix, "/Aldera Instruments/NIVALO/EventLogs/");
}

// A serial number the instrument reports never leads a file out of the data
// folder.
TEST_F(TestLog, SerialNumberIsMadeSafeForFileNames) {
    // Letters, digits, "-" and "_" stay, and each other character becomes one "_", so the length
    // does not change. The literal with the control characters is split because "\x01AB" would be
    // read as a single hex escape.
    const struct {
        QString serial;
        QString inFileName;
    } cases[] = {
        {"Q123", "Q123"},
        {"AB-1_z", "AB-1_z"},
        {"../..", "_____"},
        {"..\\x", "___x"},
        {"a/b", "a_b"},
        {QString::fromUtf8("\x01"
                           "AB\x7f"),
         "_AB_"},
        {"N 1.2", "N_1_2"},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modShell::SerialForFileName(c.serial), c.inFileName) << c.serial.toStdString();

    ScriptedDialogs dialogs;
    TextFile file;
    ASSERT_TRUE(modShell::LoggingOnlyFromThisTest(QStringLiteral("../../x"),
                                                  QStringLiteral("StitchingRatio"), file));
    // The six characters of "../../" turn into six underscores. With no separator left, the log
    // stays in the EventLogs folder.
    EXPECT_EQ(file.path(), eventLogs(QStringLiteral("______xStitchingRatio.txt")));
}

} // namespace
