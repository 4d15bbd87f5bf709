/*
 * Takes the program folder from a process-wide override when one is set, otherwise from the
 * executable's own directory; setting an empty folder brings that default back.
 */
#include "runtime/ProgramFolder.h"

#include <QCoreApplication>

namespace basic {
namespace {
QString& overriddenFolder() {
    static QString folder;
    return folder;
}
} // namespace

QString AppPath() {
    if (!overriddenFolder().isEmpty())
        return overriddenFolder();
    return QCoreApplication::applicationDirPath();
}

void SetAppPath(const QString& folder) {
    overriddenFolder() = folder;
}

QString PortablePath(const QString& path) {
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace basic
