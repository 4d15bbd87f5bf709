#include "run/frmLumiTerm.h"

#include <QGuiApplication>
#include <QPointer>

namespace {

QPointer<frmLumiTerm>& theWindow() {
    static QPointer<frmLumiTerm> window;
    return window;
}

} // namespace

frmLumiTerm& frmLumiTerm::Instance() {
    if (!theWindow())
        theWindow() = new frmLumiTerm;
    return *theWindow();
}

bool frmLumiTerm::IsLoaded() {
    return !theWindow().isNull();
}

void frmLumiTerm::Unload() {
    delete theWindow().data();
}

frmLumiTerm::frmLumiTerm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmLumiTerm"));
}

frmLumiTerm::ScreenRectangle frmLumiTerm::WindowRect() const {
    QRect frame = frameGeometry();
    if (!isWindow())
        frame.moveTopLeft(parentWidget()->mapToGlobal(frame.topLeft()));
    return {frame.x(), frame.y(), frame.x() + frame.width(), frame.y() + frame.height()};
}

QScreen* frmLumiTerm::Screen() const {
    QScreen* onScreen = screen();
    return onScreen ? onScreen : QGuiApplication::primaryScreen();
}
