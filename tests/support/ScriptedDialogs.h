#pragma once

// Answers the program's message boxes and common dialogs from a script and
// records what was asked. Installed for its lifetime. A box with no scripted
// answer left fails the test (and is answered with its default button);
// answers still unused when the script ends fail it too.

#include "ui/MsgBox.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace testsupport {

class ScriptedDialogs : public ui::DialogHandler {
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // The next message box is answered with `result`; when given, its title
    // must equal `title` and its prompt must contain `promptPart`.
    ScriptedDialogs& answer(ui::MsgBoxResult result, const QString& title = {}, const QString& promptPart = {});
    // As answer(), and runs `whileShown` while that box is up (to look at
    // what the program did around it).
    ScriptedDialogs& answer(ui::MsgBoxResult result, const QString& title, const QString& promptPart,
                            std::function<void()> whileShown);
    // Any number of further boxes are answered with their default button,
    // without failing the test.
    ScriptedDialogs& answerAnyWithDefault();

    // The next open, save or folder dialog returns `choice` (nullopt: cancelled).
    ScriptedDialogs& answerFileDialog(std::optional<QString> choice);

    const std::vector<ui::MessageBoxRequest>& boxes() const { return boxes_; }
    const std::vector<QString>& fileDialogTitles() const { return fileDialogTitles_; }
    // Every file-open dialog asked for, with its folder and preset name.
    const std::vector<ui::OpenFileRequest>& openFileRequests() const { return openFileRequests_; }
    // Every save dialog asked for.
    const std::vector<ui::SaveFileRequest>& saveFileRequests() const { return saveFileRequests_; }

    ui::MsgBoxResult messageBox(const ui::MessageBoxRequest& request) override;
    std::optional<QString> openFile(const ui::OpenFileRequest& request) override;
    std::optional<QString> saveFile(const ui::SaveFileRequest& request) override;
    std::optional<QString> chooseFolder(const ui::FolderRequest& request) override;

private:
    struct BoxAnswer {
        ui::MsgBoxResult result;
        QString title;
        QString promptPart;
        std::function<void()> whileShown;
    };
    std::optional<QString> nextFileAnswer(const QString& title);

    ui::DialogHandler* previous_ = nullptr;
    std::deque<BoxAnswer> boxAnswers_;
    struct FileAnswer {
        bool chosen;
        QString path;
    };
    std::deque<FileAnswer> fileAnswers_;
    std::vector<ui::MessageBoxRequest> boxes_;
    std::vector<QString> fileDialogTitles_;
    std::vector<ui::OpenFileRequest> openFileRequests_;
    std::vector<ui::SaveFileRequest> saveFileRequests_;
    bool anyWithDefault_ = false;
};

// The answer a box gives when its default button is pressed.
ui::MsgBoxResult DefaultAnswer(const ui::MessageBoxRequest& request);

} // namespace testsupport
