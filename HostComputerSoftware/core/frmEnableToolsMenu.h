#pragma once

// The Tools-menu unlock (Utilities > Enable the 'Tools' Menu): a service
// technician enters one of the two Tools pass phrases and the hidden Tools
// menu appears for the rest of the program's run. The lock guards the
// operator against wandering into the service tools by mistake.

#include "core/PassPhrase.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

// The two Tools pass phrases: the machine settings "Tools menu pass phrase 1"
// and "Tools menu pass phrase 2", each as core/PassPhrase.h says; without a
// value the installation's shipped phrase holds.
namespace ToolsMenuPassPhrase {

const PassPhrase::Setting& First();
const PassPhrase::Setting& Second();
// True when the entry, upper-cased, is either phrase.
bool Matches(const QString& entry);

} // namespace ToolsMenuPassPhrase

class frmEnableToolsMenu : public QDialog {
    Q_OBJECT
public:
    // `toolsMenu` is the main window's Tools menu entry (mnuTools), which a
    // right pass phrase shows and a wrong one hides. Opens centred on `parent`.
    frmEnableToolsMenu(QAction* toolsMenu, QWidget* parent = nullptr);
    ~frmEnableToolsMenu() override;

    QLabel lblEnterNewPassword;
    QLabel lblPassword;
    QLineEdit txtPassword;
    QPushButton cmdEnterNewPassword;
    QPushButton cmdCancel;

    // Texts of block "frmEnableToolsMenu" that are messages.
    QString sWrongPassword, sPasswordError;

    // The OK button (and Enter in the entry).
    void cmdEnterNewPassword_Click();
    void cmdCancel_Click();

private:
    void TranslateCaptions();

    QPointer<QAction> mnuTools;
};
