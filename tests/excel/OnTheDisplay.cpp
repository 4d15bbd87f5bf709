/*
 * Acts on the X display through one connection, opened by the constructor and closed by the
 * destructor. The actions need that connection, so connected() must be true before they are
 * called. Each ends with XSync, so the server has handled its requests when the method returns.
 */
#include "OnTheDisplay.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
Display* display(void* d) {
    return static_cast<Display*>(d);
}

// The top-level window the window is in: the one the window system gives the
// focus to.
::Window topLevel(Display* d, ::Window window) {
    for (;;) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, window, &root, &parent, &children, &count))
            return window;
        // XQueryTree allocates the child list even though only the parent is wanted here.
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}
} // namespace

OnTheDisplay::OnTheDisplay() : m_display(XOpenDisplay(nullptr)) {}

OnTheDisplay::~OnTheDisplay() {
    if (m_display)
        XCloseDisplay(display(m_display));
}

void OnTheDisplay::focus(unsigned long window) {
    XSetInputFocus(display(m_display), topLevel(display(m_display), window), RevertToParent,
                   CurrentTime);
    XSync(display(m_display), False);
}

void OnTheDisplay::click(unsigned long window) {
    Display* d = display(m_display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, window, &attributes);
    int x = 0;
    int y = 0;
    ::Window child = 0;
    // The pointer is moved in root window coordinates, so the middle is converted first; in a 200
    // by 100 window it is the point 100, 50.
    XTranslateCoordinates(d, window, DefaultRootWindow(d), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

void OnTheDisplay::pressKey() {
    Display* d = display(m_display);
    const KeyCode code = XKeysymToKeycode(d, XK_Down);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
}
