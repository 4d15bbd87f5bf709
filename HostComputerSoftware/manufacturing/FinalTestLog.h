#pragma once

// The final test's log: one plain text file per instrument in the results
// folder, each line ending in CR LF. The instrument is known only once the
// test has connected to it, so the lines written before then wait and go
// into the file first: the file is named after the serial number the
// instrument reports at that connection (made safe for a file name), or,
// when no serial number is known by the end, NoSerial- and the test's start
// time. An existing log of the same instrument is appended to (and trimmed
// when long, as every per-instrument file).

#include "core/TextFile.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class FinalTestLog {
public:
    // True when a file can be made in the folder (after that, nothing of the
    // check is left there).
    static bool FolderIsWritable(const QString& folder);

    // The log's file name for a serial number (empty: none known).
    static QString FileNameFor(const QString& serialNumber, const QDateTime& started);

    // Starts a log in the folder; nothing is written yet.
    void Begin(const QString& folder, const QDateTime& started);
    bool Begun() const { return !folder_.isEmpty(); }
    // Writes one line, or keeps it while the file is not open yet. False when
    // the line could not be written.
    bool Write(const QString& line);
    // Opens the file of this instrument and writes the waiting lines into it;
    // False (after the file service's box) when it cannot be opened or written.
    bool OpenFor(const QString& serialNumber);
    bool IsOpen() const { return file_.isOpen(); }
    // Writes what still waits (into the NoSerial file when no instrument was
    // known) and closes the file. False when the lines could not be
    // completed; the file is then closed as far as it goes, and Close may be
    // tried again.
    bool Close();
    // Gives up a log that cannot be written: what waits is dropped and the
    // file closed as far as it goes.
    void Abandon();
    QString Path() const { return file_.isOpen() ? file_.path() : path_; }
    // The description of the last failure.
    QString LastError() const { return lastError_; }
    const QStringList& Waiting() const { return waiting_; }

private:
    bool WriteWaiting();

    QString folder_;
    QDateTime started_;
    QString path_;
    QStringList waiting_;
    TextFile file_;
    QString lastError_;
};
