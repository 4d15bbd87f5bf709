#pragma once

// Fixtures of the connection's tests: a data folder with the per-instrument
// folders an installation makes, a program folder with a Firmware folder, the
// link's state as at program start, and the link's texts from block
// "modQlon".

#include "LinkTestSupport.h"
#include "LinkTextsSource.h"
#include "core/frmMain.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "link/modQlon.h"
#include "runtime/Clock.h"
#include "runtime/ProgramFolder.h"
#include "serial/CommControl.h"
#include "serial/PortMap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace linktest {

inline const QString Company = QStringLiteral("Aldera Instruments");
inline const QString Product = QStringLiteral("NIVALO");

// Fills the link's texts as the translations workbook has them, so that the
// link does not look them up.
inline void FillLinkTexts() {
    const auto source = LinkTextSource();
    for (const LinkTextVariable& variable : LinkTextVariables())
        for (const auto& [key, text] : source)
            if (key == QLatin1String(variable.key))
                *variable.text = text;
}

// The link's state as the program starts, with its texts.
inline void ResetLinkState() {
    modQlon::ForgetConnection();
    modQlon::Connected = false;
    modQlon::RunInProgress = false;
    modQlon::ReceiveBuffer.clear();
    modQlon::LastCommandTime = {};
    modQlon::LastKeepAliveTime = {};
    modQlon::BoardRevision.clear();
    modQlon::PumpStatus.clear();
    modQlon::PumpsInitialized.clear();
    modQlon::KineticsSupported = false;
    modQlon::PendingStepCounts.clear();
    modQlon::SoftlogicOffered = false;
    modQlon::FirmwareOffered = false;
    FillLinkTexts();
    modQlon::HostId = QStringLiteral("oHIc");
    modQlon::EnsureHostId();
}

// Data folder and program folder of the test's own.
class Folders {
public:
    Folders() {
        previousAppPath_ = basic::AppPath();
        dataFolder =
            root_.filePath(QStringLiteral("common/")) + Company + QLatin1Char('/') + Product;
        for (const char* folder : {"EventLogs", "DarkCurrents", "StepCounts"})
            QDir().mkpath(dataFolder + QLatin1Char('/') + QLatin1String(folder));
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA,
                                   root_.filePath(QStringLiteral("common")));
        modXlate::CompanyName = Company;
        modXlate::ProductName = Product;
        modShell::EventLogSuffix.clear();
        programFolder = root_.filePath(QStringLiteral("program"));
        QDir().mkpath(programFolder + QStringLiteral("/Firmware"));
        basic::SetAppPath(programFolder);
    }
    ~Folders() {
        basic::SetAppPath(previousAppPath_);
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
        modShell::EventLogSuffix.clear();
    }

    void writeFirmwareFile(const QString& name, const QByteArray& contents) const {
        QFile file(programFolder + QStringLiteral("/Firmware/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    QString dataFolder;
    QString programFolder;

private:
    QTemporaryDir root_;
    QString previousAppPath_;
};

// The link on a scripted line: the test states the instrument's characters.
// The port is open, the link not connected.
class ScriptedConnectionTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        ResetLinkState();
        OpenPort([this] { return line.Open(); });
        modQlon::Connected = false;
        FastClock();
    }
    void TearDown() override {
        modQlon::ForgetConnection();
        LinkTest::TearDown();
    }
    ScriptedLine line;
    Folders folders;
};

// The simulator on a pseudo-terminal behind port COM7, which is closed: the
// connect operation opens it as in the program. The program's clock runs
// fast while the instrument is silent of its own accord and stands still
// while it owes the program an answer (AnswerLedger), so that no bound of
// the link passes on a busy machine while an answer is on its way; a case
// may change the speed, the clock keeps standing still so.
class PtyConnectionTest : public LinkTest {
protected:
    static constexpr int Port = 7;
    // Fast enough to keep the tests short, slow enough that the instrument's
    // replies cross the pseudo-terminal within the link's polls.
    static constexpr double ConnectSpeed = 10.0;

    void SetUp() override {
        LinkTest::SetUp();
        ResetLinkState();
        server = std::make_unique<sim::PtyServer>(ledger.Peer());
        opener_ = std::make_unique<serial::ScopedLineOpener>(ledger.Opener(
            [this] { return server ? QString::fromStdString(server->devicePath()) : QString(); }));
        serial::PortMap::SetDevice(Port, QString::fromStdString(server->devicePath()));
        MainWindow().comPort.SetPortOpen(false);
        MainWindow().comPort.SetCommPort(Port);
        basic::Clock::SetSpeed(ConnectSpeed);
        ledger.HoldClockWhileOwed();
    }
    void TearDown() override {
        ExpectNoWaitGivenUp(ledger);
        modQlon::ForgetConnection();
        LinkTest::TearDown();
        MainWindow().comPort.SetCommPort(1);
        server.reset();
    }

    QString instrumentFile(const QString& relative) const {
        return folders.dataFolder + QLatin1Char('/') + relative;
    }

    sim::Simulator simulator{sim::Timing::Fast()};
    AnswerLedger ledger{simulator};
    std::unique_ptr<sim::PtyServer> server;
    Folders folders;
};

} // namespace linktest
