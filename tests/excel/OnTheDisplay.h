#pragma once
// The display as the window system and the operator act on it, through a
// connection of the test's own: the input focus given to a window, and the
// operator's click and key, which reach the office as real input (the
// display's test extension).

class OnTheDisplay {
public:
    OnTheDisplay();
    ~OnTheDisplay();
    OnTheDisplay(const OnTheDisplay&) = delete;
    OnTheDisplay& operator=(const OnTheDisplay&) = delete;

    bool connected() const { return m_display != nullptr; }

    // The window system gives the window the focus, as it does when a window
    // is shown or a window manager hands the focus on.
    void focus(unsigned long window);
    // The operator clicks in the middle of the window.
    void click(unsigned long window);
    // The operator presses a key where the focus is: an arrow, which only
    // moves the cell cursor.
    void pressKey();

private:
    void* m_display;
};
