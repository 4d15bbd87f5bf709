// The protocol's header block in the workbook: the operator's fields, the run
// options and, beside each measured phase's data block, that phase's
// parameters, each as a caption (as the windows show it now, in the
// operator's language) and the value the options editor shows.

#include "core/modExcel.h"
#include "excel/Application.h"
#include "excel/Range.h"
#include "protocols/frmNewOptions.h"
#include "run/frmLumiTerm.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QVariantList>
#include <vector>

namespace {

// The header's checkpoints, from the run options to the last phase.
enum Checkpoint : std::int32_t {
    // WriteProtocolHeaderBlock stores these in iWasOK as each section begins, so its last value
    // tells how far the header got. The kinetic path goes from 102 straight to 170 and then 177.
    HeaderEntry = 102,
    RunOptions = 110,
    BeforeInjectionItems = 120,
    Injection1Items = 130,
    AfterInjection1Items = 140,
    Injection2Items = 150,
    AfterInjection2Items = 160,
    KineticItems = 170,
    HeaderWritten = 177,
};

struct Item {
    QString caption;
    QVariant value;
};

// A null button gives an empty text, so the item still takes its place and the ones after it do
// not shift.
QString OptionCaption(const QRadioButton* button) {
    return button ? button->text() : QString();
}

// Items waiting to be written from one cell on: each run of items that stand
// together goes into the workbook in one write.
class HeaderWriter {
public:
    explicit HeaderWriter(bool inRows) : inRows_(inRows) {}

    // The cell the next item goes to, as an external address.
    void moveTo(const excel::Range& cell) {
        // Items queued so far belong to the old position, so they must be written before cur_
        // changes; otherwise they would land at the new cell.
        flush();
        cur_ = cell.Address(true, true, true);
    }
    // Only queues the item. The destructor writes nothing, so each way out of the caller needs a
    // flush() once items were added.
    void add(const QString& caption, const QVariant& value) { items_.push_back({caption, value}); }

    // "D" and kinetic: caption and value side by side, one row an item;
    // "H": the caption above the value, one column an item.
    void flush() {
        if (items_.empty())
            return;
        const auto n = static_cast<long>(items_.size());
        const excel::Range start = modExcel::ExcelApp->Range(cur_);
        if (inRows_) {
            QVariantList rows;
            for (const Item& item : items_)
                rows.push_back(QVariantList{item.caption, item.value});
            // Five items fill a block five rows high and two columns wide. Afterwards cur_ points
            // n rows further down, so items added without a new moveTo would continue the list.
            start.Resize(n, 2).SetValue(rows);
            cur_ = start.Offset(n, 0).Address(true, true, true);
        } else {
            QVariantList captions;
            QVariantList values;
            for (const Item& item : items_) {
                captions.push_back(item.caption);
                values.push_back(item.value);
            }
            // cur_ is the value row here, so the block starts one row higher for the captions, and
            // the start cell must not lie in the sheet's first row. Seven items give two rows of
            // seven columns.
            start.Offset(-1, 0).Resize(2, n).SetValue(QVariantList{captions, values});
            cur_ = start.Offset(0, n).Address(true, true, true);
        }
        items_.clear();
    }

private:
    bool inRows_;
    QString cur_;
    std::vector<Item> items_;
};

excel::Range FirstData(std::int16_t group) {
    return modExcel::ExcelApp->Range(modExcel::FirstDataAddress(group));
}

} // namespace

// The protocol kind decides which sections follow. Even kinds have no measurement before the
// injection and odd ones do; 1 has no injection, 2 to 5 have one and 6 to 13 have two. Items are
// only queued on the way, so each early return after the first item flushes first and then sets
// iWasOK to HeaderWritten.
void frmLumiTerm::WriteProtocolHeaderBlock() {
    iWasOK = HeaderEntry;
    const frmNewOptions& e = frmNewOptions::Instance();
    const int kind = ProtocolKind;
    const QString sep = ExcelListSeparator;
    const auto text = [](const QLineEdit* box) { return box->text(); };

    // A kinetic run is always written as a vertical list; neither the storage orientation nor the
    // protocol kind is looked at.
    if (KineticMode) {
        iWasOK = KineticItems;
        HeaderWriter w(true);
        const excel::Range first = FirstData(modExcel::ChooseFromProtocol);
        // The run's facts take columns 102 and 103 to the right of the first data cell and the
        // phase's parameters take 99 and 100, which leaves column 101 empty between the two lists.
        w.moveTo(first.Offset(0, 102));
        w.add(QStringLiteral("Date and Time:"), ProtocolStartTime);
        w.add(lblTest->text(), text(txtTest));
        w.add(lblOperator->text(), text(txtOperator));
        w.add(lblPlateNo->text(), text(txtPlateNo));
        w.add(lblNotes->text(), text(txtNotes));
        w.add(e.lblIncubationDelay->text(), text(e.txtShowIncubationDelay));
        if (KineticAfterInjection)
            w.add(e.fraChoiceOfSingleInjector->title(), e.lblChoiceOfSingleInjector->text());
        w.moveTo(first.Offset(0, 99));
        if (!KineticAfterInjection) {
            // The counter's value is the index of the chosen option button, so the cell gets that
            // button's text and not the number. The other option groups below work the same way.
            w.add(e.fraSensorsMakingPreInjectionMeasurement->title(),
                  OptionCaption(e.optSensorsMakingPreInjectionMeasurement(
                      e.updSensorsMakingPreInjectionMeasurement->Value())));
            w.add(e.lblPreInjectionMeasurement1Delay->text(),
                  text(e.txtShowPreInjectionMeasurement1Delay));
            w.add(e.lblPreInjectionMeasurement1DwellTime->text(),
                  text(e.txtShowPreInjectionMeasurement1DwellTime));
            w.add(e.fraPreInjectionMeasurement1ModeOfReporting->title(),
                  OptionCaption(e.optPreInjectionMeasurement1ModeOfReporting(
                      e.updPreInjectionMeasurement1ModeOfReporting->Value())));
            w.add(e.fraPreInjectionRateOfMeasurements->title(),
                  OptionCaption(e.optPreInjectionRateOfMeasurements(
                      e.updPreInjectionRateOfMeasurements->Value())));
        } else {
            w.add(e.fraSensorsMakingPostInjection1Measurement->title(),
                  OptionCaption(e.optSensorsMakingPostInjection1Measurement(
                      e.updSensorsMakingPostInjection1Measurement->Value())));
            w.add(e.lblPreInjection1Delay->text(), text(e.txtShowPreInjection1Delay));
            w.add(e.lblVolumeOfReagent1Injection->text(), text(e.txtShowVolumeOfReagent1Injection));
            w.add(e.lblDurationOfReagent1Injection->text(),
                  text(e.txtShowDurationOfReagent1Injection));
            w.add(e.lblPostInjection1Measurement1Delay->text(),
                  text(e.txtShowPostInjection1Measurement1Delay));
            w.add(e.lblPostInjection1Measurement1DwellTime->text(),
                  text(e.txtShowPostInjection1Measurement1DwellTime));
            w.add(e.fraPostInjection1Measurement1ModeOfReporting->title(),
                  OptionCaption(e.optPostInjection1Measurement1ModeOfReporting(
                      e.updPostInjection1Measurement1ModeOfReporting->Value())));
            w.add(e.fraPostInjection1RateOfMeasurements->title(),
                  OptionCaption(e.optPostInjection1RateOfMeasurements(
                      e.updPostInjection1RateOfMeasurements->Value())));
        }
        w.flush();
        iWasOK = HeaderWritten;
        return;
    }

    const QString orientation = e.txtDataStorageOrientation->text();
    const bool plate = orientation == QLatin1String("D");
    // Any orientation other than D or H ends here with no cell written and iWasOK still at
    // HeaderEntry.
    if (!plate && orientation != QLatin1String("H"))
        return;
    HeaderWriter w(plate);
    // Where a phase's items begin: "D" in the two columns left of its block,
    // "H" further along the header row.
    const auto phaseStart = [plate](std::int16_t group) {
        // With D the captions stand three and the values two columns left of the block, from its
        // third row on, so the column next to the data stays free.
        return plate ? FirstData(group).Offset(2, -3) : FirstData(group).Offset(0, 99);
    };
    const auto in = [kind](std::initializer_list<int> kinds) {
        for (int k : kinds)
            if (k == kind)
                return true;
        return false;
    };

    iWasOK = RunOptions;
    const excel::Range first = FirstData(modExcel::ChooseFromProtocol);
    if (plate) {
        w.moveTo(first.Offset(0, 15));
    } else {
        // The run title goes in the caption row 99 columns right of the first data cell (97 + 2),
        // at once and not through the queue. The items start at column 100 (97 + 3), so the first
        // caption stands directly beside the title.
        const excel::Range start = first.Offset(0, 97);
        start.Offset(-1, 2).SetValue(sRun);
        w.moveTo(start.Offset(0, 3));
    }
    w.add(lblTest->text(), text(txtTest));
    w.add(lblOperator->text(), text(txtOperator));
    w.add(lblPlateNo->text(), text(txtPlateNo));
    w.add(lblNotes->text(), text(txtNotes));
    w.add(e.lblIncubationDelay->text(), text(e.txtShowIncubationDelay));
    w.add(e.lblNumberOfRuns->text(), text(e.txtShowNumberOfRuns));
    w.add(e.lblDelayBetweenRuns->text(), text(e.txtShowDelayBetweenRuns));
    if (in({2, 3, 4, 5}))
        w.add(e.fraChoiceOfSingleInjector->title(), e.lblChoiceOfSingleInjector->text());

    iWasOK = BeforeInjectionItems;
    // With H there is no move: these items follow the run options in the same row.
    if (plate)
        w.moveTo(first.Offset(2, -3));
    if (kind % 2 == 0) {
        w.add(e.lblPreInjectionMeasurement1DwellTime->text(), QStringLiteral("0"));
    } else {
        w.add(e.lblPreInjectionMeasurement1Delay->text(),
              text(e.txtShowPreInjectionMeasurement1Delay));
        w.add(e.lblPreInjectionMeasurement1DwellTime->text(),
              text(e.txtShowPreInjectionMeasurement1DwellTime));
        w.add(e.fraSensorsMakingPreInjectionMeasurement->title(),
              OptionCaption(e.optSensorsMakingPreInjectionMeasurement(
                  e.updSensorsMakingPreInjectionMeasurement->Value())));
    }
    if (kind == 1) {
        w.add(e.lblVolumeOfReagent1Injection->text(), QStringLiteral("0"));
        w.flush();
        iWasOK = HeaderWritten;
        return;
    }

    iWasOK = Injection1Items;
    // Kinds 5, 9 and 13 measure before and after injection 1, kind 11 before and after injection
    // 2, so their injection items move to the later block. The other kinds stay at the current
    // position and continue behind the items queued.
    if (in({5, 9, 13}))
        w.moveTo(phaseStart(modExcel::PostInjection1Group));
    else if (kind == 11)
        w.moveTo(phaseStart(modExcel::PostInjection2Group));
    // Kinds 6 to 11 put both injections into one item: delays 1.0 and 2.5 with the separator ;
    // become 1.0;2.5. Kinds 12 and 13 are left out, as their second injection gets items of its
    // own further down.
    const bool twoInjections = kind >= 6 && kind <= 11;
    const auto joined = [&sep, twoInjections](const QString& first, const QString& second) {
        return twoInjections ? first + sep + second : first;
    };
    w.add(e.lblPreInjection1Delay->text(),
          joined(text(e.txtShowPreInjection1Delay), text(e.txtShowPreInjection2Delay)));
    w.add(e.lblVolumeOfReagent1Injection->text(), joined(text(e.txtShowVolumeOfReagent1Injection),
                                                         text(e.txtShowVolumeOfReagent2Injection)));
    w.add(e.lblDurationOfReagent1Injection->text(),
          joined(text(e.txtShowDurationOfReagent1Injection),
                 text(e.txtShowDurationOfReagent2Injection)));

    iWasOK = AfterInjection1Items;
    // Nothing is measured after the injections of these kinds. The dwell time is 0 for one
    // injection (2, 3) and 0;0 for two (6, 7), with ; as the separator.
    if (in({2, 3, 6, 7})) {
        w.add(e.lblPostInjection1Measurement1DwellTime->text(),
              in({2, 3}) ? QStringLiteral("0") : QStringLiteral("0") + sep + QStringLiteral("0"));
        w.flush();
        iWasOK = HeaderWritten;
        return;
    }
    if (in({4, 5, 8, 9, 12, 13})) {
        w.add(e.lblPostInjection1Measurement1Delay->text(),
              text(e.txtShowPostInjection1Measurement1Delay));
        // Kinds 8 and 9 measure after injection 1 only: the second
        // injection's dwell time of 0 stands beside it.
        const QString dwell = text(e.txtShowPostInjection1Measurement1DwellTime);
        w.add(e.lblPostInjection1Measurement1DwellTime->text(),
              in({8, 9}) ? dwell + sep + QStringLiteral("0") : dwell);
        w.add(e.fraSensorsMakingPostInjection1Measurement->title(),
              OptionCaption(e.optSensorsMakingPostInjection1Measurement(
                  e.updSensorsMakingPostInjection1Measurement->Value())));
        if (in({4, 5, 8, 9})) {
            w.flush();
            iWasOK = HeaderWritten;
            return;
        }
        // Only kinds 12 and 13 get this far. Their second injection has a measured phase of its
        // own, so its items stand beside that block.
        iWasOK = Injection2Items;
        w.moveTo(phaseStart(modExcel::PostInjection2Group));
        w.add(e.lblPreInjection2Delay->text(), text(e.txtShowPreInjection2Delay));
        w.add(e.lblVolumeOfReagent2Injection->text(), text(e.txtShowVolumeOfReagent2Injection));
        w.add(e.lblDurationOfReagent2Injection->text(), text(e.txtShowDurationOfReagent2Injection));
    }

    iWasOK = AfterInjection2Items;
    // Kinds 10 and 11 come here straight from the injection items, having skipped the phase after
    // injection 1; their dwell time shows that as a leading 0, for example 0;1.0. Kinds 12 and 13
    // give the plain value.
    if (kind >= 10 && kind <= 13) {
        w.add(e.lblPostInjection2Measurement1Delay->text(),
              text(e.txtShowPostInjection2Measurement1Delay));
        const QString dwell = text(e.txtShowPostInjection2Measurement1DwellTime);
        w.add(e.lblPostInjection2Measurement1DwellTime->text(),
              in({10, 11}) ? QStringLiteral("0") + sep + dwell : dwell);
        w.add(e.fraSensorsMakingPostInjection2Measurement->title(),
              OptionCaption(e.optSensorsMakingPostInjection2Measurement(
                  e.updSensorsMakingPostInjection2Measurement->Value())));
    }
    w.flush();
    iWasOK = HeaderWritten;
}
