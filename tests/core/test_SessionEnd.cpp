// A termination request reaches the program as an ordinary event.
#include "core/SessionEnd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace {

TEST(SessionEnd, EachSignalBecomesOneRequestOnTheGuiThread) {
    int requests = 0;
    SessionEnd::Install([&requests] { ++requests; });
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        const int before = requests;
        ASSERT_EQ(std::raise(signal), 0);
        EXPECT_EQ(requests, before) << "nothing runs inside the signal handler";
        QElapsedTimer waited;
        waited.start();
        while (requests == before && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(requests, before + 1) << signal;
    }
    SessionEnd::Install({});
}

// Runs `depth` event loops one inside the other; the innermost receives a
// termination request. Each loop ends once `handled` says so, or after half
// a minute (a bound for a busy machine, never reached when the request is
// handled).
void RunLoopsWithARequest(
    int depth, const std::function<bool()>& handled = [] { return false; }) {
    QEventLoop loop;
    QTimer::singleShot(0, [depth, &handled] {
        if (depth > 1)
            RunLoopsWithARequest(depth - 1, handled);
        else
            std::raise(SIGTERM);
    });
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (handled())
            loop.quit();
    });
    look.start(1);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
}

// A request that arrives while a dialog waits for the operator (an inner event
// loop) ends the process once its shutdown has run, instead of leaving the box
// on screen with nothing behind it.
TEST(SessionEndDeathTest, ARequestInsideADialogsLoopEndsTheProcessAfterItsShutdown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SessionEnd::Install([] {
                SessionEnd::EndIfInsideAnInnerLoop(
                    [] { std::fputs("shutdown finished\n", stderr); });
            });
            RunLoopsWithARequest(2);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "shutdown finished");
}

TEST(SessionEnd, ARequestInTheProgramsOwnLoopLeavesTheEndToThatLoop) {
    bool handled = false;
    SessionEnd::Install([&handled] {
        SessionEnd::EndIfInsideAnInnerLoop([] { std::abort(); });
        handled = true;
    });
    RunLoopsWithARequest(1, [&handled] { return handled; });
    EXPECT_TRUE(handled);
    SessionEnd::Install({});
}

} // namespace
