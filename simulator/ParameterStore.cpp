/*
 * Holds a set of numbered instrument values in memory and mirrors them to a text file when a path
 * is given. Construction fills in the factory values first; then load() overlays what an existing
 * file lists, or save() creates the file from them. After that, setWord() and setRecord() change
 * the arrays and rewrite the whole file, while reload() reads it again. The free functions pack
 * floats and characters into the 32-bit words that both the arrays and the file hold.
 */
#include "simulator/ParameterStore.h"

#include "simulator/LinkFrame.h"

#include <bit>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sim {
namespace {

struct FactoryWord {
    int number;
    std::uint32_t value;
};

// Seconds since 1970-01-01 00:00 of the local date and time, as the host
// stamps records.
std::int32_t LocalStampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is the local zone's offset in seconds east of UTC, so at UTC+1 the stamp is 3600
    // higher than the UTC count.
    return static_cast<std::int32_t>(now + local.tm_gmtoff);
}

} // namespace

const std::vector<ParameterInfo>& WordParameterTable() {
    static const std::vector<ParameterInfo> table = {
        {0, "PARAMETER_PHOTODIODE0_SCALING", ParameterType::Float},
        {1, "PARAMETER_PUMP1_SYRINGE_VOLUME", ParameterType::Integer},
        {2, "PARAMETER_PUMP2_SYRINGE_VOLUME", ParameterType::Integer},
        {3, "PARAMETER_PUMP3_SYRINGE_VOLUME", ParameterType::Integer},
        {4, "PARAMETER_LINEAR_RANGE_MAX_COUNTS", ParameterType::Integer},
        {5, "PARAMETER_PD_MODE_MIN_LIGHT_COUNTS", ParameterType::Integer},
        {6, "PARAMETER_CURRENT_RANGE_MIN", ParameterType::Float},
        {7, "PARAMETER_CURRENT_AT_MAX_COUNTS", ParameterType::Float},
        {8, "PARAMETER_TRAY_STEPS_TO_DARK_COLUMN", ParameterType::Integer},
        {9, "PARAMETER_SERIAL_NUMBER", ParameterType::Text},
        {10, "PARAMETER_TRAY_AXIS_STEPS", ParameterType::Integer},
        {11, "PARAMETER_TRAY_STEPS_TOLERANCE", ParameterType::Integer},
        {12, "PARAMETER_SPIKE_RATIO_THRESHOLD", ParameterType::Float},
        {13, "PARAMETER_BRIGHTNESS_FORCING_2S", ParameterType::Float},
        {14, "PARAMETER_HEAD_AXIS_CALIBRATION", ParameterType::Hexadecimal},
        {15, "PARAMETER_TRAY_AXIS_CALIBRATION", ParameterType::Hexadecimal},
        {16, "PARAMETER_HEAD_AXIS_STEPS", ParameterType::Integer},
        {17, "PARAMETER_HEAD_STEPS_TOLERANCE", ParameterType::Integer},
        {18, "PARAMETER_NUMBER_OF_PUMPS", ParameterType::Hexadecimal},
        {19, "PARAMETER_PULSE_PAIR_RESOLUTION", ParameterType::Float},
    };
    return table;
}

// Settles 20-60 by range, because the table lists just the word parameters; a negative number or
// one above 60 matches neither and ends in the throw.
ParameterType TypeOf(int number) {
    if (ParameterStore::IsRecord(number))
        return ParameterType::Record;
    for (const ParameterInfo& info : WordParameterTable())
        if (info.number == number)
            return info.type;
    throw std::out_of_range("no instrument parameter " + std::to_string(number));
}

std::uint32_t FloatBits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

float FloatOf(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// Runs from the fourth character down to the first, so the first ends up in the lowest byte:
// "K001" gives 0x3130304B. Text shorter than four characters is filled with blanks, and characters
// past the fourth are ignored.
std::uint32_t TextWord(std::string_view text) {
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i) {
        const auto index = static_cast<std::size_t>(i);
        const unsigned char c = index < text.size() ? static_cast<unsigned char>(text[index]) : ' ';
        word = (word << 8) | c;
    }
    return word;
}

// Undoes TextWord by taking the lowest byte first; the result has four characters, padding blanks
// included.
std::string WordText(std::uint32_t word) {
    std::string text(4, ' ');
    for (std::size_t i = 0; i < 4; ++i) {
        text[i] = static_cast<char>(word & 0xFF);
        word >>= 8;
    }
    return text;
}

// Cuts or pads the name to exactly 16 characters so that the four substr calls stay in range.
// "Stitching Ratio" has 15, gets one blank, and fills words 1 to 4 with "Stit", "chin", "g Ra" and
// "tio ".
Record MakeRecord(float value, std::string_view name, std::int32_t stamp) {
    std::string padded(name.substr(0, 16));
    padded.resize(16, ' ');
    Record record{};
    record[0] = FloatBits(value);
    for (std::size_t k = 0; k < 4; ++k)
        record[k + 1] = TextWord(std::string_view(padded).substr(4 * k, 4));
    record[5] = static_cast<std::uint32_t>(stamp);
    return record;
}

Record DeletedRecord(std::int32_t stamp) {
    return MakeRecord(-1.0f, "", stamp);
}

ParameterStore::ParameterStore(std::string path) : path_(std::move(path)) {
    // Must come before load(), which touches just the numbers its file lists; the others keep the
    // factory values set here.
    resetToFactory();
    if (!path_.empty()) {
        if (std::ifstream(path_).good())
            load();
        else
            save();
    }
}

std::uint32_t ParameterStore::word(int number) const {
    if (!Exists(number) || IsRecord(number))
        throw std::out_of_range("parameter " + std::to_string(number) +
                                " is not a one-word parameter");
    return words_[static_cast<std::size_t>(number)];
}

void ParameterStore::setWord(int number, std::uint32_t value) {
    if (!Exists(number) || IsRecord(number))
        throw std::out_of_range("parameter " + std::to_string(number) +
                                " is not a one-word parameter");
    words_[static_cast<std::size_t>(number)] = value;
    save();
}

Record ParameterStore::record(int number) const {
    if (!IsRecord(number))
        throw std::out_of_range("parameter " + std::to_string(number) + " is not a record");
    // Record 20 sits at index 0 and record 60 at index 40.
    return records_[static_cast<std::size_t>(number - FirstRecordParameter)];
}

void ParameterStore::setRecord(int number, const Record& value) {
    if (!IsRecord(number))
        throw std::out_of_range("parameter " + std::to_string(number) + " is not a record");
    records_[static_cast<std::size_t>(number - FirstRecordParameter)] = value;
    erased_[static_cast<std::size_t>(number - FirstRecordParameter)] = false;
    save();
}

// Sets a flag and leaves the words in records_ as they were, until setRecord() clears it.
void ParameterStore::eraseRecord(int number) {
    if (!IsRecord(number))
        throw std::out_of_range("parameter " + std::to_string(number) + " is not a record");
    erased_[static_cast<std::size_t>(number - FirstRecordParameter)] = true;
}

bool ParameterStore::isErased(int number) const {
    // The range test must stay first: it keeps the index valid and makes a number that is not a
    // record answer false instead of throwing.
    return IsRecord(number) && erased_[static_cast<std::size_t>(number - FirstRecordParameter)];
}

void ParameterStore::resetToFactory() {
    static const FactoryWord factory[] = {
        {0, FloatBits(1.0f)},
        {1, 1000},
        {2, 1000},
        {3, 0},
        {4, 7750000},
        {5, 20000},
        {6, FloatBits(1.0e-9f)},
        {7, FloatBits(2.0e-6f)},
        {8, 180},
        {9, TextWord("K001")},
        {10, 2338},
        {11, 20},
        {12, FloatBits(10.0f)},
        {13, FloatBits(1.0e6f)},
        {14, FactoryHeadOffset},
        {15, FactoryTrayOffset},
        {16, 1145},
        {17, 10},
        {18, 0x002}, // two pumps fitted, none marked primed or needing initialization
        {19, FloatBits(2.0e-8f)},
    };
    for (const FactoryWord& entry : factory)
        words_[static_cast<std::size_t>(entry.number)] = entry.value;
    // Marks all 41 records deleted first; the two written below must follow this loop or it would
    // overwrite them.
    for (Record& record : records_)
        record = DeletedRecord(0);
    erased_.fill(false);
    records_[21 - FirstRecordParameter] = MakeRecord(2.5e8f, "Stitching Ratio", 0);
    // A maintenance stamp of today keeps the program's 30-day reminder quiet.
    records_[22 - FirstRecordParameter] = MakeRecord(1.0f, "Maintenance Done", LocalStampNow());
}

void ParameterStore::reload() {
    if (!path_.empty() && std::ifstream(path_).good())
        load();
}

// Writes a temporary file beside the real one and renames it into place, so a write that fails
// part way leaves the previous parameter file whole.
void ParameterStore::save() const {
    if (path_.empty())
        return;
    const std::string temporary = path_ + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "# Instrument parameters: number, then its word (numbers 0-19) or six words.\n";
        for (int n = 0; n < FirstRecordParameter; ++n)
            out << Hex(static_cast<std::uint32_t>(n), 2) << ' '
                << Hex(words_[static_cast<std::size_t>(n)], 8) << '\n';
        for (int n = FirstRecordParameter; n <= LastParameter; ++n) {
            out << Hex(static_cast<std::uint32_t>(n), 2);
            for (std::uint32_t w : records_[static_cast<std::size_t>(n - FirstRecordParameter)])
                out << ' ' << Hex(w, 8);
            out << '\n';
        }
        // Flushing before the test brings out write errors, such as a full disk, that buffering
        // could hide until the destructor, which reports nothing. The enclosing block then closes
        // the stream before the rename.
        out.flush();
        if (!out)
            throw std::runtime_error("cannot write the parameter file " + temporary);
    }
    if (std::rename(temporary.c_str(), path_.c_str()) != 0)
        throw std::runtime_error("cannot replace the parameter file " + path_);
}

// Overlays the file on the current values: a number without a line keeps its value, and a number
// listed twice takes the later line. A line that fails a check ends the load with an exception
// naming the file and line.
void ParameterStore::load() {
    std::ifstream in(path_);
    if (!in)
        throw std::runtime_error("cannot read the parameter file " + path_);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (line.empty() || line.front() == '#')
            continue;
        std::istringstream fields(line);
        std::string numberText;
        fields >> numberText;
        const auto number = ParseHex(numberText);
        // Captures by reference and builds the error only when a check fails, so it carries the
        // current line and its number.
        const auto bad = [&] {
            return std::runtime_error(path_ + ":" + std::to_string(lineNumber) +
                                      ": not a parameter line: " + line);
        };
        if (!number || !Exists(static_cast<int>(*number)))
            throw bad();
        std::vector<std::uint32_t> values;
        std::string word;
        while (fields >> word) {
            const auto value = ParseHex(word);
            // Words must be exactly eight characters, as save() writes them, so a word cut short
            // is rejected rather than read as a smaller value.
            if (!value || word.size() != 8)
                throw bad();
            values.push_back(*value);
        }
        const int n = static_cast<int>(*number);
        if (IsRecord(n)) {
            if (values.size() != 6)
                throw bad();
            std::copy(values.begin(), values.end(),
                      records_[static_cast<std::size_t>(n - FirstRecordParameter)].begin());
        } else {
            if (values.size() != 1)
                throw bad();
            words_[static_cast<std::size_t>(n)] = values[0];
        }
    }
}

} // namespace sim
