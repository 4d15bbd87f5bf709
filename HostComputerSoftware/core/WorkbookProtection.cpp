/*
 * Answers the office's before-close and before-save events by comparing the workbook concerned
 * with the references held in modExcel. SetApp connects both signals to the handlers, which set
 * Cancel to refuse and otherwise leave it as it came. A permission must be in
 * modExcel::CloseSavePermission before the operation it is meant for starts; the handler that uses
 * it resets it. Refusals go through explainLater, which shows the text from the event loop.
 */
#include "core/WorkbookProtection.h"

#include "core/modExcel.h"
#include "core/modXlate.h"
#include "excel/Application.h"
#include "excel/Constants.h"
#include "ui/MsgBox.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

// An empty reference never matches, so once a workbook has been let go its slot guards nothing.
bool is(const excel::Workbook& reference, const excel::Workbook& workbook) {
    return !reference.IsNothing() && reference == workbook;
}

} // namespace

// The texts are read while their block is selected. The utilities reference is left alone:
// start-up fills it before creating this object.
WorkbookProtection::WorkbookProtection() {
    modXlate::SelectBlock(QStringLiteral("clsWorkbookProtection"));
    modXlate::InitializeBlock();
    modXlate::GetText(QStringLiteral("sLuminometerRequiresWorkbook"), sLuminometerRequiresWorkbook);
    modXlate::GetText(QStringLiteral("sExitExcelByExitingOurGUI"), sExitExcelByExitingOurGUI);
    modXlate::GetText(QStringLiteral("sDoNotCloseWorkbook"), sDoNotCloseWorkbook);
    modXlate::GetText(QStringLiteral("sDoNotRenameWorkbook"), sDoNotRenameWorkbook);
    modXlate::GetText(QStringLiteral("sToCloseItPleaseUse"), sToCloseItPleaseUse);
    modXlate::GetText(QStringLiteral("sDoNotCloseDirectly"), sDoNotCloseDirectly);
    modXlate::GetText(QStringLiteral("sToSaveUnderNewName"), sToSaveUnderNewName);
    modXlate::GetText(QStringLiteral("sDoNotSaveAsDirectly"), sDoNotSaveAsDirectly);
    modXlate::EndBlock();
    modExcel::ProtocolWorkbook = excel::Workbook();
    modExcel::SubProtocolWorkbook = excel::Workbook();
}

WorkbookProtection::~WorkbookProtection() {
    SetApp(nullptr);
    modExcel::ProtocolWorkbook = excel::Workbook();
    modExcel::SubProtocolWorkbook = excel::Workbook();
}

void WorkbookProtection::SetApp(excel::Application* app) {
    // Dropping the old connections keeps one handler call per event, even when the same
    // application is set again. With two, the first would spend PermitNextSaveAs and the second,
    // finding PermitNothing, would cancel the permitted save.
    if (m_app)
        disconnect(m_app, nullptr, this, nullptr);
    m_app = app;
    if (!app)
        return;
    // Direct connections: the layer emits on the GUI thread and waits for the
    // answer in Cancel.
    connect(app, &excel::Application::WorkbookBeforeClose, this,
            [this](excel::Workbook Wb, bool& Cancel) { App_WorkbookBeforeClose(Wb, Cancel); }, Qt::DirectConnection);
    connect(app, &excel::Application::WorkbookBeforeSave, this,
            [this](excel::Workbook Wb, bool SaveAsUI, bool& Cancel) { App_WorkbookBeforeSave(Wb, SaveAsUI, Cancel); },
            Qt::DirectConnection);
}

// The decisions use the program's own state only: the office waits for the
// answer and takes no calls meanwhile.
void WorkbookProtection::App_WorkbookBeforeClose(const excel::Workbook& Wb, bool& Cancel) {
    if (!modExcel::ExcelApp)
        return;
    if (is(modExcel::TranslationsWorkbook, Wb) || is(modExcel::UtilitiesWorkbook, Wb)) {
        if (modExcel::CloseSavePermission == modExcel::PermitNextClose) {
            modExcel::CloseSavePermission = modExcel::PermitNothing;
            if (is(modExcel::TranslationsWorkbook, Wb))
                modExcel::TranslationsWorkbook = excel::Workbook();
            else
                modExcel::UtilitiesWorkbook = excel::Workbook();
            return;
        }
        Cancel = true;
        explainLater(sLuminometerRequiresWorkbook + QStringLiteral("\r\n") + sExitExcelByExitingOurGUI,
                     sDoNotCloseWorkbook);
        return;
    }
    // Points at the modExcel reference itself, so that a permitted close empties the right one of
    // the two.
    excel::Workbook* guarded = nullptr;
    if (is(modExcel::ProtocolWorkbook, Wb))
        guarded = &modExcel::ProtocolWorkbook;
    else if (is(modExcel::SubProtocolWorkbook, Wb))
        guarded = &modExcel::SubProtocolWorkbook;
    if (!guarded)
        return; // any other workbook closes freely; the flag stays
    if (modExcel::CloseSavePermission == modExcel::PermitNextClose) {
        modExcel::CloseSavePermission = modExcel::PermitNothing;
        *guarded = excel::Workbook();
        return;
    }
    Cancel = true;
    explainLater(sToCloseItPleaseUse, sDoNotCloseDirectly);
}

void WorkbookProtection::App_WorkbookBeforeSave(const excel::Workbook& Wb, bool SaveAsUI, bool& Cancel) {
    if (!SaveAsUI || !modExcel::ExcelApp)
        return;
    // The flag is not consulted for these two: a waiting permission neither lets them through nor
    // is spent.
    if (is(modExcel::TranslationsWorkbook, Wb) || is(modExcel::UtilitiesWorkbook, Wb)) {
        Cancel = true;
        explainLater(sLuminometerRequiresWorkbook, sDoNotRenameWorkbook);
        return;
    }
    if (is(modExcel::ProtocolWorkbook, Wb)) {
        if (modExcel::CloseSavePermission == modExcel::PermitNextSaveAs) {
            // Spent before the save itself runs. Unlike after a close, the reference is kept,
            // since the workbook stays open.
            modExcel::CloseSavePermission = modExcel::PermitNothing;
            return;
        }
        Cancel = true;
        explainLater(sToSaveUnderNewName, sDoNotSaveAsDirectly);
    }
}

void WorkbookProtection::explainLater(const QString& prompt, const QString& title) {
    // The texts are captured by value because the caller's strings may be temporaries, like the
    // joined prompt of a refused close. With this object as context, the call is dropped if the
    // object is destroyed first.
    QTimer::singleShot(0, this, [prompt, title] {
        // The state to return to when the office's own cannot be read.
        int formerState = excel::xlNormal;
        try {
            if (modExcel::ExcelApp)
                formerState = modExcel::ExcelApp->WindowState();
            modExcel::SetExcelWindowState(excel::xlMinimized);
        } catch (const excel::ExcelError&) {
        }
        QCoreApplication::processEvents();
        ui::MsgBox(prompt, ui::vbOKOnly, title);
        try {
            modExcel::SetExcelWindowState(static_cast<std::int16_t>(formerState));
        } catch (const excel::ExcelError&) {
        }
    });
}
