#pragma once
// A virtual display of the test binary's own. Windows, focus and closing
// windows of one test process never reach another's: test binaries run side
// by side, and each one that shows windows has a display that no other
// process uses. The display is started by the test main before the
// application, named in DISPLAY from then on, and ended with the binary
// (with its process, should the binary crash or be killed).
//
// A test source whose cases show windows asks for it from a static
// initializer:
//     const bool display = testsupport::UseOwnDisplay();
// A binary that does not ask keeps no display: its application runs
// headless and DISPLAY stays as it was given.

#include <QString>
#include <gtest/gtest.h>

namespace testsupport {

enum class Widgets {
    Headless,     // the binary's own widgets stay headless (only the office shows windows)
    OnTheDisplay, // the binary's application opens on the display too
};

// Asks for the binary's own display; returns true (for a static initializer).
bool UseOwnDisplay(Widgets widgets = Widgets::Headless);

// Starts the display a test source asked for; called by the test main
// before the application is made, while the process has one thread.
// `listingOnly`: the binary only lists its cases, and starts nothing.
void StartOwnDisplay(bool listingOnly);

// Whether the binary has its own display, and why not when it has none.
bool HasOwnDisplay();
QString OwnDisplayProblem();

// Whether the display cases must run (the test command requires them):
// a missing display then fails them rather than skipping them.
bool DisplayRequired();

} // namespace testsupport

// For a case (or its SetUp) that shows windows: without the binary's own
// display it is skipped, or fails where the display cases are required.
#define NEED_OWN_DISPLAY()                                                                        \
    do {                                                                                           \
        if (!::testsupport::HasOwnDisplay()) {                                                     \
            if (::testsupport::DisplayRequired())                                                  \
                FAIL() << "no display: " << ::testsupport::OwnDisplayProblem().toStdString();      \
            GTEST_SKIP() << "no display: "                                                         \
                         << ::testsupport::OwnDisplayProblem().toStdString();                      \
        }                                                                                          \
    } while (false)
