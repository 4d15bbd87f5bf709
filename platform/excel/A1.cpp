/*
 * Turns Excel references into 0-based areas and back, and rewrites whole formulas between the two
 * dialects. Parse cuts off the workbook and sheet, then has parseEnd read each corner of the area;
 * FormatArea and SheetPrefix build the text in the other direction. ToOffice and ToExcel both run
 * through outsideStrings, so string literals pass unchanged while references, argument separators
 * and Boolean constants are swapped in the rest. IsWellFormed stands apart: it scans a formula
 * token by token and changes nothing. The only data kept between calls are constant regular
 * expressions, each built on first use.
 */
#include "excel/A1.h"

#include <QRegularExpression>
#include <vector>

namespace excel::a1 {

// Column letters are a base-26 count without a zero digit, so each round takes one off before
// dividing. For column 26, n starts at 27: 26 % 26 gives "A", n becomes 1 and gives another "A",
// hence "AA". A negative column gives an empty text.
QString ColumnLetters(int column0) {
    QString letters;
    for (int n = column0 + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar('A' + (n - 1) % 26));
    return letters;
}

// Reverses ColumnLetters: "AB" gives 1 * 26 + 2 = 28, less one is 27. The limit of three letters
// keeps the sum far from overflow.
int ColumnIndex(const QString& letters) {
    if (letters.isEmpty() || letters.size() > 3)
        return -1;
    int n = 0;
    for (QChar c : letters) {
        // A character outside Latin-1 becomes 0 here and so fails the range check below.
        const char l = c.toUpper().toLatin1();
        if (l < 'A' || l > 'Z')
            return -1;
        n = n * 26 + (l - 'A' + 1);
    }
    return n - 1;
}

namespace {

// A name shaped like a cell, such as "AB12", passes the plain pattern but must still be quoted, or
// it would read as a reference.
bool needsQuotes(const QString& sheet) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    static const QRegularExpression cellLike(QStringLiteral("^[A-Za-z]{1,3}[0-9]+$"));
    return !plain.match(sheet).hasMatch() || cellLike.match(sheet).hasMatch();
}

// Apostrophes inside the name are doubled so that they don't end the quoted text; unquoted undoes
// this once the outer quotes are off.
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
    // 0-based; -1 means that this part was not written, which is how Parse recognises whole
    // columns and rows.
    int col = -1, row = -1;
};

std::optional<End> parseEnd(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\$?([A-Za-z]{1,3})?\\$?([0-9]+)?$"));
    const auto m = re.match(text);
    // Each piece of the pattern is optional, so an empty text or a lone "$" matches too; at least
    // a column or a row must have been captured.
    if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
        return std::nullopt;
    End e;
    if (!m.captured(1).isEmpty())
        e.col = ColumnIndex(m.captured(1));
    if (!m.captured(2).isEmpty()) {
        bool ok = false;
        e.row = m.captured(2).toInt(&ok) - 1;
        // Row numbers start at 1, so "0" becomes -1 and is refused here, as it would otherwise
        // pass for a missing row. A number too large for int clears ok.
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
    // The last "!" is the separator, since a quoted sheet name may contain one itself.
    const int bang = text.lastIndexOf(QLatin1Char('!'));
    if (bang >= 0) {
        QString prefix = text.left(bang);
        text = text.mid(bang + 1);
        // The quotes enclose workbook and sheet together, as in "'[My book.xls]Sheet 1'!A1", so
        // they have to come off before the bracket is looked for.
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
        // A "!" with no sheet name before it, as in "!A1" or "[Book.xls]!A1", is no reference.
        if (prefix.isEmpty())
            return std::nullopt;
        ref.sheet = prefix;
    }
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.isEmpty() || parts.size() > 2)
        return std::nullopt;
    // With no colon there is one part, and front and back are the same text: "B3" becomes an area
    // whose two corners are equal.
    const auto first = parseEnd(parts.front());
    const auto last = parseEnd(parts.back());
    if (!first || !last)
        return std::nullopt;
    const bool columnsOnly = first->row < 0 && last->row < 0;
    const bool rowsOnly = first->col < 0 && last->col < 0;
    if (columnsOnly && rowsOnly)
        return std::nullopt;
    if (columnsOnly || rowsOnly) {
        // A whole column or row needs both ends: "$A:$A" is accepted, "$A" alone is not.
        if (parts.size() != 2)
            return std::nullopt;
    } else if (first->row < 0 || first->col < 0 || last->row < 0 || last->col < 0) {
        // Mixed ends such as "A1:C" or "A:5" are refused here.
        return std::nullopt;
    }
    ref.wholeColumns = columnsOnly;
    ref.wholeRows = rowsOnly;
    // Corners may come in any order: "C4:B3" gives columns 1 to 2 and rows 2 to 3. The direction
    // that was not written is filled with the full extent of the sheet, so callers can use the
    // indexes without looking at the whole-column and whole-row flags.
    ref.col1 = rowsOnly ? 0 : std::min(first->col, last->col);
    ref.col2 = rowsOnly ? columnCount - 1 : std::max(first->col, last->col);
    ref.row1 = columnsOnly ? 0 : std::min(first->row, last->row);
    ref.row2 = columnsOnly ? rowCount - 1 : std::max(first->row, last->row);
    if (ref.col2 >= columnCount || ref.row2 >= rowCount || ref.col1 < 0 || ref.row1 < 0)
        return std::nullopt;
    return ref;
}

// Takes the 0-based inclusive indexes that Parse returns. Whole columns leave the row arguments
// unused, and whole rows the column arguments. With both parts absolute, (1, 2, 2, 3) gives
// "$B$3:$C$4"; equal corners give a single cell.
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
    // Either name can make quotes necessary, and they then go around both: "[Book.xls]Sheet1!" but
    // "'[My book.xls]Sheet1'!". The pattern for the book allows dots, because a file extension
    // alone needs no quotes.
    const bool quote = needsQuotes(sheet) || !plainBook.match(book).hasMatch();
    return (quote ? quoted(whole) : whole) + QLatin1Char('!');
}

namespace {

// Copies a formula, applying `onText` to the parts outside string literals.
template <class F> QString outsideStrings(const QString& formula, F onText) {
    // Text outside literals gathers in chunk and is converted when a literal opens or the formula
    // ends. For A1&"x""y"&B1, onText gets A1& and then &B1, while the literal is copied as it
    // stands. Each piece is converted on its own, so no pattern can match across a literal.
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
            // A doubled quote stands for one quote within the literal. Both characters are
            // consumed together, or the second would be taken for the start of a new literal.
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

// Excel keeps TRUE and FALSE as the Boolean constants; the office would make
// them the numbers 1 and 0 in a name's definition, but keeps its functions
// TRUE() and FALSE().
QString booleansToOffice(const QString& text) {
    // The lookarounds pass over the word when it is part of a longer name or directly touches a
    // sheet or range mark. An opening parenthesis after it also rules it out, so an existing
    // TRUE() does not become TRUE()(). The replacement keeps the letter case as typed.
    static const QRegularExpression constant(
        QStringLiteral("(?<![\\w.$!'\\]])(TRUE|FALSE)(?![\\w.(!:])"),
        QRegularExpression::CaseInsensitiveOption);
    return QString(text).replace(constant, QStringLiteral("\\1()"));
}

QString booleansToExcel(const QString& text) {
    static const QRegularExpression function(
        QStringLiteral("(?<![\\w.$!'\\]])(TRUE|FALSE)\\(\\s*\\)"),
        QRegularExpression::CaseInsensitiveOption);
    return QString(text).replace(function, QStringLiteral("\\1"));
}

// Builds the part before the cell: "$Sheet1." or "$'My sheet'.". The quoting rule is the one used
// for the Excel side.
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
    // Group 1 is a quoted name, which may hold the workbook in brackets; groups 2 and 3 are an
    // unquoted workbook and sheet; group 4 is the area. SUM(Sheet1!A1,'My, sheet'!B2) becomes
    // SUM($Sheet1.A1;$'My, sheet'.B2).
    return outsideStrings(excelFormula, [&](const QString& text) {
        QString out;
        qsizetype pos = 0;
        for (auto it = ref.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            // Separators are replaced only in the text between references, so a comma within a
            // quoted sheet name survives.
            out += QString(text.mid(pos, m.capturedStart() - pos))
                       .replace(QLatin1Char(','), QLatin1Char(';'));
            // Moved on before the workbook is resolved, because the branch for an unknown workbook
            // leaves the loop body early.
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
                // Strips the brackets: "[Book.xls]" loses its first character, then its last.
                // Without a workbook the text is empty and nothing may be chopped, as chopped()
                // must not be asked for more than the length.
                book = m.captured(2).mid(1).chopped(m.captured(2).isEmpty() ? 0 : 1);
                sheet = m.captured(3);
            }
            QString prefix;
            if (!book.isEmpty()) {
                // An empty resolver counts as "no such workbook"; calling it would throw.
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
        return booleansToOffice(out +
                                QString(text.mid(pos)).replace(QLatin1Char(','), QLatin1Char(';')));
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
    // Group 1 is the file URL, groups 2 and 3 the quoted or plain sheet, groups 4 and 5 the two
    // ends of the area. A sheet repeated before the second end is matched but not captured, so
    // $Sheet1.A1:$Sheet1.B2 becomes Sheet1!A1:B2. Numbers such as 1.5 are left alone, since a
    // plain sheet name cannot start with a digit.
    return outsideStrings(officeFormula, [&](const QString& text) {
        QString out;
        qsizetype pos = 0;
        for (auto it = ref.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            out += QString(text.mid(pos, m.capturedStart() - pos))
                       .replace(QLatin1Char(';'), QLatin1Char(','));
            pos = m.capturedEnd();
            // Without a URL or a callback the book stays empty, and SheetPrefix then writes the
            // sheet alone.
            const QString book =
                m.capturedLength(1) > 0 && bookName ? bookName(m.captured(1)) : QString();
            const QString sheet = m.capturedLength(2) > 0 ? unquoted(m.captured(2)) : m.captured(3);
            QString area = m.captured(4);
            if (m.capturedLength(5) > 0)
                area += QLatin1Char(':') + m.captured(5);
            out += SheetPrefix(book, sheet) + area;
        }
        return booleansToExcel(out +
                               QString(text.mid(pos)).replace(QLatin1Char(';'), QLatin1Char(',')));
    });
}

bool IsWellFormed(const QString& formula) {
    QString text = formula.trimmed();
    if (text.startsWith(QLatin1Char('=')))
        text = text.mid(1);
    static const QRegularExpression number(
        QStringLiteral("\\G(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[Ee][+-]?[0-9]+)?"));
    static const QRegularExpression errorValue(
        QStringLiteral("\\G(?:#N/A|#DIV/0!|#VALUE!|#REF!|#NAME\\?|#NUM!|#NULL!)"),
        QRegularExpression::CaseInsensitiveOption);
    // Names, references ("Sheet1!$B$3:$C$4", "[Book.xls]Sheet1!A1") and
    // function names.
    static const QRegularExpression word(
        QStringLiteral("\\G(?:\\[[^\\]]*\\])?(?:'(?:[^']|'')*'!)?[\\w$\\\\.!:\\[\\]]+"));
    static const QRegularExpression booleanWord(QStringLiteral("^(?:TRUE|FALSE)$"),
                                                QRegularExpression::CaseInsensitiveOption);
    enum class Kind { None, Literal, Reference };
    Kind last = Kind::None; // the operand just read; None while one is expected
    bool spaceAfterOperand = false;
    std::vector<bool> parens; // true: a function's argument list
    // True only just after a function's "(" or a comma in its argument list, where nothing need be
    // written: NOW() and IF(A1,,2) are accepted, while a bare () is not.
    bool emptyArgumentAllowed = false;
    // An operand after an operand is Excel's intersection, which only
    // references have.
    auto operand = [&](Kind kind) {
        // Two references need a space between them to intersect, as in "A1:B5 B2:C9". In "Plate 4"
        // the second operand is a literal, so it fails despite the space.
        if (last != Kind::None) {
            if (!spaceAfterOperand || last == Kind::Literal || kind == Kind::Literal)
                return false;
        }
        last = kind;
        spaceAfterOperand = false;
        emptyArgumentAllowed = false;
        return true;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c.isSpace()) {
            // Only space after an operand matters; after an operator or an opening parenthesis it
            // means nothing.
            spaceAfterOperand = last != Kind::None;
            ++i;
            continue;
        }
        if (c == QLatin1Char('"')) {
            qsizetype end = i + 1;
            for (;; ++end) {
                if (end >= text.size())
                    return false;
                if (text[end] == QLatin1Char('"')) {
                    if (end + 1 < text.size() && text[end + 1] == QLatin1Char('"')) {
                        ++end;
                        continue;
                    }
                    break;
                }
            }
            if (!operand(Kind::Literal))
                return false;
            i = end + 1;
            continue;
        }
        if (c == QLatin1Char('{')) { // an array constant
            const qsizetype end = text.indexOf(QLatin1Char('}'), i);
            if (end < 0 || !operand(Kind::Literal))
                return false;
            i = end + 1;
            continue;
        }
        if (auto m = number.match(text, i, QRegularExpression::NormalMatch,
                                  QRegularExpression::AnchorAtOffsetMatchOption);
            m.hasMatch() && c != QLatin1Char('$')) {
            // "1:3" and "A1" are references; a bare number is a literal.
            auto w = word.match(text, i, QRegularExpression::NormalMatch,
                                QRegularExpression::AnchorAtOffsetMatchOption);
            // The word pattern also matches digits, so the longer match decides, provided it holds
            // a colon. For "1:3" the number is "1" but the word is "1:3", a reference to rows. For
            // "3A" there is no colon, so 3 is a literal and the "A" directly after it is refused
            // as a second operand.
            if (w.hasMatch() && w.capturedLength() > m.capturedLength() &&
                text.mid(i, w.capturedLength()).contains(QLatin1Char(':'))) {
                if (!operand(Kind::Reference))
                    return false;
                i += w.capturedLength();
            } else {
                if (!operand(Kind::Literal))
                    return false;
                i += m.capturedLength();
            }
            continue;
        }
        // Error values need their own test ahead of the word pattern, which does not accept "#".
        if (auto m = errorValue.match(text, i, QRegularExpression::NormalMatch,
                                      QRegularExpression::AnchorAtOffsetMatchOption);
            m.hasMatch()) {
            if (!operand(Kind::Literal))
                return false;
            i += m.capturedLength();
            continue;
        }
        // This parenthesis only groups: one that directly follows a function name is consumed with
        // the name further down. The false pushed here makes a comma inside it require an operand
        // on both sides.
        if (c == QLatin1Char('(')) {
            if (last != Kind::None)
                return false;
            parens.push_back(false);
            emptyArgumentAllowed = false;
            ++i;
            continue;
        }
        if (c == QLatin1Char(')')) {
            if (parens.empty() || (last == Kind::None && !emptyArgumentAllowed))
                return false;
            parens.pop_back();
            last = Kind::Reference; // a function may give a reference
            spaceAfterOperand = false;
            emptyArgumentAllowed = false;
            ++i;
            continue;
        }
        // Outside parentheses a comma is refused. Within a group, (A1,B2) is accepted but (A1,) is
        // not, because the flag is taken from the innermost parenthesis.
        if (c == QLatin1Char(',')) {
            if (parens.empty() || (last == Kind::None && !emptyArgumentAllowed))
                return false;
            last = Kind::None;
            emptyArgumentAllowed = parens.back();
            ++i;
            continue;
        }
        // A postfix sign: it needs an operand before it and leaves a literal, so "5%" can be
        // followed by an operator but not by another operand.
        if (c == QLatin1Char('%')) {
            if (last == Kind::None)
                return false;
            last = Kind::Literal;
            ++i;
            continue;
        }
        if (QStringLiteral("+-*/^&=<>").contains(c)) {
            const bool unary = c == QLatin1Char('+') || c == QLatin1Char('-');
            // Plus and minus may also stand where an operand is expected, so "-5" and "2*-3" pass
            // while "*2" does not.
            if (last == Kind::None && !unary)
                return false;
            if (last != Kind::None) {
                // "<=", ">=", "<>"
                if ((c == QLatin1Char('<') || c == QLatin1Char('>')) && i + 1 < text.size() &&
                    (text[i + 1] == QLatin1Char('=') ||
                     (c == QLatin1Char('<') && text[i + 1] == QLatin1Char('>'))))
                    ++i;
                last = Kind::None;
            }
            spaceAfterOperand = false;
            // A sign begins an argument that must then be completed, so SUM(-) is refused.
            emptyArgumentAllowed = false;
            ++i;
            continue;
        }
        auto m = word.match(text, i, QRegularExpression::NormalMatch,
                            QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch() || m.capturedLength() == 0) {
            // A character Excel does not take in a formula.
            return false;
        }
        qsizetype end = i + m.capturedLength();
        if (end < text.size() && text[end] == QLatin1Char('(')) {
            // The call is checked as an operand at its name, so "5 SUM(A1)" fails here. Its
            // closing parenthesis later restores the state to a finished operand.
            if (!operand(Kind::Reference))
                return false;
            last = Kind::None; // the arguments follow
            parens.push_back(true);
            emptyArgumentAllowed = true;
            i = end + 1;
            continue;
        }
        // TRUE and FALSE look like names but are values, so they cannot take part in an
        // intersection.
        if (!operand(booleanWord.match(m.captured(0)).hasMatch() ? Kind::Literal : Kind::Reference))
            return false;
        i = end;
    }
    // Refuses a lone "=", a trailing operator as in "A1+", and a parenthesis left open as in
    // "SUM(A1".
    return !text.trimmed().isEmpty() && last != Kind::None && parens.empty();
}

} // namespace excel::a1
