#pragma once

// Pass phrases of the installation: the download pass phrase and the two
// phrases that unlock the Tools menu. None is kept in the clear: each is a
// machine setting (a text value under HKEY_LOCAL_MACHINE\<RegistryKeyPath>)
// holding a salted, slow hash of the upper-cased phrase,
//
//     pbkdf2-sha256:<iterations>:<salt>:<key>
//
// PBKDF2 with HMAC-SHA-256 over the phrase's UTF-8 bytes, the salt's bytes
// and the stored number of iterations, giving a 32-byte key; salt and key in
// lower-case hexadecimal. The older form "sha256:<salt>:<hash>" (one SHA-256
// of the salt's text followed by the phrase) is still read. Without a value
// the installation's shipped form holds. Entries are compared in upper case.
//
// The lock guards against mistakes, not against someone who can edit the
// machine's settings: the slow hash only keeps the phrase itself from being
// read back out of a settings file.

#include <QByteArray>
#include <QString>

namespace PassPhrase {

// One pass phrase of the installation: the name of its machine setting and
// the stored form it has when that setting is absent.
struct Setting {
    QString valueName;
    QString shippedForm;
};

// Iterations of a newly stored phrase; a stored form gives its own count,
// within the bounds below (a count outside them is a damaged value).
inline constexpr int DefaultIterations = 100000;
inline constexpr int MinimumIterations = 1000;
inline constexpr int MaximumIterations = 5000000;

// True when the entry, upper-cased, is the setting's pass phrase. A stored
// value of neither form matches no entry and is logged as an error, so a
// damaged setting never opens anything to anybody.
bool Matches(const Setting& setting, const QString& entry);

// The stored form of a pass phrase (upper-cased first) under a fresh salt.
QString NewStoredForm(const QString& passPhrase, int iterations = DefaultIterations);

// Stores a new pass phrase in the setting; False when the registry cannot be
// written or the iteration count is out of bounds.
bool Store(const QString& valueName, const QString& passPhrase, int iterations = DefaultIterations);

// PBKDF2-HMAC-SHA-256 with a 32-byte result.
QByteArray DeriveKey(const QByteArray& password, const QByteArray& salt, int iterations);

} // namespace PassPhrase
