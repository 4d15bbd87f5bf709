#include "support/ScriptedDialogs.h"
#include "ui/MsgBox.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using namespace ui;
using testsupport::ScriptedDialogs;

TEST(MsgBox, ScriptAnswersAndRecordsTitlePromptAndStyle) {
    ScriptedDialogs dialogs;
    dialogs.answer(vbNo, "Cannot run more than one copy", "already running").answer(vbRetry);
    EXPECT_EQ(MsgBox("The GUI is already running.", vbYesNo | vbQuestion | vbDefaultButton2,
                     "Cannot run more than one copy"),
              vbNo);
    EXPECT_EQ(MsgBox("Try again?", vbRetryCancel), vbRetry);
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    const auto& first = dialogs.boxes()[0];
    EXPECT_EQ(first.buttons(), vbYesNo);
    EXPECT_EQ(first.icon(), vbQuestion);
    EXPECT_EQ(first.defaultButton(), 2);
}

TEST(MsgBox, UntitledBoxGetsTheApplicationTitle) {
    ScriptedDialogs dialogs;
    SetApplicationTitle("NIVALO");
    dialogs.answer(vbOK, "NIVALO");
    MsgBox("Hello");
    SetApplicationTitle("Corvida");
}

TEST(MsgBox, UnexpectedBoxFailsTheTestAndGetsItsDefault) {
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
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            dialogs.answer(vbOK, "Never shown");
        },
        "never came");
}

TEST(CommonDialogs, ScriptedChoicesAndCancel) {
    ScriptedDialogs dialogs;
    dialogs.answerFileDialog(QString("/tmp/protocol.xls")).answerFileDialog(std::nullopt);
    EXPECT_EQ(GetOpenFileName({"Open a protocol", "Workbooks (*.xls)", "/tmp", {}, true}), QString("/tmp/protocol.xls"));
    EXPECT_FALSE(GetSaveFileName({"Save as", {}, {}, {}, "xls", true}).has_value());
    EXPECT_EQ(dialogs.fileDialogTitles(), (std::vector<QString>{"Open a protocol", "Save as"}));
}

} // namespace
