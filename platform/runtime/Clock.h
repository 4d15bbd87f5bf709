#pragma once

// The program's one clock. Every "now", every Timer reading and every wait of
// the program takes its time from here, so a test can run the clock faster
// than real time (a protocol's minutes pass in milliseconds) or set the
// moment it starts from (a wait across midnight).

#include <QDateTime>

#include <cstdint>
#include <functional>

namespace basic {

class Clock {
public:
    // The current local date and time (Basic's Now).
    static QDateTime Now();
    // Seconds since local midnight, with fractions (Basic's Timer).
    static double Timer();
    // A monotonic reading in milliseconds of clock time, for measuring
    // waits; unaffected by midnight or changes of the wall clock.
    static std::int64_t ElapsedMilliseconds();

    // Waits until the given number of clock seconds has passed, processing
    // pending GUI events on every pass. Zero or a negative time returns at
    // once without processing events.
    static void WaitProcessingEvents(double seconds);

    // A real-time interval (a QTimer's) that lasts the given clock time.
    static int RealMilliseconds(int clockMilliseconds);

    // Test controls. The speed is clock seconds per real second (1 in the
    // program). SetNow moves the clock to the given local moment and lets it
    // run on from there at the current speed.
    static void SetSpeed(double clockSecondsPerRealSecond);
    static double Speed();
    static void SetNow(const QDateTime& local);
    // The clock stands still for as long as the condition holds (looked at
    // on every reading of the clock, in the thread that reads it), and runs
    // on at its speed from where it stood once it no longer does; intervals
    // (RealMilliseconds) keep the speed. An empty condition lets it run.
    static void SetStandStillWhile(std::function<bool()> condition);
    // Back to the real clock at real speed, never standing still.
    static void Reset();
};

} // namespace basic
