#pragma once

// The special folders in which the program keeps its data, and the plain text
// files that belong to one instrument: the per-instrument logs the link keeps
// open while the instrument is connected (kept small by dropping their oldest
// lines) and the short test logs the service tools write and the final test
// reads.
//
// Data folders: <common application data>/<company>/<product>/ with
// EventLogs, DarkCurrents and StepCounts inside. The program creates none of
// them; the installation does.

#include "core/TextFile.h"

#include <QString>
#include <cstdint>

namespace modShell {

// Special folders, by the numbers the program knows them by.
inline constexpr std::int32_t CSIDL_PERSONAL = 5;        // Documents, else the home folder
inline constexpr std::int32_t CSIDL_COMMON_APPDATA = 35; // the machine-wide data folder

// The machine-wide data folder when neither a test nor the environment
// variable CORVIDA_COMMON_APPDATA names another one.
inline constexpr const char* DefaultCommonAppDataFolder = "/var/lib";

// The result of a lookup of a special folder the program does not know.
inline constexpr std::int32_t E_INVALIDARG = static_cast<std::int32_t>(0x80070057);

// A file longer than this is compacted when it is opened for appending; the
// compaction keeps the lines after the point where less than half of it remains.
inline constexpr qint64 PerInstrumentFileLimit = 20000;

// "/" + company + "/" + product + "/EventLogs/", made once per run from the
// translation service's names.
inline QString EventLogSuffix;

// Looks up a special folder. True with its path when the folder exists;
// False without a box when it does not; False after a box for a folder
// number the program does not know.
bool GetFolderPath(std::int32_t csidl, QString& path);

// Points a special folder somewhere else (tests); an empty path returns it to
// its usual place.
void SetSpecialFolder(std::int32_t csidl, const QString& path);

// Opens a per-instrument text file for appending, closing `file` first when it
// is open. A missing file is created; a file longer than
// PerInstrumentFileLimit first loses its oldest lines. Every failure is shown
// in a box; the result is False and `file` is closed.
bool AppendingToFile(const QString& path, TextFile& file);

// The test logs of the service tools: EventLogs/ + serial + test name +
// ".txt" in the data folder. The serial number is the connected instrument's
// (empty when none was connected).
//
// An empty test log, left open for writing.
bool LoggingOnlyFromThisTest(const QString& serialNumber, const QString& testName, TextFile& file);
// The test log, left open for reading.
bool ReadingLogFromThisTest(const QString& serialNumber, const QString& testName, TextFile& file);
bool DeletingLogFromThisTest(const QString& serialNumber, const QString& testName);

// Makes EventLogSuffix from the current company and product names if it is
// still empty.
void MakeEventLogSuffix();

// The instrument's serial number as it may stand in a file name: characters
// other than letters, digits, "-" and "_" become "_", so that no serial
// number the instrument reports can lead a file out of the data folder.
QString SerialForFileName(const QString& serialNumber);

// The path of a test log (without a box when the data folder is missing:
// then False).
bool TestLogPath(const QString& serialNumber, const QString& testName, QString& path);

} // namespace modShell
