#include "OwnDisplay.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace testsupport {

namespace {

struct State {
    bool wanted = false;
    Widgets widgets = Widgets::Headless;
    pid_t server = -1;
    bool ready = false;
    QString problem = QStringLiteral("no test source of this binary asked for a display");
};

State& state() {
    static State s;
    return s;
}

// How long the server may take to name its display: generous, as on a
// loaded machine every test binary starts at once.
constexpr int kStartBoundMs = 60000;
// How long the server may take to go once told to.
constexpr int kEndBoundMs = 10000;

long long nowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void reap(pid_t pid) {
    const long long deadline = nowMs() + kEndBoundMs;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return;
        if (nowMs() > deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        ::usleep(10000);
    }
}

void endServer() {
    auto& s = state();
    if (s.server <= 0)
        return;
    ::kill(s.server, SIGTERM);
    reap(s.server);
    s.server = -1;
}

// The server's own words, for a start that failed.
QString serverOutput(int fd) {
    QByteArray text(4096, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.truncate(n > 0 ? static_cast<int>(n) : 0);
    return QString::fromLocal8Bit(text).trimmed();
}

// Reads the display number the server writes once it takes clients: empty
// when it ended first or took longer than the bound.
QByteArray readNumber(int fd) {
    QByteArray number;
    const long long deadline = nowMs() + kStartBoundMs;
    for (;;) {
        const long long left = deadline - nowMs();
        if (left <= 0)
            return {};
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        if (c == '\n')
            return number;
        number.append(c);
    }
}

} // namespace

bool UseOwnDisplay(Widgets widgets) {
    auto& s = state();
    s.wanted = true;
    if (widgets == Widgets::OnTheDisplay)
        s.widgets = widgets;
    return true;
}

void StartOwnDisplay(bool listingOnly) {
    auto& s = state();
    if (!s.wanted || listingOnly)
        return;
    // No window of these tests goes to a display the binary did not start:
    // whatever else is on it (another test, the operator) would take focus
    // from them and see them.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        s.problem = QStringLiteral("Xvfb is not installed");
        return;
    }
    const QByteArray program = QFile::encodeName(xvfb);
    int number[2];
    if (::pipe2(number, O_CLOEXEC) != 0) {
        s.problem = QStringLiteral("no pipe for the virtual display's number");
        return;
    }
    // The server's output, in a file that has no name.
    char logName[] = "/tmp/corvida-display-XXXXXX";
    const int log = ::mkostemp(logName, O_CLOEXEC);
    if (log >= 0)
        ::unlink(logName);
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The server goes with the binary, however the binary ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        if (nothing >= 0) {
            ::dup2(nothing, STDIN_FILENO);
            ::dup2(nothing, STDOUT_FILENO);
        }
        if (log >= 0)
            ::dup2(log, STDERR_FILENO);
        const int write = ::dup(number[1]); // kept open across exec
        char fd[16];
        std::snprintf(fd, sizeof fd, "%d", write);
        // -noreset: a server that resets when its last client leaves drops
        // a client that connects meanwhile ("unable to open display"), as an
        // office started just after another one quit.
        ::execl(program.constData(), "Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24",
                "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(number[1]);
    if (nothing >= 0)
        ::close(nothing);
    if (pid < 0) {
        ::close(number[0]);
        if (log >= 0)
            ::close(log);
        s.problem = QStringLiteral("the virtual display could not be started");
        return;
    }
    s.server = pid;
    std::atexit(endServer);
    const QByteArray display = readNumber(number[0]).trimmed();
    ::close(number[0]);
    bool isNumber = false;
    display.toInt(&isNumber);
    if (!isNumber) {
        endServer();
        s.problem = QStringLiteral("the virtual display did not start");
        if (log >= 0) {
            const QString said = serverOutput(log);
            if (!said.isEmpty())
                s.problem += QStringLiteral(" (") + said + u')';
        }
        if (log >= 0)
            ::close(log);
        return;
    }
    if (log >= 0)
        ::close(log);
    ::setenv("DISPLAY", (":" + display).constData(), 1);
    if (s.widgets == Widgets::OnTheDisplay)
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    s.ready = true;
    s.problem.clear();
}

bool HasOwnDisplay() {
    return state().ready;
}

QString OwnDisplayProblem() {
    return state().problem;
}

bool DisplayRequired() {
    return qgetenv("CORVIDA_DISPLAY_TESTS") == "required";
}

} // namespace testsupport
