#pragma once

// The link's texts in the source the translations workbook is made from, and the
// variables they go into.

#include "WorkbookSource.h"
#include "link/modQlon.h"

#include <QFile>
#include <QString>
#include <utility>
#include <vector>

namespace linktest {

// The link's text variables with their keys, in the order of block "modQlon".
struct LinkTextVariable {
    const char* key;
    QString* text;
};
inline const std::vector<LinkTextVariable>& LinkTextVariables() {
    using namespace modQlon;
    static const std::vector<LinkTextVariable> variables = {
        {"sWarningNoneOfThe", &sWarningNoneOfThe},
        {"sPumpsInitialized", &sPumpsInitialized},
        {"sWarningOnly", &sWarningOnly},
        {"sOf", &sOf},
        {"sClickOkOrCancel", &sClickOkOrCancel},
        {"sNewVersionOfSoftlogic", &sNewVersionOfSoftlogic},
        {"sClickOkToDownloadNow", &sClickOkToDownloadNow},
        {"sRequestingPermission", &sRequestingPermission},
        {"sNewVersionOfFirmware", &sNewVersionOfFirmware},
        {"sCannotAccessComPort", &sCannotAccessComPort},
        {"sComPortNumber", &sComPortNumber},
        {"sPortNumberAlreadyInUse", &sPortNumberAlreadyInUse},
        {"sBeginRepairViaDownload", &sBeginRepairViaDownload},
        {"sSoftlogicIsDamaged", &sSoftlogicIsDamaged},
        {"sFirmwareIsDamaged", &sFirmwareIsDamaged},
        {"sPleaseRestoreParameters", &sPleaseRestoreParameters},
        {"sForAdditionalSafety", &sForAdditionalSafety},
        {"sDownloadingNotSuccessful", &sDownloadingNotSuccessful},
        {"sCannotOpenDataFile", &sCannotOpenDataFile},
        {"sCannotEjectMechanismStuck", &sCannotEjectMechanismStuck},
        {"sCannotEjectRequestStatus", &sCannotEjectRequestStatus},
        {"sFileHasHeader", &sFileHasHeader},
        {"sClickOkToDownload", &sClickOkToDownload},
        {"sVerifyFileSelection", &sVerifyFileSelection},
        {"sPowerCycleTheInstrument", &sPowerCycleTheInstrument},
        {"sDownloadCompleted", &sDownloadCompleted},
    };
    return variables;
}

// The English texts of a block in the source the translations workbook is
// made from: key and text, in the block's order.
inline std::vector<std::pair<QString, QString>> WorkbookBlock(const QString& block) {
    std::vector<std::pair<QString, QString>> texts;
    QFile file(QStringLiteral(CORVIDA_SOURCE_DIR "/data/workbooks/Translations.workbook"));
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    const workbookgen::Source source =
        workbookgen::Parse(QString::fromUtf8(file.readAll()), file.fileName());
    bool inBlock = false;
    for (const workbookgen::Directive& directive : source.directives) {
        if (directive.keyword == QLatin1String("sheet"))
            inBlock = directive.arguments.value(0) == block;
        else if (inBlock && directive.keyword == QLatin1String("row") &&
                 directive.arguments.value(0) != QLatin1String("A1") &&
                 directive.values.size() >= 2)
            texts.emplace_back(directive.values[0].toString(), directive.values[1].toString());
    }
    return texts;
}

// The link's texts (block "modQlon").
inline std::vector<std::pair<QString, QString>> LinkTextSource() {
    return WorkbookBlock(QStringLiteral("modQlon"));
}

} // namespace linktest
