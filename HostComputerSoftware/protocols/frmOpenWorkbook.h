#pragma once

// The start dialog "Welcome to ...": where the operator chooses the protocol
// workbook of the next measurements. A standard assay, an advanced
// protocol, a new protocol through the wizard, the workbook used last or the
// Beacon check; every successful choice opens the workbook as the protocol
// workbook and has the options editor load it.
//
// The five choices' handlers are public: the main window's File and
// Utilities entries call them without the dialog being shown first (the
// dialog is then loaded but stays hidden unless the choice fails). After a
// cancelled or failed choice the operator is back in the dialog, freshly
// loaded; Showform runs the one modal loop for that, so that the dialog
// never nests inside itself.

#include "ui/MsgBox.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <functional>

class frmOpenWorkbook : public QDialog {
    Q_OBJECT
public:
    // The one dialog; created (hidden, centred, translated) when it is not
    // loaded.
    static frmOpenWorkbook& Instance();
    static bool IsLoaded();
    // Discards the window; unloading parks the translations workbook's window.
    static void Unload();

    // Default pointer, then the dialog modally until a workbook is open or
    // the operator cancels.
    static void Showform();

    // ------------------------------------------------------------ controls

    QLabel* lblHeader;
    QFrame* fraAllText;
    QPushButton* cmdQuenby;
    QLabel* lblQuenby;
    QPushButton* cmdAdvancedProtocols;
    QLabel* lblAdvancedProtocols;
    QPushButton* cmdCreateNewProtocol;
    QLabel* lblCreateNewProtocol;
    QPushButton* cmdOpenOldWorkbook;
    QLabel* lblOpenOldWorkbook;
    QPushButton* cmdBeacon;
    QLabel* lblBeacon;
    QPushButton* cmdRequestSupport;
    QLabel* lblRequestSupport;
    QPushButton* cmdCancel;
    QLabel* lblCancel;
    // The file-open dialog, shown through the program's dialog seam: only an
    // existing file, cancel reported as no choice.
    ui::OpenFileRequest dlgOpen;

    // ------------------------------------------------------------ handlers

    void cmdQuenby_Click();
    void cmdAdvancedProtocols_Click();
    void cmdCreateNewProtocol_Click();
    void cmdOpenOldWorkbook_Click();
    void cmdBeacon_Click();
    void cmdRequestSupport_Click();
    void cmdCancel_Click();

    // Opens modExcel::WorkbookPath as the protocol workbook and has the
    // options editor load it; True when the workbook was opened.
    bool OpenChosenWorkbook();
    // Asks for a workbook with dlgOpen and opens it; True when opened.
    bool ChooseAndOpenWorkbook();

    // ------------------------------------------------------------ texts

    struct Texts {
        QString sSelectQuenbyProtocol, sSelectAdvancedProtocol, sBeginProtocolUsing,
            sReOpenOldWorkbook, sContinueDataCollection, sWorkbookNotAvailable,
            sWorkbookNameUnspecified, sCannotOpenOldWorkbook, sTemplateUnavailable,
            sBeaconCheckAbandoned;
    };
    const Texts& texts() const { return texts_; }

    // The Beacon check copies' path tails below the common application-data
    // folder ("/" company "/" product "/" file name); empty until the texts
    // are prepared.
    QString BeaconWorkingCopyTail;
    QString BeaconKeptCopyTail;
    static inline const QString BeaconWorkingCopyName =
        QStringLiteral("BeaconCheckWithReferenceData.xls");
    static inline const QString BeaconKeptCopyName =
        QStringLiteral("OldBeaconCheckWithReferenceData.xls");

    // ------------------------------------------------------------ saving

    // What the options editor's checking and saving lends the choices: the
    // wizard's two ways into the editor's commits, and saving a protocol
    // workbook made from a template under a name the operator chooses
    // (False when it was not saved). The editor fills them; an empty one
    // does nothing (and a save that cannot run counts as not saved).
    struct EditorSaving {
        std::function<void()> cmdSaveProtocolAsClickByWizard;
        std::function<void()> cmdApplyChangesClickByWizard;
        std::function<bool()> SaveProtocolAs;
    };
    static EditorSaving& Saving();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    explicit frmOpenWorkbook(QWidget* parent = nullptr);
    void Form_Load();
    void Form_Activate();
    void PrepareTexts();
    // Unloads the window from inside one of its handlers: it leaves its
    // modal loop and goes once control is back in the caller's.
    void UnloadFromWithin();
    // After a cancelled or failed choice: the dialog again, freshly loaded.
    static void ShowAgain();
    // A template folder's choice (standard or advanced): the open dialog set
    // up for it, and what follows the choice (the dialog again when nothing
    // opened, gone once a protocol workbook loaded).
    void prepareTemplateChoice(const QString& folder, const QString& title);
    static void endTemplateChoice(const QPointer<frmOpenWorkbook>& self, bool opened);
    // The failure box and log entry of the saved-workbook choice.
    void oldWorkbookFailed(const QString& step);

    Texts texts_;
    bool unloading_ = false;
};
