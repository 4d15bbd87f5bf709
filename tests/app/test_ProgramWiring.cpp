/*
 * Checks that ProgramWiring::Install() fills the function slots through which lower layers call
 * the windows above them, and that ProgramWiring::EmptyCallPoints() names a slot that holds
 * nothing. The slots are shared by the whole process, so one emptied by a test stays empty until
 * the next Install(). Each test therefore installs first, and the test that empties slots installs
 * once more at its end. The menu test builds a real frmMain and compares its actions with the
 * names the wiring supplies and with the few the window handles itself.
 */
#include "app/ProgramWiring.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modMain.h"
#include "link/modQlon.h"
#include "protocols/frmNewOptions.h"
#include "run/frmLumiTerm.h"

#include <gtest/gtest.h>

namespace {

// The baseline for the naming test below: if Install() itself left a slot empty, that slot would
// turn up beside the expected name in the other cases.
TEST(ProgramWiring, StartUpLeavesNoCallPointEmpty) {
    ProgramWiring::Install();
    EXPECT_EQ(ProgramWiring::EmptyCallPoints(), QStringList());
}

// Every entry of the main window's menus that is enabled does something:
// either the main window handles it or the top floor gave it an action.
TEST(ProgramWiring, EveryEnabledMenuEntryHasAHandler) {
    ProgramWiring::Install();
    frmMain window;
    const QStringList fromAbove = frmMain::MenuEntriesFromAbove();
    // An entry that frmMain comes to handle itself must be added here, or the check below finds
    // its name in neither list.
    const QStringList own = {QStringLiteral("mnuFileExit"),
                             QStringLiteral("mnuUtilitiesEnableToolsMenu"),
                             QStringLiteral("mnuHelpNewAbout"), QStringLiteral("mnuHelpSupport")};
    for (QAction* action : window.findChildren<QAction*>()) {
        const QString name = action->objectName();
        // Disabled entries promise nothing, and separators and actions that only open a submenu
        // have no handler of their own.
        if (!action->isEnabled() || action->isSeparator() || action->menu())
            continue;
        // The != works as an exclusive or: mnuFileExit passes as false != true, while a name in
        // both lists or in neither fails.
        EXPECT_TRUE(fromAbove.contains(name) != own.contains(name)) << name.toStdString();
    }
    EXPECT_EQ(frmMain::MenuEntriesWithoutAction(), QStringList());
}

// Each call point a lower floor reads, left empty, is named by the check.
TEST(ProgramWiring, TheCheckNamesEveryCallPointLeftEmpty) {
    // The name is the exact text EmptyCallPoints() must return; the function clears that one slot.
    struct Case {
        const char* name;
        std::function<void()> empty;
    };
    // The slots are exchanged as a whole struct, so a copy is read, changed and set back, which
    // keeps the other slots filled. The change is captured by value because the returned function
    // runs later, in the loop.
    const auto withHigher = [](auto change) {
        return [change] {
            frmMain::HigherFloors higher = frmMain::Higher();
            change(higher);
            frmMain::SetHigherFloors(higher);
        };
    };
    const auto withProtocols = [](auto change) {
        return [change] {
            frmLumiTerm::ProtocolWindows protocols = frmLumiTerm::Protocols();
            change(protocols);
            frmLumiTerm::SetProtocolWindows(protocols);
        };
    };
    const Case cases[] = {
        {"frmMain menu action mnuFileQuenby",
         [] { frmMain::SetMenuAction(QStringLiteral("mnuFileQuenby"), {}); }},
        {"frmMain menu action mnuToolsTestFullSystem",
         [] { frmMain::SetMenuAction(QStringLiteral("mnuToolsTestFullSystem"), {}); }},
        {"frmMain::Higher().MeasurementWindow",
         withHigher([](frmMain::HigherFloors& h) { h.MeasurementWindow = {}; })},
        {"frmMain::Higher().SaveProtocolAs",
         withHigher([](frmMain::HigherFloors& h) { h.SaveProtocolAs = {}; })},
        {"frmMain::Higher().ProtocolWorkbookClosed",
         withHigher([](frmMain::HigherFloors& h) { h.ProtocolWorkbookClosed = {}; })},
        {"frmMain::Higher().UnloadWindows",
         withHigher([](frmMain::HigherFloors& h) { h.UnloadWindows = {}; })},
        {"frmMain::Higher().OfficeStoppedAnswering",
         withHigher([](frmMain::HigherFloors& h) { h.OfficeStoppedAnswering = {}; })},
        {"frmMain::Higher().RunHoldsInstrument",
         withHigher([](frmMain::HigherFloors& h) { h.RunHoldsInstrument = {}; })},
        {"frmMain::Higher().DownloadInProgress",
         withHigher([](frmMain::HigherFloors& h) { h.DownloadInProgress = {}; })},
        {"frmMain::Higher().Goodbye", withHigher([](frmMain::HigherFloors& h) { h.Goodbye = {}; })},
        {"frmMain::Higher().KeepAlive",
         withHigher([](frmMain::HigherFloors& h) { h.KeepAlive = {}; })},
        {"frmMain::Higher().ConnectedInstrument",
         withHigher([](frmMain::HigherFloors& h) { h.ConnectedInstrument = {}; })},
        {"modMain::Link.StartUnconnected", [] { modMain::Link.StartUnconnected = {}; }},
        {"modMain::Link.ForgetConnection", [] { modMain::Link.ForgetConnection = {}; }},
        {"modExcel::OptionsEditor.NextDataPointer",
         [] { modExcel::OptionsEditor.NextDataPointer = {}; }},
        {"modExcel::OptionsEditor.DataStorageOrientation",
         [] { modExcel::OptionsEditor.DataStorageOrientation = {}; }},
        {"modExcel::MeasurementWindowOwnPlace", [] { modExcel::MeasurementWindowOwnPlace = {}; }},
        {"modQlon::MeasurementWindowSteps.ShowPumpsUnknown",
         [] { modQlon::MeasurementWindowSteps.ShowPumpsUnknown = {}; }},
        {"modQlon::MeasurementWindowSteps.ConnectToAlderaAndShowPumpMaintenance",
         [] { modQlon::MeasurementWindowSteps.ConnectToAlderaAndShowPumpMaintenance = {}; }},
        {"frmNewOptions::MeasurementWindow().cmdStartCancelConfigure",
         [] {
             auto buttons = frmNewOptions::MeasurementWindow();
             buttons.cmdStartCancelConfigure = {};
             frmNewOptions::SetMeasurementWindow(buttons);
         }},
        {"frmNewOptions::MeasurementWindow().EnableOptions",
         [] {
             auto buttons = frmNewOptions::MeasurementWindow();
             buttons.EnableOptions = {};
             frmNewOptions::SetMeasurementWindow(buttons);
         }},
        {"frmLumiTerm::Protocols().ShowStartDialog",
         withProtocols([](auto& p) { p.ShowStartDialog = {}; })},
        {"frmLumiTerm::Protocols().ShowOptionsEditor",
         withProtocols([](auto& p) { p.ShowOptionsEditor = {}; })},
        {"frmLumiTerm::Protocols().JustOneProtocol",
         withProtocols([](auto& p) { p.JustOneProtocol = {}; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refills the slot the previous round emptied; without it the second case would report two
        // names.
        ProgramWiring::Install();
        c.empty();
        // Comparing with a list of one shows both that the slot is named and that no other is.
        EXPECT_EQ(ProgramWiring::EmptyCallPoints(), QStringList{QString::fromLatin1(c.name)});
    }
    // Leaves the wiring whole for tests that run later in the same process.
    ProgramWiring::Install();
}

} // namespace
