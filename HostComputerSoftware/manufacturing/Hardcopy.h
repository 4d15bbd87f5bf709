#pragma once

// Printed reports of the manufacturing tests: lines of text, one page, on the
// system's default printer. A machine setting may name a PDF file instead
// (a bench without a printer keeps its reports so, and the program's tests
// read them back).

#include <QString>
#include <QStringList>

namespace Hardcopy {

// The machine setting (HKEY_LOCAL_MACHINE under the program's key) whose
// text, when not empty, is the PDF file the reports are written into.
inline constexpr const char* PdfFileValue = "Report PDF File";

// The PDF file the machine setting names; empty: the default printer.
QString PdfFile();

// Prints the lines (tabs expanded), the font at this point size, onto as many
// pages as they need. An empty text on success, else the system's
// description of what went wrong; nothing throws.
QString PrintLines(const QStringList& lines, float fontSize);

} // namespace Hardcopy
