#pragma once

// A window the program holds one of at a time: Instance() loads it,
// IsLoaded() tells whether it is, Unload() closes and forgets it, so the
// next use starts afresh. Unloading is safe from inside the window's own
// handlers and while one of them waits (letting events through): a handler
// marks itself with Busy, an unload then only hides the window, and the last
// handler to leave deletes it, so that no handler and no control's signal
// runs on in a deleted window.
//
//   class frmTool : public QDialog, public LoadedWindow<frmTool> {
//       friend class LoadedWindow<frmTool>; // for its private constructor
//   ...

#include <QDialog>
#include <QPointer>

template <class Window> class LoadedWindow {
public:
    static Window& Instance() {
        if (!Current())
            Current() = new Window;
        return *Current();
    }
    static bool IsLoaded() { return !Current().isNull(); }
    static void Unload() {
        Window* window = Current().data();
        if (!window)
            return;
        Current() = nullptr;
        window->closing_ = true;
        if (window->isVisible())
            window->done(QDialog::Rejected);
        window->hide();
        if (window->busy_ == 0)
            window->deleteLater();
    }

protected:
    class Busy {
    public:
        explicit Busy(Window* window) : window_(window) { ++window_->busy_; }
        ~Busy() {
            if (--window_->busy_ == 0 && window_->closing_)
                window_->deleteLater();
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        Window* window_;
    };

    LoadedWindow() = default;

    // Handlers of the window on the stack.
    int busy_ = 0;
    // Set by Unload: the window is on its way out.
    bool closing_ = false;

private:
    // Forgets a window deleted in any way by itself.
    static QPointer<Window>& Current() {
        static QPointer<Window> window;
        return window;
    }
};
