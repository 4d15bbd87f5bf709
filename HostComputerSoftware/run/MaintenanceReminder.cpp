/*
 * Decides from a stored record and the given time whether the reminder is due, restoring a deleted
 * record first so that one path serves both.
 */
#include "run/MaintenanceReminder.h"

#include "core/FloatWord.h"
#include "runtime/Basic.h"

#include <cmath>

namespace MaintenanceReminder {

std::optional<modK731::RecordParameter> Due(modK731::RecordParameter record, const QDateTime& now) {
    float count = FloatWord::ConvertUlToF(record[0]);
    // A deleted record holds -1.0; an unreadable count is no better.
    if (std::isnan(count) || count < 0.0F) {
        count = 0.0F;
        record[0] = FloatWord::ConvertFToUl(0.0F);
        modK731::PackTextIntoWords(QStringLiteral("Maintenance Done"), record);
        record[5] = 0;
    }
    // A restored record has stamp 0, so only 2592000 is compared with the clock, and today's clock
    // is far beyond that.
    const qint64 stamp = record[5];
    if (!(stamp + IntervalSeconds < basic::LocalUnixSeconds(now)))
        return std::nullopt;
    record[0] = FloatWord::ConvertFToUl(count + 1.0F);
    return record;
}

} // namespace MaintenanceReminder
