#pragma once

// A serial line on a real device (a serial port, a USB adapter or a
// pseudo-terminal), polled from the GUI thread.

#include "serial/SerialLine.h"

namespace serial {

// Opens the device, or raises PortError: PortAlreadyOpen when this process or
// another one holds it, InvalidPortNumber when there is no such device,
// HardwareNotAvailable or CouldNotSetCommState otherwise.
std::unique_ptr<Line> OpenDeviceLine(const QString& devicePath, const LineSettings& settings);

} // namespace serial
