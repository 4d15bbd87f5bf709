/*
 * Triggers four Tools entries of the main window in turn and checks that each puts up the right
 * modal window and leaves none behind. Opens takes the window's type and caption, arms a callback
 * and triggers the entry; the callback then inspects the window and cancels it while the entry is
 * still waiting. The menu texts are compared last.
 */
#include "ToolFixtures.h"
#include "core/frmMain.h"
#include "service/frmCalibrateXYPosition.h"
#include "service/frmDarknessAndAxisSteps.h"
#include "service/frmPulsePairResolution.h"
#include "service/frmStitchingRatio.h"

#include <QAction>
#include <QPushButton>

namespace servicetest {
namespace {

// The main window's Tools entries of the calibration tools: enabled, each
// shows its window modally (the entry returns once the window is closed).
class ToolsMenu : public ToolTest {
protected:
    template <class Window> void Opens(QAction* entry, const char* caption) {
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->isEnabled()) << caption;
        // Tells a window that came and went from one that never came, in which case the checks
        // inside the callback would not have run at all.
        bool shown = false;
        // Armed before the trigger, because the modal entry holds this function until the window
        // closes, so the Cancel click has to come from the callback.
        WhenReady([] { return Window::Current() != nullptr && Window::Current()->isVisible(); },
                  [&] {
                      Window* w = Window::Current();
                      shown = true;
                      EXPECT_EQ(w->windowTitle(), caption);
                      EXPECT_TRUE(w->isModal());
                      // Controls are found by their names.
                      EXPECT_EQ(w->template findChild<QPushButton*>(QStringLiteral("cmdCancel")),
                                &w->cmdCancel);
                      w->cmdCancel.click();
                  });
        entry->trigger();
        EXPECT_TRUE(shown) << caption;
        EXPECT_EQ(Window::Current(), nullptr) << caption;
    }
};

TEST_F(ToolsMenu, EntriesShowTheCalibrationWindows) {
    dialogs->answerAnyWithDefault();
    frmMain& main = MainWindow();
    Opens<frmCalibrateXYPosition>(main.mnuToolsCalibrateAxesPositions,
                                  "Calibrate Tray and Head Positions");
    Opens<frmDarknessAndAxisSteps>(main.mnuToolsDarknessAndAxisSteps,
                                   "Measure darkness and axis steps");
    Opens<frmPulsePairResolution>(main.mnuToolsPulsePairResolution,
                                  "Determine Pulse Pair Resolution (PPR)");
    Opens<frmStitchingRatio>(main.mnuToolsStitchingRatio, "Determine Stitching Ratio");
    // Qt keeps the ampersand in an action's text; it marks the access key, here R.
    EXPECT_EQ(main.mnuToolsStitchingRatio->text(), "Stitching &Ratio");
    EXPECT_EQ(main.mnuToolsPulsePairResolution->text(), "&Pulse Pair Resolution");
    EXPECT_EQ(main.mnuToolsDarknessAndAxisSteps->text(), "Darkness and Axis &Steps");
    EXPECT_EQ(main.mnuToolsCalibrateAxesPositions->text(), "&Calibrate Axes Positions");
}

} // namespace
} // namespace servicetest
