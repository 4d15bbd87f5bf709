// Ranges: addresses, values, moving about, copying, formats.
#include "support/OfficeFixture.h"

#include <QDateTime>

using namespace excel;

namespace {

// Writes cells through the excel layer and reads them back, holding the results against what Excel
// itself gives for addresses, value types, formulas, movement, copying and fills. SetUp opens a
// new workbook before each test and keeps its first sheet, so a test can use fixed cells without
// clearing them. Several tests are tables of cases run in one loop, with a trace naming the case
// that failed. Where a file format matters, the workbook is saved, closed and opened again, and
// from then on only the reopened workbook may be used, since wb and sheet belong to the closed
// one.
class Ranges : public testsupport::OfficeTest {
protected:
    void SetUp() override {
        wb = NewWorkbook();
        sheet = wb.Sheets().Item(1);
    }
    Workbook wb;
    Worksheet sheet;
};

TEST_F(Ranges, AddressesInExcelsDialect) {
    // The save gives the workbook the name Book.xls, which the external addresses print in
    // brackets and by which "[Book.xls]Sheet1!$B$3" is found.
    wb.SaveAs(TempPath("Book.xls"));
    // The cases without a sheet name still expect Sheet1, so adding a sheet must not make it the
    // active one.
    wb.Sheets().Add("Data sheet");
    struct Case {
        const char* address;
        const char* local;
        const char* external;
    };
    // Input is accepted relative, in lower case or qualified, but the answer is in one form: "b3"
    // gives "$B$3". A sheet name with a space has its quotes around workbook and sheet together,
    // and whole columns and rows keep their short form instead of becoming a block of cells.
    const Case cases[] = {
        {"$B$3", "$B$3", "[Book.xls]Sheet1!$B$3"},
        {"b3", "$B$3", "[Book.xls]Sheet1!$B$3"},
        {"Sheet1!$B$3:$C$4", "$B$3:$C$4", "[Book.xls]Sheet1!$B$3:$C$4"},
        {"[Book.xls]Sheet1!$B$3", "$B$3", "[Book.xls]Sheet1!$B$3"},
        {"'Data sheet'!A1", "$A$1", "'[Book.xls]Data sheet'!$A$1"},
        {"$A:$A", "$A:$A", "[Book.xls]Sheet1!$A:$A"},
        {"$65534:$65534", "$65534:$65534", "[Book.xls]Sheet1!$65534:$65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto r = app().Range(c.address);
        EXPECT_EQ(r.Address(), c.local);
        // The third argument asks for the external form, with workbook and sheet in front; the
        // first two keep the dollar signs, which the call with two false arguments below drops.
        EXPECT_EQ(r.Address(true, true, true), c.external);
    }
    EXPECT_EQ(app().Range("$B$3").Address(false, false), "B3");
    EXPECT_EQ(app().Range("$65534:$65534").Row(), 65534);
    // Each address fails for its own reason: a workbook that is not open, a sheet that does not
    // exist, a name not defined, and row 0, where rows count from 1.
    for (const char* bad : {"[Other.xls]Sheet1!A1", "NoSheet!A1", "NoName", "A0"})
        EXPECT_THROW(app().Range(bad), ExcelError) << bad;
}

TEST_F(Ranges, ValuesKeepTheirTypes) {
    const QDateTime date(QDate(2024, 3, 15), QTime(13, 30));
    struct Case {
        const char* cell;
        QVariant written;
        QVariant read;
    };
    // Several types come back changed on purpose. A short reads as int and a float as double, 3.0
    // reads as the int 3, but 1e10 stays a double because it does not fit an int. Empty text
    // leaves the cell Empty, not holding a text of no length.
    const Case cases[] = {
        {"A1", QVariant(42), QVariant(42)},
        {"A2", QVariant::fromValue<short>(7), QVariant(7)},
        {"A3", QVariant(2.5), QVariant(2.5)},
        {"A4", QVariant(1.5f), QVariant(1.5)},
        {"A5", QVariant(3.0), QVariant(3)}, // whole numbers read as integers
        {"A6", QVariant(1e10), QVariant(1e10)},
        {"A7", QVariant("text, with comma"), QVariant("text, with comma")},
        {"A8", QVariant(true), QVariant(true)},
        {"A9", QVariant(false), QVariant(false)},
        {"A10", QVariant(date), QVariant(date)},
        {"A11", QVariant(), QVariant()},
        {"A12", QVariant("12"), QVariant(12)}, // as if typed
        {"A13", QVariant(""), QVariant()},
        {"A14", CVErr(xlErrNA), CVErr(xlErrNA)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        sheet.Range(c.cell).SetValue(c.written);
        const QVariant v = sheet.Range(c.cell).Value();
        // The type is compared apart from the value because QVariant finds an int 3 and a double
        // 3.0 equal, so a number of the wrong type would pass the second check alone.
        EXPECT_EQ(v.typeId(), c.read.typeId()) << v.typeName();
        // An error value is compared by the code inside its CellError, not by the equality of the
        // variants.
        if (IsError(c.read))
            EXPECT_EQ(v.value<CellError>().code, c.read.value<CellError>().code);
        else
            EXPECT_EQ(v, c.read);
    }
    // A number written over a Boolean is a number again.
    sheet.Range("A8").SetValue(5);
    EXPECT_EQ(sheet.Range("A8").Value(), QVariant(5));
}

// Texts typed into cells become what Excel makes of them, in single cells
// and in blocks, and every type comes back the same after .xls save and
// reload.
TEST_F(Ranges, TypedTextsAndValuesKeepTheirTypeInCellsBlocksAndXls) {
    // "1/2" names no year and takes the current one, so the expected date is built from today's
    // year. The month comes first: it is 2 January.
    const int year = QDate::currentDate().year();
    const QDateTime when(QDate(2026, 1, 2), QTime(12, 30));
    struct Case {
        QVariant written;
        QVariant read;
    };
    // A time alone falls on 30 December 1899, the day that serial number 0 stands for, so "12:30"
    // reads as that date at 12:30. "#N/A" becomes an error value, while "#1" only begins like one
    // and stays text.
    const Case cases[] = {
        {QVariant("TRUE"), QVariant(true)},
        {QVariant("false"), QVariant(false)},
        {QVariant("1/2"), QVariant(QDateTime(QDate(year, 1, 2), QTime(0, 0)))},
        {QVariant("12:30"), QVariant(QDateTime(QDate(1899, 12, 30), QTime(12, 30)))},
        {QVariant("1/2/2026 12:30"), QVariant(when)},
        {QVariant("2026-01-02"), QVariant(QDateTime(QDate(2026, 1, 2), QTime(0, 0)))},
        {QVariant("#N/A"), CVErr(xlErrNA)},
        {QVariant("#DIV/0!"), CVErr(xlErrDiv0)},
        {QVariant("Plate 4"), QVariant("Plate 4")},
        {QVariant("#1"), QVariant("#1")},
        {QVariant("12"), QVariant(12)},
        {QVariant("2.5"), QVariant(2.5)},
        {QVariant(true), QVariant(true)},
        {QVariant(when), QVariant(when)},
        {CVErr(xlErrNA), CVErr(xlErrNA)},
        {QVariant(7), QVariant(7)},
    };
    const int n = static_cast<int>(std::size(cases));
    auto same = [](const QVariant& v, const QVariant& expected) {
        EXPECT_EQ(v.typeId(), expected.typeId())
            << v.typeName() << " " << v.toString().toStdString();
        if (IsError(expected))
            EXPECT_EQ(v.value<CellError>().code, expected.value<CellError>().code);
        else
            EXPECT_EQ(v, expected);
    };
    // Column A cell by cell, column B as one block.
    QVariantList column;
    // Every value goes into a list of its own, so the finished column is n rows of one cell, the
    // shape that the range B1:Bn takes.
    for (int i = 0; i < n; ++i) {
        sheet.Range(QStringLiteral("A%1").arg(i + 1)).SetValue(cases[i].written);
        column.push_back(QVariantList{cases[i].written});
    }
    sheet.Range(QStringLiteral("B1:B%1").arg(n)).SetValue(column);
    // Reads each case three ways: the cell in column A alone, the same cell out of the block, and
    // its neighbour in column B that was written as a block. The sheet is a parameter so that the
    // same checks run on the live sheet and on the reopened ones.
    auto check = [&](Worksheet s) {
        const QVariantList block = s.Range(QStringLiteral("A1:B%1").arg(n)).Value().toList();
        // A wrong row count ends the lambda here, before block[i] could be read past its end.
        ASSERT_EQ(block.size(), n);
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(cases[i].written.toString().toStdString() + " in row " +
                         std::to_string(i + 1));
            same(s.Range(QStringLiteral("A%1").arg(i + 1)).Value(), cases[i].read);
            same(block[i].toList().value(0), cases[i].read);
            same(block[i].toList().value(1), cases[i].read);
        }
    };
    check(sheet);
    const QString path = TempPath("Types.xls");
    wb.SaveAs(path);
    // The file is already written, so closing without saving loses nothing, and the next Open has
    // to read the values from disk.
    wb.Close(false);
    SCOPED_TRACE("after .xls save and reload");
    auto reopened = app().Workbooks().Open(path);
    EXPECT_TRUE(reopened.Saved()); // opening changes nothing to save
    check(reopened.Sheets().Item(1));
    reopened.Close(false);
    SCOPED_TRACE("opened read-only");
    // The third argument opens the file read-only; the empty second one leaves that argument
    // unset. Types have to come back the same in this mode too.
    check(app().Workbooks().Open(path, QVariant(), true).Sheets().Item(1));
}

TEST_F(Ranges, AFormulaGetsTheTypeOfWhatItGives) {
    sheet.Range("B1").SetValue(true);
    sheet.Range("B2").SetValue(QDateTime(QDate(2026, 1, 2), QTime(0, 0)));
    // One cell receives formulas one after the other, as the scratch cell
    // of named variables does.
    const std::pair<const char*, QMetaType::Type> cases[] = {
        {"=B2", QMetaType::QDateTime},  {"=25", QMetaType::Int},
        {"=B1", QMetaType::Bool},       {"=2.5", QMetaType::Double},
        {"=TRUE", QMetaType::Bool},     {"=NOW()", QMetaType::QDateTime},
        {"=\"x\"", QMetaType::QString}, {"=1=1", QMetaType::Bool},
        {"=7", QMetaType::Int},
    };
    // C1 is used again for each formula, so the order of the table matters: "=25" follows a date
    // and "=7" follows a Boolean, and neither may keep the type of the formula before it. Only
    // types are compared, since the value of NOW() changes.
    for (const auto& [formula, type] : cases) {
        SCOPED_TRACE(formula);
        sheet.Range("C1").SetValue(QString::fromLatin1(formula));
        EXPECT_EQ(sheet.Range("C1").Value().typeId(), type);
    }
}

TEST_F(Ranges, FormulasSpeakExcelsDialect) {
    wb.Sheets().Add("Other");
    wb.Sheets().Item("Other").Range("B2").SetValue(4);
    // The formulas build on each other: A1 is 4*2 = 8, A2 is 8+4+1 = 13, and A3 gives "big"
    // because 8 is over 5. They go in through both SetValue and SetFormula, and Formula has to
    // return the text as written, with "!" after the sheet and commas between arguments.
    sheet.Range("A1").SetValue("=Other!$B$2*2");
    sheet.Range("A2").SetFormula("=SUM(A1,Other!B2,1)");
    sheet.Range("A3").SetValue("=IF(A1>5,\"big\",\"small\")");
    sheet.Range("A4").SetValue("=1/0");
    EXPECT_EQ(sheet.Range("A1").Value(), QVariant(8));
    EXPECT_EQ(sheet.Range("A1").Formula(), QVariant("=Other!$B$2*2"));
    EXPECT_EQ(sheet.Range("A2").Value(), QVariant(13));
    EXPECT_EQ(sheet.Range("A2").Formula(), QVariant("=SUM(A1,Other!B2,1)"));
    EXPECT_EQ(sheet.Range("A3").Value(), QVariant("big"));
    EXPECT_EQ(sheet.Range("A4").Value().value<CellError>().code, xlErrDiv0);
    EXPECT_EQ(sheet.Range("A4").Text(), "#DIV/0!");
    sheet.Range("A5").SetValue(QVariant("=\"\""));
    EXPECT_EQ(sheet.Range("A5").Value(), QVariant("")); // empty text, not Empty
}

TEST_F(Ranges, BlocksReadAndWriteAsArrays) {
    // A block is a list of rows, each a list of cells. The empty variant in the second row must
    // come back as Empty, and the mixed types must survive, for the whole block to compare equal.
    const QVariantList block{QVariantList{1, "a", 2.5}, QVariantList{QVariant(), true, -3}};
    sheet.Range("B2:D3").SetValue(block);
    EXPECT_EQ(sheet.Range("B2:D3").Value(), QVariant(block));
    EXPECT_EQ(sheet.Range("B2:D3").Count(), 6);
    // One value for every cell.
    sheet.Range("F1:G2").SetValue(0);
    EXPECT_EQ(sheet.Range("F1:G2").Value(),
              QVariant(QVariantList{QVariantList{0, 0}, QVariantList{0, 0}}));
    // A column through Transpose, as the kinetic block is written.
    const QVariant column = WorksheetFunction::Transpose(QVariantList{1, 2, 3});
    // Transpose turns the flat list 1, 2, 3 into three rows of one cell each, which fits H1:H3.
    sheet.Range("H1:H3").SetValue(column);
    EXPECT_EQ(sheet.Range("H3").Value(), QVariant(3));
    // Transposing the column back gives one row inside an outer list, not the flat list it started
    // from, so a caller has to take the first row before the values.
    EXPECT_EQ(WorksheetFunction::Transpose(sheet.Range("H1:H3").Value()),
              QVariant(QVariantList{QVariantList{1, 2, 3}}));
}

TEST_F(Ranges, OffsetResizeEntireRowAndColumn) {
    const auto b3 = sheet.Range("$B$3");
    EXPECT_EQ(b3.Offset(1, 0).Address(), "$B$4");
    EXPECT_EQ(b3.Offset(-2, -1).Address(), "$A$1");
    // Row 3 moved up by 3 would be row 0, off the sheet, which is an error and is not cut back to
    // row 1.
    EXPECT_THROW(b3.Offset(-3, 0), ExcelError);
    EXPECT_EQ(b3.Resize(2, 3).Address(), "$B$3:$D$4");
    // Resize keeps the top left cell and Offset moves the whole block: columns B to D moved by 12
    // become N to P, and the rows stay 3 and 4.
    EXPECT_EQ(b3.Resize(2, 3).Offset(0, 12).Address(false, false), "N3:P4");
    EXPECT_EQ(b3.EntireRow().Address(), "$3:$3");
    EXPECT_EQ(b3.EntireColumn().Address(), "$B:$B");
    EXPECT_EQ(b3.Row(), 3);
    EXPECT_EQ(b3.Column(), 2);
    // Cells counts from 1 at the range's own first cell and may reach outside the range: (2, 2)
    // from B3 is C4, though B3 is a single cell.
    EXPECT_EQ(b3.Cells(2, 2).Address(), "$C$4");
}

TEST_F(Ranges, EndMovesAsControlArrow) {
    // Column A now has a run in rows 1 to 4, a gap, and a run in rows 8 and 9; row 1 has a second
    // run from C to E.
    sheet.Range("A1:A4").SetValue(WorksheetFunction::Transpose(QVariantList{1, 2, 3, 4}));
    sheet.Range("A8").SetValue("x");
    sheet.Range("A9").SetValue("y");
    sheet.Range("C1:E1").SetValue(QVariantList{1, 2, 3});
    struct Case {
        const char* from;
        int direction;
        const char* to;
    };
    // Inside a run, End goes to its last filled cell (A1 down to A4). From the edge of a run or
    // from an empty cell it jumps to the next filled one (A4 and A6 both to A8). With nothing
    // filled ahead it goes to the edge of the sheet, here row 1048576.
    const Case cases[] = {
        {"A1", xlDown, "$A$4"},       {"A4", xlDown, "$A$8"},    {"A8", xlDown, "$A$9"},
        {"A9", xlDown, "$A$1048576"}, {"A6", xlDown, "$A$8"},    {"A9", xlUp, "$A$8"},
        {"A8", xlUp, "$A$4"},         {"C1", xlToRight, "$E$1"}, {"E1", xlToLeft, "$C$1"},
        {"B1", xlToLeft, "$A$1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sheet.Range(c.from).End(c.direction).Address(), c.to)
            << c.from << " " << c.direction;
}

TEST_F(Ranges, FindWholeAfterAndWrapping) {
    sheet.Range("A1:A5").SetValue(WorksheetFunction::Transpose(
        QVariantList{"Main", "sTitle", "sTitleLong", "Number of products", "sTitle"}));
    sheet.Range("B1:B5").SetValue(WorksheetFunction::Transpose(QVariantList{1, 2, 3, 4, 5}));
    const auto column = sheet.Range("$A:$A");
    // An empty Range as the second argument means no starting cell. The search then begins after
    // the first cell of the range, which is looked at last.
    EXPECT_EQ(column.Find("sTitle", Range(), xlWhole).Address(), "$A$2");
    EXPECT_EQ(column.Find("stitle", Range(), xlWhole).Address(), "$A$2"); // case does not matter
    // The search starts behind A2 and passes over "sTitleLong" in A3, because xlWhole asks for the
    // entire text of the cell; the next match is A5.
    EXPECT_EQ(column.Find("sTitle", sheet.Range("A2"), xlWhole).Address(), "$A$5");
    EXPECT_EQ(column.Find("sTitle", sheet.Range("A5"), xlWhole).Address(), "$A$2"); // wraps
    EXPECT_EQ(column.Find("Long", Range(), xlPart).Address(), "$A$3");
    EXPECT_EQ(column.Find("Main", Range(), xlWhole).Address(), "$A$1"); // first cell last
    // A search without a match returns a Range that is nothing and does not throw. Callers have to
    // ask IsNothing first, as using such a range throws, which the last line of this test shows.
    EXPECT_TRUE(column.Find("missing", Range(), xlWhole).IsNothing());
    EXPECT_TRUE(column.Find("Title", Range(), xlWhole).IsNothing());
    // A label is found in A4 and the value beside it is read with Offset, giving 4. The starting
    // cell and the match mode are left to their defaults.
    EXPECT_EQ(column.Find("Number of products").Offset(0, 1).Value(), QVariant(4));
    EXPECT_THROW(Range().Value(), ExcelError);
}

TEST_F(Ranges, RowCopyInsertPasteFormatsCutFillDown) {
    sheet.Range("A1:C1").SetValue(QVariantList{"h1", "h2", "h3"});
    sheet.Range("A1:C1").Interior().SetColor(65535);
    sheet.Range("A1:C1").Font().SetItalic(true);
    // Copy a row to another.
    sheet.Range("A1").EntireRow().Copy(sheet.Range("A5").EntireRow());
    EXPECT_EQ(sheet.Range("B5").Value(), QVariant("h2"));
    EXPECT_EQ(sheet.Range("B5").Interior().Color(), 65535);
    // Insert a row above row 5: the copy moves down.
    sheet.Range("A5").EntireRow().Insert();
    // The inserted row is the new row 5 and is empty, and the copied row with its values now
    // stands in row 6.
    EXPECT_TRUE(IsEmpty(sheet.Range("B5").Value()));
    EXPECT_EQ(sheet.Range("B6").Value(), QVariant("h2"));
    // Paste formats only: values stay.
    sheet.Range("A10:C10").SetValue(QVariantList{1, 2, 3});
    // Copy without a target keeps the row for later pastes. Both PasteSpecial calls below draw on
    // this one copy, first the formats alone and then everything.
    sheet.Range("A1").EntireRow().Copy();
    sheet.Range("A10").EntireRow().PasteSpecial(xlPasteFormats);
    EXPECT_EQ(sheet.Range("B10").Value(), QVariant(2));
    EXPECT_EQ(sheet.Range("B10").Interior().Color(), 65535);
    EXPECT_TRUE(sheet.Range("B10").Font().Italic());
    sheet.Range("A12").EntireRow().PasteSpecial(xlPasteAll);
    EXPECT_EQ(sheet.Range("C12").Value(), QVariant("h3"));
    // Cut moves.
    sheet.Range("A10:C10").Cut(sheet.Range("E20"));
    // The target of Cut names only the top left cell: A10:C10 lands on E20:G20, so the 3 from C10
    // is found in G20 and the old cells are empty.
    EXPECT_TRUE(IsEmpty(sheet.Range("A10").Value()));
    EXPECT_EQ(sheet.Range("G20").Value(), QVariant(3));
    // Fill down copies the first row, formulas adjusted.
    sheet.Range("J1").SetValue(5);
    sheet.Range("K1").SetValue("=J1*2");
    // J2:J4 must be filled for the result to show the adjustment: K4 becomes =J4*2, which is 8*2 =
    // 16, where an unadjusted copy of K1 would give 10.
    sheet.Range("J2:J4").SetValue(WorksheetFunction::Transpose(QVariantList{6, 7, 8}));
    sheet.Range("K1:K4").FillDown();
    EXPECT_EQ(sheet.Range("K4").Value(), QVariant(16));
    EXPECT_EQ(sheet.Range("K4").Formula(), QVariant("=J4*2"));
    // Clear contents keeps the fill.
    sheet.Range("A1:C1").ClearContents();
    EXPECT_TRUE(IsEmpty(sheet.Range("A1").Value()));
    EXPECT_EQ(sheet.Range("A1").Interior().Color(), 65535);
}

TEST_F(Ranges, HiddenAutoFitLocked) {
    auto column = sheet.Range("C1").EntireColumn();
    EXPECT_FALSE(column.Hidden());
    column.SetHidden(true);
    EXPECT_TRUE(column.Hidden());
    column.SetHidden(false);
    EXPECT_FALSE(column.Hidden());
    sheet.Range("A7").EntireRow().SetHidden(true);
    EXPECT_TRUE(sheet.Range("A7").EntireRow().Hidden());
    // Only entire rows or columns can be hidden; asking it of a single cell is an error and does
    // not hide the row around it.
    EXPECT_THROW(sheet.Range("A7").SetHidden(true), ExcelError);

    sheet.Range("D1").SetValue("a rather long text that needs a wide column");
    const double before = sheet.Range("D1").ColumnWidth();
    sheet.Range("D1").EntireColumn().AutoFit();
    EXPECT_GT(sheet.Range("D1").ColumnWidth(), before * 2);
    sheet.Range("E1").SetColumnWidth(20);
    EXPECT_NEAR(sheet.Range("E1").ColumnWidth(), 20, 0.2);

    // Cells start out locked, but the lock takes effect only once the sheet is protected. A1 is
    // unlocked before Protect so that the write to it further down goes through, while B1 keeps
    // its lock and refuses.
    EXPECT_TRUE(sheet.Range("A1").Locked());
    sheet.Range("A1").SetLocked(false);
    EXPECT_FALSE(sheet.Range("A1").Locked());
    EXPECT_FALSE(sheet.ProtectContents());
    sheet.Protect();
    EXPECT_TRUE(sheet.ProtectContents());
    EXPECT_THROW(sheet.Range("B1").SetValue(1), ExcelError); // locked cell of a protected sheet
    sheet.Range("A1").SetValue(1);
    sheet.Unprotect();
}

TEST_F(Ranges, RowHeightsHeldWhileABlockIsWrittenAndFittedAgainAfter) {
    // The height of an untouched row is the measure for both halves of the test: a held row must
    // keep exactly this height, a fitted one must grow well past it.
    const double standard = sheet.Range("A1").RowHeight();
    ASSERT_GT(standard, 0);
    const QString twoLines = QStringLiteral("first line\nsecond line");
    {
        // The hold lasts as long as this object lives, so the inner braces decide when it ends.
        // The two-line text must be written inside them, or the row would be fitted to it.
        const RowHeightsHeld held(sheet.Range("A1:A3"));
        {
            // A hold inside a hold leaves the rows held until the outer one ends.
            const RowHeightsHeld inner(sheet.Range("B1"));
        }
        sheet.Range("A1").SetValue(twoLines);
        EXPECT_EQ(sheet.Range("A1").RowHeight(), standard);
    }
    // The office fits the rows of later writes again.
    sheet.Range("A5").SetValue(twoLines);
    // Two lines need about twice the height of one; a factor of 1.5 tells them apart without
    // depending on the exact line height of the font.
    EXPECT_GT(sheet.Range("A5").RowHeight(), standard * 1.5);
}

TEST_F(Ranges, ColoursAndNoFillSurviveXlsSaveAndReload) {
    // Colours are numbers with red in the lowest byte, then green, then blue: 65535 is 0x00FFFF,
    // full red and green, hence yellow, and 255 is red alone.
    sheet.Range("A1").Interior().SetColor(65535); // yellow
    sheet.Range("A2").Interior().SetColor(255);   // red
    sheet.Range("A3").Interior().SetColorIndex(xlColorIndexNone);
    sheet.Range("A4").Interior().SetPattern(xlGray50); // no patterns: one solid colour
    sheet.Range("A5").Interior().SetColorIndex(4);     // palette green
    sheet.Range("A6").Font().SetItalic(true);
    const QString path = TempPath("Colours.xls");
    wb.SaveAs(path);
    wb.Close(false);
    auto again = app().Workbooks().Open(path);
    auto s = again.Sheets().Item(1);
    EXPECT_EQ(s.Range("A1").Interior().Color(), 65535);
    // Index and colour are two views of one fill. A1 was set by colour and is asked for its
    // palette index here, while A5 was set by index and is asked for its colour below.
    EXPECT_EQ(s.Range("A1").Interior().ColorIndex(), 6);
    EXPECT_EQ(s.Range("A2").Interior().Color(), 255);
    EXPECT_EQ(s.Range("A2").Interior().ColorIndex(), 3);
    EXPECT_EQ(s.Range("A3").Interior().ColorIndex(), xlColorIndexNone);
    EXPECT_EQ(s.Range("A3").Interior().Pattern(), xlNone);
    // The grey pattern was set on A4, but it reads back as a solid fill in the one colour that the
    // layer uses for patterns.
    EXPECT_EQ(s.Range("A4").Interior().Pattern(), xlSolid);
    EXPECT_EQ(s.Range("A4").Interior().Color(), Interior::PatternFillColor);
    EXPECT_EQ(s.Range("A5").Interior().Color(), 0x00FF00);
    // A7 was never formatted and serves as the control: neither the fills nor the italics of the
    // cells above may spread to it.
    EXPECT_EQ(s.Range("A7").Interior().ColorIndex(), xlColorIndexNone);
    EXPECT_TRUE(s.Range("A6").Font().Italic());
    EXPECT_FALSE(s.Range("A7").Font().Italic());
}

TEST_F(Ranges, BatchedColoursAndItalicsOfABlock) {
    // C3 gets its fill before the batch because the batch passes an empty entry for it, which must
    // leave the cell alone.
    sheet.Range("C3").Interior().SetColor(255);
    const auto block = sheet.Range("B2:D3");
    block.SetValue(QVariantList{QVariantList{1, 2, 3}, QVariantList{4, 5, 6}});
    // Three kinds of entry are told apart: a number sets the colour, xlNone takes the fill away,
    // and an empty variant changes nothing.
    block.SetInteriorColors(
        QVariantList{QVariantList{65535, 255, 65535}, QVariantList{xlNone, QVariant(), 65535}});
    block.SetItalics(
        QVariantList{QVariantList{true, false, true}, QVariantList{false, true, false}});
    // The value -1 marks a cell that must have no fill, here B3, which was given xlNone.
    const long expected[2][3] = {{65535, 255, 65535}, {-1, 255, 65535}}; // C3 left as it was
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            const auto cell = block.Cells(r + 1, c + 1);
            SCOPED_TRACE(cell.Address().toStdString());
            if (expected[r][c] < 0)
                EXPECT_EQ(cell.Interior().ColorIndex(), xlColorIndexNone);
            else
                EXPECT_EQ(cell.Interior().Color(), expected[r][c]);
            // The italics were given as a chequered pattern, so a cell is italic when row and
            // column index add up to an even number.
            EXPECT_EQ(cell.Font().Italic(), (r + c) % 2 == 0);
        }
    EXPECT_EQ(sheet.Range("E2").Interior().ColorIndex(), xlColorIndexNone);
}

// A batch of single cells (a well's values and times in several blocks)
// reads back as the same cells written one by one: values of every kind,
// fills with italics where a colour is given, a fill left alone where none
// is, and a logical format taken off a cell that gets a number. Cells of a
// second sheet and of another workbook go in the same batch.
TEST_F(Ranges, CellsWrittenTogetherReadAsWrittenOneByOne) {
    Worksheet second = wb.Sheets().Add("Times");
    Workbook other = NewWorkbook();
    Worksheet elsewhere = other.Sheets().Item(1);
    // Makes wb active again, so that the batch also writes into a workbook that is not the active
    // one.
    wb.Activate();
    struct Case {
        QVariant value;
        std::optional<long> color;
    };
    const Case cases[] = {
        {QVariant(1234.5), 65535},
        {QVariant(42), std::nullopt},
        {QVariant("003"), std::nullopt},
        {QVariant("0.125"), 255},
        {QVariant("Plate 4"), std::nullopt},
        {QVariant("-2.5"), std::nullopt},
        {QVariant(""), std::nullopt},
        {QVariant("=1+2"), 65535},
        {QVariant("TRUE"), std::nullopt},
        {QVariant("1/2/2026"), std::nullopt},
        {QVariant(true), std::nullopt},
        {CVErr(xlErrNA), std::nullopt},
        {QVariant(7), 0xCC99FF},
    };
    const int n = static_cast<int>(std::size(cases));
    // Row 2 of column A gets a Boolean and row 3 a fill before: the number
    // shows as a number, the fill of a cell written without a colour stays.
    for (Worksheet s : {sheet, second, elsewhere})
        for (const char* column : {"A", "B"}) {
            s.Range(QStringLiteral("%1%2").arg(column).arg(2)).SetValue(true);
            s.Range(QStringLiteral("%1%2").arg(column).arg(3)).Interior().SetColor(0x99CCFF);
        }
    // Column A together, column B one by one, the cases spread over the
    // three sheets.
    const Worksheet sheets[] = {sheet, second, elsewhere};
    std::vector<CellWrite> batch;
    for (int i = 0; i < n; ++i) {
        // The cases go round the three sheets and each uses row i + 2. Case 0 meets the Boolean
        // prepared in A2 of the first sheet, and case 1, written without a colour, meets the fill
        // prepared in A3 of the second.
        const Worksheet& s = sheets[i % 3];
        batch.push_back({s.Range(QStringLiteral("A%1").arg(i + 2)), cases[i].value, cases[i].color});
        const Range one = s.Range(QStringLiteral("B%1").arg(i + 2));
        one.SetValue(cases[i].value);
        // In a batch a colour brings italics with it, so the cell written alone must be given both
        // by hand to match.
        if (cases[i].color) {
            one.Interior().SetColor(*cases[i].color);
            one.Font().SetItalic(true);
        }
    }
    // Column A is written only now, in one call; until here the batch has merely gathered ranges
    // and values.
    WriteCells(batch);
    for (int i = 0; i < n; ++i) {
        const Worksheet& s = sheets[i % 3];
        const Range together = s.Range(QStringLiteral("A%1").arg(i + 2));
        const Range alone = s.Range(QStringLiteral("B%1").arg(i + 2));
        SCOPED_TRACE(together.Address(true, true, true).toStdString());
        const QVariant v = together.Value();
        EXPECT_EQ(v.typeId(), alone.Value().typeId()) << v.typeName();
        if (IsError(v))
            EXPECT_EQ(v.value<CellError>().code, alone.Value().value<CellError>().code);
        else
            EXPECT_EQ(v, alone.Value());
        EXPECT_EQ(together.Formula(), alone.Formula());
        EXPECT_EQ(together.Interior().ColorIndex(), alone.Interior().ColorIndex());
        EXPECT_EQ(together.Interior().Color(), alone.Interior().Color());
        EXPECT_EQ(together.Font().Italic(), alone.Font().Italic());
        EXPECT_EQ(together.NumberFormat(), alone.NumberFormat());
    }
    // Equal columns could both be wrong in the same way, so a few cells are also checked against
    // fixed results: the prepared fill of A3 is kept, and "003" becomes the number 3 and shows as
    // "3".
    EXPECT_EQ(sheet.Range("A2").Value(), QVariant(1234.5));
    EXPECT_EQ(sheet.Range("A2").Interior().Color(), 65535);
    EXPECT_TRUE(sheet.Range("A2").Font().Italic());
    EXPECT_EQ(second.Range("A3").Value(), QVariant(42));
    EXPECT_EQ(second.Range("A3").Interior().Color(), 0x99CCFF);
    EXPECT_EQ(elsewhere.Range("A4").Value(), QVariant(3));
    EXPECT_TRUE(elsewhere.Range("A4").Text() == QStringLiteral("3"));
    // An empty batch asks nothing; a cell of nothing is error 91.
    WriteCells({});
    // The error is caught by hand because its number is checked too, which EXPECT_THROW does not
    // do.
    try {
        WriteCells({{Range(), QVariant(1), std::nullopt}});
        ADD_FAILURE() << "no error for a cell of nothing";
    } catch (const ExcelError& e) {
        EXPECT_EQ(e.number(), 91);
    }
    other.Close(false);
}

TEST_F(Ranges, FillsOfABlockReadAtOnce) {
    sheet.Range("B2").Interior().SetColor(0xFFFFFF); // white is a fill too
    sheet.Range("D3").Interior().SetColorIndex(6);
    sheet.Range("C2").Interior().SetPattern(xlSolid);
    sheet.Range("C3").Font().SetBold(true); // another format, no fill
    // The answer is a list of rows like a block of values, with a palette index for each cell, or
    // xlColorIndexNone where there is no fill. The loop holds each entry against the index that
    // the cell gives when asked alone.
    const QVariantList rows = sheet.Range("B2:E3").InteriorColorIndexes().toList();
    ASSERT_EQ(rows.size(), 2);
    for (int r = 0; r < 2; ++r) {
        const QVariantList cells = rows[r].toList();
        ASSERT_EQ(cells.size(), 4);
        for (int c = 0; c < 4; ++c) {
            const auto cell = sheet.Range("B2:E3").Cells(r + 1, c + 1);
            SCOPED_TRACE(cell.Address().toStdString());
            EXPECT_EQ(cells[c].toInt(), cell.Interior().ColorIndex());
        }
    }
    EXPECT_EQ(rows[0].toList()[0].toInt(), 2); // white
    EXPECT_EQ(rows[1].toList()[2].toInt(), 6);
    EXPECT_EQ(rows[1].toList()[1].toInt(), xlColorIndexNone);
    // For a single cell the answer is the bare index, not a list in a list.
    EXPECT_EQ(sheet.Range("B2").InteriorColorIndexes(), QVariant(2));
    // A row of 96 cells, as a plate laid out in one sheet row.
    sheet.Range("A10").Offset(0, 50).Interior().SetColorIndex(3);
    // One row still comes back as a list of rows, here with one entry, so the 96 cells are in
    // row[0]. Offset counts from 0, which puts the coloured cell at index 50.
    const QVariantList row = sheet.Range("A10").Resize(1, 96).InteriorColorIndexes().toList();
    ASSERT_EQ(row.size(), 1);
    const QVariantList plate = row[0].toList();
    ASSERT_EQ(plate.size(), 96);
    for (int k = 0; k < 96; ++k)
        EXPECT_EQ(plate[k].toInt(), k == 50 ? 3 : xlColorIndexNone) << k;
}

TEST_F(Ranges, SelectAndSelection) {
    sheet.Range("B2:C3").Select();
    EXPECT_EQ(app().Selection().Address(), "$B$2:$C$3");
    wb.Sheets().Add("Second");
    wb.Sheets().Item("Second").Activate();
    EXPECT_EQ(app().ActiveSheet().Name(), "Second");
    // An address without a sheet refers to the active sheet, so activating another sheet changes
    // what the same text means.
    EXPECT_EQ(app().Range("A1").Worksheet().Name(), "Second");
    // The active sheet itself is hidden here, which works because the first sheet stays visible;
    // Excel does not let the last visible sheet go.
    wb.Sheets().Item("Second").SetVisible(xlSheetHidden);
    EXPECT_EQ(wb.Sheets().Item("Second").Visible(), xlSheetHidden);
}

} // namespace
