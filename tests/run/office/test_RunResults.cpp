// Protocols run on the simulator on a pseudo-terminal into a protocol
// workbook in a real office, with the run loop handing each well to the real
// well writer: every reading the instrument sent ends up in the workbook's
// cells or in the event log, whatever way the run ends.
#include "RunFixture.h"
#include "core/modLog.h"
#include "run/RecipeText.h"
#include "runtime/Clock.h"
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

// ---- Reports the run cannot take as they come ------------------------------------

// Row B's dark reading is no usable number: its wells are corrected with row
// A's, the run's last usable one. Every current value of row B is marked
// doubtful, its counts values are not, the other rows keep their own
// colours, and the status line names the row once after the run.
TEST_F(RunResultsTest, CurrentValuesOfARowWithAnUnusableDarkReadingAreMarkedAndTold) {
    const QString warning = Text("sWarning") + QStringLiteral(
                                                  " the dark reading of row B could not be used; "
                                                  "its current values are doubtful.");
    for (const int sensors : {1, 3}) {
        for (const char* reading : {"1E999", "1E300", "abc"}) {
            SCOPED_TRACE(std::to_string(sensors) + " " + reading);
            open(QStringLiteral("LegalOneInjection"));
            // Bright enough that no current value is below the low-current
            // limit of its own.
            simulator.updatePlate([](sim::Plate& plate) {
                for (char row = 'A'; row <= 'H'; ++row)
                    for (int column = 1; column <= 12; ++column) {
                        const sim::PlatePosition at{row, column};
                        plate.setWell(at, {2e9 + 1000.0 * GlowOf(QString::fromStdString(
                                                               at.label())),
                                           0, 2.0});
                    }
            });
            setValue("SensorsMakingPreInjectionMeasurement", sensors);
            setValue("SensorsMakingPostInjection1Measurement", 1);
            selectOnly({0, 12 + 1, 12 + 4});
            simulator.clearLogs();
            simulator.clearFaults();
            shown.clear();
            window->StatusLineClear();
            simulator.addRunFault(*RunFault::Parse(std::string("field readings=") + reading +
                                                   " on B4 at B00 recipe " +
                                                   RecipeText::Name::DarkCurrent.toStdString()));
            const Pointers p = pointers();
            const QString preCounts = frmNewOptions::Instance().lblNextPreInjectionData2->text();
            run();
            EXPECT_FALSE(window->RunEndedAbnormally);
            const auto dark = darkReadings();
            ASSERT_EQ(dark.at(u'B'), QLatin1String(reading));
            const float rowA = static_cast<float>(basic::Val(dark.at(u'A')));
            EXPECT_EQ(statusSeen().count(warning), 1) << statusSeen().toStdString();
            EXPECT_FALSE(statusSeen().contains(Text("sSomeDataDiscarded")));
            const QStringList wells = reportedWells();
            ASSERT_EQ(wells, QStringList({QStringLiteral("A01"), QStringLiteral("B02"),
                                          QStringLiteral("B05")}));
            for (const QString& well : wells) {
                SCOPED_TRACE(well.toStdString());
                const bool rowB = well.at(0) == u'B';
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
                    // Corrected with row A's dark reading, whichever row.
                    window->LastDarkCurrent = rowA;
                    const frmLumiTerm::WellValue computed = window->Current(
                        readings.at({phase.phase, 1}),
                        static_cast<float>(shapeValue(phase.dwell)) / 1000.0F,
                        static_cast<std::int16_t>(shapeValue(phase.mode)));
                    const excel::Range cell = wellCell(phase.pointer, well);
                    EXPECT_EQ(cell.Value(), computed.Value) << phase.phase;
                    if (rowB) {
                        EXPECT_EQ(cell.Interior().Color(), 65535) << phase.phase;
                        EXPECT_TRUE(cell.Font().Italic()) << phase.phase;
                    } else {
                        // Row A's own colour: none on this plate.
                        ASSERT_EQ(computed.Color, frmLumiTerm::WellColorNone)
                            << readings.at({phase.phase, 1}).toStdString() << " dark " << rowA
                            << " ratio " << window->RunStitchingRatio << " value "
                            << computed.Value.toDouble();
                        EXPECT_NE(cell.Interior().Color(), 65535) << phase.phase;
                        EXPECT_FALSE(cell.Font().Italic()) << phase.phase;
                    }
                }
                if (sensors == 3) {
                    // The counts value beside it stands as it is, with its own
                    // colour.
                    const excel::Range counts = wellCell(preCounts, well);
                    const frmLumiTerm::WellValue own = window->Counts(
                        readings.at({1, 2}),
                        static_cast<float>(shapeValue("PreInjectionMeasurement2DwellTime")) /
                            1000.0F,
                        static_cast<std::int16_t>(
                            shapeValue("PreInjectionMeasurement2ModeOfReporting")),
                        static_cast<std::int16_t>(well.at(0).unicode() - '@'),
                        static_cast<std::int16_t>(well.mid(1).toInt()), 1);
                    EXPECT_EQ(counts.Value(), own.Value);
                    EXPECT_EQ(counts.Interior().Color() == 65535,
                              own.Color == frmLumiTerm::WellColorYellow);
                    EXPECT_EQ(counts.Font().Italic(), own.Color != frmLumiTerm::WellColorNone);
                }
            }
            EXPECT_TRUE(log().contains(QStringLiteral("the dark reading of row B in run # 1 "
                                                      "cannot be used: ") +
                                       QLatin1String(reading)))
                << log().toStdString();
        }
    }
}

// The instrument reports a well the run's association table does not hold,
// before, between or after the selected wells: its report is logged and
// written nowhere, and it passes no selected well.
TEST_F(RunResultsTest, AReportForAWellOutsideTheTableIsLoggedAndPassesNoWell) {
    const struct {
        const char* rule;
        const char* stranger;
    } cases[] = {
        {"add H12 at A02 #1", "H12"}, // after every selected well, before the first
        {"add A01 at C05 #1", "A01"}, // before every selected well, between two
        {"add B08 at F07 #1", "B08"}, // between, before the last
        {"add H12 at F07 #2", "H12"}, // with the last well's reports
    };
    const QStringList selected = {QStringLiteral("A02"), QStringLiteral("C05"),
                                  QStringLiteral("F07")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        open(QStringLiteral("LegalOneInjection"));
        selectOnly({1, 2 * 12 + 4, 5 * 12 + 6});
        simulator.clearLogs();
        simulator.clearFaults();
        shown.clear();
        window->StatusLineClear();
        const QString logBefore = log();
        simulator.addRunFault(*RunFault::Parse(c.rule));
        const Pointers p = pointers();
        run();
        EXPECT_FALSE(window->RunEndedAbnormally);
        ASSERT_TRUE(reportedWells().contains(QLatin1String(c.stranger)));
        for (const QString& well : selected) {
            SCOPED_TRACE(well.toStdString());
            const auto readings = reported(well);
            EXPECT_EQ(wellCell(p.pre, well).Value(),
                      countsValue(readings.at({1, 2}), "PreInjectionMeasurement1DwellTime",
                                  "PreInjectionMeasurement1ModeOfReporting", well, 1));
            EXPECT_EQ(wellCell(p.post1, well).Value(),
                      countsValue(readings.at({2, 2}), "PostInjection1Measurement1DwellTime",
                                  "PostInjection1Measurement1ModeOfReporting", well, 2));
        }
        // The stranger's cells: the text of a well not measured.
        const QVariant unsampled = wellCell(p.pre, QStringLiteral("A03")).Value();
        ASSERT_EQ(unsampled.typeId(), QMetaType::QString);
        EXPECT_EQ(wellCell(p.pre, QLatin1String(c.stranger)).Value(), unsampled);
        EXPECT_EQ(wellCell(p.post1, QLatin1String(c.stranger)).Value(), unsampled);
        const QString logged = log().mid(logBefore.size());
        EXPECT_TRUE(logged.contains(QStringLiteral("well ") + QLatin1String(c.stranger) +
                                    QStringLiteral(" of run # 1 is not in the run's association "
                                                   "table; report not written: ") +
                                    QLatin1String(c.stranger)))
            << logged.toStdString();
        EXPECT_FALSE(logged.contains(QStringLiteral("reported no value"))) << logged.toStdString();
        EXPECT_FALSE(logged.contains(QStringLiteral("came late"))) << logged.toStdString();
        EXPECT_FALSE(statusSeen().contains(Text("sSomeDataDiscarded")))
            << statusSeen().toStdString();
    }
}

// A selected well reported after a later one (the reports of A02 and C05 carry
// each other's labels): both are written, and the log says the one came late
// rather than that it had no value.
TEST_F(RunResultsTest, ASelectedWellReportedLateIsWrittenAndLoggedAsLate) {
    selectOnly({1, 2 * 12 + 4, 5 * 12 + 6});
    simulator.addRunFault(*RunFault::Parse("swap A02 C05"));
    const Pointers p = pointers();
    const QString logBefore = log();
    run();
    EXPECT_FALSE(window->RunEndedAbnormally);
    EXPECT_EQ(reportedWells(), QStringList({QStringLiteral("C05"), QStringLiteral("A02"),
                                            QStringLiteral("F07")}));
    expectCountsInCells(p);
    const QString logged = log().mid(logBefore.size());
    EXPECT_TRUE(logged.contains(QStringLiteral("in frmLumiTerm:JustOneProtocol, well A02 of run # 1 "
                                               "came late, after a later well of the run; its "
                                               "values are written")))
        << logged.toStdString();
    EXPECT_FALSE(logged.contains(QStringLiteral("reported no value"))) << logged.toStdString();
    EXPECT_FALSE(statusSeen().contains(Text("sSomeDataDiscarded"))) << statusSeen().toStdString();
    EXPECT_TRUE(statusSeen().contains(Text("sCompletedSuccessfully"))) << statusSeen().toStdString();
}

// The dead-time correction of a count rate above 2^24, where single precision
// would round the rate: ten readings of 100 ms whose sum is the rate.
TEST_F(RunResultsTest, ACountRateAboveTwoToThe24IsTakenWhole) {
    setValue("PreInjectionMeasurement1DwellTime", 1000);
    ASSERT_EQ(window->RunPulsePairResolution, 2e-8F) << "the values below assume it";
    const auto tenReadings = [](std::int64_t each, std::int64_t last) {
        QStringList readings;
        for (int k = 0; k < 9; ++k)
            readings << QString::number(each);
        readings << QString::number(last);
        return readings.join(u',').toStdString();
    };
    const struct {
        std::string readings;
        float spikeRatio; // 0: the instrument's
        QVariant value;
    } cases[] = {
        // 24995461: f = 0.49990922 rounded once, not 0.49990919 of the rate
        // rounded to 24995460 first.
        {tenReadings(2499546, 2499547), 0.0F, QVariant(49981848)},
        // An even rate single precision holds.
        {tenReadings(2499546, 2499546), 0.0F, QVariant(49981840)},
        // The middle reading 0 makes the threshold the spike ratio, 2^24:
        // the reading 2^24 + 1 lies above it and is rejected.
        {tenReadings(0, 16777217), 16777216.0F, QVariant(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readings);
        simulator.clearLogs();
        simulator.clearFaults();
        takeRunConstants();
        if (c.spikeRatio > 0.0F)
            window->RunSpikeRatio = c.spikeRatio;
        simulator.addRunFault(
            *RunFault::Parse("field readings=" + c.readings + " on B4 at A01 tag A"));
        const Pointers p = pointers();
        run();
        ASSERT_EQ(reported(QStringLiteral("A01")).at({1, 2}),
                  QString::fromStdString(c.readings) + u';');
        EXPECT_EQ(wellCell(p.pre, QStringLiteral("A01")).Value(), c.value);
    }
}

// The instrument is switched off while the run holds at A02: the run loop's
// bound ends the run, and the operator reads what happened and what to do.
// The clock runs fast only once the instrument is off and the program has
// taken every frame it sent.
TEST_F(RunResultsTest, AnInstrumentSwitchedOffMidRunIsNamedAndTheWellsWrittenAreKept) {
    simulator.addBreakpoint(Breakpoint::AtWellFirstReport({'A', 2}));
    bool off = false;
    QTimer switchOff;
    QObject::connect(&switchOff, &QTimer::timeout, [this, &off] {
        if (!off && simulator.held() && !simulator.nextDue()) {
            simulator.powerOff();
            off = true;
        }
    });
    switchOff.start(10);
    basic::Clock::SetSpeed(1.0);
    const linktest::FastClockWhen fast([&off] {
        return off && modQlon::Port().InBufferCount() == 0 &&
               !modQlon::ReceiveBuffer.contains(u')');
    });
    const Pointers p = pointers();
    run();
    switchOff.stop();
    ASSERT_TRUE(off) << "the run never reached A02";
    EXPECT_TRUE(window->RunEndedAbnormally);
    // One sentence with the bound's own seconds, on the status line and in
    // the event log.
    const QRegularExpression words(
        QRegularExpression::escape(Text("sRunAbandoned")) +
        QStringLiteral(": the luminometer has sent nothing for (\\d+) seconds: please check that "
                       "it is switched on and that its cable is connected; the wells written so "
                       "far are kept\\."));
    const QRegularExpressionMatch onScreen = words.match(statusLine());
    ASSERT_TRUE(onScreen.hasMatch()) << statusLine().toStdString();
    EXPECT_TRUE(statusLine().contains(Text("sError") + u' ' + onScreen.captured(0)));
    EXPECT_GE(onScreen.captured(1).toInt(), 60);
    EXPECT_TRUE(log().contains(QStringLiteral("in frmLumiTerm:JustOneProtocol, the luminometer "
                                              "sent nothing for ") +
                               onScreen.captured(1) + QStringLiteral(" seconds in run #1; ") +
                               onScreen.captured(0)))
        << log().toStdString();
    // A01, and what came of A02 before the instrument went off, are kept.
    EXPECT_TRUE(reportedWells().startsWith(QStringLiteral("A01")));
    EXPECT_FALSE(reportedWells().contains(QStringLiteral("C12")));
    expectCountsInCells(p);
    basic::Clock::SetSpeed(1.0);
    simulator.clearBreakpoints();
    simulator.powerOn();
}

} // namespace
