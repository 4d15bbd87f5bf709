#include "link/DownloadPassPhrase.h"

#include "core/RegistryStore.h"
#include "core/modLog.h"
#include "core/modRegistry.h"
#include "core/modXlate.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringList>
#include <QVariant>

namespace DownloadPassPhrase {
namespace {

const QString Scheme = QStringLiteral("sha256");

// The pass phrase the installation ships with, in its stored form.
const QString ShippedForm = QStringLiteral(
    "sha256:5f1c9e07a3d24b68:51819d9c4217a5eb87ab3893c2383edead1488c396a4a0081b883c03f7053bab");

QString hashOf(const QString& salt, const QString& passPhrase) {
    return QString::fromLatin1(
        QCryptographicHash::hash((salt + passPhrase.toUpper()).toUtf8(), QCryptographicHash::Sha256)
            .toHex());
}

bool isHex(const QString& text) {
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return !text.isEmpty();
}

// The stored form in effect: the registry's value, else the shipped one.
QString storedForm() {
    const std::int32_t root = registry::HKEY_LOCAL_MACHINE;
    if (!modRegistry::ValueExists(root, modXlate::RegistryKeyPath, ValueName))
        return ShippedForm;
    QVariant value;
    if (!modRegistry::QueryValueUnderKey(root, modXlate::RegistryKeyPath, ValueName, value))
        return {};
    return value.toString();
}

} // namespace

QString StoredForm(const QString& salt, const QString& passPhrase) {
    return Scheme + u':' + salt + u':' + hashOf(salt, passPhrase);
}

bool Matches(const QString& entry) {
    const QStringList parts = storedForm().split(u':');
    if (parts.size() != 3 || parts[0] != Scheme || !isHex(parts[1]) || parts[2].size() != 64 ||
        !isHex(parts[2])) {
        modLog::LogError(QStringLiteral("The setting \"") + ValueName +
                         QStringLiteral("\" is not a salted hash; no pass phrase is accepted."));
        return false;
    }
    return hashOf(parts[1], entry) == parts[2];
}

bool Store(const QString& passPhrase) {
    const quint64 salt = QRandomGenerator::system()->generate64();
    const QString saltText = QStringLiteral("%1").arg(salt, 16, 16, QLatin1Char('0'));
    if (!modRegistry::CreateKey(registry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath))
        return false;
    return modRegistry::SetValueUnderKey(registry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath,
                                         ValueName, StoredForm(saltText, passPhrase));
}

} // namespace DownloadPassPhrase
