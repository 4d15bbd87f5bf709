#pragma once

// A window the operator works through and leaves only by its own way out:
// its first showing runs Form_Activate once (after the window is on screen);
// the close box and Escape run cmdCancel_Click instead of closing it, until
// the window ends itself (closing_ set). Whenever it grows or shrinks (a
// step's frame shown or hidden), its whole frame stays on the screen.

#include <QDialog>

class QCloseEvent;
class QMoveEvent;
class QResizeEvent;
class QShowEvent;

class OperatorDialog : public QDialog {
    Q_OBJECT
public:
    virtual void Form_Activate() = 0;
    virtual void cmdCancel_Click() = 0;

protected:
    explicit OperatorDialog(QWidget* owner = nullptr);

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void reject() override;

    // Set once the window ends itself: closing then goes through.
    bool closing_ = false;

private:
    bool activated_ = false;
    // Resized, and the window system has not yet told where the window went:
    // its answer may put the frame above the screen.
    bool resized_ = false;
};
