/*
 * Builds the instrument's recipe language and its association entries as plain strings. Small
 * functions each return one finished token with its closing semicolon, so a caller makes a recipe
 * by joining results in the order the steps are to run. Nothing here checks pump numbers, counts,
 * volumes or times; they go into the text as given. The checkpoint table works the other way, from
 * a letter in a notice to the host's reaction.
 */
#include "run/RecipeText.h"

namespace RecipeText {

QString DurationToRecipeTime(std::int32_t milliseconds) {
    // The division below is exact because remainders leave here: 2500 becomes "2500m", while 6000
    // becomes "6s" and 0 becomes "0s".
    if (milliseconds % 1000 != 0)
        return QString::number(milliseconds) + u'm';
    return QString::number(milliseconds / 1000) + u's';
}

namespace {
QString number(int n) {
    return QString::number(n);
}
// Shared by the four pump builders; only the case of the second letter tells "PA" from its reverse
// "Pa", so kind must keep its case.
QString pumpStep(const char* kind, int pump, const QString& microlitres, const QString& time) {
    return QLatin1String(kind) + u',' + number(pump) + u',' + microlitres + u',' + time + u';';
}
} // namespace

QString Move(Position position) {
    // The enumerator's own character value is the letter sent, so changing a value in Position
    // changes the recipes.
    return QStringLiteral("M") + QChar::fromLatin1(static_cast<char>(position)) + u';';
}

QString Reading(QChar tag, Mode mode, const QString& time, int count) {
    return QStringLiteral("R") + tag + u',' + QChar::fromLatin1(static_cast<char>(mode)) + u',' +
           time + u',' + number(count) + u';';
}

QString StartTimer(const QString& time, int timer) {
    return QStringLiteral("T") + time + u',' + number(timer) + u';';
}

QString WaitForTimer(int timer) {
    return QStringLiteral("W") + number(timer) + u';';
}

QString Checkpoint(QChar letter) {
    return QStringLiteral("X") + letter + u';';
}

QString Aspirate(int pump, const QString& microlitres, const QString& time) {
    return pumpStep("PA", pump, microlitres, time);
}

QString Dispense(int pump, const QString& microlitres, const QString& time) {
    return pumpStep("PD", pump, microlitres, time);
}

QString ReverseAspirate(int pump, const QString& microlitres, const QString& time) {
    return pumpStep("Pa", pump, microlitres, time);
}

QString ReverseDispense(int pump, const QString& microlitres, const QString& time) {
    return pumpStep("Pd", pump, microlitres, time);
}

QString InitializePump(int pump) {
    return QStringLiteral("PI,") + number(pump) + QStringLiteral(",5,2s;");
}

QString GoTo(const QString& recipe) {
    return QStringLiteral("G") + recipe + u';';
}

QString Call(const QString& recipe) {
    return QStringLiteral("C") + recipe + u';';
}

QString IfInCountingRange() {
    return QStringLiteral("IPP+;");
}

QString Otherwise() {
    return QStringLiteral("EL;");
}

QString EndIf() {
    return QStringLiteral("EN;");
}

QString Loop(int count) {
    return QStringLiteral("L") + number(count) + u';';
}

QString EndLoop() {
    return QStringLiteral("EP;");
}

QString PresenceCheck() {
    // Yields "MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;". The reading comes before checkpoint p, on which the
    // host asks for the status, and the one-second timer keeps the recipe from reaching its end
    // checkpoint at once.
    return Move(Position::PresenceSensor) +
           Reading(u'p', Mode::PresenceSensor, QStringLiteral("200m"), 2) + Checkpoint(u'p') +
           StartTimer(QStringLiteral("1s"), 1) + WaitForTimer(1) + Checkpoint(u'x');
}

const QList<CheckpointLetter>& CheckpointLetters() {
    using enum CheckpointReaction;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<CheckpointLetter> letters = {
        {u'x', EndOfSteps,
         "end of a step list: run engine's cancel point, Dummy, PumpOnly, maintenance"},
        {u'q', CancelPoint, "run engine, before a well's aspirate and measurement steps"},
        {u'p', PresenceStatus, "presence recipes"},
        {u'i', FirstDispense, "run engine, just before the first dispense"},
        {u'd', WriteDispensedWell, "run engine, end of a dispense-only protocol's last injection"},
        {u'T', StepCounts, "TrayTagUp"},
        {u'H', StepCounts, "HeadTagUp"},
        {u'1', PumpInitialized, "right after the initialisation of pump 1"},
        {u'2', PumpInitialized, "right after the initialisation of pump 2"},
        {u'3', PumpInitialized, "right after the initialisation of pump 3"},
        {u'F', FlushCycleDone, "flush recipe"},
        {u'Q', HoldPositionReached, "hold recipe of the XY calibration"},
    };
    return letters;
}

std::optional<CheckpointReaction> ReactionTo(QChar letter) {
    // The comparison is case-sensitive: q is the cancel point, Q the hold position.
    for (const CheckpointLetter& entry : CheckpointLetters())
        if (entry.letter == letter)
            return entry.reaction;
    return std::nullopt;
}

} // namespace RecipeText

QString AssociationEntry::Text(bool moreFollow) const {
    QString text = row + QString::number(column) + recipe + u';';
    if (moreFollow)
        text += u' ';
    return text;
}

AssociationEntry AssociationEntry::Well(int wellIndex, const QString& recipe) {
    // Twelve wells to a row, columns from 1: index 13 gives B2, index 95 gives H12. An index
    // outside 0-95 is not caught.
    return {QChar(u'A' + wellIndex / 12), wellIndex % 12 + 1, recipe};
}

QString AssociationRow::Text() const {
    QString text;
    // The last entry gets no trailing blank, and an empty row gives an empty text.
    for (qsizetype i = 0; i < entries.size(); ++i)
        text += entries[i].Text(i + 1 < entries.size());
    return text;
}
