// The final test's photointerrupter steps against the simulator on a
// pseudo-terminal: the technician's hands on lid, tray and head are scripts
// of the photointerrupter word, one status a read; the clock runs fast, so
// the 0.2 s between reads pass quickly.

#include "FinalTestFixture.h"
#include "simulator/InterrupterScript.h"

namespace {

using namespace finaltest;

const QString sOperatorErrorTitle = QStringLiteral("ERROR: click CANCEL to abandon this test");
const QString sReadFailedTitle =
    QStringLiteral("Cannot read photointerrupters status.  Further testing abandoned");
const char* const Banner = "\\*{47}\r\n\\*{6} Test FAILED at: \\d?\\d:\\d\\d:\\d\\d [AP]M\r\n"
                           "\\*{47}\r\n$";

const QString LidPassed =
    QStringLiteral("During manual lid lift, photointerrupter status was 1, as expected.\r\n");
const QString TrayPassed = QStringLiteral(
    "During manual Tray movement, photointerrupters were tripped in the expected order.\r\n");
const QString HeadPassed = QStringLiteral(
    "During manual Head movement, photointerrupters were tripped in the expected order.\r\n");

class FinalTestInterrupters : public FinalTestVoltageStep {
protected:
    void SetUp() override {
        FinalTestVoltageStep::SetUp();
        // Fast enough for the recordings, slow enough that the link's reply bound
        // still holds a busy machine's answer.
        basic::Clock::SetSpeed(5.0);
        simulator.update([](sim::Instrument& i) { i.interrupterByte = 0; });
        // Every box of these steps is scripted.
        dialogs.reset();
        dialogs = std::make_unique<ScriptedDialogs>();
    }
    void TearDown() override {
        modQlon::RunInProgress = false;
        FinalTestVoltageStep::TearDown();
    }

    static QPushButton& Start(Window& w, int step) {
        return Button(w, Window::Steps[static_cast<std::size_t>(step - 1)].controls[0].name);
    }
    static QPushButton& DoneButton(Window& w, int step) {
        return Button(w, Window::Steps[static_cast<std::size_t>(step - 1)].controls[1].name);
    }
    // The step waits for START.
    static Operator::Condition StartShown(int step) {
        return [step](Window& w) {
            return AtStep(step)(w) && Start(w, step).isVisible() &&
                   !DoneButton(w, step).isEnabled();
        };
    }
    // The next unit of a table: no connection, no log, no script, no fault,
    // every box scripted afresh.
    void NextUnit() {
        modQlon::ForgetConnection();
        modQlon::RunInProgress = false;
        simulator.clearFaults();
        simulator.update([](sim::Instrument& i) { i.interrupterScript.reset(); });
        QFile::remove(QDir(results).filePath("K001FinalTestLog.txt"));
        dialogs.reset();
        dialogs = std::make_unique<ScriptedDialogs>();
    }
    bool Played() const {
        const sim::Instrument i = simulator.instrument();
        return i.interrupterScript && i.interrupterScript->finished(sim::Clock::now());
    }

    // Steps 1 to 6 with every photointerrupter clear.
    void UpToTheLid(Operator& op) {
        UpToTheSupplies(op);
        op.when(SuppliesChecked(), [](Window& w) {
              Operator::Click(Button(w, "cmdPowerSupplyVoltages"));
          }).when(AtStep(6), [](Window& w) {
            Operator::Click(Button(w, "cmdVerifyPhotointerruptersAreUnblocked"));
        });
    }
    // At the step (7-9) the hands play the script while the operator records
    // it: START, then DONE once it has been played.
    void Record(Operator& op, int step, const std::string& script) {
        op.when(StartShown(step),
                [this, step, script](Window& w) {
                    const auto played = sim::InterrupterScript::Parse(script);
                    ASSERT_TRUE(played) << script;
                    simulator.update([&](sim::Instrument& i) { i.interrupterScript = played; });
                    Operator::Click(Start(w, step));
                })
            .when([this](Window&) { return Played(); },
                  [step](Window& w) {
                      EXPECT_FALSE(Start(w, step).isVisible()) << "START hidden while recording";
                      EXPECT_TRUE(DoneButton(w, step).isEnabled()) << "DONE enabled meanwhile";
                      Operator::Click(DoneButton(w, step));
                  });
    }
    // Steps 1 to 8 passed: the lid, then the tray as it should go.
    void UpToTheHead(Operator& op) {
        UpToTheLid(op);
        Record(op, 7, "lid1");
        Record(op, 8, "tray");
    }
    QString Tail(const QString& after) const {
        const QString text = LogText();
        const qsizetype at = text.lastIndexOf(after);
        return at < 0 ? text : text.mid(at + after.size());
    }
    static bool EndsWithBanner(const QString& text, const QString& before) {
        return QRegularExpression(QRegularExpression::escape(before) + QString::fromLatin1(Banner))
            .match(text)
            .hasMatch();
    }
};

// The step counts and tolerances preset before the first power cycle.
const std::map<int, std::uint32_t> Presets = {{10, 2338}, {11, 20}, {16, 1145}, {17, 10}};

const QString ScanPassed =
    QStringLiteral("Photointerrupter initial status is zero, as expected.\r\n");

// ---------------------------------------------------------------- step 6

// A status of 8 at the initial scan: Cancel fails the test with the status.
TEST_F(FinalTestInterrupters, ABlockedSensorAtTheScanCancelledFailsTheTest) {
    simulator.update([](sim::Instrument& i) { i.interrupterByte = 0x08; });
    dialogs->answer(ui::vbCancel,
                    QStringLiteral("Photointerrupter ERROR: click CANCEL to abandon "
                                   "this test"),
                    QStringLiteral("All photointerrupters should be clear, but some are blocked."));
    Operator op;
    UpToTheSupplies(op);
    op.when(SuppliesChecked(),
            [](Window& w) { Operator::Click(Button(w, "cmdPowerSupplyVoltages")); })
        .when([](Window& w) { return w.ShapeFilled(3); },
              [](Window& w) {
                  Operator::Click(Button(w, "cmdVerifyPhotointerruptersAreUnblocked"));
              });
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_TRUE(EndsWithBanner(LogText(), QStringLiteral("These voltages are acceptably close to "
                                                         "previously-measured values.\r\n \r\n"
                                                         "Photointerrupter status should be zero, "
                                                         "but is: 8\r\n")))
        << LogText().toStdString();
}

// A read of the photointerrupter word that fails (no answer, or the word of
// another address each time) fails the step that reads: its box with the
// link's error, its line, the banner.
TEST_F(FinalTestInterrupters, AFailedReadFailsTheScanAndTheRecordings) {
    const struct {
        int step;
        const char* line;
    } steps[] = {
        {6, "During initial scan, cannot read photointerrupters status: "},
        {7, "During manual lid lift, cannot read photointerrupters status: "},
        {8, "During manual head or tray movement, cannot read photointerrupters status:"},
    };
    const struct {
        const char* name;
        sim::Fault fault;
    } faults[] = {
        {"silent", sim::Fault::Silence().on("F1").matching("0F160")},
        {"another address", sim::Fault::WrongNumberEcho().on("F1").matching("0F160")},
    };
    for (const auto& step : steps)
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::to_string(step.step) + " " + fault.name);
            NextUnit();
            dialogs->answer(ui::vbOK, sReadFailedTitle);
            Operator op;
            if (step.step == 6) {
                simulator.addFault(fault.fault);
                UpToTheSupplies(op);
                op.when(SuppliesChecked(),
                        [](Window& w) { Operator::Click(Button(w, "cmdPowerSupplyVoltages")); });
            } else {
                UpToTheLid(op);
                if (step.step == 8)
                    Record(op, 7, "lid1");
                op.when(StartShown(step.step), [&, n = step.step](Window& w) {
                    simulator.addFault(fault.fault);
                    Operator::Click(Start(w, n));
                });
            }
            Window::Showform();
            EXPECT_EQ(op.done(), op.steps());
            ASSERT_EQ(dialogs->boxes().size(), 1U);
            const QString error = dialogs->boxes()[0].prompt;
            EXPECT_FALSE(error.isEmpty());
            const QString before = step.step == 6   ? QStringLiteral("values.\r\n \r\n")
                                   : step.step == 7 ? ScanPassed
                                                    : LidPassed;
            EXPECT_TRUE(
                EndsWithBanner(LogText(), before + QString::fromLatin1(step.line) + error + "\r\n"))
                << LogText().toStdString();
        }
}

// ---------------------------------------------------------------- step 7

// The lid's status is what the recording saw at all: 1, 2 or 3 pass; 4 and
// 5 ask to repeat, and failing again and Cancel fails the test with the
// status. A repeat starts afresh.
TEST_F(FinalTestInterrupters, TheLidPassesOnItsOwnSensorsOnly) {
    const struct {
        const char* name;
        const char* first;
        const char* second; // after Retry; nullptr: no box
        const char* message;
        const char* status;
        bool passes;
    } cases[] = {
        {"1", "lid1", nullptr, "", "1", true},
        {"2", "lid2", nullptr, "", "2", true},
        {"3 from both sensors in turn", "00,01,03,02,00", nullptr, "", "3", true},
        {"4", "00,04,00", "00,04,04,00", "The lid-lift photointerrupter did not trip, as expected",
         "4", false},
        {"5", "00,01,05,00", "00,05,00",
         "The lid-lift photointerrupter did not trip alone, as expected", "5", false},
        {"4, then 1 afresh", "00,04,00", "lid1",
         "The lid-lift photointerrupter did not trip, as expected", "1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextUnit();
        const QString message = QString::fromLatin1(c.message);
        std::vector<bool> shownAtTheBox;
        if (c.second) {
            dialogs->answer(ui::vbRetry, sOperatorErrorTitle, message, [&] {
                // After DONE the shapes show what the recording saw at all.
                for (int i = 0; i < 6; ++i)
                    shownAtTheBox.push_back(Window::Current()->ShapeFilled(i));
            });
            if (!c.passes)
                dialogs->answer(ui::vbCancel, sOperatorErrorTitle, message);
        }
        Operator op;
        UpToTheLid(op);
        Record(op, 7, c.first);
        if (c.second)
            Record(op, 7, c.second);
        std::vector<bool> shownAtStep8;
        if (c.passes)
            op.when(AtStep(8), [&](Window& w) {
                for (int i = 0; i < 6; ++i)
                    shownAtStep8.push_back(w.ShapeFilled(i));
                w.cmdCancel.click();
            });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        EXPECT_EQ(dialogs->boxes().size(), c.second ? (c.passes ? 1U : 2U) : 0U);
        if (c.second) {
            EXPECT_EQ(shownAtTheBox, std::vector<bool>({message.contains("alone"), false, true,
                                                        false, false, false}));
        }
        const QString status = QString::fromLatin1(c.status);
        if (c.passes) {
            EXPECT_EQ(shownAtStep8, std::vector<bool>(6, false)) << "the shapes cleared";
            EXPECT_EQ(Tail(ScanPassed), "During manual lid lift, photointerrupter status was " +
                                            status + ", as expected.\r\n");
        } else {
            EXPECT_TRUE(EndsWithBanner(
                LogText(), ScanPassed +
                               "During manual lid lift, photointerrupter status should be 1 or 2, "
                               "but was: " +
                               status + "\r\n"))
                << LogText().toStdString();
        }
    }
}

// ---------------------------------------------------------------- steps 8 and 9

// The order of the statuses as the tray and head move: the expected one
// passes; an extra change (a sensor that flickers for one read) or another
// order asks to repeat, and Cancel logs both orders. A repeat records afresh.
TEST_F(FinalTestInterrupters, TrayAndHeadSequencesMatchOrFailWithBothOrders) {
    const struct {
        const char* name;
        int step;
        const char* first;
        const char* second; // after Retry; nullptr: Cancel
        const char* tail;   // after the previous step's line
    } cases[] = {
        {"tray", 8, "tray", nullptr, ""},
        {"tray flicker", 8, "flicker", nullptr,
         " \r\nDuring manual Tray movement, photointerrupters were not tripped in the expected "
         "order\r\nThe expected order is: 00;04;00;08;00;08;00;\r\n but actual order was: "
         "00;04;00;04;00;08;00;08;00;\r\n"},
        {"tray wrong order", 8, "wrong-order", nullptr,
         " \r\nDuring manual Tray movement, photointerrupters were not tripped in the expected "
         "order\r\nThe expected order is: 00;04;00;08;00;08;00;\r\n but actual order was: "
         "00;08;00;04;00;04;00;\r\n"},
        {"tray flicker, then afresh", 8, "flicker", "tray", ""},
        {"head flicker", 9, "00,20,00,10,00,10,00,10,00,20", nullptr,
         " \r\nDuring manual Head movement, photointerrupters were not tripped in the expected "
         "order\r\nThe expected order is: 00;20;00;10;00;10;00;20;\r\n  but actual order was: "
         "00;20;00;10;00;10;00;10;00;20;\r\n"},
        {"head wrong order, then afresh", 9, "00,10,00,20,00,20,00,10", "head", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextUnit();
        const bool passes = *c.tail == '\0';
        const QString message = c.step == 8
                                    ? QStringLiteral("Tray photointerrupters were not tripped in "
                                                     "the expected order")
                                    : QStringLiteral("Head photointerrupters were not tripped in "
                                                     "the expected order");
        if (c.second || !passes)
            dialogs->answer(c.second ? ui::vbRetry : ui::vbCancel, sOperatorErrorTitle, message);
        Operator op;
        UpToTheLid(op);
        Record(op, 7, "lid1");
        if (c.step == 9)
            Record(op, 8, "tray");
        Record(op, c.step, c.first);
        if (c.second)
            Record(op, c.step, c.second);
        if (passes)
            op.when(AtStep(c.step + 1), [](Window& w) { w.cmdCancel.click(); });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        EXPECT_EQ(dialogs->boxes().size(), c.second || !passes ? 1U : 0U);
        const QString previous = c.step == 8 ? LidPassed : TrayPassed;
        if (passes) {
            EXPECT_EQ(Tail(previous), c.step == 8 ? TrayPassed : HeadPassed);
        } else {
            EXPECT_TRUE(EndsWithBanner(LogText(), previous + QString::fromLatin1(c.tail)))
                << LogText().toStdString();
        }
    }
}

// The head passes: the indicator panel goes, the step counts and their
// tolerances are preset in order, the instrument is told goodbye for its
// power cycle and the first power cycle's step is shown.
TEST_F(FinalTestInterrupters, TheHeadPassedPresetsTheStepCountsAndSaysGoodbye) {
    for (const int parameter : {10, 11, 16, 17})
        simulator.setParameter(parameter, 0);
    Operator op;
    UpToTheHead(op);
    op.when(StartShown(9), [this](Window& w) {
        EXPECT_TRUE(w.fraModelOfTessarel.isVisible());
        simulator.clearLogs();
    });
    Record(op, 9, "head");
    bool panelShown = true;
    bool connected = true;
    op.when(AtStep(10), [&](Window& w) {
        panelShown = w.fraModelOfTessarel.isVisible();
        connected = modQlon::Connected;
        w.cmdCancel.click();
    });
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_TRUE(dialogs->boxes().empty());
    EXPECT_FALSE(panelShown);
    EXPECT_FALSE(connected);
    for (const auto& [parameter, value] : Presets)
        EXPECT_EQ(simulator.parameter(parameter), value) << parameter;
    // In this order, each once: type, number and value of each write.
    QStringList writes;
    bool goodbye = false;
    for (const QString& frame : linktest::ReceivedFrames(simulator)) {
        if (frame.startsWith("Write Parameter:"))
            writes << frame.mid(frame.indexOf(u'(') + 2);
        goodbye = goodbye || frame.startsWith("Goodbye");
    }
    EXPECT_EQ(writes, QStringList({"C30A00000922FFFF)", "C30B00000014FFFF)", "C31000000479FFFF)",
                                   "C3110000000AFFFF)"}));
    EXPECT_TRUE(goodbye);
    EXPECT_FALSE(simulator.session().has_value());
    EXPECT_EQ(Tail(TrayPassed), HeadPassed);
}

// A preset the instrument refuses, or a goodbye that cannot be said (a run
// goes on), fails the test without a box; no later preset is written.
TEST_F(FinalTestInterrupters, ARefusedPresetOrGoodbyeFailsTheTest) {
    const struct {
        const char* name;
        const char* refused; // the parameter whose write is refused; nullptr: the goodbye
        std::vector<int> written;
        std::vector<int> untouched;
    } cases[] = {
        {"tray steps", "0A", {}, {11, 16, 17}},
        {"head steps", "10", {10, 11}, {17}},
        {"goodbye", nullptr, {10, 11, 16, 17}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextUnit();
        for (const int parameter : {10, 11, 16, 17})
            simulator.setParameter(parameter, 7);
        Operator op;
        UpToTheHead(op);
        op.when(StartShown(9), [&](Window&) {
            if (c.refused)
                simulator.addFault(sim::Fault::ReplyStatus('2').on("C3").matching(c.refused));
            else
                modQlon::RunInProgress = true;
        });
        Record(op, 9, "head");
        Window::Showform();
        modQlon::RunInProgress = false;
        EXPECT_EQ(op.done(), op.steps());
        EXPECT_TRUE(dialogs->boxes().empty());
        for (const int parameter : c.written)
            EXPECT_EQ(simulator.parameter(parameter), Presets.at(parameter)) << parameter;
        for (const int parameter : c.untouched)
            EXPECT_EQ(simulator.parameter(parameter), 7U) << parameter;
        const QString tail = Tail(HeadPassed);
        if (c.refused) {
            const QRegularExpressionMatch line =
                QRegularExpression(QStringLiteral("^While attempting setup for head/tray "
                                                  "StepCount measurements, got the "
                                                  "unrecoverable error: ([^\r\n]+)\r\n"))
                    .match(tail);
            ASSERT_TRUE(line.hasMatch()) << tail.toStdString();
            EXPECT_TRUE(EndsWithBanner(tail, line.captured(0)));
        } else {
            EXPECT_TRUE(
                EndsWithBanner(tail, QStringLiteral("Failed attempt to disconnect Aldera before "
                                                    "power-cycling.\r\n")))
                << tail.toStdString();
        }
    }
}

// Exit or the close box while a recording runs: the recording stops, Exit
// says goodbye and closes the log; nothing of the step follows (no box, no
// line, no preset).
TEST_F(FinalTestInterrupters, ExitDuringARecordingStopsItAndNothingFollows) {
    for (const int step : {7, 9})
        for (const bool closeBox : {false, true}) {
            SCOPED_TRACE(std::to_string(step) + (closeBox ? " close box" : " Exit"));
            NextUnit();
            for (const int parameter : {10, 11, 16, 17})
                simulator.setParameter(parameter, 7);
            Operator op;
            if (step == 7)
                UpToTheLid(op);
            else
                UpToTheHead(op);
            op.when(StartShown(step),
                    [&](Window& w) {
                        simulator.update([](sim::Instrument& i) {
                            i.interrupterScript = sim::InterrupterScript::PerRead({0, 1, 0});
                        });
                        Operator::Click(Start(w, step));
                    })
                .when([this](Window&) { return Played(); },
                      [closeBox](Window& w) {
                          if (closeBox)
                              w.close();
                          else
                              w.cmdCancel.click();
                      });
            Window::Showform();
            EXPECT_EQ(op.done(), op.steps());
            EXPECT_EQ(Window::Current(), nullptr);
            EXPECT_TRUE(dialogs->boxes().empty());
            EXPECT_FALSE(modQlon::Connected) << "goodbye at Exit";
            EXPECT_EQ(Tail(step == 7 ? ScanPassed : TrayPassed), "");
            for (const int parameter : {10, 11, 16, 17})
                EXPECT_EQ(simulator.parameter(parameter), 7U) << parameter;
        }
}

} // namespace
