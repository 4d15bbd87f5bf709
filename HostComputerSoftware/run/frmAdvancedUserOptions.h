#pragma once

// The Excel-access option: whether the operator may work in the office while
// a run writes into the workbook. Shown modally from the Tools menu; its
// close box only hides it, so the choice lives until the program ends. The
// choice is not stored: every start begins locked out.

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <array>

class frmAdvancedUserOptions : public QDialog {
    Q_OBJECT
public:
    static frmAdvancedUserOptions& Instance();
    static bool IsLoaded();
    static void Unload();

    QGroupBox* fraUserAccessToExcelDuringRun;
    QLabel* lblUserAccessToExcelDuringRun;
    // 0: the operator is locked out of the office during a run (the initial
    // choice); 1: access is enabled.
    std::array<QRadioButton*, 2> optUserAccessToExcelDuringRun;

    // True when the operator is locked out during runs.
    bool UserLockedOut() const { return optUserAccessToExcelDuringRun[0]->isChecked(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit frmAdvancedUserOptions(QWidget* parent = nullptr);
    void TranslateCaptions();
};
