#pragma once

// The maintenance reminder kept in the instrument's record parameter 22: word
// 0 counts the reminders shown (a float), words 1-4 hold the name
// "Maintenance Done", word 5 stamps the last reminder. The reminder is due
// 30 days after the stamp.

#include "link/modK731.h"

#include <QDateTime>
#include <optional>

namespace MaintenanceReminder {

// PARAMETER_MAINTENANCE_DONE.
inline constexpr std::int16_t Parameter = 22;
inline constexpr qint64 IntervalSeconds = 30LL * 86400;

// The record to write back (stamped by the writer) when the reminder is due
// at `now`: the count raised by 1.0. A deleted record (a negative count, or
// a count that is no number) starts again from 0.0, named, with stamp 0.
// Nothing when the stamp is 30 days old or younger (to the second). Throws
// FloatWord::FloatWordError when the library cannot convert the count.
std::optional<modK731::RecordParameter> Due(modK731::RecordParameter record, const QDateTime& now);

} // namespace MaintenanceReminder
