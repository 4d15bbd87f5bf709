// Application.Run: workbook macros under the office's macro security, then
// the program's own library.
#include "support/OfficeFixture.h"
#include "support/OwnDisplay.h"

#include <QDir>
#include <QTemporaryDir>
#include <tuple>

using namespace excel;

namespace {

// Both saved workbooks carry this module. Source shares its name with a macro of the program
// library, so its result tells which of the two ran. FailsInDocument writes index 7 of an array
// that ends at 1, which stops it with error 9.
const char* const kModule = R"(Function Triple(x)
    Triple = x * 3
End Function

Function Source()
    Source = "workbook"
End Function

Sub Mark()
    ThisComponent.Sheets.getByIndex(0).getCellRangeByName("A1").Value = 42
End Sub

Function TripleIntoC1()
    Dim sheet As Object
    sheet = ThisComponent.Sheets.getByIndex(0)
    TripleIntoC1 = sheet.getCellRangeByName("A1").Value
    sheet.getCellRangeByName("C1").Value = TripleIntoC1 * 3
End Function

Sub FailsInDocument()
    Dim a(1) As Integer
    a(7) = 1
End Sub
)";

// The tests share one Application and one temporary folder, built once for the suite because
// starting an office is slow. What must not be shared is open workbooks: Run without a workbook
// name depends on which are open and active, so TearDown closes them after each test.
class Macros : public ::testing::Test {
protected:
    // The two subfolders must exist before the saves below write into them. Only Templates is
    // listed in trustedFolders.
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        QDir(folder->path()).mkpath("Templates");
        QDir(folder->path()).mkpath("Elsewhere");
        StartOptions options = testsupport::HeadlessOfficeOptions();
        options.macroFolders = {QStringLiteral(CORVIDA_TEST_DATA)};
        options.trustedFolders = {folder->filePath("Templates")};
        app = new Application(options);
        // One workbook with macros, saved where macros are trusted and where not.
        auto wb = app->Workbooks().Add();
        wb.AddMacroModule("Module1", kModule);
        wb.SaveAs(folder->filePath("Templates/Trusted.ods"));
        // A copy of the same workbook, so the folder is the only thing that can make its macros
        // behave differently from those of Trusted.ods.
        wb.SaveCopyAs(folder->filePath("Elsewhere/Untrusted.ods"));
        wb.Close(false);
    }
    // The folder goes last: QTemporaryDir deletes its directory when destroyed, and the office may
    // hold files there until it has quit.
    static void TearDownTestSuite() {
        app->Quit();
        delete app;
        delete folder;
    }
    void TearDown() override {
        // Counts down because closing a workbook shifts the indexes after it. With two open it
        // closes 2, then 1; counting up would close 1 and then ask for a second that is no longer
        // there.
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
    // The part before "!" picks an open workbook by its file name, the part after it the macro.
    EXPECT_EQ(app->Run("Trusted.ods!Triple", {1}), QVariant(3));
    app->Run("Mark");
    EXPECT_EQ(wb.Sheets().Item(1).Range("A1").Value(), QVariant(42));
    // The active workbook's macro comes before the program's of the same name.
    EXPECT_EQ(app->Run("Source"), QVariant("workbook"));
}

TEST_F(Macros, TheProgramLibraryServesWhatNoWorkbookHas) {
    EXPECT_EQ(app->Run("Twice", {21}), QVariant(42));
    // With no workbook open the library's Source answers; the test above gets "workbook" from the
    // same call once Trusted.ods is open.
    EXPECT_EQ(app->Run("Source"), QVariant("program library"));
    auto wb = app->Workbooks().Open(folder->filePath("Templates/Trusted.ods"));
    EXPECT_EQ(app->Run("Twice", {5}), QVariant(10));
}

TEST_F(Macros, UntrustedAndUnknownMacrosAreExcelErrors) {
    app->Workbooks().Open(folder->filePath("Elsewhere/Untrusted.ods"));
    // Triple is there but its folder is not trusted, and Missing.xls is not open.
    // Untrusted.ods!Twice must fail although the library has a Twice: a workbook prefix rules the
    // library out.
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

// DoubleIntoB1 returns A1 of the active workbook and writes twice that into its B1: 21 gives 42 in
// the first, 5 gives 10 in the second.
TEST_F(Macros, LibraryMacrosWorkOnTheActiveWorkbook) {
    auto first = app->Workbooks().Add();
    auto second = app->Workbooks().Add();
    first.Sheets().Item(1).Range("A1").SetValue(21);
    second.Sheets().Item(1).Range("A1").SetValue(5);
    for (const auto& [active, other, read] :
         {std::tuple{first, second, 21}, std::tuple{second, first, 5}}) {
        SCOPED_TRACE(active.Name().toStdString());
        active.Activate();
        // In the second round this workbook's B1 still holds 42 from the first round, which would
        // fail the emptiness check below.
        other.Sheets().Item(1).Range("B1").ClearContents();
        EXPECT_EQ(app->Run("DoubleIntoB1").toInt(), read);
        const QVariant written = active.Sheets().Item(1).Range("B1").Value();
        // Checked on its own because toInt() would also convert a floating-point number or a text.
        EXPECT_EQ(written.typeId(), QMetaType::Int);
        EXPECT_EQ(written.toInt(), 2 * read);
        EXPECT_TRUE(IsEmpty(other.Sheets().Item(1).Range("B1").Value()));
    }
}

TEST_F(Macros, WorkbookMacrosWorkOnTheirWorkbook) {
    auto trusted = app->Workbooks().Open(folder->filePath("Templates/Trusted.ods"));
    // Running a macro leaves no trace in the workbook: no change to save.
    EXPECT_EQ(app->Run("Triple", {4}).toInt(), 12);
    // Must come before the SetValue calls below, which change the workbook themselves.
    EXPECT_TRUE(trusted.Saved());
    auto other = app->Workbooks().Add();
    // Different values show which workbook the macro read: 7 here leads to 21 in C1, while the
    // other one would give 100 and 300.
    trusted.Sheets().Item(1).Range("A1").SetValue(7);
    other.Sheets().Item(1).Range("A1").SetValue(100);

    trusted.Activate();
    EXPECT_EQ(app->Run("TripleIntoC1").toInt(), 7);
    EXPECT_EQ(trusted.Sheets().Item(1).Range("C1").Value(), QVariant(21));
    // Named with its workbook, it works on that workbook, active or not.
    other.Activate();
    // C1 holds 21 from the run above; left there, it would hide a second run that wrote nothing.
    trusted.Sheets().Item(1).Range("C1").ClearContents();
    EXPECT_EQ(app->Run("Trusted.ods!Module1.TripleIntoC1").toInt(), 7);
    EXPECT_EQ(trusted.Sheets().Item(1).Range("C1").Value(), QVariant(21));
    EXPECT_TRUE(IsEmpty(other.Sheets().Item(1).Range("C1").Value()));
}

TEST_F(Macros, AReadOnlyWorkbooksMacrosRun) {
    // The third argument opens the workbook read-only; the empty QVariant leaves the second one
    // unset.
    auto wb = app->Workbooks().Open(folder->filePath("Templates/Trusted.ods"), QVariant(), true);
    EXPECT_EQ(app->Run("Triple", {5}), QVariant(15));
    EXPECT_THROW(app->Run("FailsInDocument"), ExcelError);
    EXPECT_TRUE(wb.Saved());
}

TEST_F(Macros, AMacroThatStopsRaisesItsErrorAndTheOfficeServesOn) {
    app->Workbooks().Open(folder->filePath("Templates/Trusted.ods"));
    for (const char* name : {"FailsInside", "FailsInDocument", "Trusted.ods!FailsInDocument"}) {
        SCOPED_TRACE(name);
        try {
            app->Run(name);
            ADD_FAILURE() << "no error";
        } catch (const ExcelError& e) {
            EXPECT_EQ(e.number(), 9); // subscript out of range, as the macro stopped
            // The description carries the name as the caller gave it, so the last case expects the
            // "Trusted.ods!" prefix too.
            EXPECT_TRUE(e.description().contains(QLatin1String(name)))
                << e.description().toStdString();
        }
    }
    EXPECT_EQ(app->Run("Twice", {4}), QVariant(8));
    EXPECT_EQ(app->Run("Triple", {4}), QVariant(12));
}

// With a display the office activates windows itself: a macro still works on
// the workbook the program made active. Runs on the binary's own display.
const bool display = testsupport::UseOwnDisplay();

TEST(MacrosWithADisplay, LibraryMacrosWorkOnTheActiveWorkbook) {
    NEED_OWN_DISPLAY();
    StartOptions options;
    options.display = StartOptions::Display::Visible;
    options.macroFolders = {QStringLiteral(CORVIDA_TEST_DATA)};
    options.startTimeout = std::chrono::minutes(3);
    Application office(options);
    office.SetVisible(true);
    auto first = office.Workbooks().Add();
    auto second = office.Workbooks().Add();
    first.Sheets().Item(1).Range("A1").SetValue(21);
    second.Sheets().Item(1).Range("A1").SetValue(5);
    // The third round returns to the first workbook, whose B1 the second round cleared, so its 42
    // has to be written anew.
    for (const auto& [active, other, read] :
         {std::tuple{first, second, 21}, std::tuple{second, first, 5},
          std::tuple{first, second, 21}}) {
        SCOPED_TRACE(active.Name().toStdString());
        active.Activate();
        other.Sheets().Item(1).Range("B1").ClearContents();
        EXPECT_EQ(office.Run("DoubleIntoB1").toInt(), read);
        EXPECT_EQ(active.Sheets().Item(1).Range("B1").Value(), QVariant(2 * read));
        EXPECT_TRUE(IsEmpty(other.Sheets().Item(1).Range("B1").Value()));
    }
    EXPECT_THROW(office.Run("FailsInside"), ExcelError);
    first.Close(false);
    second.Close(false);
    office.Quit();
}

} // namespace
