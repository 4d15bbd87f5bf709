#pragma once

// The microplate and the read head as the simulated instrument sees them:
// per well a glow and the flash an injection sets off, per row a drifting
// dark current and dark count rate, and the detector's limits (dead time,
// counter capacity, current full scale). Readings are drawn from it as the
// photomultiplier would give them; with noise off they are the exact
// expected values, so a test can compute what the program must show.

#include "simulator/ParameterStore.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class ReadHeadFixture;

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

// A steady light source in every well, read through optics whose line-up
// with the well follows the read head's and the tray's calibrations
// (parameters 14 and 15): the light peaks where both sit at the true centre
// and falls off as a round bell around it. The source may brighten or dim
// slowly as the instrument's time passes (its reagent warming up or being
// used up).
struct LightSource {
    double peakRate = 1.0e7;    // true counts per second at the centre
    double head = 411;          // parameter 14 at the centre
    double tray = 906;          // parameter 15 at the centre
    double width = 15;          // calibration units to the bell's e^-1/2 point
    double changePerMinute = 0; // relative change per minute (0.05 brightens 5 %)
};

struct DetectorConstants {
    double deadTime = 2.0e-8;          // τ, seconds (parameter 19's factory value)
    double stitchingRatio = 2.5e8;     // counts per second per unit of current (record 21's)
    double counterCapacity = 16777215; // counts one reading can hold; beyond it "Over"
    double currentFullScale = 999997;  // units; above it "Over"
    // A current reading's noise grows with the light, as a photomultiplier's
    // does: σ = currentNoise × the light's current + currentNoiseFloor.
    double currentNoise = 0.002;       // fraction of the light's current
    double currentNoiseFloor = 2.0e-6; // units, with or without light
    double presenceWithPlate = 2600;   // presence sensor reading, plate in
    double presenceWithoutPlate = 40;  // presence sensor reading, no plate
};

// The 3-hole Beacon reference plate: B2, D2 and F2 lit in one column, B2
// the brightest, the rest of the plate dark. When the read head is off
// centre some of a lit hole's light reaches its neighbours: B1 as the tray
// offset (parameter 15) falls below the value that centres the head, B3 as
// it rises above it; A2 as the head offset (parameter 14) rises above its
// centring value, G2 as it falls below. The spill grows by `spillPerStep` of
// the lit hole's light per step off centre, up to `spillSteps` steps, so
// within that range B2 stays over ten times B1 + B3 and twenty times F2.
//
// The holes are bright enough for the calibrations they serve: D2 and F2 far
// apart in count rate, so that the dead time shows in their counts, and F2's
// current well above the detector's noise; B2 still counts over twenty times
// F2 through the dead time (about 35 times at 20 ns).
struct BeaconLayout {
    int column = 2;
    double b2 = 1.2e7; // true counts per second
    double d2 = 5.0e6;
    double f2 = 3.0e5;
    // The offsets that centre the read head over the holes: a new
    // instrument's own. A misplaced Beacon has them far from what the
    // instrument holds.
    int trayOffset = FactoryTrayOffset;
    int headOffset = FactoryHeadOffset;
    double spillPerStep = 0.0012;
    int spillSteps = 50;
};

// What one reading gave: its text in the report and its value.
struct Reading {
    std::string text; // "1234", "0.0123", "Over"
    double value = 0;
};

class Plate {
public:
    Plate();

    // Presets: "dark", "uniform", "flash", "gradient", "beacon" (centred
    // where the factory offsets put the read head), "beacon-misplaced"
    // (centred 80 steps off on both axes), "none" (no
    // plate), "light-source" (a steady light source, LightSource's defaults)
    // and "light-source-dim" (the same a thousand times dimmer); false for an
    // unknown name.
    bool usePreset(std::string_view name);
    // A plate file: lines "B7 12000" or "B7 12000 5e6 2.5" (well, glow,
    // flash amplitude, flash decay in seconds); "#" begins a comment. Throws
    // std::runtime_error naming the line that cannot be read.
    void loadFile(const std::string& path);
    static std::vector<std::string> PresetNames();

    // The Beacon in the tray (noise and detector kept); a layout whose
    // offsets are far from the instrument's is a misplaced Beacon.
    void useBeacon(const BeaconLayout& layout = {});
    const std::optional<BeaconLayout>& beacon() const { return beacon_; }
    // Moves the Beacon so that these offsets centre the read head.
    void placeBeacon(int trayOffset, int headOffset);

    bool present() const { return present_; }
    void setPresent(bool present) { present_ = present; }
    void setWell(PlatePosition well, WellLight light);
    WellLight well(PlatePosition well) const;

    // The steady light source that lights every well instead of its glow
    // (none: the wells' own light).
    void setLightSource(std::optional<LightSource> source) { lightSource_ = source; }
    const std::optional<LightSource>& lightSource() const { return lightSource_; }
    // Where the optics stand for the run about to start: the head and tray
    // offsets of parameters 14 and 15 (the Beacon's spill and the light
    // source's brightness follow them).
    void setOptics(double head, double tray) {
        opticsHead_ = head;
        opticsTray_ = tray;
    }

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
    // A read-head fixture at T0 instead: its read head gives every count and
    // current read there (shared with the bench multimeter).
    void setReadHeadFixture(std::shared_ptr<ReadHeadFixture> fixture) {
        readHeadFixture_ = std::move(fixture);
    }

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
    void ranUntil(double seconds);
    double beaconSpill(PlatePosition at) const;

    bool present_ = true;
    std::map<PlatePosition, WellLight> wells_;
    std::optional<BeaconLayout> beacon_;
    std::map<PlatePosition, double> dispensedAt_;
    std::map<PlatePosition, int> countReadings_;
    std::map<std::pair<PlatePosition, int>, double> scriptedSpikes_;
    DetectorConstants detector_;
    bool noise_ = true;
    bool darkDrift_ = true;
    double spikeProbability_ = 0.0;
    double fixtureRate_ = 50000;
    std::shared_ptr<ReadHeadFixture> readHeadFixture_;
    std::mt19937_64 random_;
    std::optional<LightSource> lightSource_;
    double opticsHead_ = 0;
    double opticsTray_ = 0;
    // The instrument's time the light source has been read over: the
    // earlier runs' together, and the run under way so far.
    double earlierRunsSeconds_ = 0;
    double thisRunSeconds_ = 0;
};

} // namespace sim
