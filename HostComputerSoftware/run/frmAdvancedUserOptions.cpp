/*
 * Holds a single dialog with two radio buttons that decide whether the operator may use the
 * spreadsheet during a run. Instance creates it at the first call and finds it again through a
 * guarded pointer, and Unload destroys it. The choice is stored nowhere but in the buttons.
 * Closing therefore hides the dialog instead of destroying it, and the buttons keep their state
 * for the next showing.
 */
#include "run/frmAdvancedUserOptions.h"

#include "core/modXlate.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// The QPointer turns null by itself when the dialog is deleted, so Instance and IsLoaded never
// meet a dangling pointer.
QPointer<frmAdvancedUserOptions>& theWindow() {
    static QPointer<frmAdvancedUserOptions> window;
    return window;
}
} // namespace

frmAdvancedUserOptions& frmAdvancedUserOptions::Instance() {
    if (!theWindow())
        theWindow() = new frmAdvancedUserOptions;
    return *theWindow();
}

bool frmAdvancedUserOptions::IsLoaded() {
    return !theWindow().isNull();
}

void frmAdvancedUserOptions::Unload() {
    // Deleting null does nothing, so a second Unload is harmless. The next Instance builds a new
    // dialog, with the first button checked again.
    delete theWindow().data();
}

frmAdvancedUserOptions::frmAdvancedUserOptions(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAdvancedUserOptions"));
    setWindowTitle(QStringLiteral("Advanced user options"));
    setModal(true);

    fraUserAccessToExcelDuringRun = new QGroupBox(this);
    fraUserAccessToExcelDuringRun->setObjectName(QStringLiteral("fraUserAccessToExcelDuringRun"));
    lblUserAccessToExcelDuringRun =
        new QLabel(QStringLiteral("User's access to Excel, during a run:"), this);
    lblUserAccessToExcelDuringRun->setObjectName(QStringLiteral("lblUserAccessToExcelDuringRun"));
    // Both buttons have the group box as parent, which makes them exclusive: checking one clears
    // the other.
    optUserAccessToExcelDuringRun[0] =
        new QRadioButton(QStringLiteral("User is locked-out"), fraUserAccessToExcelDuringRun);
    optUserAccessToExcelDuringRun[1] =
        new QRadioButton(QStringLiteral("Access is enabled"), fraUserAccessToExcelDuringRun);
    for (int i = 0; i < 2; ++i)
        optUserAccessToExcelDuringRun[i]->setObjectName(
            QStringLiteral("optUserAccessToExcelDuringRun%1").arg(i));
    optUserAccessToExcelDuringRun[0]->setChecked(true);

    auto* options = new QVBoxLayout(fraUserAccessToExcelDuringRun);
    options->addWidget(optUserAccessToExcelDuringRun[0]);
    options->addWidget(optUserAccessToExcelDuringRun[1]);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblUserAccessToExcelDuringRun);
    layout->addWidget(fraUserAccessToExcelDuringRun);

    // Must come before adjustSize, since the translated texts decide the size used for centring.
    TranslateCaptions();
    adjustSize();
    // Centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }
}

void frmAdvancedUserOptions::TranslateCaptions() {
    // Without its text block the dialog keeps the English captions.
    if (!modXlate::SelectBlock(QStringLiteral("frmAdvancedUserOptions")))
        return;
    modXlate::InitializeBlock();
    QString text;
    modXlate::GetText(QStringLiteral("Me.Caption"), text);
    setWindowTitle(text);
    modXlate::GetText(QStringLiteral("lblUserAccessToExcelDuringRun"), text);
    lblUserAccessToExcelDuringRun->setText(text);
    modXlate::GetText(QStringLiteral("optUserAccessToExcelDuringRun0"), text);
    optUserAccessToExcelDuringRun[0]->setText(text);
    modXlate::GetText(QStringLiteral("optUserAccessToExcelDuringRun1"), text);
    optUserAccessToExcelDuringRun[1]->setText(text);
    modXlate::EndBlock();
}

// The close box hides the window: the choice stays for the program's life.
void frmAdvancedUserOptions::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
    // Ends a modal exec with Rejected. The buttons are not reset, so a changed choice counts even
    // then.
    if (isModal())
        done(QDialog::Rejected);
}
