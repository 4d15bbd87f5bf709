// The office with its windows on a display (a virtual one in CI): window
// state and placement read back from the office's own windows, windows that
// must not show kept off the screen, Interactive,
// the office's own question at Quit, and the operator's close and Save As in
// a workbook window.
#include "excel/Application.h"
#include "excel/Constants.h"
#include "OnTheDisplay.h"
#include "excel/OfficeWindow.h"
#include "support/OwnDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

using namespace excel;

namespace {

// The display tests run on a virtual display of the binary's own; the test
// command requires them to run.
const bool display = testsupport::UseOwnDisplay();

StartOptions displayOptions() {
    StartOptions options;
    options.display = StartOptions::Display::Visible;
    options.startTimeout = std::chrono::minutes(3);
    // Short, so that an operator who takes longer to answer than this proves
    // that a waiting question is not taken for a hung office.
    options.callLimit = std::chrono::seconds(2);
    return options;
}

// Lets the office's notices (a window gone, an answer given) arrive.
void settle(int rounds = 20) {
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Whether the workbook's window comes to be on the screen, or off it, within
// a bound a busy display keeps: the office shows and hides its windows
// through the window system, after its call has returned.
bool becomesOnScreen(const Workbook& workbook, bool onScreen) {
    QElapsedTimer waited;
    waited.start();
    while (WindowOnScreen(workbook) != onScreen) {
        if (waited.elapsed() > 10000)
            return false;
        settle(2);
    }
    return true;
}

class Display : public ::testing::Test {
protected:
    void SetUp() override {
        NEED_OWN_DISPLAY();
        ASSERT_TRUE(folder.isValid());
        app = std::make_unique<Application>(displayOptions());
    }
    void TearDown() override {
        if (app && app->IsRunning()) {
            for (long i = app->Workbooks().Count(); i >= 1; --i)
                app->Workbooks().Item(i).Close(false);
            app->Quit();
        }
        app.reset();
    }

    // A saved workbook with "before" in A1, then changed to "after" unsaved.
    Workbook changedWorkbook(const QString& fileName) {
        path = folder.filePath(fileName);
        auto wb = app->Workbooks().Add();
        wb.Sheets().Item(1).Range("A1").SetValue(QStringLiteral("before"));
        wb.SaveAs(path, xlExcel8);
        wb.Sheets().Item(1).Range("A1").SetValue(QStringLiteral("after"));
        EXPECT_FALSE(wb.Saved());
        return wb;
    }

    // A1 of the workbook file, read by a headless office of its own.
    QString storedA1() const {
        StartOptions headless;
        headless.display = StartOptions::Display::Headless;
        headless.startTimeout = std::chrono::minutes(3);
        Application reader(headless);
        auto wb = reader.Workbooks().Open(path);
        const QString value = wb.Sheets().Item(1).Range("A1").Value().toString();
        wb.Close(false);
        reader.Quit();
        return value;
    }

    QTemporaryDir folder;
    QString path;
    std::unique_ptr<Application> app;
};

TEST_F(Display, TheOfficeRunsOnAProfileOfItsOwnWithTheProgramsSettings) {
    const QString profile = app->ProfileFolder();
    ASSERT_FALSE(profile.isEmpty());
    EXPECT_TRUE(profile.startsWith(QDir::tempPath())) << profile.toStdString();
    QFile settings(profile + "/user/registrymodifications.xcu");
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray text = settings.readAll();
    EXPECT_TRUE(text.contains("<prop oor:name=\"ooLocale\" oor:op=\"fuse\"><value>en-US</value>"));
    EXPECT_TRUE(text.contains("<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>2<"));
    // English number parsing whatever the machine's locale.
    auto wb = app->Workbooks().Add();
    wb.Sheets().Item(1).Range("A1").SetFormula(QStringLiteral("=1.5*2"));
    EXPECT_DOUBLE_EQ(wb.Sheets().Item(1).Range("A1").Value().toDouble(), 3.0);
}

TEST(DisplayProfile, AKeptProfileKeepsTheOfficesOwnSettingsAndRenewsTheProgramsOnes) {
    NEED_OWN_DISPLAY();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString profile = folder.filePath("OfficeProfile");
    ASSERT_TRUE(QDir().mkpath(profile + "/user"));
    QFile settings(profile + "/user/registrymodifications.xcu");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // The operator's own office setting stays; a changed macro security is set back.
    settings.write(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items "
        "xmlns:oor=\"http://openoffice.org/2001/registry\">\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop "
        "oor:name=\"SymbolStyle\" oor:op=\"fuse\"><value>colibre</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop "
        "oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
        "</oor:items>\n");
    settings.close();
    auto options = displayOptions();
    options.profileFolder = profile;
    {
        Application app(options);
        EXPECT_EQ(QDir(app.ProfileFolder()), QDir(profile));
        EXPECT_TRUE(app.Quit());
    }
    ASSERT_TRUE(QFileInfo(profile).isDir()) << "a kept profile outlives the office";
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray text = settings.readAll();
    EXPECT_TRUE(text.contains("<value>colibre</value>"));
    EXPECT_TRUE(text.contains("<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>2<"));
    EXPECT_FALSE(text.contains("<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>0<"));
}

TEST_F(Display, VisibleAndWindowFiguresAreTheOfficeWindowsOwn) {
    auto wb = app->Workbooks().Add();
    auto window = wb.Windows(1);
    // Nobody hid it: visible, though not on the screen while the office is
    // invisible.
    EXPECT_TRUE(window.Visible());
    settle();
    EXPECT_FALSE(WindowOnScreen(wb));
    app->SetVisible(true);
    EXPECT_TRUE(app->Visible());
    EXPECT_TRUE(window.Visible());
    // A workbook opened while the office is visible shows at once.
    auto second = app->Workbooks().Add();
    EXPECT_TRUE(second.Windows(1).Visible());
    second.Close(false);

    wb.Activate();
    app->SetWindowState(xlNormal);
    app->SetLeft(30);
    app->SetTop(45);
    app->SetWidth(600);
    app->SetHeight(450);
    settle();
    EXPECT_NEAR(app->Left(), 30, 1.5);
    EXPECT_NEAR(app->Top(), 45, 1.5);
    EXPECT_NEAR(app->Width(), 600, 1.5);
    EXPECT_NEAR(app->Height(), 450, 1.5);
    EXPECT_EQ(app->WindowState(), xlNormal);

    app->SetWindowState(xlMaximized);
    settle();
    EXPECT_EQ(window.WindowState(), xlMaximized);
    app->SetWindowState(xlNormal);
    settle();
    EXPECT_EQ(window.WindowState(), xlNormal);

    window.SetVisible(false);
    EXPECT_FALSE(window.Visible());
}

TEST_F(Display, InteractiveFalseTakesTheOperatorsInputAwayFromEveryWindow) {
    auto wb = app->Workbooks().Add();
    app->SetVisible(true);
    EXPECT_TRUE(WindowTakesInput(wb));
    app->SetInteractive(false);
    EXPECT_FALSE(WindowTakesInput(wb));
    // Also a workbook opened meanwhile.
    auto later = app->Workbooks().Add();
    EXPECT_FALSE(WindowTakesInput(later));
    app->SetInteractive(true);
    EXPECT_TRUE(WindowTakesInput(wb));
    EXPECT_TRUE(WindowTakesInput(later));
}

// Quit's question about unsaved work, answered in the office's own dialog.
struct QuitAnswer {
    const char* button;
    bool quits;
    const char* stored; // A1 in the file afterwards
};

class DisplayQuit : public Display, public ::testing::WithParamInterface<QuitAnswer> {};

TEST_P(DisplayQuit, TheOfficesQuestionDecides) {
    const QuitAnswer answer = GetParam();
    auto wb = changedWorkbook("Quit.xls");
    app->SetVisible(true);
    int closes = 0;
    QObject::connect(app.get(), &Application::WorkbookBeforeClose,
                     [&](Workbook, bool&) { ++closes; });
    // The operator takes longer than the call bound to answer.
    bool given = false;
    const int ms = qEnvironmentVariableIntValue("CORVIDA_TEST_ANSWER_DELAY_MS", &given);
    const auto delay = std::chrono::milliseconds(given ? ms : 4000);
    auto answered = AnswerOfficeDialog(*app, answer.button, {}, std::chrono::seconds(60), delay);
    const bool quit = app->Quit();
    const QStringList dialog = answered.get();
    EXPECT_TRUE(dialog.contains("save") && dialog.contains("discard") && dialog.contains("cancel"))
        << dialog.join(' ').toStdString();
    EXPECT_EQ(quit, answer.quits);
    if (answer.quits) {
        EXPECT_FALSE(app->IsRunning());
        EXPECT_EQ(closes, 1);
    } else {
        // Cancel: nothing was closed or told to close, the work is there.
        EXPECT_EQ(closes, 0);
        ASSERT_TRUE(app->IsRunning());
        ASSERT_TRUE(wb.IsOpen());
        EXPECT_FALSE(wb.Saved());
        EXPECT_EQ(wb.Sheets().Item(1).Range("A1").Value().toString(), "after");
        EXPECT_TRUE(wb.Windows(1).Visible());
        // The window is usable again: the operator's close asks the program.
        wb.Close(false);
        EXPECT_TRUE(app->Quit());
    }
    app.reset();
    EXPECT_EQ(storedA1(), answer.stored);
}

INSTANTIATE_TEST_SUITE_P(Answers, DisplayQuit,
                         ::testing::Values(QuitAnswer{"save", true, "after"},
                                           QuitAnswer{"discard", true, "before"},
                                           QuitAnswer{"cancel", false, "before"}),
                         [](const auto& info) { return std::string(info.param.button); });

TEST_F(Display, CancelAtTheSecondWorkbookLeavesTheFirstAsItWas) {
    auto first = changedWorkbook("First.xls");
    const QString firstPath = path;
    auto second = changedWorkbook("Second.xls");
    app->SetVisible(true);
    auto cancelSecond = AnswerOfficeDialogs(*app, {"discard", "cancel"});
    EXPECT_FALSE(app->Quit());
    EXPECT_FALSE(cancelSecond.get().isEmpty());
    ASSERT_TRUE(first.IsOpen());
    ASSERT_TRUE(second.IsOpen());
    EXPECT_FALSE(first.Saved());
    EXPECT_EQ(first.Sheets().Item(1).Range("A1").Value().toString(), "after");
    EXPECT_FALSE(second.Saved());
    EXPECT_EQ(second.Sheets().Item(1).Range("A1").Value().toString(), "after");
    EXPECT_TRUE(first.Windows(1).Visible());
    EXPECT_EQ(app->Workbooks().Count(), 2);
    first.Close(false);
    second.Close(false);
    EXPECT_TRUE(app->Quit());
    app.reset();
    path = firstPath;
    EXPECT_EQ(storedA1(), "before");
}

// A quit withdrawn after the operator had answered takes the answers back:
// at the next quit each unsaved workbook is asked about again. The office
// asks about a workbook once; one it has asked about is asked about by the
// layer in the office's window (Yes, No, Cancel).
TEST_F(Display, AWithdrawnQuitAsksAboutEveryUnsavedWorkbookAgain) {
    auto first = changedWorkbook("First.xls");
    const QString firstPath = path;
    auto second = changedWorkbook("Second.xls");
    const QString secondPath = path;
    app->SetVisible(true);
    // Let go without saving, then withdrawn at the second's Cancel.
    auto cancelSecond = AnswerOfficeDialogs(*app, {"discard", "cancel"});
    EXPECT_FALSE(app->Quit());
    EXPECT_FALSE(cancelSecond.get().isEmpty());
    ASSERT_TRUE(first.IsOpen() && second.IsOpen());
    EXPECT_FALSE(first.Saved());

    // Asked again: both let go, then the quit is withdrawn by the program
    // after every answer (its own refusal).
    auto discardAgain = AnswerOfficeDialogs(*app, {"no", "discard"});
    EXPECT_TRUE(app->PrepareQuit());
    EXPECT_FALSE(discardAgain.get().isEmpty()) << "a withdrawn quit was not asked about again";
    app->CancelQuit();
    ASSERT_TRUE(first.IsOpen() && second.IsOpen());
    EXPECT_FALSE(first.Saved());
    EXPECT_FALSE(second.Saved());
    EXPECT_TRUE(first.Windows(1).Visible());

    // Asked a third time, after a new change: Cancel keeps everything.
    first.Sheets().Item(1).Range("A2").SetValue(QStringLiteral("more"));
    auto cancelled = AnswerOfficeDialog(*app, "cancel");
    EXPECT_FALSE(app->Quit());
    EXPECT_FALSE(cancelled.get().isEmpty()) << "the third quit did not ask";
    ASSERT_TRUE(first.IsOpen() && second.IsOpen());
    EXPECT_EQ(first.Sheets().Item(1).Range("A2").Value().toString(), "more");

    // The operator's Exit in the office's menu asks about both: Cancel keeps
    // the first, No lets the second go.
    auto letSecondGo = AnswerOfficeDialogs(*app, {"cancel", "no"});
    ASSERT_TRUE(SendWindowCommand(first, ".uno:Quit"));
    EXPECT_FALSE(letSecondGo.get().isEmpty()) << "the office's Exit did not ask about both";
    settle();
    ASSERT_TRUE(first.IsOpen());
    EXPECT_FALSE(second.IsOpen());

    // The operator's own close of the window asks as well; No lets it go.
    auto letGo = AnswerOfficeDialog(*app, "no");
    ASSERT_TRUE(SendWindowCommand(first, ".uno:CloseWin"));
    EXPECT_FALSE(letGo.get().isEmpty()) << "the window's close did not ask";
    settle();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_TRUE(app->Quit());
    app.reset();
    path = firstPath;
    EXPECT_EQ(storedA1(), "before");
    path = secondPath;
    EXPECT_EQ(storedA1(), "before");
}

TEST_F(Display, TheOperatorsCloseOfAWindowAsksTheProgramFirst) {
    auto wb = app->Workbooks().Add();
    app->SetVisible(true);
    bool veto = true;
    int asked = 0;
    QObject::connect(app.get(), &Application::WorkbookBeforeClose, [&](Workbook, bool& cancel) {
        ++asked;
        cancel = veto;
    });
    ASSERT_TRUE(SendWindowCommand(wb, ".uno:CloseWin"));
    settle();
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(wb.IsOpen());
    EXPECT_TRUE(wb.Windows(1).Visible());
    veto = false;
    ASSERT_TRUE(SendWindowCommand(wb, ".uno:CloseWin"));
    settle();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(wb.IsOpen());
    EXPECT_EQ(app->Workbooks().Count(), 0);
}

TEST_F(Display, TheOperatorsSaveAsAsksTheProgramThenShowsTheOfficesFileDialog) {
    auto wb = app->Workbooks().Add();
    app->SetVisible(true);
    bool veto = true;
    QList<bool> saveAsUI;
    QObject::connect(app.get(), &Application::WorkbookBeforeSave,
                     [&](Workbook, bool ui, bool& cancel) {
                         saveAsUI.push_back(ui);
                         cancel = veto;
                     });
    // Vetoed: no dialog, no file.
    ASSERT_TRUE(SendWindowCommand(wb, ".uno:SaveAs"));
    EXPECT_EQ(saveAsUI, QList<bool>{true});
    // Allowed: the office's own file dialog asks for the name.
    veto = false;
    const QString target = folder.filePath("Chosen.xls");
    auto named = AnswerOfficeDialog(*app, "open", {{"file_name", target}});
    ASSERT_TRUE(SendWindowCommand(wb, ".uno:SaveAs", {}, std::chrono::seconds(60)));
    const QStringList dialog = named.get();
    EXPECT_FALSE(dialog.isEmpty());
    EXPECT_EQ(saveAsUI, (QList<bool>{true, true}));
    EXPECT_TRUE(QFileInfo::exists(target))
        << dialog.join(' ').toStdString() << " / "
        << QDir(folder.path()).entryList().join(' ').toStdString();
}

// What the operator saves through the office's own Save As, naming the file
// without its extension, is an Excel 97-2003 workbook (.xls): the program's
// Open Saved Protocol lists it. The office asks nothing but the file's name
// (no question whether to keep the format).
TEST_F(Display, TheOperatorsSaveAsWritesAnExcelWorkbookWithOneQuestionOnly) {
    auto wb = app->Workbooks().Add();
    wb.Sheets().Item(1).Range("A1").SetValue(QStringLiteral("note"));
    app->SetVisible(true);
    const QString named = folder.filePath("Results");
    auto answered = AnswerOfficeDialog(*app, "open", {{"file_name", named}});
    ASSERT_TRUE(SendWindowCommand(wb, ".uno:SaveAs", {}, std::chrono::seconds(90)))
        << "the office asked something more than the file's name";
    EXPECT_FALSE(answered.get().isEmpty()) << "no file dialog came";
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"Results.xls"});
    EXPECT_TRUE(wb.Saved());
    path = folder.filePath("Results.xls");
    wb.Close(false);
    EXPECT_EQ(storedA1(), QStringLiteral("note"));
}

// A window that must not show: hidden by the program, or of an application
// that is hidden. What the program does to place it waits until it shows.
struct OffScreen {
    const char* name;
    bool applicationVisible; // while the window is placed
    QVariant windowVisible;  // as the program set it; invalid: never set
};

class DisplayOffScreen : public Display, public ::testing::WithParamInterface<OffScreen> {};

TEST_P(DisplayOffScreen, PlacementAndStateWaitUntilTheWindowShows) {
    const OffScreen c = GetParam();
    app->SetVisible(c.applicationVisible);
    auto other = app->Workbooks().Add(); // a workbook of the operator's
    auto wb = app->Workbooks().Add();
    auto window = wb.Windows(1);
    if (c.windowVisible.isValid())
        window.SetVisible(c.windowVisible.toBool());
    settle();
    ASSERT_FALSE(WindowOnScreen(wb));

    // What the program does at start-up and around a run: the active
    // workbook's window through the application, then each window.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"activate", [&] { wb.Activate(); }},
        {"application normal", [&] { app->SetWindowState(xlNormal); }},
        {"application width", [&] { app->SetWidth(617.5); }},
        {"application height", [&] { app->SetHeight(376.5); }},
        {"window width", [&] { window.SetWidth(7.5); }},
        {"window height", [&] { window.SetHeight(7.5); }},
        {"window left", [&] { window.SetLeft(960); }},
        {"window top", [&] { window.SetTop(768); }},
        {"scroll bars", [&] { app->SetDisplayScrollBars(true); }},
        {"application minimized", [&] { app->SetWindowState(xlMinimized); }},
        {"window maximized", [&] { window.SetWindowState(xlMaximized); }},
        {"window normal", [&] { window.SetWindowState(xlNormal); }},
        {"window minimized", [&] { window.SetWindowState(xlMinimized); }},
        {"busy",
         [&] {
             app->SetInteractive(false);
             app->SetStatusBar(QStringLiteral("BUSY"));
             app->SetScreenUpdating(false);
         }},
        {"idle",
         [&] {
             app->SetScreenUpdating(true);
             app->SetStatusBar(false);
             app->SetInteractive(true);
         }},
        {"window placed",
         [&] {
             window.SetWindowState(xlNormal);
             window.SetLeft(30);
             window.SetTop(45);
             window.SetWidth(600);
             window.SetHeight(450);
         }},
        {"the operator's workbook active", [&] { other.Activate(); }},
    };
    for (const auto& [step, act] : steps) {
        SCOPED_TRACE(step);
        act();
        settle();
        EXPECT_FALSE(WindowOnScreen(wb));
        // The window's own visibility: a window nobody hid is visible, also
        // while the application hides it.
        EXPECT_EQ(window.Visible(), c.windowVisible.isValid() ? c.windowVisible.toBool() : true);
    }
    // What was set reads back meanwhile.
    EXPECT_EQ(window.WindowState(), xlNormal);
    EXPECT_DOUBLE_EQ(window.Left(), 30);
    EXPECT_DOUBLE_EQ(window.Top(), 45);
    EXPECT_DOUBLE_EQ(window.Width(), 600);
    EXPECT_DOUBLE_EQ(window.Height(), 450);

    // A window the program hid stays hidden when the application shows.
    app->SetVisible(true);
    settle();
    if (c.windowVisible.isValid() && !c.windowVisible.toBool()) {
        EXPECT_FALSE(WindowOnScreen(wb));
        EXPECT_FALSE(window.Visible());
        window.SetVisible(true);
    }
    // Shown, it is where the program put it, as the office's window tells.
    EXPECT_TRUE(becomesOnScreen(wb, true));
    EXPECT_TRUE(window.Visible());
    EXPECT_EQ(window.WindowState(), xlNormal);
    EXPECT_NEAR(window.Left(), 30, 1.5);
    EXPECT_NEAR(window.Top(), 45, 1.5);
    EXPECT_NEAR(window.Width(), 600, 1.5);
    EXPECT_NEAR(window.Height(), 450, 1.5);
    EXPECT_TRUE(WindowOnScreen(other));

    // Hidden again, it leaves the screen and keeps its place.
    window.SetVisible(false);
    EXPECT_TRUE(becomesOnScreen(wb, false));
    EXPECT_FALSE(window.Visible());
    EXPECT_NEAR(window.Left(), 30, 1.5);
    EXPECT_EQ(window.WindowState(), xlNormal);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, DisplayOffScreen,
    ::testing::Values(OffScreen{"HiddenWindow", true, false},
                      OffScreen{"HiddenWindowOfAHiddenApplication", false, false},
                      OffScreen{"WindowOfAHiddenApplication", false, QVariant()},
                      OffScreen{"ShownWindowOfAHiddenApplication", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// While the office is hidden, the workbook the program opened or activated
// last is the active one, whatever document the office itself still calls
// current: a protocol template opened from the start dialog is the workbook
// the options editor then loads.
TEST_F(Display, TheWorkbookOpenedLastIsActiveWhileTheOfficeIsHidden) {
    ASSERT_FALSE(app->Visible());
    auto first = app->Workbooks().Add();
    const QString templatePath = folder.filePath(QStringLiteral("Protocol.xlt"));
    first.SaveAs(templatePath, xlTemplate);
    auto saved = app->Workbooks().Add();
    const QString workbookPath = folder.filePath(QStringLiteral("Saved.xls"));
    saved.SaveAs(workbookPath, xlExcel8);
    saved.Close(false);
    first.Activate();
    ASSERT_EQ(app->ActiveWorkbook().Name(), first.Name());

    auto fromTemplate = app->Workbooks().Open(templatePath);
    EXPECT_TRUE(fromTemplate.Path().isEmpty()); // a new workbook made from it
    EXPECT_EQ(app->ActiveWorkbook().Name(), fromTemplate.Name());
    auto reopened = app->Workbooks().Open(workbookPath);
    EXPECT_EQ(app->ActiveWorkbook().Name(), reopened.Name());
    first.Activate();
    EXPECT_EQ(app->ActiveWorkbook().Name(), first.Name());
}

namespace {

// Whether `condition` comes true within a bound a busy display keeps.
bool becomes(const std::function<bool()>& condition) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > 30000)
            return false;
        settle(2);
    }
    return true;
}

// Two workbooks side by side on the screen, the second opened last.
class DisplayActivation : public Display {
protected:
    void SetUp() override {
        Display::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        app->SetVisible(true);
        first = app->Workbooks().Add();
        second = app->Workbooks().Add();
        int left = 0;
        for (const auto& wb : {first, second}) {
            auto window = wb.Windows(1);
            window.SetWindowState(xlNormal);
            window.SetLeft(left);
            window.SetTop(20);
            window.SetWidth(420);
            window.SetHeight(500);
            left += 450;
            ASSERT_TRUE(becomesOnScreen(wb, true));
        }
        ASSERT_TRUE(screen.connected());
    }

    std::string activeName() const { return app->ActiveWorkbook().Name().toStdString(); }

    // Which workbook the program's own work goes to: its name, read back
    // from the cell the application's Range wrote.
    std::string writtenTo() {
        first.Sheets().Item(1).Range("C3").ClearContents();
        second.Sheets().Item(1).Range("C3").ClearContents();
        app->Range(QStringLiteral("C3")).SetValue(7);
        if (first.Sheets().Item(1).Range("C3").Value() == QVariant(7))
            return first.Name().toStdString();
        if (second.Sheets().Item(1).Range("C3").Value() == QVariant(7))
            return second.Name().toStdString();
        return "neither";
    }

    Workbook first;
    Workbook second;
    OnTheDisplay screen;
};

} // namespace

// Which workbook is the active one: the one the program activated, whatever
// focus the office's windows get afterwards (the display delivers focus when
// it will: that of the window shown last may come after the program
// activated another, and a window manager hands the focus on as it likes),
// until the operator brings another forward with a click in its window or a
// key typed there. One office for the three steps: an office with windows is
// slow to start on a busy machine.
TEST_F(DisplayActivation, FollowsTheProgramAndTheOperatorsHandNotTheFocus) {
    for (const auto& [active, other] : {std::pair{first, second}, std::pair{second, first}}) {
        SCOPED_TRACE(active.Name().toStdString() + " activated by the program");
        active.Activate();
        ASSERT_EQ(activeName(), active.Name().toStdString());

        // The focus goes from the program's window to the other one, and the
        // office takes that one as its current window: the program's
        // workbook stays active.
        screen.focus(WindowHandle(active));
        screen.focus(WindowHandle(other));
        ASSERT_TRUE(becomes([&] { return OfficeTakesAsCurrent(other); }))
            << "the office did not take the focused window as its current one";
        EXPECT_EQ(activeName(), active.Name().toStdString());
        EXPECT_EQ(writtenTo(), active.Name().toStdString());

        // The operator types a key there: now that one is active.
        screen.pressKey();
        EXPECT_TRUE(becomes([&] { return activeName() == other.Name().toStdString(); }))
            << "a key in " << other.Name().toStdString() << " left "
            << activeName() << " active";
        EXPECT_EQ(writtenTo(), other.Name().toStdString());

        // The program activates its workbook again, and the operator clicks
        // in the other's window.
        active.Activate();
        ASSERT_EQ(activeName(), active.Name().toStdString());
        screen.click(WindowHandle(other));
        EXPECT_TRUE(becomes([&] { return activeName() == other.Name().toStdString(); }))
            << "a click in " << other.Name().toStdString() << " left "
            << activeName() << " active";
        EXPECT_EQ(writtenTo(), other.Name().toStdString());
    }
}
