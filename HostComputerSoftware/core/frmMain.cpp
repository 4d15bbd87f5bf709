#include "core/frmMain.h"

#include "runtime/Clock.h"

#include <QPointer>

namespace {
QPointer<frmMain>& theMainWindow() {
    static QPointer<frmMain> window;
    return window;
}
} // namespace

frmMain::frmMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmMain"));
    comPort.setObjectName(QStringLiteral("comPort"));
    tmrConnectionWithQuillon.setObjectName(QStringLiteral("tmrConnectionWithQuillon"));
    tmrConnectionWithQuillon.setInterval(basic::Clock::RealMilliseconds(KeepAliveIntervalMs));
    tmrConnectionWithQuillon.stop();
    if (!theMainWindow())
        theMainWindow() = this;
}

frmMain::~frmMain() = default;

frmMain& MainWindow() {
    if (!theMainWindow())
        new frmMain; // registers itself; lives as long as the program
    return *theMainWindow();
}
