#include "core/OperatorDialog.h"

#include "ui/WindowPlacement.h"

#include <QCloseEvent>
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
    if (isVisible())
        ui::KeepOnScreen(*this);
}

void OperatorDialog::reject() {
    if (closing_)
        QDialog::reject();
    else
        cmdCancel_Click();
}
