#include "link/modQlon.h"

namespace modQlon {

// The link's texts come from block "modQlon" of the translations workbook
// once per session; a text already there means they are loaded. The lookup
// of the block belongs to the connection, which joins the program with the
// translation service; until then the texts are the ones the program set.
void LoadLinkTexts() {
    if (!sWarningNoneOfThe.isEmpty())
        return;
}

} // namespace modQlon
