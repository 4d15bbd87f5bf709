/*
 * Plays a fixed list of status bytes back to its reader, one per read or by elapsed time. Parse
 * turns text into a script through PerRead or PerTime, and a hold of zero marks the per-read kind.
 * take() records progress as a read count and the time of the first read; current() and finished()
 * work from that state without changing it.
 */
#include "simulator/InterrupterScript.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace sim {

namespace {

struct Preset {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

// The final test's movements. The tray out (04) and back in (08), where its
// sensor trips twice before the tray comes to rest in the middle; the head
// home (20), out to the left (10, tripping twice) and home again.
const Preset PresetScripts[] = {
    {"tray", {0x00, 0x04, 0x00, 0x08, 0x00, 0x08, 0x00}},
    {"head", {0x00, 0x20, 0x00, 0x10, 0x00, 0x10, 0x00, 0x20}},
    {"lid1", {0x00, 0x01, 0x00}},
    {"lid2", {0x00, 0x02, 0x00}},
    {"lid3", {0x00, 0x03, 0x00}},
    {"flicker", {0x00, 0x04, 0x00, 0x04, 0x00, 0x08, 0x00, 0x08, 0x00}},
    {"wrong-order", {0x00, 0x08, 0x00, 0x04, 0x00, 0x04, 0x00}},
};

// The checks come before stoul because it would also accept blanks, a sign or a "0x" prefix, and
// would throw on text without digits. Two digits reach at most FF, so the cast loses nothing.
std::optional<std::uint8_t> HexByte(const std::string& item) {
    if (item.empty() || item.size() > 2 ||
        item.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    return static_cast<std::uint8_t>(std::stoul(item, nullptr, 16));
}

} // namespace

InterrupterScript::InterrupterScript(std::vector<std::uint8_t> bytes, milliseconds hold)
    : bytes_(std::move(bytes)), hold_(hold) {}

InterrupterScript InterrupterScript::PerRead(std::vector<std::uint8_t> bytes) {
    return InterrupterScript(std::move(bytes), milliseconds::zero());
}

// A hold of zero is raised to 1 ms, since zero would make perRead() true and the bytes would
// advance with each read instead of with time.
InterrupterScript InterrupterScript::PerTime(std::vector<std::uint8_t> bytes, milliseconds hold) {
    return InterrupterScript(std::move(bytes), std::max(hold, milliseconds(1)));
}

std::optional<InterrupterScript> InterrupterScript::Parse(const std::string& text,
                                                          std::string* error) {
    const auto fail = [error](const std::string& why) -> std::optional<InterrupterScript> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    std::istringstream words(text);
    std::string list;
    std::string every;
    std::string seconds;
    std::string extra;
    words >> list >> every >> seconds >> extra;
    if (list.empty())
        return fail("a script is a preset (" + Presets() + ") or bytes such as 00,04,00");
    if (!extra.empty() || (!every.empty() && every != "every") ||
        (every == "every" && seconds.empty()))
        return fail("a script ends with \"every S\" (seconds a status holds) or nothing");

    std::vector<std::uint8_t> bytes;
    for (const Preset& preset : PresetScripts)
        if (list == preset.name)
            bytes = preset.bytes;
    // No preset is empty, so an empty list here means that no name matched.
    if (bytes.empty()) {
        std::istringstream items(list);
        std::string item;
        while (std::getline(items, item, ',')) {
            const auto byte = HexByte(item);
            if (!byte)
                return fail("not a preset (" + Presets() + ") nor hexadecimal bytes: " + list);
            bytes.push_back(*byte);
        }
        // getline yields no empty item after a final comma, so "00,04," would pass as two bytes
        // without this test; "00,,04" has already failed in HexByte.
        if (bytes.empty() || list.back() == ',')
            return fail("not a preset (" + Presets() + ") nor hexadecimal bytes: " + list);
    }
    if (every.empty())
        return PerRead(std::move(bytes));
    double hold = 0;
    try {
        std::size_t used = 0;
        hold = std::stod(seconds, &used);
        // stod stops at the first character it cannot use: "1.5s" gives 1.5 with 3 of 4 characters
        // used, and the zero set here fails the range check below.
        if (used != seconds.size())
            hold = 0;
    } catch (const std::exception&) {
        hold = 0;
    }
    // The negated form also refuses NaN, which stod can read and which fails both comparisons.
    if (!(hold >= 0.001 && hold <= 3600))
        return fail("every takes seconds from 0.001 to 3600, not " + seconds);
    return PerTime(std::move(bytes), milliseconds(std::lround(hold * 1000)));
}

std::string InterrupterScript::Presets() {
    std::string names;
    for (const Preset& preset : PresetScripts)
        names += (names.empty() ? "" : ", ") + std::string(preset.name);
    return names;
}

// With a hold of 1500 ms, a time 3200 ms after the first read gives 3200 / 1500 = 2, the third
// byte. The final min keeps the last byte showing once the list is played.
std::size_t InterrupterScript::index(TimePoint now) const {
    if (bytes_.empty())
        return 0;
    std::size_t at = reads_;
    if (!perRead())
        at = started_ ? static_cast<std::size_t>((now - *started_) / hold_) : 0;
    return std::min(at, bytes_.size() - 1);
}

// The start is set before the lookup and the count raised after it, so that the first read sees
// byte 0 in both modes.
std::uint8_t InterrupterScript::take(TimePoint now) {
    if (!perRead() && !started_)
        started_ = now;
    const std::uint8_t byte = current(now);
    ++reads_;
    return byte;
}

std::uint8_t InterrupterScript::current(TimePoint now) const {
    return bytes_.empty() ? 0 : bytes_[index(now)];
}

// Three bytes held 1500 ms each are finished at 3000 ms, when the third one begins. A script in
// time that was never read is not finished.
bool InterrupterScript::finished(TimePoint now) const {
    if (perRead())
        return reads_ >= bytes_.size();
    return started_ && static_cast<std::size_t>((now - *started_) / hold_) + 1 >= bytes_.size();
}

std::string InterrupterScript::text() const {
    std::string text;
    for (const std::uint8_t byte : bytes_) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += (text.empty() ? "" : ",") + std::string(digits);
    }
    if (!perRead()) {
        std::ostringstream seconds;
        seconds << static_cast<double>(hold_.count()) / 1000;
        text += " every " + seconds.str();
    }
    return text;
}

} // namespace sim
