/*
 * Holds log lines in a queue until the log's file can be opened, then writes them in the order
 * they arrived. Begin sets the folder and empties the queue, Write adds to it, and OpenFor and
 * Close drain it through WriteWaiting. The path is settled at the first OpenFor and kept until the
 * next Begin.
 */
#include "manufacturing/FinalTestLog.h"

#include "core/modShell.h"

#include <QDir>
#include <QTemporaryFile>

namespace {
const QString LogSuffix = QStringLiteral("FinalTestLog.txt");
}

bool FinalTestLog::FolderIsWritable(const QString& folder) {
    if (folder.isEmpty() || !QDir(folder).exists())
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("FinalTestProbe-XXXXXX")));
    return probe.open();
}

QString FinalTestLog::FileNameFor(const QString& serialNumber, const QDateTime& started) {
    if (serialNumber.trimmed().isEmpty())
        return QStringLiteral("NoSerial-") + started.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
               LogSuffix;
    return modShell::SerialForFileName(serialNumber) + LogSuffix;
}

void FinalTestLog::Begin(const QString& folder, const QDateTime& started) {
    file_.close();
    folder_ = folder;
    started_ = started;
    path_.clear();
    waiting_.clear();
    lastError_.clear();
}

bool FinalTestLog::Write(const QString& line) {
    waiting_ << line;
    return !file_.isOpen() || WriteWaiting();
}

bool FinalTestLog::WriteWaiting() {
    while (!waiting_.isEmpty()) {
        // A line leaves the queue only after it is written, so a failed line stays first and a
        // later call resumes with it.
        if (!file_.printLine(waiting_.first())) {
            lastError_ = file_.lastError().description;
            return false;
        }
        waiting_.removeFirst();
    }
    return true;
}

bool FinalTestLog::OpenFor(const QString& serialNumber) {
    if (file_.isOpen())
        return WriteWaiting();
    // A log that was opened once stays the same file.
    if (path_.isEmpty())
        path_ = QDir(folder_).filePath(FileNameFor(serialNumber, started_));
    if (!modShell::AppendingToFile(path_, file_)) {
        lastError_ = QStringLiteral("Cannot open ") + path_;
        return false;
    }
    return WriteWaiting();
}

bool FinalTestLog::Close() {
    if (!Begun())
        return true;
    // Lines still waiting with no file open need one now; the empty serial number gives the
    // NoSerial name unless an earlier OpenFor has already set path_.
    if (!file_.isOpen() && !waiting_.isEmpty() && !OpenFor(QString()))
        return false;
    const bool written = WriteWaiting();
    if (!file_.close()) {
        lastError_ = file_.lastError().description;
        return false;
    }
    return written;
}

void FinalTestLog::Abandon() {
    waiting_.clear();
    file_.close();
    // The empty folder makes Begun false, so a later Close returns at once.
    folder_.clear();
}
