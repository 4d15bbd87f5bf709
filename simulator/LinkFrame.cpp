/*
 * Converts between characters on the serial line and the parts of a frame, in both directions.
 * Incoming bytes go through FrameAssembler, which cuts out whole frame texts; ParseHostFrame
 * splits such a text and Classify looks the result up in the command table. Outgoing frames are
 * put together by wire(), with StatusReport::payload() supplying the payload of a status report.
 * Only FrameAssembler keeps state between calls.
 */
#include "simulator/LinkFrame.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sim {

// Types alone do not identify a command: B5 and B7 occur several times and are told apart by text
// and tag. The table is static, so the references SpecOf returns stay valid.
const std::vector<CommandSpec>& CommandTable() {
    static const std::vector<CommandSpec> table = {
        {Command::WhoAreYou, "Who are you?", "A1", 0},
        {Command::ConnectToMe, "Connect to me!", "A3", 0},
        {Command::StillHere, "I'm still here.", "A4", 0},
        {Command::Goodbye, "Goodbye", "A6", 0},
        {Command::DefineRecipe, "Define Recipe:", "B1", 'r'},
        {Command::StartRun, "Start run!", "B3", 'x'},
        {Command::HowAreYou, "How are you?", "B5", 0},
        {Command::SendStatus, "Send status!", "B5", 'p'},
        {Command::EjectTray, "Eject the tray!", "B7", 'e'},
        {Command::StopRun, "Stop the run!", "B7", 'p'},
        {Command::CancelRecipe, "Cancel the recipe!", "B7", '@'},
        {Command::ReleaseMotors, "Release motors!", "B9", 'r'},
        {Command::ReadMotorCalibrations, "Read motor calibrations!", "BA", 'c'},
        {Command::GetSteps, "Get #steps between photointerrupters!", "BG", 'g'},
        {Command::ClearAssociation, "Clear Association table!", "BL", 'z'},
        {Command::AppendAssociation, "Append to Association:", "BM", 'a'},
        {Command::ReadParameter, "Read Parameter:", "C1", 0},
        {Command::WriteParameter, "Write Parameter:", "C3", 0},
        {Command::BeginDownload, "Begin Download!", "E1", 0},
        {Command::DownloadRecord, "", "E3", 0},
        {Command::ReadWord, "Read one word!", "F1", 0},
        {Command::WriteWord, "Write one word!", "F3", 0},
    };
    return table;
}

const CommandSpec& SpecOf(Command command) {
    for (const CommandSpec& spec : CommandTable())
        if (spec.command == command)
            return spec;
    throw std::logic_error("command missing from the command table");
}

std::optional<HostFrame> ParseHostFrame(std::string_view text) {
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos || text.empty() || text.back() != ')')
        return std::nullopt;
    // "(" address, two type characters, the trailer and ")".
    const std::size_t close = text.size() - 1;
    // The shortest frame has an empty payload: in "Goodbye(@A6FFFF)" the parentheses stand at 7
    // and 15, exactly 8 apart. Anything closer would make the payload length below wrap around.
    if (close - open < 8)
        return std::nullopt;
    HostFrame frame;
    frame.raw = std::string(text);
    std::string_view command = text.substr(0, open);
    while (!command.empty() && (command.front() == '\r' || command.front() == '\n'))
        command.remove_prefix(1);
    frame.commandText = std::string(command);
    frame.address = text[open + 1];
    frame.type = std::string(text.substr(open + 2, 2));
    const std::size_t payloadBegin = open + 4;
    const std::size_t trailerBegin = close - Trailer.size();
    frame.payload = std::string(text.substr(payloadBegin, trailerBegin - payloadBegin));
    // The trailer is copied as it came and not compared with "FFFF".
    frame.trailer = std::string(text.substr(trailerBegin, Trailer.size()));
    return frame;
}

// Text and type must match exactly, including case and spaces. Where the entry has a tag, an empty
// payload is no match. Address and trailer play no part, so a caller that cares about them checks
// them itself.
std::optional<Command> Classify(const HostFrame& frame) {
    for (const CommandSpec& spec : CommandTable()) {
        if (spec.type != frame.type || spec.text != frame.commandText)
            continue;
        if (spec.tag != 0 && (frame.payload.empty() || frame.payload.front() != spec.tag))
            continue;
        return spec.command;
    }
    return std::nullopt;
}

void FrameAssembler::append(std::string_view bytes) {
    buffer_.append(bytes);
    // The limit is tested after the new bytes are added, and a buffer that holds a complete frame
    // is kept whatever its size, so that next() can still deliver it.
    if (buffer_.size() > MaxPending && buffer_.find(")\r\n") == std::string::npos) {
        discarded_ += buffer_.size();
        buffer_.clear();
    }
}

// Delivers one frame per call, so a caller repeats it until nullopt. For "Goodbye(@A6FFFF)" with
// CR LF, end is 15: 16 characters are returned and 18 erased.
std::optional<std::string> FrameAssembler::next() {
    const std::size_t end = buffer_.find(")\r\n");
    if (end == std::string::npos)
        return std::nullopt;
    std::string frame = buffer_.substr(0, end + 1);
    buffer_.erase(0, end + 3);
    return frame;
}

std::size_t FrameAssembler::takeDiscarded() {
    return std::exchange(discarded_, 0);
}

// The count of discarded characters survives this; only takeDiscarded() resets it.
void FrameAssembler::clear() {
    buffer_.clear();
}

std::string InstrumentFrame::wire() const {
    std::string out;
    // The 5 covers both parentheses, the address, CR and LF.
    out.reserve(type.size() + payload.size() + trailer.size() + 5);
    out += '(';
    out += address;
    out += type;
    out += payload;
    out += trailer;
    out += ")\r\n";
    return out;
}

// The four status characters have fixed places before the text: the default report gives "3t0X;".
std::string StatusReport::payload() const {
    std::string out;
    out += instrument;
    out += tag;
    out += request;
    out += result;
    out += text;
    out += ';';
    return out;
}

char HexDigit(int value) {
    return "0123456789ABCDEF"[value & 0xF];
}

// Digits are filled from the right, so short values get leading zeros and high digits that do not
// fit are dropped: with four digits, 0x1A gives "001A" and 0x12345 gives "2345".
std::string Hex(std::uint32_t value, int digits) {
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = HexDigit(static_cast<int>(value & 0xF));
        value >>= 4;
    }
    return out;
}

// Eight digits fill the 32 bits exactly, so the shift never loses one. No prefix, sign or blank is
// accepted.
std::optional<std::uint32_t> ParseHex(std::string_view digits) {
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

// The type must have two characters, since ParseHostFrame cuts at fixed places and would count a
// third one as payload.
std::string HostFrameText(std::string_view command, char address, std::string_view type,
                          std::string_view payload) {
    std::string out(command);
    out += '(';
    out += address;
    out += type;
    out += payload;
    out += Trailer;
    out += ")\r\n";
    return out;
}

} // namespace sim
