#pragma once

// How long the simulated instrument takes. Every delay is scaled by one
// factor, so a person at the program sees realistic pacing and the tests
// get the same sequence of frames without waiting.

#include <chrono>

namespace sim {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using TimePoint = Clock::time_point;
using std::chrono::milliseconds;

struct Timing {
    // Multiplies every delay below (0 sends each reply at once).
    double scale = 1.0;
    // From a complete request to its first reply.
    milliseconds replyLatency{20};
    // Between the tray's moving reports and its final report.
    milliseconds trayStep{600};
    // "Moving" reports (REQUEST 1) sent before the tray's final report.
    int trayMovingReports = 2;
    // Status polls answered "still releasing" (REQUEST 1) after "Release motors!".
    int releaseBusyPolls = 2;
    // From the acknowledgement of "Read motor calibrations!" to its result.
    milliseconds motorCalibration{3000};
    // Until recipes are executed, a started run reports its end after this.
    milliseconds emptyRun{500};
    // A connected host not heard from for this long loses its session (its
    // keep-alive is overdue); zero keeps sessions open until goodbye.
    milliseconds sessionLapse{0};

    Duration scaled(milliseconds delay) const {
        return std::chrono::duration_cast<Duration>(delay * scale);
    }

    // The pace of the real instrument, for a person trying the program.
    static Timing Realistic() {
        Timing timing;
        timing.sessionLapse = milliseconds(90000);
        return timing;
    }
    // Every reply at once, in the order the instrument would send it.
    static Timing Fast() {
        Timing timing;
        timing.scale = 0.0;
        return timing;
    }
};

} // namespace sim
