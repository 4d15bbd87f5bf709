#pragma once

// The frames of the link: the host's commands with their frame types, and the
// instrument's Status report as the program reads it.

#include <QChar>
#include <QString>
#include <cstdint>
#include <optional>

namespace modQlon {

// A command the host sends: its readable text and its frame type.
struct HostCommand {
    const char* text;
    const char* type;
};

namespace Command {
// Identity and session.
inline constexpr HostCommand WhoAreYou{"Who are you?", "A1"};
inline constexpr HostCommand ConnectToMe{"Connect to me!", "A3"};
inline constexpr HostCommand StillHere{"I'm still here.", "A4"};
inline constexpr HostCommand Goodbye{"Goodbye", "A6"};
// Run and recipe traffic.
inline constexpr HostCommand DefineRecipe{"Define Recipe:", "B1"};
inline constexpr HostCommand StartRun{"Start run!", "B3"};
inline constexpr HostCommand HowAreYou{"How are you?", "B5"};
inline constexpr HostCommand SendStatus{"Send status!", "B5"};
inline constexpr HostCommand EjectTray{"Eject the tray!", "B7"};
inline constexpr HostCommand StopRun{"Stop the run!", "B7"};
inline constexpr HostCommand CancelRecipe{"Cancel the recipe!", "B7"};
inline constexpr HostCommand ReleaseMotors{"Release motors!", "B9"};
inline constexpr HostCommand ReadMotorCalibrations{"Read motor calibrations!", "BA"};
inline constexpr HostCommand GetStepCounts{"Get #steps between photointerrupters!", "BG"};
inline constexpr HostCommand ClearAssociationTable{"Clear Association table!", "BL"};
inline constexpr HostCommand AppendToAssociation{"Append to Association:", "BM"};
// Parameters.
inline constexpr HostCommand ReadParameter{"Read Parameter:", "C1"};
inline constexpr HostCommand WriteParameter{"Write Parameter:", "C3"};
// Download; the record frame E3 carries no command text.
inline constexpr HostCommand BeginDownload{"Begin Download!", "E1"};
inline constexpr HostCommand DownloadRecord{"", "E3"};
// Instrument words.
inline constexpr HostCommand ReadOneWord{"Read one word!", "F1"};
inline constexpr HostCommand WriteOneWord{"Write one word!", "F3"};
} // namespace Command

// The frame types the instrument sends.
namespace FrameType {
inline constexpr const char* IdentityReply = "A2";
inline constexpr const char* WellData = "B4";
inline constexpr const char* StatusReport = "B6";
inline constexpr const char* StepCounts = "BH";
inline constexpr const char* MotorCalibrations = "BI";
inline constexpr const char* CheckpointNotice = "BN";
inline constexpr const char* ParameterReply = "C2";
inline constexpr const char* DownloadReply = "E2";
inline constexpr const char* WordReply = "F2";
} // namespace FrameType

// The instrument's reply to a request (frame type B6), as read from its
// payload. A status digit that is missing or not hexadecimal is nothing, so
// that no caller mistakes a broken report for a status of 0.
struct StatusReport {
    std::optional<int> instrument; // INSTRUMENT status
    QChar tag;                     // the letter of the request answered
    std::optional<int> request;    // REQUEST status
    QChar result;                  // "T", "F" or "X"
    QString text;                  // the status text before the first ";"

    static StatusReport Parse(const QString& payload);
};

// A well data report (B4): one reading of a recipe at a plate position. The
// payload is the well label (row letter and two column digits), the recipe
// name and ";", the reading's tag, the sensor letter, an eight-digit
// hexadecimal time stamp, four characters the program does not use, the
// measurements separated by "," and ";".
struct WellDataReport {
    QString well;                 // the first three characters ("A01", "C00")
    QChar row;                    // the row letter
    QString columnText;           // the two column characters
    QString recipe;               // the recipe name (empty without its ";")
    QChar tag;                    // the reading's tag ("A", "B", "C", "k", "x")
    QChar sensor;                 // "P" photon counts, any other letter current
    QString stamp;                // the eight time-stamp characters as sent
    QString measurements;         // the readings, without the ";" that ends them
    bool recipeEnds = false;      // a ";" ends a non-empty recipe name
    bool measurementsEnd = false; // a ";" ends a non-empty measurements field

    // The column 0-99 when both column characters are decimal digits.
    std::optional<int> column() const;
    // The time stamp when it is eight hexadecimal digits.
    std::optional<std::uint32_t> stampValue() const;
    // The first measurement: up to the first "," after the first character,
    // or all of them.
    QString firstMeasurement() const;

    static WellDataReport Parse(const QString& payload);
};

// A checkpoint notice (BN): the recipe passed a checkpoint "X" + letter at a
// plate position. The payload is the well label, the recipe name, ";" and
// the letter.
struct CheckpointNotice {
    QString well;
    QString recipe;
    QChar letter;
    bool recipeEnds = false; // a ";" ends a non-empty recipe name

    static CheckpointNotice Parse(const QString& payload);
};

// The step counts between the photointerrupters (BH): characters 2-5 the
// tray's, 6-9 the head's, four hexadecimal digits each. A count that is not
// four hexadecimal digits is nothing.
struct StepCountReport {
    std::optional<int> tray;
    std::optional<int> head;

    static StepCountReport Parse(const QString& payload);
};

} // namespace modQlon
