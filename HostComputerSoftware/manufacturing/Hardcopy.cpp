/*
 * Prints text lines to a PDF file when the machine setting names one, and otherwise to the default
 * printer. PrintLines wraps the inner print function, which picks the target and then lays the
 * lines out from the top down, starting a new page when one is full. Failures come back as text,
 * and an empty text means that the document was finished.
 */
#include "manufacturing/Hardcopy.h"

#include "core/modRegistry.h"
#include "core/modXlate.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRectF>
#include <cmath>
#include <exception>

namespace Hardcopy {

QString PdfFile() {
    const QString valueName = QString::fromLatin1(PdfFileValue);
    // A missing value, a failed read and a blank text all give an empty result, which print takes
    // as the default printer.
    if (!modRegistry::ValueExists(modRegistry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath,
                                  valueName))
        return {};
    QVariant value;
    if (!modRegistry::QueryValueUnderKey(modRegistry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath,
                                         valueName, value))
        return {};
    return value.toString().trimmed();
}

namespace {

QString print(const QStringList& lines, float fontSize) {
    QPrinter printer(QPrinter::HighResolution);
    const QString pdf = PdfFile();
    if (!pdf.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
    } else {
        const QPrinterInfo standard = QPrinterInfo::defaultPrinter();
        if (standard.isNull())
            return QStringLiteral("No default printer is installed.");
        printer.setPrinterName(standard.printerName());
    }
    printer.setDocName(QStringLiteral("Report"));

    QPainter painter;
    if (!painter.begin(&printer))
        return pdf.isEmpty()
                   ? QStringLiteral("The printer ") + printer.printerName() +
                         QStringLiteral(" cannot be opened.")
                   : QStringLiteral("The file ") + pdf + QStringLiteral(" cannot be written.");
    QFont font = painter.font();
    font.setPointSizeF(fontSize);
    painter.setFont(font);
    // Measuring against the printer gives widths and heights in its own pixels, the units of the
    // page rectangle; screen metrics would not match its resolution.
    const QFontMetricsF metrics(painter.font(), &printer);
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const qreal lineHeight = metrics.lineSpacing();
    const qreal tabStop = 8 * metrics.averageCharWidth();
    qreal y = 0;
    for (const QString& line : lines) {
        // The test for y above zero keeps a line taller than the page from leaving a blank page
        // before it.
        if (y + lineHeight > page.height() && y > 0) {
            if (!printer.newPage()) {
                painter.end();
                return QStringLiteral("The printer did not take a new page.");
            }
            y = 0;
        }
        // A tab moves to the next stop, eight average characters apart.
        qreal x = 0;
        const QStringList pieces = line.split(QLatin1Char('\t'));
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            // With stops 80 apart, text ending at 95 goes on at 160, and text ending exactly at 80
            // also moves to 160, so a tab always advances.
            if (k > 0)
                x = (std::floor(x / tabStop) + 1) * tabStop;
            painter.drawText(QRectF(x, y, page.width() - x, lineHeight),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, pieces[k]);
            x += metrics.horizontalAdvance(pieces[k]);
        }
        y += lineHeight;
    }
    if (!painter.end())
        return QStringLiteral("The printer did not take the document.");
    if (printer.printerState() == QPrinter::Error)
        return QStringLiteral("The printer reported an error.");
    return {};
}

} // namespace

QString PrintLines(const QStringList& lines, float fontSize) {
    try {
        return print(lines, fontSize);
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
}

} // namespace Hardcopy
