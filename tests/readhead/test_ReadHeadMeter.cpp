// The bench multimeter as the read-head test reads it: the simulated meter on
// a pseudo-terminal, the reply parsing, the polling rule, the tracking of a
// potentiometer setting and the DMM check of step 0.

#include "ReadHeadFixtures.h"
#include "link/modQlon.h"

#include <cmath>

// GoogleTest finds this overload by argument-dependent lookup, which is why it stands in the
// global namespace and not in the namespaces below. A failed comparison of two QStrings then
// prints them as quoted text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace readheadtest {
namespace {

// Each expected reply is 12 characters long: a minus sign takes the place of the second blank, and
// a one-letter unit gets an extra blank before it. The DMMReplies tests below rely on this layout.
TEST(Multimeter, RepliesAsTheMeterWritesThem) {
    struct Case {
        double volts;
        sim::MeterFunction function;
        const char* reply;
    };
    // The cases cover both sides of the change of range. On DC, 0.35 V is written as 350.0 mV and
    // -0.1234 V as -123.4 mV, while 1.2 V stays in volts; on AC, 0.5 stays in volts.
    for (const Case c : {Case{-1.234, sim::MeterFunction::DCVolts, "DC -1.234  V"},
                         Case{1.2, sim::MeterFunction::DCVolts, "DC  1.200  V"},
                         Case{0.35, sim::MeterFunction::DCVolts, "DC  350.0 mV"},
                         Case{-0.1234, sim::MeterFunction::DCVolts, "DC -123.4 mV"},
                         Case{0.5, sim::MeterFunction::ACVolts, "AC  0.500  V"}})
        EXPECT_EQ(sim::Multimeter::ReplyFor(c.volts, c.function), c.reply) << c.volts;
}

TEST(ReadHeadFixtureModel, CountsPlateauWithTP2AndCurrentRisesWithTP3) {
    sim::ReadHeadFixture fixture;
    fixture.setLight(sim::FixtureLight::On);
    fixture.setTP2(0.5);
    const double low = fixture.steadyCountRate();
    fixture.setTP2(0.86);
    const double high = fixture.steadyCountRate();
    EXPECT_GT(high, low);
    // The rate with the light on stays strictly below the plateau plus the dark rate, so TP2 at
    // 0.86 approaches that sum without reaching it.
    EXPECT_LT(high, sim::ReadHeadFixture::PlateauRate + sim::ReadHeadFixture::DarkRate);
    fixture.setTP3(1.2);
    const double current = fixture.steadyCurrent();
    fixture.setTP3(1.4);
    EXPECT_GT(fixture.steadyCurrent(), current);
    fixture.setLight(sim::FixtureLight::Off);
    // With the light off, the rate and the current are compared exactly, not within a tolerance:
    // neither TP2 nor TP3 may leave a remainder in the dark values.
    EXPECT_EQ(fixture.steadyCountRate(), sim::ReadHeadFixture::DarkRate);
    EXPECT_EQ(fixture.steadyCurrent(), sim::ReadHeadFixture::DarkCurrent);
    fixture.setProbe(sim::TestPoint::TP3);
    // The probe reads the setting of TP3 itself, so the 1.4 set above is still there although the
    // light is off. Only cutting the power brings it to zero.
    EXPECT_NEAR(fixture.probeVolts(), 1.4, 1e-12);
    fixture.setPower(false);
    EXPECT_EQ(fixture.probeVolts(), 0);
}

class DMMReplies : public MeterTest {
protected:
    // Requests a reply and reads it as the window does; false when none came
    // within the wait's bound.
    bool Reply(frmCalibrateReadHead& window, float& value, QString& unit) {
        // The meter counts each D as one request, so one character asks for one reply.
        // ReadingFromDMM takes a complete reply out of the buffer when it returns true, and the
        // wait repeats the call until then.
        window.comPort.Output(QStringLiteral("D"));
        return WaitFor([&] { return window.ReadingFromDMM(value, unit); });
    }
};

TEST_F(DMMReplies, ValueAndUnitOfEachReply) {
    frmCalibrateReadHead& window = WindowOnMeter();
    struct Case {
        const char* reply;
        float value;
        const char* unit;
    };
    // The expected unit is the function and the unit of the reply joined without blanks, in the
    // letter case received. The value is not converted: 123.4 mV gives 123.4 with DCmV. The last
    // reply has only 11 characters and is still read.
    for (const Case c : {Case{"DC -1.234  V", -1.234f, "DCV"}, Case{"DC  123.4 mV", 123.4f, "DCmV"},
                         Case{"dc  1.500  v", 1.5f, "dcv"}, Case{"DC  1.234 V", 1.234f, "DCV"}}) {
        meter->queueReply(c.reply);
        float value = 0;
        QString unit;
        ASSERT_TRUE(Reply(window, value, unit)) << c.reply;
        EXPECT_EQ(value, c.value) << c.reply;
        EXPECT_EQ(unit, QString::fromLatin1(c.unit)) << c.reply;
    }
}

TEST_F(DMMReplies, ANoDigitsReplyIsItsOwnUnitAndKeepsTheValue) {
    frmCalibrateReadHead& window = WindowOnMeter();
    sim::Multimeter::Faults faults;
    faults.noDigits = true;
    meter->setFaults(faults);
    // A start value that no reply contains shows that the reading leaves the caller's variable
    // alone; with 0 a value overwritten by zero would go unnoticed.
    float value = 7.5f;
    QString unit;
    ASSERT_TRUE(Reply(window, value, unit));
    EXPECT_EQ(unit, QStringLiteral("DC  OL    V"));
    EXPECT_EQ(value, 7.5f);
}

TEST_F(DMMReplies, ATenCharacterReplyIsDroppedAndTheNextUsed) {
    frmCalibrateReadHead& window = WindowOnMeter();
    meter->queueReply("DC 1.234 V");
    meter->queueReply("DC  2.000  V");
    // Two requests in one write bring both queued replies. The first reading to succeed must
    // already be 2.0, and the call after it must find nothing, so the short reply neither counts
    // nor stays behind.
    window.comPort.Output(QStringLiteral("DD"));
    float value = 0;
    QString unit;
    ASSERT_TRUE(WaitFor([&] { return window.ReadingFromDMM(value, unit); }));
    EXPECT_EQ(value, 2.0f);
    EXPECT_FALSE(window.ReadingFromDMM(value, unit));
}

TEST_F(DMMReplies, LineFaultsStillGiveEachReply) {
    frmCalibrateReadHead& window = WindowOnMeter();
    fixture->setProbe(sim::TestPoint::TP3);
    fixture->setTP3(1.2);
    struct Case {
        const char* name;
        sim::Multimeter::Faults faults;
        int replies;
    };
    sim::Multimeter::Faults nuls;
    nuls.leadingNuls = 3;
    sim::Multimeter::Faults split;
    split.split = true;
    sim::Multimeter::Faults two;
    two.twoAtOnce = true;
    sim::Multimeter::Faults noise;
    noise.noise = true;
    for (const Case& c : {Case{"NULs", nuls, 1}, Case{"split", split, 1},
                          Case{"two at once", two, 2}, Case{"noise", noise, 1}}) {
        meter->setFaults(c.faults);
        // What an earlier case left in the buffer must not be read as a reply of this one.
        window.DMMBuffer.clear();
        window.comPort.Output(QStringLiteral("D"));
        // A single request gives two replies in the "two at once" case, and each needs a call of
        // its own. The check after the loop then proves that no case yields more replies than
        // listed.
        for (int k = 0; k < c.replies; ++k) {
            float value = 0;
            QString unit;
            ASSERT_TRUE(WaitFor([&] { return window.ReadingFromDMM(value, unit); })) << c.name;
            EXPECT_EQ(value, 1.2f) << c.name;
            EXPECT_EQ(unit, QStringLiteral("DCV")) << c.name;
        }
        float value = 0;
        QString unit;
        EXPECT_FALSE(window.ReadingFromDMM(value, unit)) << c.name;
    }
}

TEST_F(DMMReplies, RepliesWithoutCRAreCappedAndNeverUsed) {
    frmCalibrateReadHead& window = WindowOnMeter();
    fixture->setProbe(sim::TestPoint::TP3);
    fixture->setTP3(1.25);
    sim::Multimeter::Faults faults;
    faults.noCR = true;
    meter->setFaults(faults);
    // 500 replies of 12 characters: more than the buffer keeps.
    for (int k = 0; k < 10; ++k)
        window.comPort.Output(QString(50, QLatin1Char('D')));
    // The reply below may be queued only after the meter has taken all 500 requests; queued
    // earlier, it would answer one of those instead of the last one.
    ASSERT_TRUE(WaitFor([&] { return meter->requests() == 500; }));
    // One more reply of its own, which the line carries after all the others:
    // every reply has been read once it is.
    meter->queueReply("DC  1.251  V");
    window.comPort.Output(QStringLiteral("D"));
    float value = 0;
    QString unit;
    EXPECT_TRUE(WaitFor([&] {
        EXPECT_FALSE(window.ReadingFromDMM(value, unit));
        return window.DMMBuffer.endsWith(QStringLiteral("DC  1.250  VDC  1.251  V"));
    }));
    EXPECT_FALSE(window.ReadingFromDMM(value, unit));
    // The 501 replies make 501 x 12 = 6012 characters. The buffer holds exactly its limit and
    // still ends with the newest reply, so it is the oldest text that was dropped.
    EXPECT_EQ(window.DMMBuffer.size(), frmCalibrateReadHead::DMMBufferLimit);
}

// Tracking with the replies placed in the window's buffer, the meter silent:
// each call takes exactly the reply given.
class Tracking : public MeterTest {
protected:
    void SetUp() override {
        MeterTest::SetUp();
        // The meter is silenced before the window is attached to it, so that no reply of its own
        // can mix with those the tests put into the buffer.
        Mute();
        window = &WindowOnMeter();
    }
    // The default band is 0.5 V plus or minus 0.005 V, that is 0.495 to 0.505. The carriage return
    // completes the reply, and the reading is kept in last whether or not it was accepted.
    bool Track(const QString& reply, float desired = 0.5f, float tolerance = 0.005f) {
        window->DMMBuffer += reply + QLatin1Char('\r');
        float reading = 0;
        const bool accepted = window->TrackVoltage(desired, tolerance, reading);
        last = reading;
        return accepted;
    }
    frmCalibrateReadHead* window = nullptr;
    float last = 0;
};

TEST_F(Tracking, BandEdgesAreInTheBand) {
    struct Case {
        const char* reply;
        bool more;
        bool less;
        bool stop;
    };
    // One window serves all the cases, so each reply must also clear the picture the one before it
    // left. 0.494 is too low and asks for more, 0.506 for less; 495.0 mV is compared as 0.495 V
    // and lies on the edge.
    for (const Case c :
         {Case{"DC  0.495  V", false, false, true}, Case{"DC  0.505  V", false, false, true},
          Case{"DC  0.494  V", true, false, false}, Case{"DC  0.506  V", false, true, false},
          Case{"DC  495.0 mV", false, false, true}}) {
        Track(QString::fromLatin1(c.reply));
        EXPECT_EQ(window->Shown(window->imgMore), c.more) << c.reply;
        EXPECT_EQ(window->Shown(window->imgLess), c.less) << c.reply;
        EXPECT_EQ(window->Shown(window->imgStop), c.stop) << c.reply;
        EXPECT_TRUE(window->Shown(window->fraAdjustVoltageSetting));
        EXPECT_EQ(window->lblDesiredVoltage.text(), QStringLiteral("0.500"));
    }
}

TEST_F(Tracking, TwentySteadyRepliesAcceptNineteenDoNot) {
    // The first reading in the band only gives the later ones something to compare with and counts
    // as 0. Acceptance therefore takes 21 replies in all: this one, the 19 of the loop and the one
    // after it.
    ASSERT_FALSE(Track(QStringLiteral("DC  0.501  V"))); // the first in-band reading
    for (int k = 1; k <= 19; ++k)
        ASSERT_FALSE(Track(QStringLiteral("DC  0.501  V"))) << k;
    EXPECT_TRUE(Track(QStringLiteral("DC  0.501  V")));
    EXPECT_EQ(last, 0.501f);
    EXPECT_EQ(window->GoodReadings, 0);
}

TEST_F(Tracking, AJumpOfMoreThanAMillivoltStartsTheCountAgain) {
    Track(QStringLiteral("DC  0.5000  V"));
    for (int k = 1; k <= 10; ++k)
        Track(QStringLiteral("DC  0.5000  V"));
    ASSERT_EQ(window->GoodReadings, 10);
    // 0.5011 is 0.0011 away from 0.5000 and sets the count to 0, but becomes the new reference.
    // 0.5020 is then only 0.0009 away and counts, although it is 0.0020 from where the series
    // began.
    Track(QStringLiteral("DC  0.5011  V"));
    EXPECT_EQ(window->GoodReadings, 0);
    Track(QStringLiteral("DC  0.5020  V")); // within 0.001 of 0.5011
    EXPECT_EQ(window->GoodReadings, 1);
    // Replies out of the band break the series too.
    Track(QStringLiteral("DC  0.6000  V"));
    EXPECT_EQ(window->GoodReadings, 0);
}

TEST_F(Tracking, AnotherUnitShowsTheDialFrame) {
    Track(QStringLiteral("DC  0.500  V"));
    Track(QStringLiteral("DC  0.500  V"));
    ASSERT_EQ(window->GoodReadings, 1);
    EXPECT_FALSE(Track(QStringLiteral("AC  0.500  V")));
    EXPECT_TRUE(window->Shown(window->fraTurnDialBackToVoltage));
    EXPECT_FALSE(window->Shown(window->fraAdjustVoltageSetting));
    EXPECT_EQ(window->GoodReadings, 0);
    // The unit is compared without regard to letter case, so a lower-case reply in volts counts as
    // the dial being back and swaps the two frames again.
    Track(QStringLiteral("dc  0.500  v"));
    EXPECT_FALSE(window->Shown(window->fraTurnDialBackToVoltage));
    EXPECT_TRUE(window->Shown(window->fraAdjustVoltageSetting));
}

TEST_F(Tracking, EndOfRangeAcceptsTheNextVoltReplyWhateverItsValue) {
    Track(QStringLiteral("DC  0.300  V"));
    window->cmdEndOfRangeOnPotentiometer_Click();
    // A reply in another unit does not use up the click, which stays pending until a reply in
    // volts comes.
    EXPECT_FALSE(Track(QStringLiteral("OHM   1.000  K")));
    EXPECT_TRUE(window->EndOfRangeClicked);
    // 0.720 lies far outside the band and is the first such reply, yet it is accepted at once,
    // without a series of steady readings. That clears the click and records that the end of the
    // range was reached.
    EXPECT_TRUE(Track(QStringLiteral("DC  0.720  V")));
    EXPECT_EQ(last, 0.72f);
    EXPECT_FALSE(window->EndOfRangeClicked);
    EXPECT_TRUE(window->EndOfRangeReached);
    EXPECT_TRUE(window->Shown(window->imgStop));
}

TEST_F(Tracking, FiveSilentPollsSendNothingTheSixthRequests) {
    window->SilentTicks = 0;
    ASSERT_EQ(meter->requests(), 0);
    // A character the meter ignores, written after the polls: whatever they
    // wrote has reached the meter once it has.
    const auto everythingHeard = [&](const char* mark) {
        window->comPort.Output(QString::fromLatin1(mark));
        return WaitFor([&] { return meter->received().find(mark) != std::string::npos; });
    };
    float reading = 0;
    // The silent meter still counts requests. The first five calls without a reply only count up;
    // the sixth sends the request and sets SilentTicks back to 0.
    for (int k = 1; k <= 5; ++k)
        EXPECT_FALSE(window->TrackVoltage(0.5f, 0.005f, reading));
    ASSERT_TRUE(everythingHeard("x"));
    EXPECT_EQ(meter->requests(), 0);
    EXPECT_FALSE(window->TrackVoltage(0.5f, 0.005f, reading));
    // This mark differs from the first one because an x already received would satisfy the search
    // at once and prove nothing about the sixth poll.
    ASSERT_TRUE(everythingHeard("y"));
    EXPECT_EQ(meter->requests(), 1);
    EXPECT_EQ(window->SilentTicks, 0);
}

// Step 0 on hand-fed ticks: the timer does not run.
class DMMCheck : public Tracking {
protected:
    void SetUp() override {
        Tracking::SetUp();
        window->TestStep = 0;
        // The first tick of step 0 prepares the step and shows the equipment frame, so the ticks
        // of the tests start with the counting.
        window->tmrReadHeadTest_Timer(); // preparation, nothing arrived yet
    }
    // Without an argument the tick finds nothing new in the buffer and counts as a silent poll.
    void Tick(const QString& reply = {}) {
        if (!reply.isEmpty())
            window->DMMBuffer += reply + QLatin1Char('\r');
        window->tmrReadHeadTest_Timer();
    }
};

TEST_F(DMMCheck, FiveVoltRepliesOfAnyValueLeadToStepOne) {
    EXPECT_TRUE(window->Shown(window->fraSetupTestEquipment));
    EXPECT_EQ(window->StepInterval(), 250);
    const char* replies[] = {"DC -1.234  V", "DC  350.0 mV", "DC  0.000  V", "dc  9.999  v",
                             "DC  12.34 mV"};
    // Sign, range and letter case do not matter here, only that the reply is in DC volts or
    // millivolts. Four of them leave the step at 0, the fifth moves on.
    for (int k = 0; k < 4; ++k) {
        Tick(QString::fromLatin1(replies[k]));
        EXPECT_EQ(window->TestStep, 0);
    }
    Tick(QString::fromLatin1(replies[4]));
    EXPECT_EQ(window->TestStep, 1);
    EXPECT_FALSE(window->Shown(window->fraSetupTestEquipment));
}

TEST_F(DMMCheck, AWrongUnitOrASilentSixthPollStartsAgain) {
    for (int k = 0; k < 4; ++k)
        Tick(QStringLiteral("DC  1.000  V"));
    // The reply in ohms throws away the four good ones before it; otherwise the first of the next
    // four would already be the fifth and lead to step 1.
    Tick(QStringLiteral("OHM   1.000  K"));
    for (int k = 0; k < 4; ++k)
        Tick(QStringLiteral("DC  1.000  V"));
    EXPECT_EQ(window->TestStep, 0);
    // Five silent polls keep the count of 4. Only the sixth sets it to 0, after which five new
    // replies are needed, as the last part of the test shows.
    for (int k = 0; k < 5; ++k)
        Tick();
    EXPECT_EQ(window->GoodReadings, 4);
    Tick(); // the sixth silent poll
    EXPECT_EQ(window->GoodReadings, 0);
    for (int k = 0; k < 4; ++k)
        Tick(QStringLiteral("DC  1.000  V"));
    EXPECT_EQ(window->TestStep, 0);
    Tick(QStringLiteral("DC  1.000  V"));
    EXPECT_EQ(window->TestStep, 1);
}

TEST_F(MeterTest, RefusedWhileARunIsInProgress) {
    modQlon::RunInProgress = true;
    dialogs->answer(ui::vbOK, QStringLiteral("Instrument busy"));
    EXPECT_EQ(frmCalibrateReadHead::Load(), nullptr);
    // The flag is global and has to be cleared before the window can load. The check above is an
    // EXPECT, so this line is reached even when that check fails.
    modQlon::RunInProgress = false;
    EXPECT_NE(frmCalibrateReadHead::Load(), nullptr);
}

TEST_F(MeterTest, TheCloseBoxActsAsCancel) {
    frmCalibrateReadHead* window = frmCalibrateReadHead::Load();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->Shown(window->cmdEndOfRangeOnPotentiometer));
    EXPECT_TRUE(window->Shown(window->fraWelcome));
    EXPECT_TRUE(window->optComPort[0]->isChecked());
    // During a run it only asks the run to end.
    window->RunInProgress = true;
    window->close();
    EXPECT_EQ(frmCalibrateReadHead::Loaded(), window);
    EXPECT_TRUE(window->CancelRequested);
    window->RunInProgress = false;
    window->close();
    EXPECT_EQ(frmCalibrateReadHead::Loaded(), nullptr);
}

} // namespace
} // namespace readheadtest
