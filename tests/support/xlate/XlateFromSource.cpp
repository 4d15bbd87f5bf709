// The translation service as the offscreen tests need it: the English texts
// of the translations workbook's text source (data/workbooks), block by
// block, with no office behind them. It stands in for the service over the
// office in the test binaries that link it.

#include "support/xlate/XlateFromSource.h"

#include "core/modXlate.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

namespace modXlate {
namespace {

// The quoted texts of a source row ("" stands for one quotation mark).
QStringList quotedTexts(const QString& row) {
    QStringList texts;
    qsizetype i = 0;
    while ((i = row.indexOf(u'"', i)) >= 0) {
        QString text;
        ++i;
        while (i < row.size()) {
            if (row.at(i) == u'"') {
                if (i + 1 < row.size() && row.at(i + 1) == u'"') {
                    text += u'"';
                    i += 2;
                    continue;
                }
                break;
            }
            text += row.at(i++);
        }
        texts << text;
        ++i;
    }
    return texts;
}

QHash<QString, QString> readBlock(const QString& block) {
    QHash<QString, QString> texts;
    QFile file(QStringLiteral(CORVIDA_SOURCE_DIR "/data/workbooks/Translations.workbook"));
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    bool inBlock = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(QLatin1String("sheet ")))
            inBlock = line.mid(6).trimmed() == block;
        else if (inBlock && line.startsWith(QLatin1String("row A"))) {
            const QStringList row = quotedTexts(line);
            if (row.size() >= 2 &&
                !(row[0] == QLatin1String("Key") && line.startsWith(QLatin1String("row A1 "))))
                texts.insert(row[0], row[1]);
        }
    }
    return texts;
}

QHash<QString, QString> current;
QSet<QString> omitted;

} // namespace

bool Initialize() {
    TranslationsWorkbookName = QStringLiteral("Translations.xls");
    return true;
}

bool SelectBlock(const QString& block) {
    CurrentBlock = block;
    current = readBlock(block);
    return true;
}

bool InitializeBlock() {
    return !CurrentBlock.isEmpty();
}

bool GetText(const QString& key, QString& text) {
    text = omitted.contains(key) ? QString() : current.value(key);
    return !text.isEmpty();
}

QString Text(const QString& key) {
    QString text;
    GetText(key, text);
    return text;
}

bool EndBlock() {
    return true;
}

void Close() {
    TranslationsWorkbookName.clear();
    CurrentBlock.clear();
    current.clear();
}

} // namespace modXlate

namespace xlatesource {

void Omit(const QString& key) {
    modXlate::omitted.insert(key);
}
void ClearOmissions() {
    modXlate::omitted.clear();
}

} // namespace xlatesource
