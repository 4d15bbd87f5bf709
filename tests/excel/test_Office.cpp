// The office process: start, its own pipe and profile, ending with its owner.
#include "excel/Application.h"
#include "excel/OfficeProfiles.h"
#include "support/OfficeFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace excel;
using testsupport::Office;

namespace {

bool processAlive(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Ended: gone, or a zombie its parent has not collected yet (which kill(pid,
// 0) still counts as alive).
bool isZombieOrGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // The state follows the command name, which is in parentheses and may
    // hold spaces.
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 1).trimmed().startsWith('Z');
}

// Waits (bounded) until a process has ended, collected or not.
bool waitZombieOrGone(qint64 pid, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!isZombieOrGone(pid) && t.elapsed() < ms)
        QThread::msleep(20);
    return isZombieOrGone(pid);
}

} // namespace

TEST(Office, RunsPrivatelyAndSaysVersion16) {
    auto& app = Office();
    EXPECT_TRUE(app.IsRunning());
    EXPECT_EQ(app.Version(), "16.0");
    EXPECT_GE(app.Version(), QStringLiteral("15")); // compared as text, as the program does
    EXPECT_TRUE(QDir(app.ProfileFolder()).exists());
    EXPECT_TRUE(processAlive(app.OfficeProcessId()));
    EXPECT_EQ(app.International(xlListSeparator).toString(), ",");
    EXPECT_TRUE(app.ActiveWorkbook().IsNothing());
}

TEST(Office, ASecondApplicationHasItsOwnOfficeAndEndsIt) {
    StartOptions options = testsupport::HeadlessOfficeOptions();
    qint64 pid = 0;
    QString profile;
    {
        Application second(options);
        pid = second.OfficeProcessId();
        profile = second.ProfileFolder();
        EXPECT_NE(pid, Office().OfficeProcessId());
        EXPECT_NE(profile, Office().ProfileFolder());
        auto wb = second.Workbooks().Add();
        wb.Sheets().Item(1).Range("A1").SetValue(7);
        EXPECT_EQ(Office().Workbooks().Count(), 0);
        EXPECT_TRUE(second.Quit());
        EXPECT_FALSE(second.IsRunning());
        EXPECT_THROW(second.Workbooks().Add(), ExcelError);
    }
    EXPECT_TRUE(waitZombieOrGone(pid));
    EXPECT_FALSE(QDir(profile).exists()) << "the private profile is removed with the office";
    EXPECT_TRUE(Office().IsRunning());
}

TEST(Office, ReleasingTheApplicationEndsItsOfficeWithUnsavedWorkbooks) {
    StartOptions options = testsupport::HeadlessOfficeOptions();
    qint64 pid = 0;
    {
        Application app(options);
        pid = app.OfficeProcessId();
        app.Workbooks().Add().Sheets().Item(1).Range("A1").SetValue("unsaved");
    }
    EXPECT_TRUE(waitZombieOrGone(pid));
}

TEST(Office, AFailedStartIsAnExcelErrorNotAHang) {
    StartOptions options = testsupport::HeadlessOfficeOptions();
    options.officeProgramFolder = QStringLiteral("/nonexistent/office");
    try {
        Application broken(options);
        FAIL() << "started without an office";
    } catch (const ExcelError& e) {
        EXPECT_EQ(e.number(), errCannotCreateObject);
        EXPECT_FALSE(e.description().isEmpty());
    }
}

// An office that cannot reach its display ends at once with code 0. It is
// tried three times in all; then the error says what the office said. The
// office here is the installed one with a stand-in for its binary that says
// what a refused display makes the office say.
TEST(Office, AnOfficeThatEndsAtOnceIsTriedAgainAndSaysWhy) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir installed(QStringLiteral(CORVIDA_OFFICE_PROGRAM_DIR));
    for (const QString& name : installed.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        if (name != QLatin1String("soffice.bin"))
            ASSERT_TRUE(QFile::link(installed.filePath(name), folder.filePath(name)));
    const QString launches = folder.filePath(QStringLiteral("launches.txt"));
    QFile binary(folder.filePath(QStringLiteral("soffice.bin")));
    ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
    binary.write(QStringLiteral("#!/bin/sh\necho launched >> '%1'\n"
                                "echo \"soffice.bin X11 error: Can't open display: :77\" >&2\n"
                                "exit 0\n")
                     .arg(launches)
                     .toUtf8());
    binary.close();
    ASSERT_TRUE(binary.setPermissions(binary.permissions() | QFileDevice::ExeOwner));

    StartOptions options = testsupport::HeadlessOfficeOptions();
    options.officeProgramFolder = folder.path();
    options.startTimeout = std::chrono::minutes(1);
    try {
        Application broken(options);
        FAIL() << "started without an office";
    } catch (const ExcelError& e) {
        EXPECT_EQ(e.number(), errCannotCreateObject);
        EXPECT_TRUE(e.description().endsWith(
            "the office ended at once (exit code 0): soffice.bin X11 error: Can't open display: :77"))
            << e.description().toStdString();
    }
    QFile record(launches);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(record.readAll().count('\n'), 3);
}

TEST(Office, AnOfficeThatDiedGivesErrorsNotHangs) {
    StartOptions options = testsupport::HeadlessOfficeOptions();
    Application app(options);
    auto wb = app.Workbooks().Add();
    const qint64 pid = app.OfficeProcessId();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(waitZombieOrGone(pid));
    try {
        wb.Sheets().Item(1).Range("A1").SetValue(1);
        FAIL() << "wrote into a dead office";
    } catch (const ExcelError& e) {
        EXPECT_EQ(e.number(), errServerUnavailable) << e.description().toStdString();
    }
    EXPECT_FALSE(app.IsRunning());
    EXPECT_TRUE(app.Quit());
}

// Run by the test below in a child process: starts an office, tells its
// process id and then waits to be killed.
TEST(OfficeChild, StartsAnOfficeAndWaits) {
    const QByteArray report = qgetenv("CORVIDA_OFFICE_CHILD_REPORT");
    if (report.isEmpty())
        GTEST_SKIP() << "only run as the child of OfficeDiesWithItsOwner";
    StartOptions options = testsupport::HeadlessOfficeOptions();
    Application app(options);
    // Written whole or not at all: the parent reads it as soon as it is there.
    QSaveFile f(QString::fromLocal8Bit(report));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::number(app.OfficeProcessId()) + ' ' + app.ProfileFolder().toLocal8Bit());
    ASSERT_TRUE(f.commit());
    QThread::sleep(120);
}

TEST(Office, OfficeDiesWithItsOwnerAndTwoOwnersRunSideBySide) {
    // Two test processes at once, each with its own office; the killed one
    // takes its office along.
    QTemporaryDir dir;
    const QString report = dir.filePath("child.txt");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVIDA_OFFICE_CHILD_REPORT", report);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=OfficeChild.*"});
    ASSERT_TRUE(child.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(report) && t.elapsed() < 180000 && !child.waitForFinished(100)) {
    }
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the child did not start its office";
    const auto parts = f.readAll().split(' ');
    const qint64 childOffice = parts.value(0).toLongLong();
    ASSERT_GT(childOffice, 0);
    EXPECT_NE(childOffice, Office().OfficeProcessId());
    EXPECT_NE(QString::fromLocal8Bit(parts.value(1)), Office().ProfileFolder());
    EXPECT_TRUE(processAlive(childOffice));

    // Both offices answer at the same time.
    auto wb = Office().Workbooks().Add();
    wb.Sheets().Item(1).Range("B2").SetValue(3);
    EXPECT_EQ(wb.Sheets().Item(1).Range("B2").Value().toInt(), 3);
    wb.Close(false);

    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(60000)) << "the killed owner did not end";
    EXPECT_TRUE(waitZombieOrGone(childOffice))
        << "the office outlived its owner";
    // The killed owner's profile folder is cleared by the next office start.
    const QString childProfile = QString::fromLocal8Bit(parts.value(1));
    StartOptions options = testsupport::HeadlessOfficeOptions();
    Application next(options);
    EXPECT_FALSE(QDir(childProfile).exists());
    next.Quit();
    EXPECT_TRUE(Office().IsRunning());
}

// Offices that start side by side each remove the profiles of killed owners:
// a folder that several of them find at once is still removed whole, and the
// profile of an owner that lives is kept.
TEST(OfficeProfiles, StartsSideBySideRemoveAKilledOwnersProfileWhole) {
    QTemporaryDir temp;
    // No process has a number this high (the kernel's stay below 2^22).
    const QString killed = temp.filePath(QStringLiteral("corvida-office-4194400-aBcDeF"));
    const QString living =
        temp.filePath(QStringLiteral("corvida-office-%1-GhIjKl").arg(::getppid()));
    for (const QString& profile : {killed, living})
        for (int folder = 0; folder < 40; ++folder) {
            const QString path = QStringLiteral("%1/user/%2").arg(profile).arg(folder);
            ASSERT_TRUE(QDir().mkpath(path));
            for (int file = 0; file < 25; ++file) {
                QFile f(QStringLiteral("%1/%2.xcu").arg(path).arg(file));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            }
        }
    constexpr int Starts = 4;
    std::atomic<int> ready{0};
    std::vector<std::thread> starts;
    for (int i = 0; i < Starts; ++i)
        starts.emplace_back([&] {
            ++ready;
            while (ready < Starts)
                std::this_thread::yield();
            excel::detail::removeStaleProfiles(temp.path());
        });
    for (auto& start : starts)
        start.join();
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(QFileInfo::exists(living + QStringLiteral("/user/39/24.xcu")));
    const QStringList left = QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(left.join(u' ').toStdString(), QFileInfo(living).fileName().toStdString());
}

// A stopped office (SIGSTOP) must not hold the program: the watchdog ends it,
// the call fails with its own error, and later calls say the office is gone.
TEST(Office, AnOfficeThatStopsAnsweringIsEndedAndTheCallFails) {
    StartOptions options = testsupport::HeadlessOfficeOptions();
    options.callLimit = std::chrono::seconds(2);
    Application app(options);
    auto cell = app.Workbooks().Add().Sheets().Item(1).Range("A1");
    cell.SetValue(1);
    QStringList told;
    QObject::connect(&app, &Application::OfficeStoppedAnswering,
                     [&](const QString& why) { told << why; });
    const qint64 pid = app.OfficeProcessId();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    try {
        cell.SetValue(2);
        ADD_FAILURE() << "the call returned from a stopped office";
    } catch (const ExcelError& e) {
        EXPECT_EQ(e.number(), errCallFailed);
        EXPECT_EQ(e.description(), "The spreadsheet application stopped answering and was ended.");
    }
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_TRUE(waitZombieOrGone(pid));
    // The notice is queued to the GUI thread once the blocked call returned.
    QElapsedTimer waited;
    waited.start();
    while (told.isEmpty() && waited.elapsed() < 20000) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().contains(QString::number(pid)));
    // The program goes on; the office is gone for every later call.
    EXPECT_FALSE(app.IsRunning());
    try {
        cell.Value();
        ADD_FAILURE() << "the office answered after its end";
    } catch (const ExcelError& e) {
        EXPECT_EQ(e.number(), errServerUnavailable);
    }
    EXPECT_THROW(app.Workbooks().Add(), ExcelError);
    // Ending the program in order still works.
    EXPECT_TRUE(app.PrepareQuit());
    EXPECT_TRUE(app.Quit());
}

TEST(Office, AMacroMayRunLongerThanTheBound) {
    StartOptions options = testsupport::HeadlessOfficeOptions();
    options.callLimit = std::chrono::seconds(1);
    QTemporaryDir macros;
    QFile source(macros.filePath("Slow.bas"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("Sub TakeTime()\n    Wait 3000\n    "
                 "ThisComponent.Sheets.getByIndex(0).getCellRangeByName(\"B2\").Value = 7\n"
                 "End Sub\n");
    source.close();
    options.macroFolders = {macros.path()};
    Application app(options);
    auto wb = app.Workbooks().Add();
    QElapsedTimer clock;
    clock.start();
    app.Run("TakeTime");
    EXPECT_GE(clock.elapsed(), 2500);
    EXPECT_TRUE(app.IsRunning());
    wb.Close(false);
    EXPECT_TRUE(app.Quit());
}
