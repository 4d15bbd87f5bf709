// The plate position of a well and the pixel-to-point conversion.
#include "core/Common.h"
#include "runtime/Basic.h"

#include <gtest/gtest.h>

namespace {

TEST(WellIndex, RowTimesTwelvePlusColumn) {
    struct Case {
        std::int16_t row, column, index;
    };
    const Case cases[] = {
        {0, 0, 0},   // A1
        {0, 11, 11}, // A12
        {1, 0, 12},  // B1
        {4, 6, 54},  // E7
        {7, 11, 95}, // H12
        {2730, 7, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
        EXPECT_EQ(Common::WellIndex(c.row, c.column), c.index);
    }
}

TEST(WellIndex, ResultsBeyondSixteenBitsOverflow) {
    EXPECT_THROW(Common::WellIndex(2730, 8), basic::OverflowError);
    // The product alone overflows, even when the column would bring the sum back.
    EXPECT_THROW(Common::WellIndex(2731, -100), basic::OverflowError);
    EXPECT_THROW(Common::WellIndex(-2731, 0), basic::OverflowError);
}

TEST(PixelsToPoints, ThreeQuartersOfAPointPerPixel) {
    for (const auto convert : {&Common::PixelsToPointsX, &Common::PixelsToPointsY}) {
        EXPECT_DOUBLE_EQ(convert(5), 3.75);
        EXPECT_DOUBLE_EQ(convert(1915), 1436.25);
        EXPECT_DOUBLE_EQ(convert(0), 0);
        EXPECT_DOUBLE_EQ(convert(-4), -3);
    }
}

} // namespace
