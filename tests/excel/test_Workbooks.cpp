// Opening, saving and closing workbooks.
#include "support/OfficeFixture.h"
#include "support/SmallFileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <unistd.h>

using namespace excel;

namespace {

class Workbooks : public testsupport::OfficeTest {};

TEST_F(Workbooks, SaveAsByExtensionAndByNumberThenReopen) {
    struct Case {
        const char* file;
        QVariant format;
    };
    const Case cases[] = {
        {"ByName.xls", QVariant()},
        {"ByNumber.xls", QVariant(xlExcel8)},
        {"Modern.xlsx", QVariant()},
        {"Open.ods", QVariant(xlOpenDocumentSpreadsheet)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto wb = NewWorkbook();
        wb.Sheets().Item(1).Range("A1").SetValue("kept");
        wb.Names().Add("Volume", "=Sheet1!$A$1");
        ASSERT_TRUE(wb.SaveAs(TempPath(c.file), c.format));
        EXPECT_EQ(wb.Name(), c.file);
        EXPECT_EQ(wb.FullName(), TempPath(c.file));
        EXPECT_TRUE(wb.Saved());
        EXPECT_TRUE(wb.Close());
        auto again = app().Workbooks().Open(TempPath(c.file));
        EXPECT_EQ(again.Sheets().Item(1).Range("A1").Value(), QVariant("kept"));
        EXPECT_EQ(again.Names().Item("Volume").RefersTo(), "=Sheet1!$A$1");
        again.Close(false);
    }
}

// Paths stored in workbooks and settings may come from Windows.
TEST_F(Workbooks, PathsWithBackslashesOpenSaveAndCopy) {
    auto windows = [](QString path) { return path.replace(QLatin1Char('/'), QLatin1Char('\\')); };
    auto wb = NewWorkbook();
    wb.Sheets().Item(1).Range("A1").SetValue("kept");
    ASSERT_TRUE(wb.SaveAs(windows(TempPath("Back.xls"))));
    EXPECT_EQ(wb.FullName(), TempPath("Back.xls"));
    wb.SaveCopyAs(windows(TempPath("Copy.xls")));
    EXPECT_TRUE(app().Workbooks().Open(windows(TempPath("Back.xls"))) == wb);
    wb.Close(false);
    for (const char* file : {"Back.xls", "Copy.xls"}) {
        SCOPED_TRACE(file);
        auto again = app().Workbooks().Open(windows(TempPath(file)));
        EXPECT_EQ(again.FullName(), TempPath(file));
        EXPECT_EQ(again.Sheets().Item(1).Range("A1").Value(), QVariant("kept"));
        again.Close(false);
    }
    auto fromTemplate = app().Workbooks().Add(windows(TempPath("Back.xls")));
    EXPECT_EQ(fromTemplate.Sheets().Item(1).Range("A1").Value(), QVariant("kept"));
}

TEST_F(Workbooks, ATemplateOpensAsANewUntitledWorkbook) {
    auto wb = NewWorkbook();
    wb.Sheets().Item(1).Range("B2").SetValue(17);
    const QString path = TempPath("Protocol.xlt");
    ASSERT_TRUE(wb.SaveAs(path, xlTemplate));
    wb.Close();
    const auto stamp = QFileInfo(path).lastModified();

    auto made = app().Workbooks().Open(path);
    EXPECT_NE(made.Name(), "Protocol.xlt");
    EXPECT_TRUE(made.Path().isEmpty());
    EXPECT_EQ(made.Sheets().Item(1).Range("B2").Value(), QVariant(17));
    EXPECT_EQ(app().ActiveWorkbook(), made);
    // A second open makes another new workbook; the template stays as it was.
    auto second = app().Workbooks().Add(path);
    EXPECT_FALSE(second == made);
    EXPECT_NE(second.Name(), made.Name());
    made.Sheets().Item(1).Range("B2").SetValue(99);
    EXPECT_THROW(made.Save(), ExcelError); // no file of its own
    made.SaveAs(TempPath("FromTemplate.xls"));
    EXPECT_EQ(made.Name(), "FromTemplate.xls");
    EXPECT_EQ(QFileInfo(path).lastModified(), stamp);
}

TEST_F(Workbooks, SaveCopyAsLeavesTheWorkbookWhereItIs) {
    auto wb = NewWorkbook();
    wb.SaveAs(TempPath("Original.xls"));
    wb.Sheets().Item(1).Range("A1").SetValue(1);
    EXPECT_FALSE(wb.Saved());
    wb.SaveCopyAs(TempPath("Copy.xls"));
    EXPECT_EQ(wb.Name(), "Original.xls");
    EXPECT_FALSE(wb.Saved());
    auto copy = app().Workbooks().Open(TempPath("Copy.xls"));
    EXPECT_EQ(copy.Sheets().Item(1).Range("A1").Value(), QVariant(1));
}

TEST_F(Workbooks, CollectionActiveWorkbookAndClose) {
    auto a = NewWorkbook();
    auto b = NewWorkbook();
    EXPECT_EQ(app().Workbooks().Count(), 2);
    EXPECT_EQ(app().Workbooks().Item(1), a);
    EXPECT_EQ(app().Workbooks()(2), b);
    EXPECT_EQ(app().Workbooks().Item(b.Name()), b);
    EXPECT_THROW(app().Workbooks().Item(3), ExcelError);
    EXPECT_THROW(app().Workbooks().Item("Nope.xls"), ExcelError);
    EXPECT_EQ(app().ActiveWorkbook(), b);
    a.Activate();
    EXPECT_EQ(app().ActiveWorkbook(), a);
    EXPECT_EQ(app().Range("A1").Worksheet().Parent(), a);
    a.Close(false);
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(app().ActiveWorkbook(), b);
    EXPECT_EQ(app().Workbooks().Count(), 1);
    EXPECT_THROW(a.Sheets().Count(), ExcelError);
}

TEST_F(Workbooks, OpenErrorsAndReadOnly) {
    try {
        app().Workbooks().Open(TempPath("Missing.xls"));
        FAIL();
    } catch (const ExcelError& e) {
        EXPECT_EQ(e.number(), errApplicationDefined);
        EXPECT_TRUE(e.description().startsWith("'" + TempPath("Missing.xls") + "' could not be found."))
            << e.description().toStdString();
    }
    QFile junk(TempPath("Junk.xls"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(100, '\x01'));
    junk.close();
    // Whatever the office makes of it, a workbook or an error, never a hang.
    try {
        app().Workbooks().Open(TempPath("Junk.xls"));
    } catch (const ExcelError&) {
    }

    auto wb = NewWorkbook();
    wb.Sheets().Item(1).Range("A1").SetValue("x");
    wb.SaveAs(TempPath("Shared.xls"));
    wb.Close();
    auto ro = app().Workbooks().Open(TempPath("Shared.xls"), 3, true);
    EXPECT_TRUE(ro.ReadOnly());
    EXPECT_EQ(ro.Sheets().Item(1).Range("A1").Value(), QVariant("x"));
    EXPECT_EQ(app().Workbooks().Open(TempPath("Shared.xls")), ro); // open already
}

// A workbook that is there but whose medium takes no writing (a
// write-protected disk, a full one) opens as Excel opens such a file, for
// reading: the program's changes land in it and count as unsaved, and it is
// never written in place; it is saved under a new name.
TEST_F(Workbooks, AWorkbookOnAMediumThatTakesNoWritingOpensAndIsNeverWrittenInPlace) {
    auto wb = NewWorkbook();
    wb.Sheets().Item(1).Range("A1").SetValue("kept");
    ASSERT_TRUE(wb.SaveAs(TempPath("Protocol.xls")));
    wb.Close();
    QFile original(TempPath("Protocol.xls"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray content = original.readAll();
    struct Case {
        const char* disk;
        bool readOnly;
    };
    for (const Case& c : {Case{"read-only", true}, Case{"full", false}}) {
        SCOPED_TRACE(c.disk);
        testsupport::SmallFileSystem disk;
        if (!disk.mounted())
            GTEST_SKIP() << "no file system of its own can be mounted here: "
                         << disk.whyNot().toStdString();
        const QString path = disk.filePath(QStringLiteral("Protocol.xls"));
        ASSERT_TRUE(QFile::copy(TempPath("Protocol.xls"), path));
        ASSERT_TRUE(c.readOnly ? disk.makeReadOnly() : disk.fill());
        excel::Workbook opened = app().Workbooks().Open(path);
        // Read-only in place, or an untitled copy where the office would
        // not take changes to a read-only document.
        EXPECT_TRUE(opened.ReadOnly() || opened.Path().isEmpty());
        EXPECT_EQ(opened.Sheets().Item(1).Range("A1").Value(), QVariant("kept"));
        opened.Sheets().Item(1).Range("A2").SetValue("result");
        EXPECT_EQ(opened.Sheets().Item(1).Range("A2").Value(), QVariant("result"));
        EXPECT_FALSE(opened.Saved());
        EXPECT_THROW(opened.Save(), ExcelError);
        const QString elsewhere = TempPath(QStringLiteral("Saved-%1.xls").arg(c.disk));
        EXPECT_TRUE(opened.SaveAs(elsewhere));
        EXPECT_TRUE(opened.Saved());
        EXPECT_FALSE(opened.ReadOnly());
        opened.Close(false);
        EXPECT_TRUE(QFile::exists(elsewhere));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), content);
    }
}

// A file that is there but cannot be opened is said to be there and not
// opened, with the cause as the file system gives it, never the office's
// inner message.
TEST_F(Workbooks, AFileThatCannotBeOpenedSaysWhyInTheFileSystemsWords) {
    auto wb = NewWorkbook();
    ASSERT_TRUE(wb.SaveAs(TempPath("Closed.xls")));
    wb.Close();
    ASSERT_TRUE(QFile::setPermissions(TempPath("Closed.xls"), QFileDevice::Permissions()));
    if (::geteuid() == 0)
        GTEST_SKIP() << "run as root, which reads every file";
    try {
        app().Workbooks().Open(TempPath("Closed.xls"));
        ADD_FAILURE() << "opened";
    } catch (const ExcelError& e) {
        EXPECT_EQ(e.description(),
                  "'" + TempPath("Closed.xls") + "' could not be opened. Permission denied.");
    }
}

TEST_F(Workbooks, WindowStateAndBusySettings) {
    auto wb = NewWorkbook();
    auto window = wb.Windows(1);
    window.SetWindowState(xlNormal);
    EXPECT_EQ(window.WindowState(), xlNormal);
    EXPECT_THROW(window.SetWindowState(12345), ExcelError);
    EXPECT_THROW(wb.Windows(2), ExcelError);
    app().SetStatusBar("BUSY serving the luminometer");
    EXPECT_EQ(app().StatusBar(), QVariant("BUSY serving the luminometer"));
    app().SetStatusBar(false);
    EXPECT_EQ(app().StatusBar(), QVariant(false));
    app().SetInteractive(false);
    EXPECT_FALSE(app().Interactive());
    app().SetInteractive(true);
    app().SetScreenUpdating(false);
    wb.Sheets().Item(1).Range("A1").SetValue(3); // writing goes on without repainting
    app().SetScreenUpdating(true);
    EXPECT_EQ(wb.Sheets().Item(1).Range("A1").Value(), QVariant(3));
}

TEST_F(Workbooks, AHeadlessOfficeKeepsWindowsShownPlacedAndMinimized) {
    auto wb = NewWorkbook();
    auto window = wb.Windows(1);
    // Nobody hid it: visible, though a headless office shows nothing.
    EXPECT_TRUE(window.Visible());
    window.SetVisible(false);
    EXPECT_FALSE(window.Visible());
    window.SetVisible(true);
    EXPECT_TRUE(window.Visible());
    window.SetLeft(3.75);
    window.SetTop(228.75);
    window.SetWidth(1436.25);
    window.SetHeight(570);
    // Points are whole pixels of 0.75 point.
    EXPECT_DOUBLE_EQ(window.Left(), 3.75);
    EXPECT_DOUBLE_EQ(window.Top(), 228.75);
    EXPECT_DOUBLE_EQ(window.Width(), 1436.25);
    EXPECT_DOUBLE_EQ(window.Height(), 570);
    window.SetTop(10);
    EXPECT_DOUBLE_EQ(window.Top(), 9.75);
    window.SetWindowState(xlMinimized);
    EXPECT_EQ(window.WindowState(), xlMinimized);
    EXPECT_EQ(app().WindowState(), xlMinimized); // the active workbook's window
    window.SetVisible(false);
    EXPECT_FALSE(window.Visible());
    EXPECT_EQ(app().Workbooks().Count(), 1); // the office is still there
    wb.Close(false);
    EXPECT_THROW(window.Visible(), ExcelError);
}

} // namespace

namespace {

// A handler may release the very variable a workbook was closed through, as
// the program's workbook protection does when it lets its own workbook go.
TEST_F(Workbooks, CloseSurvivesItsHandlerReleasingTheVariable) {
    excel::Workbook held = NewWorkbook();
    QObject::connect(&app(), &excel::Application::WorkbookBeforeClose, context(),
                     [&held](excel::Workbook, bool&) { held = excel::Workbook(); });
    EXPECT_TRUE(held.Close(false));
    EXPECT_TRUE(held.IsNothing());
}

} // namespace
