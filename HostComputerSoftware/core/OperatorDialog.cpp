#include "core/OperatorDialog.h"

#include "ui/WindowPlacement.h"

#include <QCloseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QTimer>

OperatorDialog::OperatorDialog(QWidget* owner) : QDialog(owner) {}

void OperatorDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (activated_)
        return;
    activated_ = true;
    QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

void OperatorDialog::closeEvent(QCloseEvent* event) {
    if (closing_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    cmdCancel_Click();
}

void OperatorDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (!isVisible())
        return;
    resized_ = true;
    ui::KeepOnScreen(*this);
}

// The window system's answer to a resize may move the window (a busy
// display answers from a place the toolkit had not caught up with yet): the
// frame goes back on the screen then too. Moves of the operator's own are
// left alone.
void OperatorDialog::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (!resized_ || !isVisible())
        return;
    resized_ = false;
    ui::KeepOnScreen(*this);
}

void OperatorDialog::reject() {
    if (closing_)
        QDialog::reject();
    else
        cmdCancel_Click();
}
