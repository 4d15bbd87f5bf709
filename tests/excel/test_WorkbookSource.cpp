// The generator of shipped workbooks: its text format and the workbooks it
// makes, checked through the layer.
#include "WorkbookSource.h"
#include "support/OfficeFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace excel;
using namespace workbookgen;

namespace {

// Turns small workbook sources into parsed directives and finished files, and checks the results
// and the error messages. The format tests call ParseValue and Parse on plain text and need no
// office. The generator tests pass the parsed source to Build, which writes the named files into a
// temporary folder, and then open those files through the layer to see what they hold. Errors in a
// source arrive as SourceError, whose text begins with the file and line at fault.
TEST(WorkbookSourceFormat, Values) {
    // Quotes decide between text and number: 25 is a number and "25" in quotes is text, where a
    // doubled quote stands for one. Blank input is an empty value, and 1e3 becomes the int 1000
    // because it is whole.
    const std::pair<const char*, QVariant> cases[] = {
        {"25", QVariant(25)},
        {"0.5", QVariant(0.5)},
        {"-3", QVariant(-3)},
        {"\"25\"", QVariant("25")},
        {"\"say \"\"hi\"\"\"", QVariant("say \"hi\"")},
        {"TRUE", QVariant(true)},
        {"FALSE", QVariant(false)},
        {"=B2*2", QVariant("=B2*2")},
        {"plain words", QVariant("plain words")},
        {"  ", QVariant()},
        {"1e3", QVariant(1000)},
    };
    for (const auto& [text, value] : cases) {
        const QVariant v = ParseValue(text);
        EXPECT_EQ(v, value) << text;
        EXPECT_EQ(v.typeId(), value.typeId()) << text;
    }
}

TEST(WorkbookSourceFormat, ErrorsNameTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"save A.xls\nsheet S\nfrobnicate A1\n", "x.workbook:3: unknown directive 'frobnicate'"},
        {"save A.xls\nsheet S\nname Volume\n", "x.workbook:3: 'name' needs 2 argument(s)"},
        {"sheet S\n", "x.workbook:1: no 'save' line"},
        {"save A.xls\nrow A1 1\n", "x.workbook:2: the first directive must be 'sheet'"},
        {"save A.xls\nsheet S\nchart A1:B2 1 2 3\n", "x.workbook:3: 'chart' needs 5 argument(s)"},
    };
    for (const auto& [text, message] : cases) {
        try {
            // Parse has to throw; if it returns, the next line records the failure and the loop
            // goes on with the other cases.
            Parse(text, "x.workbook");
            ADD_FAILURE() << text;
        } catch (const SourceError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(message)) << e.what();
        }
    }
    const auto s =
        Parse("# comment\n\nsave A.xls Sub/B.xlt\nsheet Main\nrow B2 1 |  | \"x\"\n", "y");
    // The comment and the blank line leave nothing behind, and 'save' goes into outputs, so only
    // 'sheet' and 'row' are counted as directives. Bars separate the values of a row, and a blank
    // between two bars gives an empty value that keeps its place.
    EXPECT_EQ(s.outputs, (QStringList{"A.xls", "Sub/B.xlt"}));
    ASSERT_EQ(s.directives.size(), 2u);
    EXPECT_EQ(s.directives[1].values, (QVariantList{1, QVariant(), "x"}));
}

TEST(WorkbookSourceFormat, IncludesReadTheirFileInPlaceAndNameIt) {
    QTemporaryDir folder;
    auto write = [&](const char* name, const char* text) {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // Shared.inc includes Deeper.inc in turn, and Loop.inc includes itself, which would never end
    // without a limit on the depth.
    write("Shared.inc", "# shared\nname A =1\ninclude Deeper.inc\n");
    write("Deeper.inc", "name B =2\n");
    write("Bad.inc", "name\n");
    write("Loop.inc", "include Loop.inc\n");
    const auto s = Parse("save A.xls\nsheet S\ninclude Shared.inc\nname C =3\n", "main.workbook",
                         folder.path());
    ASSERT_EQ(s.directives.size(), 4u);
    EXPECT_EQ(s.directives[1].arguments, (QStringList{"A", "=1"}));
    EXPECT_EQ(s.directives[1].file, "Shared.inc");
    EXPECT_EQ(s.directives[1].line, 2);
    EXPECT_EQ(s.directives[2].arguments, (QStringList{"B", "=2"}));
    EXPECT_EQ(s.directives[2].file, "Deeper.inc");
    EXPECT_EQ(s.directives[3].file, "main.workbook");

    // A mistake inside an included file is reported with that file's name and line, but a file
    // that cannot be read is reported at the 'include' that asked for it.
    const std::pair<const char*, const char*> cases[] = {
        {"save A.xls\nsheet S\ninclude Bad.inc\n", "Bad.inc:1: 'name' needs 2 argument(s)"},
        {"save A.xls\nsheet S\ninclude None.inc\n", "x.workbook:3: cannot read 'None.inc'"},
        {"save A.xls\nsheet S\ninclude Loop.inc\n", "Loop.inc:1: includes nested too deep"},
    };
    for (const auto& [text, message] : cases) {
        try {
            Parse(text, "x.workbook", folder.path());
            ADD_FAILURE() << text;
        } catch (const SourceError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(message)) << e.what();
        }
    }
    // Without a folder argument the same include fails, although Shared.inc exists in the
    // temporary folder.
    EXPECT_THROW(Parse("save A.xls\nsheet S\ninclude Shared.inc\n", "x.workbook"), SourceError);
}

class WorkbookGenerator : public testsupport::OfficeTest {};

TEST_F(WorkbookGenerator, ProtectsSheetsUnlocksCellsRemovesNamesAndReturnsToSheets) {
    // 'protect' comes after 'unlock' and applies to the sheet being filled, here Locked. Naming
    // Data a second time goes back to it and adds no third sheet, so A2 is written beside the
    // earlier A1.
    const Source source = Parse("save P.xls\n"
                                "sheet Data\n"
                                "cell A1 1\n"
                                "sheet Locked\n"
                                "column B1 5 | 6\n"
                                "name Kept =Locked!$B$1\n"
                                "name Gone =Locked!$B$2\n"
                                "unname Gone\n"
                                "unlock B2\n"
                                "protect\n"
                                "sheet Data\n"
                                "cell A2 2\n",
                                "p.workbook");
    QTemporaryDir out;
    Build(app(), source, out.path());
    auto wb = app().Workbooks().Open(out.filePath("P.xls"));
    EXPECT_EQ(wb.Sheets().Count(), 2);
    auto data = wb.Sheets().Item("Data");
    EXPECT_EQ(data.Range("A2").Value(), QVariant(2));
    EXPECT_FALSE(data.ProtectContents());
    auto locked = wb.Sheets().Item("Locked");
    EXPECT_TRUE(locked.ProtectContents());
    EXPECT_TRUE(locked.Range("B1").Locked());
    EXPECT_FALSE(locked.Range("B2").Locked());
    EXPECT_THROW(locked.Range("B1").SetValue(7), ExcelError);
    locked.Range("B2").SetValue(7);
    EXPECT_TRUE(wb.Names().Exists("Kept"));
    EXPECT_FALSE(wb.Names().Exists("Gone"));

    // Removing a name never defined is an error of the source, by its line.
    try {
        Build(app(), Parse("save Q.xls\nsheet S\nunname Never\n", "q.workbook"), out.path());
        ADD_FAILURE();
    } catch (const SourceError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("q.workbook:3: no name 'Never'"))
            << e.what();
    }
    // The one open workbook is P.xls, opened above for checking; neither the finished build nor
    // the failed one leaves a workbook behind.
    EXPECT_EQ(app().Workbooks().Count(), 1);
}

TEST_F(WorkbookGenerator, MakesTheSampleAsXlsAndXlt) {
    QFile f(QStringLiteral(CORVIDA_SOURCE_DIR "/data/samples/Sample.workbook"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Source source = Parse(QString::fromUtf8(f.readAll()), "Sample.workbook");
    QTemporaryDir out;
    Build(app(), source, out.path());
    ASSERT_TRUE(QFileInfo::exists(out.filePath("Sample.xls")));
    ASSERT_TRUE(QFileInfo::exists(out.filePath("Sample.xlt")));
    // Build closes the workbooks it makes, so none may be open before the test opens the results
    // itself.
    EXPECT_EQ(app().Workbooks().Count(), 0);

    auto wb = app().Workbooks().Open(out.filePath("Sample.xls"));
    EXPECT_EQ(wb.Names().Item("VolumeOfReagent1Injection").RefersTo(), "=Protocol!$B$2");
    EXPECT_EQ(wb.Names().Item("ProtocolTitle").RefersTo(), "=\"Sample protocol\"");
    auto protocol = wb.Sheets().Item("Protocol");
    EXPECT_EQ(protocol.Range("B2").Value(), QVariant(25));
    EXPECT_EQ(protocol.Range("B5").Value(), QVariant(50));
    EXPECT_EQ(protocol.Range("B5").Formula(), QVariant("=B2*2"));
    EXPECT_EQ(protocol.Range("B2").Interior().Color(), 65535);
    EXPECT_EQ(protocol.Range("B4").Interior().ColorIndex(), xlColorIndexNone);
    EXPECT_TRUE(protocol.Range("A5").Font().Italic());
    EXPECT_NEAR(protocol.Range("A1").ColumnWidth(), 28, 0.3);
    auto scan = wb.Sheets().Item("Scan");
    ASSERT_EQ(scan.ChartObjects().Count(), 1);
    EXPECT_EQ(scan.ChartObjects().Item(1).Chart().SeriesCollection("Samples").Values(),
              (QVariantList{10.0, 20.0, 40.0, 80.0}));

    auto made = app().Workbooks().Open(out.filePath("Sample.xlt"));
    // Opening a template makes a new workbook from it, which has not been saved anywhere and so
    // has no path.
    EXPECT_TRUE(made.Path().isEmpty());
    EXPECT_EQ(made.Names().Item("NumberOfRuns").RefersTo(), "=1");
}

TEST_F(WorkbookGenerator, AFailureInTheOfficeNamesTheSource) {
    const Source source =
        Parse("save A.xls\nsheet S\nname Bad =S!$B$3\nrow A0 1\n", "bad.workbook");
    QTemporaryDir out;
    try {
        Build(app(), source, out.path());
        FAIL();
    } catch (const SourceError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("bad.workbook:4: ")) << e.what();
    }
    EXPECT_EQ(app().Workbooks().Count(), 0);
    // The failure comes before anything is saved, so no half-made A.xls may be found in the
    // folder.
    EXPECT_FALSE(QFileInfo::exists(out.filePath("A.xls")));
}

} // namespace
