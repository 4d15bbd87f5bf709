#pragma once

// The simulator driven in-process on a clock of its own: a test writes what
// the host would write, moves the clock on and reads what the instrument
// answered by then. No thread, no line, no real time.

#include "simulator/Simulator.h"

#include <string>
#include <string_view>

namespace sim {

class InProcessLink {
public:
    explicit InProcessLink(Simulator& simulator);

    // The host writes these characters now.
    void write(std::string_view characters);
    // Everything the instrument has sent up to now.
    std::string read();
    // Moves the clock on to the last reply already queued (a run: to its
    // end, or a day of its time at most) and returns everything sent by then
    // (the delays of the replies pass at once).
    std::string readAll();
    void advance(Duration by);
    TimePoint now() const { return now_; }
    // True once the instrument hung up the line.
    bool hungUp() const { return hungUp_; }

private:
    Simulator& simulator_;
    TimePoint now_;
    bool hungUp_ = false;
};

} // namespace sim
