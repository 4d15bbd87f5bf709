#pragma once
// The private profiles of the program's offices: each office runs on a
// profile folder of its own in the temporary folder, named after the process
// that owns the office ("corvida-office-<pid>-XXXXXX"). An owner that is
// killed takes its office along (the office dies with its parent), but not the
// folder: the next office start on the machine removes it.

#include <QString>

namespace excel::detail {

// Removes the profile folders in `folder` whose owner process has ended.
void removeStaleProfiles(const QString& folder);

} // namespace excel::detail
