#pragma once

// The workbooks a test leaves open in the binary's office, closed after it.
// Header only: for test binaries that link the program's core.

#include "core/modExcel.h"
#include "core/modXlate.h"
#include "excel/Application.h"
#include "excel/Workbook.h"

namespace testsupport {

// Closes every workbook of the office without saving, each let through the
// program's guard on closing, but the translations workbook, which stays open
// for the binary's other tests.
inline void CloseAllButProgramBooks(excel::Application& office) {
    excel::Workbooks books = office.Workbooks();
    for (long i = books.Count(); i >= 1; --i) {
        excel::Workbook book = books.Item(i);
        if (book.Name() == modXlate::TranslationsWorkbookName)
            continue;
        modExcel::CloseSavePermission = modExcel::PermitNextClose;
        book.Close(false);
    }
    modExcel::CloseSavePermission = modExcel::PermitNothing;
}

} // namespace testsupport
