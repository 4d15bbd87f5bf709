#pragma once

// The user's-manual window (Help > User Support): the operator confirms the
// manual found in the program's "User Support" folder, or picks another
// file, and reads it in the window. When the manual cannot be shown the
// window says why and offers its Exit button.

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

class frmUsersManual : public QDialog {
    Q_OBJECT
public:
    explicit frmUsersManual(QWidget* parent = nullptr);
    ~frmUsersManual() override;

    QTextBrowser pdfViewer;
    QFrame fraCancelMePlease;
    QPushButton cmdExit;
    QLabel lblCannotFindFile;
    QLabel lblCannotShowManual;

    // The title of the file-open dialog (key "dlgOpen.DialogTitle").
    QString dlgOpenDialogTitle;

    // The manual's folder below the program folder and the names a manual has.
    static const QString SupportFolder;
    static const QString ManualPattern;

    // The first file of the folder whose name matches the manual's pattern;
    // empty when there is none.
    static QString FindManual(const QString& folder);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Form_Load();
    void TranslateCaptions();
    // Shows the file in the browser; False when the browser cannot show it.
    bool Navigate(const QString& fileName);
};
