#include "core/frmMain.h"

#include "link/modQlon.h"
#include "runtime/Clock.h"
#include "ui/MsgBox.h"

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
    connect(&tmrConnectionWithQuillon, &QTimer::timeout, this,
            &frmMain::tmrConnectionWithQuillon_Timer);
    if (!theMainWindow())
        theMainWindow() = this;
}

frmMain::~frmMain() = default;

namespace {

// The link's times count in whole seconds.
QDateTime wholeSecond(const QDateTime& time) {
    return time.isValid() ? time.addMSecs(-time.time().msec()) : time;
}

const QString CommunicationError = QStringLiteral("Communication error. Please restart NIVALO.");
const QString CommunicationErrorTitle = QStringLiteral("Communication error");

} // namespace

void frmMain::EnableKeepAlive() {
    // The interval is set anew each time: it follows the clock's speed.
    tmrConnectionWithQuillon.setInterval(basic::Clock::RealMilliseconds(KeepAliveIntervalMs));
    tmrConnectionWithQuillon.start();
}

void frmMain::tmrConnectionWithQuillon_Timer() {
    if (!modQlon::Connected) {
        tmrConnectionWithQuillon.stop();
        return;
    }
    // One reading for both times, so that a tick that sends is never taken
    // for a command sent after it.
    const QDateTime now = wholeSecond(basic::Clock::Now());
    if (wholeSecond(modQlon::LastCommandTime) < wholeSecond(modQlon::LastKeepAliveTime)) {
        modQlon::LastCommandTime = now;
        try {
            comPort.Output(QString::fromLatin1(modQlon::Command::StillHere.text));
            comPort.Output(modQlon::FrameMarker);
            comPort.Output(QString::fromLatin1(modQlon::Command::StillHere.type));
            comPort.Output(QStringLiteral("FFFF)\r\n"));
        } catch (const serial::PortError& error) {
            try {
                comPort.SetPortOpen(false);
            } catch (const serial::PortError&) {
            }
            modQlon::Connected = false;
            ui::MsgBox(CommunicationError + QStringLiteral("\r\n") + error.Description(),
                       ui::vbOKOnly | ui::vbCritical, CommunicationErrorTitle);
            return;
        }
    }
    modQlon::LastKeepAliveTime = now;
}

frmMain& MainWindow() {
    if (!theMainWindow())
        new frmMain; // registers itself; lives as long as the program
    return *theMainWindow();
}
