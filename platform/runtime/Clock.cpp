#include "runtime/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace basic {
namespace {

// Clock time = the anchor's clock time + real time since the anchor × speed.
// With the real speed and no moment set, Now is the wall clock itself.
struct ClockState {
    QElapsedTimer real;
    double speed = 1.0;
    qint64 anchorRealMs = 0;
    double anchorClockMs = 0.0;
    bool wallOverridden = false;
    QDateTime anchorWall;

    ClockState() { real.start(); }

    double clockMs() const { return anchorClockMs + static_cast<double>(real.elapsed() - anchorRealMs) * speed; }

    void reanchor() {
        const QDateTime wall = now();
        anchorClockMs = clockMs();
        anchorRealMs = real.elapsed();
        anchorWall = wall;
    }

    QDateTime now() const {
        if (!wallOverridden)
            return QDateTime::currentDateTime();
        return anchorWall.addMSecs(static_cast<qint64>(std::llround(clockMs() - anchorClockMs)));
    }
};

ClockState& state() {
    static ClockState s;
    return s;
}

} // namespace

QDateTime Clock::Now() { return state().now(); }

double Clock::Timer() { return Now().time().msecsSinceStartOfDay() / 1000.0; }

std::int64_t Clock::ElapsedMilliseconds() { return static_cast<std::int64_t>(state().clockMs()); }

void Clock::WaitProcessingEvents(double seconds) {
    if (!(seconds > 0.0))
        return;
    const double start = state().clockMs();
    const double wanted = seconds * 1000.0;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const double left = wanted - (state().clockMs() - start);
        if (left <= 0.0)
            break;
        // Sleep a little between passes so a wait does not spin the processor,
        // short enough that clicks and repaints stay prompt.
        const double realLeft = left / state().speed;
        QThread::usleep(static_cast<unsigned long>(std::clamp(realLeft * 1000.0, 100.0, 5000.0)));
    }
}

int Clock::RealMilliseconds(int clockMilliseconds) {
    return std::max(1, static_cast<int>(std::lround(clockMilliseconds / state().speed)));
}

void Clock::SetSpeed(double clockSecondsPerRealSecond) {
    ClockState& s = state();
    s.reanchor();
    s.speed = clockSecondsPerRealSecond > 0.0 ? clockSecondsPerRealSecond : 1.0;
    if (s.speed != 1.0)
        s.wallOverridden = true;
}

double Clock::Speed() { return state().speed; }

void Clock::SetNow(const QDateTime& local) {
    ClockState& s = state();
    s.reanchor();
    s.anchorWall = local;
    s.wallOverridden = true;
}

void Clock::Reset() {
    ClockState& s = state();
    s.reanchor();
    s.speed = 1.0;
    s.wallOverridden = false;
}

} // namespace basic
