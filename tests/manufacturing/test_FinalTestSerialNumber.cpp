// The final test's last steps against the simulator on a pseudo-terminal:
// the microplate presence check, the empty tray, the serial number with the
// final parameters, the PASSED lines and the copy of the log.

#include "FinalTestFixture.h"
#include "link/modK731.h"
#include "simulator/ParameterStore.h"
#include "simulator/RunFault.h"

#include <QFileInfo>
#include <chrono>
#include <csignal>
#include <sys/resource.h>

namespace {

using namespace finaltest;

const QByteArray FailedBanner = "\\*{47}\r\n\\*{6} Test FAILED at: \\d?\\d:\\d\\d:\\d\\d [AP]M\r\n"
                                "\\*{47}\r\n$";
const QString Stop = QStringLiteral("Stop the run!(cB7pFFFF)");

class FinalTestLastSteps : public FinalTest {
protected:
    void SetUp() override {
        FinalTest::SetUp();
        // The presence run waits after its checkpoint until the status
        // request has come, however slow the machine.
        simulator.setCheckpointAwait('p', "B5p");
        modQlon::ForgetConnection();
    }
    // Steps 1 to 3 as the operator works them, with `pumps` pump serial
    // numbers left in the boxes of step 2; then the window as the step before
    // `step` leaves it.
    void ToStep(Operator& op, int step, int pumps = 1) {
        FirstTwoSteps(op);
        op.when(AtStep(3), [pumps](Window& w) {
              Box(w, "txtPumpSerialNumber0").setText(pumps >= 1 ? "P-1" : "");
              Box(w, "txtPumpSerialNumber1").setText(pumps >= 2 ? "P-2" : "");
              Button(w, "cmdInstrumentIsOn").click();
          }).when(AtStep(4), [step](Window& w) {
            w.txtBoardNumber.setText(modQlon::SerialNumber);
            w.ShowStep(step);
            if (step == 13)
                Box(w, "txtSerialNumber").setText(modQlon::SerialNumber);
        });
    }
    // A new script of boxes (the one before uninstalled first).
    void FreshDialogs() {
        dialogs.reset();
        dialogs = std::make_unique<ScriptedDialogs>();
    }
    // The frames the instrument received since the connection.
    QStringList Received() const { return linktest::ReceivedFrames(simulator); }
    QString LogPath() const {
        return QDir(results).filePath(QStringLiteral("K001FinalTestLog.txt"));
    }
    QString Text(const QString& path) const { return QString::fromLatin1(Read(path)); }
    // The log from the step's first line on.
    QString FromLine(const QString& first) const {
        const QString text = Text(LogPath());
        const qsizetype at = text.indexOf(first);
        return at < 0 ? text : text.mid(at);
    }
    bool BoxShown(const QString& title, const QString& prompt) const {
        for (const ui::MessageBoxRequest& box : dialogs->boxes())
            if (box.title == title && box.prompt == prompt &&
                box.style == (ui::vbOKOnly | ui::vbExclamation))
                return true;
        return false;
    }
};

// ---------------------------------------------------------------- presence

// The presence recipe at A2, the status request at checkpoint "p" through
// the link's frame writer, and the run's ends.
TEST_F(FinalTestLastSteps, PresenceCheckReadsThePlatesLetterAndTheRunsEnds) {
    const QString abandoned9 = QStringLiteral(
        "Microplate presence detection abandoned. REQUEST status code: 9. Instrument error string: "
        "Move error: tray");
    const QString noTerminator =
        QStringLiteral("Microplate presence detection abandoned because we cannot find recipe "
                       "name terminator in Aldera's completion report.");
    const QString silent = QStringLiteral("The luminometer did not answer with a report of the "
                                          "presence check within 30 seconds.");
    const struct Case {
        const char* name;
        bool plate;
        const char* runFault;
        bool unreadableRequest;
        const char* letter;
        QString error;
        bool stopped;
    } cases[] = {
        {"plate in", true, nullptr, false, "T", {}, false},
        {"empty tray", false, nullptr, false, "F", {}, false},
        {"checkpoint without terminator", true, "no-recipe-terminator on BN letter p", false, "",
         noTerminator, false},
        {"REQUEST 9", true, "end 9 \"Move error: tray\" on BN letter p", false, "", abandoned9,
         false},
        {"REQUEST digit not hexadecimal", true, nullptr, true, "", {}, false},
        {"silence", true, "silence on BN letter p", false, "", silent, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simulator.clearFaults();
        simulator.update([&](sim::Instrument& i) { i.platePresent = c.plate; });
        // A notice broken, silenced or ending the run is not answered with
        // the status request: the run goes on without waiting for one.
        simulator.setCheckpointAwait('p', c.runFault ? std::string() : std::string("B5p"));
        if (c.runFault)
            simulator.addRunFault(*sim::RunFault::Parse(c.runFault));
        if (c.unreadableRequest)
            simulator.addFault(sim::Fault::RequestStatus('Z').on("B5").matching("p"));
        modQlon::ForgetConnection();
        simulator.clearLogs();
        const qsizetype eventLogBefore = LogText().size();
        dialogs->answerAnyWithDefault();
        QString letter = QStringLiteral("?");
        QString error = QStringLiteral("?");
        Operator op;
        ToStep(op, 12);
        op.when(AtStep(12), [&](Window& w) {
            // The silent run's bound passes in a few seconds.
            basic::Clock::SetSpeed(c.stopped ? 10.0 : 1.0);
            error = w.DetectMicroplatePresence(letter);
            basic::Clock::SetSpeed(1.0);
            w.close();
        });
        Window::Showform();
        ASSERT_EQ(op.done(), op.steps());
        EXPECT_EQ(letter, QString::fromLatin1(c.letter));
        EXPECT_EQ(error, c.error);
        const QStringList frames = Received();
        EXPECT_TRUE(frames.join(u'\n').contains(
            "Define Recipe:(cB1rDummy;MD; MS; Rp,S,200m,2; Xp; T1s,1; W1;;FFFF)\n"
            "Clear Association table!(cBLzFFFF)\nAppend to Association:(cBMaA2Dummy;FFFF)\n"
            "Start run!(cB3xFFFF)"))
            << frames.join(u'\n').toStdString();
        // Asked for through the link's frame writer, in one frame.
        EXPECT_EQ(frames.contains("Send status!(cB5pFFFF)"), !c.runFault);
        EXPECT_EQ(frames.contains(Stop), c.stopped);
        EXPECT_EQ(LogText()
                      .mid(eventLogBefore)
                      .contains(QStringLiteral("ignored a status report without readable "
                                               "status digits: ")),
                  c.unreadableRequest);
        // The next case clears the simulator's logs: what it recorded against
        // this one is looked at now.
        linktest::ExpectNoViolations(simulator);
    }
}

// Step 12: the empty tray reads "F" and leads to the serial number; a plate
// seen there, or a check that cannot finish, fails the test.
TEST_F(FinalTestLastSteps, TheEmptyTrayMustReadAsEmpty) {
    const QString fits = QStringLiteral("The maximum-size microplate fits the tray.\r\n");
    const struct Case {
        const char* name;
        bool plate;
        bool silent;
        QString lines;
        bool box;
    } cases[] = {
        {"empty", false, false, fits + "Absence of a microplate is detected, as expected.\r\n",
         false},
        {"a plate seen", true, false, fits + "Absence of a microplate is NOT detected.\r\n", true},
        {"silent", false, true,
         fits + "Validation of microplate absence detection abandoned; Error: The luminometer did "
                "not answer with a report of the presence check within 30 seconds.\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(LogPath());
        simulator.clearFaults();
        simulator.update([&](sim::Instrument& i) { i.platePresent = c.plate; });
        if (c.silent)
            simulator.addRunFault(*sim::RunFault::Parse("silence on BN letter p"));
        modQlon::ForgetConnection();
        FreshDialogs();
        dialogs->answerAnyWithDefault();
        const bool passes = !c.plate && !c.silent;
        QString serialBox;
        bool focused = false;
        Operator op;
        ToStep(op, 12);
        op.when(AtStep(12), [&](Window& w) {
            basic::Clock::SetSpeed(c.silent ? 10.0 : 1.0);
            Operator::Click(Button(w, "cmdVerifyBigMicroplateFitsTray"));
        });
        if (passes)
            op.when(AtStep(13), [&](Window& w) {
                EXPECT_FALSE(Button(w, "cmdVerifyBigMicroplateFitsTray").isVisible());
                serialBox = Box(w, "txtSerialNumber").text();
                focused = Box(w, "txtSerialNumber").hasFocus() || !w.isActiveWindow();
                w.close();
            });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        const QString text = FromLine(QStringLiteral("The maximum-size"));
        if (passes) {
            EXPECT_EQ(text, c.lines);
            EXPECT_EQ(serialBox, "K001") << "the main board's ID number";
            EXPECT_TRUE(focused);
        } else {
            EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(c.lines) + FailedBanner)
                            .match(text)
                            .hasMatch())
                << text.toStdString();
        }
        EXPECT_EQ(BoxShown(QStringLiteral("Further testing abandoned"),
                           QStringLiteral("Absence of the microplate is NOT detected.")),
                  c.box);
        EXPECT_FALSE(modQlon::Connected);
    }
}

// Exit while the check waits for its run: the run is stopped, nothing more
// of the step runs, the window closes.
TEST_F(FinalTestLastSteps, ExitDuringThePresenceCheckStopsTheRun) {
    simulator.addRunFault(*sim::RunFault::Parse("silence on BN letter p"));
    dialogs->answerAnyWithDefault();
    Operator op;
    ToStep(op, 12);
    op.when(AtStep(12),
            [](Window& w) { Operator::Click(Button(w, "cmdVerifyBigMicroplateFitsTray")); })
        .when([this](Window&) { return Received().contains("Start run!(cB3xFFFF)"); },
              [](Window& w) { w.cmdCancel.click(); });
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_TRUE(Received().contains(Stop));
    EXPECT_EQ(FromLine(QStringLiteral("The maximum-size")),
              "The maximum-size microplate fits the tray.\r\n");
    EXPECT_FALSE(modQlon::Connected);
}

// ---------------------------------------------------------------- serial number

// An empty box does nothing; another unit's serial is refused and the
// instrument's own comes back; a parameter the instrument refuses fails.
TEST_F(FinalTestLastSteps, SerialNumbersThatAreNotAssigned) {
    const QString otherLog = QDir(results).filePath(QStringLiteral("X002FinalTestLog.txt"));
    ASSERT_TRUE(QFile(otherLog).open(QIODevice::WriteOnly));
    const struct Case {
        const char* name;
        const char* serial;
        bool refusedWrite;
    } cases[] = {{"empty", "", false},
                 {"blanks", "  ", false},
                 {"another unit's", "X002", false},
                 {"write refused", "K002", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(LogPath());
        simulator.clearFaults();
        if (c.refusedWrite)
            simulator.addFault(sim::Fault::ReplyStatus('E').on("C3").matching("0C"));
        simulator.setRecord(21, sim::MakeRecord(1.25F, "old name", 1000));
        modQlon::ForgetConnection();
        FreshDialogs();
        dialogs->answerAnyWithDefault();
        QString before, after;
        Operator op;
        ToStep(op, 13);
        op.when(AtStep(13), [&](Window& w) {
            before = Text(LogPath());
            simulator.clearLogs();
            Box(w, "txtSerialNumber").setText(QString::fromLatin1(c.serial));
            Operator::Type(Box(w, "txtSerialNumber"), QString::fromLatin1(c.serial));
        });
        if (!c.refusedWrite)
            op.when(AtStep(13), [&](Window& w) {
                EXPECT_EQ(Box(w, "txtSerialNumber").text(),
                          QString::fromLatin1(c.serial).isEmpty() || c.serial[0] == ' '
                              ? QString::fromLatin1(c.serial)
                              : QStringLiteral("K001"));
                EXPECT_TRUE(w.cmdCancel.isVisible());
                after = Text(LogPath());
                w.close();
            });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        const QStringList frames = Received();
        bool wroteParameter = false;
        for (const QString& frame : frames)
            wroteParameter = wroteParameter || frame.startsWith("Write Parameter:");
        EXPECT_EQ(wroteParameter, c.refusedWrite);
        const bool refused = QByteArray(c.serial) == "X002";
        EXPECT_EQ(BoxShown(QStringLiteral("Please choose a different serial number"),
                           QStringLiteral("This serial number is already used by another "
                                          "instrument")),
                  refused);
        EXPECT_EQ(Read(otherLog), QByteArray()) << "the other unit's log is left alone";
        if (!c.refusedWrite) {
            EXPECT_EQ(after, before) << "nothing logged";
            EXPECT_EQ(simulator.parameter(9), sim::TextWord("K001"));
            continue;
        }
        // The first write that fails ends the test; those before it stay.
        EXPECT_EQ(simulator.parameter(9), sim::TextWord("K002"));
        EXPECT_EQ(simulator.record(21), sim::MakeRecord(1.25F, "old name", 1000));
        const QString tail = FromLine(QStringLiteral("Cannot initialize"));
        const QRegularExpressionMatch failed =
            QRegularExpression(QStringLiteral("^Cannot initialize final parameters in Aldera: "
                                              "([^\r]+)\r\n") +
                               FailedBanner)
                .match(tail);
        ASSERT_TRUE(failed.hasMatch()) << tail.toStdString();
        EXPECT_TRUE(BoxShown(
            QStringLiteral("Cannot initialize final parameters in Aldera.  Test abandoned"),
            failed.captured(1)));
        EXPECT_EQ(Logs(results), QStringList({"K001FinalTestLog.txt", "X002FinalTestLog.txt"}));
    }
}

// The serial number passes: the final parameters in their order, the PASSED
// lines, the copy under the new serial (none under the test's own), the
// reminder with the new log's path.
TEST_F(FinalTestLastSteps, AnAssignedSerialNumberWritesTheFinalParametersAndPasses) {
    const struct Case {
        const char* serial;
        int pumps;
        const char* copy;
    } cases[] = {
        {"K002", 2, "K002FinalTestLog.txt"},
        {"K001", 0, nullptr},
        {"a/b", 1, "a_bFinalTestLog.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        for (const QString& log : Logs(results))
            QFile::remove(QDir(results).filePath(log));
        simulator.setParameter(9, sim::TextWord("K001"));
        // Two pumps, and bits the test clears.
        simulator.setParameter(18, 0x7F2);
        simulator.setRecord(21, sim::MakeRecord(1.25F, "old name", 1000));
        simulator.setRecord(21, sim::MakeRecord(1.25F, "old name", 1000));
        for (int r = 22; r <= 26; ++r)
            simulator.setRecord(r, sim::MakeRecord(7.0F, "Reminder", 1000));
        modQlon::ForgetConnection();
        FreshDialogs();
        dialogs->answerAnyWithDefault();
        QString shownPath;
        bool exitVisible = true;
        Operator op;
        ToStep(op, 13, c.pumps);
        op.when(AtStep(13), [&](Window& w) {
              simulator.clearLogs();
              Operator::Type(Box(w, "txtSerialNumber"), QString::fromLatin1(c.serial));
          }).when(AtStep(14), [&](Window& w) {
            shownPath = w.findChild<QLabel*>(QStringLiteral("lblReportFileName"))->text();
            exitVisible = w.cmdCancel.isVisible();
            Button(w, "cmdTestSuccess").click();
        });
        Window::Showform();
        ASSERT_EQ(op.done(), op.steps());
        const std::int32_t now = modK731::StampOf(basic::Clock::Now());

        // In their order, each once.
        QStringList writes;
        for (const QString& frame : Received())
            if (frame.startsWith("Write Parameter:"))
                writes << frame.mid(20, 2);
        const QStringList order = {"09", "12", "0C", "15", "16", "17", "18", "19", "1A"};
        QStringList firsts;
        for (const QString& number : writes)
            if (firsts.isEmpty() || firsts.back() != number)
                firsts << number;
        EXPECT_EQ(firsts, order);
        EXPECT_EQ(simulator.parameter(9), sim::TextWord(std::string(c.serial) + "    "));
        EXPECT_EQ(simulator.parameter(18), static_cast<std::uint32_t>(c.pumps));
        EXPECT_EQ(simulator.parameter(12), 0x41200000u);
        const sim::Record stitching = simulator.record(21);
        EXPECT_EQ(stitching[0], sim::FloatBits(1.25F)) << "the measured ratio stays";
        EXPECT_EQ(sim::WordText(stitching[1]) + sim::WordText(stitching[2]) +
                      sim::WordText(stitching[3]) + sim::WordText(stitching[4]),
                  "Stitching Ratio ");
        EXPECT_NEAR(static_cast<double>(static_cast<std::int32_t>(stitching[5])), now, 60.0);
        for (int r = 22; r <= 26; ++r) {
            const sim::Record deleted = simulator.record(r);
            EXPECT_EQ(deleted[0], sim::FloatBits(-1.0F)) << r;
            EXPECT_EQ(deleted[1], sim::TextWord("    ")) << r;
            EXPECT_NEAR(static_cast<double>(static_cast<std::int32_t>(deleted[5])), now, 60.0);
        }

        const QString text = FromLine(QStringLiteral(" \r\nThis new Aldera"));
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("^ \r\nThis new Aldera has serial number: ") +
                        QRegularExpression::escape(QString::fromLatin1(c.serial)) +
                        QStringLiteral("\r\n\\*{7} Final test PASSED at: \\d?\\d:\\d\\d:\\d\\d "
                                       "[AP]M\r\n$"))
                        .match(text)
                        .hasMatch())
            << text.toStdString();
        const QString expectedPath =
            QDir(results).filePath(QString::fromLatin1(c.copy ? c.copy : "K001FinalTestLog.txt"));
        EXPECT_EQ(shownPath, expectedPath);
        EXPECT_FALSE(exitVisible);
        QStringList expectedLogs = {"K001FinalTestLog.txt"};
        if (c.copy)
            expectedLogs << QString::fromLatin1(c.copy);
        expectedLogs.sort();
        EXPECT_EQ(Logs(results), expectedLogs);
        EXPECT_EQ(Read(expectedPath), Read(LogPath())) << "the copy is the whole log";
        EXPECT_EQ(dialogs->boxes().size(), 0u);
        EXPECT_FALSE(modQlon::Connected);
    }
}

// The log's file stops taking bytes at its present size (as a full disk
// would) until restored.
class FileSizeLimit {
public:
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        Restore();
        std::signal(SIGXFSZ, previous_);
    }
    void Limit(qint64 bytes) {
        rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    void Restore() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// The PASSED lines cannot be completed: Retry completes them and the test
// passes; Cancel says the test is not recorded as passed and closes the
// window, without copy or reminder.
TEST_F(FinalTestLastSteps, ALogThatCannotBeCompletedIsNoPass) {
    for (const ui::MsgBoxResult answer : {ui::vbRetry, ui::vbCancel}) {
        const bool retry = answer == ui::vbRetry;
        SCOPED_TRACE(retry ? "Retry" : "Cancel");
        for (const QString& log : Logs(results))
            QFile::remove(QDir(results).filePath(log));
        // The unit as it came to the test (pumps as it reports them: no
        // warning at the connection).
        simulator.setParameter(9, sim::TextWord("K001"));
        simulator.setParameter(18, 2);
        modQlon::ForgetConnection();
        FileSizeLimit limit;
        bool reminder = false;
        FreshDialogs();
        dialogs->answer(answer, Window::sCloseFailedTitle, {}, [&] {
            EXPECT_FALSE(Text(LogPath()).contains("PASSED"));
            limit.Restore();
        });
        if (!retry)
            dialogs->answer(ui::vbOK, QStringLiteral("Test abandoned"),
                            Window::sNotRecordedAsPassed);
        dialogs->answerAnyWithDefault();
        Operator op;
        ToStep(op, 13);
        op.when(AtStep(13), [&](Window& w) {
            Box(w, "txtSerialNumber").setText(QStringLiteral("K002"));
            limit.Limit(QFileInfo(LogPath()).size());
            Operator::Click(Button(w, "cmdAssignSerialNumber"));
        });
        op.watch([&](Window& w) { reminder = reminder || w.CurrentStep == 14; });
        if (retry)
            op.when(AtStep(14), [](Window& w) { Button(w, "cmdTestSuccess").click(); });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        const QString text = Text(LogPath());
        EXPECT_EQ(reminder, retry);
        EXPECT_EQ(text.count(QStringLiteral("Final test PASSED at:")), retry ? 1 : 0)
            << text.toStdString();
        EXPECT_FALSE(text.contains("FAILED"));
        EXPECT_EQ(Logs(results).contains("K002FinalTestLog.txt"), retry);
        EXPECT_EQ(simulator.parameter(9), sim::TextWord("K002")) << "written before the log";
    }
}

// The log cannot be copied under the new serial number (its folder has gone
// meanwhile): the box, and the window closes as after a failure.
TEST_F(FinalTestLastSteps, ALogThatCannotBeCopiedClosesTheWindow) {
    const QString moved = folder_.filePath(QStringLiteral("moved"));
    bool reminder = false;
    dialogs->answerAnyWithDefault();
    Operator op;
    ToStep(op, 13);
    op.when(AtStep(13), [&](Window& w) {
        // The open log goes with its folder.
        ASSERT_TRUE(QDir().rename(results, moved));
        Operator::Type(Box(w, "txtSerialNumber"), QStringLiteral("K002"));
    });
    op.watch([&](Window& w) { reminder = reminder || w.CurrentStep == 14; });
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_FALSE(reminder);
    bool copyBox = false;
    for (const ui::MessageBoxRequest& box : dialogs->boxes())
        copyBox = copyBox || (box.title == "Cannot copy logfile under new serial number" &&
                              !box.prompt.isEmpty());
    EXPECT_TRUE(copyBox);
    EXPECT_EQ(Logs(moved), QStringList({"K001FinalTestLog.txt"}));
    const QString text = Text(QDir(moved).filePath(QStringLiteral("K001FinalTestLog.txt")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("PASSED at: [^\r]+\r\n$")).match(text).hasMatch())
        << "the closed log receives nothing more: " << text.toStdString();
    EXPECT_FALSE(QDir(results).exists());
}

} // namespace
