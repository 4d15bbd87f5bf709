#include "ui/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <optional>
// Last: the display's own header defines names the others use.
#include <xcb/xcb.h>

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

// The window's frame where the display has it now, when the display can be
// asked (an X display, the window created). Qt keeps its own idea of the
// place, taken from the window manager's reports of its moves; a report of
// an earlier place that arrives after the window has moved on leaves that
// idea behind the display's.
std::optional<QRect> frameOnDisplay(const QWidget& window) {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window.internalWinId())
        return std::nullopt;
    // The window whose parent is the screen's root: the window manager's
    // frame around the window, or the window itself while it has none.
    auto top = static_cast<xcb_window_t>(window.internalWinId());
    for (int depth = 0; depth < 32; ++depth) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr);
        if (!tree)
            return std::nullopt;
        const xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            break;
        top = parent;
    }
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, top), nullptr);
    if (!geometry)
        return std::nullopt;
    const QRect frame(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                      geometry->height + 2 * geometry->border_width);
    free(geometry);
    return frame;
}

// Keeps Qt's idea of a placed window's place to the display's. It lives as a
// child of the window from the program's first placement of it on, and
// remembers where the program last asked the window's frame to go. Whenever
// a report of the window system changes Qt's idea of the place, the idea is
// checked against the display and set right: a late report of an earlier
// place would otherwise have the program place other windows, and move this
// one, from a place it no longer has, and leave the toolkit and the display
// disagreeing for good.
class KeptToDisplay : public QObject {
public:
    static KeptToDisplay& Of(QWidget& window) {
        if (auto* kept = window.findChild<KeptToDisplay*>(QLatin1String(Name),
                                                          Qt::FindDirectChildrenOnly))
            return *kept;
        return *new KeptToDisplay(window);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || event->type() != QEvent::Move)
            return false;
        // The program's own moves come as events of its own; the window
        // system's reports as spontaneous ones.
        if (event->spontaneous())
            check();
        else
            asked_ = window_->frameGeometry().topLeft();
        return false;
    }

    // Qt's idea of the place set right once more, asked from the event loop
    // (not inside the report that changed it): the display has the frame
    // where the program last asked for it, Qt believes it elsewhere. Moving
    // it there gives Qt the place again and asks the window manager for the
    // place the window already has. While the display has not yet done what
    // the program asked last, the window manager's answer is still to come;
    // a window the operator has moved elsewhere is not where the program
    // asked. Both are left alone, and so is a window not yet framed.
    void check() {
        if (checkAsked_)
            return;
        checkAsked_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                checkAsked_ = false;
                if (!window_ || !window_->isVisible() || !Framed(*window_) || !asked_)
                    return;
                const std::optional<QRect> shown = frameOnDisplay(*window_);
                if (shown && shown->topLeft() == *asked_ &&
                    window_->frameGeometry().topLeft() != *asked_)
                    window_->move(*asked_);
            },
            Qt::QueuedConnection);
    }

private:
    explicit KeptToDisplay(QWidget& window) : QObject(&window), window_(&window) {
        setObjectName(QLatin1String(Name));
        window.installEventFilter(this);
    }

    QPointer<QWidget> window_;
    bool checkAsked_ = false;
    // Where the program last asked the window's frame to go.
    std::optional<QPoint> asked_;
    static constexpr const char* Name = "keptToDisplay";
};

// move() places the frame's top left corner; from then on the window's
// place is kept to the display's. A place the toolkit believes the window
// has already is asked for again only through a move of the program's own:
// where that belief is a late report's, the display's place is the one
// kept.
void moveFrame(QWidget& window, QPoint topLeft) {
    KeptToDisplay::Of(window);
    if (window.frameGeometry().topLeft() != topLeft)
        window.move(topLeft);
}

// Watches a window and its neighbour until both are framed; places the
// window at each first framing. It lives as a child of the window; the
// window's place is kept to the display's from the first placement on.
class FramedPlacement : public QObject {
public:
    FramedPlacement(QWidget& window, const QWidget& neighbour, std::function<QPoint()> where)
        : QObject(&window), window_(&window), neighbour_(&neighbour), where_(std::move(where)),
          windowFramed_(Framed(window)), neighbourFramed_(Framed(neighbour)) {
        setObjectName(QLatin1String(Name));
        // One placement per window: a later one takes over from an earlier.
        for (QObject* earlier :
             window.findChildren<QObject*>(QLatin1String(Name), Qt::FindDirectChildrenOnly))
            if (earlier != this)
                delete earlier;
        window.installEventFilter(this);
        const_cast<QWidget&>(neighbour).installEventFilter(this);
        place();
        finishWhenDone();
    }
    ~FramedPlacement() override {
        if (neighbour_)
            const_cast<QWidget*>(neighbour_.data())->removeEventFilter(this);
        if (window_)
            window_->removeEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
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
        if (placed_)
            return false;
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
            if (neighbour_)
                const_cast<QWidget*>(neighbour_.data())->removeEventFilter(this);
            placed_ = true;
            if (window_)
                KeptToDisplay::Of(*window_).check();
        }
    }

    QPointer<QWidget> window_;
    QPointer<const QWidget> neighbour_;
    std::function<QPoint()> where_;
    bool windowFramed_;
    bool neighbourFramed_;
    bool placed_ = false;
    static constexpr const char* Name = "framedPlacement";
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
