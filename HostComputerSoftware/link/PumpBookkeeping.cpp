// Whether each injector pump needs its initialization step and whether it is
// primed: bits of instrument parameter 18, kept on the instrument so that
// they follow it from computer to computer. Whether a pump is connected and
// initialized at all comes with the identity reply as the pump status text.

#include "link/modK731.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "ui/MsgBox.h"

#include <algorithm>

namespace modK731 {
namespace {

const QString CannotReadPumps =
    QStringLiteral("Cannot read PARAMETER_NUMBER_OF_PUMPS from the luminometer's Flash memory");
const QString CannotWritePumps =
    QStringLiteral("Cannot write PARAMETER_NUMBER_OF_PUMPS into the luminometer's Flash memory");
const QString CannotConnect = QStringLiteral("Cannot connect to the luminometer");
const QString ErrorTitle = QStringLiteral("ERROR");
const QString NoPumpField =
    QStringLiteral("Initialization status of pumps is not shown in I AM message");
const QString DownRevTitle =
    QStringLiteral("Warning: Luminometer firmware is down-rev for this version of GUI");
const QString PumpDisconnected1 = QStringLiteral("Pump #");
const QString PumpDisconnected2 = QStringLiteral(" is disconnected.");
const QString PumpsTitle = QStringLiteral("Error in communication with pumps");

constexpr int PumpPositions = 3;

// Pump numbers count from 1. The public functions check this first, because the number is later
// used to index the status text and to choose a bit.
bool validPump(std::int16_t pump) {
    return pump >= 1 && pump <= PumpPositions;
}

// Reads parameter 18; shows the failure box and returns False when it
// cannot be read.
bool readPumpWord(std::int32_t& word) {
    // ReadParameter returns a failure text, and an empty one means that the word was read.
    const QString failure = modQlon::ReadParameter(PARAMETER_NUMBER_OF_PUMPS, word);
    if (failure.isEmpty())
        return true;
    ui::MsgBox(failure, ui::vbOKOnly, CannotReadPumps);
    return false;
}

// Read, change one bit, write back.
void changePumpBit(std::int32_t bit, bool set) {
    // The word is read afresh for each change because it also holds the pump count and the other
    // pumps' bits. If the read fails nothing is written, since writing the initial 0 would wipe
    // them all.
    std::int32_t word = 0;
    if (!readPumpWord(word))
        return;
    // With word 0x103 and bit 0x20, setting gives 0x123, and clearing the same bit again gives
    // 0x103.
    word = set ? word | bit : word & ~bit;
    const QString failure = modQlon::WriteParameter(PARAMETER_NUMBER_OF_PUMPS, word);
    if (!failure.isEmpty())
        ui::MsgBox(failure, ui::vbOKOnly, CannotWritePumps);
}

bool connected() {
    return modQlon::AssureConnectionToQuillon(true) == modQlon::ConnectResult::Connected;
}

// Letter n of the pump status text, upper-cased; nothing past its end.
QChar pumpLetter(std::int16_t pump) {
    // The text may be shorter than the pump number, so the length is checked before at() is
    // called; pump 1 is at index 0.
    return pump <= modQlon::PumpStatus.size() ? modQlon::PumpStatus.at(pump - 1).toUpper()
                                              : QChar();
}

} // namespace

// Records the success in two places: the status text in memory and the flag on the instrument. The
// text is changed first and stays changed even if the flag cannot be written.
void MarkPumpInitialized(std::int16_t pump) {
    if (!validPump(pump))
        return;
    QString& status = modQlon::PumpStatus;
    if (status.isEmpty())
        status = QStringLiteral("XXX");
    // Positions not reported count as disconnected: "N" becomes "NXX", and marking pump 2 then
    // gives "NYX".
    if (status.size() < PumpPositions)
        status = status.leftJustified(PumpPositions, u'X');
    status[pump - 1] = u'Y';
    changePumpBit(NeedsInitializationBit(pump), false);
}

// Combines the status text with the flag in parameter 18. An invalid pump, a failed connection or
// an unreadable word gives True, so doubt leads to the initialization step, not past it.
bool PumpNeedsInitialization(std::int16_t pump) {
    if (!validPump(pump))
        return true;
    QString& status = modQlon::PumpStatus;
    if (status.isEmpty()) {
        if (!connected()) {
            ui::MsgBox(CannotConnect, ui::vbOKOnly, ErrorTitle);
            return true;
        }
        // Tested again because status refers to the shared text, which connecting may have filled.
        if (status.isEmpty()) {
            // Older firmware reports only how many pumps there are.
            ui::MsgBox(NoPumpField, ui::vbOKOnly, DownRevTitle);
            const int count = static_cast<int>(basic::Val(modQlon::PumpsInitialized));
            // Builds a three-letter text from the count: 2 gives "NNXX", cut to "NNX", and a count
            // below 1 gives "XXX". The letter N makes each counted pump ask for initialization.
            status = count < 1 ? QStringLiteral("XXX")
                               : (QString(count, u'N') + QStringLiteral("XX")).left(PumpPositions);
        }
    }
    // Goes round again only when an X has turned into another letter after connecting; the new
    // letter is then judged by the tests below.
    for (;;) {
        const QChar letter = pumpLetter(pump);
        if (letter == u'X') {
            if (!connected()) {
                ui::MsgBox(CannotConnect, ui::vbOKOnly, ErrorTitle);
                return true;
            }
            // The letter is read again because connecting may have updated the text; an X that
            // remains is reported as a disconnected pump.
            if (pumpLetter(pump) == u'X') {
                ui::MsgBox(PumpDisconnected1 + QString::number(pump) + PumpDisconnected2,
                           ui::vbOKOnly, PumpsTitle);
                return true;
            }
            continue;
        }
        if (letter == u'N')
            return true;
        // Y alone does not settle it: the flag on the instrument can still ask for the step, as
        // after MarkPumpNeedsInitialization.
        if (letter == u'Y') {
            std::int32_t word = 0;
            if (!readPumpWord(word))
                return true;
            return (word & NeedsInitializationBit(pump)) != 0;
        }
        return false;
    }
}

// Sets only the flag and leaves the status text alone; a pump with letter Y is still found to need
// the step, because PumpNeedsInitialization reads the flag.
void MarkPumpNeedsInitialization(std::int16_t pump) {
    if (validPump(pump))
        changePumpBit(NeedsInitializationBit(pump), true);
}

void MarkPumpPrimed(std::int16_t pump) {
    if (validPump(pump))
        changePumpBit(PrimedBit(pump), true);
}

// An invalid pump or an unreadable word counts as not primed. The answer comes from the instrument
// on each call, not from a stored copy.
bool PumpIsNotPrimed(std::int16_t pump) {
    if (!validPump(pump))
        return true;
    std::int32_t word = 0;
    if (!readPumpWord(word))
        return true;
    return (word & PrimedBit(pump)) == 0;
}

void MarkPumpNotPrimed(std::int16_t pump) {
    if (validPump(pump))
        changePumpBit(PrimedBit(pump), false);
}

// Returns the next entry and moves position, which counts from 1, beyond it. For "A1,,B2" starting
// at 1, the first call returns "A1" and sets 4, the second returns "B2" and sets 7, and the third
// returns an empty text.
QString SplitList(const QString& list, std::int32_t& position) {
    const auto separator = [](QChar c) { return c == u',' || c == u';'; };
    // A position below 1 is taken as 1, then converted to an index from 0.
    qsizetype i = std::max<qsizetype>(position, 1) - 1;
    while (i < list.size() && separator(list.at(i)))
        ++i;
    if (i >= list.size()) {
        // Runs of separators are skipped, so an empty result can only mean that the list is used
        // up. Position stays one past the end, and further calls give the same answer.
        position = static_cast<std::int32_t>(list.size() + 1);
        return {};
    }
    qsizetype end = i;
    while (end < list.size() && !separator(list.at(end)))
        ++end;
    position = static_cast<std::int32_t>(end + 2); // past the separator
    // The last entry has no separator after it, so end + 2 would be one too far.
    if (end >= list.size())
        position = static_cast<std::int32_t>(list.size() + 1);
    return list.mid(i, end - i);
}

} // namespace modK731
