/*
 * Checks the message box and file dialog calls of the ui code by running them against scripted
 * answers, and with them the script's own promises. Two tests provoke a failure on purpose and
 * catch it with GoogleTest's own means, so that it counts as expected. The last one needs no
 * script, as it only compares the filter entries computed from a string.
 */
#include "support/ScriptedDialogs.h"
#include "ui/MsgBox.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using namespace ui;
using testsupport::ScriptedDialogs;

TEST(MsgBox, ScriptAnswersAndRecordsTitlePromptAndStyle) {
    ScriptedDialogs dialogs;
    // The answers are used in the order given; the second names no title or prompt and so fits
    // whatever box comes next.
    dialogs.answer(vbNo, "Cannot run more than one copy", "already running").answer(vbRetry);
    EXPECT_EQ(MsgBox("The GUI is already running.", vbYesNo | vbQuestion | vbDefaultButton2,
                     "Cannot run more than one copy"),
              vbNo);
    EXPECT_EQ(MsgBox("Try again?", vbRetryCancel), vbRetry);
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    const auto& first = dialogs.boxes()[0];
    // The style was passed as one combined value, and each part must come back out of it
    // separately.
    EXPECT_EQ(first.buttons(), vbYesNo);
    EXPECT_EQ(first.icon(), vbQuestion);
    EXPECT_EQ(first.defaultButton(), 2);
}

TEST(MsgBox, UntitledBoxGetsTheApplicationTitle) {
    ScriptedDialogs dialogs;
    SetApplicationTitle("NIVALO");
    dialogs.answer(vbOK, "NIVALO");
    MsgBox("Hello");
    // The title outlives the test, so a known one is set for those that follow.
    SetApplicationTitle("Corvida");
}

TEST(MsgBox, UnexpectedBoxFailsTheTestAndGetsItsDefault) {
    // Starts as an answer other than the expected one, so the check below shows that the box
    // really returned its default.
    MsgBoxResult result = vbOK;
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            result = MsgBox("Save changes?", vbYesNoCancel | vbDefaultButton3);
        },
        "unexpected message box");
    EXPECT_EQ(result, vbCancel);
}

TEST(MsgBox, UnusedAnswerFailsTheTest) {
    // The failure is raised by the script's destructor, so the script has to live and end inside
    // this block.
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            dialogs.answer(vbOK, "Never shown");
        },
        "never came");
}

TEST(CommonDialogs, ScriptedChoicesAndCancel) {
    ScriptedDialogs dialogs;
    // One queue serves both kinds of dialog: the open dialog takes the path, the save dialog the
    // cancel.
    dialogs.answerFileDialog(QString("/tmp/protocol.xls")).answerFileDialog(std::nullopt);
    EXPECT_EQ(GetOpenFileName({"Open a protocol", "Workbooks (*.xls)", "/tmp", {}, true}),
              QString("/tmp/protocol.xls"));
    EXPECT_FALSE(GetSaveFileName({"Save as", {}, {}, {}, "xls", true}).has_value());
    EXPECT_EQ(dialogs.fileDialogTitles(), (std::vector<QString>{"Open a protocol", "Save as"}));
}

// Both forms of a filter give the dialog one entry per file type, each with
// the pattern that decides which files it lists in its last parentheses.
TEST(CommonDialogs, FiltersOfEitherFormBecomeOneEntryPerFileType) {
    struct Case {
        const char* filter;
        QStringList entries;
    };
    // The pattern is appended only where the description does not already end in it: "Workbooks
    // (*.xl*)|*.xls" gains a second pair of parentheses, and semicolons between patterns become
    // spaces. A last description without a pattern stays as it is, and an empty filter gives no
    // entries.
    const Case cases[] = {
        {"Protocol template (*.xlt)|*.xlt|Template or workbook (*.xl*)|*.xl*",
         {"Protocol template (*.xlt)", "Template or workbook (*.xl*)"}},
        {"Save a copy (*.xls)|*.xls", {"Save a copy (*.xls)"}},
        {"Workbooks|*.xls;*.xlt", {"Workbooks (*.xls *.xlt)"}},
        {"Workbooks (all kinds)|*.xl*", {"Workbooks (all kinds) (*.xl*)"}},
        {"Workbooks (*.xl*)|*.xls", {"Workbooks (*.xl*) (*.xls)"}},
        {"|*.xls", {"(*.xls)"}},
        {"Text files (*.txt)|*.txt|All files", {"Text files (*.txt)", "All files"}},
        {"Select a workbook: (*.xl*)", {"Select a workbook: (*.xl*)"}},
        {"Workbooks (*.xls *.xlt);;All files (*)", {"Workbooks (*.xls *.xlt)", "All files (*)"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // Names the filter in a failure, since all cases share one check.
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(NameFilters(QString::fromUtf8(c.filter)), c.entries);
    }
}

} // namespace
