// The run's data areas in the protocol workbook: before each run the blocks
// of this run and the cells of the next one are prepared from the template
// rows; after it the data-storage pointers move on to where the next run's
// data go, in the options editor's labels and in the workbook's names.

#include "core/modExcel.h"
#include "excel/Application.h"
#include "excel/Constants.h"
#include "excel/Range.h"
#include "protocols/frmNewOptions.h"
#include "run/frmLumiTerm.h"
#include "runtime/Basic.h"

#include <QLabel>
#include <array>

namespace {

enum Checkpoint : std::int32_t {
    DataAreasEntry = 310,
    KineticScratchRow = 320,
    ByOrientation = 325,
    RunHeaderCopied = 330,
    RunTimeWritten = 335,
    RunNumberWritten = 340,
    BeforeInjectionBlocks = 350,
    AfterInjection1Blocks = 360,
    AfterInjection2Blocks = 380,
    PointersEntry = 835,
    KineticPointers = 840,
    BeforeInjectionPointers = 850,
    AfterInjection1Pointers = 860,
    AfterInjection2Pointers = 870,
    PointersMoved = 880,
};

// The sheet row the kinetic column writer uses as its scratch row.
constexpr long KineticScratchRowNumber = 65534;

excel::Range At(const QString& address) {
    return modExcel::ExcelApp->Range(address);
}

QString External(const excel::Range& cell) {
    return cell.Address(true, true, true);
}

// The four pointers of a phase, in the order they move.
struct PhasePointers {
    QLabel* data1;
    QLabel* time1;
    QLabel* data2;
    QLabel* time2;
};

std::array<PhasePointers, 3> Pointers(const frmNewOptions& e) {
    return {{{e.lblNextPreInjectionData1, e.lblNextPreInjectionTime1, e.lblNextPreInjectionData2,
              e.lblNextPreInjectionTime2},
             {e.lblNextPostInjection1Data1, e.lblNextPostInjection1Time1,
              e.lblNextPostInjection1Data2, e.lblNextPostInjection1Time2},
             {e.lblNextPostInjection2Data1, e.lblNextPostInjection2Time1,
              e.lblNextPostInjection2Data2, e.lblNextPostInjection2Time2}}};
}

// The workbook name of a pointer label: the label's name without "lbl".
QString NameOf(const QLabel* label) {
    return label->objectName().mid(3);
}

// The label and the workbook name of a pointer take the new address.
void SetPointer(QLabel* label, const QString& externalAddress) {
    label->setText(modExcel::StripBracketedPart(externalAddress));
    modExcel::DefineNamedExpression(NameOf(label), label->text());
}

} // namespace

void frmLumiTerm::PrepareNextRunBlock(const QString& address) {
    if (address.isEmpty())
        return;
    const long rows = 8 + BlankRowsBetweenRuns;
    const excel::Range block = At(address);
    // The run's header cells beside this block.
    const excel::Range headerTopLeft = At(RunHeaderTopLeft);
    const excel::Range headerBottomRight = At(RunHeaderBottomRight);
    headerTopLeft
        .Resize(headerBottomRight.Row() - headerTopLeft.Row() + 1,
                headerBottomRight.Column() - headerTopLeft.Column() + 1)
        .Copy();
    block.Offset(0, -3).PasteSpecial(excel::xlPasteAll);
    // The caption columns' formats where the next run's block goes.
    const excel::Range captions = block.Offset(0, -3);
    captions.Resize(8, 2).Copy();
    captions.Offset(rows, 0).PasteSpecial(excel::xlPasteFormats);
    // The next run's block starts as a copy of this one, taken before this
    // run writes into it.
    const excel::Range withMargins = block.Offset(0, -1);
    withMargins.Resize(8, 16).Copy();
    withMargins.Offset(rows, 0).PasteSpecial(excel::xlPasteAll);
}

void frmLumiTerm::PrepareRunDataAreas(int run, bool preInjection, bool injection1,
                                      bool postInjection1, bool injection2, bool postInjection2) {
    iWasOK = DataAreasEntry;
    const frmNewOptions& e = frmNewOptions::Instance();
    const excel::Range first = At(RunFirstDataAddresses[0]);
    if (KineticMode) {
        iWasOK = KineticScratchRow;
        first.EntireRow().Copy(first.EntireRow().Offset(KineticScratchRowNumber - first.Row(), 0));
        return;
    }
    iWasOK = ByOrientation;
    const QString orientation = e.txtDataStorageOrientation->text();
    if (orientation == QLatin1String("H")) {
        first.EntireRow().Copy(first.EntireRow().Offset(BlankRowsBetweenRuns + 1, 0));
        first.Offset(0, 97).SetValue(RunStartTime);
        first.Offset(0, 99).SetValue(run);
        return;
    }
    if (orientation != QLatin1String("D"))
        return;

    const long rows = 8 + BlankRowsBetweenRuns;
    // The run options beside the first block: their formats for the next run.
    const excel::Range options = first.Offset(0, 14);
    options.Resize(8, 2).Copy();
    options.Offset(rows, 0).PasteSpecial(excel::xlPasteFormats);

    iWasOK = RunHeaderCopied;
    const excel::Range header = first.Offset(0, -3);
    RunHeaderTopLeft = External(header);
    RunHeaderBottomRight = External(header.Offset(1, 1));
    header.Resize(2, 2).Copy();
    header.Offset(rows, 0).PasteSpecial(excel::xlPasteAll);

    iWasOK = RunTimeWritten;
    header.Offset(0, 1).SetValue(RunStartTime);

    if (run >= 2) {
        iWasOK = RunNumberWritten;
        const excel::Range runText = header.Offset(2, 0);
        runText.SetValue(sRun);
        runText.Offset(0, 1).SetValue(run);
        RunHeaderBottomRight = External(runText.Offset(0, 1));
    }

    const std::array<PhasePointers, 3> pointers = Pointers(e);
    const auto prepare = [this](const PhasePointers& phase) {
        PrepareNextRunBlock(phase.data1->text());
        PrepareNextRunBlock(phase.time1->text());
        if (!phase.data2->text().isEmpty()) {
            PrepareNextRunBlock(phase.data2->text());
            PrepareNextRunBlock(phase.time2->text());
        }
    };
    if (preInjection) {
        iWasOK = BeforeInjectionBlocks;
        prepare(pointers[0]);
    }
    // Every injection protocol but kinds 10 and 11 has blocks after
    // injection 1, the dispense-only kinds included.
    if (injection1 && (postInjection1 || !injection2 || !postInjection2)) {
        iWasOK = AfterInjection1Blocks;
        prepare(pointers[1]);
    }
    if (injection2 && postInjection2) {
        iWasOK = AfterInjection2Blocks;
        prepare(pointers[2]);
    }
}

void frmLumiTerm::MoveDataStoragePointers() {
    iWasOK = PointersEntry;
    const frmNewOptions& e = frmNewOptions::Instance();
    const std::array<PhasePointers, 3> pointers = Pointers(e);
    if (KineticMode) {
        iWasOK = KineticPointers;
        if (NextKineticDataAddress.isEmpty())
            return;
        const PhasePointers& phase = KineticAfterInjection ? pointers[1] : pointers[0];
        SetPointer(phase.data1, NextKineticDataAddress);
        // A protocol without a time block keeps none.
        if (!phase.time1->text().isEmpty() && !NextKineticTimeAddress.isEmpty())
            SetPointer(phase.time1, NextKineticTimeAddress);
        iWasOK = PointersMoved;
        return;
    }
    const QString orientation = e.txtDataStorageOrientation->text();
    long rows = 0;
    if (orientation == QLatin1String("D"))
        rows = 8 + BlankRowsBetweenRuns;
    else if (orientation == QLatin1String("H"))
        rows = 1 + BlankRowsBetweenRuns;
    const auto move = [rows](QLabel* label) {
        SetPointer(label, External(At(label->text()).Offset(rows, 0)));
    };
    const std::array<std::int32_t, 3> checkpoints = {
        BeforeInjectionPointers, AfterInjection1Pointers, AfterInjection2Pointers};
    for (std::size_t k = 0; k < pointers.size(); ++k) {
        const PhasePointers& phase = pointers[k];
        iWasOK = checkpoints[k];
        if (phase.data1->text().isEmpty())
            continue;
        move(phase.data1);
        if (!phase.time1->text().isEmpty())
            move(phase.time1);
        if (!phase.data2->text().isEmpty()) {
            move(phase.data2);
            if (!phase.time2->text().isEmpty())
                move(phase.time2);
        }
    }
    iWasOK = PointersMoved;
}
