// The Excel-access option window: its choice lives as long as the program.
#include "core/modMain.h"
#include "run/frmAdvancedUserOptions.h"
#include "support/ScriptedDialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The window is a single instance that outlives a test, so TearDown unloads it and the next test
// starts with the default choice. The handler captures this fixture and is therefore taken out
// again before the fixture goes away.
class AdvancedUserOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No translations are loaded here: selecting the block would end the
        // program, which these tests only note.
        modMain::SetEndAtOnceHandler([this] { ++programEnds; });
        dialogs.answerAnyWithDefault();
    }
    void TearDown() override {
        frmAdvancedUserOptions::Unload();
        modMain::SetEndAtOnceHandler({});
    }
    int programEnds = 0;
    testsupport::ScriptedDialogs dialogs;
};

TEST_F(AdvancedUserOptionsTest, StartsLockedOutAndCentred) {
    frmAdvancedUserOptions& window = frmAdvancedUserOptions::Instance();
    EXPECT_TRUE(window.optUserAccessToExcelDuringRun[0]->isChecked());
    EXPECT_TRUE(window.UserLockedOut());
    EXPECT_EQ(window.optUserAccessToExcelDuringRun[1]->objectName(),
              "optUserAccessToExcelDuringRun1");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Halving an odd difference drops half a pixel, hence the tolerance of 1.
    EXPECT_NEAR(window.x(), (screen.width() - window.width()) / 2, 1);
    EXPECT_NEAR(window.y(), (screen.height() - window.height()) / 2, 1);
}

TEST_F(AdvancedUserOptionsTest, CloseBoxHidesAndTheChoiceStays) {
    frmAdvancedUserOptions& window = frmAdvancedUserOptions::Instance();
    // exec blocks until the window closes, so the click and the close are queued first and run
    // once its event loop starts.
    QTimer::singleShot(0, [&window] {
        window.optUserAccessToExcelDuringRun[1]->setChecked(true);
        window.close();
    });
    window.exec();
    EXPECT_TRUE(frmAdvancedUserOptions::IsLoaded());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(frmAdvancedUserOptions::Instance().UserLockedOut());
    // Closing merely hides the window, and the choice lives in its buttons. Unloading discards
    // them, so the next Instance call builds a window with the default choice again.
    frmAdvancedUserOptions::Unload();
    EXPECT_FALSE(frmAdvancedUserOptions::IsLoaded());
    EXPECT_TRUE(frmAdvancedUserOptions::Instance().UserLockedOut())
        << "a new program run starts locked out";
}

} // namespace
