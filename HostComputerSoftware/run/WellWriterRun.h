#pragma once

// What the well writer keeps for the run being written: the protocol's shape
// and layout options read once at the run's first well, the blocks resolved
// once, the positions written so far and the office state the writer found.

#include "excel/Range.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <bitset>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

class frmLumiTerm;

struct WellWriterRun {
    // Which run this is: the run count of the protocol, from the windows'
    // start times.
    QDateTime protocolStart;
    QDateTime runStart;
    int runNumber = 0;

    // Layout options of the options editor.
    bool horizontal = false;
    bool autoFit = false;
    bool autoHide = false;
    QString unsampledText;
    // The protocol's shape (its workbook names, non-zero).
    bool p0 = false, v1 = false, p1 = false, v2 = false, p2 = false;
    // The dispense-only marker, when the workbook defines one.
    bool hasDispensedValue = false;
    QVariant dispensedValue;
    // The office's ScreenUpdating as the run's first well found it.
    bool screenUpdating = true;

    // Plate positions written this run.
    std::bitset<96> written;
    // Blocks whose columns were fitted whole this run.
    std::set<QString> fittedBlocks;
    // The longest value text fitted this run, by block and sheet column.
    std::map<std::pair<QString, long>, int> fittedWidths;

    // The first cell of a block, resolved once per run.
    excel::Range Block(const QString& address);

    // The cells of the well being written, phase by phase: each phase puts
    // its cells here and the well's cells go to the office in one call
    // after its last phase (frmLumiTerm::WriteWellPhases). The checkpoints
    // are those the phase passes before the cell's value, after it and
    // before its colour.
    struct Cell {
        QString block;
        excel::Range cell;
        QVariant value;
        std::int32_t color = 0; // none
        int before = 0;
        int after = 0;
        int beforeColor = 0;
        bool write = true; // false: only fitted (a dispensed well without a value)
    };
    std::vector<std::vector<Cell>> phases;

private:
    std::map<QString, excel::Range> blocks_;
};

// The run being written (one measurement window, one run at a time).
WellWriterRun& CurrentWellWriterRun();
