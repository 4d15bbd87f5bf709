#pragma once

// The instrument's parameters 0-60 as its flash memory keeps them: numbers
// 0-19 one 32-bit word each, numbers 20-60 records of six words (float
// value, 16-character name four characters a word, time stamp). They survive
// a power cycle: in memory, or in a text file when a path is given.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class ParameterType { Integer = 1, Hexadecimal = 2, Float = 3, Text = 4, Record = 5 };

inline constexpr int FirstRecordParameter = 20;
inline constexpr int LastParameter = 60;
inline constexpr int SerialNumberParameter = 9;
inline constexpr int NumberOfPumpsParameter = 18;
inline constexpr int HeadAxisCalibrationParameter = 14;
inline constexpr int TrayAxisCalibrationParameter = 15;
// The read head's offsets as a new instrument leaves the factory: they put it
// over the wells' centres.
inline constexpr int FactoryHeadOffset = 405;
inline constexpr int FactoryTrayOffset = 917;

using Record = std::array<std::uint32_t, 6>;

struct ParameterInfo {
    int number;
    std::string_view name;
    ParameterType type;
};

// The word parameters 0-19, with their types.
const std::vector<ParameterInfo>& WordParameterTable();
ParameterType TypeOf(int number);

// Word helpers the parameters use: float bits, four characters a word (the
// first character in the least significant byte).
std::uint32_t FloatBits(float value);
float FloatOf(std::uint32_t bits);
std::uint32_t TextWord(std::string_view text);
std::string WordText(std::uint32_t word);
Record MakeRecord(float value, std::string_view name, std::int32_t stamp);
// The bits of -1.0 in word 0 and a blank name mark a deleted record.
Record DeletedRecord(std::int32_t stamp);

class ParameterStore {
public:
    // Factory values; with a path, loads the file when it exists and saves
    // every change to it. Throws std::runtime_error when the file exists but
    // cannot be read as a parameter file.
    explicit ParameterStore(std::string path = {});

    static bool Exists(int number) { return number >= 0 && number <= LastParameter; }
    static bool IsRecord(int number) {
        return number >= FirstRecordParameter && number <= LastParameter;
    }

    // Numbers 0-19; std::out_of_range for any other.
    std::uint32_t word(int number) const;
    void setWord(int number, std::uint32_t value);
    // Numbers 20-60; std::out_of_range for any other.
    Record record(int number) const;
    void setRecord(int number, const Record& value);
    // An erased record (its flash sector blank) refuses to be read until it
    // is written again. Numbers 20-60; std::out_of_range for any other. Kept
    // in memory only: a parameter file holds written records.
    void eraseRecord(int number);
    bool isErased(int number) const;

    // Back to the values the instrument leaves the factory with.
    void resetToFactory();
    // Reads the file again (what a power cycle finds in flash).
    void reload();
    const std::string& path() const { return path_; }

private:
    void save() const;
    void load();

    std::string path_;
    std::array<std::uint32_t, FirstRecordParameter> words_{};
    std::array<Record, LastParameter - FirstRecordParameter + 1> records_{};
    std::array<bool, LastParameter - FirstRecordParameter + 1> erased_{};
};

} // namespace sim
