#pragma once

// What a pseudo-terminal serves: a device that is fed the characters the
// program writes and gives back its answers, each at its time. The simulated
// luminometer is one; the bench multimeter of the read-head test another.

#include "simulator/Timing.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Characters due on the line, and whether the line is to hang up after them.
struct Output {
    std::string bytes;
    bool hangUp = false;
};

class Peer {
public:
    virtual ~Peer() = default;
    virtual void receive(std::string_view bytes, TimePoint now) = 0;
    virtual Output takeDue(TimePoint now) = 0;
    // When the next characters are due; nothing when none are waiting.
    virtual std::optional<TimePoint> nextDue() const = 0;
    // A wait on real time the server must wake for (none by default).
    virtual std::optional<TimePoint> nextRealDeadline() const { return std::nullopt; }
    // Called (without a lock held) whenever output is queued from outside
    // receive(), so that a transport waiting for the line can wake up.
    virtual void setWakeUp(std::function<void()> wakeUp) = 0;
    // The line hangs up at once (the transport closes it).
    virtual void hangUp() = 0;
};

} // namespace sim
