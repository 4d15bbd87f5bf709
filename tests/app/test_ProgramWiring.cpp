#include "app/ProgramWiring.h"
#include "core/modExcel.h"
#include "core/modMain.h"
#include "link/modQlon.h"
#include "protocols/frmNewOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramWiring, StartUpLeavesNoCallPointEmpty) {
    ProgramWiring::Install();
    EXPECT_EQ(ProgramWiring::EmptyCallPoints(), QStringList());
}

// Each call point a lower floor reads, left empty, is named by the check.
TEST(ProgramWiring, TheCheckNamesEveryCallPointLeftEmpty) {
    struct Case {
        const char* name;
        std::function<void()> empty;
    };
    const Case cases[] = {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramWiring::Install();
        c.empty();
        EXPECT_EQ(ProgramWiring::EmptyCallPoints(), QStringList{QString::fromLatin1(c.name)});
    }
    ProgramWiring::Install();
}

} // namespace
