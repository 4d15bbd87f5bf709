#pragma once

// The microplate and the read head as the simulated instrument sees them:
// per well a glow and the flash an injection sets off, per row a drifting
// dark current and dark count rate, and the detector's limits (dead time,
// counter capacity, current full scale). Readings are drawn from it as the
// photomultiplier would give them; with noise off they are the exact
// expected values, so a test can compute what the program must show.

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A place the read head can read: row 'A'-'H' with column 1-12 a well,
// column 0 the row's dark position; 'X' and 'T' outside the plate.
struct PlatePosition {
    char row = 'A';
    int column = 0;

    bool isWell() const { return row >= 'A' && row <= 'H' && column >= 1 && column <= 12; }
    bool operator<(const PlatePosition& other) const {
        return row != other.row ? row < other.row : column < other.column;
    }
    bool operator==(const PlatePosition& other) const = default;
    // "A05", "H00", "X00".
    std::string label() const;
};

struct WellLight {
    double glow = 0;           // true counts per second, steady
    double flashAmplitude = 0; // true counts per second just after a dispense
    double flashDecay = 2.0;   // seconds for the flash to fall to 1/e
};

struct DetectorConstants {
    double deadTime = 2.0e-8;          // τ, seconds (parameter 19's factory value)
    double stitchingRatio = 2.5e8;     // counts per second per unit of current (record 21's)
    double counterCapacity = 16777215; // counts one reading can hold; beyond it "Over"
    double currentFullScale = 999997;  // units; above it "Over"
    double currentNoise = 0.0005;      // σ of a current reading, units
    double presenceWithPlate = 2600;   // presence sensor reading, plate in
    double presenceWithoutPlate = 40;  // presence sensor reading, no plate
};

// What one reading gave: its text in the report and its value.
struct Reading {
    std::string text; // "1234", "0.0123", "Over"
    double value = 0;
};

class Plate {
public:
    Plate();

    // Presets: "dark", "uniform", "flash", "gradient", "none" (no plate);
    // false for an unknown name.
    bool usePreset(std::string_view name);
    // A plate file: lines "B7 12000" or "B7 12000 5e6 2.5" (well, glow,
    // flash amplitude, flash decay in seconds); "#" begins a comment. Throws
    // std::runtime_error naming the line that cannot be read.
    void loadFile(const std::string& path);
    static std::vector<std::string> PresetNames();

    bool present() const { return present_; }
    void setPresent(bool present) { present_ = present; }
    void setWell(PlatePosition well, WellLight light);
    WellLight well(PlatePosition well) const;

    DetectorConstants& detector() { return detector_; }
    const DetectorConstants& detector() const { return detector_; }

    // Randomness: seeded, or none at all (exact expected values, no spikes).
    void seed(std::uint64_t seed);
    void setNoise(bool on) { noise_ = on; }
    bool noise() const { return noise_; }
    // The rows' dark current and dark count rate drift during a run unless
    // switched off (a test that needs them steady).
    void setDarkDrift(bool on) { darkDrift_ = on; }
    // Probability that a count reading is a spike of 5-50 times its mean.
    void setSpikeProbability(double p) { spikeProbability_ = p; }
    // The n-th count reading (0 the first) taken at this position is a spike
    // of this factor, noise or not.
    void scriptSpike(PlatePosition at, int ordinal, double factor);
    // The read head's test light at T0 (counts per second).
    void setFixtureRate(double rate) { fixtureRate_ = rate; }

    // True count rate at a position, `seconds` after the run started.
    double rate(PlatePosition at, double seconds) const;
    double darkCurrent(char row, double seconds) const;
    double darkCountRate(char row, double seconds) const;
    // Expected values (noise off) of one reading.
    double expectedCounts(double rate, double readSeconds) const;
    double expectedCurrent(char row, double rate, double seconds) const;

    // A dispense into a well at this moment starts its flash.
    void dispensed(PlatePosition at, double seconds);
    // Forgets the dispenses and the count of readings (a new run).
    void newRun();

    // One reading of `readSeconds` starting `seconds` after the run started.
    // `lit` false: the optics are not where the mode needs them, so only the
    // dark light reaches the detector.
    Reading counts(PlatePosition at, double seconds, double readSeconds, bool lit);
    Reading current(PlatePosition at, double seconds, double readSeconds, bool lit);
    Reading presence(double seconds);

private:
    double lightAt(PlatePosition at, double seconds, bool lit) const;

    bool present_ = true;
    std::map<PlatePosition, WellLight> wells_;
    std::map<PlatePosition, double> dispensedAt_;
    std::map<PlatePosition, int> countReadings_;
    std::map<std::pair<PlatePosition, int>, double> scriptedSpikes_;
    DetectorConstants detector_;
    bool noise_ = true;
    bool darkDrift_ = true;
    double spikeProbability_ = 0.0;
    double fixtureRate_ = 50000;
    std::mt19937_64 random_;
};

} // namespace sim
