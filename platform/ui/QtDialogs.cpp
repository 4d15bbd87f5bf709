/*
 * Answers dialog requests with modal Qt dialogs and translates between Qt's answers and the
 * program's own values. A message box is built from one ordered list of choices, which sets the
 * buttons, picks the default and maps the click back to a result. The message box and the open and
 * save dialogs carry an event filter that pulls them back onto the screen as they are shown. File
 * and folder answers come back with native separators, or as an empty optional when nothing was
 * chosen.
 */
#include "ui/QtDialogs.h"

#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

namespace ui {
namespace {

struct ButtonChoice {
    QMessageBox::StandardButton button;
    MsgBoxResult result;
};

// The order matters: the default button is picked by position, and the last entry is the fallback
// answer where there is no Cancel. A set without a case of its own, vbOKOnly included, gets OK
// alone.
std::vector<ButtonChoice> buttonsOf(int set) {
    switch (set) {
    case vbOKCancel:
        return {{QMessageBox::Ok, vbOK}, {QMessageBox::Cancel, vbCancel}};
    case vbAbortRetryIgnore:
        return {{QMessageBox::Abort, vbAbort}, {QMessageBox::Retry, vbRetry}, {QMessageBox::Ignore, vbIgnore}};
    case vbYesNoCancel:
        return {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}, {QMessageBox::Cancel, vbCancel}};
    case vbYesNo:
        return {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}};
    case vbRetryCancel:
        return {{QMessageBox::Retry, vbRetry}, {QMessageBox::Cancel, vbCancel}};
    default:
        return {{QMessageBox::Ok, vbOK}};
    }
}

QMessageBox::Icon iconOf(int icon) {
    switch (icon) {
    case vbCritical:
        return QMessageBox::Critical;
    case vbQuestion:
        return QMessageBox::Question;
    case vbExclamation:
        return QMessageBox::Warning;
    case vbInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// Qt centres a dialog on its parent as it shows it; centred on the thin main
// window at the screen's top, a tall dialog would reach above the screen.
class KeptOnScreen : public QObject {
public:
    // The object must live until exec() returns, since the filter goes when it is destroyed.
    explicit KeptOnScreen(QWidget& dialog) { dialog.installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* window = qobject_cast<QWidget*>(watched))
                KeepOnScreen(*window);
        return false;
    }
};

} // namespace

MsgBoxResult QtDialogs::messageBox(const MessageBoxRequest& request) {
    QMessageBox box(iconOf(request.icon()), request.title, request.prompt, QMessageBox::NoButton,
                    QApplication::activeWindow());
    const auto choices = buttonsOf(request.buttons());
    QMessageBox::StandardButtons buttons;
    for (const auto& choice : choices)
        buttons |= choice.button;
    box.setStandardButtons(buttons);
    // The request counts buttons from 1. vbYesNo | vbDefaultButton2 is 260, which gives button 2,
    // so index 1 and No; a position beyond the list leaves the default to Qt.
    const std::size_t defaultIndex = static_cast<std::size_t>(request.defaultButton() - 1);
    if (defaultIndex < choices.size())
        box.setDefaultButton(choices[defaultIndex].button);
    // The close box answers as Cancel where there is one, else as the only button.
    const bool hasCancel = buttons.testFlag(QMessageBox::Cancel);
    // Without Cancel the last choice takes Escape and the close box: No for vbYesNo, Ignore for
    // vbAbortRetryIgnore.
    box.setEscapeButton(hasCancel ? QMessageBox::Cancel : choices.back().button);
    const KeptOnScreen placement(box);
    box.exec();
    const auto clicked = box.standardButton(box.clickedButton());
    for (const auto& choice : choices)
        if (choice.button == clicked)
            return choice.result;
    // Reached when the clicked button matches no choice; the answer is then the same as for
    // Escape.
    return hasCancel ? vbCancel : choices.back().result;
}

namespace {

void setFilters(QFileDialog& dialog, const QString& filter) {
    const QStringList filters = NameFilters(filter);
    // With no usable filter the dialog keeps its own default.
    if (filters.isEmpty())
        return;
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.constFirst());
}

} // namespace

std::optional<QString> QtDialogs::openFile(const OpenFileRequest& request) {
    QFileDialog dialog(QApplication::activeWindow(), request.title, request.initialFolder);
    setFilters(dialog, request.filter);
    const KeptOnScreen placement(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

std::optional<QString> QtDialogs::saveFile(const SaveFileRequest& request) {
    QFileDialog dialog(QApplication::activeWindow(), request.title, request.initialFolder);
    setFilters(dialog, request.filter);
    const KeptOnScreen placement(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt adds this suffix to a name typed without one: "report" with "xls" gives "report.xls".
    dialog.setDefaultSuffix(request.defaultExtension);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

std::optional<QString> QtDialogs::chooseFolder(const FolderRequest& request) {
    // The static call creates its dialog itself, so no on-screen filter can be attached here. It
    // reports a cancel as an empty string.
    const QString folder =
        QFileDialog::getExistingDirectory(QApplication::activeWindow(), request.title, request.initialFolder);
    if (folder.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(folder);
}

} // namespace ui
