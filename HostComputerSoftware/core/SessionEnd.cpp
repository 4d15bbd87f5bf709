#include "core/SessionEnd.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace SessionEnd {
namespace {

// The signal handler only writes a byte; the GUI thread reads it.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

std::function<void()>& callback() {
    static std::function<void()> f;
    return f;
}

} // namespace

void Install(std::function<void()> onRequest) {
    callback() = std::move(onRequest);
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(signalPipe[1], &byte, 1);
        if (callback())
            callback()();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

void EndIfInsideAnInnerLoop(const std::function<void()>& beforeExit) {
    if (QThread::currentThread()->loopLevel() <= 1)
        return;
    if (beforeExit)
        beforeExit();
    std::fflush(nullptr);
    // The shutdown is done (log closed, office gone); the frames of the inner
    // loop must not run on, so nothing else of the process runs either.
    ::_exit(0);
}

} // namespace SessionEnd
