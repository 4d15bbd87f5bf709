// Laying the office's windows out below the measurement window, parking the
// program's own workbooks, busy marking and opening workbooks, in a real
// office. The screen and the measurement window are chosen by each test.
#include "ModExcelFixture.h"
#include "excel/Constants.h"
#include "excel/ExcelError.h"

namespace {

using coretest::ModExcelTest;
using modExcel::MeasurementWindowPlace;
using testsupport::ScriptedDialogs;

struct Geometry {
    double left, top, width, height;
};

Geometry geometryOf(const excel::Workbook& workbook) {
    const auto w = workbook.Windows(1);
    return {w.Left(), w.Top(), w.Width(), w.Height()};
}

void expectGeometry(const excel::Workbook& workbook, const Geometry& points) {
    const Geometry g = geometryOf(workbook);
    EXPECT_DOUBLE_EQ(g.left, points.left);
    EXPECT_DOUBLE_EQ(g.top, points.top);
    EXPECT_DOUBLE_EQ(g.width, points.width);
    EXPECT_DOUBLE_EQ(g.height, points.height);
}

class Placement : public ModExcelTest {
protected:
    void SetUp() override {
        ModExcelTest::SetUp();
        screenBelow(300);
    }
    // A 1920 x 1080 screen, the measurement window's bottom edge at `bottom`.
    void screenBelow(double bottom) {
        modExcel::SetMeasurementWindowPlaceSource([bottom] {
            return MeasurementWindowPlace{bottom, 1920, 1080};
        });
    }
    // A workbook window as the operator could see it: shown, normal, somewhere.
    excel::Workbook shownWorkbook() {
        auto book = NewWorkbook();
        auto w = book.Windows(1);
        w.SetVisible(true);
        w.SetWindowState(excel::xlNormal);
        w.SetLeft(75);
        w.SetTop(75);
        w.SetWidth(300);
        w.SetHeight(300);
        return book;
    }
    const Geometry untouched{75, 75, 300, 300};
};

TEST_F(Placement, WorkbookWindowGoesBelowTheMeasurementWindow) {
    auto book = shownWorkbook();
    modExcel::PlaceBesideMeasurementWindow(book);
    expectGeometry(book, {3.75, 228.75, 1436.25, 570});

    // Measurement window reaching below the screen's middle: half the screen
    // tall (540 px), at the top (5 px).
    screenBelow(700);
    modExcel::PlaceBesideMeasurementWindow(book);
    expectGeometry(book, {3.75, 3.75, 1436.25, 405});
}

TEST_F(Placement, HiddenOrMinimizedWindowsStayWhereTheyAre) {
    auto hidden = shownWorkbook();
    hidden.Windows(1).SetVisible(false);
    auto minimized = shownWorkbook();
    minimized.Windows(1).SetWindowState(excel::xlMinimized);
    for (const auto& book : {hidden, minimized}) {
        modExcel::PlaceBesideMeasurementWindow(book);
        modExcel::ParkWorkbookWindow(book);
        modExcel::SetWorkbookWindowPosition(book, 1, 1);
        modExcel::SetWorkbookWindowSize(book, 1, 1);
        expectGeometry(book, untouched);
    }
}

TEST_F(Placement, ParkingPutsASmallWindowAtTheScreensBottomRightCorner) {
    auto book = shownWorkbook();
    modExcel::ParkWorkbookWindow(book);
    expectGeometry(book, {1440, 810, 7.5, 7.5});
}

TEST_F(Placement, ExcelPositionLaysOutEveryWorkbookAndParksTheUtilities) {
    auto first = shownWorkbook();
    auto second = shownWorkbook();
    auto utilities = shownWorkbook();
    modExcel::UtilitiesWorkbook = utilities;
    modExcel::SetExcelPosition(0, 0); // the arguments are not used from version 15 on
    expectGeometry(first, {3.75, 228.75, 1436.25, 570});
    expectGeometry(second, {3.75, 228.75, 1436.25, 570});
    expectGeometry(utilities, {1440, 810, 7.5, 7.5});
}

TEST_F(Placement, BeforeVersionFifteenTheApplicationWindowIsPlaced) {
    modExcel::SetExcelVersionOverride("14.0");
    auto book = shownWorkbook(); // the active one: the office's application window
    modExcel::SetExcelPosition(30, 45);
    EXPECT_DOUBLE_EQ(app().Left(), 30);
    EXPECT_DOUBLE_EQ(app().Top(), 45);
    modExcel::SetExcelWindowSize(600, 450);
    EXPECT_DOUBLE_EQ(app().Width(), 600);
    EXPECT_DOUBLE_EQ(app().Height(), 450);

    // Placing beside the measurement window only restores the application window.
    modExcel::SetExcelWindowState(excel::xlMinimized);
    EXPECT_EQ(book.Windows(1).WindowState(), excel::xlMinimized);
    modExcel::PlaceBesideMeasurementWindow(book);
    EXPECT_EQ(book.Windows(1).WindowState(), excel::xlNormal);
    expectGeometry(book, {30, 45, 600, 450});
    // Workbook windows are neither sized, moved nor parked.
    modExcel::SetWorkbookWindowPosition(book, 1, 1);
    modExcel::SetWorkbookWindowSize(book, 1, 1);
    modExcel::ParkWorkbookWindow(book);
    expectGeometry(book, {30, 45, 600, 450});
}

TEST_F(Placement, ExcelWindowStateFromVersionFifteenNeedsAnActiveWorkbook) {
    wb.Close(false);
    ASSERT_TRUE(app().ActiveWorkbook().IsNothing());
    EXPECT_NO_THROW(modExcel::SetExcelWindowState(excel::xlMinimized));

    auto book = shownWorkbook();
    modExcel::SetExcelWindowState(excel::xlMinimized);
    EXPECT_EQ(book.Windows(1).WindowState(), excel::xlMinimized);
    modExcel::SetExcelWindowState(excel::xlNormal);
    EXPECT_EQ(book.Windows(1).WindowState(), excel::xlNormal);
}

TEST_F(Placement, ParkingTheTranslationsKeepsTheActiveWorkbookAndHidesItAgain) {
    auto translations = NewWorkbook();
    translations.Windows(1).SetVisible(false);
    modExcel::TranslationsWorkbook = translations;
    auto protocol = shownWorkbook();
    ASSERT_TRUE(app().ActiveWorkbook() == protocol);

    modExcel::ParkTranslationsWindow();
    EXPECT_TRUE(app().ActiveWorkbook() == protocol);
    EXPECT_FALSE(translations.Windows(1).Visible());
    // Shown for the moment of parking, so it was moved out of sight.
    expectGeometry(translations, {1440, 810, 7.5, 7.5});
    expectGeometry(protocol, untouched);
}

TEST_F(Placement, ParkingTheTranslationsWithoutThemDoesNothing) {
    auto protocol = shownWorkbook();
    modExcel::TranslationsWorkbook = {};
    EXPECT_NO_THROW(modExcel::ParkTranslationsWindow());
    auto closed = NewWorkbook();
    modExcel::TranslationsWorkbook = closed;
    closed.Close(false);
    protocol.Activate();
    EXPECT_NO_THROW(modExcel::ParkTranslationsWindow());
    EXPECT_TRUE(app().ActiveWorkbook() == protocol);
}

// ------------------------------------------------------------------ opening

class Opening : public Placement {
protected:
    QString savedWorkbook(const QString& name) {
        auto book = NewWorkbook();
        book.Names().Add("Temp", "=Sheet1!$Z$1");
        book.Names().Add("NumberOfRuns", "=4");
        const QString path = TempPath(name);
        EXPECT_TRUE(book.SaveAs(path));
        book.Close(false);
        return path;
    }
};

TEST_F(Opening, OpensActivatesRestoresAndPlacesOnRequest) {
    const QString path = savedWorkbook("Protocol.xls");
    auto book = modExcel::OpenWorkbook(path, modExcel::OpenPlain, {}, false);
    ASSERT_FALSE(book.IsNothing());
    EXPECT_TRUE(app().ActiveWorkbook() == book);
    EXPECT_EQ(book.Windows(1).WindowState(), excel::xlNormal);
    EXPECT_EQ(modExcel::ReadNamedVariable("NumberOfRuns"), QVariant(4));
    book.Close(false);

    book = modExcel::OpenWorkbook(path, modExcel::OpenReadOnly, {}, false);
    EXPECT_TRUE(book.ReadOnly());
    book.Close(false);

    // The password is handed to the office; a workbook without one opens.
    book = modExcel::OpenWorkbook(path, modExcel::OpenWithPassword, "secret", false);
    EXPECT_TRUE(app().ActiveWorkbook() == book);
}

// The start dialog opens the chosen protocol while the office is hidden and
// shows the office afterwards: the workbook's window is placed all the same.
TEST_F(Opening, AWorkbookOpenedWhileTheOfficeIsHiddenIsPlacedAllTheSame) {
    const QString path = savedWorkbook("Protocol.xls");
    const bool visible = app().Visible();
    app().SetVisible(false);
    auto book = modExcel::OpenWorkbook(path, modExcel::OpenPlain, {}, true);
    EXPECT_TRUE(book.Windows(1).Visible()) << "nobody hid it";
    expectGeometry(book, {3.75, 228.75, 1436.25, 570});
    app().SetVisible(visible);
}

TEST_F(Opening, PathsWithEitherSeparatorOpen) {
    const QString path = savedWorkbook("Protocol.xls");
    QString windows = path;
    windows.replace(QLatin1Char('/'), QLatin1Char('\\'));
    for (const QString& given : {windows, path}) {
        SCOPED_TRACE(given.toStdString());
        auto book = modExcel::OpenWorkbook(given, modExcel::OpenPlain, {}, false);
        EXPECT_EQ(book.FullName(), path);
        EXPECT_TRUE(app().ActiveWorkbook() == book);
        EXPECT_EQ(modExcel::ReadNamedVariable("NumberOfRuns"), QVariant(4));
        // Opening it again under the other spelling finds the open workbook.
        EXPECT_TRUE(modExcel::OpenWorkbook(given == path ? windows : path, modExcel::OpenPlain, {},
                                           false) == book);
        EXPECT_EQ(app().Workbooks().Count(), 2);
        book.Close(false);
    }
}

TEST_F(Opening, FailuresReachTheCaller) {
    ScriptedDialogs dialogs; // the gateway shows nothing of its own here
    try {
        modExcel::OpenWorkbook(TempPath("Missing.xls"), modExcel::OpenPlain, {}, false);
        ADD_FAILURE() << "opened a missing file";
    } catch (const excel::ExcelError& e) {
        EXPECT_EQ(e.number(), excel::errApplicationDefined);
    }
    const QString path = savedWorkbook("Protocol.xls");
    try {
        modExcel::OpenWorkbook(path, 4, {}, false);
        ADD_FAILURE() << "mode 4 returned";
    } catch (const excel::ExcelError& e) {
        EXPECT_EQ(e.number(), 91); // nothing opened, then the window step fails
    }
    EXPECT_EQ(app().Workbooks().Count(), 1); // only the fixture's workbook
}

// --------------------------------------------------------------------- busy

TEST_F(Placement, BusyMarksTheStatusBarAndLocksTheOperatorOut) {
    for (const bool displayed : {false, true}) {
        SCOPED_TRACE(displayed);
        app().SetDisplayStatusBar(displayed);
        modExcel::BeginBusy();
        EXPECT_EQ(app().StatusBar(), QVariant(QStringLiteral("BUSY serving the luminometer")));
        EXPECT_TRUE(app().DisplayStatusBar());
        EXPECT_FALSE(app().Interactive());
        modExcel::EndBusy();
        EXPECT_EQ(app().StatusBar(), QVariant(false));
        EXPECT_EQ(app().DisplayStatusBar(), displayed);
        EXPECT_TRUE(app().Interactive());
    }
    // Not counted: a second BeginBusy remembers the busy setting.
    app().SetDisplayStatusBar(false);
    modExcel::BeginBusy();
    modExcel::BeginBusy();
    modExcel::EndBusy();
    EXPECT_TRUE(app().DisplayStatusBar());
    EXPECT_TRUE(app().Interactive());
    app().SetDisplayStatusBar(true);
}

} // namespace
