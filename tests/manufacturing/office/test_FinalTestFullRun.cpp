// A new instrument through the whole final test, as production takes it:
// the simulated unit on a pseudo-terminal, its firmware downloaded, the
// technician's hands on the photointerrupters, two power cycles, the real
// service tools (dark and step counts, axis calibration, optics centring in
// the office, pulse-pair resolution, stitching ratio) on the plates each
// needs, the presence and absence checks, the serial number and the pass.

#include "FinalTestFixture.h"
#include "core/FloatWord.h"
#include "core/modExcel.h"
#include "link/modK731.h"
#include "run/frmAdvancedUserOptions.h"
#include "runtime/ProgramFolder.h"
#include "service/InstrumentConnection.h"
#include "service/frmCalibrateXYPosition.h"
#include "service/frmCenterOpticsOverWell.h"
#include "service/frmDarknessAndAxisSteps.h"
#include "service/frmPulsePairResolution.h"
#include "service/frmStitchingRatio.h"
#include "simulator/InterrupterScript.h"
#include "simulator/ParameterStore.h"
#include "support/OfficeFixture.h"

#include <QCoreApplication>
#include <bit>
#include <string>
#include <vector>

namespace {

using namespace finaltest;

class FinalTestFullRun : public FinalTest {
protected:
    void SetUp() override {
        FinalTest::SetUp();
        modExcel::ExcelApp = &testsupport::Office();
        openBefore = testsupport::Office().Workbooks().Count();
        frmAdvancedUserOptions::Instance().optUserAccessToExcelDuringRun[0]->setChecked(true);
        // The installation's program folder: its firmware and the optics
        // centring's workbook.
        basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
        // The service tools connect as the program's measurement window would.
        InstrumentConnection::SetRoutine([](bool) {
            return modQlon::AssureConnectionToQuillon(false) == modQlon::ConnectResult::Connected;
        });
        modQlon::ForgetConnection();
        dialogs->answerAnyWithDefault();
        simulator.update([](sim::Instrument& i) {
            // Older than the files the program ships: they are downloaded.
            i.softlogicVersion = "0101";
            i.firmwareVersion = "0301";
            i.softlogicVersionAfterDownload = "0202";
            i.firmwareVersionAfterDownload = "031a";
            i.interrupterByte = 0x00;
        });
        // The dark test's step counts are asked for while its run goes on:
        // the run waits after each axis's notice until they are.
        simulator.setCheckpointAwait('T', "BG");
        simulator.setCheckpointAwait('H', "BG");
        // The presence run waits after its checkpoint until the status
        // request has arrived, as the instrument's one-second wait does.
        simulator.setCheckpointAwait('p', "B5p");
        Plate("dark");
    }
    void TearDown() override {
        frmCenterOpticsOverWell::Unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        InstrumentConnection::SetRoutine({});
        basic::SetAppPath({});
        excel::Workbooks books = testsupport::Office().Workbooks();
        for (long i = books.Count(); i > openBefore; --i)
            books.Item(i).Close(false);
        modExcel::ExcelApp = nullptr;
        modQlon::ForgetConnection();
        FinalTest::TearDown();
    }

    void Plate(const char* preset) {
        simulator.updatePlate([preset](sim::Plate& plate) {
            plate.usePreset(preset);
            plate.setNoise(false);
            plate.setDarkDrift(false);
        });
    }
    // The technician's hands play `script` while the operator records it.
    void Record(Operator& op, int step, const char* script) {
        const auto& controls = Window::Steps[static_cast<std::size_t>(step - 1)].controls;
        const QString start = QString::fromLatin1(controls[0].name);
        const QString done = QString::fromLatin1(controls[1].name);
        op.when(
              [step, start](Window& w) { return AtStep(step)(w) && w.Button(start)->isVisible(); },
              [this, start, script](Window& w) {
                  simulator.update([script](sim::Instrument& i) {
                      i.interrupterScript = sim::InterrupterScript::Parse(script);
                  });
                  Operator::Click(*w.Button(start));
              })
            .when(
                [this](Window&) {
                    const sim::Instrument i = simulator.instrument();
                    return i.interrupterScript && i.interrupterScript->finished(sim::Clock::now());
                },
                [done](Window& w) { Operator::Click(*w.Button(done)); });
    }
    // A service tool's window is up and waiting for its first click.
    template <class Tool> static Operator::Condition ToolReady() {
        return [](Window&) {
            Tool* tool = Tool::Current();
            return tool && tool->isVisible() && !tool->Tag.isEmpty();
        };
    }
    std::uint32_t Parameter(int n) const { return simulator.parameter(n); }

    long openBefore = 0;
};

// At once, and at a pace of the instrument's own (a hundredth of it here, so
// that the suite stays short) where the axis calibration's hold at F6 lasts
// until it is cancelled and every reading takes its time.
class FinalTestFullRunAtPace : public FinalTestFullRun,
                               public ::testing::WithParamInterface<double> {};

TEST_P(FinalTestFullRunAtPace, ANewInstrumentPassesEveryStep) {
    simulator.setTimeScale(GetParam());
    // The program's own waits pass faster than its clock while the
    // instrument is quicker than itself; at the instrument's own pace the
    // program keeps its own as well.
    const double quicker = GetParam() >= 1.0 ? 1.0 : 10.0;
    Operator op;
    op.when(AtStep(1), [](Window& w) { Operator::Type(Box(w, "txtName"), QStringLiteral("Ann")); })
        .when(AtStep(2),
              [](Window& w) {
                  Box(w, "txtPumpSerialNumber0").setText(QStringLiteral("P-1"));
                  Box(w, "txtPumpSerialNumber1").setText(QStringLiteral("P-2"));
                  Box(w, "txtReadHeadNumber").setText(QStringLiteral("RH1"));
                  Operator::Type(Box(w, "txtShopOrderNumber"), QStringLiteral("SO1"));
              })
        .when(AtStep(3), [](Window& w) { Operator::Click(Button(w, "cmdInstrumentIsOn")); })
        .when(AtStep(4),
              [](Window& w) {
                  EXPECT_FALSE(Button(w, "cmdInstrumentIsReady1").isVisibleTo(&w));
                  Operator::Click(Button(w, "cmdInstrumentIsReady0"));
              })
        .when(SuppliesChecked(),
              [](Window& w) {
                  EXPECT_EQ(w.txtSoftLogicRevision.text(), "0.2.02");
                  EXPECT_EQ(w.txtFirmwareRevision.text(), "0.3.1a");
                  Operator::Click(Button(w, "cmdPowerSupplyVoltages"));
              })
        .when(AtStep(6), [](Window& w) {
            Operator::Click(Button(w, "cmdVerifyPhotointerruptersAreUnblocked"));
        });
    Record(op, 7, "lid3");
    Record(op, 8, "tray");
    Record(op, 9, "head");
    // The first power cycle; the dark test with a black plate.
    op.when(AtStep(10),
            [this](Window& w) {
                EXPECT_FALSE(modQlon::Connected);
                EXPECT_EQ(Parameter(10), 2338u);
                EXPECT_EQ(Parameter(17), 10u);
                simulator.update([](sim::Instrument& i) {
                    i.interrupterScript.reset();
                    i.interrupterByte = 0x00;
                });
                simulator.powerCycle();
                Operator::Click(Button(w, "cmdFirstPowerCycling"));
            })
        .when(
            [](Window&) {
                frmDarknessAndAxisSteps* tool = frmDarknessAndAxisSteps::Current();
                return tool && !tool->Tag.isEmpty() && tool->cmdValidateDarkCurrents.isEnabled();
            },
            [quicker](Window& w) {
                EXPECT_FALSE(w.StepFrames.currentWidget()->isVisible())
                    << "no step while a tool runs";
                basic::Clock::SetSpeed(quicker);
                Operator::Click(frmDarknessAndAxisSteps::Current()->cmdValidateDarkCurrents);
            })
        // The second power cycle; the axes calibrated at F6 with the lid
        // closed, then the optics centred over a steady light source.
        .when(AtStep(11),
              [this](Window& w) {
                  basic::Clock::SetSpeed(1.0);
                  simulator.update([](sim::Instrument& i) { i.interrupterByte = 0x01; });
                  simulator.powerCycle();
                  Operator::Click(Button(w, "cmdPowerCycleTheInstrument"));
              })
        .when([](Window&) { return frmCalibrateXYPosition::Current() != nullptr; },
              [](Window&) {
                  frmCalibrateXYPosition& xy = *frmCalibrateXYPosition::Current();
                  xy.cmdReady.click();
                  xy.cmdOK.click();
              })
        .when(
            [](Window&) {
                return frmCenterOpticsOverWell::IsLoaded() &&
                       frmCenterOpticsOverWell::Instance().isVisible() &&
                       frmCenterOpticsOverWell::Instance().cmdBegin.isEnabled();
            },
            [this](Window&) {
                Plate("light-source");
                frmCenterOpticsOverWell& centring = frmCenterOpticsOverWell::Instance();
                centring.updRow.SetValue(3);
                centring.updColumn.SetValue(6);
                Operator::Click(centring.cmdBegin);
            })
        .when(
            [](Window&) {
                return frmCenterOpticsOverWell::IsLoaded() &&
                       !frmCenterOpticsOverWell::Instance().fraSuccess.isHidden();
            },
            [](Window&) { Operator::Click(frmCenterOpticsOverWell::Instance().cmdInstall); })
        // The Beacon in the tray for the pulse-pair resolution and the
        // stitching ratio, and for the presence check after them.
        .when(ToolReady<frmPulsePairResolution>(),
              [this, quicker](Window&) {
                  Plate("beacon");
                  basic::Clock::SetSpeed(quicker);
                  Operator::Click(frmPulsePairResolution::Current()->cmdMeasureBeacon);
              })
        .when(ToolReady<frmStitchingRatio>(),
              [](Window&) { Operator::Click(frmStitchingRatio::Current()->cmdMeasureBeacon); })
        // The biggest microplate fits; the tray left empty.
        .when(AtStep(12),
              [this](Window& w) {
                  simulator.update([](sim::Instrument& i) { i.platePresent = false; });
                  Operator::Click(Button(w, "cmdVerifyBigMicroplateFitsTray"));
              })
        .when(AtStep(13),
              [](Window& w) {
                  EXPECT_EQ(Box(w, "txtSerialNumber").text(), "K001") << "the main board's ID";
                  Operator::Type(Box(w, "txtSerialNumber"), QStringLiteral("0042"));
              })
        .when(AtStep(14), [](Window& w) {
            EXPECT_FALSE(w.cmdCancel.isVisible());
            Operator::Click(Button(w, "cmdTestSuccess"));
        });
    basic::Clock::SetSpeed(1.0);
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_EQ(Window::Current(), nullptr);
    for (const ui::MessageBoxRequest& box : dialogs->boxes())
        EXPECT_FALSE(box.title.contains(QStringLiteral("abandon"), Qt::CaseInsensitive) ||
                     box.title.startsWith(QStringLiteral("ERROR")))
            << box.title.toStdString() << ": " << box.prompt.toStdString();

    // The instrument as production ships it.
    EXPECT_EQ(Parameter(9), sim::TextWord("0042"));
    EXPECT_EQ(Parameter(18) & 0xFFu, 2u) << "two pumps";
    EXPECT_EQ(Parameter(12), 0x41200000u) << "spike ratio threshold 10.0";
    EXPECT_EQ(Parameter(11), 12u) << "the dark test's tray tolerance over the preset";
    EXPECT_EQ(Parameter(17), 8u);
    EXPECT_EQ(Parameter(14), 410u) << "the centring's head offset";
    EXPECT_EQ(Parameter(15), 907u);

    // One log for the unit, named after the serial number it had when it
    // connected, and its copy under the new one; every step's results in it.
    const QString log = QString::fromLatin1(Read(QDir(results).filePath("K001FinalTestLog.txt")));
    EXPECT_EQ(Read(QDir(results).filePath("0042FinalTestLog.txt")), log.toLatin1());
    const QStringList inOrder = {
        "New softlogic was loaded, from the file: ",
        "New firmware was loaded, from the file: ",
        "These voltages are acceptably close to previously-measured values.",
        "Photointerrupter initial status is zero, as expected.",
        "During manual lid lift, photointerrupter status was 3, as expected.",
        "During manual Tray movement, photointerrupters were tripped in the expected order.",
        "During manual Head movement, photointerrupters were tripped in the expected order.",
        "Steps along TRAY axis: ",
        "Dark current mean values are within specification of: absolute value <= 12",
        "Dark counts mean values are within specification of: <= 80",
        "After initial mechanical axis calibrations, head offset = 195 and tray offset = 395",
        "After further optical axis calibrations, head offset = 19A and tray offset = 38B",
        "Pulse Pair Resolution, seconds: ",
        "Beacon current %Cvs are within specification of: <= 1.5",
        "Beacon counts %Cvs are within specification of: <= 0.5",
        "Presence of the Beacon is detected, as expected.",
        "The maximum-size microplate fits the tray.",
        "Absence of a microplate is detected, as expected.",
        "This new Aldera has serial number: 0042",
        "******* Final test PASSED at: ",
    };
    qsizetype at = 0;
    for (const QString& line : inOrder) {
        const qsizetype found = log.indexOf(line, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << line.toStdString() << "\n"
                            << log.toStdString();
        if (found >= 0)
            at = found + line.size();
    }
    EXPECT_TRUE(log.endsWith(QStringLiteral(" AM\r\n")) || log.endsWith(QStringLiteral(" PM\r\n")))
        << "the PASSED line ends the log";
    EXPECT_FALSE(log.contains(QStringLiteral("FAILED")));

    // The Beacon's measurements against the detector they measured: its
    // dead time, and its counts per unit of current; a resolution at either
    // end of the bisection's range would be no measurement.
    const sim::DetectorConstants detector = simulator.plate().detector();
    const float resolution = std::bit_cast<float>(Parameter(19));
    EXPECT_NEAR(resolution, detector.deadTime, 0.1 * detector.deadTime);
    EXPECT_GT(resolution, 1.001e-8f);
    EXPECT_LT(resolution, 4.999e-8f);
    const float ratio = std::bit_cast<float>(simulator.record(21)[0]);
    EXPECT_NEAR(ratio, detector.stitchingRatio, 0.02 * detector.stitchingRatio);
    RecordProperty("PulsePairResolution", QString::number(resolution, 'g', 7).toStdString());
    RecordProperty("StitchingRatio", QString::number(ratio, 'g', 7).toStdString());
}

// CORVIDA_FINAL_TEST_OWN_PACE=1 adds the whole test at the instrument's own
// pace (some twenty minutes), for a person who wants to see it so; its
// measurements are in the test's recorded properties.
std::vector<double> Paces() {
    std::vector<double> paces = {0.0, 0.01};
    if (qEnvironmentVariableIntValue("CORVIDA_FINAL_TEST_OWN_PACE") == 1)
        paces.push_back(1.0);
    return paces;
}

INSTANTIATE_TEST_SUITE_P(Pace, FinalTestFullRunAtPace, ::testing::ValuesIn(Paces()),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return std::string(info.param == 0.0    ? "AtOnce"
                                                : info.param == 1.0 ? "AtItsOwn"
                                                                    : "AtAHundredthOfItsOwn");
                         });

} // namespace
