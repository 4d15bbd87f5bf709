/*
 * Turns the text of a workbook source into a list of directives and then carries that list out
 * against an office application. Parse splits each line according to a keyword table, converts
 * values to typed variants, splices included files in place and keeps the output names apart from
 * the directives. Build walks the list in order and holds one current sheet, which a sheet
 * directive switches and the cell directives act on, so order matters. Both report problems as
 * SourceError, with the file and line of the directive where one is known.
 */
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
// The save and include keywords are used up while parsing; the others each have a branch in Build.
// A new keyword needs an entry here and a branch there, since Build passes over a keyword it has
// no branch for without an error.
constexpr Grammar kGrammar[] = {
    {"save", -1, false},  {"sheet", 1, false},   {"row", 1, true},      {"column", 1, true},
    {"cell", 1, true},    {"name", 2, false},    {"width", 2, false},   {"fill", 2, false},
    {"italic", 1, false}, {"bold", 1, false},    {"chart", 5, false},   {"unname", 1, false},
    {"unlock", 1, false}, {"protect", 0, false}, {"include", 1, false},
};

const Grammar* grammarOf(const QString& keyword) {
    for (const auto& g : kGrammar)
        if (keyword == QLatin1String(g.keyword))
            return &g;
    return nullptr;
}

[[noreturn]] void fail(const QString& file, int line, const QString& what) {
    throw SourceError(QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(what));
}

[[noreturn]] void fail(const Source& s, int line, const QString& what) {
    fail(s.fileName, line, what);
}

[[noreturn]] void fail(const Directive& d, const QString& what) {
    fail(d.file, d.line, what);
}

// The top source has depth 0, so a chain of eight nested includes is accepted and a ninth fails.
// This also ends the recursion of a file that includes itself.
constexpr int kMaxIncludeDepth = 8;

void parseInto(Source& source, const QString& text, const QString& fileName, const QString& folder,
               int depth);

// The workbook's sheet of that name, or nothing.
excel::Worksheet sheetNamed(excel::Workbook& wb, const QString& name) {
    const auto sheets = wb.Sheets();
    for (long i = 1; i <= sheets.Count(); ++i)
        if (sheets.Item(i).Name() == name)
            return sheets.Item(i);
    // A default-constructed Worksheet stands for no match; Build tests for it with IsNothing.
    return {};
}

} // namespace

// The order of the tests decides the type: quotes are looked at first, so "25" in quotes stays
// text while a bare 25 becomes a number. An empty token gives an invalid QVariant, which stands
// for an empty cell.
QVariant ParseValue(const QString& token) {
    const QString t = token.trimmed();
    if (t.isEmpty())
        return QVariant();
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one. Doubled quotes inside shrink to one, so "a ""b"" c" becomes a "b" c.
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')))
        return t.mid(1, t.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
    if (t == QLatin1String("TRUE"))
        return true;
    if (t == QLatin1String("FALSE"))
        return false;
    bool ok = false;
    const double d = QLocale::c().toDouble(t, &ok);
    // Words such as inf or nan can convert to a double; the finite test lets them fall through to
    // text.
    if (ok && std::isfinite(d)) {
        // Whole numbers become int, so 25.0 gives 25 while 0.5 stays a double. The bound of 2 to
        // the power 31 keeps the cast within the range of int; larger values stay doubles.
        if (std::floor(d) == d && std::abs(d) < 2147483648.0)
            return static_cast<int>(d);
        return d;
    }
    return t;
}

namespace {

void parseInto(Source& source, const QString& text, const QString& fileName, const QString& folder,
               int depth) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        Directive d;
        // Blank and comment lines advance the counter too, so the number matches what an editor
        // shows.
        d.line = i + 1;
        d.file = fileName;
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        d.keyword = line.left(space < 0 ? line.size() : space);
        QString rest = space < 0 ? QString() : line.mid(space + 1).trimmed();
        const Grammar* g = grammarOf(d.keyword);
        if (!g)
            fail(d, QStringLiteral("unknown directive '%1'").arg(d.keyword));
        if (g->words < 0) {
            d.arguments = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        } else if (g->values) {
            // The first word is the address and the remainder holds the values: "A1 Key | 25"
            // gives the argument A1 and the values Key and 25. With no values the split still
            // yields one empty string, so a row or column has at least one value and Build never
            // resizes a range to zero.
            const qsizetype cut = rest.indexOf(QLatin1Char(' '));
            d.arguments << rest.left(cut < 0 ? rest.size() : cut);
            const QString values = cut < 0 ? QString() : rest.mid(cut + 1);
            // A cell takes the whole remainder as one value, so text containing " | " stays in one
            // piece here.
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
            // A directive that takes no words, such as protect, still collects trailing text here,
            // which makes the count check below reject it.
            if (!rest.isEmpty())
                d.arguments << rest;
        }
        if ((g->words >= 0 && d.arguments.size() != g->words) ||
            (g->words < 0 && d.arguments.isEmpty()))
            fail(d, QStringLiteral("'%1' needs %2 argument(s)")
                        .arg(d.keyword)
                        .arg(std::max(1, g->words)));
        if (d.keyword == QLatin1String("save")) {
            // Outputs from included files join the same list, and a save line may stand anywhere
            // in the source. Names are split at spaces, so an output name cannot contain one.
            source.outputs << d.arguments;
        } else if (d.keyword == QLatin1String("include")) {
            if (folder.isEmpty())
                fail(d, QStringLiteral("'include' needs the source's folder"));
            if (depth >= kMaxIncludeDepth)
                fail(d, QStringLiteral("includes nested too deep"));
            const QString path = QDir(folder).filePath(d.arguments[0]);
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
                fail(d, QStringLiteral("cannot read '%1'").arg(d.arguments[0]));
            // The included file's own name and folder are passed on, so messages point into that
            // file and its nested includes are relative to it. Its directives land in the same
            // list at this position.
            const QFileInfo included(path);
            parseInto(source, QString::fromUtf8(f.readAll()), included.fileName(),
                      included.absolutePath(), depth + 1);
        } else {
            source.directives.push_back(d);
        }
    }
}

} // namespace

Source Parse(const QString& text, const QString& fileName, const QString& folder) {
    Source source;
    source.fileName = fileName;
    parseInto(source, text, fileName, folder, 0);
    if (source.outputs.isEmpty())
        fail(source, 1, QStringLiteral("no 'save' line: nothing to write"));
    // Build starts without a current sheet, so this check keeps the other directives from running
    // before one is set. It looks at the expanded list, so the sheet line may come from an
    // included file.
    if (!source.directives.empty() && source.directives.front().keyword != QLatin1String("sheet"))
        fail(source.directives.front(), QStringLiteral("the first directive must be 'sheet'"));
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
            fail(d, QStringLiteral("'%1' is not a number").arg(text));
        return v;
    };
    // Points at the directive being carried out, so that an ExcelError, which knows nothing of the
    // source, can be reported with its file and line. It is null while the outputs are saved.
    const Directive* current = nullptr;
    try {
        for (const auto& d : source.directives) {
            current = &d;
            const QString& k = d.keyword;
            if (k == QLatin1String("sheet")) {
                if (firstSheet) {
                    sheet = wb.Sheets().Item(1);
                    sheet.SetName(d.arguments[0]);
                } else {
                    sheet = sheetNamed(wb, d.arguments[0]);
                    if (sheet.IsNothing())
                        sheet = wb.Sheets().Add(d.arguments[0]);
                }
                firstSheet = false;
            } else if (k == QLatin1String("row")) {
                // The outer list holds a single row, itself a list, which makes the value a grid
                // of one row and n columns to match the resized range.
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
                // A single column is widened to a range of itself: B becomes B:B, while A:B is
                // used as it stands.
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
            } else if (k == QLatin1String("unname")) {
                if (!wb.Names().Exists(d.arguments[0]))
                    fail(d, QStringLiteral("no name '%1' to remove").arg(d.arguments[0]));
                wb.Names().Item(d.arguments[0]).Delete();
            } else if (k == QLatin1String("unlock")) {
                sheet.Range(d.arguments[0]).SetLocked(false);
            } else if (k == QLatin1String("protect")) {
                sheet.Protect();
            } else if (k == QLatin1String("chart")) {
                sheet.ChartObjects().Add(number(d, d.arguments[1]), number(d, d.arguments[2]),
                                         number(d, d.arguments[3]), number(d, d.arguments[4]),
                                         sheet.Range(d.arguments[0]));
            }
        }
        current = nullptr;
        // Makes the first sheet the active one before the copies are written, whichever sheet the
        // directives ended on.
        wb.Sheets().Item(1).Activate();
        for (const auto& output : source.outputs) {
            const QString path = QDir(outputFolder).filePath(output);
            const QFileInfo target(path);
            // An output may name a subfolder: Templates/Copy.xlt needs Templates to exist before
            // saving.
            QDir().mkpath(target.absolutePath());
            // A build replaces what an earlier build made, also when a program
            // that had it open ended without releasing its lock.
            QFile::remove(path);
            QFile::remove(
                target.absoluteDir().filePath(QStringLiteral(".~lock.%1#").arg(target.fileName())));
            // Saving a copy leaves the open workbook as it is, so the same one serves the next
            // output and its format.
            wb.SaveCopyAs(path);
        }
    } catch (const ExcelError& e) {
        wb.Close(false);
        // A SourceError thrown from this handler is not caught by the one below, so the workbook
        // is closed once.
        if (current)
            fail(*current, e.description());
        throw SourceError(QStringLiteral("%1: %2").arg(source.fileName, e.description()));
    } catch (const SourceError&) {
        wb.Close(false);
        throw;
    }
    wb.Close(false);
}

} // namespace workbookgen
