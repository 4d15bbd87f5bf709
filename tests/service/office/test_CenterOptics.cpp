// Optics centring over a well in a real office against the simulated
// instrument on a pseudo-terminal with a steady light-source plate: the line
// and grid scans, the log workbook and its numbered copies, the endings that
// give parameters 14 and 15 back, and the failures on the way.

#include "ServiceFixtures.h"
#include "core/Common.h"
#include "core/RegistryStore.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modRegistry.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "excel/Constants.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Worksheet.h"
#include "link/modK731.h"
#include "run/frmAdvancedUserOptions.h"
#include "runtime/Basic.h"
#include "runtime/ProgramFolder.h"
#include "service/frmCenterOpticsOverWell.h"
#include "support/OfficeFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

namespace servicetest {
namespace {

using ui::vbCancel;
using ui::vbOK;
using ui::vbRetry;
using Window = frmCenterOpticsOverWell;

// The same serial number that EditorTest gives the instrument. The names of the working and
// numbered copies begin with it.
const QString Serial = QStringLiteral("K001");
const QString KeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");
// Excel colours are red + 256 * green + 65536 * blue, so this light green is (160, 255, 160).
// Green marks the best cell, Yellow the two readings that show a drift and Blue the best cell of a
// light that is too dim.
constexpr long Green = 160 + 256L * 255 + 65536L * 160;
constexpr long Yellow = 255 + 256L * 255 + 65536L * 160;
constexpr long Blue = 160 + 256L * 160 + 65536L * 255;

// The light source's centre and where the scans end with the shipped
// settings: the fine lines find 410 and 907, the grid keeps them.
constexpr int TrueHead = 411;
// The coarse tray line steps by 20 from 917 and keeps 897, which is 9 from the centre, where 917
// is 11 away. Fine steps of 5 around 897 then reach 907. For the head, 405 survives the coarse
// line and the fine one moves it to 410.
constexpr int TrueTray = 906;
constexpr int FoundHead = 410;
constexpr int FoundTray = 907;

// Points the settings file, the data folder, the program folder and the results folder into one
// temporary folder, so that a test touches nothing outside it. These places are global state,
// which is why TearDown has to undo each redirection.
class CenterOptics : public EditorTest {
protected:
    void SetUp() override {
        // The base comes first: it connects the simulated instrument, sets the serial number used
        // in the file names and creates the scripted dialogs.
        EditorTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        modExcel::ExcelApp = &testsupport::Office();
        modXlate::CompanyName = QStringLiteral("Aldera Instruments");
        modXlate::ProductName = QStringLiteral("NIVALO");
        // Saved before it is overwritten on the next line, so that TearDown can put it back.
        savedKeyPath = modXlate::RegistryKeyPath;
        modXlate::RegistryKeyPath = KeyPath;
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER, folder.filePath("user.reg"));
        // The path below "common" has to repeat the company and product names set above, as the
        // log folder is looked for under them.
        logFolder = folder.filePath(QStringLiteral("common/Aldera Instruments/NIVALO/EventLogs"));
        QDir().mkpath(logFolder);
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, folder.filePath("common"));
        // The program folder holds the shipped template.
        savedAppPath = basic::AppPath();
        programFolder = folder.filePath(QStringLiteral("program"));
        QDir().mkpath(programFolder + QStringLiteral("/ReadHeadTests"));
        // The tests work on a copy of the template in a program folder of their own. The macro
        // must expand to a string literal, since it is joined to the rest of the path at compile
        // time.
        ASSERT_TRUE(QFile::copy(
            QStringLiteral(CORVIDA_PROGRAM_DIR "/ReadHeadTests/CenterOpticsOverWell.xls"),
            programFolder + QStringLiteral("/ReadHeadTests/CenterOpticsOverWell.xls")));
        basic::SetAppPath(programFolder);
        results = folder.filePath(QStringLiteral("results"));
        QDir().mkpath(results);
        // The office is shared between tests, so the workbooks already open are counted here.
        // TearDown closes only those beyond this number.
        openBefore = testsupport::Office().Workbooks().Count();
        // Without noise the same position gives the same reading each time, which the tests rely
        // on when they compare readings for equality.
        simulator.updatePlate([](sim::Plate& p) {
            p.usePreset("light-source");
            p.setNoise(false);
        });
        // AnotherWorkbookActiveDuringTheScanIsLeftAlone picks the other button, so the choice is
        // set anew for each test.
        frmAdvancedUserOptions::Instance().optUserAccessToExcelDuringRun[0]->setChecked(true);
    }
    void TearDown() override {
        // The window goes first, while the instrument, the office and the folders it uses are
        // still in place.
        Window::Unload();
        // Carries out pending deleteLater calls at once, since no event loop runs between here and
        // the next window to do it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EditorTest::TearDown();
        excel::Workbooks books = testsupport::Office().Workbooks();
        // Counts down because closing a workbook shifts the index of those after it. Passing false
        // closes without saving, so no prompt can appear.
        for (long i = books.Count(); i > openBefore; --i)
            books.Item(i).Close(false);
        // Ends a busy state that a test stopped halfway may have left in the shared office.
        testsupport::Office().SetInteractive(true);
        modExcel::ExcelApp = nullptr;
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER, {});
        modXlate::RegistryKeyPath = savedKeyPath;
        basic::SetAppPath(savedAppPath);
    }

    // The registry value is what switches numbered copies on; without it the window keeps
    // reopening one working copy. It has to be set before Open, which chooses the working copy.
    void UseResultsFolder() {
        ASSERT_TRUE(modRegistry::CreateKey(modRegistry::HKEY_CURRENT_USER, KeyPath));
        ASSERT_TRUE(modRegistry::SetValueUnderKey(modRegistry::HKEY_CURRENT_USER, KeyPath,
                                                  QStringLiteral("Final Test Results Path"),
                                                  results));
    }
    // Copy 2 is K001_2CenterOpticsOverWell.xls in the results folder.
    QString Numbered(int k) const {
        return QDir(results).filePath(Serial + u'_' + QString::number(k) +
                                      QStringLiteral("CenterOpticsOverWell.xls"));
    }
    // The number carries its own underscore: "_2" gives K001_2CenterOpticsOverWell.xls in the log
    // folder, and an empty text gives the name used without a results folder.
    QString Working(const QString& number) const {
        return QDir(logFolder).filePath(Serial + number +
                                        QStringLiteral("CenterOpticsOverWell.xls"));
    }
    // A numbered copy made from the template, with a mark to know it by.
    void MakeCopy(int k) {
        // The mark is the selected well, with a column two above the copy's number: copy 1 holds
        // B3 and copy 2 holds B4. The template itself holds D6, so the well tells which file a
        // working copy was made from.
        excel::Workbook book = testsupport::Office().Workbooks().Open(Window::TemplatePath());
        book.Names()
            .Item("MicroplateWellSelection")
            .RefersToRange()
            .SetValue(QStringLiteral("B%1").arg(k + 2));
        book.SaveAs(Numbered(k));
        book.Close(false);
    }
    // A value of a closed log workbook.
    QVariant Saved(const QString& path, const QString& nameOrAddress) {
        excel::Workbook book = testsupport::Office().Workbooks().Open(path);
        QVariant value;
        // A defined name is tried first, and any other text is taken as an address on the first
        // sheet.
        if (book.Names().Exists(nameOrAddress))
            value = book.Names().Item(nameOrAddress).RefersToRange().Value();
        else
            value = book.Sheets().Item(1).Range(nameOrAddress).Value();
        // Closed without saving, so that looking at a log leaves the file as the program wrote it.
        book.Close(false);
        return value;
    }

    // Opens the window as its first activation does.
    Window& Open() {
        // The window is not shown here, so its activation handler is called directly. When the
        // opening fails the handler unloads the window, and such tests leave the returned
        // reference alone.
        Window& w = Window::Instance();
        w.Form_Activate();
        return w;
    }
    // A whole scan of well D6 from the factory offsets, as OK (Begin) runs it.
    Window& ScanD6() {
        // The start values are written to the instrument before Begin, because the scan reads
        // parameters 14 and 15 there and gives those same values back at its end.
        Offsets(405, 917);
        Window& w = Open();
        // Rows count from zero and columns from one, so 3 and 6 select D6.
        w.updRow.SetValue(3);
        w.updColumn.SetValue(6);
        // Returns only when the scan has ended, whether by success, failure or cancelling. Actions
        // during the scan therefore have to be arranged beforehand, with AtProgress.
        w.cmdBegin_Click();
        return w;
    }
    // The log's settings, changed in the open log before Begin.
    void Set(Window& w, const char* name, const QVariant& value) {
        // The change is made in the open workbook only. A test that needs it in the file saves the
        // workbook itself.
        w.LogWorkbook.Names().Item(QString::fromLatin1(name)).RefersToRange().SetValue(value);
    }
    // The sample set's cell at (row, column) from its anchor.
    QVariant Cell(Window& w, int row, int column) {
        // Offsets count from zero at the anchor. Readings fill rows 0 to 6 and columns 3 to 9,
        // with the head positions in column 2 and the tray positions in row 8. Column 1 holds the
        // set's particulars, and its row 7 the repeated first reading.
        return w.LogWorkbook.Names()
            .Item("NewSampledSquare")
            .RefersToRange()
            .Offset(row, column)
            .Value();
    }
    long Fill(Window& w, int row, int column) {
        return w.LogWorkbook.Names()
            .Item("NewSampledSquare")
            .RefersToRange()
            .Offset(row, column)
            .Interior()
            .Color();
    }
    // Changes a copy of the present source and puts it back whole, so fields the caller leaves
    // alone keep their values. The plate must have a light source, as the result of lightSource()
    // is dereferenced unchecked.
    void SetLight(const std::function<void(sim::LightSource&)>& change) {
        simulator.updatePlate([&](sim::Plate& p) {
            sim::LightSource source = *p.lightSource();
            change(source);
            p.setLightSource(source);
        });
    }
    // Parameter 14 is the head axis and 15 the tray axis, throughout these tests.
    void Offsets(int head, int tray) {
        simulator.setParameter(14, static_cast<std::uint32_t>(head));
        simulator.setParameter(15, static_cast<std::uint32_t>(tray));
    }
    int Head() const { return static_cast<int>(simulator.parameter(14)); }
    int Tray() const { return static_cast<int>(simulator.parameter(15)); }
    // Parameter writes of the scan, as "14=405".
    QStringList Writes() const {
        // A write frame is the type, two hex digits of parameter number and eight of value.
        // "C30E00000195" therefore becomes "14=405".
        QStringList writes;
        for (const QString& frame : Requests("C3"))
            writes << QStringLiteral("%1=%2")
                          .arg(frame.mid(2, 2).toInt(nullptr, 16))
                          .arg(frame.mid(4, 8).toUInt(nullptr, 16));
        return writes;
    }
    // Runs `action` once, from the event loop, when the scan has made this
    // much progress.
    void AtProgress(int progress, std::function<void()> action) {
        // Works only while the scan processes events, which is when the timer can fire. The
        // comparison accepts a later value as well, so a progress step passed between two ticks is
        // not missed. The progress given has to be one that the scan reaches.
        auto* timer = new QTimer;
        timer->setInterval(1);
        QObject::connect(timer, &QTimer::timeout, [timer, progress, action] {
            // IsLoaded is asked first, since Instance is the call that creates a window where
            // there is none.
            if (!Window::IsLoaded() || Window::Instance().prgSampling.value() < progress)
                return;
            // Stopped before the action runs, because an action that processes events would
            // otherwise start it again. deleteLater is used since the timer is still delivering
            // its own signal.
            timer->stop();
            timer->deleteLater();
            action();
        });
        timer->start();
    }

    // Members outlive TearDown, so the folder is removed only after the workbooks in it have been
    // closed.
    QTemporaryDir folder;
    QString logFolder;
    QString programFolder;
    QString results;
    QString savedKeyPath;
    QString savedAppPath;
    long openBefore = 0;
};

// ------------------------------------------------------------------ opening

TEST_F(CenterOptics, WindowControlsAndCaptions) {
    // Takes the window without activating it, so no log workbook is opened for these checks.
    Window& w = Window::Instance();
    EXPECT_EQ(w.windowTitle(), "Center optics over the well");
    // At 15 twips to a pixel, 50 twips are 3.3 pixels, which gives 3.
    EXPECT_EQ(w.pos(), QPoint(3, 3)) << "50 twips from the screen's corner";
    // isHidden tells a frame's own state, whereas isVisible would be false for every frame as long
    // as the window itself is not shown.
    EXPECT_FALSE(w.fraSetup.isHidden());
    EXPECT_TRUE(w.fraInProgress.isHidden());
    EXPECT_TRUE(w.fraSuccess.isHidden());
    EXPECT_TRUE(w.fraFailure.isHidden());
    EXPECT_EQ(w.lblReasonForFailure.text(), "The reason is...");
    EXPECT_EQ(w.optModeOfSampling[1]->text(), "Automatic choice");
    EXPECT_EQ(w.cmdAbort.text(), "Cancel");
    w.updRow.SetValue(3);
    EXPECT_EQ(w.lblRow.text(), "D");
    EXPECT_EQ(w.lblHiddenRow.text(), "3");
    w.updColumn.SetValue(11);
    EXPECT_EQ(w.lblColumn.text(), "11");
}

// The working copy carries the number of consecutive copies; QUIT adds the
// next one and deletes the working copy.
TEST_F(CenterOptics, NumberedCopies) {
    UseResultsFolder();
    struct Case {
        std::vector<int> copies;
        const char* working;
        const char* wellFrom; // the copy it was made from, by its mark
        int written;
    };
    // The count stops at the first gap. With copies 1 and 3 the working copy is made from copy 1
    // and QUIT writes copy 2; with none it comes from the template and QUIT writes copy 1.
    const Case cases[] = {
        {{1, 2}, "_2", "B4", 3},
        {{1, 3}, "_1", "B3", 2},
        {{}, "_0", "D6", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.working);
        // Emptied for each case, since the copy written by the case before would be counted too.
        QDir(results).removeRecursively();
        QDir().mkpath(results);
        for (int k : c.copies)
            MakeCopy(k);
        Window& w = Open();
        ASSERT_TRUE(Window::IsLoaded());
        EXPECT_EQ(w.WorkingCopyPath, Working(QString::fromLatin1(c.working)));
        EXPECT_EQ(w.lblRow.text() + w.lblColumn.text(), c.wellFrom);
        w.cmdQuit_Click();
        EXPECT_FALSE(Window::IsLoaded());
        EXPECT_TRUE(QFileInfo::exists(Numbered(c.written)));
        EXPECT_FALSE(QFileInfo::exists(Working(QString::fromLatin1(c.working))));
        // Nothing was scanned, so the log still recommends 0.
        EXPECT_EQ(Saved(Numbered(c.written), "RecommendedHeadAxisCalibration"), QVariant(0));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// With no registry value set, quitting keeps the working copy and the next opening carries on in
// it. The well F9 and the text in A40 both have to survive, while the existing results folder
// stays empty.
TEST_F(CenterOptics, WithoutAResultsFolderTheWorkingCopyIsReopened) {
    Window& first = Open();
    EXPECT_EQ(first.WorkingCopyPath, Working({}));
    Set(first, "MicroplateWellSelection", QStringLiteral("F9"));
    first.LogWorkbook.Sheets().Item(1).Range("A40").SetValue(QStringLiteral("an earlier set"));
    first.LogWorkbook.Save();
    first.cmdQuit_Click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(QFileInfo::exists(Working({})));
    EXPECT_TRUE(QDir(results).isEmpty());

    Window& again = Open();
    EXPECT_EQ(again.lblRow.text() + again.lblColumn.text(), "F9");
    EXPECT_EQ(again.LogWorkbook.Sheets().Item(1).Range("A40").Value(), QVariant("an earlier set"));
    again.cmdAbort_Click();
    EXPECT_FALSE(Window::IsLoaded());
    EXPECT_TRUE(QDir(results).isEmpty());
}

TEST_F(CenterOptics, OpeningFailuresCloseTheWindowBeforeAnyScan) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* title;
    };
    // The last case puts a folder where the working copy belongs, so that it exists but cannot be
    // opened as a workbook. That folder stays in place, which is why this case comes last.
    const Case cases[] = {
        {"no data folder",
         [&] {
             modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, folder.filePath("none"));
         },
         "Cannot find Common Applications Data folder!"},
        {"no template", [&] { basic::SetAppPath(folder.filePath("empty")); },
         "Centering optics over the well is impossible; cannot create dummy logWorkbook!"},
        {"no workbook", [&] { QDir().mkpath(Working({})); },
         "Centering optics over the well is impossible; cannot open logWorkbook: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // Only the last title ends with a path, and the path is known at run time only, so it is
        // added here.
        const QString title =
            QString::fromLatin1(c.title) +
            (QString::fromLatin1(c.what) == "no workbook" ? Working({}) : QString());
        dialogs->answer(vbOK, title);
        Open();
        EXPECT_FALSE(Window::IsLoaded());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Undoes what the first two cases changed, so that each case fails for its own reason
        // alone.
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, folder.filePath("common"));
        basic::SetAppPath(programFolder);
    }
    EXPECT_TRUE(Requests("C3").isEmpty()) << "nothing scanned";
}

// ------------------------------------------------------------------ the line scan

// A line scan outside Begin: the recipe and its entry as Begin makes them.
class LineScan : public CenterOptics {
protected:
    // Better1DimCenter expects the instrument to know the recipe and the well it belongs to. Mode
    // 0 is "Counts only". The bar advances by one for each point, and 1000 leaves room for several
    // scans in one test.
    Window& Prepared() {
        Window& w = Open();
        QString reply;
        EXPECT_EQ(modK731::DefineRecipe("Recipe", Window::RecipeOfMode(0), reply), "");
        EXPECT_EQ(modK731::ClearAssociationTable(reply), "");
        EXPECT_EQ(modK731::AppendToAssociation("D6Recipe; ", reply), "");
        w.prgSampling.setMaximum(1000);
        w.prgSampling.setValue(0);
        return w;
    }
};

// The five points lie at 385, 395, 405, 415 and 425, and the light is put on each in turn. The
// centre always moves to the brightest point, but the result is true only for the middle one, the
// only one of five with two points on either side.
TEST_F(LineScan, FivePointsAcceptTheirCentreOnly) {
    Window& w = Prepared();
    for (int kept = 0; kept < 5; ++kept) {
        SCOPED_TRACE(kept);
        SetLight([&](sim::LightSource& s) { s.head = 385 + 10 * kept; });
        std::int32_t centre = 405;
        simulator.clearLogs();
        // False scans the head axis and true the tray axis. The centre goes in as the middle of
        // the line and comes out as the best position.
        const bool inside = w.Better1DimCenter(false, centre, 10, 5);
        EXPECT_EQ(inside, kept == 2);
        EXPECT_EQ(centre, 385 + 10 * kept);
        EXPECT_EQ(Writes(),
                  QStringList({"14=385", "14=385", "14=395", "14=405", "14=415", "14=425"}))
            << "the first point twice";
    }
}

// On a dark plate all nine readings are equal and the first must stand, at 917 - 4 * 20 = 837. As
// an end of the line it is not accepted as a centre.
TEST_F(LineScan, EqualReadingsKeepTheFirst) {
    Window& w = Prepared();
    simulator.updatePlate([](sim::Plate& p) {
        p.usePreset("dark");
        p.setNoise(false);
    });
    std::int32_t centre = 917;
    EXPECT_FALSE(w.Better1DimCenter(true, centre, 20, 9));
    EXPECT_EQ(centre, 917 - 80);
    // Nine points count nine steps: the repeated first point does not advance the bar.
    EXPECT_EQ(w.prgSampling.value(), 9);
}

// A status report whose digits cannot be read is logged and passed over: the
// run still ends with its own end report.
TEST_F(LineScan, StatusReportsWithoutReadableDigitsAreIgnored) {
    Window& w = Prepared();
    // Parse returns an optional, and value() throws on a mistyped fault text, so a mistake there
    // cannot pass as a run without faults.
    simulator.addRunFault(sim::RunFault::Parse("field instrument=? on B6 times 1").value());
    std::int32_t centre = 405;
    // The nine points run from 385 to 425 in steps of 5. The best, 410, is the sixth and lies far
    // enough inside the line to be accepted.
    EXPECT_TRUE(w.Better1DimCenter(false, centre, 5, 9));
    EXPECT_EQ(centre, FoundHead);
    EXPECT_TRUE(LogText().contains("in frmCenterOpticsOverWell:ReadWell, ignored a status report "
                                   "without readable status digits: "));
}

// ------------------------------------------------------------------ whole scans

TEST_F(CenterOptics, ConvergesOnThePeakAndOkInstallsIt) {
    // With two copies present the working copy is number 2, and installing the result writes
    // number 3.
    UseResultsFolder();
    MakeCopy(1);
    MakeCopy(2);
    Window& w = ScanD6();
    ASSERT_TRUE(Window::IsLoaded());
    EXPECT_FALSE(w.fraSuccess.isHidden());
    EXPECT_TRUE(w.fraFailure.isHidden());
    EXPECT_TRUE(w.fraInProgress.isHidden());
    EXPECT_EQ(w.BestHead, FoundHead);
    EXPECT_EQ(w.BestTray, FoundTray);
    // Coarse and fine rounds of two lines with 9 points each make 36 steps, and the 7 by 7 grid
    // adds 49, so 85 in all.
    EXPECT_EQ(w.prgSampling.maximum(), 2 * (9 + 9) + 49);
    EXPECT_EQ(w.prgSampling.value(), w.prgSampling.maximum());
    // Never a grid point left behind: the initial offsets are back at once.
    EXPECT_EQ(Head(), 405);
    EXPECT_EQ(Tray(), 917);
    // The sample set.
    EXPECT_EQ(Cell(w, 1, 1), QVariant("D6"));
    // The grid's step and, in the row below, its points along each axis. Seven points at a step of
    // 4 reach 12 to either side of the middle.
    EXPECT_EQ(Cell(w, 2, 1), QVariant(4));
    EXPECT_EQ(Cell(w, 3, 1), QVariant(7));
    EXPECT_EQ(Cell(w, 4, 1), QVariant("Counts only"));
    // Positions are written in decimal with the hex value in brackets. This row and the next hold
    // the initial tray and head offsets.
    EXPECT_EQ(Cell(w, 5, 1), QVariant(" 917(395)"));
    EXPECT_EQ(Cell(w, 6, 1), QVariant(" 405(195)"));
    // The top row is the lowest head position, 410 - 3 * 4 = 398.
    EXPECT_EQ(Cell(w, 0, 2), QVariant(" 398(18E)"));
    EXPECT_EQ(Cell(w, 8, 0), QVariant("calibration steps header strip, for:"));
    // The tray's lowest position, 907 - 12 = 895, stands in the last column, and its highest, 919,
    // in column 3.
    EXPECT_EQ(Cell(w, 8, 9), QVariant(" 895(37F)")) << "tray grows from right to left";
    EXPECT_EQ(Cell(w, 8, 3), QVariant(" 919(397)"));
    EXPECT_EQ(Fill(w, 3, 6), Green) << "the best cell: head 410 (row 3), tray 907 (column 6)";
    // When the grid is done its first point, in row 0 and column 9, is read once more. A
    // difference between the two readings would show that the light had changed.
    EXPECT_EQ(Cell(w, 7, 1), Cell(w, 0, 9)) << "a steady source reads the same again";
    for (int i = 0; i < 7; ++i)
        for (int j = 3; j < 10; ++j)
            EXPECT_GT(Cell(w, i, j).toDouble(), 1000) << i << "," << j;
    // The finished set takes rows 0 to 8 from its anchor, so with two blank rows the next one
    // starts at row 11.
    const excel::Range next = w.LogWorkbook.Names().Item("NextSampledSquare").RefersToRange();
    EXPECT_EQ(next.Address(), "$A$33") << "2 blank rows + 1 + 8 below the anchor";
    EXPECT_EQ(next.Value(), QVariant("Grid scan started")) << "an empty block for the next set";
    EXPECT_TRUE(excel::IsEmpty(next.Offset(0, 1).Value()));

    // Installing writes the best position into parameters 14 and 15, records it as the
    // recommendation, copies the log into the results folder and closes the window.
    w.cmdInstall_Click();
    EXPECT_FALSE(Window::IsLoaded());
    EXPECT_EQ(Head(), FoundHead);
    EXPECT_EQ(Tray(), FoundTray);
    EXPECT_EQ(Saved(Numbered(3), "RecommendedHeadAxisCalibration"), QVariant(FoundHead));
    EXPECT_EQ(Saved(Numbered(3), "RecommendedTrayAxisCalibration"), QVariant(FoundTray));
    EXPECT_EQ(Saved(Numbered(3), "SamplingMode"), QVariant(0));
    EXPECT_FALSE(QFileInfo::exists(Working("_2")));
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(CenterOptics, APeakOnTheGridsEdgeRepeatsTheGridAroundIt) {
    // The factory offsets 405 and 917 are the start. With steps of 20 throughout, the lines stop
    // at head 405 and tray 897, and the first grid covers tray positions 885 to 909.
    Window& w = Open();
    // Fine lines as coarse as the coarse ones: the tray ends 9 from the centre,
    // on the grid's edge.
    Set(w, "FineStepsBetweenLinePoints", 20);
    // At the second grid's first reading the first grid is gone.
    bool looked = false;
    // The first grid ends at step 85, so 86 is the first reading of the second. It lands in row 0
    // and column 9, while the cells checked next must have been cleared.
    AtProgress(2 * (9 + 9) + 49 + 1, [&] {
        looked = true;
        EXPECT_GT(Cell(w, 0, 9).toDouble(), 1000);
        EXPECT_TRUE(excel::IsEmpty(Cell(w, 0, 8)));
        EXPECT_TRUE(excel::IsEmpty(Cell(w, 3, 3)));
        EXPECT_TRUE(excel::IsEmpty(Cell(w, 6, 9)));
        EXPECT_TRUE(excel::IsEmpty(Cell(w, 7, 1)));
    });
    w.cmdBegin_Click();
    // Proves that the scheduled look took place, since otherwise its checks would have been
    // skipped in silence.
    EXPECT_TRUE(looked);
    ASSERT_TRUE(Window::IsLoaded());
    EXPECT_FALSE(w.fraSuccess.isHidden());
    // The maximum grows by another 49 for the repeated grid, from 85 to 134.
    EXPECT_EQ(w.prgSampling.maximum(), 2 * (9 + 9) + 2 * 49);
    // 409 and 413 are equally far from the light's centre at 411, and the first one read is kept.
    // The tray's 905 is two steps from 897, next to the outermost column, and that already counts
    // as the edge.
    EXPECT_EQ(w.BestHead, 409);
    EXPECT_EQ(w.BestTray, 905);
    EXPECT_EQ(Cell(w, 8, 9), QVariant(" 893(37D)")) << "the second grid, around 905";
    EXPECT_EQ(Cell(w, 7, 1), Cell(w, 0, 9));
    w.cmdAbort_Click();
    EXPECT_EQ(Head(), 405) << "Cancel discards the result";
    EXPECT_EQ(Tray(), 917);
}

// The light grows brighter in one case and dimmer in the other, so the first grid point reads
// differently at the end. Both readings are marked yellow, and the reason names the direction.
TEST_F(CenterOptics, DriftingLightFailsAndQuitRestoresTheOffsets) {
    UseResultsFolder();
    struct Case {
        double change;
        QString reason;
    };
    const Case cases[] = {{0.25, Window::sFailureBrightened}, {-0.15, Window::sFailureDimmed}};
    int copy = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        SetLight([&](sim::LightSource& s) { s.changePerMinute = c.change; });
        Window& w = Open();
        w.cmdBegin_Click();
        ASSERT_TRUE(Window::IsLoaded());
        EXPECT_FALSE(w.fraFailure.isHidden());
        EXPECT_EQ(w.lblReasonForFailure.text(), c.reason);
        EXPECT_EQ(Fill(w, 7, 1), Yellow);
        EXPECT_EQ(Fill(w, 0, 9), Yellow);
        w.cmdQuit_Click();
        EXPECT_EQ(Head(), 405);
        EXPECT_EQ(Tray(), 917);
        // Quitting after a failed scan still writes a numbered copy, so the second case finds the
        // first one's copy and writes number 2.
        ++copy;
        // A failed scan leaves the recommendation at 0 in the saved log.
        EXPECT_EQ(Saved(Numbered(copy), "RecommendedHeadAxisCalibration"), QVariant(0));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(CenterOptics, TooDimForCountsAndCurrentButNeverForTheAutomaticChoice) {
    simulator.updatePlate([](sim::Plate& p) {
        p.usePreset("light-source-dim");
        p.setNoise(false);
    });
    struct Case {
        int mode;
        bool tooDim;
    };
    // The order is counts, current and then the automatic choice, which succeeds on the same dim
    // light.
    for (const Case c : {Case{0, true}, Case{2, true}, Case{1, false}}) {
        SCOPED_TRACE(c.mode);
        Window& w = Open();
        w.optModeOfSampling[c.mode]->setChecked(true);
        w.cmdBegin_Click();
        ASSERT_TRUE(Window::IsLoaded());
        EXPECT_EQ(w.fraFailure.isHidden(), !c.tooDim);
        EXPECT_EQ(w.fraSuccess.isHidden(), c.tooDim);
        if (c.tooDim) {
            EXPECT_EQ(w.lblReasonForFailure.text(), Window::sFailureTooDim);
            // The peak is still found in the middle of the grid, but its cell is blue where a
            // successful scan makes it green.
            EXPECT_EQ(Fill(w, 3, 6), Blue);
        }
        EXPECT_EQ(Cell(w, 4, 1), QVariant(w.optModeOfSampling[c.mode]->text()));
        w.cmdAbort_Click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(CenterOptics, AFirstGridReadingOfZeroIsADivisionByZero) {
    Window& w = Open();
    // The four lines take 36 steps, so a fault added then meets the first reading of the grid.
    // With "times 1" the readings after it are untouched.
    AtProgress(36, [this] {
        simulator.addRunFault(sim::RunFault::Parse("reading 0 on B4 times 1").value());
    });
    dialogs->answer(vbOK,
                    "In frmCenterOpticsOverWell, error in: cmdBegin_Click; last OK checkpoint: 450",
                    "Error # 11; Division by zero");
    // The error is reported in a box and does not leave the handler. The window closes, and the
    // offsets are given back as after any other ending.
    w.cmdBegin_Click();
    EXPECT_FALSE(Window::IsLoaded());
    EXPECT_EQ(Head(), 405);
    EXPECT_EQ(Tray(), 917);
}

// At the instrument's own pace (here twenty times faster) each reading's run
// reports its collection complete and then carries the tray out: the next
// reading waits until the instrument is idle instead of having its eject
// refused. The grid ends within one grid step of the light's peak.
TEST_F(CenterOptics, AtTheInstrumentsPaceEachReadingWaitsForTheTray) {
    // A run now takes time to finish after its data has arrived, so a new reading can meet a tray
    // that is still moving.
    simulator.setTimeScale(0.05);
    Window& w = ScanD6();
    ASSERT_TRUE(Window::IsLoaded());
    EXPECT_FALSE(w.fraSuccess.isHidden()) << w.lblReasonForFailure.text().toStdString();
    const int gridStep = Cell(w, 2, 1).toInt();
    EXPECT_EQ(gridStep, 4);
    // Compared with the light's true centre and not with the exact positions found elsewhere, so a
    // head position from 407 to 415 passes.
    EXPECT_LE(std::abs(w.BestHead - TrueHead), gridStep);
    EXPECT_LE(std::abs(w.BestTray - TrueTray), gridStep);
    EXPECT_TRUE(dialogs->boxes().empty());
    // Every reading's run was started: none was refused for the tray.
    EXPECT_EQ(static_cast<int>(simulator.runs().size()), w.prgSampling.maximum() + 4 + 1)
        << "a dropped first reading on each line, and the drift re-reading";
    w.cmdInstall_Click();
    EXPECT_EQ(Head(), w.BestHead);
    EXPECT_EQ(Tray(), w.BestTray);
}

// ------------------------------------------------------------------ failures

// An instrument that never becomes idle after a reading: the next reading
// gives up after 10 seconds with its text, the scan takes its failure exit
// and the offsets are given back.
TEST_F(CenterOptics, AnInstrumentNeverIdleAfterAReadingEndsTheScan) {
    const QString text = QStringLiteral(
        "The luminometer did not become ready for the next reading within 10 seconds.");
    Window& w = Open();
    // The fault and the faster clock come in only after three readings, so the replies before them
    // keep their full time limits.
    AtProgress(3, [this] {
        simulator.addFault(sim::Fault::InstrumentStatus('5').on("B5").matching("t"));
        // The 10 seconds of the program's clock pass in 2.5.
        basic::Clock::SetSpeed(4.0);
    });
    // One failure gives two boxes, first from the reading and then from the line scan around it,
    // both with the same text.
    dialogs->answer(vbOK, "Error attempting to read microplate well", text)
        .answer(vbOK, "Error during line scan for maximum", text);
    w.cmdBegin_Click();
    EXPECT_FALSE(Window::IsLoaded());
    EXPECT_EQ(Head(), 405);
    EXPECT_EQ(Tray(), 917);
    EXPECT_TRUE(LogText().contains(
        "in frmCenterOpticsOverWell:Better1DimCenter, cannot read microplate well: " + text));
    EXPECT_EQ(dialogs->boxes().size(), 2u);
}

TEST_F(CenterOptics, ReadingFailuresEndTheScanWithTheirTexts) {
    struct Case {
        std::vector<const char*> faults;
        QString text;
    };
    // Each fault spoils the report of a single reading in its own way. The two terminators are
    // looked for in order, so the missing recipe terminator is named only when the second one is
    // gone as well.
    const Case cases[] = {
        {{"field recipe=Other on B4"},
         "Sampling abandoned because unknown recipe is returning data."},
        {{"field readings=5,6 on B4"},
         "Sampling abandoned because multiple measurements were "
         "returned but only one was expected."},
        // Without its first terminator the name runs on to the second.
        {{"no-recipe-terminator on B4"},
         "Sampling abandoned because unknown recipe is returning data."},
        {{"no-measurements-terminator on B4", "no-recipe-terminator on B4"},
         "Sampling abandoned because we cannot find recipe name terminator in the luminometer's "
         "well data report."},
        {{"no-measurements-terminator on B4"},
         "Sampling abandoned because we cannot find measurements terminator in the luminometer's "
         "well data report."},
        {{"end 9 \"Lamp failure\" on B4"},
         "Data collection abandoned. REQUEST status code: 9. Instrument error string: Lamp "
         "failure"},
        {{"drop on B4"}, Window::sNoReading},
        // Last: the silent run never ends on the simulator; the scan waits
        // out its 30 seconds. The program's clock runs at real speed: a
        // faster one shortens the bounds of every reply the scan awaits
        // before the failure, until a loaded machine misses them.
        {{"silence on B4"}, Window::sNoReport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults.front());
        // The faults carry no limit on their number, so those of the case before are removed
        // first.
        simulator.clearFaults();
        for (const char* fault : c.faults)
            simulator.addRunFault(sim::RunFault::Parse(fault).value());
        Window& w = Open();
        dialogs->answer(vbOK, "Error attempting to read microplate well", c.text)
            .answer(vbOK, "Error during line scan for maximum", c.text);
        w.cmdBegin_Click();
        EXPECT_FALSE(Window::IsLoaded());
        // The failure comes in a line scan, when an offset has already been moved, so these two
        // checks show that it was given back.
        EXPECT_EQ(Head(), 405);
        EXPECT_EQ(Tray(), 917);
        EXPECT_TRUE(LogText().contains("in frmCenterOpticsOverWell:Better1DimCenter, cannot read "
                                       "microplate well: " +
                                       c.text));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Four starts follow one another on the same instrument, and each part undoes its own setting
// before the next begins.
TEST_F(CenterOptics, LidAndTray) {
    // Open, then closed while the box is up: Retry goes on.
    simulator.update([](sim::Instrument& i) { i.lidClosed = false; });
    Window& w = Open();
    // The action given with the answer runs while the box is up, so the lid is closed by the time
    // Retry checks it again.
    dialogs->answer(vbRetry, "Error: cannot START with the lid OPEN", "Please close the lid",
                    [this] { simulator.update([](sim::Instrument& i) { i.lidClosed = true; }); });
    // Cancelling after the first point is enough to show that the scan started, and it spares the
    // rest.
    AtProgress(1, [] { Window::Instance().cmdAbort_Click(); });
    w.cmdBegin_Click();
    EXPECT_FALSE(Window::IsLoaded()) << "cancelled during the scan";
    EXPECT_FALSE(Requests("B1").isEmpty()) << "the scan went on";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Open and Cancel: nothing scanned.
    simulator.update([](sim::Instrument& i) { i.lidClosed = false; });
    // Forgets the writes of the first scan, so that the check for none covers only the starts from
    // here on.
    simulator.clearLogs();
    dialogs->answer(vbCancel, "Error: cannot START with the lid OPEN");
    Open().cmdBegin_Click();
    EXPECT_FALSE(Window::IsLoaded());
    EXPECT_TRUE(Requests("C3").isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    simulator.update([](sim::Instrument& i) { i.lidClosed = true; });

    // The lid's word unanswered.
    QuickerBounds();
    // The lid request gets no reply, and the wait for it ends by the program's clock, which is why
    // that clock was sped up just before.
    simulator.addFault(sim::Fault::Silence().on("F1"));
    dialogs->answer(vbOK, "Fatal error during START",
                    "Cannot read the luminometer's lid-closure photointerrupter");
    Open().cmdBegin_Click();
    EXPECT_FALSE(Window::IsLoaded());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    simulator.clearFaults();

    // Not ready, and the tray stuck.
    simulator.update([](sim::Instrument& i) {
        i.idleStatus = '0';
        i.trayStuck = true;
    });
    dialogs->answer(vbOK, "Fatal error ejecting the tray during START");
    Open().cmdBegin_Click();
    EXPECT_FALSE(Window::IsLoaded());
    // The log was last cleared before the cancelled start, so none of the three refused starts has
    // written a parameter.
    EXPECT_TRUE(Requests("C3").isEmpty());
}

TEST_F(CenterOptics, ParameterFailures) {
    QuickerBounds();
    // Parameter 15 unreadable at Begin.
    simulator.addFault(sim::Fault::ReplyStatus('5').on("C1").matching("0F"));
    dialogs->answer(vbOK, "Error in parameter setup for this run.");
    Open().cmdBegin_Click();
    EXPECT_FALSE(Window::IsLoaded());
    EXPECT_TRUE(LogText().contains(
        "in frmCenterOpticsOverWell:cmdBegin, cannot read parameter for Tray axis calibration: "));
    // Begin reads both offsets before it moves anything. If that fails, no write may follow, as
    // there is no known value to give back.
    EXPECT_TRUE(Requests("C3").isEmpty()) << "nothing to restore";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    simulator.clearFaults();

    // Parameter 14 refused in the first line scan; the restore gets through.
    simulator.addFault(sim::Fault::ReplyStatus('5').on("C3").matching("0E").times(1));
    // Only one write of parameter 14 is refused. The next, which gives the offset back, must get
    // through for the values checked below.
    dialogs->answer(vbOK, "Error during line scan for maximum");
    Open().cmdBegin_Click();
    EXPECT_FALSE(Window::IsLoaded());
    EXPECT_TRUE(LogText().contains("in frmCenterOpticsOverWell:Better1DimCenter, cannot overwrite "
                                   "parameter for Head axis calibration: "));
    EXPECT_EQ(Head(), 405);
    EXPECT_EQ(Tray(), 917);
}

// ------------------------------------------------------------------ endings

TEST_F(CenterOptics, CancelAndTheCloseBoxGiveTheOffsetsBack) {
    UseResultsFolder();
    struct Case {
        const char* how;
        int progress; // -1: before Begin
    };
    // Step 20 lies in the line scans and step 45 in the grid, since the lines end at 36. The third
    // case closes the window before any scan has moved an offset.
    for (const Case c : {Case{"cancel", 20}, Case{"close box", 45}, Case{"before", -1}}) {
        SCOPED_TRACE(c.how);
        Window& w = Open();
        // Copied now, because the window is gone by the time the file is checked.
        const QString working = w.WorkingCopyPath;
        if (c.progress < 0) {
            w.cmdAbort_Click();
        } else {
            const bool closeBox = QString::fromLatin1(c.how) == "close box";
            AtProgress(c.progress, [closeBox] {
                if (closeBox)
                    Window::Instance().close();
                else
                    Window::Instance().cmdAbort_Click();
            });
            w.cmdBegin_Click();
        }
        EXPECT_FALSE(Window::IsLoaded());
        EXPECT_EQ(Head(), 405);
        EXPECT_EQ(Tray(), 917);
        EXPECT_TRUE(QFileInfo::exists(working));
        EXPECT_TRUE(QDir(results).isEmpty()) << "no numbered copy";
        // The log is closed in the office again, and the file stays behind as the working copy.
        EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore) << "saved and closed";
        if (c.progress >= 0) {
            EXPECT_EQ(Saved(working, "MicroplateWellSelection"), QVariant("D6"));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(CenterOptics, AnotherWorkbookActiveDuringTheScanIsLeftAlone) {
    frmAdvancedUserOptions::Instance().optUserAccessToExcelDuringRun[1]->setChecked(true);
    Window& w = Open();
    excel::Workbook other;
    // Step 40 is the fourth grid point, so most of the grid is written while another workbook is
    // the active one.
    AtProgress(40, [&other] {
        other = testsupport::Office().Workbooks().Add();
        other.Activate();
    });
    w.cmdBegin_Click();
    ASSERT_TRUE(Window::IsLoaded());
    // Still nothing if the action never ran, in which case the checks below would have no workbook
    // to look at.
    ASSERT_FALSE(other.IsNothing());
    EXPECT_FALSE(w.fraSuccess.isHidden());
    for (int i = 0; i < 7; ++i)
        for (int j = 3; j < 10; ++j)
            EXPECT_GT(Cell(w, i, j).toDouble(), 1000) << i << "," << j;
    // A cell address taken from the active workbook would put readings here, so the whole area has
    // to be empty.
    for (const QVariant& row : other.Sheets().Item(1).Range("A1:L40").Value().toList())
        for (const QVariant& value : row.toList())
            EXPECT_TRUE(excel::IsEmpty(value));
    EXPECT_EQ(other.Names().Count(), 0);
    EXPECT_TRUE(testsupport::Office().Interactive()) << "the busy state ended";
    w.cmdQuit_Click();
    EXPECT_TRUE(other.IsOpen());
    other.Close(false);
}

// For the whole scan the log workbook's window is on the screen in the
// normal state, beside the centring window and clear of it, the office shown
// for it; once the window has closed the office is hidden again, as the scan
// found it.
TEST_F(CenterOptics, TheLogWorkbookIsShownBesideTheWindowForTheWholeScan) {
    excel::Application& office = testsupport::Office();
    // Hidden at the start, so that the check at the end can tell a restored state from one that
    // was never changed.
    office.SetVisible(false); // as the program starts it
    struct Seen {
        bool officeVisible, windowVisible;
        int state;
        double left, top, right;
    };
    std::vector<Seen> seen;
    Window& w = Open();
    // Takes the state during the scan and leaves the judging for later, when both looks are in.
    const auto look = [&] {
        const excel::Window window = w.LogWorkbook.Windows(1);
        const QRect own = w.frameGeometry();
        // QRect::right() is the last pixel inside the frame, so one is added to get the true edge.
        // It is converted because the office gives window positions in points.
        seen.push_back({office.Visible(), window.Visible(), window.WindowState(), window.Left(),
                        window.Top(), Common::PixelsToPointsX(own.right() + 1)});
    };
    AtProgress(1, look);  // the first line scan
    AtProgress(45, look); // the grid
    w.cmdBegin_Click();
    ASSERT_TRUE(Window::IsLoaded());
    EXPECT_FALSE(w.fraSuccess.isHidden());
    // Both looks must have happened, otherwise the loop below would pass with nothing in it.
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.officeVisible);
        EXPECT_TRUE(s.windowVisible);
        EXPECT_EQ(s.state, excel::xlNormal);
        EXPECT_GE(s.left, s.right) << "beside the window, not over it";
    }
    w.cmdQuit_Click();
    EXPECT_FALSE(Window::IsLoaded());
    EXPECT_FALSE(office.Visible());
}

TEST_F(CenterOptics, AFailedResultsCopyKeepsTheWorkingCopy) {
    UseResultsFolder();
    MakeCopy(1);
    Window& w = Open();
    const QString working = w.WorkingCopyPath;
    Set(w, "MicroplateWellSelection", QStringLiteral("H12"));
    w.LogWorkbook.Save();
    // The results folder is gone when QUIT copies.
    const QString away = folder.filePath("away");
    // Moving the folder away leaves the registry value pointing at a path that no longer exists,
    // so the copy fails only at QUIT and not at the opening.
    ASSERT_TRUE(QDir().rename(results, away));
    dialogs->answer(vbOK, "Cannot copy the log workbook into the final test results folder",
                    "The log workbook is kept as: ");
    w.cmdQuit_Click();
    EXPECT_FALSE(Window::IsLoaded());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(dialogs->boxes().empty());
    const QString prompt = dialogs->boxes().back().prompt;
    // The name the log is kept under appears only in the box, so it is cut out after "kept as: ",
    // which is nine characters long.
    const QString kept = prompt.mid(prompt.indexOf("kept as: ") + 9);
    EXPECT_NE(kept, working);
    EXPECT_TRUE(QFileInfo::exists(kept));
    // The log was moved to another name, which frees the usual one. The next opening can then make
    // its fresh copy without overwriting the kept readings.
    EXPECT_FALSE(QFileInfo::exists(working));
    EXPECT_TRUE(LogText().contains(kept));

    // The next opening makes its fresh copy beside the kept one.
    ASSERT_TRUE(QDir().rename(away, results));
    Window& next = Open();
    EXPECT_EQ(next.WorkingCopyPath, working);
    next.cmdAbort_Click();
    // H12 was saved before QUIT, so finding it shows that the kept file is the old log and
    // survived the next opening.
    EXPECT_EQ(Saved(kept, "MicroplateWellSelection"), QVariant("H12"));
}

// Shown modally, as the menu and the final test show it: the first
// activation opens the log, OK begins, OK installs and closes the window.
TEST_F(CenterOptics, ShowformCentresTheOpticsAndReturnsWhenClosed) {
    UseResultsFolder();
    // Showform returns only after the window has closed, so a timer has to press the buttons from
    // inside its event loop.
    auto* operatorHand = new QTimer;
    operatorHand->setInterval(5);
    QObject::connect(operatorHand, &QTimer::timeout, [operatorHand] {
        // The tag becomes "Active" with the first activation, which opens the log. A click before
        // that would find no workbook.
        if (!Window::IsLoaded() || Window::Instance().property("tag").toString() != "Active")
            return;
        // Stopped before the clicks, since the scan processes events and a further tick would
        // press the buttons again.
        operatorHand->stop();
        operatorHand->deleteLater();
        Window& w = Window::Instance();
        EXPECT_TRUE(w.isVisible());
        w.cmdBegin.click();
        // The click returns when the scan is over. The window is really shown here, so isVisible
        // can be used.
        EXPECT_TRUE(w.fraSuccess.isVisible());
        w.cmdInstall.click();
    });
    operatorHand->start();
    Window::Showform();
    EXPECT_FALSE(Window::IsLoaded());
    EXPECT_EQ(Head(), FoundHead);
    EXPECT_EQ(Tray(), FoundTray);
    EXPECT_EQ(Saved(Numbered(1), "RecommendedHeadAxisCalibration"), QVariant(FoundHead));
    EXPECT_EQ(Saved(Numbered(1), "RecommendedTrayAxisCalibration"), QVariant(FoundTray));
    EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore);
}

// Tools > Center Optics Over Well shows the window, but not while a run is in
// progress.
TEST_F(CenterOptics, RefusedWhileARunIsInProgress) {
    QAction* entry = MainWindow().mnuToolsCenterOpticsOverWell;
    // The entry stays enabled, and the refusal comes as a box when it is chosen.
    EXPECT_TRUE(entry->isEnabled());
    // EditorTest's TearDown clears this flag again, so it does not reach the next test.
    modQlon::RunInProgress = true;
    dialogs->answer(vbOK, frmEditParameters::sInstrumentBusyTitle);
    entry->trigger();
    EXPECT_FALSE(Window::IsLoaded());
}

} // namespace
} // namespace servicetest
