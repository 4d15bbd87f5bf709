#pragma once

// Every message box and common dialog of the program goes through here. In
// the program they are real Qt dialogs; a test installs a DialogHandler that
// answers them from a script and records what was asked.

#include <QString>
#include <QStringList>
#include <optional>

namespace ui {

// Button sets, icons and default buttons, combined with "|" as in Basic.
enum MsgBoxStyle : int {
    vbOKOnly = 0,
    vbOKCancel = 1,
    vbAbortRetryIgnore = 2,
    vbYesNoCancel = 3,
    vbYesNo = 4,
    vbRetryCancel = 5,
    vbCritical = 16,
    vbQuestion = 32,
    vbExclamation = 48,
    vbInformation = 64,
    vbDefaultButton1 = 0,
    vbDefaultButton2 = 256,
    vbDefaultButton3 = 512,
};

// The button the operator chose.
enum MsgBoxResult : int {
    vbOK = 1,
    vbCancel = 2,
    vbAbort = 3,
    vbRetry = 4,
    vbIgnore = 5,
    vbYes = 6,
    vbNo = 7,
};

struct MessageBoxRequest {
    QString prompt;
    QString title; // already defaulted to the application's title
    int style = vbOKOnly;

    int buttons() const { return style & 7; }
    int icon() const { return style & 0x70; }
    // 1, 2 or 3
    int defaultButton() const { return ((style >> 8) & 3) + 1; }
};

// A dialog's filter is either the dialog's own form, "Workbooks (*.xls
// *.xlt);;All files (*)", or the common dialog's form of description and
// pattern pairs, "Templates (*.xlt)|*.xlt|Workbooks (*.xl*)|*.xl*" (patterns
// separated by ";"). The first filter is selected.
struct OpenFileRequest {
    QString title;
    QString filter;
    QString initialFolder;
    QString fileName;
    bool fileMustExist = true;
};

struct SaveFileRequest {
    QString title;
    QString filter;
    QString initialFolder;
    QString fileName;
    QString defaultExtension; // without the dot
    bool overwritePrompt = true;
};

struct FolderRequest {
    QString title;
    QString initialFolder;
};

// Answers message boxes and common dialogs. The program's handler shows Qt
// dialogs; tests install a scripted one.
class DialogHandler {
public:
    virtual ~DialogHandler() = default;
    virtual MsgBoxResult messageBox(const MessageBoxRequest& request) = 0;
    // An empty optional when the operator cancels.
    virtual std::optional<QString> openFile(const OpenFileRequest& request) = 0;
    virtual std::optional<QString> saveFile(const SaveFileRequest& request) = 0;
    virtual std::optional<QString> chooseFolder(const FolderRequest& request) = 0;
};

// The file types a filter of either form offers, one entry each in the
// dialog's own form ("Templates (*.xlt)"): the pattern that counts is the
// one in the entry's last parentheses, so a description that does not end
// with its pattern gets it appended.
QStringList NameFilters(const QString& filter);

// Shows a message box. An empty title gives the application's title.
MsgBoxResult MsgBox(const QString& prompt, int style = vbOKOnly, const QString& title = {});

std::optional<QString> GetOpenFileName(const OpenFileRequest& request);
std::optional<QString> GetSaveFileName(const SaveFileRequest& request);
std::optional<QString> ChooseFolder(const FolderRequest& request);

// The title a box gets when it is given none (Basic's App.Title).
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// Installs a handler (nullptr: the real dialogs again). The caller keeps
// ownership. Returns the handler that was installed before.
DialogHandler* SetDialogHandler(DialogHandler* handler);

} // namespace ui
