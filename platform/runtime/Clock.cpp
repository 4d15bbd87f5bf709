#include "runtime/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace basic {
namespace {

// Clock time = the anchor's clock time + running time since the anchor ×
// speed, where running time is real time less the spans the clock stood
// still. With the real speed and no moment set, Now is the wall clock itself.
struct ClockState {
    QElapsedTimer real;
    double speed = 1.0;
    qint64 anchorRunningMs = 0;
    double anchorClockMs = 0.0;
    bool wallOverridden = false;
    QDateTime anchorWall;
    // Standing still: the condition, the real time stood so far, and whether
    // it held at the last reading. The span between two readings is stood
    // when the condition held at either of them.
    std::function<bool()> standStillWhile;
    qint64 stoodMs = 0;
    qint64 lastLookMs = 0;
    bool stoodAtLastLook = false;

    ClockState() { real.start(); }

    qint64 runningMs() {
        const qint64 now = real.elapsed();
        if (standStillWhile) {
            const bool stands = standStillWhile();
            if (stands || stoodAtLastLook)
                stoodMs += now - lastLookMs;
            lastLookMs = now;
            stoodAtLastLook = stands;
        }
        return now - stoodMs;
    }

    double clockAt(qint64 running) const {
        return anchorClockMs + static_cast<double>(running - anchorRunningMs) * speed;
    }
    double clockMs() { return clockAt(runningMs()); }

    QDateTime wallAt(double clock) const {
        if (!wallOverridden)
            return QDateTime::currentDateTime();
        return anchorWall.addMSecs(static_cast<qint64>(std::llround(clock - anchorClockMs)));
    }
    QDateTime now() { return wallAt(clockMs()); }

    void reanchor() {
        const qint64 running = runningMs();
        const double clock = clockAt(running);
        anchorWall = wallAt(clock);
        anchorClockMs = clock;
        anchorRunningMs = running;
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

void Clock::SetStandStillWhile(std::function<bool()> condition) {
    ClockState& s = state();
    s.reanchor();
    s.standStillWhile = std::move(condition);
    s.stoodAtLastLook = false;
    s.lastLookMs = s.real.elapsed();
    if (s.standStillWhile)
        s.wallOverridden = true;
}

void Clock::Reset() {
    ClockState& s = state();
    s.reanchor();
    s.standStillWhile = nullptr;
    s.stoodAtLastLook = false;
    s.speed = 1.0;
    s.wallOverridden = false;
}

} // namespace basic
