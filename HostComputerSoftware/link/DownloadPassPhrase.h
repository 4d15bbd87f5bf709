#pragma once

// The pass phrase that lets a technician download firmware, softlogic or a
// bootstrap. It is a setting of the installation, kept as a salted hash, never
// in the clear: the registry value "Download pass phrase" under
// HKEY_LOCAL_MACHINE\<modXlate::RegistryKeyPath>, text of the form
// "sha256:<salt>:<hash>", the hash being SHA-256 of the salt followed by the
// upper-cased pass phrase (both in lower-case hexadecimal). Without that
// value the installation's own pass phrase holds. Entries are compared in
// upper case.

#include <QString>

namespace DownloadPassPhrase {

inline const QString ValueName = QStringLiteral("Download pass phrase");

// True when the entry, upper-cased, is the download pass phrase. A stored
// value that is not of the form above matches no entry (and is logged), so a
// damaged setting never opens the download to anybody.
bool Matches(const QString& entry);

// Stores a new pass phrase (upper-cased) under a fresh salt; False when the
// registry cannot be written.
bool Store(const QString& passPhrase);

// The stored form of a pass phrase under the given salt (hexadecimal).
QString StoredForm(const QString& salt, const QString& passPhrase);

} // namespace DownloadPassPhrase
