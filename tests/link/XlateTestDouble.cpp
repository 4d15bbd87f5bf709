// The translation service as the link's tests need it: the English texts of
// the translations workbook's sources (data/translations), block by block,
// with no office behind them. It stands in for the service over the office
// in this test binary only.

#include "core/modXlate.h"

#include <QFile>
#include <QHash>
#include <QStringList>

namespace modXlate {
namespace {

QHash<QString, QString> readBlock(const QString& block) {
    QHash<QString, QString> texts;
    QFile file(QStringLiteral(CORVIDA_SOURCE_DIR "/data/translations/") + block +
               QStringLiteral(".tsv"));
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'#'))
            continue;
        const qsizetype tab = line.indexOf(u'\t');
        if (tab > 0)
            texts.insert(line.left(tab), line.mid(tab + 1).remove(u'\r'));
    }
    return texts;
}

QHash<QString, QString> current;

} // namespace

bool Initialize() {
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
    text = current.value(key);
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
    CurrentBlock.clear();
    current.clear();
}

} // namespace modXlate
