#pragma once

// The application's event log: one text file for all sessions of the program
// on this computer, EventLogs/Corvida.txt in the data folder. It holds the
// start and end of each session, noteworthy operator actions and the failures
// the windows and the link record. The file is opened for each entry and
// closed again, so nothing is lost when the program ends abnormally. Start-up
// keeps it near or below LogLimit bytes by dropping the oldest sessions.
//
// Every failure is shown in a box; the operation then returns False and the
// caller goes on.

#include <QString>

namespace modLog {

// The log's full path while the log is open; empty before Initialize and
// after EndSession.
inline QString LogPath;

// The size above which start-up drops the oldest sessions.
inline constexpr qint64 LogLimit = 200000;

// Line markers; a session boundary is one of these at the start of a line.
inline constexpr const char* StartOfSessionMark = "**************** Start session on ";
inline constexpr const char* EntryMark = "* On ";
inline constexpr const char* ErrorEntryMark = "****** ERROR on ";
inline constexpr const char* EndOfSessionMark = "********** End of session on ";

// Opens the log in the data folder of the company and product, compacting it
// first when it has grown above LogLimit, and writes the start-of-session
// line. True when the log is ready.
bool Initialize(const QString& companyName, const QString& productName);

// "* On " + the date and time + "; " + text.
bool LogEntry(const QString& text);
// "****** ERROR on " + the date and time + "; " + text.
bool LogError(const QString& text);
// Writes the end-of-session line and closes the log; False when no log was
// open.
bool EndSession();
// Appends one line (CR LF is added). An entry text holding line ends makes
// several lines.
bool AppendNewEntry(const QString& line);

} // namespace modLog
