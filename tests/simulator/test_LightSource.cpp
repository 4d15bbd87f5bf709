// The steady light-source plate: every well lit alike through optics whose
// line-up follows parameters 14 and 15, peaking at the source's centre, and
// brightening or dimming with the instrument's time over the runs.

#include "simulator/Plate.h"

#include <QProcess>
#include <cmath>
#include <gtest/gtest.h>

using namespace sim;

namespace {

// Plates for these tests come with the noise switched off, so that counts can be compared with
// computed values within narrow tolerances. The preset's name is checked here, as a refused one
// would leave a plate without the light source the tests rely on.
Plate QuietSource(const char* preset = "light-source") {
    Plate plate;
    EXPECT_TRUE(plate.usePreset(preset));
    plate.setNoise(false);
    return plate;
}

// The optics must be set before counting, and they stay as set on the plate, so each call gives
// its own position.
double CountsAt(Plate& plate, double head, double tray, PlatePosition well = {'D', 6}) {
    plate.setOptics(head, tray);
    return plate.counts(well, 0, 1.0, true).value;
}

TEST(LightSource, PeaksAtItsCentreAndFallsOffAsABell) {
    Plate plate = QuietSource();
    ASSERT_TRUE(plate.lightSource());
    // A copy, so the centre, width and peak rate stay at hand while the plate is changed below.
    const LightSource source = *plate.lightSource();
    const double peak = CountsAt(plate, source.head, source.tray);
    EXPECT_GT(peak, 1.0e6);
    struct Case {
        double dHead, dTray;
    };
    // The offsets 4,0 and 0,-4 lie equally far from the centre and must give the same rate; 10,10
    // checks that both axes enter as a sum of squares, here 200.
    for (const Case c : {Case{4, 0}, Case{0, -4}, Case{15, 0}, Case{10, 10}, Case{-40, 0}}) {
        // A round bell: at one width from the centre the rate is exp(-0.5), about 0.61, of the
        // peak.
        const double rate = source.peakRate * std::exp(-(c.dHead * c.dHead + c.dTray * c.dTray) /
                                                       (2 * source.width * source.width));
        // The well's dark light is added to the rate before it is turned into counts over one
        // second, because the counted value contains both.
        const double expected = plate.expectedCounts(rate + plate.darkCountRate('D', 0.5), 1.0);
        EXPECT_NEAR(CountsAt(plate, source.head + c.dHead, source.tray + c.dTray), expected, 1.0)
            << c.dHead << ", " << c.dTray;
        EXPECT_LT(expected, peak);
    }
    // Every well alike (but for the rows' own dark light); the dark
    // positions and no plate see nothing of it.
    EXPECT_NEAR(CountsAt(plate, source.head, source.tray, {'A', 1}), peak, 10);
    EXPECT_NEAR(CountsAt(plate, source.head, source.tray, {'H', 12}), peak, 10);
    EXPECT_LT(CountsAt(plate, source.head, source.tray, {'D', 0}), 100);
    // Comes last because the plate stays absent for every count after it.
    plate.setPresent(false);
    EXPECT_LT(CountsAt(plate, source.head, source.tray), 100);
}

TEST(LightSource, TheDimSourceIsAThousandTimesDimmerAndOtherPresetsEndIt) {
    Plate bright = QuietSource();
    Plate dim = QuietSource("light-source-dim");
    // The allowed difference is there for floating-point rounding only.
    EXPECT_NEAR(dim.lightSource()->peakRate * 1000, bright.lightSource()->peakRate, 1e-6);
    EXPECT_LT(CountsAt(dim, 411, 906), 20000);
    dim.usePreset("uniform");
    EXPECT_FALSE(dim.lightSource());
}

// The change is a fraction per minute, so after one minute 0.1 must give 1.1 times the first rate
// and -0.1 must give 0.9 times.
TEST(LightSource, ChangesWithTheInstrumentsTimeOverTheRuns) {
    for (const double change : {0.1, -0.1}) {
        Plate plate = QuietSource();
        LightSource source = *plate.lightSource();
        source.changePerMinute = change;
        plate.setLightSource(source);
        plate.setOptics(source.head, source.tray);
        // Read before any run has counted, so this is the rate at the start of the instrument's
        // time.
        const double first = plate.rate({'D', 6}, 0);
        // Six runs of ten seconds: one minute of the instrument's time.
        for (int run = 0; run < 6; ++run) {
            // Each run ends at its latest count, which starts at 9.0 s and lasts 1.0 s, and so
            // adds ten seconds.
            plate.newRun();
            plate.counts({'D', 6}, 9.0, 1.0, true);
        }
        // A further run begins, so its time 0 falls after the full sixty seconds.
        plate.newRun();
        const double later = plate.rate({'D', 6}, 0);
        EXPECT_NEAR(later / first, 1 + change, 0.01) << change;
    }
}

TEST(LightSource, TheCommandLineTakesCentreWidthAndChange) {
    // Two to four numbers are accepted, and the change may be negative. Refused are a single
    // number, a width of 0, a fifth number and a text that is no number.
    const std::pair<QStringList, bool> cases[] = {
        {{"--light-source", "411,906"}, true},
        {{"--plate", "light-source-dim", "--light-source", "400,900,20,-0.05"}, true},
        {{"--light-source", "411"}, false},
        {{"--light-source", "411,906,0"}, false},
        {{"--light-source", "411,906,15,0.1,3"}, false},
        {{"--light-source", "411,x"}, false},
    };
    for (const auto& [arguments, good] : cases) {
        QProcess program;
        program.start(QStringLiteral(CORVIDA_SIMULATOR_PROGRAM),
                      QStringList{"--time-scale", "0"} + arguments);
        ASSERT_TRUE(program.waitForStarted(30000));
        if (good) {
            QString seen;
            // Output can arrive in pieces, so it is gathered until the terminal's path shows up.
            // The wait fails on a timeout or when the program ends, which stops the loop for the
            // check below.
            while (!seen.contains("/dev/pts/") && program.waitForReadyRead(30000))
                seen += QString::fromUtf8(program.readAllStandardOutput());
            EXPECT_TRUE(seen.contains("/dev/pts/")) << arguments.join(' ').toStdString();
            // An accepted command line leaves the program running, so it has to be ended here; a
            // refused one ends by itself with exit code 2.
            program.terminate();
            program.waitForFinished(30000);
        } else {
            ASSERT_TRUE(program.waitForFinished(30000));
            EXPECT_EQ(program.exitCode(), 2) << arguments.join(' ').toStdString();
            EXPECT_TRUE(program.readAllStandardError().contains(
                "--light-source takes HEAD,TRAY[,WIDTH[,CHANGE]]"));
        }
    }
}

} // namespace
