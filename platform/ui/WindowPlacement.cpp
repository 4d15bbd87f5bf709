#include "ui/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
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

// Watches a window and its neighbour until both are framed; places the
// window at each first framing. It lives as a child of the window.
class FramedPlacement : public QObject {
public:
    FramedPlacement(QWidget& window, const QWidget& neighbour, std::function<QPoint()> where)
        : QObject(&window), window_(&window), neighbour_(&neighbour), where_(std::move(where)),
          windowFramed_(Framed(window)), neighbourFramed_(Framed(neighbour)) {
        window.installEventFilter(this);
        const_cast<QWidget&>(neighbour).installEventFilter(this);
        place();
        finishWhenDone();
    }
    ~FramedPlacement() override {
        if (neighbour_)
            const_cast<QWidget*>(neighbour_.data())->removeEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::ActivationChange:
        case QEvent::WindowStateChange:
            break;
        default:
            return false;
        }
        (void)watched;
        bool placeAgain = false;
        if (!neighbourFramed_ && neighbour_ && Framed(*neighbour_)) {
            neighbourFramed_ = true;
            placeAgain = true;
        }
        if (!windowFramed_ && window_ && Framed(*window_)) {
            windowFramed_ = true;
            placeAgain = true;
        }
        if (placeAgain)
            place();
        finishWhenDone();
        return false;
    }

private:
    void place() {
        if (!window_)
            return;
        moveFrame(*window_, where_());
    }
    void finishWhenDone() {
        if ((windowFramed_ || !window_) && (neighbourFramed_ || !neighbour_)) {
            if (window_)
                window_->removeEventFilter(this);
            deleteLater();
        }
    }

    QPointer<QWidget> window_;
    QPointer<const QWidget> neighbour_;
    std::function<QPoint()> where_;
    bool windowFramed_;
    bool neighbourFramed_;
};

} // namespace

bool Framed(const QWidget& window) {
    return window.isVisible() && window.frameGeometry() != window.geometry();
}

void PlaceWhenFramed(QWidget& window, const QWidget& neighbour, std::function<QPoint()> where) {
    new FramedPlacement(window, neighbour, std::move(where));
}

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
