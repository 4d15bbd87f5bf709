#pragma once

// The top floor of the program. The lower floors reach the windows and steps
// of the higher ones only through call points (the measurement window's
// panels for the link, the options editor's labels for the office layer, the
// main window's menu actions); Install fills every one of them. Start-up
// installs them before the main window is shown.

#include <QStringList>

namespace ProgramWiring {

// Fills every call point with the program's own windows and steps.
void Install();

// The call points that are empty, by name. An empty call point silently does
// nothing (a menu entry that opens no window), so start-up in a debug build
// refuses to go on with one, and the tests look for none after Install.
QStringList EmptyCallPoints();

} // namespace ProgramWiring
