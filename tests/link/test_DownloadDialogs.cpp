// The download dialog with its pass phrase, the port dialog and the two menu
// entries of the link.

#include "DownloadFixtures.h"
#include "core/RegistryStore.h"
#include "core/modLog.h"
#include "core/modRegistry.h"
#include "link/DownloadPassPhrase.h"
#include "link/LinkMenus.h"
#include "link/frmCommunicationSettings.h"
#include "link/frmDownloadNew.h"
#include "run/frmLumiTerm.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QTimer>

#include <chrono>
#include <functional>

namespace {

using namespace linktest;
using testsupport::ScriptedDialogs;

// The fixture makes the program use this key, and the tests write and read values under it
// directly, so both sides meet at the same place.
const QString KeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");

// The machine's registry in a file of the test's own.
class MachineRegistry {
public:
    // The redirection comes first; otherwise the key created at the end would land in the store in
    // effect before. The member directory already exists when this body runs. The program's own
    // key path is saved before it is replaced.
    MachineRegistry() {
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE,
                                  dir_.filePath(QStringLiteral("Machine.reg")));
        previousKeyPath_ = modXlate::RegistryKeyPath;
        modXlate::RegistryKeyPath = KeyPath;
        // The installation made the program's key.
        EXPECT_TRUE(modRegistry::CreateKey(registry::HKEY_LOCAL_MACHINE, KeyPath));
    }
    // A destructor's body runs before the members are destroyed, so the redirection ends while the
    // directory with its file still exists.
    ~MachineRegistry() {
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE, {});
        modXlate::RegistryKeyPath = previousKeyPath_;
    }
    // Gives an empty text if the file cannot be opened. A check that something is absent therefore
    // needs a second one that something is present.
    QString text() const {
        QFile file(dir_.filePath(QStringLiteral("Machine.reg")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir dir_;
    QString previousKeyPath_;
};

// ---- The pass phrase ---------------------------------------------------------------

TEST(DownloadPassPhrase, TheShippedPhraseMatchesInAnyCase) {
    // The key exists but holds no phrase, which is the state in which the shipped one counts.
    MachineRegistry registry;
    ScriptedDialogs dialogs;
    EXPECT_TRUE(DownloadPassPhrase::Matches(QStringLiteral("PARSEC")));
    EXPECT_TRUE(DownloadPassPhrase::Matches(QStringLiteral("parsec")));
    // A beginning of the phrase is not enough, and neither is an empty entry.
    EXPECT_FALSE(DownloadPassPhrase::Matches(QStringLiteral("parse")));
    EXPECT_FALSE(DownloadPassPhrase::Matches(QString()));
}

TEST(DownloadPassPhrase, AStoredPhraseReplacesTheShippedOneAndIsNotKeptInTheClear) {
    MachineRegistry registry;
    ScriptedDialogs dialogs;
    // Stored in mixed case and matched in capitals below, so case is ignored for a stored phrase
    // too.
    ASSERT_TRUE(DownloadPassPhrase::Store(QStringLiteral("Nebula")));
    EXPECT_TRUE(DownloadPassPhrase::Matches(QStringLiteral("NEBULA")));
    EXPECT_FALSE(DownloadPassPhrase::Matches(QStringLiteral("PARSEC")));
    // Searched without regard to case, since the phrase might be stored in another case than it
    // was entered. The next check, for the value's name, proves that the text searched really is
    // the registry with the value in it.
    EXPECT_FALSE(registry.text().contains(QStringLiteral("NEBULA"), Qt::CaseInsensitive));
    EXPECT_TRUE(registry.text().contains(DownloadPassPhrase::ValueName));
}

// The value is written straight into the registry, past Store, because it has an older form: the
// name of the hash, the salt and the digest, separated by colons.
TEST(DownloadPassPhrase, TheOlderSaltedSha256FormStillOpensTheDownload) {
    MachineRegistry registry;
    ScriptedDialogs dialogs;
    // The form installations stored before the slow hash: PARSEC.
    ASSERT_TRUE(modRegistry::SetValueUnderKey(
        registry::HKEY_LOCAL_MACHINE, KeyPath, DownloadPassPhrase::ValueName,
        QStringLiteral("sha256:5f1c9e07a3d24b68:51819d9c4217a5eb87ab3893c2383edead1488c396a4a0081b883c03f7053bab")));
    // Entered in lower case, so this form ignores case as well. The next line shows that it does
    // not simply let everything through.
    EXPECT_TRUE(DownloadPassPhrase::Matches(QStringLiteral("parsec")));
    EXPECT_FALSE(DownloadPassPhrase::Matches(QStringLiteral("NEBULA")));
}

TEST(DownloadPassPhrase, ADamagedSettingAcceptsNothing) {
    MachineRegistry registry;
    ScriptedDialogs dialogs;
    QTemporaryDir logs;
    // The log is pointed into a directory of this test while the damaged value is read, and the
    // path is cleared again before that directory goes.
    modLog::LogPath = logs.filePath(QStringLiteral("Corvida.txt"));
    // The stored text is the shipped phrase itself, without any hash form. Its refusal below thus
    // shows two things: a plain text is not compared with the entry, and a value that cannot be
    // read does not bring the shipped phrase back.
    ASSERT_TRUE(modRegistry::SetValueUnderKey(registry::HKEY_LOCAL_MACHINE, KeyPath,
                                              DownloadPassPhrase::ValueName,
                                              QStringLiteral("PARSEC")));
    EXPECT_FALSE(DownloadPassPhrase::Matches(QStringLiteral("PARSEC")));
    modLog::LogPath.clear();
}

// ---- The download dialog -------------------------------------------------------------

class DownloadDialogTest : public PtyConnectionTest {
protected:
    void SetUp() override {
        PtyConnectionTest::SetUp();
        frmLumiTerm::Instance();
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the redirection covers
    // both. Every test starts without a stored phrase.
    MachineRegistry registry;
};

TEST_F(DownloadDialogTest, TextsAndAMaskedEntry) {
    frmDownloadNew dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Download Firmware, Softlogic, or Bootstrap"));
    EXPECT_EQ(dialog.cmdEnterNewPassword.text(), QStringLiteral("&OK"));
    EXPECT_EQ(dialog.txtPassword.echoMode(), QLineEdit::Password);
    // The style hint gives the character's code, and it is asked of the entry's own style, where
    // the mask has to be in effect.
    EXPECT_EQ(dialog.txtPassword.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter), u'*');
    EXPECT_FALSE(dialog.sWrongPassword.isEmpty());
}

TEST_F(DownloadDialogTest, AWrongPassPhraseMayBeRetriedOrCancelled) {
    frmDownloadNew dialog;
    dialog.show();
    ScriptedDialogs dialogs;
    // One box for each attempt: the first is answered with Retry and the second with Cancel.
    dialogs.answer(ui::vbRetry, QStringLiteral("Password error"));
    dialogs.answer(ui::vbCancel, QStringLiteral("Password error"));
    dialog.txtPassword.setText(QStringLiteral("nebula"));
    dialog.cmdEnterNewPassword_Click();
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbRetryCancel | ui::vbExclamation);
    // Retry empties the entry and leaves the dialog open for the next attempt.
    EXPECT_TRUE(dialog.txtPassword.text().isEmpty());
    EXPECT_TRUE(dialog.isVisible());
    dialog.txtPassword.setText(QStringLiteral("parsecs"));
    emit dialog.txtPassword.returnPressed(); // Enter acts as OK
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The file dialog comes after the phrase, so without a match it must not have appeared.
    EXPECT_TRUE(dialogs.fileDialogTitles().empty());
}

TEST_F(DownloadDialogTest, OneEnterWithAWrongPassPhraseIsRefusedOnce) {
    frmDownloadNew dialog;
    dialog.show();
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbRetry, QStringLiteral("Password error"));
    dialog.txtPassword.setFocus();
    dialog.txtPassword.setText(QStringLiteral("nebula"));
    // A real key event is needed here. Return in a QLineEdit emits returnPressed, and the key may
    // then go on to the QDialog, which clicks its default button. Emitting the signal by hand
    // would leave out that second way.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&dialog.txtPassword, &press);
    // Had the check run twice, the second run would have met the emptied entry and raised another
    // box.
    EXPECT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.txtPassword.text().isEmpty());
}

TEST_F(DownloadDialogTest, NoFileChosenEndsTheDialog) {
    frmDownloadNew dialog;
    dialog.show();
    ScriptedDialogs dialogs;
    // No value stands for an operator who leaves the file dialog without choosing.
    dialogs.answerFileDialog(std::nullopt);
    dialog.txtPassword.setText(QStringLiteral("Parsec"));
    dialog.cmdEnterNewPassword_Click();
    ASSERT_EQ(dialogs.fileDialogTitles().size(), 1u);
    EXPECT_EQ(dialogs.fileDialogTitles()[0], frmDownloadNew::FileDialogTitle);
    // isHidden is asked because the dialog itself is closed by now: isVisible would be false for
    // its children whether or not they had been hidden.
    EXPECT_TRUE(dialog.lblPasswordRequired.isHidden());
    EXPECT_TRUE(dialog.cmdCancel.isHidden());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Not even a connection is attempted before a file has been chosen.
    EXPECT_TRUE(ReceivedFrames(simulator).isEmpty());
}

// The whole road of the Utilities menu: reopen the port, pass phrase, file,
// connect, header, download, the end.
TEST_F(DownloadDialogTest, TheMenuEntryDownloadsTheChosenFile) {
    const QString path = folders.programFolder + QStringLiteral("/Firmware/Firmware.hex");
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVIDA_PROGRAM_DIR "/Firmware/Firmware.hex"), path));
    // Reported by the simulator after the download and read back as 0.3.1a at the end of the test.
    simulator.update([](sim::Instrument& i) { i.firmwareVersionAfterDownload = "031a"; });
    ScriptedDialogs dialogs;
    dialogs.answerFileDialog(path);
    dialogs.answer(ui::vbOK, QStringLiteral("Please verify the file selection"),
                   QStringLiteral("; Version 0.3.1a"));
    dialogs.answer(ui::vbOK, QStringLiteral("Download completed"));
    // The menu entry blocks in its modal dialog, so the operator's part is queued beforehand and
    // runs once events are handled. A failed ASSERT leaves just the lambda.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<frmDownloadNew*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->txtPassword.setText(QStringLiteral("parsec"));
        dialog->cmdEnterNewPassword.click();
    });
    LinkMenus::mnuUtilitiesDownloadFirmware_Click();
    // A confirmed download ends with the connection forgotten, which is why the test connects
    // again before it looks at the version.
    EXPECT_FALSE(modQlon::Connected);
    const std::vector<sim::DownloadRecord> downloads = simulator.downloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_TRUE(downloads[0].complete);
    // The expected number comes from the very file that was chosen, read by a lambda that is
    // called on the spot.
    EXPECT_EQ(static_cast<qsizetype>(downloads[0].records.size()),
              RecordsOf([&] {
                  QFile file(path);
                  file.open(QIODevice::ReadOnly);
                  return file.readAll();
              }())
                  .size());
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), modQlon::ConnectResult::Connected);
    EXPECT_EQ(modQlon::FirmwareVersion, QStringLiteral("0.3.1a"));
}

TEST_F(DownloadDialogTest, AFailedDownloadIsLoggedAndExplained) {
    const QString path = folders.programFolder + QStringLiteral("/Broken.hex");
    {
        // The inner block closes the file before the dialog opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The data record's checksum is one too high: 01 + 41 + BF is 101 hex, which leaves 1 and
        // not 0 modulo 256. The other two records are valid.
        file.write(":020000040000FA\n:0100000041BF\n:00000001FF\n");
    }
    frmDownloadNew dialog;
    dialog.show();
    ScriptedDialogs dialogs;
    dialogs.answerFileDialog(path);
    dialogs.answer(ui::vbOK, {}, QStringLiteral("checksum is wrong"));
    dialog.txtPassword.setText(QStringLiteral("PARSEC"));
    dialog.cmdEnterNewPassword_Click();
    // The box opens with the dialog's general sentence and goes on with the failure itself, which
    // the scripted answer looked for.
    EXPECT_TRUE(dialogs.boxes()[0].prompt.startsWith(dialog.sErrorAttempting));
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbExclamation);
    // The log names the place and then gives the same failure text that the download returned.
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in frmDownloadNew:cmdEnterNewPassword, could not download: This file is "
                       "not a valid Intel HEX file")));
    // Connecting sends frames too, so just the begin text must be absent.
    EXPECT_TRUE(ReceivedFrames(simulator).filter(QStringLiteral("Begin Download!")).isEmpty());
}

TEST_F(DownloadDialogTest, NoInstrumentNoDownload) {
    // The port now leads to a device path that does not exist, so opening it fails.
    serial::PortMap::SetDevice(Port, QStringLiteral("/nonexistent/ttyCOM7"));
    frmDownloadNew dialog;
    dialog.show();
    ScriptedDialogs dialogs;
    // This file is not written by the test. The two boxes expected are about the port and the
    // instrument, so the connection is tried before the absence of the file matters.
    dialogs.answerFileDialog(folders.programFolder + QStringLiteral("/Any.hex"));
    dialogs.answer(ui::vbOK, QStringLiteral("Cannot access the COM port"));
    dialogs.answer(ui::vbOK, {}, QStringLiteral("Cannot communicate with the instrument"));
    dialog.txtPassword.setText(QStringLiteral("PARSEC"));
    dialog.cmdEnterNewPassword_Click();
    // Accepted does not mean that a download took place: it is also the result once a file was
    // chosen and the connection failed. Without a file the result is Rejected.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The line hangs up while the records go out (at the third record: the
// simulator's sequence characters run 1, 2, 3 from its first download): the
// operator is told, the failure is logged, and the connection is over, so no
// keep-alive error follows.
TEST_F(DownloadDialogTest, AHangUpInTheMiddleOfADownloadEndsItAndTheConnection) {
    const QString path = folders.programFolder + QStringLiteral("/Firmware/Low.hex");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(HexFixture("Low04"));
    }
    // Makes sure that the third record lies inside the file, with more still to be sent after the
    // hang-up.
    ASSERT_GT(RecordsOf(HexFixture("Low04")).size(), 3);
    simulator.addFault(sim::Fault::HangUp().on("E3").matching("3"));
    frmDownloadNew dialog;
    dialog.show();
    ScriptedDialogs dialogs;
    dialogs.answerFileDialog(path);
    // Any box is accepted here; its number, text and style are checked afterwards.
    dialogs.answer(ui::vbOK);
    dialog.txtPassword.setText(QStringLiteral("PARSEC"));
    dialog.cmdEnterNewPassword_Click();
    // Fatal, as the lines below index the first box. A second box would be the keep-alive's
    // complaint about the lost line.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_TRUE(dialogs.boxes()[0].prompt.startsWith(dialog.sErrorAttempting))
        << dialogs.boxes()[0].prompt.toStdString();
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbExclamation);
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in frmDownloadNew:cmdEnterNewPassword, could not download: ")))
        << LogText().toStdString();
    EXPECT_FALSE(modQlon::Connected);
    EXPECT_FALSE(modQlon::DownloadInProgress);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
    EXPECT_FALSE(MainWindow().tmrConnectionWithQuillon.isActive());
    // Nothing went out after the record that met the hang-up.
    const QStringList frames = ReceivedFrames(simulator);
    // Three frames, so the one that met the hang-up was received and not repeated. The last begins
    // with (cE33: the type E3 followed by the sequence character 3.
    EXPECT_EQ(frames.filter(QRegularExpression(QStringLiteral("^\\(cE3"))).size(), 3);
    EXPECT_TRUE(frames.last().startsWith(QStringLiteral("(cE33"))) << frames.last().toStdString();
    EXPECT_TRUE(simulator.downloads().empty()); // none completed
}

// The download menu cannot reopen the port (the device is gone): the
// operator is told, and the connection is over, so the keep-alive does not
// report a communication error on the closed port afterwards.
TEST_F(DownloadDialogTest, TheMenuEntryThatCannotReopenThePortEndsTheConnection) {
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), modQlon::ConnectResult::Connected);
    // This and the next check make sure that timer and event log were running, so that finding
    // them stopped at the end means something.
    ASSERT_TRUE(MainWindow().tmrConnectionWithQuillon.isActive());
    ASSERT_TRUE(modQlon::EventLogFile.isOpen());
    // Changed after connecting: the open port goes on working, and the failure comes when the menu
    // entry opens it anew.
    serial::PortMap::SetDevice(Port, QStringLiteral("/nonexistent/ttyCOM7"));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("Cannot access the COM port"));
    LinkMenus::mnuUtilitiesDownloadFirmware_Click();
    EXPECT_FALSE(modQlon::Connected);
    EXPECT_FALSE(MainWindow().tmrConnectionWithQuillon.isActive());
    EXPECT_FALSE(modQlon::EventLogFile.isOpen());
    // A tick that was already due finds no connection to keep alive.
    MainWindow().tmrConnectionWithQuillon_Timer();
    // Still the one box about the port, after the tick as well.
    EXPECT_EQ(dialogs.boxes().size(), 1u);
}

// ---- The port dialog --------------------------------------------------------------------

// Ports 3 and 5 lead to simulators on pseudo-terminals; every other port
// leads nowhere.
class PortDialogTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        modQlon::Connected = false;
        // All ports are sent nowhere first, so that serial ports of the machine running the tests
        // cannot appear in the list. The two simulators are then put over 3 and 5; in the other
        // order the loop would wipe them out.
        for (int port = 1; port <= 16; ++port)
            serial::PortMap::SetDevice(port, QStringLiteral("/nonexistent/ttyCOM%1").arg(port));
        serial::PortMap::SetDevice(3, QString::fromStdString(com3.devicePath()));
        serial::PortMap::SetDevice(5, QString::fromStdString(com5.devicePath()));
        MainWindow().comPort.SetPortOpen(false);
    }
    // The main window's port is used by other tests too, so it is closed and put back to port 1
    // before the base class tears down.
    void TearDown() override {
        MainWindow().comPort.SetPortOpen(false);
        MainWindow().comPort.SetCommPort(1);
        modQlon::Connected = false;
        LinkTest::TearDown();
    }
    QStringList items(const frmCommunicationSettings& dialog) const {
        QStringList texts;
        for (int i = 0; i < dialog.lstComPorts.count(); ++i)
            texts << dialog.lstComPorts.item(i)->text();
        return texts;
    }
    // Members are built in the order of declaration, and each pseudo-terminal server is built from
    // its simulator, so the simulators stand first. Destruction goes the other way round.
    sim::Simulator simulator3{sim::Timing::Fast()};
    sim::Simulator simulator5{sim::Timing::Fast()};
    sim::PtyServer com3{simulator3};
    sim::PtyServer com5{simulator5};
};

TEST_F(PortDialogTest, ListsThePortsThatOpenAndSelectsTheMainPort) {
    MainWindow().comPort.SetCommPort(5);
    frmCommunicationSettings dialog;
    dialog.show();
    EXPECT_EQ(items(dialog), (QStringList{QStringLiteral("COM 3"), QStringLiteral("COM 5")}));
    EXPECT_EQ(dialog.comPort(), 5);
    EXPECT_TRUE(dialog.cmdOK.isEnabled());
    EXPECT_TRUE(dialog.lstComPorts.isEnabled());
    EXPECT_TRUE(dialog.lblFooter.isVisible());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Available COM ports"));
    dialog.setComPort(3);
    EXPECT_EQ(dialog.comPort(), 3);
    dialog.setComPort(17); // ignored
    EXPECT_EQ(dialog.comPort(), 3);
    // Port 17 is out of range and leaves the selection alone, but 4 is a possible number without a
    // row: it clears the selection, and comPort() then gives 0.
    dialog.setComPort(4); // not listed
    EXPECT_EQ(dialog.comPort(), 0);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("No COM port selected"));
    dialog.cmdOK_Click();
    EXPECT_TRUE(dialog.isVisible());
    // An OK without a selection decides nothing, so Tag stays empty. It becomes True with an
    // accepted choice and False with a cancel.
    EXPECT_EQ(dialog.Tag(), QString());
    dialog.setComPort(3);
    dialog.cmdOK_Click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.Tag(), QStringLiteral("True"));
}

TEST_F(PortDialogTest, WhileConnectedOnlyTheConnectedPortIsShownAndNothingCanBeChosen) {
    serial::CommControl& port = MainWindow().comPort;
    port.SetCommPort(3);
    port.SetPortOpen(true);
    modQlon::Connected = true;
    frmCommunicationSettings dialog;
    dialog.show();
    // Both ports are listed although the program itself holds port 3 open. The connected one is
    // selected, and the list and OK are disabled, so the selection cannot be changed.
    EXPECT_EQ(items(dialog), (QStringList{QStringLiteral("COM 3"), QStringLiteral("COM 5")}));
    EXPECT_EQ(dialog.comPort(), 3);
    EXPECT_FALSE(dialog.cmdOK.isEnabled());
    EXPECT_FALSE(dialog.lstComPorts.isEnabled());
    EXPECT_FALSE(dialog.lblFooter.isVisible());
    EXPECT_EQ(dialog.fraCommunicationSettings.toolTip(), dialog.sfraCommunicationSettings);
    EXPECT_FALSE(dialog.sfraCommunicationSettings.isEmpty());
}

// Differs from the case above just in Connected being false. An open port without a connection
// gets no row, so the main port 3 cannot be selected and comPort() gives 0.
TEST_F(PortDialogTest, APortHeldButNotConnectedIsLeftOut) {
    serial::CommControl& port = MainWindow().comPort;
    port.SetCommPort(3);
    port.SetPortOpen(true);
    frmCommunicationSettings dialog;
    dialog.show();
    EXPECT_EQ(items(dialog), QStringList{QStringLiteral("COM 5")});
    EXPECT_EQ(dialog.comPort(), 0);
}

TEST_F(PortDialogTest, NoFreePortLeavesOnlyCancel) {
    serial::PortMap::SetDevice(3, QStringLiteral("/nonexistent/ttyCOM3"));
    serial::PortMap::SetDevice(5, QStringLiteral("/nonexistent/ttyCOM5"));
    frmCommunicationSettings dialog;
    dialog.show();
    EXPECT_EQ(dialog.lstComPorts.count(), 0);
    EXPECT_FALSE(dialog.cmdOK.isEnabled());
    EXPECT_FALSE(dialog.lblFooter.isVisible());
    // With nothing to choose, the tool tip of the list carries the explanation instead of the
    // footer.
    EXPECT_EQ(dialog.lstComPorts.toolTip(), dialog.sfraComPort);
}

TEST_F(PortDialogTest, TheCloseBoxCancels) {
    frmCommunicationSettings dialog;
    dialog.show();
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    // The same answer that a click on Cancel gives.
    EXPECT_EQ(dialog.Tag(), QStringLiteral("False"));
}

TEST_F(PortDialogTest, ThePortChosenInTheSettingsMenuIsUsedLoggedAndStored) {
    MachineRegistry registry;
    MainWindow().comPort.SetCommPort(3);
    // The operator acts once the list is there (the probe lets events in).
    frmCommunicationSettings& dialog = frmCommunicationSettings::Instance();
    // Combining the two flags gives no ConnectionType, hence the cast. Queued lets the lambda run
    // from the event loop after the signal, with the dialog standing. Single-shot removes it after
    // one run; otherwise the second showing below would choose port 5 again.
    const auto onceShown =
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection);
    QObject::connect(
        &dialog, &frmCommunicationSettings::Activated, &dialog,
        [&dialog] {
            dialog.setComPort(5);
            dialog.cmdOK.click();
        },
        onceShown);
    // Blocks until the queued lambda has clicked OK, so the results can be checked right after it.
    LinkMenus::mnuSettingsCommunications_Click();
    EXPECT_EQ(MainWindow().comPort.CommPort(), 5);
    EXPECT_TRUE(LogText().contains(QStringLiteral("COM port set to 5")));
    QVariant stored;
    ASSERT_TRUE(modRegistry::QueryValueUnderKey(registry::HKEY_LOCAL_MACHINE, KeyPath,
                                                QStringLiteral("COM port"), stored));
    EXPECT_EQ(stored.toInt(), 5);

    QObject::connect(
        &dialog, &frmCommunicationSettings::Activated, &dialog,
        [&dialog] { dialog.cmdCancel.click(); }, onceShown);
    LinkMenus::mnuSettingsCommunications_Click();
    EXPECT_EQ(MainWindow().comPort.CommPort(), 5);
    // The count is still 1 after the second showing: a cancel neither changes the port nor logs a
    // choice.
    EXPECT_EQ(LogText().count(QStringLiteral("COM port set to")), 1);
    frmCommunicationSettings::Unload();
}

// The probe lets pending events run while the dialog is being shown, so an
// operator's Cancel, Escape or close box can be handled before the list is
// complete, hiding the dialog before its modal loop has begun. That showing
// ends there, as it would once the dialog stands: the menu entry returns with
// nothing chosen. A watchdog brings back a dialog that nobody could see and
// cancels it, so that a showing that would wait forever fails the case.
TEST_F(PortDialogTest, ACancelHandledWhileThePortsAreProbedEndsTheShowing) {
    MachineRegistry registry;
    MainWindow().comPort.SetCommPort(3);
    struct Case {
        const char* name;
        // Must queue the cancel and not carry it out, because it is called before the dialog is
        // shown and has to be handled during the probe.
        std::function<void(frmCommunicationSettings&)> post;
    };
    const Case cases[] = {
        {"Cancel clicked",
         [](frmCommunicationSettings& dialog) {
             QMetaObject::invokeMethod(
                 &dialog.cmdCancel, [&dialog] { dialog.cmdCancel.click(); },
                 Qt::QueuedConnection);
         }},
        {"Escape",
         [](frmCommunicationSettings& dialog) {
             // postEvent takes ownership of the event, so it is created with new and not deleted
             // here.
             QCoreApplication::postEvent(
                 &dialog, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
         }},
        {"close box",
         [](frmCommunicationSettings& dialog) {
             QCoreApplication::postEvent(&dialog, new QCloseEvent);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frmCommunicationSettings& dialog = frmCommunicationSettings::Instance();
        // Port 1 leads nowhere: its failed probe is the first to let events in.
        c.post(dialog);
        // Starts as true so that the case also fails if Activated is not emitted at all.
        bool visibleWhenListed = true;
        // Direct, unlike in the case above: the lambda has to see the dialog at the moment of the
        // signal, not at a later turn of the event loop.
        QObject::connect(
            &dialog, &frmCommunicationSettings::Activated, &dialog,
            [&dialog, &visibleWhenListed] { visibleWhenListed = dialog.isVisible(); },
            static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
        bool watchdogFired = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Shows the dialog before clicking Cancel, so that the menu entry returns and the
        // expectation on the flag can report the failure.
        QObject::connect(&watchdog, &QTimer::timeout, &dialog, [&dialog, &watchdogFired] {
            watchdogFired = true;
            dialog.show();
            dialog.cmdCancel.click();
        });
        // Started just before the blocking call and stopped right after it, so the limit of 30
        // seconds covers the showing alone.
        watchdog.start(std::chrono::seconds(30));
        LinkMenus::mnuSettingsCommunications_Click();
        watchdog.stop();
        EXPECT_FALSE(visibleWhenListed) << "the cancel arrived after the probe";
        EXPECT_FALSE(watchdogFired) << "the showing went on with its dialog hidden";
        EXPECT_FALSE(dialog.isVisible());
        // A cancel during the probe leaves the same Tag as one in the finished dialog, and the
        // port stays at 3.
        EXPECT_EQ(dialog.Tag(), QStringLiteral("False"));
        EXPECT_EQ(MainWindow().comPort.CommPort(), 3);
        EXPECT_FALSE(LogText().contains(QStringLiteral("COM port set to")));
        frmCommunicationSettings::Unload();
    }
}

} // namespace
