#include "manufacturing/TestWindow.h"

#include "core/DialogPlacement.h"
#include "core/frmMain.h"
#include "service/frmEditParameters.h"

#include <QCloseEvent>
#include <QTimer>

TestWindow::TestWindow(QWidget* owner) : QDialog(owner) {}

bool TestWindow::MayOpen(bool noneOpen, QWidget*& owner) {
    // A test's requests would take the frames of a run under way.
    if (InstrumentBusyWithRun() || !noneOpen)
        return false;
    owner = &MainWindow();
    return true;
}

void TestWindow::Run(TestWindow& window, QWidget* owner) {
    window.adjustSize();
    DialogPlacement::CentreOn(window, owner);
    window.exec();
}

void TestWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (activated_)
        return;
    activated_ = true;
    QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

void TestWindow::closeEvent(QCloseEvent* event) {
    if (closing_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    cmdCancel_Click();
}

void TestWindow::reject() {
    if (closing_)
        QDialog::reject();
    else
        cmdCancel_Click();
}
