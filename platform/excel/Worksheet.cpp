/*
 * Carries out worksheet and sheet-list operations by passing them to the office's UNO objects. A
 * handle shares a detail::Sheet, which names its UNO sheet and its Book; the Book's owner is the
 * session that officeCall needs around office work. The sheet() accessor is the gate that turns an
 * empty handle into an error before the pointer is used. Lookups and insertions in the sheet list
 * return new handles built by makeSheet from the same Book.
 */
#include "excel/Internal.h"

#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/util/XProtectable.hpp>

namespace excel {

using namespace detail;
using namespace com::sun::star;

// Callers pass sheet() as an argument, so this check runs before their lambdas touch m_sheet
// directly. Keep that order when adding methods.
const std::shared_ptr<Sheet>& Worksheet::sheet() const {
    if (!m_sheet)
        throw errors::objectRequired();
    return m_sheet;
}

namespace {
// Finds the session through the sheet's book. The decltype return lets the same helper serve
// lambdas that return a value and those that return nothing.
template <class F> auto call(const std::shared_ptr<Sheet>& s, F&& f) -> decltype(f()) {
    return officeCall(*s->book->owner(), std::forward<F>(f));
}
} // namespace

// Compares the book and the UNO sheet, not the detail::Sheet pointers, so two handles obtained by
// separate lookups can still be equal. An empty handle equals only another empty one.
bool Worksheet::operator==(const Worksheet& other) const {
    if (!m_sheet || !other.m_sheet)
        return m_sheet == other.m_sheet;
    return m_sheet->book == other.m_sheet->book && m_sheet->sheet == other.m_sheet->sheet;
}

QString Worksheet::Name() const {
    return call(sheet(), [&] { return m_sheet->name(); });
}

void Worksheet::SetName(const QString& name) const {
    call(sheet(),
         [&] { Reference<container::XNamed>(m_sheet->sheet, UNO_QUERY_THROW)->setName(u(name)); });
}

long Worksheet::Index() const {
    return call(sheet(), [&] { return m_sheet->index(); });
}

int Worksheet::Visible() const {
    return call(sheet(), [&] {
        // Starts as true because >>= leaves the variable untouched when the property holds no
        // boolean.
        bool visible = true;
        Reference<beans::XPropertySet>(m_sheet->sheet, UNO_QUERY_THROW)
            ->getPropertyValue("IsVisible") >>= visible;
        return visible ? xlSheetVisible : xlSheetHidden;
    });
}

void Worksheet::SetVisible(int visible) const {
    call(sheet(), [&] {
        // Both -1 and 1 show the sheet. Any other number hides it, so 2 reads back from Visible as
        // xlSheetHidden.
        Reference<beans::XPropertySet>(m_sheet->sheet, UNO_QUERY_THROW)
            ->setPropertyValue("IsVisible", uno::Any(visible == xlSheetVisible || visible == 1));
    });
}

void Worksheet::Activate() const {
    call(sheet(), [&] {
        auto book = m_sheet->book;
        // The book comes first: setActiveSheet only picks the sheet within its own document's view
        // and does not choose between workbooks.
        book->owner()->activate(book);
        // UNO_QUERY_THROW also covers a model without a controller: it throws instead of leaving a
        // null view for the next line.
        Reference<sheet::XSpreadsheetView> view(book->model->getCurrentController(),
                                                UNO_QUERY_THROW);
        view->setActiveSheet(m_sheet->sheet);
    });
}

bool Worksheet::ProtectContents() const {
    return call(sheet(), [&] {
        return static_cast<bool>(
            Reference<util::XProtectable>(m_sheet->sheet, UNO_QUERY_THROW)->isProtected());
    });
}

void Worksheet::Protect(const QString& password) const {
    call(sheet(), [&] {
        Reference<util::XProtectable>(m_sheet->sheet, UNO_QUERY_THROW)->protect(u(password));
    });
}

void Worksheet::Unprotect(const QString& password) const {
    call(sheet(), [&] {
        Reference<util::XProtectable>(m_sheet->sheet, UNO_QUERY_THROW)->unprotect(u(password));
    });
}

excel::Range Worksheet::Range(const QString& address) const {
    // Both officeCall and resolve take the session, so it is fetched once here. Going through
    // sheet() rejects an empty handle before m_sheet is handed to resolve.
    auto session = sheet()->book->owner();
    return officeCall(*session, [&] { return excel::Range(resolve(*session, address, m_sheet)); });
}

excel::Range Worksheet::Cells(long row, long column) const {
    // Excel counts from 1 with the row first, makeCells from 0 with the column first. Cells(3, 2)
    // becomes column 1, row 2 for both corners, which is B3.
    return excel::Range(makeCells(sheet(), column - 1, row - 1, column - 1, row - 1));
}

excel::Range Worksheet::UsedRange() const {
    return call(sheet(), [&] {
        Reference<sheet::XSheetCellCursor> cursor = m_sheet->sheet->createCursor();
        // A second interface of the same cursor object, so moves made through it show in the
        // address read from cursor below.
        Reference<sheet::XUsedAreaCursor> used(cursor, UNO_QUERY_THROW);
        // False drops the old selection and moves to the first used cell; true on the next call
        // extends from there to the last one. With false in both, only the last cell would remain.
        used->gotoStartOfUsedArea(false);
        used->gotoEndOfUsedArea(true);
        const auto a =
            Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
        return excel::Range(makeCells(m_sheet, a.StartColumn, a.StartRow, a.EndColumn, a.EndRow));
    });
}

excel::ChartObjects Worksheet::ChartObjects() const {
    return excel::ChartObjects(sheet());
}

excel::Workbook Worksheet::Parent() const {
    return excel::Workbook(sheet()->book);
}

// ------------------------------------------------------------------ Sheets

long Sheets::Count() const {
    return officeCall(*m_book->owner(), [&] {
        Reference<container::XIndexAccess> sheets(m_book->document->getSheets(), UNO_QUERY_THROW);
        return static_cast<long>(sheets->getCount());
    });
}

Worksheet Sheets::Item(long index) const {
    return officeCall(*m_book->owner(), [&] {
        Reference<container::XIndexAccess> sheets(m_book->document->getSheets(), UNO_QUERY_THROW);
        // Checked before getByIndex so that a bad index gives Basic's error 9 and not a UNO
        // exception. With three sheets, 1 to 3 pass and 3 reads position 2.
        if (index < 1 || index > sheets->getCount())
            throw errors::subscriptOutOfRange();
        return Worksheet(makeSheet(m_book, Reference<sheet::XSpreadsheet>(
                                               sheets->getByIndex(index - 1), UNO_QUERY_THROW)));
    });
}

Worksheet Sheets::Item(const QString& name) const {
    return officeCall(*m_book->owner(), [&] {
        auto sheet = m_book->sheetByName(name);
        if (!sheet.is())
            throw errors::subscriptOutOfRange();
        return Worksheet(makeSheet(m_book, sheet));
    });
}

Worksheet Sheets::Add(const QString& name) const {
    return officeCall(*m_book->owner(), [&] {
        Reference<sheet::XSpreadsheets> sheets = m_book->document->getSheets();
        Reference<container::XIndexAccess> all(sheets, UNO_QUERY_THROW);
        // The count before insertion is the zero-based position just past the last sheet: with
        // three sheets the new one goes in at 3.
        sheets->insertNewByName(u(name), static_cast<sal_Int16>(all->getCount()));
        // insertNewByName returns nothing, so the new sheet is fetched back by its name.
        return Worksheet(makeSheet(m_book, m_book->sheetByName(name)));
    });
}

} // namespace excel
