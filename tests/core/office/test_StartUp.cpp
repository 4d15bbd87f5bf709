// The program's start-up and shutdown with a real office: each case starts
// the office the way the program does, in a program folder, data folder and
// settings of its own.
#include "core/RegistryStore.h"
#include "core/WorkbookProtection.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modMain.h"
#include "core/modRegistry.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "excel/OfficeWindow.h"
#include "LinkTestSupport.h"
#include "link/modQlon.h"
#include "protocols/frmOpenWorkbook.h"
#include "run/frmLumiTerm.h"
#include "runtime/Clock.h"
#include "runtime/ProgramFolder.h"
#include "serial/PortMap.h"
#include "simulator/PtyServer.h"
#include "simulator/Simulator.h"
#include "support/OfficeFixture.h"
#include "support/OwnDisplay.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <future>
#include <gtest/gtest.h>

namespace {

using testsupport::ScriptedDialogs;

const QString Company = QStringLiteral("Aldera Instruments");
const QString Product = QStringLiteral("NIVALO");
const QString KeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");

// The cases that start the program with the office's windows shown run on a
// display of the binary's own.
const bool display = testsupport::UseOwnDisplay();

class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        programFolder = root.filePath("program");
        ASSERT_TRUE(QDir().mkpath(programFolder));
        for (const char* file : {"KeyChain.txt", "Translations.xls", "Icon.ico"})
            shipFile(file);
        dataFolder = root.filePath("common/") + Company + "/" + Product;
        for (const char* folder : {"EventLogs", "DarkCurrents", "StepCounts"})
            ASSERT_TRUE(QDir().mkpath(dataFolder + "/" + folder));
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, root.filePath("common"));
        registry::SetSettingsFile(modRegistry::HKEY_LOCAL_MACHINE,
                                  root.filePath("machine/Registry.reg"));
        registry::SetSettingsFile(modRegistry::HKEY_CURRENT_USER,
                                  root.filePath("user/Registry.reg"));
        ASSERT_TRUE(QDir().mkpath(root.filePath("machine")));
        ASSERT_TRUE(QDir().mkpath(root.filePath("user")));
        modMain::SetInstanceLockPath(root.filePath("Corvida.lock"));
        modMain::SetEndAtOnceHandler([this] { ++programEnds; });
        basic::SetAppPath(programFolder);
        modExcel::CloseSavePermission = 0;
        excel::StartOptions options;
        options.display = excel::StartOptions::Display::Headless;
        options.startTimeout = std::chrono::minutes(3);
        frmMain::SetOfficeStartOptions(options);
        // No instrument: COM1 cannot be opened.
        serial::PortMap::SetDevice(1, root.filePath("no-such-tty"));
    }

    void TearDown() override {
        if (window) {
            if (modExcel::ExcelApp && modExcel::ExcelApp->IsRunning()) {
                ScriptedDialogs quiet;
                quiet.answerAnyWithDefault();
                window->MDIForm_Unload();
            }
            delete window;
        }
        delete modExcel::ExcelApp;
        modExcel::ExcelApp = nullptr;
        modXlate::Close();
        modLog::LogPath.clear();
        modMain::ReleaseInstanceLock();
        modMain::SetEndAtOnceHandler({});
        frmMain::SetOfficeStartOptions({});
        serial::PortMap::ClearDevices();
        modMain::WorkingWithoutInstrument = false;
        basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
        registry::SetSettingsFile(modRegistry::HKEY_LOCAL_MACHINE, {});
        registry::SetSettingsFile(modRegistry::HKEY_CURRENT_USER, {});
    }

    void shipFile(const char* name) {
        const QString target = QDir(programFolder).filePath(name);
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(QDir(QStringLiteral(CORVIDA_PROGRAM_DIR)).filePath(name), target))
            << name;
    }

    // Loads and activates a new main window, as the start procedure does.
    // The measurement window's connection dialogue is left out unless asked
    // for (it has tests of its own).
    void startUp(bool withConnectionDialogue = false) {
        if (!withConnectionDialogue)
            frmLumiTerm::Instance().Tag = "Active";
        window = new frmMain;
        window->MDIForm_Load();
        window->MDIForm_Activate();
    }

    // A workbook saved with "before" in A1 and changed to "after" unsaved.
    excel::Workbook changed(const QString& fileName) {
        auto wb = modExcel::ExcelApp->Workbooks().Add();
        wb.Sheets().Item(1).Range("A1").SetValue(QStringLiteral("before"));
        wb.SaveAs(root.filePath(fileName), excel::xlExcel8);
        wb.Sheets().Item(1).Range("A1").SetValue(QStringLiteral("after"));
        return wb;
    }
    // A1 of each file as stored, read by an office of its own (one start).
    static QStringList storedA1(const QStringList& paths) {
        excel::Application reader(testsupport::HeadlessOfficeOptions());
        QStringList values;
        for (const QString& path : paths) {
            auto wb = reader.Workbooks().Open(path);
            values << wb.Sheets().Item(1).Range("A1").Value().toString();
            wb.Close(false);
        }
        reader.Quit();
        return values;
    }

    // The program started with the office's windows on the binary's own
    // display, as the operator has them; the test is skipped (or fails,
    // where a display is required) without one.
    void startUpWithDisplay() {
        NEED_OWN_DISPLAY();
        excel::StartOptions options;
        options.display = excel::StartOptions::Display::Visible;
        options.startTimeout = std::chrono::minutes(3);
        frmMain::SetOfficeStartOptions(options);
        startUp();
    }

    QString logText() const {
        QFile file(dataFolder + "/EventLogs/Corvida.txt");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir root;
    QString programFolder;
    QString dataFolder;
    frmMain* window = nullptr;
    int programEnds = 0;
};

TEST_F(StartUpTest, FirstStartCreatesThePortSettingAndShowsTheMeasurementWindow) {
    QFile::remove(QDir(programFolder).filePath("Icon.ico")); // a missing icon is no obstacle
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbCancel, "Establish communication"); // no instrument: work without it
    // The first activation ends with the start dialog, which the operator
    // cancels.
    int startDialogs = 0;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (frmOpenWorkbook::IsLoaded() && frmOpenWorkbook::Instance().isVisible()) {
            ++startDialogs;
            frmOpenWorkbook::Instance().cmdCancel->click();
        }
    });
    watcher.start();
    startUp(true);
    EXPECT_EQ(programEnds, 0);
    EXPECT_EQ(window->Tag, "Active");
    ASSERT_NE(modExcel::ExcelApp, nullptr);
    EXPECT_TRUE(modExcel::ExcelApp->IsRunning());
    EXPECT_EQ(modExcel::ExcelApp->Caption(), "Excel serving NIVALO");
    EXPECT_TRUE(window->windowTitle().startsWith("NIVALO - Version "));
    EXPECT_EQ(modXlate::RegistryKeyPath, KeyPath);
    EXPECT_EQ(window->mnuFileExit->text(), "E&xit");
    EXPECT_FALSE(window->mnuTools->menuAction()->isVisible());
    QVariant port;
    ASSERT_TRUE(modRegistry::QueryValueUnderKey(modRegistry::HKEY_LOCAL_MACHINE, KeyPath,
                                                "COM port", port));
    EXPECT_EQ(port.toInt(), 1);
    EXPECT_EQ(window->comPort.CommPort(), 1);
    EXPECT_FALSE(window->comPort.PortOpen());
    ASSERT_NE(window->Protection(), nullptr);
    EXPECT_EQ(window->Protection()->App(), modExcel::ExcelApp);
    EXPECT_TRUE(frmLumiTerm::IsLoaded() && frmLumiTerm::Instance().isVisible());
    // The measurement window's first activation follows its showing.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(frmLumiTerm::Instance().Tag, "Active");
    watcher.stop();
    EXPECT_EQ(startDialogs, 1);
    EXPECT_TRUE(modMain::WorkingWithoutInstrument);
    EXPECT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_TRUE(logText().startsWith("**************** Start session on "));

    // A later activation does nothing.
    excel::Application* office = modExcel::ExcelApp;
    window->MDIForm_Activate();
    EXPECT_EQ(modExcel::ExcelApp, office);

    // Closing with the port closed skips the goodbye and shuts down in order.
    ASSERT_TRUE(window->close());
    EXPECT_EQ(modExcel::ExcelApp, nullptr);
    EXPECT_FALSE(frmLumiTerm::IsLoaded());
    EXPECT_TRUE(modExcel::TranslationsWorkbook.IsNothing());
    EXPECT_EQ(window->Protection()->App(), nullptr);
    EXPECT_TRUE(logText().contains("********** End of session on "));
}

TEST_F(StartUpTest, UtilitiesWorkbookIsOpenedHiddenAndGuarded) {
    ASSERT_TRUE(QDir(programFolder).mkpath("Templates"));
    ASSERT_TRUE(QFile::copy(
        QStringLiteral(CORVIDA_PROGRAM_DIR "/Templates/MicroplateAnalysisUtilities.xls"),
        QDir(programFolder).filePath("Templates/MicroplateAnalysisUtilities.xls")));
    startUp();
    ASSERT_FALSE(modExcel::UtilitiesWorkbook.IsNothing());
    EXPECT_EQ(modExcel::UtilitiesWorkbook.Name(), "MicroplateAnalysisUtilities.xls");
    EXPECT_FALSE(modExcel::UtilitiesWorkbook.Windows(1).Visible());
    // The operator cannot close it; the program's shutdown can.
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, "Please do not close this workbook");
    EXPECT_FALSE(modExcel::UtilitiesWorkbook.Close(false));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(modExcel::UtilitiesWorkbook.IsOpen());
    ASSERT_TRUE(window->close());
    EXPECT_EQ(modExcel::ExcelApp, nullptr);
}

TEST_F(StartUpTest, LaterStartReadsTheStoredPort) {
    ASSERT_TRUE(modRegistry::CreateKey(modRegistry::HKEY_LOCAL_MACHINE, KeyPath));
    ASSERT_TRUE(modRegistry::SetValueUnderKey(modRegistry::HKEY_LOCAL_MACHINE, KeyPath, "COM port",
                                              QVariant::fromValue<std::int16_t>(3)));
    startUp();
    EXPECT_EQ(window->comPort.CommPort(), 3);
}

// The program's key holds another setting but no port yet: the default is
// written quietly, as on a first start.
TEST_F(StartUpTest, AKeyWithoutThePortGetsTheDefaultPort) {
    ASSERT_TRUE(modRegistry::CreateKey(modRegistry::HKEY_LOCAL_MACHINE, KeyPath));
    ASSERT_TRUE(modRegistry::SetValueUnderKey(modRegistry::HKEY_LOCAL_MACHINE, KeyPath,
                                              "Tools menu pass phrase 1", QStringLiteral("x")));
    ScriptedDialogs dialogs;
    startUp();
    EXPECT_EQ(window->comPort.CommPort(), 1);
    EXPECT_TRUE(dialogs.boxes().empty());
    QVariant port;
    ASSERT_TRUE(modRegistry::QueryValueUnderKey(modRegistry::HKEY_LOCAL_MACHINE, KeyPath,
                                                "COM port", port));
    EXPECT_EQ(port.toInt(), 1);
    EXPECT_FALSE(logText().contains("cannot initialize default for COM port"));
}

TEST_F(StartUpTest, UnreadablePortSettingIsLoggedAndPortOneUsed) {
    QFile machine(root.filePath("machine/Registry.reg"));
    ASSERT_TRUE(machine.open(QIODevice::WriteOnly));
    machine.write("[Software\\Aldera Instruments\\NIVALO]\r\n\"COM port\"=hex:03,00\r\n");
    machine.close();
    ScriptedDialogs dialogs;
    dialogs.answerAnyWithDefault();
    startUp();
    EXPECT_EQ(window->comPort.CommPort(), 1);
    EXPECT_TRUE(logText().contains("****** ERROR on ")) << logText().toStdString();
    EXPECT_TRUE(logText().contains(
        "In frmMain:Activate, cannot initialize default for COM port setting; can't read "
        "from  key HKEY_LOCAL_MACHINE\\Software\\Aldera Instruments\\NIVALO"));
    bool told = false;
    for (const auto& box : dialogs.boxes())
        told = told || (box.title == "Error retrieving the COM port setting" &&
                        box.prompt.contains("COM port 1"));
    EXPECT_TRUE(told);
}

TEST_F(StartUpTest, WithoutAnOfficeTheProgramEndsAndLogsNothing) {
    excel::StartOptions options;
    options.display = excel::StartOptions::Display::Headless;
    options.officeProgramFolder = root.filePath("no-office-here");
    options.startTimeout = std::chrono::seconds(20);
    frmMain::SetOfficeStartOptions(options);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK);
    startUp();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_TRUE(dialogs.boxes()[0].title.startsWith("Fatal error #"));
    EXPECT_TRUE(dialogs.boxes()[0].title.endsWith(" while attempting to start Excel."));
    EXPECT_EQ(dialogs.boxes()[0].icon(), ui::vbExclamation);
    EXPECT_EQ(programEnds, 1);
    EXPECT_FALSE(QFile::exists(dataFolder + "/EventLogs/Corvida.txt"));
}

TEST_F(StartUpTest, MissingTranslationsGiveTwoMessagesAndQuitTheOffice) {
    QFile::remove(QDir(programFolder).filePath("Translations.xls"));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, "Unable to begin translating text messages, labels, and captions.",
                   "Cannot open the workbook of translations: Translations.xls.");
    dialogs.answer(ui::vbOK, "Corvida", "We cannot proceed without text translation.");
    startUp();
    EXPECT_EQ(programEnds, 1);
    ASSERT_NE(modExcel::ExcelApp, nullptr);
    EXPECT_FALSE(modExcel::ExcelApp->IsRunning());
    EXPECT_FALSE(QFile::exists(dataFolder + "/EventLogs/Corvida.txt"));
}

TEST_F(StartUpTest, MissingDataFolderEndsTheProgramWithTheLogMessages) {
    ASSERT_TRUE(QDir(dataFolder).removeRecursively());
    ScriptedDialogs dialogs;
    dialogs.answerAnyWithDefault();
    startUp();
    EXPECT_EQ(programEnds, 1);
    ASSERT_FALSE(dialogs.boxes().empty());
    EXPECT_EQ(dialogs.boxes().back().prompt,
              "The event log cannot be opened.  The application will end now.");
    EXPECT_EQ(dialogs.boxes().back().title, "The application cannot run");
}

TEST_F(StartUpTest, SecondCopyIsRefusedWithoutAWindow) {
    QLockFile running(root.filePath("Corvida.lock"));
    ASSERT_TRUE(running.tryLock(0));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, "Cannot run more than one copy",
                   "The luminometer GUI is already running.  Please use it.");
    const auto windowsBefore = QApplication::topLevelWidgets().size();
    EXPECT_FALSE(modMain::Main());
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
}

// Closing the main window without a display: the program asks about each
// unsaved workbook in its own box before anything is released.
struct ExitAnswers {
    const char* name;
    ui::MsgBoxResult first, second; // second: none when the first cancels
    bool ends;
    const char* firstStored;
    const char* secondStored;
};

class ExitQuestions : public StartUpTest, public ::testing::WithParamInterface<ExitAnswers> {};

TEST_P(ExitQuestions, AnswersDecideBeforeAnythingIsReleased) {
    const ExitAnswers answers = GetParam();
    startUp();
    ASSERT_NE(modExcel::ExcelApp, nullptr);
    auto first = changed("First.xls");
    auto second = changed("Second.xls");
    modExcel::ProtocolWorkbook = second; // guarded, as a protocol workbook is
    excel::Application* office = modExcel::ExcelApp;
    const bool hiddenBefore = window->isHidden();
    {
        ScriptedDialogs dialogs;
        dialogs.answer(answers.first, {},
                       "Do you want to save the changes you made to 'First.xls'?");
        if (answers.second != ui::vbCancel || answers.first != ui::vbCancel)
            dialogs.answer(answers.second, {},
                           "Do you want to save the changes you made to 'Second.xls'?");
        EXPECT_EQ(window->close(), answers.ends);
        for (const auto& box : dialogs.boxes())
            EXPECT_EQ(box.style, ui::vbYesNoCancel | ui::vbExclamation);
    }
    if (answers.ends) {
        EXPECT_EQ(modExcel::ExcelApp, nullptr);
        EXPECT_TRUE(logText().contains("********** End of session on "));
    } else {
        // Cancel: the program stays exactly as it was, and says nothing else.
        ASSERT_EQ(modExcel::ExcelApp, office);
        EXPECT_TRUE(office->IsRunning());
        EXPECT_EQ(window->isHidden(), hiddenBefore);
        EXPECT_TRUE(frmLumiTerm::IsLoaded());
        EXPECT_FALSE(modExcel::TranslationsWorkbook.IsNothing());
        EXPECT_EQ(window->Protection()->App(), office);
        EXPECT_TRUE(modExcel::ProtocolWorkbook == second);
        EXPECT_EQ(modExcel::CloseSavePermission, 0);
        EXPECT_FALSE(logText().contains("End of session"));
        ASSERT_TRUE(first.IsOpen() && second.IsOpen());
        EXPECT_FALSE(first.Saved()); // no answer was carried out
        EXPECT_FALSE(second.Saved());
        EXPECT_EQ(second.Sheets().Item(1).Range("A1").Value().toString(), "after");
        // The guarded workbook is still guarded: the operator cannot close it.
        ScriptedDialogs guard;
        guard.answerAnyWithDefault();
        EXPECT_FALSE(second.Close(false));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(second.IsOpen());
        // Closing again asks again; now without changes to keep.
        first.SetSaved(true);
        second.SetSaved(true);
        EXPECT_TRUE(window->close());
        EXPECT_EQ(modExcel::ExcelApp, nullptr);
    }
    EXPECT_EQ(storedA1({root.filePath("First.xls"), root.filePath("Second.xls")}),
              QStringList({answers.firstStored, answers.secondStored}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ExitQuestions,
    ::testing::Values(
        ExitAnswers{"YesNo", ui::vbYes, ui::vbNo, true, "after", "before"},
        ExitAnswers{"NoYes", ui::vbNo, ui::vbYes, true, "before", "after"},
        ExitAnswers{"CancelFirst", ui::vbCancel, ui::vbCancel, false, "before", "before"},
        ExitAnswers{"YesThenCancel", ui::vbYes, ui::vbCancel, false, "before", "before"}),
    [](const auto& info) { return std::string(info.param.name); });

// With a display Exit asks in the office's window, in the layer's own box;
// Cancel there leaves the program exactly as it was.
TEST_F(StartUpTest, CancelAtTheOfficesQuestionKeepsTheProgramAsItWas) {
    startUpWithDisplay();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_NE(modExcel::ExcelApp, nullptr);
    excel::Application* office = modExcel::ExcelApp;
    auto wb = office->Workbooks().Add();
    wb.Sheets().Item(1).Range("A1").SetValue(QStringLiteral("before"));
    wb.SaveAs(root.filePath("Kept.xls"), excel::xlExcel8);
    wb.Sheets().Item(1).Range("A1").SetValue(QStringLiteral("after"));
    modExcel::ProtocolWorkbook = wb;

    auto cancelled = excel::AnswerOfficeDialog(*office, "cancel");
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(cancelled.get().isEmpty());
    ASSERT_EQ(modExcel::ExcelApp, office);
    EXPECT_TRUE(office->IsRunning());
    EXPECT_TRUE(frmLumiTerm::IsLoaded());
    EXPECT_FALSE(modExcel::TranslationsWorkbook.IsNothing());
    EXPECT_EQ(window->Protection()->App(), office);
    EXPECT_TRUE(modExcel::ProtocolWorkbook == wb);
    EXPECT_EQ(modExcel::CloseSavePermission, 0);
    EXPECT_FALSE(logText().contains("End of session"));
    ASSERT_TRUE(wb.IsOpen());
    EXPECT_FALSE(wb.Saved());
    EXPECT_EQ(wb.Sheets().Item(1).Range("A1").Value().toString(), "after");

    // Asked again, the operator lets it go.
    auto discarded = excel::AnswerOfficeDialog(*office, "no");
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(discarded.get().isEmpty());
    EXPECT_EQ(modExcel::ExcelApp, nullptr);
    EXPECT_TRUE(logText().contains("********** End of session on "));
}

// The program's close during a run, with the office's own questions: the
// run keeps the instrument, so the close is refused at once, before the
// office asks anything; once the run has ended, Exit asks about the results
// again, and Cancel there keeps everything, the instrument's connection too.
TEST_F(StartUpTest, ACloseDuringARunIsRefusedBeforeTheOfficeAsksAnything) {
    sim::Simulator simulator{sim::Timing::Fast()};
    linktest::AnswerLedger ledger{simulator};
    sim::PtyServer server(ledger.Peer());
    serial::PortMap::SetDevice(1, QString::fromStdString(server.devicePath()));
    const serial::ScopedLineOpener counted(
        ledger.Opener([&server] { return QString::fromStdString(server.devicePath()); }));
    // However the case ends, the program's port closes and its clock is back
    // at real time before the line's ledger goes.
    const struct LedgerLast {
        frmMain*& window;
        ~LedgerLast() {
            if (window && window->comPort.PortOpen())
                window->comPort.SetPortOpen(false);
            basic::Clock::Reset();
        }
    } ledgerLast{window};
    startUpWithDisplay();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_NE(modExcel::ExcelApp, nullptr);
    excel::Application* office = modExcel::ExcelApp;
    window->comPort.SetSettings(QStringLiteral("9600,n,8,1"));
    window->comPort.SetPortOpen(true);
    // The clock runs fast, and stands still while the instrument owes the
    // program an answer, however busy the machine.
    ledger.HoldClockWhileOwed();
    basic::Clock::SetSpeed(10.0);
    modQlon::EnsureHostId();
    ASSERT_TRUE(modQlon::ConnectionIsOK());
    modQlon::Connected = true;

    // The run's results, not saved yet.
    auto wb = office->Workbooks().Add();
    wb.Sheets().Item(1).Range("A1").SetValue(QStringLiteral("before"));
    wb.SaveAs(root.filePath("Results.xls"), excel::xlExcel8);
    wb.Sheets().Item(1).Range("A1").SetValue(QStringLiteral("after"));
    modExcel::ProtocolWorkbook = wb;

    modXlate::SelectBlock(QStringLiteral("frmMain"));
    modXlate::InitializeBlock();
    QString notYet;
    modXlate::GetText(QStringLiteral("NotDisconnectYet"), notYet);
    modXlate::EndBlock();
    ASSERT_FALSE(notYet.isEmpty());

    modQlon::RunInProgress = true;
    {
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, {}, notYet);
        // Any question of the office's would be up within this bound.
        auto asked = excel::AnswerOfficeDialog(*office, "cancel", {}, std::chrono::seconds(10));
        EXPECT_FALSE(window->close());
        EXPECT_TRUE(asked.get().isEmpty()) << "the office asked during the run";
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].prompt, notYet);
    }
    // The run goes on with everything it had.
    EXPECT_TRUE(window->comPort.PortOpen());
    EXPECT_TRUE(modQlon::Connected);
    ASSERT_EQ(modExcel::ExcelApp, office);
    ASSERT_TRUE(wb.IsOpen());
    EXPECT_FALSE(wb.Saved());

    // The run ends and fills the workbook; File > Exit asks about it.
    wb.Sheets().Item(1).Range("A2").SetValue(QStringLiteral("results"));
    modQlon::RunInProgress = false;
    auto cancelled = excel::AnswerOfficeDialog(*office, "cancel");
    window->mnuFileExit_Click();
    EXPECT_FALSE(cancelled.get().isEmpty()) << "Exit after the run did not ask";
    ASSERT_EQ(modExcel::ExcelApp, office);
    ASSERT_TRUE(wb.IsOpen());
    EXPECT_FALSE(wb.Saved());
    EXPECT_EQ(wb.Sheets().Item(1).Range("A2").Value().toString(), "results");
    EXPECT_TRUE(window->comPort.PortOpen());
    EXPECT_TRUE(modQlon::Connected);
    EXPECT_FALSE(logText().contains("End of session"));

    // Asked again, the operator keeps the results.
    auto saved = excel::AnswerOfficeDialog(*office, "yes");
    window->mnuFileExit_Click();
    EXPECT_FALSE(saved.get().isEmpty());
    EXPECT_EQ(modExcel::ExcelApp, nullptr);
    EXPECT_TRUE(logText().contains("********** End of session on "));
    basic::Clock::Reset();
}

// Exit with two unsaved workbooks, the first let go without saving and the
// second cancelled: the next Exit asks about both again, and their answers
// decide what is on the disk.
TEST_F(StartUpTest, AnExitCancelledAtTheSecondWorkbookAsksAboutBothAgain) {
    startUpWithDisplay();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_NE(modExcel::ExcelApp, nullptr);
    excel::Application* office = modExcel::ExcelApp;
    auto first = changed("First.xls");
    auto second = changed("Second.xls");
    modExcel::ProtocolWorkbook = second;

    auto cancelSecond = excel::AnswerOfficeDialogs(*office, {"no", "cancel"});
    window->mnuFileExit_Click();
    EXPECT_FALSE(cancelSecond.get().isEmpty());
    ASSERT_EQ(modExcel::ExcelApp, office);
    ASSERT_TRUE(first.IsOpen() && second.IsOpen());
    EXPECT_FALSE(first.Saved());

    // Asked about both again: the first now kept, the second let go.
    auto discardSecond = excel::AnswerOfficeDialogs(*office, {"yes", "no"});
    window->mnuFileExit_Click();
    EXPECT_FALSE(discardSecond.get().isEmpty()) << "the next Exit did not ask about both";
    EXPECT_EQ(modExcel::ExcelApp, nullptr);
    EXPECT_EQ(storedA1({root.filePath("First.xls"), root.filePath("Second.xls")}),
              QStringList({"after", "before"}));
}

// A note the operator made in the program's office is the operator's work
// too: Exit asks about it in the same box as about the program's workbooks,
// before anything is let go. Cancel keeps everything; a note that will not
// close keeps the office from ending, which the program says, killing
// nothing; Yes saves it through the office's Save As as an Excel workbook
// that Open Saved Protocol lists, No lets the protocol go, and the program
// ends in order.
TEST_F(StartUpTest, ExitAsksAboutANoteTheOperatorMadeInTheOffice) {
    startUpWithDisplay();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_NE(modExcel::ExcelApp, nullptr);
    excel::Application* office = modExcel::ExcelApp;
    auto wb = changed("Protocol.xls");
    modExcel::ProtocolWorkbook = wb;
    office->SetVisible(true);
    excel::OperatorDocument note(*office, QStringLiteral("call the service engineer"));
    const qint64 pid = office->OfficeProcessId();
    const auto keptAsItWas = [&] {
        ASSERT_EQ(modExcel::ExcelApp, office);
        EXPECT_TRUE(office->IsRunning());
        EXPECT_EQ(office->OfficeProcessId(), pid);
        EXPECT_TRUE(frmLumiTerm::IsLoaded());
        EXPECT_FALSE(logText().contains("End of session"));
        ASSERT_TRUE(wb.IsOpen());
        EXPECT_FALSE(wb.Saved());
        EXPECT_EQ(wb.Sheets().Item(1).Range("A1").Value().toString(), "after");
        ASSERT_TRUE(note.IsOpen());
        EXPECT_EQ(note.Text(), "call the service engineer");
    };

    // Cancel at the note.
    {
        auto answers = excel::AnswerOfficeDialogs(*office, {"no", "cancel"});
        EXPECT_FALSE(window->close());
        EXPECT_FALSE(answers.get().isEmpty()) << "Exit did not ask about the note";
        keptAsItWas();
    }
    // The note will not close: the office cannot end, and is not ended.
    note.HoldOpen(true);
    {
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, {}, QStringLiteral("does not end"));
        auto answers = excel::AnswerOfficeDialogs(*office, {"no", "no"});
        EXPECT_FALSE(window->close());
        EXPECT_FALSE(answers.get().isEmpty());
        keptAsItWas();
    }
    note.HoldOpen(false);
    // No for the protocol, Yes for the note, named in the office's Save As.
    const QString named = root.filePath("Note");
    auto answers = std::async(std::launch::async, [office, named] {
        if (excel::AnswerOfficeDialogs(*office, {"no", "yes"}).get().isEmpty())
            return QStringList();
        return excel::AnswerOfficeDialog(*office, "open", {{"file_name", named}}).get();
    });
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(answers.get().isEmpty()) << "no Save As for the note";
    EXPECT_EQ(modExcel::ExcelApp, nullptr);
    EXPECT_TRUE(logText().contains("********** End of session on "));
    // What Open Saved Protocol lists (*.xl*) holds the note.
    EXPECT_TRUE(QDir(root.path()).entryList({"*.xl*"}, QDir::Files).contains("Note.xls"))
        << QDir(root.path()).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_EQ(storedA1({root.filePath("Note.xls"), root.filePath("Protocol.xls")}),
              QStringList({"call the service engineer", "before"}));
}

// With a display the office's windows of the program's own workbooks stay off
// the screen through the measurement window's layout of the office's windows,
// as the office itself is hidden.
TEST_F(StartUpTest, TheProgramsOwnWorkbooksStayOffTheScreenWithADisplay) {
    NEED_OWN_DISPLAY();
    ASSERT_TRUE(QDir(programFolder).mkpath("Templates"));
    ASSERT_TRUE(QFile::copy(
        QStringLiteral(CORVIDA_PROGRAM_DIR "/Templates/MicroplateAnalysisUtilities.xls"),
        QDir(programFolder).filePath("Templates/MicroplateAnalysisUtilities.xls")));
    excel::StartOptions options;
    options.display = excel::StartOptions::Display::Visible;
    options.startTimeout = std::chrono::minutes(3);
    frmMain::SetOfficeStartOptions(options);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbCancel, "Establish communication"); // no instrument: work without it
    // The first activation ends with the start dialog, which the operator
    // cancels.
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [] {
        if (frmOpenWorkbook::IsLoaded() && frmOpenWorkbook::Instance().isVisible())
            frmOpenWorkbook::Instance().cmdCancel->click();
    });
    watcher.start();
    startUp(true);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    watcher.stop();
    ASSERT_EQ(frmLumiTerm::Instance().Tag, "Active"); // the office's windows were laid out
    ASSERT_NE(modExcel::ExcelApp, nullptr);
    EXPECT_FALSE(modExcel::ExcelApp->Visible());
    ASSERT_FALSE(modExcel::UtilitiesWorkbook.IsNothing());
    ASSERT_FALSE(modExcel::TranslationsWorkbook.IsNothing());
    EXPECT_FALSE(excel::WindowOnScreen(modExcel::UtilitiesWorkbook));
    EXPECT_FALSE(excel::WindowOnScreen(modExcel::TranslationsWorkbook));
    EXPECT_FALSE(modExcel::UtilitiesWorkbook.Windows(1).Visible());
    EXPECT_FALSE(modExcel::TranslationsWorkbook.Windows(1).Visible());
}

// An office that stops answering is ended by the watchdog: the program's own
// error path reports the failed call, the event log says why, and the
// operator can still close the program in order.
TEST_F(StartUpTest, AStoppedOfficeIsEndedAndTheProgramClosesInOrder) {
    excel::StartOptions options;
    options.display = excel::StartOptions::Display::Headless;
    options.startTimeout = std::chrono::minutes(3);
    options.callLimit = std::chrono::seconds(2);
    frmMain::SetOfficeStartOptions(options);
    startUp();
    ASSERT_NE(modExcel::ExcelApp, nullptr);
    // A protocol was loaded: Start is enabled.
    frmLumiTerm::Instance().cmdStartCancelConfigure(QStringLiteral("Start"));
    ASSERT_TRUE(frmLumiTerm::Instance().cmdStartCancel->isEnabled());
    const qint64 pid = modExcel::ExcelApp->OfficeProcessId();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    try {
        modExcel::ExcelApp->Workbooks().Add();
        ADD_FAILURE() << "a stopped office answered";
    } catch (const excel::ExcelError& e) {
        EXPECT_EQ(e.description(), "The spreadsheet application stopped answering and was ended.");
    }
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(logText().contains("did not answer: the office process (" + QString::number(pid) +
                                   ") was ended."))
        << logText().toStdString();
    EXPECT_FALSE(modExcel::ExcelApp->IsRunning());
    // The protocol workbook went with the office: nothing to start.
    EXPECT_FALSE(frmLumiTerm::Instance().cmdStartCancel->isEnabled());
    ASSERT_TRUE(window->close());
    EXPECT_EQ(modExcel::ExcelApp, nullptr);
    EXPECT_FALSE(frmLumiTerm::IsLoaded());
    EXPECT_TRUE(logText().contains("********** End of session on "));
}

} // namespace
