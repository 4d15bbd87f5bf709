// The plate model's readings: exact expected values with noise off (what the
// program's dead-time correction and stitching must give back), the limits,
// and noise that is seeded and statistically sound.

#include "RunTesting.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace sim;
using namespace simtest;

namespace {

// With the noise off a reading equals its expected value, so the tests below can compare exactly.
// The "dark" preset comes first, so the light a test adds with setWell stands on dark alone.
Plate QuietPlate() {
    Plate plate;
    plate.usePreset("dark");
    plate.setNoise(false);
    return plate;
}

// The expected count is the true rate times the time, divided by 1 + rate * tau, the loss of a
// counter that is blind for tau after a pulse. At lambda 1e7 and 0.1 s, leaving the small dark
// rate aside, 1e6 photons read as 833333 with tau 2e-8 and as 666667 with 5e-8.
TEST(PlateValues, CountsAreTheDeadTimeReducedMean) {
    for (const double tau : {2.0e-8, 5.0e-8})
        for (const double lambda : {10.0, 1.0e3, 1.0e5, 1.0e6, 1.0e7, 1.0e8}) {
            Plate plate = QuietPlate();
            plate.detector().deadTime = tau;
            plate.setWell({'D', 4}, {lambda, 0, 1});
            const double t = 0.1;
            const Reading r = plate.counts({'D', 4}, 0, t, true);
            // The dark rate drifts with time, so it is taken at the middle of the reading, here
            // 0.05 s after a start at 0.
            const double rate = lambda + plate.darkCountRate('D', t / 2);
            EXPECT_EQ(r.text, std::to_string(std::llround(rate * t / (1 + rate * tau))))
                << "lambda " << lambda << " tau " << tau;
        }
}

TEST(PlateValues, BeyondTheCounterOrFullScaleIsOver) {
    Plate plate = QuietPlate();
    // At this rate the dead time holds the counter near its ceiling of 1 / deadTime, about 4.8e7
    // counts a second. A full second therefore overflows, while a tenth of a second gives the
    // 4.8e6 that still fit.
    plate.setWell({'A', 1}, {1.0e11, 0, 1});
    EXPECT_EQ(plate.counts({'A', 1}, 0, 1.0, true).text, "Over");
    EXPECT_NE(plate.counts({'A', 1}, 0, 0.1, true).text, "Over") << "4.8e6 counts fit";
    // The well's current is 1e11 / 2.5e8 = 400, so a full scale lowered to 100 is exceeded.
    plate.detector().currentFullScale = 100;
    EXPECT_EQ(plate.current({'A', 1}, 0, 1.0, true).text, "Over");
}

TEST(PlateValues, CurrentIsDarkPlusRateOverTheStitchingRatio) {
    Plate plate = QuietPlate();
    plate.setWell({'C', 7}, {5.0e8, 0, 1});
    const Reading r = plate.current({'C', 7}, 10, 1.0, true);
    // The light adds 5e8 / 2.5e8 = 2 to the dark current. A reading of 1 s begun at 10 s takes its
    // dark at 10.5 s.
    EXPECT_NEAR(std::stod(r.text), plate.darkCurrent('C', 10.5) + 5.0e8 / 2.5e8, 1e-9);
    const Reading dark = plate.current({'C', 0}, 10, 1.0, true);
    EXPECT_NEAR(std::stod(dark.text), plate.darkCurrent('C', 10.5), 1e-9);
    EXPECT_GT(plate.darkCurrent('C', 600), plate.darkCurrent('C', 0)) << "the dark drifts";
}

TEST(PlateValues, TheMeanOfManyReadingsIsTheExpectedOne) {
    Plate plate;
    plate.usePreset("dark");
    plate.seed(42);
    plate.setWell({'B', 2}, {1.0e4, 0, 1});
    // The readings all start at 0 and last 0.1 s, so they share one dark rate, that of 0.05 s, and
    // one mean.
    const double mean = plate.expectedCounts(1.0e4 + plate.darkCountRate('B', 0.05), 0.1);
    double sum = 0;
    for (int k = 0; k < 1000; ++k)
        sum += plate.counts({'B', 2}, 0, 0.1, true).value;
    // Counts scatter by the square root of their mean, and the average of 1000 by that over the
    // root of 1000. With a mean near 1000 the three standard errors allowed come to about 3
    // counts. The fixed seed makes the outcome repeatable.
    EXPECT_NEAR(sum / 1000, mean, 3 * std::sqrt(mean / 1000));
}

// A current's noise grows with its light, as a photomultiplier's does: a
// bright well's readings spread by their fraction of its light's current, a
// dark position's only by the small floor.
TEST(PlateValues, CurrentNoiseGrowsWithTheLight) {
    Plate plate;
    plate.usePreset("dark");
    // Drift would be one more source of change in the current, and the spread measured here must
    // come from the noise alone.
    plate.setDarkDrift(false);
    plate.seed(7);
    plate.setWell({'C', 7}, {5.0e8, 0, 1});
    const DetectorConstants& d = plate.detector();
    const auto spread = [&plate](PlatePosition at) {
        double sum = 0;
        double squares = 0;
        constexpr int n = 2000;
        for (int k = 0; k < n; ++k) {
            const double x = plate.current(at, 0, 1.0, true).value;
            sum += x;
            squares += x * x;
        }
        // The sample standard deviation, from the running sums of the values and their squares,
        // with n - 1 because the mean is estimated from the same values.
        return std::sqrt((squares - sum * sum / n) / (n - 1));
    };
    // The two parts add linearly: the light's current of 2 times its noise fraction, plus the
    // floor. With 2000 readings the spread itself is uncertain by under 2 %, so the 10 % allowed
    // below is ample.
    const double lit = d.currentNoise * 5.0e8 / d.stitchingRatio + d.currentNoiseFloor;
    EXPECT_NEAR(spread({'C', 7}), lit, 0.1 * lit);
    EXPECT_NEAR(spread({'C', 0}), d.currentNoiseFloor, 0.1 * d.currentNoiseFloor);
}

// The Beacon lies where a new instrument's offsets (tray 917, head 405) put
// the read head: nothing spills into B1, B3, A2 or G2 there, one step off it
// does; the misplaced Beacon lies 80 steps off on both axes. B2 counts over
// twenty times F2 through the dead time, as the automatic centring checks.
TEST(PlateValues, TheBeaconIsCentredWhereTheFactoryOffsetsPutTheHead) {
    Plate plate = QuietPlate();
    plate.usePreset("beacon");
    const PlatePosition neighbours[] = {{'B', 1}, {'B', 3}, {'A', 2}, {'G', 2}};
    plate.setOptics(FactoryHeadOffset, FactoryTrayOffset);
    for (const PlatePosition at : neighbours)
        EXPECT_EQ(plate.rate(at, 0), plate.darkCountRate(at.row, 0)) << at.label();
    // A single tray step beyond the factory offset is enough for B3 to pick up its bright
    // neighbour's light.
    plate.setOptics(FactoryHeadOffset, FactoryTrayOffset + 1);
    EXPECT_GT(plate.rate({'B', 3}, 0), 1000.0);
    const BeaconLayout& beacon = *plate.beacon();
    // The dead time takes a larger share from the brighter well, so the ratio of 20 has to hold
    // between expected counts, not merely between the two rates.
    EXPECT_GE(plate.expectedCounts(beacon.b2, 1.0), 20 * plate.expectedCounts(beacon.f2, 1.0));
    plate.usePreset("beacon-misplaced");
    EXPECT_EQ(plate.beacon()->trayOffset, 917 + 80);
    EXPECT_EQ(plate.beacon()->headOffset, 405 - 80);
}

TEST(PlateValues, AScriptedSpike) {
    Plate plate = QuietPlate();
    plate.setWell({'E', 5}, {1.0e4, 0, 1});
    // The index counts from zero: 2 is the third reading of the well, and 20 is the factor on its
    // value. The readings before and after it stay as they were.
    plate.scriptSpike({'E', 5}, 2, 20);
    std::vector<double> values;
    for (int k = 0; k < 4; ++k)
        values.push_back(plate.counts({'E', 5}, 0, 0.1, true).value);
    EXPECT_EQ(values[0], values[1]);
    // The tolerance leaves room for whole counts: half a count of rounding in values[0] becomes 10
    // once multiplied by 20.
    EXPECT_NEAR(values[2], values[0] * 20, 20);
    EXPECT_EQ(values[3], values[0]);
}

TEST(PlateValues, PresenceHighWithAPlateLowWithout) {
    Plate plate = QuietPlate();
    EXPECT_EQ(plate.presence(0).text, "2600");
    plate.usePreset("none");
    EXPECT_FALSE(plate.present());
    EXPECT_EQ(plate.presence(0).text, "40");
}

TEST(PlateValues, TheGradientSpansDarkToFarAboveTheLowCurrentLimit) {
    Plate plate = QuietPlate();
    ASSERT_TRUE(plate.usePreset("gradient"));
    EXPECT_EQ(plate.well({'A', 1}).glow, 0);
    // Light divided by the stitching ratio is current, so this is the glow that gives a current of
    // 3: 7.5e8 at a ratio of 2.5e8.
    const double lowCurrentLimit = 3 * plate.detector().stitchingRatio;
    EXPECT_LT(plate.well({'A', 2}).glow, lowCurrentLimit);
    EXPECT_GT(plate.well({'A', 12}).glow, 100 * lowCurrentLimit);
    EXPECT_FALSE(plate.usePreset("sparkly"));
}

TEST(PlateValues, APlateFile) {
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / "corvida-plate-test.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // loadFile opens the path. B7 gives a glow alone, C1 all three values.
    std::ofstream(path) << "# glow, then flash amplitude and decay\nB7 12000\nC1 5 2e6 2.5\n";
    Plate plate;
    plate.loadFile(path.string());
    EXPECT_EQ(plate.well({'B', 7}).glow, 12000);
    EXPECT_EQ(plate.well({'C', 1}).flashAmplitude, 2e6);
    EXPECT_EQ(plate.well({'A', 1}).glow, 0);
    std::ofstream(path) << "B7 12000\nZ9 1\n";
    try {
        plate.loadFile(path.string());
        ADD_FAILURE() << "a bad line was read";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(":2:"), std::string::npos) << error.what();
    }
    fs::remove(path);
}

// Two runs with the same seed send the same frames; another seed differs.
std::string RunWithSeed(std::uint64_t seed) {
    // A new simulator for each call, so that nothing but the seed can differ between two runs.
    Simulator simulator(SteppedTiming());
    InProcessLink link(simulator);
    Connect(simulator, link);
    simulator.updatePlate([seed](Plate& p) {
        p.usePreset("uniform");
        p.seed(seed);
    });
    Exchange(link, Frame("Define Recipe:", "B1", "rRecipe;MP;RA,P,100m,20;MD;RB,D,1s,1;;"));
    Exchange(link, Frame("Append to Association:", "BM", "aA1Recipe; A2Recipe; "));
    return Exchange(link, Frame("Start run!", "B3", "x"));
}

TEST(PlateValues, TheSameSeedGivesTheSameFrames) {
    EXPECT_EQ(RunWithSeed(7), RunWithSeed(7));
    EXPECT_NE(RunWithSeed(7), RunWithSeed(8));
}

} // namespace
