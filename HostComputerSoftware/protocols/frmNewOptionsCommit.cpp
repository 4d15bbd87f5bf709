// Committing the options editor: every control written back into its named
// variable of the protocol workbook, the wells marked on the sheet, the
// checks of the injected volume and the kinetic sampling rate, and the
// reload that decides whether Start may run the protocol.

#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modMain.h"
#include "excel/Constants.h"
#include "excel/ExcelError.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "protocols/frmNewOptions.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QMetaType>
#include <cmath>
#include <limits>

namespace {

// The period between two kinetic readings of each rate choice, in ms.
constexpr std::int32_t SamplingPeriodMs[] = {100, 200, 500, 1000, 10000, 60000};
// The most a well may receive from both injections together.
constexpr std::int32_t MaximumTotalVolume = 300;

// Handed on unchecked. ActivateLoadedWorkbook tests it for null, and the commit paths below call
// that before they write.
excel::Application* office() {
    return modExcel::ExcelApp;
}

// The shape of the protocol is asked of the workbook and not of the controls, because the controls
// of an absent phase may still hold an earlier protocol's values.
bool readsNonZero(const char* name) {
    return !modExcel::ReadsAsZero(modExcel::ReadNamedVariable(QLatin1String(name)));
}

// Whether a cell's value differs from the whole number a control holds: a
// whole number compares by value, a number with a fraction always differs,
// anything else (empty, text, Boolean, date, error) always differs.
bool differs(const QVariant& value, std::int32_t wanted) {
    // The type is looked at before any conversion: QVariant would turn the text "25" into 25, and
    // a cell holding text would then pass as already right.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Compared in 64 bits, so 4294967321 is not cut down to 25 and taken for equal.
        return value.toLongLong() != wanted;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // 25.0 goes on to the comparison below, while 25.4 rounds to 25 and so differs at once.
        // NaN is unequal to itself and differs too.
        if (std::nearbyint(number) != number)
            return true;
        return number != static_cast<double>(wanted);
    }
    default:
        return true;
    }
}

// One value written back under its name; `procedure` names the writer in
// the log line of a cell that refuses the value.
void rewriteValue(const QString& procedure, const QString& name, std::int32_t wanted) {
    // Declared outside the try because the log line at the end still needs the workbook and the
    // address.
    excel::Workbook book;
    excel::Range cell;
    QString address;
    try {
        book = office()->ActiveWorkbook();
        cell = book.Names().Item(name).RefersToRange();
        address = cell.Address(true, true, true);
    } catch (const excel::ExcelError&) {
        // Address may fail after the cell was already assigned. Emptying the cell leads every
        // failure up to here into the single test below.
        cell = excel::Range();
    }
    // 2. A missing name, or one that holds a constant, becomes an
    // expression holding the value.
    if (cell.IsNothing()) {
        modExcel::DefineNamedExpression(name, QString::number(wanted));
        return;
    }
    // The comparison comes before the write, so a locked cell that already holds the value is left
    // alone and logs nothing.
    try {
        // 3., 4.
        if (!differs(cell.Value(), wanted))
            return;
        cell.SetValue(QString::number(wanted));
    } catch (const excel::ExcelError&) {
        // 5.
        QString bookName;
        // Reading the workbook's name can fail as well. The log line then goes out with an empty
        // name instead of an exception leaving this handler.
        try {
            bookName = book.Name();
        } catch (const excel::ExcelError&) {
        }
        // The refusal is logged and not passed to the caller, so the names after this one are
        // still written.
        modLog::LogError(QStringLiteral("In Subroutine frmNewOptions:") + procedure +
                         QStringLiteral(", the cell: ") + address +
                         QStringLiteral(" from workbook: ") + bookName +
                         QStringLiteral(" cannot be modified."));
    }
}

// The flag and the button change together, so that other code asking OptionValuesLegal gets the
// same answer as the operator sees.
void disableStart() {
    modMain::OptionValuesLegal = false;
    frmNewOptions::StartCancelConfigure(QStringLiteral("Disable"));
}

// The hourglass while a commit runs, and the pointer back afterwards.
struct Hourglass {
    Hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Hourglass() {
        // Qt keeps override cursors on a stack, and this empties it whole. When Save As runs Apply
        // inside its own hourglass, the inner one clears both cursors and the outer loop then
        // finds nothing to do.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
};

} // namespace

void frmNewOptions::RewriteFromUpdCounter(const QString& name, const UpDownCounter* counter) {
    rewriteValue(QStringLiteral("RewriteFromUpdCounter"), name, counter->Value());
}

void frmNewOptions::RewriteFromSlider(const QString& name, const QSlider* slider) {
    rewriteValue(QStringLiteral("RewriteFromSlider"), name, slider->value());
}

// The writers below work on the office's active workbook, not on LoadedWorkbook. This makes the
// two the same before anything is written, and when it cannot, it disables Start, tells the
// operator and returns false.
bool frmNewOptions::ActivateLoadedWorkbook() {
    bool open = false;
    try {
        if (office() && !LoadedWorkbook.IsNothing() && LoadedWorkbook.IsOpen()) {
            LoadedWorkbook.Activate();
            // Compared afterwards rather than assumed, since the controls must not be written into
            // whichever other workbook stayed active.
            open = office()->ActiveWorkbook() == LoadedWorkbook;
        }
    } catch (const excel::ExcelError&) {
        open = false;
    }
    if (open)
        return true;
    disableStart();
    ui::MsgBox(texts_.sInvalidWorkbookFormat, ui::vbOKOnly);
    return false;
}

// Reads the controls alone and changes nothing, so the load can call it with LoadedGroups and the
// commit with writtenGroups_. The groups say which controls count; those of an absent phase are
// ignored.
frmNewOptions::CheckFailure frmNewOptions::CheckControls(const WorkbookGroups& groups) const {
    // The kinetic rate: the post-injection measurement counts before the
    // pre-injection one.
    const UpDownCounter* rate = nullptr;
    const UpDownCounter* duration = nullptr;
    if (groups.PostInjection1 &&
        updSensorsMakingPostInjection1Measurement->Value() == ProtocolFormat::KineticSensorsCode) {
        rate = updPostInjection1RateOfMeasurements;
        duration = updPostInjection1Measurement1DwellTime;
    } else if (groups.PreInjection && updSensorsMakingPreInjectionMeasurement->Value() ==
                                          ProtocolFormat::KineticSensorsCode) {
        rate = updPreInjectionRateOfMeasurements;
        duration = updPreInjectionMeasurement1DwellTime;
    }
    // Rate and duration are set in the same branches above, so this one test covers both pointers.
    if (rate) {
        const std::int32_t index = rate->Value();
        const std::int32_t last = static_cast<std::int32_t>(std::size(SamplingPeriodMs)) - 1;
        // The index is clamped to the table: 7 gives the last entry, 60000. With index 3 the
        // period is 1000, so a duration of 999 fails below and one of 1000 passes.
        const std::int32_t period = SamplingPeriodMs[std::clamp(index, 0, last)];
        if (period > duration->Value())
            return CheckFailure::KineticRate;
    }
    std::int32_t total = 0;
    if (groups.Injection1)
        total += updVolumeOfReagent1Injection->Value();
    // The second volume counts only together with the first, just as the write-back looks for a
    // second injection only inside the first. A sum of 300 passes; 200 and 101 make 301 and fail.
    if (groups.Injection1 && groups.Injection2)
        total += updVolumeOfReagent2Injection->Value();
    if (total > MaximumTotalVolume)
        return CheckFailure::Volume;
    return CheckFailure::None;
}

// None shows nothing, so a caller may pass a result on without testing it, as Showform does.
void frmNewOptions::ShowCheckFailure(CheckFailure failure) {
    const Texts& t = texts_;
    switch (failure) {
    case CheckFailure::KineticRate:
        ui::MsgBox(t.sNoMeasurementInThatTime + QStringLiteral("\r\n") +
                       t.sPleaseChangeOneParameter,
                   ui::vbOKOnly, t.sIncompatibleParameterSettings);
        break;
    case CheckFailure::Volume:
        ui::MsgBox(t.sInjectionVolumeExceeds + QStringLiteral(" ") +
                       QString::number(MaximumTotalVolume) + t.sReselectInjectionVolume,
                   ui::vbOKOnly, t.sInjectedVolumeExceeded);
        break;
    case CheckFailure::None:
        break;
    }
}

// Writes back the names of the phases the workbook already has; a dwell time or volume that reads
// zero means the phase is absent, and its names stay untouched. Besides the returned volume, it
// leaves two results for ValuesAreAllOK: WellFillFailed and writtenGroups_.
std::int16_t frmNewOptions::WriteOptionsToWorkbook() {
    // Cleared on each run, so that an earlier failure to mark the wells does not block this
    // commit.
    WellFillFailed = false;
    WorkbookGroups groups;
    std::int32_t total = 0;
    // The name finds its own counter, first among the numeric controls and then among the choice
    // groups. It must belong to one of them, because the pointer is used without a test.
    auto counter = [this](const char* name) {
        const QString n = QLatin1String(name);
        UpDownCounter* upd = nullptr;
        if (NumericParameterControl* control = Numeric(n))
            upd = control->upd;
        else if (ChoiceGroup* group = Choice(n))
            upd = group->upd;
        RewriteFromUpdCounter(n, upd);
    };
    auto slider = [this](const char* name) {
        const QString n = QLatin1String(name);
        RewriteFromSlider(n, Slider(n));
    };

    // 1.
    for (const char* name : {"IncubationDelay", "NumberOfRuns", "DelayBetweenRuns"})
        counter(name);

    // 2. A super-protocol's members, in list order; higher numbers left
    // from a longer list go, up to the first gap.
    const bool preInjection = readsNonZero(ProtocolFormat::PreInjectionMeasurement1DwellTime);
    // Both flags are taken before their own names are written back, so they describe the workbook
    // as it was and not the value a control is about to store.
    const bool injection1 = readsNonZero(ProtocolFormat::VolumeOfReagent1Injection);
    if (!preInjection && !injection1) {
        const int count = lstSuperProtocol->count();
        // Members are numbered from 1 and list rows from 0. The quotes make the name hold a text
        // constant rather than a formula.
        for (int i = 1; i <= count; ++i)
            modExcel::DefineNamedExpression(
                ProtocolFormat::SubProtocolName(i),
                QLatin1Char('"') + lstSuperProtocol->item(i - 1)->text() + QLatin1Char('"'));
        // The load reads members until the first missing number, so leftovers would come back as
        // members. If the list shrank from 5 to 3, names 4 and 5 are deleted and the missing 6
        // ends the loop.
        for (int i = count + 1; modExcel::NamedVariableExists(ProtocolFormat::SubProtocolName(i));
             ++i) {
            try {
                office()
                    ->ActiveWorkbook()
                    .Names()
                    .Item(ProtocolFormat::SubProtocolName(i))
                    .Delete();
            } catch (const excel::ExcelError&) {
                break;
            }
        }
    }

    // 3. The measurement before any injection.
    if (preInjection) {
        groups.PreInjection = true;
        for (const char* name :
             {"SensorsMakingPreInjectionMeasurement", "PreInjectionMeasurement1Delay",
              "PreInjectionMeasurement1DwellTime", "PreInjectionMeasurement1ModeOfReporting"})
            counter(name);
        // The sensor choice decides which further names are in play: the second measurement with
        // both sensors, the rate in kinetic mode. The others keep what the workbook holds.
        const std::int32_t sensors = updSensorsMakingPreInjectionMeasurement->Value();
        if (sensors == ProtocolFormat::BothSensorsCode) {
            for (const char* name :
                 {"PreInjectionMeasurement2Delay", "PreInjectionMeasurement2DwellTime",
                  "PreInjectionMeasurement2ModeOfReporting"})
                counter(name);
        } else if (sensors == ProtocolFormat::KineticSensorsCode) {
            counter("PreInjectionRateOfMeasurements");
        }
    }

    // 4. The injections and the measurements after them.
    if (injection1) {
        groups.Injection1 = true;
        counter("PreInjection1Delay");
        counter("VolumeOfReagent1Injection");
        slider("DurationOfReagent1Injection");
        total += updVolumeOfReagent1Injection->Value();
        if (readsNonZero(ProtocolFormat::PostInjection1Measurement1DwellTime)) {
            groups.PostInjection1 = true;
            for (const char* name :
                 {"SensorsMakingPostInjection1Measurement", "PostInjection1Measurement1Delay",
                  "PostInjection1Measurement1DwellTime",
                  "PostInjection1Measurement1ModeOfReporting"})
                counter(name);
            const std::int32_t sensors = updSensorsMakingPostInjection1Measurement->Value();
            if (sensors == ProtocolFormat::BothSensorsCode) {
                for (const char* name :
                     {"PostInjection1Measurement2Delay", "PostInjection1Measurement2DwellTime",
                      "PostInjection1Measurement2ModeOfReporting"})
                    counter(name);
            } else if (sensors == ProtocolFormat::KineticSensorsCode) {
                counter("PostInjection1RateOfMeasurements");
            }
        }
        // The choice of injector has a meaning only when there is a single injection; with two,
        // its name is not written.
        if (!readsNonZero(ProtocolFormat::VolumeOfReagent2Injection)) {
            counter("ChoiceOfSingleInjector");
        } else {
            groups.Injection2 = true;
            counter("PreInjection2Delay");
            counter("VolumeOfReagent2Injection");
            slider("DurationOfReagent2Injection");
            total += updVolumeOfReagent2Injection->Value();
            if (readsNonZero(ProtocolFormat::PostInjection2Measurement1DwellTime)) {
                groups.PostInjection2 = true;
                for (const char* name :
                     {"SensorsMakingPostInjection2Measurement", "PostInjection2Measurement1Delay",
                      "PostInjection2Measurement1DwellTime",
                      "PostInjection2Measurement1ModeOfReporting"})
                    counter(name);
                // There is no kinetic branch here, matching readMeasurementGroup, which has no
                // kinetics frame for the phase after the second injection.
                if (updSensorsMakingPostInjection2Measurement->Value() ==
                    ProtocolFormat::BothSensorsCode) {
                    for (const char* name :
                         {"PostInjection2Measurement2Delay", "PostInjection2Measurement2DwellTime",
                          "PostInjection2Measurement2ModeOfReporting"})
                        counter(name);
                }
            }
        }
    }
    writtenGroups_ = groups;

    // 5. The wells: unselected ones hatched, selected ones without fill, the
    // whole block in one batched call. A workbook without a first data cell
    // (a super-protocol) has no wells to mark.
    modExcel::SetTraversalOrder();
    // The same start cell and steps as in readWellsMap, so each well is marked in the cell from
    // which the next load reads it.
    const QString start = modExcel::FirstDataAddress(modExcel::ChooseFromProtocol);
    if (!start.isEmpty()) {
        const long rowStepRow = modExcel::WellRowStepRow;
        const long rowStepColumn = modExcel::WellRowStepColumn;
        const long columnStepRow = modExcel::WellColumnStepRow;
        const long columnStepColumn = modExcel::WellColumnStepColumn;
        // The block reaches from the first well to the last, hence the offset of the last plus 1.
        // For 8 by 12 wells in one sheet column (columnStepRow 12, rowStepRow 1, the other steps
        // 0) that is 7 * 12 + 11 * 1 + 1 = 96 rows and 1 column.
        const long rows =
            (WellMap::Rows - 1) * columnStepRow + (WellMap::Columns - 1) * rowStepRow + 1;
        const long columns =
            (WellMap::Rows - 1) * columnStepColumn + (WellMap::Columns - 1) * rowStepColumn + 1;
        // Cells between the wells, when the steps leave gaps, keep an invalid QVariant.
        std::vector<QVariantList> block(rows, QVariantList(columns));
        // An unselected well is hatched (interior pattern 14, light upward
        // diagonal); the office shows every pattern as its one pattern fill
        // colour, which the batched fill sets directly.
        const QVariant hatched = QVariant::fromValue<long>(excel::Interior::PatternFillColor);
        const QVariant noFill = QVariant::fromValue<long>(excel::xlNone);
        // Counts the wells row by row as readWellsMap does. It advances in the loop header, so a
        // skipped well does not shift the ones after it.
        int k = 0;
        for (long plateRow = 0; plateRow < WellMap::Rows; ++plateRow)
            for (long plateColumn = 0; plateColumn < WellMap::Columns; ++plateColumn, ++k) {
                // With the steps 12 and 1, plate row 2 and plate column 3 land at offset 2 * 12 +
                // 3 * 1 = 27.
                const long row = plateRow * columnStepRow + plateColumn * rowStepRow;
                const long column = plateRow * columnStepColumn + plateColumn * rowStepColumn;
                // Steps that are negative or mixed in sign could point outside the block, where
                // the indexing below would be undefined.
                if (row < 0 || column < 0 || row >= rows || column >= columns)
                    continue;
                block[row][column] = fraSelectWells->IsSelected(k) ? noFill : hatched;
            }
        QVariantList fills;
        // Each row is wrapped in a QVariant of its own. Appending the bare list would add its
        // cells one by one and lose the rows.
        for (const QVariantList& row : block)
            fills.append(QVariant(row));
        try {
            office()->Range(start).Resize(rows, columns).SetInteriorColors(fills);
        } catch (const excel::ExcelError& error) {
            // Reported through the flag, so the caller decides what follows; the named variables
            // are already written at this point.
            WellFillFailed = true;
            QString bookName;
            try {
                bookName = office()->ActiveWorkbook().Name();
            } catch (const excel::ExcelError&) {
            }
            modLog::LogError(QStringLiteral("In Subroutine frmNewOptions:WriteOptionsToWorkbook, "
                                            "the wells from cell: ") +
                             start + QStringLiteral(" of workbook: ") + bookName +
                             QStringLiteral(" cannot be marked; ") + error.description());
        }
    }
    // Capped at 32767 before the narrowing, which could otherwise turn a large sum negative.
    return static_cast<std::int16_t>(
        std::min<std::int32_t>(total, std::numeric_limits<std::int16_t>::max()));
}

// The order matters: activate, write, check, reload. The reload reads the workbook, so it judges
// what was really stored and not what the controls held.
bool frmNewOptions::ValuesAreAllOK() {
    if (!ActivateLoadedWorkbook())
        return false;
    // 1.
    bool result = true;
    WriteOptionsToWorkbook();
    // Stops before the reload, which would read the selection back from the old fills and replace
    // the operator's choice of wells.
    if (WellFillFailed) {
        disableStart();
        ui::MsgBox(texts_.sWellsNotMarked, ui::vbOKOnly);
        return false;
    }
    // 2., 3. The checks, on the groups the workbook has.
    const CheckFailure failure = CheckControls(writtenGroups_);
    if (failure != CheckFailure::None) {
        result = false;
        disableStart();
        ShowCheckFailure(failure);
        // Too large a volume ends the commit here with the controls as the operator left them. A
        // kinetic failure goes on to the reload, but the result stays false.
        if (failure == CheckFailure::Volume)
            return false;
    }
    // 4. The reload from what was just written.
    QString bookName;
    try {
        // Fetched before the reload because the log line for a refused workbook needs it.
        bookName = office()->ActiveWorkbook().Name();
    } catch (const excel::ExcelError&) {
    }
    if (!LoadOptionsFromWorkbook()) {
        disableStart();
        modLog::LogError(QStringLiteral("In Function frmNewOptions:ValuesAreAllOK, format of "
                                        "workbook: ") +
                         bookName +
                         QStringLiteral(" is incorrect! This should not be posible, because it "
                                        "has already been checked."));
        ui::MsgBox(texts_.sInvalidWorkbookFormat, ui::vbOKOnly);
        return false;
    }
    // Set by the reload just done: true when no value was defaulted or corrected and CheckControls
    // passed again.
    if (modMain::OptionValuesLegal) {
        // The load refuses a workbook whose revision reads below 3.
        modExcel::WriteNamedValue(QLatin1String(ProtocolFormat::RevisionOfOptionsChecker), 3);
    } else {
        result = false;
        lblDefaultsWereUsed->setVisible(DefaultsWereUsed);
        lblErrorsWereFixed->setVisible(ErrorsWereFixed);
    }
    // The reload sets Start by its own outcome; a false result switches it off whatever that was.
    if (!result)
        disableStart();
    return result;
}

void frmNewOptions::cmdApplyChanges_Click() {
    // Disabled before the pending events run, so a second click waiting among them cannot start
    // another commit.
    cmdApplyChanges->setEnabled(false);
    {
        Hourglass hourglass;
        QCoreApplication::processEvents();
        if (ValuesAreAllOK()) {
            // The tag is set before hide, since hiding ends the modal loop and the caller may then
            // look at how the editor was left. After a failure the window stays open for
            // corrections.
            tag_ = ExitViaOk;
            hide();
        }
    }
    cmdApplyChanges->setEnabled(true);
}

void frmNewOptions::cmdSaveProtocolAs_Click() {
    cmdSaveProtocolAs->setEnabled(false);
    {
        Hourglass hourglass;
        QCoreApplication::processEvents();
        // Nothing is saved from the editor into a workbook it did not load.
        if (ActivateLoadedWorkbook()) {
            // The controls go into the workbook first so that the saved file holds them. Apply
            // then commits again, with the checks and the reload.
            WriteOptionsToWorkbook();
            SaveProtocolAs();
            cmdApplyChanges_Click();
        }
    }
    cmdSaveProtocolAs->setEnabled(true);
}

// The wizard's counterpart of Save As, without the button and the hourglass, as the editor may not
// be on screen.
void frmNewOptions::cmdSaveProtocolAsClickByWizard() {
    if (!ActivateLoadedWorkbook())
        return;
    WriteOptionsToWorkbook();
    SaveProtocolAs();
    cmdApplyChangesClickByWizard();
}

void frmNewOptions::cmdApplyChangesClickByWizard() {
    // A workbook the load did not accept is refused without the editor: the
    // operator cannot finish the protocol into it.
    if (!LoadedWorkbookIsOpen()) {
        // Called for its refusal: with the workbook not open it disables Start and shows the
        // message.
        ActivateLoadedWorkbook();
        return;
    }
    if (ValuesAreAllOK()) {
        // Nothing is hidden here, because on success the editor was never brought up by this call.
        tag_ = ExitViaOk;
        return;
    }
    // A wait cursor left by the caller would otherwise stay over the editor while the operator
    // corrects the values.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    // A window already on screen is left as it is, so no second modal loop starts inside the
    // first.
    if (!isVisible())
        exec();
}

// Asks without side effects, unlike ActivateLoadedWorkbook, which switches workbooks and may show
// a message. An office error counts as not open.
bool frmNewOptions::LoadedWorkbookIsOpen() const {
    try {
        return !LoadedWorkbook.IsNothing() && LoadedWorkbook.IsOpen();
    } catch (const excel::ExcelError&) {
        return false;
    }
}
