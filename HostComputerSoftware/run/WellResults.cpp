// The well writer: each completed well's values into the protocol workbook,
// the unmeasured wells before it filled (plate layout) or their columns
// hidden (horizontal and kinetic layouts), the columns fitted, the office
// kept busy or free by the Excel-access option, the run progress advanced.

#include "core/modExcel.h"
#include "core/modLog.h"
#include "excel/Constants.h"
#include "excel/Worksheet.h"
#include "protocols/frmNewOptions.h"
#include "run/WellRoutineError.h"
#include "run/WellWriterRun.h"
#include "run/frmAdvancedUserOptions.h"
#include "run/frmLumiTerm.h"
#include "runtime/Basic.h"

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace {

// The function-local static starts out empty and is built on first use. SetWellWriter replaces it,
// and HandLastWellToWriter tests it before each call, so the empty state selects the workbook
// writer.
frmLumiTerm::WellWriter& wellWriter() {
    static frmLumiTerm::WellWriter writer;
    return writer;
}

// Queued window events run inside this call, in the middle of a well's write, so their handlers
// may see or change the form's state before the writer goes on.
void DoEvents() {
    QCoreApplication::processEvents();
}

// The end-of-plate pass works on the positions after the plate's last well.
constexpr std::int16_t EndOfPlate = 96;
// The dispense-only write's sensor choice: no value computation.
constexpr std::int16_t DispenseOnlyChoice = 8;

// The checkpoints of the writer.
enum Checkpoint : int {
    // The writer sets its local checkpoint to one of these before a step, and the catch block
    // hands the last one reached to WellRoutineFailed. The number thus tells which step failed.
    AtStart = 0,
    ColumnTaken = 2,
    PlatePosition = 4,
    FirstWellTest = 5,
    GapTest = 10,
    AutoHideTest = 11,
    ScreenUpdatingOff = 12,
    EachSkippedPosition = 13,
    ColumnCountTest = 14,
    ColumnHidden = 15,
    PlateLayoutPath = 20,
    EachUnmeasuredPosition = 30,
    // This is a base value: the writer adds 0 to 5 for the six data blocks of the plate layout, so
    // 31 to 36 are taken and must not be given to another step.
    FirstDataBlock = 31,
    DispenseOnlyWrite = 38,
    PhaseBeforeInjection = 40,
    PhaseAfterInjection1 = 50,
    PhaseAfterInjection2 = 60,
};

bool NonZero(const QString& name) {
    return !modExcel::ReadsAsZero(modExcel::ReadNamedVariable(name));
}

bool TextNonZero(const QLineEdit* box) {
    return basic::Val(box->text()) != 0.0;
}

// A cell's content counts as a number as the worksheet's COUNT counts it.
bool IsNumber(const QVariant& value) {
    // Texts fall to the default even when they consist of digits, and so do empty cells and
    // booleans. A column holding only such cells therefore counts as unused in HideUnusedColumns.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::LongLong:
    case QMetaType::QDateTime:
        return true;
    default:
        return false;
    }
}

// A block's value as rows of cells, whatever its shape.
QList<QVariantList> Rows(const QVariant& value) {
    QList<QVariantList> rows;
    if (value.typeId() != QMetaType::QVariantList) {
        // A value that is no list, as a one-cell range gives, becomes one row with one cell, so
        // the caller's nested loops need no special case.
        rows.append(QVariantList{value});
        return rows;
    }
    for (const QVariant& row : value.toList())
        rows.append(row.typeId() == QMetaType::QVariantList ? row.toList() : QVariantList{row});
    return rows;
}

} // namespace

// ---- the run being written ---------------------------------------------------

excel::Range WellWriterRun::Block(const QString& address) {
    // Each address is resolved in the office once per run and then served from blocks_.
    // BeginWriterRun empties the cache by replacing the whole run object. If the lookup throws,
    // nothing is stored and the next call tries again.
    auto found = blocks_.find(address);
    if (found != blocks_.end())
        return found->second;
    const excel::Range range = modExcel::ExcelApp->Range(address);
    blocks_.emplace(address, range);
    return range;
}

// One object serves the whole process. It carries the options, cached ranges, written wells and
// queued cells from one well to the next, and from WriteLastWellToExcel to the methods it calls.
WellWriterRun& CurrentWellWriterRun() {
    static WellWriterRun run;
    return run;
}

// Passing an empty writer brings back the default path through WriteLastWellToExcel.
void frmLumiTerm::SetWellWriter(WellWriter writer) {
    wellWriter() = std::move(writer);
}

void frmLumiTerm::HandLastWellToWriter() {
    if (wellWriter())
        wellWriter()(*this);
    else
        WriteLastWellToExcel();
}

namespace {

// Begins the run's writer state at its first well: options and shape read
// once, the blocks resolved afresh.
void BeginWriterRun(frmLumiTerm& window, WellWriterRun& run) {
    // The comparison needs the previous run's start times, so it comes before the reset below. The
    // same protocol start with a new run start turns run 1 into run 2; both unchanged keeps the
    // number; another protocol start gives 1.
    const bool sameProtocol = run.protocolStart == window.ProtocolStartTime;
    const int runNumber = sameProtocol && run.runStart != window.RunStartTime ? run.runNumber + 1
                          : sameProtocol                                      ? run.runNumber
                                                                              : 1;
    // Assigning a fresh object drops the cached ranges, the set of written wells and the fitted
    // widths together, so nothing of the last run can suppress a write or a fitting in this one.
    run = WellWriterRun();
    run.protocolStart = window.ProtocolStartTime;
    run.runStart = window.RunStartTime;
    run.runNumber = std::max(runNumber, 1);

    frmNewOptions& editor = frmNewOptions::Instance();
    // These options are copied once, so an edit in the options window during the run does not
    // change the layout or the unsampled text between two wells. The block address labels, by
    // contrast, are read again for each well.
    run.horizontal = editor.txtDataStorageOrientation->text() == QLatin1String("H");
    run.autoFit = TextNonZero(editor.txtAutoFitColumns);
    run.autoHide = TextNonZero(editor.txtAutoHideUnusedColumns);
    run.unsampledText = editor.txtUnsampledWellValue->text();
    // The setting found here is what gets restored after each hiding pass, so a screen update that
    // was already off stays off.
    run.screenUpdating = modExcel::ExcelApp->ScreenUpdating();
    if (window.DispenseOnly) {
        // When the name does not exist, the flag stays false. The well's cell is then still
        // queued, but marked as not to be written.
        run.hasDispensedValue =
            modExcel::NamedVariableExists(QStringLiteral("DispensedOnlyWellValue"));
        if (run.hasDispensedValue)
            run.dispensedValue =
                modExcel::ReadNamedVariable(QStringLiteral("DispensedOnlyWellValue"));
        return;
    }
    // Kinetic wells go through SendKineticsColumnToExcel, which is not steered by the phase flags
    // below.
    if (window.KineticMode)
        return;
    run.p0 = NonZero(QStringLiteral("PreInjectionMeasurement1DwellTime"));
    // Each later phase depends on the injection before it. With a zero volume for reagent 1, p1,
    // v2 and p2 are all false whatever their own dwell times say, and their names are not even
    // read.
    run.v1 = NonZero(QStringLiteral("VolumeOfReagent1Injection"));
    run.p1 = run.v1 && NonZero(QStringLiteral("PostInjection1Measurement1DwellTime"));
    run.v2 = run.v1 && NonZero(QStringLiteral("VolumeOfReagent2Injection"));
    run.p2 = run.v2 && NonZero(QStringLiteral("PostInjection2Measurement1DwellTime"));
}

// The well's report texts and slot values, for the event log when they
// cannot be written.
QString ReportTexts(const frmLumiTerm& window) {
    QStringList parts;
    if (window.KineticMode) {
        // Entries count from 1, and the first one without a time stamp ends the list; entries
        // after it are not reported.
        for (std::size_t point = 1; point < window.KineticReports.size(); ++point) {
            const frmLumiTerm::WellReportFields& entry = window.KineticReports[point];
            if (entry.TimeStamp.isEmpty())
                break;
            // The two texts go into one arg call, which replaces both places in a single pass, so
            // a percent sign inside the readings is not taken for a placeholder.
            parts << QStringLiteral("point %1 readings %2 at %3")
                         .arg(point)
                         .arg(entry.Readings, entry.TimeStamp);
        }
    } else {
        for (int phase = 1; phase <= 3; ++phase)
            for (int sensor = 1; sensor <= 2; ++sensor) {
                const frmLumiTerm::WellReportFields& entry = window.WellReports[phase][sensor];
                if (entry.Readings.isEmpty() && entry.TimeStamp.isEmpty())
                    continue;
                parts << QStringLiteral("phase %1 %2 readings %3 at %4")
                             .arg(phase)
                             .arg(sensor == 1 ? QStringLiteral("current")
                                              : QStringLiteral("counts"))
                             .arg(entry.Readings, entry.TimeStamp);
            }
        // The slots are refilled for every phase, so these values belong to the phase computed
        // last, while the readings above cover all phases.
        for (int slot = 1; slot <= 2; ++slot) {
            const frmLumiTerm::MeasurementSlot& s = window.MeasurementSlots[slot];
            parts << QStringLiteral("slot %1 value %2 colour %3 time %4")
                         .arg(slot)
                         .arg(modExcel::DefaultText(s.Value))
                         .arg(s.Color)
                         .arg(modExcel::DefaultText(s.Text));
        }
    }
    return parts.join(QStringLiteral("; "));
}

// This only writes the log entry. Callers raise WellsNotWritten themselves, and the path for a
// well reported twice does not.
void LogWellNotWritten(frmLumiTerm& window, const WellWriterRun& run, const QString& why) {
    modLog::LogError(QStringLiteral("in frmLumiTerm:WriteLastWellToExcel, well ") +
                     window.LastWell + QStringLiteral(" of run #") +
                     QString::number(run.runNumber) + QStringLiteral(" not written: ") + why +
                     QStringLiteral("; ") + ReportTexts(window));
}

// The unsampled-well text into the positions from `first` to `last` of a
// plate block: at most three rectangles (the rest of the first row, the whole
// rows between, the start of the last row).
void WriteUnsampledGap(WellWriterRun& run, const QString& address, int first, int last) {
    if (address.isEmpty() || first > last)
        return;
    const excel::Range block = run.Block(address);
    // Row and column are zero-based offsets from the block's first cell. The nested list is built
    // with exactly the rows and columns of the resized range, and an empty rectangle is skipped.
    const auto fill = [&](int row, int column, int rows, int columns) {
        if (rows <= 0 || columns <= 0)
            return;
        QVariantList cells;
        for (int c = 0; c < columns; ++c)
            cells << run.unsampledText;
        QVariantList table;
        for (int r = 0; r < rows; ++r)
            table << QVariant(cells);
        block.Offset(row, column).Resize(rows, columns).SetValue(QVariant(table));
    };
    // Positions run along the rows, twelve to a row. For 5 to 38, the calls fill 5 to 11 in row 0,
    // then 36 to 38 in row 3, then the whole rows 1 and 2 (12 to 35): 7 + 3 + 24 = 34 wells.
    const int firstRow = first / 12;
    const int lastRow = last / 12;
    // A gap within one row must end here. Treated as two partial rows, positions 3 to 7 would be
    // filled to the end of the row and overwrite wells 8 to 11.
    if (firstRow == lastRow) {
        fill(firstRow, first % 12, 1, last - first + 1);
        return;
    }
    int fullFrom = firstRow;
    // A gap that starts in the first column has no partial first row; that row then belongs to the
    // whole rows written last. The test on the last row works the same way.
    if (first % 12 != 0) {
        fill(firstRow, first % 12, 1, 12 - first % 12);
        fullFrom = firstRow + 1;
    }
    int fullTo = lastRow;
    if (last % 12 != 11) {
        fill(lastRow, 0, 1, last % 12 + 1);
        fullTo = lastRow - 1;
    }
    // With no whole row in between, as for 5 to 14, fullFrom is 1 and fullTo is 0, so the row
    // count is 0 and fill does nothing.
    fill(fullFrom, 0, fullTo - fullFrom + 1, 12);
}

// Hides the columns of the skipped positions whose data column holds no
// number at all, in every block given; the data block's columns are read
// once and each run of such columns is hidden at once per block.
void HideUnusedColumns(WellWriterRun& run, const QStringList& blocks, int first, int last,
                       int& checkpoint) {
    if (blocks.isEmpty() || blocks.first().isEmpty() || first > last)
        return;
    checkpoint = EachSkippedPosition;
    // The first block alone decides which positions are unused; its verdict is applied to the same
    // offsets in the other blocks. The caller must therefore put the data block at the head of the
    // list.
    const excel::Range data = run.Block(blocks.first());
    const int firstColumn = static_cast<int>(data.Column()) + first;
    const int columns = last - first + 1;
    // All columns start as empty, and only a number found below clears the mark. Columns outside
    // the used range are never read and rightly keep it.
    std::vector<bool> empty(static_cast<std::size_t>(columns), true);
    checkpoint = ColumnCountTest;
    const excel::Range used = data.Worksheet().UsedRange();
    const long usedFirstColumn = used.Column();
    const long usedLastColumn = usedFirstColumn + used.ColumnsCount() - 1;
    // The read is cut to the part of the gap inside the used range. With the data block at sheet
    // column 5 and positions 3 to 6, the gap is columns 8 to 11. If the used range spans columns 2
    // to 9, only 8 and 9 are read, from offset 6 and two wide.
    const long from = std::max<long>(firstColumn, usedFirstColumn);
    const long to = std::min<long>(firstColumn + columns - 1, usedLastColumn);
    if (from <= to) {
        const excel::Range read =
            used.Offset(0, from - usedFirstColumn).Resize(used.RowsCount(), to - from + 1);
        // The test covers all rows of the used range, not just the block. A number above or below
        // the block in the same column, a date included, keeps that column visible.
        for (const QVariantList& row : Rows(read.Value()))
            for (qsizetype c = 0; c < row.size(); ++c)
                if (IsNumber(row[c]))
                    empty[static_cast<std::size_t>(from - firstColumn + c)] = false;
    }
    checkpoint = ColumnHidden;
    for (const QString& address : blocks) {
        if (address.isEmpty())
            continue;
        const excel::Range block = run.Block(address);
        // Neighbouring empty columns are joined into one call. Marks of empty, empty, used, empty
        // give two calls per block: offsets 0 to 1, then offset 3.
        for (int c = 0; c < columns;) {
            if (!empty[static_cast<std::size_t>(c)]) {
                ++c;
                continue;
            }
            int end = c;
            while (end + 1 < columns && empty[static_cast<std::size_t>(end + 1)])
                ++end;
            block.Offset(0, first + c).Resize(1, end - c + 1).EntireColumn().SetHidden(true);
            c = end + 1;
        }
        DoEvents();
    }
}

// Column fitting of a block for a cell just written: the whole block at the
// run's first well, then the cell's column. A column is fitted again only
// for a value longer than any fitted in it this run: the digits are equally
// wide, so a shorter one cannot need more room, and each fitting is a round
// trip to the office.
void FitColumn(WellWriterRun& run, bool firstWell, const QString& block, const excel::Range& cell,
               const QVariant& value) {
    if (!run.autoFit)
        return;
    // The insert succeeds once per block address, so the block is fitted as a whole a single time
    // even when several of the first well's cells come through here.
    if (firstWell && run.fittedBlocks.insert(block).second) {
        // The plate layout fits its 12 columns over 8 rows. The horizontal layout fits its 96
        // columns in one go only without auto-hide; with it, columns are fitted one by one as
        // their wells arrive.
        if (!run.horizontal)
            run.Block(block).Resize(8, 12).EntireColumn().AutoFit();
        else if (!run.autoHide)
            run.Block(block).Resize(1, 96).EntireColumn().AutoFit();
    }
    // A text that reads as a number is shown as that number ("003" as 3).
    QVariant shown = value;
    bool number = false;
    const double asNumber =
        value.typeId() == QMetaType::QString ? value.toString().trimmed().toDouble(&number) : 0.0;
    if (number)
        shown = asNumber;
    const auto width = static_cast<int>(modExcel::DefaultText(shown).size());
    // A column not seen before starts at 0, which forces its first fitting. After "12.5" stores 4,
    // "7.25" is skipped and "103.5" fits again and stores 5. In the plate layout the wells of one
    // column share this entry.
    int& widest = run.fittedWidths[{block, cell.Column()}];
    if (widest > 0 && width <= widest)
        return;
    // The minimum of 1 marks the column as fitted even for an empty value; with 0 stored, each
    // further empty value would cost another fitting.
    widest = std::max(width, 1);
    cell.EntireColumn().AutoFit();
}

} // namespace

void frmLumiTerm::WriteLastWellToExcel() {
    int checkpoint = AtStart;
    // Without a well name nothing happens at all: no position is marked and the progress bar stays
    // where it is.
    if (LastWell.isEmpty())
        return;
    WellWriterRun& run = CurrentWellWriterRun();
    frmNewOptions& editor = frmNewOptions::Instance();
    const bool lockedOut = frmAdvancedUserOptions::Instance().UserLockedOut();
    // A negative index means that no well of the run is written yet. The answer is kept here
    // because the index moves near the end of this method.
    const bool firstWell = LastWrittenWellIndex < 0;
    bool busy = false;
    bool screenTurnedOff = false;
    int position = -1;
    bool endOfPlate = false;
    // Steps further down can record a failure without throwing. Comparing this count after the
    // write reveals a well whose cells were written but whose value is missing.
    const int failuresBefore = WellRoutineFailures;
    bool written = false;

    // Cells still queued by a call that broke off before WriteWellPhases would otherwise be
    // written along with this well.
    run.phases.clear();
    try {
        if (firstWell)
            BeginWriterRun(*this, run);

        // Block addresses.
        QString dataAddress;
        QString timeAddress;
        QStringList hideBlocks; // data, time, later phases' data and time
        QStringList unhideBlocks;
        // A kinetic run uses one data and time pair, chosen by whether the readings follow the
        // injection. The other runs take the address of their first measured phase from
        // RunFirstDataAddresses[0].
        if (KineticMode) {
            dataAddress = KineticAfterInjection ? editor.lblNextPostInjection1Data1->text()
                                                : editor.lblNextPreInjectionData1->text();
            timeAddress = KineticAfterInjection ? editor.lblNextPostInjection1Time1->text()
                                                : editor.lblNextPreInjectionTime1->text();
            hideBlocks << dataAddress << timeAddress;
            unhideBlocks << dataAddress;
        } else {
            dataAddress = RunFirstDataAddresses[0];
            if (run.horizontal && !dataAddress.isEmpty()) {
                hideBlocks << dataAddress;
                unhideBlocks << dataAddress;
                const auto addPhase = [&](int group, const QLabel* time) {
                    if (RunFirstDataAddresses[group].isEmpty())
                        return;
                    hideBlocks << RunFirstDataAddresses[group] << time->text();
                    unhideBlocks << RunFirstDataAddresses[group];
                };
                // Groups 1 to 3 are the phases. The one whose address equals entry 0 is the first
                // measured, and only phases after it are added. If group 2 matches, the list
                // becomes data 2, time 2, data 3, time 3.
                if (RunFirstDataAddresses[1] == dataAddress) {
                    timeAddress = editor.lblNextPreInjectionTime1->text();
                    hideBlocks << timeAddress;
                    addPhase(2, editor.lblNextPostInjection1Time1);
                    addPhase(3, editor.lblNextPostInjection2Time1);
                } else if (RunFirstDataAddresses[2] == dataAddress) {
                    timeAddress = editor.lblNextPostInjection1Time1->text();
                    hideBlocks << timeAddress;
                    addPhase(3, editor.lblNextPostInjection2Time1);
                } else {
                    timeAddress = editor.lblNextPostInjection2Time1->text();
                    hideBlocks << timeAddress;
                }
            }
        }
        // Times are not written without a data block to go with them.
        if (dataAddress.isEmpty())
            timeAddress.clear();

        // Position.
        const int row = LastWell.at(0).toUpper().unicode() - u'A' + 1;
        // The name is a row letter in either case followed by a column number. "A1.5", "A13" and
        // "J2" fail the test below, and the throw leaves position at -1, so no well gets marked as
        // written.
        const double columnValue = basic::Val(LastWell.mid(1));
        checkpoint = ColumnTaken;
        if (row < 1 || row > 8 || columnValue < 1 || columnValue > 12 ||
            columnValue != std::floor(columnValue))
            throw WellRoutineError(9,
                                   QStringLiteral("Subscript out of range: no well ") + LastWell);
        const int column = static_cast<int>(columnValue);
        // Positions run from 0 to 95 along the rows: C5 gives 2 * 12 + 5 - 1 = 28, and H12 gives
        // 95.
        position = (row - 1) * 12 + column - 1;
        checkpoint = PlatePosition;
        // The run loop's end-of-plate request of a complete run: the wells
        // after the last one. A well merely reported again is no such request.
        if (!firstWell && EndOfPlatePass) {
            // This case is tested before the check for a repeated well, since the last well named
            // is normally written already. Position 96 makes the gap reach through 95 and stands
            // for no well itself.
            endOfPlate = true;
            position = EndOfPlate;
        } else if (run.written.test(static_cast<std::size_t>(position))) {
            // Reported again after another well: the first values stay.
            LogWellNotWritten(*this, run, QStringLiteral("the well was written before"));
            StatusLineWarning(sSomeDataDiscarded);
            // Returning here skips the closing steps too, so a repeated well moves neither the
            // last written index nor the progress bar. The office has not yet been made busy at
            // this point.
            return;
        }
        checkpoint = FirstWellTest;
        // For the first well this is 0, so the gap starts at A1. With 4 written last and 8 now,
        // the gap is 5 to 7. A well that lies before the last written one gives a negative length
        // and no gap.
        const int gapStart = LastWrittenWellIndex + 1;

        if (firstWell) {
            if (lockedOut) {
                // The busy state is lifted while the window state is set and then put back.
                modExcel::EndBusy();
                modExcel::SetExcelWindowState(static_cast<std::int16_t>(excel::xlNormal));
                DoEvents();
                modExcel::BeginBusy();
                DoEvents();
            }
            if (KineticMode)
                PrepareKineticBlock(dataAddress, timeAddress, checkpoint);
        }
        if (lockedOut) {
            modExcel::BeginBusy();
            // The flag is set only after BeginBusy has returned, so the closing part ends the busy
            // state only if this call began it.
            busy = true;
            DoEvents();
        }

        // Hiding the columns of wells never measured.
        if (run.horizontal || KineticMode) {
            checkpoint = GapTest;
            if (position - gapStart > 0 && run.autoHide) {
                checkpoint = AutoHideTest;
                modExcel::ExcelApp->SetScreenUpdating(false);
                // The flag tells the catch block that screen updating must be restored if hiding
                // fails halfway.
                screenTurnedOff = true;
                checkpoint = ScreenUpdatingOff;
                HideUnusedColumns(run, hideBlocks, gapStart, position - 1, checkpoint);
                modExcel::ExcelApp->SetScreenUpdating(run.screenUpdating);
                screenTurnedOff = false;
            }
            DoEvents();
            // The well's own column is shown again, because an earlier gap may have hidden it when
            // wells arrive out of order. Offset 96 lies past the block, so the end-of-plate pass
            // is left out.
            if (position != EndOfPlate)
                for (const QString& address : unhideBlocks)
                    if (!address.isEmpty())
                        run.Block(address).Offset(0, position).EntireColumn().SetHidden(false);
        }

        std::int16_t writeRow = static_cast<std::int16_t>(row);
        std::int16_t writeColumn = static_cast<std::int16_t>(column);
        if (KineticMode) {
            if (position != EndOfPlate) {
                const std::int16_t mode = static_cast<std::int16_t>(
                    KineticAfterInjection
                        ? editor.updPostInjection1Measurement1ModeOfReporting->Value()
                        : editor.updPreInjectionMeasurement1ModeOfReporting->Value());
                // The tenths are divided as floating point, so 5 becomes 0.5 and not 0.
                SendKineticsColumnToExcel(writeRow, writeColumn,
                                          static_cast<float>(KineticTenthsPerPoint) / 10.0F, mode,
                                          dataAddress, timeAddress);
            }
            // The kinetic write gives no result to test here; a failure in it shows through an
            // exception or through the failure count compared below.
            written = true;
        } else {
            if (!run.horizontal) {
                checkpoint = PlateLayoutPath;
                if (position - gapStart > 0) {
                    checkpoint = EachUnmeasuredPosition;
                    // All six possible data blocks are gone through; one without an address is
                    // skipped inside WriteUnsampledGap.
                    const QLabel* blocks[] = {
                        editor.lblNextPreInjectionData1,   editor.lblNextPreInjectionData2,
                        editor.lblNextPostInjection1Data1, editor.lblNextPostInjection1Data2,
                        editor.lblNextPostInjection2Data1, editor.lblNextPostInjection2Data2};
                    int block = 0;
                    for (const QLabel* label : blocks) {
                        checkpoint = FirstDataBlock + block++;
                        WriteUnsampledGap(run, label->text(), gapStart, position - 1);
                    }
                }
            } else {
                // The horizontal layout puts the plate in a single row, so C5 at position 28 goes
                // to row 1, column 29.
                writeRow = 1;
                writeColumn = static_cast<std::int16_t>(position + 1);
            }
            if (position == EndOfPlate) {
                written = true;
            } else if (DispenseOnly) {
                checkpoint = DispenseOnlyWrite;
                // Phase 0 computes nothing and only queues the run's dispensed value. The cell
                // reaches the workbook through WriteWellPhases below.
                written = SendMeasurementWellsToExcel(0, DispenseOnlyChoice, writeRow, writeColumn,
                                                      0.0F, 0, dataAddress, QString(), 0.0F, 0,
                                                      QString(), QString());
            } else {
                // The results are joined with &=, which evaluates its right side every time. A
                // phase that fails is noted, yet the later phases are still queued and the good
                // ones still written.
                written = true;
                if (run.p0) {
                    checkpoint = PhaseBeforeInjection;
                    // The call copies the shared measurement slots into queued cells before it
                    // returns, so the next phase may refill them. Dwell times are divided by 1000,
                    // for example 250 to 0.25.
                    written &= SendMeasurementWellsToExcel(
                        1,
                        static_cast<std::int16_t>(
                            editor.updSensorsMakingPreInjectionMeasurement->Value()),
                        writeRow, writeColumn,
                        static_cast<float>(editor.updPreInjectionMeasurement1DwellTime->Value()) /
                            1000.0F,
                        static_cast<std::int16_t>(
                            editor.updPreInjectionMeasurement1ModeOfReporting->Value()),
                        editor.lblNextPreInjectionData1->text(),
                        editor.lblNextPreInjectionTime1->text(),
                        static_cast<float>(editor.updPreInjectionMeasurement2DwellTime->Value()) /
                            1000.0F,
                        static_cast<std::int16_t>(
                            editor.updPreInjectionMeasurement2ModeOfReporting->Value()),
                        editor.lblNextPreInjectionData2->text(),
                        editor.lblNextPreInjectionTime2->text());
                }
                // This phase runs only when reagent 1 has a volume and the first measurement after
                // it has a dwell time, as settled at the run's first well.
                if (run.p1) {
                    checkpoint = PhaseAfterInjection1;
                    written &= SendMeasurementWellsToExcel(
                        2,
                        static_cast<std::int16_t>(
                            editor.updSensorsMakingPostInjection1Measurement->Value()),
                        writeRow, writeColumn,
                        static_cast<float>(editor.updPostInjection1Measurement1DwellTime->Value()) /
                            1000.0F,
                        static_cast<std::int16_t>(
                            editor.updPostInjection1Measurement1ModeOfReporting->Value()),
                        editor.lblNextPostInjection1Data1->text(),
                        editor.lblNextPostInjection1Time1->text(),
                        static_cast<float>(editor.updPostInjection1Measurement2DwellTime->Value()) /
                            1000.0F,
                        static_cast<std::int16_t>(
                            editor.updPostInjection1Measurement2ModeOfReporting->Value()),
                        editor.lblNextPostInjection1Data2->text(),
                        editor.lblNextPostInjection1Time2->text());
                }
                if (run.p2) {
                    checkpoint = PhaseAfterInjection2;
                    written &= SendMeasurementWellsToExcel(
                        3,
                        static_cast<std::int16_t>(
                            editor.updSensorsMakingPostInjection2Measurement->Value()),
                        writeRow, writeColumn,
                        static_cast<float>(editor.updPostInjection2Measurement1DwellTime->Value()) /
                            1000.0F,
                        static_cast<std::int16_t>(
                            editor.updPostInjection2Measurement1ModeOfReporting->Value()),
                        editor.lblNextPostInjection2Data1->text(),
                        editor.lblNextPostInjection2Time1->text(),
                        static_cast<float>(editor.updPostInjection2Measurement2DwellTime->Value()) /
                            1000.0F,
                        static_cast<std::int16_t>(
                            editor.updPostInjection2Measurement2ModeOfReporting->Value()),
                        editor.lblNextPostInjection2Data2->text(),
                        editor.lblNextPostInjection2Time2->text());
                }
            }
            // Every phase's cells of the well, written at once.
            if (position != EndOfPlate)
                written &= WriteWellPhases();
        }
        if (!written) {
            LogWellNotWritten(*this, run, QStringLiteral("a phase could not be written"));
            ++WellsNotWritten;
        } else if (WellRoutineFailures != failuresBefore && position < EndOfPlate) {
            // A value left empty (81 readings, a sum beyond 32 bits): the
            // readings it came from stay in the event log.
            LogWellNotWritten(*this, run, QStringLiteral("a value could not be computed"));
            ++WellsNotWritten;
        }
    } catch (...) {
        WellRoutineFailed(QStringLiteral("WriteLastWellToExcel"), checkpoint);
        // A well that was not written, or a label naming no well: its
        // report texts go to the event log.
        if (position < EndOfPlate)
            LogWellNotWritten(*this, run, WellRoutineError::Current().description);
        ++WellsNotWritten;
        if (screenTurnedOff) {
            // The office may be what failed in the first place, so a second failure is swallowed.
            // Were it to escape, the position below would not be recorded and the busy state would
            // not be ended.
            try {
                modExcel::ExcelApp->SetScreenUpdating(run.screenUpdating);
            } catch (...) {
            }
        }
    }

    // The position counts as written, whether its cells were or not: a
    // well that could not be written is in the event log and is never
    // marked unsampled by a later call.
    if (position >= 0) {
        if (position < EndOfPlate)
            run.written.set(static_cast<std::size_t>(position));
        // The maximum keeps the index from moving back: after well 20, a late well 8 leaves it at
        // 20. The end-of-plate pass sets 96, after which no further gap can arise.
        LastWrittenWellIndex =
            static_cast<std::int16_t>(std::max<int>(LastWrittenWellIndex, position));
    }

    // Closing.
    try {
        // This runs after success and failure alike. It has its own try block, so a failure here
        // does not keep the progress bar from advancing.
        if (busy) {
            modExcel::EndBusy();
            DoEvents();
        }
    } catch (...) {
        WellRoutineFailed(QStringLiteral("WriteLastWellToExcel"), checkpoint);
    }
    // The end-of-plate pass also advances the bar by one; the test keeps the value within the
    // maximum.
    if (prgRunProgress->value() < prgRunProgress->maximum())
        prgRunProgress->setValue(prgRunProgress->value() + 1);
    // Errors held back during the run are shown last, once the call has tried to free the office.
    if (endOfPlate)
        ShowHeldWellErrors();
}

// Despite its name this queues cells and does not touch the sheet: it computes a phase's values,
// pairs them with their target cells and leaves the writing to WriteWellPhases. False means that
// the phase failed and queued nothing.
bool frmLumiTerm::SendMeasurementWellsToExcel(std::int16_t phase, std::int16_t sensorChoice,
                                              std::int16_t row, std::int16_t column, float dwell1,
                                              std::int16_t total1, const QString& data1Address,
                                              const QString& time1Address, float dwell2,
                                              std::int16_t total2, const QString& data2Address,
                                              const QString& time2Address) {
    int checkpoint = 0;
    WellWriterRun& run = CurrentWellWriterRun();
    // The cells are collected locally and join run.phases only at the end, so a phase that fails
    // midway leaves no half set behind.
    std::vector<WellWriterRun::Cell> cells;
    const auto cellOf = [&](const QString& block) {
        // Row and column count from 1 here, while Offset counts from 0.
        return run.Block(block).Offset(row - 1, column - 1);
    };
    try {
        if (phase == 0) {
            if (!data1Address.isEmpty())
                cells.push_back({data1Address, cellOf(data1Address), run.dispensedValue,
                                 WellColorNone, 0, 0, 0, run.hasDispensedValue});
        } else {
            // This must come before the slots are read below, because they still hold the values
            // of the phase before.
            FillSlotsBySensorChoice(phase, sensorChoice, row, column, dwell1, total1, dwell2,
                                    total2, checkpoint);
            checkpoint = 51;
            // The last three numbers are checkpoints that travel with the cell. WriteWellPhases
            // sets them as it handles the cell, so a late failure is still reported under this
            // method's numbering.
            cells.push_back({data1Address, cellOf(data1Address), MeasurementSlots[1].Value,
                             MeasurementSlots[1].Color, 51, 52, 53});
        }
        if (!time1Address.isEmpty()) {
            checkpoint = 60;
            cells.push_back({time1Address, cellOf(time1Address), MeasurementSlots[1].Text,
                             WellColorNone, 60, 60, 60});
        }
        // Only sensor choice 3 takes cells from the second slot. Its time is nested inside, so it
        // is queued only along with its data.
        if (phase != 0 && sensorChoice == 3 && !data2Address.isEmpty()) {
            checkpoint = 70;
            cells.push_back({data2Address, cellOf(data2Address), MeasurementSlots[2].Value,
                             MeasurementSlots[2].Color, 70, 70, 75});
            if (!time2Address.isEmpty()) {
                checkpoint = 80;
                cells.push_back({time2Address, cellOf(time2Address), MeasurementSlots[2].Text,
                                 WellColorNone, 80, 80, 80});
            }
        }
        run.phases.push_back(std::move(cells));
        DoEvents();
        return true;
    } catch (...) {
        WellRoutineFailed(QStringLiteral("SendMeasurementWellsToExcel"), checkpoint);
        return false;
    }
}

// All queued cells are first tried as one batch. If that throws, they are written one by one, with
// each phase guarded separately, so a bad cell costs its own phase and not the whole well.
bool frmLumiTerm::WriteWellPhases() {
    WellWriterRun& run = CurrentWellWriterRun();
    // This is still true for the first well, since the caller moves the index only after this
    // method has returned.
    const bool firstWell = LastWrittenWellIndex < 0;
    std::vector<excel::CellWrite> batch;
    for (const auto& phase : run.phases)
        for (const WellWriterRun::Cell& c : phase)
            if (c.write)
                batch.push_back({c.cell, c.value,
                                 c.color != WellColorNone ? std::optional<long>(c.color)
                                                          : std::nullopt});
    bool together = true;
    try {
        excel::WriteCells(batch);
    } catch (...) {
        // The error is not reported here, because the cell-by-cell pass meets it again and can
        // name the checkpoint. Cells the batch had already written simply receive the same value
        // twice.
        together = false;
    }
    bool written = true;
    // The loop also runs after a successful batch: the writes are skipped, but the columns still
    // have to be fitted to the new values.
    for (const auto& phase : run.phases) {
        int checkpoint = 0;
        try {
            for (const WellWriterRun::Cell& c : phase) {
                const bool write = c.write && !together;
                checkpoint = c.before;
                if (write)
                    c.cell.SetValue(c.value);
                checkpoint = c.after;
                if (c.color != WellColorNone) {
                    checkpoint = c.beforeColor;
                    if (write) {
                        c.cell.Interior().SetColor(c.color);
                        c.cell.Font().SetItalic(true);
                    }
                }
                // Fitting follows the write because AutoFit measures what the cell shows. A
                // failure in it counts against the phase and skips the phase's remaining cells.
                FitColumn(run, firstWell, c.block, c.cell, c.value);
            }
        } catch (...) {
            WellRoutineFailed(QStringLiteral("SendMeasurementWellsToExcel"), checkpoint);
            written = false;
        }
    }
    // The queue is emptied after failures too, so no cell of this well is written again with the
    // next one.
    run.phases.clear();
    return written;
}

// The offsets count from 0 within the block. The text is read from the options window at each
// call, not from the copy kept in the run, while the range comes from the run's cache.
void frmLumiTerm::WriteUnsampledWell(const QString& blockAddress, std::int16_t rowOffset,
                                     std::int16_t columnOffset) {
    if (blockAddress.isEmpty())
        return;
    CurrentWellWriterRun()
        .Block(blockAddress)
        .Offset(rowOffset, columnOffset)
        .SetValue(frmNewOptions::Instance().txtUnsampledWellValue->text());
}
