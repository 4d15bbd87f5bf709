#pragma once

// The operator at a modal window of the manufacturing tests: each step waits
// until its condition holds and then acts. Looked at every few milliseconds,
// which reaches the window while its requests wait on the line.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

template <typename Window> class WindowOperator : public QObject {
public:
    using Condition = std::function<bool(Window&)>;
    using Action = std::function<void(Window&)>;

    WindowOperator() {
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(5);
    }
    WindowOperator& when(Condition condition, Action action) {
        steps_.push_back({std::move(condition), std::move(action)});
        return *this;
    }
    // As soon as the window is there.
    WindowOperator& now(Action action) {
        return when([](Window&) { return true; }, std::move(action));
    }
    // Runs at every look, whatever the steps.
    void watch(Action action) { watch_ = std::move(action); }
    std::size_t done() const { return next_; }
    std::size_t steps() const { return steps_.size(); }

    // Clicks the button once this look is over: a handler that waits (a scan,
    // a recording) must not hold up the operator's next looks.
    static void Click(QPushButton& button) { QTimer::singleShot(0, &button, &QPushButton::click); }

    // Types the text into the box and presses Enter there.
    static void Type(QLineEdit& box, const QString& text) {
        box.setText(text);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(&box, &press);
    }

private:
    void tick() {
        Window* w = Window::Current();
        if (w && watch_)
            watch_(*w);
        // One step a look: each acts on the window as its previous step left it.
        if (w && next_ < steps_.size() && steps_[next_].first(*w)) {
            ++next_;
            steps_[next_ - 1].second(*w);
        }
    }
    QTimer timer_;
    std::vector<std::pair<Condition, Action>> steps_;
    std::size_t next_ = 0;
    Action watch_;
};
