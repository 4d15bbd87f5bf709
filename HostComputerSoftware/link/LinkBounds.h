#pragma once

// How long the link waits for the instrument, in clock seconds. The
// instrument answers a request within milliseconds when it is well; these
// bounds are generous so that a busy instrument is never mistaken for a
// silent one, and finite so that a silent one never holds the program.

namespace modQlon::Bounds {

// A status report acknowledging a command, a parameter or word reply.
inline constexpr double Reply = 5.0;
// A recipe definition: the instrument parses and stores the recipe.
inline constexpr double RecipeAck = 10.0;
// One status report while the tray moves, and the whole eject.
inline constexpr double TrayReport = 20.0;
inline constexpr double TrayEject = 60.0;
// Releasing the motors, polled until they stop.
inline constexpr double MotorRelease = 60.0;
// A motor calibration run: both axes travel between their photointerrupters.
inline constexpr double MotorCalibration = 180.0;

} // namespace modQlon::Bounds
