#pragma once

// What the manufacturing tests' windows share: shown modally, centred on the
// main window, one at a time; the first showing runs Form_Activate once; the
// close box and Escape run the window's Exit (cmdCancel_Click) instead of
// closing it, until the window ends itself (closing_ set).

#include <QDialog>
#include <QPointer>

class QCloseEvent;
class QShowEvent;

class TestWindow : public QDialog {
    Q_OBJECT
public:
    virtual void Form_Activate() = 0;
    virtual void cmdCancel_Click() = 0;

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

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

    // Set once the window ends itself: closing then goes through.
    bool closing_ = false;

private:
    static bool MayOpen(bool noneOpen, QWidget*& owner);
    static void Run(TestWindow& window, QWidget* owner);

    bool activated_ = false;
};
