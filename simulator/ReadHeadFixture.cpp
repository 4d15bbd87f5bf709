/*
 * Computes what a read head would show from a few stored settings: potentiometer positions become
 * voltages, voltages and light become steady readings, and drift() scales those for each reading
 * taken. One non-recursive mutex guards the settings, so a method that needs another locking
 * method calls it before taking the lock itself.
 */
#include "simulator/ReadHeadFixture.h"

#include <algorithm>
#include <cmath>

namespace sim {

void ReadHeadFixture::setPower(bool on) {
    std::lock_guard lock(mutex_);
    power_ = on;
}

void ReadHeadFixture::setLight(FixtureLight light) {
    std::lock_guard lock(mutex_);
    // Setting the same light again does not restart the drift.
    if (light != light_)
        readingsSinceLight_ = 0;
    light_ = light;
}

void ReadHeadFixture::setProbe(TestPoint point) {
    std::lock_guard lock(mutex_);
    probe_ = point;
}

void ReadHeadFixture::turnR19(double position) {
    std::lock_guard lock(mutex_);
    r19_ = std::clamp(position, 0.0, 1.0);
}

void ReadHeadFixture::turnR6(double position) {
    std::lock_guard lock(mutex_);
    r6_ = std::clamp(position, 0.0, 1.0);
}

void ReadHeadFixture::setTP3(double volts) {
    // Inverts tp3(): 1.35 V gives (1.35 - 0.2) / 2.3 = 0.5. A request for 3 V is clamped to
    // position 1, which shows 2.5 V.
    turnR19((volts - LowestTP3) / (HighestTP3 - LowestTP3));
}

void ReadHeadFixture::setTP2(double volts) {
    turnR6((volts - LowestTP2) / (HighestTP2 - LowestTP2));
}

bool ReadHeadFixture::power() const {
    std::lock_guard lock(mutex_);
    return power_;
}

FixtureLight ReadHeadFixture::light() const {
    std::lock_guard lock(mutex_);
    return light_;
}

TestPoint ReadHeadFixture::probe() const {
    std::lock_guard lock(mutex_);
    return probe_;
}

double ReadHeadFixture::tp3() const {
    std::lock_guard lock(mutex_);
    // The position survives a power cut, so the voltage comes back with the power.
    return power_ ? LowestTP3 + (HighestTP3 - LowestTP3) * r19_ : 0;
}

double ReadHeadFixture::tp2() const {
    std::lock_guard lock(mutex_);
    return power_ ? LowestTP2 + (HighestTP2 - LowestTP2) * r6_ : 0;
}

double ReadHeadFixture::probeVolts() const {
    switch (probe()) {
    case TestPoint::TP2:
        return tp2();
    case TestPoint::TP3:
        return tp3();
    case TestPoint::None:
        break;
    }
    return 0;
}

// Takes no lock: the caller must already hold the mutex.
double ReadHeadFixture::litFactor() const {
    if (!power_)
        return 0;
    switch (light_) {
    case FixtureLight::On:
        return 1;
    case FixtureLight::Low:
        return LowLightFactor;
    case FixtureLight::Off:
        break;
    }
    return 0;
}

double ReadHeadFixture::steadyCountRate() const {
    const double volts = tp2();
    std::lock_guard lock(mutex_);
    if (!power_)
        return 0;
    // One Knee above the threshold, at 0.55 V, the gain is 1 - 1/e, about 0.632; with the light on
    // that makes about 94,860 counts per second, dark rate included.
    const double gain = volts <= Threshold ? 0 : 1 - std::exp(-(volts - Threshold) / Knee);
    return DarkRate + PlateauRate * gain * litFactor();
}

double ReadHeadFixture::steadyCurrent() const {
    const double volts = tp3();
    std::lock_guard lock(mutex_);
    if (!power_)
        return 0;
    // The power may come on between tp3() and the lock, leaving volts at 0; max() then keeps the
    // lit part from going negative.
    return DarkCurrent + CurrentPerVolt * std::max(0.0, volts - LowestTP3) * litFactor();
}

double ReadHeadFixture::drift() {
    std::lock_guard lock(mutex_);
    // The lamp and the photomultiplier settle over some twenty readings.
    const double settled = 1 - std::exp(-readingsSinceLight_++ / DriftReadings);
    return 1 + DriftLimit * settled;
}

double ReadHeadFixture::countRate() {
    const double rate = steadyCountRate();
    return rate * drift();
}

double ReadHeadFixture::current() {
    const double value = steadyCurrent();
    return value * drift();
}

} // namespace sim
