// Corvida: the control program of the microplate luminometer.
#include "app/ProgramWiring.h"
#include "core/SessionEnd.h"
#include "core/frmMain.h"
#include "core/modMain.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvida"));
    QApplication::setQuitOnLastWindowClosed(true);
    ProgramWiring::Install();
#ifndef NDEBUG
    // A call point left empty would silently take a menu entry or a step away.
    if (const QStringList empty = ProgramWiring::EmptyCallPoints(); !empty.isEmpty())
        qFatal("Call points left empty: %s", qPrintable(empty.join(QStringLiteral(", "))));
#endif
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
