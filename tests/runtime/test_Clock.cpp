#include "runtime/Clock.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using basic::Clock;

class ClockTest : public testing::Test {
protected:
    void TearDown() override { Clock::Reset(); }
};

TEST_F(ClockTest, FastClockWaitsClockSecondsNotRealOnes) {
    Clock::SetSpeed(1000.0);
    QElapsedTimer real;
    real.start();
    const auto before = Clock::ElapsedMilliseconds();
    Clock::WaitProcessingEvents(30.0);
    EXPECT_GE(Clock::ElapsedMilliseconds() - before, 30000);
    EXPECT_LT(real.elapsed(), 10000); // generous: only that it is not the real half minute
}

TEST_F(ClockTest, WaitProcessesEventsButZeroReturnsAtOnceWithout) {
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    Clock::WaitProcessingEvents(0.0);
    EXPECT_FALSE(ticked);
    Clock::WaitProcessingEvents(-1.0);
    EXPECT_FALSE(ticked);
    Clock::WaitProcessingEvents(0.05);
    EXPECT_TRUE(ticked);
}

// The clock stands still while the moment it was set to is read, and runs
// fast for the wait; the wait ends within a bound of clock time that a wait
// stopped by the day's change (Timer back at zero) would never meet, however
// late a busy machine lets the test look.
TEST_F(ClockTest, WaitAcrossMidnightEndsAfterTheRequestedTime) {
    Clock::SetSpeed(100.0);
    bool stand = true;
    Clock::SetStandStillWhile([&stand] { return stand; });
    Clock::SetNow(QDateTime(QDate(2026, 12, 17), QTime(23, 59, 59, 900)));
    EXPECT_NEAR(Clock::Timer(), 86399.9, 0.0005);
    stand = false;
    Clock::WaitProcessingEvents(0.5);
    const QDateTime after = Clock::Now();
    EXPECT_EQ(after.date(), QDate(2026, 12, 18));
    EXPECT_GE(after.time().msecsSinceStartOfDay(), 400);
    EXPECT_LT(after.time().msecsSinceStartOfDay(), 3600 * 1000);
    EXPECT_LT(Clock::Timer(), 3600.0);
}

TEST_F(ClockTest, TimerIntervalsScaleWithTheSpeed) {
    EXPECT_EQ(Clock::RealMilliseconds(14000), 14000);
    Clock::SetSpeed(100.0);
    EXPECT_EQ(Clock::RealMilliseconds(14000), 140);
    EXPECT_EQ(Clock::RealMilliseconds(0), 1);
}

// Read between two readings of the wall clock, however far apart a busy
// machine puts them.
TEST_F(ClockTest, RealSpeedFollowsTheWallClock) {
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = Clock::Now();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// A clock that stands still while a condition holds: no clock time passes
// however much real time does, Now stands too, and once the condition no
// longer holds the clock runs on at its speed from where it stood.
TEST_F(ClockTest, AClockStandsStillWhileItsConditionHolds) {
    Clock::SetSpeed(1000.0);
    bool stand = true;
    Clock::SetStandStillWhile([&stand] { return stand; });
    const auto stood = Clock::ElapsedMilliseconds();
    const QDateTime stoodAt = Clock::Now();
    QThread::msleep(20);
    EXPECT_EQ(Clock::ElapsedMilliseconds(), stood);
    EXPECT_EQ(Clock::Now(), stoodAt);
    // Intervals keep the speed.
    EXPECT_EQ(Clock::RealMilliseconds(14000), 14);

    // The span up to the first reading after it stood was judged by the
    // reading before it.
    stand = false;
    EXPECT_EQ(Clock::ElapsedMilliseconds(), stood);
    QThread::msleep(20);
    EXPECT_GE(Clock::ElapsedMilliseconds() - stood, 20000);

    // The span between two readings is stood when the condition held at
    // the later one.
    const auto before = Clock::ElapsedMilliseconds();
    QThread::msleep(20);
    stand = true;
    EXPECT_EQ(Clock::ElapsedMilliseconds(), before);

    Clock::Reset();
    stand = true;
    const auto reset = Clock::ElapsedMilliseconds();
    QThread::msleep(20);
    EXPECT_GE(Clock::ElapsedMilliseconds() - reset, 20) << "Reset lets the clock run again";
}

} // namespace
