#include "WorkbookSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cmath>

namespace workbookgen {

namespace {

// Directives, the number of words each takes before its values (-1: any),
// and whether values follow.
struct Grammar {
    const char* keyword;
    int words;
    bool values;
};
constexpr Grammar kGrammar[] = {
    {"save", -1, false},  {"sheet", 1, false}, {"row", 1, true},    {"column", 1, true},
    {"cell", 1, true},    {"name", 2, false},  {"width", 2, false}, {"fill", 2, false},
    {"italic", 1, false}, {"bold", 1, false},  {"chart", 5, false},
};

const Grammar* grammarOf(const QString& keyword) {
    for (const auto& g : kGrammar)
        if (keyword == QLatin1String(g.keyword))
            return &g;
    return nullptr;
}

[[noreturn]] void fail(const Source& s, int line, const QString& what) {
    throw SourceError(QStringLiteral("%1:%2: %3").arg(s.fileName).arg(line).arg(what));
}

} // namespace

QVariant ParseValue(const QString& token) {
    const QString t = token.trimmed();
    if (t.isEmpty())
        return QVariant();
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')))
        return t.mid(1, t.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
    if (t == QLatin1String("TRUE"))
        return true;
    if (t == QLatin1String("FALSE"))
        return false;
    bool ok = false;
    const double d = QLocale::c().toDouble(t, &ok);
    if (ok && std::isfinite(d)) {
        if (std::floor(d) == d && std::abs(d) < 2147483648.0)
            return static_cast<int>(d);
        return d;
    }
    return t;
}

Source Parse(const QString& text, const QString& fileName) {
    Source source;
    source.fileName = fileName;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        Directive d;
        d.line = i + 1;
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        d.keyword = line.left(space < 0 ? line.size() : space);
        QString rest = space < 0 ? QString() : line.mid(space + 1).trimmed();
        const Grammar* g = grammarOf(d.keyword);
        if (!g)
            fail(source, d.line, QStringLiteral("unknown directive '%1'").arg(d.keyword));
        if (g->words < 0) {
            d.arguments = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        } else if (g->values) {
            const qsizetype cut = rest.indexOf(QLatin1Char(' '));
            d.arguments << rest.left(cut < 0 ? rest.size() : cut);
            const QString values = cut < 0 ? QString() : rest.mid(cut + 1);
            if (d.keyword == QLatin1String("cell"))
                d.values << ParseValue(values);
            else
                for (const auto& v : values.split(QStringLiteral(" | ")))
                    d.values << ParseValue(v);
        } else {
            // The last word takes the rest of the line (a name's definition).
            for (int w = 0; w < g->words - 1; ++w) {
                const qsizetype cut = rest.indexOf(QLatin1Char(' '));
                if (cut < 0)
                    break;
                d.arguments << rest.left(cut);
                rest = rest.mid(cut + 1).trimmed();
            }
            if (!rest.isEmpty())
                d.arguments << rest;
        }
        if ((g->words >= 0 && d.arguments.size() != g->words) ||
            (g->words < 0 && d.arguments.isEmpty()))
            fail(source, d.line,
                 QStringLiteral("'%1' needs %2 argument(s)")
                     .arg(d.keyword)
                     .arg(std::max(1, g->words)));
        if (d.keyword == QLatin1String("save"))
            source.outputs << d.arguments;
        else
            source.directives.push_back(d);
    }
    if (source.outputs.isEmpty())
        fail(source, 1, QStringLiteral("no 'save' line: nothing to write"));
    if (!source.directives.empty() && source.directives.front().keyword != QLatin1String("sheet"))
        fail(source, source.directives.front().line,
             QStringLiteral("the first directive must be 'sheet'"));
    return source;
}

void Build(excel::Application& app, const Source& source, const QString& outputFolder) {
    using namespace excel;
    Workbook wb = app.Workbooks().Add();
    Worksheet sheet;
    bool firstSheet = true;
    auto number = [&](const Directive& d, const QString& text) {
        bool ok = false;
        const double v = QLocale::c().toDouble(text, &ok);
        if (!ok)
            fail(source, d.line, QStringLiteral("'%1' is not a number").arg(text));
        return v;
    };
    try {
        for (const auto& d : source.directives) {
            const QString& k = d.keyword;
            if (k == QLatin1String("sheet")) {
                sheet = firstSheet ? wb.Sheets().Item(1) : wb.Sheets().Add(d.arguments[0]);
                if (firstSheet)
                    sheet.SetName(d.arguments[0]);
                firstSheet = false;
            } else if (k == QLatin1String("row")) {
                sheet.Range(d.arguments[0])
                    .Resize(1, d.values.size())
                    .SetValue(QVariant(QVariantList{QVariant(d.values)}));
            } else if (k == QLatin1String("column")) {
                sheet.Range(d.arguments[0])
                    .Resize(d.values.size(), 1)
                    .SetValue(WorksheetFunction::Transpose(d.values));
            } else if (k == QLatin1String("cell")) {
                sheet.Range(d.arguments[0]).SetValue(d.values.value(0));
            } else if (k == QLatin1String("name")) {
                wb.Names().Add(d.arguments[0], d.arguments[1]);
            } else if (k == QLatin1String("width")) {
                sheet
                    .Range(d.arguments[0].contains(QLatin1Char(':'))
                               ? d.arguments[0]
                               : d.arguments[0] + QLatin1Char(':') + d.arguments[0])
                    .SetColumnWidth(number(d, d.arguments[1]));
            } else if (k == QLatin1String("fill")) {
                auto interior = sheet.Range(d.arguments[0]).Interior();
                if (d.arguments[1] == QLatin1String("none"))
                    interior.SetColorIndex(xlColorIndexNone);
                else
                    interior.SetColor(static_cast<long>(number(d, d.arguments[1])));
            } else if (k == QLatin1String("italic")) {
                sheet.Range(d.arguments[0]).Font().SetItalic(true);
            } else if (k == QLatin1String("bold")) {
                sheet.Range(d.arguments[0]).Font().SetBold(true);
            } else if (k == QLatin1String("chart")) {
                sheet.ChartObjects().Add(number(d, d.arguments[1]), number(d, d.arguments[2]),
                                         number(d, d.arguments[3]), number(d, d.arguments[4]),
                                         sheet.Range(d.arguments[0]));
            }
        }
        wb.Sheets().Item(1).Activate();
        for (const auto& output : source.outputs) {
            const QString path = QDir(outputFolder).filePath(output);
            const QFileInfo target(path);
            QDir().mkpath(target.absolutePath());
            // A build replaces what an earlier build made, also when a program
            // that had it open ended without releasing its lock.
            QFile::remove(path);
            QFile::remove(target.absoluteDir().filePath(QStringLiteral(".~lock.%1#").arg(target.fileName())));
            wb.SaveCopyAs(path);
        }
    } catch (const ExcelError& e) {
        wb.Close(false);
        throw SourceError(QStringLiteral("%1: %2").arg(source.fileName, e.description()));
    }
    wb.Close(false);
}

} // namespace workbookgen
