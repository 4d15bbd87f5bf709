#pragma once

// The program's start procedure and what the whole program shares about its
// own life: working without the instrument, and ending at once when it cannot
// go on (a failure that leaves no orderly shutdown possible).

#include <QString>

#include <functional>

namespace modMain {

// The start procedure: refuses a second running copy on this machine (one
// box, no window) and otherwise shows the main window, whose first
// activation runs the start-up. True when the main window was shown.
bool Main();

// Where the running copy marks itself (a lock file of this machine); tests
// choose their own.
void SetInstanceLockPath(const QString& path);
QString InstanceLockPath();
// The profile folder of the program's own office, in the user's settings.
QString OfficeProfileFolder();
// Releases this copy's mark (at the end of the program, and in tests).
void ReleaseInstanceLock();

// Set when the operator chose to go on without the instrument; cleared by the
// main window's load.
inline bool WorkingWithoutInstrument = false;

// Ends the program at once, without the close request or the shutdown: the
// instrument connection is dropped, the office process is ended (so no
// hidden office is left with the program's workbooks in it) and the process
// exits with a failure code. Callers return right after it: it returns only
// in tests, which replace the exit.
void EndAtOnce();

// Tests replace the whole ending (their office belongs to the test); an
// empty handler restores it.
void SetEndAtOnceHandler(std::function<void()> handler);

} // namespace modMain
