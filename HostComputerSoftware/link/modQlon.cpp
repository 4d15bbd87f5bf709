#include "link/modQlon.h"

#include "core/frmMain.h"
#include "core/modLog.h"
#include "link/LinkFrames.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "serial/CommControl.h"

#include <QCoreApplication>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace modQlon {
namespace {

// ---- Texts of the requests ----------------------------------------------

const QString ReadParameterNoValue = QStringLiteral(
    "The luminometer's reply to a READ PARAMETER holds no value of eight hexadecimal digits: ");
const QString WriteParameterNotStored1 = QStringLiteral("Parameter #");
const QString WriteParameterNotStored2 = QStringLiteral("'s value: ");
const QString WriteParameterNotStored3 =
    QStringLiteral(" cannot be stored. It is echoed by the luminometer as: ");
const QString SerialNotStored1 = QStringLiteral("Serial number: ");
const QString SerialNotStored2 =
    QStringLiteral(" cannot be stored. It is echoed by the luminometer as: ");
const QString PokeUnexpectedType =
    QStringLiteral("Unexpected FrameType in response to Poke function: ");
const QString PokeUnintelligible = QStringLiteral("Unintelligible response to Poke function: ");
const QString PokeNotStored1 = QStringLiteral("Poke function cannot store the word: ");
const QString PokeNotStored2 = QStringLiteral(" into address: ");
const QString PeekUnexpectedType =
    QStringLiteral("Unexpected FrameType in response to Peek function: ");
const QString PeekUnintelligible = QStringLiteral("Unintelligible response to Peek function: ");
const QString PeekNotRead = QStringLiteral("Peek function cannot read the address: ");
const QString EjectStatusErrorLog = QStringLiteral("in modQlon:EjectTray, got status error: ");
const QString EjectNoReportLog =
    QStringLiteral("in modQlon:EjectTray, got no status report within ");
const QString EjectStillMovingLog =
    QStringLiteral("in modQlon:EjectTray, the tray was still moving after ");
const QString EjectStillMoving = QStringLiteral("The tray was still moving after %1 seconds.");
const QString ReleaseRequest = QStringLiteral("the request to release the motors");
const QString ReleaseNoReportLog =
    QStringLiteral("in modQlon:ReleaseMotors, got no status report within ");
const QString ReleaseStillMovingLog =
    QStringLiteral("in modQlon:ReleaseMotors, the motors were still not released after ");
const QString BufferDropLog = QStringLiteral(
    "in modQlon:ReadPortIntoBuffer, receive buffer full; dropped the oldest %1 characters");

// The frame types a single-word request passes over while it waits.
const QStringList SkippedBySingleWordRequests = {QStringLiteral("A2"), QStringLiteral("B6"),
                                                 QStringLiteral("BN")};

const QString Trailer = QStringLiteral("FFFF)\r\n");

// One pass of a receiver found nothing: it waits in the event dispatcher
// until the port has a character or an event comes (a click, a timer tick:
// it is processed at once), for at most this long. A frame is taken as soon
// as its last character arrives and nothing waits for the end of the pause,
// so it can be long: each time the thread is woken costs the machine far
// more than the pass itself, and an idle wait costs a score of passes a
// second, not hundreds.
constexpr int IdlePassMilliseconds = 50;

// `leftSeconds` of the receiver's bound remain (clock time): the pause ends
// no later than the bound.
void idlePause(double leftSeconds) {
    const int left = basic::Clock::RealMilliseconds(
        static_cast<int>(std::ceil(std::clamp(leftSeconds, 0.0, 1.0) * 1000.0)));
    Port().WaitForInput(std::min(IdlePassMilliseconds, left));
}

double elapsedSeconds(std::int64_t startMs) {
    return static_cast<double>(basic::Clock::ElapsedMilliseconds() - startMs) / 1000.0;
}

} // namespace

// ---- Host identifier ----------------------------------------------------

QString MakeHostId(std::optional<std::int32_t> guidFirstField) {
    if (!guidFirstField)
        return QStringLiteral("host");
    // In 64 bits: the most negative 32-bit field has no 32-bit absolute value.
    std::int64_t n = std::llabs(static_cast<std::int64_t>(*guidFirstField));
    QString id;
    for (int i = 0; i < 4; ++i) {
        const int c = static_cast<int>(n % 52);
        n = basic::CLng(static_cast<double>(n) / 52.0);
        id.prepend(c < 26 ? QChar(u'A' + c) : QChar(u'a' + (c - 26)));
    }
    return id;
}

void EnsureHostId() {
    if (HostId.isEmpty()) {
        const QUuid guid = QUuid::createUuid();
        HostId = MakeHostId(
            guid.isNull() ? std::nullopt
                          : std::optional<std::int32_t>(static_cast<std::int32_t>(guid.data1)));
    }
    FrameMarker = QStringLiteral("(") + HostId.right(1);
}

// ---- Frames -------------------------------------------------------------

serial::CommControl& Port() {
    return MainWindow().comPort;
}

void WriteFrameUnstamped(const QString& commandText, const QString& frameType,
                         const QString& payload) {
    serial::CommControl& port = Port();
    port.Output(commandText);
    port.Output(FrameMarker + frameType + payload);
    port.Output(Trailer);
}

void SendFrame(const QString& commandText, const QString& frameType, const QString& payload) {
    LastCommandTime = basic::Clock::Now();
    WriteFrameUnstamped(commandText, frameType, payload);
}

void SendFrame(const HostCommand& command, const QString& payload) {
    SendFrame(QString::fromLatin1(command.text), QString::fromLatin1(command.type), payload);
}

namespace {

// True from a logged drop until the buffer has room again, so that a line
// that keeps flooding the program makes one log entry, not one per read.
bool dropLogged = false;

// Where a receiver stopped looking at the receive buffer. Everything before
// `from` has been judged by that receiver and left where it is (noise, frames
// it does not take), so its next call goes on from there and a busy line
// costs each call only what arrived since. `previousClose` is the ")" before
// `from` that bounds the backward search for a frame's start (Unknown when a
// removal took it away); `searched` is how far the buffer is known to hold no
// ")" after `from`.
struct ScanCursor {
    static constexpr qsizetype Unknown = -2;
    qsizetype from = 0;
    qsizetype previousClose = -1;
    qsizetype searched = 0;
};

struct Cursors {
    ScanCursor frame;
    ScanCursor download;
    // Each tag has its own: a reply for another tag stays for its own wait.
    // (a map: a wait nested in an event handler may add a tag while an outer
    // wait holds its own cursor)
    std::map<char16_t, ScanCursor> replies;
    // The buffer's size after the link's last change to it: a different
    // size means it was changed from outside and every cursor starts over.
    qsizetype knownSize = 0;

    template <typename F> void forEach(F f) {
        f(frame);
        f(download);
        for (auto& entry : replies)
            f(entry.second);
    }
};

Cursors& cursors() {
    static Cursors c;
    return c;
}

void resetCursors() {
    Cursors& c = cursors();
    c.forEach([](ScanCursor& cursor) { cursor = ScanCursor{}; });
    c.knownSize = ReceiveBuffer.size();
}

// Starts every cursor over when the buffer was changed behind the link's back.
void checkKnownSize() {
    if (ReceiveBuffer.size() != cursors().knownSize)
        resetCursors();
}

} // namespace

void RemoveFromReceiveBuffer(qsizetype position, qsizetype count) {
    checkKnownSize();
    position = std::clamp<qsizetype>(position, 0, ReceiveBuffer.size());
    count = std::clamp<qsizetype>(count, 0, ReceiveBuffer.size() - position);
    if (count == 0)
        return;
    ReceiveBuffer.remove(position, count);
    const qsizetype end = position + count;
    cursors().forEach([position, count, end](ScanCursor& cursor) {
        const auto shift = [position, count, end](qsizetype& at) {
            if (at >= end)
                at -= count;
            else if (at > position)
                at = position;
        };
        shift(cursor.from);
        shift(cursor.searched);
        if (cursor.previousClose >= end)
            cursor.previousClose -= count;
        else if (cursor.previousClose >= position)
            cursor.previousClose = ScanCursor::Unknown;
    });
    cursors().knownSize = ReceiveBuffer.size();
}

qsizetype ReadPortIntoBuffer() {
    checkKnownSize();
    if (ReceiveBuffer.size() < ReceiveBufferLimit)
        dropLogged = false;
    ReceiveBuffer += Port().Input();
    cursors().knownSize = ReceiveBuffer.size();
    const qsizetype excess = ReceiveBuffer.size() - ReceiveBufferLimit;
    if (excess <= 0)
        return 0;
    RemoveFromReceiveBuffer(0, excess);
    if (!dropLogged)
        modLog::LogError(BufferDropLog.arg(excess));
    dropLogged = true;
    return excess;
}

namespace {

// What a receiver makes of the text from a "(" at p to the ")" at pos.
enum class Verdict {
    Take,   // the awaited frame
    Keep,   // a frame for another receiver: it stays, the search goes on after it
    Remove, // a fragment or a frame nobody here awaits: it goes
};

struct Span {
    qsizetype p;
    qsizetype pos;
};

// The ")" before `at`, searched once when a removal left it unknown.
qsizetype closeBefore(qsizetype at) {
    return at <= 0 ? -1 : ReceiveBuffer.lastIndexOf(u')', at - 1);
}

// The receivers' common loop: each pass processes GUI events and reads the
// port, then takes each ")" after the cursor in turn, finds its frame's start
// with findStart between the previous ")" and this one (none: the text stays
// and the search goes on) and judges it. A frame never begins before the ")"
// that ends the text ahead of it, so no search looks further back than that.
// Returns the span taken (still in the buffer), or nothing when the bound
// passed first.
template <typename FindStart, typename Judge>
std::optional<Span> scanBuffer(ScanCursor& cursor, double maxWaitSeconds, FindStart findStart,
                               Judge judge) {
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    for (;;) {
        QCoreApplication::processEvents();
        // A handler run just now may have changed the buffer; the cursor has
        // been kept in step with the link's own changes.
        const qsizetype sizeBefore = ReceiveBuffer.size();
        ReadPortIntoBuffer();
        for (;;) {
            if (cursor.previousClose == ScanCursor::Unknown)
                cursor.previousClose = closeBefore(cursor.from);
            const qsizetype pos =
                ReceiveBuffer.indexOf(u')', std::max(cursor.from, cursor.searched));
            if (pos < 0) {
                cursor.searched = ReceiveBuffer.size();
                break;
            }
            const qsizetype after = cursor.previousClose + 1;
            const qsizetype found = findStart(QStringView(ReceiveBuffer).mid(after, pos - after));
            const qsizetype p = found < 0 ? -1 : after + found;
            const Verdict verdict = p < 0 ? Verdict::Keep : judge(p, pos);
            switch (verdict) {
            case Verdict::Take:
                return Span{p, pos};
            case Verdict::Keep:
                cursor.from = pos + 1;
                cursor.previousClose = pos;
                continue;
            case Verdict::Remove:
                cursor.from = p;
                RemoveFromReceiveBuffer(p, pos - p + 1);
                continue;
            }
        }
        const double waited = elapsedSeconds(start);
        if (waited >= maxWaitSeconds)
            return std::nullopt;
        if (ReceiveBuffer.size() == sizeBefore)
            idlePause(maxWaitSeconds - waited);
    }
}

// The text from `first` through the span's ")", removing the span.
QString takeSpan(ScanCursor& cursor, const Span& span, qsizetype first) {
    QString text = ReceiveBuffer.mid(first, span.pos - first + 1);
    cursor.from = span.p;
    RemoveFromReceiveBuffer(span.p, span.pos - span.p + 1);
    return text;
}

qsizetype lastOpening(QStringView text) {
    return text.lastIndexOf(u'(');
}

} // namespace

QString ReceiveFrame(QString& payload, double maxWaitSeconds) {
    checkKnownSize();
    ScanCursor& cursor = cursors().frame;
    // A frame for this host needs at least eight characters between its
    // parentheses; anything shorter is a fragment.
    const std::optional<Span> frame = scanBuffer(
        cursor, maxWaitSeconds,
        [](QStringView text) {
            return FrameMarker.isEmpty() ? qsizetype(-1) : text.lastIndexOf(FrameMarker);
        },
        [](qsizetype p, qsizetype pos) { return pos - p >= 9 ? Verdict::Take : Verdict::Remove; });
    if (!frame) {
        payload.clear();
        return {};
    }
    const QString type = ReceiveBuffer.mid(frame->p + 2, 2);
    payload = takeSpan(cursor, *frame, frame->p + 4);
    return type;
}

QString ReceiveRequestReply(QChar tag, double maxWaitSeconds) {
    if (!Port().PortOpen())
        return {};
    checkKnownSize();
    ScanCursor& cursor = cursors().replies[tag.unicode()];
    const std::optional<Span> reply =
        scanBuffer(cursor, maxWaitSeconds, lastOpening, [tag](qsizetype p, qsizetype pos) {
            const QStringView frame = QStringView(ReceiveBuffer).mid(p, pos - p + 1);
            if (pos - p < 9 || FrameMarker.isEmpty() || !frame.startsWith(FrameMarker))
                return Verdict::Remove;
            const bool awaited =
                frame.mid(2, 2) == QLatin1String(FrameType::StatusReport) && frame.at(5) == tag;
            return awaited ? Verdict::Take : Verdict::Keep;
        });
    return reply ? takeSpan(cursor, *reply, reply->p + 4) : QString();
}

QString ReceiveDownloadReply(double maxWaitSeconds) {
    checkKnownSize();
    ScanCursor& cursor = cursors().download;
    const std::optional<Span> reply =
        scanBuffer(cursor, maxWaitSeconds, lastOpening, [](qsizetype p, qsizetype pos) {
            return pos - p >= 4 ? Verdict::Take : Verdict::Remove;
        });
    return reply ? takeSpan(cursor, *reply, reply->p + 1) : QString();
}

QString ReceiveFrameSkipping(const QStringList& skippedTypes, QString& payload,
                             double maxWaitSeconds) {
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    for (;;) {
        const double left = std::max(0.0, maxWaitSeconds - elapsedSeconds(start));
        const QString type = ReceiveFrame(payload, left);
        if (type.isEmpty() || !skippedTypes.contains(type))
            return type;
    }
}

void WaitSeconds(float seconds) {
    basic::Clock::WaitProcessingEvents(seconds);
}

void FlushInput() {
    ReceiveBuffer.clear();
    resetCursors();
    Port().SetInBufferCount(0);
}

// ---- Frame texts --------------------------------------------------------

QString ParameterNumberText(std::int16_t number) {
    return (QStringLiteral("0") + basic::Hex16(number)).right(2);
}

QString WordText(std::int32_t word) {
    return QStringLiteral("%1")
        .arg(static_cast<std::uint32_t>(word), 8, 16, QLatin1Char('0'))
        .toUpper();
}

std::optional<std::int32_t> ParseWord(const QString& eightDigits) {
    if (eightDigits.size() != 8)
        return std::nullopt;
    std::uint32_t word = 0;
    for (const QChar c : eightDigits) {
        const std::optional<int> digit = HexDigit(c);
        if (!digit)
            return std::nullopt;
        word = word << 4 | static_cast<std::uint32_t>(*digit);
    }
    return static_cast<std::int32_t>(word);
}

std::optional<int> HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return std::nullopt;
}

QString ReplyData(const QString& payload) {
    // The instrument ends every frame with four trailer characters and ")".
    return payload.endsWith(u')') ? payload.left(std::max<qsizetype>(0, payload.size() - 5))
                                  : payload;
}

QString NoAnswerText(const QString& what, double seconds) {
    return QStringLiteral("The luminometer did not answer %1 within %2 seconds.")
        .arg(what)
        .arg(std::lround(seconds));
}

StatusReport StatusReport::Parse(const QString& payload) {
    StatusReport report;
    if (payload.size() >= 1)
        report.instrument = HexDigit(payload.at(0));
    if (payload.size() >= 2)
        report.tag = payload.at(1);
    if (payload.size() >= 3)
        report.request = HexDigit(payload.at(2));
    if (payload.size() >= 4)
        report.result = payload.at(3);
    const qsizetype semicolon = payload.indexOf(u';', 4);
    if (semicolon >= 5)
        report.text = payload.mid(4, semicolon - 4);
    return report;
}

namespace {

// The value of hexadecimal digits, all of them digits; nothing otherwise.
std::optional<std::uint32_t> HexValue(const QString& digits, qsizetype count) {
    if (digits.size() != count)
        return std::nullopt;
    std::uint32_t value = 0;
    for (QChar c : digits) {
        const std::optional<int> digit = HexDigit(c);
        if (!digit)
            return std::nullopt;
        value = value * 16U + static_cast<std::uint32_t>(*digit);
    }
    return value;
}

} // namespace

WellDataReport WellDataReport::Parse(const QString& payload) {
    WellDataReport report;
    report.well = payload.left(3);
    if (!payload.isEmpty())
        report.row = payload.at(0);
    report.columnText = payload.mid(1, 2);
    const qsizetype p = payload.indexOf(u';', 3);
    if (p <= 3)
        return report;
    report.recipeEnds = true;
    report.recipe = payload.mid(3, p - 3);
    if (p + 1 < payload.size())
        report.tag = payload.at(p + 1);
    if (p + 2 < payload.size())
        report.sensor = payload.at(p + 2);
    report.stamp = payload.mid(p + 3, 8);
    const qsizetype q = payload.indexOf(u';', p + 15);
    if (q <= p + 15)
        return report;
    report.measurementsEnd = true;
    report.measurements = payload.mid(p + 15, q - p - 15);
    return report;
}

std::optional<int> WellDataReport::column() const {
    if (columnText.size() != 2 || !columnText.at(0).isDigit() || !columnText.at(1).isDigit())
        return std::nullopt;
    return columnText.toInt();
}

std::optional<std::uint32_t> WellDataReport::stampValue() const {
    return HexValue(stamp, 8);
}

QString WellDataReport::firstMeasurement() const {
    const qsizetype comma = measurements.indexOf(u',', 1);
    return comma < 0 ? measurements : measurements.left(comma);
}

CheckpointNotice CheckpointNotice::Parse(const QString& payload) {
    CheckpointNotice notice;
    notice.well = payload.left(3);
    const qsizetype p = payload.indexOf(u';', 3);
    if (p <= 3)
        return notice;
    notice.recipeEnds = true;
    notice.recipe = payload.mid(3, p - 3);
    if (p + 1 < payload.size())
        notice.letter = payload.at(p + 1);
    return notice;
}

StepCountReport StepCountReport::Parse(const QString& payload) {
    StepCountReport report;
    if (const auto tray = HexValue(payload.mid(1, 4), 4))
        report.tray = static_cast<int>(*tray);
    if (const auto head = HexValue(payload.mid(5, 4), 4))
        report.head = static_cast<int>(*head);
    return report;
}

// ---- Requests -----------------------------------------------------------

int HowAreYou() {
    if (!Connected)
        return 3;
    LoadLinkTexts();
    SendFrame(Command::HowAreYou, QStringLiteral("t"));
    const QString reply = ReceiveRequestReply(u't', Bounds::Reply);
    return StatusReport::Parse(reply).instrument.value_or(0);
}

QString EjectTray() {
    LoadLinkTexts();
    SendFrame(Command::EjectTray, QStringLiteral("e"));
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    const auto stillMoving = [] {
        modLog::LogError(EjectStillMovingLog + QString::number(std::lround(Bounds::TrayEject)) +
                         QStringLiteral(" seconds"));
        return EjectStillMoving.arg(std::lround(Bounds::TrayEject));
    };
    for (;;) {
        const double left = Bounds::TrayEject - elapsedSeconds(start);
        if (left <= 0.0)
            return stillMoving();
        const double bound = std::min(Bounds::TrayReport, left);
        const QString reply = ReceiveRequestReply(u'e', bound);
        if (reply.isEmpty()) {
            // A wait cut short by the whole eject's bound: the tray was
            // still moving when the time was up, the instrument did answer.
            if (bound < Bounds::TrayReport)
                return stillMoving();
            modLog::LogError(EjectNoReportLog + QString::number(std::lround(bound)) +
                             QStringLiteral(" seconds"));
            return NoAnswerText(QStringLiteral("the request to eject the tray"), bound);
        }
        const QString c = reply.mid(2, 1);
        if (c == u'0')
            return {};
        if (c == u'1')
            continue; // still moving: the instrument reports again when it stops
        if (c == u'7')
            return sCannotEjectMechanismStuck;
        modLog::LogError(EjectStatusErrorLog + c);
        return sCannotEjectRequestStatus + QStringLiteral(" ") + c;
    }
}

QString ReleaseMotors() {
    LoadLinkTexts();
    SendFrame(Command::ReleaseMotors, QStringLiteral("r"));
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    for (;;) {
        SendFrame(Command::HowAreYou, QStringLiteral("r"));
        const QString reply = ReceiveRequestReply(u'r', Bounds::Reply);
        if (reply.isEmpty()) {
            modLog::LogError(ReleaseNoReportLog + QString::number(std::lround(Bounds::Reply)) +
                             QStringLiteral(" seconds"));
            return NoAnswerText(ReleaseRequest, Bounds::Reply);
        }
        if (StatusReport::Parse(reply).request != 1)
            return {};
        if (elapsedSeconds(start) >= Bounds::MotorRelease) {
            modLog::LogError(ReleaseStillMovingLog +
                             QString::number(std::lround(Bounds::MotorRelease)) +
                             QStringLiteral(" seconds"));
            return NoAnswerText(ReleaseRequest, Bounds::MotorRelease);
        }
    }
}

namespace {

// The texts of one direction of the parameter exchange.
struct ParameterTexts {
    QString noAnswer;
    QString unexpectedType;
    QString wrongNumber1;
    QString wrongNumber2;
    QString errorStatus;
};

const ParameterTexts& textsOf(ParameterRequest request) {
    static const ParameterTexts read{
        QStringLiteral("a READ PARAMETER"),
        QStringLiteral(
            "The luminometer's response to a READ PARAMETER was the unexpected frame type: "),
        QStringLiteral("When attempting to read parameter #: "),
        QStringLiteral(", the luminometer instead sent #: "),
        QStringLiteral("The luminometer responded to a READ PARAMETER with the error status: ")};
    static const ParameterTexts write{
        QStringLiteral("a WRITE PARAMETER"),
        QStringLiteral(
            "The luminometer's response to a WRITE PARAMETER was the unexpected frame type: "),
        QStringLiteral("While attempting to write parameter #: "),
        QStringLiteral(", it was echoed by the luminometer as #: "),
        QStringLiteral("The luminometer responded to a WRITE PARAMETER with the error status: ")};
    return request == ParameterRequest::Read ? read : write;
}

constexpr int WriteSendings = 3;

} // namespace

ParameterReply ExchangeParameter(ParameterRequest request, const QString& numberText,
                                 const QString& values, const QStringList& skippedTypes) {
    const ParameterTexts& texts = textsOf(request);
    SendFrame(request == ParameterRequest::Read ? Command::ReadParameter : Command::WriteParameter,
              numberText + values);
    ParameterReply reply;
    const QString type = ReceiveFrameSkipping(skippedTypes, reply.payload, Bounds::Reply);
    LastParameterRequestUnanswered = type.isEmpty();
    if (type.isEmpty()) {
        reply.failure = NoAnswerText(texts.noAnswer, Bounds::Reply);
        return reply;
    }
    if (type != QLatin1String(FrameType::ParameterReply)) {
        reply.failure = texts.unexpectedType + type;
        return reply;
    }
    reply.data = ReplyData(reply.payload);
    const QString echo = reply.data.left(2);
    const QString status = reply.data.mid(2, 1);
    if (echo.toUpper() != numberText)
        reply.failure = texts.wrongNumber1 + numberText + texts.wrongNumber2 + echo;
    else if (status != u'0' && status != u'1')
        reply.failure = texts.errorStatus + status;
    return reply;
}

QString ReadParameter(std::int16_t number, std::int32_t& value) {
    LoadLinkTexts();
    const ParameterReply reply = ExchangeParameter(
        ParameterRequest::Read, ParameterNumberText(number), {}, SkippedBySingleWordRequests);
    if (!reply.failure.isEmpty())
        return reply.failure;
    const std::optional<std::int32_t> word = ParseWord(reply.data.mid(3, 8));
    if (!word)
        return ReadParameterNoValue + reply.payload;
    value = *word;
    return {};
}

QString WriteParameter(std::int16_t number, std::int32_t value) {
    LoadLinkTexts();
    const QString numberText = ParameterNumberText(number);
    const QString valueText = WordText(value);
    QString echoed;
    for (int sending = 1; sending <= WriteSendings; ++sending) {
        const ParameterReply echo = ExchangeParameter(ParameterRequest::Write, numberText,
                                                      valueText, SkippedBySingleWordRequests);
        if (!echo.failure.isEmpty())
            return echo.failure;
        echoed = echo.data.mid(3, 8);
        if (ParseWord(echoed) == value)
            return {};
    }
    return WriteParameterNotStored1 + numberText + WriteParameterNotStored2 + basic::Hex(value) +
           WriteParameterNotStored3 + echoed;
}

QString SerialNumberWordText(const QString& serialNumber) {
    const QString padded = (serialNumber + QStringLiteral("    ")).left(4);
    QString text;
    // The first character goes into the least significant byte.
    for (qsizetype i = 3; i >= 0; --i)
        text += QStringLiteral("%1")
                    .arg(padded.at(i).unicode() & 0xFF, 2, 16, QLatin1Char('0'))
                    .toUpper();
    return text;
}

QString WriteSerialNumber(const QString& serialNumber) {
    LoadLinkTexts();
    const QString numberText = ParameterNumberText(9);
    const QString valueText = SerialNumberWordText(serialNumber);
    QString echoed;
    for (int sending = 1; sending <= WriteSendings; ++sending) {
        const ParameterReply echo = ExchangeParameter(ParameterRequest::Write, numberText,
                                                      valueText, SkippedBySingleWordRequests);
        if (!echo.failure.isEmpty())
            return echo.failure;
        echoed = echo.data.mid(3, 8).toUpper();
        if (echoed == valueText) {
            SerialNumber = serialNumber;
            return {};
        }
    }
    return SerialNotStored1 + valueText + SerialNotStored2 + echoed;
}

namespace {
constexpr int WordAttempts = 3;
}

QString Peek(const QString& address, QString& word) {
    LoadLinkTexts();
    word.clear();
    for (int attempt = 1; attempt <= WordAttempts; ++attempt) {
        SendFrame(Command::ReadOneWord, address + QStringLiteral("01"));
        QString payload;
        const QString type =
            ReceiveFrameSkipping(SkippedBySingleWordRequests, payload, Bounds::Reply);
        if (type.isEmpty())
            return NoAnswerText(QStringLiteral("the Peek function"), Bounds::Reply);
        if (type != QLatin1String(FrameType::WordReply))
            return PeekUnexpectedType + type;
        const qsizetype colon = payload.indexOf(u':');
        if (colon < 0)
            return PeekUnintelligible + payload;
        if (payload.left(colon).toUpper() == address) {
            const QString read = payload.mid(colon + 1, 4);
            if (read.size() != 4 || !std::all_of(read.begin(), read.end(),
                                                 [](QChar c) { return HexDigit(c).has_value(); }))
                return PeekUnintelligible + payload;
            word = read;
            return {};
        }
    }
    return PeekNotRead + address;
}

QString Poke(const QString& address, std::int16_t word) {
    LoadLinkTexts();
    const QString wordText = (QStringLiteral("000") + basic::Hex16(word)).right(4);
    for (int attempt = 1; attempt <= WordAttempts; ++attempt) {
        SendFrame(Command::WriteOneWord, address + wordText);
        QString payload;
        const QString type =
            ReceiveFrameSkipping(SkippedBySingleWordRequests, payload, Bounds::Reply);
        if (type.isEmpty())
            return NoAnswerText(QStringLiteral("the Poke function"), Bounds::Reply);
        if (type != QLatin1String(FrameType::WordReply))
            return PokeUnexpectedType + type;
        const qsizetype colon = payload.indexOf(u':');
        if (colon < 0)
            return PokeUnintelligible + payload;
        if (payload.left(colon).toUpper() == address) {
            const qsizetype comma = payload.indexOf(u',', colon + 1);
            if (comma < 0)
                return PokeUnintelligible + payload;
            if (payload.mid(colon + 1, comma - colon - 1).toUpper() == wordText)
                return {};
        }
    }
    return PokeNotStored1 + wordText + PokeNotStored2 + address;
}

void CancelRecipe() {
    SendFrame(Command::CancelRecipe, QStringLiteral("@"));
}

} // namespace modQlon
