#include "link/DownloadPassPhrase.h"

namespace DownloadPassPhrase {

const PassPhrase::Setting& Setting() {
    // The pass phrase the installation ships with, in its stored form.
    static const PassPhrase::Setting setting{
        ValueName,
        QStringLiteral("pbkdf2-sha256:100000:ca0cda07bba6dafb55a82683180a0a1c:"
                       "e0f86d669c1ca15a0ed8b146b332174b467f9c85ef4d35505f850c7bc923e524")};
    return setting;
}

bool Matches(const QString& entry) {
    return PassPhrase::Matches(Setting(), entry);
}

bool Store(const QString& passPhrase) {
    return PassPhrase::Store(ValueName, passPhrase);
}

} // namespace DownloadPassPhrase
