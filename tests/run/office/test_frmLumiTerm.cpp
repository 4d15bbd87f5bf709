// The measurement window: its texts, first activation, maintenance reminder,
// Start/Cancel button, status line and recipe commands, with the shipped
// texts and the simulator on a pseudo-terminal.
#include "LumiTermFixture.h"
#include "core/modLog.h"
#include "excel/Names.h"
#include "excel/Workbook.h"
#include "excel/Worksheet.h"
#include "run/RecipeText.h"
#include "simulator/Fault.h"

#include <QApplication>
#include <QTabWidget>

namespace {

using namespace runtest;
using sim::Fault;
using testsupport::ScriptedDialogs;

// Prompts with several parts are joined from separate shipped texts with a carriage return and
// line feed, so the expected prompts are built with the same separator and have to match character
// for character.
const QString CRLF = QStringLiteral("\r\n");

// ---- Texts -----------------------------------------------------------------------------

TEST_F(LumiTermTest, EveryKeyIsShippedInFetchOrderAndNoneIsEmpty) {
    // The block is read straight from the workbook, independently of the window, so the
    // comparisons below set what was shipped against what the window loaded.
    const auto block = linktest::WorkbookBlock(QStringLiteral("frmLumiTerm"));
    QStringList shipped;
    for (const auto& [key, text] : block) {
        shipped << key;
        EXPECT_FALSE(text.trimmed().isEmpty()) << key.toStdString();
    }
    // Comparing the two lists checks the order as well as the contents. A key added in the middle
    // of the block has to be added at the same place in TextKeys(), or this fails although no text
    // is missing.
    EXPECT_EQ(shipped, frmLumiTerm::TextKeys()) << "one pass through the block";
    // The window's message texts; the last four tell of an office lost during
    // a run, of the unusable dark readings of a row or of several, and of a
    // luminometer that went silent.
    EXPECT_EQ(frmLumiTerm::MessageKeys().size(), 104);
    // removeDuplicates() returns how many entries it took out, so zero means that no key occurs
    // twice.
    EXPECT_EQ(frmLumiTerm::TextKeys().removeDuplicates(), 0);

    // Loaded through the office into the members and captions.
    for (const auto& [key, text] : block) {
        // MessageText() gives a null pointer for a key that has no message member. Such keys are
        // passed over here, and a selection of captions and tooltips is compared one by one below.
        if (QString* message = window->MessageText(key)) {
            EXPECT_EQ(*message, text) << key.toStdString();
        }
    }
    EXPECT_EQ(window->windowTitle(), Text("Me.Caption"));
    EXPECT_EQ(window->cmdStartCancel->text(), Text("sStart"));
    EXPECT_EQ(window->cmdOptions->text(), Text("cmdOptions"));
    EXPECT_EQ(window->lblPlateNo->text(), Text("lblPlateNo"));
    EXPECT_EQ(window->cmdDonePrimingInjectors->text(), Text("sExitWindow"));
    EXPECT_EQ(window->cmdDoneFlushingInjectors->text(), Text("sAbortFlush"));
    EXPECT_EQ(window->lblRemoveInjectorTip->text(), Text("lblRemoveInjectorTip"))
        << "its own key comes last";
    EXPECT_EQ(window->lblRemoveInjectorTips->text(), Text("lblRemoveInjectorTips"));
    EXPECT_EQ(window->SSTabInjectorMaintenance->tabText(0), Text("cmdPrimeInjectorsOnce"));
    EXPECT_EQ(window->SSTabInjectorMaintenance->tabText(1), Text("sReversePurge"));
    EXPECT_EQ(window->SSTabInjectorMaintenance->tabText(2), Text("sFlush"));
    EXPECT_EQ(window->cmdFlushInjector->text(), Text("sFlush"));
    // The number in this key is one above the array index: element 1 takes the text numbered 2.
    // The purge buttons below differ, as element 3 takes the text numbered 3. Check the index
    // before copying either pattern.
    EXPECT_EQ(window->fraInjectorMaintenance[1]->toolTip(),
              Text("fraInjectorMaintenance2ToolTipText"));
    EXPECT_EQ(window->cmdReversePurgeInjectors[3]->text(), Text("sBothInjectors"));
    EXPECT_EQ(window->cmdReversePurgeInjectors[3]->toolTip(),
              Text("cmdReversePurgeInjectors3ToolTipText"));
    EXPECT_EQ(window->cmdFlushInjector->toolTip(), Text("cmdFlushInjectorToolTipText"));
    EXPECT_EQ(window->fraFlushInjectors->title(), Text("fraFlushInjectors"));
}

TEST_F(LumiTermTest, LoadingTakesTheOperatorAndEndsAnyRunMark) {
    // The window is unloaded and fetched again because loading is what is tested. The operator
    // name and the run mark are set in between, so Form_Load finds both already there; a mark that
    // was false beforehand would prove nothing.
    frmLumiTerm::Unload();
    MainWindow().OperatorName = QStringLiteral("R. Ostrander");
    modQlon::RunInProgress = true;
    window = &frmLumiTerm::Instance();
    window->Form_Load();
    EXPECT_EQ(window->txtOperator->text(), QStringLiteral("R. Ostrander"));
    EXPECT_FALSE(modQlon::RunInProgress);
    EXPECT_TRUE(window->fraFrameDiagnostics->isHidden());
    // A result of -1 means that no pump panel is showing, as the number of pumps is not known
    // before a connection.
    EXPECT_EQ(window->VisiblePumpPanel(), -1);
    // Empties the name again so that this test leaves no operator behind on the main window.
    MainWindow().OperatorName.clear();
}

// ---- First activation ------------------------------------------------------------------

TEST_F(LumiTermTest, AnInstrumentThatIsOnIsConnectedWithoutABox) {
    // The test expects no box whatever, so the maintenance reminder must not be due either.
    RecentReminder();
    ScriptedDialogs dialogs;
    window->Form_Activate();
    EXPECT_EQ(window->Tag, QStringLiteral("Active"));
    EXPECT_TRUE(modQlon::Connected);
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(startDialogs, 1);
    EXPECT_EQ(window->VisiblePumpPanel(), 2) << "the simulator reports two initialised pumps";
    // A cleared status list is not empty: it holds one row with a single space, which is the free
    // row that the next text will take.
    EXPECT_EQ(window->lstStatusLine->count(), 1);
    EXPECT_EQ(window->lstStatusLine->item(0)->text(), QStringLiteral(" "));

    // A second activation neither asks nor talks.
    simulator.clearLogs();
    // The simulator's logs were cleared just before, so the frames counted below can come only
    // from this second activation. The start dialog count stays at 1 for the same reason: the
    // first activation has already done that work.
    window->Form_Activate();
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(startDialogs, 1);
    EXPECT_TRUE(linktest::ReceivedFrames(simulator).isEmpty());
}

// Instrument off: the connect routine's box each time, then the first box;
// one "not responding" box, then the Yes/No question at every failure; Yes
// leads to the port dialog, whose Cancel ends the dialogue without reminder.
TEST_F(LumiTermTest, AnInstrumentThatIsOffIsAskedForUntilThePortDialogIsCancelled) {
    simulator.addFault(Fault::Silence());
    const QString connectFailed = Text("sCommunicationsError");
    ScriptedDialogs dialogs;
    // The answers are used in order. Four failed connects give boxes 0, 2, 4 and 6, and the
    // window's own boxes follow each of them at 1, 3, 5 and 7. No at box 5 leads to another
    // attempt, Yes at box 7 opens the port dialog, and box 8 follows its cancellation.
    dialogs.answer(ui::vbOK, connectFailed, Text("sLuminometerIsNotCommunicating"))
        .answer(ui::vbOK, Text("sEstablishCommunication"),
                Text("sTurnOnTheLuminometer") + CRLF + Text("sSoftwareWithoutLuminometer"))
        .answer(ui::vbOK, connectFailed)
        .answer(ui::vbOK, Text("sLuminometerNotResponding"),
                Text("sToEnableCommunication") + CRLF + Text("sCableIsConnected"))
        .answer(ui::vbOK, connectFailed)
        .answer(ui::vbNo, Text("sStillNoCommunication"),
                Text("sIfLuminometerIsPoweredOn") + CRLF + Text("sCableConnectedToWrongPort") +
                    CRLF + Text("sWantToChangeSelection"))
        .answer(ui::vbOK, connectFailed)
        .answer(ui::vbYes, Text("sStillNoCommunication"))
        .answer(ui::vbOK, Text("sUntilDifferentComPortIsSelected"),
                Text("sTheComPortSelected") + QStringLiteral(" 7") +
                    Text("sCannotTalkWithLuminometer"));
    // Zero makes the port dialog end with Cancel; the tests that pass a port number have it chosen
    // instead.
    AnswerPortDialog(0);
    window->Form_Activate();
    EXPECT_EQ(dialogs.boxes().size(), 9u);
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbExclamation);
    EXPECT_EQ(dialogs.boxes()[1].style, ui::vbOKCancel);
    EXPECT_EQ(dialogs.boxes()[5].style, ui::vbYesNo);
    EXPECT_FALSE(modQlon::Connected);
    // Cancelling the port dialog leaves this flag false, unlike Cancel in the first box, which
    // sets it. Either way the start dialog is still shown once.
    EXPECT_FALSE(modMain::WorkingWithoutInstrument);
    EXPECT_EQ(startDialogs, 1);
    EXPECT_FALSE(LogText().contains(QStringLiteral("PARAMETER_MAINTENANCE_DONE"))) << "no reminder";
}

TEST_F(LumiTermTest, AMissingPortOpensThePortDialogAtOnce) {
    // Port 3 is mapped to a device that does not exist, so it cannot be opened at all. That
    // differs from a silent instrument: the connect routine's box does not appear, and the first
    // box is followed directly by the port dialog.
    serial::PortMap::SetDevice(3, QStringLiteral("/nonexistent/tty"));
    MainWindow().comPort.SetCommPort(3);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Text("sEstablishCommunication"))
        .answer(ui::vbOK, Text("sUntilDifferentComPortIsSelected"),
                Text("sTheComPortSelected") + QStringLiteral(" 3") +
                    Text("sCannotTalkWithLuminometer"));
    AnswerPortDialog(0);
    window->Form_Activate();
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.boxes()[1].prompt, Text("sTheComPortSelected") + QStringLiteral(" 3") +
                                             Text("sCannotTalkWithLuminometer"));
    EXPECT_EQ(dialogs.boxes()[1].style, ui::vbOKOnly);
    EXPECT_EQ(startDialogs, 1);
    // The simulator must have received nothing, since the port in use never led to it.
    EXPECT_TRUE(linktest::ReceivedFrames(simulator).isEmpty());
}

TEST_F(LumiTermTest, CancelInTheFirstBoxWorksWithoutTheInstrument) {
    simulator.addFault(Fault::Silence());
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Text("sCommunicationsError"))
        .answer(ui::vbCancel, Text("sEstablishCommunication"));
    window->Form_Activate();
    EXPECT_TRUE(modMain::WorkingWithoutInstrument);
    EXPECT_EQ(startDialogs, 1);
    EXPECT_FALSE(LogText().contains(QStringLiteral("PARAMETER_MAINTENANCE_DONE")));
    // Choosing to work without the instrument must also skip reading the maintenance record, so no
    // frame may ask for a parameter. The check also holds when no frame arrived.
    for (const QString& frame : linktest::ReceivedFrames(simulator))
        EXPECT_FALSE(frame.contains(QStringLiteral("Read Parameter:"))) << frame.toStdString();
}

TEST_F(LumiTermTest, TheChosenPortIsUsedAndSavedMachineWide) {
    // The program key has to exist before the activation, because the chosen port is written as a
    // value under it. The next test leaves the key out and gets two more boxes.
    ASSERT_TRUE(modRegistry::CreateKey(registry::HKEY_LOCAL_MACHINE, KeyPath));
    RecentReminder();
    serial::PortMap::SetDevice(3, QStringLiteral("/nonexistent/tty"));
    MainWindow().comPort.SetCommPort(3);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Text("sEstablishCommunication"));
    // The port dialog is answered with the port that does lead to the simulator, so the next
    // connect succeeds and the first box remains the only one.
    AnswerPortDialog(Port);
    window->Form_Activate();
    EXPECT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_TRUE(modQlon::Connected);
    EXPECT_EQ(MainWindow().comPort.CommPort(), Port);
    // The value is read back from the registry itself. Checking CommPort() alone would pass even
    // if the choice were lost at the next start.
    QVariant stored;
    ASSERT_TRUE(modRegistry::QueryValueUnderKey(registry::HKEY_LOCAL_MACHINE, KeyPath,
                                                QStringLiteral("COM port"), stored));
    EXPECT_EQ(stored.toInt(), Port);
    EXPECT_EQ(startDialogs, 1);
}

TEST_F(LumiTermTest, APortThatCannotBeSavedIsLoggedAndUsedAllTheSame) {
    // No program key: the setting cannot be written.
    RecentReminder();
    serial::PortMap::SetDevice(3, QStringLiteral("/nonexistent/tty"));
    MainWindow().comPort.SetCommPort(3);
    ScriptedDialogs dialogs;
    // A failed save gives two boxes in a row, one from the settings store and one from the window,
    // after the usual first box. Neither stops the activation: the connection is then made on the
    // chosen port.
    dialogs.answer(ui::vbOK, Text("sEstablishCommunication"))
        .answer(ui::vbOK) // the settings store's own box
        .answer(ui::vbOK, {}, Text("sCannotSaveComPortSetting"));
    AnswerPortDialog(Port);
    window->Form_Activate();
    ASSERT_EQ(dialogs.boxes().size(), 3u);
    EXPECT_EQ(dialogs.boxes()[2].prompt, Text("sCannotSaveComPortSetting"));
    EXPECT_TRUE(LogText().contains(QStringLiteral("in frmLumiTerm:Form_Activate, cannot save COM "
                                                  "port setting under HKEY_LOCAL_MACHINE\\") +
                                   KeyPath));
    EXPECT_TRUE(modQlon::Connected);
    EXPECT_EQ(MainWindow().comPort.CommPort(), Port);
}

// After a port change the retry counter goes on: a failure on the new port
// asks Yes/No at once.
TEST_F(LumiTermTest, ThePortChangeKeepsTheRetryCount) {
    simulator.addFault(Fault::Silence());
    const QString connectFailed = Text("sCommunicationsError");
    ScriptedDialogs dialogs;
    // Failures one to three lead to the first box, the "not responding" box and the Yes/No
    // question. Yes changes the port, and the fourth failure goes straight to Yes/No again. If the
    // count started over, the first box would appear there instead and the script would no longer
    // fit.
    dialogs.answer(ui::vbOK, connectFailed)
        .answer(ui::vbOK, Text("sEstablishCommunication"))
        .answer(ui::vbOK, connectFailed)
        .answer(ui::vbOK, Text("sLuminometerNotResponding"))
        .answer(ui::vbOK, connectFailed)
        .answer(ui::vbYes, Text("sStillNoCommunication"))
        .answer(ui::vbOK, connectFailed) // on the port chosen
        .answer(ui::vbYes, Text("sStillNoCommunication"))
        .answer(ui::vbOK, Text("sUntilDifferentComPortIsSelected"));
    // With the key present the new port can be saved, so no save error adds boxes to the nine
    // expected.
    ASSERT_TRUE(modRegistry::CreateKey(registry::HKEY_LOCAL_MACHINE, KeyPath));
    AnswerPortDialog(Port);
    // The second showing of the port dialog is cancelled.
    frmCommunicationSettings& dialog = frmCommunicationSettings::Instance();
    int shown = 0;
    // The first showing is left to AnswerPortDialog; this handler acts from its own count when the
    // second one comes. The click is posted with a zero timer so that it runs from the event loop,
    // after the activation signal has been handled.
    QObject::connect(&dialog, &frmCommunicationSettings::Activated, &dialog, [&dialog, &shown] {
        if (++shown == 2)
            QTimer::singleShot(0, &dialog, [&dialog] { dialog.cmdCancel.click(); });
    });
    window->Form_Activate();
    EXPECT_EQ(dialogs.boxes().size(), 9u);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(startDialogs, 1);
}

// ---- Maintenance reminder --------------------------------------------------------------

class ReminderTest : public LumiTermTest {
protected:
    // The second text is used twice, after the first text and again at the end, so five lines are
    // built from four keys.
    QString reminderPrompt() const {
        return Text("sMaintenanceRequired1") + CRLF + Text("sMaintenanceRequired2") + CRLF +
               Text("sMaintenanceRequired3") + CRLF + Text("sMaintenanceRequired4") + CRLF +
               Text("sMaintenanceRequired2");
    }
    // The record's stamp is in local seconds taken from the program's clock, so the expected time
    // has to come from the same clock and not from UTC.
    std::int64_t now() const { return basic::LocalUnixSeconds(basic::Clock::Now()); }
};

TEST_F(ReminderTest, ADeletedRecordRemindsAtOnceAndStartsCounting) {
    // The deleted record carries the present time, which shows that a fresh stamp does not hold
    // back the reminder when the record itself is marked as deleted.
    simulator.setRecord(22, sim::DeletedRecord(static_cast<std::int32_t>(now())));
    ScriptedDialogs dialogs;
    // The last argument runs while the box is answered. That is the moment to check the order, as
    // after the activation both the reminder and the start dialog are over.
    dialogs.answer(ui::vbOK, Text("sMaintenanceReminder"), reminderPrompt(), [this] {
        EXPECT_EQ(startDialogs, 0) << "the reminder comes before the start dialog";
    });
    window->Form_Activate();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].prompt, reminderPrompt());
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbOKOnly);
    const sim::Record record = simulator.record(22);
    // Word 0 holds the count as a float, words 1 to 4 the name and word 5 the time stamp. A
    // deleted record starts at 1 and gets the standard name.
    EXPECT_EQ(sim::FloatOf(record[0]), 1.0F);
    EXPECT_EQ(sim::WordText(record[1]) + sim::WordText(record[2]) + sim::WordText(record[3]) +
                  sim::WordText(record[4]),
              "Maintenance Done");
    // The stamp is written during the activation, a little before the time is taken here, so a
    // tolerance of 300 seconds is allowed instead of equality.
    EXPECT_NEAR(static_cast<double>(static_cast<std::int32_t>(record[5])),
                static_cast<double>(now()), 300.0);
    EXPECT_EQ(startDialogs, 1);
}

TEST_F(ReminderTest, ACountWithoutStampRemindsAndKeepsItsName) {
    // The zero in the last place means no time stamp. The count goes from 6 to 7 and the name is
    // kept, whereas a deleted record gets a new count and name.
    simulator.setRecord(22, sim::MakeRecord(6.0F, "Kept name", 0));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Text("sMaintenanceReminder"));
    window->Form_Activate();
    const sim::Record record = simulator.record(22);
    EXPECT_EQ(sim::FloatOf(record[0]), 7.0F);
    std::string name;
    for (int i = 1; i <= 4; ++i)
        name += sim::WordText(record[i]);
    // The four words are joined, but only the nine characters that were set are compared; what
    // fills the rest of the field does not matter here.
    EXPECT_EQ(name.substr(0, 9), "Kept name");
}

TEST_F(ReminderTest, AnUnreadableRecordIsLoggedWithoutABox) {
    const sim::Record before = sim::MakeRecord(6.0F, "Maintenance Done", 0);
    simulator.setRecord(22, before);
    // The silence is limited to C1 requests that contain 16, which is 22 in hexadecimal, so the
    // read of this record fails while the connection and the other requests still work.
    simulator.addFault(Fault::Silence().on("C1").matching("16"));
    ScriptedDialogs dialogs;
    window->Form_Activate();
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in frmLumiTerm:Form_Activate, cannot access PARAMETER_MAINTENANCE_DONE")));
    EXPECT_EQ(simulator.record(22), before) << "nothing written after a failed read";
    EXPECT_EQ(startDialogs, 1);
}

TEST_F(ReminderTest, ARefusedWriteIsLogged) {
    simulator.setRecord(22, sim::MakeRecord(6.0F, "Maintenance Done", 0));
    // Here C3 is silenced instead, so the read succeeds and the reminder appears before the write
    // fails. The log text is the same as for a failed read, and the record keeps its count of 6.
    simulator.addFault(Fault::Silence().on("C3").matching("16"));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Text("sMaintenanceReminder"));
    window->Form_Activate();
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in frmLumiTerm:Form_Activate, cannot access PARAMETER_MAINTENANCE_DONE")));
    EXPECT_EQ(sim::FloatOf(simulator.record(22)[0]), 6.0F);
    EXPECT_EQ(startDialogs, 1);
}

// ---- Start/Cancel button ---------------------------------------------------------------

TEST_F(LumiTermTest, TheButtonFollowsTheFirstLetterOfItsMode) {
    // The default-constructed colour is invalid and matches a button that has no colour of its
    // own.
    const QColor green(0, 255, 0), red(255, 0, 0), face;
    // The steps run on one button and build on each other. Disable and Enable keep the caption, so
    // "e" after Cancel gives an enabled red button with the Cancel text, while Enable after Start
    // gives a green one. The empty mode and "x" disable the button and also keep the caption.
    // Reordering the steps changes what is expected.
    const struct {
        const char* mode;
        QString caption;
        QColor colour;
        bool enabled;
    } steps[] = {
        {"Start", Text("sStart"), green, true},  {"Disable", Text("sStart"), face, false},
        {"Enable", Text("sStart"), green, true}, {"Cancel", Text("cmdCancel"), red, true},
        {"e", Text("cmdCancel"), red, true}, // lower case counts; the caption is not Start
        {"", Text("cmdCancel"), face, false},    {"start", Text("sStart"), green, true},
        {"x", Text("sStart"), face, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.mode);
        window->cmdStartCancelConfigure(QLatin1String(step.mode));
        EXPECT_EQ(window->cmdStartCancel->text(), step.caption);
        EXPECT_EQ(window->StartCancelColor(), step.colour);
        EXPECT_EQ(window->cmdStartCancel->isEnabled(), step.enabled);
    }
}

TEST_F(LumiTermTest, StartRunsTheProtocolWithTheMenusOffAndCancelSetsTheFlag) {
    RecentReminder();
    // Start runs an ordinary protocol: the active workbook measures before
    // any injection.
    excel::Workbook book = testsupport::Office().Workbooks().Add();
    book.Sheets().Item(1).SetName(QStringLiteral("Sheet1"));
    book.Names().Add(QStringLiteral("Temp"), QStringLiteral("=Sheet1!$Z$1"));
    book.Names().Add(QStringLiteral("PreInjectionMeasurement1DwellTime"), QStringLiteral("=100"));
    book.Activate();
    frmMain& main = MainWindow();
    bool duringRunChecked = false;
    QString editorReason;
    // Of the three functions the first is left empty, the second receives the reason for calling
    // the editor and the third is the run itself. All the checks of the state during a run
    // therefore have to sit inside the third.
    frmLumiTerm::SetProtocolWindows({{},
                                     [this, &editorReason](const QString& reason) {
                                         editorReason = reason;
                                         // The editor disables the button while it reloads and
                                         // enables it once the protocol is accepted. The window
                                         // takes the enabled button as leave to run; without the
                                         // second call nothing would be started.
                                         window->cmdStartCancelConfigure(QStringLiteral("Disable"));
                                         window->cmdStartCancelConfigure(QStringLiteral("Enable"));
                                     },
                                     [&] {
                                         modQlon::RunInProgress = true;
                                         EXPECT_EQ(window->cmdStartCancel->text(),
                                                   Text("cmdCancel"));
                                         EXPECT_EQ(window->StartCancelColor(), QColor(255, 0, 0));
                                         EXPECT_FALSE(window->cmdOptions->isEnabled());
                                         EXPECT_FALSE(window->cmdEjectTray->isEnabled());
                                         EXPECT_FALSE(main.mnuFile->menuAction()->isEnabled());
                                         EXPECT_FALSE(main.mnuSettings->menuAction()->isEnabled());
                                         EXPECT_FALSE(main.mnuUtilities->menuAction()->isEnabled());
                                         EXPECT_TRUE(main.mnuHelp->menuAction()->isEnabled());
                                         // The operator cancels.
                                         window->cmdStartCancel->click();
                                         EXPECT_TRUE(window->CancelRequested);
                                         EXPECT_FALSE(window->cmdStartCancel->isEnabled());
                                         duringRunChecked = true;
                                     }});
    window->CancelRequested = true;
    window->cmdStartCancelConfigure(QStringLiteral("Enable"));
    window->cmdStartCancelConfigure(QStringLiteral("Start"));
    ScriptedDialogs dialogs;
    window->cmdStartCancel->click();
    EXPECT_TRUE(duringRunChecked);
    EXPECT_EQ(editorReason, QStringLiteral("Start button was clicked"));
    EXPECT_TRUE(window->CancelRequested) << "kept until the next Start";
    EXPECT_EQ(window->cmdStartCancel->text(), Text("sStart"));
    EXPECT_TRUE(window->cmdStartCancel->isEnabled());
    EXPECT_TRUE(window->cmdOptions->isEnabled());
    EXPECT_TRUE(main.mnuFile->menuAction()->isEnabled());
    EXPECT_TRUE(main.mnuUtilities->menuAction()->isEnabled());
    // The run function set this mark and did not clear it, so the window must have done so when
    // the run returned.
    EXPECT_FALSE(modQlon::RunInProgress);
    EXPECT_TRUE(dialogs.boxes().empty());
    book.Close(false);
}

TEST_F(LumiTermTest, AProtocolTheReloadRefusesIsNotRun) {
    RecentReminder();
    bool ran = false;
    // This editor disables the button and never enables it again, which is how a refused protocol
    // shows. The run function must stay uncalled, yet the button has to come back enabled with the
    // Start text so that the operator can try again.
    frmLumiTerm::SetProtocolWindows(
        {{},
         [this](const QString&) { window->cmdStartCancelConfigure(QStringLiteral("Disable")); },
         [&ran] { ran = true; }});
    window->cmdStartCancelConfigure(QStringLiteral("Start"));
    ScriptedDialogs dialogs;
    window->cmdStartCancel->click();
    EXPECT_FALSE(ran);
    EXPECT_EQ(window->cmdStartCancel->text(), Text("sStart"));
    EXPECT_TRUE(window->cmdStartCancel->isEnabled());
}

TEST_F(LumiTermTest, OptionsAsksTheEditorWithStartDisabled) {
    QString reason;
    bool startEnabledMeanwhile = true;
    frmLumiTerm::SetProtocolWindows({{},
                                     [&, this](const QString& r) {
                                         // The button states are taken inside the editor call,
                                         // because the Options button is enabled again as soon as
                                         // the call returns. The flag starts as true so that it
                                         // turns false only if the editor was really called.
                                         reason = r;
                                         startEnabledMeanwhile =
                                             window->cmdStartCancel->isEnabled();
                                         EXPECT_FALSE(window->cmdOptions->isEnabled());
                                     },
                                     {}});
    window->cmdStartCancelConfigure(QStringLiteral("Start"));
    window->cmdOptions->click();
    EXPECT_EQ(reason, QStringLiteral("Options button clicked"));
    EXPECT_FALSE(startEnabledMeanwhile);
    EXPECT_FALSE(window->cmdStartCancel->isEnabled()) << "only the editor enables it";
    EXPECT_TRUE(window->cmdOptions->isEnabled());
}

// ---- Status line -----------------------------------------------------------------------

TEST_F(LumiTermTest, StatusLineRowsAndBackgrounds) {
    const QColor windowColour = QApplication::palette().color(QPalette::Base);
    const QString error = Text("sError") + u' ';
    // Reads all the rows afresh at each call, so every comparison sees the list as it stands then.
    const auto rows = [this] {
        QStringList texts;
        for (int i = 0; i < window->lstStatusLine->count(); ++i)
            texts << window->lstStatusLine->item(i)->text();
        return texts;
    };
    window->StatusLineClear();
    EXPECT_EQ(rows(), QStringList{" "});
    EXPECT_EQ(window->StatusRow, 0);

    // An error after an info text goes below it; the next info text lands on
    // the blank row below the error.
    window->StatusLineInfo(QStringLiteral("Reading plate"));
    // The info text fills row 0, the error takes row 1 and a new blank row 2 is added. StatusRow
    // then points at the blank row, not at the error just written.
    window->StatusLineError(QStringLiteral("lid open"));
    EXPECT_EQ(rows(), QStringList({"Reading plate", error + "lid open", " "}));
    EXPECT_EQ(window->StatusRow, 2);
    EXPECT_EQ(window->StatusTopRow, 0);
    EXPECT_EQ(window->StatusLineColor(), QColor(255, 128, 128));
    // A second error follows without a blank row between.
    window->StatusLineError(QStringLiteral("tray stuck"));
    EXPECT_EQ(rows(),
              QStringList({"Reading plate", error + "lid open", error + "tray stuck", " "}));
    EXPECT_EQ(window->StatusTopRow, 1);
    // The info text resets the background.
    window->StatusLineInfo(QStringLiteral("Run 2"));
    EXPECT_EQ(rows().last(), QStringLiteral("Run 2"));
    EXPECT_EQ(window->StatusTopRow, 2);
    EXPECT_EQ(window->StatusLineColor(), windowColour);
    window->StatusLineWarning(QStringLiteral("slow"));
    EXPECT_EQ(rows().at(4), Text("sWarning") + QStringLiteral(" slow"));
    EXPECT_EQ(window->StatusLineColor(), QColor(255, 255, 128));
    window->StatusLineDebug(QStringLiteral("frame"));
    EXPECT_EQ(rows().at(5), Text("sDebug") + QStringLiteral(" frame"));
    EXPECT_EQ(window->StatusLineColor(), QColor(128, 255, 128));

    // An empty text is not a free row.
    window->StatusLineClear();
    // The free row is recognised by its single space. An empty text leaves a row that counts as
    // used, so the error goes to row 1 and does not overwrite row 0.
    window->StatusLineInfo(QString());
    window->StatusLineError(QStringLiteral("x"));
    EXPECT_EQ(rows(), QStringList({"", error + "x", " "}));
}

// ---- Recipe commands -------------------------------------------------------------------

TEST_F(LumiTermTest, TheStatusTextOfAReportGoesToTheLabel) {
    // The status text runs from the fifth character to the first semicolon. In "r010busy;)" that
    // gives "busy" and in "r01 a;b;)" just "a". In "r01;busy)" the semicolon comes before the text
    // begins, so the label is left as it was, as it is when there is no semicolon.
    const struct {
        const char* report;
        const char* label;
    } cases[] = {
        {"r01 busy;)", "busy"},  {"r010busy;)", "busy"}, {"r01;busy)", "before"},
        {"r010busy)", "before"}, {"", "before"},         {"r01", "before"},
        {"r01 a;b;)", "a"},
    };
    for (const auto& c : cases) {
        // The label is set anew for each case; otherwise a report that changes nothing could not
        // be told from one that shows the previous text.
        window->lblK731InstrumentStatusString->setText(QStringLiteral("before"));
        window->ShowInstrumentStatusText(QLatin1String(c.report));
        EXPECT_EQ(window->lblK731InstrumentStatusString->text(), QLatin1String(c.label))
            << c.report;
    }
}

class RecipeCommandTest : public LumiTermTest {
protected:
    void SetUp() override {
        LumiTermTest::SetUp();
        RecentReminder();
        ScriptedDialogs dialogs;
        // A failed assertion in SetUp keeps the test body from running, so the recipe tests can
        // rely on a connection. The logs are cleared afterwards so that frame 0 is the first
        // command of the test and not part of connecting.
        ASSERT_TRUE(window->ConnectToAlderaAndShowPumpMaintenance(false));
        simulator.clearLogs();
    }
};

TEST_F(RecipeCommandTest, ADefinitionEndsInTwoSemicolonsAndTheTableIsSentAsBuilt) {
    const QString dummy = RecipeText::PresenceCheck();
    EXPECT_EQ(window->DefineRecipe(RecipeText::Name::Dummy, dummy), QString());
    EXPECT_EQ(window->ClearAssociationTable(), QString());
    // Each entry gives a row letter, a column and a recipe name. These two become "A0Dummy;
    // T0Dummy;" in the third frame, with a space between the entries.
    const AssociationRow row{
        {{u'A', 0, RecipeText::Name::Dummy}, {u'T', 0, RecipeText::Name::Dummy}}};
    EXPECT_EQ(window->AppendToAssociation(row.Text()), QString());
    const QStringList frames = linktest::ReceivedFrames(simulator);
    ASSERT_EQ(frames.size(), 3);
    EXPECT_TRUE(frames[0].contains(QStringLiteral("rDummy;MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;;FFFF)")))
        << frames[0].toStdString();
    EXPECT_TRUE(frames[2].contains(QStringLiteral("aA0Dummy; T0Dummy;FFFF)")))
        << frames[2].toStdString();
    // The simulator keeps the recipe under its name, and the stored text must equal what was
    // passed in, without the name or the extra closing semicolon from the frame.
    EXPECT_EQ(simulator.recipes().at("Dummy"), dummy.toStdString());
    ASSERT_EQ(simulator.associationTable().size(), 2u);
    EXPECT_EQ(simulator.associationTable()[1].row, 'T');
}

TEST_F(RecipeCommandTest, ARefusalShowsTheInstrumentsStatusText) {
    window->lblK731InstrumentStatusString->setText(QStringLiteral("ready"));
    // Two faults work together: the first makes the instrument refuse B1, the command that defines
    // a recipe, and the second supplies the text it reports. The failure is returned to the
    // caller, while the instrument's text goes to the label.
    simulator.addFault(Fault::RequestStatus('7').on("B1"));
    simulator.addFault(Fault::StatusText("Recipe syntax error").on("B1"));
    const QString failure = window->DefineRecipe(RecipeText::Name::Recipe, QStringLiteral("MD;"));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Cannot define recipe: Recipe.")))
        << failure.toStdString();
    EXPECT_EQ(window->lblK731InstrumentStatusString->text(), QStringLiteral("Recipe syntax error"));

    // The earlier faults are removed before BM, the command that appends to the table, is made to
    // fail, so the new label text can come only from this second refusal.
    simulator.clearFaults();
    simulator.addFault(Fault::RequestStatus('3').on("BM"));
    simulator.addFault(Fault::StatusText("table full").on("BM"));
    EXPECT_FALSE(window->AppendToAssociation(QStringLiteral("A1Recipe;")).isEmpty());
    EXPECT_EQ(window->lblK731InstrumentStatusString->text(), QStringLiteral("table full"));

    // Success leaves the label alone.
    simulator.clearFaults();
    EXPECT_EQ(window->ClearAssociationTable(), QString());
    EXPECT_EQ(window->lblK731InstrumentStatusString->text(), QStringLiteral("table full"));
}

TEST_F(RecipeCommandTest, ASilentInstrumentEndsTheCommandWithinTheBound) {
    simulator.addFault(Fault::Silence().on("BM"));
    // The program's clock runs a thousand times faster, so waiting for the missing reply takes
    // little real time. A command that waited without limit would never reach the check below.
    basic::Clock::SetSpeed(1000.0);
    const QString failure = window->AppendToAssociation(QStringLiteral("A1Recipe;"));
    EXPECT_FALSE(failure.isEmpty());
}

} // namespace
