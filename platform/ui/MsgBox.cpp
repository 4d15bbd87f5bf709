#include "ui/MsgBox.h"

#include "ui/QtDialogs.h"

namespace ui {
namespace {

QString& applicationTitle() {
    static QString title = QStringLiteral("Corvida");
    return title;
}

DialogHandler*& installedHandler() {
    static DialogHandler* handler = nullptr;
    return handler;
}

DialogHandler& handler() {
    static QtDialogs realDialogs;
    DialogHandler* installed = installedHandler();
    return installed ? *installed : realDialogs;
}

} // namespace

MsgBoxResult MsgBox(const QString& prompt, int style, const QString& title) {
    return handler().messageBox({prompt, title.isEmpty() ? applicationTitle() : title, style});
}

std::optional<QString> GetOpenFileName(const OpenFileRequest& request) { return handler().openFile(request); }
std::optional<QString> GetSaveFileName(const SaveFileRequest& request) { return handler().saveFile(request); }
std::optional<QString> ChooseFolder(const FolderRequest& request) { return handler().chooseFolder(request); }

void SetApplicationTitle(const QString& title) { applicationTitle() = title; }
QString ApplicationTitle() { return applicationTitle(); }

DialogHandler* SetDialogHandler(DialogHandler* newHandler) {
    DialogHandler* previous = installedHandler();
    installedHandler() = newHandler;
    return previous;
}

} // namespace ui
