/*
 * Keeps a line-based session log in the file named by LogPath, which is shared with the rest of
 * the program. Initialize sets the path, shortens an oversized file through a copy beside it and
 * writes the start line. After that each entry reopens the file, appends and closes it, until
 * EndSession writes the last line and clears the path. A failed start-up clears the path too, so
 * EndSession then has nothing to write.
 */
#include "core/modLog.h"

#include "core/ProgramVersion.h"
#include "core/TextFile.h"
#include "core/modShell.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "ui/MsgBox.h"

#include <QStringList>

namespace modLog {
namespace {

const QString InitializeTitle =
    QStringLiteral("Failure in modLog:Initialize.  Please exit the application.");
const QString AppendTitle =
    QStringLiteral("Failure in modLog:AppendNewEntry.  Please exit the application.");
const QString TooManyFilesPrompt =
    QStringLiteral("Too many files must be open;  there are no more free file numbers.");

QString withDescription(const QString& prompt, const TextFile::Error& error) {
    return prompt + QStringLiteral("\r\n") + error.description;
}

// The prompt for a file that would not open: no free file number is a
// failure of its own.
QString openingPrompt(const QString& prompt, const TextFile::Error& error) {
    return withDescription(error.number == TextFile::TooManyFiles ? TooManyFilesPrompt : prompt,
                           error);
}

QString now() {
    return basic::GeneralDate(basic::Clock::Now());
}

// The index of the first line that stays when the oldest session is
// dropped. A session ends at its end-of-session line or, when the program
// ended abnormally and wrote none, just before the next start-of-session
// line. A log with no boundary at all keeps its newest lines within the
// limit.
qsizetype firstLineToKeep(const QStringList& lines) {
    // A start line at index 0 opens the oldest session itself, so only a later one counts as a
    // boundary. Lines "start, entry, end, start" give 3, and "start, entry, start" (no end
    // written) give 2. A boundary result is at least 1, so something is dropped.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String(EndOfSessionMark)))
            return i + 1;
        if (i > 0 && lines[i].startsWith(QLatin1String(StartOfSessionMark)))
            return i;
    }
    // Without a boundary, count back from the newest line. Three lines of 99998 bytes cost 100000
    // each with their line ends: the last two reach exactly 200000, which is still allowed, the
    // third would exceed it, and the result is 1. If the newest line alone exceeds the limit,
    // nothing is kept.
    qint64 kept = 0;
    qsizetype first = lines.size();
    while (first > 0) {
        // LogLimit is in bytes, while a QString counts UTF-16 units, so the encoded length is
        // measured; the 2 is for CR LF.
        const qint64 lineBytes = lines[first - 1].toUtf8().size() + 2;
        if (kept + lineBytes > LogLimit)
            break;
        kept += lineBytes;
        --first;
    }
    return first;
}

// Gives false so that a caller can report and return in one statement. The prompt is built before
// the call, so it can still name LogPath although the path is cleared here.
bool initializeFailed(const QString& prompt) {
    LogPath.clear();
    ui::MsgBox(prompt, ui::vbOKOnly, InitializeTitle);
    return false;
}

// Drops the oldest session (or, without boundaries, the oldest lines) through
// the copy file. False after its box.
bool dropOldestSession(const QString& copyPath) {
    TextFile log;
    if (!log.open(LogPath, TextFile::Mode::Input))
        return initializeFailed(openingPrompt(
            QStringLiteral("Cannot open the old logfile: ") + LogPath, log.lastError()));
    QStringList lines;
    QString line;
    while (log.readLine(line))
        lines.append(line);
    // readLine gives false both at the end and on a failure. Only the end-of-file error proves
    // that the whole log is in memory; going on after another error would replace the log with a
    // part of it.
    if (log.lastError().number != TextFile::InputPastEndOfFile)
        return initializeFailed(withDescription(
            QStringLiteral("While compacting the log file, cannot read the original version."),
            log.lastError()));
    log.close();

    const qsizetype firstKept = firstLineToKeep(lines);

    TextFile::Remove(copyPath);
    TextFile copy;
    if (!copy.open(copyPath, TextFile::Mode::Output))
        return initializeFailed(openingPrompt(
            QStringLiteral("While compacting the log file, cannot open the shortened version: ") +
                copyPath,
            copy.lastError()));
    bool copied = true;
    for (qsizetype i = firstKept; i < lines.size() && copied; ++i)
        copied = copy.printLine(lines[i]);
    // close stands first so that it runs even after a failed printLine, and its own failure counts
    // as a failed copy. The log is replaced only by a copy that was written and closed without
    // error.
    copied = copy.close() && copied;
    if (!copied) {
        const TextFile::Error error = copy.lastError();
        TextFile::Remove(copyPath);
        return initializeFailed(withDescription(
            QStringLiteral(
                "While compacting the log file, cannot copy data to the shortened version."),
            error));
    }
    TextFile::Error error;
    // The copy is not removed when this fails; the next compaction begins by removing it.
    if (!TextFile::Rename(copyPath, LogPath, &error))
        return initializeFailed(withDescription(
            QStringLiteral("Cannot replace the old logfile with a compacted copy."), error));
    return true;
}

} // namespace

bool Initialize(const QString& companyName, const QString& productName) {
    QString commonAppData;
    if (!modShell::GetFolderPath(modShell::CSIDL_COMMON_APPDATA, commonAppData))
        return initializeFailed(
            QStringLiteral("Cannot find the folder for 'Common application data'."));
    const QString eventLogs = commonAppData + QLatin1Char('/') + companyName + QLatin1Char('/') +
                              productName + QStringLiteral("/EventLogs/");
    // Set before compacting, because dropOldestSession and the failure prompts read it. From here
    // on each failure goes through initializeFailed, which empties it again.
    LogPath = eventLogs + QStringLiteral("Corvida.txt");
    const QString copyPath = eventLogs + QStringLiteral("CopyOfCorvida.txt");

    // Each pass drops one session, so the loop ends.
    while (TextFile::Length(LogPath) > LogLimit)
        if (!dropOldestSession(copyPath))
            return false;

    TextFile log;
    if (!log.open(LogPath, TextFile::Mode::Append) || !log.seekToEnd())
        return initializeFailed(
            openingPrompt(QStringLiteral("Cannot open the logfile: ") + LogPath, log.lastError()));
    // The mark must come first on the line: firstLineToKeep finds sessions by how their lines
    // start.
    const QString startLine = QLatin1String(StartOfSessionMark) + now() +
                              QStringLiteral(" using version ") + CurrentProgramVersion().text();
    if (!log.printLine(startLine) || !log.close())
        return initializeFailed(withDescription(
            QStringLiteral("Cannot append a 'Start of Session' mark to the application's log."),
            log.lastError()));
    return true;
}

// Unlike a failure in Initialize, a failure here leaves LogPath set, so the next entry tries the
// file again. A line that begins with a session mark is later taken as a session boundary when the
// log is compacted.
bool AppendNewEntry(const QString& line) {
    TextFile log;
    if (!log.open(LogPath, TextFile::Mode::Append)) {
        const QString prompt = log.lastError().number == TextFile::TooManyFiles
                                   ? TooManyFilesPrompt
                                   : QStringLiteral("Cannot re-open the application's log file.");
        ui::MsgBox(withDescription(prompt, log.lastError()), ui::vbOKOnly, AppendTitle);
        return false;
    }
    if (!log.seekToEnd()) {
        ui::MsgBox(
            withDescription(
                QStringLiteral("Cannot re-position to the end of the application's log file."),
                log.lastError()),
            ui::vbOKOnly, AppendTitle);
        return false;
    }
    if (!log.printLine(line) || !log.close()) {
        ui::MsgBox(
            withDescription(QStringLiteral("Cannot add a new entry to the application's log file."),
                            log.lastError()),
            ui::vbOKOnly, AppendTitle);
        return false;
    }
    return true;
}

bool LogEntry(const QString& text) {
    return AppendNewEntry(QLatin1String(EntryMark) + now() + QStringLiteral("; ") + text);
}

bool LogError(const QString& text) {
    return AppendNewEntry(QLatin1String(ErrorEntryMark) + now() + QStringLiteral("; ") + text);
}

bool EndSession() {
    if (LogPath.isEmpty())
        return false;
    const bool written = AppendNewEntry(QLatin1String(EndOfSessionMark) + now());
    // Cleared even when the end line could not be written, so a second call returns false without
    // trying again.
    LogPath.clear();
    return written;
}

} // namespace modLog
