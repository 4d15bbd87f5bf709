#pragma once

// Checks that judge windows as an operator sees them: on a virtual display of
// a given size with a window manager, which frames the windows (title bars,
// close boxes) as an operator's desktop does. The test binary runs part of
// itself there, as a program of its own, and reads its result.

#include <QEvent>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>
#include <string>

namespace testsupport {

// What the run of the binary on its display gave.
struct ScreenRun {
    bool started = false; // the display (and the binary) could be started
    QString skipped;      // why nothing ran (no virtual display installed)
    int exitCode = -1;
    QString output;
};

// Runs this test binary with `--gtest_filter=<filter>` on a fresh virtual
// display of `size` ("1280x1024") with a window manager, the environment
// variable `marker` set to the size, so that the cases run only there. Waits
// for it to end, within `boundMinutes`.
ScreenRun RunOnScreenOfSize(const QString& size, const QString& filter, const char* marker,
                            int boundMinutes = 10);

// The check of a binary's on-screen cases: runs the `cases` cases that
// `filter` selects on a display of each size the program is tried on
// (1280x1024, 1920x1080) and expects every one to pass there. Without the
// virtual display it fails when the display tests are required, and is
// skipped otherwise.
void ExpectCasesPassOnEachScreenSize(const QString& filter, const char* marker, int cases);

// The size a case runs on ("1280x1024"), from its marker; empty when the
// case does not run on a display of its own.
QString ScreenOfSizeCheck(const char* marker);

// A top-level window's frame on the display, title bar and borders
// included, as the display itself tells (not as the toolkit believes).
QRect FrameOnDisplay(const QWidget& window);

// A rectangle as the checks print it: "x,y widthxheight".
std::string RectText(const QRect& r);
// Whether the window is mapped on the display with everything around it.
bool ViewableOnDisplay(const QWidget& window);
// Asks the window to close as the window manager's close box does
// (WM_DELETE_WINDOW).
void PressCloseBox(const QWidget& window);
// Tells the window, as a window manager tells a window it has moved (a
// synthetic ConfigureNotify), that its own area's top left corner is at
// `topLeft` on the screen, at its present size: a report of a place the
// window had before, arriving late.
void ReportPlaceLate(const QWidget& window, QPoint topLeft);
// The places (the frame's top left corner, as the toolkit believes it) a
// window is moved to while this watches it, the window system's reports
// among them.
class PlacesTaken : public QObject {
public:
    explicit PlacesTaken(QWidget& window) : window_(window) { window.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move)
            places << window_.frameGeometry().topLeft();
        return false;
    }
    QList<QPoint> places;

private:
    QWidget& window_;
};
// Holds the window manager of the display of the check's own (it takes in
// requests and answers none meanwhile), or lets it go on. False when the
// display has none known.
bool HoldWindowManager(bool held);

// When CORVIDA_SCREENSHOTS names a folder, a picture of the whole screen
// goes there as <name>.png (for the developer's eye; nothing is checked).
void Screenshot(const QString& name);

} // namespace testsupport
