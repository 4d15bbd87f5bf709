/*
 * Builds the luminometer's commands and checks its answers: reading and writing six-word record
 * parameters, defining recipes, filling the association table, starting a run and reading motor
 * calibrations. Functions that talk to the instrument return an empty string on success and the
 * failure text otherwise. Those with a reply argument leave the received payload there on failure
 * and clear it on success. In a record, word 0 is a number, words 1 to 4 hold the name and word 5
 * the time stamp. Frames are sent and received through modQlon, and the shared helpers at the top
 * turn an answer into a failure text.
 */
#include "link/modK731.h"

#include "core/FloatWord.h"
#include "link/LinkFrames.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"

#include <QStringList>
#include <algorithm>
#include <limits>

namespace modK731 {
namespace {

using modQlon::StatusReport;
using modQlon::Bounds::Reply;

// ---- Texts --------------------------------------------------------------

const QString ReadTooShort = QStringLiteral("The luminometer's reply to a READ PARAMETER does not "
                                            "hold six words of eight hexadecimal digits: ");
const QString WriteNotStored1 = QStringLiteral("Parameter #");
const QString WriteNotStored2 =
    QStringLiteral("'s value cannot be stored. It is echoed incorrectly by the luminometer.");
const QString InstrumentErrorMessage = QStringLiteral("Error message from the instrument: ");
const QString InstrumentErrorStatus =
    QStringLiteral("Error status from the instrument! REQUEST status code:");
const QString CalibrationReportUnreadable =
    QStringLiteral("Cannot read motor calibrations. The calibration report is unreadable: ");
const QString CalibrationNotFinished = QStringLiteral(
    "Cannot read motor calibrations. The luminometer did not finish within %1 seconds.");
const QString RequestCode = QStringLiteral("REQUEST status code:");
const QString InstrumentCode = QStringLiteral("INSTRUMENT status code:");
const QString UnreadableCode = QStringLiteral("%1 unreadable in the luminometer's reply: ");

// A record request passes over identity replies and status reports; a
// checkpoint notice ends it.
const QStringList SkippedByRecordRequests = {QStringLiteral("A2"), QStringLiteral("B6")};
// What the calibration reader passes over while the axes travel.
const QStringList IgnoredDuringCalibration = {QStringLiteral("A2"), QStringLiteral("B4"),
                                              QStringLiteral("BH"), QStringLiteral("BN")};

// Counts all sendings, the first one included.
constexpr int WriteSendings = 3;
// The same word TextToWord() gives for an empty text: four spaces.
constexpr std::int32_t BlankWord = 0x20202020;
// The reader returns this long after the instrument reports that it has
// finished, so that the next command does not meet the end of the run.
constexpr float SettleSecondsAfterCalibration = 5.0f;

// ---- Acknowledgements ---------------------------------------------------

// The words of one command's failures: head, separator, then a code or the
// reason ("Cannot define recipe: X." + "  " + "REQUEST status code:" + " 2").
struct AckTexts {
    QString head;
    QString separator;

    QString Code(const QString& which, int code) const {
        return head + separator + which + basic::Str(code);
    }
    QString Unreadable(const QString& which, const QString& reply) const {
        // chopped(1) removes the colon, giving "REQUEST status code unreadable in the
        // luminometer's reply: ". The reply is appended after arg(), so a "%1" inside it is not
        // taken for a placeholder.
        return head + separator + UnreadableCode.arg(which.chopped(1)) + reply;
    }
    QString NoAnswer(double seconds) const {
        return head + separator +
               QStringLiteral("The luminometer did not answer within %1 seconds.")
                   .arg(std::lround(seconds));
    }
};

QString sendAndAwaitStatus(const modQlon::HostCommand& command, const QString& payload, QChar tag,
                           double bound) {
    modQlon::SendFrame(command, payload);
    return modQlon::ReceiveRequestReply(tag, bound);
}

// Success when REQUEST is `wanted`; the failure text otherwise.
QString requireRequest(const AckTexts& texts, const QString& reply, int wanted, double bound) {
    // An empty reply stands for a timeout, and is told apart from a reply that came but holds no
    // readable code.
    if (reply.isEmpty())
        return texts.NoAnswer(bound);
    const StatusReport report = StatusReport::Parse(reply);
    if (!report.request)
        return texts.Unreadable(RequestCode, reply);
    if (*report.request != wanted)
        return texts.Code(RequestCode, *report.request);
    return {};
}

// Applies the reply rule in one place: empty after success, the received payload after a failure.
QString finish(QString failure, const QString& received, QString& reply) {
    reply = failure.isEmpty() ? QString() : received;
    return failure;
}

// The 48 digits of six words.
QString wordsText(const RecordParameter& record) {
    QString text;
    for (const std::int32_t word : record)
        text += modQlon::WordText(word);
    return text;
}

// Reads exactly four hexadecimal digits as an unsigned value from 0 to 65535. "1F40" goes through
// 1, 31 and 500 to 8000. A payload that ends early yields fewer characters and so no value.
std::optional<std::int32_t> fourDigits(const QString& text) {
    if (text.size() != 4)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        const std::optional<int> digit = modQlon::HexDigit(c);
        if (!digit)
            return std::nullopt;
        value = value * 16 + *digit;
    }
    return value;
}

} // namespace

// ---- Record parameters --------------------------------------------------

QString ReadRecordParameter(std::int16_t number, RecordParameter& record) {
    using namespace modQlon;
    const ParameterReply reply = ExchangeParameter(
        ParameterRequest::Read, ParameterNumberText(number), {}, SkippedByRecordRequests);
    if (!reply.failure.isEmpty())
        return reply.failure;
    // The words are collected in a local copy, so a reply that breaks off halfway leaves the
    // caller's record unchanged.
    RecordParameter words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The first three characters are skipped. Word 0 is at positions 3 to 10, word 1 at 11 to
        // 18, and word 5 ends at 50.
        const std::optional<std::int32_t> word = ParseWord(reply.data.mid(3 + 8 * qsizetype(i), 8));
        if (!word)
            return ReadTooShort + reply.payload;
        words[i] = *word;
    }
    record = words;
    return {};
}

QString WriteRecordParameter(std::int16_t number, const RecordParameter& record) {
    using namespace modQlon;
    const QString numberText = ParameterNumberText(number);
    const QString digits = wordsText(record);
    for (int sending = 1; sending <= WriteSendings; ++sending) {
        const ParameterReply echo =
            ExchangeParameter(ParameterRequest::Write, numberText, digits, SkippedByRecordRequests);
        // Only a wrong echo leads to another sending; a failed exchange ends the write at once.
        if (!echo.failure.isEmpty())
            return echo.failure;
        // The echo is raised to upper case before comparing, so this relies on WordText() writing
        // upper-case digits.
        if (echo.data.mid(3, digits.size()).toUpper() == digits)
            return {};
    }
    return WriteNotStored1 + numberText + WriteNotStored2;
}

QString WriteStampedRecordParameter(std::int16_t number, const RecordParameter& record) {
    // The stamp goes into a copy; the caller's record keeps its old word 5.
    RecordParameter stamped = record;
    stamped[5] = StampOf(basic::Clock::Now());
    return WriteRecordParameter(number, stamped);
}

QString ResetRecordParameter(std::int16_t number) {
    // All six words are replaced below, so the read serves as a check: a parameter that cannot be
    // read is not written.
    RecordParameter record{};
    if (QString failure = ReadRecordParameter(number, record); !failure.isEmpty())
        return failure;
    try {
        record[0] = FloatWord::ConvertFToUl(-1.0f);
    } catch (const FloatWord::FloatWordError& error) {
        return QString::fromStdString(error.what());
    }
    std::fill(record.begin() + 1, record.begin() + 5, BlankWord);
    return WriteStampedRecordParameter(number, record);
}

// Fills words 1 to 4 and leaves words 0 and 5 alone. "Glucose" becomes "Gluc", "ose " and two
// blank words; anything after the sixteenth character is dropped.
void PackTextIntoWords(const QString& name, RecordParameter& record) {
    const QString padded = name + QString(RecordNameLength, u' ');
    for (int k = 1; k <= 4; ++k)
        record[static_cast<std::size_t>(k)] = TextToWord(padded.mid(4 * (k - 1), 4));
}

QString RecordName(const RecordParameter& record) {
    QString name;
    for (int k = 1; k <= 4; ++k)
        name += WordToText(record[static_cast<std::size_t>(k)]);
    // Removes the padding, and with it any blanks at the start of the name.
    return name.trimmed();
}

QDateTime RecordStampDate(const RecordParameter& record) {
    return basic::FromLocalUnixSeconds(record[5]);
}

std::int32_t StampOf(const QDateTime& local) {
    // The added half second rounds to the nearest second when the conversion drops the fraction:
    // 12:00:00.700 counts as 12:00:01.
    const std::int64_t seconds = basic::LocalUnixSeconds(local.addMSecs(500));
    // A time beyond the signed 32-bit range is held at the limit, 2147483647 at the upper end,
    // instead of wrapping round to a negative stamp.
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(seconds, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

std::int32_t TextToWord(const QString& text) {
    const QString four = (text.left(4) + QStringLiteral("    ")).left(4);
    std::uint32_t word = 0;
    // Runs from the last character to the first, so the first ends in the lowest byte: "ABCD"
    // gives 0x44434241. One byte is kept per character, so only characters up to U+00FF come back
    // unchanged from WordToText().
    for (int i = 3; i >= 0; --i)
        word = word << 8 | (four.at(i).unicode() & 0xFFu);
    return static_cast<std::int32_t>(word);
}

QString WordToText(std::int32_t word) {
    // Unsigned, so that shifting a negative word right brings in zeros rather than copies of the
    // sign bit.
    const auto bits = static_cast<std::uint32_t>(word);
    QString text;
    for (int i = 0; i < 4; ++i)
        text += QChar(static_cast<char16_t>(bits >> (8 * i) & 0xFFu));
    return text;
}

// ---- Recipes, association table, run start ------------------------------

QString DefineRecipe(const QString& name, const QString& recipeText, QString& reply) {
    using namespace modQlon;
    const AckTexts texts{QStringLiteral("Cannot define recipe: ") + name + QStringLiteral("."),
                         QStringLiteral("  ")};
    const QString received = sendAndAwaitStatus(
        Command::DefineRecipe, QStringLiteral("r") + name + u';' + recipeText + u';', u'r',
        Bounds::RecipeAck);
    // Unlike the run commands, which are acknowledged with REQUEST 1, this one and the two
    // association commands count as done only with REQUEST 0.
    return finish(requireRequest(texts, received, 0, Bounds::RecipeAck), received, reply);
}

QString ClearAssociationTable(QString& reply) {
    using namespace modQlon;
    const AckTexts texts{QStringLiteral("Cannot clear the Association table."),
                         QStringLiteral(" ")};
    const QString received =
        sendAndAwaitStatus(Command::ClearAssociationTable, QStringLiteral("z"), u'z', Reply);
    return finish(requireRequest(texts, received, 0, Reply), received, reply);
}

QString AppendToAssociation(const QString& entries, QString& reply) {
    using namespace modQlon;
    const AckTexts texts{QStringLiteral("Cannot append to the Association table."),
                         QStringLiteral("  ")};
    const QString received = sendAndAwaitStatus(Command::AppendToAssociation,
                                                QStringLiteral("a") + entries, u'a', Reply);
    return finish(requireRequest(texts, received, 0, Reply), received, reply);
}

namespace {

// REQUEST must be 1 and INSTRUMENT one of `instruments`.
QString requireStarted(const AckTexts& texts, const QString& received,
                       std::initializer_list<int> instruments) {
    // REQUEST is checked first, so a refused command is reported with its REQUEST code even when
    // the INSTRUMENT code is wrong as well.
    if (QString failure = requireRequest(texts, received, 1, Reply); !failure.isEmpty())
        return failure;
    const StatusReport report = StatusReport::Parse(received);
    if (!report.instrument)
        return texts.Unreadable(InstrumentCode, received);
    if (std::find(instruments.begin(), instruments.end(), *report.instrument) == instruments.end())
        return texts.Code(InstrumentCode, *report.instrument);
    return {};
}

} // namespace

QString StartRun(QString& reply) {
    using namespace modQlon;
    const AckTexts texts{QStringLiteral("Cannot start the run."), QStringLiteral(" ")};
    const QString received =
        sendAndAwaitStatus(Command::StartRun, QStringLiteral("x"), u'x', Reply);
    return finish(requireStarted(texts, received, {5}), received, reply);
}

// ---- Motor calibrations -------------------------------------------------

QString ReadMotorCalibrations(std::int32_t& head, std::int32_t& tray, QString& reply) {
    using namespace modQlon;
    const AckTexts texts{QStringLiteral("Cannot read motor calibrations."), QStringLiteral(" ")};
    // Taken before the command is sent, so the acknowledgement uses up part of the same time
    // limit: after 2.5 seconds of waiting, the loop starts with the limit less 2.5 seconds.
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    const QString received =
        sendAndAwaitStatus(Command::ReadMotorCalibrations, QStringLiteral("c"), u'c', Reply);
    // Only the acknowledgement is judged here; the values and the end of the run arrive later as
    // separate frames.
    if (QString failure = requireStarted(texts, received, {0, 5}); !failure.isEmpty())
        return finish(failure, received, reply);

    reply.clear();
    for (;;) {
        const double left =
            Bounds::MotorCalibration -
            static_cast<double>(basic::Clock::ElapsedMilliseconds() - start) / 1000.0;
        QString payload;
        // When the time is used up no further receive is started, and the empty type then ends the
        // loop just as a receive without a frame does.
        const QString type = left > 0.0 ? ReceiveFrame(payload, left) : QString();
        if (type.isEmpty())
            return CalibrationNotFinished.arg(std::lround(Bounds::MotorCalibration));
        // Remembers the latest frame, passed-over ones included, so after a timeout the caller
        // sees the last thing the instrument sent, or nothing if no frame came.
        reply = payload;
        if (IgnoredDuringCalibration.contains(type))
            continue;
        if (type == QLatin1String(FrameType::MotorCalibrations)) {
            // The head value is at positions 1 to 4 and the tray value at 5 to 8: "1F40" followed
            // by "0FA0" gives 8000 and 4000.
            const std::optional<std::int32_t> headValue = fourDigits(payload.mid(1, 4));
            const std::optional<std::int32_t> trayValue = fourDigits(payload.mid(5, 4));
            if (!headValue || !trayValue)
                return CalibrationReportUnreadable + payload;
            // The results are stored as soon as the report arrives, while the loop goes on waiting
            // for the final status. A later failure can therefore return with both already
            // changed.
            head = *headValue;
            tray = *trayValue;
            continue;
        }
        if (type != QLatin1String(FrameType::StatusReport))
            continue;
        const StatusReport report = StatusReport::Parse(payload);
        // An unreadable code is an empty optional and equals no number, so such a report cannot
        // pass for the end of the run. The settling wait that follows is not counted against the
        // time limit.
        if (report.request == 0 && (report.instrument == 3 || report.instrument == 4)) {
            WaitSeconds(SettleSecondsAfterCalibration);
            reply.clear();
            return {};
        }
        if (report.request == 0 || report.request == 1)
            continue; // the axes are still travelling
        const qsizetype semicolon = payload.indexOf(u';', 4);
        // The instrument's own message runs from position 4 to the semicolon and is preferred to
        // the code. With the semicolon at 12, characters 4 to 11 are taken; at 4 the message would
        // be empty, and the code is reported instead.
        if (semicolon >= 5)
            return InstrumentErrorMessage + payload.mid(4, semicolon - 4);
        if (!report.request)
            return InstrumentErrorStatus + QStringLiteral(" unreadable: ") + payload;
        return InstrumentErrorStatus + basic::Str(*report.request);
    }
}

} // namespace modK731
