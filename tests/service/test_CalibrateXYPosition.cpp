#include "ToolFixtures.h"
#include "service/frmCalibrateXYPosition.h"

#include <optional>

namespace servicetest {
namespace {

using ui::vbOK;

const QString Completed =
    QStringLiteral("Calibration completed;  head and tray offsets are updated.");
const QString Abandoned =
    QStringLiteral("Calibration abandoned;  head and tray offsets remain unchanged.");

class XYCalibration : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // The lid photointerrupter blocked, as the technician is told to.
        simulator.update([](sim::Instrument& i) { i.interrupterByte = 0x01; });
        SetOffsets(20, -30);
    }
    void SetOffsets(std::int32_t head, std::int32_t tray) {
        simulator.setParameter(14, static_cast<std::uint32_t>(head));
        simulator.setParameter(15, static_cast<std::uint32_t>(tray));
    }
    std::int32_t Head() const { return static_cast<std::int32_t>(simulator.parameter(14)); }
    std::int32_t Tray() const { return static_cast<std::int32_t>(simulator.parameter(15)); }
    // Writes of the head (0E) or tray (0F) offset.
    int Writes(const char* parameter) const {
        int writes = 0;
        for (const QString& request : Requests("C3"))
            writes += request.startsWith(QStringLiteral("C3") + QLatin1String(parameter));
        return writes;
    }

    // Shows the window and runs the technician's clicks on it; each click
    // returns once the window waits for the next one.
    void Calibrate(const std::function<void(frmCalibrateXYPosition&)>& clicks) {
        bool ran = false;
        WhenReady([] { return frmCalibrateXYPosition::Current() != nullptr; },
                  [&] {
                      ran = true;
                      clicks(*frmCalibrateXYPosition::Current());
                  });
        frmCalibrateXYPosition::Showform();
        EXPECT_TRUE(ran);
        EXPECT_EQ(frmCalibrateXYPosition::Current(), nullptr);
    }
    static bool Holding(const frmCalibrateXYPosition& w) {
        return !w.Closed() && !w.fraIncrementalAdjustment.isHidden() &&
               !w.fraCommandButtons.isHidden() && w.tmrIncrementalAdjustment.isActive();
    }
    // "Ready", "Auto. set" and its "Ready": the automatic centring ends
    // holding at F6 again, ready for another; then "OK".
    void AutoSetThenOk() {
        Calibrate([](frmCalibrateXYPosition& w) {
            w.cmdReady.click();
            w.cmdAutoSetting.click();
            w.cmdAutoAdjust.click();
            EXPECT_TRUE(Holding(w));
            EXPECT_TRUE(w.cmdAutoAdjust.isEnabled());
            w.cmdOK.click();
        });
    }
};

TEST_F(XYCalibration, ReadyHoldsAtF6AndOkKeepsTheOffsets) {
    dialogs->answer(vbOK, Completed, frmCalibrateXYPosition::sReminder);
    Calibrate([&](frmCalibrateXYPosition& w) {
        EXPECT_EQ(w.windowTitle(), "Calibrate Tray and Head Positions");
        w.cmdReady.click();
        EXPECT_TRUE(Holding(w));
        EXPECT_FALSE(w.cmdReady.isEnabled());
        EXPECT_TRUE(w.fraReadyToAdjust.isHidden());
        EXPECT_EQ(w.lblDownCounter.text(), "300");
        EXPECT_EQ(w.SavedHeadOffset, 20);
        EXPECT_EQ(w.SavedTrayOffset, -30);
        w.cmdOK.click();
    });
    EXPECT_EQ(QString::fromStdString(simulator.recipes().at("Dummy")), "MD; XQ; T300s,1; W1;");
    EXPECT_EQ(Requests("BM"), QStringList{"BMaF6Dummy; "});
    EXPECT_TRUE(Requests("C3").isEmpty());
    EXPECT_EQ(Head(), 20);
    EXPECT_EQ(Tray(), -30);
}

// The tray counter adds to the tray offset, the head counter is taken from
// the head offset; the tray's is written first.
TEST_F(XYCalibration, AdjustMovesBothOffsets) {
    dialogs->answer(vbOK, Completed);
    Calibrate([&](frmCalibrateXYPosition& w) {
        w.cmdReady.click();
        ASSERT_TRUE(Holding(w));
        w.updHeadOffset.SetValue(3);
        w.updTrayOffset.SetValue(3);
        EXPECT_EQ(w.lblTrayOffset.text(), "3");
        w.cmdAdjust.click();
        EXPECT_TRUE(Holding(w));
        EXPECT_FALSE(w.fraCommandButtons.isHidden());
        EXPECT_EQ(w.updHeadOffset.Value(), 0) << "the counters start again at 0";
        w.cmdOK.click();
    });
    EXPECT_EQ(Requests("C3"), (QStringList{"C30FFFFFFFE5", "C30E00000011"}));
    EXPECT_EQ(Head(), 17);
    EXPECT_EQ(Tray(), -27);
}

TEST_F(XYCalibration, ManuallySetTakesTheHandSetPosition) {
    simulator.update([](sim::Instrument& i) {
        i.measuredHeadCalibration = 123;
        i.measuredTrayCalibration = 0xFFF6; // -10
    });
    dialogs->answer(vbOK, Completed);
    Calibrate([&](frmCalibrateXYPosition& w) {
        w.cmdReady.click();
        w.cmdManualSetting.click();
        EXPECT_FALSE(w.fraManualSetting.isHidden());
        EXPECT_TRUE(w.fraIncrementalAdjustment.isHidden());
        EXPECT_EQ(Requests("B9"), QStringList{"B9r"}) << "motors released";
        w.cmdSet.click();
        EXPECT_TRUE(Holding(w));
        EXPECT_TRUE(w.cmdSet.isEnabled());
        w.cmdOK.click();
    });
    EXPECT_EQ(Head(), 123);
    EXPECT_EQ(Tray(), -10);
}

// Without a calibration report Set writes nothing and ends.
TEST_F(XYCalibration, SetWithoutACalibrationReportFails) {
    simulator.update([](sim::Instrument& i) { i.reportsMotorCalibrations = false; });
    dialogs->answer(vbOK, QStringLiteral("No motor calibrations were reported."),
                    frmCalibrateXYPosition::sReminder);
    Calibrate([&](frmCalibrateXYPosition& w) {
        w.cmdReady.click();
        w.cmdManualSetting.click();
        w.cmdSet.click();
    });
    EXPECT_TRUE(Requests("C3").isEmpty());
    EXPECT_EQ(Head(), 20);
}

// Cancel writes back the offsets read at Ready, 0 and 0 included, and
// says so truly.
TEST_F(XYCalibration, CancelRestoresEvenZeroOffsets) {
    SetOffsets(0, 0);
    dialogs->answer(vbOK, Abandoned, frmCalibrateXYPosition::sReminder);
    Calibrate([&](frmCalibrateXYPosition& w) {
        w.cmdReady.click();
        w.updHeadOffset.SetValue(3);
        w.updTrayOffset.SetValue(3);
        w.cmdAdjust.click();
        EXPECT_EQ(Head(), -3);
        EXPECT_EQ(Tray(), 3);
        w.cmdCancel.click();
    });
    EXPECT_EQ(Head(), 0);
    EXPECT_EQ(Tray(), 0);
    EXPECT_TRUE(Requests("B7").contains("B7@")) << "the hold is cancelled";
}

// The end of the count-down acts as Cancel.
TEST_F(XYCalibration, CountDownEndRestores) {
    dialogs->answer(vbOK, Abandoned);
    Calibrate([&](frmCalibrateXYPosition& w) {
        w.cmdReady.click();
        w.updTrayOffset.SetValue(5);
        w.cmdAdjust.click();
        EXPECT_EQ(Tray(), -25);
        w.DownCounter = 2;
        w.tmrIncrementalAdjustment_Timer();
        EXPECT_EQ(w.lblDownCounter.text(), "1");
        w.tmrIncrementalAdjustment_Timer();
    });
    EXPECT_EQ(Tray(), -30);
    EXPECT_EQ(Head(), 20);
}

// A dark plate instead of the lit Beacon: the readings look wrong, and the
// window holds at F6 again with the offsets unchanged.
TEST_F(XYCalibration, AutoSetWithoutTheBeaconLooksWrong) {
    simulator.updatePlate([](sim::Plate& plate) {
        plate.usePreset("dark");
        plate.setNoise(false);
    });
    dialogs->answer(vbOK, QStringLiteral("Readings from the Beacon look wrong!"),
                    QStringLiteral("Make sure the Beacon is 3-hole type"));
    dialogs->answer(vbOK, Completed);
    Calibrate([&](frmCalibrateXYPosition& w) {
        w.cmdReady.click();
        w.cmdAutoSetting.click();
        EXPECT_FALSE(w.fraAutoAdjust.isHidden());
        w.cmdAutoAdjust.click();
        EXPECT_TRUE(Holding(w));
        EXPECT_TRUE(w.fraAutoAdjust.isHidden());
        EXPECT_TRUE(w.cmdAutoAdjust.isEnabled());
        w.cmdOK.click();
    });
    EXPECT_EQ(Requests("BM").mid(1),
              QStringList({"BMaB1Dummy; B2Dummy; B3Dummy; ", "BMaF6Dummy; "}));
    EXPECT_EQ(Head(), 20);
    EXPECT_EQ(Tray(), -30);
}

// The lit Beacon with the read head off centre: the automatic centring walks
// each axis until the spill into the neighbouring holes is gone.
struct Centring {
    int trayOff; // stored tray offset minus the one that centres the head
    int headOff;
};
void PrintTo(const Centring& c, std::ostream* os) {
    *os << "tray " << c.trayOff << ", head " << c.headOff;
}

class AutoSetCentres : public XYCalibration, public ::testing::WithParamInterface<Centring> {};

TEST_P(AutoSetCentres, EndsAtTheBeaconsCentre) {
    const Centring c = GetParam();
    const int trueTray = -30 - c.trayOff;
    const int trueHead = 20 - c.headOff;
    simulator.updatePlate([&](sim::Plate& plate) {
        plate.usePreset("beacon");
        plate.placeBeacon(trueTray, trueHead);
        plate.setNoise(false);
    });
    dialogs->answer(vbOK, Completed);
    AutoSetThenOk();
    EXPECT_LE(std::abs(Tray() - trueTray), 1);
    EXPECT_LE(std::abs(Head() - trueHead), 1);
    // One write per step on each axis, then both once more as the window holds.
    EXPECT_LE(Writes("0F"), std::abs(c.trayOff) + 2);
    EXPECT_LE(Writes("0E"), std::abs(c.headOff) + 2);
}

INSTANTIATE_TEST_SUITE_P(Offsets, AutoSetCentres,
                         ::testing::Values(Centring{0, 0}, Centring{-5, 7}, Centring{4, -3}),
                         [](const ::testing::TestParamInfo<Centring>& info) {
                             const auto steps = [](int n) {
                                 return (n < 0 ? "Minus" : "Plus") + std::to_string(std::abs(n));
                             };
                             return "Tray" + steps(info.param.trayOff) + "Head" +
                                    steps(info.param.headOff);
                         });

// A new instrument with the simulator's own Beacon, its noise on: the
// Beacon lies where the factory offsets put the read head, so the automatic
// centring finds nothing to move and the offsets stay 917 and 405.
TEST_F(XYCalibration, AutoSetOnTheSimulatorsBeaconConvergesAtOnce) {
    SetOffsets(405, 917);
    simulator.updatePlate([](sim::Plate& plate) {
        plate.usePreset("beacon");
        plate.setNoise(true);
        plate.seed(7);
    });
    dialogs->answer(vbOK, Completed);
    AutoSetThenOk();
    EXPECT_EQ(Tray(), 917);
    EXPECT_EQ(Head(), 405);
    EXPECT_EQ(Requests("BM").count("BMaA2Dummy; B2Dummy; F2Dummy; G2Dummy; "), 1)
        << "the head axis was read";
}

// A Beacon misplaced beyond the steps the centring may take: the spill never
// goes, and after 50 steps the readings look wrong.
TEST_F(XYCalibration, AutoSetStopsARunawaySpillAfterFiftySteps) {
    simulator.updatePlate([](sim::Plate& plate) {
        plate.usePreset("beacon-misplaced");
        plate.setNoise(false);
    });
    dialogs->answer(vbOK, QStringLiteral("Readings from the Beacon look wrong!"),
                    QStringLiteral("Make sure the Beacon is 3-hole type"));
    dialogs->answer(vbOK, Completed);
    AutoSetThenOk();
    EXPECT_GE(Writes("0F"), 50);
    EXPECT_LE(Writes("0F"), 51) << "50 steps and the write as the window holds";
    EXPECT_EQ(Tray(), -30 + 50);
    EXPECT_EQ(Head(), 20) << "the head axis is not reached";
    EXPECT_EQ(Requests("BM").count("BMaA2Dummy; B2Dummy; F2Dummy; G2Dummy; "), 0);
}

// A fifth well report during one reading of the Beacon finds no empty slot
// and is dropped: the centring goes on from the first four.
TEST_F(XYCalibration, AFifthReadingIsDropped) {
    simulator.updatePlate([&](sim::Plate& plate) {
        plate.usePreset("beacon");
        plate.placeBeacon(-30 + 3, 20);
        plate.setNoise(false);
    });
    simulator.addRunFault(*sim::RunFault::Parse("duplicate on B4 at G02"));
    dialogs->answer(vbOK, Completed);
    AutoSetThenOk();
    EXPECT_LE(std::abs(Tray() - (-30 + 3)), 1);
    EXPECT_LE(std::abs(Head() - 20), 1);
    EXPECT_EQ(Requests("BM").count("BMaA2Dummy; B2Dummy; F2Dummy; G2Dummy; "), 1)
        << "the head axis, whose readings end in G2, was read";
}

TEST_F(XYCalibration, LidNotBlockedOffersRetry) {
    simulator.update([](sim::Instrument& i) { i.interrupterByte = 0xFC; });
    dialogs->answer(ui::vbRetry,
                    QStringLiteral("Error: cannot START with the interrupter unblocked"),
                    QStringLiteral("Please block the lid interrupter and try again"));
    dialogs->answer(ui::vbCancel,
                    QStringLiteral("Error: cannot START with the interrupter unblocked"));
    Calibrate([&](frmCalibrateXYPosition& w) { w.cmdReady.click(); });
    EXPECT_EQ(Requests("F1").size(), 2);
    EXPECT_TRUE(Requests("C1").isEmpty());
}

TEST_F(XYCalibration, NotConnected) {
    simulator.addFault(sim::Fault::Silence().on("A1"));
    dialogs->answerAnyWithDefault();
    Calibrate([&](frmCalibrateXYPosition& w) { w.cmdReady.click(); });
    bool shown = false;
    for (const ui::MessageBoxRequest& box : dialogs->boxes())
        shown |= box.title == "Error" && box.prompt == "The luminometer is not connected to PC";
    EXPECT_TRUE(shown);
    EXPECT_TRUE(Requests("B1").isEmpty());
}

// Cancel while the automatic centring reads the Beacon: the offsets read at
// Ready are written back, and nothing is written after them.
TEST_F(XYCalibration, CancelDuringAutoSetRestores) {
    simulator.updatePlate([](sim::Plate& plate) {
        plate.usePreset("dark");
        plate.setNoise(false);
    });
    dialogs->answer(vbOK, Abandoned);
    Calibrate([&](frmCalibrateXYPosition& w) {
        w.cmdReady.click();
        w.cmdAutoSetting.click();
        WhenReady([this] { return Requests("BM").contains("BMaB1Dummy; B2Dummy; B3Dummy; "); },
                  [&w] { w.cmdCancel.click(); });
        w.cmdAutoAdjust.click();
    });
    EXPECT_EQ(Requests("C3"), (QStringList{"C30E00000014", "C30FFFFFFFE2"}));
    EXPECT_EQ(Head(), 20);
    EXPECT_EQ(Tray(), -30);
}

// The hold's checkpoint Q is waited for within a bound; a run that ends
// before it is the Part's "Recipe terminated" ending. Neither writes an
// offset.
struct HoldEndingCase {
    const char* name;
    const char* fault; // the run's fault in the simulator's text form
    const char* title;
    const char* prompt;
    bool holdCancelled; // the hold still runs in the instrument when the window ends
};
void PrintTo(const HoldEndingCase& c, std::ostream* os) {
    *os << c.name;
}

class XYHoldWithoutQ : public XYCalibration,
                       public ::testing::WithParamInterface<HoldEndingCase> {};

TEST_P(XYHoldWithoutQ, EndsTheCalibration) {
    const HoldEndingCase& c = GetParam();
    std::string error;
    const std::optional<sim::RunFault> fault = sim::RunFault::Parse(c.fault, &error);
    ASSERT_TRUE(fault) << error;
    simulator.addRunFault(*fault);
    dialogs->answer(vbOK, QString::fromUtf8(c.title), QString::fromUtf8(c.prompt));
    Calibrate([&](frmCalibrateXYPosition& w) {
        w.cmdReady.click();
        EXPECT_FALSE(Holding(w));
    });
    EXPECT_EQ(dialogs->boxes().size(), 1u);
    EXPECT_TRUE(Requests("C3").isEmpty());
    EXPECT_EQ(Head(), 20);
    EXPECT_EQ(Tray(), -30);
    if (c.holdCancelled) {
        // The hold begins with one, and the ending cancels the hold.
        EXPECT_TRUE(WaitFor([this] { return Requests("B7").count("B7@") >= 2; }))
            << "Cancel the recipe!";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hold, XYHoldWithoutQ,
    ::testing::Values(
        HoldEndingCase{"QNeverComes", "silence on BN letter Q", "Error attempting move to well F6",
                       "The luminometer did not answer with the hold's checkpoint within 60 "
                       "seconds.",
                       true},
        HoldEndingCase{"RunEndsBeforeQ", "drop on BN letter Q", "Error: calibration abandoned.",
                       "Recipe terminated without reaching checkpoint", false}),
    [](const ::testing::TestParamInfo<HoldEndingCase>& info) {
        return std::string(info.param.name);
    });

// At a pace where the hold at F6 lasts (a tenth of the instrument's own, 30
// s of real time), each way on from the hold cancels it: the hold ends at
// once, so the instrument takes the next recipe and the offsets are written.
enum class WayOn { Adjust, ManuallySet, AutoSet };
struct PacedCase {
    const char* name;
    WayOn way;
};
void PrintTo(const PacedCase& c, std::ostream* os) {
    *os << c.name;
}

class XYCalibrationAtPace : public XYCalibration,
                            public ::testing::WithParamInterface<PacedCase> {};

TEST_P(XYCalibrationAtPace, TheCancelledHoldMakesWayForTheNextRecipe) {
    // Every way ends at head 18 and tray -28.
    simulator.update([](sim::Instrument& i) {
        i.measuredHeadCalibration = 18;
        i.measuredTrayCalibration = 0xFFE4; // -28
    });
    simulator.updatePlate([](sim::Plate& plate) {
        plate.usePreset("beacon");
        plate.placeBeacon(-28, 18);
        plate.setNoise(false);
    });
    simulator.setTimeScale(0.1);
    dialogs->answer(vbOK, Completed);
    Calibrate([&](frmCalibrateXYPosition& w) {
        w.cmdReady.click();
        ASSERT_TRUE(Holding(w));
        switch (GetParam().way) {
        case WayOn::Adjust:
            w.updHeadOffset.SetValue(2);
            w.updTrayOffset.SetValue(2);
            w.cmdAdjust.click();
            break;
        case WayOn::ManuallySet:
            w.cmdManualSetting.click();
            w.cmdSet.click();
            break;
        case WayOn::AutoSet:
            w.cmdAutoSetting.click();
            w.cmdAutoAdjust.click();
            break;
        }
        EXPECT_TRUE(Holding(w)) << "holding at F6 again";
        w.cmdOK.click();
    });
    EXPECT_EQ(dialogs->boxes().size(), 1u) << dialogs->boxes().back().title.toStdString();
    EXPECT_LE(std::abs(Head() - 18), GetParam().way == WayOn::AutoSet ? 1 : 0);
    EXPECT_LE(std::abs(Tray() + 28), GetParam().way == WayOn::AutoSet ? 1 : 0);
    EXPECT_GE(Requests("B7").count("B7@"), 2) << "the holds were cancelled";
}

INSTANTIATE_TEST_SUITE_P(Ways, XYCalibrationAtPace,
                         ::testing::Values(PacedCase{"Adjust", WayOn::Adjust},
                                           PacedCase{"ManuallySet", WayOn::ManuallySet},
                                           PacedCase{"AutoSet", WayOn::AutoSet}),
                         [](const ::testing::TestParamInfo<PacedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(XYCalibration, RefusedDuringARun) {
    modQlon::RunInProgress = true;
    dialogs->answer(vbOK, QStringLiteral("Instrument busy"));
    frmCalibrateXYPosition::Showform();
    EXPECT_TRUE(simulator.received().empty());
}

} // namespace
} // namespace servicetest
