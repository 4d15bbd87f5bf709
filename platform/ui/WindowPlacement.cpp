#include "ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace ui {
namespace {

// The top left corner that puts a frame of this size at `topLeft`, or as
// near to it as keeps the frame inside the screen under `centre`.
QPoint onScreen(QPoint topLeft, QSize frame, QPoint centre) {
    const QScreen* screen = QGuiApplication::screenAt(centre);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return topLeft;
    const QRect available = screen->availableGeometry();
    topLeft.setX(std::clamp(topLeft.x(), available.left(),
                            std::max(available.left(), available.right() + 1 - frame.width())));
    topLeft.setY(std::clamp(topLeft.y(), available.top(),
                            std::max(available.top(), available.bottom() + 1 - frame.height())));
    return topLeft;
}

// The frame's size: the window's own before it has been shown (no window
// manager has framed it yet), its frame's once it has.
QSize frameSize(const QWidget& window) {
    return window.frameGeometry().size().expandedTo(window.size());
}

// move() places the frame's top left corner.
void moveFrame(QWidget& window, QPoint topLeft) {
    if (window.frameGeometry().topLeft() != topLeft)
        window.move(topLeft);
}

} // namespace

void CentreOn(QWidget& window, const QWidget* owner) {
    if (!owner)
        return;
    const QRect area = owner->frameGeometry();
    const QSize frame = frameSize(window);
    const QPoint topLeft = area.center() - QPoint(frame.width() / 2, frame.height() / 2);
    moveFrame(window, onScreen(topLeft, frame, area.center()));
}

void KeepOnScreen(QWidget& window) {
    const QRect frame = window.frameGeometry();
    moveFrame(window, onScreen(frame.topLeft(), frameSize(window), frame.center()));
}

} // namespace ui
