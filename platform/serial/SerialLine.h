#pragma once

// What stands behind the serial communications control once a port is open:
// a line that carries bytes both ways. The program's line is a real serial
// device (QtSerialLine); tests may open an in-process line instead (the
// simulator's own transport, or a scripted peer) through SetLineOpener.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace serial {

// The control's error numbers. The program tells a port held by someone else
// (PortAlreadyOpen) apart from every other failure.
enum class ErrorNumber : int {
    InvalidPropertyValue = 380,
    InvalidPortNumber = 8002,
    PortAlreadyOpen = 8005,
    HardwareNotAvailable = 8010,
    CouldNotSetCommState = 8015,
    PortNotOpen = 8018,
    LineFailed = 8020,
};

// A run-time error of the control, raised as Basic raised its error.
class PortError : public std::runtime_error {
public:
    PortError(ErrorNumber number, const QString& description)
        : std::runtime_error(description.toStdString()), number_(number),
          description_(description) {}
    ErrorNumber Number() const { return number_; }
    int NumberValue() const { return static_cast<int>(number_); }
    const QString& Description() const { return description_; }

private:
    ErrorNumber number_;
    QString description_;
};

enum class Parity { None, Even, Odd, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

// The line settings of the control's Settings text ("9600,n,8,1").
struct LineSettings {
    int baudRate = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    // Parses "baud,parity,data,stop"; nothing on a malformed text.
    static std::optional<LineSettings> Parse(const QString& text);
    QString Text() const;
    bool operator==(const LineSettings&) const = default;
};

// The control's Handshaking values.
enum class Handshaking : int { None = 0, XOnXOff = 1, RTS = 2, RTSXOnXOff = 3 };

// Flow control and the two modem lines the program drives (the bench
// multimeter takes its supply from DTR and listens to RTS).
struct ModemControl {
    serial::Handshaking handshaking = serial::Handshaking::None;
    bool dtrEnable = false;
    bool rtsEnable = false;
    bool operator==(const ModemControl&) const = default;
};

class Line {
public:
    virtual ~Line() = default;
    // Changes the settings of the open line.
    virtual void Apply(const LineSettings& settings) = 0;
    // Sets flow control and the modem lines as far as the line has them: a
    // line without modem lines (a pseudo-terminal, an in-process line) takes
    // what it can and ignores the rest.
    virtual void ApplyModemControl(const ModemControl&) {}
    // Queues the bytes and passes on as many as the line takes now.
    virtual void Write(const QByteArray& bytes) = 0;
    // Every byte waiting to be read (at most maxBytes when it is positive).
    virtual QByteArray Read(qint64 maxBytes) = 0;
    // How many bytes are waiting.
    virtual qint64 Waiting() = 0;
    // Returns once a byte is waiting to be read, or after at most the given
    // real time in milliseconds, whichever comes first: a poller's pause
    // between two looks at the line. A line that can wait in its thread's
    // event dispatcher does so, and the events that come meanwhile (which
    // may close the line) are processed as they come. A line that cannot
    // tell when its bytes come pauses briefly instead.
    virtual void WaitForInput(int milliseconds);
    // Forgets every byte waiting to be read.
    virtual void DiscardInput() = 0;
    // Completes the queued writes (within a bound) and closes the line.
    virtual void Close() = 0;
};

// Opens the line of port number commPort, or raises a PortError.
using LineOpener = std::function<std::unique_ptr<Line>(int commPort, const LineSettings& settings)>;

// The opener every control uses from now on; an empty function restores the
// real serial devices.
void SetLineOpener(LineOpener opener);
std::unique_ptr<Line> OpenLine(int commPort, const LineSettings& settings);

// Installs an opener for the lifetime of the object (tests).
class ScopedLineOpener {
public:
    explicit ScopedLineOpener(LineOpener opener) { SetLineOpener(std::move(opener)); }
    ~ScopedLineOpener() { SetLineOpener({}); }
    ScopedLineOpener(const ScopedLineOpener&) = delete;
    ScopedLineOpener& operator=(const ScopedLineOpener&) = delete;
};

} // namespace serial
