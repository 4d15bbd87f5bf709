/*
 * Keeps a set of radio buttons and a hidden counter in step through one signal. An operator's
 * click and Select both emit Click, and the counter takes its value from that signal.
 */
#include "protocols/ChoiceGroup.h"

#include <QVBoxLayout>

ChoiceGroup::ChoiceGroup(const ProtocolFormat::ChoiceDesign& design, QWidget* parent)
    : QObject(parent), name_(QString::fromLatin1(design.name)) {
    fra = new QGroupBox(QString::fromLatin1(design.frameCaption), parent);
    fra->setObjectName(QStringLiteral("fra") + name_);
    auto* layout = new QVBoxLayout(fra);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    for (const ProtocolFormat::ChoiceOption& option : design.options) {
        auto* button = new QRadioButton(QString::fromLatin1(option.caption), fra);
        button->setObjectName(QStringLiteral("opt%1%2").arg(name_).arg(option.index));
        layout->addWidget(button);
        options_[option.index] = button;
        const std::int32_t index = option.index;
        // Uses clicked, which setChecked does not raise; otherwise Select would emit Click twice.
        connect(button, &QRadioButton::clicked, this, [this, index] { emit Click(index); });
    }
    upd = new UpDownCounter(fra);
    upd->setObjectName(QStringLiteral("upd") + name_);
    upd->setVisible(false);
    upd->SetMin(design.min);
    upd->SetMax(design.max);
    upd->SetValue(design.value);
    upd->SetIncrement(1);
    // The starting button is checked without a Click, as the counter already holds the design
    // value.
    if (QRadioButton* button = opt(design.value))
        button->setChecked(true);
    // Connected before any outside handler can be, so the counter already holds the new code when
    // those run.
    connect(this, &ChoiceGroup::Click, upd, &UpDownCounter::SetValue);
}

QRadioButton* ChoiceGroup::opt(std::int32_t index) const {
    const auto it = options_.find(index);
    return it == options_.end() ? nullptr : it->second;
}

std::int32_t ChoiceGroup::Checked() const {
    for (const auto& [index, button] : options_)
        if (button->isChecked())
            return index;
    return -1;
}

void ChoiceGroup::uncheckAll() {
    for (const auto& [index, button] : options_) {
        // Exclusive buttons cannot be unchecked one by one.
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
}

void ChoiceGroup::Select(std::int32_t index) {
    QRadioButton* button = opt(index);
    if (!button) {
        // The counter keeps its value here, since no Click is emitted.
        uncheckAll();
        return;
    }
    button->setChecked(true);
    emit Click(index);
}
