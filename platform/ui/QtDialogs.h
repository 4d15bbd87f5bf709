#pragma once

#include "ui/MsgBox.h"

namespace ui {

// The real dialogs: QMessageBox and QFileDialog, modal to the active window.
class QtDialogs : public DialogHandler {
public:
    MsgBoxResult messageBox(const MessageBoxRequest& request) override;
    std::optional<QString> openFile(const OpenFileRequest& request) override;
    std::optional<QString> saveFile(const SaveFileRequest& request) override;
    std::optional<QString> chooseFolder(const FolderRequest& request) override;
};

} // namespace ui
