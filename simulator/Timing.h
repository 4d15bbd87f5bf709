#pragma once

// How long the simulated instrument takes. Every delay is scaled by one
// factor, so a person at the program sees realistic pacing and the tests
// get the same sequence of frames without waiting.

#include <chrono>
#include <cstddef>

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
    // A move of the optics ("M" tokens) and the tray's move to the next position of a run.
    milliseconds move{150};
    milliseconds positionMove{250};
    // Between the unsolicited "running" status reports of a run (zero: none).
    // Measured on the instrument's own clock, like the recipe times.
    milliseconds statusInterval{2000};
    // Real time after which a forgotten breakpoint releases its run (never scaled).
    milliseconds holdBound{30000};
    // Characters go out no faster than a line of this speed carries them
    // (10 bits a character; zero: at once). Scaled like every delay.
    int baud = 0;
    // A connected host not heard from for this long loses its session (its
    // keep-alive is overdue); zero keeps sessions open until goodbye.
    milliseconds sessionLapse{0};

    Duration scaled(milliseconds delay) const {
        return std::chrono::duration_cast<Duration>(delay * scale);
    }
    // How long the line takes to carry this many characters.
    Duration lineTime(std::size_t characters) const {
        if (baud <= 0 || scale <= 0)
            return Duration::zero();
        return std::chrono::duration_cast<Duration>(
            std::chrono::duration<double>(10.0 * static_cast<double>(characters) / baud * scale));
    }

    // The pace of the real instrument, for a person trying the program.
    static Timing Realistic() {
        Timing timing;
        timing.sessionLapse = milliseconds(90000);
        timing.baud = 9600;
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
