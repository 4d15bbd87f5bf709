/*
 * Resolves a port number to a device path in order of rank: this process's own mapping, the
 * machine-wide INI file, then the numbered default.
 */
#include "serial/PortMap.h"

#include <QMap>
#include <QSettings>

namespace serial::PortMap {
namespace {

QMap<int, QString>& overrides() {
    static QMap<int, QString> map;
    return map;
}

QString& machineFile() {
    // The environment is read once, at first use; afterwards only SetMachineFile changes the path.
    static QString path = qEnvironmentVariableIsEmpty("CORVIDA_SERIAL_PORTS")
                              ? QString::fromLatin1(DefaultMachineFile)
                              : qEnvironmentVariable("CORVIDA_SERIAL_PORTS");
    return path;
}

} // namespace

QString DevicePath(int commPort) {
    if (const auto it = overrides().constFind(commPort); it != overrides().constEnd())
        return *it;
    const QSettings machine(machineFile(), QSettings::IniFormat);
    const QString mapped =
        machine.value(QStringLiteral("Ports/COM%1").arg(commPort)).toString().trimmed();
    // A blank entry counts as unmapped and falls through to the default, where COM1 becomes
    // /dev/ttyS0.
    if (!mapped.isEmpty())
        return mapped;
    return QStringLiteral("/dev/ttyS%1").arg(commPort - 1);
}

void SetDevice(int commPort, const QString& devicePath) {
    overrides().insert(commPort, devicePath);
}

void ClearDevices() {
    overrides().clear();
}

void SetMachineFile(const QString& path) {
    machineFile() = path;
}

QString MachineFile() {
    return machineFile();
}

} // namespace serial::PortMap
