// The Start click's run: the instrument checked and the run constants taken
// from its parameters, the protocol reloaded and run, the microplate ended
// with the pump bookkeeping and the workbook's macro.
#include "core/FloatWord.h"
#include "core/RunTimeError.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "excel/Application.h"
#include "excel/Constants.h"
#include "excel/ExcelError.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Workbook.h"
#include "excel/Worksheet.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "protocols/ProtocolPaths.h"
#include "protocols/frmNewOptions.h"
#include "run/frmAdvancedUserOptions.h"
#include "run/frmLumiTerm.h"
#include "runtime/Basic.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <array>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

// The instrument word whose first byte carries the photointerrupters; bit 0
// or bit 1 set: the lid is closed.
const QString InterrupterWord = QStringLiteral("0F160");
constexpr int LidClosedBits = 0x03;
constexpr int StatusReady = 3;

constexpr std::int16_t PulsePairResolutionParameter = 19;
constexpr std::int16_t LinearRangeTopParameter = 4;
constexpr std::int16_t StitchingRatioRecord = 21;
constexpr std::int16_t SpikeRatioParameter = 12;

// The top of the photomultiplier's linear range without and with a known
// pulse-pair resolution.
constexpr std::int32_t LinearRangeWithoutResolution = 3000000;
constexpr std::int32_t LinearRangeWithResolution = 7750000;

// A failure of a super-protocol's merge: logged with error number 0 and
// its description.
class MergeError : public std::runtime_error {
public:
    explicit MergeError(const QString& description)
        : std::runtime_error(description.toStdString()) {}
};

void DoEvents() {
    QCoreApplication::processEvents();
}

// True when the active workbook has the name and its value is not 0; a
// missing name counts as 0 without a box.
bool NameIsNonZero(const char* name) {
    const QString n = QLatin1String(name);
    return modExcel::NamedVariableExists(n) &&
           !modExcel::ReadsAsZero(modExcel::ReadNamedVariable(n));
}

// The folder the start works in: that of the protocol the start dialog or
// the operator chose, the folder the options editor resolved its members
// against (a workbook made from a template has no folder of its own); else
// the process's.
QString CurrentFolder() {
    try {
        const QString folder = frmNewOptions::Instance().SuperProtocolFolder();
        if (!folder.isEmpty())
            return QDir::toNativeSeparators(folder);
    } catch (...) {
    }
    return QDir::currentPath();
}

} // namespace

void frmLumiTerm::cmdStart() {
    QPointer<frmLumiTerm> alive(this);
    std::int16_t checkpoint = 0;
    bool lockedOut = true;
    bool busyBegun = false;

    // Closing steps: the office given back and the injector panel shown.
    const auto closingSteps = [&] {
        checkpoint = 980;
        if (lockedOut) {
            modExcel::EndBusy();
            modExcel::SetExcelWindowState(static_cast<std::int16_t>(excel::xlNormal));
            DoEvents();
        } else if (busyBegun) {
            // With access enabled the office must not stay busy either.
            modExcel::EndBusy();
        }
        if (!alive)
            return;
        checkpoint = 990;
        const int panel = static_cast<int>(basic::Val(modQlon::PumpsInitialized));
        if (panel >= 0 && panel < PumpPanelCount)
            ShowPumpPanel(panel);
    };
    const auto parameterSetupFailed = [this](const QString& logText) {
        modLog::LogError(logText);
        ui::MsgBox(sErrorInParameterSetup, ui::vbExclamation, sFatalErrorDuringStart);
    };

    cmdStartCancelConfigure(QStringLiteral("Disable"));
    StatusLineClear();
    // A failure of an earlier start must neither skip this start's end of
    // the microplate nor show its motion box again.
    RunEndedAbnormally = false;
    try {
        // Connected, with the lid closed (Retry connects and reads again).
        for (;;) {
            if (!ConnectToAlderaAndShowPumpMaintenance(true) || !alive)
                return;
            checkpoint = 10;
            QString word;
            if (!modQlon::Peek(InterrupterWord, word).isEmpty()) {
                ui::MsgBox(sCannotReadInterrupters, ui::vbExclamation, sFatalErrorDuringStart);
                return;
            }
            bool hex = false;
            const int interrupters = word.left(2).toInt(&hex, 16);
            if (hex && (interrupters & LidClosedBits) != 0)
                break;
            checkpoint = 15;
            if (ui::MsgBox(sPleaseCloseTheLid, ui::vbRetryCancel, sCannotStartWithLidOpen) !=
                    ui::vbRetry ||
                !alive)
                return;
        }

        checkpoint = 20;
        if (modQlon::HowAreYou() != StatusReady) {
            checkpoint = 25;
            const QString failure = modQlon::EjectTray();
            if (!failure.isEmpty()) {
                ui::MsgBox(failure, ui::vbExclamation, sFatalErrorEjectingTray);
                return;
            }
        }

        // The run constants.
        checkpoint = 30;
        std::int32_t value = 0;
        const QString resolutionFailure =
            modQlon::ReadParameter(PulsePairResolutionParameter, value);
        if (!resolutionFailure.isEmpty()) {
            checkpoint = 35;
            modLog::LogError(
                QStringLiteral("in frmLumiTerm:cmdStart, cannot read parameter for Pulse Pair "
                               "Resolution: ") +
                resolutionFailure);
            RunPulsePairResolution = 0.0F;
        } else {
            checkpoint = 37;
            RunPulsePairResolution = FloatWord::ConvertUlToF(value);
        }

        std::int32_t linearRangeTop = LinearRangeWithoutResolution;
        if (!(RunPulsePairResolution > 0.0F)) {
            checkpoint = 45;
            RunCountRateLimit = static_cast<float>(LinearRangeWithoutResolution);
        } else {
            checkpoint = 40;
            linearRangeTop = LinearRangeWithResolution;
            const float t = static_cast<float>(LinearRangeWithResolution);
            const long double divisor = 1.0L - static_cast<long double>(t) *
                                                   static_cast<long double>(RunPulsePairResolution);
            // A resolution this long leaves no count rate the detector can
            // resolve: the run is refused before the threshold is written.
            if (!(divisor > 0.0L)) {
                parameterSetupFailed(
                    QStringLiteral(
                        "in frmLumiTerm:cmdStart, pulse-pair resolution out of range: ") +
                    basic::Str(RunPulsePairResolution).trimmed());
                return;
            }
            RunCountRateLimit = static_cast<float>(static_cast<long double>(t) / divisor);
        }

        checkpoint = 50;
        const QString thresholdFailure =
            modQlon::WriteParameter(LinearRangeTopParameter, linearRangeTop);
        if (!thresholdFailure.isEmpty()) {
            checkpoint = 55;
            parameterSetupFailed(
                QStringLiteral(
                    "in frmLumiTerm:cmdStart, cannot write parameter for threshold #1: ") +
                thresholdFailure);
            return;
        }

        checkpoint = 60;
        modK731::RecordParameter stitching{};
        const QString stitchingFailure =
            modK731::ReadRecordParameter(StitchingRatioRecord, stitching);
        if (!stitchingFailure.isEmpty()) {
            checkpoint = 65;
            parameterSetupFailed(
                QStringLiteral(
                    "in frmLumiTerm:cmdStart, cannot read parameter for stitching ratio: ") +
                stitchingFailure);
            return;
        }
        checkpoint = 67;
        RunStitchingRatio = FloatWord::ConvertUlToF(stitching[0]);
        RunLowCurrentLimit = 3.0F * RunStitchingRatio;

        checkpoint = 70;
        const QString spikeFailure = modQlon::ReadParameter(SpikeRatioParameter, value);
        if (!spikeFailure.isEmpty()) {
            checkpoint = 75;
            parameterSetupFailed(
                QStringLiteral("in frmLumiTerm:cmdStart, cannot read parameter for spike ratio: ") +
                spikeFailure);
            return;
        }
        checkpoint = 77;
        RunSpikeRatio = FloatWord::ConvertUlToF(value);

        frmMain& main = MainWindow();
        if (main.OperatorName != txtOperator->text()) {
            checkpoint = 80;
            main.OperatorName = txtOperator->text();
        }

        // The protocol reloaded from the workbook; the editor enables Start
        // only for a complete, legal protocol.
        checkpoint = 100;
        lockedOut = frmAdvancedUserOptions::Instance().UserLockedOut();
        prgRunProgress->setValue(0);
        for (QFrame* panel : fraInjectorMaintenance)
            panel->setVisible(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        DoEvents();
        if (Protocols().ShowOptionsEditor)
            Protocols().ShowOptionsEditor(QStringLiteral("Start button was clicked"));
        QApplication::restoreOverrideCursor();
        if (!alive)
            return;
        if (!cmdStartCancel->isEnabled()) {
            closingSteps();
            return;
        }
        cmdStartCancelConfigure(QStringLiteral("Cancel"));
        cmdOptions->setEnabled(false);

        checkpoint = 110;
        ExcelListSeparator = modExcel::ExcelApp->International(excel::xlListSeparator).toString();
        if (lockedOut) {
            checkpoint = 112;
            modExcel::SetExcelWindowState(static_cast<std::int16_t>(excel::xlMinimized));
        } else {
            checkpoint = 115;
            modExcel::SetExcelWindowState(static_cast<std::int16_t>(excel::xlNormal));
        }
        checkpoint = 117;
        modExcel::BeginBusy();
        busyBegun = true;
        DoEvents();
        if (!alive)
            return;

        if (NameIsNonZero("PreInjectionMeasurement1DwellTime") ||
            NameIsNonZero("VolumeOfReagent1Injection")) {
            checkpoint = 150;
            if (Protocols().JustOneProtocol)
                Protocols().JustOneProtocol();
            if (!alive)
                return;
        } else {
            checkpoint = 200;
            if (!RunSuperProtocol(checkpoint)) {
                if (alive)
                    closingSteps();
                return;
            }
            if (!alive)
                return;
        }

        endOfMicroplate(checkpoint);
        if (!alive)
            return;
        checkpoint = 970;
        modQlon::FlushInput();
        checkpoint = 990;
        const int panel = static_cast<int>(basic::Val(modQlon::PumpsInitialized));
        if (panel >= 0 && panel < PumpPanelCount)
            ShowPumpPanel(panel);
    } catch (...) {
        RunTimeError error;
        try {
            throw;
        } catch (const MergeError& merge) {
            error = {0, QString::fromStdString(merge.what())};
        } catch (...) {
            error = RunTimeError::Current();
        }
        QApplication::restoreOverrideCursor();
        modLog::LogError(QStringLiteral("in frmLumiTerm:cmdStart, after   iWasOK =") +
                         basic::Str(checkpoint) + QStringLiteral(", Error #") +
                         basic::Str(error.number) + QStringLiteral("; ") + error.description +
                         QStringLiteral(".  Current directory is: ") + CurrentFolder());
        ui::MsgBox(sInternalError, ui::vbOKOnly, sRunAbandoned);
        if (!alive)
            return;
        try {
            closingSteps();
        } catch (...) {
            // The office refusing even the closing steps: the window stays
            // usable; the first failure is the one logged.
        }
    }
}

void frmLumiTerm::endOfMicroplate(std::int16_t& checkpoint) {
    checkpoint = 950;
    if (!RunEndedAbnormally && NameIsNonZero("VolumeOfReagent1Injection")) {
        if (!NameIsNonZero("VolumeOfReagent2Injection")) {
            checkpoint = 952;
            modK731::MarkPumpNeedsInitialization(static_cast<std::int16_t>(
                frmNewOptions::Instance().updChoiceOfSingleInjector->Value()));
        } else {
            checkpoint = 955;
            modK731::MarkPumpNeedsInitialization(1);
            modK731::MarkPumpNeedsInitialization(2);
        }
    }
    checkpoint = 960;
    // Locked out or not: with access enabled the office must not stay busy
    // either.
    modExcel::EndBusy();
    checkpoint = 965;
    QPointer<frmLumiTerm> alive(this);
    if (!RunEndedAbnormally && !CancelRequested) {
        DoEvents();
        modExcel::RunNamedHook(QStringLiteral("AtEndOfMicroplate"));
        DoEvents();
    } else if (RunEndedAbnormally && lblK731InstrumentStatusString->text().startsWith(
                                         QLatin1String("Move"), Qt::CaseInsensitive)) {
        modExcel::SetExcelWindowState(static_cast<std::int16_t>(excel::xlMinimized));
        DoEvents();
        if (!alive)
            return;
        ui::MsgBox(sComponentsAreNotMoving + sFailureCausedByResidue + sRemedyIsToCleanComponents +
                       sForCleaningInstructions + sClickAndThenSelect,
                   ui::vbOKOnly, sHeadOrTrayMotionFailure);
    }
}

namespace superprotocol {

// The names that give a protocol its run shape, taken out of a
// super-protocol workbook while its sub-protocols run (the checkpoint of
// each in the same order).
const char* const RunShapeNames[] = {"PreInjectionMeasurement1DwellTime",
                                     "VolumeOfReagent1Injection",
                                     "IncubationDelay",
                                     "NumberOfRuns",
                                     "DelayBetweenRuns",
                                     "ChoiceOfSingleInjector"};
constexpr std::int16_t RunShapeCheckpoints[] = {210, 220, 230, 240, 250, 260};
constexpr std::size_t RunShapeNameCount = std::size(RunShapeNames);

// The sheet offsets of the 96 wells from the first one, plate row by plate
// row, by the traversal steps.
struct WellOffset {
    long row = 0;
    long column = 0;
};
std::array<WellOffset, 96> WellOffsets() {
    std::array<WellOffset, 96> offsets{};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 12; ++c)
            offsets[static_cast<std::size_t>(r * 12 + c)] = {
                static_cast<long>(c) * modExcel::WellRowStepRow +
                    static_cast<long>(r) * modExcel::WellColumnStepRow,
                static_cast<long>(c) * modExcel::WellRowStepColumn +
                    static_cast<long>(r) * modExcel::WellColumnStepColumn};
    return offsets;
}

// The block of cells holding the 96 wells from the first one.
excel::Range WellBlock(const excel::Range& first, const std::array<WellOffset, 96>& offsets) {
    long rows = 1, columns = 1;
    for (const WellOffset& o : offsets) {
        if (o.row < 0 || o.column < 0)
            throw MergeError(QStringLiteral("the well layout runs up or left of the first well"));
        rows = std::max(rows, o.row + 1);
        columns = std::max(columns, o.column + 1);
    }
    return first.Resize(rows, columns);
}

// The fill of each of the 96 wells (xlColorIndexNone: selected), read in one
// call.
std::array<int, 96> WellFills(const excel::Range& block,
                              const std::array<WellOffset, 96>& offsets) {
    const QVariant fills = block.InteriorColorIndexes();
    std::array<int, 96> result{};
    const QVariantList rows = fills.toList();
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        if (rows.isEmpty()) {
            result[k] = fills.toInt();
            continue;
        }
        const QVariantList row = rows.value(static_cast<qsizetype>(offsets[k].row)).toList();
        result[k] = row.value(static_cast<qsizetype>(offsets[k].column)).toInt();
    }
    return result;
}

// Writes a fill into the listed wells of the block in one call; the other
// cells keep theirs.
void SetWellFills(const excel::Range& block, const std::array<WellOffset, 96>& offsets,
                  const std::vector<std::size_t>& wells, int fill) {
    if (wells.empty())
        return;
    QList<QVariantList> rows(block.RowsCount(), QVariantList(block.ColumnsCount()));
    for (std::size_t k : wells)
        rows[offsets[k].row][offsets[k].column] = fill;
    QVariantList value;
    for (const QVariantList& row : rows)
        value << QVariant(row);
    block.SetInteriorColors(value);
}

// A well marked as not selected for the time of a sub-protocol: the layer's
// pattern fill, which reads back as its colour index.
constexpr int MarkColorIndex = 15;

// A number's text as the office's name definitions take it.
QString NumberText(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return basic::Str(static_cast<std::int64_t>(value.toLongLong())).trimmed();
    case QMetaType::Float:
        return basic::Str(value.toFloat()).trimmed();
    case QMetaType::Double:
        return basic::Str(value.toDouble()).trimmed();
    default:
        return {};
    }
}

} // namespace superprotocol
using namespace superprotocol;

// What the merge changed in the super-protocol workbook, put back on every
// way out.
struct frmLumiTerm::SuperProtocolMerge {
    excel::Workbook protocol;
    excel::Workbook sub;
    std::array<QString, RunShapeNameCount> saved;
    std::array<bool, RunShapeNameCount> taken{};
    bool listed = false;
    QSet<QString> originalNames; // folded to lower case
    excel::Worksheet listSheet;
    int listSheetVisibility = excel::xlSheetVisible;
    bool screenUpdatingSaved = false;
    bool screenUpdating = true;
    excel::Range markedBlock;
    std::vector<std::size_t> marked;
    std::array<WellOffset, 96> offsets{};

    // The marked wells selected again: in the block the merge marked and in
    // the block a run copied from it for the next data (the listed cells
    // that still carry the mark's fill; an operator's own fills elsewhere
    // stay).
    void UndoMarks(const QString& nextBlockAddress = QString()) {
        if (marked.empty())
            return;
        std::vector<excel::Range> blocks{markedBlock};
        if (!nextBlockAddress.isEmpty()) {
            const excel::Range next = WellBlock(
                modExcel::ExcelApp->Range(modExcel::StripBracketedPart(nextBlockAddress)), offsets);
            if (next.Address(true, true, true) != markedBlock.Address(true, true, true))
                blocks.push_back(next);
        }
        for (const excel::Range& block : blocks) {
            const std::array<int, 96> fills = WellFills(block, offsets);
            std::vector<std::size_t> undo;
            for (std::size_t k : marked)
                if (fills[k] == MarkColorIndex)
                    undo.push_back(k);
            SetWellFills(block, offsets, undo, excel::xlColorIndexNone);
        }
        marked.clear();
    }

    void CloseSub() {
        if (sub.IsNothing())
            return;
        const excel::Workbook book = sub;
        sub = excel::Workbook();
        modExcel::SubProtocolWorkbook = excel::Workbook();
        if (book.IsOpen()) {
            modExcel::CloseSavePermission = modExcel::PermitNextClose;
            book.SetSaved(true);
            book.Close(false);
        }
        DoEvents();
    }

    // Every name the workbook did not have when the merge began goes again.
    void RemoveAddedNames() {
        if (!listed)
            return;
        const excel::Names names = protocol.Names();
        for (long j = names.Count(); j >= 1; --j) {
            const excel::Name name = names.Item(j);
            if (!originalNames.contains(name.GetName().toLower()))
                name.Delete();
        }
    }

    void PutBackRunShapeNames() {
        protocol.Activate();
        for (std::size_t i = 0; i < RunShapeNameCount; ++i)
            if (taken[i]) {
                modExcel::DefineNamedExpression(QLatin1String(RunShapeNames[i]), saved[i]);
                taken[i] = false;
            }
    }

    // The workbook as it was, plus the results: also after an error, a
    // refusal, a cancel or an abnormal end.
    void Restore() {
        CloseSub();
        if (protocol.IsNothing() || !protocol.IsOpen())
            return;
        protocol.Activate();
        UndoMarks();
        RemoveAddedNames();
        PutBackRunShapeNames();
        if (!listSheet.IsNothing())
            listSheet.SetVisible(listSheetVisibility);
        listSheet = excel::Worksheet();
        if (modExcel::NamedVariableExists(QStringLiteral("FirstMeasurement")))
            protocol.Names()
                .Item(QStringLiteral("FirstMeasurement"))
                .RefersToRange()
                .Worksheet()
                .Activate();
        if (screenUpdatingSaved)
            modExcel::ExcelApp->SetScreenUpdating(screenUpdating);
        screenUpdatingSaved = false;
        DoEvents();
    }
};

bool frmLumiTerm::RunSuperProtocol(std::int16_t& checkpoint) {
    checkpoint = 200;
    SuperProtocolMerge merge;
    merge.protocol = modExcel::ExcelApp->ActiveWorkbook();
    try {
        const bool goOn = MergeSubProtocols(merge, checkpoint);
        merge.Restore();
        return goOn;
    } catch (...) {
        // The error handling reports the failure; the workbook comes back
        // first, as far as the office lets it.
        const std::exception_ptr failure = std::current_exception();
        try {
            merge.Restore();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
}

bool frmLumiTerm::MergeSubProtocols(SuperProtocolMerge& merge, std::int16_t& checkpoint) {
    QPointer<frmLumiTerm> alive(this);
    excel::Application& office = *modExcel::ExcelApp;
    const excel::Workbook& protocol = merge.protocol;
    // Relative members as the options editor found them at load.
    const QString folder = frmNewOptions::Instance().SuperProtocolFolder();

    // The run-shape names out.
    for (std::size_t i = 0; i < RunShapeNameCount; ++i) {
        const QString name = QLatin1String(RunShapeNames[i]);
        if (i + 1 == RunShapeNameCount && !modExcel::NamedVariableExists(name)) {
            checkpoint = 265;
            merge.saved[i] = QStringLiteral("1");
            merge.taken[i] = true;
            continue;
        }
        checkpoint = RunShapeCheckpoints[i];
        const excel::Name n = protocol.Names().Item(name);
        merge.saved[i] = n.RefersTo().mid(1);
        merge.taken[i] = true;
        n.Delete();
    }

    // The names the workbook has, listed at OriginalNames and kept.
    checkpoint = 290;
    if (!protocol.Names().Exists(QStringLiteral("OriginalNames")))
        throw MergeError(QStringLiteral("the workbook has no name OriginalNames"));
    const excel::Range listAt =
        protocol.Names().Item(QStringLiteral("OriginalNames")).RefersToRange();
    merge.listSheet = listAt.Worksheet();
    merge.listSheetVisibility = merge.listSheet.Visible();
    merge.listSheet.SetVisible(excel::xlSheetVisible);
    listAt.ListNames();
    DoEvents();
    const long n = protocol.Names().Count();
    const QVariant listed = listAt.Resize(n, 1).Value();
    const QVariantList rows = listed.toList();
    if (rows.isEmpty())
        merge.originalNames.insert(listed.toString().toLower());
    for (const QVariant& row : rows)
        merge.originalNames.insert(row.toList().value(0).toString().toLower());
    merge.listed = true;
    merge.screenUpdating = office.ScreenUpdating();
    merge.screenUpdatingSaved = true;
    office.SetScreenUpdating(false);

    frmNewOptions& editor = frmNewOptions::Instance();
    QStringList entries;
    for (int i = 0; i < editor.lstSuperProtocol->count(); ++i)
        entries << editor.lstSuperProtocol->item(i)->text();

    for (const QString& entry : entries) {
        checkpoint = 300;
        const QString path = ProtocolPaths::ResolveMemberPath(entry, folder);
        checkpoint = 310;
        if (!QFileInfo::exists(path))
            throw MergeError(QStringLiteral("cannot open the sub-protocol workbook ") + path);
        try {
            merge.sub = modExcel::OpenWorkbook(path, modExcel::OpenPlain, QString(), false);
        } catch (const excel::ExcelError& error) {
            throw MergeError(QStringLiteral("cannot open the sub-protocol workbook ") + path +
                             QStringLiteral(": ") + error.description());
        }
        modExcel::SubProtocolWorkbook = merge.sub;
        // Named by its file: a template opens as a new document of the
        // office's own name.
        const QString subName = QFileInfo(path).fileName();

        // The sub-protocol's names the super-protocol lacks, as values.
        protocol.Activate();
        const excel::Names subNames = merge.sub.Names();
        const long m = subNames.Count();
        for (long j = 1; j <= m; ++j) {
            checkpoint = 320;
            const QString name = subNames.Item(j).GetName();
            checkpoint = 330;
            if (merge.originalNames.contains(name.toLower()))
                continue;
            checkpoint = 350;
            const QVariant value = modExcel::ReadNamedVariable(merge.sub, name);
            checkpoint = 360;
            if (value.typeId() == QMetaType::QString) {
                QString text = value.toString();
                text.replace(u'"', QStringLiteral("\"\""));
                modExcel::DefineNamedExpression(name, u'"' + text + u'"');
            } else if (const QString number = NumberText(value); !number.isEmpty()) {
                modExcel::DefineNamedExpression(name, number);
            }
        }

        // The wells both select: the others marked in the super-protocol.
        checkpoint = 400;
        protocol.Activate();
        modExcel::SetTraversalOrder();
        const QString fa = modExcel::FirstDataAddress(modExcel::ChooseFromProtocol);
        if (fa.isEmpty())
            throw MergeError(QStringLiteral("the super-protocol has no first data address"));
        checkpoint = 420;
        const auto subNonZero = [&merge](const char* name) {
            const QString n = QLatin1String(name);
            return merge.sub.Names().Exists(n) &&
                   !modExcel::ReadsAsZero(modExcel::ReadNamedVariable(merge.sub, n));
        };
        const char* blockName = "NextPostInjection2Data1";
        if (subNonZero("PreInjectionMeasurement1DwellTime")) {
            checkpoint = 422;
            blockName = "NextPreInjectionData1";
        } else if (subNonZero("VolumeOfReagent1Injection")) {
            checkpoint = subNonZero("PostInjection1Measurement1DwellTime") ? 426 : 427;
            if (checkpoint == 426)
                blockName = "NextPostInjection1Data1";
        } else {
            checkpoint = 428;
        }
        const QString block = QLatin1String(blockName);
        if (!merge.sub.Names().Exists(block))
            throw MergeError(QStringLiteral("the sub-protocol workbook ") + subName +
                             QStringLiteral(" has no name ") + block);
        const excel::Range subFirst = merge.sub.Names().Item(block).RefersToRange();

        checkpoint = 500;
        merge.offsets = WellOffsets();
        const excel::Range superFirst = office.Range(modExcel::StripBracketedPart(fa));
        merge.markedBlock = WellBlock(superFirst, merge.offsets);
        const std::array<int, 96> superFills = WellFills(merge.markedBlock, merge.offsets);
        const std::array<int, 96> subFills =
            WellFills(WellBlock(subFirst, merge.offsets), merge.offsets);
        std::vector<std::size_t> toMark;
        for (std::size_t k = 0; k < 96; ++k)
            if (superFills[k] == excel::xlColorIndexNone && subFills[k] != excel::xlColorIndexNone)
                toMark.push_back(k);
        checkpoint = 527;
        SetWellFills(merge.markedBlock, merge.offsets, toMark,
                     static_cast<int>(excel::Interior::PatternFillColor));
        merge.marked = toMark;

        checkpoint = 570;
        merge.CloseSub();

        checkpoint = 600;
        StatusLineInfo(sStartingTheProtocol + u' ' + subName);
        if (Protocols().ShowOptionsEditor)
            Protocols().ShowOptionsEditor(QStringLiteral("Start button was clicked"));
        QApplication::restoreOverrideCursor();
        if (!alive)
            return false;
        office.SetScreenUpdating(merge.screenUpdating);
        DoEvents();
        // A Cancel clicked meanwhile ends the super-protocol here, even when
        // the reload has enabled the button again.
        if (!cmdStartCancel->isEnabled() || CancelRequested)
            return false;
        cmdStartCancelConfigure(QStringLiteral("Cancel"));
        cmdOptions->setEnabled(false);

        checkpoint = 650;
        if (Protocols().JustOneProtocol)
            Protocols().JustOneProtocol();
        if (!alive)
            return false;
        if (CancelRequested || RunEndedAbnormally)
            return true;

        // The injectors this sub-protocol used need initialisation.
        protocol.Activate();
        if (NameIsNonZero("VolumeOfReagent1Injection")) {
            if (!NameIsNonZero("VolumeOfReagent2Injection")) {
                modK731::MarkPumpNeedsInitialization(
                    static_cast<std::int16_t>(editor.updChoiceOfSingleInjector->Value()));
            } else {
                modK731::MarkPumpNeedsInitialization(1);
                modK731::MarkPumpNeedsInitialization(2);
            }
        }

        checkpoint = 700;
        office.SetScreenUpdating(false);
        checkpoint = 800;
        const QString blankRows = QStringLiteral("BlankRowsBetweenProtocols");
        if (modExcel::NamedVariableExists(blankRows)) {
            const QVariant value = modExcel::ReadNamedVariable(blankRows);
            const long k = modExcel::ReadsAsZero(value)
                               ? 0
                               : std::lround(basic::Val(modExcel::DefaultText(value)));
            if (k > 0 && k <= 32767) {
                const QString next = modExcel::FirstDataAddress(modExcel::ChooseFromProtocol);
                if (!next.isEmpty()) {
                    office.Range(modExcel::StripBracketedPart(next))
                        .Resize(k, 1)
                        .EntireRow()
                        .Insert(excel::xlShiftDown);
                    editor.FetchDataStoragePointers();
                }
            }
        }
        checkpoint = 820;
        merge.UndoMarks(modExcel::FirstDataAddress(modExcel::ChooseFromProtocol));
        checkpoint = 850;
        merge.RemoveAddedNames();
    }
    checkpoint = 900;
    return true;
}
