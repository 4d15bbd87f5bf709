#include "core/modXlate.h"
#include "link/modQlon.h"

#include <array>

namespace modQlon {
namespace {

struct LinkText {
    const char* key;
    QString* text;
};

// The keys of block "modQlon", in the order of the block's rows, so that the
// lookups read the block in one pass.
const std::array<LinkText, 26> LinkTexts{{
    // Pump warning.
    {"sWarningNoneOfThe", &sWarningNoneOfThe},
    {"sPumpsInitialized", &sPumpsInitialized},
    {"sWarningOnly", &sWarningOnly},
    {"sOf", &sOf},
    {"sClickOkOrCancel", &sClickOkOrCancel},
    // Offers of newer files.
    {"sNewVersionOfSoftlogic", &sNewVersionOfSoftlogic},
    {"sClickOkToDownloadNow", &sClickOkToDownloadNow},
    {"sRequestingPermission", &sRequestingPermission},
    {"sNewVersionOfFirmware", &sNewVersionOfFirmware},
    // The port.
    {"sCannotAccessComPort", &sCannotAccessComPort},
    {"sComPortNumber", &sComPortNumber},
    {"sPortNumberAlreadyInUse", &sPortNumberAlreadyInUse},
    // Boot state and repair.
    {"sBeginRepairViaDownload", &sBeginRepairViaDownload},
    {"sSoftlogicIsDamaged", &sSoftlogicIsDamaged},
    {"sFirmwareIsDamaged", &sFirmwareIsDamaged},
    {"sPleaseRestoreParameters", &sPleaseRestoreParameters},
    {"sForAdditionalSafety", &sForAdditionalSafety},
    {"sDownloadingNotSuccessful", &sDownloadingNotSuccessful},
    {"sCannotOpenDataFile", &sCannotOpenDataFile},
    // Tray eject.
    {"sCannotEjectMechanismStuck", &sCannotEjectMechanismStuck},
    {"sCannotEjectRequestStatus", &sCannotEjectRequestStatus},
    // Download.
    {"sFileHasHeader", &sFileHasHeader},
    {"sClickOkToDownload", &sClickOkToDownload},
    {"sVerifyFileSelection", &sVerifyFileSelection},
    {"sPowerCycleTheInstrument", &sPowerCycleTheInstrument},
    {"sDownloadCompleted", &sDownloadCompleted},
}};

} // namespace

// The link's texts come from block "modQlon" of the translations workbook,
// once: a first text already there means they are loaded.
void LoadLinkTexts() {
    if (!sWarningNoneOfThe.isEmpty())
        return;
    if (!modXlate::SelectBlock(QStringLiteral("modQlon")))
        return;
    if (!modXlate::InitializeBlock())
        return;
    for (const LinkText& entry : LinkTexts)
        modXlate::GetText(QString::fromLatin1(entry.key), *entry.text);
    modXlate::EndBlock();
}

} // namespace modQlon
