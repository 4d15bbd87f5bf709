/*
 * Passes window and owner on to ui::CentreOn, which places the dialog.
 */
#include "core/DialogPlacement.h"

#include "ui/WindowPlacement.h"

namespace DialogPlacement {

void CentreOn(QWidget& window, const QWidget* owner) {
    ui::CentreOn(window, owner);
}

} // namespace DialogPlacement
