// The final test's power cycles against the simulator on a pseudo-terminal,
// with the service tools replaced by stand-ins that leave a canned test log
// or set the axis offsets: the reconnection after a power cycle, the copy and
// check of the dark and Beacon logs, the axis offsets and their presets.

#include "CalibrationFixture.h"
#include "service/frmDarknessAndAxisSteps.h"
#include "service/frmPulsePairResolution.h"
#include "service/frmStitchingRatio.h"

#include <QTimer>
#include <type_traits>

namespace {

using namespace finaltest;

// Positions count from 1 and 0 stands for nowhere. In the first line the tabs sit at 7, 8, 12, 16
// and 17, so a search from 7 skips the run 7-8, returns "1.5" and leaves the position at 12, from
// where the next call finds "2.5". A caller can thus walk a line by passing the same variable back
// until it gets an empty field or 0.
TEST(FinalTestTabFields, NextTabFieldWalksTheFieldsOfALine) {
    struct Case {
        const char* line;
        int position;
        const char* field;
        int after;
    };
    const Case cases[] = {
        {"Means:\t\t1.5\t2.5\t\t", 7, "1.5", 12},  // at a tab: past the run of tabs
        {"Means:\t\t1.5\t2.5\t\t", 12, "2.5", 16}, // left at the tab after the field
        {"Means:\t\t1.5\t2.5\t\t", 16, "", 17},    // the run reaches the last character
        {"Means:\t\t1.5\t2.5\t\t", 10, "2.5", 16}, // inside a field: from the next tab on
        {"Means:\t\t1.5\t2.5\t\t", 18, "", 0},     // beyond the line
        {"Means:\t\t1.5\t2.5\t\t", 0, "", 0},
        {"%Cvs:\t\t.4000\t\t.3000\t\t\t", 7, ".4000", 13},
        {"abc", 1, "", 0},         // no tab at all
        {"x\tlast", 1, "last", 0}, // a last field without its tab
        {"\t", 1, "", 1},
    };
    for (const Case& c : cases) {
        // A copy, because the call moves the position it is given; the messages below still print
        // the one the search started from.
        int position = c.position;
        EXPECT_EQ(Window::NextTabField(QString::fromLatin1(c.line), position), c.field)
            << c.line << " from " << c.position;
        EXPECT_EQ(position, c.after) << c.line << " from " << c.position;
    }
}

// The limit itself passes: 80.00 against 80, and -12.000 against 12 with the sign dropped. Without
// the absolute flag only the upper side counts, so -500.00 passes against 80. Text that is no
// number, NaN and a line without values are all bad.
TEST(FinalTestTabFields, AValuesLineIsWithinItsLimitOrMarked) {
    // The marks are laid out to stand under the values: two tabs, then for each value "Bad" or
    // nothing followed by the separator. Two values with a double-tab separator, the second bad,
    // give two tabs, two tabs, "Bad", two tabs. A line with no value gets a single "Bad" and one
    // separator.
    struct Case {
        const char* line;
        double limit;
        bool absolute;
        bool doublePrecision;
        const char* separator;
        bool within;
        const char* marks;
    };
    const Case cases[] = {
        {"Means:\t\t-12.000\t0.100\t", 12, true, false, "\t", true, "\t\t\t\t"},
        {"Means:\t\t-12.500\t0.100\t", 12, true, false, "\t", false, "\t\tBad\t\t"},
        {"Means:\t\t12.001\t-0.100\t", 12, true, false, "\t", false, "\t\tBad\t\t"},
        {"Means:\t\t80.00\t79.99\t", 80, false, true, "\t", true, "\t\t\t\t"},
        {"Means:\t\t80.01\t-500.00\t", 80, false, true, "\t", false, "\t\tBad\t\t"},
        {"Means:\t\tn/a\t1.00\t", 80, false, true, "\t", false, "\t\tBad\t\t"},
        {"Means:\t\t", 80, false, true, "\t", false, "\t\tBad\t"},
        {"Means:", 80, false, true, "\t", false, "\t\tBad\t"},
        {"%Cvs:\t\t1.5000\t\t.2000\t\t", 1.5, false, false, "\t", true, "\t\t\t\t"},
        {"%Cvs:\t\t1.5100\t\t.2000\t\t", 1.5, false, false, "\t", false, "\t\tBad\t\t"},
        {"%Cvs:\t\t0.5000\t\t0.5001\t\t", 0.5, false, false, "\t\t", false, "\t\t\t\tBad\t\t"},
        {"%Cvs:\t\t-.5\t\tNaN\t\t", 0.5, false, false, "\t\t", false, "\t\t\t\tBad\t\t"},
    };
    for (const Case& c : cases) {
        QString marks;
        EXPECT_EQ(Window::ValuesWithinLimit(QString::fromLatin1(c.line), c.limit, c.absolute,
                                            c.doublePrecision, QString::fromLatin1(c.separator),
                                            marks),
                  c.within)
            << c.line;
        // Compared for passing lines too, as these also fill the marks, with tabs alone.
        EXPECT_EQ(marks, QString::fromLatin1(c.marks)) << c.line;
    }
}

// Switched off at CONTINUE: the operator is asked to switch again and the
// step stays; switched on, the test goes on with what was written before the
// power cycle still in the instrument.
TEST_F(FinalTestCalibrations, AnInstrumentStillOffIsAskedForAgainThenReconnected) {
    simulator.update([](sim::Instrument& i) { i.pumpLetters = "XXX"; });
    tools.dark = [this] { WriteToolLog(DarkTest, DarkLog(DarkCurrentMeans, DarkCountMeans)); };
    int reToggle = 0;
    Operator op;
    ToStep(op, 10, [this](Window&) {
        // What step 9 wrote before its goodbye; the operator then switches
        // off and is late switching on.
        ASSERT_TRUE(modQlon::WriteParameter(11, 20).isEmpty());
        // The parameter goes first, since it needs the live link; the goodbye and the power-off
        // then leave the coming click with no instrument to find.
        modQlon::Goodbye();
        simulator.powerOff();
    });
    op.when(AtStep(10), [](Window& w) { Operator::Click(Button(w, "cmdFirstPowerCycling")); })
        .when(
            [&](Window& w) {
                // The step number is 10 before and after the refused attempt, so the count of
                // boxes is what tells the script that the first click has been dealt with.
                reToggle = ReToggleBoxes();
                return reToggle == 1 && w.isVisible();
            },
            [this](Window& w) {
                EXPECT_EQ(w.CurrentStep, 10);
                EXPECT_EQ(w.StepFrames.currentWidget()->objectName(), "fraFirstPowerCycling");
                EXPECT_TRUE(Button(w, "cmdFirstPowerCycling").isVisible());
                // The dark tool must not be started while there is no connection; it is called
                // once in the whole run, after the second click.
                EXPECT_EQ(tools.calls, 0);
                // Power has to be back before the click, or the same box would come up a second
                // time and the count of 1 below would fail.
                simulator.powerOn();
                Operator::Click(Button(w, "cmdFirstPowerCycling"));
            })
        .when(AtStep(11), [this](Window& w) {
            EXPECT_TRUE(Button(w, "cmdPowerCycleTheInstrument").isVisible());
            EXPECT_EQ(simulator.parameter(11), 20U) << "written before the power cycle";
            w.cmdCancel.click();
        });
    Window::Showform();
    // The expectations inside the script run only if their step is reached. Comparing the steps
    // done with those scripted keeps a run that ended early from passing unnoticed.
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_EQ(ReToggleBoxes(), 1);
    for (const ui::MessageBoxRequest& box : dialogs->boxes())
        if (box.title == "ERROR: Cannot reconnect with Aldera") {
            EXPECT_EQ(box.prompt, "Please re-toggle the power switch.");
            EXPECT_EQ(box.style, ui::vbOKOnly) << "OK only, no icon";
        }
    EXPECT_EQ(tools.calls, 1);
    EXPECT_FALSE(LogText().contains("re-toggle")) << "nothing logged";
}

// The dark log copied line by line, each section's means checked: a pass
// shows step 11 after the goodbye; a bad mean, a log that stops early and a
// log older than the tool's opening each fail with their own line.
TEST_F(FinalTestCalibrations, TheDarkLogIsCopiedAndItsMeansChecked) {
    const QString currentsOK =
        QStringLiteral("Dark current mean values are within specification of: absolute value "
                       "<= 12\r\n");
    const QString countsOK =
        QStringLiteral("Dark counts mean values are within specification of: <= 80\r\n");
    const QString outOfSpec = QStringLiteral("Dark measurements are out of specification\r\n");
    const QString unfinished = QStringLiteral(
        "Further testing abandoned, because dark measurement testing did not finish.\r\n");
    // The means line holds eight values and the cases change the first, so its marks are two tabs,
    // "Bad", that value's own tab and these seven for the good ones.
    const QString seven = QString(7, QLatin1Char('\t'));
    // An empty ending means that the run goes on to step 11, except for the stale case, which has
    // its failure line built separately below. Empty means with the section present stand for a
    // line that has its label but no values.
    struct Case {
        const char* name;
        QString currentMeans;
        QString countMeans;
        bool countsSection;
        bool stale;
        QString currentCheck;
        QString countCheck;
        QString ending; // empty: step 11
    };
    const Case cases[] = {
        {"-12.0 and 80", "-12.000", "80.00", true, false, currentsOK, countsOK, {}},
        {"-12.5", "-12.500", "80.00", true, false, "\t\tBad\t" + seven + "\r\n", countsOK,
         outOfSpec},
        {"n/a", "0.100", "n/a", true, false, currentsOK, "\t\tBad\t" + seven + "\r\n", outOfSpec},
        {"no values", "0.100", {}, true, false, currentsOK, "\t\tBad\t\r\n", outOfSpec},
        {"no counts section", "0.100", "1.00", false, false, currentsOK, {}, unfinished},
        {"old log", "0.100", "1.00", true, true, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartTest();
        QStringList lines = DarkLog(c.currentMeans, c.countMeans);
        // The line holding a single blank parts the two sections. It is kept and all after it
        // dropped, so the currents are still complete and checked while the counts are missing.
        if (!c.countsSection)
            lines = lines.mid(0, lines.indexOf(QStringLiteral(" ")) + 1);
        // The old log is put in place beforehand and the tool does nothing, so the only file to be
        // found is one written before the tool was opened.
        if (c.stale) {
            WriteToolLog(DarkTest, lines);
            MakeOld(ToolLogPath(DarkTest));
            tools.dark = [] {};
        } else {
            // The lines are captured by value because the function stays in the tools after this
            // pass of the loop, when the local list is gone.
            tools.dark = [this, lines] { WriteToolLog(DarkTest, lines); };
        }
        bool step11 = false;
        Operator op;
        ToStep(op, 10);
        op.when(AtStep(10), [](Window& w) { Operator::Click(Button(w, "cmdFirstPowerCycling")); });
        // Step 11 is scripted just for the passing cases; in the others it would remain undone and
        // the comparison of done with scripted steps would fail.
        if (c.ending.isEmpty() && !c.stale)
            op.when(AtStep(11), [&](Window& w) {
                step11 = true;
                EXPECT_FALSE(modQlon::Connected) << "goodbye before the power cycle";
                w.cmdCancel.click();
            });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());

        QString expected;
        if (c.stale) {
            expected = QStringLiteral(
                "Further testing abandoned, because logfile from test cannot be retrieved.\r\n");
        } else {
            // A line with one blank precedes the copied log.
            expected = QStringLiteral(" \r\n");
            const qsizetype currentsEnd = lines.indexOf(QStringLiteral(" ")); // after Std Devs
            for (qsizetype i = 0; i < lines.size(); ++i) {
                expected += lines[i] + QStringLiteral("\r\n");
                // The verdict on the currents belongs directly after their last line, ahead of the
                // blank line, which shows that each section is judged as it is read and not at the
                // end of the log.
                if (i == currentsEnd - 1)
                    expected += c.currentCheck;
                if (c.countsSection && i == lines.size() - 1)
                    expected += c.countCheck;
            }
            expected += c.ending;
        }
        EXPECT_TRUE(ConnectedTail().startsWith(expected))
            << ConnectedTail().toStdString() << "\n---- expected\n"
            << expected.toStdString();
        // The stale case has an empty ending too, so the ending alone does not tell a failure.
        const bool failed = !c.ending.isEmpty() || c.stale;
        EXPECT_EQ(EndsFailed(), failed);
        // The comparison above only looks at the start of the text. Here a failed run must have
        // more after it, the failure banner, and a passed run nothing at all, which makes the
        // match exact.
        EXPECT_EQ(ConnectedTail().size() - expected.size() > 0, failed);
        EXPECT_EQ(step11, !failed);
        EXPECT_EQ(QFileInfo::exists(ToolLogPath(DarkTest)), c.stale || c.ending == unfinished)
            << "a log read through is deleted, an old or unfinished one is left";
        // Only bad values bring up this box; a log that is unfinished or too old fails through its
        // line in the log.
        EXPECT_EQ(OutOfSpecBoxes(QStringLiteral("Dark measurements are out of specification")),
                  c.ending == outOfSpec ? 1 : 0);
    }
}

// The real dark and step-count test on the simulator's black plate: its log
// is what the first power cycle reads, and it passes.
TEST_F(FinalTestCalibrations, TheRealDarkToolsLogPassesTheFirstPowerCycle) {
    // Noise is switched off so that the readings, and with them the means held against the limits,
    // do not vary from run to run.
    simulator.updatePlate([](sim::Plate& plate) {
        plate.usePreset("dark");
        plate.setNoise(false);
    });
    simulator.setCheckpointAwait('T', "BG");
    simulator.setCheckpointAwait('H', "BG");
    Window::Tools().DarknessAndAxisSteps = &frmDarknessAndAxisSteps::Showform;
    // The tool's window opens from within the click on the power cycle button, so a timer that
    // ticks meanwhile has to press the tool's own button.
    QTimer tool;
    tool.setInterval(10);
    QObject::connect(&tool, &QTimer::timeout, [&tool] {
        frmDarknessAndAxisSteps* w = frmDarknessAndAxisSteps::Current();
        // The window may not exist yet at the first ticks, hence the null test before the others;
        // the timer simply tries again 10 ms later.
        if (!w || w->Tag.isEmpty() || !w->cmdValidateDarkCurrents.isEnabled())
            return;
        // Stopped before the click, as a tick while the measurement runs could press the button
        // again.
        tool.stop();
        basic::Clock::SetSpeed(20.0);
        w->cmdValidateDarkCurrents.click();
    });
    Operator op;
    ToStep(op, 10);
    op.when(AtStep(10), [&tool](Window& w) {
          // The tool's first activation releases the motors at its own pace.
          basic::Clock::SetSpeed(1.0);
          tool.start();
          Operator::Click(Button(w, "cmdFirstPowerCycling"));
      }).when(AtStep(11), [](Window& w) { w.cmdCancel.click(); });
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    const QString tail = ConnectedTail();
    EXPECT_TRUE(tail.startsWith(" \r\nSteps along TRAY axis: 2338; tray step tolerance: 12\r\n"))
        << tail.toStdString();
    EXPECT_TRUE(tail.contains("\r\nDark current mean values are within specification of: "
                              "absolute value <= 12\r\n \r\nCounts, row:\t"))
        << tail.toStdString();
    EXPECT_TRUE(tail.endsWith("\r\nDark counts mean values are within specification of: <= 80\r\n"))
        << tail.toStdString();
    EXPECT_FALSE(QFileInfo::exists(ToolLogPath(DarkTest)));
}

// A Beacon log copied with its "%Cvs:" lines checked: 1.5 and 0.5 pass,
// 1.51 is marked, a log without the counts' "%Cvs:" line did not finish.
TEST_F(FinalTestCalibrations, ABeaconLogIsCopiedAndItsCoefficientsChecked) {
    const QString currentsOK =
        QStringLiteral("Beacon current %Cvs are within specification of: <= 1.5\r\n");
    const QString countsOK =
        QStringLiteral("Beacon counts %Cvs are within specification of: <= 0.5\r\n");
    struct Case {
        const char* name;
        QString currentCvs;
        QString countCvs;
        bool countCvsLine;
        QString currentCheck;
        QString countCheck;
        QString ending;
    };
    // The marks show that the two kinds of line have different separators. Both hold two values:
    // with one tab each, a bad first current gives two tabs, "Bad", two tabs; with two tabs each,
    // a bad first count gives two tabs, "Bad", four tabs.
    const Case cases[] = {
        {"1.5 and 0.5", "1.5000", "0.5000", true, currentsOK, countsOK, {}},
        {"1.51", "1.5100", "0.5000", true, "\t\tBad\t\t\r\n", countsOK,
         "Beacon measurements are out of specification\r\n"},
        {"counts 0.51", "1.0000", "0.5100", true, currentsOK, "\t\tBad\t\t\t\t\r\n",
         "Beacon measurements are out of specification\r\n"},
        {"no counts %Cvs",
         "1.0000",
         "0.5000",
         false,
         currentsOK,
         {},
         "Further testing abandoned, because Beacon measurement did not finish.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartTest();
        QStringList lines = BeaconLog(c.currentCvs, c.countCvs);
        // The counts' "%Cvs:" line is the last of the log, so removing it leaves all the
        // measurements in place and takes away only what the check waits for.
        if (!c.countCvsLine)
            lines.removeLast();
        bool goesOn = false;
        Operator op;
        ToStep(op, 11);
        // The check is called directly, without the button and the tools that would come before
        // it. The link must therefore be opened by hand, and the log written after that, within
        // the running step.
        op.when(AtStep(11), [&](Window& w) {
            // As after the second power cycle's reconnection.
            ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), modQlon::ConnectResult::Connected);
            WriteToolLog(PulsePairTest, lines);
            goesOn = w.CheckBeaconLog(PulsePairTest);
            // A failed check ends the test by itself; only after a good one is Cancel needed to
            // make Showform return.
            if (goesOn)
                w.cmdCancel.click();
        });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        QString expected = QStringLiteral(" \r\n");
        const qsizetype countsAt = lines.indexOf(QStringLiteral(" "));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            expected += lines[i] + QStringLiteral("\r\n");
            if (i == countsAt - 1)
                expected += c.currentCheck;
        }
        expected += c.countCheck + c.ending;
        EXPECT_TRUE(ConnectedTail().startsWith(expected))
            << ConnectedTail().toStdString() << "\n---- expected\n"
            << expected.toStdString();
        EXPECT_EQ(goesOn, c.ending.isEmpty());
        EXPECT_EQ(EndsFailed(), !c.ending.isEmpty());
        EXPECT_EQ(QFileInfo::exists(ToolLogPath(PulsePairTest)), !c.countCvsLine)
            << "a log read through is deleted, an unfinished one is left";
    }
}

// The real pulse-pair and stitching tools on the simulator's own 3-hole
// Beacon, its noise and dark drift as they are by default: the logs they
// write are copied and pass.
TEST_F(FinalTestCalibrations, TheRealBeaconToolsLogsPass) {
    // Noise and drift stay on, so the coefficients are real ones above zero; the fixed seed makes
    // the noise repeatable, and the limits are not met or missed by chance.
    simulator.updatePlate([](sim::Plate& plate) {
        plate.usePreset("beacon");
        plate.setNoise(true);
        plate.setDarkDrift(true);
        plate.seed(2);
    });
    // The argument is a null pointer that is not dereferenced: it only carries the tool's type,
    // whose static Current and Showform are then used. The timer is local, which works because
    // Showform returns only when the tool is finished.
    const auto measure = [](auto* current) {
        using Tool = std::remove_pointer_t<decltype(current)>;
        basic::Clock::SetSpeed(1.0);
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&poll] {
            Tool* w = Tool::Current();
            if (!w || w->Tag.isEmpty())
                return;
            poll.stop();
            basic::Clock::SetSpeed(20.0);
            w->cmdMeasureBeacon.click();
        });
        poll.start();
        Tool::Showform();
    };
    bool pulsePair = false;
    bool stitching = false;
    Operator op;
    ToStep(op, 11);
    op.when(AtStep(11), [&](Window& w) {
        ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), modQlon::ConnectResult::Connected);
        measure(static_cast<frmPulsePairResolution*>(nullptr));
        pulsePair = w.CheckBeaconLog(PulsePairTest);
        measure(static_cast<frmStitchingRatio*>(nullptr));
        stitching = w.CheckBeaconLog(StitchingTest);
        w.cmdCancel.click();
    });
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_TRUE(pulsePair);
    EXPECT_TRUE(stitching);
    const QString tail = ConnectedTail();
    EXPECT_TRUE(tail.startsWith(" \r\nPulse Pair Resolution, seconds: ")) << tail.toStdString();
    // Two of each line, one from either tool's log; a single one would mean that a log was skipped
    // or marked bad.
    EXPECT_EQ(tail.count("\r\nBeacon current %Cvs are within specification of: <= 1.5\r\n"), 2)
        << tail.toStdString();
    EXPECT_EQ(tail.count("\r\nBeacon counts %Cvs are within specification of: <= 0.5\r\n"), 2);
    EXPECT_TRUE(tail.contains("\r\n \r\nStitching Ratio, counts/current: "));
    EXPECT_FALSE(EndsFailed());
}

// The axis offsets after the mechanical calibration: in bounds they are
// logged and the centring follows; out of bounds Retry calibrates again from
// the presets and Cancel fails with the hexadecimal values; an offset that
// cannot be read is preset; a parameter that cannot be written or read fails
// with the link's text.
TEST_F(FinalTestCalibrations, TheAxisOffsetsAreCheckedPresetAndLogged) {
    const QString opticsFailed =
        QStringLiteral("Optical axis calibration failed or was cancelled.\r\n");
    struct Case {
        const char* name;
        std::uint32_t head, tray; // in the instrument at CONTINUE
        std::function<void(sim::Simulator&)> before;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> calibrated; // per showing
        std::vector<ui::MsgBoxResult> answers;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> seen; // at each showing
        QString expected;                                          // after the blank line
    };
    const QString accepted = QStringLiteral(
        "After initial mechanical axis calibrations, head offset = 163 and tray offset = 3C7\r\n");
    // The bounds are logged in hexadecimal: head 163 to 1C7 is 355 to 455, tray 363 to 3C7 is 867
    // to 967, and the presets 405 and 917 lie in the middle. So 355 and 967 just pass, while 456
    // (1C8) and 866 (362) are each one step outside.
    const Case cases[] = {
        {"355 and 967", 405, 917, {}, {{355, 967}}, {}, {{405, 917}}, accepted + opticsFailed},
        {"456, Cancel",
         405,
         917,
         {},
         {{456, 917}},
         {ui::vbCancel},
         {{405, 917}},
         QStringLiteral("After axis calibration, head or tray offset was out of bounds.\r\n"
                        "Actual head offset = 1C8; expecting 163 <= value <= 1C7\r\n"
                        "Actual tray offset = 395; expecting 363 <= value <= 3C7\r\n")},
        {"456, Retry, 400",
         405,
         917,
         {},
         {{456, 917}, {400, 866}},
         {ui::vbRetry, ui::vbCancel},
         {{405, 917}, {405, 917}},
         QStringLiteral("After axis calibration, head or tray offset was out of bounds.\r\n"
                        "Actual head offset = 190; expecting 163 <= value <= 1C7\r\n"
                        "Actual tray offset = 362; expecting 363 <= value <= 3C7\r\n")},
        {"head 300, tray unreadable",
         300,
         900,
         [](sim::Simulator& s) {
             // 0F is parameter 15, the tray offset. The silence is for one exchange only, so the
             // offset can be read again after the calibration, and the preset 395 is logged.
             s.addFault(sim::Fault::Silence().on("C1").matching("0F").once());
         },
         {{0, 0}},
         {},
         {{405, 917}},
         QStringLiteral("After initial mechanical axis calibrations, head offset = 195 and tray "
                        "offset = 395\r\n") +
             opticsFailed},
        {"preset refused",
         300,
         917,
         [](sim::Simulator& s) { s.addFault(sim::Fault::WrongValueEcho().on("C3")); },
         {},
         {},
         {},
         QStringLiteral("While attempting axis calibrations, got the unrecoverable error: ")},
        {"offsets unreadable after",
         405,
         917,
         {},
         {{0, 0}},
         {},
         {{405, 917}},
         QStringLiteral("While attempting axis calibrations, got the unrecoverable error: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartTest();
        // One answer is queued for each box expected. With Retry and then Cancel the calibration
        // is shown twice, and the second set of offsets, 400 and 866, is the one reported.
        for (ui::MsgBoxResult answer : c.answers)
            dialogs->answer(answer, QStringLiteral("ERROR: click CANCEL to abandon this test"),
                            QStringLiteral("Head and/or tray offsets are out of bounds.  Verify "
                                           "that you are calibrating position F6."));
        dialogs->answerAnyWithDefault();
        simulator.setParameter(14, c.head);
        simulator.setParameter(15, c.tray);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
        // The case is recognised by the end of its name, so renaming it would switch its fault
        // off.
        const bool unreadableAfter = QString::fromLatin1(c.name).endsWith("after");
        tools.xy = [&] {
            seen.emplace_back(simulator.parameter(14), simulator.parameter(15));
            // The nth showing takes the nth entry, and further showings repeat the last. The list
            // must not be empty if the tool is shown; the refused preset can leave it so because
            // it fails before that.
            const auto& offsets = c.calibrated[std::min(seen.size(), c.calibrated.size()) - 1];
            if (offsets.first != 0) {
                simulator.setParameter(14, offsets.first);
                simulator.setParameter(15, offsets.second);
            }
            // Added only now, so that the reads before the calibration succeed and those after it
            // get no answer.
            if (unreadableAfter)
                simulator.addFault(sim::Fault::Silence().on("C1"));
        };
        Operator op;
        // The fault is handed to ToStep and not set with the parameters above, since a fault
        // limited to one use could be spent on earlier traffic.
        ToStep(op, 11, [&](Window&) {
            if (c.before)
                c.before(simulator);
        });
        op.when(AtStep(11),
                [](Window& w) { Operator::Click(Button(w, "cmdPowerCycleTheInstrument")); });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        simulator.clearFaults();
        EXPECT_EQ(seen, c.seen);
        EXPECT_TRUE(ConnectedTail().startsWith(QStringLiteral(" \r\n") + c.expected))
            << ConnectedTail().toStdString();
        EXPECT_TRUE(EndsFailed());
        // The centring may start only after the offsets were accepted, so it is counted once in
        // those cases and not at all in the others.
        EXPECT_EQ(tools.centrings, c.expected.endsWith(opticsFailed) ? 1 : 0);
    }
}

// Exit while a tool is up: once the tool has returned the step stops and the
// window exits; no further tool, check or line follows.
TEST_F(FinalTestCalibrations, ExitDuringAToolStopsTheStep) {
    // Cancel is clicked while the step is still waiting for the tool to return, so the step has to
    // notice on its return that the window is closing.
    tools.xy = [] { Window::Current()->cmdCancel.click(); };
    Operator op;
    ToStep(op, 11);
    op.when(AtStep(11),
            [](Window& w) { Operator::Click(Button(w, "cmdPowerCycleTheInstrument")); });
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_EQ(tools.centrings, 0);
    // Compared in full and not just at its start: an exit by the operator leaves no failure banner
    // either.
    EXPECT_EQ(ConnectedTail(), " \r\n") << "nothing after the tool";
    EXPECT_FALSE(modQlon::Connected) << "Exit said goodbye";
}

} // namespace
