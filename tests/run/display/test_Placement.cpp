// The program's windows on real screens of 1280 x 1024 and 1920 x 1080 pixels
// with a window manager, which frames them (title bars, close boxes) as an
// operator's desktop does; rectangles are taken from the display itself.
//
// - The measurement window, shown as the start-up shows it (before the window
//   manager has framed the main window), ends below the main window's frame
//   and above the middle of the screen; a protocol workbook's window, title
//   bar included, goes below it (the first one, opened while the office is
//   hidden, and a later one); the priming and flushing steps widen the
//   measurement window without reaching the workbook's title bar.
// - A window manager's report of a place the measurement window had before,
//   arriving after the window has moved on, does not stick: the program's
//   idea of the window's place is the display's again, and the workbooks go
//   below the window as the display has it. A report arriving while a move
//   of the program's own is still to be carried out does not undo the move.
// - The measurement window's close box leaves it on the screen.
// - Escape, or the close box, on each box of a first start goes on as the
//   box's Cancel does, and ends with the start dialog and the measurement
//   window on the screen.
//
// Each screen is a virtual display of its own; this binary runs itself on it
// for the checks.
#include "../office/LumiTermFixture.h"
#include "core/frmMain.h"
#include "excel/Application.h"
#include "excel/OfficeWindow.h"
#include "excel/Workbook.h"
#include "support/ScreensOfASize.h"
#include "ui/MsgBox.h"
#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <chrono>
#include <functional>
#include <iostream>

namespace {

const char* const ScreenVariable = "CORVIDA_PLACEMENT_SCREEN";

std::string str(const QRect& r) {
    return testsupport::RectText(r);
}

// Processes events until `done`, within a generous bound.
bool settleUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// ---- On the screen (run by the checks below) -------------------------------------------

class OnScreen : public runtest::LumiTermTest {
protected:
    void SetUp() override {
        if (testsupport::ScreenOfSizeCheck(ScreenVariable).isEmpty())
            GTEST_SKIP() << "runs on a virtual display of its own, started by ScreenSizes";
        LumiTermTest::SetUp();
        RecentReminder();
    }
    void TearDown() override {
        if (IsSkipped())
            return;
        MainWindow().hide();
        LumiTermTest::TearDown();
    }

    QSize screenSize() const {
        const QStringList size = testsupport::ScreenOfSizeCheck(ScreenVariable).split(u'x');
        return {size.value(0).toInt(), size.value(1).toInt()};
    }

    // The main window as it loads, shown; then at once, before the window
    // manager has framed it, the measurement window as the start-up's last
    // step shows it; its first activation connects and asks for the start
    // dialog.
    void startUp() {
        frmMain& main = MainWindow();
        main.Tag = QStringLiteral("Active"); // the start-up itself is not run here
        main.MDIForm_Load();
        main.show();
        main.ShowMeasurementWindow();
    }

    // Both windows framed by the window manager and where they go: the
    // measurement window's frame just below the main window's.
    bool mainAndMeasurementPlaced() const {
        const QRect main = testsupport::FrameOnDisplay(MainWindow());
        const QRect measurement = testsupport::FrameOnDisplay(*window);
        return ui::Framed(MainWindow()) && ui::Framed(*window) &&
               testsupport::ViewableOnDisplay(*window) && measurement.top() == main.bottom() + 1;
    }
};

TEST_F(OnScreen, NoTitleBarLiesUnderAnotherWindow) {
    const QSize screenSize = this->screenSize();
    const int W = screenSize.width();
    const int H = screenSize.height();
    const QString size = testsupport::ScreenOfSizeCheck(ScreenVariable);
    ASSERT_EQ(window->Screen()->geometry().size(), screenSize) << "the display's own size";

    testsupport::ScriptedDialogs dialogs; // no box
    startUp();
    frmMain& main = MainWindow();
    ASSERT_TRUE(settleUntil([&] { return startDialogs == 1 && mainAndMeasurementPlaced(); }))
        << "main window " << str(testsupport::FrameOnDisplay(main)) << ", measurement window "
        << str(testsupport::FrameOnDisplay(*window));

    const QRect mainFrame = testsupport::FrameOnDisplay(main);
    const QRect measurement = testsupport::FrameOnDisplay(*window);
    const QRect menus(main.menuBar()->mapToGlobal(QPoint(0, 0)), main.menuBar()->size());
    std::cout << "screen " << W << "x" << H << ": main window " << str(mainFrame)
              << ", measurement window " << str(measurement) << std::endl;

    // The measurement window below the main window's frame (its menus
    // free), whole on the screen, ending above the middle; Qt's idea of the
    // frame is the display's.
    EXPECT_GT(measurement.top(), mainFrame.bottom()) << "no title bar under the main window";
    EXPECT_GT(measurement.top(), menus.bottom());
    EXPECT_TRUE(QRect(0, 0, W, H).contains(measurement));
    EXPECT_LT(measurement.bottom() + 1 + 5, H / 2.0) << "ends above the middle of the screen";
    EXPECT_EQ(window->frameGeometry(), measurement);
    EXPECT_EQ(window->WindowRect().bottom, measurement.bottom() + 1);
    const QRect start(window->cmdStartCancel->mapToGlobal(QPoint(0, 0)),
                      window->cmdStartCancel->size());
    EXPECT_TRUE(QRect(0, 0, W, H).contains(start));

    // A workbook opened while the office is hidden (the start dialog's
    // first choice), and one opened afterwards: the frame, title bar
    // included, 5 pixels below the measurement window, across the screen's
    // width from 5 pixels and down to 15 pixels above the bottom.
    // An office with its windows on the screen (the fixture's runs
    // headless), hidden as the program starts it.
    excel::StartOptions options;
    options.display = excel::StartOptions::Display::Visible;
    options.startTimeout = std::chrono::minutes(3);
    excel::Application office(options);
    excel::Application* const programOffice = modExcel::ExcelApp;
    modExcel::ExcelApp = &office;
    struct Restore {
        excel::Application* office;
        ~Restore() { modExcel::ExcelApp = office; }
    } restore{programOffice};
    office.SetVisible(false);
    excel::Workbook kept;
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "the first workbook" : "a later workbook");
        office.SetVisible(!hidden);
        excel::Workbook book = office.Workbooks().Add();
        const QString path =
            settings.filePath(hidden ? QStringLiteral("First.xls") : QStringLiteral("Later.xls"));
        ASSERT_TRUE(book.SaveAs(path));
        book.Close(false);
        book = modExcel::OpenWorkbook(path, modExcel::OpenPlain, QString(), true);
        office.SetVisible(true);
        const QRect wanted(5, measurement.bottom() + 1 + 5, W - 5,
                           H - measurement.bottom() - 1 - 20);
        ASSERT_TRUE(settleUntil([&] {
            const excel::DisplayFrame frame = excel::WindowFrame(book);
            return frame.managed && frame.outer == wanted;
        })) << "workbook frame "
            << str(excel::WindowFrame(book).outer) << " (its own area "
            << str(excel::WindowFrame(book).client) << "), wanted " << str(wanted);
        const excel::DisplayFrame frame = excel::WindowFrame(book);
        std::cout << (hidden ? "first" : "later") << " workbook " << str(frame.outer)
                  << " (its own area " << str(frame.client) << ")" << std::endl;
        EXPECT_GT(frame.outer.top(), measurement.bottom())
            << "its title bar below the measurement window";
        EXPECT_GT(frame.client.top(), frame.outer.top()) << "framed with a title bar";
        // The layer counts the window's place with its frame, as Excel does.
        const excel::Window w = book.Windows(1);
        EXPECT_NEAR(w.Top() / 0.75, wanted.top(), 1);
        EXPECT_NEAR(w.Height() / 0.75, wanted.height(), 1);
        if (hidden)
            book.Close(false);
        else
            kept = book;
    }

    // The priming and the flushing steps open beside the injector panel:
    // the window widens as far as the screen allows and keeps its height,
    // so the workbook's title bar below stays uncovered and the operator
    // fields keep a usable width; closing the steps gives the window its
    // width back.
    const QRect workbook = excel::WindowFrame(kept).outer;
    const QRect before = window->frameGeometry();
    for (QWidget* steps : {static_cast<QWidget*>(window->fraPrimeInjectors),
                           static_cast<QWidget*>(window->fraFlushInjectors)}) {
        SCOPED_TRACE(steps->objectName().toStdString());
        steps->show();
        // The window widens once the window system has resized it, and is
        // back whole on the screen once it has also moved it: a busy display
        // answers the resize and the move one after the other, and may widen
        // the window in more than one step, each laid out in turn. The
        // window's least size, which its layout asks for on the way, is
        // answered first too: the window has opened once the display has it
        // where, and as large as, the program asked, and the program knows it.
        const QRect asked = window->frameGeometry();
        settleUntil([&] {
            const QRect frame = testsupport::FrameOnDisplay(*window);
            return frame == asked && window->frameGeometry() == asked &&
                   frame.width() > before.width() &&
                   steps->width() >= steps->sizeHint().width() &&
                   window->txtNotes->width() >= window->txtNotes->sizeHint().width() &&
                   QRect(0, 0, W, H).contains(frame) &&
                   frame.contains(QRect(steps->mapToGlobal(QPoint(0, 0)), steps->size()));
        });
        const QRect open = testsupport::FrameOnDisplay(*window);
        std::cout << steps->objectName().toStdString() << " open: measurement window " << str(open)
                  << std::endl;
        testsupport::Screenshot(QStringLiteral("%1-%2").arg(size, steps->objectName()));
        EXPECT_EQ(open.height(), before.height()) << "the workbook below stays uncovered";
        EXPECT_FALSE(open.intersects(workbook)) << "workbook " << str(workbook);
        EXPECT_TRUE(QRect(0, 0, W, H).contains(open)) << "whole on the screen";
        const QRect shown(steps->mapToGlobal(QPoint(0, 0)), steps->size());
        EXPECT_TRUE(open.contains(shown));
        EXPECT_GE(steps->width(), steps->sizeHint().width()) << "the steps are not squeezed";
        EXPECT_GE(window->txtNotes->width(), window->txtNotes->sizeHint().width())
            << "the operator fields are not squeezed";
        steps->hide();
        settleUntil([&] { return testsupport::FrameOnDisplay(*window).size() == before.size(); });
        EXPECT_EQ(testsupport::FrameOnDisplay(*window).size(), before.size());
    }
    testsupport::Screenshot(QStringLiteral("%1-windows").arg(size));
    kept.Close(false);
    office.Quit();
}

TEST_F(OnScreen, ALateReportOfAnEarlierPlaceDoesNotStick) {
    testsupport::ScriptedDialogs dialogs; // no box
    startUp();
    ASSERT_TRUE(settleUntil([&] {
        return startDialogs == 1 && mainAndMeasurementPlaced() &&
               window->frameGeometry() == testsupport::FrameOnDisplay(*window);
    }));
    const QRect placed = testsupport::FrameOnDisplay(*window);

    // The report a busy display delivered late in the start-up: the
    // window's own area where its frame is now, 1 and 20 pixels above
    // and left of where it is.
    const testsupport::PlacesTaken taken(*window);
    testsupport::ReportPlaceLate(*window, placed.topLeft());
    const QPoint reported =
        placed.topLeft() - (window->geometry().topLeft() - window->frameGeometry().topLeft());
    ASSERT_TRUE(settleUntil([&] { return taken.places.contains(reported); }))
        << "the report reached the window";
    EXPECT_TRUE(settleUntil([&] {
        return window->frameGeometry() == testsupport::FrameOnDisplay(*window);
    })) << "the program believes the window at "
        << str(window->frameGeometry()) << ", the display has it at "
        << str(testsupport::FrameOnDisplay(*window));
    EXPECT_EQ(testsupport::FrameOnDisplay(*window), placed) << "the window itself stayed";
    EXPECT_EQ(window->frameGeometry(), placed);
    EXPECT_EQ(window->WindowRect().bottom, placed.bottom() + 1)
        << "the workbooks go below the window as the display has it";

    // A report of a place the window had, arriving while the window
    // manager has yet to carry out a later move of the program's: the
    // program's move is not undone.
    const QPoint ownArea = window->geometry().topLeft() - window->frameGeometry().topLeft();
    struct Release {
        ~Release() { testsupport::HoldWindowManager(false); }
    } release;
    ASSERT_TRUE(testsupport::HoldWindowManager(true)) << "the display's window manager";
    const QPoint moved = placed.topLeft() + QPoint(0, 30);
    window->move(moved);
    const QPoint before = placed.topLeft() + QPoint(0, 15);
    testsupport::ReportPlaceLate(*window, before + ownArea);
    ASSERT_TRUE(settleUntil([&] { return taken.places.endsWith(before); }))
        << "the report reached the window";
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    testsupport::HoldWindowManager(false);
    EXPECT_TRUE(settleUntil([&] {
        return testsupport::FrameOnDisplay(*window).topLeft() == moved &&
               window->frameGeometry().topLeft() == moved;
    })) << "the program believes the window at "
        << str(window->frameGeometry()) << ", the display has it at "
        << str(testsupport::FrameOnDisplay(*window));
}

// Counts the close requests a window receives.
class CloseRequests : public QObject {
public:
    explicit CloseRequests(QWidget& window) { window.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close)
            ++count;
        return false;
    }
    int count = 0;
};

TEST_F(OnScreen, TheMeasurementWindowsCloseBoxLeavesItOnTheScreen) {
    testsupport::ScriptedDialogs dialogs; // no box
    startUp();
    ASSERT_TRUE(settleUntil([&] { return startDialogs == 1 && mainAndMeasurementPlaced(); }));
    const QRect placed = testsupport::FrameOnDisplay(*window);
    const CloseRequests requests(*window);
    testsupport::PressCloseBox(*window);
    ASSERT_TRUE(settleUntil([&] { return requests.count == 1; }))
        << "the window manager's close request reached the window";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(testsupport::ViewableOnDisplay(*window));
    EXPECT_EQ(testsupport::FrameOnDisplay(*window), placed);
    EXPECT_TRUE(window->cmdStartCancel->isVisible());
}

// The operator at each box of the first start: Escape, or the box's close
// box, once the box is on the screen. The titles of the boxes in order.
class BoxOperator : public QObject {
public:
    enum class Way { Escape, CloseBox };
    explicit BoxOperator(Way way) : way_(way) { qApp->installEventFilter(this); }
    ~BoxOperator() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show && box->isWindow() &&
            !box->property("answered").toBool()) {
            box->setProperty("answered", true);
            titles << box->windowTitle();
            const QPointer<QMessageBox> target(box);
            // Answered from the event loop, once the box runs its own.
            QMetaObject::invokeMethod(
                this,
                [this, target] {
                    if (!target)
                        return;
                    if (way_ == Way::Escape) {
                        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
                        QWidget* focus =
                            target->focusWidget() ? target->focusWidget() : target.data();
                        QCoreApplication::sendEvent(focus, &press);
                        QCoreApplication::sendEvent(focus, &release);
                    } else {
                        testsupport::PressCloseBox(*target);
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }
    QStringList titles;

private:
    Way way_;
};

TEST_F(OnScreen, EscapeOrTheCloseBoxOnEachBoxOfAFirstStartGoesOnAsCancel) {
    // A first start: newer softlogic and firmware in the program's folder
    // are offered, the maintenance reminder is due.
    simulator.update([](sim::Instrument& i) {
        i.softlogicVersion = "0101";
        i.firmwareVersion = "0101";
    });
    folders.writeFirmwareFile(QStringLiteral("Softlogic.hex"),
                              "; Version 0.9.99\r\n:020000040000FA\r\n:00000001FF\r\n");
    folders.writeFirmwareFile(QStringLiteral("Firmware.hex"),
                              "; Version 0.9.99\r\n:020000040000FA\r\n:00000001FF\r\n");
    modQlon::SoftlogicOffered = false;
    modQlon::FirmwareOffered = false;
    simulator.setRecord(22, sim::MakeRecord(2.0F, "Maintenance Done", 0));

    for (const auto way : {BoxOperator::Way::Escape, BoxOperator::Way::CloseBox}) {
        SCOPED_TRACE(way == BoxOperator::Way::Escape ? "Escape" : "the close box");
        // The real boxes, on the screen.
        ui::DialogHandler* scripted = ui::SetDialogHandler(nullptr);
        BoxOperator op(way);
        startUp();
        const bool started = settleUntil([&] { return startDialogs == 1; });
        ui::SetDialogHandler(scripted);
        ASSERT_TRUE(started) << "boxes seen: " << op.titles.join(" | ").toStdString();
        // Both offers declined, then the reminder, then the start dialog.
        ASSERT_EQ(op.titles.size(), 3) << op.titles.join(" | ").toStdString();
        EXPECT_EQ(op.titles.at(0), modQlon::sRequestingPermission);
        EXPECT_EQ(op.titles.at(1), modQlon::sRequestingPermission) << "the second offer follows";
        EXPECT_EQ(op.titles.at(2), runtest::Text("sMaintenanceReminder"));
        EXPECT_EQ(modQlon::SoftlogicVersion, "0.1.01") << "nothing was downloaded";
        EXPECT_TRUE(modQlon::Connected);
        EXPECT_TRUE(settleUntil([&] { return mainAndMeasurementPlaced(); }))
            << "the measurement window on the screen";
        EXPECT_TRUE(window->cmdStartCancel->isVisible());

        // The next start is a first start again.
        frmLumiTerm::Unload();
        window = &frmLumiTerm::Instance();
        window->Form_Load();
        startDialogs = 0;
        modQlon::ForgetConnection();
        MainWindow().comPort.SetPortOpen(false);
        modQlon::SoftlogicOffered = false;
        modQlon::FirmwareOffered = false;
        simulator.setRecord(22, sim::MakeRecord(2.0F, "Maintenance Done", 0));
        MainWindow().hide();
    }
}

// ---- The checks ------------------------------------------------------------------------

TEST(ScreenSizes, WindowsStayInReachOnEach) {
    if (!testsupport::ScreenOfSizeCheck(ScreenVariable).isEmpty())
        GTEST_SKIP() << "the check itself runs on its own display";
    testsupport::ExpectCasesPassOnEachScreenSize(QStringLiteral("OnScreen.*"), ScreenVariable, 4);
}

} // namespace
