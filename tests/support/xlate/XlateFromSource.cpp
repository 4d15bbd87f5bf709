// The translation service as the offscreen tests need it: the English texts
// of the translations workbook's text source (data/workbooks), block by
// block, with no office behind them. A test binary that links these objects
// registers the service for all its tests when it starts.

#include "support/xlate/XlateFromSource.h"

#include "core/modXlate.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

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


QSet<QString> omitted;

class SourceTexts final : public modXlate::Service {
public:
    bool Initialize() override {
        modXlate::TranslationsWorkbookName = QStringLiteral("Translations.xls");
        return true;
    }
    bool SelectBlock(const QString& block) override {
        modXlate::CurrentBlock = block;
        current_ = readBlock(block);
        return true;
    }
    bool InitializeBlock() override { return !modXlate::CurrentBlock.isEmpty(); }
    bool GetText(const QString& key, QString& text) override {
        text = omitted.contains(key) ? QString() : current_.value(key);
        return !text.isEmpty();
    }
    bool EndBlock() override { return true; }
    void Close() override {
        modXlate::TranslationsWorkbookName.clear();
        modXlate::CurrentBlock.clear();
        current_.clear();
    }

private:
    QHash<QString, QString> current_;
};

class SourceTextsEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { modXlate::SetService(&texts_); }
    void TearDown() override { modXlate::SetService(nullptr); }

private:
    SourceTexts texts_;
};

// GoogleTest owns the environment and sets it up before the first test.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SourceTextsEnvironment);

} // namespace

namespace xlatesource {

void Omit(const QString& key) {
    omitted.insert(key);
}

void ClearOmissions() {
    omitted.clear();
}

} // namespace xlatesource
