#include "core/modMain.h"

#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modShell.h"
#include "excel/Application.h"
#include "ui/MsgBox.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace modMain {
namespace {
std::function<void()>& endHandler() {
    static std::function<void()> handler;
    return handler;
}

// Empty: the usual place (InstanceLockPath).
QString& lockPathOverride() {
    static QString path;
    return path;
}

std::unique_ptr<QLockFile>& instanceLock() {
    static std::unique_ptr<QLockFile> lock;
    return lock;
}
} // namespace

void SetInstanceLockPath(const QString& path) {
    lockPathOverride() = path;
}

QString InstanceLockPath() {
    if (!lockPathOverride().isEmpty())
        return lockPathOverride();
    // The program's own data folder, which the installation makes writable
    // by every operator of the machine: one running copy per machine, whoever
    // runs it. (The company and product names are the translations' and come
    // only with the office; the installation's are the same.)
    QString commonAppData;
    modShell::GetFolderPath(modShell::CSIDL_COMMON_APPDATA, commonAppData);
    if (commonAppData.isEmpty())
        commonAppData = QString::fromLatin1(modShell::DefaultCommonAppDataFolder);
    return commonAppData + QLatin1Char('/') + QLatin1String(InstalledCompany) + QLatin1Char('/') +
           QLatin1String(InstalledProduct) + QStringLiteral("/Corvida.lock");
}

void ReleaseInstanceLock() {
    instanceLock().reset();
}

bool TakeInstanceLock() {
    if (instanceLock())
        return true;
    // A lock left by a copy that died is taken over: QLockFile finds that its
    // process is gone (its age alone never makes it stale).
    auto lock = std::make_unique<QLockFile>(InstanceLockPath());
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        instanceLock() = std::move(lock);
        return true;
    }
    // Only a lock held by a running copy refuses this one. A data folder that
    // is missing or closed to the operator is no second copy: the start-up
    // reports it when the event log cannot be opened there, and ends.
    return lock->error() != QLockFile::LockFailedError;
}

QString OfficeProfileFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Corvida/OfficeProfile"));
}

bool Main() {
    if (!TakeInstanceLock()) {
        ui::MsgBox(QStringLiteral("The luminometer GUI is already running.  Please use it."),
                   ui::vbOKOnly, QStringLiteral("Cannot run more than one copy"));
        return false;
    }
    // The program's office keeps a profile of its own in the user's settings
    // (its window places and recent files persist), apart from the
    // operator's office profile.
    excel::StartOptions options = frmMain::OfficeStartOptions();
    if (options.profileFolder.isEmpty()) {
        options.profileFolder = OfficeProfileFolder();
        frmMain::SetOfficeStartOptions(options);
    }
    if (Link.StartUnconnected)
        Link.StartUnconnected();
    frmMain& window = MainWindow();
    window.MDIForm_Load();
    window.show();
    return true;
}

void EndAtOnce() {
    if (endHandler()) {
        endHandler()();
        return;
    }
    // Ending the office process directly: a quit would ask about the
    // program's own workbooks, and nothing of this session is to be kept.
    if (Link.ForgetConnection)
        Link.ForgetConnection();
    // A lost office is not ended again: its workbooks, ranges and cells held
    // all over the program go with the process, never released into the
    // office's run-time as the process ends.
    if (modExcel::ExcelApp && modExcel::ExcelApp->IsRunning()) {
        delete modExcel::ExcelApp;
        modExcel::ExcelApp = nullptr;
    }
    ReleaseInstanceLock();
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

void SetEndAtOnceHandler(std::function<void()> handler) { endHandler() = std::move(handler); }

} // namespace modMain
