#include "serial/QtSerialLine.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSerialPort>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace serial {
namespace {

// Real time granted to finish queued writes when the port closes: the bytes
// at the line's speed plus a margin for the driver.
constexpr int CloseMarginMs = 2000;
// Real time a lock being released is given (see openRetryingBriefly).
constexpr qint64 LockRetryMs = 250;

QSet<QString>& devicesOpenHere() {
    static QSet<QString> devices;
    return devices;
}

QString canonical(const QString& devicePath) {
    const QString resolved = QFileInfo(devicePath).canonicalFilePath();
    return resolved.isEmpty() ? devicePath : resolved;
}

QString inUseText(const QString& device) {
    return QStringLiteral("Port already open: %1 is in use").arg(device);
}

class QtSerialLine final : public Line {
public:
    QtSerialLine(const QString& devicePath, const LineSettings& settings)
        : device_(canonical(devicePath)) {
        if (devicesOpenHere().contains(device_))
            throw PortError(ErrorNumber::PortAlreadyOpen, inUseText(devicePath));
        port_.setPortName(devicePath);
        if (!openRetryingBriefly())
            throw openError(devicePath);
        devicesOpenHere().insert(device_);
        registered_ = true;
        try {
            Apply(settings);
        } catch (...) {
            Close();
            throw;
        }
    }

    ~QtSerialLine() override { Close(); }

    void Apply(const LineSettings& s) override {
        static constexpr QSerialPort::Parity parities[] = {
            QSerialPort::NoParity, QSerialPort::EvenParity, QSerialPort::OddParity,
            QSerialPort::MarkParity, QSerialPort::SpaceParity};
        static constexpr QSerialPort::StopBits stops[] = {
            QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
        // A pseudo-terminal carries eight data bits whatever it is told; a
        // smaller character size is a setting it cannot take, not a failure.
        const auto dataBits = [&] {
            if (port_.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits)))
                return true;
            if (!isPseudoTerminal())
                return false;
            port_.clearError();
            return true;
        };
        const bool ok = port_.setBaudRate(s.baudRate) &&
                        port_.setParity(parities[static_cast<int>(s.parity)]) && dataBits() &&
                        port_.setStopBits(stops[static_cast<int>(s.stopBits)]) &&
                        port_.setFlowControl(QSerialPort::NoFlowControl);
        if (!ok)
            throw PortError(ErrorNumber::CouldNotSetCommState,
                            QStringLiteral("Could not set comm state (%1): %2")
                                .arg(s.Text(), port_.errorString()));
        baudRate_ = s.baudRate;
        // Qt writes its own flow control with every setting: put ours back.
        if (modemSet_)
            applyModemControl();
    }

    void ApplyModemControl(const ModemControl& modem) override {
        modem_ = modem;
        modemSet_ = true;
        applyModemControl();
    }

    void Write(const QByteArray& bytes) override {
        checkLine();
        if (port_.write(bytes) != bytes.size()) {
            failure_ = port_.errorString();
            failed_ = true;
            throw failed();
        }
        port_.flush();
        checkLine();
    }

    QByteArray Read(qint64 maxBytes) override {
        poll();
        return maxBytes > 0 ? port_.read(maxBytes) : port_.readAll();
    }

    qint64 Waiting() override {
        poll();
        return port_.bytesAvailable();
    }

    // In the port's own thread the wait is one wait of that thread's event
    // dispatcher: the port's notifier (a character came), any other event
    // (a click, a timer) or the end of the time ends it, and what came is
    // processed. Elsewhere it sleeps in the system until the device has a
    // byte or the time is up. A line that failed returns at once and
    // reports at the next read.
    void WaitForInput(int milliseconds) override {
        if (failed_ || !port_.isOpen() || port_.bytesAvailable() > 0)
            return;
        if (QThread::currentThread() == port_.thread() &&
            QAbstractEventDispatcher::instance() != nullptr) {
            QTimer bound;
            bound.setSingleShot(true);
            bound.setTimerType(Qt::PreciseTimer);
            bound.start(milliseconds);
            // An event processed now may close this line: nothing of it is
            // used after the wait.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            return;
        }
        port_.waitForReadyRead(milliseconds);
        if (port_.error() == QSerialPort::TimeoutError)
            port_.clearError();
    }

    // Discarding is harmless on a broken line, so it never fails.
    void DiscardInput() override {
        if (failed_ || !port_.isOpen())
            return;
        port_.clear(QSerialPort::Input);
        port_.readAll();
    }

    void Close() override {
        if (registered_) {
            devicesOpenHere().remove(device_);
            registered_ = false;
        }
        if (!port_.isOpen())
            return;
        if (!failed_) {
            // The instrument must hear a frame written just before the close.
            const qint64 lineMs = baudRate_ > 0 ? port_.bytesToWrite() * 10 * 1000 / baudRate_ : 0;
            QElapsedTimer spent;
            spent.start();
            while (port_.bytesToWrite() > 0 && spent.elapsed() < lineMs + CloseMarginMs)
                port_.waitForBytesWritten(50);
            tcdrain(port_.handle());
        }
        port_.close();
    }

private:
    // Qt offers one kind of flow control at a time; the control's value 3
    // asks for RTS/CTS and XON/XOFF together, so the terminal settings are
    // set directly. Whatever a line cannot take (a pseudo-terminal has no
    // modem lines) is left as it is: the control is used all the same.
    void applyModemControl() {
        const int fd = port_.handle();
        termios t{};
        if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
            const int h = static_cast<int>(modem_.handshaking);
            if (h & static_cast<int>(Handshaking::RTS))
                t.c_cflag |= CRTSCTS;
            else
                t.c_cflag &= ~CRTSCTS;
            if (h & static_cast<int>(Handshaking::XOnXOff))
                t.c_iflag |= IXON | IXOFF;
            else
                t.c_iflag &= ~(IXON | IXOFF);
            ::tcsetattr(fd, TCSANOW, &t);
        }
        if (!port_.setDataTerminalReady(modem_.dtrEnable))
            port_.clearError();
        if (!port_.setRequestToSend(modem_.rtsEnable))
            port_.clearError();
    }

    bool isPseudoTerminal() const {
        struct stat st {};
        if (::fstat(port_.handle(), &st) != 0 || !S_ISCHR(st.st_mode))
            return false;
        // The slave sides of the system's pseudo-terminals (/dev/pts).
        const unsigned int deviceMajor = major(st.st_rdev);
        return deviceMajor >= 136 && deviceMajor <= 143;
    }

    // A program that closes the device removes its lock a moment later; a
    // port refused for its lock is asked again briefly before it counts as
    // in use.
    bool openRetryingBriefly() {
        QElapsedTimer tried;
        tried.start();
        for (;;) {
            if (port_.open(QIODevice::ReadWrite))
                return true;
            if (port_.error() != QSerialPort::PermissionError || tried.elapsed() >= LockRetryMs)
                return false;
            QThread::msleep(10);
        }
    }

    // Takes in what the device holds without waiting for the event loop, so
    // that polling sees the same characters whether or not events ran.
    void poll() {
        checkLine();
        port_.waitForReadyRead(0);
        if (port_.error() == QSerialPort::TimeoutError)
            port_.clearError();
        checkLine();
    }

    // A line that failed once (hung up, unplugged) stays failed until closed.
    void checkLine() {
        const QSerialPort::SerialPortError error = port_.error();
        if (error == QSerialPort::ReadError || error == QSerialPort::WriteError ||
            error == QSerialPort::ResourceError || !port_.isOpen()) {
            if (!failed_)
                failure_ = port_.errorString();
            failed_ = true;
        }
        if (failed_)
            throw failed();
    }

    PortError failed() const {
        return PortError(
            ErrorNumber::LineFailed,
            QStringLiteral("The serial line %1 failed: %2").arg(port_.portName(), failure_));
    }

    PortError openError(const QString& devicePath) const {
        switch (port_.error()) {
        case QSerialPort::DeviceNotFoundError:
            return PortError(
                ErrorNumber::InvalidPortNumber,
                QStringLiteral("Invalid port number: there is no device %1").arg(devicePath));
        case QSerialPort::PermissionError: {
            // A device we may read and write but cannot open is held by
            // another program (its lock or its exclusive mode).
            const QByteArray path = QFile::encodeName(devicePath);
            if (::access(path.constData(), R_OK | W_OK) == 0)
                return PortError(ErrorNumber::PortAlreadyOpen, inUseText(devicePath));
            return PortError(
                ErrorNumber::HardwareNotAvailable,
                QStringLiteral("No permission to use %1: %2").arg(devicePath, port_.errorString()));
        }
        default:
            return PortError(
                ErrorNumber::HardwareNotAvailable,
                QStringLiteral("Cannot open %1: %2").arg(devicePath, port_.errorString()));
        }
    }

    QString device_;
    QSerialPort port_;
    int baudRate_ = 9600;
    ModemControl modem_;
    bool modemSet_ = false;
    bool failed_ = false;
    bool registered_ = false;
    QString failure_;
};

} // namespace

std::unique_ptr<Line> OpenDeviceLine(const QString& devicePath, const LineSettings& settings) {
    return std::make_unique<QtSerialLine>(devicePath, settings);
}

} // namespace serial
