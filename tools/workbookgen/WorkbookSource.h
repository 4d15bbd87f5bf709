#pragma once
// The text format of shipped workbooks, and building a workbook from it.
//
// One directive per line; "#" begins a comment line; blank lines are
// ignored. Addresses and definitions are Excel's A1 dialect.
//
//   save Translations.xls Templates/Copy.xlt   files to write, relative to the
//                                              output folder; the extension
//                                              gives the format (.xls, .xlt,
//                                              .xlsx, .ods)
//   sheet Main                                 the following lines fill this
//                                              sheet (the first renames the
//                                              workbook's own first sheet; a
//                                              name used before returns to
//                                              that sheet)
//   row A1 Key | Text | 25 | =B1*2             values from the cell rightwards,
//                                              separated by " | "
//   column A1 1 | 2 | 3                        values from the cell downwards
//   cell B3 0.5                                one value
//   name Volume =Main!$B$3                     a workbook name (cell or
//   name Rate =25                              constant definition)
//   unname Rate                                removes a name defined earlier
//   width A:B 30                               column width in characters
//   fill A1:C1 65535                           fill colour (Excel's number:
//   fill A2 none                               255 red, 65535 yellow) or none
//   italic A2:C2                               italic font (also: bold)
//   unlock B2:B9                               cells left unlocked when their
//                                              sheet is protected (cells are
//                                              locked by default)
//   protect                                    protects this sheet's contents
//                                              (no password); put it after
//                                              the sheet's cells
//   chart A1:C10 10 120 400 250                a scatter chart over the range
//                                              (x values in its first column,
//                                              a series per further column
//                                              named by the first row), at
//                                              left, top, width, height points
//   include Common.inc                         the directives of another
//                                              file, relative to this one's
//                                              folder, in place of this line
//
// Values: "quoted" is text as written (quotes doubled inside); TRUE and
// FALSE are Booleans; numbers are written with "."; a value beginning with
// "=" is a formula; anything else is text; nothing between separators
// leaves the cell empty.

#include "excel/Application.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>
#include <vector>

namespace workbookgen {

struct Directive {
    QString keyword;
    QStringList arguments; // the words after the keyword
    QVariantList values;   // row, column, cell: the values
    int line = 0;
    QString file; // the source file the directive stands in (for messages)
};

struct Source {
    QString fileName; // for messages
    QStringList outputs;
    std::vector<Directive> directives;
};

class SourceError : public std::runtime_error {
public:
    explicit SourceError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

QVariant ParseValue(const QString& token);
// Raises SourceError ("file:line: what") for a line it does not understand.
// An "include" reads its file relative to `folder` (an include without a
// folder, or nested more than 8 deep, is an error).
Source Parse(const QString& text, const QString& fileName, const QString& folder = QString());
// Builds the workbook in the office and saves it to every output under
// `outputFolder`. Raises SourceError or excel::ExcelError.
void Build(excel::Application& app, const Source& source, const QString& outputFolder);

} // namespace workbookgen
