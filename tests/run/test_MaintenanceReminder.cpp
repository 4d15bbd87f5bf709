// When the 30-day maintenance reminder is due, and what it writes back.
#include "core/FloatWord.h"
#include "link/modK731.h"
#include "run/MaintenanceReminder.h"
#include "runtime/Basic.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using modK731::RecordParameter;

// Builds a record in the layout these tests hand to MaintenanceReminder::Due: word 0 holds the
// count as the bits of a float, word 5 the stamp in seconds, and PackTextIntoWords packs the name.
// The returned record is read back by the same layout, so a change of layout has to be made here
// and in the checks.
RecordParameter record(float value, const QString& name, std::int32_t stamp) {
    RecordParameter r{};
    r[0] = FloatWord::ConvertFToUl(value);
    modK731::PackTextIntoWords(name, r);
    r[5] = stamp;
    return r;
}

const QDateTime Now(QDate(2026, 12, 17), QTime(8, 0, 0));
const std::int32_t NowStamp = static_cast<std::int32_t>(basic::LocalUnixSeconds(Now));
constexpr std::int32_t ThirtyDays = 30 * 86400;

TEST(MaintenanceReminder, DueAfterThirtyDaysToTheSecond) {
    // A stamp 2592000 s old is not yet due; at 2592001 s it is, and count 3 becomes 4 with the
    // stamp kept. The deleted record's -1 becomes 1, not 0, so it starts anew instead of being
    // added to.
    const struct {
        const char* what;
        float value;
        QString name;
        std::int32_t stamp;
        bool due;
        float written;
        QString writtenName;
        std::int32_t writtenStamp;
    } cases[] = {
        {"deleted record", -1.0F, QString(), NowStamp, true, 1.0F, "Maintenance Done", 0},
        {"value 0 with stamp 0", 0.0F, "Other", 0, true, 1.0F, "Other", 0},
        {"value 4.5 with stamp 0", 4.5F, "Maintenance Done", 0, true, 5.5F, "Maintenance Done", 0},
        {"exactly 30 days", 3.0F, "Maintenance Done", NowStamp - ThirtyDays, false, 0, {}, 0},
        {"30 days and 1 s", 3.0F, "Maintenance Done", NowStamp - ThirtyDays - 1, true, 4.0F,
         "Maintenance Done", NowStamp - ThirtyDays - 1},
        {"yesterday", 3.0F, "Maintenance Done", NowStamp - 86400, false, 0, {}, 0},
        {"stamp in the future", 3.0F, "Maintenance Done", NowStamp + 86400, false, 0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto due = MaintenanceReminder::Due(record(c.value, c.name, c.stamp), Now);
        ASSERT_EQ(due.has_value(), c.due);
        // Nothing comes back when no reminder is due, so the last three columns of such rows are
        // not read.
        if (!due)
            continue;
        EXPECT_EQ(FloatWord::ConvertUlToF((*due)[0]), c.written);
        EXPECT_EQ(modK731::RecordName(*due), c.writtenName);
        EXPECT_EQ((*due)[5], c.writtenStamp) << "the writer stamps it";
    }
}

TEST(MaintenanceReminder, ACountThatIsNoNumberStartsAgain) {
    // With the stamp NowStamp this record is not due by its age; the count that is no number makes
    // it due by itself, and the stamp returns as 0.
    RecordParameter nan = record(0.0F, QStringLiteral("Maintenance Done"), NowStamp);
    nan[0] = FloatWord::ConvertFToUl(std::numeric_limits<float>::quiet_NaN());
    const auto due = MaintenanceReminder::Due(nan, Now);
    ASSERT_TRUE(due.has_value());
    EXPECT_EQ(FloatWord::ConvertUlToF((*due)[0]), 1.0F);
    EXPECT_EQ((*due)[5], 0);
}

} // namespace
