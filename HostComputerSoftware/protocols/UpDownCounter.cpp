/*
 * Arrow buttons, arrow keys and the mouse wheel all lead to StepUp or StepDown, which announce the
 * press, work out the next number and pass it to SetValue. SetValue alone stores the value and
 * emits ValueChanged, and SetMin and SetMax go through it when a new limit displaces the value.
 */
#include "protocols/UpDownCounter.h"

#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

UpDownCounter::UpDownCounter(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    for (QToolButton* button : {up_, down_}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedSize(18, 12);
        layout->addWidget(button);
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, &UpDownCounter::StepUp);
    connect(down_, &QToolButton::clicked, this, &UpDownCounter::StepDown);
    // The counter is reached through the text it belongs to, not by Tab.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize UpDownCounter::sizeHint() const {
    return {18, 24};
}

void UpDownCounter::SetValue(std::int32_t value) {
    // std::clamp requires the lower limit not to exceed the upper. If Min is 5 while Max is still
    // 3, the upper limit counts as 5 and the value becomes 5.
    value = std::clamp(value, min_, std::max(min_, max_));
    if (value == value_)
        return;
    value_ = value;
    emit ValueChanged(value_);
}

void UpDownCounter::SetMin(std::int32_t min) {
    min_ = min;
    if (value_ < min_)
        SetValue(min_);
}

void UpDownCounter::SetMax(std::int32_t max) {
    max_ = max;
    if (value_ > max_)
        SetValue(max_);
}

void UpDownCounter::StepUp() {
    emit UpClick();
    // The increment is read after UpClick, so a change made by a directly connected handler counts
    // for this step. The 64-bit sum cannot overflow: 9 plus 4 with Max 10 gives 13, cut to 10.
    const std::int64_t next = std::int64_t{value_} + increment_;
    SetValue(static_cast<std::int32_t>(std::min<std::int64_t>(next, max_)));
}

void UpDownCounter::StepDown() {
    emit DownClick();
    const std::int64_t next = std::int64_t{value_} - increment_;
    SetValue(static_cast<std::int32_t>(std::max<std::int64_t>(next, min_)));
}

void UpDownCounter::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up)
        StepUp();
    else if (event->key() == Qt::Key_Down)
        StepDown();
    else
        QWidget::keyPressEvent(event);
}

void UpDownCounter::wheelEvent(QWheelEvent* event) {
    if (event->angleDelta().y() > 0)
        StepUp();
    else if (event->angleDelta().y() < 0)
        StepDown();
    // Accepted even at a limit, so that a scrolling parent does not move as well.
    event->accept();
}
