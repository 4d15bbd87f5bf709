#pragma once

// Small helpers shared by the well loops and the window placement.

#include <cstdint>

namespace Common {

// The plate position of a well of the 96-well plate: row * 12 + column, rows
// A-H = 0-7, columns 1-12 = 0-11. Computed in 16-bit arithmetic; a result
// outside 16 bits raises basic::OverflowError (plate coordinates never do).
std::int16_t WellIndex(std::int16_t row, std::int16_t column);

// Screen pixels to the points the office takes for window geometry (a pixel
// is 0.75 point), for horizontal (left, width) and vertical (top, height)
// values.
inline constexpr double PointsPerPixel = 0.75;
double PixelsToPointsX(double pixels);
double PixelsToPointsY(double pixels);

} // namespace Common
