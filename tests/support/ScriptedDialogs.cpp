/*
 * Takes the place of the program's dialog handler and answers from two queues, one for message
 * boxes and one shared by the open, save and folder dialogs. Each request is recorded before an
 * answer is looked for, so unexpected ones can be inspected too. Mismatches are reported as
 * non-fatal failures and an answer is still returned, so the code under test runs on. Scripts nest
 * through the saved previous handler and must therefore end in the reverse order of their start.
 */
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

namespace testsupport {

ui::MsgBoxResult DefaultAnswer(const ui::MessageBoxRequest& request) {
    using namespace ui;
    // Indexed by the button style, each set in the order the buttons stand. For vbYesNoCancel with
    // vbDefaultButton3 the style is 3 and the index 3 - 1 = 2, which gives vbCancel.
    static const std::vector<std::vector<MsgBoxResult>> sets = {
        {vbOK}, {vbOK, vbCancel}, {vbAbort, vbRetry, vbIgnore}, {vbYes, vbNo, vbCancel}, {vbYes, vbNo}, {vbRetry, vbCancel},
    };
    const auto& set = sets.at(static_cast<std::size_t>(request.buttons() < 6 ? request.buttons() : 0));
    const auto index = static_cast<std::size_t>(request.defaultButton() - 1);
    // A default beyond the last button, such as the third of two, falls back to the first.
    return index < set.size() ? set[index] : set.front();
}

ScriptedDialogs::ScriptedDialogs() { previous_ = ui::SetDialogHandler(this); }

ScriptedDialogs::~ScriptedDialogs() {
    // Restored before the leftovers are reported; each unused box answer then gets a failure of
    // its own.
    ui::SetDialogHandler(previous_);
    for (const auto& unused : boxAnswers_)
        ADD_FAILURE() << "expected a message box that never came: title \"" << unused.title.toStdString()
                      << "\", prompt containing \"" << unused.promptPart.toStdString() << "\"";
    if (!fileAnswers_.empty())
        ADD_FAILURE() << fileAnswers_.size() << " scripted file dialog answer(s) left unused";
}

ScriptedDialogs& ScriptedDialogs::answer(ui::MsgBoxResult result, const QString& title, const QString& promptPart) {
    boxAnswers_.push_back({result, title, promptPart, {}});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::answer(ui::MsgBoxResult result, const QString& title, const QString& promptPart,
                                         std::function<void()> whileShown) {
    boxAnswers_.push_back({result, title, promptPart, std::move(whileShown)});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::answerAnyWithDefault() {
    anyWithDefault_ = true;
    return *this;
}

ScriptedDialogs& ScriptedDialogs::answerFileDialog(std::optional<QString> choice) {
    // The flag keeps a cancelled dialog apart from one that chose an empty path.
    fileAnswers_.push_back({choice.has_value(), choice.value_or(QString())});
    return *this;
}

ui::MsgBoxResult ScriptedDialogs::messageBox(const ui::MessageBoxRequest& request) {
    boxes_.push_back(request);
    if (boxAnswers_.empty()) {
        // Scripted answers are used up first; the permission for further boxes counts only once
        // the queue is empty.
        if (!anyWithDefault_)
            ADD_FAILURE() << "unexpected message box: title \"" << request.title.toStdString() << "\", prompt \""
                          << request.prompt.toStdString() << "\"";
        return DefaultAnswer(request);
    }
    // Taken off the queue before whileShown runs, so a box opened from inside it gets the next
    // answer and not this one again.
    const BoxAnswer next = boxAnswers_.front();
    boxAnswers_.pop_front();
    // Null means unchecked. An empty but non-null title is checked, and demands a box without a
    // title.
    if (!next.title.isNull()) {
        EXPECT_EQ(request.title.toStdString(), next.title.toStdString()) << "prompt: " << request.prompt.toStdString();
    }
    if (!next.promptPart.isNull()) {
        EXPECT_TRUE(request.prompt.contains(next.promptPart))
            << "prompt \"" << request.prompt.toStdString() << "\" lacks \"" << next.promptPart.toStdString() << "\"";
    }
    if (next.whileShown)
        next.whileShown();
    return next.result;
}

std::optional<QString> ScriptedDialogs::nextFileAnswer(const QString& title) {
    fileDialogTitles_.push_back(title);
    if (fileAnswers_.empty()) {
        // Leave for unscripted message boxes does not extend to file dialogs: one without an
        // answer fails the test and counts as cancelled.
        ADD_FAILURE() << "unexpected file dialog \"" << title.toStdString() << "\"";
        return std::nullopt;
    }
    const FileAnswer next = fileAnswers_.front();
    fileAnswers_.pop_front();
    if (!next.chosen)
        return std::nullopt;
    return next.path;
}

std::optional<QString> ScriptedDialogs::openFile(const ui::OpenFileRequest& request) {
    openFileRequests_.push_back(request);
    return nextFileAnswer(request.title);
}
std::optional<QString> ScriptedDialogs::saveFile(const ui::SaveFileRequest& request) {
    saveFileRequests_.push_back(request);
    return nextFileAnswer(request.title);
}
std::optional<QString> ScriptedDialogs::chooseFolder(const ui::FolderRequest& request) {
    // Folder dialogs leave only their title on record.
    return nextFileAnswer(request.title);
}

} // namespace testsupport
