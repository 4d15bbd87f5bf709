// The options editor's texts from the shipped translations workbook, in a
// real office: every key the window reads is in block "frmNewOptions" and
// reaches its controls.
#include "core/modExcel.h"
#include "core/modXlate.h"
#include "protocols/frmNewOptions.h"
#include "support/OfficeFixture.h"

#include <gtest/gtest.h>

namespace {

// The keys of block "frmNewOptions" in the order the window reads them.
const char* const WindowKeys[] = {
    "Me.Caption",
    "cmdApplyChanges",
    "cmdSaveProtocolAs",
    "lblDefaultsWereUsed",
    "lblErrorsWereFixed",
    "cmdCancel",
    "SSTabAllOptions0",
    "SSTabAllOptions1",
    "lblIncubationDelay",
    "lblNumberOfRuns",
    "lblDelayBetweenRuns",
    "fraChoiceOfSingleInjector",
    "lblSelectWells",
    "cmdAllCells",
    "lblSample",
    "lblPreInjectionMeasurement1Delay",
    "lblPreInjectionMeasurement1DwellTime",
    "sKineticslblPostInjection1Measurement1DwellTime",
    "fraPreInjectionMeasurement1ModeOfReporting",
    "optPreInjectionMeasurement1ModeOfReporting0",
    "optPreInjectionMeasurement1ModeOfReporting1",
    "lblPreInjectionMeasurement2Delay",
    "lblPreInjectionMeasurement2DwellTime",
    "fraPreInjectionMeasurement2ModeOfReporting",
    "fraSensorsMakingPreInjectionMeasurement",
    "optSensorsMakingPreInjectionMeasurement1",
    "optSensorsMakingPreInjectionMeasurement5",
    "optSensorsMakingPreInjectionMeasurement3",
    "optSensorsMakingPreInjectionMeasurement2",
    "optSensorsMakingPreInjectionMeasurement6",
    "optSensorsMakingPreInjectionMeasurement7",
    "fraPostInjection1RateOfMeasurements",
    "optPostInjection1RateOfMeasurements0",
    "optPostInjection1RateOfMeasurements1",
    "optPostInjection1RateOfMeasurements2",
    "optPostInjection1RateOfMeasurements3",
    "optPostInjection1RateOfMeasurements4",
    "optPostInjection1RateOfMeasurements5",
    "lblPreInjection1Delay",
    "lblVolumeOfReagent1Injection",
    "lblDurationOfReagent1Injection",
    "lblPostInjection1Measurement1Delay",
    "sKineticslblPostInjection1Measurement1Delay",
    "sKineticslblPreInjectionMeasurement1Delay",
    "SSTabRunOptions2",
    "sMeasurementBeforeInjection",
    "sInjection1",
    "sInjection",
    "sMeasurementBeforeInjection1",
    "sSelectDifferentWorkbook",
    "sLuminometryWorkbookSelected",
    "sWorkbookSelected",
    "sWorkbookNoStorage",
    "sNoMeasurementInThatTime",
    "sPleaseChangeOneParameter",
    "sIncompatibleParameterSettings",
    "sInjectionVolumeExceeds",
    "sReselectInjectionVolume",
    "sInjectedVolumeExceeded",
    "sInvalidWorkbookFormat",
    "sChooseProtocolToAdd",
    "sChooseProtocolToReplace",
    "sAnyProtocolWorkbook",
    "sNoDefaultFolderForWorkbookSelection",
    "sNoDefaultFolderForWorkbookSaving",
    "lblSuperProtocol",
    "lblSuperProtocolNoSuchFile",
    "lstSuperProtocol.ToolTipText",
    "cmdSuperProtocolInsert",
    "cmdSuperProtocolInsert.ToolTipText",
    "cmdSuperProtocolReplace",
    "cmdSuperProtocolReplace.ToolTipText",
    "cmdSuperProtocolCut",
    "cmdSuperProtocolCut.ToolTipText",
    "cmdSuperProtocolPaste",
    "cmdSuperProtocolPaste.ToolTipText",
    "SaveAs_DialogTitle",
    "SaveAs_Filter",
    "SaveProtocolAs_DialogTitle",
    "sNotSaved",
    "sError",
    "sSaveProtocolAsTemplate",
    "sSaveAsTemplateOrWorkbook",
    "sWellsNotMarked",
};

// Runs the options editor against a real office application. The window and the translations are
// static state shared between cases, so both ends of a case unload the window, and the end also
// closes the translations.
class EditorTextsInOffice : public testsupport::OfficeTest {
protected:
    void SetUp() override {
        modExcel::ExcelApp = &app();
        // A window left from an earlier case would keep the texts it was built with; unloading
        // makes the next Instance() build a new one.
        frmNewOptions::Unload();
    }
    void TearDown() override {
        // The window and the translations workbook go while ExcelApp is still set; the pointer is
        // cleared before the base class ends its part.
        frmNewOptions::Unload();
        modXlate::Close();
        modExcel::ExcelApp = nullptr;
        OfficeTest::TearDown();
    }
};

// Finds what the window shows for a target. "Me" is the title, "Name#2" the label of tab 2 in the
// tab widget Name, and a ".ToolTipText" ending asks for the tooltip. Otherwise the name is tried
// as a label, a button and a group box in turn.
QString shownText(const frmNewOptions& e, const QString& target) {
    if (target == QLatin1String("Me"))
        return e.windowTitle();
    if (target.contains(u'#'))
        return e.findChild<QTabWidget*>(target.section(u'#', 0, 0))
            ->tabText(target.section(u'#', 1).toInt());
    // The ending ".ToolTipText" has 12 characters, so "cmdSuperProtocolCut.ToolTipText" leaves
    // cmdSuperProtocolCut as the name to look up.
    if (target.endsWith(QLatin1String(".ToolTipText")))
        return e.findChild<QWidget*>(target.chopped(12))->toolTip();
    if (auto* label = e.findChild<QLabel*>(target))
        return label->text();
    // QAbstractButton covers push buttons and option buttons alike.
    if (auto* button = e.findChild<QAbstractButton*>(target))
        return button->text();
    if (auto* frame = e.findChild<QGroupBox*>(target))
        return frame->title();
    // Records the failure without stopping, so the remaining targets are still checked.
    ADD_FAILURE() << "no control " << target.toStdString();
    return {};
}

TEST_F(EditorTextsInOffice, EveryKeyOfTheWindowIsInTheBlockAndReachesItsControls) {
    // Has to come before Instance(), because the window takes its texts from the translations when
    // it is built.
    ASSERT_TRUE(modXlate::Initialize()); // the program folder's Translations.xls
    frmNewOptions& e = frmNewOptions::Instance();

    const auto keys = frmNewOptions::CaptionKeys();
    // Stops the case on a difference in length, since the loop below uses the same index for both
    // lists and could run past the end of WindowKeys.
    ASSERT_EQ(keys.size(), std::size(WindowKeys));
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_STREQ(keys[i].key, WindowKeys[i]) << i;

    // GetText reads from the selected block, so the block is selected and initialized before the
    // loop and ended after it.
    ASSERT_TRUE(modXlate::SelectBlock(QStringLiteral("frmNewOptions")));
    ASSERT_TRUE(modXlate::InitializeBlock());
    for (const frmNewOptions::CaptionKey& entry : keys) {
        QString text;
        EXPECT_TRUE(modXlate::GetText(QLatin1String(entry.key), text)) << entry.key;
        // A pointer to a member of the window's texts, null for a key that the window does not
        // keep. Such a key is checked through its controls alone.
        if (entry.stored) {
            EXPECT_EQ(e.texts().*entry.stored, text) << entry.key;
        }
        // One key may serve several controls, and each must show the same text.
        for (const char* target : entry.targets)
            EXPECT_EQ(shownText(e, QLatin1String(target)), text) << entry.key << " -> " << target;
    }
    modXlate::EndBlock();
    // The comparisons above would also hold if both sides were empty or wrong in the same way; a
    // literal title ties them to real text.
    EXPECT_EQ(e.windowTitle(), QStringLiteral("Plate Setup and Options"));
}

} // namespace
