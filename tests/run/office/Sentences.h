#pragma once

// Whether a message the operator reads is made of whole sentences: what a
// message put together from several texts must read as, and whether a box's
// words fit the buttons it has.

#include "ui/MsgBox.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace runtest {

// The captions of the buttons a box style shows.
inline QStringList ButtonsOf(int style) {
    switch (style & 7) {
    case ui::vbOKOnly:
        return {QStringLiteral("OK")};
    case ui::vbOKCancel:
        return {QStringLiteral("OK"), QStringLiteral("Cancel")};
    case ui::vbAbortRetryIgnore:
        return {QStringLiteral("Abort"), QStringLiteral("Retry"), QStringLiteral("Ignore")};
    case ui::vbYesNoCancel:
        return {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")};
    case ui::vbYesNo:
        return {QStringLiteral("Yes"), QStringLiteral("No")};
    case ui::vbRetryCancel:
        return {QStringLiteral("Retry"), QStringLiteral("Cancel")};
    default:
        return {};
    }
}

struct SentenceRules {
    // Values put into the text (numbers, file names): read as a plain word.
    QStringList values;
    // The text ends with one of the values rather than with a full stop.
    bool endsWithValue = false;
    // The join puts a blank before a number that brings its own leading
    // blank (Str): the two blanks there are the join's, not the texts'.
    bool blankBeforeNumber = false;
};

// What is wrong with the text as sentences; empty when nothing is. Line
// breaks count as blanks: a sentence may go on in the next line.
inline QString SentenceFault(QString text, const SentenceRules& rules = {}) {
    for (const QString& value : rules.values)
        text.replace(value, QStringLiteral("7"));
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    if (rules.blankBeforeNumber)
        text.replace(QRegularExpression(QStringLiteral("  (?=[0-9])")), QStringLiteral(" "));
    if (text.trimmed().isEmpty())
        return QStringLiteral("empty");
    if (text.front().isSpace() || text.back().isSpace())
        return QStringLiteral("a blank at its start or end");
    if (!text.front().isUpper())
        return QStringLiteral("does not begin with a capital letter");
    if (!rules.endsWithValue &&
        !QRegularExpression(QStringLiteral("[.!?]\\)?$")).match(text).hasMatch())
        return QStringLiteral("does not end with a full stop");
    const struct {
        const char* pattern;
        const char* fault;
    } faults[] = {
        {"[a-z0-9][A-Z]", "two words run together"},
        {"[,;:!?][^ )]", "no blank after a punctuation mark"},
        {"(?<!\\.)\\.(?!\\.)[^ )]", "no blank after a full stop"},
        {"\\.\\.\\.[^ )]", "no blank after an ellipsis"},
        {" [.,;:!?]", "a blank before a punctuation mark"},
        {"(?<![.!?:)])  ", "two blanks inside a sentence"},
        {"   ", "three blanks"},
        {"(?<!\\.)\\.\\.(?!\\.)|\\.{4}|[,;:]{2}", "doubled punctuation"},
    };
    for (const auto& f : faults) {
        const QRegularExpressionMatch m = QRegularExpression(QLatin1String(f.pattern)).match(text);
        if (m.hasMatch())
            return QLatin1String(f.fault) + QStringLiteral(" at \"") +
                   text.mid(std::max<qsizetype>(0, m.capturedStart() - 12), 28) + QLatin1Char('"');
    }
    return {};
}

// The buttons a box's prompt tells the operator to use that the box lacks.
inline QStringList ButtonsNamedButMissing(const QString& prompt, int style) {
    static const QRegularExpression named(QStringLiteral(
        "\\b(?:[Cc]lick|[Pp]ress|[Cc]hoose) (OK|Cancel|Retry|Yes|No|Abort|Ignore)\\b"));
    QStringList missing;
    const QStringList buttons = ButtonsOf(style);
    for (auto it = named.globalMatch(prompt); it.hasNext();) {
        const QString button = it.next().captured(1);
        if (!buttons.contains(button))
            missing << button;
    }
    return missing;
}

} // namespace runtest
