// Saving the protocol workbook under a new name, as a workbook or as a
// template, and saving a copy of the active workbook: the save dialog, the
// members of a super-protocol made absolute when the folder changes, the
// workbook remembered as the one used last, and the save itself.

#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modRegistry.h"
#include "core/modXlate.h"
#include "excel/Constants.h"
#include "excel/ExcelError.h"
#include "excel/Names.h"
#include "protocols/ProtocolPaths.h"
#include "protocols/frmNewOptions.h"
#include "ui/MsgBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

const QString UtilitiesWorkbookName = QStringLiteral("MicroplateAnalysisUtilities.xls");

// A folder as compared: either separator, no trailing one.
QString comparable(QString folder) {
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

bool isRelative(const QString& member) {
    return member.startsWith(QLatin1String("..\\")) || member.startsWith(QLatin1String("../")) ||
           member.startsWith(QLatin1String(".\\")) || member.startsWith(QLatin1String("./"));
}

// Another open workbook that is the file `path` (the office cannot save one
// workbook over another that is open); empty when there is none.
QString openElsewhere(const excel::Workbook& book, const QString& path) {
    const QString wanted = QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath();
    excel::Workbooks books = modExcel::ExcelApp->Workbooks();
    const long count = books.Count();
    for (long i = 1; i <= count; ++i) {
        const excel::Workbook other = books.Item(i);
        if (other == book)
            continue;
        const QString full = other.FullName();
        if (!other.Path().isEmpty() &&
            QFileInfo(QDir::fromNativeSeparators(full)).absoluteFilePath() == wanted)
            return other.Name();
    }
    return {};
}

} // namespace

void frmNewOptions::SaveProtocolAs() {
    dlgSaveAs.defaultExtension = QStringLiteral("xlt");
    dlgSaveAs.title = texts_.SaveProtocolAs_DialogTitle;
    dlgSaveAs.filter = texts_.sSaveProtocolAsTemplate + QStringLiteral(" (*.xlt)|*.xlt") +
                       QStringLiteral("|") + texts_.sSaveAsTemplateOrWorkbook +
                       QStringLiteral(" (*.xl*)|*.xl*");
    SaveActiveWorkbook(QStringLiteral("As"));
}

void frmNewOptions::SaveCopyAs() {
    dlgSaveAs.defaultExtension = QStringLiteral("xls");
    dlgSaveAs.title = texts_.SaveAs_DialogTitle;
    dlgSaveAs.filter = texts_.SaveAs_Filter + QStringLiteral(" (*.xls)|*.xls");
    SaveActiveWorkbook(QStringLiteral("Copy"));
}

void frmNewOptions::SaveActiveWorkbook(const QString& mode) {
    const bool copy = mode.left(1).compare(QLatin1String("C"), Qt::CaseInsensitive) == 0;

    // 1. Not the program's own workbooks.
    excel::Workbook book;
    QString activeName;
    try {
        if (!modExcel::ExcelApp)
            return;
        book = modExcel::ExcelApp->ActiveWorkbook();
        if (book.IsNothing())
            return;
        activeName = book.Name();
    } catch (const excel::ExcelError&) {
        return;
    }
    if (activeName == UtilitiesWorkbookName || activeName == modXlate::TranslationsWorkbookName)
        return;

    // 2.
    dlgSaveAs.initialFolder = PathToLastFolderUsed();
    if (dlgSaveAs.initialFolder.isEmpty()) {
        ui::MsgBox(texts_.sNoDefaultFolderForWorkbookSaving, ui::vbOKOnly);
        return;
    }

    // 3. The operator's choice; the dialog asks before replacing a file.
    dlgSaveAs.fileName.clear();
    dlgSaveAs.overwritePrompt = true;
    const std::optional<QString> chosen = ui::GetSaveFileName(dlgSaveAs);
    if (!chosen || chosen->isEmpty())
        return;
    const QString path = *chosen;
    dlgSaveAs.fileName = path;
    const QString title = QFileInfo(QDir::fromNativeSeparators(path)).fileName();

    // 4. A super-protocol's relative members keep naming the same files from
    // the new folder: they become absolute. The copy rewrites the names of
    // the workbook it copies (the list is the loaded protocol's).
    // A workbook without the two names (not a protocol workbook) has no
    // members.
    const QString pre = QLatin1String(ProtocolFormat::PreInjectionMeasurement1DwellTime);
    const QString volume = QLatin1String(ProtocolFormat::VolumeOfReagent1Injection);
    if (modExcel::NamedVariableExists(pre) && modExcel::NamedVariableExists(volume) &&
        modExcel::ReadsAsZero(modExcel::ReadNamedVariable(pre)) &&
        modExcel::ReadsAsZero(modExcel::ReadNamedVariable(volume))) {
        const QString newFolder = ProtocolPaths::WorkbookFolder(path, title);
        const bool loaded = book == LoadedWorkbook;
        const QString oldFolder =
            loaded || modExcel::WorkbookPath.isEmpty()
                ? ProtocolPaths::WorkbookFolder(modExcel::WorkbookPath, modExcel::WorkbookName)
                : ProtocolPaths::WorkbookFolder(book.FullName(), activeName);
        if (comparable(newFolder) != comparable(oldFolder)) {
            QStringList members;
            if (copy) {
                for (int n = 1; modExcel::NamedVariableExists(ProtocolFormat::SubProtocolName(n));
                     ++n)
                    members.append(modExcel::DefaultText(
                        modExcel::ReadNamedVariable(ProtocolFormat::SubProtocolName(n))));
            } else {
                for (int i = 0; i < lstSuperProtocol->count(); ++i)
                    members.append(lstSuperProtocol->item(i)->text());
            }
            for (int i = 0; i < members.size(); ++i) {
                const QString& item = members.at(i);
                QString rewritten = item;
                if (isRelative(item)) {
                    rewritten = ProtocolPaths::ResolveMemberPath(item, oldFolder);
                    modExcel::DefineNamedExpression(ProtocolFormat::SubProtocolName(i + 1),
                                                    QLatin1Char('"') + rewritten +
                                                        QLatin1Char('"'));
                }
                if (!copy)
                    lstSuperProtocol->item(i)->setText(rewritten);
            }
        }
    }

    // 5. Remembered as the workbook used last, also when the save fails.
    if (!modRegistry::SetValueUnderKey(modRegistry::HKEY_CURRENT_USER, modXlate::RegistryKeyPath,
                                       QStringLiteral("Old Workbook"), path))
        modLog::LogError(
            QStringLiteral("Cannot save filename of old workbook under HKEY_CURRENT_USER\\") +
            modXlate::RegistryKeyPath);

    // 6. The save.
    QString failure;
    try {
        const QString other = openElsewhere(book, path);
        if (!other.isEmpty()) {
            failure = QStringLiteral("the file is open as workbook ") + other;
        } else if (copy) {
            book.SaveCopyAs(path);
        } else {
            modExcel::CloseSavePermission = modExcel::PermitNextSaveAs;
            const bool template_ = path.right(1).toUpper() == QLatin1String("T");
            const bool saved = template_ ? book.SaveAs(path, excel::xlTemplate) : book.SaveAs(path);
            if (!saved)
                failure = QStringLiteral("the save was refused");
        }
    } catch (const excel::ExcelError& error) {
        failure = error.description();
        if (failure.isEmpty())
            failure = QStringLiteral("Excel error ") + QString::number(error.number());
    }
    // The permission was for this Save As only; unused, it would let the
    // operator's next Save As of the protocol pass.
    if (!copy)
        modExcel::CloseSavePermission = modExcel::PermitNothing;

    // 7.
    QCoreApplication::processEvents();

    if (failure.isEmpty()) {
        // 8.
        if (copy) {
            modLog::LogEntry(QStringLiteral("Saved a copy as: ") + path);
        } else {
            modExcel::WorkbookPath = path;
            modExcel::WorkbookName = title;
            if (book == LoadedWorkbook) {
                LoadedWorkbookPath = path;
                LoadedWorkbookName = title;
            }
            modLog::LogEntry(QStringLiteral("Saved as: ") + path);
        }
        try {
            book.SetSaved(true);
        } catch (const excel::ExcelError&) {
        }
        return;
    }
    // 9.
    modLog::LogError(
        (copy ? QStringLiteral("Cannot save a copy as: ") : QStringLiteral("Cannot save as: ")) +
        path + QStringLiteral("; ") + failure);
    ui::MsgBox(texts_.sNotSaved, ui::vbOKOnly, texts_.sError);
}
