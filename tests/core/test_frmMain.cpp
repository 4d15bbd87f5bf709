// The main window without the start-up: its menus and its close request.
#include "core/frmMain.h"
#include "link/modQlon.h"

#include <QMenuBar>

#include <gtest/gtest.h>

namespace {

// Each list of actions is turned into object names and compared as a whole, so a moved, added or
// dropped entry fails the test.
TEST(MainWindow, MenuTreeInDisplayOrderWithToolsHidden) {
    frmMain window;
    QStringList menus;
    for (QAction* action : window.menuBar()->actions())
        menus << action->objectName();
    // actions() also returns invisible actions, which is why mnuTools stands in this list although
    // the menu is hidden.
    EXPECT_EQ(menus, (QStringList{"mnuFile", "mnuSettings", "mnuUtilities", "mnuTools", "mnuHelp"}));
    QStringList file;
    for (QAction* action : window.mnuFile->actions())
        file << action->objectName();
    EXPECT_EQ(file, (QStringList{"mnuFileQuenby", "mnuFileNew", "mnuFileOpen", "mnuFileAdvanced", "mnuFileSaveCopyAs",
                                 "mnuFileClose", "mnuFileSeparator", "mnuFileExit"}));
    // Separators are actions too and count towards the 11.
    EXPECT_EQ(window.mnuTools->actions().size(), 11);
    // A QMenu is itself visible only while popped up, so whether it shows in the bar has to be
    // asked of its menuAction().
    EXPECT_FALSE(window.mnuTools->menuAction()->isVisible());
    EXPECT_EQ(window.mnuUtilitiesEnableToolsMenu->text(), "Enable the '&Tools' Menu");
    // Every entry's window exists.
    for (QAction* working : {window.mnuFileExit, window.mnuSettingsCommunications,
                             window.mnuUtilitiesDownloadFirmware, window.mnuUtilitiesEnableToolsMenu,
                             window.mnuToolsAdvancedUserOptions, window.mnuHelpNewAbout, window.mnuHelpSupport,
                             window.mnuToolsEditParameters, window.mnuUtilitiesSave, window.mnuUtilitiesRestore,
                             window.mnuToolsRestoreAny, window.mnuFileSaveCopyAs, window.mnuFileQuenby,
                             window.mnuFileNew, window.mnuFileOpen, window.mnuFileAdvanced, window.mnuFileClose,
                             window.mnuUtilitiesBeacon, window.mnuToolsCalibrateReadHead,
                             window.mnuToolsTestMainBoard, window.mnuToolsTestFullSystem})
        EXPECT_TRUE(working->isEnabled()) << working->objectName().toStdString();
    for (QAction* tool : window.mnuTools->actions())
        EXPECT_TRUE(tool->isSeparator() || tool->isEnabled()) << tool->objectName().toStdString();
    // Building the window sets the interval but leaves the timer stopped.
    EXPECT_EQ(window.tmrConnectionWithQuillon.interval(), frmMain::KeepAliveIntervalMs);
    EXPECT_FALSE(window.tmrConnectionWithQuillon.isActive());
}

// DownloadInProgress is shared by the whole program, so it must be false again at the end or later
// tests would see a download running.
TEST(MainWindow, CloseRequestWaitsForADownloadAndSkipsGoodbyeWithThePortClosed) {
    frmMain window;
    bool cancel = false;
    modQlon::DownloadInProgress = true;
    window.MDIForm_QueryUnload(cancel);
    EXPECT_TRUE(cancel);
    modQlon::DownloadInProgress = false;
    // Cleared by hand, or the true from the first request could pass for the answer to the second.
    cancel = false;
    window.MDIForm_QueryUnload(cancel);
    EXPECT_FALSE(cancel);
}

} // namespace
