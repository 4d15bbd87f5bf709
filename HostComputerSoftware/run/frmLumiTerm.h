#pragma once

// The measurement window: the operator's window of a run. The program has one;
// start-up shows it, shutdown unloads it. Code that needs it before it is
// shown (placing the office's windows below it) creates it without showing it.

#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

class frmLumiTerm : public QWidget {
    Q_OBJECT
public:
    // The one measurement window; created without being shown when it is not
    // loaded.
    static frmLumiTerm& Instance();
    static bool IsLoaded();
    static void Unload();

    // The window's rectangle on the screen in pixels, frame included, as the
    // window system reports it: right and bottom are the first pixel column
    // and row past the window.
    struct ScreenRectangle {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
    };
    ScreenRectangle WindowRect() const;

    // The screen the window is on (the primary screen before it is placed).
    QScreen* Screen() const;

    // Empty until the first activation has run, then "Active".
    QString Tag;

    // The first activation (later ones do nothing): lays the office out
    // beside and below this window, then minimises it.
    void Form_Activate();

protected:
    void showEvent(QShowEvent* event) override;

private:
    explicit frmLumiTerm(QWidget* parent = nullptr);
};
