// Workbook names as the program's named variables use them.
#include "support/OfficeFixture.h"

using namespace excel;

namespace {

// Each test gets a new workbook in which "Temp" already names Z1 of the first sheet. Evaluate uses
// that cell as scratch space, so tests keep their own data out of Z1 and count Temp among the
// workbook's names.
class Names : public testsupport::OfficeTest {
protected:
    void SetUp() override {
        wb = NewWorkbook();
        sheet = wb.Sheets().Item(1);
        wb.Names().Add("Temp", "=Sheet1!$Z$1");
    }
    // What the program's named-variable read does: the definition into the
    // cell "Temp", then the cell's value.
    QVariant Evaluate(const QString& name) {
        // The definition starts with "=", so the cell takes it as a formula and calculates it. For
        // "Volume" the text =Sheet1!$B$3 goes into Z1, and reading Z1 back gives the 12.5 held in
        // B3.
        const QString definition = wb.Names().Item(name).RefersTo();
        auto temp = app().Range("Temp");
        temp.SetValue(definition);
        return temp.Value();
    }
    Workbook wb;
    Worksheet sheet;
};

TEST_F(Names, CellNamesAndConstantsEvaluateAsExcel) {
    sheet.Range("$B$3").SetValue(12.5);
    sheet.Range("$C$3").SetValue("Plate A");
    wb.Names().Add("Volume", "=Sheet1!$B$3");
    wb.Names().Add("Label", "=Sheet1!$C$3");
    wb.Names().Add("Empty", "=Sheet1!$D$3");
    wb.Names().Add("Rate", "=25");
    wb.Names().Add("Mode", "=\"kinetic\"");
    wb.Names().Add("Ratio", "=0.125");

    struct Case {
        const char* name;
        const char* refersTo;
        QVariant value;
    };
    // The value column fixes the type as well as the value: 25 stands for an int, 12.5 for a
    // double.
    const Case cases[] = {
        {"Volume", "=Sheet1!$B$3", 12.5},
        {"Label", "=Sheet1!$C$3", QStringLiteral("Plate A")},
        {"Empty", "=Sheet1!$D$3", 0}, // a referenced empty cell gives 0
        {"Rate", "=25", 25},
        {"Mode", "=\"kinetic\"", QStringLiteral("kinetic")}, // text without quotes
        {"Ratio", "=0.125", 0.125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wb.Names().Item(c.name).RefersTo(), c.refersTo);
        EXPECT_EQ(wb.Names().Item(c.name).Value(),
                  c.refersTo); // Excel's Name.Value is the definition
        const QVariant v = Evaluate(c.name);
        EXPECT_EQ(v, c.value) << v.toString().toStdString();
        // Needed beside the comparison above, since QVariant treats an int and a double of equal
        // value as equal.
        EXPECT_EQ(v.typeId(), c.value.typeId());
    }
}

// All five evaluations go through the same cell Z1, so a format left behind by one would show in
// the type of the next. Rate is therefore read once after the Boolean and once after the date.
TEST_F(Names, EvaluatingABooleanFirstDoesNotTurnLaterNumbersIntoBooleans) {
    wb.Names().Add("Flag", "=TRUE");
    wb.Names().Add("Rate", "=25");
    wb.Names().Add("Start", "=DATE(2026,1,2)");
    EXPECT_EQ(Evaluate("Flag").typeId(), QMetaType::Bool);
    EXPECT_EQ(Evaluate("Rate").typeId(), QMetaType::Int);
    EXPECT_EQ(Evaluate("Start").typeId(), QMetaType::QDateTime);
    EXPECT_EQ(Evaluate("Rate").typeId(), QMetaType::Int);
    EXPECT_EQ(Evaluate("Flag").typeId(), QMetaType::Bool);
}

TEST_F(Names, BooleansDatesAndErrorsKeepTheirTypeThroughTempAndXls) {
    sheet.Range("$B$1").SetValue(true);
    sheet.Range("$B$2").SetValue(QDateTime(QDate(2026, 1, 2), QTime(12, 30)));
    sheet.Range("$B$3").SetValue(CVErr(xlErrNA));
    sheet.Range("$B$4").SetValue(QStringLiteral("FALSE")); // typed: a Boolean
    struct Case {
        const char* name;
        const char* refersTo;
        QVariant value;
    };
    const Case cases[] = {
        {"Yes", "=TRUE", QVariant(true)},
        {"No", "=FALSE", QVariant(false)},
        {"Missing", "=#N/A", CVErr(xlErrNA)},
        {"Day", "=DATE(2026,1,2)", QVariant(QDateTime(QDate(2026, 1, 2), QTime(0, 0)))},
        {"CellFlag", "=Sheet1!$B$1", QVariant(true)},
        {"CellDate", "=Sheet1!$B$2", QVariant(QDateTime(QDate(2026, 1, 2), QTime(12, 30)))},
        {"CellError", "=Sheet1!$B$3", CVErr(xlErrNA)},
        {"CellTyped", "=Sheet1!$B$4", QVariant(false)},
        {"Number", "=1", QVariant(1)},
    };
    for (const auto& c : cases)
        wb.Names().Add(c.name, c.refersTo);
    // Repeats the steps of Evaluate on the workbook passed in, because Evaluate reads wb, which is
    // closed by the second pass.
    auto check = [&](Workbook book, bool reloaded) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The office keeps the #N/A constant as the function NA().
            if (!reloaded || !IsError(c.value))
                EXPECT_EQ(book.Names().Item(c.name).RefersTo(), c.refersTo);
            const QString definition = book.Names().Item(c.name).RefersTo();
            auto temp = app().Range("Temp");
            temp.SetValue(definition);
            const QVariant v = temp.Value();
            // A wrong type ends this pass here, before the code below unpacks a CellError from
            // something else. ASSERT leaves only the lambda, so the test itself goes on.
            ASSERT_EQ(v.typeId(), c.value.typeId()) << v.toString().toStdString();
            if (IsError(v))
                EXPECT_EQ(v.value<CellError>().code, c.value.value<CellError>().code);
            else
                EXPECT_EQ(v, c.value);
        }
    };
    check(wb, false);
    const QString path = TempPath("Types.xls");
    wb.SaveAs(path);
    // Closed before the reload, so the second pass sees what the .xls file kept and not the
    // workbook still in memory.
    wb.Close(false);
    SCOPED_TRACE("after .xls save and reload");
    check(app().Workbooks().Open(path), true);
}

TEST_F(Names, AMissingNameIsAnError) {
    try {
        wb.Names().Item("NoSuchName");
        FAIL();
    } catch (const ExcelError& e) {
        EXPECT_EQ(e.number(), errApplicationDefined);
    }
    // Exists answers false for the same name that makes Item throw.
    EXPECT_FALSE(wb.Names().Exists("NoSuchName"));
    EXPECT_TRUE(wb.Names().Exists("temp")); // not case-sensitive
}

// Covers both ways to change a name: deleting it and adding it again, and adding over one that
// still exists.
TEST_F(Names, RedefiningANameChangesItsValue) {
    wb.Names().Add("Delay", "=5");
    EXPECT_EQ(Evaluate("Delay"), QVariant(5));
    wb.Names().Item("Delay").Delete();
    EXPECT_FALSE(wb.Names().Exists("Delay"));
    wb.Names().Add("Delay", "=\"long\"");
    EXPECT_EQ(Evaluate("Delay"), QVariant("long"));
    wb.Names().Add("Delay", "=Sheet1!$E$5"); // redefine in place
    // Filled after the name was defined: the name holds the reference, and the value is fetched at
    // each evaluation.
    sheet.Range("E5").SetValue(9);
    EXPECT_EQ(Evaluate("Delay"), QVariant(9));
}

TEST_F(Names, ExternalAddressesOfTheWorkbookItselfDefineCellNames) {
    // The program defines names with external addresses of the workbook.
    const QString external = sheet.Range("$F$7").Address(true, true, true);
    EXPECT_EQ(external, QStringLiteral("[%1]Sheet1!$F$7").arg(wb.Name()));
    wb.Names().Add("Next", "=" + external);
    // The workbook part is dropped when it names the workbook itself: [name]Sheet1!$F$7 is stored
    // as Sheet1!$F$7.
    EXPECT_EQ(wb.Names().Item("Next").RefersTo(), "=Sheet1!$F$7");
    EXPECT_EQ(app().Range("Next").Address(), "$F$7");
    EXPECT_EQ(app().Range("next").Address(), "$F$7"); // names do not depend on case
    EXPECT_EQ(wb.Names().Item("Next").RefersToRange().Address(true, true, true), external);
    // A name holding a constant is no range.
    wb.Names().Add("Constant", "=3");
    EXPECT_THROW(app().Range("Constant"), ExcelError);
    EXPECT_THROW(wb.Names().Item("Constant").RefersToRange(), ExcelError);
}

TEST_F(Names, CountIndexAndList) {
    wb.Names().Add("Beta", "=2");
    wb.Names().Add("alpha", "=Sheet1!$A$1");
    // Two names added here plus Temp from SetUp.
    ASSERT_EQ(wb.Names().Count(), 3);
    // Names are ordered without regard to case. By character code "Beta" would come before
    // "alpha", as capitals sort ahead of small letters.
    EXPECT_EQ(wb.Names().Item(1).GetName(), "alpha");
    EXPECT_EQ(wb.Names().Item(2).GetName(), "Beta");
    EXPECT_EQ(wb.Names().Item(3).GetName(), "Temp");
    EXPECT_THROW(wb.Names().Item(4), ExcelError);
    // Writes one row per name from H1 down, the name in H and its definition in I. The definition
    // stays text: I2 reads "=2", not 2.
    sheet.Range("H1").ListNames();
    EXPECT_EQ(
        sheet.Range("H1:I3").Value(),
        QVariant(QVariantList{QVariantList{"alpha", "=Sheet1!$A$1"}, QVariantList{"Beta", "=2"},
                              QVariantList{"Temp", "=Sheet1!$Z$1"}}));
}

TEST_F(Names, InvalidNamesAndDefinitionsAreErrors) {
    // B3 is a cell address, so it cannot also be a name; the next one fails for its space.
    EXPECT_THROW(wb.Names().Add("B3", "=1"), ExcelError);
    EXPECT_THROW(wb.Names().Add("two words", "=1"), ExcelError);
}

TEST_F(Names, MalformedDefinitionsAreRefusedAsExcelRefusesThem) {
    wb.Names().Add("Pointer", "=Sheet1!$B$5");
    // These are empty definitions, unclosed quotes or parentheses, one parenthesis too many, and
    // two operands with no operator between them, such as 12 5.
    for (const char* definition : {"=", "= ", "=\"Plate A", "=(Sheet1!$B$5", "=SUM(1,2))",
                                   "='Data!$A$1", "=Plate 4", "=12 5", "=Sheet1!$B$5 2"}) {
        SCOPED_TRACE(definition);
        try {
            wb.Names().Add("Pointer", definition);
            ADD_FAILURE() << "accepted";
        } catch (const ExcelError& e) {
            EXPECT_EQ(e.number(), 1004);
        }
        // A refused definition must leave the earlier one in force, so Add may not drop the old
        // name before it has accepted the new text.
        EXPECT_EQ(wb.Names().Item("Pointer").RefersTo(), "=Sheet1!$B$5");
    }
    // Quotes and parentheses inside texts and sheet names do not count.
    wb.Names().Add("Label", "=\"(a \"\"b\"\"\"");
    // Inside a text a doubled quote stands for one, so ="(a ""b""" gives (a "b" and its open
    // parenthesis is only a character.
    EXPECT_EQ(Evaluate("Label"), QVariant("(a \"b\""));
    // The new name has a space and parentheses, so references to the sheet need single quotes.
    // Temp was defined while it was still Sheet1 and must follow the rename for the last Evaluate
    // to work.
    sheet.SetName("Data (1)");
    wb.Names().Add("Cell", "='Data (1)'!$A$1");
    EXPECT_EQ(wb.Names().Item("Cell").RefersTo(), "='Data (1)'!$A$1");
    wb.Names().Add("Text", "plain text"); // without "=": a text constant
    EXPECT_EQ(Evaluate("Text"), QVariant("plain text"));
}

} // namespace
