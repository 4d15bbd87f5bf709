#pragma once

// A small up-down counter: two arrow buttons holding a whole-number Value
// between Min and Max, moved by Increment per press. It shows no number of
// its own; its owner mirrors the Value where the operator reads it. The
// options editor's numeric controls and hidden choice counters and the
// wizard's rows use it.
//
// Pressing the up arrow first raises UpClick, so that its owner may change
// the Increment before the step; then the Value moves by the Increment,
// stopping at Max (the down arrow likewise at Min), and ValueChanged follows
// each change of the Value, whether made by an arrow or by code.

#include <QWidget>
#include <cstdint>

class QToolButton;

class UpDownCounter : public QWidget {
    Q_OBJECT
public:
    explicit UpDownCounter(QWidget* parent = nullptr);

    std::int32_t Value() const { return value_; }
    std::int32_t Min() const { return min_; }
    std::int32_t Max() const { return max_; }
    std::int32_t Increment() const { return increment_; }

    // Sets the Value, kept within Min and Max; ValueChanged follows only
    // when the Value changes.
    void SetValue(std::int32_t value);
    // A Value outside the new limit is brought within it (ValueChanged).
    void SetMin(std::int32_t min);
    void SetMax(std::int32_t max);
    void SetIncrement(std::int32_t increment) { increment_ = increment; }

    // The arrow presses, as the operator makes them.
    void StepUp();
    void StepDown();

    QSize sizeHint() const override;

signals:
    void ValueChanged(std::int32_t value);
    // Raised before an up-arrow press moves the Value.
    void UpClick();
    // Raised before a down-arrow press moves the Value.
    void DownClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QToolButton* up_;
    QToolButton* down_;
    std::int32_t value_ = 0;
    std::int32_t min_ = 0;
    std::int32_t max_ = 10;
    std::int32_t increment_ = 1;
};
