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

// For a request whose orderly shutdown has run: when it ran inside an inner
// event loop (a dialog still waiting for the operator), that loop would keep
// the finished program alive with a box nobody will answer; `beforeExit` runs
// and the process ends at once. Outside such a loop it does nothing: the
// program's own event loop ends as usual.
void EndIfInsideAnInnerLoop(const std::function<void()>& beforeExit);

} // namespace SessionEnd
