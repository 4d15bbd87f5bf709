// The well writer against protocol workbooks in a real office: the run state
// set as the run loop leaves it, each well written as the loop hands it on,
// and the cells, colours, hidden columns and kinetic blocks read back.
#include "LumiTermFixture.h"
#include "core/modLog.h"
#include "core/modShell.h"
#include "excel/Constants.h"
#include "excel/Worksheet.h"
#include "protocols/frmNewOptions.h"
#include "run/frmAdvancedUserOptions.h"

#include <QDir>
#include <QFileInfo>

namespace {

using testsupport::ScriptedDialogs;

// Drives WriteLastWellToExcel on the main form and reads the result back from a live workbook.
// Each test opens a copy of a fixture, which loads its options into the editor and sets the run
// state; it then stores reports for a well, calls the writer and checks cells, addresses, progress
// and the event log. The state is shared through the singleton forms and the modExcel, modQlon and
// modLog globals, so SetUp builds it afresh and TearDown clears it. A workbook must be opened
// before wells are handed over, because the run's data addresses are taken from it.
const QString FixtureDir = QStringLiteral(PROTOCOLS_OFFICE_TEST_DATA);

// Holds the run state and the helpers that stand in for the run loop. The forms are singletons
// that outlive a test unless unloaded, so they are unloaded both before and after each one.
class WellResultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtest::OpenTranslations();
        modExcel::ExcelApp = &testsupport::Office();
        ASSERT_TRUE(data.isValid());
        const QString common = data.filePath(QStringLiteral("common"));
        // The folder for the event logs is made before the log is initialized, inside a temporary
        // directory. Pointing the common application data folder there keeps the test's log
        // entries out of the machine's real one.
        ASSERT_TRUE(QDir().mkpath(common + QLatin1Char('/') + modXlate::CompanyName +
                                  QLatin1Char('/') + modXlate::ProductName +
                                  QStringLiteral("/EventLogs")));
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, common);
        modShell::EventLogSuffix.clear();
        ASSERT_TRUE(modLog::Initialize(modXlate::CompanyName, modXlate::ProductName));
        // Unloading comes before Instance(), so that window points to a newly made form and not to
        // one with wells and reports from an earlier test.
        frmNewOptions::Unload();
        frmLumiTerm::Unload();
        window = &frmLumiTerm::Instance();
        window->Form_Load();
        // Choice 0 shuts the operator out of the office during a run. It is the starting point of
        // each test; the window-state test switches between 0 and 1.
        frmAdvancedUserOptions::Instance().optUserAccessToExcelDuringRun[0]->setChecked(true);
        modQlon::RunInProgress = false;
    }
    // Also runs when an ASSERT in SetUp has failed, so it must cope with a workbook that was not
    // opened; IsNothing is asked before IsOpen for that reason. It does not use window, which may
    // still be null then.
    void TearDown() override {
        if (!workbook.IsNothing() && workbook.IsOpen())
            workbook.Close(false);
        modQlon::RunInProgress = false;
        frmNewOptions::Unload();
        frmLumiTerm::Unload();
        frmAdvancedUserOptions::Unload();
        modExcel::WorkbookPath.clear();
        modExcel::WorkbookName.clear();
        // The session is ended while LogPath still names its file; only then are the path and the
        // redirected folder cleared for the next test.
        modLog::EndSession();
        modLog::LogPath.clear();
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
    }

    // Opens a copy of a loader fixture, loads it into the options editor and
    // starts a run as the run loop does.
    void open(const QString& fixture, const std::function<void()>& beforeLoad = {}) {
        // QFile::copy does not overwrite. A test that opens the same fixture twice must first
        // close the workbook and remove the old copy, or the ASSERT below stops the opening.
        const QString name = fixture + QStringLiteral(".xls");
        const QString path = copies.filePath(name);
        ASSERT_TRUE(QFile::copy(FixtureDir + QLatin1Char('/') + name, path));
        modExcel::WorkbookPath = path;
        modExcel::WorkbookName = QFileInfo(path).fileName();
        workbook = testsupport::Office().Workbooks().Open(path);
        workbook.Activate();
        // Runs while the workbook is open but not yet loaded. Names defined here are therefore
        // seen by LoadOptionsFromWorkbook, which a change made after open() would not be.
        if (beforeLoad)
            beforeLoad();
        frmNewOptions::Instance().SetTag(QStringLiteral("New workbook"));
        ScriptedDialogs dialogs;
        dialogs.answerAnyWithDefault();
        // A failed ASSERT leaves only this helper, not the test that called it. startRun is then
        // skipped, and the test goes on with a state that was not set up.
        ASSERT_TRUE(frmNewOptions::Instance().LoadOptionsFromWorkbook());
        startRun();
    }

    void startRun() {
        // Fixed times, so that nothing written depends on the clock.
        window->ProtocolStartTime = QDateTime(QDate(2026, 12, 17), QTime(9, 0, 0));
        window->RunStartTime = QDateTime(QDate(2026, 12, 17), QTime(9, 30, 0));
        // The index is zero-based over the plate, A01 being 0 and H12 95; -1 says that no well has
        // been written.
        window->LastWrittenWellIndex = -1;
        window->LastWell.clear();
        // These figures decide the expected values for the current sensor: dark current is taken
        // off, then the stitching ratio applied. A report of 110 gives (110 - 10) * 2 = 200; a
        // report of 12 gives 4, which lies below the low-current limit of 6.
        window->LastDarkCurrent = 10.0F;
        window->RunStitchingRatio = 2.0F;
        window->RunLowCurrentLimit = 6.0F;
        window->RunSpikeRatio = 10.0F;
        window->RunCountRateLimit = 1.0e6F;
        window->RunPulsePairResolution = 0.0F;
        // Needs the loaded workbook: the addresses of the four groups are read from it, and the
        // writer places the wells from them.
        for (std::int16_t group = 0; group < 4; ++group)
            window->RunFirstDataAddresses[group] = modExcel::FirstDataAddress(group);
        window->prgRunProgress->setMaximum(96);
        window->prgRunProgress->setValue(0);
    }

    // Sets a value in the workbook's name and the editor's control alike.
    void setValue(const char* name, std::int32_t value) {
        // Both places are set because the options have already been loaded into the editor by now.
        // A name that has neither a numeric control nor a choice group changes in the workbook
        // only.
        modExcel::DefineNamedExpression(QLatin1String(name), QString::number(value));
        frmNewOptions& editor = frmNewOptions::Instance();
        if (NumericParameterControl* numeric = editor.Numeric(QString::fromLatin1(name)))
            numeric->upd->SetValue(value);
        else if (ChoiceGroup* choice = editor.Choice(QString::fromLatin1(name)))
            choice->upd->SetValue(value);
    }

    // The run loop hands a well to the writer: its reports stored, then the
    // writer called.
    void well(const char* label, const char* counts, const char* stamp = "005;", int phase = 1,
              const char* current = "") {
        // Reports of the previous well are wiped first, in all phases, so that a test cannot pass
        // on readings left over from it.
        for (auto& p : window->WellReports)
            for (auto& entry : p)
                entry = {};
        // The second index is the sensor: 2 holds counts, 1 holds current. An empty current gets
        // an empty stamp too, so that sensor looks as if it had reported nothing.
        window->WellReports[phase][2] = {QString::fromLatin1(counts), QString::fromLatin1(stamp)};
        window->WellReports[phase][1] = {QString::fromLatin1(current),
                                         QString::fromLatin1(*current ? stamp : "")};
        window->LastWell = QString::fromLatin1(label);
        window->WriteLastWellToExcel();
    }
    // A well of three phases (counts before injection, after injection 1 and
    // after injection 2) handed to the writer.
    void threePhases(const char* label, const char* before, const char* after1,
                     const char* after2) {
        for (auto& p : window->WellReports)
            for (auto& entry : p)
                entry = {};
        // Phases are counted from 1. Each has its own stamp, and only the counting sensor reports.
        window->WellReports[1][2] = {QString::fromLatin1(before), QStringLiteral("001;")};
        window->WellReports[2][2] = {QString::fromLatin1(after1), QStringLiteral("002;")};
        window->WellReports[3][2] = {QString::fromLatin1(after2), QStringLiteral("003;")};
        window->LastWell = QString::fromLatin1(label);
        window->WriteLastWellToExcel();
    }
    // The end of a complete run: the run loop asks for the end-of-plate pass.
    void endOfPlate() {
        // LastWell is left as it was, so the writer sees the last well a second time; only this
        // flag tells the pass from a repeated well. It is cleared again so that a well handed over
        // later is treated as a well.
        window->EndOfPlatePass = true;
        window->WriteLastWellToExcel();
        window->EndOfPlatePass = false;
    }

    // The addresses name a sheet but no workbook, so they are looked up in the active one, which
    // open() has activated.
    excel::Range cell(const QString& address) const { return testsupport::Office().Range(address); }
    QVariant value(const QString& address) const { return cell(address).Value(); }

    // Gives an empty string when the log cannot be opened, so a check for an entry fails with a
    // message and does not crash.
    QString eventLog() const {
        QFile file(modLog::LogPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Not owned: it points to the singleton form, and is good from SetUp until TearDown unloads
    // that form.
    frmLumiTerm* window = nullptr;
    excel::Workbook workbook;
    QTemporaryDir copies;
    QTemporaryDir data;
};

// The plate-layout cell of a well in a block starting at column D, row 4.
QString PlateCell(const QString& sheet, const char* firstColumn, const char* label) {
    // Label H12 with first column D: row 7, column 11, first 3, so c is 14, letter O, and the
    // sheet row is 4 + 7 = 11, giving O11. Only the first letter of firstColumn is read, so a
    // block that starts beyond Z cannot be given.
    const int row = label[0] - 'A';
    const int column = QString::fromLatin1(label + 1).toInt() - 1;
    const int first = QString::fromLatin1(firstColumn).at(0).unicode() - 'A';
    QString letters;
    int c = first + column;
    // Columns past Z need two letters: c = 26 gives AA and c = 27 gives AB.
    letters = c < 26 ? QString(QChar(u'A' + c))
                     : QString(QChar(u'A' + c / 26 - 1)) + QChar(u'A' + c % 26);
    return sheet + u'!' + letters + QString::number(4 + row);
}

// The two counts of a report are added, 150 + 150 giving 300. A05 arrives straight after A02, so
// A03 and A04 are marked in columns F and G as skipped.
TEST_F(WellResultsTest, PlateLayoutFillsSkippedWellsInEveryDataBlock) {
    open(QStringLiteral("LegalNoInjection"));
    well("A01", "150,150;", "001;");
    well("A02", "160,160;", "002;");
    well("A05", "170,170;", "005;");

    EXPECT_EQ(value(QStringLiteral("Data!D4")), QVariant(300));
    EXPECT_EQ(value(QStringLiteral("Data!E4")), QVariant(320));
    EXPECT_EQ(value(QStringLiteral("Data!F4")), QVariant(QStringLiteral("X")));
    EXPECT_EQ(value(QStringLiteral("Data!G4")), QVariant(QStringLiteral("X")));
    EXPECT_EQ(value(QStringLiteral("Data!H4")), QVariant(340));
    // Data2 gets the unsampled text too; the time blocks stay empty there.
    EXPECT_EQ(value(QStringLiteral("Data!AT4")), QVariant(QStringLiteral("X")));
    EXPECT_EQ(value(QStringLiteral("Data!AU4")), QVariant(QStringLiteral("X")));
    EXPECT_FALSE(value(QStringLiteral("Data!Z4")).isValid());
    EXPECT_EQ(value(QStringLiteral("Data!X4")).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("Data!AB4")).toInt(), 5);
    // The index gives the plate position, 4 for A05, while the progress bar counts the wells
    // handed over, here 3. Skipped wells move the first but not the second.
    EXPECT_EQ(window->LastWrittenWellIndex, 4);
    EXPECT_EQ(window->prgRunProgress->value(), 3);
}

// With F07 last, its position is 5 * 12 + 6 = 66: 65 wells are skipped after A01 and 29 follow, 94
// in all. With H12 last, all 94 lie between the two. The pass leaves the index at 96, one past the
// last position.
TEST_F(WellResultsTest, TheEndOfPlatePassFillsTheWellsAfterTheLast) {
    const struct {
        const char* last;
        int filledAfter; // plate positions after the last well that get "X"
    } cases[] = {{"F07", 96 - 67}, {"H12", 0}};
    for (const auto& c : cases) {
        if (!workbook.IsNothing() && workbook.IsOpen())
            workbook.Close(false);
        QFile::remove(copies.filePath(QStringLiteral("LegalNoInjection.xls")));
        open(QStringLiteral("LegalNoInjection"));
        well("A01", "100;");
        well(c.last, "200;");
        endOfPlate();
        EXPECT_EQ(window->LastWrittenWellIndex, 96) << c.last;
        // The value of a range of several cells is a list of rows, each a list of cells; hence the
        // two loops.
        const QVariant block = cell(QStringLiteral("Data!D4:O11")).Value();
        int unsampled = 0;
        for (const QVariant& row : block.toList())
            for (const QVariant& v : row.toList())
                unsampled += v == QVariant(QStringLiteral("X")) ? 1 : 0;
        // Between A01 and the last well, and after it.
        const int lastPosition =
            (c.last[0] - 'A') * 12 + QString::fromLatin1(c.last + 1).toInt() - 1;
        EXPECT_EQ(unsampled, lastPosition - 1 + c.filledAfter) << c.last;
        EXPECT_EQ(value(PlateCell(QStringLiteral("Data"), "D", c.last)), QVariant(200)) << c.last;
    }
    // Reads the workbook of the last case, which is still open: O11 is H12 and must hold its
    // reading, not the mark for unsampled wells.
    EXPECT_EQ(value(QStringLiteral("Data!O11")), QVariant(200));
}

// Four wells through the current sensor, one for each outcome. Excel keeps red in the lowest byte
// of a colour, so 65535 is yellow and 255 red. The low value and the overrange one turn yellow,
// the missing one red, and the good one leaves the green already in its cell alone.
TEST_F(WellResultsTest, DoubtfulValuesAreColouredAndAColourlessValueKeepsAFill) {
    open(QStringLiteral("LegalNoInjection"));
    setValue("SensorsMakingPreInjectionMeasurement", 1);
    const long green = 0x00FF00;
    cell(QStringLiteral("Data!E4")).Interior().SetColor(green);
    well("A01", "", "001;", 1, "12;");  // below the low-current limit
    well("A02", "", "002;", 1, "110;"); // no colour
    well("A03", "", "003;", 1, "Over;");
    well("A04", "", "004;", 1, ";"); // nothing reported

    EXPECT_DOUBLE_EQ(value(QStringLiteral("Data!D4")).toDouble(), 4.0);
    EXPECT_EQ(cell(QStringLiteral("Data!D4")).Interior().Color(), 65535);
    EXPECT_TRUE(cell(QStringLiteral("Data!D4")).Font().Italic());
    EXPECT_DOUBLE_EQ(value(QStringLiteral("Data!E4")).toDouble(), 200.0);
    EXPECT_EQ(cell(QStringLiteral("Data!E4")).Interior().Color(), green);
    EXPECT_FALSE(cell(QStringLiteral("Data!E4")).Font().Italic());
    // An overrange report has no number, so a fixed large one stands in its cell. The kinetic test
    // expects a different figure, 100000000.
    EXPECT_DOUBLE_EQ(value(QStringLiteral("Data!F4")).toDouble(), 99999999999.0);
    EXPECT_EQ(cell(QStringLiteral("Data!F4")).Interior().Color(), 65535);
    EXPECT_EQ(value(QStringLiteral("Data!G4")).toInt(), 0);
    EXPECT_EQ(cell(QStringLiteral("Data!G4")).Interior().Color(), 255);
    EXPECT_TRUE(cell(QStringLiteral("Data!G4")).Font().Italic());
}

// A01, B01 and C01 lie in one column, D, in rows 4 to 6, so each write may refit the same column.
// The width may grow with a longer number but must not shrink with a shorter one.
TEST_F(WellResultsTest, FittingFollowsTheWidestValueOfAColumn) {
    open(QStringLiteral("LegalNoInjection"));
    frmNewOptions::Instance().txtAutoFitColumns->setText(QStringLiteral("1"));
    well("A01", "1;", "001;");
    const double narrow = cell(QStringLiteral("Data!D1")).EntireColumn().ColumnWidth();
    well("B01", "123456789;", "002;");
    const double wide = cell(QStringLiteral("Data!D1")).EntireColumn().ColumnWidth();
    EXPECT_GT(wide, narrow);
    well("C01", "7;", "003;"); // narrower: the column keeps its width
    EXPECT_DOUBLE_EQ(cell(QStringLiteral("Data!D1")).EntireColumn().ColumnWidth(), wide);
    EXPECT_EQ(value(QStringLiteral("Data!D6")), QVariant(7));
}

// Value 3 switches on both sensors. The blocks start 20 columns apart, at D, X, AR and BL: current
// data, its times, count data, its times. B03 is two columns along and one row down in each, so
// F5, Z5, AT5 and BN5.
TEST_F(WellResultsTest, BothSensorsFillDataAndTimeBlocksOfBothMeasurements) {
    open(QStringLiteral("LegalNoInjection"));
    setValue("SensorsMakingPreInjectionMeasurement", 3);
    // Current then counts (1 s each).
    well("B03", "150,150;", "007;", 1, "110;");
    EXPECT_DOUBLE_EQ(value(QStringLiteral("Data!F5")).toDouble(), 200.0);
    EXPECT_EQ(value(QStringLiteral("Data!AT5")), QVariant(300));
    EXPECT_EQ(value(QStringLiteral("Data!Z5")).toInt(), 7);
    EXPECT_EQ(value(QStringLiteral("Data!BN5")).toInt(), 7);
}

// The dwell time is set to 0 before loading, which turns the phase after injection 1 off. A report
// for it is handed over all the same; its cell must stay empty and must not keep the phase after
// injection 2 from its own sheet.
TEST_F(WellResultsTest, APhaseAfterInjection2IsWrittenWithoutOneAfterInjection1) {
    open(QStringLiteral("LegalTwoInjections"), [] {
        modExcel::DefineNamedExpression(QStringLiteral("PostInjection1Measurement1DwellTime"),
                                        QStringLiteral("0"));
    });
    threePhases("A01", "100;", "200;", "300;");
    EXPECT_EQ(value(QStringLiteral("Data!D4")), QVariant(100));
    EXPECT_FALSE(value(QStringLiteral("Post1!D4")).isValid());
    EXPECT_EQ(value(QStringLiteral("Post2!D4")), QVariant(300));
}

// A well's phases go to the office together; when the office refuses one
// phase's cells (its sheet protected), that phase fails with its own
// checkpoint and the others are written all the same.
TEST_F(WellResultsTest, APhaseThatCannotBeWrittenLeavesTheOtherPhasesWritten) {
    // Protecting one sheet makes the office refuse one phase out of three. RunInProgress is false
    // here, so the failure shows a box at once.
    open(QStringLiteral("LegalTwoInjections"));
    workbook.Worksheets().Item(QStringLiteral("Post1")).Protect();
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK);
    threePhases("A01", "100;", "200;", "300;");
    ASSERT_EQ(dialogs.boxes().size(), 1U);
    EXPECT_EQ(dialogs.boxes()[0].title,
              QStringLiteral("In frmLumiTerm, error in: SendMeasurementWellsToExcel; last OK "
                             "checkpoint: 51"));
    EXPECT_EQ(value(QStringLiteral("Data!D4")), QVariant(100));
    EXPECT_FALSE(value(QStringLiteral("Post1!D4")).isValid());
    EXPECT_EQ(value(QStringLiteral("Post2!D4")), QVariant(300));
    // The well counts as written although a phase is missing, so the next well does not mark it as
    // skipped.
    EXPECT_EQ(window->LastWrittenWellIndex, 0);
    EXPECT_TRUE(eventLog().contains(QStringLiteral(
        "in frmLumiTerm:WriteLastWellToExcel, well A01 of run #1 not written: a phase could not "
        "be written")))
        << eventLog().toStdString();
    workbook.Worksheets().Item(QStringLiteral("Post1")).Unprotect();
    // The next well goes together again.
    threePhases("A02", "100;", "250;", "300;");
    // The same script is still in force, so a count that stays at 1 shows that the second well
    // raised no box.
    EXPECT_EQ(dialogs.boxes().size(), 1U);
    EXPECT_EQ(value(QStringLiteral("Post1!E4")), QVariant(250));
    EXPECT_EQ(value(QStringLiteral("Post2!E4")), QVariant(300));
}

// The name is defined before loading, its value in quotes because it is a text constant in a
// formula. Without the name the cell stays empty, but the well still counts, so the index reaches
// 1 in both cases.
TEST_F(WellResultsTest, DispenseOnlyWritesTheMarkerWhenTheWorkbookHasOne) {
    for (bool marker : {true, false}) {
        if (!workbook.IsNothing() && workbook.IsOpen())
            workbook.Close(false);
        QFile::remove(copies.filePath(QStringLiteral("DispenseOnly.xls")));
        open(QStringLiteral("DispenseOnly"), [marker] {
            if (marker)
                modExcel::DefineNamedExpression(QStringLiteral("DispensedOnlyWellValue"),
                                                QStringLiteral("\"D\""));
        });
        window->DispenseOnly = true;
        // No reports are stored: in this mode the label alone says which cell is meant, and A02
        // lies one column right of the address given here.
        window->RunFirstDataAddresses[0] = QStringLiteral("Data!$D$4");
        window->LastWell = QStringLiteral("A02");
        window->WriteLastWellToExcel();
        EXPECT_EQ(value(QStringLiteral("Data!E4")),
                  marker ? QVariant(QStringLiteral("D")) : QVariant())
            << marker;
        EXPECT_EQ(window->LastWrittenWellIndex, 1);
    }
    window->DispenseOnly = false;
}

TEST_F(WellResultsTest, TheOfficeWindowIsShownNormalOnlyWhenTheOperatorIsLockedOut) {
    for (bool lockedOut : {true, false}) {
        if (!workbook.IsNothing() && workbook.IsOpen())
            workbook.Close(false);
        QFile::remove(copies.filePath(QStringLiteral("LegalNoInjection.xls")));
        open(QStringLiteral("LegalNoInjection"));
        frmAdvancedUserOptions::Instance()
            .optUserAccessToExcelDuringRun[lockedOut ? 0 : 1]
            ->setChecked(true);
        // Minimized beforehand, so a window found normal afterwards can only have been restored by
        // the writer. The office must accept input again after the write in both cases.
        testsupport::Office().SetWindowState(excel::xlMinimized);
        well("A01", "100;");
        EXPECT_EQ(testsupport::Office().WindowState(),
                  lockedOut ? excel::xlNormal : excel::xlMinimized)
            << lockedOut;
        EXPECT_TRUE(testsupport::Office().Interactive());
        EXPECT_EQ(value(QStringLiteral("Data!D4")), QVariant(100));
    }
}

TEST_F(WellResultsTest, NoWellYetLeavesTheWorkbookUntouched) {
    open(QStringLiteral("LegalNoInjection"));
    // Taken after open(), which makes many office calls itself. LastWell is empty at this point,
    // and the writer must return before it makes a single one.
    const long long before = excel::OfficeCallsMade();
    window->WriteLastWellToExcel();
    EXPECT_EQ(excel::OfficeCallsMade(), before);
    EXPECT_EQ(window->LastWrittenWellIndex, -1);
    EXPECT_EQ(window->prgRunProgress->value(), 0);
}

// Each well has its own column here, position 0 in D, so C01 at position 24 falls in AB and C06 at
// 29 in AG. Skipped columns are hidden unless they hold a number: AC, AD and AF go, AE stays for
// its 7, and text does not count.
TEST_F(WellResultsTest, HorizontalAutoHideKeepsColumnsWithEarlierNumbers) {
    open(QStringLiteral("HWells"));
    frmNewOptions::Instance().txtAutoHideUnusedColumns->setText(QStringLiteral("1"));
    // An earlier run's number in the column of plate position 27 (AE), a
    // text in that of 26 (AD), and the column of the well to be written (AG,
    // position 29) hidden before. The plate labels 1-12 above the first
    // twelve wells' columns are numbers too.
    cell(QStringLiteral("Data!AE2")).SetValue(7);
    cell(QStringLiteral("Data!AD2")).SetValue(QStringLiteral("text"));
    cell(QStringLiteral("Data!AG1")).EntireColumn().SetHidden(true);
    well("C01", "100;", "001;");
    well("C06", "600;", "006;");

    EXPECT_EQ(value(QStringLiteral("Data!AB4")), QVariant(100));
    EXPECT_EQ(value(QStringLiteral("Data!AG4")), QVariant(600));
    EXPECT_EQ(value(QStringLiteral("Times!AG4")).toInt(), 6);
    // No unsampled text in the horizontal layout.
    EXPECT_FALSE(value(QStringLiteral("Data!AC4")).isValid());
    // AG was hidden beforehand and must be shown again for its well. The 7 is put on Data only,
    // yet AE is expected to stay visible on Times as well, so both sheets keep the same columns.
    const struct {
        const char* column;
        bool hidden;
    } columns[] = {{"Data!D1", false},  {"Data!O1", false},  {"Data!P1", true},
                   {"Data!AA1", true},  {"Data!AB1", false}, {"Data!AC1", true},
                   {"Data!AD1", true},  {"Data!AE1", false}, {"Data!AF1", true},
                   {"Data!AG1", false}, {"Times!AC1", true}, {"Times!AE1", false},
                   {"Times!AF1", true}, {"Times!AG1", false}};
    for (const auto& c : columns)
        EXPECT_EQ(cell(QString::fromLatin1(c.column)).EntireColumn().Hidden(), c.hidden)
            << c.column;
}

TEST_F(WellResultsTest, KineticSeriesWithTimesAndTheNextBlock) {
    // The next block starts at row 4, plus the points the block reserves, plus one blank row, plus
    // the copied header rows. At least 8 rows are reserved: 5 points with two header rows give 4 +
    // 8 + 1 + 2 = 15. The points planned count, not those reported, so a short well does not move
    // it.
    const struct {
        const char* what;
        std::int32_t points;    // KineticPointCount
        std::int32_t reported;  // points the well reports
        const char* headerRows; // txtRowsCopiedAsRunHeader
        bool timeBlock;
        int nextRow; // the next block's first sheet row
    } cases[] = {
        {"rate 3 over 60 s", 60, 60, "0", true, 4 + 60 + 1},
        // The first well short: the next block still lies below all 20.
        {"a short first well", 20, 12, "0", true, 4 + 20 + 1},
        {"5 points reserve 8 rows", 5, 5, "0", true, 4 + 8 + 1},
        {"a short well", 5, 3, "0", true, 4 + 8 + 1},
        {"two header rows", 5, 5, "2", true, 4 + 8 + 1 + 2},
        {"no time block", 5, 5, "0", false, 4 + 8 + 1},
    };
    for (const auto& c : cases) {
        if (!workbook.IsNothing() && workbook.IsOpen())
            workbook.Close(false);
        QFile::remove(copies.filePath(QStringLiteral("Dwell3000000Kinetic.xls")));
        open(QStringLiteral("Dwell3000000Kinetic"));
        frmNewOptions& editor = frmNewOptions::Instance();
        editor.updPreInjectionRateOfMeasurements->SetValue(3);
        editor.txtRowsCopiedAsRunHeader->setText(QString::fromLatin1(c.headerRows));
        // An empty label means the workbook has no time block. The time address must then keep the
        // text "unchanged" that is put into it below.
        if (!c.timeBlock)
            editor.lblNextPreInjectionTime1->setText(QString());
        cell(QStringLiteral("Data!A2")).SetValue(QStringLiteral("header 1"));
        cell(QStringLiteral("Data!A3")).SetValue(QStringLiteral("header 2"));
        // The run loop parks a copy of the block's first row.
        cell(QStringLiteral("Data!CV4")).SetValue(QStringLiteral("right of the block"));
        // Row 4 is parked far down the sheet, after CV4 has been filled, so the copy carries that
        // text along. The writer later moves it into the first row of the next block.
        cell(QStringLiteral("Data!$4:$4")).Copy(cell(QStringLiteral("Data!$65534:$65534")));
        window->KineticMode = true;
        window->KineticAfterInjection = false;
        window->KineticPointCount = c.points;
        window->KineticReadings.assign(static_cast<std::size_t>(c.points), 0);
        window->KineticValues.assign(static_cast<std::size_t>(c.points), 0.0F);
        window->NextKineticTimeAddress = QStringLiteral("unchanged");
        // Points are counted from 1, so entry 0 stays empty; with points + 2 entries there is one
        // empty entry behind the last as well. A short well leaves more of them empty.
        window->KineticReports.assign(static_cast<std::size_t>(c.points) + 2, {});
        // Point p reports 100 + p at p - 1 seconds, so each row can be told from its neighbours.
        // Point 2 is overrange, to try the colouring inside a series.
        for (int p = 1; p <= c.reported; ++p)
            window->KineticReports[static_cast<std::size_t>(p)] = {
                p == 2 ? QStringLiteral("Over;") : QString::number(100 + p) + u';',
                QString::number(p - 1) + QStringLiteral(".000")};
        window->LastWell = QStringLiteral("A02");
        {
            ScriptedDialogs dialogs;
            window->WriteLastWellToExcel();
            EXPECT_TRUE(dialogs.boxes().empty()) << c.what;
        }
        // The last row of the planned points, 63 for 60 of them. Point numbers, times and the text
        // right of the block must reach it even when the well reported fewer.
        const int last = 4 + c.points - 1;
        EXPECT_EQ(value(QStringLiteral("Data!B4")), QVariant(1)) << c.what;
        EXPECT_EQ(value(QStringLiteral("Data!B%1").arg(last)), QVariant(c.points)) << c.what;
        EXPECT_EQ(value(QStringLiteral("Data!C%1").arg(last)), QVariant(c.points - 1)) << c.what;
        EXPECT_EQ(value(QStringLiteral("Data!CV%1").arg(last)),
                  QVariant(QStringLiteral("right of the block")))
            << c.what;
        // The well's column (A02: the second column of the block).
        EXPECT_EQ(value(QStringLiteral("Data!E4")), QVariant(101)) << c.what;
        EXPECT_EQ(value(QStringLiteral("Data!E5")), QVariant(100000000)) << c.what;
        EXPECT_EQ(cell(QStringLiteral("Data!E5")).Interior().Color(), 65535) << c.what;
        EXPECT_TRUE(cell(QStringLiteral("Data!E5")).Font().Italic()) << c.what;
        EXPECT_FALSE(cell(QStringLiteral("Data!E6")).Font().Italic()) << c.what;
        // With 12 of 20 points reported, the last reading, 112, is in row 15, and rows 16 to 23
        // must stay empty, not zero.
        EXPECT_EQ(value(QStringLiteral("Data!E%1").arg(4 + c.reported - 1)),
                  QVariant(100 + c.reported))
            << c.what;
        for (int row = 4 + c.reported; row <= last; ++row)
            EXPECT_FALSE(value(QStringLiteral("Data!E%1").arg(row)).isValid()) << c.what << row;
        if (c.timeBlock) {
            EXPECT_EQ(value(QStringLiteral("Data!Y%1").arg(4 + c.reported - 1)),
                      QVariant(c.reported - 1))
                << c.what;
        }
        // The next block: header rows copied, the parking row moved in.
        EXPECT_TRUE(
            window->NextKineticDataAddress.endsWith(QStringLiteral("Data!$D$%1").arg(c.nextRow)))
            << c.what << " " << window->NextKineticDataAddress.toStdString();
        EXPECT_EQ(value(QStringLiteral("Data!CV%1").arg(c.nextRow)),
                  QVariant(QStringLiteral("right of the block")))
            << c.what;
        // The parking row is moved, not copied: nothing may be left there once the next block has
        // its first row.
        EXPECT_FALSE(value(QStringLiteral("Data!CV65534")).isValid()) << c.what;
        if (QString::fromLatin1(c.headerRows) == QLatin1String("2")) {
            // The header rows end directly above the new block: with the next row at 15, row 14
            // repeats A3 and so holds the second header.
            EXPECT_EQ(value(QStringLiteral("Data!A%1").arg(c.nextRow - 1)),
                      QVariant(QStringLiteral("header 2")))
                << c.what;
        }
        if (c.timeBlock) {
            EXPECT_TRUE(window->NextKineticTimeAddress.endsWith(
                QStringLiteral("Data!$X$%1").arg(c.nextRow)))
                << c.what;
        } else {
            EXPECT_EQ(window->NextKineticTimeAddress, QStringLiteral("unchanged")) << c.what;
        }
        EXPECT_EQ(window->LastWrittenWellIndex, 1) << c.what;
    }
    window->KineticMode = false;
}

// During a run a failed write must not stop for a box: it goes to the event log with its raw
// readings, so the data can still be recovered. The well counts as written, so the later A03 marks
// only A02 as skipped and leaves D4 empty.
TEST_F(WellResultsTest, AWellThatCannotBeWrittenIsLoggedAndCountsAsWritten) {
    open(QStringLiteral("LegalNoInjection"));
    modQlon::RunInProgress = true;
    workbook.Worksheets().Item(QStringLiteral("Data")).Protect();
    {
        ScriptedDialogs dialogs;
        well("A01", "123,456;", "001;");
        EXPECT_TRUE(dialogs.boxes().empty());
    }
    EXPECT_EQ(window->LastWrittenWellIndex, 0);
    const QString log = eventLog();
    EXPECT_TRUE(log.contains(
        QStringLiteral("in frmLumiTerm:WriteLastWellToExcel, well A01 of run #1 not written: ")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("123,456;"))) << log.toStdString();
    workbook.Worksheets().Item(QStringLiteral("Data")).Unprotect();
    well("A03", "300;");
    EXPECT_FALSE(value(QStringLiteral("Data!D4")).isValid());
    EXPECT_EQ(value(QStringLiteral("Data!E4")), QVariant(QStringLiteral("X")));
    EXPECT_EQ(value(QStringLiteral("Data!F4")), QVariant(300));
    // A box does come with the end-of-plate pass, so one answer is laid ready for it.
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK);
    endOfPlate();
    ASSERT_EQ(dialogs.boxes().size(), 1U);
    EXPECT_TRUE(dialogs.boxes()[0].title.startsWith(QStringLiteral("In frmLumiTerm, error in: ")));
}

// The plate ends at row H and column 12, so J13 has no cell. Unlike a refused write, this leaves
// the index at -1, since there is no position to count; the reading is kept in the log.
TEST_F(WellResultsTest, ALabelNamingNoWellIsLoggedWithItsReadings) {
    open(QStringLiteral("LegalNoInjection"));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK,
                   QStringLiteral("In frmLumiTerm, error in: WriteLastWellToExcel; last OK "
                                  "checkpoint: 2"));
    well("J13", "555;");
    EXPECT_EQ(dialogs.boxes().size(), 1U);
    EXPECT_EQ(window->LastWrittenWellIndex, -1);
    const QString log = eventLog();
    EXPECT_TRUE(log.contains(QStringLiteral("well J13 of run #1 not written")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("555;")));
}

// A02 comes after A03, so its cell already holds the mark and is overwritten; the index stays at 2
// and does not fall back to 1. The second A03 must leave 300 in place, and its reading is found
// only in the log.
TEST_F(WellResultsTest, SwappedAndRepeatedWells) {
    open(QStringLiteral("LegalNoInjection"));
    well("A01", "100;");
    well("A03", "300;");
    well("A02", "200;"); // earlier, not yet written: over its unsampled text
    well("A03", "333;"); // written before: the first values stay
    EXPECT_EQ(value(QStringLiteral("Data!D4")), QVariant(100));
    EXPECT_EQ(value(QStringLiteral("Data!E4")), QVariant(200));
    EXPECT_EQ(value(QStringLiteral("Data!F4")), QVariant(300));
    EXPECT_EQ(window->LastWrittenWellIndex, 2);
    EXPECT_TRUE(eventLog().contains(QStringLiteral("333;")));
    EXPECT_TRUE(window->lstStatusLine->count() > 0);
    endOfPlate(); // A03 once more: the pass
    EXPECT_EQ(window->LastWrittenWellIndex, 96);
    // The pass fills only from G4 on, the first position after A03. The late A02 lies before it
    // and keeps its value.
    EXPECT_EQ(value(QStringLiteral("Data!E4")), QVariant(200));
    EXPECT_EQ(value(QStringLiteral("Data!G4")), QVariant(QStringLiteral("X")));
    EXPECT_EQ(value(QStringLiteral("Data!O11")), QVariant(QStringLiteral("X")));
}

} // namespace
