// Kinetic results: each well of a kinetic protocol as a column of points
// beside the columns of point numbers and point times, the block prepared at
// a run's first well and the next run's block reserved below it.

#include "core/Common.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "excel/Application.h"
#include "excel/Constants.h"
#include "excel/Worksheet.h"
#include "protocols/frmNewOptions.h"
#include "run/WellRoutineError.h"
#include "run/WellWriterRun.h"
#include "run/frmLumiTerm.h"
#include "runtime/Basic.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

void DoEvents() {
    QCoreApplication::processEvents();
}

// Tenths of a second between points, by the rate index of the options
// editor (periods 0.1 s, 0.2 s, 0.5 s, 1 s, 10 s, 60 s).
constexpr std::int16_t TenthsByRateIndex[] = {1, 2, 5, 10, 100, 600};

// A run's block is followed by at least this many point rows before the next
// run's block.
constexpr std::int32_t LeastReservedRows = 8;

// The sheet row that holds a copy of the block's first row while a kinetic
// run goes on.
const QString ParkingRow = QStringLiteral("$65534:$65534");

// A list of values as one sheet column.
QVariant Column(const QVariantList& values) {
    return excel::WorksheetFunction::Transpose(QVariant(values));
}

} // namespace

void frmLumiTerm::PrepareKineticBlock(const QString& dataAddress, const QString& timeAddress,
                                      int& checkpoint) {
    WellWriterRun& run = CurrentWellWriterRun();
    frmNewOptions& editor = frmNewOptions::Instance();
    checkpoint = 1;
    const std::int32_t rateIndex = KineticAfterInjection
                                       ? editor.updPostInjection1RateOfMeasurements->Value()
                                       : editor.updPreInjectionRateOfMeasurements->Value();
    if (rateIndex >= 0 && rateIndex < static_cast<std::int32_t>(std::size(TenthsByRateIndex)))
        KineticTenthsPerPoint = TenthsByRateIndex[rateIndex];
    modExcel::ExcelApp->SetScreenUpdating(false);
    const std::int32_t points = KineticPointCount;
    if (points < 1)
        throw WellRoutineError::SubscriptOutOfRange();
    KineticReadings.resize(static_cast<std::size_t>(points));
    KineticValues.resize(static_cast<std::size_t>(points));
    QVariantList numbers;
    QVariantList times;
    for (std::int32_t i = 1; i <= points; ++i) {
        checkpoint = 2;
        KineticReadings[static_cast<std::size_t>(i - 1)] = i;
        checkpoint = 3;
        KineticValues[static_cast<std::size_t>(i - 1)] =
            static_cast<float>(i - 1) * static_cast<float>(KineticTenthsPerPoint) / 10.0F;
        numbers << i;
        times << KineticValues[static_cast<std::size_t>(i - 1)];
    }
    const excel::Range data = run.Block(dataAddress);
    checkpoint = 4;
    data.Offset(0, -2).Resize(points, 1).SetValue(Column(numbers));
    checkpoint = 5;
    data.Offset(0, -1).Resize(points, 1).SetValue(Column(times));
    DoEvents();
    data.Offset(0, 96).Resize(points, 2).FillDown();
    if (!timeAddress.isEmpty()) {
        const excel::Range time = run.Block(timeAddress);
        time.Offset(0, -2).Resize(points, 2).FillDown();
        time.Offset(0, 96).Resize(points, 2).FillDown();
    }
    modExcel::ExcelApp->SetScreenUpdating(run.screenUpdating);
}

void frmLumiTerm::SendKineticsColumnToExcel(std::int16_t row, std::int16_t column, float period,
                                            std::int16_t reportingMode, const QString& dataAddress,
                                            const QString& timeAddress) {
    int checkpoint = 0;
    WellWriterRun& run = CurrentWellWriterRun();
    frmNewOptions& editor = frmNewOptions::Instance();
    try {
        modExcel::ExcelApp->SetScreenUpdating(false);
        checkpoint = 10;
        const std::int16_t wellColumn = Common::WellIndex(static_cast<std::int16_t>(row - 1),
                                                          static_cast<std::int16_t>(column - 1));
        checkpoint = 15;
        const excel::Range data = run.Block(dataAddress).Offset(0, wellColumn);
        const bool hasTime = !timeAddress.isEmpty();
        excel::Range time;
        if (hasTime)
            time = run.Block(timeAddress).Offset(0, wellColumn);

        const std::int32_t points = KineticPointCount;
        if (points < 1)
            throw WellRoutineError::SubscriptOutOfRange();
        KineticReadings.resize(static_cast<std::size_t>(points));
        KineticValues.resize(static_cast<std::size_t>(points));
        // A point the well did not report is written empty, never as the
        // previous well's value.
        QVariantList values;
        QVariantList stamps;
        QVariantList colors;
        QVariantList italics;
        bool coloured = false;
        std::int32_t p = 1;
        for (;; ++p) {
            if (p > points || static_cast<std::size_t>(p) >= KineticReports.size())
                throw WellRoutineError::SubscriptOutOfRange();
            const WellReportFields& point = KineticReports[static_cast<std::size_t>(p)];
            checkpoint = 17;
            LastWellValue = Counts(point.Readings, period, reportingMode, row, column,
                                   static_cast<std::int16_t>(std::min<std::int32_t>(p, INT16_MAX)));
            if (LastReadingsNotNumbers) {
                // The value stands as computed, marked doubtful.
                LastWellValue.Color = WellColorYellow;
                modLog::LogError(QStringLiteral("in frmLumiTerm:WriteLastWellToExcel, well ") +
                                 LastWell + QStringLiteral(", point") + basic::Str(p) +
                                 QStringLiteral(": readings that are not numbers, value written "
                                                "as doubtful: ") +
                                 point.Readings);
            }
            checkpoint = 20;
            KineticReadings[static_cast<std::size_t>(p - 1)] =
                LastWellValue.Value.isValid() ? LastWellValue.Value.toInt() : 0;
            values << LastWellValue.Value;
            checkpoint = 25;
            if (LastWellValue.Color != WellColorNone) {
                checkpoint = 30;
                colors << QVariant(static_cast<qlonglong>(LastWellValue.Color));
                checkpoint = 32;
                italics << QVariant(true);
                coloured = true;
            } else {
                colors << QVariant();
                italics << QVariant();
            }
            if (hasTime) {
                checkpoint = 40;
                bool ok = false;
                const float stamp = point.TimeStamp.trimmed().toFloat(&ok);
                if (!ok)
                    throw WellRoutineError::TypeMismatch();
                KineticValues[static_cast<std::size_t>(p - 1)] = stamp;
                stamps << stamp;
                checkpoint = 45;
            }
            const std::size_t next = static_cast<std::size_t>(p) + 1;
            if (next >= KineticReports.size() || KineticReports[next].TimeStamp.isEmpty())
                break;
        }
        for (std::int32_t rest = p + 1; rest <= points; ++rest) {
            values << QVariant();
            stamps << QVariant();
            colors << QVariant();
            italics << QVariant();
        }

        checkpoint = 60;
        const excel::Range dataColumn = data.Resize(points, 1);
        {
            // Numbers only: the point rows need no other height, and having
            // the office fit them after each column would measure every well
            // written before.
            const excel::RowHeightsHeld rowHeights(dataColumn);
            dataColumn.SetValue(Column(values));
            if (coloured) {
                checkpoint = 30;
                dataColumn.SetInteriorColors(Column(colors));
                checkpoint = 32;
                dataColumn.SetItalics(Column(italics));
                checkpoint = 35;
                DoEvents();
            }
            checkpoint = 60;
            if (hasTime)
                time.Resize(points, 1).SetValue(Column(stamps));
        }

        checkpoint = 70;
        if (run.autoFit) {
            data.EntireColumn().AutoFit();
            DoEvents();
            if (hasTime) {
                time.EntireColumn().AutoFit();
                DoEvents();
            }
        }
        DoEvents();

        checkpoint = 80;
        if (LastWrittenWellIndex < 0) {
            // The next run's block begins below the longest series the run
            // can bring, not below this well's.
            const excel::Range first = run.Block(dataAddress);
            std::int32_t r = std::max(points, LeastReservedRows);
            checkpoint = 81;
            r += basic::CInt(basic::Val(editor.txtBlankRowsBetweenRuns->text()));
            const std::int16_t h = basic::CInt(basic::Val(editor.txtRowsCopiedAsRunHeader->text()));
            checkpoint = 82;
            if (h != 0) {
                checkpoint = 83;
                first.Offset(-h, 0).Resize(h, 1).EntireRow().Copy();
                DoEvents();
                checkpoint = 84;
                first.Offset(r, 0).Resize(h, 1).EntireRow().PasteSpecial(excel::xlPasteAll);
                DoEvents();
            }
            checkpoint = 85;
            // The parking row's cells up to the sheet's last used column: a
            // whole-row move makes the office slow at every later cell write.
            const excel::Worksheet sheet = first.Worksheet();
            const excel::Range used = sheet.UsedRange();
            const long columns = used.Column() + used.ColumnsCount() - 1;
            const excel::Range parked = sheet.Range(ParkingRow).Resize(1, columns);
            parked.Cut(first.Offset(r + h, 0).EntireRow().Resize(1, columns));
            checkpoint = 86;
            NextKineticDataAddress = first.Offset(r + h, 0).Address(true, true, true);
            if (hasTime)
                NextKineticTimeAddress =
                    run.Block(timeAddress).Offset(r + h, 0).Address(true, true, true);
            checkpoint = 87;
            DoEvents();
        }
        modExcel::ExcelApp->SetScreenUpdating(run.screenUpdating);
    } catch (...) {
        WellRoutineFailed(QStringLiteral("SendKineticsColumnToExcel"), checkpoint);
        // What could not be written stays in the event log.
        QStringList points;
        for (std::size_t p = 1; p < KineticReports.size() && !KineticReports[p].TimeStamp.isEmpty();
             ++p)
            points << QStringLiteral("point %1 readings %2 at %3")
                          .arg(p)
                          .arg(KineticReports[p].Readings, KineticReports[p].TimeStamp);
        modLog::LogError(QStringLiteral("in frmLumiTerm:SendKineticsColumnToExcel, well ") +
                         QChar(u'A' + row - 1) + QString::number(column).rightJustified(2, u'0') +
                         QStringLiteral(" not written: ") + points.join(QStringLiteral("; ")));
        try {
            modExcel::ExcelApp->SetScreenUpdating(run.screenUpdating);
        } catch (...) {
        }
    }
}
