#pragma once

// What the manufacturing tests' windows share besides an operator dialog's
// ways in and out: shown modally, centred on the main window, one at a time.

#include "core/OperatorDialog.h"

#include <QPointer>

class TestWindow : public OperatorDialog {
    Q_OBJECT
protected:
    explicit TestWindow(QWidget* owner);

    // Makes the window with `make` (given the main window as owner), shows
    // it modally and deletes it when it has closed; nothing while a run is in
    // progress or `current` is already open.
    template <class Window, class Make>
    static void ShowModal(QPointer<Window>& current, Make make) {
        QWidget* owner = nullptr;
        if (!MayOpen(current.isNull(), owner))
            return;
        Window* window = make(owner);
        current = window;
        Run(*window, owner);
        current = nullptr;
        // Through the base: the windows keep their own destructors private.
        delete static_cast<TestWindow*>(window);
    }

private:
    static bool MayOpen(bool noneOpen, QWidget*& owner);
    static void Run(TestWindow& window, QWidget* owner);
};
