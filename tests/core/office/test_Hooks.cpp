// Workbook hooks: the macro a workbook name holds runs at the end of a run
// and of the microplate; a hook that is missing or fails does nothing.
#include "core/modExcel.h"
#include "excel/Application.h"
#include "excel/ExcelError.h"
#include "support/OfficeFixture.h"
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

namespace {

using testsupport::ScriptedDialogs;

// Hooks name macros of the program's own library; this suite's office loads
// the tests' library (office/data/HookMacros.bas) as that library.
class Hooks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        excel::StartOptions options = testsupport::HeadlessOfficeOptions();
        options.macroFolders = {QStringLiteral(CORE_OFFICE_TEST_DATA)};
        office = new excel::Application(options);
    }
    static void TearDownTestSuite() {
        // An office that did not start has failed the suite already.
        if (!office)
            return;
        office->Quit();
        delete office;
        office = nullptr;
    }
    void SetUp() override {
        wb = office->Workbooks().Add();
        sheet = wb.Sheets().Item(1);
        sheet.SetName("Sheet1");
        wb.Names().Add("Temp", "=Sheet1!$Z$1");
        office->Run("ResetHookCounts");
        modExcel::ExcelApp = office;
    }
    void TearDown() override {
        modExcel::ExcelApp = nullptr;
        for (long i = office->Workbooks().Count(); i >= 1; --i)
            office->Workbooks().Item(i).Close(false);
    }
    // Runs of the end-of-run hook times 100 plus runs of the end-of-microplate hook.
    int hookCounts() { return office->Run("HookCounts").toInt(); }

    static excel::Application* office;
    excel::Workbook wb;
    excel::Worksheet sheet;
};

excel::Application* Hooks::office = nullptr;

TEST_F(Hooks, TheMacroNamedInACellOrAsAConstantRuns) {
    sheet.Range("$C$1").SetValue(QStringLiteral("MarkEndOfRun"));
    wb.Names().Add("AtEndOfRun", "=Sheet1!$C$1");
    wb.Names().Add("AtEndOfMicroplate", "=\"MarkEndOfMicroplate\"");
    ScriptedDialogs dialogs;
    modExcel::RunNamedHook("AtEndOfRun");
    EXPECT_EQ(hookCounts(), 100);
    modExcel::RunNamedHook("AtEndOfRun");
    EXPECT_EQ(hookCounts(), 200);
    modExcel::RunNamedHook("AtEndOfMicroplate");
    EXPECT_EQ(hookCounts(), 201);
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(Hooks, MissingNamesEmptyCellsAndFailingOrUnknownMacrosPassSilently) {
    sheet.Range("$C$1").SetValue(QStringLiteral("NoSuchMacro"));
    wb.Names().Add("NamesUnknown", "=Sheet1!$C$1");
    wb.Names().Add("NamesEmptyCell", "=Sheet1!$C$2");
    wb.Names().Add("NamesFailing", "=\"Failing\"");
    ScriptedDialogs dialogs; // any box fails the test
    // The failing macro does fail: the hook clears its error.
    EXPECT_THROW(office->Run("Failing"), excel::ExcelError);
    for (const char* hook : {"AtEndOfRun", "NamesUnknown", "NamesEmptyCell", "NamesFailing"})
        EXPECT_NO_THROW(modExcel::RunNamedHook(hook)) << hook;
    EXPECT_EQ(hookCounts(), 0);
    // The office goes on serving after a failing macro.
    wb.Names().Add("AtEndOfRun", "=\"MarkEndOfRun\"");
    modExcel::RunNamedHook("AtEndOfRun");
    EXPECT_EQ(hookCounts(), 100);
}

TEST_F(Hooks, AHookWorksOnTheActiveWorkbook) {
    auto other = office->Workbooks().Add();
    other.Sheets().Item(1).Range("$B$1").SetValue(500);
    wb.Activate();
    sheet.Range("$B$1").SetValue(96);
    wb.Names().Add("AtEndOfMicroplate", "=\"NoteNextPlate\"");
    ScriptedDialogs dialogs;
    modExcel::RunNamedHook("AtEndOfMicroplate");
    EXPECT_EQ(sheet.Range("$B$2").Value(), QVariant(97));
    EXPECT_TRUE(other.Sheets().Item(1).Range("$B$2").Value().isNull());
    EXPECT_TRUE(dialogs.boxes().empty());
}

} // namespace
