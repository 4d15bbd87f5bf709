#pragma once
// Excel's A1 reference dialect and the office's own, both ways. Pure text
// work: no office calls.

#include <QString>
#include <functional>
#include <optional>

namespace excel::a1 {

QString ColumnLetters(int column0);      // 0 -> "A", 26 -> "AA"
int ColumnIndex(const QString& letters); // "A" -> 0; -1 when not letters

// One Excel reference: optional workbook and sheet, then an area. Indexes are
// 0-based and inclusive; whole columns and rows are marked.
struct Reference {
    QString book;  // without brackets; empty when not given
    QString sheet; // empty when not given
    int col1 = 0, row1 = 0, col2 = 0, row2 = 0;
    bool wholeColumns = false; // "$A:$C"
    bool wholeRows = false;    // "$5:$7"
};

// Parses "B3", "$B$3:$C$4", "Sheet1!$B$3", "'My sheet'!A1",
// "[Book.xls]Sheet1!$B$3", "$A:$A", "$65534:$65534" (a leading "=" is
// allowed). Rows and columns beyond the given limits are no reference.
std::optional<Reference> Parse(const QString& text, int rowCount, int columnCount);

// The area part as Excel writes it ("$B$3", "$B$3:$C$4", "$A:$A", "$5:$5").
QString FormatArea(int col1, int row1, int col2, int row2, bool wholeColumns, bool wholeRows,
                   bool rowAbsolute, bool columnAbsolute);

// A sheet name as Excel writes it before "!": quoted when it needs quotes.
QString SheetPrefix(const QString& book, const QString& sheet);

// Formulas and name definitions. `bookUrl` maps a workbook name in brackets
// to what the office uses for it: an empty text for the workbook itself, a
// file URL for another open workbook (nullopt: no such workbook, the
// reference is kept as written and the office reports the error).
using BookResolver = std::function<std::optional<QString>(const QString& book)>;
QString ToOffice(const QString& excelFormula, const BookResolver& bookUrl);
// `bookName` maps a file URL to the workbook's name.
QString ToExcel(const QString& officeFormula,
                const std::function<QString(const QString& url)>& bookName);

// Whether a formula or name definition (with or without its "=") is one
// Excel would take: balanced quotes and parentheses, no operator without its
// operands, and no two operands side by side unless both are references
// (Excel's intersection): "=Plate 4" is no formula, "=\"Plate 4\"" is.
bool IsWellFormed(const QString& formula);

} // namespace excel::a1
