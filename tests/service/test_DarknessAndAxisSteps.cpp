#include "ToolFixtures.h"
#include "core/FloatWord.h"
#include "service/ServiceMeasurement.h"
#include "service/frmDarknessAndAxisSteps.h"

#include <QTimer>
#include <bit>
#include <optional>

namespace servicetest {
namespace {

using ui::vbOK;

class DarkTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        simulator.updatePlate([](sim::Plate& plate) {
            plate.usePreset("dark");
            plate.setNoise(false);
        });
        // The step counts are asked for while the run goes on: the run
        // waits after each axis's notice until they are.
        simulator.setCheckpointAwait('T', "BG");
        simulator.setCheckpointAwait('H', "BG");
    }

    // Shows the window and clicks "Validate dark currents" once its first
    // activation has opened the log.
    void RunTest(const std::function<void(frmDarknessAndAxisSteps&)>& whileRunning = {}) {
        ShowAnd([&](frmDarknessAndAxisSteps& w) {
            if (whileRunning)
                whileRunning(w);
            w.cmdValidateDarkCurrents.click();
        });
    }
    // Shows the window and acts once its first activation is done (the log
    // open and the motors released, or the window closing).
    // The first activation releases the motors at the program's own pace.
    void ShowAnd(const std::function<void(frmDarknessAndAxisSteps&)>& action) {
        basic::Clock::SetSpeed(1.0);
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            frmDarknessAndAxisSteps* w = frmDarknessAndAxisSteps::Current();
            if (!w || w->Tag.isEmpty() || !w->cmdValidateDarkCurrents.isEnabled())
                return;
            poll.stop();
            basic::Clock::SetSpeed(10.0);
            action(*w);
        });
        poll.start();
        frmDarknessAndAxisSteps::Showform();
    }
    QStringList LogLines() const {
        const QString text =
            QString::fromLatin1(Contents(TestLogPath(frmDarknessAndAxisSteps::TestName)));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    std::uint32_t Parameter(int n) const { return simulator.parameter(n); }
};

TEST_F(DarkTest, RecipesEntriesParametersAndLog) {
    simulator.setParameter(0, 0x40000000);
    simulator.update([](sim::Instrument& i) {
        i.trayStepsBetweenInterrupters = 2338;
        i.headStepsBetweenInterrupters = 1145;
    });
    RunTest();
    EXPECT_EQ(frmDarknessAndAxisSteps::Current(), nullptr);

    const auto recipes = simulator.recipes();
    EXPECT_EQ(QString::fromStdString(recipes.at("DarkCurrent"))
                  .count("MD; T1s,1;W1; Rd,D,2s,1; MP; T1s,1;W1; Rp,P,1s,1;"),
              4);
    EXPECT_EQ(recipes.at("TrayTagUp"), "MT;XT;");
    QStringList entries;
    for (const QString& frame : Requests("BM"))
        entries << frame.mid(3);
    QStringList expected = {"X0DarkCurrent; ", "X0DarkCurrent; ", "A0DarkCurrent; ",
                            "A0DarkCurrent; ", "A12TrayTagUp; "};
    for (const char* row : {"B", "C", "D", "E", "F", "G", "H"})
        expected << QString(row) + "0DarkCurrent; " << QString(row) + "0DarkCurrent; ";
    expected << "H0HeadTagUp; ";
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(Requests("BG").size(), 2);

    EXPECT_EQ(Parameter(0), 0x3F800000u);
    EXPECT_EQ(Parameter(10), 2338u);
    EXPECT_EQ(Parameter(11), 12u);
    EXPECT_EQ(Parameter(16), 1145u);
    EXPECT_EQ(Parameter(17), 8u);
    EXPECT_EQ(Requests("C3").mid(1),
              (QStringList{"C30A00000922", "C30B0000000C", "C31000000479", "C31100000008"}));

    // The black plate's rows without noise: each row's dark current and
    // count rate rise from A to H and drift a little during the run (the
    // currents less than the log's three decimals show).
    const QByteArray expectedLog =
        "Steps along TRAY axis: 2338; tray step tolerance: 12\r\n"
        "Steps along HEAD axis: 1145; head step tolerance: 8\r\n"
        "Dark measurements, repeating the recipe: MD; T1s,1;W1; Rd,D,2s,1; MP; T1s,1;W1; "
        "Rp,P,1s,1; \r\n"
        "Currents, row:\tA\tB\tC\tD\tE\tF\tG\tH\t\r\n" +
        QByteArray("\t\t0.010\t0.011\t0.011\t0.012\t0.012\t0.013\t0.013\t0.014\t\r\n").repeated(8) +
        "Means:\t\t0.010\t0.011\t0.011\t0.012\t0.012\t0.013\t0.013\t0.014\t\r\n"
        "Std Devs:\t.0000\t.0000\t.0000\t.0000\t.0000\t.0000\t.0000\t.0000\t\r\n"
        " \r\n"
        "Counts, row:\tA\tB\tC\tD\tE\tF\tG\tH\t\r\n"
        "\t\t15\t17\t18\t19\t21\t22\t24\t25\t\r\n"
        "\t\t15\t17\t18\t20\t21\t22\t24\t25\t\r\n"
        "\t\t15\t17\t18\t20\t21\t22\t24\t25\t\r\n"
        "\t\t16\t17\t18\t20\t21\t22\t24\t25\t\r\n"
        "\t\t16\t17\t18\t20\t21\t22\t24\t25\t\r\n"
        "\t\t16\t17\t18\t20\t21\t22\t24\t25\t\r\n"
        "\t\t16\t17\t18\t20\t21\t22\t24\t25\t\r\n"
        "\t\t16\t17\t18\t20\t21\t22\t24\t25\t\r\n"
        "Means:\t\t15.63\t17.00\t18.00\t19.88\t21.00\t22.00\t24.00\t25.00\t\r\n"
        "Std Devs:\t0.518\t0.000\t0.000\t0.354\t0.000\t0.000\t0.000\t0.000\t\r\n";
    EXPECT_EQ(Contents(TestLogPath(frmDarknessAndAxisSteps::TestName)).toStdString(),
              expectedLog.toStdString());
}

// The first activation releases the motors with status polls tagged "r",
// the tag of the first recipe's acknowledgement. The button waits for the
// release to end: a test started under it would read a poll's "still
// releasing" reply as the refusal of its recipe.
TEST_F(DarkTest, TheTestWaitsForTheMotorRelease) {
    // The first poll's reply comes late, so the release is still going when
    // the operator clicks.
    simulator.addFault(
        sim::Fault::Delay(std::chrono::milliseconds(3000)).on("B5").matching("r").times(1));
    std::optional<bool> enabledDuringRelease;
    WhenReady(
        [this] {
            const frmDarknessAndAxisSteps* w = frmDarknessAndAxisSteps::Current();
            return w && !w->Tag.isEmpty() && Requests("B5").contains("B5r");
        },
        [&] {
            frmDarknessAndAxisSteps* w = frmDarknessAndAxisSteps::Current();
            enabledDuringRelease = w->cmdValidateDarkCurrents.isEnabled();
            w->cmdValidateDarkCurrents.click();
            w->cmdValidateDarkCurrents_Click();
        });
    RunTest();
    ASSERT_TRUE(enabledDuringRelease.has_value());
    EXPECT_FALSE(*enabledDuringRelease);
    EXPECT_TRUE(dialogs->boxes().empty());
    EXPECT_EQ(Requests("B1").size(), 3);
    EXPECT_EQ(Parameter(10), 2338u);
    EXPECT_TRUE(Contents(TestLogPath(frmDarknessAndAxisSteps::TestName))
                    .startsWith("Steps along TRAY axis: 2338;"));
}

// Rows short of readings: their empty slots print the empty marks and stay
// out of the means and deviations; a row without readings shows zeros.
TEST_F(DarkTest, ShortRowsShowTheirEmptyMarks) {
    simulator.addRunFault(*sim::RunFault::Parse("drop on B4 at C00 tag d"));
    simulator.addRunFault(*sim::RunFault::Parse("drop on B4 at D00 tag p #1"));
    RunTest();
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 26) << lines.join('\n').toStdString();
    const auto field = [&](int line, int index) { return lines[line].split('\t').value(index); };
    const int rowC = 2;
    const int rowD = 3;
    for (int reading = 0; reading < 8; ++reading)
        EXPECT_EQ(field(4 + reading, 2 + rowC), "-1000000.000") << reading;
    EXPECT_EQ(field(12, 2 + rowC), "0.000");
    EXPECT_EQ(field(13, 1 + rowC), ".0000");
    for (int reading = 0; reading < 7; ++reading)
        EXPECT_EQ(field(16 + reading, 2 + rowD), "20") << reading;
    EXPECT_EQ(field(23, 2 + rowD), "-1");
    EXPECT_EQ(field(24, 2 + rowD), "20.00");
    EXPECT_EQ(field(25, 1 + rowD), "0.000");
    EXPECT_EQ(Parameter(10), 2338u) << "the test succeeds";
}

// A status report whose REQUEST digit is no hexadecimal digit is logged and
// changes nothing: the test goes on to its end.
TEST_F(DarkTest, AnUnreadableStatusReportIsLoggedAndIgnored) {
    simulator.addRunFault(*sim::RunFault::Parse("field request=G on B6 #1"));
    RunTest();
    EXPECT_EQ(Parameter(10), 2338u);
    EXPECT_EQ(LogLines().size(), 26);
    EXPECT_TRUE(LogText().contains(QStringLiteral("unreadable status report: ")))
        << LogText().toStdString();
}

// A step count of 8000h or more is a negative 16-bit number: written so to
// the instrument and the log.
TEST_F(DarkTest, LargeStepCountsAreWrittenNegative) {
    simulator.update([](sim::Instrument& i) {
        i.trayStepsBetweenInterrupters = 0x8123;
        i.headStepsBetweenInterrupters = 0xFFFF;
    });
    RunTest();
    EXPECT_EQ(Parameter(10), 0xFFFF8123u);
    EXPECT_EQ(Parameter(16), 0xFFFFFFFFu);
    const QList<QByteArray> lines =
        Contents(TestLogPath(frmDarknessAndAxisSteps::TestName)).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "Steps along TRAY axis:-32477; tray step tolerance: 12\r");
    EXPECT_EQ(lines[1], "Steps along HEAD axis:-1; head step tolerance: 8\r");
}

// Without a step-count report the test fails before any of the axis
// parameters is written, in the log and in a box.
TEST_F(DarkTest, NoStepCountReportFailsBeforeTheAxisParameters) {
    simulator.setParameter(10, 1234);
    simulator.addFault(sim::Fault::Silence().on("BG"));
    dialogs->answer(vbOK, frmDarknessAndAxisSteps::sFailedTitle,
                    QStringLiteral("The luminometer reported no step count for the tray axis."));
    RunTest();
    EXPECT_EQ(Parameter(10), 1234u);
    EXPECT_EQ(Requests("C3"), QStringList{"C3003F800000"});
    EXPECT_EQ(Contents(TestLogPath(frmDarknessAndAxisSteps::TestName)),
              "Last success checkpoint: 140\r\n"
              "Error message: The luminometer reported no step count for the tray axis.\r\n");
}

// A step-count report whose tray count is 0 leaves the tray count at 0, so
// the next report is read as the tray's again; the head's then stays
// missing and the test fails before the axis parameters.
TEST_F(DarkTest, ATrayCountOfZeroIsReadAgainFromTheNextReport) {
    simulator.setParameter(10, 1234);
    simulator.update([](sim::Instrument& i) { i.trayStepsBetweenInterrupters = 0; });
    dialogs->answer(vbOK, frmDarknessAndAxisSteps::sFailedTitle,
                    QStringLiteral("The luminometer reported no step count for the head axis."));
    RunTest([this](frmDarknessAndAxisSteps&) {
        WhenReady([this] { return Requests("BG").size() == 1; },
                  [this] {
                      simulator.update(
                          [](sim::Instrument& i) { i.trayStepsBetweenInterrupters = 2338; });
                  });
    });
    EXPECT_EQ(Requests("BG").size(), 2);
    EXPECT_EQ(Parameter(10), 1234u);
}

// An error status during the run ends the test with the instrument's text.
TEST_F(DarkTest, AnErrorStatusOfTheRunEndsTheTest) {
    simulator.addFault(sim::Fault::RequestStatus('9').on("B3"));
    dialogs->answer(vbOK, frmDarknessAndAxisSteps::sFailedTitle);
    RunTest();
    const QByteArray log = Contents(TestLogPath(frmDarknessAndAxisSteps::TestName));
    EXPECT_TRUE(log.startsWith("Last success checkpoint: 140\r\nError message: "))
        << log.constData();
    EXPECT_EQ(Requests("C3").size(), 1);
}

// Reports the test cannot use end it at checkpoint 140 with their texts, in
// the log and in a box: the run is stopped, and no step count is written.
struct MalformedReportCase {
    const char* name;
    const char* fault; // the run's fault in the simulator's text form
    const char* error; // the error text (a beginning, when `whole` is false)
    bool whole = true;
};
void PrintTo(const MalformedReportCase& c, std::ostream* os) {
    *os << c.name;
}

class DarkTestMalformedReport : public DarkTest,
                                public ::testing::WithParamInterface<MalformedReportCase> {};

TEST_P(DarkTestMalformedReport, EndsTheTestWithItsText) {
    const MalformedReportCase& c = GetParam();
    std::string error;
    const std::optional<sim::RunFault> fault = sim::RunFault::Parse(c.fault, &error);
    ASSERT_TRUE(fault) << error;
    simulator.addRunFault(*fault);
    simulator.setParameter(10, 1234);
    dialogs->answer(vbOK, frmDarknessAndAxisSteps::sFailedTitle, QString::fromUtf8(c.error));
    RunTest();
    EXPECT_EQ(frmDarknessAndAxisSteps::Current(), nullptr);
    const QByteArray log = Contents(TestLogPath(frmDarknessAndAxisSteps::TestName));
    const QByteArray expected =
        QByteArray("Last success checkpoint: 140\r\nError message: ") + c.error;
    if (c.whole)
        EXPECT_EQ(log.toStdString(), (expected + "\r\n").toStdString());
    else
        EXPECT_TRUE(log.startsWith(expected) && log.endsWith("\r\n") && log.count("\r\n") == 2)
            << log.constData();
    EXPECT_TRUE(WaitFor([this] { return Requests("B7").contains("B7p"); })) << "Stop the run!";
    EXPECT_EQ(Requests("C3"), QStringList{"C3003F800000"}) << "only the scaling 1.0";
    EXPECT_EQ(Parameter(10), 1234u);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, DarkTestMalformedReport,
    ::testing::Values(
        MalformedReportCase{"WrongColumn", "field column=01 on B4 at D00 #1",
                            "Expected column: 0. Actual column sampled: 01"},
        MalformedReportCase{"NoRecipeNameTerminator", "field recipe= on B4 at E00 #3",
                            "Column sampling abandoned because we cannot find recipe name "
                            "terminator in the luminometer's well data report."},
        // The next ";" is then taken for the recipe name's, and the
        // readings' is missing.
        MalformedReportCase{"RecipeNameTerminatorRemoved", "no-recipe-terminator on B4 at E00 #3",
                            "Column sampling abandoned because we cannot find measurements "
                            "terminator in the luminometer's well data report."},
        MalformedReportCase{"NoMeasurementsTerminator",
                            "no-measurements-terminator on B4 at B00 tag p #2",
                            "Column sampling abandoned because we cannot find measurements "
                            "terminator in the luminometer's well data report."},
        MalformedReportCase{"NoCheckpointTerminator", "no-recipe-terminator on BN letter T",
                            "Run abandoned because we cannot find recipe name terminator in the "
                            "luminometer's completion report."},
        MalformedReportCase{"NinthCurrent", "duplicate on B4 at C00 tag d #1",
                            "More than eight readings of row C in the luminometer's well data "
                            "reports."},
        MalformedReportCase{"NinthCount", "field readings=17,17 on B4 at H00 tag p #4",
                            "More than eight readings of row H in the luminometer's well data "
                            "reports."},
        MalformedReportCase{"RowOutsideAToH", "field row=J on B4 at G00 #2",
                            "Unexpected row in the luminometer's well data report: J00", false},
        MalformedReportCase{"RunFallsSilent", "silence on B4 at D00 #1",
                            "The luminometer did not answer with a report of the run within 60 "
                            "seconds."},
        MalformedReportCase{"ErrorStatusWithText",
                            "end 9 \"Lamp current too high\" on B4 at F00 #1",
                            "Column data collection abandoned. REQUEST status code: 9. "
                            "Instrument error string: Lamp current too high"}),
    [](const ::testing::TestParamInfo<MalformedReportCase>& info) {
        return std::string(info.param.name);
    });

// Cancel while the run goes on: the run is stopped, and nothing more is
// written to the instrument or the log.
TEST_F(DarkTest, CancelDuringTheRunStopsIt) {
    simulator.addBreakpoint(sim::Breakpoint::AtCheckpoint('T', 1));
    RunTest([this](frmDarknessAndAxisSteps& w) {
        WhenReady([this] { return !Requests("BG").isEmpty(); }, [&w] { w.cmdCancel.click(); });
    });
    EXPECT_EQ(frmDarknessAndAxisSteps::Current(), nullptr);
    // The stop frame is the window's last word; the line may still carry it.
    EXPECT_TRUE(WaitFor([this] { return Requests("B7").contains("B7p"); })) << "Stop the run!";
    EXPECT_EQ(Requests("C3"), QStringList{"C3003F800000"});
    EXPECT_EQ(Contents(TestLogPath(frmDarknessAndAxisSteps::TestName)), "");
}

// Not connected to the instrument connected before: the box of the test,
// and the two lines in its log.
TEST_F(DarkTest, NotConnected) {
    modQlon::SerialNumber = QStringLiteral("K001");
    const QString log = TestLogPath(frmDarknessAndAxisSteps::TestName);
    simulator.addFault(sim::Fault::Silence().on("A1"));
    dialogs->answerAnyWithDefault();
    RunTest();
    EXPECT_EQ(Contents(log),
              "Last success checkpoint: 0\r\n"
              "Error message: The luminometer is not connected to this computer.\r\n");
    bool shown = false;
    for (const ui::MessageBoxRequest& box : dialogs->boxes())
        shown |= box.title == "Fatal error during Validate Dark Currents" &&
                 box.prompt == "The luminometer is not connected to this computer.";
    EXPECT_TRUE(shown);
    EXPECT_TRUE(Requests("B1").isEmpty());
}

// Opened before any instrument was connected, and none answers: the box of
// the test, and no log without a serial number.
TEST_F(DarkTest, NoInstrumentLeavesNoLogWithoutASerialNumber) {
    modQlon::ForgetConnection();
    modQlon::SerialNumber.clear();
    simulator.addFault(sim::Fault::Silence().on("A1"));
    dialogs->answerAnyWithDefault();
    RunTest();
    EXPECT_EQ(frmDarknessAndAxisSteps::Current(), nullptr);
    EXPECT_EQ(QDir(dataFolder + QStringLiteral("/EventLogs"))
                  .entryList({QStringLiteral("*") + frmDarknessAndAxisSteps::TestName +
                              QStringLiteral(".txt")},
                             QDir::Files),
              QStringList{});
    ASSERT_EQ(dialogs->boxes().size(), 1u);
    EXPECT_EQ(dialogs->boxes()[0].prompt, "The luminometer is not connected to this computer.");
}

// Without a test log the window closes itself before anything is sent.
TEST_F(DarkTest, WithoutTheLogNothingRuns) {
    QDir(dataFolder + QStringLiteral("/EventLogs")).removeRecursively();
    dialogs->answerAnyWithDefault();
    bool acted = false;
    ShowAnd([&](frmDarknessAndAxisSteps&) { acted = true; });
    EXPECT_FALSE(acted);
    EXPECT_EQ(frmDarknessAndAxisSteps::Current(), nullptr);
    EXPECT_TRUE(simulator.received().empty());
}

TEST_F(DarkTest, RefusedDuringARun) {
    modQlon::RunInProgress = true;
    dialogs->answer(vbOK, QStringLiteral("Instrument busy"));
    frmDarknessAndAxisSteps::Showform();
    EXPECT_TRUE(simulator.received().empty());
}

// The statistics rows: empty slots are left out; one reading has no
// deviation; a row without readings prints zeros.
struct StatisticsCase {
    const char* name;
    std::vector<float> currents;
    std::vector<std::int32_t> counts;
    float meanCurrent, deviationCurrent, meanCounts, deviationCounts;
};
void PrintTo(const StatisticsCase& c, std::ostream* os) {
    *os << c.name;
}

class RowStatisticsTest : public ::testing::TestWithParam<StatisticsCase> {};

TEST_P(RowStatisticsTest, MeansAndDeviations) {
    const StatisticsCase& c = GetParam();
    std::array<float, 8> currents;
    currents.fill(ServiceMeasurement::EmptyCurrent);
    std::array<std::int32_t, 8> counts;
    counts.fill(ServiceMeasurement::EmptyCount);
    std::copy(c.currents.begin(), c.currents.end(), currents.begin());
    std::copy(c.counts.begin(), c.counts.end(), counts.begin());
    const RowStatistics row = ServiceMeasurement::Statistics(currents, counts);
    EXPECT_FLOAT_EQ(row.meanCurrent, c.meanCurrent);
    EXPECT_NEAR(row.deviationCurrent, c.deviationCurrent, 1e-4);
    EXPECT_FLOAT_EQ(row.meanCounts, c.meanCounts);
    EXPECT_NEAR(row.deviationCounts, c.deviationCounts, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RowStatisticsTest,
    ::testing::Values(
        StatisticsCase{"Short", {1.0f, 2.0f, 3.0f}, {10, 20}, 2.0f, 1.0f, 15.0f, 7.0711f},
        StatisticsCase{"OneReading", {0.5f}, {7}, 0.5f, 0.0f, 7.0f, 0.0f},
        StatisticsCase{"None", {}, {}, 0.0f, 0.0f, 0.0f, 0.0f},
        StatisticsCase{"ZeroCountsAreReadings", {}, {0, 0, 4}, 0.0f, 0.0f, 4.0f / 3, 2.3094f}),
    [](const ::testing::TestParamInfo<StatisticsCase>& info) {
        return std::string(info.param.name);
    });

// Well reports as the measurements read them.
TEST(WellReports, TerminatorsAndReadings) {
    using ServiceMeasurement::ReadWellReport;
    const auto ok = ReadWellReport(QStringLiteral("B00DarkCurrent;dD0000001A20C31.5,2.5;FFFF)"));
    EXPECT_EQ(ok.failure, "");
    EXPECT_EQ(ok.row, QChar('B'));
    EXPECT_EQ(ok.column, "00");
    EXPECT_EQ(ok.mode, QChar('D'));
    EXPECT_EQ(ok.readings, (QStringList{"1.5", "2.5"}));
    EXPECT_EQ(ReadWellReport(QStringLiteral("B00DarkCurrentdD0000001A20C31.5FFFF)")).failure,
              ServiceMeasurement::sRecipeNameTerminator);
    EXPECT_EQ(ReadWellReport(QStringLiteral("B00;dD0000001A20C31.5;FFFF)")).failure,
              ServiceMeasurement::sRecipeNameTerminator);
    EXPECT_EQ(ReadWellReport(QStringLiteral("B00DarkCurrent;dD0000001A20C31.5FFFF)")).failure,
              ServiceMeasurement::sMeasurementsTerminator);
    EXPECT_EQ(ReadWellReport(QStringLiteral("B00DarkCurrent;dD0000001A20C3;FFFF)")).failure,
              ServiceMeasurement::sMeasurementsTerminator);
}

} // namespace
} // namespace servicetest
