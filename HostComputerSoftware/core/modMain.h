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

// The company and product folders the installation makes under the common
// application-data folder (the names the translations give them).
inline constexpr const char* InstalledCompany = "Aldera Instruments";
inline constexpr const char* InstalledProduct = "NIVALO";

// Where the running copy marks itself: a lock file in the program's data
// folder under the common application-data folder (a machine-wide folder
// every operator can write); tests choose their own place, an empty path
// returns it to its usual place.
void SetInstanceLockPath(const QString& path);
QString InstanceLockPath();
// Marks this copy as the running one. False while another running copy holds
// the mark; the mark of a copy that ended without releasing it (a crash) is
// taken over.
bool TakeInstanceLock();
// The profile folder of the program's own office, in the user's settings.
QString OfficeProfileFolder();
// Releases this copy's mark (at the end of the program, and in tests).
void ReleaseInstanceLock();

// Set when the operator chose to go on without the instrument; cleared by the
// main window's load.
inline bool WorkingWithoutInstrument = false;

// True when the options editor's last load of a protocol workbook needed no
// default and no correction: the protocol is complete and legal.
inline bool OptionValuesLegal = false;

// Ends the program at once, without the close request or the shutdown: the
// instrument connection is dropped, an office still running is ended (so no
// hidden office is left with the program's workbooks in it), the running
// copy's lock is released and the process exits with status 0, as the
// operator was told it would. Nothing else of the process runs afterwards:
// what still refers to a lost office is let go with the process. Callers
// return right after it: it returns only in tests, which replace the exit.
void EndAtOnce();

// The link's part in the start procedure and in ending at once, filled in at
// start-up: the link starts unconnected with the pumps unknown, and an ending
// at once drops the instrument's connection. An empty call point does
// nothing.
struct LinkSteps {
    std::function<void()> StartUnconnected;
    std::function<void()> ForgetConnection;
};
inline LinkSteps Link;

// Tests replace the whole ending (their office belongs to the test); an
// empty handler restores it.
void SetEndAtOnceHandler(std::function<void()> handler);

} // namespace modMain
