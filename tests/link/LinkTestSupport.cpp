#include "LinkTestSupport.h"

#include "core/frmMain.h"
#include "core/modLog.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "serial/CommControl.h"
#include "serial/PortMap.h"

namespace linktest {

class ScriptedLineEnd final : public serial::Line {
public:
    explicit ScriptedLineEnd(ScriptedLine& line) : line_(line) {}
    void Apply(const serial::LineSettings&) override {}
    void Write(const QByteArray& bytes) override {
        line_.written_ += bytes;
        if (!bytes.endsWith("\r\n"))
            return;
        if (!line_.replies_.empty()) {
            line_.incoming_ += line_.replies_.front().toLatin1();
            line_.replies_.pop_front();
        } else {
            line_.incoming_ += line_.always_.toLatin1();
        }
    }
    QByteArray Read(qint64 maxBytes) override {
        line_.pace();
        const QByteArray taken = maxBytes > 0 ? line_.incoming_.left(maxBytes) : line_.incoming_;
        line_.incoming_.remove(0, taken.size());
        return taken;
    }
    qint64 Waiting() override {
        line_.pace();
        return line_.incoming_.size();
    }
    void DiscardInput() override { line_.incoming_.clear(); }
    void Close() override {}

private:
    ScriptedLine& line_;
};

void ScriptedLine::ArriveEvery(double clockSeconds, const QString& characters) {
    paced_ = characters;
    paceMs_ = static_cast<std::int64_t>(clockSeconds * 1000.0);
    lastPacedMs_ = basic::Clock::ElapsedMilliseconds();
}

void ScriptedLine::pace() {
    if (paced_.isEmpty())
        return;
    const std::int64_t now = basic::Clock::ElapsedMilliseconds();
    if (now - lastPacedMs_ < paceMs_)
        return;
    incoming_ += paced_.toLatin1();
    lastPacedMs_ = now;
}

QStringList ScriptedLine::Frames() const {
    QStringList frames = Written().split(QStringLiteral("\r\n"));
    frames.removeLast(); // what follows the last CR LF
    return frames;
}

std::unique_ptr<serial::Line> ScriptedLine::Open() {
    return std::make_unique<ScriptedLineEnd>(*this);
}

namespace {

class SimulatorLineEnd final : public serial::Line {
public:
    explicit SimulatorLineEnd(sim::InProcessLink& link) : link_(link) {}
    void Apply(const serial::LineSettings&) override {}
    void Write(const QByteArray& bytes) override { link_.write(bytes.toStdString()); }
    QByteArray Read(qint64) override {
        QByteArray all = pending_ + QByteArray::fromStdString(link_.readAll());
        pending_.clear();
        return all;
    }
    qint64 Waiting() override {
        pending_ += QByteArray::fromStdString(link_.readAll());
        return pending_.size();
    }
    void DiscardInput() override {
        link_.readAll();
        pending_.clear();
    }
    void Close() override {}

private:
    sim::InProcessLink& link_;
    QByteArray pending_;
};

} // namespace

std::unique_ptr<serial::Line> SimulatorLine::Open() {
    return std::make_unique<SimulatorLineEnd>(link_);
}

void LinkTest::SetUp() {
    basic::Clock::Reset();
    ASSERT_TRUE(logFolder_.isValid());
    modLog::LogPath = logFolder_.filePath(QStringLiteral("Corvida.txt"));
    modQlon::Connected = false;
    modQlon::ReceiveBuffer.clear();
    modQlon::LastCommandTime = {};
    modQlon::SerialNumber.clear();
    modQlon::HostId = QStringLiteral("oHIc");
    modQlon::EnsureHostId();
    // Texts of the test's own: the link does not load its block over them.
    modQlon::sWarningNoneOfThe = QStringLiteral("Warning: none of the");
    modQlon::sCannotEjectMechanismStuck = QStringLiteral("Cannot eject: the mechanism is stuck.");
    modQlon::sCannotEjectRequestStatus = QStringLiteral("Cannot eject, REQUEST status:");
}

QString LinkTest::LogText() const {
    QFile log(modLog::LogPath);
    return log.open(QIODevice::ReadOnly) ? QString::fromLatin1(log.readAll()) : QString();
}

void LinkTest::TearDown() {
    modLog::LogPath.clear();
    MainWindow().comPort.SetPortOpen(false);
    opener_.reset();
    serial::PortMap::ClearDevices();
    basic::Clock::Reset();
}

void LinkTest::OpenPort(std::function<std::unique_ptr<serial::Line>()> open) {
    opener_ = std::make_unique<serial::ScopedLineOpener>(
        [open](int, const serial::LineSettings&) { return open(); });
    serial::CommControl& port = MainWindow().comPort;
    port.SetSettings(QStringLiteral("9600,n,8,1"));
    port.SetPortOpen(true);
    modQlon::Connected = true;
}

void LinkTest::ConnectToSimulator() {
    modQlon::WriteFrameUnstamped(QStringLiteral("Connect to me!"), QStringLiteral("A3"),
                                 QStringLiteral("1903") + modQlon::HostId +
                                     basic::Hex(basic::LocalUnixSeconds(basic::Clock::Now())));
    QString payload;
    ASSERT_EQ(modQlon::ReceiveFrame(payload), QStringLiteral("A2"));
    modQlon::FlushInput();
    modQlon::Connected = true;
}

void LinkTest::FastClock() {
    basic::Clock::SetSpeed(1000.0);
}

void ScriptedLinkTest::SetUp() {
    LinkTest::SetUp();
    OpenPort([this] { return line.Open(); });
}

void SimulatorLinkTest::SetUp() {
    LinkTest::SetUp();
    OpenPort([this] { return line.Open(); });
    ConnectToSimulator();
    simulator.clearLogs();
}

void PtyLinkTest::SetUp() {
    LinkTest::SetUp();
    server = std::make_unique<sim::PtyServer>(simulator);
    serial::PortMap::SetDevice(Port, QString::fromStdString(server->devicePath()));
    serial::CommControl& port = MainWindow().comPort;
    port.SetCommPort(Port);
    port.SetSettings(QStringLiteral("9600,n,8,1"));
    port.SetPortOpen(true);
    ConnectToSimulator();
    simulator.clearLogs();
}

void PtyLinkTest::TearDown() {
    LinkTest::TearDown();
    MainWindow().comPort.SetCommPort(1);
    server.reset();
}

QStringList ReceivedFrames(const sim::Simulator& simulator) {
    QStringList frames;
    for (const sim::ReceivedFrame& frame : simulator.received())
        frames << QString::fromStdString(frame.frame.raw);
    return frames;
}

ClockSpeedWhen::ClockSpeedWhen(std::function<bool()> condition, double speed) {
    QObject::connect(&timer_, &QTimer::timeout, [this, condition = std::move(condition), speed] {
        if (!condition())
            return;
        basic::Clock::SetSpeed(speed);
        timer_.stop();
    });
    timer_.start(1);
}

FastClockOnceReceived::FastClockOnceReceived(const sim::Simulator& simulator, std::string frameType,
                                             std::string payloadPrefix)
    : FastClockWhen(
          [&simulator, type = std::move(frameType), prefix = std::move(payloadPrefix)] {
              for (const sim::ReceivedFrame& frame : simulator.received())
                  if (frame.frame.type == type &&
                      frame.frame.payload.compare(0, prefix.size(), prefix) == 0)
                      return true;
              return false;
          }) {}

} // namespace linktest
