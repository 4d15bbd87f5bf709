#pragma once

// A simulated instrument on its own pseudo-terminal: what a test of the
// program's serial link sets up first.
//
//   sim::SimulatorOnPty instrument;            // fast timing, serving at once
//   ... point the program's COM port at instrument.devicePath() ...
//   instrument.simulator().addFault(sim::Fault::Silence().on("C1").once());

#include "simulator/PtyServer.h"
#include "simulator/Simulator.h"

#include <string>

namespace sim {

class SimulatorOnPty {
public:
    explicit SimulatorOnPty(Timing timing = Timing::Fast(), std::string parameterFile = {})
        : simulator_(timing, std::move(parameterFile)), line_(simulator_) {}

    Simulator& simulator() { return simulator_; }
    PtyServer& line() { return line_; }
    std::string devicePath() const { return line_.devicePath(); }

private:
    Simulator simulator_;
    PtyServer line_; // after the simulator: it stops serving before the simulator goes
};

} // namespace sim
