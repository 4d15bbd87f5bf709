#pragma once

// The service tools' tests: the simulated instrument on a pseudo-terminal,
// the per-instrument folders in a temporary common data folder, message
// boxes scripted and the program's clock run fast.

#include "LinkTestSupport.h"
#include "core/modLog.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "link/modQlon.h"
#include "runtime/Clock.h"
#include "support/ScriptedDialogs.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace servicetest {

class ToolTest : public linktest::PtyLinkTest {
protected:
    void SetUp() override {
        linktest::PtyLinkTest::SetUp();
        ASSERT_TRUE(root.isValid());
        const QString common = root.filePath(QStringLiteral("common"));
        dataFolder = common + QStringLiteral("/Company/Product");
        for (const char* folder : {"EventLogs", "DarkCurrents", "StepCounts"})
            ASSERT_TRUE(QDir().mkpath(dataFolder + QLatin1Char('/') + QLatin1String(folder)));
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, common);
        modXlate::CompanyName = QStringLiteral("Company");
        modXlate::ProductName = QStringLiteral("Product");
        modShell::EventLogSuffix.clear();
        modQlon::RunInProgress = false;
        dialogs = std::make_unique<testsupport::ScriptedDialogs>();
        // The tools' waits (seconds of the program's clock) pass quickly;
        // whatever the instrument owes is waited for with the clock still.
        basic::Clock::SetSpeed(10.0);
        ledger.HoldClockWhileOwed();
    }
    void TearDown() override {
        linktest::ExpectNoViolations(simulator);
        modQlon::ForgetConnection();
        dialogs.reset();
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
        modShell::EventLogSuffix.clear();
        modQlon::RunInProgress = false;
        linktest::PtyLinkTest::TearDown();
    }

    QString TestLogPath(const QString& testName) const {
        return dataFolder + QStringLiteral("/EventLogs/") + modQlon::SerialNumber + testName +
               QStringLiteral(".txt");
    }
    static QByteArray Contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The host frames of one type the instrument received, type and payload.
    QStringList Requests(const char* type) const {
        QStringList requests;
        for (const sim::ReceivedFrame& frame : simulator.received())
            if (frame.frame.type == type)
                requests << QString::fromStdString(frame.frame.type + frame.frame.payload);
        return requests;
    }

    // Runs `action` once `ready` holds, within a generous bound of real time.
    static bool WaitFor(const std::function<bool()>& ready, int milliseconds = 20000) {
        const QDeadlineTimer bound(milliseconds);
        while (!ready() && !bound.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return ready();
    }

    // Runs `action` (once) as soon as `ready` holds, checked between the
    // events the program processes while it waits; it must not wait itself.
    static void WhenReady(std::function<bool()> ready, std::function<void()> action) {
        QMetaObject::invokeMethod(
            qApp,
            [ready = std::move(ready), action = std::move(action)]() mutable {
                if (ready())
                    action();
                else
                    WhenReady(std::move(ready), std::move(action));
            },
            Qt::QueuedConnection);
    }

    QTemporaryDir root;
    QString dataFolder;
    std::unique_ptr<testsupport::ScriptedDialogs> dialogs;
};

} // namespace servicetest
