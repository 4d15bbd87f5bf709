#pragma once

// Keeps the program's own workbooks open in the office the operator also
// works in: the translations and utilities workbooks for the whole session,
// the protocol workbook of the coming run and, during a super-protocol, the
// current sub-protocol's workbook. The operator's attempts to close them, or
// to save them under another name, are refused and explained, unless the
// program announced that very operation through the one-shot permission flag
// (modExcel::CloseSavePermission).

#include "excel/Application.h"
#include "excel/Workbook.h"

#include <QObject>
#include <QPointer>
#include <QString>


class WorkbookProtection : public QObject {
    Q_OBJECT

public:
    // Loads the eight texts of block "clsWorkbookProtection" (the translation
    // service must be running) and forgets the protocol and sub-protocol
    // workbooks.
    WorkbookProtection();
    ~WorkbookProtection() override;

    // The application whose workbook events are handled; nullptr detaches.
    void SetApp(excel::Application* app);
    excel::Application* App() const { return m_app; }

    // The office's events (public so that tests may raise them directly).
    void App_WorkbookBeforeClose(const excel::Workbook& Wb, bool& Cancel);
    void App_WorkbookBeforeSave(const excel::Workbook& Wb, bool SaveAsUI, bool& Cancel);

private:
    // Explains a refusal: the office is minimised while the box is shown and
    // then returned to its former state. Runs after the event has been
    // answered, since the office waits for that answer.
    void explainLater(const QString& prompt, const QString& title);

    QPointer<excel::Application> m_app;
    QString sLuminometerRequiresWorkbook;
    QString sExitExcelByExitingOurGUI;
    QString sDoNotCloseWorkbook;
    QString sDoNotRenameWorkbook;
    QString sToCloseItPleaseUse;
    QString sDoNotCloseDirectly;
    QString sToSaveUnderNewName;
    QString sDoNotSaveAsDirectly;
};
