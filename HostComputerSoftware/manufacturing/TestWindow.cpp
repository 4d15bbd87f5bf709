#include "manufacturing/TestWindow.h"

#include "core/DialogPlacement.h"
#include "core/frmMain.h"
#include "service/frmEditParameters.h"

TestWindow::TestWindow(QWidget* owner) : OperatorDialog(owner) {}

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
