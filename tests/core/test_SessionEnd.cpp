// A termination request reaches the program as an ordinary event.
#include "core/SessionEnd.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>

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
        while (requests == before && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(requests, before + 1) << signal;
    }
    SessionEnd::Install({});
}

} // namespace
