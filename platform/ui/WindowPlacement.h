#pragma once

// Where windows open that are centred on another: on their owner's centre,
// but never reaching beyond the screen. A thin owner at the screen's top
// edge (the main window under its menus) would otherwise put a tall window's
// title bar above the screen, out of reach of a window manager's own care
// (and there may be none).
//
// A window placed by any of these has, from then on, Qt's own idea of where
// it is (which the program's other placements start from) kept to the
// display's: while the display has the window where the program last asked,
// a window manager's late report of an earlier place does not stick.

#include <QPoint>
#include <functional>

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

// Places `window` (its frame's top left corner) where `where` says, at once
// and once more each time a frame the place depends on first becomes known:
// when the window manager first frames `neighbour` (its title bar makes it
// taller), and when it first frames `window` itself. Moves after that, the
// operator's, are left alone. Without a window manager nothing is ever
// framed, and the first placement is the only one. A later call for the
// same window takes over from an earlier one.
void PlaceWhenFramed(QWidget& window, const QWidget& neighbour, std::function<QPoint()> where);

// Whether the window system has put its frame (title bar, borders) around
// the shown window.
bool Framed(const QWidget& window);

} // namespace ui
