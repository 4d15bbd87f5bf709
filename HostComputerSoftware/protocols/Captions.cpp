/*
 * Sorts a target by its spelling first and only then searches the window's children by object
 * name, so a text reaches one place at most.
 */
#include "protocols/Captions.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>

void SetCaptionOf(QWidget& window, const QString& target, const QString& text) {
    if (target == QLatin1String("Me")) {
        window.setWindowTitle(text);
    } else if (const qsizetype hash = target.indexOf(u'#'); hash > 0) {
        // "Tab#2" splits into box "Tab" and page 2; a page that is not a number counts as 0.
        if (auto* tabs = window.findChild<QTabWidget*>(target.left(hash)))
            tabs->setTabText(target.mid(hash + 1).toInt(), text);
    } else if (target.endsWith(QLatin1String(".ToolTipText"))) {
        // 12 is the length of ".ToolTipText".
        if (auto* control = window.findChild<QWidget*>(target.chopped(12)))
            control->setToolTip(text);
    } else if (auto* label = window.findChild<QLabel*>(target)) {
        label->setText(text);
    } else if (auto* button = window.findChild<QAbstractButton*>(target)) {
        button->setText(text);
    } else if (auto* frame = window.findChild<QGroupBox*>(target)) {
        frame->setTitle(text);
    }
}
