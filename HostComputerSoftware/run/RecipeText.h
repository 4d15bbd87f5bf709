#pragma once

// The recipe language and the association entries as the whole program
// writes them. The instrument runs small programs (recipes) stored under a
// name, at the plate positions the association table binds to those names.
// A recipe text is a sequence of tokens, each ended by ";" and holding no
// ";" of its own; arguments are separated by ",". The builders here write
// the tokens without blanks, as the run engine sends them; the service tools
// may put one blank after a ";".

#include <QChar>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace RecipeText {

// ---- Recipe names --------------------------------------------------------

namespace Name {
// The recipe run at every selected well (and the tools' measurement).
inline const QString Recipe = QStringLiteral("Recipe");
// The first and the second injection.
inline const QString Recipe1 = QStringLiteral("Recipe1");
inline const QString Recipe2 = QStringLiteral("Recipe2");
// The dark reading at column 0 of a row.
inline const QString DarkCurrent = QStringLiteral("DarkCurrent");
// Tray and head to their photointerrupters (checkpoints T and H).
inline const QString TrayTagUp = QStringLiteral("TrayTagUp");
inline const QString HeadTagUp = QStringLiteral("HeadTagUp");
// The single-position recipe (the microplate presence check).
inline const QString Dummy = QStringLiteral("Dummy");
// Pump steps, and the pumps' initialisation.
inline const QString PumpOnly = QStringLiteral("PumpOnly");
inline const QString PumpAlso = QStringLiteral("PumpAlso");
} // namespace Name

// ---- Times ---------------------------------------------------------------

// The recipe time of a duration in milliseconds: whole seconds as "<n>s",
// anything else as "<n>m"; no sign, no blank ("7500m", "1s", "0s").
QString DurationToRecipeTime(std::int32_t milliseconds);

// ---- Tokens --------------------------------------------------------------

// Where the optics or the plate go before the next step.
enum class Position : char {
    Current = 'D',      // current readings
    PhotonCounts = 'P', // photon-count readings
    Injection = 'I',    // dispense and pump initialisation
    PresenceSensor = 'S',
    TrayTag = 'T', // tray to its photointerrupter
    HeadTag = 'H', // head to its photointerrupter
};

// How a reading is taken.
enum class Mode : char {
    Current = 'D',
    PhotonCounts = 'P',
    PresenceSensor = 'S',
    Range = 'R', // only before IfInCountingRange()
};

// "M" + position: "MD;".
QString Move(Position position);
// "R" tag "," mode "," time "," count: "RA,D,1s,1;". The tag comes back in
// every well data report of the reading.
QString Reading(QChar tag, Mode mode, const QString& time, int count);
// "T" time "," timer: "T250m,2;".
QString StartTimer(const QString& time, int timer);
// "W" timer: "W1;".
QString WaitForTimer(int timer);
// "X" + letter: the instrument sends a checkpoint notice.
QString Checkpoint(QChar letter);
// Pump steps: "PA,1,300,6s;", "PD,2,900,2500m;", "Pa,...", "Pd,...".
QString Aspirate(int pump, const QString& microlitres, const QString& time);
QString Dispense(int pump, const QString& microlitres, const QString& time);
QString ReverseAspirate(int pump, const QString& microlitres, const QString& time);
QString ReverseDispense(int pump, const QString& microlitres, const QString& time);
// "PI," pump ",5,2s;": the pump's initialisation.
QString InitializePump(int pump);
// "G" + recipe: continue in that recipe (nothing after it runs).
QString GoTo(const QString& recipe);
// "C" + recipe: run that recipe, then go on.
QString Call(const QString& recipe);
// The conditional after a range reading: the tokens up to Otherwise() run
// when the light is within the photon-counting range.
QString IfInCountingRange();
QString Otherwise();
QString EndIf();
// "L" count ";" ... "EP;": repeat the enclosed tokens.
QString Loop(int count);
QString EndLoop();

// The presence check of the microplate (recipe "Dummy").
QString PresenceCheck();

// ---- Checkpoint letters ----------------------------------------------------

// What the host does when a checkpoint notice arrives.
enum class CheckpointReaction {
    // Run engine: nothing; injector maintenance: the recipe run is over.
    EndOfSteps,
    // Cancel point: "Cancel the recipe!" when the operator asked to cancel.
    CancelPoint,
    // "Send status!": the report says whether a microplate is present.
    PresenceStatus,
    // Just before the first dispense: nothing.
    FirstDispense,
    // Dispense-only protocol: write the well just served.
    WriteDispensedWell,
    // "Get #steps between photointerrupters!" and record the counts.
    StepCounts,
    // The pump of the same number is initialised.
    PumpInitialized,
    // One flush cycle done.
    FlushCycleDone,
    // The hold position of the XY calibration reached.
    HoldPositionReached,
};

struct CheckpointLetter {
    QChar letter;
    CheckpointReaction reaction;
    // Where the program writes it.
    const char* writtenBy;
};

// Every letter the program writes, with the reaction it gives the notice.
const QList<CheckpointLetter>& CheckpointLetters();
// The reaction to a letter; nothing for a letter the program never writes
// (the run engine only shows it on the status line).
std::optional<CheckpointReaction> ReactionTo(QChar letter);

} // namespace RecipeText

// ---- Association table -------------------------------------------------------

// One binding of a plate position to a recipe: row "A"-"H" (or "X", "T"
// outside the plate), column 1-12 for the wells, 0 for the row's dark
// position; in the append text the column is decimal without leading zero.
struct AssociationEntry {
    QChar row;
    int column = 0;
    QString recipe;

    // "A0Dummy;", with one blank after it when more entries follow.
    QString Text(bool moreFollow) const;
    // The entry of the well with plate index row * 12 + column (0-95).
    static AssociationEntry Well(int wellIndex, const QString& recipe);
};

// The entries sent with one "Append to Association:": one blank after
// every entry but the last.
struct AssociationRow {
    QList<AssociationEntry> entries;
    QString Text() const;
};
