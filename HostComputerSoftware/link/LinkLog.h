#pragma once

// Where the link writes its lines in the application's event log.

#include <QString>

namespace modQlon::LinkLog {

// A plain record of an event, and an error entry.
void Entry(const QString& text);
void Error(const QString& text);

} // namespace modQlon::LinkLog
