// Committing the options editor into its workbook: what the write-back
// writes and leaves, the wells, the members of a super-protocol, the volume
// and kinetic checks with the reload, Apply, and the workbook a commit may
// touch.
#include "LoadFixture.h"
#include "excel/Constants.h"
#include "excel/Range.h"
#include "excel/Worksheet.h"
#include "protocols/ProtocolFormat.h"

#include <QApplication>
#include <QTimer>

namespace {

using namespace loadtest;
using testsupport::ScriptedDialogs;

// Adds reading helpers to the load fixture. A case loads a fixture workbook into the editor,
// changes controls, commits through WriteOptionsToWorkbook or ValuesAreAllOK, then reads the names
// back. The helpers look at the active workbook, so a case with two open workbooks must activate
// the one it means before reading.
class CommitTest : public LoadTest {
protected:
    static QVariant value(const QString& name) { return modExcel::ReadNamedVariable(name); }
    // Gives what a name refers to, not its value: "=1000" for an expression, "=Locked!$B$2" for a
    // cell. This tells a write into the cell from a name that was redefined. A missing name raises
    // an ExcelError, which becomes an empty string here, so a comparison fails instead of the case
    // aborting.
    static QString definition(const QString& name) {
        try {
            return modExcel::ExcelApp->ActiveWorkbook().Names().Item(name).RefersTo();
        } catch (const excel::ExcelError&) {
            return {};
        }
    }
    // A sensor choice as the operator makes it (the integration time's limit
    // follows), then the rate and the duration.
    static void kinetic(const char* phase, std::int32_t sensors, std::int32_t rate,
                        std::int32_t durationMs) {
        frmNewOptions& e = editor();
        // The phase completes the control names: "PostInjection1" reaches
        // SensorsMakingPostInjection1Measurement, PostInjection1RateOfMeasurements and
        // PostInjection1Measurement1DwellTime.
        const QString p = QLatin1String(phase);
        e.Choice(QStringLiteral("SensorsMaking") + p + QStringLiteral("Measurement"))
            ->Select(sensors);
        e.Choice(p + QStringLiteral("RateOfMeasurements"))->upd->SetValue(rate);
        // Has to follow the sensor choice: a duration set earlier could be held to the limit of
        // the previous choice.
        e.Numeric(p + QStringLiteral("Measurement1DwellTime"))->upd->SetValue(durationMs);
    }
};

// ------------------------------------------------------------------ one value

TEST_F(CommitTest, OnlyADifferentCellIsWrittenAndARefusedOneIsLogged) {
    struct Case {
        const char* name;
        bool attempted; // a locked cell logs the attempt
        bool locked;
    };
    // Each cell is offered 1000. Locked1000 already holds it as a whole number, so no write is
    // tried and the lock goes unnoticed; the other locked cells differ in value or type and leave
    // a log line.
    const Case cases[] = {
        {"Locked1000", false, true}, {"Locked1000_5", true, true}, {"LockedText", true, true},
        {"LockedEmpty", true, true}, {"Free1000_5", true, false},  {"FreeText", true, false},
        {"FreeEmpty", true, false},  {"Free7", true, false},       {"Free1000", false, false},
    };
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("WriteBack")));
    frmNewOptions& e = editor();
    // A text cell really holds text, and the whole 1000 a whole number.
    ASSERT_EQ(value(QStringLiteral("LockedText")).typeId(), QMetaType::QString);
    ASSERT_EQ(value(QStringLiteral("Locked1000")).typeId(), QMetaType::Int);
    e.updPreInjectionMeasurement1DwellTime->SetValue(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.name);
        // Fetched before the write, so the value checked below comes from the original cell even
        // if the write were to redefine the name.
        const excel::Range cell = app().ActiveWorkbook().Names().Item(name).RefersToRange();
        // The three true arguments give the absolute address with workbook and sheet, as in
        // [WriteBack.xls]Cells!$B$1. The address keeps an entry about one cell from passing as the
        // entry of another.
        const QString line = QStringLiteral("In Subroutine frmNewOptions:RewriteFromUpdCounter, "
                                            "the cell: ") +
                             cell.Address(true, true, true) +
                             QStringLiteral(" from workbook: WriteBack.xls cannot be modified.");
        e.RewriteFromUpdCounter(name, e.updPreInjectionMeasurement1DwellTime);
        EXPECT_EQ(logText().contains(line), c.locked && c.attempted);
        if (!c.locked) {
            const QVariant after = cell.Value();
            // The type matters as well as the number: a text cell must end up holding the whole
            // number 1000, not the text "1000", which toInt would also accept.
            EXPECT_EQ(after.typeId(), QMetaType::Int);
            EXPECT_EQ(after.toInt(), 1000);
        }
        // The name still refers to its cell.
        EXPECT_TRUE(definition(name).startsWith(QLatin1String("=Cells!")));
    }
    // A slider's refused write names its own writer.
    e.sldDurationOfReagent1Injection->setValue(150);
    // The slider stands at 150 while the cell holds 1000, so this time the same locked cell does
    // see an attempt.
    e.RewriteFromSlider(QStringLiteral("Locked1000"), e.sldDurationOfReagent1Injection);
    EXPECT_TRUE(logText().contains(QStringLiteral(
        "In Subroutine frmNewOptions:RewriteFromSlider, the cell: [WriteBack.xls]Cells!$B$1")));
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(CommitTest, AConstantOrAMissingNameBecomesAnExpression) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("WriteBack")));
    frmNewOptions& e = editor();
    e.updPreInjectionMeasurement1DwellTime->SetValue(1000);
    for (const char* name : {"Constant5", "ANameNotThereBefore"}) {
        SCOPED_TRACE(name);
        e.RewriteFromUpdCounter(QLatin1String(name), e.updPreInjectionMeasurement1DwellTime);
        // Compares the definition because the value alone would not do: 1000 could also be read
        // from a cell. With no cell behind the name, the write defines the name itself as "=1000".
        EXPECT_EQ(definition(QLatin1String(name)), QStringLiteral("=1000"));
    }
    EXPECT_TRUE(dialogs.boxes().empty());
}

// ------------------------------------------------------------------ the protocol

TEST_F(CommitTest, AProtectedCellIsLoggedAndTheOtherNamesAreStillWritten) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("LockedLegal")));
    frmNewOptions& e = editor();
    // Differs from the 100 the locked cell holds; an equal value would be skipped and nothing
    // logged.
    e.updPreInjectionMeasurement1Delay->SetValue(200);
    e.updIncubationDelay->SetValue(5);
    e.updNumberOfRuns->SetValue(4);
    e.WriteOptionsToWorkbook();
    EXPECT_TRUE(logText().contains(QStringLiteral(
        "In Subroutine frmNewOptions:RewriteFromUpdCounter, the cell: [LockedLegal.xls]Locked!$B$1 "
        "from workbook: LockedLegal.xls cannot be modified.")));
    // The refused cell keeps its old 100 while the two names below take their new values, so one
    // refusal does not end the commit.
    EXPECT_EQ(value(QStringLiteral("PreInjectionMeasurement1Delay")).toInt(), 100);
    EXPECT_EQ(value(QStringLiteral("IncubationDelay")).toInt(), 5);
    EXPECT_EQ(value(QStringLiteral("NumberOfRuns")).toInt(), 4); // its unlocked cell
    // Still a reference to the cell: the 4 went into it and did not replace the name by "=4".
    EXPECT_EQ(definition(QStringLiteral("NumberOfRuns")), QStringLiteral("=Locked!$B$2"));
}

TEST_F(CommitTest, GroupsAreWrittenOnlyWhereTheWorkbookHasThem) {
    struct Case {
        const char* file;
        // What WriteOptionsToWorkbook returns: the volume summed over the injections the workbook
        // has. Both counters stand at 120 in each case, so the sums are 0, 120 and 240.
        std::int16_t total;
        bool secondInjection, singleInjector, preSecondMeasurement, preRate;
        bool firstInjection;
    };
    const Case cases[] = {
        {"LegalNoInjection", 0, false, false, true, false, false},
        {"LegalOneInjection", 120, false, true, false, true, true},
        {"LegalTwoInjections", 240, true, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScriptedDialogs dialogs;
        ASSERT_TRUE(load(QLatin1String(c.file)));
        frmNewOptions& e = editor();
        // Kept for comparison, because without a second injection the commit must leave this name
        // exactly as it found it, whatever it held.
        const QVariant volume2Before = value(QStringLiteral("VolumeOfReagent2Injection"));
        e.updVolumeOfReagent1Injection->SetValue(120);
        e.updVolumeOfReagent2Injection->SetValue(120);
        e.updChoiceOfSingleInjector->SetValue(2);
        // Both sensors before the injection in the two-injection case and
        // none, kinetic in the one-injection case: the second measurement or
        // the rate follows the choice.
        e.updPreInjectionMeasurement2Delay->SetValue(700);
        e.updPreInjectionRateOfMeasurements->SetValue(2);
        if (c.preSecondMeasurement)
            e.updSensorsMakingPreInjectionMeasurement->SetValue(3);
        if (c.preRate)
            e.updSensorsMakingPreInjectionMeasurement->SetValue(7);
        EXPECT_EQ(e.WriteOptionsToWorkbook(), c.total);
        // The 0 means that nothing was written; toInt gives 0 for an empty QVariant as well as for
        // a stored zero.
        EXPECT_EQ(value(QStringLiteral("VolumeOfReagent1Injection")).toInt(),
                  c.firstInjection ? 120 : 0);
        if (c.secondInjection) {
            EXPECT_EQ(value(QStringLiteral("VolumeOfReagent2Injection")).toInt(), 120);
        } else {
            EXPECT_EQ(value(QStringLiteral("VolumeOfReagent2Injection")), volume2Before);
        }
        // Compares two truth values, so it also fails if "=2" turns up in a workbook where the
        // injector choice should not be written.
        EXPECT_EQ(definition(QStringLiteral("ChoiceOfSingleInjector")) == QStringLiteral("=2"),
                  c.singleInjector);
        if (QLatin1String(c.file) != QLatin1String("LegalOneInjection")) {
            EXPECT_EQ(value(QStringLiteral("PreInjectionMeasurement2Delay")).toInt(), 700);
        } else {
            // With the kinetic choice 7 the second measurement is left out, so its delay stays at
            // 400 although the counter says 700. The rate is written in its place.
            EXPECT_EQ(value(QStringLiteral("PreInjectionMeasurement2Delay")).toInt(), 400);
            EXPECT_EQ(value(QStringLiteral("PreInjectionRateOfMeasurements")).toInt(), 2);
        }
        // Names of groups the workbook lacks are not created.
        if (!c.firstInjection) {
            EXPECT_FALSE(modExcel::NamedVariableExists(QStringLiteral("PreInjection1Delay")));
        }
        EXPECT_TRUE(dialogs.boxes().empty());
        // Closed without saving, so what this case wrote does not reach the fixture file.
        app().ActiveWorkbook().Close(false);
    }
}

TEST_F(CommitTest, TheWellsAreHatchedOrClearedInTheirBlock) {
    struct Case {
        const char* file;
        const char* block;
        int rows, columns;
    };
    // Both blocks hold 96 wells: D4:O11 is 8 rows of 12 columns, and D4:CU4 is one row from column
    // 4 to column 99.
    for (const Case& c :
         {Case{"LegalNoInjection", "D4:O11", 8, 12}, Case{"HWells", "D4:CU4", 1, 96}}) {
        SCOPED_TRACE(c.file);
        ScriptedDialogs dialogs;
        ASSERT_TRUE(load(QLatin1String(c.file)));
        frmNewOptions& e = editor();
        std::vector<bool> selected(96);
        for (int k = 0; k < 96; ++k) {
            // Switches off wells 0, 5, 10 and so on to 95, which makes 20. As 5 does not divide
            // 12, the pattern shifts from row to row, and a mix-up of rows and columns would show.
            selected[k] = k % 5 != 0;
            e.fraSelectWells->SetSelected(k, selected[k]);
        }
        e.WriteOptionsToWorkbook();
        EXPECT_FALSE(e.WellFillFailed);
        const QVariantList rows = app()
                                      .ActiveWorkbook()
                                      .Sheets()
                                      .Item(QStringLiteral("Data"))
                                      .Range(QLatin1String(c.block))
                                      .InteriorColorIndexes()
                                      .toList();
        ASSERT_EQ(rows.size(), c.rows);
        for (int k = 0; k < 96; ++k) {
            // Wells count along the rows: well 15 is row 1, column 3 in the plate layout, and row
            // 0, column 15 in the single-row layout.
            const int row = c.rows == 1 ? 0 : k / 12;
            const int column = c.rows == 1 ? k : k % 12;
            const int index = rows.at(row).toList().at(column).toInt();
            // A selected well has no fill and a deselected one has some. Only the presence of a
            // fill is compared, not its colour.
            EXPECT_EQ(index == excel::xlColorIndexNone, selected[k]) << k;
        }
        // The reload reads back the operator's selection.
        for (int k = 0; k < 96; ++k)
            e.fraSelectWells->SetSelected(k, true);
        // With every well just switched on, the 20 deselected ones can come back only from the
        // marks in the workbook.
        ASSERT_TRUE(e.LoadOptionsFromWorkbook());
        for (int k = 0; k < 96; ++k)
            EXPECT_EQ(e.fraSelectWells->IsSelected(k), selected[k]) << k;
        app().ActiveWorkbook().Close(false);
    }
}

TEST_F(CommitTest, WellsThatCannotBeMarkedRefuseTheCommit) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("LegalNoInjection"), QStringLiteral("Start")));
    // Start has to be enabled beforehand, or finding it disabled after the commit would prove
    // nothing.
    ASSERT_TRUE(startEnabled());
    // The block runs off the sheet's last row, so its fill fails.
    editor().lblNextPreInjectionData1->setText(QStringLiteral("Data!$D$1048572"));
    // Eight rows from row 1048572 would end at row 1048579, past a last row of 1048576. Switching
    // one well off gives the block both kinds of well.
    editor().fraSelectWells->SetSelected(3, false);
    dialogs.answer(ui::vbOK, {}, text("sWellsNotMarked"));
    EXPECT_FALSE(editor().ValuesAreAllOK());
    EXPECT_TRUE(editor().WellFillFailed);
    EXPECT_FALSE(startEnabled());
    // The failure is logged once for the whole block, not once for each well.
    EXPECT_EQ(logText().count(QStringLiteral("In Subroutine frmNewOptions:WriteOptionsToWorkbook, "
                                             "the wells from cell: ")),
              1);
}

TEST_F(CommitTest, LeftoverMemberNamesGoUpToTheFirstGap) {
    struct Case {
        const char* title;
        std::vector<int> before;
        // The member names expected afterwards. The list has three entries, so 1 to 3 are
        // rewritten and clearing starts at 4. In the second case 4 goes, the missing 5 ends the
        // clearing, and 6 stays.
        std::vector<int> after;
    };
    const Case cases[] = {
        {"five to three", {1, 2, 3, 4, 5}, {1, 2, 3}},
        {"gap at five", {1, 2, 3, 4, 6}, {1, 2, 3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ScriptedDialogs dialogs;
        dialogs.answerAnyWithDefault();
        ASSERT_TRUE(load(QStringLiteral("SuperProtocol")));
        frmNewOptions& e = editor();
        // Removes the fixture's own member names first, so that the sequence, and with it the
        // place of the gap, is exactly the one in the case.
        for (int n = 1; n <= 6; ++n)
            if (modExcel::NamedVariableExists(ProtocolFormat::SubProtocolName(n)))
                app().ActiveWorkbook().Names().Item(ProtocolFormat::SubProtocolName(n)).Delete();
        for (int n : c.before)
            modExcel::DefineNamedExpression(ProtocolFormat::SubProtocolName(n),
                                            QStringLiteral("\"old\""));
        // The commit numbers the members by their place in this list: the first item becomes
        // SubProtocol1.
        e.lstSuperProtocol->clear();
        e.lstSuperProtocol->addItems({QStringLiteral(".\\Member1.xls"),
                                      QStringLiteral("..\\Other\\Member4.xls"),
                                      QStringLiteral("/abs/Member9.xls")});
        e.WriteOptionsToWorkbook();
        // The path is stored as a quoted string expression with its text unchanged: relative paths
        // stay relative and slashes keep their direction. The "old" it held before shows that the
        // name was rewritten.
        EXPECT_EQ(definition(QStringLiteral("SubProtocol1")),
                  QStringLiteral("=\".\\Member1.xls\""));
        EXPECT_EQ(definition(QStringLiteral("SubProtocol2")),
                  QStringLiteral("=\"..\\Other\\Member4.xls\""));
        EXPECT_EQ(definition(QStringLiteral("SubProtocol3")),
                  QStringLiteral("=\"/abs/Member9.xls\""));
        // Names 1 to 3 were checked by their definitions above, so just the leftovers are looked
        // up in the expected list.
        for (int n = 4; n <= 6; ++n) {
            const bool kept = std::find(c.after.begin(), c.after.end(), n) != c.after.end();
            EXPECT_EQ(modExcel::NamedVariableExists(ProtocolFormat::SubProtocolName(n)), kept) << n;
        }
        app().ActiveWorkbook().Close(false);
    }
}

// ------------------------------------------------------------------ checks

TEST_F(CommitTest, TheVolumeAndKineticChecksDecide) {
    enum class Box { None, Volume, Kinetic };
    struct Case {
        const char* title;
        const char* file;
        // Held as a function because the values can be set only after the load, which fills the
        // controls from the workbook.
        std::function<void()> set;
        Box box;
    };
    const Case cases[] = {
        {"300 uL", "LegalTwoInjections",
         [] {
             // 150 + 150 = 300 is still accepted, so the limit itself is legal; the next case,
             // with 151 + 150 = 301, is the first sum refused.
             editor().updVolumeOfReagent1Injection->SetValue(150);
             editor().updVolumeOfReagent2Injection->SetValue(150);
         },
         Box::None},
        {"301 uL", "LegalTwoInjections",
         [] {
             editor().updVolumeOfReagent1Injection->SetValue(151);
             editor().updVolumeOfReagent2Injection->SetValue(150);
         },
         Box::Volume},
        {"no second injection", "LegalOneInjection",
         [] {
             // 100 + 250 would exceed 300, but this workbook has no second injection, so only the
             // 100 counts.
             editor().updVolumeOfReagent1Injection->SetValue(100);
             editor().updVolumeOfReagent2Injection->SetValue(250);
         },
         Box::None},
        {"1/60 s in 60000 ms", "LegalOneInjection", [] { kinetic("PostInjection1", 7, 5, 60000); },
         Box::None},
        {"1/60 s in 59900 ms", "LegalOneInjection", [] { kinetic("PostInjection1", 7, 5, 59900); },
         Box::Kinetic},
        {"pre-injection kinetic ignored", "LegalOneInjection",
         [] {
             // Rate 5 needs 60000 ms, as the two cases above show, so 1000 ms would be refused if
             // the check looked here. In a workbook with an injection it looks at the measurement
             // after it.
             kinetic("PreInjection", 7, 5, 1000);
             kinetic("PostInjection1", 7, 0, 1000);
         },
         Box::None},
        {"pre-injection kinetic too short", "LegalNoInjection",
         [] { kinetic("PreInjection", 7, 4, 9900); }, Box::Kinetic},
        {"stale post-injection counter", "LegalNoInjection",
         [] {
             // The reverse of the case before: without an injection the settings after it do not
             // count, however impossible, and choice 2 before it is not kinetic.
             kinetic("PostInjection1", 7, 5, 1000);
             editor().choiceSensorsMakingPreInjectionMeasurement->Select(2);
         },
         Box::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ScriptedDialogs dialogs;
        ASSERT_TRUE(load(QLatin1String(c.file), QStringLiteral("Start")));
        ASSERT_TRUE(startEnabled());
        frmNewOptions& e = editor();
        c.set();
        // Left as it is unless a reload reads the workbook again.
        e.txtUnsampledWellValue->setText(QStringLiteral("untouched"));
        if (c.box == Box::Volume)
            dialogs.answer(ui::vbOK, text("sInjectedVolumeExceeded"),
                           text("sInjectionVolumeExceeds") + QStringLiteral(" 300") +
                               text("sReselectInjectionVolume"));
        if (c.box == Box::Kinetic)
            dialogs.answer(ui::vbOK, text("sIncompatibleParameterSettings"),
                           text("sNoMeasurementInThatTime") + QStringLiteral("\r\n") +
                               text("sPleaseChangeOneParameter"));
        const bool ok = e.ValuesAreAllOK();
        EXPECT_EQ(ok, c.box == Box::None);
        EXPECT_EQ(startEnabled(), ok);
        EXPECT_EQ(modMain::OptionValuesLegal, ok);
        // The volume refusal leaves out the reload, so the text survives. Acceptance and the
        // kinetic refusal both read the workbook again, which replaces it.
        EXPECT_EQ(e.txtUnsampledWellValue->text() == QStringLiteral("untouched"),
                  c.box == Box::Volume);
        EXPECT_EQ(dialogs.boxes().size(), c.box == Box::None ? 0u : 1u);
        if (ok) {
            EXPECT_EQ(value(QStringLiteral("RevisionOfOptionsChecker")).toInt(), 3);
        }
        app().ActiveWorkbook().Close(false);
    }
}

TEST_F(CommitTest, TwoLegalVolumesOver300KeepStartDisabledAfterCancelAndReload) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("LegalTwoInjections"), QStringLiteral("Start")));
    frmNewOptions& e = editor();
    // 200 + 200 = 400 breaks the limit of 300, though either volume is legal alone.
    e.updVolumeOfReagent1Injection->SetValue(200);
    e.updVolumeOfReagent2Injection->SetValue(200);
    dialogs.answer(ui::vbOK, text("sInjectedVolumeExceeded"));
    EXPECT_FALSE(e.ValuesAreAllOK());
    e.cmdCancel_Click();
    EXPECT_FALSE(startEnabled());
    // The refused values were written; a reload finds each volume legal but
    // not their sum.
    EXPECT_EQ(value(QStringLiteral("VolumeOfReagent2Injection")).toInt(), 200);
    // Cancel left its own exit mark in the tag, so the purpose of the load has to be set again.
    e.SetTag(QStringLiteral("Start"));
    ASSERT_TRUE(e.LoadOptionsFromWorkbook());
    // Neither flag may be set: the load found nothing to replace or correct, so the sum alone
    // keeps Start disabled.
    EXPECT_FALSE(e.DefaultsWereUsed);
    EXPECT_FALSE(e.ErrorsWereFixed);
    EXPECT_FALSE(modMain::OptionValuesLegal);
    EXPECT_FALSE(startEnabled());
    // Showform for Start says why before it shows the editor.
    bool shownAfterBox = false;
    dialogs.answer(ui::vbOK, text("sInjectedVolumeExceeded"), {},
                   [&] { shownAfterBox = !editor().isVisible(); });
    // The timer fires in the event loop that runs inside Showform and cancels the editor once it
    // is visible. Without it nobody would close the editor and the call would not return.
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (editor().isVisible())
            editor().cmdCancel_Click();
    });
    watcher.start();
    e.SetTag(QStringLiteral("Start"));
    e.Showform();
    watcher.stop();
    EXPECT_TRUE(shownAfterBox);
    EXPECT_EQ(e.Tag(), frmNewOptions::ExitViaCancel);
    EXPECT_FALSE(startEnabled());
}

TEST_F(CommitTest, ApplyAcceptsAndHidesOrKeepsTheEditorOpen) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("LegalOneInjection"), QStringLiteral("Options")));
    frmNewOptions& e = editor();
    e.updIncubationDelay->SetValue(12);
    e.show();
    e.cmdApplyChanges->click();
    EXPECT_EQ(e.Tag(), frmNewOptions::ExitViaOk);
    EXPECT_FALSE(e.isVisible());
    EXPECT_TRUE(e.cmdApplyChanges->isEnabled());
    // Qt returns null when no override cursor is left. One that was not restored would stay over
    // the whole application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(value(QStringLiteral("IncubationDelay")).toInt(), 12);
    EXPECT_TRUE(startEnabled());

    // The accepted commit replaced the tag by ExitViaOk. Setting it again lets the refusal below
    // show that it leaves the tag alone.
    e.SetTag(QStringLiteral("Options"));
    e.show();
    // 250 is within the 300 limit, so the refusal that follows comes from the kinetic check: rate
    // 5 does not fit into 1000 ms.
    e.updVolumeOfReagent1Injection->SetValue(250);
    kinetic("PostInjection1", 7, 5, 1000);
    dialogs.answer(ui::vbOK, text("sIncompatibleParameterSettings"));
    e.cmdApplyChanges->click();
    EXPECT_EQ(e.Tag(), QStringLiteral("Options"));
    EXPECT_TRUE(e.isVisible());
    EXPECT_TRUE(e.cmdApplyChanges->isEnabled());
    EXPECT_FALSE(startEnabled());
    e.hide();
}

// ------------------------------------------------------------------ the commit's workbook

TEST_F(CommitTest, AnotherActiveWorkbookReceivesNothing) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("LegalOneInjection"), QStringLiteral("Start")));
    const excel::Workbook loaded = app().ActiveWorkbook();
    frmNewOptions& e = editor();
    // The operator activates another workbook while the editor is open.
    const excel::Workbook other =
        app().Workbooks().Open(FixtureDir + QStringLiteral("/LegalNoInjection.xls"));
    other.Activate();
    e.updIncubationDelay->SetValue(77);
    EXPECT_TRUE(e.ValuesAreAllOK());
    // The commit made its own workbook active again, so the next line reads that one; the other
    // must be activated before it can be read.
    EXPECT_TRUE(app().ActiveWorkbook() == loaded);
    EXPECT_EQ(value(QStringLiteral("IncubationDelay")).toInt(), 77);
    other.Activate();
    EXPECT_EQ(value(QStringLiteral("IncubationDelay")).toInt(), 0);

    // Closed since: nothing is written anywhere, Start stays disabled.
    e.updIncubationDelay->SetValue(88);
    // The editor still holds the pending 88, but the workbook it was loaded from is gone. The
    // commit must refuse instead of falling back to the active one.
    loaded.Close(false);
    other.Activate();
    dialogs.answer(ui::vbOK, {}, text("sInvalidWorkbookFormat"));
    EXPECT_FALSE(e.ValuesAreAllOK());
    EXPECT_FALSE(startEnabled());
    EXPECT_EQ(value(QStringLiteral("IncubationDelay")).toInt(), 0);
    other.Close(false);
}

TEST_F(CommitTest, AfterARefusedLoadNoCommitWrites) {
    for (const char* refused : {"NotAProtocol", "OldRevision", "NoTemp3"}) {
        SCOPED_TRACE(refused);
        ScriptedDialogs dialogs;
        dialogs.answerAnyWithDefault();
        // A good load comes first, so the editor has a workbook it could still write to. The
        // refused load that follows must end that tie too.
        ASSERT_TRUE(load(QStringLiteral("LegalNoInjection")));
        const excel::Workbook first = app().ActiveWorkbook();
        EXPECT_FALSE(load(QLatin1String(refused)));
        const excel::Workbook second = app().ActiveWorkbook();
        editor().updIncubationDelay->SetValue(55);
        // The refused load may have shown boxes of its own, so the commit's single box is counted
        // from here.
        const size_t boxesBefore = dialogs.boxes().size();
        EXPECT_FALSE(editor().ValuesAreAllOK());
        ASSERT_EQ(dialogs.boxes().size(), boxesBefore + 1);
        EXPECT_EQ(dialogs.boxes().back().prompt, text("sInvalidWorkbookFormat"));
        EXPECT_FALSE(startEnabled());
        first.Activate();
        EXPECT_EQ(value(QStringLiteral("IncubationDelay")).toInt(), 0);
        // A refused load may or may not leave a workbook open, and one that is open may lack the
        // name, so both are asked before reading.
        if (!second.IsNothing() && second.IsOpen()) {
            second.Activate();
            if (modExcel::NamedVariableExists(QStringLiteral("IncubationDelay"))) {
                EXPECT_EQ(value(QStringLiteral("IncubationDelay")).toInt(), 0);
            }
            second.Close(false);
        }
        first.Close(false);
    }
}

} // namespace
