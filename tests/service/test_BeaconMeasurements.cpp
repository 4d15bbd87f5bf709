#include "ToolFixtures.h"
#include "core/FloatWord.h"
#include "link/modK731.h"
#include "service/frmPulsePairResolution.h"
#include "service/frmStitchingRatio.h"

#include <QTimer>
#include <bit>
#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace servicetest {
namespace {

using ui::vbOK;

std::uint32_t Bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}
float FloatOf(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// The 3-hole Beacon: B2 > D2 > F2 lit, the rest dark.
class BeaconTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        SetBeacon(true, 25e-9);
    }
    void SetBeacon(bool on, double deadTime) {
        simulator.updatePlate([on, deadTime](sim::Plate& plate) {
            plate.usePreset("dark");
            plate.setNoise(false);
            plate.setDarkDrift(false);
            plate.detector().deadTime = deadTime;
            if (on) {
                plate.setWell({'B', 2}, {8.0e6, 0, 2});
                plate.setWell({'D', 2}, {4.0e6, 0, 2});
                plate.setWell({'F', 2}, {8.0e5, 0, 2});
            }
        });
    }
    template <class Window> void Measure() {
        basic::Clock::SetSpeed(1.0);
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            Window* w = Window::Current();
            if (!w || w->Tag.isEmpty())
                return;
            poll.stop();
            basic::Clock::SetSpeed(10.0);
            w->cmdMeasureBeacon.click();
        });
        poll.start();
        Window::Showform();
    }
    QByteArray Log(const char* name) const {
        return Contents(TestLogPath(QString::fromLatin1(name)));
    }
};

TEST_F(BeaconTest, PulsePairResolutionFindsTheDeadTime) {
    for (const double tau : {12e-9, 25e-9, 45e-9}) {
        SetBeacon(true, tau);
        Measure<frmPulsePairResolution>();
        const float stored = FloatOf(simulator.parameter(19));
        EXPECT_NEAR(stored, tau, 0.1e-9) << tau;
        EXPECT_EQ(simulator.parameter(0), 0x3F800000u);
        const QByteArray log = Log("PulsePairResolution");
        EXPECT_TRUE(log.startsWith("Pulse Pair Resolution, seconds: ")) << log.constData();
        EXPECT_TRUE(log.contains("\r\n%Cvs:\t\t")) << log.constData();
    }
}

// The log at 25 ns without noise, worked out by hand from the Beacon: rows
// F and D have the dark currents 0.0125 and 0.0115; their lit wells give
// 0.0032 and 0.016 over them and 800020 and 4000018 true counts a second
// (light and dark counts), seen as 784333 and 3636379 through 25 ns. The
// resolution makes (1 - 784333 t) / (1 - 3636379 t) equal to
// (784333 / 3636379) x (0.016 / 0.0032); the dark counts in the counts
// move it a little from 25 ns. The sums are single precision: D's eight
// counts add up to 29091032 in steps of 2, so its mean is 3636379.5, and
// the means differ from the readings enough for small %Cvs (the squares,
// summed in double precision, do not).
TEST_F(BeaconTest, PulsePairResolutionLogAt25Nanoseconds) {
    Measure<frmPulsePairResolution>();
    const QByteArray lit = "\t\t0.003\t\t0.016\t\t\r\n";
    const QByteArray counted = "\t\t784333.\t3636379.\t\r\n";
    const QByteArray expected =
        "Pulse Pair Resolution, seconds: 2.500671E-08\r\n"
        "Lighted well measurements repeat the recipe: MP; T1s,1;W1; Rp,P,1s,1; MD; T1s,1;W1; "
        "Rd,D,1s,1; \r\n"
        "Dark current measurements for each row repeat the recipe: MD; T1s,1;W1; Rz,D,2s,1;\r\n"
        "Tabulated currents have dark current subtracted; counts are raw values.\r\n"
        "Currents, row:\tF\t\tD\t\t\r\n"
        "Dark:\t\t0.013\t\t0.012\t\t\r\n" +
        lit.repeated(8) +
        "Means:\t\t0.003\t\t0.016\t\t\r\n"
        "%Cvs:\t\t.0577\t\t.0516\t\t\r\n"
        " \r\n"
        "Counts, row:\tF\t\tD\t\t\r\n" +
        counted.repeated(8) +
        "Means:\t\t784333.\t3636380.\t\r\n"
        "%Cvs:\t\t0.0000\t\t0.0561\t\t\r\n";
    EXPECT_EQ(Log("PulsePairResolution").toStdString(), expected.toStdString());
    EXPECT_NEAR(FloatOf(simulator.parameter(19)), 2.500671e-8, 0.0000005e-8);
}

// Above the search range the result stays at its upper end.
TEST_F(BeaconTest, PulsePairResolutionAtTheTopOfItsRange) {
    SetBeacon(true, 60e-9);
    Measure<frmPulsePairResolution>();
    EXPECT_NEAR(FloatOf(simulator.parameter(19)), 5e-8, 0.01e-9);
}

// Without light the means are 0: the measurement fails, parameter 19 stays.
TEST_F(BeaconTest, BeaconOffFails) {
    SetBeacon(false, 25e-9);
    simulator.setParameter(19, Bits(2.0e-8f));
    dialogs->answer(vbOK, QStringLiteral("Pulse-pair resolution failed"), QStringLiteral("is 0"));
    Measure<frmPulsePairResolution>();
    EXPECT_EQ(simulator.parameter(19), Bits(2.0e-8f));
    EXPECT_TRUE(
        Log("PulsePairResolution").startsWith("Last success checkpoint: 110\r\nError message: "));
}

// Reports the measurement cannot store end it at checkpoint 100 with their
// texts, in the log and in a box; the run is stopped and parameter 19 stays.
struct BeaconReportCase {
    const char* name;
    const char* fault; // the run's fault in the simulator's text form
    const char* error; // the error text's beginning
};
void PrintTo(const BeaconReportCase& c, std::ostream* os) {
    *os << c.name;
}

class BeaconMalformedReport : public BeaconTest,
                              public ::testing::WithParamInterface<BeaconReportCase> {};

TEST_P(BeaconMalformedReport, EndsTheMeasurementWithItsText) {
    const BeaconReportCase& c = GetParam();
    std::string error;
    const std::optional<sim::RunFault> fault = sim::RunFault::Parse(c.fault, &error);
    ASSERT_TRUE(fault) << error;
    simulator.addRunFault(*fault);
    simulator.setParameter(19, Bits(2.0e-8f));
    dialogs->answer(vbOK, QStringLiteral("Pulse-pair resolution failed"),
                    QString::fromUtf8(c.error));
    Measure<frmPulsePairResolution>();
    EXPECT_EQ(frmPulsePairResolution::Current(), nullptr);
    const QByteArray log = Log("PulsePairResolution");
    EXPECT_TRUE(
        log.startsWith(QByteArray("Last success checkpoint: 100\r\nError message: ") + c.error) &&
        log.endsWith("\r\n") && log.count("\r\n") == 2)
        << log.constData();
    EXPECT_TRUE(WaitFor([this] { return Requests("B7").contains("B7p"); })) << "Stop the run!";
    EXPECT_EQ(Requests("C3"), QStringList{"C3003F800000"}) << "only the scaling 1.0";
    EXPECT_EQ(simulator.parameter(19), Bits(2.0e-8f));
}

INSTANTIATE_TEST_SUITE_P(
    Reports, BeaconMalformedReport,
    ::testing::Values(
        BeaconReportCase{"RowOutsideBToF", "field row=A on B4 at D02 #1",
                         "A well data report for a well outside rows B-F and columns 0-2: A02"},
        BeaconReportCase{"ColumnOutside0To2", "field column=03 on B4 at F00 #2",
                         "A well data report for a well outside rows B-F and columns 0-2: F03"},
        BeaconReportCase{"NoRecipeNameTerminator", "field recipe= on B4 at D02 #3",
                         "Sampling abandoned because we cannot find recipe name terminator in "
                         "the luminometer's well data report."},
        BeaconReportCase{"NoMeasurementsTerminator", "no-measurements-terminator on B4 at F00 #1",
                         "Sampling abandoned because we cannot find measurements terminator in "
                         "the luminometer's well data report."},
        BeaconReportCase{"NinthDarkCurrent", "duplicate on B4 at D00 #1",
                         "More than eight readings of one kind for D00 in the luminometer's well "
                         "data reports."},
        BeaconReportCase{"NinthCount", "field readings=9,9 on B4 at F02 tag p #2",
                         "More than eight readings of one kind for F02 in the luminometer's well "
                         "data reports."},
        BeaconReportCase{"ErrorStatusWithText", "end 9 \"Beacon lid open\" on B4 at F02 #1",
                         "Column data collection abandoned. REQUEST status code: 9. Instrument "
                         "error string: Beacon lid open"}),
    [](const ::testing::TestParamInfo<BeaconReportCase>& info) {
        return std::string(info.param.name);
    });

TEST(Bisection, StopsWithinItsRange) {
    QString failure;
    const float r = frmPulsePairResolution::Resolution(4e6f, 1.0f, 8e5f, 0.2f, failure);
    EXPECT_EQ(failure, "");
    EXPECT_GE(r, 1e-8f);
    EXPECT_LE(r, 5e-8f);
    EXPECT_EQ(frmPulsePairResolution::Resolution(0.4f, 1.0f, 8e5f, 0.2f, failure), 0.0f);
    EXPECT_NE(failure, "");
}

// When f meets R exactly at a midpoint, that midpoint is the result: here
// the first one, halfway between 1e-8 and 5e-8.
TEST(Bisection, StopsWhereFEqualsR) {
    const float Na = 4e6f;
    const float Nb = 8e5f;
    const float mid = (1e-8f + 5e-8f) / 2;
    const float f = (1 - Nb * mid) / (1 - Na * mid);
    // The current of D that makes R = (Nb / Na) * (Ia / 1) equal f.
    float Ia = f / (Nb / Na);
    for (int step = 0; step < 64 && (Nb / Na) * (Ia / 1.0f) != f; ++step)
        Ia = std::nextafter(Ia, (Nb / Na) * (Ia / 1.0f) < f ? 1e9f : 0.0f);
    ASSERT_EQ((Nb / Na) * (Ia / 1.0f), f);
    QString failure;
    EXPECT_EQ(frmPulsePairResolution::Resolution(Na, Ia, Nb, 1.0f, failure), mid);
    EXPECT_EQ(failure, "");
}

TEST_F(BeaconTest, StitchingRatioCompensatedWithTheStoredResolution) {
    for (const double tau : {0.0, 25e-9}) {
        SetBeacon(true, tau);
        simulator.setParameter(19, Bits(static_cast<float>(tau)));
        modK731::RecordParameter before{};
        before[0] = Bits(1.0f);
        modK731::PackTextIntoWords(QStringLiteral("Stitch factory"), before);
        before[5] = 1000;
        sim::Record record;
        for (int i = 0; i < 6; ++i)
            record[i] = static_cast<std::uint32_t>(before[i]);
        simulator.setRecord(21, record);
        Measure<frmStitchingRatio>();
        const sim::Record after = simulator.record(21);
        const double expected = simulator.plate().detector().stitchingRatio;
        EXPECT_NEAR(FloatOf(after[0]), expected, expected * 0.005) << tau;
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(after[i], record[i]) << "the name stays";
        EXPECT_NE(after[5], 1000u) << "a new stamp";
        const QByteArray log = Log("StitchingRatio");
        EXPECT_TRUE(log.startsWith("Stitching Ratio, counts/current: ")) << log.constData();
        EXPECT_TRUE(log.contains("Currents, row:\tF\t\tD\t\tB\t\t\r\n")) << log.constData();
        EXPECT_TRUE(log.contains("Counts, row:\tF\t\tD\t\t\r\n")) << log.constData();
    }
}

// The "%Cvs:" values of a Beacon log's currents table (first) or counts
// table (second).
std::vector<double> CvsOf(const QByteArray& log, bool counts) {
    const qsizetype table = log.indexOf(counts ? "Counts, row:" : "Currents, row:");
    const qsizetype line = log.indexOf("%Cvs:", table);
    if (table < 0 || line < 0)
        return {};
    const qsizetype end = log.indexOf("\r\n", line);
    std::vector<double> values;
    for (const QByteArray& field : log.mid(line + 5, end - line - 5).split('\t'))
        if (!field.isEmpty())
            values.push_back(field.toDouble());
    return values;
}

// The simulator's own Beacon with its default noise and dark drift, centred
// where the new instrument's offsets put the read head: over five seeds the
// resolution comes within 25 % of the detector's dead time and never rests
// on a limit of its search, the stitching ratio within 10 % of the
// detector's, and every %Cv within the final test's limits (1.5 for the
// currents, 0.5 for the counts).
TEST_F(BeaconTest, TheSimulatorsBeaconCalibratesOverFiveSeeds) {
    const sim::DetectorConstants model;
    for (int seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        simulator.updatePlate([seed](sim::Plate& plate) {
            plate.usePreset("beacon");
            plate.setNoise(true);
            plate.setDarkDrift(true);
            plate.detector() = sim::DetectorConstants{};
            plate.seed(static_cast<std::uint64_t>(seed));
        });
        Measure<frmPulsePairResolution>();
        const float tau = FloatOf(simulator.parameter(19));
        const QByteArray pulsePairLog = Log("PulsePairResolution");
        Measure<frmStitchingRatio>();
        const float ratio = FloatOf(simulator.record(21)[0]);
        const QByteArray stitchingLog = Log("StitchingRatio");

        EXPECT_NEAR(tau, model.deadTime, 0.25 * model.deadTime);
        EXPECT_GT(tau, 1.001e-8f) << "not at the search's lower limit";
        EXPECT_LT(tau, 4.999e-8f) << "not at the search's upper limit";
        EXPECT_NEAR(ratio, model.stitchingRatio, 0.10 * model.stitchingRatio);
        std::ostringstream figures;
        figures << "seed " << seed << ": resolution " << tau << " s, stitching ratio " << ratio
                << ", %Cvs (currents / counts)";
        for (const bool stitching : {false, true}) {
            const QByteArray& log = stitching ? stitchingLog : pulsePairLog;
            const std::vector<double> currents = CvsOf(log, false);
            const std::vector<double> counts = CvsOf(log, true);
            EXPECT_EQ(currents.size(), stitching ? 3u : 2u) << log.constData();
            EXPECT_EQ(counts.size(), 2u) << log.constData();
            for (const double cv : currents) {
                EXPECT_LE(cv, 1.5) << log.constData();
                figures << ' ' << cv;
            }
            figures << " /";
            for (const double cv : counts) {
                EXPECT_LE(cv, 0.5) << log.constData();
                figures << ' ' << cv;
            }
            figures << (stitching ? "" : ";");
        }
        RecordProperty("seed" + std::to_string(seed), figures.str());
        std::cout << figures.str() << '\n';
    }
}

// A resolution that cannot compensate the counts leaves record 21 as it was.
TEST_F(BeaconTest, StitchingRatioRefusesAnUnusableResolution) {
    for (const float tau : {std::numeric_limits<float>::quiet_NaN(), 1e-3f}) {
        simulator.setParameter(19, Bits(tau));
        const sim::Record before = simulator.record(21);
        dialogs->answer(vbOK, QStringLiteral("Stitching ratio failed"),
                        QStringLiteral("pulse-pair resolution"));
        Measure<frmStitchingRatio>();
        EXPECT_EQ(simulator.record(21), before);
        EXPECT_TRUE(Log("StitchingRatio").startsWith("Last success checkpoint: 110\r\n"));
    }
}

// An unreadable parameter 19 gets its own log line; record 21 stays.
TEST_F(BeaconTest, StitchingRatioWithoutTheResolution) {
    const sim::Record before = simulator.record(21);
    simulator.addFault(sim::Fault::Silence().on("C1").matching("13"));
    dialogs->answer(vbOK, QStringLiteral("Stitching ratio failed"));
    Measure<frmStitchingRatio>();
    EXPECT_EQ(simulator.record(21), before);
    EXPECT_TRUE(
        Log("StitchingRatio").startsWith("While attempting to read PPR, got error message: "))
        << Log("StitchingRatio").constData();
    EXPECT_EQ(Log("StitchingRatio").count("\r\n"), 1);
}

// The endings every Beacon measurement shares, for both windows.
class BeaconEndings : public BeaconTest {
protected:
    // Cancel once the run goes: the run is stopped, and nothing reaches the
    // instrument's parameters or the log.
    template <class Window> void CancelMidRun(const char* logName) {
        WhenReady([this] { return !Requests("B3").isEmpty(); },
                  [] {
                      if (Window* w = Window::Current())
                          w->cmdCancel.click();
                  });
        Measure<Window>();
        EXPECT_EQ(Window::Current(), nullptr);
        // The stop frame is the window's last word; the line may still carry it.
        EXPECT_TRUE(WaitFor([this] { return Requests("B7").contains("B7p"); }))
            << "Stop the run!" << Requests("B7").join(' ').toStdString();
        EXPECT_EQ(Requests("C3"), QStringList{"C3003F800000"}) << "only the scaling 1.0";
        EXPECT_EQ(Log(logName), "");
    }
    // Not connected to the instrument connected before: its log tells.
    template <class Window> void NotConnected(const char* logName) {
        modQlon::SerialNumber = QStringLiteral("K001");
        const QString log = TestLogPath(QString::fromLatin1(logName));
        simulator.addFault(sim::Fault::Silence().on("A1"));
        dialogs->answerAnyWithDefault();
        Measure<Window>();
        EXPECT_EQ(Window::Current(), nullptr);
        EXPECT_EQ(Contents(log), "Last success checkpoint: 0\r\n"
                                "Error message: The luminometer is not connected to this "
                                "computer.\r\n");
        int shown = 0;
        for (const ui::MessageBoxRequest& box : dialogs->boxes())
            shown += box.title == "Fatal error during Validate Dark Currents" &&
                     box.prompt == "The luminometer is not connected to this computer.";
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(Requests("B1").isEmpty());
        EXPECT_TRUE(Requests("C3").isEmpty());
    }
    // Opened before any instrument was connected: no serial number names a
    // log, so none is made until the connection brings one; when none comes
    // the failure is shown and no log without a serial number is left.
    template <class Window> void OpenedWithoutAnInstrument(const char* logName, bool answers) {
        modQlon::ForgetConnection();
        modQlon::SerialNumber.clear();
        if (!answers)
            simulator.addFault(sim::Fault::Silence().on("A1"));
        dialogs->answerAnyWithDefault();
        Measure<Window>();
        EXPECT_EQ(Window::Current(), nullptr);
        const QStringList logs = QDir(dataFolder + QStringLiteral("/EventLogs"))
                                     .entryList({QStringLiteral("*") + QLatin1String(logName) +
                                                 QStringLiteral(".txt")},
                                                QDir::Files);
        if (!answers) {
            EXPECT_EQ(logs, QStringList{});
            EXPECT_EQ(dialogs->boxes().size(), 1u);
            return;
        }
        EXPECT_EQ(modQlon::SerialNumber, QStringLiteral("K001"));
        EXPECT_EQ(logs, QStringList{QStringLiteral("K001") + QLatin1String(logName) +
                                    QStringLiteral(".txt")});
        EXPECT_TRUE(Log(logName).contains("\r\n%Cvs:\t\t")) << Log(logName).constData();
    }
    // Without a test log the window closes before anything is sent.
    template <class Window> void WithoutTheLog() {
        QDir(dataFolder + QStringLiteral("/EventLogs")).removeRecursively();
        dialogs->answerAnyWithDefault();
        Measure<Window>();
        EXPECT_EQ(Window::Current(), nullptr);
        EXPECT_TRUE(simulator.received().empty());
    }
};

TEST_F(BeaconEndings, PulsePairResolutionCancelledMidRun) {
    CancelMidRun<frmPulsePairResolution>("PulsePairResolution");
}

TEST_F(BeaconEndings, StitchingRatioCancelledMidRun) {
    CancelMidRun<frmStitchingRatio>("StitchingRatio");
}

TEST_F(BeaconEndings, PulsePairResolutionNotConnected) {
    NotConnected<frmPulsePairResolution>("PulsePairResolution");
}

TEST_F(BeaconEndings, StitchingRatioNotConnected) {
    NotConnected<frmStitchingRatio>("StitchingRatio");
}

TEST_F(BeaconEndings, PulsePairResolutionOpenedWithoutAnInstrument) {
    OpenedWithoutAnInstrument<frmPulsePairResolution>("PulsePairResolution", false);
}

TEST_F(BeaconEndings, StitchingRatioOpenedWithoutAnInstrument) {
    OpenedWithoutAnInstrument<frmStitchingRatio>("StitchingRatio", false);
}

TEST_F(BeaconEndings, PulsePairResolutionLogsOnceTheInstrumentIsConnected) {
    OpenedWithoutAnInstrument<frmPulsePairResolution>("PulsePairResolution", true);
}

TEST_F(BeaconEndings, PulsePairResolutionWithoutTheLog) {
    WithoutTheLog<frmPulsePairResolution>();
}

TEST_F(BeaconEndings, StitchingRatioWithoutTheLog) {
    WithoutTheLog<frmStitchingRatio>();
}

// Record 21 that cannot be read: the measurement fails before its write.
TEST_F(BeaconTest, StitchingRatioWithRecord21Unreadable) {
    const sim::Record before = simulator.record(21);
    simulator.addFault(sim::Fault::Silence().on("C1").matching("15"));
    dialogs->answer(vbOK, QStringLiteral("Stitching ratio failed"));
    Measure<frmStitchingRatio>();
    EXPECT_EQ(frmStitchingRatio::Current(), nullptr);
    EXPECT_EQ(simulator.record(21), before);
    EXPECT_EQ(Requests("C3"), QStringList{"C3003F800000"}) << "only the scaling 1.0";
    EXPECT_TRUE(Log("StitchingRatio").startsWith("Last success checkpoint: 120\r\n"))
        << Log("StitchingRatio").constData();
}

} // namespace
} // namespace servicetest
