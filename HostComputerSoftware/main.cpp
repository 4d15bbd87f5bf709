// Corvida: the control program of the microplate luminometer.
#include "core/SessionEnd.h"
#include "core/frmMain.h"
#include "core/modMain.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvida"));
    QApplication::setQuitOnLastWindowClosed(true);
    if (!modMain::Main())
        return 0;
    SessionEnd::Install([] {
        if (MainWindow().close())
            SessionEnd::EndIfInsideAnInnerLoop([] { modMain::ReleaseInstanceLock(); });
    });
    const int code = QApplication::exec();
    modMain::ReleaseInstanceLock();
    return code;
}
