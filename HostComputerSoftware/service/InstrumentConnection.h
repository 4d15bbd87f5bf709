#pragma once

// How the service tools make sure the instrument is connected before they
// talk to it: the measurement window's public connect routine, which opens
// the port, connects and explains a failure in its own box. The measurement
// window may hand in its routine; tests hand in their own.

#include <functional>

namespace InstrumentConnection {

// True when the instrument is connected; the argument asks for the offer of
// newer firmware and softlogic files.
using Routine = std::function<bool(bool bLookForNewerFirmwareOrSoftlogic)>;

// An empty routine restores the measurement window's own.
void SetRoutine(Routine routine);
bool Connect(bool bLookForNewerFirmwareOrSoftlogic);

} // namespace InstrumentConnection
