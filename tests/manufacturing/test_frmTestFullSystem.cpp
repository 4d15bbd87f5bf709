// The final test's first steps and its log: the simulated instrument on a
// pseudo-terminal, the results folder and settings in temporary folders,
// message boxes and the folder dialog scripted.

#include "FinalTestFixture.h"
#include "runtime/ProgramFolder.h"
#include "service/frmEditParameters.h"

#include <functional>

namespace {

using namespace finaltest;

// Table index n holds step n + 1: index 0 is the password frame that the window shows at step 1,
// and index 12 is step 13. Frames and controls are looked up by position, so inserting or
// reordering an entry shifts these checks.
TEST(FinalTestSteps, FourteenStepsInOnePlace) {
    EXPECT_EQ(Window::Steps.size(), 14U);
    EXPECT_STREQ(Window::Steps[0].frame, "fraPasswordRequired");
    EXPECT_STREQ(Window::Steps[12].frame, "fraAssignSerialNumber");
    EXPECT_EQ(Window::Steps[12].controls[0].maxLength, 4);
    EXPECT_STREQ(Window::Steps[13].controls[2].name, "cmdTestSuccess");
}

// Each slash or dot in a serial becomes one underscore, so "../x" gives three of them and cannot
// lead out of the results folder. The start time is passed in every call but shows up only when
// the serial is empty.
TEST(FinalTestLogNames, SerialsAreMadeSafeAndNoSerialIsStamped) {
    // One-digit hour, minute and second, so the expected 090507 also proves the zero padding.
    const QDateTime started(QDate(2026, 12, 17), QTime(9, 5, 7));
    EXPECT_EQ(FinalTestLog::FileNameFor(QStringLiteral("K001"), started), "K001FinalTestLog.txt");
    EXPECT_EQ(FinalTestLog::FileNameFor(QStringLiteral("a/b"), started), "a_bFinalTestLog.txt");
    EXPECT_EQ(FinalTestLog::FileNameFor(QStringLiteral("../x"), started), "___xFinalTestLog.txt");
    EXPECT_EQ(FinalTestLog::FileNameFor(QString(), started),
              "NoSerial-20261217-090507FinalTestLog.txt");
}

// Ended before the instrument is known: the waiting lines go into a NoSerial
// log, CR LF each; one of the two numbers alone does nothing.
TEST_F(FinalTest, StepsOneAndTwoThenExitWriteANoSerialLog) {
    // The script has to be complete before Showform, which returns only once the window has ended.
    // Each action waits for its condition, here the step number, and then runs on the open window.
    Operator op;
    op.when(AtStep(1),
            [](Window& w) {
                EXPECT_EQ(w.windowTitle(), "Initialize and Test Aldera");
                EXPECT_EQ(w.StepFrames.currentWidget()->objectName(), "fraPasswordRequired");
                EXPECT_FALSE(w.fraModelOfTessarel.isVisible());
                EXPECT_EQ(w.cmdCancel.text(), "Exit");
                Operator::Type(Box(w, "txtName"), QStringLiteral("Ann"));
            })
        .when(AtStep(2),
              [](Window& w) {
                  Operator::Type(Box(w, "txtReadHeadNumber"), QStringLiteral("RH1"));
                  // Typing the read head number alone must not advance the step. Only the shop
                  // order number, typed last, brings on step 3.
                  EXPECT_EQ(w.CurrentStep, 2) << "the shop order number is missing";
                  // Filled in before the shop order number, because that entry completes the step
                  // and the boxes of step 2 are then left behind.
                  Box(w, "txtPumpSerialNumber0").setText(QStringLiteral("P-1"));
                  Operator::Type(Box(w, "txtShopOrderNumber"), QStringLiteral("SO1"));
              })
        .when(AtStep(3), [](Window& w) { w.cmdCancel.click(); });
    Window::Showform();
    // The expectations inside the actions count only if the actions ran. A window that ended early
    // would skip them silently, so the number done is compared with the number scripted.
    EXPECT_EQ(op.done(), op.steps());
    const QStringList logs = Logs(results);
    // A fatal check, since logs[0] is read straight after it.
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs[0].startsWith("NoSerial-")) << logs[0].toStdString();
    const QByteArray text = Read(QDir(results).filePath(logs[0]));
    // The first line varies from run to run, so it is matched by pattern and the rest is compared
    // exactly. Latin-1 gives one character for each byte, which lets the matched length serve as a
    // byte offset into the raw text.
    const QRegularExpressionMatch first = FirstLine.match(QString::fromLatin1(text));
    ASSERT_TRUE(first.hasMatch()) << text.toStdString();
    EXPECT_EQ(text.mid(first.capturedLength()), UnitLines);
}

// The instrument's serial at the connection names the log; the waiting lines
// come first. Two units in turn, one with a serial that is no file name.
TEST_F(FinalTest, EachInstrumentHasItsOwnLogNamedWhenItConnects) {
    const struct {
        const char* serial;
        const char* file;
    } units[] = {{"K001", "K001FinalTestLog.txt"}, {"a/bc", "a_bcFinalTestLog.txt"}};
    for (const auto& unit : units) {
        SCOPED_TRACE(unit.serial);
        // The serial is planted in parameter 9 of the simulated instrument, from where the window
        // has to fetch it when it connects.
        simulator.setParameter(9, sim::TextWord(unit.serial));
        // Without this the second pass could go on with the first unit's connection and never read
        // the new serial.
        modQlon::ForgetConnection();
        // The test begins with the previous unit's serial in the link.
        modQlon::SerialNumber = QStringLiteral("OLD1");
        dialogs->answerAnyWithDefault();
        Operator op;
        FirstTwoSteps(op);
        op.when(AtStep(3), [](Window& w) {
              Button(w, "cmdInstrumentIsOn").click();
          }).when(AtStep(4), [](Window& w) {
            // The log is already open on arrival at step 4, so it was opened during step 3, when
            // the connection gave the serial.
            EXPECT_TRUE(w.Log.IsOpen());
            w.close();
        });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        const QByteArray text = Read(QDir(results).filePath(QString::fromLatin1(unit.file)));
        const QRegularExpressionMatch first = FirstLine.match(QString::fromLatin1(text));
        ASSERT_TRUE(first.hasMatch()) << text.toStdString();
        // An exact comparison: the lines kept from steps 1 and 2, then the line of step 3. It also
        // shows that closing the window adds nothing to the log.
        EXPECT_EQ(text.mid(first.capturedLength()),
                  UnitLines + "At power-up, LEDs properly indicate waiting for communication "
                              "with PC\r\n");
    }
    // The complete list of logs after both units. A file named after OLD1, or a NoSerial file left
    // from the time before the connection, would make it differ.
    EXPECT_EQ(Logs(results), QStringList({"K001FinalTestLog.txt", "a_bcFinalTestLog.txt"}));
}

// Without a results-path value the default is written (the machine's, else
// Documents/FinalTestResults) and used.
TEST_F(FinalTest, NoResultsPathValueWritesTheDefault) {
    // The key exists, but this test puts no results path in it before the second pass, so the
    // first pass has to fall back on the Documents folder.
    ASSERT_TRUE(modRegistry::CreateKey(registry::HKEY_LOCAL_MACHINE, KeyPath));
    // Pointing the user's settings at another file leaves behind any results path the fixture
    // stored.
    registry::SetSettingsFile(registry::HKEY_CURRENT_USER, folder_.filePath("Empty.reg"));
    const QString documentsDefault = folder_.filePath(QStringLiteral("Documents/FinalTestResults"));
    const QString machineDefault = folder_.filePath(QStringLiteral("site"));
    ASSERT_TRUE(QDir().mkpath(machineDefault));
    // The Documents case has to come first: once the machine's default is written below, it stays
    // in place and would win.
    for (const QString& expected : {documentsDefault, machineDefault}) {
        SCOPED_TRACE(expected.toStdString());
        if (expected == machineDefault) {
            // The first pass wrote its default into Empty.reg. With that file still in use, the
            // second pass would find a value there and never look at the machine's default.
            registry::SetSettingsFile(registry::HKEY_CURRENT_USER, folder_.filePath("Empty2.reg"));
            ASSERT_TRUE(modRegistry::SetValueUnderKey(
                registry::HKEY_LOCAL_MACHINE, KeyPath,
                QString::fromLatin1(Window::DefaultResultsPathValue), machineDefault));
        }
        Operator op;
        op.when(AtStep(1), [](Window& w) {
              Operator::Type(Box(w, "txtName"), "Ann");
          }).when(AtStep(2), [](Window& w) { w.cmdCancel.click(); });
        Window::Showform();
        EXPECT_EQ(ResultsPathValue(), expected);
        // Leaving at step 2 is enough for a log, because the name entered at step 1 is already a
        // line to be kept.
        EXPECT_EQ(Logs(expected).size(), 1);
    }
}

// A results folder that does not exist asks for one; cancelled, the log
// fails and nothing is written. A chosen folder is kept for next time.
TEST_F(FinalTest, AMissingFolderIsChosenOrTheLogFails) {
    SetResultsPath(folder_.filePath(QStringLiteral("gone")));
    // An empty optional stands for a cancelled folder dialog. The box about the failed log has to
    // follow it.
    dialogs->answerFileDialog(std::nullopt)
        .answer(ui::vbOK, Window::sLogFailureTitle, Window::sLogFailure);
    Operator op;
    // Nothing is scripted after the name: the failed log ends the window by itself, and Showform
    // returns without a click on Exit.
    op.when(AtStep(1), [](Window& w) { Operator::Type(Box(w, "txtName"), "Ann"); });
    Window::Showform();
    // Comparing the whole list shows that the folder was asked for exactly once, with no second
    // try after the cancel.
    EXPECT_EQ(dialogs->fileDialogTitles(),
              std::vector<QString>{"Choose a folder for test logfiles:"});
    EXPECT_TRUE(Logs(results).isEmpty());

    dialogs->answerFileDialog(results);
    Operator again;
    again.when(AtStep(1), [](Window& w) { Operator::Type(Box(w, "txtName"), "Ann"); })
        .when(AtStep(2), [](Window& w) { w.cmdCancel.click(); });
    Window::Showform();
    // The setting now holds the chosen folder in place of the missing one, so a later test finds
    // it without asking.
    EXPECT_EQ(ResultsPathValue(), results);
    EXPECT_EQ(Logs(results).size(), 1);
}

// The instrument's log cannot be made: the test ends with the log box and no
// line is written anywhere.
TEST_F(FinalTest, AnUnwritableLogEndsTheTestWithNoLineWritten) {
    // A folder takes the name the log needs, so the file cannot be opened for writing. Unlike
    // removed permissions, this also works for a user with administrator rights.
    ASSERT_TRUE(QDir(results).mkdir(QStringLiteral("K001FinalTestLog.txt")));
    dialogs->answerAnyWithDefault();
    Operator op;
    FirstTwoSteps(op);
    op.when(AtStep(3), [](Window& w) { Button(w, "cmdInstrumentIsOn").click(); });
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    bool logBox = false;
    // Boxes are answered by default here, so the wanted one is searched for by title and text
    // among those shown.
    for (const ui::MessageBoxRequest& box : dialogs->boxes())
        logBox =
            logBox || (box.title == Window::sLogFailureTitle && box.prompt == Window::sLogFailure);
    EXPECT_TRUE(logBox);
    // Neither a K001 log nor a NoSerial log as a substitute: the lines waiting from steps 1 and 2
    // are dropped. The folder made above is not counted as a log.
    EXPECT_TRUE(Logs(results).isEmpty());
    EXPECT_FALSE(modQlon::Connected) << "goodbye at Exit";
}

// A failed step: its box, its line, the banner, Exit.
TEST_F(FinalTest, AnInstrumentThatDoesNotAnswerFailsTheTest) {
    // The program's clock runs twenty times faster, which shortens the wait for an instrument that
    // never replies.
    basic::Clock::SetSpeed(20.0);
    simulator.addFault(sim::Fault::Silence());
    // The window must have to ask the instrument anew; a connection kept from before would hide
    // its silence.
    modQlon::ForgetConnection();
    dialogs->answerAnyWithDefault();
    Operator op;
    FirstTwoSteps(op);
    op.when(AtStep(3), [](Window& w) { Button(w, "cmdInstrumentIsOn").click(); });
    Window::Showform();
    bool failBox = false;
    for (const ui::MessageBoxRequest& box : dialogs->boxes())
        failBox = failBox || (box.title == "Further testing abandoned" &&
                              box.prompt == "Cannot communicate with Aldera.");
    EXPECT_TRUE(failBox);
    const QStringList logs = Logs(results);
    ASSERT_EQ(logs.size(), 1);
    // The serial was never read, so the lines end up in a log named by time, as they do when the
    // operator leaves early.
    EXPECT_TRUE(logs[0].startsWith("NoSerial-"));
    const QString text = QString::fromLatin1(Read(QDir(results).filePath(logs[0])));
    // Only the time of day is left open. The failure line must follow the last good line directly,
    // and the banner between its two rows of 47 stars must close the log.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("with PC\r\nCannot communicate with Aldera.\r\n\\*{47}\r\n"
                                   "\\*\\*\\*\\*\\*\\* Test FAILED at: \\d?\\d:\\d\\d:\\d\\d "
                                   "[AP]M\r\n\\*{47}\r\n$"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
}

// Step 4 with firmware files of the test's own: a program folder whose
// Firmware folder holds a softlogic and a firmware file with the versions
// given (none: a header without a version).
class FinalTestDownload : public FinalTest {
protected:
    void SetUp() override {
        // The base comes first because it provides the temporary folder and the dialogs used
        // below.
        FinalTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(folder_.filePath(QStringLiteral("program/Firmware"))));
        // The program folder is shared by the whole process, so the old one is remembered before
        // it is replaced.
        previousAppPath_ = basic::AppPath();
        basic::SetAppPath(folder_.filePath(QStringLiteral("program")));
        modQlon::ForgetConnection();
        dialogs->answerAnyWithDefault();
    }
    void TearDown() override {
        // The program folder of the tests that follow in this process.
        basic::SetAppPath(previousAppPath_);
        FinalTest::TearDown();
    }
    QString previousAppPath_;
    void Files(const char* softlogic, const char* firmware) {
        // The softlogic's image lies above the firmware's.
        WriteHex(QStringLiteral("Softlogic.hex"), softlogic, ":02000004000EEC\n");
        WriteHex(QStringLiteral("Firmware.hex"), firmware, ":020000040000FA\n");
    }
    void WriteHex(const QString& name, const char* version, const char* base) {
        QFile file(folder_.filePath(QStringLiteral("program/Firmware/") + name));
        // A fatal failure here leaves only this helper, not the test that called it. Truncating
        // matters because the cases write the same two files again and again.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("; test image\n");
        // An empty version leaves the line out altogether, which gives the file without a version.
        if (*version)
            file.write(QByteArray("; Version ") + version + "\n");
        // In Intel HEX a base record applies to the records after it, so it has to stand before
        // the data. The end record closes the file.
        file.write(base);
        file.write(":0100000041BE\n:00000001FF\n");
    }
    // Steps 1 to 3; at step 4 `act` runs.
    void ToStepFour(Operator& op, std::function<void(Window&)> act) {
        // The connection is made in step 3, so files and faults must be in place before Showform
        // starts the script.
        FirstTwoSteps(op);
        op.when(AtStep(3), [](Window& w) {
              Button(w, "cmdInstrumentIsOn").click();
          }).when(AtStep(4), std::move(act));
    }
    QString LogText() const {
        return QString::fromLatin1(Read(QDir(results).filePath("K001FinalTestLog.txt")));
    }
};

// The files' versions against the instrument's (softlogic 0.2.01, firmware
// 0.3.0f) as plain texts: only a file that sorts after the instrument's hides
// "leave them unchanged!"; a file without a version counts as up to date.
TEST_F(FinalTestDownload, TheKeepOfferFollowsThePlainTextComparison) {
    // Character order decides, not numeric value. "0.3.10" beats "0.3.0f" because 1 sorts after 0
    // at the fifth character; "0.2.0a" beats "0.2.01" because letters follow digits; "0.3.0F"
    // loses to "0.3.0f" because capitals come first. An empty text sorts before everything.
    const struct {
        const char* name;
        const char* softlogic;
        const char* firmware;
        bool keepOffered;
    } cases[] = {
        {"both older", "0.1.99", "0.3.0e", true},
        {"both equal", "0.2.01", "0.3.0f", true},
        {"softlogic newer", "0.2.02", "0.3.0f", false},
        {"firmware newer", "0.2.01", "0.3.10", false},
        {"upper case sorts before lower", "0.2.01", "0.3.0F", true},
        {"lower case after a digit", "0.2.0a", "0.3.0f", false},
        {"no version in either", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files(c.softlogic, c.firmware);
        modQlon::ForgetConnection();
        // Starts as the opposite of the expected answer, so a case whose step 4 never runs cannot
        // pass by accident.
        bool offered = !c.keepOffered;
        Operator op;
        ToStepFour(op, [&offered](Window& w) {
            offered = Button(w, "cmdInstrumentIsReady1").isVisibleTo(&w);
            // Downloading stays on offer in each case; only the choice to keep the present
            // versions comes and goes.
            EXPECT_TRUE(Button(w, "cmdInstrumentIsReady0").isVisibleTo(&w));
            w.cmdCancel.click();
        });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        EXPECT_EQ(offered, c.keepOffered);
    }
}

// The download sends the softlogic, then the firmware, each followed by a
// new connection to the restarted instrument, and goes on to the supplies.
TEST_F(FinalTestDownload, BothFilesAreDownloadedAndTheInstrumentReconnected) {
    Files("0.2.02", "0.3.10");
    // The simulator holds four characters without dots, and the window shows "0202" as 0.2.02.
    // These numbers can appear at the supplies only if the versions were read again after the
    // downloads.
    simulator.update([](sim::Instrument& i) {
        i.softlogicVersionAfterDownload = "0202";
        i.firmwareVersionAfterDownload = "0310";
    });
    Operator op;
    ToStepFour(op, [](Window& w) {
        EXPECT_FALSE(Button(w, "cmdInstrumentIsReady1").isVisibleTo(&w));
        Button(w, "cmdInstrumentIsReady0").click();
    });
    op.when(SuppliesChecked(), [](Window& w) {
        EXPECT_EQ(w.txtSoftLogicRevision.text(), "0.2.02");
        EXPECT_EQ(w.txtFirmwareRevision.text(), "0.3.10");
        w.cmdCancel.click();
    });
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_EQ(simulator.downloads().size(), 2U);
    const QString program = basic::AppPath();
    const QString log = LogText();
    // One unbroken text fixes the order: softlogic, firmware, a line with a single blank, then the
    // board's identity.
    EXPECT_TRUE(log.contains(QStringLiteral("New softlogic was loaded, from the file: ") + program +
                             QStringLiteral("/Firmware/Softlogic.hex\r\nNew firmware was loaded, "
                                            "from the file: ") +
                             program + QStringLiteral("/Firmware/Firmware.hex\r\n \r\nID number")))
        << log.toStdString();
}

// A download the instrument refuses, and a file that cannot be opened, fail
// the test with their boxes and log lines.
TEST_F(FinalTestDownload, ARefusedDownloadOrAMissingFileFailsTheTest) {
    const struct {
        const char* name;
        bool refuse;
        const char* title;
        const char* logLine;
    } cases[] = {
        {"refused", true, "Softlogic downloading was NOT successful",
         "Softlogic downloading was NOT successful.\r\n"},
        {"missing", false, "Cannot open firmware or softlogic data file",
         "Cannot open firmware or softlogic data file.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same serial and so the same log name; the old file must go so that
        // only this case's lines are read.
        QFile::remove(QDir(results).filePath("K001FinalTestLog.txt"));
        Files("0.2.02", "0.3.10");
        // The fault is limited to one reply. The other case leaves the simulator alone and takes
        // the file away after Files has written it.
        if (c.refuse)
            simulator.addFault(sim::Fault::ReplyStatus('5').on("E3").times(1));
        else
            ASSERT_TRUE(
                QFile::remove(basic::AppPath() + QStringLiteral("/Firmware/Softlogic.hex")));
        modQlon::ForgetConnection();
        // Reset first, because a plain assignment would build the new dialogs while the old ones
        // still exist. The fresh object also starts with an empty list of boxes.
        dialogs.reset();
        dialogs = std::make_unique<testsupport::ScriptedDialogs>();
        dialogs->answerAnyWithDefault();
        Operator op;
        ToStepFour(op, [](Window& w) { Button(w, "cmdInstrumentIsReady0").click(); });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        // With the file missing, nothing may have reached the instrument; the refused case is
        // exempt from this check.
        EXPECT_TRUE(simulator.downloads().empty() || c.refuse);
        QString prompt;
        for (const ui::MessageBoxRequest& box : dialogs->boxes())
            if (box.title == QLatin1String(c.title))
                prompt = box.prompt;
        EXPECT_FALSE(prompt.isEmpty());
        if (!c.refuse) {
            // Only the beginning is compared, which leaves the error number and its text open.
            EXPECT_TRUE(prompt.startsWith(
                QStringLiteral("When trying to open the file: ") + basic::AppPath() +
                QStringLiteral("/Firmware/Softlogic.hex , we got Error # ")))
                << prompt.toStdString();
        }
        const QString log = LogText();
        EXPECT_TRUE(log.contains(QStringLiteral("with PC\r\n") + QLatin1String(c.logLine) +
                                 QString(47, QLatin1Char('*'))))
            << log.toStdString();
    }
}

// The limit is inclusive and relative to the nominal value: for 2.5 it is 0.25, so 2.75 passes and
// 2.76 is bad. For -9 it is 0.9 either way, and +9 is bad because the sign counts.
TEST(FinalTestVoltages, ADeviationOfATenthPassesAndMoreIsBad) {
    struct Case {
        float volts;
        float nominal;
        bool bad;
    };
    const Case cases[] = {
        {2.75F, 2.5F, false},  {2.76F, 2.5F, true},   {2.25F, 2.5F, false}, {2.24F, 2.5F, true},
        {-9.9F, -9.0F, false}, {-9.91F, -9.0F, true}, {9.0F, -9.0F, true},  {12.0F, 12.0F, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Window::VoltageIsBad(c.volts, c.nominal), c.bad) << c.volts << " " << c.nominal;
    // Supply 5 turns the sign round: a reading of 2951 comes out at about -9 volts, and the
    // negative reading gives the same amount above zero.
    EXPECT_EQ(Window::SupplyVolts(5, 2951), -Window::SupplyVolts(5, -2951));
    EXPECT_LT(Window::SupplyVolts(5, 2951), -8.99F);
}

TEST_F(FinalTestVoltageStep, GoodSuppliesGoOnToAScanThatWaitsForAClearStatus) {
    Operator op;
    UpToTheSupplies(op);
    op.when(SuppliesChecked(),
            [](Window& w) {
                EXPECT_TRUE(w.fraTessarelSystemInformation.isVisible());
                EXPECT_EQ(w.txtBoardNumber.text(), "K001");
                EXPECT_EQ(w.txtBoardRevision.text(), "C");
                EXPECT_EQ(Button(w, "cmdPowerSupplyVoltages").text(), "OK");
                EXPECT_FALSE(Button(w, "cmdOverrideVoltageError").isVisible());
                Operator::Click(Button(w, "cmdPowerSupplyVoltages"));
            })
        .when(AtStep(6), [](Window& w) { EXPECT_TRUE(w.fraModelOfTessarel.isVisible()); })
        .when([](Window& w) { return w.ShapeFilled(3); },
              [&](Window& w) {
                  // Status 8: Retry keeps the step; the tray then clears.
                  Button(w, "cmdVerifyPhotointerruptersAreUnblocked").click();
                  // The default answer to the box is Retry, and the click returns after it, so the
                  // step can be checked at once. Status 8 is bit 3, which is why shape 3 is the
                  // one filled.
                  EXPECT_EQ(w.CurrentStep, 6);
                  // Clearing the byte does not press anything. The next action waits until the
                  // window's own scan has emptied the shape, and only then clicks again.
                  simulator.update([](sim::Instrument& i) { i.interrupterByte = 0; });
              })
        .when([](Window& w) { return !w.ShapeFilled(3); },
              [](Window& w) { Button(w, "cmdVerifyPhotointerruptersAreUnblocked").click(); })
        .when(AtStep(7), [](Window& w) { w.cmdCancel.click(); });
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    bool retryBox = false;
    for (const ui::MessageBoxRequest& box : dialogs->boxes())
        retryBox =
            retryBox || (box.title == "Photointerrupter ERROR: click CANCEL to abandon this test" &&
                         box.style == (ui::vbRetryCancel | ui::vbExclamation));
    EXPECT_TRUE(retryBox);
    const QString text = LogText();
    // Stops right after "Revision: " so that the program's own version number may change without
    // breaking the test.
    EXPECT_TRUE(text.contains(
        "********The existing firmware and softlogic were retained, by operator "
        "override********\r\n \r\nID number of main board: K001\t   Rev. number of main board: "
        "C\r\nAldera PC control software providing this test is Revision: "))
        << text.toStdString();
    EXPECT_TRUE(text.contains("\r\nSoftLogic revision: 9.9.01\tFirmware revision: 9.9.0f\t"
                              "Bootstrap revision: 0.1.00\r\n \r\n"));
    // The ending is exact, so the first click, answered with Retry, left no line between the
    // voltages and the zero status.
    EXPECT_TRUE(text.endsWith(SupplyLines.arg("2.50") +
                              "These voltages are acceptably close to previously-measured "
                              "values.\r\n \r\nPhotointerrupter initial status is zero, as "
                              "expected.\r\n"))
        << text.toStdString();
}

TEST_F(FinalTestVoltageStep, AbortAfterABadSupplyFailsAndTheOverrideGoesOn) {
    // 2.80 is 0.30 away from the 2.50 of the good case, more than the tenth allowed (0.25).
    simulator.update([](sim::Instrument& i) { i.supplyVolts[0] = 2.80; });
    for (const bool overrideError : {false, true}) {
        SCOPED_TRACE(overrideError ? "override" : "abort");
        // Each pass needs a new connection and an empty log, since both use the serial K001.
        modQlon::ForgetConnection();
        QFile::remove(QDir(results).filePath("K001FinalTestLog.txt"));
        Operator op;
        UpToTheSupplies(op);
        op.when(SuppliesChecked(), [overrideError](Window& w) {
            EXPECT_TRUE(w.lblPowerSupplyErrors[0]->isVisible());
            // The same button that says OK for good supplies turns into Abort, and a second one
            // appears for the override.
            EXPECT_EQ(Button(w, "cmdPowerSupplyVoltages").text(), "Abort");
            if (overrideError)
                Operator::Click(Button(w, "cmdOverrideVoltageError"));
            else
                Operator::Click(Button(w, "cmdPowerSupplyVoltages"));
        });
        // Only the override reaches step 6. After an abort the window ends by itself, and an
        // action scripted here would never run, leaving done short of steps.
        if (overrideError)
            op.when(AtStep(6), [](Window& w) { w.cmdCancel.click(); });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        const QString text = LogText();
        // The mark stands under the first supply; the tabs after it keep the places of the others
        // empty.
        EXPECT_TRUE(text.contains(SupplyLines.arg("2.80") + "Bad\t\t\t\t\t\t\t\r\n"))
            << text.toStdString();
        if (overrideError)
            EXPECT_TRUE(text.endsWith(
                "***********Although these voltages are very different from values previously "
                "measured\r\nduring main board test, they are approved by operator "
                "over-ride**********************\r\n \r\n"))
                << text.toStdString();
        else
            EXPECT_TRUE(
                QRegularExpression(
                    "Power supply voltages are too different from values during main "
                    "board test.\r\n\\*{47}\r\n\\*{6} Test FAILED at: [^\r]+\r\n\\*{47}\r\n$")
                    .match(text)
                    .hasMatch())
                << text.toStdString();
    }
}

TEST_F(FinalTest, TheIndicatorShapesShowEachBitOnItsOwn) {
    Operator op;
    std::vector<bool> filled;
    op.when(AtStep(1), [&](Window& w) {
        // Called directly at step 1, so no instrument is needed. 3 is 1 + 2, bits 0 and 1, so the
        // first two shapes fill and the other four stay empty.
        w.ShowInterrupterStatus(3);
        // The shapes are read while the window is open and compared after Showform has returned.
        for (int i = 0; i < 6; ++i)
            filled.push_back(w.ShapeFilled(i));
        EXPECT_EQ(w.lblOptoInterrupter[1]->text(), "Lid is closed");
        EXPECT_EQ(w.lblOptoInterrupter[5]->text(), "Head is at home");
        w.close();
    });
    Window::Showform();
    EXPECT_EQ(filled, std::vector<bool>({true, true, false, false, false, false}));
    EXPECT_TRUE(Logs(results).isEmpty()) << "nothing logged before the name";
}

// Production cannot start a final test while a run goes on.
TEST_F(FinalTest, RefusedWhileARunIsInProgress) {
    // A flag shared by the whole process, cleared again before the checks so that the tests that
    // follow do not find a run in progress.
    modQlon::RunInProgress = true;
    dialogs->answer(ui::vbOK, frmEditParameters::sInstrumentBusyTitle);
    bool opened = false;
    Operator op;
    // Runs only if a window turns up, so the flag staying false proves that none was opened.
    op.now([&opened](Window&) { opened = true; });
    Window::Showform();
    // Gives any action still waiting in the event queue its chance to run; without this, a window
    // that opened late could go unnoticed.
    QCoreApplication::processEvents();
    modQlon::RunInProgress = false;
    EXPECT_FALSE(opened);
    EXPECT_EQ(dialogs->boxes().size(), 1U);
    EXPECT_TRUE(Logs(results).isEmpty());
}

} // namespace
