// The final test's window on real screens of 1280 x 1024 and 1920 x 1080
// pixels with a window manager: centred on the main window at the screen's
// top, it grows at the voltage step (the instrument's information shown) and
// keeps its whole frame, title bar included, on the screen. Rectangles are
// taken from the display itself. Each screen is a virtual display of its own;
// this binary runs itself on it for the check.
#include "FinalTestFixture.h"
#include "core/frmMain.h"
#include "support/ScreensOfASize.h"
#include "ui/WindowPlacement.h"

#include <QDeadlineTimer>
#include <iostream>
#include <optional>

namespace finaltest {
namespace {

const char* const ScreenVariable = "CORVIDA_FINAL_TEST_SCREEN";

std::string str(const QRect& r) {
    return testsupport::RectText(r);
}

class FinalTestOnScreen : public FinalTestVoltageStep {
protected:
    void SetUp() override {
        if (testsupport::ScreenOfSizeCheck(ScreenVariable).isEmpty())
            GTEST_SKIP() << "runs on a virtual display of its own, started by ScreenSizes";
        FinalTestVoltageStep::SetUp();
        // The main window as the program shows it, under the screen's top.
        frmMain& main = MainWindow();
        main.Tag = QStringLiteral("Active"); // the start-up itself is not run here
        main.MDIForm_Load();
        main.show();
    }
    void TearDown() override {
        if (IsSkipped())
            return;
        MainWindow().hide();
        FinalTestVoltageStep::TearDown();
    }
};

TEST_F(FinalTestOnScreen, TheWindowKeepsItsWholeFrameOnTheScreenAtTheVoltageStep) {
    const QString size = testsupport::ScreenOfSizeCheck(ScreenVariable);
    const QRect screen(QPoint(0, 0),
                       QSize(size.section(u'x', 0, 0).toInt(), size.section(u'x', 1, 1).toInt()));
    QRect before;
    QRect grown;
    std::optional<testsupport::PlacesTaken> taken;
    QPoint reported;
    Operator op;
    FirstTwoSteps(op);
    // The window as it opened, framed by the window manager.
    op.when(
          [](Window& w) {
              return w.CurrentStep == 3 && ui::Framed(w) && testsupport::ViewableOnDisplay(w) &&
                     testsupport::FrameOnDisplay(w) == w.frameGeometry();
          },
          [&](Window& w) {
              before = testsupport::FrameOnDisplay(w);
              // A report of a place the window had before, as a busy
              // display delivers it late: 20 pixels below where it is.
              taken.emplace(w);
              const QPoint ownArea = w.geometry().topLeft() - w.frameGeometry().topLeft();
              reported = before.topLeft() + QPoint(0, 20);
              testsupport::ReportPlaceLate(w, reported + ownArea);
          })
        // The program's idea of the place comes back to the display's; the
        // window itself stays where it is.
        .when(
            [&](Window& w) {
                return taken->places.contains(reported) &&
                       testsupport::FrameOnDisplay(w) == w.frameGeometry();
            },
            [&](Window& w) {
                EXPECT_EQ(str(testsupport::FrameOnDisplay(w)), str(before)) << "the window stayed";
                Button(w, "cmdInstrumentIsOn").click();
            })
        .when(AtStep(4), [](Window& w) { Button(w, "cmdInstrumentIsReady1").click(); })
        // Grown by the instrument's information, once the window system
        // has resized and placed it (the display and the toolkit agree) and
        // the window has brought a frame the resize pushed off the screen
        // back onto it: a busy display answers the resize and the move one
        // after the other.
        .when(
            [&screen](Window& w) {
                return SuppliesChecked()(w) && w.fraTessarelSystemInformation.isVisible() &&
                       testsupport::FrameOnDisplay(w) == w.frameGeometry() &&
                       w.frameGeometry().height() >= w.minimumSizeHint().height() &&
                       screen.contains(w.frameGeometry());
            },
            [&](Window& w) {
                grown = testsupport::FrameOnDisplay(w);
                testsupport::Screenshot(QStringLiteral("%1-final-test-step-5").arg(size));
                w.cmdCancel.click();
            });
    // A window the display never shows as a step waits for fails the check
    // instead of holding it: each step has two minutes, after which the
    // operator gives up and cancels.
    std::size_t stepWatched = 0;
    QDeadlineTimer stepBound(QDeadlineTimer::Forever);
    bool gaveUp = false;
    op.watch([&](Window& w) {
        if (gaveUp || op.done() == op.steps())
            return;
        if (stepBound.isForever() || op.done() != stepWatched) {
            stepWatched = op.done();
            stepBound.setRemainingTime(120000);
            return;
        }
        if (!stepBound.hasExpired())
            return;
        gaveUp = true;
        ADD_FAILURE() << "step " << op.done() + 1 << " of " << op.steps()
                      << " waited two minutes in vain (the window at step " << w.CurrentStep
                      << "): frame on the display " << str(testsupport::FrameOnDisplay(w))
                      << ", the toolkit's " << str(w.frameGeometry()) << ", screen "
                      << str(screen);
        testsupport::Screenshot(QStringLiteral("%1-final-test-given-up").arg(size));
        w.cmdCancel.click();
    });
    Window::Showform();
    ASSERT_EQ(op.done(), op.steps());
    std::cout << "screen " << size.toStdString() << ": final test window " << str(before)
              << " at step 3, " << str(grown) << " at step 5" << std::endl;
    EXPECT_TRUE(screen.contains(before)) << str(before);
    EXPECT_GT(grown.height(), before.height()) << "it grew";
    EXPECT_TRUE(screen.contains(grown)) << str(grown) << " on " << str(screen);
}

TEST(ScreenSizes, TheFinalTestWindowStaysOnEach) {
    if (!testsupport::ScreenOfSizeCheck(ScreenVariable).isEmpty())
        GTEST_SKIP() << "the check itself runs on its own display";
    testsupport::ExpectCasesPassOnEachScreenSize(QStringLiteral("FinalTestOnScreen.*"), ScreenVariable, 1);
}

} // namespace
} // namespace finaltest
