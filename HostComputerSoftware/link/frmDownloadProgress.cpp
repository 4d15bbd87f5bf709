/*
 * Shows a progress bar during a download and turns away attempts by the user to close it. The
 * constructor registers the window so that Current() can find it, SetPercent() moves the bar, and
 * Unload() closes the window from code. A single flag, set by Unload(), decides in closeEvent()
 * and reject() whether a close goes through or is answered with the refusal message.
 */
#include "link/frmDownloadProgress.h"

#include "core/modXlate.h"
#include "ui/MsgBox.h"

#include <QCloseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Becomes null when the window is destroyed, not when it is merely closed. If a second window is
// created, it takes the place of the first.
QPointer<frmDownloadProgress>& current() {
    static QPointer<frmDownloadProgress> window;
    return window;
}

} // namespace

frmDownloadProgress::frmDownloadProgress(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmDownloadProgress"));
    setWindowTitle(QStringLiteral("Download in progress"));
    setWindowModality(Qt::ApplicationModal);
    prgPercentLoaded.setObjectName(QStringLiteral("prgPercentLoaded"));
    prgPercentLoaded.setRange(0, 100);
    prgPercentLoaded.setValue(0);
    prgPercentLoaded.setToolTip(QStringLiteral("We'll be done soon.  This tells you how soon..."));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(&prgPercentLoaded);
    setMinimumWidth(360);
    TranslateCaptions();
    current() = this;
}

frmDownloadProgress::~frmDownloadProgress() {
    // The bar is a member: take it out of the layout before it goes.
    prgPercentLoaded.setParent(nullptr);
}

frmDownloadProgress* frmDownloadProgress::Current() {
    return current().data();
}

void frmDownloadProgress::TranslateCaptions() {
    modXlate::SelectBlock(QStringLiteral("frmDownloadProgress"));
    modXlate::InitializeBlock();
    QString caption;
    modXlate::GetText(QStringLiteral("Me.Caption"), caption);
    setWindowTitle(caption);
    modXlate::GetText(QStringLiteral("sAbortingDownload"), sAbortingDownload);
    modXlate::GetText(QStringLiteral("sWhyNoCancel"), sWhyNoCancel);
    modXlate::GetText(QStringLiteral("sPleaseSitBack"), sPleaseSitBack);
    modXlate::GetText(QStringLiteral("sCancellationRefused"), sCancellationRefused);
    modXlate::EndBlock();
}

void frmDownloadProgress::SetPercent(int percent) {
    // QProgressBar ignores values outside its range, so without the clamp the bar would stand
    // still; 130 is shown as 100.
    prgPercentLoaded.setValue(std::clamp(percent, 0, 100));
}

void frmDownloadProgress::Unload() {
    // Must precede close(), which calls closeEvent() at once and would otherwise meet the refusal.
    // The flag is not reset, so the window stays closable afterwards.
    closingFromCode_ = true;
    close();
}

void frmDownloadProgress::RefuseCancellation() {
    ui::MsgBox(sAbortingDownload + QStringLiteral("\r\n") + sWhyNoCancel + QStringLiteral("\r\n") +
                   sPleaseSitBack,
               ui::vbExclamation, sCancellationRefused);
}

void frmDownloadProgress::closeEvent(QCloseEvent* event) {
    if (closingFromCode_) {
        event->accept();
        return;
    }
    event->ignore();
    RefuseCancellation();
}

// Escape asks the dialog to cancel: refused like the close box.
void frmDownloadProgress::reject() {
    if (closingFromCode_) {
        QDialog::reject();
        return;
    }
    RefuseCancellation();
}
