// Firmware and softlogic files: the version in a file's header, and the
// download of a file to the instrument.

#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "runtime/ProgramFolder.h"
#include "ui/MsgBox.h"

#include <QStringList>

namespace modQlon {
namespace {

// The first record of a download file, an Intel HEX base-address record,
// contains this; everything before it is the file's header.
const QString FirstRecordMark = QStringLiteral(":020000");
const QString VersionToken = QStringLiteral("Version");

const QString DownloadNotAvailable =
    QStringLiteral("Downloading to the luminometer is not available in this program.");

// The items of a file read as sequential text input: the text up to the next
// comma or line end, leading blanks skipped.
bool readItems(TextFile& file, QStringList& items) {
    QString line;
    if (!file.readLine(line))
        return false;
    for (QString item : line.split(u',')) {
        qsizetype blanks = 0;
        while (blanks < item.size() && item.at(blanks) == u' ')
            ++blanks;
        items << item.mid(blanks);
    }
    return true;
}

// The version token's end: the first of these from the token's sixth
// character on.
bool endsVersion(QChar c) {
    return c == u';' || c == u' ' || c == u',' || c == u'\t' || c == u'\r';
}
// What stands before the version.
bool beginsVersion(QChar c) {
    return c == u':' || c == u' ' || c == u'#' || c == u'\t';
}

} // namespace

QString FirmwareFilePath(const QString& fileName) {
    return basic::AppPath() + QStringLiteral("/Firmware/") + fileName;
}

QString VersionOf(const QString& fileName) {
    constexpr int OpenCheckpoint = 10;
    TextFile file;
    if (!file.open(FirmwareFilePath(fileName), TextFile::Mode::Input)) {
        ui::MsgBox(QStringLiteral("Error #") + basic::Str(file.lastError().number) +
                       QStringLiteral("; ") + file.lastError().description,
                   ui::vbOKOnly,
                   QStringLiteral("In modQlon, error in: VersionOf; last iWasOK:") +
                       basic::Str(OpenCheckpoint));
        return {};
    }
    QString header;
    bool recordFound = false;
    QStringList items;
    while (!recordFound && readItems(file, items)) {
        for (const QString& item : items) {
            if (item.contains(FirstRecordMark)) {
                recordFound = true;
                break;
            }
            header += item + QStringLiteral("\r\n");
        }
        items.clear();
    }
    file.close();
    const qsizetype token = header.indexOf(VersionToken);
    if (header.isEmpty() || !recordFound || token < 0)
        return {};
    QString t = header.mid(token + VersionToken.size());
    qsizetype end = -1;
    for (qsizetype i = 5; i < t.size(); ++i) {
        if (endsVersion(t.at(i))) {
            end = i;
            break;
        }
    }
    if (end < 0)
        return {};
    t.truncate(end);
    for (qsizetype i = end - 5; i >= 0; --i) {
        if (beginsVersion(t.at(i)))
            return t.mid(i + 1);
    }
    return t;
}

QString DownloadHexFile(TextFile& file, bool /*withConfirmation*/) {
    LoadLinkTexts();
    file.close();
    return DownloadNotAvailable;
}

} // namespace modQlon
