#pragma once

// Where windows open that are centred on another: on their owner's centre,
// but never reaching beyond the screen. A thin owner at the screen's top
// edge (the main window under its menus) would otherwise put a tall window's
// title bar above the screen, out of reach of a window manager's own care
// (and there may be none).

class QWidget;

namespace ui {

// Centres `window` (at its present size) on `owner`'s frame, then keeps it
// wholly inside the available area of the screen it lands on. Nothing happens
// without an owner.
void CentreOn(QWidget& window, const QWidget* owner);

// Moves `window`, at its present place and size, back inside the available
// area of the screen it is on (the screen under its centre); a window larger
// than that area keeps its top left corner on the screen.
void KeepOnScreen(QWidget& window);

} // namespace ui
