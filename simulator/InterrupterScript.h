#pragma once

// What a technician's hands do to the photointerrupters, as the word 0F160
// shows it: a list of status bytes (the word's first byte) played one after
// the other, either one byte per read of the word or each byte held for a
// while of real time. The last byte stays once the list is played.
//
//   InterrupterScript::PerRead({0x00, 0x04, 0x00, 0x08, 0x00, 0x08, 0x00})
//   *InterrupterScript::Parse("tray every 1.5")     // the tray's travel, 1.5 s a status
//
// Text form: a preset name or bytes in hexadecimal separated by commas,
// optionally followed by "every S" (seconds a status holds; without it the
// script advances per read). The presets are the operator's movements of the
// final test: tray, head, lid1, lid2, lid3, flicker (the tray's ejected
// sensor drops out for one read), wrong-order (the tray's sensors swapped).

#include "simulator/Timing.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class InterrupterScript {
public:
    static InterrupterScript PerRead(std::vector<std::uint8_t> bytes);
    static InterrupterScript PerTime(std::vector<std::uint8_t> bytes, milliseconds hold);
    // The script of a text form; nothing (and the reason in error) when the
    // text is none.
    static std::optional<InterrupterScript> Parse(const std::string& text,
                                                  std::string* error = nullptr);
    // The preset names, for a usage text.
    static std::string Presets();

    // The byte a read of the word at `now` sees, and the script moves on.
    std::uint8_t take(TimePoint now);
    // The byte the word shows at `now`, without reading it.
    std::uint8_t current(TimePoint now) const;
    // The last byte has been reached (per read: it has been read).
    bool finished(TimePoint now) const;
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    bool perRead() const { return hold_ == milliseconds::zero(); }
    // The text form ("00,04,00 every 1.5").
    std::string text() const;

private:
    InterrupterScript(std::vector<std::uint8_t> bytes, milliseconds hold);
    std::size_t index(TimePoint now) const;

    std::vector<std::uint8_t> bytes_;
    milliseconds hold_{0}; // zero: one byte per read
    std::size_t reads_ = 0;
    std::optional<TimePoint> started_; // the first read, for a script in time
};

} // namespace sim
