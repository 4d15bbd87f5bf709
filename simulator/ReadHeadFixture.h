#pragma once

// The test fixture in which a technician adjusts a read head: its power, its
// light source (off, low, on), the two potentiometers (R19 sets the low
// voltage at TP3, R6 the high voltage at TP2) and the multimeter's probe.
// The instrument reads the read head at position T0 and the bench
// multimeter reads the probed test point, so both simulated devices share
// one fixture. Every member may be called from any thread.
//
// The read head answers as a real one would, smoothly enough for a test to
// work out what it should see: the photon count rate rises with TP2 towards
// a plateau, the current rises with TP3, the light off leaves the dark
// values, and the readings drift slightly after the light was switched.

#include <mutex>

namespace sim {

enum class FixtureLight { Off, Low, On };
enum class TestPoint { None, TP2, TP3 };

class ReadHeadFixture {
public:
    // Voltages over the potentiometers' travel (position 0 to 1).
    static constexpr double LowestTP3 = 0.2;
    static constexpr double HighestTP3 = 2.5;
    static constexpr double LowestTP2 = 0.3;
    static constexpr double HighestTP2 = 1.0;
    // The read head's response.
    static constexpr double PlateauRate = 150000; // counts per second, light on
    static constexpr double Threshold = 0.45;     // TP2 volts below which it counts nothing
    static constexpr double Knee = 0.1;           // volts over which it nears its plateau
    static constexpr double DarkRate = 40;        // counts per second, light off
    static constexpr double CurrentPerVolt = 0.04;
    static constexpr double DarkCurrent = 0.0005;
    static constexpr double LowLightFactor = 0.2;
    static constexpr double DriftLimit = 0.002;   // fraction the readings creep up by
    static constexpr double DriftReadings = 20.0; // readings over which they creep

    // ---- the technician's hand
    void setPower(bool on);
    void setLight(FixtureLight light);
    void setProbe(TestPoint point);
    // Potentiometer positions, clamped to 0-1.
    void turnR19(double position);
    void turnR6(double position);
    // Turns the potentiometer until its test point shows these volts (as far
    // as its travel goes).
    void setTP3(double volts);
    void setTP2(double volts);

    bool power() const;
    FixtureLight light() const;
    TestPoint probe() const;
    double tp3() const;
    double tp2() const;
    // What the multimeter's probe sees: 0 without power or off the test points.
    double probeVolts() const;

    // ---- the instrument at T0: one reading each
    double countRate();
    double current();
    // Both without drift and without counting as a reading.
    double steadyCountRate() const;
    double steadyCurrent() const;

private:
    double litFactor() const;
    double drift();

    mutable std::mutex mutex_;
    bool power_ = true;
    FixtureLight light_ = FixtureLight::Off;
    TestPoint probe_ = TestPoint::TP3;
    double r19_ = 0.5;
    double r6_ = 0.5;
    int readingsSinceLight_ = 0;
};

} // namespace sim
