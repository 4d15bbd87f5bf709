#include "link/LinkLog.h"

// LINK-LOG: the one place where the link reaches the application's event log.
// Until the event log module joins the program, the lines go to the
// program's diagnostic output; with it, these become modLog::LogEntry and
// modLog::LogError.
#include <QDebug>

namespace modQlon::LinkLog {

void Entry(const QString& text) { qInfo().noquote() << "* " << text; }

void Error(const QString& text) { qWarning().noquote() << "****** ERROR " << text; }

} // namespace modQlon::LinkLog
