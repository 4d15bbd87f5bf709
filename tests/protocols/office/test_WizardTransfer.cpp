// A new protocol of each kind made through the wizard: the wizard names the
// shipped template, the template opens and loads into the options editor as
// the start dialog has it load, and the wizard's answers and wells land in
// the editor's controls; what the answers' branch skips keeps the template's
// values.
#include "../WizardDriver.h"
#include "LoadFixture.h"
#include "excel/Constants.h"
#include "excel/Range.h"
#include "protocols/ControlTag.h"

#include <QCoreApplication>
#include <QTimer>
#include <map>

namespace {

using namespace loadtest;
using testsupport::ScriptedDialogs;
using wizardtest::Counter;
using Wizard = frmProtocolCreationWizard;

// One route through the wizard; kind serves both as the expected template's file name and as the
// trace label.
struct KindCase {
    int injectors;
    bool measureBefore;
    // Reaches the editor only on the one-injector routes; on the others the editor must keep the
    // injector loaded from the template.
    int injector;
    const char* kind;
};

// The two one-injector kinds pick different injectors, 1 and 2, so a transfer that ignored the
// choice would fail for one of them.
const KindCase kKinds[] = {
    {0, false, 1, "NoInjection"},         {1, true, 1, "BeforeAndAfterInjection"},
    {1, false, 2, "AfterInjection"},      {2, true, 1, "BeforeAndAfterTwoInjections"},
    {2, false, 1, "AfterBothInjections"},
};

// The wizard's values, none of them a design or template value.
struct RowValue {
    int page;
    int row;
    std::int32_t value;
    const char* editorName;
};
// Where pages share an editor name their values differ: PreInjectionMeasurement1DwellTime is 2500
// on page 3, 3300 on page 4 and 3400 on page 6, so a wrong result tells which page it came from.
// Pages on one route never share a name, so the order of the rows does not matter.
const RowValue kValues[] = {
    {3, 0, 120, "IncubationDelay"},
    {3, 1, 2500, "PreInjectionMeasurement1DwellTime"},
    {3, 2, 7, "NumberOfRuns"},
    {3, 3, 30, "DelayBetweenRuns"},
    {4, 0, 99900, "PreInjectionMeasurement1Delay"},
    {4, 1, 3300, "PreInjectionMeasurement1DwellTime"},
    {5, 0, 101, "VolumeOfReagent1Injection"},
    {5, 1, 4500, "PostInjection1Measurement1Delay"},
    {5, 2, 6600, "PostInjection1Measurement1DwellTime"},
    {6, 0, 12300, "PreInjectionMeasurement1Delay"},
    {6, 1, 3400, "PreInjectionMeasurement1DwellTime"},
    {7, 0, 77, "VolumeOfReagent1Injection"},
    {7, 1, 800, "PostInjection1Measurement1Delay"},
    {7, 2, 9900, "PostInjection1Measurement1DwellTime"},
    {8, 0, 222, "VolumeOfReagent2Injection"},
    {8, 1, 98000, "PostInjection2Measurement1Delay"},
    {8, 2, 600, "PostInjection2Measurement1DwellTime"},
};

// The pages a kind passes through.
bool onPath(const KindCase& c, int page) {
    switch (c.injectors) {
    case 0:
        return page == 3;
    case 1:
        return page == 5 || (page == 4 && c.measureBefore);
    default:
        return page == 7 || page == 8 || (page == 6 && c.measureBefore);
    }
}

class WizardTransferTest : public LoadTest {
protected:
    // Deferred deletions normally wait for a return to the event loop, so they are delivered by
    // hand while the base fixture is still intact.
    void TearDown() override {
        Wizard::Unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        LoadTest::TearDown();
    }
};

TEST_F(WizardTransferTest, EachKindLandsInTheEditorWithTheTemplatesOtherValues) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.kind);
        ScriptedDialogs dialogs;
        // Wizard, editor and workbook path outlive a round and are reset so that nothing carries
        // over from the previous kind. The options button is enabled so that finding it disabled
        // later proves the wizard did it.
        Wizard::Unload();
        frmNewOptions::Unload();
        modExcel::WorkbookPath.clear();
        lumiTerm().cmdOptions->setEnabled(true);

        Wizard& w = Wizard::Instance();
        w.Form_Activate();
        // Fills the counters of skipped pages too, so that a value leaking from a page off the
        // route shows up in the comparison below.
        for (const RowValue& v : kValues)
            Counter(w, v.page, v.row)->SetValue(v.value);
        wizardtest::WalkToWells(w, c.injectors, c.measureBefore, c.injector);
        // Row 1 holds wells 12 to 23, counted from 0; well 95 is the last of the plate, 7 * 12 +
        // 11.
        w.cmdRow(1)->click();
        w.fraSelectWells->lblWell_Click(95);
        w.cmdNext->click();
        ASSERT_EQ(w.Tag(), QStringLiteral("Finish"));
        EXPECT_FALSE(lumiTerm().cmdOptions->isEnabled());
        EXPECT_EQ(modExcel::WorkbookPath,
                  QDir(ProgramDir)
                      .filePath(QStringLiteral("Templates/New/") + QLatin1String(c.kind) +
                                QStringLiteral(".xlt")));

        // The start dialog opens the template and has the editor load it.
        open(modExcel::WorkbookPath);
        editor().SetTag(QStringLiteral("Exit"));
        ASSERT_TRUE(editor().LoadOptionsFromWorkbook());
        // The baseline must be taken between load and transfer, when the controls hold the
        // template's values and none of the wizard's.
        std::map<QString, std::int32_t> loaded;
        for (NumericParameterControl* control : editor().NumericControls())
            loaded[control->Name()] = control->upd->Value();
        const std::int32_t loadedInjector = editor().updChoiceOfSingleInjector->Value();

        w.CopyWizardParametersIntoTabBox();

        // For AfterInjection only page 5 counts, so VolumeOfReagent1Injection must become 101,
        // while PreInjectionMeasurement1Delay must still equal what was loaded, although page 4
        // holds 99900 for it.
        std::map<QString, std::int32_t> expected = loaded;
        for (const RowValue& v : kValues)
            if (onPath(c, v.page))
                expected[QLatin1String(v.editorName)] = v.value;
        for (NumericParameterControl* control : editor().NumericControls())
            EXPECT_EQ(control->upd->Value(), expected[control->Name()])
                << control->Name().toStdString();
        EXPECT_EQ(editor().updChoiceOfSingleInjector->Value(),
                  c.injectors == 1 ? c.injector : loadedInjector);
        // The comparison with the loaded values would also pass if the template itself held page
        // 6's numbers, so these are ruled out directly.
        if (c.injectors == 2 && !c.measureBefore) {
            // Kept from the template, not the values left on the skipped page.
            EXPECT_NE(editor().updPreInjectionMeasurement1Delay->Value(), 12300);
            EXPECT_NE(editor().updPreInjectionMeasurement1DwellTime->Value(), 3400);
        }
        // Unselected wells must read False as well, so a selection brought in by the template may
        // not survive the transfer.
        for (int k = 0; k < WellMap::Wells; ++k) {
            const bool selected = (k >= 12 && k < 24) || k == 95;
            EXPECT_EQ(TagOf(editor().lblWell(k)),
                      selected ? QStringLiteral("True") : QStringLiteral("False"))
                << k;
        }
        EXPECT_TRUE(dialogs.boxes().empty());

        // The start dialog applies the new protocol: the answers reach the
        // template's names and wells and the editor exits via OK.
        editor().SetTag(QStringLiteral("Start"));
        editor().cmdApplyChangesClickByWizard();
        // The tag was set to Start just before the commit, so ExitViaOk has to come from the
        // commit itself.
        EXPECT_EQ(editor().Tag(), frmNewOptions::ExitViaOk);
        EXPECT_FALSE(editor().isVisible());
        EXPECT_TRUE(modMain::OptionValuesLegal);
        for (const RowValue& v : kValues)
            if (onPath(c, v.page)) {
                EXPECT_EQ(modExcel::ReadNamedVariable(QLatin1String(v.editorName)).toInt(), v.value)
                    << v.editorName;
            }
        if (c.injectors == 1) {
            EXPECT_EQ(modExcel::ReadNamedVariable(QStringLiteral("ChoiceOfSingleInjector")).toInt(),
                      c.injector);
        }
        const QString first = modExcel::FirstDataAddress(modExcel::ChooseFromProtocol);
        ASSERT_FALSE(first.isEmpty());
        // The plate is 8 rows of 12 wells starting at the first data cell, so well 95 is read at
        // row 7, column 11. A selected well has no fill colour, an unselected one has some.
        const QVariantList rows = app().Range(first).Resize(8, 12).InteriorColorIndexes().toList();
        for (int k = 0; k < WellMap::Wells; ++k) {
            const bool selected = (k >= 12 && k < 24) || k == 95;
            EXPECT_EQ(rows.at(k / 12).toList().at(k % 12).toInt() == excel::xlColorIndexNone,
                      selected)
                << k;
        }
        EXPECT_TRUE(dialogs.boxes().empty());
        Wizard::Unload();
        // Closed without saving, so the shipped template keeps its own values for later runs.
        app().ActiveWorkbook().Close(false);
    }
}

// The legal workbook stays open behind the refused one, so a commit that writes anyway could hit
// either; both are searched for the marker value 321.
TEST_F(WizardTransferTest, AfterARefusedWorkbookTheByWizardCommitsWriteNothing) {
    for (const char* refused : {"NoTemp3", "OldRevision"}) {
        for (bool save : {false, true}) {
            SCOPED_TRACE(std::string(refused) + (save ? " / save" : " / apply"));
            ScriptedDialogs dialogs;
            dialogs.answerAnyWithDefault();
            ASSERT_TRUE(load(QStringLiteral("LegalNoInjection")));
            const excel::Workbook legal = app().ActiveWorkbook();
            EXPECT_FALSE(load(QLatin1String(refused)));
            const excel::Workbook other = app().ActiveWorkbook();
            editor().updIncubationDelay->SetValue(321);
            editor().SetTag(QStringLiteral("Start"));
            int shown = 0;
            // The timer can fire only if the commit runs an event loop of its own, as showing the
            // editor modally would. It then counts the showing and cancels the editor, so the test
            // fails instead of hanging.
            QTimer watcher;
            watcher.setInterval(10);
            QObject::connect(&watcher, &QTimer::timeout, [&] {
                if (editor().isVisible()) {
                    ++shown;
                    editor().cmdCancel_Click();
                }
            });
            watcher.start();
            // Loading the refused workbook may already have brought up boxes, so only those added
            // by the commit are counted.
            const size_t before = dialogs.boxes().size();
            if (save)
                editor().cmdSaveProtocolAsClickByWizard();
            else
                editor().cmdApplyChangesClickByWizard();
            watcher.stop();
            EXPECT_EQ(shown, 0);
            ASSERT_EQ(dialogs.boxes().size(), before + 1);
            EXPECT_EQ(dialogs.boxes().back().prompt, text("sInvalidWorkbookFormat"));
            // Holds for the save round too: the refusal must come before a file name is asked for.
            EXPECT_TRUE(dialogs.fileDialogTitles().empty());
            EXPECT_EQ(editor().Tag(), QStringLiteral("Start"));
            EXPECT_FALSE(startEnabled());
            for (const excel::Workbook& wb : {legal, other}) {
                // ReadNamedVariable is given no workbook, so the one to be read has to be made
                // active first.
                wb.Activate();
                EXPECT_NE(modExcel::ReadNamedVariable(QStringLiteral("IncubationDelay")).toInt(),
                          321);
            }
            other.Close(false);
            legal.Close(false);
        }
    }
}

} // namespace
