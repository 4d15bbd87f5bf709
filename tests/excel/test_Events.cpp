// WorkbookBeforeClose and WorkbookBeforeSave, from the program and from the
// operator's commands in the office's windows.
#include "excel/OfficeWindow.h"
#include "support/OfficeFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

using namespace excel;

namespace {

class Events : public testsupport::OfficeTest {
protected:
    void SetUp() override {
        QObject::connect(&app(), &Application::WorkbookBeforeClose, context(),
                         [this](Workbook wb, bool& cancel) {
                             closes.push_back(wb);
                             onGuiThread =
                                 onGuiThread && QThread::currentThread() == qApp->thread();
                             if (vetoClose)
                                 cancel = true;
                             if (callOfficeInHandler) {
                                 try {
                                     wb.Sheets().Count();
                                 } catch (const ExcelError& e) {
                                     handlerError = e.number();
                                 }
                             }
                         });
        QObject::connect(&app(), &Application::WorkbookBeforeSave, context(),
                         [this](Workbook wb, bool saveAsUI, bool& cancel) {
                             saves.push_back({wb, saveAsUI});
                             onGuiThread =
                                 onGuiThread && QThread::currentThread() == qApp->thread();
                             if (vetoSaveAs && saveAsUI)
                                 cancel = true;
                             if (vetoAllSaves)
                                 cancel = true;
                         });
    }
    // The office reports a window it closed a moment later.
    static bool waitClosed(const Workbook& wb) {
        QElapsedTimer t;
        t.start();
        while (wb.IsOpen() && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !wb.IsOpen();
    }

    std::vector<Workbook> closes;
    std::vector<std::pair<Workbook, bool>> saves;
    bool vetoClose = false;
    bool vetoSaveAs = false;
    bool vetoAllSaves = false;
    bool callOfficeInHandler = false;
    bool onGuiThread = true;
    long handlerError = 0;
};

TEST_F(Events, TheProgramsCloseAsksAndCancelKeepsItOpen) {
    auto wb = NewWorkbook();
    vetoClose = true;
    EXPECT_FALSE(wb.Close(false));
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0], wb);
    EXPECT_TRUE(wb.IsOpen());
    wb.Sheets().Item(1).Range("A1").SetValue(1);
    vetoClose = false;
    EXPECT_TRUE(wb.Close(false));
    EXPECT_FALSE(wb.IsOpen());
    EXPECT_EQ(closes.size(), 2u);
}

TEST_F(Events, TheProgramsSaveAsAsksWithoutDialog) {
    auto wb = NewWorkbook();
    vetoAllSaves = true;
    EXPECT_FALSE(wb.SaveAs(TempPath("Refused.xls")));
    EXPECT_FALSE(QFileInfo::exists(TempPath("Refused.xls")));
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_FALSE(saves[0].second);
    vetoAllSaves = false;
    EXPECT_TRUE(wb.SaveAs(TempPath("Allowed.xls")));
    EXPECT_TRUE(QFileInfo::exists(TempPath("Allowed.xls")));
}

TEST_F(Events, TheOperatorClosingTheWindowCanBeRefused) {
    auto wb = NewWorkbook();
    vetoClose = true;
    ASSERT_TRUE(SendWindowCommand(wb, ".uno:CloseWin"));
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0], wb);
    EXPECT_TRUE(onGuiThread);
    EXPECT_TRUE(wb.IsOpen());
    wb.Sheets().Item(1).Range("A1").SetValue(2);
    EXPECT_EQ(wb.Sheets().Item(1).Range("A1").Value(), QVariant(2));

    vetoClose = false;
    ASSERT_TRUE(SendWindowCommand(wb, ".uno:CloseWin"));
    EXPECT_EQ(closes.size(), 2u);
    EXPECT_TRUE(waitClosed(wb));
    EXPECT_EQ(app().Workbooks().Count(), 0);
}

TEST_F(Events, TheOperatorsSaveAndSaveAs) {
    auto wb = NewWorkbook();
    ASSERT_TRUE(wb.SaveAs(TempPath("Protocol.xls")));
    saves.clear();
    vetoSaveAs = true;
    // Save As with its dialog: refused before the dialog opens.
    ASSERT_TRUE(SendWindowCommand(wb, ".uno:SaveAs"));
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_TRUE(saves[0].second);
    // A plain save passes.
    wb.Sheets().Item(1).Range("A1").SetValue(5);
    ASSERT_TRUE(SendWindowCommand(wb, ".uno:Save"));
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_FALSE(saves[1].second);
    EXPECT_TRUE(wb.Saved());
    // Refused saves leave the file alone.
    vetoAllSaves = true;
    wb.Sheets().Item(1).Range("A1").SetValue(6);
    ASSERT_TRUE(SendWindowCommand(wb, ".uno:Save"));
    EXPECT_FALSE(wb.Saved());
    vetoAllSaves = false;
    EXPECT_TRUE(onGuiThread);
    wb.Close(false);
    auto again = app().Workbooks().Open(TempPath("Protocol.xls"));
    EXPECT_EQ(again.Sheets().Item(1).Range("A1").Value(), QVariant(5));
}

TEST_F(Events, AnOfficeCallInsideTheOperatorsEventIsAnErrorNotAHang) {
    auto wb = NewWorkbook();
    callOfficeInHandler = true;
    vetoClose = true;
    ASSERT_TRUE(SendWindowCommand(wb, ".uno:CloseWin", {}, std::chrono::seconds(20)));
    EXPECT_EQ(handlerError, errApplicationDefined);
    EXPECT_TRUE(wb.IsOpen());
    // The program's own close may call the office from its handler.
    handlerError = 0;
    vetoClose = false;
    EXPECT_TRUE(wb.Close(false));
    EXPECT_EQ(handlerError, 0);
}

TEST_F(Events, TheOperatorsCloseWhileTheProgramWritesNeverDeadlocks) {
    // The GUI thread keeps calling the office while the operator's close
    // waits for an answer: the answer comes without it (a refusal) or from
    // the handler between two calls; never a hang.
    auto wb = NewWorkbook();
    auto cell = wb.Sheets().Item(1).Range("A1");
    vetoClose = true;
    int writes = 0;
    ASSERT_TRUE(SendWindowCommand(wb, ".uno:CloseWin", {}, std::chrono::seconds(60), [&] {
        for (int i = 0; i < 20; ++i)
            cell.SetValue(++writes);
    }));
    EXPECT_LE(closes.size(), 1u);
    EXPECT_TRUE(wb.IsOpen());
    EXPECT_EQ(cell.Value(), QVariant(writes));
}

TEST_F(Events, TheOperatorsExitWhileTheProgramOpensAndClosesWorkbooks) {
    // The office's thread closes the workbooks of the operator's Exit while
    // the GUI thread keeps adding and closing workbooks of its own.
    for (int i = 0; i < 3; ++i)
        NewWorkbook();
    auto first = app().Workbooks().Item(1);
    int rounds = 0;
    std::vector<long> errors;
    ASSERT_TRUE(SendWindowCommand(first, ".uno:Quit", {}, std::chrono::seconds(60), [&] {
        ++rounds;
        try {
            auto extra = app().Workbooks().Add();
            extra.Sheets().Item(1).Range("A1").SetValue(rounds);
            if (rounds % 2 == 0)
                extra.Close(false);
        } catch (const ExcelError& e) {
            // The operator's Exit may close the workbook first.
            errors.push_back(e.number());
        }
    }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(app().IsRunning());
    for (long e : errors)
        EXPECT_NE(e, errServerUnavailable) << "a closed workbook is not a gone office";
    // The list of workbooks is whole: every entry is an open workbook.
    for (long i = 1; i <= app().Workbooks().Count(); ++i)
        EXPECT_TRUE(app().Workbooks().Item(i).IsOpen());
    auto after = NewWorkbook();
    after.Sheets().Item(1).Range("A1").SetValue(1);
    EXPECT_EQ(after.Sheets().Item(1).Range("A1").Value(), QVariant(1));
}

TEST_F(Events, TheOperatorsExitClosesTheWorkbooksButNotTheOffice) {
    auto a = NewWorkbook();
    auto b = NewWorkbook();
    vetoClose = true;
    ASSERT_TRUE(SendWindowCommand(a, ".uno:Quit"));
    EXPECT_EQ(closes.size(), 1u); // the first refusal stops it
    EXPECT_TRUE(a.IsOpen());
    EXPECT_TRUE(b.IsOpen());
    vetoClose = false;
    ASSERT_TRUE(SendWindowCommand(b, ".uno:Quit"));
    EXPECT_EQ(closes.size(), 3u);
    EXPECT_TRUE(waitClosed(a));
    EXPECT_TRUE(waitClosed(b));
    EXPECT_TRUE(app().IsRunning());
    auto c = NewWorkbook();
    c.Sheets().Item(1).Range("A1").SetValue(1);
    EXPECT_EQ(c.Sheets().Item(1).Range("A1").Value(), QVariant(1));
}

// As in Excel, each workbook hears WorkbookBeforeClose just before it closes:
// a veto stops Quit there, the workbooks before it are closed, the vetoing
// one and those after it stay open and have not been told anything.
TEST(EventsQuit, QuitAsksEachWorkbookAsItClosesAndACancelStopsIt) {
    StartOptions options = testsupport::HeadlessOfficeOptions();
    Application app(options);
    auto a = app.Workbooks().Add();
    auto b = app.Workbooks().Add();
    auto c = app.Workbooks().Add();
    std::vector<Workbook> asked;
    bool veto = true;
    QObject::connect(&app, &Application::WorkbookBeforeClose, [&](Workbook wb, bool& cancel) {
        asked.push_back(wb);
        cancel = veto && wb == b;
    });
    EXPECT_FALSE(app.Quit());
    EXPECT_TRUE(app.IsRunning());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0] == a);
    EXPECT_TRUE(asked[1] == b);
    EXPECT_FALSE(a.IsOpen());
    EXPECT_TRUE(b.IsOpen());
    EXPECT_TRUE(c.IsOpen());
    veto = false;
    asked.clear();
    EXPECT_TRUE(app.Quit());
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_FALSE(app.IsRunning());
}

} // namespace
