// One running copy per machine: the mark in the program's data folder, a
// second copy refused, the mark of a crashed copy taken over.
#include "CoreFixtures.h"
#include "core/modMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QProcess>

namespace {

class InstanceLock : public coretest::DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        modMain::SetInstanceLockPath({});
        lockPath = dataFolder + QStringLiteral("/Corvida.lock");
    }
    void TearDown() override {
        modMain::ReleaseInstanceLock();
        DataFolderTest::TearDown();
    }
    QString lockPath;
};

TEST_F(InstanceLock, LivesInTheProgramsDataFolderOfTheMachine) {
    EXPECT_EQ(modMain::InstanceLockPath(), lockPath);
    ASSERT_TRUE(modMain::TakeInstanceLock());
    EXPECT_TRUE(QFile::exists(lockPath));
    modMain::ReleaseInstanceLock();
    EXPECT_FALSE(QFile::exists(lockPath));
}

TEST_F(InstanceLock, ARunningCopyRefusesTheNext) {
    // The other copy: another process holds the mark.
    QProcess other;
    other.start(QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("read line")}); // runs until told
    ASSERT_TRUE(other.waitForStarted());
    {
        // The mark as that copy wrote it (its own process number).
        QLockFile mine(lockPath);
        ASSERT_TRUE(mine.tryLock(0));
        QFile file(lockPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = file.readAll().split('\n');
        file.close();
        mine.unlock();
        lines[0] = QByteArray::number(other.processId());
        lines[1] =
            QFileInfo(QStringLiteral("/bin/sh")).canonicalFilePath().section(u'/', -1).toUtf8();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines.join('\n'));
    }
    EXPECT_FALSE(modMain::TakeInstanceLock());
    other.write("\n");
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished());
    // The other copy ended without removing its mark (as in a crash): the
    // next copy takes it over.
    EXPECT_TRUE(modMain::TakeInstanceLock());
    QFile file(lockPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readLine().trimmed(), QByteArray::number(QCoreApplication::applicationPid()));
}

TEST_F(InstanceLock, AMissingDataFolderIsNoSecondCopy) {
    modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA,
                               root.filePath(QStringLiteral("none")));
    EXPECT_TRUE(modMain::TakeInstanceLock());
}

} // namespace
