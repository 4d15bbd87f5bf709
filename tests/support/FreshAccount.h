#pragma once

// An operator's account as it is when nobody has made anything in it yet: a
// home folder of its own without a Documents folder (nor the desktop's
// folder settings), and the special folders where the program itself looks
// for them. Restores the test process's account on destruction.
// Header only: for test binaries that link the program's core.

#include "core/modShell.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace testsupport {

class FreshAccount {
public:
    FreshAccount() {
        EXPECT_TRUE(root_.isValid());
        home_ = root_.filePath(QStringLiteral("operator"));
        EXPECT_TRUE(QDir().mkpath(home_));
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            saved_.push_back({name, qgetenv(name)});
        qputenv("HOME", home_.toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, {});
    }
    ~FreshAccount() {
        for (const auto& [name, value] : saved_) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    FreshAccount(const FreshAccount&) = delete;
    FreshAccount& operator=(const FreshAccount&) = delete;

    const QString& home() const { return home_; }
    // The account's home folder taken away (a removed or unmounted home).
    void loseHome() { EXPECT_TRUE(QDir(home_).removeRecursively()); }

private:
    QTemporaryDir root_;
    QString home_;
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

} // namespace testsupport
