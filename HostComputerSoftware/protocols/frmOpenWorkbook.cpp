/*
 * Runs the modal start dialog in which the operator picks a protocol workbook, and carries the
 * pick through to the options editor. A choice handler tags the editor, gets a path into
 * modExcel::WorkbookPath by file dialog, wizard or Beacon copy, and calls OpenChosenWorkbook,
 * which opens the file and shows the editor. The outcome has two parts: the return value tells
 * whether the file opened, modExcel::WorkbookFormatOK whether the editor accepted it. One static
 * guarded pointer holds the dialog, and handlers keep guarded copies because the event loops
 * nested inside a choice can destroy it before they finish.
 */
#include "protocols/frmOpenWorkbook.h"

#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modRegistry.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "excel/Constants.h"
#include "excel/ExcelError.h"
#include "link/modQlon.h"
#include "protocols/Captions.h"
#include "protocols/frmNewOptions.h"
#include "protocols/frmProtocolCreationWizard.h"
#include "runtime/ProgramFolder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// A null pointer here means "not loaded". The QPointer does not own the dialog; Qt resets it to
// null when the dialog is destroyed by whatever route.
QPointer<frmOpenWorkbook>& theDialog() {
    static QPointer<frmOpenWorkbook> dialog;
    return dialog;
}

// Showform's loop: whether it runs, and whether a handler inside it asked
// for the dialog again.
bool showformRunning = false;
bool showAgainRequested = false;

// Appended to a translated description, so a text "Workbooks" gives the filter "Workbooks
// (*.xl*)", which matches xls, xlsx and xlsm alike. The leading space separates the two parts.
const QString WorkbookFilter = QStringLiteral(" (*.xl*)");
// Name of the registry value that keeps the full path of the saved workbook opened last;
// cmdOpenOldWorkbook_Click creates, reads and updates it.
const QString OldWorkbookValue = QStringLiteral("Old Workbook");

// One translated text and its destination: a control of the dialog by name, or a member of Texts.
// PrepareTexts tests both destinations for null, so a row fills in only the one it needs.
struct CaptionKey {
    const char* key;
    const char* target;
    // Pointer to member, applied to texts_ in PrepareTexts. Rows that give only key and target
    // leave it null.
    QString frmOpenWorkbook::Texts::*stored = nullptr;
};
using T = frmOpenWorkbook::Texts;
// Rows up to the cmdCancel tooltip go to the window and its controls, the remaining ones into
// Texts. A new message text needs both a member in Texts and a row here, or it stays empty.
const CaptionKey captionKeys[] = {
    {"Me.Caption", "Me"},
    {"lblHeader", "lblHeader"},
    {"cmdQuenby", "cmdQuenby"},
    {"lblQuenby", "lblQuenby"},
    {"cmdQuenby.ToolTipText", "cmdQuenby.ToolTipText"},
    {"cmdAdvancedProtocols", "cmdAdvancedProtocols"},
    {"lblAdvancedProtocols", "lblAdvancedProtocols"},
    {"cmdAdvancedProtocols.ToolTipText", "cmdAdvancedProtocols.ToolTipText"},
    {"cmdCreateNewProtocol", "cmdCreateNewProtocol"},
    {"lblCreateNewProtocol", "lblCreateNewProtocol"},
    {"cmdCreateNewProtocol.ToolTipText", "cmdCreateNewProtocol.ToolTipText"},
    {"cmdOpenOldWorkbook", "cmdOpenOldWorkbook"},
    {"lblOpenOldWorkbook", "lblOpenOldWorkbook"},
    {"cmdOpenOldWorkbook.ToolTipText", "cmdOpenOldWorkbook.ToolTipText"},
    {"cmdBeacon", "cmdBeacon"},
    {"lblBeacon", "lblBeacon"},
    {"cmdBeacon.ToolTipText", "cmdBeacon.ToolTipText"},
    {"cmdRequestSupport", "cmdRequestSupport"},
    {"lblRequestSupport", "lblRequestSupport"},
    {"cmdRequestSupport.ToolTipText", "cmdRequestSupport.ToolTipText"},
    {"cmdCancel", "cmdCancel"},
    {"lblCancel", "lblCancel"},
    {"cmdCancel.ToolTipText", "cmdCancel.ToolTipText"},
    {"sSelectQuenbyProtocol", nullptr, &T::sSelectQuenbyProtocol},
    {"sSelectAdvancedProtocol", nullptr, &T::sSelectAdvancedProtocol},
    {"sBeginProtocolUsing", nullptr, &T::sBeginProtocolUsing},
    {"sReOpenOldWorkbook", nullptr, &T::sReOpenOldWorkbook},
    {"sContinueDataCollection", nullptr, &T::sContinueDataCollection},
    {"sWorkbookNotAvailable", nullptr, &T::sWorkbookNotAvailable},
    {"sWorkbookNameUnspecified", nullptr, &T::sWorkbookNameUnspecified},
    {"sCannotOpenOldWorkbook", nullptr, &T::sCannotOpenOldWorkbook},
    {"sTemplateUnavailable", nullptr, &T::sTemplateUnavailable},
    {"sBeaconCheckAbandoned", nullptr, &T::sBeaconCheckAbandoned},
};

void hourglass() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void defaultPointer() {
    // Qt stacks override cursors, so one restore undoes one hourglass call. The wizard choice sets
    // the hourglass both before and after opening the workbook; the loop clears whatever has piled
    // up, and does nothing on an empty stack.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// Pending events may include one that destroys the dialog, so callers look at their guarded
// pointers again afterwards.
void processEvents() {
    QCoreApplication::processEvents();
}

// The guarded pointer is null once the button has gone with its dialog, which turns a late
// re-enable into a no-op.
void enable(const QPointer<QPushButton>& button, bool enabled) {
    if (button)
        button->setEnabled(enabled);
}

QString programFolder(const QString& tail) {
    return basic::AppPath() + tail;
}

// The registry key of the program's settings, by its full name.
QString applicationKeyName() {
    // Serves messages only; the registry calls take the root and the path below it as separate
    // arguments.
    return QStringLiteral("HKEY_CURRENT_USER\\") + modXlate::RegistryKeyPath;
}

} // namespace

// ---------------------------------------------------------------- instance

frmOpenWorkbook& frmOpenWorkbook::Instance() {
    // The dialog gets no parent, so Unload or UnloadFromWithin must delete it. The pointer is set
    // before Form_Load runs, so a call to Instance during loading finds this same object instead
    // of creating a second one.
    if (!theDialog()) {
        theDialog() = new frmOpenWorkbook;
        theDialog()->Form_Load();
    }
    return *theDialog();
}

bool frmOpenWorkbook::IsLoaded() {
    return !theDialog().isNull();
}

// Deletes at once, so it is meant for callers outside the dialog's own handlers; those use
// UnloadFromWithin. The shared pointer is cleared first, so IsLoaded already answers False while
// the destructor runs.
void frmOpenWorkbook::Unload() {
    if (frmOpenWorkbook* dialog = theDialog().data()) {
        theDialog() = nullptr;
        dialog->unloading_ = true;
        delete dialog;
        modExcel::ParkTranslationsWindow();
    }
}

void frmOpenWorkbook::UnloadFromWithin() {
    // A second call, or one on a dialog that has since been replaced, ends here and leaves the
    // current dialog alone.
    if (theDialog() != this)
        return;
    theDialog() = nullptr;
    // Set before done, so that a close or reject arriving while the window goes down does not
    // start cmdCancel_Click again.
    unloading_ = true;
    done(QDialog::Rejected);
    // The object must outlive the handler that is still running in it; Qt deletes it once control
    // is back in the event loop. Until then its members can still be read, though Instance would
    // already create a new dialog.
    deleteLater();
    modExcel::ParkTranslationsWindow();
}

// Returned by non-const reference to a static, so a function put in place stays for later calls. A
// member may be empty, which is why cmdCreateNewProtocol_Click tests each one before calling it.
frmOpenWorkbook::EditorSaving& frmOpenWorkbook::Saving() {
    // The options editor's own commits and save engine; tests may put others
    // in their place.
    static EditorSaving saving{
        [] { frmNewOptions::Instance().cmdSaveProtocolAsClickByWizard(); },
        [] { frmNewOptions::Instance().cmdApplyChangesClickByWizard(); },
        [] {
            frmNewOptions::Instance().SaveProtocolAs();
            // Saved when the active workbook now has a file of its own and
            // nothing left unsaved (a cancelled or refused save leaves it
            // without one).
            try {
                if (!modExcel::ExcelApp)
                    return false;
                const excel::Workbook book = modExcel::ExcelApp->ActiveWorkbook();
                // Both tests are needed: Excel reports an untouched new workbook as saved although
                // it has no file yet, and only its empty path gives that away.
                return !book.IsNothing() && !book.Path().isEmpty() && book.Saved();
            } catch (const excel::ExcelError&) {
                return false;
            }
        }};
    return saving;
}

void frmOpenWorkbook::Showform() {
    defaultPointer();
    // A choice made inside the loop that fails asks for the dialog again;
    // the loop gives it, one modal level only.
    if (showformRunning) {
        // Starting a second exec here would nest the dialog in itself. The flag is read by the
        // loop further up the stack once its own exec has returned.
        showAgainRequested = true;
        return;
    }
    showformRunning = true;
    do {
        showAgainRequested = false;
        // Guarded because the dialog can be unloaded while exec is still running.
        QPointer<frmOpenWorkbook> dialog(&Instance());
        dialog->exec();
        // After a cancelled file choice the dialog has already unloaded itself and Unload finds
        // nothing. After a workbook that would not open, the hidden dialog still exists and is
        // discarded, so the next turn's Instance builds a new one.
        if (showAgainRequested) {
            // Back freshly loaded.
            Unload();
            defaultPointer();
        }
    } while (showAgainRequested);
    showformRunning = false;
}

// Called from a choice made in the dialog, this only records the request: hiding or unloading the
// dialog has ended its exec, and Showform's loop goes round again when the handler returns. Called
// from a choice started in the main window, with no loop running, it starts the loop itself.
void frmOpenWorkbook::ShowAgain() {
    defaultPointer();
    processEvents();
    Showform();
}

// ---------------------------------------------------------------- building

frmOpenWorkbook::frmOpenWorkbook(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmOpenWorkbook"));
    setWindowTitle(QStringLiteral("Welcome to X"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // The object names set by these two helpers are the same strings that captionKeys lists as
    // targets; keep both in step when renaming a control.
    auto button = [this](QPushButton*& target, const char* name, const char* caption,
                         const char* tip) {
        target = new QPushButton(QString::fromUtf8(caption), this);
        target->setObjectName(QLatin1String(name));
        target->setToolTip(QString::fromUtf8(tip));
        // Qt makes push buttons in a dialog auto-default, so Enter could set off a choice that
        // merely has the focus nearby. Turning it off leaves clicks, Space and the & shortcuts.
        target->setAutoDefault(false);
        target->setMinimumSize(190, 40);
    };
    auto label = [this](QLabel*& target, const char* name, const char* caption) {
        target = new QLabel(QString::fromUtf8(caption), this);
        target->setObjectName(QLatin1String(name));
        target->setWordWrap(true);
        target->setMinimumWidth(360);
    };

    lblHeader = new QLabel(QStringLiteral("Please select one of the choices below:"), this);
    lblHeader->setObjectName(QStringLiteral("lblHeader"));
    QFont headerFont = lblHeader->font();
    headerFont.setBold(true);
    // Scales the style's own size instead of fixing one: a 10 point font becomes 12 points.
    headerFont.setPointSizeF(headerFont.pointSizeF() * 1.2);
    lblHeader->setFont(headerFont);

    button(cmdQuenby, "cmdQuenby", "Run &Quenby Protocol",
           "Click here to open one of the standard Quenby assays.");
    label(lblQuenby, "lblQuenby", "Select one of the standard Quenby protocols and begin assay.");
    button(cmdAdvancedProtocols, "cmdAdvancedProtocols", "&Advanced Protocols",
           "Click here to open one of the advanced assays.");
    label(lblAdvancedProtocols, "lblAdvancedProtocols",
          "Select an advanced protocol and begin assay.");
    button(cmdCreateNewProtocol, "cmdCreateNewProtocol", "Create &New Protocol",
           "Click here to create a new protocol.");
    label(lblCreateNewProtocol, "lblCreateNewProtocol",
          "Create a new protocol, set options, and save for future use.");
    button(cmdOpenOldWorkbook, "cmdOpenOldWorkbook", "&Open Saved Protocol",
           "Click here to continue a previously created protocol.");
    label(lblOpenOldWorkbook, "lblOpenOldWorkbook",
          "Select a saved protocol to begin assay.  Add data to existing spreadsheet or save under "
          "new name.");
    button(cmdBeacon, "cmdBeacon", "Run &Beacon Protocol",
           "Click here to validate luminometer operation, by testing with a Beacon.");
    label(lblBeacon, "lblBeacon", "Use the Beacon to check instrument status.");
    button(cmdRequestSupport, "cmdRequestSupport", "User &Support",
           "Click here for the User Support Guide.");
    label(lblRequestSupport, "lblRequestSupport",
          "Open Tutorial, Operating Manual, Application Notes, Frequently Asked Questions, or "
          "Troubleshooting Guide.");
    button(cmdCancel, "cmdCancel", "&Cancel",
           "Click here to exit this screen and return to the main control screen.");
    label(lblCancel, "lblCancel", "Close this window.  Access options from the File menu.");

    // The buttons' pictures: the style's standard icons.
    QStyle* s = style();
    cmdQuenby->setIcon(s->standardIcon(QStyle::SP_FileDialogContentsView));
    cmdAdvancedProtocols->setIcon(s->standardIcon(QStyle::SP_FileDialogDetailedView));
    cmdCreateNewProtocol->setIcon(s->standardIcon(QStyle::SP_FileIcon));
    cmdOpenOldWorkbook->setIcon(s->standardIcon(QStyle::SP_DialogOpenButton));
    cmdBeacon->setIcon(s->standardIcon(QStyle::SP_DialogApplyButton));
    cmdRequestSupport->setIcon(s->standardIcon(QStyle::SP_DialogHelpButton));
    cmdCancel->setIcon(s->standardIcon(QStyle::SP_DialogCancelButton));

    fraAllText = new QFrame(this);
    fraAllText->setObjectName(QStringLiteral("fraAllText"));
    auto* grid = new QGridLayout(fraAllText);
    // The order of this table is the order on screen, top to bottom: button in column 0, its
    // description in column 1.
    const std::pair<QPushButton*, QLabel*> rows[] = {
        {cmdQuenby, lblQuenby},
        {cmdAdvancedProtocols, lblAdvancedProtocols},
        {cmdCreateNewProtocol, lblCreateNewProtocol},
        {cmdOpenOldWorkbook, lblOpenOldWorkbook},
        {cmdBeacon, lblBeacon},
        {cmdRequestSupport, lblRequestSupport},
        {cmdCancel, lblCancel},
    };
    int row = 0;
    for (const auto& [b, l] : rows) {
        b->setParent(fraAllText);
        l->setParent(fraAllText);
        grid->addWidget(b, row, 0);
        grid->addWidget(l, row, 1);
        ++row;
    }
    // Extra width goes to the descriptions; the buttons keep their size.
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblHeader);
    layout->addWidget(fraAllText);

    connect(cmdQuenby, &QPushButton::clicked, this, &frmOpenWorkbook::cmdQuenby_Click);
    connect(cmdAdvancedProtocols, &QPushButton::clicked, this,
            &frmOpenWorkbook::cmdAdvancedProtocols_Click);
    connect(cmdCreateNewProtocol, &QPushButton::clicked, this,
            &frmOpenWorkbook::cmdCreateNewProtocol_Click);
    connect(cmdOpenOldWorkbook, &QPushButton::clicked, this,
            &frmOpenWorkbook::cmdOpenOldWorkbook_Click);
    connect(cmdBeacon, &QPushButton::clicked, this, &frmOpenWorkbook::cmdBeacon_Click);
    connect(cmdRequestSupport, &QPushButton::clicked, this,
            &frmOpenWorkbook::cmdRequestSupport_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmOpenWorkbook::cmdCancel_Click);
}

// ---------------------------------------------------------------- load, activation, texts

void frmOpenWorkbook::Form_Load() {
    // The order matters: translated captions change the size the layout needs, and the centring
    // below uses the size adjustSize has settled.
    PrepareTexts();
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Adding the area's origin keeps this right when the primary screen does not start at 0.
        // With a 1920 wide screen at x = 0 and a 600 wide dialog, x is 0 + (1920 - 600) / 2 = 660.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

void frmOpenWorkbook::PrepareTexts() {
    const QString folder = QLatin1Char('/') + modXlate::CompanyName + QLatin1Char('/') +
                           modXlate::ProductName + QLatin1Char('/');
    // Set ahead of the early return below, so the Beacon paths are complete even when no
    // translations are available.
    BeaconWorkingCopyTail = folder + BeaconWorkingCopyName;
    BeaconKeptCopyTail = folder + BeaconKeptCopyName;
    // A window created before the translation service has started keeps its
    // design captions.
    if (modXlate::TranslationsWorkbookName.isEmpty())
        return;
    // The reads in the loop belong to the block selected here, and EndBlock closes it; nothing may
    // leave the function in between.
    modXlate::SelectBlock(QStringLiteral("frmOpenWorkbook"));
    modXlate::InitializeBlock();
    QString text;
    for (const CaptionKey& entry : captionKeys) {
        modXlate::GetText(QLatin1String(entry.key), text);
        if (entry.stored)
            texts_.*entry.stored = text;
        if (entry.target)
            SetCaptionOf(*this, QLatin1String(entry.target), text);
    }
    modXlate::EndBlock();
}

void frmOpenWorkbook::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Form_Activate();
}

// Runs at every show event, so Excel is minimised again each time the dialog comes back. An Excel
// error is ignored, since the dialog works without this step.
void frmOpenWorkbook::Form_Activate() {
    // Before version 15 the office has one application window, which would
    // cover the dialog.
    if (!modExcel::ExcelApp)
        return;
    try {
        if (!modExcel::OneWindowPerWorkbook(modExcel::ExcelVersion()))
            modExcel::SetExcelWindowState(excel::xlMinimized);
    } catch (const excel::ExcelError&) {
    }
}

// Qt's own closing is refused because the window goes only through UnloadFromWithin, which also
// clears the shared pointer. With unloading_ set that is already under way.
void frmOpenWorkbook::closeEvent(QCloseEvent* event) {
    // The close box is Cancel.
    event->ignore();
    if (!unloading_)
        cmdCancel_Click();
}

// Escape arrives here in a QDialog. The base class is not called, as cmdCancel_Click ends the
// modal loop through done.
void frmOpenWorkbook::reject() {
    if (!unloading_)
        cmdCancel_Click();
}

// ---------------------------------------------------------------- opening

bool frmOpenWorkbook::OpenChosenWorkbook() {
    frmNewOptions& editor = frmNewOptions::Instance();
    // 1. A workbook that was open before this choice is never closed by the
    // load's refusal.
    bool openBefore = false;
    excel::Workbook book;
    try {
        // Both sides of the comparison below go through the same conversion to an absolute path,
        // so differences in notation alone do not hide a match.
        const QString wanted =
            QFileInfo(basic::PortablePath(modExcel::WorkbookPath)).absoluteFilePath();
        if (modExcel::ExcelApp) {
            excel::Workbooks books = modExcel::ExcelApp->Workbooks();
            // Excel's collections count from 1, so the last index is Count itself.
            for (long i = 1; i <= books.Count(); ++i) {
                const excel::Workbook open = books.Item(i);
                // A workbook never saved has no path and only a bare name, which would otherwise
                // be resolved against the current folder.
                if (!open.Path().isEmpty() &&
                    QFileInfo(basic::PortablePath(open.FullName())).absoluteFilePath() == wanted)
                    openBefore = true;
            }
        }
        book = modExcel::OpenWorkbook(modExcel::WorkbookPath, modExcel::OpenPlain, QString(), true);
        modExcel::ProtocolWorkbook = book;
    } catch (const excel::ExcelError& error) {
        // 2.
        defaultPointer();
        // Excel's own description explains the failure. The False returned below makes the calling
        // choice bring the dialog back.
        ui::MsgBox(error.description(), ui::vbOKOnly | ui::vbExclamation,
                   texts_.sWorkbookNotAvailable);
        return false;
    }
    // 3.
    editor.WorkbookOpenedForChoice = openBefore ? excel::Workbook() : book;
    editor.Showform();
    // The offer holds only while the editor loads; a reference kept longer could touch the
    // workbook in a later, unrelated load.
    editor.WorkbookOpenedForChoice = excel::Workbook();
    try {
        // Excel is shown only when the editor accepted the workbook, otherwise hidden. An error
        // here does not alter the result: the file was opened, so the function still returns True.
        if (modExcel::ExcelApp) {
            modExcel::ExcelApp->SetScreenUpdating(true);
            modExcel::ExcelApp->SetVisible(modExcel::WorkbookFormatOK);
        }
    } catch (const excel::ExcelError&) {
    }
    return true;
}

bool frmOpenWorkbook::ChooseAndOpenWorkbook() {
    QPointer<frmOpenWorkbook> self(this);
    // 1., 2.
    modQlon::WaitSeconds(0.5f);
    if (self)
        hide();
    // 3.
    const std::optional<QString> chosen = ui::GetOpenFileName(dlgOpen);
    // 4.
    if (!chosen) {
        // Cancelling the file dialog unloads this dialog, and the caller's ShowAgain then brings
        // up a new one, so the operator lands back at the choices. The object itself survives
        // until the event loop deletes it.
        if (self)
            cmdCancel_Click();
        return false;
    }
    // 5.
    modExcel::WorkbookPath = *chosen;
    modExcel::WorkbookName = QFileInfo(*chosen).fileName();
    // 6.
    if (modExcel::WorkbookPath.isEmpty()) {
        ui::MsgBox(QString(), ui::vbOKOnly | ui::vbExclamation, texts_.sWorkbookNameUnspecified);
        return false;
    }
    // The wait pointer stays on after return; the callers reset it through ShowAgain or
    // defaultPointer.
    hourglass();
    processEvents();
    return OpenChosenWorkbook();
}

// ---------------------------------------------------------------- the choices

void frmOpenWorkbook::cmdQuenby_Click() {
    QPointer<frmOpenWorkbook> self(this);
    QPointer<QPushButton> button(cmdQuenby);
    // 1.
    enable(button, false);
    // 2.
    prepareTemplateChoice(QStringLiteral("/Templates/Quenby"), texts_.sSelectQuenbyProtocol);
    enable(button, true);
    // 3.
    endTemplateChoice(self, ChooseAndOpenWorkbook());
}

void frmOpenWorkbook::cmdAdvancedProtocols_Click() {
    QPointer<frmOpenWorkbook> self(this);
    QPointer<QPushButton> button(cmdAdvancedProtocols);
    enable(button, false);
    prepareTemplateChoice(QStringLiteral("/Templates/Advanced"), texts_.sSelectAdvancedProtocol);
    const bool opened = ChooseAndOpenWorkbook();
    // Enabled again after the choice.
    enable(button, true);
    endTemplateChoice(self, opened);
}

void frmOpenWorkbook::prepareTemplateChoice(const QString& folder, const QString& title) {
    // The tag tells the editor what kind of workbook comes next: "New template" here and for the
    // Beacon check, "New workbook" for a saved one.
    frmNewOptions::Instance().SetTag(QStringLiteral("New template"));
    // A fresh request drops the folder, name and filter left by an earlier choice.
    dlgOpen = ui::OpenFileRequest();
    dlgOpen.initialFolder = programFolder(folder);
    modExcel::WorkbookPath.clear();
    dlgOpen.fileName = modExcel::WorkbookPath;
    dlgOpen.title = title;
    dlgOpen.filter = texts_.sBeginProtocolUsing + WorkbookFilter;
}

void frmOpenWorkbook::endTemplateChoice(const QPointer<frmOpenWorkbook>& self, bool opened) {
    // Three outcomes: not opened brings the dialog back, opened and accepted unloads it, and
    // opened with WorkbookFormatOK false takes neither branch.
    if (!opened) {
        ShowAgain();
    } else if (modExcel::WorkbookFormatOK) {
        defaultPointer();
        processEvents();
        if (self)
            self->UnloadFromWithin();
    }
}

void frmOpenWorkbook::cmdCreateNewProtocol_Click() {
    QPointer<frmOpenWorkbook> self(this);
    QPointer<QPushButton> button(cmdCreateNewProtocol);
    // 1.
    enable(button, false);
    // Cleared before the wizard runs, so a path found afterwards can only have been set during it;
    // an empty one means there is nothing to open.
    modExcel::WorkbookPath.clear();
    hide();
    // 2.
    frmProtocolCreationWizard::Instance().Showform();
    // 3.
    if (!modExcel::WorkbookPath.isEmpty()) {
        frmNewOptions& editor = frmNewOptions::Instance();
        editor.SetTag(QStringLiteral("Exit"));
        hourglass();
        processEvents();
        // Unlike the template choices, a workbook that opened but was not accepted also falls
        // through to the end and brings the dialog back.
        if (OpenChosenWorkbook() && modExcel::WorkbookFormatOK) {
            hourglass();
            // Written for the operator's own use; the program never reads it.
            const QString section =
                modXlate::RegistryKeyPath + QStringLiteral("\\TemplateOrWorkbook");
            if (modRegistry::CreateKey(modRegistry::HKEY_CURRENT_USER, section))
                modRegistry::SetValueUnderKey(modRegistry::HKEY_CURRENT_USER, section,
                                              QStringLiteral("Template"), modExcel::WorkbookPath);
            bool saveAs = false;
            // The wizard must be read before it is unloaded below, because its parameters and tag
            // go with it. A tag beginning with S in either case, such as "Save", selects saving
            // under a new name; any other applies the changes.
            if (frmProtocolCreationWizard::IsLoaded()) {
                frmProtocolCreationWizard& wizard = frmProtocolCreationWizard::Instance();
                wizard.CopyWizardParametersIntoTabBox();
                saveAs = wizard.Tag().startsWith(QLatin1Char('S'), Qt::CaseInsensitive);
            }
            frmProtocolCreationWizard::Unload();
            frmNewOptions::Instance().SetTag(QStringLiteral("Start"));
            const EditorSaving& saving = Saving();
            if (saveAs) {
                if (saving.cmdSaveProtocolAsClickByWizard)
                    saving.cmdSaveProtocolAsClickByWizard();
            } else if (saving.cmdApplyChangesClickByWizard) {
                saving.cmdApplyChangesClickByWizard();
            }
            defaultPointer();
            enable(button, true);
            if (self)
                self->UnloadFromWithin();
            return;
        }
    }
    // 4.
    defaultPointer();
    processEvents();
    frmProtocolCreationWizard::Unload();
    enable(button, true);
    ShowAgain();
}

// The key name is appended directly, so step must end with its own separator: "cannot create key:
// " gives "..., cannot create key: HKEY_CURRENT_USER\\...". The same line goes to the log and to
// the box.
void frmOpenWorkbook::oldWorkbookFailed(const QString& step) {
    const QString error = QStringLiteral("in frmOpenWorkbook:cmdOpenOldWorkbook_Click, ") + step +
                          applicationKeyName();
    modLog::LogError(error);
    ui::MsgBox(texts_.sCannotOpenOldWorkbook, ui::vbOKOnly, error);
}

void frmOpenWorkbook::cmdOpenOldWorkbook_Click() {
    QPointer<frmOpenWorkbook> self(this);
    QPointer<QPushButton> button(cmdOpenOldWorkbook);
    const std::int32_t root = modRegistry::HKEY_CURRENT_USER;
    const QString& key = modXlate::RegistryKeyPath;
    // 1.
    enable(button, false);
    frmNewOptions::Instance().SetTag(QStringLiteral("New workbook"));
    if (BeaconWorkingCopyTail.isEmpty())
        PrepareTexts();
    dlgOpen = ui::OpenFileRequest();
    // Common exit of the failing steps. It captures by reference and returns nothing, so a step
    // can leave with "return again()".
    const auto again = [&] {
        // 9.
        enable(button, true);
        defaultPointer();
        processEvents();
        ShowAgain();
    };
    // 2.
    if (!modRegistry::KeyExists(root, key) && !modRegistry::CreateKey(root, key)) {
        oldWorkbookFailed(QStringLiteral("cannot create key: "));
        return again();
    }
    // 3.
    if (!modRegistry::ValueExists(root, key, OldWorkbookValue) &&
        !modRegistry::SetValueUnderKey(root, key, OldWorkbookValue, QString())) {
        oldWorkbookFailed(QStringLiteral("cannot set value 'Old Workbook' under key: "));
        return again();
    }
    // 4.
    QVariant value;
    // A missing value was created just above, so a first run reads an empty path here, and a
    // failure means the registry itself could not be read.
    if (!modRegistry::QueryValueUnderKey(root, key, OldWorkbookValue, value)) {
        oldWorkbookFailed(QStringLiteral("cannot retrieve value 'Old Workbook' under key: "));
        return again();
    }
    modExcel::WorkbookPath = value.toString();
    // 5.
    if (modExcel::WorkbookPath.isEmpty()) {
        QString personal;
        if (!modShell::GetFolderPath(modShell::CSIDL_PERSONAL, personal)) {
            oldWorkbookFailed(QStringLiteral("cannot retrieve value 'Old Workbook' under key: "));
            return again();
        }
        // Only without a remembered workbook does the file dialog start in the operator's
        // documents folder; otherwise the remembered path is passed as the file name.
        dlgOpen.initialFolder = personal;
    }
    // 6.
    dlgOpen.fileName = modExcel::WorkbookPath;
    dlgOpen.title = texts_.sReOpenOldWorkbook;
    dlgOpen.filter = texts_.sContinueDataCollection + WorkbookFilter;
    enable(button, true);
    // 7.
    if (!ChooseAndOpenWorkbook())
        return again();
    // 8.
    if (modExcel::WorkbookFormatOK) {
        // Stored only after the editor accepted the workbook, so a refused file never replaces the
        // last good one. A failed write is just logged, as the workbook is already open and
        // usable.
        if (!modRegistry::SetValueUnderKey(root, key, OldWorkbookValue, modExcel::WorkbookPath))
            modLog::LogError(QStringLiteral("in frmOpenWorkbook:cmdOpenOldWorkbook_Click, cannot "
                                            "update value 'Old Workbook' under key: ") +
                             applicationKeyName());
        defaultPointer();
        processEvents();
        if (self)
            self->UnloadFromWithin();
    }
}

void frmOpenWorkbook::cmdBeacon_Click() {
    QPointer<frmOpenWorkbook> self(this);
    QPointer<QPushButton> button(cmdBeacon);
    // 1.
    enable(button, false);
    QString common;
    // Without the common application-data folder neither copy has a place, so the choice ends with
    // the dialog unchanged.
    if (!modShell::GetFolderPath(modShell::CSIDL_COMMON_APPDATA, common)) {
        enable(button, true);
        return;
    }
    // 2.
    if (BeaconWorkingCopyTail.isEmpty())
        PrepareTexts();
    const QString working = common + BeaconWorkingCopyTail;
    const QString kept = common + BeaconKeptCopyTail;
    const QString beaconTemplate = programFolder(QStringLiteral("/Templates/BeaconCheck.xls"));
    // OpenChosenWorkbook takes its file from here, so the working copy is always the one opened,
    // never the template or the kept copy.
    modExcel::WorkbookPath = working;
    modExcel::WorkbookName = BeaconWorkingCopyName;
    // Existence is told by a modification time.
    const auto exists = [](const QString& path) {
        return QFileInfo(path).lastModified().isValid();
    };
    // The dialog has not been hidden yet at this stage, so re-enabling the button is enough and
    // ShowAgain is not needed.
    const auto abandon = [&](const QString& error) {
        modLog::LogError(error);
        ui::MsgBox(texts_.sTemplateUnavailable, ui::vbOKOnly, texts_.sBeaconCheckAbandoned);
        enable(button, true);
    };
    // Neither call replaces an existing file.
    const auto copy = [&](const QString& destination) {
        QFile source(beaconTemplate);
        if (source.copy(destination))
            return true;
        abandon(QStringLiteral("in frmOpenWorkbook:cmdBeacon_Click, cannot copy ") +
                beaconTemplate + QStringLiteral(" into ") + destination + QStringLiteral(": ") +
                source.errorString());
        return false;
    };
    // 3.
    if (!exists(kept)) {
        // With no kept copy, an existing working copy is renamed to become it, and the next step
        // then makes a new working copy from the template. If neither exists, both are copied from
        // the template. If the kept copy exists, it is left alone and only a missing working copy
        // is made.
        if (exists(working)) {
            QFile file(working);
            if (!file.rename(kept)) {
                abandon(QStringLiteral("in frmOpenWorkbook:cmdBeacon_Click, cannot rename ") +
                        working + QStringLiteral(" as ") + kept + QStringLiteral(": ") +
                        file.errorString());
                return;
            }
        } else if (!copy(kept)) {
            return;
        }
    }
    // 4.
    if (!exists(working) && !copy(working))
        return;
    // 5.
    frmNewOptions::Instance().SetTag(QStringLiteral("New template"));
    // Hidden only now that the files are in place; from here on a failure has to go through
    // ShowAgain.
    hide();
    hourglass();
    processEvents();
    // 6.
    if (!OpenChosenWorkbook()) {
        enable(button, true);
        ShowAgain();
    } else if (modExcel::WorkbookFormatOK) {
        defaultPointer();
        processEvents();
        enable(button, true);
        if (self)
            self->UnloadFromWithin();
    }
}

void frmOpenWorkbook::cmdRequestSupport_Click() {
    // The dialog stays open behind the manual.
    MainWindow().mnuHelpSupport_Click();
}

// The Cancel button, the close box, Escape and a cancelled file dialog all meet here, so each
// unloads the dialog in the same way.
void frmOpenWorkbook::cmdCancel_Click() {
    UnloadFromWithin();
}
