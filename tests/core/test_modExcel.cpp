// What the Excel gateway decides without an office: addresses, the well
// layout from the options editor, the pointer labels it reads, and the
// arithmetic of laying workbook windows out below the measurement window.
#include "core/modExcel.h"
#include "protocols/frmNewOptions.h"
#include "run/frmLumiTerm.h"

#include <gtest/gtest.h>

namespace {

// The cut runs from the first "[" to the first "]" after it, both included. In "[A.xls]B[C]D" that
// removes "[A.xls]" and leaves "[C]" alone; quotes around the name stay where they are.
TEST(StripBracketedPart, DropsTheFirstBracketedPart) {
    struct Case {
        const char* text;
        const char* stripped;
    };
    const Case cases[] = {
        {"[Protocol.xls]Sheet1!$B$3", "Sheet1!$B$3"},
        {"Sheet1!$B$3", "Sheet1!$B$3"}, // nothing to strip
        {"'[My Protocol.xls]Data 1'!$A$1", "'Data 1'!$A$1"},
        {"[A.xls]B[C]D", "B[C]D"}, // only the first
        {"", ""},
        {"Sheet1[!$A$1", "Sheet1"}, // no closing bracket: the rest goes
    };
    for (const Case& c : cases)
        EXPECT_EQ(modExcel::StripBracketedPart(QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.stripped))
            << c.text;
}

// modExcel reads its settings from the one shared frmNewOptions instance, the same one editor()
// returns. Unloading it after each test keeps label and orientation texts from reaching the next
// test.
class OptionsEditorTest : public ::testing::Test {
protected:
    void TearDown() override { frmNewOptions::Unload(); }
    frmNewOptions& editor() { return frmNewOptions::Instance(); }
};

TEST_F(OptionsEditorTest, ReadingTheOrientationCreatesTheEditorWithoutShowingIt) {
    // An earlier test may have left an editor behind, and then IsLoaded() would be true before
    // SetTraversalOrder() had done anything.
    frmNewOptions::Unload();
    ASSERT_FALSE(frmNewOptions::IsLoaded());
    modExcel::SetTraversalOrder();
    EXPECT_TRUE(frmNewOptions::IsLoaded());
    EXPECT_FALSE(editor().isVisible());
}

// Just the exact texts "D" and "H" set the steps. Lower case, a leading blank, a longer text or an
// empty one leaves all four as they were.
TEST_F(OptionsEditorTest, TraversalOrderFollowsTheOrientationLetter) {
    struct Steps {
        // The row step leads to the next well in the same plate row, the column step to the same
        // well one plate row down, each as sheet rows and sheet columns. With "H" the steps are 1
        // and 12 columns, so the last well of the 8 x 12 plate lies 7 * 12 + 11 = 95 columns right
        // of A1.
        std::int16_t rowStepRow, rowStepColumn, columnStepRow, columnStepColumn;
        bool operator==(const Steps&) const = default;
    };
    const auto current = [] {
        return Steps{modExcel::WellRowStepRow, modExcel::WellRowStepColumn,
                     modExcel::WellColumnStepRow, modExcel::WellColumnStepColumn};
    };
    // 7 is a step neither orientation uses, so finding it afterwards proves that nothing was
    // written.
    const Steps untouched{7, 7, 7, 7};
    struct Case {
        const char* text;
        Steps steps;
    };
    const Case cases[] = {
        {"D", {0, 1, 1, 0}},  // 8 x 12 block: B1 one row below A1
        {"H", {0, 1, 0, 12}}, // one row of 96: B1 twelve columns right of A1
        {"d", untouched},     {"h", untouched},  {"", untouched},
        {" D", untouched},    {"DH", untouched}, {"V", untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Refilled for each case, or the steps set by "D" or "H" would still stand when the next
        // text is tried.
        modExcel::WellRowStepRow = modExcel::WellRowStepColumn = 7;
        modExcel::WellColumnStepRow = modExcel::WellColumnStepColumn = 7;
        editor().txtDataStorageOrientation->setText(QString::fromUtf8(c.text));
        modExcel::SetTraversalOrder();
        EXPECT_TRUE(current() == c.steps);
    }
}

// Groups 1, 2 and 3 select the Data1 label of the pre-injection, first and second post-injection
// pointers. Any other number tried, negative included, gives an empty address and not an error.
TEST_F(OptionsEditorTest, FirstDataAddressOfAGivenGroupIsItsPointerLabel) {
    editor().lblNextPreInjectionData1->setText("Data!$B$5");
    editor().lblNextPostInjection1Data1->setText("Data!$B$20");
    editor().lblNextPostInjection2Data1->setText("Data!$B$35");
    // Same-named labels of the other pointers must not be taken instead.
    editor().lblNextPreInjectionTime1->setText("Data!$Z$1");
    editor().lblNextPostInjection1Data2->setText("Data!$Z$2");
    struct Case {
        std::int16_t group;
        const char* address;
    };
    const Case cases[] = {{1, "Data!$B$5"}, {2, "Data!$B$20"}, {3, "Data!$B$35"},
                          {4, ""},          {7, ""},           {-1, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(modExcel::FirstDataAddress(c.group), QString::fromUtf8(c.address)) << c.group;
}

// The order counts as well as the names: pre-injection, then post-injection 1 and 2, and within
// each Data1, Time1, Data2, Time2.
TEST_F(OptionsEditorTest, TheTwelvePointerLabelsAreNamedAfterTheirWorkbookNames) {
    QStringList names;
    for (QLabel* label : editor().DataStoragePointerLabels())
        names << label->objectName();
    const QStringList expected = {
        "lblNextPreInjectionData1",   "lblNextPreInjectionTime1",   "lblNextPreInjectionData2",
        "lblNextPreInjectionTime2",   "lblNextPostInjection1Data1", "lblNextPostInjection1Time1",
        "lblNextPostInjection1Data2", "lblNextPostInjection1Time2", "lblNextPostInjection2Data1",
        "lblNextPostInjection2Time1", "lblNextPostInjection2Data2", "lblNextPostInjection2Time2"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(editor().txtDataStorageOrientation->objectName(), "txtDataStorageOrientation");
}

// The top is the window's bottom plus 5, and the width is the screen less 5. In the first case 300
// gives top 305, width 1915 and height 1080 - 305 - 15 = 760. A bottom of 535 gives top 540, just
// half of 1080, which still stays below the window but gets the height 540 instead of 525. At 700
// the top would be 705, past the middle, so the workbook goes to the top of the screen.
TEST(BesideMeasurementWindow, LaysTheWorkbookOutBelowTheMeasurementWindow) {
    struct Case {
        const char* what;
        modExcel::MeasurementWindowPlace place;
        modExcel::PixelRectangle pixels;
    };
    const Case cases[] = {
        {"below the window", {300, 1920, 1080}, {5, 305, 1915, 760}},
        {"window below the middle: half the screen, at the top",
         {700, 1920, 1080},
         {5, 5, 1915, 540}},
        {"exactly at the middle", {535, 1920, 1080}, {5, 540, 1915, 540}},
        {"narrow screen: at least 200 wide", {100, 150, 600}, {5, 105, 200, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = modExcel::BesideMeasurementWindow(c.place);
        EXPECT_DOUBLE_EQ(r.left, c.pixels.left);
        EXPECT_DOUBLE_EQ(r.top, c.pixels.top);
        EXPECT_DOUBLE_EQ(r.width, c.pixels.width);
        EXPECT_DOUBLE_EQ(r.height, c.pixels.height);
    }
}

// Text is compared character by character, so "9.0" counts as above "15" because "9" sorts after
// "1". "15.0" is above "15" for being longer, and the empty text sorts before everything.
TEST(ExcelVersion, ComparedAsTextWithFifteen) {
    struct Case {
        const char* version;
        bool oneWindowPerWorkbook;
    };
    const Case cases[] = {{"16.0", true},  {"15.0", true}, {"15", true}, {"14.0", false},
                          {"12.0", false}, {"9.0", true},  {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(modExcel::OneWindowPerWorkbook(QString::fromUtf8(c.version)),
                  c.oneWindowPerWorkbook)
            << c.version;
}

TEST(MeasurementWindowPlace, ComesFromTheMeasurementWindowCreatedHidden) {
    frmLumiTerm::Unload();
    // An empty source makes CurrentMeasurementWindowPlace() ask the real window, whatever an
    // earlier test had set.
    modExcel::SetMeasurementWindowPlaceSource({});
    frmLumiTerm::Instance().setGeometry(40, 60, 500, 240);
    const auto place = modExcel::CurrentMeasurementWindowPlace();
    // Asking for the place must not bring the measurement window up.
    EXPECT_FALSE(frmLumiTerm::Instance().isVisible());
    const auto rect = frmLumiTerm::Instance().WindowRect();
    EXPECT_EQ(place.bottom, rect.bottom);
    // The rectangle includes the window frame, so its height is that of frameGeometry() and not
    // the 240 given to setGeometry().
    EXPECT_EQ(rect.bottom, rect.top + frmLumiTerm::Instance().frameGeometry().height());
    const QSize screen = frmLumiTerm::Instance().Screen()->geometry().size();
    EXPECT_EQ(place.screenWidth, screen.width());
    EXPECT_EQ(place.screenHeight, screen.height());

    // A source of one's own replaces the window: the bottom is now 300, wherever frmLumiTerm
    // stands.
    modExcel::SetMeasurementWindowPlaceSource([] {
        return modExcel::MeasurementWindowPlace{300, 1920, 1080};
    });
    EXPECT_EQ(modExcel::CurrentMeasurementWindowPlace().bottom, 300);
    // The source outlives the test, so it is removed here; otherwise later callers would go on
    // getting 300.
    modExcel::SetMeasurementWindowPlaceSource({});
    frmLumiTerm::Unload();
}

} // namespace
