// The up-down counter: limits, the notice before an up step, value changes.
#include "protocols/UpDownCounter.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

// Drives the counter without a window and watches its signals through connected lambdas. A step
// applies the increment and then holds the result between Min and Max. ValueChanged reports real
// changes only, including one forced by a new maximum.
TEST(UpDownCounter, TheUpNoticeComesBeforeTheStepAndMayChangeIt) {
    UpDownCounter counter;
    counter.SetMin(0);
    counter.SetMax(100);
    counter.SetIncrement(1);
    std::vector<std::int32_t> changes;
    QObject::connect(&counter, &UpDownCounter::ValueChanged,
                     [&](std::int32_t v) { changes.push_back(v); });
    QObject::connect(&counter, &UpDownCounter::UpClick, [&] {
        EXPECT_TRUE(changes.empty() || changes.back() == counter.Value());
        // The step must read the increment after this notice has returned: 0 goes to 10, not to 1.
        counter.SetIncrement(10);
    });
    counter.StepUp();
    EXPECT_EQ(counter.Value(), 10);
    counter.StepDown();
    EXPECT_EQ(counter.Value(), 0);
    counter.StepDown(); // at Min: no change, no notice of one
    EXPECT_EQ(changes, (std::vector<std::int32_t>{10, 0}));
}

TEST(UpDownCounter, ValuesStayWithinTheLimitsEvenAtTheEdgesOf32Bits) {
    UpDownCounter counter;
    counter.SetMin(std::numeric_limits<std::int32_t>::min());
    counter.SetMax(std::numeric_limits<std::int32_t>::max());
    counter.SetValue(std::numeric_limits<std::int32_t>::max() - 1);
    counter.SetIncrement(1000);
    // The sum, 999 above the 32-bit maximum, would overflow if formed in 32 bits. The step down
    // below has the same problem at the other end.
    counter.StepUp();
    EXPECT_EQ(counter.Value(), std::numeric_limits<std::int32_t>::max());
    counter.SetValue(std::numeric_limits<std::int32_t>::min() + 1);
    counter.StepDown();
    EXPECT_EQ(counter.Value(), std::numeric_limits<std::int32_t>::min());
}

TEST(UpDownCounter, ALowerMaximumBringsTheValueDown) {
    UpDownCounter counter;
    counter.SetMin(500);
    counter.SetMax(6000000);
    counter.SetValue(3000000);
    std::int32_t changedTo = 0;
    QObject::connect(&counter, &UpDownCounter::ValueChanged,
                     [&](std::int32_t v) { changedTo = v; });
    // The value 3000000 no longer fits, so lowering the limit changes it and sends the notice.
    counter.SetMax(10000);
    EXPECT_EQ(counter.Value(), 10000);
    EXPECT_EQ(changedTo, 10000);
    // Setting a value clamps it both ways instead of refusing it: 20000 becomes 10000, and 100
    // becomes 500.
    counter.SetValue(20000);
    EXPECT_EQ(counter.Value(), 10000);
    counter.SetValue(100);
    EXPECT_EQ(counter.Value(), 500);
}

} // namespace
