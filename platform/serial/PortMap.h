#pragma once

// Which device stands behind "COM n". Settings, dialogs and messages speak of
// port numbers 1-16; the machine's administrator maps a number to a device in
// a machine-wide file:
//
//   [Ports]
//   COM1=/dev/ttyUSB0
//   COM3=/dev/serial/by-id/usb-...
//
// A number the file does not name is /dev/ttyS<n-1>. The file is
// /etc/xdg/Corvida/SerialPorts.conf, or the one $CORVIDA_SERIAL_PORTS names.
// Tests map numbers to the simulator's pseudo-terminal with SetDevice.

#include <QString>

namespace serial::PortMap {

inline constexpr int FirstPort = 1;
inline constexpr int LastPort = 16;
inline constexpr const char* DefaultMachineFile = "/etc/xdg/Corvida/SerialPorts.conf";

// The device of port n (FirstPort..LastPort).
QString DevicePath(int commPort);

// A mapping of this process that outranks the machine-wide file.
void SetDevice(int commPort, const QString& devicePath);
void ClearDevices();

// The machine-wide file read by DevicePath.
void SetMachineFile(const QString& path);
QString MachineFile();

} // namespace serial::PortMap
