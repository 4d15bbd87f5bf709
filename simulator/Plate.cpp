/*
 * Computes what a simulated photomultiplier reads at a plate position, as counts or as current. A
 * preset, a plate file or a Beacon layout first sets up the wells; for a well, counts() and
 * current() then take the light from lightAt(), add the row's dark level, apply the detector's
 * limits and draw noise. Times are seconds since the start of a run, so newRun() has to come
 * between runs to drop dispense times and reading ordinals. Noisy readings draw from one shared
 * random generator, so their order affects the values.
 */
#include "simulator/Plate.h"

#include "simulator/ReadHeadFixture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sim {
namespace {

constexpr char Rows[] = "ABCDEFGH";

// How far the misplaced Beacon lies from centring the read head, in steps
// on both axes: beyond what the automatic centring may walk.
constexpr int MisplacedBeaconSteps = 80;

// The rows' dark light: a little more towards the back of the plate, and a
// slow drift over a run as the photomultiplier warms (small beside a lit
// Beacon hole's current over the minute between a row's dark and lit
// readings).
constexpr double DarkCurrentBase = 0.010;    // units
constexpr double DarkCurrentPerRow = 0.0005; // units
constexpr double DarkCurrentDrift = 0.00001; // units per minute
constexpr double DarkCountRateBase = 15;     // counts per second
constexpr double DarkCountRatePerRow = 1;    // counts per second
constexpr double DarkCountRateDrift = 0.5;   // counts per second per minute

// Prints nine decimals and then strips trailing zeros. The fixed format has a point, which stops
// the stripping, so 1000 becomes "1000." and then "1000", and 0.0105 keeps its four decimals.
std::string Decimal(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 9);
    std::string text(buffer, result.ptr);
    while (text.size() > 1 && text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// Accepts "B7" and "B07" alike. The pointer test turns away leftovers such as "B7x", and isWell()
// turns away column 0 and columns from 13 upwards.
std::optional<PlatePosition> ParseWell(const std::string& text) {
    if (text.size() < 2 || text.size() > 3 || text[0] < 'A' || text[0] > 'H')
        return std::nullopt;
    int column = 0;
    const auto result = std::from_chars(text.data() + 1, text.data() + text.size(), column);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    PlatePosition well{text[0], column};
    if (!well.isWell())
        return std::nullopt;
    return well;
}

} // namespace

std::string PlatePosition::label() const {
    std::string text(1, row);
    if (column < 10)
        text += '0';
    return text + std::to_string(column);
}

Plate::Plate() : random_(1) {
    usePreset("flash");
}

std::vector<std::string> Plate::PresetNames() {
    return {"dark", "uniform", "flash", "gradient", "beacon", "beacon-misplaced", "none",
            "light-source", "light-source-dim"};
}

void Plate::useBeacon(const BeaconLayout& layout) {
    wells_.clear();
    for (char row : std::string_view(Rows))
        for (int column = 1; column <= 12; ++column)
            wells_[{row, column}] = WellLight{};
    wells_[{'B', layout.column}].glow = layout.b2;
    wells_[{'D', layout.column}].glow = layout.d2;
    wells_[{'F', layout.column}].glow = layout.f2;
    beacon_ = layout;
    lightSource_.reset();
    present_ = true;
}

void Plate::placeBeacon(int trayOffset, int headOffset) {
    if (!beacon_)
        useBeacon();
    beacon_->trayOffset = trayOffset;
    beacon_->headOffset = headOffset;
}

// Gives a dark neighbour its share of a lit hole's light. With the default layout and the tray at
// 907, tray is -10, so B1 gains 1.2e7 × 0.0012 × 10 = 144000 counts per second and B3 nothing;
// beyond 50 steps the gain stays at 720000.
double Plate::beaconSpill(PlatePosition at) const {
    if (!beacon_ || !at.isWell())
        return 0;
    const BeaconLayout& b = *beacon_;
    const auto spill = [&b](double source, int stepsOff) {
        return stepsOff <= 0 ? 0.0 : source * b.spillPerStep * std::min(stepsOff, b.spillSteps);
    };
    const int tray = static_cast<int>(std::lround(opticsTray_)) - b.trayOffset;
    const int head = static_cast<int>(std::lround(opticsHead_)) - b.headOffset;
    if (at.row == 'B' && at.column == b.column - 1)
        return spill(b.b2, -tray);
    if (at.row == 'B' && at.column == b.column + 1)
        return spill(b.b2, tray);
    if (at.row == 'A' && at.column == b.column)
        return spill(b.b2, head);
    if (at.row == 'G' && at.column == b.column)
        return spill(b.f2, -head);
    return 0;
}

// The wells are built in a local map and moved in at the end, so an unknown name returns false
// with the plate unchanged.
bool Plate::usePreset(std::string_view name) {
    if (name == "beacon" || name == "beacon-misplaced") {
        BeaconLayout layout;
        if (name == "beacon-misplaced") {
            layout.trayOffset += MisplacedBeaconSteps;
            layout.headOffset -= MisplacedBeaconSteps;
        }
        useBeacon(layout);
        return true;
    }
    if (name == "light-source" || name == "light-source-dim") {
        // The dark preset replaces the wells and clears a Beacon or an older source, so it must
        // run before the new source is set.
        usePreset("dark");
        LightSource source;
        if (name == "light-source-dim")
            source.peakRate /= 1000;
        lightSource_ = source;
        earlierRunsSeconds_ = thisRunSeconds_ = 0;
        return true;
    }
    std::map<PlatePosition, WellLight> wells;
    bool present = true;
    for (char row : std::string_view(Rows))
        for (int column = 1; column <= 12; ++column) {
            WellLight light;
            if (name == "dark" || name == "none") {
                light.glow = 0;
            } else if (name == "uniform") {
                light.glow = 10000;
            } else if (name == "flash") {
                // A weak glow, and a flash on injection that differs across the plate.
                light.glow = 200 + 50 * (row - 'A') + 10 * column;
                light.flashAmplitude = 2.0e7 * (1 + (row - 'A')) / 8.0;
                light.flashDecay = 1.5;
            } else if (name == "gradient") {
                // Column 1 dark, then each column ten times brighter, up to 1e11
                // counts per second: low currents, the dead-time correction, the
                // count-rate limit and over-range in one run.
                light.glow = column == 1 ? 0 : std::pow(10.0, column - 1);
            } else {
                return false;
            }
            wells[{row, column}] = light;
        }
    present = name != "none";
    wells_ = std::move(wells);
    beacon_.reset();
    present_ = present;
    lightSource_.reset();
    return true;
}

// Wells the file does not list are dark, and a well listed twice takes its later line. The local
// map replaces wells_ after the last line has passed, so a file that throws leaves the plate as it
// was.
void Plate::loadFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read the plate file " + path);
    std::map<PlatePosition, WellLight> wells;
    for (char row : std::string_view(Rows))
        for (int column = 1; column <= 12; ++column)
            wells[{row, column}] = WellLight{};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (const std::size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::string well;
        if (!(fields >> well))
            continue;
        const auto position = ParseWell(well);
        WellLight light;
        if (!position || !(fields >> light.glow) || light.glow < 0)
            throw std::runtime_error(path + ":" + std::to_string(number) +
                                     ": expected a well (A1-H12) and its glow");
        if (fields >> light.flashAmplitude) {
            // The decay must be above zero because lightAt() divides by it.
            if (!(fields >> light.flashDecay) || light.flashDecay <= 0 || light.flashAmplitude < 0)
                throw std::runtime_error(path + ":" + std::to_string(number) +
                                         ": a flash needs its amplitude and decay (seconds)");
        }
        std::string extra;
        if (fields >> extra)
            throw std::runtime_error(path + ":" + std::to_string(number) + ": unexpected " + extra);
        wells[*position] = light;
    }
    wells_ = std::move(wells);
    beacon_.reset();
    present_ = true;
    lightSource_.reset();
}

void Plate::setWell(PlatePosition well, WellLight light) {
    wells_[well] = light;
}

WellLight Plate::well(PlatePosition well) const {
    const auto found = wells_.find(well);
    return found == wells_.end() ? WellLight{} : found->second;
}

void Plate::seed(std::uint64_t seed) {
    random_.seed(seed);
}

// The entry outlives newRun(), which restarts the ordinals, so the spike returns in each later run
// that reaches that reading.
void Plate::scriptSpike(PlatePosition at, int ordinal, double factor) {
    scriptedSpikes_[{at, ordinal}] = factor;
}

// Positions outside rows A to H get row A's value. Row H ten minutes into a run gives 0.010 +
// 0.0035 + 0.0001 = 0.0136 units.
double Plate::darkCurrent(char row, double seconds) const {
    const int r = row >= 'A' && row <= 'H' ? row - 'A' : 0;
    return DarkCurrentBase + DarkCurrentPerRow * r +
           (darkDrift_ ? DarkCurrentDrift * seconds / 60.0 : 0.0);
}

double Plate::darkCountRate(char row, double seconds) const {
    const int r = row >= 'A' && row <= 'H' ? row - 'A' : 0;
    return DarkCountRateBase + DarkCountRatePerRow * r +
           (darkDrift_ ? DarkCountRateDrift * seconds / 60.0 : 0.0);
}

// The order of the cases matters: unlit optics see nothing, 'T' gives its light even with no
// plate, and a light source replaces the wells' own glow, spill and flashes.
double Plate::lightAt(PlatePosition at, double seconds, bool lit) const {
    if (!lit)
        return 0;
    if (at.row == 'T')
        return fixtureRate_;
    if (!present_ || !at.isWell())
        return 0;
    if (lightSource_) {
        const LightSource& source = *lightSource_;
        const double dh = opticsHead_ - source.head;
        const double dt = opticsTray_ - source.tray;
        const double bell = std::exp(-(dh * dh + dt * dt) / (2 * source.width * source.width));
        // Earlier runs count too, so the source keeps ageing across runs. The max() below stops a
        // dimming source at zero: at -0.05 per minute it is dark after 20 minutes.
        const double minutes = (earlierRunsSeconds_ + seconds) / 60.0;
        return source.peakRate * bell * std::max(0.0, 1 + source.changePerMinute * minutes);
    }
    const WellLight light = well(at);
    double rate = light.glow + beaconSpill(at);
    if (const auto found = dispensedAt_.find(at); found != dispensedAt_.end()) {
        const double since = seconds - found->second;
        // A reading centred before the dispense must not see the flash; a negative time would make
        // the exponential grow above the amplitude.
        if (since >= 0)
            rate += light.flashAmplitude * std::exp(-since / light.flashDecay);
    }
    return rate;
}

double Plate::rate(PlatePosition at, double seconds) const {
    return lightAt(at, seconds, true) + darkCountRate(at.row, seconds);
}

double Plate::expectedCounts(double rate, double readSeconds) const {
    return rate * readSeconds / (1 + rate * detector_.deadTime);
}

double Plate::expectedCurrent(char row, double rate, double seconds) const {
    return darkCurrent(row, seconds) + rate / detector_.stitchingRatio;
}

void Plate::dispensed(PlatePosition at, double seconds) {
    dispensedAt_[at] = seconds;
}

// Takes the maximum so that readings out of time order, or at overlapping times, are not counted
// twice.
void Plate::ranUntil(double seconds) {
    thisRunSeconds_ = std::max(thisRunSeconds_, seconds);
}

void Plate::newRun() {
    earlierRunsSeconds_ += thisRunSeconds_;
    thisRunSeconds_ = 0;
    dispensedAt_.clear();
    countReadings_.clear();
}

Reading Plate::counts(PlatePosition at, double seconds, double readSeconds, bool lit) {
    ranUntil(seconds + readSeconds);
    // Light that changes during the reading is taken at its midpoint instead of being integrated.
    const double middle = seconds + readSeconds / 2;
    const bool fixture = at.row == 'T' && readHeadFixture_;
    const double light = fixture ? readHeadFixture_->countRate()
                                 : lightAt(at, middle, lit) + darkCountRate(at.row, middle);
    const double mean = expectedCounts(light, readSeconds);
    double value = std::round(mean);
    // Advances for spikes and "Over" readings as well, so scripted ordinals count readings taken,
    // starting at 0.
    const int ordinal = countReadings_[at]++;
    if (const auto spike = scriptedSpikes_.find({at, ordinal}); spike != scriptedSpikes_.end()) {
        value = std::round(mean * spike->second);
    } else if (noise_) {
        if (spikeProbability_ > 0 &&
            std::uniform_real_distribution<double>(0, 1)(random_) < spikeProbability_) {
            value = std::round(mean * std::uniform_real_distribution<double>(5, 50)(random_));
        } else if (mean > 1e9) {
            // Beyond the counter in any case; a normal draw saves the time.
            value = std::round(std::normal_distribution<double>(mean, std::sqrt(mean))(random_));
        } else if (mean > 0) {
            // poisson_distribution needs a mean above zero; with no light at all the value stays
            // at 0.
            value = static_cast<double>(std::poisson_distribution<long long>(mean)(random_));
        }
    }
    if (value > detector_.counterCapacity)
        return {"Over", value};
    return {Decimal(value), value};
}

Reading Plate::current(PlatePosition at, double seconds, double readSeconds, bool lit) {
    ranUntil(seconds + readSeconds);
    const double middle = seconds + readSeconds / 2;
    const bool fixture = at.row == 'T' && readHeadFixture_;
    const double light = fixture ? 0.0 : lightAt(at, middle, lit);
    double value = fixture ? readHeadFixture_->current() : expectedCurrent(at.row, light, middle);
    if (noise_) {
        // A fixture's current has no separate light part, so its whole magnitude scales the noise.
        // For a well at 1.2e7 counts per second, σ is 0.002 × 0.048 + 2.0e-6 = 9.8e-5 units.
        const double lightCurrent = fixture ? std::fabs(value) : light / detector_.stitchingRatio;
        const double sigma = detector_.currentNoise * lightCurrent + detector_.currentNoiseFloor;
        value += std::normal_distribution<double>(0, sigma)(random_);
    }
    if (value > detector_.currentFullScale)
        return {"Over", value};
    return {Decimal(value), value};
}

Reading Plate::presence(double) {
    double value = present_ ? detector_.presenceWithPlate : detector_.presenceWithoutPlate;
    // The noise has a spread of a fiftieth of the reading: 52 around 2600 with a plate, 0.8 around
    // 40 without.
    if (noise_)
        value = std::round(value + std::normal_distribution<double>(0, value / 50)(random_));
    return {Decimal(value), value};
}

} // namespace sim
