#pragma once

// Centring the photomultiplier over a well: with a steady light-source plate
// in the tray, the window moves the read head and the tray by rewriting their
// axis calibrations (parameters 14 and 15), measures the chosen well along
// lines and then over a square grid around the best point, logs every grid
// reading in the log workbook CenterOpticsOverWell.xls and proposes the
// brightest point. OK installs it; QUIT keeps the old offsets. Whatever ends
// the window, the instrument gets its initial (or installed) offsets back: it
// never keeps a grid point.
//
// The log workbook is a working copy in the data folder's EventLogs; with a
// final-test results folder configured, the window starts from the newest
// numbered copy there and QUIT adds the next one, which the final test reads.
//
// The program has one such window at a time: Instance() loads it, Unload()
// closes and forgets it.

#include "core/LoadedWindow.h"
#include "excel/Workbook.h"
#include "protocols/UpDownCounter.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QVariant>
#include <array>
#include <cstdint>

class frmCenterOpticsOverWell : public QDialog, public LoadedWindow<frmCenterOpticsOverWell> {
    Q_OBJECT
    friend class LoadedWindow<frmCenterOpticsOverWell>;

public:
    // Tools > Center Optics Over Well and the final test: the window, modal;
    // returns when it has closed. Refused while a run is in progress.
    static void Showform();

    // ---- controls
    QGroupBox fraSetup;
    QLabel lblTestHeader;
    QLabel lblTestMethodology;
    QLabel lblTestInitiation;
    QLabel lblWellPosition;
    QLabel lblLegendRow;
    QLabel lblLegendColumn;
    QLabel lblRow;
    UpDownCounter updRow;
    QLabel lblHiddenRow;
    QLabel lblColumn;
    UpDownCounter updColumn;
    QGroupBox fraModeOfSampling;
    QLabel lblLegendModeOfSampling;
    static constexpr int ModeCount = 3;
    std::array<QRadioButton*, ModeCount> optModeOfSampling{};
    QPushButton cmdBegin;
    QGroupBox fraInProgress;
    QLabel lblSampling;
    QProgressBar prgSampling;
    QGroupBox fraSuccess;
    QLabel lblSuccess;
    QPushButton cmdInstall;
    QGroupBox fraFailure;
    QLabel lblFailure;
    QLabel lblReasonForFailure;
    QPushButton cmdQuit;
    QPushButton cmdAbort;

    // ---- window state
    // The final-test results folder, or empty.
    QString ResultsFolder;
    // Consecutive numbered copies found in the results folder at opening.
    std::int16_t CopyCount = 0;
    QString WorkingCopyPath;
    // The log workbook this window opened: every read, write, save and the
    // close go to it, whichever workbook the office holds active.
    excel::Workbook LogWorkbook;
    bool WorkbookOpen = false;
    // Parameters 14 and 15 as read when the scan began (0: not read).
    std::int32_t InitialHead = 0;
    std::int32_t InitialTray = 0;
    std::int32_t BestHead = 0;
    std::int32_t BestTray = 0;
    // Row letter and column number, the column not zero-padded ("D6").
    QString SelectedWell;
    // Set by Cancel during a scan; looked at after every reading.
    bool AbortFlag = false;

    // ---- handlers and routines
    void Form_Activate();
    void updRow_Change();
    void cmdBegin_Click();
    // One line scan along the tray (isTray) or head axis around centre; moves
    // centre to the brightest point and says whether that point lies inside
    // the line, far enough from its ends.
    bool Better1DimCenter(bool isTray, std::int32_t& centre, std::int16_t step,
                          std::int16_t points);
    // One measurement of the selected well: an empty text, or the text of
    // what went wrong.
    QString ReadWell(double& reading);
    void cmdInstall_Click();
    void cmdQuit_Click();
    void cmdAbort_Click();
    void RestoreInitialCalibration();
    void SaveLogWorkbook();
    void CloseAndUnload();

    // The index of the chosen sampling mode (0 counts, 1 automatic, 2 current).
    int ChosenMode() const;
    // The recipe text of a sampling mode.
    static QString RecipeOfMode(int mode);

    // The program folder's template of the log workbook.
    static QString TemplatePath();
    // How long ReadWell waits for each report of the instrument.
    static constexpr double ReportWaitSeconds = 30.0;

    // The texts of the window.
    static const QString sFailureBrightened;
    static const QString sFailureDimmed;
    static const QString sFailureTooDim;
    static const QString sNoReading;
    static const QString sNoReport;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    frmCenterOpticsOverWell();
    ~frmCenterOpticsOverWell() override;
    void Form_Load();
    bool OpenLogWorkbook();
    void FailureExit();
    void ShowFailure(const QString& reason);
    // False once the operator cancelled at the open lid, the lid could not
    // be read (after its box) or the instrument was not connected again.
    bool LidIsClosed(int& checkpoint);
    void CopyToResultsFolder(bool closed);
    void EndExcelBusy();
    // The log workbook on the screen for the scan: its window normal, beside
    // this window and clear of it; the office shown when it was hidden.
    void ShowLogWorkbook();
    // After the log workbook closed: the office minimized, and hidden again
    // when the scan showed it.
    void LeaveOffice();

    // The named cells of the log workbook, through its handle.
    excel::Range NamedCell(const QString& name) const;
    QVariant ReadNamed(const QString& name) const;
    void WriteNamed(const QString& name, const QVariant& value) const;
    void DefineNamed(const QString& name, const excel::Range& cell) const;
    std::int16_t ReadNamedInteger(const QString& name) const;

    bool activated_ = false;
    // The office's busy state, begun by the grid while access is enabled.
    bool excelBusy_ = false;
    // The scan showed the office, hidden before it.
    bool officeShown_ = false;
};
