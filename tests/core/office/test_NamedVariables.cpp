// Named variables of the active workbook as the options editor and the run
// engine read and write them, and the first data address that the protocol
// shape chooses, in a real office.
#include "ModExcelFixture.h"
#include "excel/ExcelError.h"
#include "excel/Variant.h"

#include <iterator>

namespace {

using coretest::ModExcelTest;
using testsupport::ScriptedDialogs;

// The start of the prompt that ReadNamedVariable shows when it fails; the name that was asked for
// follows directly. The three prefixes are spelled out here because the tests compare whole
// prompts, so a changed wording in modExcel must be changed here too.
const QString ReadFailed =
    QStringLiteral("Subroutine modExcel:ReadNamedVariable cannot read the variable named: ");
// The name, the words " as the expression: " and the refused expression follow. With an empty
// expression the prompt ends right after the colon and its space.
const QString DefineFailed =
    QStringLiteral("Subroutine modExcel:DefineNamedExpression cannot add name: ");
// The value follows directly, then "to the cell named: " and the name, so this prompt belongs to
// names that refer to a cell. A failed write to any other name goes through DefineNamedExpression
// and shows the prefix above.
const QString WriteFailed =
    QStringLiteral("Subroutine modExcel:WriteNamedVariable cannot write value: ");

// Adds nothing to its base: the workbook, the sheet, app(), refersTo() and TempPath() all come
// from ModExcelTest.
class NamedVariables : public ModExcelTest {};

TEST_F(NamedVariables, ReadGivesTheCellsOrTheExpressionsValue) {
    sheet.Range("$B$2").SetValue(1500);
    sheet.Range("$B$3").SetValue(QStringLiteral("H"));
    sheet.Range("$B$4").SetValue(2.5);
    wb.Names().Add("DwellTime", "=Sheet1!$B$2");
    wb.Names().Add("Orientation", "=Sheet1!$B$3");
    wb.Names().Add("Ratio", "=Sheet1!$B$4");
    wb.Names().Add("EmptyCell", "=Sheet1!$B$5");
    wb.Names().Add("Volume", "=25");
    wb.Names().Add("Hook", "=\"AtEndOfRunMacro\"");
    struct Case {
        const char* name;
        QVariant value;
    };
    // The type of each expected value counts as well as its amount: 1500, 25 and the 0 of the
    // empty cell are int, 2.5 is double.
    const Case cases[] = {
        {"DwellTime", 1500}, {"Orientation", QStringLiteral("H")},        {"Ratio", 2.5},
        {"EmptyCell", 0}, // an empty referenced cell reads 0, not an empty text
        {"Volume", 25},      {"Hook", QStringLiteral("AtEndOfRunMacro")}, // without its quotes
        {"volume", 25},                                                   // names ignore case
    };
    ScriptedDialogs dialogs; // no box expected
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant value = modExcel::ReadNamedVariable(c.name);
        EXPECT_EQ(value, c.value) << value.toString().toStdString();
        // QVariant compares numbers across types, so 25 and 25.0 pass the check above as equal.
        // Only this check notices a whole number that comes back as a double.
        EXPECT_EQ(value.typeId(), c.value.typeId());
        EXPECT_TRUE(modExcel::NamedVariableExists(c.name));
    }
}

// A failed read still returns a usable number, so callers go on after the box as if the variable
// held zero.
TEST_F(NamedVariables, AMissingNameShowsTheBoxAndReadsIntegerZero) {
    {
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, {}, ReadFailed + "VolumeOfReagent2Injection");
        const QVariant value = modExcel::ReadNamedVariable("VolumeOfReagent2Injection");
        // The 0 for a missing name is a 16-bit integer, while the 0 for an existing but empty cell
        // is an int. The type is the only difference between the two results.
        EXPECT_EQ(value.typeId(), QMetaType::Short);
        EXPECT_EQ(value.toInt(), 0);
        // ASSERT rather than EXPECT, since front() on an empty list is undefined.
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        const auto& box = dialogs.boxes().front();
        EXPECT_EQ(box.prompt, ReadFailed + "VolumeOfReagent2Injection");
        EXPECT_EQ(box.style, ui::vbOKOnly);
        EXPECT_TRUE(box.title.startsWith(ExcelErrorTitle()));
        // Strictly longer than the fixed part: a title without the description of the error would
        // pass the startsWith check but fail here.
        EXPECT_GT(box.title.size(), ExcelErrorTitle().size()) << "the office's description follows";
    }
    // No answer is scripted: asking whether a name exists must report nothing, unlike reading the
    // same missing name above.
    ScriptedDialogs silent;
    EXPECT_FALSE(modExcel::NamedVariableExists("VolumeOfReagent2Injection"));
    EXPECT_TRUE(silent.boxes().empty());
}

// Two states in turn: first the office runs but has no active workbook, then there is no office
// object at all. In both, reading shows its box and gives 0 rather than throwing.
TEST_F(NamedVariables, WithoutAnActiveWorkbookOrOfficeReadingReportsAndGoesOn) {
    wb.Close(false);
    {
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, {}, ReadFailed + "NumberOfRuns");
        EXPECT_EQ(modExcel::ReadNamedVariable("NumberOfRuns").toInt(), 0);
        EXPECT_FALSE(modExcel::NamedVariableExists("NumberOfRuns"));
    }
    // From here on modExcel has no office to call, so the error comes from the null pointer and
    // not from the office. That is why the next answer can give the whole title, while the other
    // scripts leave it empty and check its start.
    modExcel::ExcelApp = nullptr;
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, "Excel error: Object variable or With block variable not set",
                   ReadFailed + "NumberOfRuns");
    // The write reports through the Define prompt, not the Write prompt: without an office the
    // name cannot be found to refer to a cell, so the write is handled as a new definition.
    dialogs.answer(ui::vbOK, {}, DefineFailed + "NumberOfRuns as the expression: 3");
    EXPECT_EQ(modExcel::ReadNamedVariable("NumberOfRuns").toInt(), 0);
    modExcel::RunNamedHook("AtEndOfRun");              // silently nothing
    modExcel::WriteNamedVariable("NumberOfRuns", "3"); // reported, not raised
    // One box from the read and one from the write; the hook between them added none.
    ASSERT_EQ(dialogs.boxes().size(), 2u);
}

// A name that refers to no cell holds its value in its own definition, so the first write creates
// "=25" and the second replaces it with "=30". No cell is touched.
TEST_F(NamedVariables, WritingAMissingNameCreatesAnExpressionAndWritingAgainRedefinesIt) {
    ScriptedDialogs dialogs;
    ASSERT_FALSE(modExcel::NamedVariableExists("NumberOfRuns"));
    modExcel::WriteNamedVariable("NumberOfRuns", "25");
    EXPECT_EQ(refersTo("NumberOfRuns"), "=25");
    EXPECT_EQ(modExcel::ReadNamedVariable("NumberOfRuns"), QVariant(25));

    modExcel::WriteNamedVariable("NumberOfRuns", "30");
    EXPECT_EQ(refersTo("NumberOfRuns"), "=30");
    EXPECT_EQ(modExcel::ReadNamedVariable("NumberOfRuns"), QVariant(30));

    // A text constant comes with its own quotes.
    modExcel::WriteNamedVariable("DataStorageOrientation", "\"H\"");
    // The quotes belong to the expression, not to the value: the name is defined as ="H" and reads
    // back as the single letter H.
    EXPECT_EQ(modExcel::ReadNamedVariable("DataStorageOrientation"), QVariant(QStringLiteral("H")));

    // A variant is written as its text.
    modExcel::WriteNamedValue("IncubationDelay", QVariant(2.5));
    EXPECT_EQ(refersTo("IncubationDelay"), "=2.5");
    // A 16-bit integer, the type a failed read returns, must also be written as plain digits with
    // its sign.
    modExcel::WriteNamedValue("IncubationDelay", QVariant::fromValue<std::int16_t>(-12));
    EXPECT_EQ(refersTo("IncubationDelay"), "=-12");
    modExcel::WriteNamedValue("UseSecondInjector", QVariant(true));
    EXPECT_EQ(refersTo("UseSecondInjector"), "=TRUE");
    // The definition is the Boolean constant TRUE, not the text "TRUE", so the value read back is
    // a Boolean too.
    EXPECT_EQ(modExcel::ReadNamedVariable("UseSecondInjector").typeId(), QMetaType::Bool);
    EXPECT_TRUE(dialogs.boxes().empty());
}

// Each value goes into a cell name and into an expression name, and comes
// back through "Temp" with its type; so after the workbook is saved as .xls
// and opened again.
TEST_F(NamedVariables, BooleansDatesTimesAndErrorsKeepTheirType) {
    // The dates cover the three forms a date serial can take. Midnight on 2026-01-02 is the whole
    // number 46024; 12:30 on 1899-12-30, day zero, is only the fraction 0.5208; the third has both
    // parts, with seconds. Coming back as a bare number, any of them would fail the type check.
    const QVariant values[] = {
        QVariant(true),
        QVariant(false),
        QVariant(QDateTime(QDate(2026, 1, 2), QTime(0, 0))),
        QVariant(QDateTime(QDate(1899, 12, 30), QTime(12, 30))),
        QVariant(QDateTime(QDate(2026, 1, 2), QTime(12, 30, 15))),
        excel::CVErr(excel::xlErrNA),
        QVariant(2.5),
        QVariant(7),
        QVariant(QStringLiteral("Plate 4")), // into its cell only: no expression
    };
    const int n = static_cast<int>(std::size(values));
    // Compares type before value, because a date that came back as its serial or a Boolean that
    // came back as a number would have lost its type. The checks are EXPECTs, so one bad value
    // does not hide those after it.
    auto same = [](const QVariant& v, const QVariant& expected) {
        EXPECT_EQ(v.typeId(), expected.typeId())
            << v.typeName() << " " << v.toString().toStdString();
        // Error values are taken out of their variants and compared by code, so the result does
        // not rest on how QVariant compares a custom type.
        if (excel::IsError(expected))
            EXPECT_EQ(v.value<excel::CellError>().code, expected.value<excel::CellError>().code);
        else
            EXPECT_EQ(v, expected);
    };
    ScriptedDialogs dialogs; // no box expected
    // Index i uses row i + 1, as rows start at 1: value 0 goes to Cell0 in $C$1 and Expression0,
    // value 8, the text, only to Cell8 in $C$9. The cell names must be defined before the write,
    // or WriteNamedValue would create expressions instead.
    for (int i = 0; i < n; ++i) {
        const QString cellName = QStringLiteral("Cell%1").arg(i);
        wb.Names().Add(cellName, QStringLiteral("=Sheet1!$C$%1").arg(i + 1));
        modExcel::WriteNamedValue(cellName, values[i]);
        if (values[i].typeId() != QMetaType::QString)
            modExcel::WriteNamedValue(QStringLiteral("Expression%1").arg(i), values[i]);
    }
    // Captures by reference and runs twice, before and after the reload, so both passes hold to
    // the same expectations.
    auto check = [&] {
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(values[i].toString().toStdString());
            same(modExcel::ReadNamedVariable(QStringLiteral("Cell%1").arg(i)), values[i]);
            // Writing through a cell name must leave the name pointing to its cell; otherwise the
            // value would read back correctly from an expression and the cell would be stale.
            EXPECT_EQ(refersTo(QStringLiteral("Cell%1").arg(i)),
                      QStringLiteral("=Sheet1!$C$%1").arg(i + 1));
            if (values[i].typeId() != QMetaType::QString)
                same(modExcel::ReadNamedVariable(QStringLiteral("Expression%1").arg(i)), values[i]);
        }
    };
    check();
    const QString path = TempPath("Types.xls");
    wb.SaveAs(path);
    // Closed before it is opened again, so that the second check sees what the file holds and not
    // the workbook still in memory.
    wb.Close(false);
    wb = app().Workbooks().Open(path);
    // Stays in force to the end of the test, so a failure in the second check() can be told from
    // one in the first.
    SCOPED_TRACE("after .xls save and reload");
    check();
}

// For a name that refers to a cell the value goes into the cell. The definition must survive each
// write, since formulas and later reads reach the cell through it.
TEST_F(NamedVariables, WritingACellNameChangesTheCellAndKeepsTheDefinition) {
    sheet.Range("$C$7").SetValue(1);
    wb.Names().Add("NumberOfRuns", "=Sheet1!$C$7");
    ScriptedDialogs dialogs;
    modExcel::WriteNamedVariable("NumberOfRuns", "12");
    EXPECT_EQ(sheet.Range("$C$7").Value(), QVariant(12)); // a number, as if typed
    EXPECT_EQ(refersTo("NumberOfRuns"), "=Sheet1!$C$7");

    modExcel::WriteNamedValue("NumberOfRuns", QVariant(QStringLiteral("Plate 4")));
    EXPECT_EQ(sheet.Range("$C$7").Value(), QVariant(QStringLiteral("Plate 4")));
    // 0.125 is a power of two and so exact in binary; the comparison needs no tolerance.
    modExcel::WriteNamedValue("NumberOfRuns", QVariant(0.125));
    EXPECT_EQ(modExcel::ReadNamedVariable("NumberOfRuns"), QVariant(0.125));
    EXPECT_EQ(refersTo("NumberOfRuns"), "=Sheet1!$C$7");

    // Names do not depend on case: the cell name stays a cell name.
    modExcel::WriteNamedVariable("numberofruns", "6");
    EXPECT_EQ(sheet.Range("$C$7").Value(), QVariant(6));
    EXPECT_EQ(refersTo("NumberOfRuns"), "=Sheet1!$C$7");
    EXPECT_TRUE(dialogs.boxes().empty());
}

// The write fails in the cell itself, so this is the case that shows the Write prompt.
TEST_F(NamedVariables, AWriteTheOfficeRefusesShowsTheBoxAndChangesNothing) {
    sheet.Range("$C$7").SetValue(1);
    wb.Names().Add("NumberOfRuns", "=Sheet1!$C$7");
    // Cells are locked by default in Excel, so protecting the sheet is enough to make the write to
    // $C$7 fail.
    sheet.Protect();
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, WriteFailed + "12to the cell named: NumberOfRuns");
    modExcel::WriteNamedVariable("NumberOfRuns", "12");
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes().front().prompt, WriteFailed + "12to the cell named: NumberOfRuns");
    EXPECT_TRUE(dialogs.boxes().front().title.startsWith(ExcelErrorTitle()));
    sheet.Unprotect();
    EXPECT_EQ(sheet.Range("$C$7").Value(), QVariant(1));
    // A refused cell write must not fall back to defining the name as "=12", which would cut it
    // off from its cell.
    EXPECT_EQ(refersTo("NumberOfRuns"), "=Sheet1!$C$7");
}

// Unlike WriteNamedVariable, this changes where the name points even when it refers to a cell: the
// pointer moves from $B$5 to $B$17 and no value is written to either.
TEST_F(NamedVariables, DefineNamedExpressionReplacesTheDefinition) {
    wb.Names().Add("NextPreInjectionData1", "=Sheet1!$B$5");
    ScriptedDialogs dialogs;
    // The expression is passed without its equals sign; DefineNamedExpression puts it in front, so
    // "Sheet1!$B$17" becomes "=Sheet1!$B$17".
    modExcel::DefineNamedExpression("NextPreInjectionData1", "Sheet1!$B$17");
    EXPECT_EQ(refersTo("NextPreInjectionData1"), "=Sheet1!$B$17");
    modExcel::DefineNamedExpression("FirstMeasurement", "Sheet1!$B$5");
    EXPECT_EQ(refersTo("FirstMeasurement"), "=Sheet1!$B$5");
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(NamedVariables, ARefusedDefinitionKeepsTheOldOne) {
    wb.Names().Add("NextPreInjectionData1", "=Sheet1!$B$5");
    // A recognisable value: reading 77 through the name later shows that the pointer works, beyond
    // its definition text being unchanged.
    sheet.Range("$B$5").SetValue(77);
    struct Case {
        const char* what;
        const char* expression;
    };
    // Each expression is one the office cannot take as a formula once the equals sign is in front.
    // "Plate 4", for example, becomes =Plate 4, two operands with no operator between them.
    const Case cases[] = {
        {"an empty pointer label", ""},
        {"an unclosed text", "\"Plate A"},
        {"unpaired parentheses", "(Sheet1!$B$5"},
        {"a text without its quotes", "Plate 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString prompt =
            DefineFailed + "NextPreInjectionData1 as the expression: " + c.expression;
        // A new script for each case, so the count of one box below is for this case alone.
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, {}, prompt);
        modExcel::DefineNamedExpression("NextPreInjectionData1", c.expression);
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes().front().prompt, prompt);
        EXPECT_TRUE(dialogs.boxes().front().title.startsWith(ExcelErrorTitle()));
        // The pointer still leads to its cell.
        EXPECT_EQ(refersTo("NextPreInjectionData1"), "=Sheet1!$B$5");
        EXPECT_EQ(modExcel::ReadNamedVariable("NextPreInjectionData1"), QVariant(77));
    }
    // Given in another case, the name is kept as the workbook spells it.
    {
        ScriptedDialogs dialogs;
        // The prompt repeats the name as the caller spelled it, in lower case, while the workbook
        // keeps its own spelling.
        dialogs.answer(ui::vbOK, {}, DefineFailed + "nextpreinjectiondata1 as the expression: ");
        modExcel::DefineNamedExpression("nextpreinjectiondata1", "");
        EXPECT_EQ(wb.Names().Item("NextPreInjectionData1").GetName(), "NextPreInjectionData1");
        EXPECT_EQ(refersTo("NextPreInjectionData1"), "=Sheet1!$B$5");
    }
    // A refused new name leaves no name behind.
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, DefineFailed + "FirstMeasurement as the expression: ");
    modExcel::DefineNamedExpression("FirstMeasurement", "");
    EXPECT_FALSE(modExcel::NamedVariableExists("FirstMeasurement"));
    // So is a text value written to a name that holds no cell: refused as
    // Excel refuses it (error 1004), never stored as a broken name.
    wb.Names().Add("PlateLabel", "=\"Plate 3\"");
    // PlateLabel exists but holds a constant and NewLabel does not exist. Both have no cell to
    // write to, so both take the path through DefineNamedExpression, where the unquoted text is
    // refused.
    for (const char* name : {"PlateLabel", "NewLabel"}) {
        SCOPED_TRACE(name);
        ScriptedDialogs refused;
        refused.answer(ui::vbOK, {}, DefineFailed + name + " as the expression: Plate 4");
        modExcel::WriteNamedValue(name, QVariant(QStringLiteral("Plate 4")));
        ASSERT_EQ(refused.boxes().size(), 1u);
        EXPECT_TRUE(refused.boxes().front().title.startsWith(ExcelErrorTitle()));
    }
    // The old constant stays whole, quotes included, so a refused write loses nothing.
    EXPECT_EQ(refersTo("PlateLabel"), "=\"Plate 3\"");
    EXPECT_FALSE(modExcel::NamedVariableExists("NewLabel"));
}

// ------------------------------------------------------- first data address

class FirstData : public ModExcelTest {
protected:
    // The base goes first, as it sets up the workbook. The three pointer labels get different
    // rows, 5, 20 and 35, so the address returned tells which one was chosen. The editor is a
    // shared instance and a test below overwrites its labels, so they are set again for each test.
    void SetUp() override {
        ModExcelTest::SetUp();
        auto& editor = frmNewOptions::Instance();
        editor.lblNextPreInjectionData1->setText("Sheet1!$B$5");
        editor.lblNextPostInjection1Data1->setText("Sheet1!$B$20");
        editor.lblNextPostInjection2Data1->setText("Sheet1!$B$35");
    }
    // Defines the protocol-shape names that are given (nullptr: not defined).
    void shape(std::initializer_list<std::pair<const char*, const char*>> values) {
        // Values are expression texts, so "0" defines the name as =0. A nullptr leaves the name
        // out entirely, which is not the same as zero: reading it would show a box.
        for (const auto& [name, value] : values)
            if (value)
                wb.Names().Add(name, QStringLiteral("=") + value);
    }
};

// The first phase that is measured decides. A nonzero first dwell time gives the pre-injection
// pointer; otherwise, if reagent 1 is injected, a nonzero dwell time after it gives the second
// pointer; otherwise, if reagent 2 is injected, a nonzero dwell time after that gives the third.
// With 0, 100, 0, 50, 2000 the search passes two phases and ends at $B$35; with 500 in third place
// it stops at $B$20. If nothing is measured, the result is $B$5, the first pointer that is filled.
TEST_F(FirstData, GroupZeroFollowsTheProtocolShape) {
    struct Case {
        const char* what;
        const char* pre;
        const char* volume1;
        const char* post1;
        const char* volume2;
        const char* post2;
        const char* address;
    };
    // nullptr: the protocol does not define the name, as its shape allows.
    const Case cases[] = {
        {"measure only", "1000", "0", nullptr, nullptr, nullptr, "Sheet1!$B$5"},
        {"measure, inject, measure", "1000", "100", "1000", "0", nullptr, "Sheet1!$B$5"},
        {"inject, then measure", "0", "100", "1000", "0", nullptr, "Sheet1!$B$20"},
        {"two injections, measure after the second", "0", "100", "0", "50", "2000", "Sheet1!$B$35"},
        {"two injections, measure after both", "0", "100", "500", "50", "2000", "Sheet1!$B$20"},
        {"two injections, nothing measured", "0", "100", "0", "50", "0", "Sheet1!$B$5"},
        {"one injection, nothing measured", "0", "100", "0", "0", nullptr, "Sheet1!$B$5"},
        {"super-protocol", "0", "0", nullptr, nullptr, nullptr, "Sheet1!$B$5"},
        // A Boolean False is 0 and True is not, as in Basic; an error value
        // is a phase with a bad value, which the options editor reports.
        {"no measurement before injecting, as FALSE", "FALSE", "TRUE", "1000", "0", nullptr,
         "Sheet1!$B$20"},
        {"a dwell time of #N/A", "#N/A", "100", "1000", "0", nullptr, "Sheet1!$B$5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A workbook of its own for each case, so a name defined by one case cannot stand in for
        // one that the next leaves out. It needs its own Temp as well, since values are read
        // through that name.
        auto book = NewWorkbook();
        book.Names().Add("Temp", "=Sheet1!$Z$1");
        // Only the first element names its type; the braced ones after it are converted to the
        // same pair of C strings, so a nullptr stays a null pointer that the check below can skip.
        for (const auto& [name, value] : {std::pair{"PreInjectionMeasurement1DwellTime", c.pre},
                                          {"VolumeOfReagent1Injection", c.volume1},
                                          {"PostInjection1Measurement1DwellTime", c.post1},
                                          {"VolumeOfReagent2Injection", c.volume2},
                                          {"PostInjection2Measurement1DwellTime", c.post2}})
            if (value)
                book.Names().Add(name, QStringLiteral("=") + value);
        ScriptedDialogs dialogs; // a name the shape does not need is not read
        EXPECT_EQ(modExcel::FirstDataAddress(0), c.address);
        book.Close(false);
    }
}

// Both names are zero, so no phase qualifies and the labels are tried in the order pre-injection,
// after injection 1, after injection 2. With the first empty the result is $B$20, with the first
// two empty $B$35, and with all three empty an empty address.
TEST_F(FirstData, GroupZeroWithoutAMeasurementTakesTheFirstNonEmptyPointer) {
    shape({{"PreInjectionMeasurement1DwellTime", "0"}, {"VolumeOfReagent1Injection", "0"}});
    auto& editor = frmNewOptions::Instance();
    struct Case {
        const char* pre;
        const char* post1;
        const char* post2;
        const char* address;
    };
    const Case cases[] = {
        {"Sheet1!$B$5", "Sheet1!$B$20", "Sheet1!$B$35", "Sheet1!$B$5"},
        {"", "Sheet1!$B$20", "Sheet1!$B$35", "Sheet1!$B$20"},
        {"", "", "Sheet1!$B$35", "Sheet1!$B$35"},
        {"", "", "", ""},
    };
    // One script without answers serves all the cases: an empty label is passed over without a
    // report, even when none is left.
    ScriptedDialogs dialogs;
    for (const Case& c : cases) {
        editor.lblNextPreInjectionData1->setText(c.pre);
        editor.lblNextPostInjection1Data1->setText(c.post1);
        editor.lblNextPostInjection2Data1->setText(c.post2);
        EXPECT_EQ(modExcel::FirstDataAddress(0), c.address)
            << c.pre << "|" << c.post1 << "|" << c.post2;
    }
}

// Groups 1, 2 and 3 map straight to the three labels in order, whatever the protocol measures;
// only group 0 looks at the shape. A number outside this range, such as 7, gives an empty text and
// no box.
TEST_F(FirstData, GroupsOneToThreeReadNoNameAndOthersAreEmpty) {
    ScriptedDialogs dialogs; // the workbook has no shape names: reading one would show a box
    EXPECT_EQ(modExcel::FirstDataAddress(1), "Sheet1!$B$5");
    EXPECT_EQ(modExcel::FirstDataAddress(2), "Sheet1!$B$20");
    EXPECT_EQ(modExcel::FirstDataAddress(3), "Sheet1!$B$35");
    EXPECT_EQ(modExcel::FirstDataAddress(7), "");
}

// The dwell time is 0, so the volume has to be read next. It is missing, shows its box and reads
// 0, which means no injection; the search ends there without asking for the later names, and the
// first filled pointer, $B$5, is taken.
TEST_F(FirstData, AMissingReferenceNameIsReportedAndCountsAsZero) {
    shape({{"PreInjectionMeasurement1DwellTime", "0"}});
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, ReadFailed + "VolumeOfReagent1Injection");
    EXPECT_EQ(modExcel::FirstDataAddress(0), "Sheet1!$B$5");
}

} // namespace
