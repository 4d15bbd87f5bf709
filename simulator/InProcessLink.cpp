#include "simulator/InProcessLink.h"

namespace sim {

// The link's clock starts at an arbitrary point well after the clock's
// epoch, so that "nothing happened yet" (a default time point) lies behind it.
InProcessLink::InProcessLink(Simulator& simulator)
    : simulator_(simulator), now_(TimePoint{} + std::chrono::hours(24)) {}

void InProcessLink::write(std::string_view characters) {
    if (!hungUp_)
        simulator_.receive(characters, now_);
}

std::string InProcessLink::read() {
    if (hungUp_)
        return {};
    Output output = simulator_.takeDue(now_);
    hungUp_ = output.hangUp;
    return output.bytes;
}

std::string InProcessLink::readAll() {
    // A recipe that repeats for ever (with pauses) runs for ever, as on the
    // instrument; a day of its time is as far as one read goes.
    const TimePoint horizon = now_ + std::chrono::hours(24);
    std::string all = read();
    while (!hungUp_) {
        const auto due = simulator_.nextDue();
        if (!due || *due > horizon)
            break;
        if (*due > now_)
            now_ = *due;
        all += read();
    }
    return all;
}

void InProcessLink::advance(Duration by) {
    now_ += by;
}

} // namespace sim
