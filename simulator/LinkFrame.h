#pragma once

// The instrument's side of the serial link's framing: host frames as they
// arrive (command text, "(", address, type, payload, "FFFF", ")" CR LF) and
// the frames the instrument answers with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The address a host uses before it is connected; the identity request and
// the replies to an unconnected host carry it.
inline constexpr char UnconnectedAddress = '@';

// The four characters that end every frame's payload. The host always sends
// them and never interprets the instrument's.
inline constexpr std::string_view Trailer = "FFFF";

// What the instrument understands: one entry per command text of the host.
enum class Command {
    WhoAreYou,
    ConnectToMe,
    StillHere,
    Goodbye,
    DefineRecipe,
    StartRun,
    HowAreYou,
    SendStatus,
    EjectTray,
    StopRun,
    CancelRecipe,
    ReleaseMotors,
    ReadMotorCalibrations,
    GetSteps,
    ClearAssociation,
    AppendAssociation,
    ReadParameter,
    WriteParameter,
    BeginDownload,
    DownloadRecord,
    ReadWord,
    WriteWord,
};

struct CommandSpec {
    Command command;
    std::string_view text; // the readable phrase before "(" (empty for E3)
    std::string_view type; // two-character frame type
    char tag;              // required first payload character, or 0 when free
};

// The command table of the link, host to instrument.
const std::vector<CommandSpec>& CommandTable();
const CommandSpec& SpecOf(Command command);

// One frame from the host, cut into its parts.
struct HostFrame {
    std::string raw;         // every character through ")" (line end excluded)
    std::string commandText; // text before "(" with leading line ends removed
    char address = 0;
    std::string type;
    std::string payload; // between the type and the trailer
    std::string trailer; // the four characters before ")"
};

// Cuts one frame text (through ")") into its parts; nullopt when it has no
// "(" or is too short to hold address, type and trailer.
std::optional<HostFrame> ParseHostFrame(std::string_view text);

// The command a frame carries; nullopt when command text and type do not
// name one of the table's commands (or its tag does not fit).
std::optional<Command> Classify(const HostFrame& frame);

// Assembles host frames across reads: a frame ends at ")" followed by CR LF.
// The download record frame carries an LF of its own inside the payload,
// which is why a lone LF never ends a frame.
class FrameAssembler {
public:
    // Characters held without a frame end before they count as line noise.
    static constexpr std::size_t MaxPending = 64 * 1024;

    void append(std::string_view bytes);
    // The next complete frame text (through ")"), or nullopt.
    std::optional<std::string> next();
    // Characters discarded as noise since the last call.
    std::size_t takeDiscarded();
    void clear();
    const std::string& pending() const { return buffer_; }

private:
    std::string buffer_;
    std::size_t discarded_ = 0;
};

// A frame the instrument sends: "(", address, type, payload, trailer, ")".
struct InstrumentFrame {
    char address = UnconnectedAddress;
    std::string type;
    std::string payload;
    std::string trailer = std::string(Trailer);

    // The characters on the line, ended by CR LF.
    std::string wire() const;
};

// A Status report (frame type B6) before it is put on the line.
struct StatusReport {
    char instrument = '3'; // INSTRUMENT status, one hexadecimal digit
    char tag = 't';        // the payload letter of the request answered
    char request = '0';    // REQUEST status, one hexadecimal digit
    char result = 'X';     // "T"/"F" presence, "X" none
    std::string text;      // status text; ends at the ";" that always follows

    std::string payload() const;
};

// Hexadecimal helpers of the link: upper-case digits, fixed widths.
std::string Hex(std::uint32_t value, int digits);
std::optional<std::uint32_t> ParseHex(std::string_view digits);
char HexDigit(int value);

// Host frame text for tests and tools: command text, "(", address, type,
// payload, "FFFF)" and CR LF.
std::string HostFrameText(std::string_view command, char address, std::string_view type,
                          std::string_view payload);

} // namespace sim
