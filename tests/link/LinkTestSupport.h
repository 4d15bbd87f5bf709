#pragma once

// Lines for the link's tests. A ScriptedLine answers each frame the program
// writes with the next canned reply, so a test states the instrument's exact
// characters; a SimulatorLine carries the frames to the simulator in-process.
// LinkTest opens the main window's port on one of them with a connected host
// whose address is "c".

#include "serial/SerialLine.h"
#include "simulator/InProcessLink.h"
#include "simulator/PtyServer.h"
#include "simulator/Simulator.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace linktest {

// What the test's instrument received and what it has queued for the host.
class ScriptedLine {
public:
    // The reply to the next frame the host completes (nothing when empty).
    void Reply(const QString& characters) { replies_.push_back(characters); }
    // Characters waiting on the line at once.
    void Arrive(const QString& characters) { incoming_ += characters.toLatin1(); }
    // Once the queued replies are used up, every further frame the host
    // completes gets this reply.
    void ReplyAlways(const QString& characters) { always_ = characters; }
    // From now on these characters arrive each time the given clock seconds
    // have passed since they last did (seen when the host looks at the line),
    // so a test paces the instrument on the program's clock, whatever the
    // machine's load.
    void ArriveEvery(double clockSeconds, const QString& characters);

    // Every complete frame the host wrote, each without its CR LF.
    QStringList Frames() const;
    QString Written() const { return QString::fromLatin1(written_); }
    int RepliesLeft() const { return static_cast<int>(replies_.size()); }
    void ClearWritten() { written_.clear(); }

    std::unique_ptr<serial::Line> Open();

private:
    friend class ScriptedLineEnd;
    void pace();
    QByteArray written_;
    QByteArray incoming_;
    std::deque<QString> replies_;
    QString always_;
    QString paced_;
    std::int64_t paceMs_ = 0;
    std::int64_t lastPacedMs_ = 0;
};

// The simulator in-process: each write reaches it, each read returns what it
// has answered by then (its delays pass at once).
class SimulatorLine {
public:
    explicit SimulatorLine(sim::Simulator& simulator) : link_(simulator) {}
    std::unique_ptr<serial::Line> Open();
    sim::InProcessLink& Link() { return link_; }

private:
    sim::InProcessLink link_;
};

// What crosses the pseudo-terminal between the program and the simulator,
// counted on both sides, so that a test may run the program's clock fast and
// still never race the machine's load: the clock stands still whenever the
// instrument owes the program something (it has heard less than the program
// wrote, has characters due that it has not sent, an answer held back, or
// has sent characters the program waits for and has not read). The
// program's bounds on answers and reports then pass only while the
// instrument is silent of its own accord (a fault, a hold, a wait on real
// time, a run's paced steps, a line that hung up). The program's lines open
// through Opener(); the simulator's server serves Peer().
class AnswerLedger {
public:
    explicit AnswerLedger(sim::Simulator& simulator) : simulator_(simulator), peer_(*this) {}
    AnswerLedger(const AnswerLedger&) = delete;
    AnswerLedger& operator=(const AnswerLedger&) = delete;

    sim::Peer& Peer() { return peer_; }
    // Opens every port's device as usual; the line of the device that
    // `simulatorDevice` names at the time is counted.
    serial::LineOpener Opener(std::function<QString()> simulatorDevice);
    // True while the instrument owes the program something. Nothing is owed
    // on a line the instrument hung up, until the program opens it again. An
    // answer owed for longer than a minute of real time is taken as never
    // coming: the clock runs on, and GaveUpWaiting() tells it (a case that
    // passes only so has raced real time after all).
    bool Owed();
    bool GaveUpWaiting() const { return gaveUp_; }
    // From now until the clock's next Reset.
    void HoldClockWhileOwed();

private:
    class CountedPeer final : public sim::Peer {
    public:
        explicit CountedPeer(AnswerLedger& ledger) : ledger_(ledger) {}
        void receive(std::string_view bytes, sim::TimePoint now) override;
        sim::Output takeDue(sim::TimePoint now) override;
        std::optional<sim::TimePoint> nextDue() const override;
        std::optional<sim::TimePoint> nextRealDeadline() const override;
        void setWakeUp(std::function<void()> wakeUp) override;
        void hangUp() override;

    private:
        AnswerLedger& ledger_;
    };
    friend class CountedLine;
    void settle(); // nothing owed of what crossed the line so far

    sim::Simulator& simulator_;
    CountedPeer peer_;
    std::atomic<long long> heard_{0}; // by the instrument
    std::atomic<long long> sent_{0};  // by the instrument
    long long written_ = 0;           // by the program (its GUI thread)
    long long read_ = 0;
    bool looked_ = false; // the program looked at the line since the clock's last reading
    int linesOpen_ = 0;
    std::atomic<bool> hungUp_{false}; // the instrument hung the line up since it opened
    bool gaveUp_ = false;
    std::optional<std::chrono::steady_clock::time_point> owedSince_;
};

// Base of the link's tests: resets the link's state and the clock, and opens
// the main window's port on a line made by OpenLine().
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens comPort on the line; the host "oHIc" (address "c") is connected.
    void OpenPort(std::function<std::unique_ptr<serial::Line>()> open);
    // Connects as the program does, on the port already open (simulator).
    void ConnectToSimulator();
    // Runs the program's clock fast: the bounded waits end at once.
    static void FastClock();

    // What the link wrote to the event log during the test.
    QString LogText() const;

    std::unique_ptr<serial::ScopedLineOpener> opener_;
    QTemporaryDir logFolder_;
};

class ScriptedLinkTest : public LinkTest {
protected:
    void SetUp() override;
    ScriptedLine line;
};

class SimulatorLinkTest : public LinkTest {
protected:
    void SetUp() override;
    sim::Simulator simulator{sim::Timing::Fast()};
    SimulatorLine line{simulator};
};

// The simulator on a pseudo-terminal, reached through the real serial
// control (port COM7 mapped to the pseudo-terminal).
class PtyLinkTest : public LinkTest {
protected:
    static constexpr int Port = 7;
    void SetUp() override;
    void TearDown() override;
    sim::Simulator simulator{sim::Timing::Fast()};
    AnswerLedger ledger{simulator};
    std::unique_ptr<sim::PtyServer> server;
};

// The host frames the simulator received, as raw text.
QStringList ReceivedFrames(const sim::Simulator& simulator);

// Fails the case when the simulator recorded a violation: a frame against the
// link's rules, a hold or an awaited request that lapsed. A case that expects
// one asserts it itself and then clears the simulator's logs.
void ExpectNoViolations(const sim::Simulator& simulator);

// Fails the case when the ledger took an owed answer as never coming: the
// case then passed only by a minute of real time.
void ExpectNoWaitGivenUp(const AnswerLedger& ledger);

// Sets the program's clock to `speed` once a condition holds (looked at
// every millisecond of the event loop), for instance fast (1000 times) from
// the moment a silent instrument's bound begins: it then passes quickly,
// while everything before that moment is waited for at the instrument's pace
// however busy the machine is.
class ClockSpeedWhen {
public:
    ClockSpeedWhen(std::function<bool()> condition, double speed);
    ClockSpeedWhen(const ClockSpeedWhen&) = delete;
    ClockSpeedWhen& operator=(const ClockSpeedWhen&) = delete;

private:
    QTimer timer_;
};

class FastClockWhen : public ClockSpeedWhen {
public:
    explicit FastClockWhen(std::function<bool()> condition)
        : ClockSpeedWhen(std::move(condition), 1000.0) {}
};

// The clock fast from the moment the simulator has received a frame of
// `frameType` (whose payload begins with `payloadPrefix`).
class FastClockOnceReceived : public FastClockWhen {
public:
    FastClockOnceReceived(const sim::Simulator& simulator, std::string frameType,
                          std::string payloadPrefix = {});
};

} // namespace linktest
