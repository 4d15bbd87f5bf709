/*
 * Answers each "D" it receives with a meter reading. receive() chooses the reply text, applies the
 * faults and queues the result with its due time; takeDue() hands it over once that time has come.
 * One mutex guards the settings, queues and logs, and the wake-up callback is called with the
 * mutex released.
 */
#include "simulator/Multimeter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {
namespace {

// A piece of a split reply follows the first after this much real time, so
// that the program's reads see them apart.
constexpr milliseconds SplitGap{30};
// Below this the meter changes to its millivolt range.
constexpr double MillivoltRange = 0.4;

} // namespace

Multimeter::Multimeter(std::shared_ptr<ReadHeadFixture> fixture, milliseconds replyDelay)
    : fixture_(std::move(fixture)), replyDelay_(replyDelay) {}

// Examples: -1.234 gives "DC -1.234  V" and 0.35 gives "DC  350.0 mV". For Ohms the number is
// shown without its sign and without scaling.
std::string Multimeter::ReplyFor(double volts, MeterFunction function) {
    char text[64];
    const char sign = volts < 0 ? '-' : ' ';
    const char* prefix = function == MeterFunction::ACVolts ? "AC" : "DC";
    if (function == MeterFunction::Ohms)
        std::snprintf(text, sizeof text, "OHM %7.3f  K", std::fabs(volts));
    else if (std::fabs(volts) < MillivoltRange)
        std::snprintf(text, sizeof text, "%s %c%5.1f mV", prefix, sign, std::fabs(volts) * 1000);
    else
        std::snprintf(text, sizeof text, "%s %c%.3f  V", prefix, sign, std::fabs(volts));
    return text;
}

// The caller must hold mutex_; locking it again here would deadlock. A fixture takes precedence
// over volts_, and noDigits over shortReplies.
std::string Multimeter::measuredReply() const {
    const double volts = fixture_ ? fixture_->probeVolts() : volts_;
    if (faults_.noDigits)
        return "DC  OL    V";
    if (faults_.shortReplies) {
        char text[32];
        std::snprintf(text, sizeof text, "DC%c%.3f V", volts < 0 ? '-' : ' ', std::fabs(volts));
        // 1.234 fills the 10 characters exactly as "DC 1.234 V", while -12.345 loses its unit and
        // becomes "DC-12.345 ".
        return std::string(text).substr(0, 10);
    }
    return ReplyFor(volts, function_);
}

void Multimeter::receive(std::string_view bytes, TimePoint now) {
    std::lock_guard lock(mutex_);
    received_.append(bytes);
    for (const char c : bytes) {
        if (c != 'D')
            continue;
        // Counted before the silence faults, so requests() includes the unanswered ones.
        ++requests_;
        if (faults_.silent)
            continue;
        if (faults_.silentRequests > 0) {
            --faults_.silentRequests;
            continue;
        }
        std::string reply;
        if (!queued_.empty()) {
            reply = queued_.front();
            queued_.pop_front();
        } else {
            reply = measuredReply();
        }
        // The order of these steps matters: the CR goes on before the doubling, so both copies
        // carry one, and the noise is inserted last, so it precedes the NULs.
        if (!faults_.noCR)
            reply += '\r';
        reply.insert(0, static_cast<std::size_t>(faults_.leadingNuls), '\0');
        if (faults_.noise)
            reply.insert(0, "#~\x7f\r");
        if (faults_.twoAtOnce)
            reply += reply;
        const TimePoint due = now + replyDelay_;
        if (faults_.split && reply.size() > 1) {
            // "DC -1.234  V" with its CR has 13 characters and splits into 6 and 7: "DC -1." now
            // and the rest 30 ms later.
            const std::size_t half = reply.size() / 2;
            pending_.push_back({due, reply.substr(0, half)});
            pending_.push_back({due + SplitGap, reply.substr(half)});
        } else {
            pending_.push_back({due, std::move(reply)});
        }
    }
}

Output Multimeter::takeDue(TimePoint now) {
    std::lock_guard lock(mutex_);
    Output output;
    // Only the front is tested, so replies leave in the order of their requests even when a later
    // entry has an earlier due time.
    while (!pending_.empty() && pending_.front().due <= now) {
        output.bytes += pending_.front().bytes;
        pending_.pop_front();
        // The pieces of a split reply reach the program in separate reads.
        if (faults_.split)
            break;
    }
    return output;
}

std::optional<TimePoint> Multimeter::nextDue() const {
    std::lock_guard lock(mutex_);
    if (pending_.empty())
        return std::nullopt;
    return pending_.front().due;
}

void Multimeter::setWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(mutex_);
    wakeUp_ = std::move(wakeUp);
}

// Pending replies, settings and logs all outlive a hang-up.
void Multimeter::hangUp() {}

void Multimeter::wake() {
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(mutex_);
        // The callback is copied under the lock and called outside it, so that it can call back
        // into the meter without a deadlock.
        wakeUp = wakeUp_;
    }
    if (wakeUp)
        wakeUp();
}

// Replies already pending keep their text, since the voltage is read when the request arrives.
void Multimeter::setVolts(double volts) {
    std::lock_guard lock(mutex_);
    volts_ = volts;
}

void Multimeter::setFunction(MeterFunction function) {
    std::lock_guard lock(mutex_);
    function_ = function;
}

void Multimeter::queueReply(std::string text) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(text));
}

// The inner block releases the mutex before wake(), which locks it again.
void Multimeter::setFaults(const Faults& faults) {
    {
        std::lock_guard lock(mutex_);
        faults_ = faults;
    }
    wake();
}

Multimeter::Faults Multimeter::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

int Multimeter::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string Multimeter::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// Replies pending or queued by the test are left in place.
void Multimeter::clearLogs() {
    std::lock_guard lock(mutex_);
    requests_ = 0;
    received_.clear();
}

} // namespace sim
