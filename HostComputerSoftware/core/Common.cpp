#include "core/Common.h"

#include "runtime/Basic.h"

#include <limits>

namespace Common {

std::int16_t WellIndex(std::int16_t row, std::int16_t column) {
    // Each step is a 16-bit operation, as the plate loops have always
    // computed it: the product already overflows for a row beyond 2730.
    const int product = int{row} * 12;
    if (product < std::numeric_limits<std::int16_t>::min() ||
        product > std::numeric_limits<std::int16_t>::max())
        throw basic::OverflowError();
    const int sum = product + column;
    if (sum < std::numeric_limits<std::int16_t>::min() ||
        sum > std::numeric_limits<std::int16_t>::max())
        throw basic::OverflowError();
    return static_cast<std::int16_t>(sum);
}

double PixelsToPointsX(double pixels) {
    return pixels * PointsPerPixel;
}

double PixelsToPointsY(double pixels) {
    return pixels * PointsPerPixel;
}

} // namespace Common
