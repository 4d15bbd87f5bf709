#pragma once

// Fixtures of the core's tests: a data folder of its own (the common
// application-data folder in a temporary folder, with the company and product
// folders an installation makes), and a clock that stands still at a known
// moment so that log lines can be compared whole.

#include "core/modLog.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "runtime/Clock.h"

#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTime>
#include <gtest/gtest.h>

namespace coretest {

inline const QString Company = QStringLiteral("Aldera Instruments");
inline const QString Product = QStringLiteral("NIVALO");

// The moment the clock stands at, and how the log writes it.
inline QDateTime FixedNow() {
    return QDateTime(QDate(2026, 12, 17), QTime(15, 25, 53));
}
inline const QString FixedNowText = QStringLiteral("12/17/2026 3:25:53 PM");

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        commonAppData = root.filePath(QStringLiteral("common"));
        dataFolder = commonAppData + QLatin1Char('/') + Company + QLatin1Char('/') + Product;
        for (const char* folder : {"EventLogs", "DarkCurrents", "StepCounts"})
            ASSERT_TRUE(QDir().mkpath(dataFolder + QLatin1Char('/') + QLatin1String(folder)));
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, commonAppData);
        modXlate::CompanyName = Company;
        modXlate::ProductName = Product;
        modShell::EventLogSuffix.clear();
        modLog::LogPath.clear();
        basic::Clock::SetSpeed(1e-6); // stands (nearly) still
        basic::Clock::SetNow(FixedNow());
    }

    void TearDown() override {
        basic::Clock::Reset();
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
        modShell::EventLogSuffix.clear();
        modLog::LogPath.clear();
    }

    QString eventLogs(const QString& name = {}) const {
        return dataFolder + QStringLiteral("/EventLogs/") + name;
    }

    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QTemporaryDir root;
    QString commonAppData;
    QString dataFolder;
};

} // namespace coretest
