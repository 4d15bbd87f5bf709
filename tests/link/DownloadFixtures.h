#pragma once

// Fixtures of the download's tests: Intel HEX bodies made by a real Intel
// HEX tool (LINK_HEX_FIXTURES), files put together from them, and the
// records a file holds.

#include "ConnectionFixtures.h"
#include "core/TextFile.h"

#include <QFile>
#include <QRegularExpression>

namespace linktest {

// The fixture's text (LF line ends as the tool writes them).
inline QByteArray HexFixture(const char* name) {
    QFile file(QStringLiteral(LINK_HEX_FIXTURES "/") + QLatin1String(name) +
               QStringLiteral(".hex"));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return file.readAll();
}

// The records of a file's text, in order: every line that begins with ":".
inline QStringList RecordsOf(const QByteArray& contents) {
    QStringList records;
    for (QString line : QString::fromLatin1(contents).split(u'\n')) {
        line.remove(u'\r');
        if (line.startsWith(u':'))
            records << line;
    }
    return records;
}

// The fixture without its end record.
inline QByteArray WithoutEndRecord(QByteArray contents) {
    contents.replace(":00000001FF\n", "");
    return contents;
}

// Opens a file for the download; fails the test when it cannot.
inline TextFile OpenForDownload(const QString& path) {
    TextFile file;
    EXPECT_TRUE(file.open(path, TextFile::Mode::Input)) << path.toStdString();
    return file;
}

// The records the host sent in E3 frames, and their sequence characters.
struct SentRecords {
    QStringList records;
    QString sequence;
};
inline SentRecords RecordFrames(const QStringList& frames) {
    SentRecords sent;
    for (const QString& frame : frames) {
        const qsizetype e3 = frame.indexOf(QStringLiteral("E3"));
        if (!frame.startsWith(QStringLiteral("(cE3")) || e3 < 0)
            continue;
        sent.sequence += frame.at(4);
        sent.records << frame.mid(5).section(u'\n', 0, 0);
    }
    return sent;
}

} // namespace linktest
