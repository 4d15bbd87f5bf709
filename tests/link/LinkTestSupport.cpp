/*
 * Puts test-controlled lines behind the program's serial port and sets the link's global state up
 * and back around each case. A port opens through an installed opener, which returns a scripted
 * line, an in-process simulator line or a real device line to a pseudo-terminal. The line objects
 * hold only references to the script, simulator link or ledger, so the port has to be closed
 * before those go. For the pseudo-terminal, the ledger compares character counts from both ends
 * and lets the program's clock stand still while an answer is outstanding. The simulator fixtures
 * first connect, then clear the simulator's logs, so a case sees only its own traffic.
 */
#include "LinkTestSupport.h"

#include "core/frmMain.h"
#include "core/modLog.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "serial/CommControl.h"
#include "serial/PortMap.h"
#include "serial/QtSerialLine.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace linktest {

// The port's end of a script. Replies, waiting input and the record of writes live in the
// ScriptedLine, so closing and reopening the port continues the same script.
class ScriptedLineEnd final : public serial::Line {
public:
    explicit ScriptedLineEnd(ScriptedLine& line) : line_(line) {}
    void Apply(const serial::LineSettings&) override {}
    void Write(const QByteArray& bytes) override {
        line_.written_ += bytes;
        // Only a write that itself ends in CR LF draws a reply. A frame written in pieces is
        // answered once, after its last piece.
        if (!bytes.endsWith("\r\n"))
            return;
        // Queued replies go out first, one for each finished write; once they are used up, always_
        // answers, and an empty always_ means silence.
        if (!line_.replies_.empty()) {
            line_.incoming_ += line_.replies_.front().toLatin1();
            line_.replies_.pop_front();
        } else {
            line_.incoming_ += line_.always_.toLatin1();
        }
    }
    QByteArray Read(qint64 maxBytes) override {
        line_.pace();
        // A limit of zero or less takes everything waiting; otherwise the rest stays for the next
        // read.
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

// The interval is in seconds of the program's clock, and the first batch is due one full interval
// after this call: 0.5 gives 500 ms.
void ScriptedLine::ArriveEvery(double clockSeconds, const QString& characters) {
    paced_ = characters;
    paceMs_ = static_cast<std::int64_t>(clockSeconds * 1000.0);
    lastPacedMs_ = basic::Clock::ElapsedMilliseconds();
}

// Characters arrive only when the port is polled, at most one batch a poll, and missed intervals
// are not made up. With a 500 ms interval and a first poll at 1700 ms, one batch arrives and the
// next is due at 2200 ms.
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
    // "a\r\nb\r\n" splits into "a", "b" and an empty rest. Even an empty record splits into one
    // empty string, so there is always a last element to remove.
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
    // The limit is ignored: a read takes everything, with the characters Waiting already fetched
    // put first to keep their order.
    QByteArray Read(qint64) override {
        QByteArray all = pending_ + QByteArray::fromStdString(link_.readAll());
        pending_.clear();
        return all;
    }
    qint64 Waiting() override {
        // Counting means draining the link, so the characters are kept in pending_ for the next
        // Read.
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

// A log that cannot be opened, such as one not written yet, reads as empty text.
QString LinkTest::LogText() const {
    QFile log(modLog::LogPath);
    return log.open(QIODevice::ReadOnly) ? QString::fromLatin1(log.readAll()) : QString();
}

void LinkTest::TearDown() {
    modLog::LogPath.clear();
    // Closed while the line's owner still exists: the fixture's own members are destroyed only
    // after TearDown.
    MainWindow().comPort.SetPortOpen(false);
    opener_.reset();
    serial::PortMap::ClearDevices();
    basic::Clock::Reset();
}

// The opener ignores port number and settings and returns whatever open makes. Connected is set
// without any exchange of frames; a case that tests connecting has to clear it again.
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
    // A failed assertion leaves this function at once, so neither the flush nor the assignment
    // below happens.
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
    // Drops the connect exchange from the logs, so that counts of frames start at zero for the
    // case.
    simulator.clearLogs();
}

// ---- AnswerLedger

class CountedLine final : public serial::Line {
public:
    // Whatever crossed the line before it opened is no longer owed.
    CountedLine(std::unique_ptr<serial::Line> line, AnswerLedger& ledger)
        : line_(std::move(line)), ledger_(ledger) {
        ++ledger_.linesOpen_;
        ledger_.settle();
    }
    ~CountedLine() override { closed(); }
    void Apply(const serial::LineSettings& settings) override { line_->Apply(settings); }
    void ApplyModemControl(const serial::ModemControl& modem) override {
        line_->ApplyModemControl(modem);
    }
    void Write(const QByteArray& bytes) override {
        // Counted after the write, so a write that throws does not leave characters that the
        // ledger waits for.
        line_->Write(bytes);
        ledger_.written_ += bytes.size();
    }
    QByteArray Read(qint64 maxBytes) override {
        ledger_.looked_ = true;
        QByteArray bytes = line_->Read(maxBytes);
        // Capped because settle may already have counted characters still on their way. With 10
        // sent and settled as read, reading those 10 leaves 10, not 20, so 5 sent later still show
        // as owed.
        ledger_.read_ = std::min(ledger_.read_ + bytes.size(), ledger_.sent_.load());
        return bytes;
    }
    qint64 Waiting() override {
        ledger_.looked_ = true;
        return line_->Waiting();
    }
    void WaitForInput(int milliseconds) override {
        ledger_.looked_ = true;
        line_->WaitForInput(milliseconds);
    }
    void DiscardInput() override {
        // What is thrown away (on the line and in the device) counts as read.
        line_->DiscardInput();
        ledger_.read_ = ledger_.sent_.load();
    }
    void Close() override {
        line_->Close();
        closed();
    }

private:
    // Reached from both Close and the destructor; the flag lets each line lower the count once.
    void closed() {
        if (open_) {
            open_ = false;
            --ledger_.linesOpen_;
        }
    }
    std::unique_ptr<serial::Line> line_;
    AnswerLedger& ledger_;
    bool open_ = true;
};

serial::LineOpener AnswerLedger::Opener(std::function<QString()> simulatorDevice) {
    return [this, simulatorDevice = std::move(simulatorDevice)](
               int commPort, const serial::LineSettings& settings) -> std::unique_ptr<serial::Line> {
        const QString device = serial::PortMap::DevicePath(commPort);
        std::unique_ptr<serial::Line> line = serial::OpenDeviceLine(device, settings);
        // The path is asked for at each opening, since the server may have gone by then. Lines to
        // other devices are handed over uncounted and do not hold the clock.
        if (device != simulatorDevice())
            return line;
        return std::make_unique<CountedLine>(std::move(line), *this);
    };
}

// Makes both ends' counts equal, so nothing is outstanding, and clears the hang-up so that the new
// line can be owed answers.
void AnswerLedger::settle() {
    written_ = heard_.load();
    read_ = sent_.load();
    hungUp_ = false;
}

// Tells whether the clock should stand still, for at most one minute of real time per unbroken
// debt. Each call changes state: it uses up looked_ and starts or ends the measured wait, so an
// extra call for information would disturb the result.
bool AnswerLedger::Owed() {
    bool owed = false;
    if (linesOpen_ > 0 && !hungUp_) {
        // Characters due later are owed too (an answer held back), except
        // during a run, whose paced steps are the instrument's own silence.
        // Characters sent and not read yet are owed only while the program
        // waits on the line (it looked at it since the clock's last reading):
        // what it leaves unread while it waits for something else is not.
        const bool waitingOnTheLine = std::exchange(looked_, false);
        const long long sent = sent_.load();
        const sim::TimePoint now = sim::Clock::now();
        const std::optional<sim::TimePoint> due = simulator_.nextDue();
        // With 20 characters written and 12 heard, an answer is owed. Output due in two seconds is
        // owed too, but during a run only once its time has come.
        owed = heard_.load() < written_ || (waitingOnTheLine && sent > read_) ||
               (due && (*due <= now || !simulator_.runInProgress(now)));
    }
    if (!owed) {
        owedSince_.reset();
        return false;
    }
    // Measured on the real clock, because the program's clock is standing still and would not
    // reach the limit.
    const auto now = std::chrono::steady_clock::now();
    if (!owedSince_)
        owedSince_ = now;
    if (now - *owedSince_ < std::chrono::minutes(1))
        return true;
    // Stays set when the debt is later cleared, so ExpectNoWaitGivenUp can fail the case at its
    // end. owedSince_ is kept as well, so the clock runs on until nothing is owed.
    gaveUp_ = true;
    // Shared by all ledgers in the process, so the message is printed once, while gaveUp_ belongs
    // to one ledger.
    static bool told = false;
    if (!told) {
        told = true;
        const std::optional<sim::TimePoint> due = simulator_.nextDue();
        std::fprintf(stderr,
                     "The instrument has owed an answer for a minute (heard %lld of %lld "
                     "characters written, %lld of %lld sent read, %s due): the clock runs on.\n",
                     heard_.load(), written_, read_, sent_.load(), due ? "characters" : "nothing");
    }
    return false;
}

void AnswerLedger::HoldClockWhileOwed() {
    // The condition captures this ledger, so the clock must not call it after the ledger is gone.
    basic::Clock::SetStandStillWhile([this] { return Owed(); });
}

void AnswerLedger::CountedPeer::receive(std::string_view bytes, sim::TimePoint now) {
    // Handed over before being counted: when heard_ catches up with written_, the simulator has
    // already taken the characters in and nextDue can show the answer. The other order would leave
    // a moment in which nothing seems owed.
    ledger_.simulator_.receive(bytes, now);
    ledger_.heard_ += static_cast<long long>(bytes.size());
}

sim::Output AnswerLedger::CountedPeer::takeDue(sim::TimePoint now) {
    sim::Output output = ledger_.simulator_.takeDue(now);
    ledger_.sent_ += static_cast<long long>(output.bytes.size());
    // From here on nothing is owed until a newly opened line settles the ledger.
    if (output.hangUp)
        ledger_.hungUp_ = true;
    return output;
}

std::optional<sim::TimePoint> AnswerLedger::CountedPeer::nextDue() const {
    return ledger_.simulator_.nextDue();
}

std::optional<sim::TimePoint> AnswerLedger::CountedPeer::nextRealDeadline() const {
    return ledger_.simulator_.nextRealDeadline();
}

void AnswerLedger::CountedPeer::setWakeUp(std::function<void()> wakeUp) {
    ledger_.simulator_.setWakeUp(std::move(wakeUp));
}

void AnswerLedger::CountedPeer::hangUp() {
    ledger_.simulator_.hangUp();
}

// ---- PtyLinkTest

void PtyLinkTest::SetUp() {
    LinkTest::SetUp();
    server = std::make_unique<sim::PtyServer>(ledger.Peer());
    opener_ = std::make_unique<serial::ScopedLineOpener>(ledger.Opener(
        [this] { return server ? QString::fromStdString(server->devicePath()) : QString(); }));
    // The opener compares this mapped path with the server's own; they must be equal for the line
    // to be counted.
    serial::PortMap::SetDevice(Port, QString::fromStdString(server->devicePath()));
    serial::CommControl& port = MainWindow().comPort;
    port.SetCommPort(Port);
    port.SetSettings(QStringLiteral("9600,n,8,1"));
    port.SetPortOpen(true);
    // The connection's answers are waited for however busy the machine is;
    // the case itself starts with the clock as LinkTest leaves it.
    ledger.HoldClockWhileOwed();
    ConnectToSimulator();
    // The reset comes only after the connect exchange, which needs the clock held.
    basic::Clock::Reset();
    simulator.clearLogs();
}

void PtyLinkTest::TearDown() {
    // The base TearDown closes the port, and the server goes last, so its device exists until
    // then. The port number is put back because the main window is shared between cases.
    ExpectNoWaitGivenUp(ledger);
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

void ExpectNoViolations(const sim::Simulator& simulator) {
    // Gathers the violations first, so that one failure lists them together.
    std::string seen;
    for (const std::string& violation : simulator.violations())
        seen += "\n  " + violation;
    EXPECT_TRUE(seen.empty()) << "the simulator recorded:" << seen;
}

void ExpectNoWaitGivenUp(const AnswerLedger& ledger) {
    EXPECT_FALSE(ledger.GaveUpWaiting())
        << "an answer owed was taken as never coming after a minute of real time";
}

ClockSpeedWhen::ClockSpeedWhen(std::function<bool()> condition, double speed) {
    // Polled by a timer, so the condition is checked only while events are processed. The first
    // time it holds, the speed changes and polling stops; the speed is not put back here.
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
              // Searches the whole record at each poll, so a frame received before this object was
              // made also counts unless the logs were cleared. An empty prefix matches any
              // payload; a payload shorter than the prefix does not match.
              for (const sim::ReceivedFrame& frame : simulator.received())
                  if (frame.frame.type == type &&
                      frame.frame.payload.compare(0, prefix.size(), prefix) == 0)
                      return true;
              return false;
          }) {}

} // namespace linktest
