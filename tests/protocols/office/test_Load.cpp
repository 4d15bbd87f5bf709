// Loading protocol workbooks into the options editor: shapes and their
// pages, values with their marks, locked cells, the recognition of protocol
// workbooks and what happens to the others, wells, members, pointers, and
// the shipped templates.
#include "LoadFixture.h"
#include "excel/Range.h"
#include "excel/Worksheet.h"
#include "protocols/ProtocolFormat.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <optional>

namespace {

using namespace loadtest;
using testsupport::ScriptedDialogs;

// ------------------------------------------------------------------ shapes

struct ShapeCase {
    // Base name of the fixture, without folder or ".xls"; the load helper takes it in this form,
    // and it also labels the case in failure output.
    const char* file;
    bool page0, page1, page2;
    const char* caption0; // key of the page caption; "" empty; nullptr not checked
    const char* caption1;
    bool choiceOfInjector;
    std::optional<bool> superProtocol; // none: not changed by this shape
    bool otherOptions;
    // Compared only when page1 is true; for a shape without that page the value in the table has
    // no effect.
    bool postInjection1Measurements;
    // One flag drives several checks: OptionValuesLegal and the Start button must both equal it,
    // and a legal shape must also turn the button's colour green.
    bool legal;
};

// All shapes are loaded one after another into the same editor, so a page, caption or frame left
// over from the shape before would show up as a failure. A frame that a shape does not set keeps
// its state from the previous load. That is why superProtocol is empty for the two shapes that
// leave it alone: their result would depend on the order of the table.
TEST_F(LoadTest, EachShapeGetsItsPagesCaptionsFramesAndStartState) {
    const ShapeCase cases[] = {
        {"LegalNoInjection", true, false, false, "", nullptr, false, false, true, false, true},
        {"LegalOneInjection", true, true, false, "sMeasurementBeforeInjection", "sInjection", true,
         false, true, true, true},
        {"LegalAfterInjection", false, true, false, nullptr, "sInjection", true, std::nullopt, true,
         true, true},
        {"LegalTwoInjections", true, true, true, "sMeasurementBeforeInjection1", "sInjection1",
         false, false, true, true, true},
        {"MeasuredBeforeAndAfterSecond", true, true, true, "sMeasurementBeforeInjection1",
         "sInjection1", false, false, true, false, true},
        {"DispenseOnly", false, true, false, nullptr, "sInjection", true, std::nullopt, true, false,
         true},
        {"SuperProtocol", true, false, false, "", nullptr, false, true, true, false, false},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.file);
        // A fresh dialog script for each shape, with no answers prepared, so the check for no
        // boxes at the end of the loop counts this load alone.
        ScriptedDialogs dialogs;
        ASSERT_TRUE(load(QLatin1String(c.file)));
        frmNewOptions& e = editor();
        EXPECT_EQ(e.SSTabRunOptions->isTabVisible(0), c.page0);
        EXPECT_EQ(e.SSTabRunOptions->isTabVisible(1), c.page1);
        EXPECT_EQ(e.SSTabRunOptions->isTabVisible(2), c.page2);
        // Three cases in one pointer: nullptr skips the check, "" has a zero first character and
        // so expects an empty caption, and any other text is a key looked up with text().
        if (c.caption0) {
            EXPECT_EQ(e.SSTabRunOptions->tabText(0), *c.caption0 ? text(c.caption0) : QString());
        }
        if (c.caption1) {
            EXPECT_EQ(e.SSTabRunOptions->tabText(1), text(c.caption1));
        }
        // isHidden() reads the frame's own flag. isVisible() would also be false whenever a parent
        // or the editor window is not shown, and could not tell a frame hidden by the load from
        // one that merely has no visible window.
        EXPECT_EQ(!e.fraChoiceOfSingleInjector->isHidden(), c.choiceOfInjector);
        if (c.superProtocol) {
            EXPECT_EQ(!e.fraSuperProtocol->isHidden(), *c.superProtocol);
        }
        EXPECT_EQ(e.SSTabAllOptions->isTabVisible(1), c.otherOptions);
        if (c.page1) {
            EXPECT_EQ(!e.fraPostInjection1Measurements->isHidden(), c.postInjection1Measurements);
            // Slider position 125: 10000 \ 75 microlitres per second.
            EXPECT_EQ(e.sldDurationOfReagent1Injection->value(), 125);
            // 10000 / 75 is 133.33; the integer division drops the fraction, so the box reads 133.
            EXPECT_EQ(e.txtShowDurationOfReagent1Injection->text(), QStringLiteral("133"));
        }
        EXPECT_EQ(modMain::OptionValuesLegal, c.legal);
        EXPECT_EQ(startEnabled(), c.legal);
        // The colour is compared for legal shapes alone; nothing is claimed here about the colour
        // after a load that leaves Start disabled.
        if (c.legal) {
            EXPECT_EQ(lumiTerm().StartCancelColor(), QColor(0, 255, 0));
        }
        EXPECT_TRUE(modExcel::WorkbookFormatOK);
        EXPECT_TRUE(e.LoadedWorkbook == app().ActiveWorkbook());
        EXPECT_TRUE(dialogs.boxes().empty());
        // False discards changes, so the fixture on disk stays as it was for the tests that load
        // it later, and the next round starts without this workbook.
        app().ActiveWorkbook().Close(false);
    }
}

// ------------------------------------------------------------------ values

enum class Mark { None, Yellow, Red };

// A numeric parameter after a load. In this table an unmarked value goes with a legal protocol,
// and both marks go with one that cannot start until the operator has seen it.
struct ValueCase {
    const char* file;
    const char* name; // the numeric parameter shown
    // The value after rounding and limiting, not the one stored in the workbook: a stored 1000
    // runs is expected here as 999.
    int value;
    Mark mark;
    bool legal;
};

// Turns the expected mark into the colour that BackColor must return. No mark is the invalid
// QColor(), which equals no real colour, so an unmarked box that was painted in any colour fails
// the comparison.
QColor colourOf(Mark mark) {
    switch (mark) {
    case Mark::Yellow:
        return Yellow;
    case Mark::Red:
        return LightRed;
    case Mark::None:
        break;
    }
    return QColor();
}

// Yellow stands for a value that was absent and got its default, Red for one that was present but
// had to change. A fraction is rounded, 2.4 to 2 and 2.5 to 3, and is Red even though the result
// is in range. The dwell time shows that a limit can depend on another option: 3000000 is kept in
// one fixture and cut to 10000 in the other.
TEST_F(LoadTest, ValuesAreTakenDefaultedOrCorrectedAndMarked) {
    const ValueCase cases[] = {
        {"MissingIncubationDelay", "IncubationDelay", 0, Mark::Yellow, false},
        {"NumberOfRuns2_4", "NumberOfRuns", 2, Mark::Red, false},
        {"NumberOfRuns2_5", "NumberOfRuns", 3, Mark::Red, false},
        {"NumberOfRuns0", "NumberOfRuns", 1, Mark::Red, false},
        {"NumberOfRuns1000", "NumberOfRuns", 999, Mark::Red, false},
        {"NumberOfRunsText12", "NumberOfRuns", 1, Mark::Red, false},
        {"Dwell3000000Kinetic", "PreInjectionMeasurement1DwellTime", 3000000, Mark::None, true},
        {"Dwell3000000Counts", "PreInjectionMeasurement1DwellTime", 10000, Mark::Red, false},
        {"LegalNoInjection", "NumberOfRuns", 1, Mark::None, true},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.file);
        ScriptedDialogs dialogs;
        ASSERT_TRUE(load(QLatin1String(c.file)));
        frmNewOptions& e = editor();
        // The control is looked up by the parameter's name, so one loop can check different
        // parameters through the same counter, text box and hidden label.
        NumericParameterControl* control = e.Numeric(QString::fromLatin1(c.name));
        EXPECT_EQ(control->upd->Value(), c.value);
        // The box shows the value, also when the counter held it before.
        EXPECT_EQ(control->txtShow->text(),
                  NumericParameterSpec::Of(*control->lblHidden).TextOf(c.value));
        EXPECT_EQ(e.txtShowIncubationDelay->text(), QStringLiteral("0"));
        EXPECT_EQ(frmNewOptions::BackColor(control->txtShow), colourOf(c.mark));
        // Each flag must match its own mark exactly, so no case may set both. The order of the
        // table also proves that a load resets them: the first case sets DefaultsWereUsed, and the
        // next one needs it false again.
        EXPECT_EQ(e.DefaultsWereUsed, c.mark == Mark::Yellow);
        EXPECT_EQ(e.ErrorsWereFixed, c.mark == Mark::Red);
        EXPECT_EQ(modMain::OptionValuesLegal, c.legal);
        EXPECT_EQ(startEnabled(), c.legal);
        app().ActiveWorkbook().Close(false);
    }
}

// A code can be valid without having a button. The counter keeps 4, Checked() gives -1 because no
// option of the group is chosen, and the protocol stays legal. Code that rebuilt the value from
// the checked option would lose the 4.
TEST_F(LoadTest, SensorsCode4StaysWithoutAnOption) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("SensorsCode4")));
    frmNewOptions& e = editor();
    EXPECT_EQ(e.updSensorsMakingPreInjectionMeasurement->Value(), 4);
    EXPECT_EQ(e.choiceSensorsMakingPreInjectionMeasurement->Checked(), -1);
    EXPECT_TRUE(modMain::OptionValuesLegal);
}

// A lower-case h is accepted and shown as H without a mark, while an absent or unknown letter
// becomes D in Yellow. Unlike a defaulted number, this default leaves OptionValuesLegal true and
// Start enabled.
TEST_F(LoadTest, TheOrientationIsHOrDAndItsDefaultDoesNotStopStart) {
    struct Case {
        const char* file;
        const char* shown;
        Mark mark;
    };
    for (const Case& c :
         {Case{"OrientationLowerH", "H", Mark::None}, Case{"OrientationMissing", "D", Mark::Yellow},
          Case{"OrientationX", "D", Mark::Yellow}}) {
        SCOPED_TRACE(c.file);
        ScriptedDialogs dialogs;
        ASSERT_TRUE(load(QLatin1String(c.file)));
        EXPECT_EQ(editor().txtDataStorageOrientation->text(), QLatin1String(c.shown));
        EXPECT_EQ(frmNewOptions::BackColor(editor().txtDataStorageOrientation), colourOf(c.mark));
        EXPECT_TRUE(modMain::OptionValuesLegal);
        EXPECT_TRUE(startEnabled());
        app().ActiveWorkbook().Close(false);
    }
}

// ------------------------------------------------------------------ locked cells

TEST_F(LoadTest, ALockedLegalValueHidesItsFrame) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("LockedLegal")));
    frmNewOptions& e = editor();
    // The operator cannot edit a locked cell, so its frame is hidden, but the value is still read:
    // the counter holds 100 and takes part in the run.
    EXPECT_TRUE(e.fraPreInjectionMeasurement1Delay->isHidden());
    EXPECT_EQ(e.updPreInjectionMeasurement1Delay->Value(), 100);
    EXPECT_FALSE(e.fraNumberOfRuns->isHidden()); // unlocked on the same sheet
    EXPECT_EQ(e.updNumberOfRuns->Value(), 3);
    EXPECT_TRUE(modMain::OptionValuesLegal);
    // The warning belongs to locked values that have to change. This one is legal as it stands, so
    // nothing is unprotected and nothing may be logged.
    EXPECT_FALSE(logText().contains(QLatin1String("WARNING")));
}

// The locked cell holds 20, which the load corrects to 25. Because the operator has to be able to
// confirm or change that, the name is detached from the locked cell and turned into an expression,
// and the frame stays on view, unlike that of a locked value that is legal.
TEST_F(LoadTest, ALockedValueThatMustChangeBecomesAnExpressionAndIsLogged) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("LockedVolume20")));
    frmNewOptions& e = editor();
    EXPECT_EQ(e.updVolumeOfReagent1Injection->Value(), 25);
    EXPECT_EQ(frmNewOptions::BackColor(e.txtShowVolumeOfReagent1Injection), LightRed);
    EXPECT_FALSE(e.fraVolumeOfReagent1Injection->isHidden());
    EXPECT_FALSE(modMain::OptionValuesLegal);
    EXPECT_TRUE(logText().contains(
        QStringLiteral("WARNING: Within workbook LockedVolume20.xls, the variable named "
                       "VolumeOfReagent1Injection is protected, but needs to be changed.  We will "
                       "UNprotect it.")));
    // The name now holds the old value, "=20", and not the corrected 25. The correction is so far
    // in the controls alone, so loading the workbook again would find the same illegal value and
    // mark it again.
    const excel::Workbook wb = app().ActiveWorkbook();
    EXPECT_EQ(wb.Names().Item(QStringLiteral("VolumeOfReagent1Injection")).RefersTo(),
              QStringLiteral("=20"));
    // The locked cell itself is left as it was.
    EXPECT_EQ(wb.Sheets().Item(QStringLiteral("Locked")).Range(QStringLiteral("B1")).Value(),
              QVariant(20));
}

// A code chosen by option buttons behaves differently from the locked volume: 5 is corrected to 1,
// yet the frame stays hidden. The correction still counts, so ErrorsWereFixed is set and Start
// remains disabled although the operator sees no marked box.
TEST_F(LoadTest, ALockedCodedValueIsCorrectedAndItsFrameHidden) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("LockedMode5")));
    frmNewOptions& e = editor();
    EXPECT_EQ(e.updPreInjectionMeasurement1ModeOfReporting->Value(), 1);
    EXPECT_TRUE(e.fraPreInjectionMeasurement1ModeOfReporting->isHidden());
    EXPECT_TRUE(e.ErrorsWereFixed);
    EXPECT_FALSE(modMain::OptionValuesLegal);
    EXPECT_FALSE(startEnabled());
}

TEST_F(LoadTest, APageOfLockedFramesIsHiddenAndWithItTheOtherOptions) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("LockedPage")));
    frmNewOptions& e = editor();
    // Hiding works its way up: with its frames hidden the run page goes too, and so does the
    // second page of the outer tabs. Neither makes the protocol illegal, since locked values are
    // still read.
    EXPECT_FALSE(e.SSTabRunOptions->isTabVisible(0));
    EXPECT_FALSE(e.SSTabAllOptions->isTabVisible(1));
    EXPECT_TRUE(modMain::OptionValuesLegal);
}

TEST_F(LoadTest, TheLargestProtocolLoadsWithItsSecondMeasurementsAndLockedCells) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("Largest")));
    frmNewOptions& e = editor();
    EXPECT_TRUE(modMain::OptionValuesLegal);
    // The second measurement of each phase must be on view here; the object name in the message
    // tells which of the three frames failed.
    for (QGroupBox* second : {e.fraPreInjectionMeasurement2, e.fraPostInjection1Measurement2,
                              e.fraPostInjection2Measurement2})
        EXPECT_FALSE(second->isHidden()) << second->objectName().toStdString();
    EXPECT_TRUE(e.fraIncubationDelay->isHidden());
    EXPECT_FALSE(e.fraNumberOfRuns->isHidden());
    // Each storage pointer must have been resolved to some text; the exact address is then checked
    // for one of them, as sheet name and absolute cell.
    for (QLabel* label : e.DataStoragePointerLabels())
        EXPECT_FALSE(label->text().isEmpty()) << label->objectName().toStdString();
    EXPECT_EQ(e.lblNextPreInjectionData1->text(), QStringLiteral("Data!$D$4"));
}

// ------------------------------------------------------------------ recognition

TEST_F(LoadTest, AWorkbookThatIsNoProtocolIsRefusedAndClosedOnlyWhenTheStartDialogOpenedIt) {
    // The rows vary one condition at a time: first three kinds of workbook that are no protocol,
    // then the same workbook not opened by the start dialog, and last one that was opened by it
    // but edited since.
    struct Case {
        const char* file;
        bool openedForChoice;
        bool changed;
        // True in just those rows where the start dialog opened the workbook and nobody changed
        // it. A workbook that was open before, or that holds unsaved edits, belongs to the
        // operator and has to survive the refusal.
        bool closed;
    };
    const Case cases[] = {
        {"NotAProtocol", true, false, true},  {"NoTemp3", true, false, true},
        {"Temp2NotACell", true, false, true}, {"NotAProtocol", false, false, false},
        {"NotAProtocol", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.openedForChoice ? " opened" : " not opened") +
                     (c.changed ? " changed" : ""));
        excel::Workbook wb = openFixture(QLatin1String(c.file));
        // Any edit will do; it makes the workbook unsaved, which is the state that must keep it
        // from being closed.
        if (c.changed)
            wb.Sheets().Item(1).Range(QStringLiteral("Z1")).SetValue(QStringLiteral("mine"));
        // Set before the load so that the later IsNothing() check means something: the refusal
        // itself has to give up the guard on this workbook.
        modExcel::ProtocolWorkbook = wb;
        if (c.openedForChoice)
            editor().WorkbookOpenedForChoice = wb;
        editor().SetTag(QStringLiteral("New workbook"));
        ScriptedDialogs dialogs;
        // The answer is prepared before the load because the message box is answered while
        // LoadOptionsFromWorkbook is still running.
        dialogs.answer(ui::vbOK, text("sWorkbookSelected"));
        EXPECT_FALSE(editor().LoadOptionsFromWorkbook());
        EXPECT_FALSE(modExcel::WorkbookFormatOK);
        EXPECT_EQ(!wb.IsOpen(), c.closed);
        EXPECT_TRUE(modExcel::ProtocolWorkbook.IsNothing()); // no longer guarded
        EXPECT_EQ(modExcel::CloseSavePermission, modExcel::PermitNothing);
        if (!c.closed) {
            // The refusal may neither mark an untouched workbook as changed nor hide the
            // operator's edit by marking it as saved.
            EXPECT_EQ(wb.Saved(), !c.changed);
            wb.Close(false);
        }
        EXPECT_FALSE(startEnabled());
    }
}

// The load returns false while WorkbookFormatOK is true, so the two must not be taken for one
// another: the flag says the workbook was recognised, the result says its options were loaded.
// LoadedWorkbook stays empty for the same reason.
TEST_F(LoadTest, AnOldRevisionIsRefusedButStaysOpenAndCountsAsInTheFormat) {
    for (const char* file : {"OldRevision", "RevisionNotANumber"}) {
        SCOPED_TRACE(file);
        excel::Workbook wb = openFixture(QLatin1String(file));
        editor().WorkbookOpenedForChoice = wb;
        editor().SetTag(QStringLiteral("New workbook"));
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, text("sLuminometryWorkbookSelected"));
        EXPECT_FALSE(editor().LoadOptionsFromWorkbook());
        EXPECT_TRUE(modExcel::WorkbookFormatOK);
        EXPECT_TRUE(wb.IsOpen());
        EXPECT_TRUE(editor().LoadedWorkbook.IsNothing());
        EXPECT_FALSE(startEnabled());
        // An ASSERT and not an EXPECT, because the next lines index the first box and would read
        // past the end of an empty list.
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].prompt, text("sSelectDifferentWorkbook"));
        EXPECT_EQ(dialogs.boxes()[0].icon(), ui::vbExclamation);
        wb.Close(false);
    }
}

// The revision is read more leniently than the options: a text that reads as a number is accepted
// here, whereas NumberOfRuns as a text of digits is refused and set to 1.
TEST_F(LoadTest, ARevisionTextReadingAsANumberIsAccepted) {
    ScriptedDialogs dialogs;
    EXPECT_TRUE(load(QStringLiteral("RevisionText3")));
    EXPECT_TRUE(modMain::OptionValuesLegal);
}

// Damage is told apart from a foreign workbook by what happens to it. Even though it is recorded
// as opened for the choice and has no edits, it stays open, where a workbook that is no protocol
// would be closed.
TEST_F(LoadTest, ADamagedWorkbookStaysOpenUntouchedWithOneLogEntry) {
    struct Case {
        const char* file;
        const char* titleKey;
    };
    for (const Case& c :
         {Case{"TempLocked", "sWorkbookSelected"}, Case{"MissingPointer", "sWorkbookNoStorage"},
          Case{"MissingData2Pointer", "sWorkbookNoStorage"}}) {
        SCOPED_TRACE(c.file);
        // The log grows across the cases, so its text up to here is kept and cut off afterwards;
        // the count of error entries then covers this load alone.
        const QString before = logText();
        excel::Workbook wb = openFixture(QLatin1String(c.file));
        editor().WorkbookOpenedForChoice = wb;
        editor().SetTag(QStringLiteral("New workbook"));
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, text(c.titleKey));
        EXPECT_FALSE(editor().LoadOptionsFromWorkbook());
        EXPECT_FALSE(modExcel::WorkbookFormatOK);
        EXPECT_TRUE(wb.IsOpen());
        EXPECT_FALSE(startEnabled());
        const QString added = logText().mid(before.size());
        EXPECT_EQ(added.count(QLatin1String(modLog::ErrorEntryMark)), 1) << added.toStdString();
        wb.Close(false);
    }
}

// The templates lie under the program's folder and not among the fixtures, so they are opened by
// their full path and loaded in a separate step.
TEST_F(LoadTest, TheTemplatesLoadLegal) {
    const char* const templates[] = {
        "Templates/New/NoInjection.xlt",
        "Templates/New/AfterInjection.xlt",
        "Templates/New/BeforeAndAfterInjection.xlt",
        "Templates/New/AfterBothInjections.xlt",
        "Templates/New/BeforeAndAfterTwoInjections.xlt",
        "Templates/Quenby/GlowAssay.xlt",
        "Templates/Quenby/FlashAssay.xlt",
        "Templates/Quenby/DualReporterAssay.xlt",
        "Templates/Advanced/KineticAfterInjection.xlt",
        "Templates/Advanced/CurrentAndCounts.xlt",
        "Templates/Advanced/GlowAndFlashAssays.xlt",
        "Templates/BeaconCheck.xls",
    };
    for (const char* path : templates) {
        SCOPED_TRACE(path);
        ScriptedDialogs dialogs;
        open(ProgramDir + QLatin1Char('/') + QLatin1String(path));
        editor().SetTag(QStringLiteral("New template"));
        EXPECT_TRUE(editor().LoadOptionsFromWorkbook());
        EXPECT_TRUE(modMain::OptionValuesLegal);
        // Legality alone would not prove a template complete: an absent orientation gets its
        // default and stays legal. Nothing in a shipped template may need filling in or
        // correcting.
        EXPECT_FALSE(editor().DefaultsWereUsed);
        EXPECT_FALSE(editor().ErrorsWereFixed);
        EXPECT_TRUE(startEnabled());
        EXPECT_TRUE(dialogs.boxes().empty());
        app().ActiveWorkbook().Close(false);
    }
}

// ------------------------------------------------------------------ wells

TEST_F(LoadTest, OnlyCellsWithoutFillSelectTheirWells) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("WhiteWell")));
    const WellMap* map = editor().fraSelectWells;
    // Wells are numbered row by row with 12 to a row, from 0: row C is 2 and column 5 is 4, so C5
    // is 2 * 12 + 4 = 28. Its white fill still counts as a fill, which is what this test guards; a
    // check by colour would take white for empty.
    for (int k = 0; k < WellMap::Wells; ++k)
        EXPECT_EQ(map->IsSelected(k), k != 2 * 12 + 4) << k; // C5 is white
    EXPECT_EQ(map->WellColour(0), WellMap::SelectedColour);
    EXPECT_EQ(map->WellColour(28), WellMap::UnselectedColour);
}

TEST_F(LoadTest, HWellsLieInOneSheetRow) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("HWells")));
    const WellMap* map = editor().fraSelectWells;
    // The pairs sit on the row borders, where a mistake in the layout shows first: 11 and 12 are
    // the end of A and the start of B, 23 and 24 the end of B and the start of C. The last well is
    // 7 * 12 + 11 = 95.
    EXPECT_TRUE(map->IsSelected(11));  // A12
    EXPECT_FALSE(map->IsSelected(12)); // B1
    EXPECT_FALSE(map->IsSelected(23)); // B12
    EXPECT_TRUE(map->IsSelected(24));  // C1
    EXPECT_TRUE(map->IsSelected(95));  // H12
}

TEST_F(LoadTest, ASuperProtocolListsItsMembersAndTakesNoWellsFromTheProtocolBefore) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("LegalNoInjection")));
    // Makes sure that the first protocol did select a well; otherwise the check for no selected
    // wells after the second load could pass without proving anything.
    ASSERT_TRUE(editor().fraSelectWells->IsSelected(0));
    app().ActiveWorkbook().Close(false);

    ASSERT_TRUE(load(QStringLiteral("SuperProtocol")));
    frmNewOptions& e = editor();
    for (int k = 0; k < WellMap::Wells; ++k)
        EXPECT_FALSE(e.fraSelectWells->IsSelected(k)) << k;
    ASSERT_EQ(e.lstSuperProtocol->count(), 2);
    EXPECT_EQ(e.lstSuperProtocol->item(0)->text(), QStringLiteral(".\\Member1.xls"));
    EXPECT_EQ(e.lstSuperProtocol->item(1)->text(), QStringLiteral(".\\Member2.xls"));
    // The second member alone is selected, and with it the label for a file not found appears, the
    // list turns Yellow and DefaultsWereUsed is set, which keeps Start disabled.
    EXPECT_FALSE(e.lstSuperProtocol->item(0)->isSelected());
    EXPECT_TRUE(e.lstSuperProtocol->item(1)->isSelected());
    EXPECT_FALSE(e.lblSuperProtocolNoSuchFile->isHidden());
    EXPECT_EQ(frmNewOptions::BackColor(e.lstSuperProtocol), Yellow);
    EXPECT_TRUE(e.DefaultsWereUsed);
    EXPECT_FALSE(startEnabled());
    // The load resolved the members without moving the process's folder.
    EXPECT_NE(QDir::currentPath(), FixtureDir);
    // The casts give both frames one pointer type, which the braced list needs to deduce its
    // element type.
    for (QWidget* frame : {static_cast<QWidget*>(e.fraSensorsMakingPreInjectionMeasurement),
                           static_cast<QWidget*>(e.fraPreInjectionMeasurement1Delay)})
        EXPECT_TRUE(frame->isHidden());
}

// ------------------------------------------------------------------ reasons and repeats

TEST_F(LoadTest, TheWizardsPathLoadsWithoutTouchingStart) {
    ScriptedDialogs dialogs;
    // Start is enabled first and then a protocol is loaded that would disable it under the other
    // tags. With "Exit" it must stay enabled. The second half does the reverse, with a legal
    // protocol and a disabled button, so a load that sets the button either way is caught.
    lumiTerm().cmdStartCancelConfigure(QStringLiteral("Start"));
    ASSERT_TRUE(load(QStringLiteral("MissingIncubationDelay"), QStringLiteral("Exit")));
    EXPECT_TRUE(startEnabled());
    lumiTerm().cmdStartCancelConfigure(QStringLiteral("Disable"));
    app().ActiveWorkbook().Close(false);
    ASSERT_TRUE(load(QStringLiteral("LegalNoInjection"), QStringLiteral("Exit")));
    EXPECT_TRUE(modMain::OptionValuesLegal);
    EXPECT_FALSE(startEnabled());
}

// The fixture is one that needs a correction, 2.5 runs to 3. Were the corrected value written back
// by the load, the second one would find a legal 3 and lose the Red mark and ErrorsWereFixed, and
// the snapshots would differ.
TEST_F(LoadTest, TwoLoadsInARowGiveTheSameControls) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(load(QStringLiteral("NumberOfRuns2_5")));
    frmNewOptions& e = editor();
    // Flattens what the operator can see into a list of texts: values, box texts, colours, hidden
    // frames, checked options, pages, wells and the two flags. It reads the controls anew at each
    // call, so the same lambda serves before and after.
    auto snapshot = [&e] {
        QStringList state;
        for (NumericParameterControl* c : e.NumericControls())
            state << QString::number(c->upd->Value()) + c->txtShow->text() +
                         frmNewOptions::BackColor(c->txtShow).name() +
                         (c->fra->isHidden() ? "h" : "v");
        for (ChoiceGroup* g : e.ChoiceGroups())
            state << QString::number(g->upd->Value()) + QString::number(g->Checked());
        for (int i = 0; i < 3; ++i)
            state << QString::number(e.SSTabRunOptions->isTabVisible(i)) +
                         e.SSTabRunOptions->tabText(i);
        for (int k = 0; k < WellMap::Wells; ++k)
            state << QString::number(e.fraSelectWells->IsSelected(k));
        state << QString::number(e.DefaultsWereUsed) << QString::number(e.ErrorsWereFixed);
        return state;
    };
    const QStringList first = snapshot();
    ASSERT_TRUE(e.LoadOptionsFromWorkbook());
    EXPECT_EQ(snapshot(), first);
}

TEST_F(LoadTest, ALoadChangesNothingButTheScratchCell) {
    ScriptedDialogs dialogs;
    excel::Workbook wb = openFixture(QStringLiteral("LegalTwoInjections"));
    wb.SetSaved(true);
    // The whole block is read as one value and compared as one, so a change to any of its cells
    // fails the test. It covers this part of the Data sheet and no other sheet.
    const QVariant before =
        wb.Sheets().Item(QStringLiteral("Data")).Range(QStringLiteral("A1:CZ20")).Value();
    editor().SetTag(QStringLiteral("New workbook"));
    ASSERT_TRUE(editor().LoadOptionsFromWorkbook());
    EXPECT_EQ(wb.Sheets().Item(QStringLiteral("Data")).Range(QStringLiteral("A1:CZ20")).Value(),
              before);
}

// Three kinds of name: one that refers to a cell gives its address, one defined by an expression
// and one that does not exist both give an empty text. None of them may raise a message box.
TEST_F(LoadTest, LocalAddressOfGivesSheetAndCellOrNothing) {
    ScriptedDialogs dialogs;
    openFixture(QStringLiteral("LegalNoInjection"));
    EXPECT_EQ(editor().LocalAddressOf(QStringLiteral("NextPreInjectionTime1")),
              QStringLiteral("Data!$X$4"));
    EXPECT_EQ(editor().LocalAddressOf(QStringLiteral("NumberOfRuns")), QString()); // expression
    EXPECT_EQ(editor().LocalAddressOf(QStringLiteral("NoSuchName")), QString());
    EXPECT_TRUE(dialogs.boxes().empty());
}

} // namespace

namespace {

using namespace loadtest;
using testsupport::ScriptedDialogs;

// ------------------------------------------------------------------ type rules

TEST_F(LoadTest, TheReadersTypeRulesForCellsOfEveryKind) {
    ScriptedDialogs dialogs;
    excel::Workbook wb = openFixture(QStringLiteral("LegalNoInjection"));
    excel::Worksheet values = wb.Sheets().Add(QStringLiteral("Values"));
    struct Case {
        const char* what;
        // A text starting with an apostrophe is stored as text by Excel, and one starting with "="
        // as a formula, so "'12" is the text 12 and "=1/0" an error value.
        QVariant content; // empty: the cell stays empty
        int shown;        // NumberOfRuns, 1 to 999
        Mark mark;
    };
    // Numbers out of range go to the nearer limit, even beyond 32 bits: 1e12 gives 999 and -1e12
    // gives 1, with no wrap-around. What is not a number falls back to 1. The date shows the
    // difference, as its serial number is far above 999 and would give 999 if it were read as a
    // number.
    const Case cases[] = {
        {"a whole number", 7, 7, Mark::None},
        {"an empty cell reads 0", QVariant(), 1, Mark::Red},
        {"a fraction, halves up", 2.5, 3, Mark::Red},
        {"a text of digits", QStringLiteral("'12"), 1, Mark::Red},
        {"beyond 32 bits", 1e12, 999, Mark::Red},
        {"below 32 bits", -1e12, 1, Mark::Red},
        {"a Boolean", true, 1, Mark::Red},
        {"a date", QDateTime(QDate(2026, 12, 17), QTime(0, 0)), 1, Mark::Red},
        {"an error value", QStringLiteral("=1/0"), 1, Mark::Red},
    };
    int row = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a cell of its own, so neither the content nor the format of an earlier
        // case can influence a later one.
        const QString address = QStringLiteral("$B$%1").arg(row++);
        if (c.content.isValid())
            values.Range(address).SetValue(c.content);
        // Adding a name that exists already redefines it, so NumberOfRuns points to the new cell
        // at the next load while the rest of the protocol stays legal.
        wb.Names().Add(QStringLiteral("NumberOfRuns"), QStringLiteral("=Values!") + address);
        ASSERT_TRUE(editor().LoadOptionsFromWorkbook());
        EXPECT_EQ(editor().updNumberOfRuns->Value(), c.shown);
        EXPECT_EQ(frmNewOptions::BackColor(editor().txtShowNumberOfRuns), colourOf(c.mark));
        EXPECT_EQ(modMain::OptionValuesLegal, c.mark == Mark::None);
    }
    // Expression names go through the scratch cell.
    wb.Names().Add(QStringLiteral("NumberOfRuns"), QStringLiteral("=\"12\""));
    ASSERT_TRUE(editor().LoadOptionsFromWorkbook());
    EXPECT_EQ(editor().updNumberOfRuns->Value(), 1);
    EXPECT_EQ(frmNewOptions::BackColor(editor().txtShowNumberOfRuns), LightRed);
    // The same digits without quotes are a number, so 12 is accepted unmarked; the pair shows that
    // the type survives the way through the scratch cell.
    wb.Names().Add(QStringLiteral("NumberOfRuns"), QStringLiteral("=12"));
    ASSERT_TRUE(editor().LoadOptionsFromWorkbook());
    EXPECT_EQ(editor().updNumberOfRuns->Value(), 12);
    EXPECT_TRUE(modMain::OptionValuesLegal);
}

TEST_F(LoadTest, ALockedTextThatMustChangeIsStoredAsQuotedText) {
    ScriptedDialogs dialogs;
    excel::Workbook wb = openFixture(QStringLiteral("LegalNoInjection"));
    excel::Worksheet locked = wb.Sheets().Add(QStringLiteral("Locked"));
    locked.Range(QStringLiteral("$B$1")).SetValue(QStringLiteral("many \"runs\""));
    // Comes after the value is written: cells are locked by default, and that takes effect once
    // the sheet is protected.
    locked.Protect();
    wb.Names().Add(QStringLiteral("NumberOfRuns"), QStringLiteral("=Locked!$B$1"));
    ASSERT_TRUE(editor().LoadOptionsFromWorkbook());
    EXPECT_EQ(editor().updNumberOfRuns->Value(), 1);
    EXPECT_FALSE(editor().fraNumberOfRuns->isHidden());
    // A quote inside a formula's text has to be doubled, so many "runs" becomes ="many ""runs""".
    // With single quotes the text would end after the first word and the formula would be invalid.
    EXPECT_EQ(wb.Names().Item(QStringLiteral("NumberOfRuns")).RefersTo(),
              QStringLiteral("=\"many \"\"runs\"\"\""));
    // Loaded again, the expression still reads as an illegal text.
    ASSERT_TRUE(editor().LoadOptionsFromWorkbook());
    EXPECT_EQ(frmNewOptions::BackColor(editor().txtShowNumberOfRuns), LightRed);
    EXPECT_FALSE(modMain::OptionValuesLegal);
}

} // namespace

namespace {

using namespace loadtest;
using testsupport::ScriptedDialogs;

// ------------------------------------------------------------------ during a load

TEST_F(LoadTest, NoLoadStartsInsideAnotherAndTheOperatorsClicksWait) {
    ScriptedDialogs dialogs;
    openFixture(QStringLiteral("LegalTwoInjections"));
    editor().SetTag(QStringLiteral("New workbook"));
    // The operator's click on a button of the measurement window.
    QPushButton* button = lumiTerm().cmdStartCancel;
    // Only whether the click arrives matters here, not what Start then does.
    QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    // A button reports a click when the left button is pressed and released within it, so both
    // events are sent, aimed at its centre. They go through QApplication and thus past its event
    // filters, as real input does; calling click() would bypass those.
    auto click = [button] {
        const QPointF centre = QPointF(button->rect().center());
        QMouseEvent press(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, button->mapToGlobal(centre),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &press);
        QApplication::sendEvent(button, &release);
    };
    // Stays empty until the timer has run, which separates a nested load that was refused from one
    // that was not tried at all.
    std::optional<bool> nested;
    bool wasLoading = false;
    // Runs as soon as events are processed, which is in the middle of the outer load. There it
    // tries a second load and a click on the button.
    QTimer::singleShot(0, [&] {
        wasLoading = editor().Loading();
        nested = editor().LoadOptionsFromWorkbook();
        // A disabled button would swallow the click by itself. Enabled, it can be kept from
        // counting only by what the load does to input.
        button->setEnabled(true);
        click();
    });
    ASSERT_TRUE(editor().LoadOptionsFromWorkbook());
    ASSERT_TRUE(nested.has_value()); // the load let pending events run
    EXPECT_TRUE(wasLoading);
    EXPECT_FALSE(*nested);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(editor().Loading());
    EXPECT_TRUE(modMain::OptionValuesLegal);
    click(); // after the load the click arrives
    // Exactly 1: input works again, and the click made during the load has not been delivered late
    // on top of this one.
    EXPECT_EQ(clicks, 1);
}

} // namespace
