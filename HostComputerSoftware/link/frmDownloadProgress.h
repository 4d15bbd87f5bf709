#pragma once

// The window that shows how far a download has come. The operator cannot
// close it: a half-written firmware or softlogic image leaves the instrument
// unusable until it is downloaded again, so the download always runs to its
// end. It blocks the program's other windows while it is up, so that no menu
// entry and no close of the main window can take the port from under the
// download; the download itself keeps running in the receivers' event loop.

#include <QDialog>
#include <QProgressBar>

class frmDownloadProgress : public QDialog {
    Q_OBJECT
public:
    explicit frmDownloadProgress(QWidget* parent = nullptr);
    ~frmDownloadProgress() override;

    // The download's window while one runs; nullptr otherwise.
    static frmDownloadProgress* Current();

    QProgressBar prgPercentLoaded;

    // Sets the bar, 0 to 100.
    void SetPercent(int percent);
    // Closes the window from the program (the end of the download).
    void Unload();

    // Texts of block "frmDownloadProgress".
    QString sAbortingDownload, sWhyNoCancel, sPleaseSitBack, sCancellationRefused;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void TranslateCaptions();
    void RefuseCancellation();
    bool closingFromCode_ = false;
};
