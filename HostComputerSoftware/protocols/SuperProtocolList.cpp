// The super-protocol's member list in the options editor: the four editing
// buttons, the cut buffer, the member file choice and the relative paths.

#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modRegistry.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "excel/ExcelError.h"
#include "protocols/ProtocolPaths.h"
#include "protocols/frmNewOptions.h"
#include "ui/MsgBox.h"

#include <QAbstractItemView>

namespace {

const QString OldWorkbookValue = QStringLiteral("Old Workbook");

// The larger of the two positions is the later separator; -1 when the path has neither kind.
qsizetype lastSeparator(const QString& path) {
    return std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
}

} // namespace

// In multi-selection a click toggles one item and leaves the others. Each change of the selection
// runs lstSuperProtocol_Click, which keeps the buttons in step with it.
void frmNewOptions::connectSuperProtocolList() {
    lstSuperProtocol->setSelectionMode(QAbstractItemView::MultiSelection);
    connect(lstSuperProtocol, &QListWidget::itemSelectionChanged, this,
            [this] { lstSuperProtocol_Click(); });
    connect(cmdSuperProtocolInsert, &QPushButton::clicked, this,
            &frmNewOptions::cmdSuperProtocolInsert_Click);
    connect(cmdSuperProtocolReplace, &QPushButton::clicked, this,
            &frmNewOptions::cmdSuperProtocolReplace_Click);
    connect(cmdSuperProtocolCut, &QPushButton::clicked, this,
            &frmNewOptions::cmdSuperProtocolCut_Click);
    connect(cmdSuperProtocolPaste, &QPushButton::clicked, this,
            &frmNewOptions::cmdSuperProtocolPaste_Click);
}

// Gives the folder that list entries are relative to. It is empty when no workbook is known or
// Excel raises an error, and RelativeToFolder then leaves paths absolute.
QString frmNewOptions::SuperProtocolFolder() const {
    QString path = modExcel::WorkbookPath;
    QString name = modExcel::WorkbookName;
    if (path.isEmpty() && modExcel::ExcelApp) {
        // A workbook the program did not choose itself: its own path.
        try {
            const excel::Workbook book = modExcel::ExcelApp->ActiveWorkbook();
            if (!book.IsNothing()) {
                path = book.FullName();
                name = book.Name();
            }
        } catch (const excel::ExcelError&) {
        }
    }
    return ProtocolPaths::WorkbookFolder(path, name);
}

void frmNewOptions::lstSuperProtocol_Click() {
    const int selected = static_cast<int>(lstSuperProtocol->selectedItems().size());
    // Insert and Paste need one unambiguous position, so they allow at most one selected item;
    // Replace and Cut work on any number from one up.
    cmdSuperProtocolInsert->setEnabled(selected <= 1);
    cmdSuperProtocolReplace->setEnabled(selected >= 1);
    cmdSuperProtocolCut->setEnabled(selected >= 1);
    // Reads the state just given to Insert, so this must come after it.
    cmdSuperProtocolPaste->setEnabled(!SuperProtocolCutBuffer.isEmpty() &&
                                      cmdSuperProtocolInsert->isEnabled());
    if (selected == 0) {
        lblSuperProtocolNoSuchFile->setVisible(false);
        SetBackColor(lstSuperProtocol, QColor());
        lblDefaultsWereUsed->setVisible(false);
    }
}

namespace {

// Where Insert and Paste put their items: before the current item when an
// item is selected, else at the end.
int insertionPoint(const QListWidget* list) {
    // The current row can outlast its selection in a multi-selection list, so the selection is
    // tested first; otherwise an item clicked off again would still decide the position.
    if (!list->selectedItems().isEmpty() && list->currentRow() >= 0)
        return list->currentRow();
    return list->count();
}

} // namespace

void frmNewOptions::cmdSuperProtocolInsert_Click() {
    dlgOpen.title = texts_.sChooseProtocolToAdd;
    const QString path = ChooseWorkbookFile();
    if (path.isEmpty())
        return;
    lstSuperProtocol->insertItem(insertionPoint(lstSuperProtocol), RelativeWorkbookPath(path));
}

// Goes through the selected items from the top and asks for a file for each. Cancelling one dialog
// keeps that item and moves on to the next. Each replacement takes one item out and puts one in at
// the same row, so the count read at the start stays right.
void frmNewOptions::cmdSuperProtocolReplace_Click() {
    dlgOpen.title = texts_.sChooseProtocolToReplace;
    const int count = lstSuperProtocol->count();
    for (int i = 0; i < count; ++i) {
        QListWidgetItem* item = lstSuperProtocol->item(i);
        if (!item || !item->isSelected())
            continue;
        // Brings the item to the top so that the operator can see which one the dialog is about to
        // replace.
        lstSuperProtocol->scrollToItem(item, QAbstractItemView::PositionAtTop);
        const QString path = ChooseWorkbookFile();
        if (path.isEmpty())
            continue;
        // Taking out a selected item would signal a selection change in the middle of the
        // exchange. The buttons are brought up to date once, after the loop.
        const QSignalBlocker quiet(lstSuperProtocol);
        delete lstSuperProtocol->takeItem(i);
        lstSuperProtocol->insertItem(i, RelativeWorkbookPath(path));
    }
    lstSuperProtocol_Click();
}

void frmNewOptions::cmdSuperProtocolCut_Click() {
    // A new cut replaces the earlier one; the two are not joined.
    SuperProtocolCutBuffer.clear();
    {
        const QSignalBlocker quiet(lstSuperProtocol);
        int i = 0;
        // After a removal the next item moves into row i, so i advances only past items that stay.
        // With A and B selected out of A, B, C, both are taken at row 0, then C moves i to 1 and
        // the loop ends.
        while (i < lstSuperProtocol->count()) {
            QListWidgetItem* item = lstSuperProtocol->item(i);
            if (item->isSelected()) {
                SuperProtocolCutBuffer << item->text();
                delete lstSuperProtocol->takeItem(i);
            } else {
                ++i;
            }
        }
    }
    // The signals were blocked, so the buttons are refreshed by hand; this is also where Paste
    // becomes available for the newly filled buffer.
    lstSuperProtocol_Click();
}

void frmNewOptions::cmdSuperProtocolPaste_Click() {
    // Each cut item goes back whole, commas and all.
    int position = insertionPoint(lstSuperProtocol);
    // The position is taken once and then counted up, which keeps the cut order: A and B pasted at
    // row 2 land in rows 2 and 3. The buffer is not emptied, so the same items can be pasted
    // again.
    for (const QString& item : SuperProtocolCutBuffer)
        lstSuperProtocol->insertItem(position++, item);
}

// An empty result means that the dialog was cancelled or that there was no folder to start in;
// Insert and Replace treat both as nothing chosen.
QString frmNewOptions::ChooseWorkbookFile() {
    dlgOpen.initialFolder = PathToLastFolderUsed();
    if (dlgOpen.initialFolder.isEmpty()) {
        ui::MsgBox(texts_.sNoDefaultFolderForWorkbookSelection, ui::vbOKOnly);
        return {};
    }
    dlgOpen.fileName.clear();
    dlgOpen.filter = texts_.sAnyProtocolWorkbook + QStringLiteral(" (*.xl*)");
    const std::optional<QString> chosen = ui::GetOpenFileName(dlgOpen);
    return chosen.value_or(QString());
}

// Finds the starting folder for the file dialogs from the last workbook's path in the registry. A
// missing key or value is created first, so a first run is not logged as an error. A registry
// failure is logged but does not end the search: the Personal folder is still tried, and only when
// that fails too is the result empty.
QString frmNewOptions::PathToLastFolderUsed() {
    using namespace modRegistry;
    const QString key = modXlate::RegistryKeyPath;
    QVariant value;
    QString failure;
    if (!KeyExists(HKEY_CURRENT_USER, key) && !CreateKey(HKEY_CURRENT_USER, key)) {
        failure = QStringLiteral("Cannot create key: ");
    } else {
        bool stored = true;
        if (!ValueExists(HKEY_CURRENT_USER, key, OldWorkbookValue) &&
            !SetValueUnderKey(HKEY_CURRENT_USER, key, OldWorkbookValue, QString())) {
            failure = QStringLiteral("Cannot set value 'Old Workbook' under key: ");
            stored = false;
        }
        // Skipped when the value could not be created, so that the first failure is the one
        // logged.
        if (stored && !QueryValueUnderKey(HKEY_CURRENT_USER, key, OldWorkbookValue, value))
            failure = QStringLiteral("Cannot read value 'Old Workbook' under key: ");
    }
    if (!failure.isEmpty())
        modLog::LogError(QStringLiteral("In frmNewOptions:PathToLastFolderUsed, ") + failure +
                         QStringLiteral("HKEY_CURRENT_USER\\") + key);
    // After a failure the variant is normally still unset and reads as empty text, which leads to
    // the Personal folder below. A stored C:\P\x.xls gives C:\P.
    const QString last = value.toString();
    // A value without a separator names no folder: the Personal folder is
    // offered, as for no value.
    if (const qsizetype separator = lastSeparator(last); separator >= 0)
        return last.left(separator);
    QString personal;
    if (modShell::GetFolderPath(modShell::CSIDL_PERSONAL, personal))
        return personal;
    modLog::LogError(QStringLiteral(
        "In frmNewOptions:PathToLastFolderUsed, Cannot get path for the 'Personal' folder"));
    return {};
}

QString frmNewOptions::RelativeWorkbookPath(const QString& path) const {
    return ProtocolPaths::RelativeToFolder(path, SuperProtocolFolder());
}
