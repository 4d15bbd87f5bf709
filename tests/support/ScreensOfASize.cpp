/*
 * Starts this test binary a second time, on a virtual X display made for it, and gives the cases
 * there the means to look at windows through the X server and not through Qt. A run brings up the
 * display server, then the window manager, then the binary, each waited for before the next, since
 * each needs the one before. The size and the window manager's process number go to the inner run
 * in environment variables; its printed output and exit code come back. The window helpers open a
 * connection of their own for each call and close it again, so they share no state with the
 * toolkit.
 */
#include "support/ScreensOfASize.h"

#include <gtest/gtest.h>

#include <iostream>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <csignal>
#include <functional>
#include <sys/types.h>
// Last: the display's own header defines names the others use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testsupport {
namespace {

// The process number of the window manager of a display of the check's own.
const char* const WindowManagerVariable = "CORVIDA_SCREEN_WINDOW_MANAGER";

// A program of the check's own, ended with it.
struct Child {
    QProcess process;
    // Every early return of a run ends what was started so far through this destructor. The wait
    // after the kill lets the process be gone before the QProcess is destroyed.
    ~Child() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

// The window whose parent is the screen's root: the window manager's frame
// around a window it took on, else the window itself.
::Window topLevel(Display* display, ::Window window) {
    ::Window current = window;
    // Climbs one parent at a time. For a framed window the first pass moves to the frame, and the
    // second finds the root as the frame's parent and returns the frame. The bound keeps the climb
    // finite if the tree changes meanwhile.
    for (int depth = 0; depth < 32; ++depth) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        // The query fails when the window has gone; the last window reached is then the answer.
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            return current;
        // Only the parent matters here, but Xlib allocates the list of children on each query and
        // the caller must free it.
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return current;
        current = parent;
    }
    return current;
}

// Xlib's default handler ends the process on an error such as a window that no longer exists. With
// this one in place the failed call just returns zero to its caller.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

std::string RectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

QString ScreenOfSizeCheck(const char* marker) {
    return qEnvironmentVariable(marker);
}

ScreenRun RunOnScreenOfSize(const QString& size, const QString& filter, const char* marker,
                            int boundMinutes) {
    // Starts out as not started with exit code -1, so each early return below reports a failed
    // start unless it also gives a reason for skipping.
    ScreenRun run;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        run.skipped = QStringLiteral("Xvfb is not installed");
        return run;
    }
    // The display picks a free number and writes it into a file; it never
    // resets, so that no client connecting as another leaves is dropped.
    QTemporaryFile number;
    if (!number.open())
        return run;
    Child server;
    server.process.setStandardOutputFile(QProcess::nullDevice());
    server.process.setStandardErrorFile(QProcess::nullDevice());
    // The shell is there to open descriptor 3 onto the file, taking the server's path as $0 and
    // the file's name as $1. Its exec replaces the shell by the server, so that killing this child
    // kills the server itself. A size of 1280x1024 becomes the screen 1280x1024x24, the last
    // number being the colour depth.
    server.process.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("exec \"$0\" -displayfd 3 -screen 0 %1x24 -nolisten tcp -noreset 3>\"$1\"")
             .arg(size),
         xvfb, number.fileName()});
    if (!server.process.waitForStarted(10000))
        return run;
    QString display;
    QElapsedTimer waited;
    waited.start();
    // The number appears once the server is ready for clients. The loop also ends when the server
    // exits, so a failed start does not cost the full minute.
    while (display.isEmpty() && waited.elapsed() < 60000 &&
           server.process.state() == QProcess::Running) {
        QThread::msleep(50);
        QFile file(number.fileName());
        if (file.open(QIODevice::ReadOnly))
            display = QString::fromLatin1(file.readAll()).trimmed();
    }
    if (display.isEmpty())
        return run;
    // A copy: the variables added below reach the children only, and this process keeps its own
    // display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), u':' + display);

    // The window manager, and the moment it has taken the display on: it
    // marks the screen's root window as looked after.
    Child manager;
    // Without a window manager installed the run still goes on, with unframed windows and no
    // process number handed over.
    const QString windowManager = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (!windowManager.isEmpty()) {
        manager.process.setProcessEnvironment(environment);
        manager.process.setStandardOutputFile(QProcess::nullDevice());
        manager.process.setStandardErrorFile(QProcess::nullDevice());
        manager.process.start(windowManager, {});
        if (!manager.process.waitForStarted(10000))
            return run;
        const QByteArray name = (u':' + display).toLatin1();
        Display* x = XOpenDisplay(name.constData());
        if (!x)
            return run;
        // False creates the atom if nobody has yet, so the name has a valid number even before the
        // window manager uses it.
        const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
        bool managed = false;
        waited.restart();
        while (!managed && waited.elapsed() < 60000 &&
               manager.process.state() == QProcess::Running) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // Asking for a property that is not there also returns Success, with no items, so the
            // count has to be checked too.
            managed = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW,
                                         &type, &format, &items, &after, &data) == Success &&
                      items > 0;
            if (data)
                XFree(data);
            if (!managed)
                QThread::msleep(50);
        }
        // Closed before the result is judged, so that the failing path releases the connection as
        // well.
        XCloseDisplay(x);
        if (!managed)
            return run;
        // Lets HoldWindowManager, called inside the inner run, find the process to stop.
        environment.insert(QLatin1String(WindowManagerVariable),
                           QString::number(manager.process.processId()));
    }

    // Set explicitly because main() falls back to the offscreen platform only when this variable
    // is empty.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // This is what ScreenOfSizeCheck reads in the inner run to tell that it is on its own display.
    environment.insert(QLatin1String(marker), size);
    Child check;
    check.process.setProcessEnvironment(environment);
    check.process.setProcessChannelMode(QProcess::MergedChannels);
    check.process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=") + filter});
    if (!check.process.waitForStarted(10000))
        return run;
    run.started = true;
    // Ten minutes make 600000 ms. When the time runs out the output so far is still read, and the
    // child is killed as this function returns.
    const bool finished = check.process.waitForFinished(boundMinutes * 60 * 1000);
    run.output = QString::fromLocal8Bit(check.process.readAll());
    // A timeout and a crash both give -1, so neither can pass for the exit code 0 of a good run.
    run.exitCode = finished && check.process.exitStatus() == QProcess::NormalExit
                       ? check.process.exitCode()
                       : -1;
    return run;
}

QRect FrameOnDisplay(const QWidget& window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    // The handler is one for the whole process, Qt's connection included, so the previous one is
    // kept and put back.
    const auto previous = XSetErrorHandler(ignoreErrors);
    const ::Window top = topLevel(display, static_cast<::Window>(window.winId()));
    XWindowAttributes attributes{};
    QRect frame;
    // The top window's parent is the root, so its position is already in screen coordinates. The
    // width leaves out the X border, which lies on both sides: 800 with a border of 1 gives 802.
    if (XGetWindowAttributes(display, top, &attributes))
        frame = QRect(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                      attributes.height + 2 * attributes.border_width);
    // Waits until the server has answered everything sent, so that a late error still meets the
    // ignoring handler.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return frame;
}

bool ViewableOnDisplay(const QWidget& window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const auto previous = XSetErrorHandler(ignoreErrors);
    XWindowAttributes attributes{};
    // The window itself is asked, not its frame: a mapped window inside an unmapped frame is
    // reported as unviewable, so the one state covers the ancestors too.
    const bool known =
        XGetWindowAttributes(display, static_cast<::Window>(window.winId()), &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return known && attributes.map_state == IsViewable;
}

// Sends the event to the window, as another client of its display does.
static void sendToWindow(const QWidget& window, XEvent event, long mask,
                  const std::function<void(Display*, XEvent&)>& fill) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    // Atoms can only be looked up over an open connection, so the caller completes its event here.
    fill(display, event);
    XSendEvent(display, static_cast<::Window>(window.winId()), False, mask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

void PressCloseBox(const QWidget& window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<::Window>(window.winId());
    event.xclient.format = 32;
    event.xclient.data.l[1] = CurrentTime;
    // With an empty mask the server delivers the event to the client that created the window,
    // whatever events that client selected.
    sendToWindow(window, event, NoEventMask, [](Display* display, XEvent& e) {
        e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    });
}

bool HoldWindowManager(bool held) {
    bool known = false;
    const qint64 pid = qEnvironmentVariable(WindowManagerVariable).toLongLong(&known);
    // The number must be positive, because kill() takes zero and negative numbers as groups of
    // processes. An unset variable does not parse and gives false.
    return known && pid > 0 && ::kill(static_cast<pid_t>(pid), held ? SIGSTOP : SIGCONT) == 0;
}

void ReportPlaceLate(const QWidget& window, QPoint topLeft) {
    XEvent event{};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.event = static_cast<::Window>(window.winId());
    // Both fields name the window itself, as in a report to a client that listens on that window
    // and not on its parent.
    event.xconfigure.window = event.xconfigure.event;
    event.xconfigure.x = topLeft.x();
    event.xconfigure.y = topLeft.y();
    event.xconfigure.width = window.width();
    event.xconfigure.height = window.height();
    event.xconfigure.border_width = 0;
    event.xconfigure.above = None;
    event.xconfigure.override_redirect = False;
    sendToWindow(window, event, StructureNotifyMask, [](Display*, XEvent&) {});
}

void Screenshot(const QString& name) {
    const QString folder = qEnvironmentVariable("CORVIDA_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    // Saving does not create folders; a folder that already exists is no error here.
    QDir().mkpath(folder);
    // The whole screen as the display shows it, the office's windows too.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

void ExpectCasesPassOnEachScreenSize(const QString& filter, const char* marker, int cases) {
    // GoogleTest writes "1 test" but "2 tests". The count matters because a filter that selects
    // nothing also exits with 0, and skipped cases are not counted as passed.
    const QString passed = cases == 1 ? QStringLiteral("[  PASSED  ] 1 test")
                                      : QStringLiteral("[  PASSED  ] %1 tests").arg(cases);
    for (const char* size : {"1280x1024", "1920x1080"}) {
        SCOPED_TRACE(size);
        const ScreenRun run = RunOnScreenOfSize(QString::fromLatin1(size), filter, marker);
        if (!run.skipped.isEmpty()) {
            // Either branch returns from the function, so the second size is not tried.
            if (qgetenv("CORVIDA_DISPLAY_TESTS") == "required")
                FAIL() << run.skipped.toStdString();
            GTEST_SKIP() << run.skipped.toStdString();
        }
        ASSERT_TRUE(run.started) << "the virtual display did not start";
        std::cout << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(passed)) << run.output.toStdString();
    }
}

} // namespace testsupport
