/*
 * Checks port properties and keeps them while no line is open, so a control can be set up first
 * and opened later. Opening builds a line from the stored port number and settings, through the
 * installed opener or else the device PortMap gives, then adds modem control if any was set. The
 * line pointer is itself the open state: Output and Input throw without it, while counting,
 * waiting and discarding quietly do nothing.
 */
#include "serial/CommControl.h"

#include "serial/PortMap.h"
#include "serial/QtSerialLine.h"

#include <QStringList>
#include <QThread>
#include <algorithm>

namespace serial {
namespace {

LineOpener& installedOpener() {
    static LineOpener opener;
    return opener;
}

PortError notOpen() {
    return PortError(ErrorNumber::PortNotOpen,
                     QStringLiteral("Operation valid only when the port is open"));
}

} // namespace

// Needs exactly four comma-separated parts; blanks around each and a capital parity letter are
// accepted, so " 9600,N,8,1" parses.
std::optional<LineSettings> LineSettings::Parse(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    LineSettings s;
    bool ok = false;
    s.baudRate = parts[0].trimmed().toInt(&ok);
    if (!ok || s.baudRate <= 0)
        return std::nullopt;
    const QString parity = parts[1].trimmed().toLower();
    static const QString parityLetters = QStringLiteral("neoms");
    // The length test is needed because contains() also accepts an empty text or a run such as
    // "eo".
    if (parity.size() != 1 || !parityLetters.contains(parity))
        return std::nullopt;
    // The letter's position becomes the enum value ("e" gives 1), so this string, the one in Text
    // and the enum must keep the same order.
    s.parity = static_cast<Parity>(parityLetters.indexOf(parity));
    s.dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || s.dataBits < 5 || s.dataBits > 8)
        return std::nullopt;
    const QString stop = parts[3].trimmed();
    if (stop == QLatin1String("1"))
        s.stopBits = StopBits::One;
    else if (stop == QLatin1String("1.5"))
        s.stopBits = StopBits::OneAndHalf;
    else if (stop == QLatin1String("2"))
        s.stopBits = StopBits::Two;
    else
        return std::nullopt;
    return s;
}

QString LineSettings::Text() const {
    static const char parityLetters[] = "neoms";
    static const char* const stops[] = {"1", "1.5", "2"};
    return QStringLiteral("%1,%2,%3,%4")
        .arg(baudRate)
        .arg(QLatin1Char(parityLetters[static_cast<int>(parity)]))
        .arg(dataBits)
        .arg(QLatin1String(stops[static_cast<int>(stopBits)]));
}

void SetLineOpener(LineOpener opener) {
    installedOpener() = std::move(opener);
}

// The fallback for lines without a wait of their own: it sleeps at most 500 microseconds even when
// 20 ms are asked for, so callers must poll in a loop.
void Line::WaitForInput(int milliseconds) {
    // Far below a character's time at 9600 baud, so nothing waits for it.
    QThread::usleep(static_cast<unsigned long>(std::min(milliseconds * 1000, 500)));
}

std::unique_ptr<Line> OpenLine(int commPort, const LineSettings& settings) {
    if (installedOpener())
        return installedOpener()(commPort, settings);
    return OpenDeviceLine(PortMap::DevicePath(commPort), settings);
}

CommControl::CommControl(QObject* parent) : QObject(parent) {}

CommControl::~CommControl() {
    if (line_)
        line_->Close();
}

void CommControl::SetCommPort(int commPort) {
    if (line_)
        throw PortError(ErrorNumber::PortAlreadyOpen, QStringLiteral("Port already open"));
    if (commPort < PortMap::FirstPort || commPort > PortMap::LastPort)
        throw PortError(ErrorNumber::InvalidPortNumber, QStringLiteral("Invalid port number"));
    commPort_ = commPort;
}

void CommControl::SetSettings(const QString& settings) {
    const std::optional<LineSettings> parsed = LineSettings::Parse(settings);
    if (!parsed)
        throw PortError(ErrorNumber::InvalidPropertyValue,
                        QStringLiteral("Invalid property value"));
    // The open line goes first: if it refuses by throwing, settings_ keeps its earlier values.
    if (line_)
        line_->Apply(*parsed);
    settings_ = *parsed;
}

void CommControl::SetPortOpen(bool open) {
    if (open) {
        if (line_)
            throw PortError(ErrorNumber::PortAlreadyOpen, QStringLiteral("Port already open"));
        // If OpenLine throws, line_ stays null and the control still counts as closed.
        line_ = OpenLine(commPort_, settings_);
        if (modemSet_)
            line_->ApplyModemControl(modem_);
        return;
    }
    if (!line_)
        return;
    // Emptying line_ before Close makes the control read as closed while the line finishes, and
    // keeps it so even if Close throws.
    std::unique_ptr<Line> line = std::move(line_);
    line->Close();
}

void CommControl::Output(const QString& text) {
    openLine().Write(text.toLatin1());
}

QString CommControl::Input() {
    return QString::fromLatin1(openLine().Read(inputLen_));
}

// A closed port counts as 0, but an open line that has failed can still throw from Waiting.
int CommControl::InBufferCount() {
    return line_ ? static_cast<int>(line_->Waiting()) : 0;
}

void CommControl::WaitForInput(int milliseconds) {
    if (line_ && milliseconds > 0)
        line_->WaitForInput(milliseconds);
}

void CommControl::SetInBufferCount(int count) {
    if (line_ && count == 0)
        line_->DiscardInput();
}

void CommControl::SetHandshaking(int handshaking) {
    if (handshaking < static_cast<int>(Handshaking::None) ||
        handshaking > static_cast<int>(Handshaking::RTSXOnXOff))
        throw PortError(ErrorNumber::InvalidPropertyValue,
                        QStringLiteral("Invalid property value"));
    // The serial:: is required: inside the class the plain name finds the Handshaking() accessor
    // instead of the enum.
    modem_.handshaking = static_cast<serial::Handshaking>(handshaking);
    applyModemControl();
}

void CommControl::SetDTREnable(bool enable) {
    modem_.dtrEnable = enable;
    applyModemControl();
}

void CommControl::SetRTSEnable(bool enable) {
    modem_.rtsEnable = enable;
    applyModemControl();
}

// All three values go out together, so setting DTR alone also imposes the stored handshaking and
// RTS.
void CommControl::applyModemControl() {
    // A port whose program never set them keeps the line's own flow control
    // and modem lines (the instrument's port).
    modemSet_ = true;
    if (line_)
        line_->ApplyModemControl(modem_);
}

void CommControl::SetInputLen(int length) {
    if (length < 0)
        throw PortError(ErrorNumber::InvalidPropertyValue,
                        QStringLiteral("Invalid property value"));
    inputLen_ = length;
}

Line& CommControl::openLine() {
    if (!line_)
        throw notOpen();
    return *line_;
}

} // namespace serial
