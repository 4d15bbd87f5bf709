/*
 * Finds the machine's special folders and opens, shortens or deletes text logs. Folder lookups go
 * through GetFolderPath; TestLogPath joins its result with EventLogSuffix and a file name, and the
 * three per-test functions work on that path. AppendingToFile takes a path from its caller and
 * first shortens a file that has grown too long. When an opening function succeeds, the caller
 * holds the open TextFile and has to close it. The folder overrides and EventLogSuffix are state
 * kept between calls.
 */
#include "core/modShell.h"

#include "core/modXlate.h"
#include "runtime/Basic.h"
#include "ui/MsgBox.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <map>
#include <optional>

namespace modShell {
namespace {

// Being a local static, the map is built at its first use, so it does not depend on the order in
// which other global objects are set up.
std::map<std::int32_t, QString>& specialFolderOverrides() {
    static std::map<std::int32_t, QString> overrides;
    return overrides;
}

// Where a special folder lives on this machine; nullopt for a folder number
// the program does not know.
std::optional<QString> specialFolder(std::int32_t csidl) {
    // Overrides are looked up first, so they also serve folder numbers that the switch below does
    // not know.
    const auto& overrides = specialFolderOverrides();
    if (const auto found = overrides.find(csidl); found != overrides.end())
        return found->second;
    switch (csidl) {
    case CSIDL_COMMON_APPDATA: {
        const QString fromEnvironment = qEnvironmentVariable("CORVIDA_COMMON_APPDATA");
        // A variable that is set but empty counts as not set.
        return fromEnvironment.isEmpty() ? QString::fromLatin1(DefaultCommonAppDataFolder)
                                         : fromEnvironment;
    }
    case CSIDL_PERSONAL: {
        // An account without a Documents folder (a fresh or a service
        // account) keeps the operator's work in its home folder.
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Qt can name a Documents folder that does not exist, so the directory itself is checked.
        if (!documents.isEmpty() && QFileInfo(documents).isDir())
            return documents;
        const QString home = QDir::homePath();
        // The root directory is not accepted as a home: Qt reports it when the account has no home
        // folder. If both choices fail, the Documents path is returned anyway and GetFolderPath
        // rejects it as no directory.
        if (QFileInfo(home).isDir() && home != QDir::rootPath())
            return home;
        return documents;
    }
    default:
        return std::nullopt;
    }
}

// Which step of AppendingToFile failed; shown in the box's title.
enum AppendingOrdinal : int {
    PositioningAtEnd = 1,
    OpeningForAppending = 2,
    ReadingLengthAfterCompaction = 3,
    RenamingCopy = 4,
    WritingCopy = 5,
    ReadingLine = 6,
    OpeningForReading = 7,
    // Replaces the ordinal of whichever step failed when no file number was free.
    CreatingFile = 8,
    NoFreeFileNumber = 9,
};

// The error is taken by value, so closing the file cannot change what the box shows. A failed
// opening for reading normally shows 7, but 9 when the cause was too many open files. The caller's
// file is closed on each failure.
bool appendingFailed(int ordinal, TextFile::Error error, const QString& path, TextFile& file) {
    if (error.number == TextFile::TooManyFiles)
        ordinal = NoFreeFileNumber;
    file.close();
    ui::MsgBox(QStringLiteral("Error #") + basic::Str(error.number) + QStringLiteral("; ") +
                   error.description + QStringLiteral("\r\nLog file: ") + path,
               ui::vbOKOnly,
               QStringLiteral("In modShell, error in: ") +
                   QStringLiteral("AppendingToFile, at error ordinal: ") + basic::Str(ordinal));
    return false;
}

// Reports only and leaves the file alone, so callers close what they opened first. iWasOK is the
// checkpoint set before the step that failed.
bool testLogFailed(const char* operation, int iWasOK, const TextFile::Error& error,
                   const QString& path) {
    ui::MsgBox(QStringLiteral("Error #") + basic::Str(error.number) + QStringLiteral("; ") +
                   error.description + QStringLiteral("\r\nPath and Filename: ") + path,
               ui::vbOKOnly,
               QStringLiteral("In modShell, error in: ") + QString::fromLatin1(operation) +
                   QStringLiteral("; last iWasOK:") + basic::Str(iWasOK));
    return false;
}

// The copy made while compacting: the file's name with "bak" in place of its
// "txt" extension. A name without ".txt" gets ".bak" added, so the copy never
// lands outside the file's own folder.
QString compactionCopyPath(const QString& path) {
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    // The search starts after the last slash, so a folder named "a.txt" is not mistaken for the
    // extension. "/logs/run.txt" gives "/logs/run.bak", and "/a.txt/run" gives "/a.txt/run.bak".
    // The match is case-sensitive: "RUN.TXT" becomes "RUN.TXT.bak".
    const qsizetype dot = path.indexOf(QLatin1String(".txt"), nameStart);
    if (dot < 0)
        return path + QStringLiteral(".bak");
    return path.left(dot + 1) + QStringLiteral("bak");
}

} // namespace

// Only an unknown folder number shows a box. A known folder that is not there fails silently,
// leaving the report to the caller. path is changed only on success.
bool GetFolderPath(std::int32_t csidl, QString& path) {
    const std::optional<QString> folder = specialFolder(csidl);
    if (!folder) {
        ui::MsgBox(QStringLiteral("Error code: ") + QString::number(E_INVALIDARG) +
                       QStringLiteral(" returned for CSIDL value: ") + QString::number(csidl),
                   ui::vbOKOnly, QStringLiteral("Failure in modShell:GetFolderPath"));
        return false;
    }
    if (folder->isEmpty() || !QFileInfo(*folder).isDir())
        return false;
    path = *folder;
    // Callers add their own slash, so "/data//" becomes "/data"; the length test keeps a lone "/"
    // intact.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return true;
}

// The path is not checked here but each time GetFolderPath uses it. An empty path brings back the
// normal lookup.
void SetSpecialFolder(std::int32_t csidl, const QString& path) {
    if (path.isEmpty())
        specialFolderOverrides().erase(csidl);
    else
        specialFolderOverrides()[csidl] = path;
}

bool AppendingToFile(const QString& path, TextFile& file) {
    file.close();

    qint64 length = TextFile::Length(path);
    // A negative length is taken to mean that there is no file yet, so one is created and nothing
    // needs compacting.
    if (length < 0) {
        if (!file.open(path, TextFile::Mode::Output))
            return appendingFailed(CreatingFile, file.lastError(), path, file);
        return true;
    }

    if (length > PerInstrumentFileLimit) {
        // Drop the oldest lines until less than half the limit remains, then
        // keep the rest, whole lines only.
        const QString copyPath = compactionCopyPath(path);
        TextFile::Remove(copyPath);
        TextFile source;
        if (!source.open(path, TextFile::Mode::Input))
            return appendingFailed(OpeningForReading, source.lastError(), path, file);
        TextFile copy;
        if (!copy.open(copyPath, TextFile::Mode::Output))
            return appendingFailed(CreatingFile, copy.lastError(), path, file);
        // The copy is closed before it is removed, and the original has not been replaced at this
        // stage, so a failure while copying leaves the log as it was.
        const auto copyFailed = [&](int ordinal, TextFile::Error error) {
            copy.close();
            TextFile::Remove(copyPath);
            return appendingFailed(ordinal, error, path, file);
        };

        // Line ends are not subtracted, so remainder stays above the bytes really left and
        // slightly more is dropped. With a limit of 1000, a file of 1200 bytes in lines of 98
        // characters plus CR LF goes 1200, 1102 and so on to 514 and 416: eight lines go and four,
        // 400 bytes, stay.
        qint64 remainder = length;
        QString line;
        while (remainder >= PerInstrumentFileLimit / 2) {
            if (!source.readLine(line)) {
                if (source.lastError().number != TextFile::InputPastEndOfFile)
                    return copyFailed(ReadingLine, source.lastError());
                // The file can end before remainder is small enough, since empty lines subtract
                // nothing. That is no error; the copy just stays empty.
                break;
            }
            remainder -= line.toUtf8().size();
        }
        // Reading goes on where the dropping loop stopped, so the lines kept are the newest ones.
        while (source.readLine(line))
            if (!copy.printLine(line))
                return copyFailed(WritingCopy, copy.lastError());
        if (source.lastError().number != TextFile::InputPastEndOfFile)
            return copyFailed(ReadingLine, source.lastError());
        source.close();
        // The close is checked before the rename, so a copy whose last data could not be written
        // never replaces the log.
        if (!copy.close())
            return copyFailed(WritingCopy, copy.lastError());

        TextFile::Error error;
        if (!TextFile::Rename(copyPath, path, &error)) {
            TextFile::Remove(copyPath);
            return appendingFailed(RenamingCopy, error, path, file);
        }
        // The new length only confirms that the renamed file can be found.
        length = TextFile::Length(path, &error);
        if (length < 0)
            return appendingFailed(ReadingLengthAfterCompaction, error, path, file);
    }

    if (!file.open(path, TextFile::Mode::Append))
        return appendingFailed(OpeningForAppending, file.lastError(), path, file);
    if (!file.seekToEnd())
        return appendingFailed(PositioningAtEnd, file.lastError(), path, file);
    return true;
}

// Built once from the names in force at the first call; later changes to them have no effect while
// the suffix is filled. It starts with a slash because GetFolderPath strips trailing ones, and
// ends with one so that a file name can follow directly.
void MakeEventLogSuffix() {
    if (EventLogSuffix.isEmpty())
        EventLogSuffix = QLatin1Char('/') + modXlate::CompanyName + QLatin1Char('/') +
                         modXlate::ProductName + QStringLiteral("/EventLogs/");
}

// Each character outside the ASCII letters, digits, "-" and "_" becomes "_", so a serial number
// cannot add a folder or an extension to the path: "AB 12/7" gives "AB_12_7". The length stays the
// same, and "A/1" and "A_1" give the same name.
QString SerialForFileName(const QString& serialNumber) {
    QString safe = serialNumber;
    for (QChar& c : safe) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                             (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!allowed)
            c = QLatin1Char('_');
    }
    return safe;
}

// Only builds the name; whether the file exists is left to the caller's next step.
bool TestLogPath(const QString& serialNumber, const QString& testName, QString& path) {
    MakeEventLogSuffix();
    QString folder;
    if (!GetFolderPath(CSIDL_COMMON_APPDATA, folder))
        return false;
    path = folder + EventLogSuffix + SerialForFileName(serialNumber) + testName +
           QStringLiteral(".txt");
    return true;
}

bool LoggingOnlyFromThisTest(const QString& serialNumber, const QString& testName, TextFile& file) {
    constexpr const char* operation = "LoggingOnlyFromThisTest";
    int iWasOK = 10;
    QString path;
    if (!TestLogPath(serialNumber, testName, path))
        return false;
    // Captures by reference, so it reports iWasOK and path as they stand at the failure. The error
    // is copied before close can alter it.
    const auto failed = [&] {
        TextFile::Error error = file.lastError();
        file.close();
        return testLogFailed(operation, iWasOK, error, path);
    };

    // A file number is taken as the file opens: no free one fails at 15.
    iWasOK = 20;
    if (!file.open(path, TextFile::Mode::Append)) {
        if (file.lastError().number == TextFile::TooManyFiles)
            iWasOK = 15;
        return failed();
    }
    iWasOK = 30;
    const qint64 length = file.size();
    // A failed size query is reported as a device I/O error made up for the box, under checkpoint
    // 30.
    if (length < 0) {
        file.close();
        return testLogFailed(operation, iWasOK, TextFile::MakeError(TextFile::DeviceIOError), path);
    }
    iWasOK = 40;
    if (!file.close())
        return failed();
    iWasOK = 50;
    // An empty file, such as one the first open has just created, need not be deleted. The file
    // was closed above, so the removal does not meet this function's own handle.
    if (length > 0) {
        TextFile::Error error;
        if (!TextFile::Remove(path, &error))
            return testLogFailed(operation, iWasOK, error, path);
    }
    iWasOK = 60;
    if (!file.open(path, TextFile::Mode::Output))
        return failed();
    iWasOK = 99;
    return true;
}

// Leaves the file open at its start for the caller to read. A log that cannot be opened is
// reported under checkpoint 50, or 20 when no file number was free.
bool ReadingLogFromThisTest(const QString& serialNumber, const QString& testName, TextFile& file) {
    constexpr const char* operation = "ReadingLogFromThisTest";
    int iWasOK = 10;
    QString path;
    if (!TestLogPath(serialNumber, testName, path))
        return false;
    // A file number is taken as the file opens: no free one fails at 20.
    iWasOK = 50;
    if (!file.open(path, TextFile::Mode::Input)) {
        if (file.lastError().number == TextFile::TooManyFiles)
            iWasOK = 20;
        const TextFile::Error error = file.lastError();
        return testLogFailed(operation, iWasOK, error, path);
    }
    iWasOK = 99;
    return true;
}

// Works from the path alone, so a caller that still has this log open must close it itself. The
// removal is the only step that reports a checkpoint, always 50.
bool DeletingLogFromThisTest(const QString& serialNumber, const QString& testName) {
    constexpr const char* operation = "DeletingLogFromThisTest";
    int iWasOK = 10;
    QString path;
    if (!TestLogPath(serialNumber, testName, path))
        return false;
    iWasOK = 50;
    TextFile::Error error;
    if (!TextFile::Remove(path, &error))
        return testLogFailed(operation, iWasOK, error, path);
    iWasOK = 99;
    return true;
}

} // namespace modShell
