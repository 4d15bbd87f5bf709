// Well values: what the instrument reports for one well turned into the
// values the workbook receives, each with its colour (none, yellow for a
// doubtful value, red when nothing was reported), and the choice of sensor
// for each measurement phase.

#include "core/RunTimeError.h"
#include "core/modLog.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "run/WellRoutineError.h"
#include "run/WellWriterRun.h"
#include "run/frmLumiTerm.h"
#include "runtime/Basic.h"
#include "ui/MsgBox.h"

#include <QChar>
#include <array>
#include <cfloat>
#include <cmath>
#include <utility>

namespace {

// The sensor choices of a phase.
enum SensorChoice : std::int16_t {
    CurrentOnly = 1,
    CountsOnly = 2,
    CurrentAndCounts = 3,
    NoSensor = 4,
    FirstTryCurrent = 5,
    FirstTryCounts = 6,
    KineticCountsOnly = 7,
};

// The slots' sensors in WellReports.
constexpr int CurrentSensor = 1;
constexpr int CountsSensor = 2;

// The readings of one measurement span at most this long; the recipe waits
// out the rest of a longer dwell time.
constexpr float LongestReadingSpan = 8.0F;
// The largest current reading the instrument can report.
constexpr float LargestCurrent = 999997.0F;

bool IsOverRangeText(const QString& text) {
    return text.contains(QLatin1String("Over"));
}

// A signed 32-bit sum, raising Basic's overflow when it leaves the range.
std::int32_t AddLong(std::int32_t a, std::int64_t b) {
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    if (sum > INT32_MAX || sum < INT32_MIN)
        throw basic::OverflowError();
    return static_cast<std::int32_t>(sum);
}

} // namespace

bool frmLumiTerm::ReadsAsNumber(const QString& reading) {
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype i = 0;
    const qsizetype n = reading.size();
    while (i < n && (reading.at(i) == u' ' || reading.at(i) == u'\t'))
        ++i;
    if (i < n && (reading.at(i) == u'+' || reading.at(i) == u'-'))
        ++i;
    int mantissa = 0;
    while (i < n && digit(reading.at(i))) {
        ++i;
        ++mantissa;
    }
    if (i < n && reading.at(i) == u'.') {
        ++i;
        while (i < n && digit(reading.at(i))) {
            ++i;
            ++mantissa;
        }
    }
    if (mantissa == 0)
        return false;
    if (i < n && (reading.at(i).toUpper() == u'E' || reading.at(i).toUpper() == u'D')) {
        ++i;
        if (i < n && (reading.at(i) == u'+' || reading.at(i) == u'-'))
            ++i;
        int exponent = 0;
        while (i < n && digit(reading.at(i))) {
            ++i;
            ++exponent;
        }
        if (exponent == 0)
            return false;
    }
    return i == n;
}

QString frmLumiTerm::ReportFieldValue(const QString& field) {
    const qsizetype end = field.indexOf(u';');
    if (end <= 0)
        return {};
    const QString first = field.left(end);
    const qsizetype comma = first.indexOf(u',');
    if (comma <= 0)
        return first;
    return first.left(comma);
}

frmLumiTerm::WellValue frmLumiTerm::Current(const QString& readings, float dwellTime,
                                            std::int16_t total) {
    int checkpoint = 0;
    WellValue result;
    LastReadingsNotNumbers = false;
    try {
        const QString field = ReportFieldValue(readings);
        checkpoint = 10;
        if (field.isEmpty()) {
            checkpoint = 20;
            return {QVariant(0.0), WellColorRed};
        }
        checkpoint = 25;
        const double leading = basic::Val(field);
        checkpoint = 30;
        if (IsOverRangeText(field) || std::fabs(leading) > FLT_MAX) {
            checkpoint = 40;
            return {QVariant(CurrentOverRange), WellColorYellow};
        }
        LastReadingsNotNumbers = !ReadsAsNumber(field);
        float x = basic::CSng(leading);
        if (x > LargestCurrent) {
            checkpoint = 40;
            return {QVariant(CurrentOverRange), WellColorYellow};
        }
        x = x - LastDarkCurrent;
        checkpoint = 50;
        if (x < 0.0F)
            x = 0.0F;
        checkpoint = 60;
        x = x * RunStitchingRatio;
        checkpoint = 65;
        checkpoint = 70;
        if (x < RunLowCurrentLimit) {
            result.Color = WellColorYellow;
            checkpoint = 80;
        } else {
            result.Color = WellColorNone;
            checkpoint = 85;
        }
        if (total != 0) {
            checkpoint = 90;
            result.Value = static_cast<double>(x * dwellTime);
        } else {
            checkpoint = 92;
            result.Value = static_cast<double>(x);
        }
        checkpoint = 95;
        return result;
    } catch (...) {
        WellRoutineFailed(QStringLiteral("Current"), checkpoint);
        return {};
    }
}

frmLumiTerm::WellValue frmLumiTerm::Counts(const QString& readings, float dwellTime,
                                           std::int16_t total, std::int16_t row,
                                           std::int16_t column, std::int16_t measurement) {
    int checkpoint = 0;
    LastCountsOverRange = false;
    LastReadingsNotNumbers = false;
    // Position 1 holds the smallest reading so far, position n the largest.
    std::array<std::int32_t, MaxCountReadings + 1> table{};
    int n = 0;
    std::int32_t sum = 0;
    try {
        std::int32_t position = 1;
        QString item = modK731::SplitList(readings, position);
        checkpoint = 10;
        if (item.isEmpty()) {
            checkpoint = 20;
            return {QVariant(static_cast<std::int32_t>(0)), WellColorRed};
        }
        checkpoint = 30;
        while (!item.isEmpty()) {
            checkpoint = 35;
            std::int32_t v = 0;
            bool overRange = IsOverRangeText(item);
            if (!overRange) {
                try {
                    v = basic::CLng(basic::Val(item));
                } catch (const basic::OverflowError&) {
                    overRange = true;
                }
            }
            if (overRange) {
                checkpoint = 40;
                LastCountsOverRange = true;
                return {QVariant(CountsOverRange), WellColorYellow};
            }
            if (!ReadsAsNumber(item))
                LastReadingsNotNumbers = true;
            ++n;
            if (n > MaxCountReadings)
                throw WellRoutineError::SubscriptOutOfRange();
            if (n == 1) {
                table[1] = v;
            } else if (v < table[1]) {
                table[n] = table[n - 1];
                table[n - 1] = table[1];
                table[1] = v;
            } else if (v > table[n - 1]) {
                table[n] = v;
            } else {
                table[n] = table[n - 1];
                table[n - 1] = v;
            }
            sum = AddLong(sum, v);
            item = modK731::SplitList(readings, position);
        }
        checkpoint = 40;
        std::int32_t totalCounts = sum;
        const bool spikeTest =
            RunSpikeRatio > 1.0F && !KineticMode && n > 2 &&
            static_cast<double>(RunSpikeRatio) * WellRoutineError::Sqr(table[1]) <
                static_cast<double>(table[n]) - static_cast<double>(table[1]);
        if (spikeTest) {
            // The middle reading: the table is narrowed from both ends, the
            // smallest and largest of what is left moved outwards each pass.
            checkpoint = 42;
            int k = 1;
            int last = n;
            while (k + 2 < last) {
                checkpoint = 44;
                ++k;
                --last;
                const auto pass = [&](int j) {
                    if (table[j] < table[k])
                        std::swap(table[j], table[k]);
                    if (table[j] > table[last])
                        std::swap(table[j], table[last]);
                };
                if (k + 1 == last)
                    pass(last);
                else
                    for (int j = k + 1; j <= last - 1; ++j)
                        pass(j);
                checkpoint = 45;
            }
            const std::int32_t middle = table[k + 1];
            checkpoint = 46;
            const float threshold =
                middle < 1 ? RunSpikeRatio
                           : RunSpikeRatio * static_cast<float>(WellRoutineError::Sqr(middle)) +
                                 static_cast<float>(middle);
            int m = n;
            checkpoint = 47;
            // The reading as it is: above 2^24 single precision would round it.
            while (m > 1 && static_cast<double>(threshold) < static_cast<double>(table[m])) {
                if (modQlon::RejectedDataFile.isOpen()) {
                    const QString line =
                        basic::GeneralDate(RunStartTime) + u'\t' + QChar(u'A' + row - 1) +
                        QString::number(column) + u'\t' + QString::number(measurement) + u'\t' +
                        QString::number(middle) + u'\t' + QString::number(table[m]);
                    modQlon::RejectedDataFile.printLine(line);
                }
                checkpoint = 48;
                sum = AddLong(sum, -static_cast<std::int64_t>(table[m]));
                --m;
                checkpoint = 49;
            }
            checkpoint = 50;
            totalCounts = basic::CLng(static_cast<double>(n) / m * sum);
            checkpoint = 55;
        } else {
            checkpoint = 57;
        }
        checkpoint = 60;
        std::int32_t rate = 0;
        if (dwellTime > LongestReadingSpan && !KineticMode) {
            rate = basic::CLng(totalCounts / 8.0);
            checkpoint = 62;
        } else {
            if (dwellTime == 0.0F)
                throw WellRoutineError::DivisionByZero();
            rate = basic::CLng(totalCounts / static_cast<double>(dwellTime));
            checkpoint = 63;
        }
        // The product rounded once: a rate above 2^24 is taken whole (the
        // extended product holds every bit of both).
        const auto f = static_cast<float>(static_cast<long double>(RunPulsePairResolution) *
                                          static_cast<long double>(rate));
        checkpoint = 65;
        if (f > 0.9F) {
            LastCountsOverRange = true;
            return {QVariant(CountsOverRange), WellColorYellow};
        }
        rate = basic::CLng(rate / static_cast<double>(1.0F - f));
        checkpoint = 70;
        WellValue result;
        if (static_cast<double>(RunCountRateLimit) < static_cast<double>(rate)) {
            result.Color = WellColorYellow;
            checkpoint = 73;
        } else {
            result.Color = WellColorNone;
            checkpoint = 75;
        }
        checkpoint = 80;
        if (total != 0) {
            result.Value = basic::CLng(static_cast<double>(rate) * dwellTime);
            checkpoint = 85;
        } else {
            result.Value = rate;
        }
        checkpoint = 90;
        return result;
    } catch (...) {
        WellRoutineFailed(QStringLiteral("Counts"), checkpoint);
        return {};
    }
}

void frmLumiTerm::CurrentReading(std::int16_t phase, float dwellTime, std::int16_t total,
                                 std::int16_t /*row*/, std::int16_t /*column*/, std::int16_t slot) {
    int checkpoint = 0;
    try {
        const WellReportFields& entry = WellReports.at(phase).at(CurrentSensor);
        LastWellValue = Current(entry.Readings, dwellTime, total);
        checkpoint = 10;
        SlotReadings.at(slot) = entry.Readings;
        SlotReadingsNotNumbers.at(slot) = LastReadingsNotNumbers;
        SlotFromCurrent.at(slot) = true;
        MeasurementSlot& target = MeasurementSlots.at(slot);
        target.Value = LastWellValue.Value;
        target.Color = LastWellValue.Color;
        target.Text = ReportFieldValue(entry.TimeStamp);
        checkpoint = 20;
    } catch (...) {
        WellRoutineFailed(QStringLiteral("CurrentReading"), checkpoint);
    }
}

void frmLumiTerm::CountsReading(std::int16_t phase, float dwellTime, std::int16_t total,
                                std::int16_t row, std::int16_t column, std::int16_t slot) {
    int checkpoint = 0;
    try {
        const WellReportFields& entry = WellReports.at(phase).at(CountsSensor);
        LastWellValue = Counts(entry.Readings, dwellTime, total, row, column, phase);
        checkpoint = 10;
        SlotReadings.at(slot) = entry.Readings;
        SlotReadingsNotNumbers.at(slot) = LastReadingsNotNumbers;
        SlotFromCurrent.at(slot) = false;
        MeasurementSlot& target = MeasurementSlots.at(slot);
        target.Value = LastWellValue.Value;
        target.Color = LastWellValue.Color;
        target.Text = ReportFieldValue(entry.TimeStamp);
        checkpoint = 20;
    } catch (...) {
        WellRoutineFailed(QStringLiteral("CountsReading"), checkpoint);
    }
}

void frmLumiTerm::FillSlotsBySensorChoice(std::int16_t phase, std::int16_t sensorChoice,
                                          std::int16_t row, std::int16_t column, float dwell1,
                                          std::int16_t total1, float dwell2, std::int16_t total2,
                                          int& checkpoint) {
    checkpoint = 10;
    SlotReadingsNotNumbers = {};
    SlotFromCurrent = {};
    bool secondSlot = false;
    switch (sensorChoice) {
    case CurrentOnly:
        checkpoint = 21;
        CurrentReading(phase, dwell1, total1, row, column, 1);
        break;
    case CountsOnly:
    // A choice without a computation of its own (no sensor chosen, or the
    // kinetic choice in a protocol that is not kinetic) measures counts
    // first: its value is read as counts only, never the previous well's.
    case NoSensor:
    case KineticCountsOnly:
        checkpoint = 22;
        CountsReading(phase, dwell1, total1, row, column, 1);
        break;
    case CurrentAndCounts:
        checkpoint = 23;
        CurrentReading(phase, dwell1, total1, row, column, 1);
        checkpoint = 24;
        CountsReading(phase, dwell2, total2, row, column, 2);
        secondSlot = true;
        break;
    case FirstTryCurrent:
        checkpoint = 25;
        CurrentReading(phase, dwell1, total1, row, column, 1);
        checkpoint = 26;
        if (MeasurementSlots[1].Color == WellColorNone) {
            checkpoint = 28;
            break;
        }
        checkpoint = 29;
        CountsReading(phase, dwell1, total1, row, column, 1);
        checkpoint = 31;
        break;
    case FirstTryCounts:
        checkpoint = 32;
        CountsReading(phase, dwell1, total1, row, column, 1);
        checkpoint = 33;
        if (MeasurementSlots[1].Color != WellColorRed) {
            // The instrument's range reading chose counts: the count-rate
            // limit alone does not make the value doubtful. An over-range
            // result stays yellow; uncoloured it would read as a true rate.
            if (!LastCountsOverRange) {
                MeasurementSlots[1].Color = WellColorNone;
                LastWellValue.Color = WellColorNone;
            }
            checkpoint = 35;
            break;
        }
        checkpoint = 36;
        CurrentReading(phase, dwell1, total1, row, column, 1);
        checkpoint = 38;
        break;
    default:
        return;
    }
    // The value the slot keeps stands as computed; readings that are not
    // numbers make it doubtful, and the event log keeps them as they came.
    for (int slot = 1; slot <= (secondSlot ? 2 : 1); ++slot) {
        const auto s = static_cast<std::size_t>(slot);
        // A current value of a row whose dark reading could not be used was
        // corrected with another row's: doubtful (the run's end names the
        // row). A red value, no reading at all, stays red.
        if (LastDarkSubstituted && SlotFromCurrent[s] && MeasurementSlots[s].Color != WellColorRed)
            MeasurementSlots[s].Color = WellColorYellow;
        if (!SlotReadingsNotNumbers[s])
            continue;
        MeasurementSlots[s].Color = WellColorYellow;
        modLog::LogError(QStringLiteral("in frmLumiTerm:WriteLastWellToExcel, well ") + LastWell +
                         QStringLiteral(" of run #") +
                         basic::Str(CurrentWellWriterRun().runNumber) + QStringLiteral(", phase") +
                         basic::Str(phase) +
                         QStringLiteral(": readings that are not numbers, value written as "
                                        "doubtful: ") +
                         SlotReadings[s]);
    }
}

void frmLumiTerm::WellRoutineFailed(const QString& routine, int checkpoint) {
    const RunTimeError error = WellRoutineError::Current();
    ++WellRoutineFailures;
    const QString prompt = QStringLiteral("Error #") + basic::Str(error.number) +
                           QStringLiteral("; ") + error.description;
    const QString title = QStringLiteral("In frmLumiTerm, error in: ") + routine +
                          QStringLiteral("; last OK checkpoint:") + basic::Str(checkpoint);
    if (!modQlon::RunInProgress) {
        ui::MsgBox(prompt, ui::vbOKOnly, title);
        return;
    }
    // A box now would hold the report loop while the instrument goes on
    // sending: the text goes to the log and the status line, and one box
    // follows the run.
    modLog::LogError(QStringLiteral("in frmLumiTerm:") + routine +
                     QStringLiteral(", last OK checkpoint:") + basic::Str(checkpoint) +
                     QStringLiteral(", ") + prompt);
    // A write that failed because the office has gone: the run's end tells
    // the operator of that in plain words.
    if (OfficeLost())
        return;
    StatusLineError(title + QStringLiteral(": ") + prompt);
    if (HeldWellErrorCount == 0) {
        HeldWellErrorPrompt = prompt;
        HeldWellErrorTitle = title;
    }
    ++HeldWellErrorCount;
}

void frmLumiTerm::ShowHeldWellErrors() {
    if (HeldWellErrorCount == 0)
        return;
    QString prompt = HeldWellErrorPrompt;
    if (HeldWellErrorCount > 1)
        prompt += QStringLiteral("\n\n") + QString::number(HeldWellErrorCount - 1) +
                  QStringLiteral(" more error(s) of this run followed; the event log holds them.");
    const QString title = HeldWellErrorTitle;
    HeldWellErrorPrompt.clear();
    HeldWellErrorTitle.clear();
    HeldWellErrorCount = 0;
    ui::MsgBox(prompt, ui::vbOKOnly, title);
}
