#include "excel/A1.h"
#include "excel/Internal.h"
#include "excel/Values.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <com/sun/star/awt/FontSlant.hpp>
#include <com/sun/star/awt/FontWeight.hpp>
#include <com/sun/star/beans/XPropertyState.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/CellDeleteMode.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/CellInsertMode.hpp>
#include <com/sun/star/sheet/FillDateMode.hpp>
#include <com/sun/star/sheet/FillDirection.hpp>
#include <com/sun/star/sheet/FillMode.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XCellRangeMovement.hpp>
#include <com/sun/star/sheet/XCellRangeReferrer.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XCellSeries.hpp>
#include <com/sun/star/sheet/XNamedRanges.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSheetOperation.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/CellAddress.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/util/CellProtection.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/XNumberFormatter.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <functional>
#include <limits>
#include <optional>

namespace excel {

using namespace detail;
using namespace com::sun::star;

namespace detail {

std::shared_ptr<Sheet> makeSheet(const std::shared_ptr<Book>& book,
                                 const Reference<sheet::XSpreadsheet>& sheet) {
    if (!sheet.is())
        throw errors::subscriptOutOfRange();
    auto s = std::make_shared<Sheet>();
    s->book = book;
    s->sheet = sheet;
    return s;
}

QString Sheet::name() const {
    Reference<container::XNamed> named(sheet, UNO_QUERY_THROW);
    return q(named->getName());
}

long Sheet::index() const {
    Reference<sheet::XCellRangeAddressable> a(sheet, UNO_QUERY_THROW);
    return a->getRangeAddress().Sheet + 1;
}

std::shared_ptr<Cells> makeCells(std::shared_ptr<Sheet> sheet, int col1, int row1, int col2,
                                 int row2) {
    const auto& book = *sheet->book;
    if (col1 < 0 || row1 < 0 || col2 < col1 || row2 < row1 || col2 >= book.columnCount ||
        row2 >= book.rowCount)
        throw errors::applicationDefined();
    auto c = std::make_shared<Cells>();
    c->sheet = std::move(sheet);
    c->col1 = col1;
    c->row1 = row1;
    c->col2 = col2;
    c->row2 = row2;
    return c;
}

Session& Cells::session() const {
    auto s = sheet->book->session.lock();
    if (!s)
        throw errors::officeGone();
    return *s;
}

Reference<table::XCellRange> Cells::range() const {
    if (!sheet->book->open)
        throw errors::objectRequired();
    if (!cached.is())
        cached = sheet->sheet->getCellRangeByPosition(col1, row1, col2, row2);
    return cached;
}

Reference<beans::XPropertySet> Cells::props() const {
    return Reference<beans::XPropertySet>(range(), UNO_QUERY_THROW);
}

std::shared_ptr<Cells> resolve(Session& session, const QString& address,
                               const std::shared_ptr<Sheet>& defaultSheet) {
    std::shared_ptr<Book> book = defaultSheet ? defaultSheet->book : session.activeBook();
    const QString text = address.trimmed();
    if (text.startsWith(QLatin1Char('[')) || text.startsWith(QStringLiteral("'["))) {
        const int open = text.indexOf(QLatin1Char('['));
        const int close = text.indexOf(QLatin1Char(']'));
        book = close > open ? session.bookByName(text.mid(open + 1, close - open - 1)) : nullptr;
        if (!book)
            throw errors::badAddress(address);
    }
    if (!book)
        throw errors::objectRequired();
    if (const auto ref = a1::Parse(text, book->rowCount, book->columnCount)) {
        Reference<sheet::XSpreadsheet> sheet;
        if (!ref->sheet.isEmpty())
            sheet = book->sheetByName(ref->sheet);
        else if (defaultSheet)
            sheet = defaultSheet->sheet;
        else
            sheet = book->activeSheet();
        if (!sheet.is())
            throw errors::badAddress(address);
        return makeCells(makeSheet(book, sheet), ref->col1, ref->row1, ref->col2, ref->row2);
    }
    // A name of the workbook that refers to cells.
    if (!book->namedRanges.is()) {
        Reference<beans::XPropertySet> docProps(book->model, UNO_QUERY_THROW);
        book->namedRanges.set(docProps->getPropertyValue("NamedRanges"), UNO_QUERY_THROW);
    }
    Reference<container::XNameAccess> names(book->namedRanges, UNO_QUERY_THROW);
    rtl::OUString officeName = u(text);
    if (!names->hasByName(officeName)) {
        // Excel's names do not depend on case; the office's do.
        officeName.clear();
        for (const auto& n : names->getElementNames())
            if (q(n).compare(text, Qt::CaseInsensitive) == 0)
                officeName = n;
        if (officeName.isEmpty())
            throw errors::badAddress(address);
    }
    Reference<sheet::XCellRangeReferrer> referrer(names->getByName(officeName), UNO_QUERY_THROW);
    Reference<sheet::XCellRangeAddressable> cells(referrer->getReferredCells(), UNO_QUERY);
    if (!cells.is())
        throw errors::badAddress(address);
    const auto a = cells->getRangeAddress();
    Reference<container::XIndexAccess> sheets(book->document->getSheets(), UNO_QUERY_THROW);
    Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(a.Sheet), UNO_QUERY_THROW);
    return makeCells(makeSheet(book, sheet), a.StartColumn, a.StartRow, a.EndColumn, a.EndRow);
}

table::CellRangeAddress Cells::address() const {
    table::CellRangeAddress a;
    a.Sheet = static_cast<sal_Int16>(sheet->index() - 1);
    a.StartColumn = col1;
    a.StartRow = row1;
    a.EndColumn = col2;
    a.EndRow = row2;
    return a;
}

} // namespace detail

namespace {

template <class F> auto call(const std::shared_ptr<Cells>& cells, F&& f) -> decltype(f()) {
    return officeCall(cells->session(), std::forward<F>(f));
}

table::CellAddress topLeftOf(const Cells& c) {
    table::CellAddress a;
    a.Sheet = static_cast<sal_Int16>(c.sheet->index() - 1);
    a.Column = c.col1;
    a.Row = c.row1;
    return a;
}

// Formula texts between Excel's dialect and the office's, for one workbook.
QString toOffice(const Book& book, const QString& formula) {
    if (!formula.startsWith(QLatin1Char('=')))
        return formula;
    auto session = book.owner();
    return a1::ToOffice(formula, [&](const QString& name) -> std::optional<QString> {
        if (name.compare(book.name(), Qt::CaseInsensitive) == 0)
            return QString();
        if (auto other = session->bookByName(name))
            return other->url();
        return std::nullopt;
    });
}

QString toExcel(const Book& book, const QString& formula) {
    if (!formula.startsWith(QLatin1Char('=')))
        return formula;
    auto session = book.owner();
    return a1::ToExcel(formula, [&](const QString& url) {
        for (const auto& b : session->books)
            if (b->url() == url)
                return b->name();
        return QFileInfo(localPath(url)).fileName();
    });
}

// The office's error codes of formula cells and Excel's error values.
struct ErrorCode {
    sal_Int32 office;
    int excel;
};
constexpr ErrorCode kErrorCodes[] = {
    {532, xlErrDiv0},  {32767, xlErrNA}, {525, xlErrName}, {524, xlErrRef},
    {519, xlErrValue}, {503, xlErrNum},  {521, xlErrNull},
};

int excelError(sal_Int32 office) {
    for (const auto& e : kErrorCodes)
        if (e.office == office)
            return e.excel;
    return xlErrValue;
}

const char* errorFormula(int excel) {
    switch (excel) {
    case xlErrDiv0:
        return "=1/0";
    case xlErrNA:
        return "=NA()";
    case xlErrRef:
        return "=#REF!";
    case xlErrName:
        return "=#NAME?";
    case xlErrNum:
        return "=SQRT(-1)";
    default:
        return "=VALUE(\"x\")";
    }
}

QVariant numberValue(double v, sal_Int16 formatType) {
    namespace NF = util::NumberFormat;
    if (formatType & NF::LOGICAL)
        return QVariant(v != 0.0);
    if (formatType & (NF::DATE | NF::TIME))
        return QVariant(fromSerial(v));
    if (std::floor(v) == v && v >= std::numeric_limits<int>::min() &&
        v <= std::numeric_limits<int>::max())
        return QVariant(static_cast<int>(v));
    return QVariant(v);
}

bool isNumberLike(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// A text written into a cell as if typed, where Excel gives the value a type
// of its own: TRUE and FALSE become Booleans, "#N/A" and the other error
// texts error values, and a date or a time a number with the date or time
// format the text was written in (`format`, a format key of the workbook).
struct TypedText {
    QVariant value;
    sal_Int32 format = -1;
};

std::optional<TypedText> typedText(Book& book, const QString& text) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
        return TypedText{QVariant(true)};
    if (t.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
        return TypedText{QVariant(false)};
    if (t.startsWith(QLatin1Char('#'))) {
        for (int code : {xlErrNull, xlErrDiv0, xlErrValue, xlErrRef, xlErrName, xlErrNum, xlErrNA})
            if (t.compare(ErrorText(code), Qt::CaseInsensitive) == 0)
                return TypedText{CVErr(code)};
        return std::nullopt;
    }
    // Only what may be a date or a time goes to the office's number
    // recognition: a block of labels costs no calls.
    static const QRegularExpression dateOrTime(
        QStringLiteral(
            "^(?:[0-9]{1,4}[/-][0-9]{1,2}(?:[/-][0-9]{1,4})?)?\\s*"
            "(?:[0-9]{1,2}:[0-9]{2}(?::[0-9]{2}(?:\\.[0-9]*)?)?\\s*(?:[AaPp][Mm])?)?$|"
            "^(?=.*[0-9])(?=.*\\b(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\\b)"
            "[\\w ,./-]+$"),
        QRegularExpression::CaseInsensitiveOption);
    if (t.isEmpty() || !t.contains(QRegularExpression(QStringLiteral("[/:A-Za-z-]"))) ||
        !dateOrTime.match(t).hasMatch())
        return std::nullopt;
    Reference<util::XNumberFormatter> formatter = book.numberFormatter();
    try {
        const sal_Int32 key = formatter->detectNumberFormat(0, u(t));
        if (!(book.formatType(key) & (util::NumberFormat::DATE | util::NumberFormat::TIME)))
            return std::nullopt;
        return TypedText{QVariant(formatter->convertStringToNumber(key, u(t))), key};
    } catch (const uno::Exception&) {
        return std::nullopt; // not a number to the office: text
    }
}

// The shape of a value written to rows x cols cells.
std::vector<QVariant> cellsOf(const QVariant& value, int rows, int cols) {
    std::vector<QVariant> out(static_cast<size_t>(rows) * cols);
    if (value.typeId() != QMetaType::QVariantList) {
        std::fill(out.begin(), out.end(), value);
        return out;
    }
    const QVariantList list = value.toList();
    const bool twoD = !list.isEmpty() && list.front().typeId() == QMetaType::QVariantList;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            QVariant v = CVErr(xlErrNA); // Excel's fill beyond a smaller array
            if (twoD) {
                if (r < list.size()) {
                    const QVariantList row = list[r].toList();
                    if (c < row.size())
                        v = row[c];
                }
            } else if (rows == 1 && c < list.size()) {
                v = list[c];
            } else if (cols == 1 && r < list.size()) {
                v = list[r];
            }
            out[static_cast<size_t>(r) * cols + c] = v;
        }
    return out;
}

// Number format of the cells, or -1 where they differ.
sal_Int32 uniformFormat(const Cells& cells) {
    Reference<beans::XPropertySet> props = cells.props();
    if (cells.rows() * cells.cols() > 1) {
        Reference<beans::XPropertyState> state(props, UNO_QUERY_THROW);
        if (state->getPropertyState("NumberFormat") == beans::PropertyState_AMBIGUOUS_VALUE)
            return -1;
    }
    sal_Int32 key = 0;
    props->getPropertyValue("NumberFormat") >>= key;
    return key;
}

long toExcelColor(sal_Int32 office) {
    return ((office >> 16) & 0xFF) | (office & 0xFF00) | ((office & 0xFF) << 16);
}

sal_Int32 toOfficeColor(long excel) {
    return static_cast<sal_Int32>(((excel & 0xFF) << 16) | (excel & 0xFF00) |
                                  ((excel >> 16) & 0xFF));
}

// Excel's default palette of ColorIndex 1-56, as Excel colour numbers.
constexpr long kPalette[56] = {
    0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00,
    0x000080, 0x008000, 0x800000, 0x008080, 0x800080, 0x808000, 0xC0C0C0, 0x808080,
    0xFF9999, 0x663399, 0xCCFFFF, 0xFFFFCC, 0x660066, 0x8080FF, 0xCC6600, 0xFFCCCC,
    0x800000, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0x800080, 0x000080, 0x808000, 0xFF0000,
    0xFFCC00, 0xFFFFCC, 0xCCFFCC, 0x99FFFF, 0xFFCC99, 0xCC99FF, 0xFF99CC, 0x99CCFF,
    0xFF6633, 0xCCCC33, 0x00CC99, 0x00CCFF, 0x0099FF, 0x0066FF, 0x996666, 0x969696,
    0x663300, 0x669933, 0x003300, 0x003333, 0x003399, 0x663399, 0x993333, 0x333333,
};

} // namespace

const std::shared_ptr<Cells>& Range::cells() const {
    if (!m_cells)
        throw errors::objectRequired();
    return m_cells;
}

bool Range::operator==(const Range& other) const {
    if (!m_cells || !other.m_cells)
        return m_cells == other.m_cells;
    const auto& a = *m_cells;
    const auto& b = *other.m_cells;
    return a.sheet->book == b.sheet->book && a.sheet->index() == b.sheet->index() &&
           a.col1 == b.col1 && a.row1 == b.row1 && a.col2 == b.col2 && a.row2 == b.row2;
}

// ----------------------------------------------------------------- content

QVariant Range::Value() const {
    const auto& c = cells();
    return call(c, [&]() -> QVariant {
        Reference<sheet::XCellRangeData> data(c->range(), UNO_QUERY_THROW);
        const auto rows = data->getDataArray();
        const int nr = c->rows();
        const int nc = c->cols();
        std::vector<QVariant> out(static_cast<size_t>(nr) * nc);
        std::vector<std::pair<int, double>> numbers;
        std::vector<int> blanks;
        std::vector<int> errors;
        for (int r = 0; r < nr; ++r)
            for (int col = 0; col < nc; ++col) {
                const auto& any = rows[r][col];
                const int i = r * nc + col;
                double d = 0;
                rtl::OUString s;
                if (any >>= d)
                    numbers.emplace_back(i, d);
                else if (any >>= s) {
                    out[i] = q(s);
                    if (s.isEmpty())
                        blanks.push_back(i);
                } else
                    errors.push_back(i);
            }
        std::optional<uno::Sequence<uno::Sequence<rtl::OUString>>> formulaTexts;
        auto formulaOf = [&](int i) {
            if (!formulaTexts)
                formulaTexts = Reference<sheet::XCellRangeFormula>(c->range(), UNO_QUERY_THROW)
                                   ->getFormulaArray();
            return (*formulaTexts)[i / nc][i % nc];
        };
        // An empty text from a formula is text; an empty cell is Empty.
        for (int i : blanks)
            if (formulaOf(i).isEmpty())
                out[i] = QVariant();
        if (!numbers.empty()) {
            auto& book = *c->sheet->book;
            const sal_Int32 key = uniformFormat(*c);
            for (const auto& [i, d] : numbers) {
                sal_Int32 k = key;
                if (k < 0) {
                    Reference<beans::XPropertySet> cell(
                        c->range()->getCellByPosition(i % nc, i / nc), UNO_QUERY_THROW);
                    cell->getPropertyValue("NumberFormat") >>= k;
                }
                const sal_Int16 type = book.formatType(k);
                out[i] = numberValue(d, type);
                // A Boolean read from an .xls file is the office's TRUE() or
                // FALSE() without the logical format.
                if ((d == 0.0 || d == 1.0) && !(type & util::NumberFormat::LOGICAL)) {
                    const QString f = q(formulaOf(i)).trimmed();
                    if (f.compare(QLatin1String("=TRUE()"), Qt::CaseInsensitive) == 0 ||
                        f.compare(QLatin1String("=FALSE()"), Qt::CaseInsensitive) == 0)
                        out[i] = QVariant(d != 0.0);
                }
            }
        }
        for (int i : errors) {
            Reference<table::XCell> cell = c->range()->getCellByPosition(i % nc, i / nc);
            out[i] = CVErr(excelError(cell->getError()));
        }
        if (out.size() == 1)
            return out.front();
        QVariantList result;
        for (int r = 0; r < nr; ++r) {
            QVariantList row;
            for (int col = 0; col < nc; ++col)
                row.push_back(out[r * nc + col]);
            result.push_back(row);
        }
        return result;
    });
}

void Range::SetValue(const QVariant& value) const {
    const auto& c = cells();
    call(c, [&] {
        const int nr = c->rows();
        const int nc = c->cols();
        auto values = cellsOf(value, nr, nc);
        auto& book = *c->sheet->book;
        namespace NF = util::NumberFormat;
        bool anyFormula = false;
        std::vector<std::pair<int, sal_Int32>> typedFormats; // dates and times typed as text
        for (int i = 0; i < nr * nc; ++i) {
            auto& v = values[i];
            if (v.typeId() != QMetaType::QString)
                continue;
            const QString text = v.toString();
            if (text.startsWith(QLatin1Char('='))) {
                anyFormula = true;
            } else if (auto typed = typedText(book, text)) {
                v = typed->value;
                if (typed->format >= 0)
                    typedFormats.emplace_back(i, typed->format);
            }
        }
        bool allNumbers = true;
        bool anyBool = false;
        bool anyDate = false;
        for (const auto& v : values) {
            if (v.typeId() == QMetaType::Bool)
                anyBool = true;
            else if (v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate)
                anyDate = true;
            else if (v.isValid() && !isNumberLike(v) &&
                     !(v.typeId() == QMetaType::QString && v.toString().isEmpty()))
                allNumbers = false;
        }
        // A logical format left by an earlier Boolean would show a number
        // written now as TRUE or FALSE. A formula gets the format of what it
        // gives (a Boolean, a date) from the office only in a cell of the
        // standard format: a Boolean or date format that an earlier formula
        // or value left would give the new result the old one's type.
        if (!anyBool || anyFormula) {
            const sal_Int32 key = uniformFormat(*c);
            const sal_Int16 type = key >= 0 ? book.formatType(key) : 0;
            if ((!anyBool && (type & NF::LOGICAL)) ||
                (anyFormula && (type & (NF::LOGICAL | NF::DATE | NF::TIME))))
                c->props()->setPropertyValue("NumberFormat", uno::Any(sal_Int32(0)));
        }
        if (allNumbers) {
            uno::Sequence<uno::Sequence<uno::Any>> rows(nr);
            auto* outRows = rows.getArray();
            for (int r = 0; r < nr; ++r) {
                outRows[r].realloc(nc);
                auto* out = outRows[r].getArray();
                for (int col = 0; col < nc; ++col) {
                    const auto& v = values[r * nc + col];
                    if (v.typeId() == QMetaType::Bool)
                        out[col] <<= (v.toBool() ? 1.0 : 0.0);
                    else if (v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate)
                        out[col] <<= toSerial(v.toDateTime());
                    else if (isNumberLike(v))
                        out[col] <<= v.toDouble();
                    else
                        out[col] <<= rtl::OUString();
                }
            }
            Reference<sheet::XCellRangeData>(c->range(), UNO_QUERY_THROW)->setDataArray(rows);
        } else {
            uno::Sequence<uno::Sequence<rtl::OUString>> rows(nr);
            auto* outRows = rows.getArray();
            for (int r = 0; r < nr; ++r) {
                outRows[r].realloc(nc);
                auto* out = outRows[r].getArray();
                for (int col = 0; col < nc; ++col) {
                    const auto& v = values[r * nc + col];
                    QString text;
                    if (v.typeId() == QMetaType::Bool)
                        text = v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
                    else if (v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate)
                        text = QString::number(toSerial(v.toDateTime()), 'g', 17);
                    else if (isNumberLike(v))
                        text = QString::number(v.toDouble(), 'g', 17);
                    else if (IsError(v))
                        text = QString::fromLatin1(errorFormula(v.value<CellError>().code));
                    else if (v.isValid())
                        text = toOffice(book, v.toString());
                    out[col] = u(text);
                }
            }
            Reference<sheet::XCellRangeFormula>(c->range(), UNO_QUERY_THROW)->setFormulaArray(rows);
        }
        if (anyBool || anyDate) {
            const sal_Int32 logical = book.standardFormat(NF::LOGICAL);
            const sal_Int32 date = book.standardFormat(NF::DATE);
            bool uniform = true;
            for (const auto& v : values)
                uniform = uniform && v.typeId() == values.front().typeId();
            if (uniform) {
                c->props()->setPropertyValue("NumberFormat", uno::Any(anyBool ? logical : date));
            } else {
                for (int i = 0; i < nr * nc; ++i) {
                    const auto t = values[i].typeId();
                    if (t != QMetaType::Bool && t != QMetaType::QDateTime && t != QMetaType::QDate)
                        continue;
                    Reference<beans::XPropertySet> cell(
                        c->range()->getCellByPosition(i % nc, i / nc), UNO_QUERY_THROW);
                    cell->setPropertyValue("NumberFormat",
                                           uno::Any(t == QMetaType::Bool ? logical : date));
                }
            }
        }
        for (const auto& [i, key] : typedFormats) {
            Reference<beans::XPropertySet> cell(c->range()->getCellByPosition(i % nc, i / nc),
                                                UNO_QUERY_THROW);
            cell->setPropertyValue("NumberFormat", uno::Any(key));
        }
    });
}

QVariant Range::Formula() const {
    const auto& c = cells();
    return call(c, [&]() -> QVariant {
        Reference<sheet::XCellRangeFormula> formulas(c->range(), UNO_QUERY_THROW);
        const auto f = formulas->getFormulaArray();
        const auto& book = *c->sheet->book;
        if (c->rows() == 1 && c->cols() == 1)
            return toExcel(book, q(f[0][0]));
        QVariantList result;
        for (const auto& row : f) {
            QVariantList line;
            for (const auto& s : row)
                line.push_back(toExcel(book, q(s)));
            result.push_back(line);
        }
        return result;
    });
}

void Range::SetFormula(const QVariant& formula) const {
    const auto& c = cells();
    call(c, [&] {
        const int nr = c->rows();
        const int nc = c->cols();
        const auto values = cellsOf(formula, nr, nc);
        const sal_Int32 key = uniformFormat(*c);
        if (key >= 0 && (c->sheet->book->formatType(key) & util::NumberFormat::LOGICAL))
            c->props()->setPropertyValue("NumberFormat", uno::Any(sal_Int32(0)));
        uno::Sequence<uno::Sequence<rtl::OUString>> rows(nr);
        auto* outRows = rows.getArray();
        for (int r = 0; r < nr; ++r) {
            outRows[r].realloc(nc);
            for (int col = 0; col < nc; ++col) {
                const auto& v = values[r * nc + col];
                outRows[r].getArray()[col] =
                    u(isNumberLike(v) ? QString::number(v.toDouble(), 'g', 17)
                                      : toOffice(*c->sheet->book, v.toString()));
            }
        }
        Reference<sheet::XCellRangeFormula>(c->range(), UNO_QUERY_THROW)->setFormulaArray(rows);
    });
}

QString Range::Text() const {
    const auto& c = cells();
    return call(c, [&] {
        Reference<text::XTextRange> text(c->range()->getCellByPosition(0, 0), UNO_QUERY_THROW);
        return q(text->getString());
    });
}

void Range::ClearContents() const {
    const auto& c = cells();
    call(c, [&] {
        namespace CF = sheet::CellFlags;
        Reference<sheet::XSheetOperation>(c->range(), UNO_QUERY_THROW)
            ->clearContents(CF::VALUE | CF::DATETIME | CF::STRING | CF::FORMULA);
    });
}

// ---------------------------------------------------------------- location

QString Range::Address(bool rowAbsolute, bool columnAbsolute, bool external) const {
    const auto& c = cells();
    return call(c, [&] {
        const QString area = a1::FormatArea(c->col1, c->row1, c->col2, c->row2, c->wholeColumns(),
                                            c->wholeRows(), rowAbsolute, columnAbsolute);
        if (!external)
            return area;
        return a1::SheetPrefix(c->sheet->book->name(), c->sheet->name()) + area;
    });
}

long Range::Row() const {
    return cells()->row1 + 1;
}
long Range::Column() const {
    return cells()->col1 + 1;
}
long Range::Count() const {
    return static_cast<long>(cells()->rows()) * cells()->cols();
}
long Range::RowsCount() const {
    return cells()->rows();
}
long Range::ColumnsCount() const {
    return cells()->cols();
}
excel::Worksheet Range::Worksheet() const {
    return excel::Worksheet(cells()->sheet);
}

Range Range::Offset(long rowOffset, long columnOffset) const {
    const auto& c = cells();
    return Range(makeCells(c->sheet, c->col1 + columnOffset, c->row1 + rowOffset,
                           c->col2 + columnOffset, c->row2 + rowOffset));
}

Range Range::Resize(long rows, long columns) const {
    const auto& c = cells();
    if (rows < 1 || columns < 1)
        throw errors::applicationDefined();
    return Range(makeCells(c->sheet, c->col1, c->row1, c->col1 + columns - 1, c->row1 + rows - 1));
}

Range Range::Cells(long row, long column) const {
    const auto& c = cells();
    return Range(makeCells(c->sheet, c->col1 + column - 1, c->row1 + row - 1, c->col1 + column - 1,
                           c->row1 + row - 1));
}

Range Range::EntireRow() const {
    const auto& c = cells();
    return Range(makeCells(c->sheet, 0, c->row1, c->sheet->book->columnCount - 1, c->row2));
}

Range Range::EntireColumn() const {
    const auto& c = cells();
    return Range(makeCells(c->sheet, c->col1, 0, c->col2, c->sheet->book->rowCount - 1));
}

Range Range::End(int direction) const {
    const auto& c = cells();
    return call(c, [&] {
        const bool vertical = direction == xlDown || direction == xlUp;
        const bool forward = direction == xlDown || direction == xlToRight;
        if (!vertical && direction != xlToLeft && direction != xlToRight)
            throw errors::applicationDefined();
        const int last = vertical ? c->sheet->book->rowCount - 1 : c->sheet->book->columnCount - 1;
        const int from = vertical ? c->row1 : c->col1;
        // The filled cells of the line, fetched in one query.
        int lo = forward ? from : 0;
        int hi = forward ? last : from;
        Reference<table::XCellRange> line =
            vertical ? c->sheet->sheet->getCellRangeByPosition(c->col1, lo, c->col1, hi)
                     : c->sheet->sheet->getCellRangeByPosition(lo, c->row1, hi, c->row1);
        namespace CF = sheet::CellFlags;
        Reference<sheet::XCellRangesQuery> query(line, UNO_QUERY_THROW);
        Reference<sheet::XSheetCellRanges> filled =
            query->queryContentCells(CF::VALUE | CF::DATETIME | CF::STRING | CF::FORMULA);
        std::vector<std::pair<int, int>> runs;
        if (filled.is())
            for (const auto& a : filled->getRangeAddresses())
                runs.emplace_back(vertical ? a.StartRow : a.StartColumn,
                                  vertical ? a.EndRow : a.EndColumn);
        std::sort(runs.begin(), runs.end());
        std::vector<std::pair<int, int>> merged;
        for (const auto& r : runs) {
            if (!merged.empty() && r.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, r.second);
            else
                merged.push_back(r);
        }
        auto filledAt = [&](int i) {
            for (const auto& m : merged)
                if (i >= m.first && i <= m.second)
                    return &m;
            return static_cast<const std::pair<int, int>*>(nullptr);
        };
        const int step = forward ? 1 : -1;
        const int next = from + step;
        int target;
        if (next < 0 || next > last) {
            target = from;
        } else if (filledAt(from) && filledAt(next)) {
            target = forward ? filledAt(from)->second : filledAt(from)->first;
        } else {
            target = forward ? last : 0;
            for (const auto& m : merged) {
                if (forward && m.first > from) {
                    target = std::max(m.first, next);
                    break;
                }
            }
            if (!forward)
                for (auto it = merged.rbegin(); it != merged.rend(); ++it)
                    if (it->first < from) {
                        target = std::min(it->second, next);
                        break;
                    }
        }
        return vertical ? Range(makeCells(c->sheet, c->col1, target, c->col1, target))
                        : Range(makeCells(c->sheet, target, c->row1, target, c->row1));
    });
}

Range Range::Find(const QVariant& what, const Range& after, int lookAt) const {
    const auto& c = cells();
    return call(c, [&] {
        // Only the used part of the sheet can match.
        Reference<sheet::XSheetCellCursor> cursor = c->sheet->sheet->createCursor();
        Reference<sheet::XUsedAreaCursor> used(cursor, UNO_QUERY_THROW);
        used->gotoEndOfUsedArea(false);
        const auto end =
            Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
        const int col2 = std::min(c->col2, end.EndColumn);
        const int row2 = std::min(c->row2, end.EndRow);
        if (col2 < c->col1 || row2 < c->row1)
            return Range();
        Reference<sheet::XCellRangeData> data(
            c->sheet->sheet->getCellRangeByPosition(c->col1, c->row1, col2, row2), UNO_QUERY_THROW);
        const auto rows = data->getDataArray();
        const QString needle = what.toString();
        auto matches = [&](const uno::Any& any) {
            QString text;
            double d = 0;
            rtl::OUString s;
            if (any >>= s)
                text = q(s);
            else if (any >>= d)
                text = QString::number(d, 'g', 15);
            else
                return false;
            if (lookAt == xlWhole)
                return text.compare(needle, Qt::CaseInsensitive) == 0;
            return !needle.isEmpty() && text.contains(needle, Qt::CaseInsensitive);
        };
        const int nr = row2 - c->row1 + 1;
        const int nc = col2 - c->col1 + 1;
        // Row by row, beginning after `after` (or after the first cell) and
        // wrapping around to the first cell, as Excel's Find does.
        int start = 0;
        if (!after.IsNothing()) {
            const auto& a = *after.cells();
            start = (a.row1 - c->row1) * nc + (a.col1 - c->col1);
        }
        const int total = nr * nc;
        for (int k = 1; k <= total; ++k) {
            const int i = ((start + k) % total + total) % total;
            if (matches(rows[i / nc][i % nc]))
                return Range(makeCells(c->sheet, c->col1 + i % nc, c->row1 + i / nc,
                                       c->col1 + i % nc, c->row1 + i / nc));
        }
        return Range();
    });
}

// -------------------------------------------------------- moving and copying

namespace {

Reference<sheet::XCellRangeMovement> movement(const Cells& c) {
    return Reference<sheet::XCellRangeMovement>(c.sheet->sheet, UNO_QUERY_THROW);
}

void copyCells(const Cells& from, const Cells& to, int pasteType) {
    if (from.sheet->book != to.sheet->book) {
        // Between workbooks the office moves no formats: values and formulas go.
        Reference<sheet::XCellRangeFormula> src(from.range(), UNO_QUERY_THROW);
        auto target = makeCells(to.sheet, to.col1, to.row1, to.col1 + from.cols() - 1,
                                to.row1 + from.rows() - 1);
        if (pasteType == xlPasteFormats)
            return;
        Reference<sheet::XCellRangeFormula>(target->range(), UNO_QUERY_THROW)
            ->setFormulaArray(src->getFormulaArray());
        return;
    }
    auto target =
        makeCells(to.sheet, to.col1, to.row1, to.col1 + from.cols() - 1, to.row1 + from.rows() - 1);
    if (pasteType == xlPasteValues) {
        Reference<sheet::XCellRangeData> src(from.range(), UNO_QUERY_THROW);
        Reference<sheet::XCellRangeData>(target->range(), UNO_QUERY_THROW)
            ->setDataArray(src->getDataArray());
        return;
    }
    if (pasteType == xlPasteFormats) {
        // The office copies cells whole: keep the target's contents around it.
        Reference<sheet::XCellRangeFormula> kept(target->range(), UNO_QUERY_THROW);
        const auto contents = kept->getFormulaArray();
        movement(to)->copyRange(topLeftOf(to), from.address());
        target->cached.clear();
        Reference<sheet::XCellRangeFormula>(target->range(), UNO_QUERY_THROW)
            ->setFormulaArray(contents);
        return;
    }
    if (pasteType != xlPasteAll)
        throw errors::applicationDefined();
    movement(to)->copyRange(topLeftOf(to), from.address());
}

} // namespace

void Range::Copy(const Range& destination) const {
    const auto& c = cells();
    call(c, [&] {
        if (destination.IsNothing())
            c->session().clipboard = c;
        else
            copyCells(*c, *destination.cells(), xlPasteAll);
    });
}

void Range::PasteSpecial(int pasteType) const {
    const auto& c = cells();
    call(c, [&] {
        auto source = c->session().clipboard;
        if (!source || !source->sheet->book->open)
            throw ExcelError(errApplicationDefined,
                             QStringLiteral("PasteSpecial method of Range class failed"));
        copyCells(*source, *c, pasteType);
    });
}

void Range::Cut(const Range& destination) const {
    const auto& c = cells();
    call(c, [&] {
        const auto& to = *destination.cells();
        if (to.sheet->book != c->sheet->book)
            throw errors::applicationDefined();
        movement(to)->moveRange(topLeftOf(to), c->address());
    });
}

void Range::Insert(int shift) const {
    const auto& c = cells();
    call(c, [&] {
        const auto mode = c->wholeRows()            ? sheet::CellInsertMode_ROWS
                          : c->wholeColumns()       ? sheet::CellInsertMode_COLUMNS
                          : shift == xlShiftToRight ? sheet::CellInsertMode_RIGHT
                                                    : sheet::CellInsertMode_DOWN;
        movement(*c)->insertCells(c->address(), mode);
    });
}

void Range::Delete(int shift) const {
    const auto& c = cells();
    call(c, [&] {
        const auto mode = c->wholeRows()      ? sheet::CellDeleteMode_ROWS
                          : c->wholeColumns() ? sheet::CellDeleteMode_COLUMNS
                          : shift == xlToLeft ? sheet::CellDeleteMode_LEFT
                                              : sheet::CellDeleteMode_UP;
        movement(*c)->removeRange(c->address(), mode);
    });
}

namespace {

// The document setting behind the hold; off, the office leaves row heights
// as they are.
rtl::OUString adjustHeightProperty() {
    return "IsAdjustHeightEnabled";
}

Reference<beans::XPropertySet> documentSettings(const Cells& c) {
    return Reference<beans::XPropertySet>(c.sheet->book->model, UNO_QUERY_THROW);
}

} // namespace

void WriteCells(const std::vector<CellWrite>& writes) {
    if (writes.empty())
        return;
    Session& session = writes.front().cell.cells()->session();
    officeCall(session, [&] {
        // The entries that can go together: numbers and plain texts into
        // single cells of the first entry's open workbook.
        std::shared_ptr<Book> book;
        std::vector<bool> together(writes.size(), false);
        std::size_t count = 0;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            const auto& c = writes[i].cell.cells();
            if (c->rows() != 1 || c->cols() != 1 || !c->sheet->book->open)
                continue;
            if (!book)
                book = c->sheet->book;
            if (c->sheet->book != book)
                continue;
            const QVariant& v = writes[i].value;
            if (!isNumberLike(v)) {
                if (v.typeId() != QMetaType::QString)
                    continue;
                const QString text = v.toString();
                if (text.isEmpty() || text.startsWith(QLatin1Char('=')) ||
                    typedText(*book, text))
                    continue;
            }
            together[i] = true;
            ++count;
        }
        bool written = false;
        if (count > 0) {
            if (auto script = session.cellWriter(); script.is()) {
                const auto n = static_cast<sal_Int32>(count);
                uno::Sequence<uno::Any> sheets(n);
                uno::Sequence<sal_Int32> columns(n);
                uno::Sequence<sal_Int32> rows(n);
                uno::Sequence<uno::Any> values(n);
                uno::Sequence<sal_Int32> colours(n);
                sal_Int32 k = 0;
                for (std::size_t i = 0; i < writes.size(); ++i) {
                    if (!together[i])
                        continue;
                    const auto& c = writes[i].cell.cells();
                    sheets.getArray()[k] <<= c->sheet->sheet;
                    columns.getArray()[k] = c->col1;
                    rows.getArray()[k] = c->row1;
                    if (isNumberLike(writes[i].value))
                        values.getArray()[k] <<= writes[i].value.toDouble();
                    else
                        values.getArray()[k] <<= u(writes[i].value.toString());
                    colours.getArray()[k] =
                        writes[i].color ? toOfficeColor(*writes[i].color & 0xFFFFFF) : -1;
                    ++k;
                }
                uno::Sequence<uno::Any> args(6);
                args.getArray()[0] <<= book->model;
                args.getArray()[1] <<= sheets;
                args.getArray()[2] <<= columns;
                args.getArray()[3] <<= rows;
                args.getArray()[4] <<= values;
                args.getArray()[5] <<= colours;
                uno::Sequence<sal_Int16> outIndex;
                uno::Sequence<uno::Any> out;
                try {
                    sal_Int32 done = -1;
                    written = (script->invoke(args, outIndex, out) >>= done) && done == n;
                } catch (const uno::Exception&) {
                    // Written cell by cell below, which tells what failed.
                }
            }
        }
        for (std::size_t i = 0; i < writes.size(); ++i) {
            if (written && together[i])
                continue;
            const CellWrite& w = writes[i];
            w.cell.SetValue(w.value);
            if (w.color) {
                w.cell.Interior().SetColor(*w.color);
                w.cell.Font().SetItalic(true);
            }
        }
    });
}

RowHeightsHeld::RowHeightsHeld(const Range& range) : m_cells(range.cells()) {
    call(m_cells, [&] {
        const auto settings = documentSettings(*m_cells);
        bool adjusting = false;
        settings->getPropertyValue(adjustHeightProperty()) >>= adjusting;
        if (!adjusting)
            return;
        settings->setPropertyValue(adjustHeightProperty(), uno::Any(false));
        m_held = true;
    });
}

RowHeightsHeld::~RowHeightsHeld() {
    if (!m_held)
        return;
    try {
        call(m_cells, [&] {
            documentSettings(*m_cells)->setPropertyValue(adjustHeightProperty(), uno::Any(true));
        });
    } catch (...) {
    }
}

void Range::FillDown() const {
    const auto& c = cells();
    call(c, [&] {
        if (c->rows() < 2)
            return;
        Reference<sheet::XCellSeries>(c->range(), UNO_QUERY_THROW)
            ->fillSeries(sheet::FillDirection_TO_BOTTOM, sheet::FillMode_SIMPLE,
                         sheet::FillDateMode_FILL_DATE_DAY, 0, 0);
    });
}

// ------------------------------------------------------------ rows, columns

namespace {

Reference<beans::XPropertySet> linesOf(const Cells& c, bool& rows) {
    Reference<table::XColumnRowRange> crr(c.range(), UNO_QUERY_THROW);
    rows = c.wholeRows() && !c.wholeColumns();
    if (rows)
        return Reference<beans::XPropertySet>(crr->getRows(), UNO_QUERY_THROW);
    return Reference<beans::XPropertySet>(crr->getColumns(), UNO_QUERY_THROW);
}

// Excel's column width: characters of the standard font's digit (7 pixels)
// plus 5 pixels of margin; the office's: 1/100 mm.
constexpr double kHundredthMmPerPixel = 2540.0 / 96.0;

} // namespace

bool Range::Hidden() const {
    const auto& c = cells();
    return call(c, [&] {
        if (!c->wholeRows() && !c->wholeColumns())
            throw errors::unableToGet(QStringLiteral("Hidden"), QStringLiteral("Range"));
        bool rows = false;
        bool visible = true;
        linesOf(*c, rows)->getPropertyValue("IsVisible") >>= visible;
        return !visible;
    });
}

void Range::SetHidden(bool hidden) const {
    const auto& c = cells();
    call(c, [&] {
        if (!c->wholeRows() && !c->wholeColumns())
            throw errors::unableToSet(QStringLiteral("Hidden"), QStringLiteral("Range"));
        bool rows = false;
        linesOf(*c, rows)->setPropertyValue("IsVisible", uno::Any(!hidden));
    });
}

void Range::AutoFit() const {
    const auto& c = cells();
    call(c, [&] {
        bool rows = false;
        auto lines = linesOf(*c, rows);
        lines->setPropertyValue(
            rows ? rtl::OUString("OptimalHeight") : rtl::OUString("OptimalWidth"), uno::Any(true));
    });
}

double Range::ColumnWidth() const {
    const auto& c = cells();
    return call(c, [&] {
        Reference<table::XColumnRowRange> crr(c->range(), UNO_QUERY_THROW);
        Reference<beans::XPropertySet> first(crr->getColumns()->getByIndex(0), UNO_QUERY_THROW);
        sal_Int32 width = 0;
        first->getPropertyValue("Width") >>= width;
        const double pixels = std::round(width / kHundredthMmPerPixel);
        return std::max(0.0, std::round((pixels - 5.0) / 7.0 * 100.0) / 100.0);
    });
}

double Range::RowHeight() const {
    const auto& c = cells();
    return call(c, [&] {
        Reference<table::XColumnRowRange> crr(c->range(), UNO_QUERY_THROW);
        Reference<beans::XPropertySet> first(crr->getRows()->getByIndex(0), UNO_QUERY_THROW);
        sal_Int32 height = 0;
        first->getPropertyValue("Height") >>= height;
        // 1/100 mm to points, rounded to Excel's quarter points.
        return std::round(height / 2540.0 * 72.0 * 4.0) / 4.0;
    });
}

void Range::SetColumnWidth(double characters) const {
    const auto& c = cells();
    call(c, [&] {
        Reference<table::XColumnRowRange> crr(c->range(), UNO_QUERY_THROW);
        Reference<beans::XPropertySet> columns(crr->getColumns(), UNO_QUERY_THROW);
        const double pixels = characters <= 0 ? 0 : std::trunc(characters * 7.0 + 5.0);
        columns->setPropertyValue(
            "Width", uno::Any(static_cast<sal_Int32>(std::lround(pixels * kHundredthMmPerPixel))));
    });
}

// ------------------------------------------------------------ format

bool Range::Locked() const {
    const auto& c = cells();
    return call(c, [&] {
        util::CellProtection p;
        c->props()->getPropertyValue("CellProtection") >>= p;
        return static_cast<bool>(p.IsLocked);
    });
}

void Range::SetLocked(bool locked) const {
    const auto& c = cells();
    call(c, [&] {
        util::CellProtection p;
        c->props()->getPropertyValue("CellProtection") >>= p;
        p.IsLocked = locked;
        c->props()->setPropertyValue("CellProtection", uno::Any(p));
    });
}

QString Range::NumberFormat() const {
    const auto& c = cells();
    return call(c, [&] {
        sal_Int32 key = 0;
        c->props()->getPropertyValue("NumberFormat") >>= key;
        Reference<util::XNumberFormatsSupplier> supplier(c->sheet->book->model, UNO_QUERY_THROW);
        rtl::OUString text;
        supplier->getNumberFormats()->getByKey(key)->getPropertyValue("FormatString") >>= text;
        return q(text);
    });
}

void Range::SetNumberFormat(const QString& format) const {
    const auto& c = cells();
    call(c, [&] {
        Reference<util::XNumberFormatsSupplier> supplier(c->sheet->book->model, UNO_QUERY_THROW);
        auto formats = supplier->getNumberFormats();
        lang::Locale locale;
        locale.Language = "en";
        locale.Country = "US";
        sal_Int32 key = formats->queryKey(u(format), locale, false);
        if (key < 0)
            key = formats->addNew(u(format), locale);
        c->props()->setPropertyValue("NumberFormat", uno::Any(key));
    });
}

void Range::Select() const {
    const auto& c = cells();
    call(c, [&] {
        auto book = c->sheet->book;
        c->session().activate(book);
        Reference<sheet::XSpreadsheetView> view(book->model->getCurrentController(),
                                                UNO_QUERY_THROW);
        view->setActiveSheet(c->sheet->sheet);
        Reference<view::XSelectionSupplier>(view, UNO_QUERY_THROW)->select(uno::Any(c->range()));
    });
}

// ------------------------------------------------------------ batched formats

namespace {

// Sets one property on groups of cells: every cell whose entry gives the
// same value joins one multi-range, set in one call.
void setGrouped(const Cells& c, const QVariant& perCell, const char* property,
                const std::function<std::optional<uno::Any>(const QVariant&)>& toValue) {
    const int nr = c.rows();
    const int nc = c.cols();
    const auto entries = cellsOf(perCell, nr, nc);
    struct Group {
        uno::Any value;
        std::vector<table::CellRangeAddress> ranges;
    };
    std::vector<Group> groups;
    const sal_Int16 sheetIndex = static_cast<sal_Int16>(c.sheet->index() - 1);
    for (int r = 0; r < nr; ++r)
        for (int col = 0; col < nc; ++col) {
            const auto value = toValue(entries[r * nc + col]);
            if (!value || IsError(entries[r * nc + col]))
                continue;
            auto it = std::find_if(groups.begin(), groups.end(),
                                   [&](const Group& g) { return g.value == *value; });
            if (it == groups.end())
                it = groups.insert(groups.end(), Group{*value, {}});
            auto& ranges = it->ranges;
            // Runs along a row become one range.
            if (!ranges.empty() && ranges.back().StartRow == c.row1 + r &&
                ranges.back().EndColumn == c.col1 + col - 1)
                ranges.back().EndColumn = c.col1 + col;
            else
                ranges.push_back(table::CellRangeAddress(sheetIndex, c.col1 + col, c.row1 + r,
                                                         c.col1 + col, c.row1 + r));
        }
    Reference<lang::XMultiServiceFactory> factory(c.sheet->book->model, UNO_QUERY_THROW);
    for (const auto& g : groups) {
        Reference<sheet::XSheetCellRangeContainer> cells(
            factory->createInstance("com.sun.star.sheet.SheetCellRanges"), UNO_QUERY_THROW);
        cells->addRangeAddresses(
            uno::Sequence<table::CellRangeAddress>(g.ranges.data(), g.ranges.size()), false);
        Reference<beans::XPropertySet>(cells, UNO_QUERY_THROW)
            ->setPropertyValue(rtl::OUString::createFromAscii(property), g.value);
    }
}

} // namespace

void Range::SetInteriorColors(const QVariant& colors) const {
    const auto& c = cells();
    call(c, [&] {
        setGrouped(*c, colors, "CellBackColor", [](const QVariant& v) -> std::optional<uno::Any> {
            if (!v.isValid())
                return std::nullopt;
            const long color = v.toLongLong();
            return uno::Any(color == xlNone ? sal_Int32(-1) : toOfficeColor(color & 0xFFFFFF));
        });
    });
}

void Range::SetItalics(const QVariant& italic) const {
    const auto& c = cells();
    call(c, [&] {
        setGrouped(*c, italic, "CharPosture", [](const QVariant& v) -> std::optional<uno::Any> {
            if (!v.isValid())
                return std::nullopt;
            return uno::Any(v.toBool() ? awt::FontSlant_ITALIC : awt::FontSlant_NONE);
        });
    });
}

// ------------------------------------------------------------ Interior, Font

long Interior::Color() const {
    return officeCall(m_cells->session(), [&]() -> long {
        sal_Int32 color = -1;
        m_cells->props()->getPropertyValue("CellBackColor") >>= color;
        return color < 0 ? 0xFFFFFF : toExcelColor(color);
    });
}

void Interior::SetColor(long color) const {
    officeCall(m_cells->session(), [&] {
        m_cells->props()->setPropertyValue("CellBackColor",
                                           uno::Any(toOfficeColor(color & 0xFFFFFF)));
    });
}

namespace {

// Excel's ColorIndex of an office background colour: xlColorIndexNone for
// no fill, the palette entry of the colour, or the nearest entry, as Excel
// reports a colour that is not in its palette.
int colorIndexOf(sal_Int32 color) {
    if (color < 0)
        return xlColorIndexNone;
    const long excel = toExcelColor(color);
    for (int i = 0; i < 56; ++i)
        if (kPalette[i] == excel)
            return i + 1;
    int best = 0;
    long bestDistance = std::numeric_limits<long>::max();
    for (int i = 0; i < 56; ++i) {
        const long dr = (kPalette[i] & 0xFF) - (excel & 0xFF);
        const long dg = ((kPalette[i] >> 8) & 0xFF) - ((excel >> 8) & 0xFF);
        const long db = ((kPalette[i] >> 16) & 0xFF) - ((excel >> 16) & 0xFF);
        const long d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best + 1;
}

} // namespace

int Interior::ColorIndex() const {
    return officeCall(m_cells->session(), [&] {
        sal_Int32 color = -1;
        m_cells->props()->getPropertyValue("CellBackColor") >>= color;
        return colorIndexOf(color);
    });
}

QVariant Range::InteriorColorIndexes() const {
    const auto& c = cells();
    return call(c, [&]() -> QVariant {
        const int nr = c->rows();
        const int nc = c->cols();
        std::vector<int> indexes(static_cast<size_t>(nr) * nc, xlColorIndexNone);
        // The office groups the block's cells by identical format: a few
        // groups for a plate, each read once, instead of a call per cell.
        Reference<sheet::XUniqueCellFormatRangesSupplier> supplier(c->range(), UNO_QUERY_THROW);
        const Reference<container::XIndexAccess> groups = supplier->getUniqueCellFormatRanges();
        const sal_Int32 count = groups->getCount();
        for (sal_Int32 g = 0; g < count; ++g) {
            Reference<sheet::XSheetCellRanges> ranges(groups->getByIndex(g), UNO_QUERY_THROW);
            Reference<beans::XPropertySet> props(ranges, UNO_QUERY_THROW);
            sal_Int32 color = -1;
            props->getPropertyValue("CellBackColor") >>= color;
            const int index = colorIndexOf(color);
            for (const auto& a : ranges->getRangeAddresses())
                for (int r = std::max<int>(a.StartRow, c->row1);
                     r <= std::min<int>(a.EndRow, c->row2); ++r)
                    for (int col = std::max<int>(a.StartColumn, c->col1);
                         col <= std::min<int>(a.EndColumn, c->col2); ++col)
                        indexes[static_cast<size_t>(r - c->row1) * nc + (col - c->col1)] = index;
        }
        if (nr == 1 && nc == 1)
            return indexes.front();
        QVariantList rows;
        for (int r = 0; r < nr; ++r) {
            QVariantList row;
            for (int col = 0; col < nc; ++col)
                row << indexes[static_cast<size_t>(r) * nc + col];
            rows << QVariant(row);
        }
        return rows;
    });
}

void Interior::SetColorIndex(int index) const {
    officeCall(m_cells->session(), [&] {
        if (index == xlColorIndexNone) {
            m_cells->props()->setPropertyValue("CellBackColor", uno::Any(sal_Int32(-1)));
            return;
        }
        if (index < 1 || index > 56)
            throw errors::unableToSet(QStringLiteral("ColorIndex"), QStringLiteral("Interior"));
        m_cells->props()->setPropertyValue("CellBackColor",
                                           uno::Any(toOfficeColor(kPalette[index - 1])));
    });
}

int Interior::Pattern() const {
    return officeCall(m_cells->session(), [&] {
        sal_Int32 color = -1;
        m_cells->props()->getPropertyValue("CellBackColor") >>= color;
        return color < 0 ? xlNone : xlSolid;
    });
}

void Interior::SetPattern(int pattern) const {
    officeCall(m_cells->session(), [&] {
        auto props = m_cells->props();
        if (pattern == xlNone) {
            props->setPropertyValue("CellBackColor", uno::Any(sal_Int32(-1)));
            return;
        }
        if (pattern == xlSolid) {
            sal_Int32 color = -1;
            props->getPropertyValue("CellBackColor") >>= color;
            if (color < 0)
                props->setPropertyValue("CellBackColor", uno::Any(sal_Int32(0xFFFFFF)));
            return;
        }
        props->setPropertyValue("CellBackColor", uno::Any(toOfficeColor(PatternFillColor)));
    });
}

bool Font::Italic() const {
    return officeCall(m_cells->session(), [&] {
        awt::FontSlant slant = awt::FontSlant_NONE;
        m_cells->props()->getPropertyValue("CharPosture") >>= slant;
        return slant == awt::FontSlant_ITALIC || slant == awt::FontSlant_OBLIQUE;
    });
}

void Font::SetItalic(bool italic) const {
    officeCall(m_cells->session(), [&] {
        m_cells->props()->setPropertyValue(
            "CharPosture", uno::Any(italic ? awt::FontSlant_ITALIC : awt::FontSlant_NONE));
    });
}

bool Font::Bold() const {
    return officeCall(m_cells->session(), [&] {
        float weight = awt::FontWeight::NORMAL;
        m_cells->props()->getPropertyValue("CharWeight") >>= weight;
        return weight >= awt::FontWeight::BOLD;
    });
}

void Font::SetBold(bool bold) const {
    officeCall(m_cells->session(), [&] {
        m_cells->props()->setPropertyValue(
            "CharWeight", uno::Any(bold ? awt::FontWeight::BOLD : awt::FontWeight::NORMAL));
    });
}

} // namespace excel
