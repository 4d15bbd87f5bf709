#pragma once

// The simulated luminometer's own state: what it reports about itself and
// what its sensors see. Tests and the command line set it; the simulator
// reads it when it answers.

#include "simulator/InterrupterScript.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace sim {

enum class PumpField {
    Letters, // three letters, one per pump position: "X" none, "N" not initialized, "Y" initialized
    Count,   // one digit: the number of pumps (older firmware)
};

enum class TrayPosition { Retracted, Ejected };

// Download targets: the memory letter of "Begin Download!" decides which
// image a completed download replaces.
inline constexpr char FirmwareMemory = 'L';
inline constexpr char SoftlogicMemory = 'H';

struct Instrument {
    // Identity reply.
    std::string modelCode = "K731";
    std::string bootVersion = "0100";      // four characters, shown as 0.1.00
    std::string firmwareVersion = "030f";  // 0.3.0f: kinetics supported
    std::string softlogicVersion = "0201"; // 0.2.01
    char boardRevision = 'C';              // a hexadecimal digit, so that word 0F002 can carry it
    PumpField pumpField = PumpField::Letters;
    std::string pumpLetters = "YYX";
    // Reagent in each pump's syringe; initialisation empties it.
    std::array<int, 3> syringeMicrolitres = {0, 0, 0};

    // Boot state: the firmware is not running. A damaged image keeps the
    // instrument in boot state and marks its version field ("%%" firmware,
    // "**" softlogic) until a download to its memory completes.
    bool bootState = false;
    bool firmwareDamaged = false;
    bool softlogicDamaged = false;
    // Versions that a completed download installs; when empty, the version
    // text the new image carries in its data ("0.3.1a" gives 031a), and
    // without one the old version stays.
    std::string firmwareVersionAfterDownload;
    std::string softlogicVersionAfterDownload;

    // INSTRUMENT status while nothing moves or runs: with the tray out (the
    // state every run ends in, "idle and ready") and with the tray in (after
    // power-on and after a move takes the tray in).
    char idleStatus = '3';
    char idleStatusTrayIn = '0';

    // Mechanics and sensors.
    bool lidClosed = true;
    TrayPosition tray = TrayPosition::Retracted;
    bool headAtHome = true;
    bool trayStuck = false;
    bool platePresent = true;
    // The lid's two sensors sit apart: the bits (0 and 1) that a closed lid
    // trips. 3 both; 1 or 2 when the other sensor is out of line.
    std::uint8_t lidSensorsClosed = 0x03;
    // An axis pushed by hand to somewhere between its two photointerrupters
    // (its position is kept for when this is cleared): neither of its bits.
    bool trayInMidTravel = false;
    bool headInMidTravel = false;
    // The first byte of the photointerrupter word as a test sets it (01, 02,
    // 04, FC...), instead of what the sensors see.
    std::optional<std::uint8_t> interrupterByte;
    // The technician's movements as the word shows them, read by read or in
    // time; before interrupterByte and the sensors while it is set.
    std::optional<InterrupterScript> interrupterScript;
    // Step counts of "Get #steps between photointerrupters!" vary by up to
    // this many steps either way.
    int stepCountJitter = 0;
    std::uint16_t trayStepsBetweenInterrupters = 2338;
    std::uint16_t headStepsBetweenInterrupters = 1145;
    // What "Read motor calibrations!" finds; parameters 14 and 15 when unset.
    std::optional<std::uint16_t> measuredHeadCalibration;
    std::optional<std::uint16_t> measuredTrayCalibration;
    // False: "Read motor calibrations!" finishes without its calibration report.
    bool reportsMotorCalibrations = true;

    // Supply voltages the board's analogue-to-digital converter measures,
    // in the order of its channels 80, 88, 96, 104, 112, 120.
    std::array<double, 6> supplyVolts = {2.5, 3.3, 12.0, 5.0, 11.5, -9.0};
    // Supplies of the coming passes over the channels: each time the
    // converter is switched to its first channel from another one, the next
    // set (when there is one) becomes supplyVolts.
    std::deque<std::array<double, 6>> supplyPasses;
    // A conversion result a channel gives as it is, whatever its supply
    // (words a healthy board never reads: 8000, a negative -9 V reading).
    std::array<std::optional<std::uint16_t>, 6> supplyRaw{};

    // Plain instrument words (RAM) by address; the special words are computed.
    std::map<std::uint32_t, std::uint16_t> memory;

    bool inBootState() const { return bootState || firmwareDamaged || softlogicDamaged; }
};

} // namespace sim
