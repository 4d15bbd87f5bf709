// The well writer: each completed well's values into the protocol workbook.
#include "run/frmLumiTerm.h"

namespace {

frmLumiTerm::WellWriter& wellWriter() {
    static frmLumiTerm::WellWriter writer;
    return writer;
}

} // namespace

void frmLumiTerm::SetWellWriter(WellWriter writer) {
    wellWriter() = std::move(writer);
}

void frmLumiTerm::HandLastWellToWriter() {
    if (wellWriter())
        wellWriter()(*this);
    else
        WriteLastWellToExcel();
}

void frmLumiTerm::WriteLastWellToExcel() {
}
