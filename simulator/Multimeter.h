#pragma once

// The bench multimeter of the read-head test (2400,n,7,2): each request "D"
// (no line end) is answered with one reply line ending in CR, such as
// "DC -1.234  V", or below 0.4 V "DC  350.0 mV". It reads the probed test
// point of a read-head fixture, or a voltage the test sets. Its faults are
// those a technician's meter shows: another function on the dial, an
// overload without digits, silence, replies broken up, run together, cut
// short or without their CR, noise on the line. Every member may be called
// from any thread.

#include "simulator/Peer.h"
#include "simulator/ReadHeadFixture.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace sim {

enum class MeterFunction { DCVolts, ACVolts, Ohms };

class Multimeter : public Peer {
public:
    // Without a fixture the meter shows the voltage set by setVolts().
    explicit Multimeter(std::shared_ptr<ReadHeadFixture> fixture = nullptr,
                        milliseconds replyDelay = milliseconds(0));

    // ---- the line's side
    void receive(std::string_view bytes, TimePoint now) override;
    Output takeDue(TimePoint now) override;
    std::optional<TimePoint> nextDue() const override;
    void setWakeUp(std::function<void()> wakeUp) override;
    void hangUp() override;

    // ---- what it shows
    void setVolts(double volts);
    void setFunction(MeterFunction function);
    // The next requests are answered with these texts as they stand (a CR is
    // added unless the meter sends none), one per request, before any
    // measured value.
    void queueReply(std::string text);
    // The reply line for a voltage as this meter writes it.
    static std::string ReplyFor(double volts, MeterFunction function = MeterFunction::DCVolts);

    // ---- faults
    struct Faults {
        int leadingNuls = 0;       // NULs before each reply
        bool shortReplies = false; // replies of 10 characters ("DC 1.234 V")
        bool noDigits = false;     // "DC  OL    V"
        int silentRequests = 0;    // this many further requests go unanswered
        bool silent = false;       // no request is answered
        bool split = false;        // each reply in two pieces, a moment apart
        bool twoAtOnce = false;    // each request answered twice in one piece
        bool noise = false;        // a short line of noise before each reply
        bool noCR = false;         // replies never end
    };
    void setFaults(const Faults& faults);
    Faults faults() const;

    // ---- what happened
    int requests() const;
    std::string received() const;
    void clearLogs();

private:
    std::string measuredReply() const;
    void wake();

    mutable std::mutex mutex_;
    std::shared_ptr<ReadHeadFixture> fixture_;
    milliseconds replyDelay_;
    double volts_ = 0;
    MeterFunction function_ = MeterFunction::DCVolts;
    std::deque<std::string> queued_;
    Faults faults_;
    struct Pending {
        TimePoint due;
        std::string bytes;
    };
    std::deque<Pending> pending_;
    std::function<void()> wakeUp_;
    int requests_ = 0;
    std::string received_;
};

} // namespace sim
