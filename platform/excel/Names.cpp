/*
 * Reads, defines, lists and deletes the defined names of a workbook, keeping them in the office's
 * own collection of named ranges. A Name carries only its workbook and the text of the name, so an
 * operation on the definition looks the name up again and fails if it has gone in the meantime.
 * Definitions are translated on the way in and on the way out, because the office keeps them
 * without the leading "=" and refers to other workbooks by URL, where callers use workbook names.
 * Calls to the office run inside officeCall, and a closed workbook is refused before its
 * collection is touched.
 */
#include "excel/A1.h"
#include "excel/Internal.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangeReferrer.hpp>
#include <com/sun/star/sheet/XNamedRange.hpp>
#include <com/sun/star/sheet/XNamedRanges.hpp>
#include <com/sun/star/table/CellAddress.hpp>

namespace excel {

using namespace detail;
using namespace com::sun::star;

namespace {

Reference<sheet::XNamedRanges> namedRanges(const Book& book) {
    if (!book.open)
        throw errors::objectRequired();
    // The collection is fetched once and kept in the Book, so later calls skip the property
    // lookup. The const_cast is needed because callers hand in a const Book while this cache is
    // filled on first use.
    if (!book.namedRanges.is()) {
        Reference<beans::XPropertySet> props(book.model, UNO_QUERY_THROW);
        const_cast<Book&>(book).namedRanges.set(props->getPropertyValue("NamedRanges"),
                                                UNO_QUERY_THROW);
    }
    return Reference<sheet::XNamedRanges>(book.namedRanges, UNO_QUERY_THROW);
}

// Excel's names are not case-sensitive; the office's are.
std::optional<rtl::OUString> officeName(const Reference<sheet::XNamedRanges>& names,
                                        const QString& name) {
    // The exact spelling is tried first, which spares the scan over the whole collection. The
    // result is the office's own spelling, and that is what getByName and removeByName must be
    // given: asking for "RATE" when "Rate" is stored gives "Rate".
    if (names->hasByName(u(name)))
        return u(name);
    for (const auto& n : names->getElementNames())
        if (q(n).compare(name, Qt::CaseInsensitive) == 0)
            return n;
    return std::nullopt;
}

// Puts back the "=" that the office leaves out, then turns each document URL into a workbook name.
// An open workbook is found by its URL; one that is not open is shown by the file name at the end
// of its path.
QString definitionToExcel(const Book& book, const QString& content) {
    auto session = book.owner();
    return a1::ToExcel(QLatin1Char('=') + content, [&](const QString& url) {
        for (const auto& b : session->books)
            if (b->url() == url)
                return b->name();
        return QFileInfo(localPath(url)).fileName();
    });
}

// The reverse of definitionToExcel. With "=" the sign is dropped and the rest translated; without
// it the trimmed text is quoted and its inner quotes doubled, so 5" pipe becomes "5"" pipe".
QString definitionToOffice(const Book& book, const QString& refersTo) {
    QString text = refersTo.trimmed();
    if (text.startsWith(QLatin1Char('=')))
        text = text.mid(1);
    else
        // Without "=", Excel takes the text itself as a text constant.
        return QLatin1Char('"') +
               QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    auto session = book.owner();
    return a1::ToOffice(text, [&](const QString& name) -> std::optional<QString> {
        // The workbook's own name gives an empty string instead of a URL, which differs from
        // nullopt, the answer for a workbook that is not known to the session.
        if (name.compare(book.name(), Qt::CaseInsensitive) == 0)
            return QString();
        if (auto other = session->bookByName(name))
            return other->url();
        return std::nullopt;
    });
}

bool validName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_\\\\][A-Za-z0-9_.]*$"));
    // One to three letters followed only by digits read as a cell address, so "Tax2024" is refused
    // while "Rate2", with four letters, is accepted.
    static const QRegularExpression cellLike(QStringLiteral("^[A-Za-z]{1,3}[0-9]+$"));
    return re.match(name).hasMatch() && !cellLike.match(name).hasMatch();
}

// Excel refuses a definition that is not a formula it can read ("=Plate 4",
// an unpaired quote or parenthesis); the office would take it and quietly
// mend or keep it.
bool malformedDefinition(const QString& refersTo) {
    const QString text = refersTo.trimmed();
    if (!text.startsWith(QLatin1Char('=')))
        return false; // a text constant
    return !a1::IsWellFormed(text);
}

} // namespace

// ------------------------------------------------------------------ Names

long Names::Count() const {
    return officeCall(*m_book->owner(), [&] {
        Reference<container::XIndexAccess> all(namedRanges(*m_book), UNO_QUERY_THROW);
        return static_cast<long>(all->getCount());
    });
}

Name Names::Item(long index) const {
    return officeCall(*m_book->owner(), [&] {
        auto all = namedRanges(*m_book)->getElementNames();
        std::vector<QString> sorted;
        for (const auto& n : all)
            sorted.push_back(q(n));
        // The index counts from 1 in alphabetical order without regard to case, not in the
        // office's order. Adding or deleting a name can therefore shift the index of others. With
        // three names, 3 reads sorted[2], while 0 and 4 are out of range.
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        if (index < 1 || index > static_cast<long>(sorted.size()))
            throw errors::subscriptOutOfRange();
        return Name(m_book, sorted[index - 1]);
    });
}

Name Names::Item(const QString& name) const {
    return officeCall(*m_book->owner(), [&] {
        const auto n = officeName(namedRanges(*m_book), name);
        if (!n)
            throw errors::noSuchName(name);
        return Name(m_book, q(*n));
    });
}

bool Names::Exists(const QString& name) const {
    return officeCall(*m_book->owner(),
                      [&] { return officeName(namedRanges(*m_book), name).has_value(); });
}

Name Names::Add(const QString& name, const QString& refersTo) const {
    return officeCall(*m_book->owner(), [&] {
        if (!validName(name))
            throw ExcelError(
                errApplicationDefined,
                QStringLiteral("The name that you entered is not valid: %1").arg(name));
        if (malformedDefinition(refersTo))
            throw errors::badDefinition(refersTo);
        // Both checks come before this point, so a refused name or definition leaves the workbook
        // unchanged.
        auto names = namedRanges(*m_book);
        const QString content = definitionToOffice(*m_book, refersTo);
        // A name that exists in another case is redefined in place and keeps its stored spelling:
        // adding "RATE" over "Rate" changes and returns "Rate".
        if (const auto existing = officeName(names, name)) {
            Reference<sheet::XNamedRange> range(names->getByName(*existing), UNO_QUERY_THROW);
            range->setContent(u(content));
            return Name(m_book, q(*existing));
        }
        // Left at its defaults, the base is cell A1 of the first sheet, the position from which
        // relative references in the definition are counted. The 0 passed below sets no special
        // type for the name.
        table::CellAddress base;
        try {
            names->addNewByName(u(name), u(content), base, 0);
        } catch (const uno::RuntimeException&) {
            throw errors::badDefinition(refersTo);
        }
        return Name(m_book, name);
    });
}

// Only the top left cell of the range matters: the list starts there and takes two columns, name
// and definition, whatever the size of the range. A workbook without names leaves the sheet
// untouched.
void Range::ListNames() const {
    const auto& c = cells();
    officeCall(c->session(), [&] {
        auto book = c->sheet->book;
        auto all = namedRanges(*book)->getElementNames();
        std::vector<QString> sorted;
        for (const auto& n : all)
            sorted.push_back(q(n));
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        if (sorted.empty())
            return;
        uno::Sequence<uno::Sequence<uno::Any>> rows(static_cast<sal_Int32>(sorted.size()));
        auto names = namedRanges(*book);
        for (size_t i = 0; i < sorted.size(); ++i) {
            Reference<sheet::XNamedRange> range(names->getByName(u(sorted[i])), UNO_QUERY_THROW);
            uno::Sequence<uno::Any> row(2);
            row.getArray()[0] <<= u(sorted[i]);
            row.getArray()[1] <<= u(definitionToExcel(*book, q(range->getContent())));
            rows.getArray()[i] = row;
        }
        // setDataArray needs a block of exactly the size of the array, hence the - 1 on the
        // inclusive last row: three names listed from C5 fill C5:D7. It stores strings as text, so
        // a definition beginning with "=" is shown and not calculated.
        auto target = makeCells(c->sheet, c->col1, c->row1, c->col1 + 1,
                                c->row1 + static_cast<int>(sorted.size()) - 1);
        Reference<sheet::XCellRangeData>(target->range(), UNO_QUERY_THROW)->setDataArray(rows);
    });
}

// ------------------------------------------------------------------- Name

QString Name::GetName() const {
    return m_name;
}

QString Name::RefersTo() const {
    return officeCall(*m_book->owner(), [&] {
        auto names = namedRanges(*m_book);
        const auto n = officeName(names, m_name);
        if (!n)
            throw errors::noSuchName(m_name);
        Reference<sheet::XNamedRange> range(names->getByName(*n), UNO_QUERY_THROW);
        return definitionToExcel(*m_book, q(range->getContent()));
    });
}

// Goes through Add, so the same checks apply, and a name deleted in the meantime is created again
// instead of raising an error.
void Name::SetRefersTo(const QString& definition) const {
    Names(m_book).Add(m_name, definition);
}

Range Name::RefersToRange() const {
    auto session = m_book->owner();
    return officeCall(*session, [&] {
        auto names = namedRanges(*m_book);
        const auto n = officeName(names, m_name);
        if (!n)
            throw errors::noSuchName(m_name);
        Reference<sheet::XCellRangeReferrer> referrer(names->getByName(*n), UNO_QUERY_THROW);
        // A name that stands for a constant or a calculation has no referred cells. The query then
        // gives an empty reference, which is raised as an error below.
        Reference<sheet::XCellRangeAddressable> cells(referrer->getReferredCells(), UNO_QUERY);
        if (!cells.is())
            throw errors::applicationDefined();
        const auto a = cells->getRangeAddress();
        Reference<container::XIndexAccess> sheets(m_book->document->getSheets(), UNO_QUERY_THROW);
        // The address holds the sheet as a zero-based index, so the sheet comes from the
        // definition and need not be the active one.
        Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(a.Sheet), UNO_QUERY_THROW);
        return Range(
            makeCells(makeSheet(m_book, sheet), a.StartColumn, a.StartRow, a.EndColumn, a.EndRow));
    });
}

void Name::Delete() const {
    officeCall(*m_book->owner(), [&] {
        auto names = namedRanges(*m_book);
        const auto n = officeName(names, m_name);
        if (!n)
            throw errors::noSuchName(m_name);
        names->removeByName(*n);
    });
}

} // namespace excel
