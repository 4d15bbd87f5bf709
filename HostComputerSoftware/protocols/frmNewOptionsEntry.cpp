// The options editor's one entry: load the active workbook and show the
// window when the caller's reason asks for it.

#include "core/modExcel.h"
#include "core/modMain.h"
#include "core/modXlate.h"
#include "excel/ExcelError.h"
#include "protocols/frmNewOptions.h"
#include "protocols/frmOpenWorkbook.h"

#include <QApplication>

namespace {

const QString UtilitiesWorkbookName = QStringLiteral("MicroplateAnalysisUtilities.xls");

// The active workbook, unless it is none or one of the program's own.
excel::Workbook usableActiveWorkbook() {
    if (!modExcel::ExcelApp)
        return {};
    try {
        const excel::Workbook active = modExcel::ExcelApp->ActiveWorkbook();
        if (active.IsNothing())
            return {};
        const QString name = active.Name();
        if (name == modXlate::TranslationsWorkbookName || name == UtilitiesWorkbookName)
            return {};
        return active;
    } catch (const excel::ExcelError&) {
        return {};
    }
}

} // namespace

void frmNewOptions::Showform() {
    // 1. Without a usable workbook the start dialog offers one; its choice
    // opens a workbook and calls this entry again, which loads it.
    if (usableActiveWorkbook().IsNothing()) {
        modExcel::WorkbookFormatOK = false;
        LoadedWorkbook = excel::Workbook();
        frmNewOptions::StartCancelConfigure(QStringLiteral("Disable"));
        if (ShowStartDialog)
            ShowStartDialog();
        else
            frmOpenWorkbook::Showform();
        if (!modExcel::WorkbookFormatOK)
            return;
        // Only a load that ran to its end brings the editor up: after a
        // refused workbook the controls still hold an earlier protocol.
        if (LoadedWorkbook.IsNothing())
            return;
    } else {
        // 2.
        if (!LoadOptionsFromWorkbook())
            return;
    }
    // 3.
    if (const auto& enableOptions = MeasurementWindow().EnableOptions)
        enableOptions();
    // 4. The caller's reason.
    const QString letter = tag_.left(1).toUpper();
    if (letter == QLatin1String("S") || letter == QLatin1String("N")) {
        if (modMain::OptionValuesLegal) {
            hide();
            return;
        }
    } else if (letter != QLatin1String("O")) {
        hide();
        return;
    }
    // A protocol whose values fail the commit's checks says why first.
    ShowCheckFailure(LoadedCheckFailure);
    // 5.
    lblDefaultsWereUsed->setVisible(DefaultsWereUsed);
    lblErrorsWereFixed->setVisible(ErrorsWereFixed);
    // 6.
    SSTabAllOptions->setCurrentIndex(0);
    // 7.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    QCoreApplication::processEvents();
    // 8. Modal until Apply, Cancel or the close box hides the window.
    if (!isVisible())
        exec();
}
