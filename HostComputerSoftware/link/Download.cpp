// Firmware and softlogic files: the version in a file's header, and the
// download of a file to the instrument record by record.

#include "core/modLog.h"
#include "link/frmDownloadProgress.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "runtime/ProgramFolder.h"
#include "serial/CommControl.h"
#include "ui/MsgBox.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace modQlon {
namespace {

const QString CrLf = QStringLiteral("\r\n");

// The first record of a download file, an Intel HEX base-address record,
// contains this; everything before it is the file's header.
const QString FirstRecordMark = QStringLiteral(":020000");
const QString VersionToken = QStringLiteral("Version");
// What the host sends when the file ends without an end record.
const QString EndRecord = QStringLiteral(":00000001FF");

// Memory at and above this base address is the softlogic's ("H").
constexpr qint64 HighMemoryBase = 0xE0000;

// Failure texts of the download (shown to the operator by the caller).
namespace Failure {
const QString NoData = QStringLiteral("There is no downloadable data in this file.");
const QString CannotReconnect =
    QStringLiteral("Cannot reconnect with Aldera; downloading abandoned");
const QString Rejected = QStringLiteral("Download file was rejected by user.");
const QString InitialRecordType = QStringLiteral(
    "Invalid initial record type;  download abandoned.\r\nExpecting: 02 or 04, but found: ");
const QString FrameType = QStringLiteral(
    "Invalid returned frame type; download abandoned.\r\nExpecting: E2, but found: ");
const QString Status = QStringLiteral("Returned Status Code indicates ERROR; download "
                                      "abandoned.\r\nOK codes are 0 or 9, but we found: ");
const QString BadFile = QStringLiteral(
    "This file is not a valid Intel HEX file; nothing was downloaded.\r\nLine %1: %2:\r\n%3");
const QString NotARecord = QStringLiteral("not an Intel HEX record");
const QString WrongChecksum = QStringLiteral("the record's checksum is wrong");
const QString EndNotAccepted =
    QStringLiteral("The luminometer did not complete the download after the end record was "
                   "sent %1 times; download abandoned.");
} // namespace Failure

// Frames that may come at any time and that the download passes over.
const QStringList SkippedTypes{QStringLiteral("A2"), QStringLiteral("B6"), QStringLiteral("BN")};

// ---- Reading a file as sequential text input ---------------------------------

// One item: the text up to the next comma or line end, leading blanks
// skipped; where the file stood after its line and on which line it was.
struct Item {
    QString text;
    qint64 position = 0;
    int line = 0;
};

class ItemReader {
public:
    explicit ItemReader(TextFile& file) : file_(file) {}

    std::optional<Item> next() {
        while (pending_.isEmpty()) {
            QString line;
            if (!file_.readLine(line))
                return std::nullopt;
            ++lineNumber_;
            const qint64 position = file_.position();
            for (const QString& piece : line.split(u',')) {
                qsizetype blanks = 0;
                while (blanks < piece.size() && piece.at(blanks) == u' ')
                    ++blanks;
                pending_.append(Item{piece.mid(blanks), position, lineNumber_});
            }
        }
        return pending_.takeFirst();
    }

private:
    TextFile& file_;
    QList<Item> pending_;
    int lineNumber_ = 0;
};

// The header (every item before the first record, each followed by CR LF)
// and the first record; no first record when the file has none.
struct HeaderAndFirstRecord {
    QString header;
    std::optional<Item> firstRecord;
};

HeaderAndFirstRecord readHeader(ItemReader& reader) {
    HeaderAndFirstRecord result;
    while (std::optional<Item> item = reader.next()) {
        if (item->text.contains(FirstRecordMark)) {
            result.firstRecord = item;
            break;
        }
        result.header += item->text + CrLf;
    }
    return result;
}

// ---- Checking the records before anything is sent --------------------------

// Why the item is not one Intel HEX record; empty when it is one: ":",
// byte count, address, type 00 to 05, data, and a checksum that makes the
// sum of all its bytes 0 modulo 256.
QString recordFault(const QString& record) {
    if (record.size() < 11 || record.at(0) != u':' || record.size() % 2 == 0)
        return Failure::NotARecord;
    std::vector<int> bytes;
    for (qsizetype i = 1; i + 1 < record.size(); i += 2) {
        const std::optional<int> high = HexDigit(record.at(i));
        const std::optional<int> low = HexDigit(record.at(i + 1));
        if (!high || !low)
            return Failure::NotARecord;
        bytes.push_back(*high * 16 + *low);
    }
    if (static_cast<std::size_t>(bytes[0]) + 5 != bytes.size() || bytes[3] > 5)
        return Failure::NotARecord;
    int sum = 0;
    for (const int byte : bytes)
        sum += byte;
    if (sum % 256 != 0)
        return Failure::WrongChecksum;
    return {};
}

// The failure text for the first bad record of the file, from the first
// record on; empty when every record is sound. Reads the file to its end.
QString checkRecords(const Item& firstRecord, ItemReader& reader) {
    std::optional<Item> item = firstRecord;
    for (; item; item = reader.next()) {
        if (!item->text.contains(u':'))
            continue; // a comment between records is not sent
        const QString fault = recordFault(item->text);
        if (!fault.isEmpty())
            return Failure::BadFile.arg(item->line).arg(fault, item->text);
    }
    return {};
}

// ---- The exchange with the instrument ------------------------------------------

// The instrument's download reply: the sequence character the next record
// must carry, and the status (empty when the reply is too short to carry
// them, which no status rule accepts).
struct DownloadReply {
    QString sequence;
    QString status;
};

// Waits for the next download reply, passing over the frames that may come
// at any time. On failure sets `failure` and returns nothing.
std::optional<DownloadReply> awaitReply(double maxWaitSeconds, const QString& what,
                                        QString& failure) {
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    for (;;) {
        const double waited = (basic::Clock::ElapsedMilliseconds() - start) / 1000.0;
        const QString reply = ReceiveDownloadReply(std::max(0.0, maxWaitSeconds - waited));
        if (reply.isEmpty()) {
            failure = NoAnswerText(what, maxWaitSeconds) + QStringLiteral("  Download abandoned.");
            return std::nullopt;
        }
        const QString type = reply.mid(1, 2);
        if (SkippedTypes.contains(type))
            continue;
        if (type != QLatin1String(FrameType::DownloadReply)) {
            failure = Failure::FrameType + type;
            return std::nullopt;
        }
        return DownloadReply{reply.mid(3, 1), reply.mid(4, 1)};
    }
}

// The base address of the first record, or the failure text for a record
// type other than 02 and 04.
std::optional<qint64> baseAddress(const QString& firstRecord, QString& failure) {
    const qsizetype q = firstRecord.indexOf(FirstRecordMark);
    const QString type = firstRecord.mid(q + 7, 2);
    const qint64 digits = firstRecord.mid(q + 9, 4).toLongLong(nullptr, 16);
    if (type == QLatin1String("02"))
        return digits * 16;
    if (type == QLatin1String("04"))
        return digits * 65536;
    failure = Failure::InitialRecordType + type;
    return std::nullopt;
}

// Marks the download as running for its lifetime.
class DownloadMark {
public:
    DownloadMark() : previous_(DownloadInProgress) { DownloadInProgress = true; }
    ~DownloadMark() { DownloadInProgress = previous_; }
    DownloadMark(const DownloadMark&) = delete;
    DownloadMark& operator=(const DownloadMark&) = delete;

private:
    bool previous_;
};

// What happens once the download has begun, however it ends (a failure
// text, or an error raised by the port): with confirmation the connection
// is forgotten and the measurement window shows the panel for unknown
// pumps; the progress window goes.
class DownloadFinish {
public:
    explicit DownloadFinish(bool withConfirmation) : withConfirmation_(withConfirmation) {}
    ~DownloadFinish() {
        if (withConfirmation_) {
            ForgetConnection();
            if (MeasurementWindowSteps.ShowPumpsUnknown)
                MeasurementWindowSteps.ShowPumpsUnknown();
        }
        if (progress)
            progress->Unload();
    }
    DownloadFinish(const DownloadFinish&) = delete;
    DownloadFinish& operator=(const DownloadFinish&) = delete;

    std::unique_ptr<frmDownloadProgress> progress;

private:
    bool withConfirmation_;
};

// Steps from the beginning of the download on; the failure text or empty.
QString sendRecords(const Item& firstRecord, ItemReader& reader, qint64 fileLength,
                    QChar memory, bool withConfirmation) {
    DownloadFinish finish(withConfirmation);
    FlushInput();
    SendFrame(QString::fromLatin1(Command::BeginDownload.text),
              QString::fromLatin1(Command::BeginDownload.type), QString(memory));
    QString failure;
    std::optional<DownloadReply> reply =
        awaitReply(Bounds::DownloadBegin, QStringLiteral("\"Begin Download!\""), failure);
    if (!reply)
        return failure;
    if (reply->status != QLatin1String("0") && reply->status != QLatin1String("3"))
        return Failure::Status + reply->status;

    finish.progress = std::make_unique<frmDownloadProgress>();
    finish.progress->show();
    finish.progress->SetPercent(0);

    QString record = firstRecord.text;
    qint64 position = firstRecord.position;
    bool fileEnded = false;
    int endRecordsSent = 0;
    for (;;) {
        if (fileEnded && ++endRecordsSent > EndRecordTries)
            return Failure::EndNotAccepted.arg(EndRecordTries);
        // The record frame: marker, "E3", the sequence character, the record
        // as read and LF; no command text.
        LastCommandTime = basic::Clock::Now();
        serial::CommControl& port = Port();
        port.Output(FrameMarker + QLatin1String(Command::DownloadRecord.type) + reply->sequence);
        port.Output(record + QLatin1Char('\n'));
        port.Output(QStringLiteral("FFFF)\r\n"));

        const double percent =
            fileLength > 0 ? std::round(100.0 * static_cast<double>(position) /
                                        static_cast<double>(fileLength))
                           : 100.0;
        finish.progress->SetPercent(static_cast<int>(std::min(percent, 100.0)));

        reply = awaitReply(Bounds::DownloadRecord, QStringLiteral("a download record"), failure);
        if (!reply)
            return failure;
        if (reply->status == QLatin1String("9")) {
            ui::MsgBox(sPowerCycleTheInstrument, ui::vbOKOnly, sDownloadCompleted);
            return {};
        }
        if (reply->status != QLatin1String("0"))
            return Failure::Status + reply->status;
        std::optional<Item> item;
        while ((item = reader.next()) && !item->text.contains(u':')) {
        }
        if (item) {
            record = item->text;
            position = item->position;
        } else {
            record = EndRecord;
            position = fileLength;
            fileEnded = true;
        }
    }
}

QString download(TextFile& file, bool withConfirmation) {
    ItemReader reader(file);
    const HeaderAndFirstRecord start = readHeader(reader);
    if (!start.firstRecord)
        return Failure::NoData;
    const Item firstRecord = *start.firstRecord;

    // The whole file is checked before the operator is asked or anything is
    // sent; then it is read again from its first record on.
    const QString fault = checkRecords(firstRecord, reader);
    if (!fault.isEmpty())
        return fault;
    const QString path = file.path();
    if (!file.open(path, TextFile::Mode::Input))
        return file.lastError().description;
    ItemReader records(file);
    readHeader(records);

    if (withConfirmation && !start.header.isEmpty()) {
        const int answer =
            ui::MsgBox(sFileHasHeader + CrLf + QStringLiteral("\n") + start.header +
                           QStringLiteral("\n") + sClickOkToDownload,
                       ui::vbOKCancel, sVerifyFileSelection);
        const auto& connect = MeasurementWindowSteps.ConnectToAlderaAndShowPumpMaintenance;
        if (!connect || !connect(false))
            return Failure::CannotReconnect;
        if (answer != ui::vbOK)
            return Failure::Rejected;
    }

    const qint64 fileLength = file.size();
    QString failure;
    const std::optional<qint64> base = baseAddress(firstRecord.text, failure);
    if (!base)
        return failure;
    const QChar memory = *base >= HighMemoryBase ? u'H' : u'L';
    if (withConfirmation)
        EjectTray();
    return sendRecords(firstRecord, records, fileLength, memory, withConfirmation);
}

// ---- Reading the version ------------------------------------------------------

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
    ItemReader reader(file);
    const HeaderAndFirstRecord start = readHeader(reader);
    file.close();
    const QString& header = start.header;
    const qsizetype token = header.indexOf(VersionToken);
    if (header.isEmpty() || !start.firstRecord || token < 0)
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

QString DownloadHexFile(TextFile& file, bool withConfirmation) {
    const DownloadMark mark;
    struct CloseFile {
        TextFile& file;
        ~CloseFile() { file.close(); }
    } closeFile{file};
    LoadLinkTexts();
    return download(file, withConfirmation);
}

} // namespace modQlon
