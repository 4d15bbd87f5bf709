// Protocols run on the simulator on a pseudo-terminal into a protocol
// workbook in a real office, with the run loop handing each well to the real
// well writer: every reading the instrument sent ends up in the workbook's
// cells or in the event log, whatever way the run ends.
#include "RunFixture.h"
#include "core/modLog.h"
#include "run/RecipeText.h"
#include "simulator/ParameterStore.h"
#include "simulator/RunFault.h"

#include <QRegularExpression>
#include <QTimer>

namespace {

using runtest::SentFrame;
using runtest::Text;
using sim::Breakpoint;
using sim::RunFault;
using testsupport::ScriptedDialogs;

// The glow of each selected well: distinct, so that a value in the wrong cell
// shows.
double GlowOf(const QString& well) {
    const int row = well.at(0).unicode() - 'A';
    const int column = well.mid(1).toInt();
    return 20000.0 + 1000.0 * (row * 12 + column);
}

class RunResultsTest : public runtest::RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        // The plate gives exact values: a steady glow in every well.
        simulator.updatePlate([](sim::Plate& plate) {
            plate.setNoise(false);
            for (char row = 'A'; row <= 'H'; ++row)
                for (int column = 1; column <= 12; ++column) {
                    const sim::PlatePosition at{row, column};
                    plate.setWell(at, {GlowOf(QString::fromStdString(at.label())), 0, 2.0});
                }
        });
        takeRunConstants();
    }

    // The run constants the run start takes from the instrument before
    // JustOneProtocol: pulse-pair resolution (parameter 19), stitching ratio
    // (record 21) and spike ratio (parameter 12).
    void takeRunConstants() {
        const float resolution = sim::FloatOf(simulator.parameter(19));
        window->RunPulsePairResolution = resolution;
        const double t = 7750000.0;
        window->RunCountRateLimit =
            resolution <= 0.0F ? 3000000.0F : static_cast<float>(t / (1.0 - t * resolution));
        window->RunStitchingRatio = sim::FloatOf(simulator.record(21)[0]);
        window->RunLowCurrentLimit = 3.0F * window->RunStitchingRatio;
        window->RunSpikeRatio = sim::FloatOf(simulator.parameter(12));
    }

    // The cell of a well in a block whose first data cell the pointer named
    // at the run's start.
    excel::Range wellCell(const QString& pointer, const QString& well) const {
        const int row = well.at(0).unicode() - 'A';
        const int column = well.mid(1).toInt() - 1;
        const excel::Range first = testsupport::Office().Range(pointer);
        if (frmNewOptions::Instance().txtDataStorageOrientation->text() == QLatin1String("H"))
            return first.Offset(0, row * 12 + column);
        return first.Offset(row, column);
    }

    // A shape value as the options editor holds it.
    static int shapeValue(const char* name) {
        const frmNewOptions& e = frmNewOptions::Instance();
        if (NumericParameterControl* numeric = e.Numeric(QString::fromLatin1(name)))
            return numeric->upd->Value();
        return e.Choice(QString::fromLatin1(name))->upd->Value();
    }

    // The counts value the run's own constants give for readings the
    // instrument reported.
    QVariant countsValue(const QString& readings, const char* dwellName, const char* modeName,
                         const QString& well, int phase) {
        return window
            ->Counts(readings, static_cast<float>(shapeValue(dwellName)) / 1000.0F,
                     static_cast<std::int16_t>(shapeValue(modeName)),
                     static_cast<std::int16_t>(well.at(0).unicode() - '@'),
                     static_cast<std::int16_t>(well.mid(1).toInt()),
                     static_cast<std::int16_t>(phase))
            .Value;
    }

    // The pointers of the first run's data and time blocks, read before it.
    struct Pointers {
        QString pre, preTime, post1, post1Time;
    };
    Pointers pointers() const {
        const frmNewOptions& e = frmNewOptions::Instance();
        return {e.lblNextPreInjectionData1->text(), e.lblNextPreInjectionTime1->text(),
                e.lblNextPostInjection1Data1->text(), e.lblNextPostInjection1Time1->text()};
    }

    // The dark reading of each row the dark recipe reported at column 00.
    std::map<QChar, QString> darkReadings(std::size_t run = 0) const {
        std::map<QChar, QString> dark;
        for (const SentFrame& frame : sent("B4", run)) {
            const auto r = modQlon::WellDataReport::Parse(QString::fromStdString(frame.payload));
            if (r.recipe == RecipeText::Name::DarkCurrent && r.column() == 0)
                dark[r.row] = r.firstMeasurement();
        }
        return dark;
    }

    // Every well the instrument reported in a counts-only run of one phase
    // before injection and one after it: its two values in their cells.
    void expectCountsInCells(const Pointers& p, std::size_t run = 0, int rowsDown = 0) {
        const QStringList wells = reportedWells(run);
        ASSERT_FALSE(wells.isEmpty());
        for (const QString& well : wells) {
            SCOPED_TRACE(well.toStdString());
            const auto readings = reported(well, run);
            const struct {
                int phase;
                QString pointer;
                const char* dwell;
                const char* mode;
            } phases[] = {{1, p.pre, "PreInjectionMeasurement1DwellTime",
                           "PreInjectionMeasurement1ModeOfReporting"},
                          {2, p.post1, "PostInjection1Measurement1DwellTime",
                           "PostInjection1Measurement1ModeOfReporting"}};
            for (const auto& phase : phases) {
                const auto found = readings.find({phase.phase, 2});
                if (phase.pointer.isEmpty() || found == readings.end())
                    continue;
                const QVariant value = wellCell(phase.pointer, well).Offset(rowsDown, 0).Value();
                EXPECT_EQ(value,
                          countsValue(found->second, phase.dwell, phase.mode, well, phase.phase))
                    << phase.phase << " " << found->second.toStdString();
            }
        }
    }

    QString log() const { return LogText(); }
};

// ---- Complete runs ---------------------------------------------------------------

TEST_F(RunResultsTest, APlateLayoutCountsRunWritesEveryReadingAndMarksTheRest) {
    const Pointers p = pointers();
    ASSERT_FALSE(p.post1.isEmpty());
    ScriptedDialogs dialogs;
    window->JustOneProtocol();
    EXPECT_TRUE(dialogs.boxes().empty()) << Titles(dialogs).join(u'|').toStdString();
    EXPECT_FALSE(window->RunEndedAbnormally);
    const QStringList wells = reportedWells();
    EXPECT_EQ(wells,
              QStringList({QStringLiteral("A01"), QStringLiteral("A02"), QStringLiteral("C12")}));
    expectCountsInCells(p);
    // Noise off: a well's rate is its glow, within the rounding of its
    // readings and the dead-time correction.
    for (const QString& well : wells) {
        const double value = wellCell(p.pre, well).Value().toDouble();
        EXPECT_NEAR(value, GlowOf(well), GlowOf(well) * 0.01) << well.toStdString();
    }
    // The time beside each value: among the well's time stamps of the phase.
    for (const QString& well : wells) {
        double least = 1e300;
        double most = -1;
        for (const SentFrame& frame : sent("B4")) {
            const auto r = modQlon::WellDataReport::Parse(QString::fromStdString(frame.payload));
            if (r.well != well || r.tag != u'A' || !r.stampValue())
                continue;
            least = std::min(least, *r.stampValue() / 1000.0);
            most = std::max(most, *r.stampValue() / 1000.0);
        }
        const QVariant time = wellCell(p.preTime, well).Value();
        EXPECT_GE(time.toDouble(), least - 0.0005) << well.toStdString();
        EXPECT_LE(time.toDouble(), most + 0.0005) << well.toStdString();
    }
    // Every other position of the plate holds the unsampled text, in each
    // data block, those after C12 from the end-of-plate pass.
    const QVariant unsampled = wellCell(p.pre, QStringLiteral("A03")).Value();
    ASSERT_EQ(unsampled.typeId(), QMetaType::QString);
    ASSERT_FALSE(unsampled.toString().isEmpty());
    for (const QString& pointer : {p.pre, p.post1}) {
        int texts = 0;
        for (const QVariant& row :
             testsupport::Office().Range(pointer).Resize(8, 12).Value().toList())
            for (const QVariant& v : row.toList())
                texts += v == unsampled ? 1 : 0;
        EXPECT_EQ(texts, 93) << pointer.toStdString();
    }
    EXPECT_EQ(wellCell(p.pre, QStringLiteral("H12")).Value(), unsampled);
    EXPECT_FALSE(log().contains(QStringLiteral("not written"))) << log().toStdString();
}

TEST_F(RunResultsTest, ACurrentRunIsCorrectedByItsRowsDarkReading) {
    setValue("SensorsMakingPreInjectionMeasurement", 1);
    setValue("SensorsMakingPostInjection1Measurement", 1);
    const Pointers p = pointers();
    run();
    ASSERT_TRUE(window->DarkReadNeeded);
    EXPECT_FALSE(window->RunEndedAbnormally);
    const auto dark = darkReadings();
    // Rows A and C hold the selected wells; H ends the plate.
    ASSERT_EQ(dark.size(), 3u);
    for (const QString& well : reportedWells()) {
        SCOPED_TRACE(well.toStdString());
        const auto readings = reported(well);
        const struct {
            int phase;
            QString pointer;
            const char* dwell;
            const char* mode;
        } phases[] = {{1, p.pre, "PreInjectionMeasurement1DwellTime",
                       "PreInjectionMeasurement1ModeOfReporting"},
                      {2, p.post1, "PostInjection1Measurement1DwellTime",
                       "PostInjection1Measurement1ModeOfReporting"}};
        for (const auto& phase : phases) {
            const QString current = readings.at({phase.phase, 1});
            const QVariant value = wellCell(phase.pointer, well).Value();
            // The row's dark reading taken from the well's reading.
            window->LastDarkCurrent = static_cast<float>(basic::Val(dark.at(well.at(0))));
            const QVariant expected =
                window
                    ->Current(current, static_cast<float>(shapeValue(phase.dwell)) / 1000.0F,
                              static_cast<std::int16_t>(shapeValue(phase.mode)))
                    .Value;
            EXPECT_EQ(value, expected) << phase.phase << " " << current.toStdString();
            // Dark readings above zero: the correction shows.
            window->LastDarkCurrent = 0.0F;
            if (basic::Val(dark.at(well.at(0))) > 0.0) {
                EXPECT_NE(value,
                          window
                              ->Current(current,
                                        static_cast<float>(shapeValue(phase.dwell)) / 1000.0F,
                                        static_cast<std::int16_t>(shapeValue(phase.mode)))
                              .Value);
            }
        }
    }
}

TEST_F(RunResultsTest, AnHRunWritesEachWellInItsPlatePositionsColumn) {
    open(QStringLiteral("HWells"));
    selectOnly({0, 1, 2 * 12 + 11});
    const Pointers p = pointers();
    run();
    EXPECT_FALSE(window->RunEndedAbnormally);
    expectCountsInCells(p);
    // No unsampled text in a row of wells.
    EXPECT_FALSE(wellCell(p.pre, QStringLiteral("A03")).Value().isValid());
    EXPECT_FALSE(wellCell(p.pre, QStringLiteral("H12")).Value().isValid());
}

TEST_F(RunResultsTest, AKineticRunWritesEachWellsPointsInItsColumn) {
    setValue("VolumeOfReagent1Injection", 0);
    setValue("SensorsMakingPreInjectionMeasurement", 7);
    setValue("PreInjectionRateOfMeasurements", 3);
    frmNewOptions& e = frmNewOptions::Instance();
    e.updPreInjectionMeasurement1DwellTime->SetValue(3000);
    selectOnly({0, 1});
    const Pointers p = pointers();
    ScriptedDialogs dialogs;
    window->JustOneProtocol();
    EXPECT_TRUE(dialogs.boxes().empty()) << Titles(dialogs).join(u'|').toStdString();
    ASSERT_TRUE(window->KineticMode);
    EXPECT_FALSE(window->RunEndedAbnormally);
    const std::int32_t points = window->KineticPointCount;
    ASSERT_GT(points, 1);
    const float period = static_cast<float>(window->KineticTenthsPerPoint) / 10.0F;
    const auto mode =
        static_cast<std::int16_t>(e.updPreInjectionMeasurement1ModeOfReporting->Value());
    for (const QString& well : {QStringLiteral("A01"), QStringLiteral("A02")}) {
        SCOPED_TRACE(well.toStdString());
        std::vector<QString> readings;
        std::vector<double> stamps;
        for (const SentFrame& frame : sent("B4")) {
            const auto r = modQlon::WellDataReport::Parse(QString::fromStdString(frame.payload));
            if (r.well != well || r.tag != u'k' || !r.measurementsEnd)
                continue;
            readings.push_back(r.measurements + u';');
            stamps.push_back(*r.stampValue() / 1000.0);
        }
        ASSERT_EQ(readings.size(), static_cast<std::size_t>(points));
        // Point p in the column's row p, its time beside it.
        const int column = well.mid(1).toInt() - 1;
        const excel::Range data = testsupport::Office().Range(p.pre).Offset(0, column);
        const excel::Range time = testsupport::Office().Range(p.preTime).Offset(0, column);
        for (std::size_t k = 0; k < readings.size(); ++k) {
            const QVariant expected =
                window
                    ->Counts(readings[k], period, mode, 1, static_cast<std::int16_t>(column + 1),
                             static_cast<std::int16_t>(k + 1))
                    .Value;
            EXPECT_EQ(data.Offset(static_cast<long>(k), 0).Value(), expected) << k;
            EXPECT_NEAR(time.Offset(static_cast<long>(k), 0).Value().toDouble(), stamps[k], 0.0005)
                << k;
        }
        EXPECT_FALSE(data.Offset(points, 0).Value().isValid());
    }
}

TEST_F(RunResultsTest, TheSecondRunsBlockLiesBelowTheFirstWithTheBlankRows) {
    open(QStringLiteral("LegalNoInjection"));
    frmNewOptions& e = frmNewOptions::Instance();
    e.updNumberOfRuns->SetValue(2);
    e.txtBlankRowsBetweenRuns->setText(QStringLiteral("2"));
    selectOnly({0, 13});
    const Pointers p = pointers();
    run();
    EXPECT_FALSE(window->RunEndedAbnormally);
    ASSERT_EQ(simulator.runs().size(), 2u);
    expectCountsInCells(p, 0);
    // 8 plate rows and 2 blank rows below.
    expectCountsInCells(p, 1, 10);
    EXPECT_EQ(e.lblNextPreInjectionData1->text(), QStringLiteral("Data!$D$24"));
    // Both runs' blocks are whole: their unsampled wells marked.
    const QVariant unsampled = wellCell(p.pre, QStringLiteral("A03")).Value();
    ASSERT_EQ(unsampled.typeId(), QMetaType::QString);
    EXPECT_EQ(wellCell(p.pre, QStringLiteral("H12")).Offset(10, 0).Value(), unsampled);
    EXPECT_EQ(wellCell(p.pre, QStringLiteral("A03")).Offset(10, 0).Value(), unsampled);
    // The blank rows stay blank.
    EXPECT_FALSE(wellCell(p.pre, QStringLiteral("H01")).Offset(1, 0).Value().isValid());
    EXPECT_FALSE(wellCell(p.pre, QStringLiteral("H01")).Offset(2, 0).Value().isValid());
}

// ---- Endings -----------------------------------------------------------------------

TEST_F(RunResultsTest, ACancelledRunKeepsTheWellsItReported) {
    // The run holds at the third well's cancel point until the host acts;
    // the operator cancels meanwhile.
    simulator.addBreakpoint(Breakpoint::AtCheckpoint('q', 3));
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [this] {
        if (simulator.held())
            window->CancelRequested = true;
    });
    cancel.start(20);
    const Pointers p = pointers();
    run();
    cancel.stop();
    EXPECT_TRUE(statusSeen().contains(Text("sRunCancelledAtYourRequest")))
        << statusSeen().toStdString();
    const QStringList wells = reportedWells();
    ASSERT_FALSE(wells.isEmpty());
    EXPECT_FALSE(wells.contains(QStringLiteral("C12")));
    expectCountsInCells(p);
    // No end-of-plate pass: the wells after the last stay empty.
    EXPECT_FALSE(wellCell(p.pre, QStringLiteral("H12")).Value().isValid());
    EXPECT_FALSE(log().contains(QStringLiteral("not written"))) << log().toStdString();
}

TEST_F(RunResultsTest, AnAbandonedRunWritesTheWellItWasCollecting) {
    // A02's second report is malformed: the run stops, holding at C12 until
    // then.
    simulator.addRunFault(*RunFault::Parse("no-measurements-terminator on B4 at A02 #2"));
    simulator.addBreakpoint(Breakpoint::AtWellFirstReport({'C', 12}));
    const Pointers p = pointers();
    run();
    EXPECT_TRUE(window->RunEndedAbnormally);
    EXPECT_TRUE(statusSeen().contains(Text("sRunAbandoned")));
    const QStringList wells = reportedWells();
    EXPECT_TRUE(wells.contains(QStringLiteral("A02"))) << wells.join(u' ').toStdString();
    expectCountsInCells(p);
    // A02's reading before the injection was taken before the malformed one.
    EXPECT_TRUE(wellCell(p.pre, QStringLiteral("A02")).Value().canConvert<int>());
    EXPECT_EQ(wellCell(p.pre, QStringLiteral("A02")).Value().typeId(),
              wellCell(p.pre, QStringLiteral("A01")).Value().typeId());
    // The malformed report itself is in the event log.
    EXPECT_TRUE(log().contains(QStringLiteral("cannot find measurements terminator")));
    EXPECT_FALSE(log().contains(QStringLiteral("not written"))) << log().toStdString();
    EXPECT_FALSE(wellCell(p.pre, QStringLiteral("H12")).Value().isValid());
}

TEST_F(RunResultsTest, EightyOneReadingsAreHeldAndShownInOneBoxAfterTheRun) {
    simulator.addRunFault(*RunFault::Parse("readings-81 on B4 at A02 tag A"));
    const Pointers p = pointers();
    ScriptedDialogs dialogs;
    dialogs.answerAnyWithDefault();
    window->JustOneProtocol();
    EXPECT_FALSE(window->RunEndedAbnormally);
    // One box, the routine's error, after the instrument was done.
    const QStringList titles = Titles(dialogs);
    ASSERT_EQ(titles.size(), 1) << titles.join(u'|').toStdString();
    EXPECT_TRUE(titles[0].startsWith(QStringLiteral("In frmLumiTerm, error in: Counts")))
        << titles[0].toStdString();
    EXPECT_TRUE(dialogs.boxes()[0].prompt.startsWith(QStringLiteral("Error # 9")))
        << dialogs.boxes()[0].prompt.toStdString();
    ASSERT_EQ(payloads("B3").size(), 1u);
    // The well's value is empty; its readings are in the event log with the
    // error; the other wells and A02's reading after injection are written.
    EXPECT_FALSE(wellCell(p.pre, QStringLiteral("A02")).Value().isValid());
    EXPECT_TRUE(log().contains(QStringLiteral("in frmLumiTerm:Counts"))) << log().toStdString();
    const QString readings = reported(QStringLiteral("A02")).at({1, 2});
    ASSERT_EQ(readings.count(u','), 80);
    EXPECT_TRUE(log().contains(QStringLiteral("well A02 of run #1 not written: a value could not "
                                              "be computed; phase 1 counts readings ") +
                               readings))
        << log().toStdString();
    EXPECT_EQ(wellCell(p.pre, QStringLiteral("A01")).Value(),
              countsValue(reported(QStringLiteral("A01")).at({1, 2}),
                          "PreInjectionMeasurement1DwellTime",
                          "PreInjectionMeasurement1ModeOfReporting", QStringLiteral("A01"), 1));
    EXPECT_TRUE(wellCell(p.post1, QStringLiteral("A02")).Value().isValid());
    EXPECT_TRUE(wellCell(p.pre, QStringLiteral("C12")).Value().isValid());
}

} // namespace
