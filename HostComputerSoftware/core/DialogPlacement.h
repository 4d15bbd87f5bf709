#pragma once

// Where the program's small dialogs open: centred on the main window. The
// main window is a narrow strip under its menus, so a dialog centred on it
// would reach above the screen's top edge; it is moved back onto the screen.

class QWidget;

namespace DialogPlacement {

// Centres `window` (at its present size) on `owner`'s frame, then keeps it
// inside the available area of the screen it lands on. Nothing happens
// without an owner.
void CentreOn(QWidget& window, const QWidget* owner);

} // namespace DialogPlacement
