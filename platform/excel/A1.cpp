#include "excel/A1.h"

#include <QRegularExpression>

namespace excel::a1 {

QString ColumnLetters(int column0) {
    QString letters;
    for (int n = column0 + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar('A' + (n - 1) % 26));
    return letters;
}

int ColumnIndex(const QString& letters) {
    if (letters.isEmpty() || letters.size() > 3)
        return -1;
    int n = 0;
    for (QChar c : letters) {
        const char l = c.toUpper().toLatin1();
        if (l < 'A' || l > 'Z')
            return -1;
        n = n * 26 + (l - 'A' + 1);
    }
    return n - 1;
}

namespace {

bool needsQuotes(const QString& sheet) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    static const QRegularExpression cellLike(QStringLiteral("^[A-Za-z]{1,3}[0-9]+$"));
    return !plain.match(sheet).hasMatch() || cellLike.match(sheet).hasMatch();
}

QString quoted(const QString& text) {
    QString t = text;
    return QLatin1Char('\'') + t.replace(QLatin1String("'"), QLatin1String("''")) +
           QLatin1Char('\'');
}

QString unquoted(QString text) {
    return text.replace(QLatin1String("''"), QLatin1String("'"));
}

// One end of an area: "$B$3", "B3", "$A" (column), "$5" (row).
struct End {
    int col = -1, row = -1;
};

std::optional<End> parseEnd(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\$?([A-Za-z]{1,3})?\\$?([0-9]+)?$"));
    const auto m = re.match(text);
    if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
        return std::nullopt;
    End e;
    if (!m.captured(1).isEmpty())
        e.col = ColumnIndex(m.captured(1));
    if (!m.captured(2).isEmpty()) {
        bool ok = false;
        e.row = m.captured(2).toInt(&ok) - 1;
        if (!ok || e.row < 0)
            return std::nullopt;
    }
    return e;
}

} // namespace

std::optional<Reference> Parse(const QString& input, int rowCount, int columnCount) {
    QString text = input.trimmed();
    if (text.startsWith(QLatin1Char('=')))
        text = text.mid(1).trimmed();
    Reference ref;
    const int bang = text.lastIndexOf(QLatin1Char('!'));
    if (bang >= 0) {
        QString prefix = text.left(bang);
        text = text.mid(bang + 1);
        if (prefix.size() >= 2 && prefix.startsWith(QLatin1Char('\'')) &&
            prefix.endsWith(QLatin1Char('\'')))
            prefix = unquoted(prefix.mid(1, prefix.size() - 2));
        if (prefix.startsWith(QLatin1Char('['))) {
            const int close = prefix.indexOf(QLatin1Char(']'));
            if (close < 0)
                return std::nullopt;
            ref.book = prefix.mid(1, close - 1);
            prefix = prefix.mid(close + 1);
        }
        if (prefix.isEmpty())
            return std::nullopt;
        ref.sheet = prefix;
    }
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.isEmpty() || parts.size() > 2)
        return std::nullopt;
    const auto first = parseEnd(parts.front());
    const auto last = parseEnd(parts.back());
    if (!first || !last)
        return std::nullopt;
    const bool columnsOnly = first->row < 0 && last->row < 0;
    const bool rowsOnly = first->col < 0 && last->col < 0;
    if (columnsOnly && rowsOnly)
        return std::nullopt;
    if (columnsOnly || rowsOnly) {
        if (parts.size() != 2)
            return std::nullopt;
    } else if (first->row < 0 || first->col < 0 || last->row < 0 || last->col < 0) {
        return std::nullopt;
    }
    ref.wholeColumns = columnsOnly;
    ref.wholeRows = rowsOnly;
    ref.col1 = rowsOnly ? 0 : std::min(first->col, last->col);
    ref.col2 = rowsOnly ? columnCount - 1 : std::max(first->col, last->col);
    ref.row1 = columnsOnly ? 0 : std::min(first->row, last->row);
    ref.row2 = columnsOnly ? rowCount - 1 : std::max(first->row, last->row);
    if (ref.col2 >= columnCount || ref.row2 >= rowCount || ref.col1 < 0 || ref.row1 < 0)
        return std::nullopt;
    return ref;
}

QString FormatArea(int col1, int row1, int col2, int row2, bool wholeColumns, bool wholeRows,
                   bool rowAbsolute, bool columnAbsolute) {
    const QString c = columnAbsolute ? QStringLiteral("$") : QString();
    const QString r = rowAbsolute ? QStringLiteral("$") : QString();
    if (wholeColumns)
        return c + ColumnLetters(col1) + QLatin1Char(':') + c + ColumnLetters(col2);
    if (wholeRows)
        return r + QString::number(row1 + 1) + QLatin1Char(':') + r + QString::number(row2 + 1);
    QString text = c + ColumnLetters(col1) + r + QString::number(row1 + 1);
    if (col1 != col2 || row1 != row2)
        text += QLatin1Char(':') + c + ColumnLetters(col2) + r + QString::number(row2 + 1);
    return text;
}

QString SheetPrefix(const QString& book, const QString& sheet) {
    if (book.isEmpty())
        return (needsQuotes(sheet) ? quoted(sheet) : sheet) + QLatin1Char('!');
    const QString whole = QLatin1Char('[') + book + QLatin1Char(']') + sheet;
    static const QRegularExpression plainBook(QStringLiteral("^[A-Za-z0-9_.]+$"));
    const bool quote = needsQuotes(sheet) || !plainBook.match(book).hasMatch();
    return (quote ? quoted(whole) : whole) + QLatin1Char('!');
}

namespace {

// Copies a formula, applying `onText` to the parts outside string literals.
template <class F> QString outsideStrings(const QString& formula, F onText) {
    QString out;
    QString chunk;
    bool inString = false;
    for (int i = 0; i < formula.size(); ++i) {
        const QChar ch = formula[i];
        if (ch == QLatin1Char('"')) {
            if (!inString) {
                out += onText(chunk);
                chunk.clear();
                inString = true;
                out += ch;
                continue;
            }
            if (i + 1 < formula.size() && formula[i + 1] == QLatin1Char('"')) {
                out += QStringLiteral("\"\"");
                ++i;
                continue;
            }
            inString = false;
            out += ch;
            continue;
        }
        (inString ? out : chunk) += ch;
    }
    return out + onText(chunk);
}

QString officeSheet(const QString& sheet) {
    return QLatin1Char('$') + (needsQuotes(sheet) ? quoted(sheet) : sheet) + QLatin1Char('.');
}

} // namespace

QString ToOffice(const QString& excelFormula, const BookResolver& bookUrl) {
    // Sheet-qualified references; unqualified ones read the same in both.
    static const QRegularExpression ref(
        QStringLiteral("(?<![\\w.$'\\]])(?:'((?:[^']|'')+)'|(\\[[^\\]]+\\])?([A-Za-z_][\\w.]*))!"
                       "(\\$?[A-Za-z]{1,3}\\$?[0-9]+(?::\\$?[A-Za-z]{1,3}\\$?[0-9]+)?|\\$?[A-Za-z]{"
                       "1,3}:\\$?[A-Za-z]{1,3}"
                       "|\\$?[0-9]+:\\$?[0-9]+)(?![\\w(])"));
    return outsideStrings(excelFormula, [&](const QString& text) {
        QString out;
        qsizetype pos = 0;
        for (auto it = ref.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            out += QString(text.mid(pos, m.capturedStart() - pos))
                       .replace(QLatin1Char(','), QLatin1Char(';'));
            pos = m.capturedEnd();
            QString book;
            QString sheet;
            if (m.capturedLength(1) > 0) {
                sheet = unquoted(m.captured(1));
                if (sheet.startsWith(QLatin1Char('['))) {
                    const int close = sheet.indexOf(QLatin1Char(']'));
                    book = sheet.mid(1, close - 1);
                    sheet = sheet.mid(close + 1);
                }
            } else {
                book = m.captured(2).mid(1).chopped(m.captured(2).isEmpty() ? 0 : 1);
                sheet = m.captured(3);
            }
            QString prefix;
            if (!book.isEmpty()) {
                const auto url = bookUrl ? bookUrl(book) : std::optional<QString>();
                if (!url) {
                    out += m.captured(0);
                    continue;
                }
                if (!url->isEmpty())
                    prefix = quoted(*url) + QLatin1Char('#');
            }
            out += prefix + officeSheet(sheet) + m.captured(4);
        }
        return out + QString(text.mid(pos)).replace(QLatin1Char(','), QLatin1Char(';'));
    });
}

QString ToExcel(const QString& officeFormula,
                const std::function<QString(const QString& url)>& bookName) {
    static const QRegularExpression ref(
        QStringLiteral("(?<![\\w.$'])(?:'([^']*)'#)?\\$?(?:'((?:[^']|'')+)'|([A-Za-z_][\\w]*))\\."
                       "(\\$?[A-Za-z]{1,3}\\$?[0-9]+|\\$?[A-Za-z]{1,3}(?=:)|\\$?[0-9]+(?=:))"
                       "(?::(?:\\$?(?:'(?:[^']|'')+'|[A-Za-z_]\\w*)\\.)?(\\$?[A-Za-z]{1,3}\\$?[0-9]"
                       "+|\\$?[A-Za-z]{1,3}|\\$?[0-9]+))?"
                       "(?![\\w(])"));
    return outsideStrings(officeFormula, [&](const QString& text) {
        QString out;
        qsizetype pos = 0;
        for (auto it = ref.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            out += QString(text.mid(pos, m.capturedStart() - pos))
                       .replace(QLatin1Char(';'), QLatin1Char(','));
            pos = m.capturedEnd();
            const QString book =
                m.capturedLength(1) > 0 && bookName ? bookName(m.captured(1)) : QString();
            const QString sheet = m.capturedLength(2) > 0 ? unquoted(m.captured(2)) : m.captured(3);
            QString area = m.captured(4);
            if (m.capturedLength(5) > 0)
                area += QLatin1Char(':') + m.captured(5);
            out += SheetPrefix(book, sheet) + area;
        }
        return out + QString(text.mid(pos)).replace(QLatin1Char(';'), QLatin1Char(','));
    });
}

} // namespace excel::a1
