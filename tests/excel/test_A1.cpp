/*
 * Checks the translation between Excel's way of writing addresses and formulas and the office's.
 * Addresses are parsed into zero-based columns and rows and formatted back, formulas are converted
 * in both directions, and a syntax check sorts formulas Excel takes from those it does not. The
 * tests are driven by tables of inputs and expected results and share only the sheet size, so they
 * can run in any order.
 */
#include "excel/A1.h"

#include <gtest/gtest.h>

using namespace excel::a1;

namespace {

// The size of the sheet that addresses are checked against; the last cell is XFD1048576.
constexpr int kRows = 1048576;
constexpr int kCols = 16384;

struct ParseCase {
    const char* text;
    const char* book;
    const char* sheet;
    // Zero-based and inclusive at both ends, so B3 is column 1, row 2 for both corners.
    int col1, row1, col2, row2;
    bool wholeColumns, wholeRows;
};

// A whole column runs from row 0 to kRows - 1 and a whole row from column 0 to kCols - 1. Corners
// given the wrong way round are put in order, so C4:A1 gives the same area as A1:C4.
const ParseCase kParseCases[] = {
    {"B3", "", "", 1, 2, 1, 2, false, false},
    {"=$B$3", "", "", 1, 2, 1, 2, false, false},
    {"Sheet1!$B$3", "", "Sheet1", 1, 2, 1, 2, false, false},
    {"'My sheet'!A1:C4", "", "My sheet", 0, 0, 2, 3, false, false},
    {"'It''s'!A1", "", "It's", 0, 0, 0, 0, false, false},
    {"[Book.xls]Sheet1!$B$3", "Book.xls", "Sheet1", 1, 2, 1, 2, false, false},
    {"'[My Book.xls]Sheet 1'!$B$3", "My Book.xls", "Sheet 1", 1, 2, 1, 2, false, false},
    {"$A:$A", "", "", 0, 0, 0, kRows - 1, true, false},
    {"B:D", "", "", 1, 0, 3, kRows - 1, true, false},
    {"$65534:$65534", "", "", 0, 65533, kCols - 1, 65533, false, true},
    {"C4:A1", "", "", 0, 0, 2, 3, false, false},
};

TEST(A1Dialect, ParsesExcelAddresses) {
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.text);
        const auto ref = Parse(QString::fromUtf8(c.text), kRows, kCols);
        // ASSERT, because the checks below read through ref, which must hold a value.
        ASSERT_TRUE(ref.has_value());
        EXPECT_EQ(ref->book, QString::fromUtf8(c.book));
        EXPECT_EQ(ref->sheet, QString::fromUtf8(c.sheet));
        EXPECT_EQ(ref->col1, c.col1);
        EXPECT_EQ(ref->row1, c.row1);
        EXPECT_EQ(ref->col2, c.col2);
        EXPECT_EQ(ref->row2, c.row2);
        EXPECT_EQ(ref->wholeColumns, c.wholeColumns);
        EXPECT_EQ(ref->wholeRows, c.wholeRows);
    }
}

TEST(A1Dialect, RejectsWhatIsNoAddress) {
    // XFE1 and A1048577 lie just one column and one row outside the sheet, and A0 fails because
    // rows count from 1.
    for (const char* text : {"", "Volume", "A0", "1A", "A", "$", "Sheet1!", "A1:B2:C3", "XFE1",
                             "A1048577", "[Book.xls"})
        EXPECT_FALSE(Parse(QString::fromUtf8(text), kRows, kCols).has_value()) << text;
}

TEST(A1Dialect, ColumnsBothWays) {
    // The letters count from 1 in base 26 with no zero digit: XFD is 24*676 + 6*26 + 4 = 16384,
    // less one for the index 16383. The pairs sit on both sides of each change in the number of
    // letters.
    const std::pair<int, const char*> cases[] = {{0, "A"},    {25, "Z"},    {26, "AA"},
                                                 {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
    for (const auto& [index, letters] : cases) {
        EXPECT_EQ(ColumnLetters(index), QString::fromLatin1(letters));
        EXPECT_EQ(ColumnIndex(QString::fromLatin1(letters)), index);
    }
}

TEST(A1Dialect, FormatsAreasAsExcel) {
    EXPECT_EQ(FormatArea(1, 2, 1, 2, false, false, true, true), "$B$3");
    EXPECT_EQ(FormatArea(1, 2, 1, 2, false, false, false, false), "B3");
    // The one case that tells the last two flags apart: the first of them fixes the row, the
    // second the column.
    EXPECT_EQ(FormatArea(1, 2, 1, 2, false, false, true, false), "B$3");
    EXPECT_EQ(FormatArea(0, 0, 2, 3, false, false, true, true), "$A$1:$C$4");
    EXPECT_EQ(FormatArea(0, 0, 0, kRows - 1, true, false, true, true), "$A:$A");
    EXPECT_EQ(FormatArea(0, 65533, kCols - 1, 65533, false, true, true, true), "$65534:$65534");
    EXPECT_EQ(SheetPrefix("", "Sheet1"), "Sheet1!");
    EXPECT_EQ(SheetPrefix("", "My sheet"), "'My sheet'!");
    EXPECT_EQ(SheetPrefix("Book.xls", "Sheet1"), "[Book.xls]Sheet1!");
    EXPECT_EQ(SheetPrefix("My Book.xls", "Sheet1"), "'[My Book.xls]Sheet1'!");
}

TEST(A1Dialect, FormulasToTheOfficeAndBack) {
    // An empty string means the formula's own book, so the book part is dropped; a URL names
    // another book; nullopt means the book is not known.
    const BookResolver books = [](const QString& name) -> std::optional<QString> {
        if (name == "Self.xls")
            return QString();
        if (name == "Other.xls")
            return QStringLiteral("file:///tmp/Other.xls");
        return std::nullopt;
    };
    // Separators change from comma to semicolon only outside quoted text, and sheet names gain a
    // "$". TRUE becomes a call only when it stands alone as a word, so TRUEVALUE and a quoted
    // "TRUE" stay.
    const std::pair<const char*, const char*> cases[] = {
        {"=Sheet1!$B$3", "=$Sheet1.$B$3"},
        {"=SUM(Sheet1!A1:B2,3)", "=SUM($Sheet1.A1:B2;3)"},
        {"='My sheet'!A1*2", "=$'My sheet'.A1*2"},
        {"=[Self.xls]Sheet1!$B$3", "=$Sheet1.$B$3"},
        {"=[Other.xls]Data!$A$1", "='file:///tmp/Other.xls'#$Data.$A$1"},
        {"=IF(A1>0,\"a,b\",\"Sheet1!A1\")", "=IF(A1>0;\"a,b\";\"Sheet1!A1\")"},
        {"=Volume*2", "=Volume*2"},
        {"=SUM(Sheet1!$A:$A)", "=SUM($Sheet1.$A:$A)"},
        {"=LOG10(100)", "=LOG10(100)"},
        // Boolean constants stay Booleans in the office's names.
        {"=TRUE", "=TRUE()"},
        {"=IF(A1,false,True)", "=IF(A1;false();True())"},
        {"=TRUE()", "=TRUE()"},
        {"=\"TRUE\"&TRUEVALUE", "=\"TRUE\"&TRUEVALUE"},
    };
    for (const auto& [excel, office] : cases) {
        EXPECT_EQ(ToOffice(QString::fromUtf8(excel), books), QString::fromUtf8(office)) << excel;
    }
    const auto names = [](const QString& url) {
        return url.endsWith("Other.xls") ? QStringLiteral("Other.xls") : QString();
    };
    const std::pair<const char*, const char*> back[] = {
        {"=$Sheet1.$B$3", "=Sheet1!$B$3"},
        {"=SUM($Sheet1.A1:B2;3)", "=SUM(Sheet1!A1:B2,3)"},
        {"=$'My sheet'.A1*2", "='My sheet'!A1*2"},
        {"='file:///tmp/Other.xls'#$Data.$A$1", "=[Other.xls]Data!$A$1"},
        {"=IF(A1>0;\"a;b\";1)", "=IF(A1>0,\"a;b\",1)"},
        {"=$Sheet1.$A:$A", "=Sheet1!$A:$A"},
        {"=TRUE()", "=TRUE"},
        {"=IF(A1;FALSE( );1)", "=IF(A1,FALSE,1)"},
    };
    for (const auto& [office, excel] : back)
        EXPECT_EQ(ToExcel(QString::fromUtf8(office), names), QString::fromUtf8(excel)) << office;
}

TEST(A1Dialect, WellFormedFormulasAreTheOnesExcelTakes) {
    // Only the form counts, not whether a name exists. A space can be Excel's intersection
    // operator, so "=Plate A" passes as two names while "=Plate 4" below fails, because a number
    // cannot be intersected.
    const char* const good[] = {
        "=25",
        "=-12",
        "=2.5",
        "=1E3",
        "=\"Plate 4\"",
        "=\"say \"\"hi\"\"\"",
        "=TRUE",
        "=#N/A",
        "=Sheet1!$B$3",
        "='My sheet'!$A$1",
        "=[Book.xls]Sheet1!$B$3",
        "=Volume*2",
        "=1/2/2026",
        "=DATE(2026,1,2)+TIME(12,30,0)",
        "=SUM(A1:B2, 3)",
        "=NA()",
        "=IF(A1,,2)",
        "=50%",
        "=A1 <> 3",
        "=$5:$7",
        "=Plate A",
        "=(A1:B2 B1:C3)",
        "= 25 ",
        "=SUM(Sheet1!$A:$A)",
        "={1,2,3}",
    };
    for (const char* f : good)
        EXPECT_TRUE(IsWellFormed(QString::fromUtf8(f))) << f;
    const char* const bad[] = {
        "=Plate 4", "=1 2",    "=Sheet1!$B$3 4", "=",
        "=  ",      "=\"open", "=SUM(1,2",       "=1)",
        "=*2",      "=2*",     "=TRUE 1",        "=\"a\" \"b\"",
        "=(1)(2)",  "=1,2",
    };
    for (const char* f : bad)
        EXPECT_FALSE(IsWellFormed(QString::fromUtf8(f))) << f;
}

} // namespace
