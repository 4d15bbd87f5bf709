// Application.Run: workbook macros under the office's macro security, then
// the program's own library.
#include "support/OfficeFixture.h"

#include <QDir>
#include <QTemporaryDir>

using namespace excel;

namespace {

const char* const kModule = R"(Function Triple(x)
    Triple = x * 3
End Function

Function Source()
    Source = "workbook"
End Function

Sub Mark()
    ThisComponent.Sheets.getByIndex(0).getCellRangeByName("A1").Value = 42
End Sub
)";

class Macros : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        QDir(folder->path()).mkpath("Templates");
        QDir(folder->path()).mkpath("Elsewhere");
        StartOptions options;
        options.display = StartOptions::Display::Headless;
        options.macroFolders = {QStringLiteral(CORVIDA_TEST_DATA)};
        options.trustedFolders = {folder->filePath("Templates")};
        app = new Application(options);
        // One workbook with macros, saved where macros are trusted and where not.
        auto wb = app->Workbooks().Add();
        wb.AddMacroModule("Module1", kModule);
        wb.SaveAs(folder->filePath("Templates/Trusted.ods"));
        wb.SaveCopyAs(folder->filePath("Elsewhere/Untrusted.ods"));
        wb.Close(false);
    }
    static void TearDownTestSuite() {
        app->Quit();
        delete app;
        delete folder;
    }
    void TearDown() override {
        for (long i = app->Workbooks().Count(); i >= 1; --i)
            app->Workbooks().Item(i).Close(false);
    }
    static Application* app;
    static QTemporaryDir* folder;
};

Application* Macros::app = nullptr;
QTemporaryDir* Macros::folder = nullptr;

TEST_F(Macros, TrustedWorkbookMacrosRun) {
    auto wb = app->Workbooks().Open(folder->filePath("Templates/Trusted.ods"));
    EXPECT_EQ(app->Run("Triple", {4}), QVariant(12));
    EXPECT_EQ(app->Run("Module1.Triple", {2}), QVariant(6));
    EXPECT_EQ(app->Run("Trusted.ods!Triple", {1}), QVariant(3));
    app->Run("Mark");
    EXPECT_EQ(wb.Sheets().Item(1).Range("A1").Value(), QVariant(42));
    // The active workbook's macro comes before the program's of the same name.
    EXPECT_EQ(app->Run("Source"), QVariant("workbook"));
}

TEST_F(Macros, TheProgramLibraryServesWhatNoWorkbookHas) {
    EXPECT_EQ(app->Run("Twice", {21}), QVariant(42));
    EXPECT_EQ(app->Run("Source"), QVariant("program library"));
    auto wb = app->Workbooks().Open(folder->filePath("Templates/Trusted.ods"));
    EXPECT_EQ(app->Run("Twice", {5}), QVariant(10));
}

TEST_F(Macros, UntrustedAndUnknownMacrosAreExcelErrors) {
    app->Workbooks().Open(folder->filePath("Elsewhere/Untrusted.ods"));
    for (const char* name :
         {"Triple", "NoSuchMacro", "Untrusted.ods!Twice", "Missing.xls!Triple", ""}) {
        try {
            app->Run(name, {1});
            ADD_FAILURE() << "ran " << name;
        } catch (const ExcelError& e) {
            EXPECT_EQ(e.number(), errApplicationDefined) << name;
            EXPECT_TRUE(e.description().startsWith("Cannot run the macro")) << name;
        }
    }
}

} // namespace
