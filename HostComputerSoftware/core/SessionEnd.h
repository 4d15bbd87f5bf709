#pragma once

// The end of the desktop session, or a request to terminate the program
// (SIGTERM, SIGHUP, SIGINT), takes the same path as closing the main window:
// goodbye to the instrument, the orderly shutdown, the office asked to quit.
// Without it the office would be ended with the process, leaving its locks
// and the operator's unsaved work behind.

#include <functional>

namespace SessionEnd {

// Calls `onRequest` on the GUI thread whenever one of the signals arrives.
// Installed once; a later call replaces the callback.
void Install(std::function<void()> onRequest);

} // namespace SessionEnd
