#include "core/modMain.h"

#include "core/frmMain.h"
#include "core/modExcel.h"
#include "excel/Application.h"
#include "link/modQlon.h"
#include "ui/MsgBox.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <cstdlib>
#include <memory>

namespace modMain {
namespace {
std::function<void()>& endHandler() {
    static std::function<void()> handler;
    return handler;
}

QString& lockPath() {
    // The temporary folder is the machine's: one running copy per machine.
    static QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("Corvida.lock"));
    return path;
}

std::unique_ptr<QLockFile>& instanceLock() {
    static std::unique_ptr<QLockFile> lock;
    return lock;
}
} // namespace

QString OfficeProfileFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Corvida/OfficeProfile"));
}

void SetInstanceLockPath(const QString& path) { lockPath() = path; }
QString InstanceLockPath() { return lockPath(); }
void ReleaseInstanceLock() { instanceLock().reset(); }

bool Main() {
    // A lock left by a copy that died is taken over (QLockFile checks that its
    // process is gone).
    auto lock = std::make_unique<QLockFile>(lockPath());
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        ui::MsgBox(QStringLiteral("The luminometer GUI is already running.  Please use it."), ui::vbOKOnly,
                   QStringLiteral("Cannot run more than one copy"));
        return false;
    }
    instanceLock() = std::move(lock);
    // The program's office keeps a profile of its own in the user's settings
    // (its window places and recent files persist), apart from the
    // operator's office profile.
    excel::StartOptions options = frmMain::OfficeStartOptions();
    if (options.profileFolder.isEmpty()) {
        options.profileFolder = OfficeProfileFolder();
        frmMain::SetOfficeStartOptions(options);
    }
    modQlon::Connected = false;
    modQlon::PumpStatus.clear();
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
    modQlon::ForgetConnection();
    delete modExcel::ExcelApp;
    modExcel::ExcelApp = nullptr;
    ReleaseInstanceLock();
    std::exit(EXIT_FAILURE);
}

void SetEndAtOnceHandler(std::function<void()> handler) { endHandler() = std::move(handler); }

} // namespace modMain
