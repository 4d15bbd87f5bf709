#pragma once

// The pass phrase that lets a technician download firmware, softlogic or a
// bootstrap: the machine setting "Download pass phrase", kept as a salted
// slow hash as core/PassPhrase.h says; without it the installation's own
// pass phrase holds. Entries are compared in upper case.

#include "core/PassPhrase.h"

#include <QString>

namespace DownloadPassPhrase {

inline const QString ValueName = QStringLiteral("Download pass phrase");

// The setting with its shipped form.
const PassPhrase::Setting& Setting();

// True when the entry, upper-cased, is the download pass phrase. A damaged
// setting matches no entry (and is logged).
bool Matches(const QString& entry);

// Stores a new pass phrase (upper-cased) under a fresh salt; False when the
// registry cannot be written.
bool Store(const QString& passPhrase);

} // namespace DownloadPassPhrase
