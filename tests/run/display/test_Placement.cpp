// The measurement window on real screens of 1280 x 1024 and 1920 x 1080
// pixels: shown below the main window as the start-up shows it, it ends
// above the middle of the screen, so that a protocol workbook's window goes
// below it (the first one, opened while the office is hidden, and a later
// one) and the main window's menus stay free.
//
// Each screen is a virtual display of its own, with a window manager when
// one is installed; this binary runs itself on it for the check.
#include "../office/LumiTermFixture.h"
#include "core/frmMain.h"
#include "excel/Application.h"
#include "excel/Workbook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenuBar>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <functional>
#include <iostream>

namespace {

const char* const ScreenVariable = "CORVIDA_PLACEMENT_SCREEN";

// ---- On the screen (run by the check below) --------------------------------------------

class PlacementOnScreen : public runtest::LumiTermTest {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty(ScreenVariable))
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

    // Lets the window system map, frame and place the windows.
    static void settle(int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Processes events until the window system has done what `done` looks
    // for, within a generous bound; then lets it settle a moment more.
    static bool settleUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        settle(200);
        return done();
    }

    struct Rectangle {
        double left, top, width, height;
        double bottom() const { return top + height; }
    };
    // The workbook window's place in pixels, as the office keeps it.
    static Rectangle pixels(const excel::Workbook& book) {
        const excel::Window w = book.Windows(1);
        return {w.Left() / 0.75, w.Top() / 0.75, w.Width() / 0.75, w.Height() / 0.75};
    }
};

TEST_F(PlacementOnScreen, TheWorkbookGoesBelowTheMeasurementWindowAndTheMenusStayFree) {
    const QStringList size = qEnvironmentVariable(ScreenVariable).split(u'x');
    ASSERT_EQ(size.size(), 2);
    const int W = size[0].toInt();
    const int H = size[1].toInt();
    const QSize screen = window->Screen()->geometry().size();
    ASSERT_EQ(screen, QSize(W, H)) << "the display's own size";

    // The main window as it loads, then the measurement window as the
    // start-up's last step shows it; its first activation connects and asks
    // for the start dialog.
    testsupport::ScriptedDialogs dialogs; // no box
    frmMain& main = MainWindow();
    main.Tag = QStringLiteral("Active"); // the start-up itself is not run here
    main.MDIForm_Load();
    main.show();
    settle(1500);
    main.ShowMeasurementWindow();
    QElapsedTimer waited;
    waited.start();
    while (startDialogs == 0 && waited.elapsed() < 120000)
        settle(100);
    ASSERT_EQ(startDialogs, 1) << "the first activation ended with the start dialog";
    settle(1500);

    const QRect menus(main.menuBar()->mapToGlobal(QPoint(0, 0)), main.menuBar()->size());
    const frmLumiTerm::ScreenRectangle measurement = window->WindowRect();
    const QRect frame = window->frameGeometry();
    std::cout << "screen " << W << "x" << H << ": main window " << main.frameGeometry().x() << ","
              << main.frameGeometry().y() << " " << main.frameGeometry().width() << "x"
              << main.frameGeometry().height() << ", menus end at " << menus.bottom() + 1
              << "; measurement window " << frame.x() << "," << frame.y() << " " << frame.width()
              << "x" << frame.height() << ", bottom " << measurement.bottom << std::endl;

    // The measurement window below the menus, whole on the screen, ending
    // above the middle.
    EXPECT_GT(measurement.top, menus.bottom()) << "the menus stay free";
    EXPECT_LE(measurement.right, W);
    EXPECT_LT(measurement.bottom + 5, H / 2.0) << "ends above the middle of the screen";
    const QRect start(window->cmdStartCancel->mapToGlobal(QPoint(0, 0)),
                      window->cmdStartCancel->size());
    EXPECT_TRUE(QRect(0, 0, W, H).contains(start));

    // A workbook opened while the office is hidden (the start dialog's
    // first choice), and one opened afterwards.
    excel::Application& office = testsupport::Office();
    const bool visible = office.Visible();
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
        const Rectangle r = pixels(book);
        std::cout << (hidden ? "first" : "later") << " workbook " << r.left << "," << r.top << " "
                  << r.width << "x" << r.height << std::endl;
        EXPECT_NEAR(r.left, 5, 1);
        EXPECT_NEAR(r.top, measurement.bottom + 5, 1) << "5 pixels below the measurement window";
        EXPECT_NEAR(r.width, W - 5, 1);
        EXPECT_NEAR(r.bottom(), H - 15, 1) << "across the rest of the screen";
        EXPECT_GT(r.top, menus.bottom());
        book.Close(false);
    }
    office.SetVisible(visible);

    // The priming and the flushing steps open beside the injector panel:
    // the window widens as far as the screen allows and keeps its height,
    // so the workbook below stays uncovered and the operator fields keep a
    // usable width; closing the steps gives the window its width back.
    const QRect before = window->frameGeometry();
    for (QWidget* steps : {static_cast<QWidget*>(window->fraPrimeInjectors),
                           static_cast<QWidget*>(window->fraFlushInjectors)}) {
        SCOPED_TRACE(steps->objectName().toStdString());
        steps->show();
        // The window widens once the window system has resized it.
        settleUntil([&] {
            return window->frameGeometry().width() > before.width() &&
                   steps->width() >= steps->sizeHint().width();
        });
        const QRect open = window->frameGeometry();
        std::cout << steps->objectName().toStdString() << " open: measurement window "
                  << open.x() << "," << open.y() << " " << open.width() << "x" << open.height()
                  << std::endl;
        EXPECT_EQ(open.height(), before.height()) << "the workbook below stays uncovered";
        EXPECT_TRUE(QRect(0, 0, W, H).contains(open)) << "whole on the screen";
        const QRect shown(steps->mapToGlobal(QPoint(0, 0)), steps->size());
        EXPECT_TRUE(open.contains(shown));
        EXPECT_GE(steps->width(), steps->sizeHint().width()) << "the steps are not squeezed";
        EXPECT_GE(window->txtNotes->width(), window->txtNotes->sizeHint().width())
            << "the operator fields are not squeezed";
        steps->hide();
        settleUntil([&] { return window->frameGeometry().size() == before.size(); });
        EXPECT_EQ(window->frameGeometry().size(), before.size());
    }
}

// ---- The check -------------------------------------------------------------------------

// A program of the test's own, ended with the test.
struct Child {
    QProcess process;
    ~Child() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

TEST(ScreenSizes, TheWorkbookGoesBelowTheMeasurementWindowOnEach) {
    if (!qEnvironmentVariableIsEmpty(ScreenVariable))
        GTEST_SKIP() << "the check itself runs on its own display";
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        if (qgetenv("CORVIDA_DISPLAY_TESTS") == "required")
            FAIL() << "Xvfb is not installed";
        GTEST_SKIP() << "Xvfb is not installed";
    }
    const QString windowManager = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    for (const char* size : {"1280x1024", "1920x1080"}) {
        SCOPED_TRACE(size);
        // The display picks a free number and writes it into a file.
        QTemporaryFile number;
        ASSERT_TRUE(number.open());
        Child server;
        server.process.setStandardOutputFile(QProcess::nullDevice());
        server.process.setStandardErrorFile(QProcess::nullDevice());
        server.process.start(QStringLiteral("/bin/sh"),
                             {QStringLiteral("-c"),
                              QStringLiteral("exec \"$0\" -displayfd 3 -screen 0 %1x24 -nolisten "
                                             "tcp 3>\"$1\"")
                                  .arg(QLatin1String(size)),
                              xvfb, number.fileName()});
        ASSERT_TRUE(server.process.waitForStarted(10000));
        QString display;
        QElapsedTimer waited;
        waited.start();
        while (display.isEmpty() && waited.elapsed() < 60000) {
            QThread::msleep(100);
            QFile file(number.fileName());
            if (file.open(QIODevice::ReadOnly))
                display = QString::fromLatin1(file.readAll()).trimmed();
        }
        ASSERT_FALSE(display.isEmpty()) << "the virtual display did not start";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), u':' + display);
        Child manager;
        if (!windowManager.isEmpty()) {
            manager.process.setProcessEnvironment(environment);
            manager.process.setStandardOutputFile(QProcess::nullDevice());
            manager.process.setStandardErrorFile(QProcess::nullDevice());
            manager.process.start(windowManager, {});
            ASSERT_TRUE(manager.process.waitForStarted(10000));
            QThread::msleep(1000);
        }
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QLatin1String(ScreenVariable), QLatin1String(size));
        Child check;
        check.process.setProcessEnvironment(environment);
        check.process.setProcessChannelMode(QProcess::MergedChannels);
        check.process.start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--gtest_filter=PlacementOnScreen.*")});
        ASSERT_TRUE(check.process.waitForStarted(10000));
        const bool finished = check.process.waitForFinished(10 * 60 * 1000);
        const QString output = QString::fromLocal8Bit(check.process.readAll());
        ASSERT_TRUE(finished) << output.toStdString();
        EXPECT_EQ(check.process.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        std::cout << output.toStdString();
    }
}

} // namespace
