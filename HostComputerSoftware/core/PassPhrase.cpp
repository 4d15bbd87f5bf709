/*
 * Checks an entered phrase against a salted hash held as a machine setting, and writes new hashes
 * of that kind. Matches fetches the text with storedForm and matchesForm chooses the scheme by its
 * first part; Store goes the other way through NewStoredForm. Both directions upper-case the
 * phrase and use DeriveKey, so a change to either step would leave existing settings without a
 * match.
 */
#include "core/PassPhrase.h"

#include "core/RegistryStore.h"
#include "core/modLog.h"
#include "core/modRegistry.h"
#include "core/modXlate.h"

#include <QCryptographicHash>
#include <QCursor>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace PassPhrase {
namespace {

const QString SlowScheme = QStringLiteral("pbkdf2-sha256");
const QString OldScheme = QStringLiteral("sha256");
// Length of new salts; a stored salt may have another length, as long as it is not empty.
constexpr int SaltBytes = 16;
// The length of one SHA-256 result, which DeriveKey relies on when it computes a single block.
constexpr int KeyBytes = 32;
// SHA-256's block size, to which HMAC fills up its key.
constexpr int BlockBytes = 64;

// Takes whole bytes in lower case: "0a" passes, while "0A", "abc" and an empty text do not.
bool isHex(const QString& text) {
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return !text.isEmpty() && text.size() % 2 == 0;
}

// The stored form in effect: the registry's value, else the shipped one; an
// empty text when the value exists but cannot be read.
QString storedForm(const Setting& setting) {
    const std::int32_t root = registry::HKEY_LOCAL_MACHINE;
    if (!modRegistry::ValueExists(root, modXlate::RegistryKeyPath, setting.valueName))
        return setting.shippedForm;
    QVariant value;
    // The empty text fits neither scheme, so an unreadable value refuses all entries instead of
    // bringing back the shipped phrase.
    if (!modRegistry::QueryValueUnderKey(root, modXlate::RegistryKeyPath, setting.valueName, value))
        return {};
    return value.toString();
}

// Deriving a key takes a noticeable moment: the operator sees the wait.
class BusyCursor {
public:
    // The cast gives null without an application or with a console one, where there is no cursor
    // to change.
    BusyCursor() : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (shown_)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~BusyCursor() {
        if (shown_)
            QGuiApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    bool shown_;
};

// Whether the entry is the phrase of a stored form; nothing when the form is
// damaged.
std::optional<bool> matchesForm(const QString& form, const QString& entry) {
    const QStringList parts = form.split(u':');
    const QByteArray phrase = entry.toUpper().toUtf8();
    if (parts.size() == 4 && parts[0] == SlowScheme) {
        bool ok = false;
        const int iterations = parts[1].toInt(&ok);
        // Comparing with QString::number refuses other spellings of a count, such as "+100000" or
        // "0100000". The bounds are tested before the derivation, so a damaged count cannot start
        // an extremely long one.
        if (!ok || iterations < MinimumIterations || iterations > MaximumIterations ||
            parts[1] != QString::number(iterations) || !isHex(parts[2]) ||
            parts[3].size() != 2 * KeyBytes || !isHex(parts[3]))
            return std::nullopt;
        const BusyCursor busy;
        const QByteArray key =
            DeriveKey(phrase, QByteArray::fromHex(parts[2].toLatin1()), iterations);
        return key.toHex() == parts[3].toLatin1();
    }
    if (parts.size() == 3 && parts[0] == OldScheme) {
        if (!isHex(parts[1]) || parts[2].size() != 64 || !isHex(parts[2]))
            return std::nullopt;
        const QByteArray hash =
            QCryptographicHash::hash(parts[1].toUtf8() + phrase, QCryptographicHash::Sha256)
                .toHex();
        return hash == parts[2].toLatin1();
    }
    return std::nullopt;
}

} // namespace

QByteArray DeriveKey(const QByteArray& password, const QByteArray& salt, int iterations) {
    // HMAC-SHA-256 keyed with the password, its pads prepared once.
    QByteArray key = password.size() > BlockBytes
                         ? QCryptographicHash::hash(password, QCryptographicHash::Sha256)
                         : password;
    // A password over 64 bytes has become a 32-byte hash by now; either kind is filled with zeros
    // to 64.
    key.resize(BlockBytes, '\0');
    QByteArray innerPad(BlockBytes, '\0');
    QByteArray outerPad(BlockBytes, '\0');
    for (int i = 0; i < BlockBytes; ++i) {
        innerPad[i] = static_cast<char>(key[i] ^ 0x36);
        outerPad[i] = static_cast<char>(key[i] ^ 0x5c);
    }
    QCryptographicHash inner(QCryptographicHash::Sha256);
    QCryptographicHash outer(QCryptographicHash::Sha256);
    auto hmac = [&](QByteArrayView message) {
        inner.reset();
        inner.addData(innerPad);
        inner.addData(message);
        outer.reset();
        outer.addData(outerPad);
        outer.addData(inner.resultView());
        // Copied, because the view points into the hash object that the next round resets.
        return outer.resultView().toByteArray();
    };
    // One block: the key is as long as the hash.
    QByteArray u = hmac(salt + QByteArray::fromHex("00000001"));
    QByteArray result = u;
    // Starts at 1 because the first round is done above: 1000 iterations make 1000 HMAC calls,
    // each result folded in by exclusive or.
    for (int i = 1; i < iterations; ++i) {
        u = hmac(u);
        for (int j = 0; j < KeyBytes; ++j)
            result[j] = static_cast<char>(result[j] ^ u[j]);
    }
    return result;
}

bool Matches(const Setting& setting, const QString& entry) {
    const std::optional<bool> match = matchesForm(storedForm(setting), entry);
    if (!match) {
        modLog::LogError(QStringLiteral("The setting \"") + setting.valueName +
                         QStringLiteral("\" is not a salted hash; no pass phrase is accepted."));
        return false;
    }
    return *match;
}

QString NewStoredForm(const QString& passPhrase, int iterations) {
    QByteArray salt(SaltBytes, '\0');
    // Fills the 16 bytes as four 32-bit words from the system's random source, so SaltBytes has to
    // stay a multiple of 4.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), SaltBytes / 4);
    const QByteArray key = DeriveKey(passPhrase.toUpper().toUtf8(), salt, iterations);
    return SlowScheme + u':' + QString::number(iterations) + u':' +
           QString::fromLatin1(salt.toHex()) + u':' + QString::fromLatin1(key.toHex());
}

bool Store(const QString& valueName, const QString& passPhrase, int iterations) {
    // The same bounds as in matchesForm; a count outside them would store a phrase that could not
    // be matched later.
    if (iterations < MinimumIterations || iterations > MaximumIterations)
        return false;
    if (!modRegistry::CreateKey(registry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath))
        return false;
    return modRegistry::SetValueUnderKey(registry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath,
                                         valueName, NewStoredForm(passPhrase, iterations));
}

} // namespace PassPhrase
