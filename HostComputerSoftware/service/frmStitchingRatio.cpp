/*
 * Divides row D's mean count, corrected for the dead time, by its mean dark-subtracted current and
 * stores the quotient in the instrument. AppendOwnEntries adds row B's entries to the recipe
 * association, and Conclude evaluates the readings. Conclude depends on the parameter that
 * frmPulsePairResolution writes, so that value has to be in the instrument beforehand. The
 * corrected counts replace the raw ones in the shared readings, from which the log tables are made
 * afterwards.
 */
#include "service/frmStitchingRatio.h"

#include "core/FloatWord.h"
#include "link/ParameterTable.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "service/frmEditParameters.h"

#include <QPointer>
#include <cmath>

using namespace ServiceMeasurement;

namespace {

QPointer<frmStitchingRatio>& theWindow() {
    static QPointer<frmStitchingRatio> window;
    return window;
}

} // namespace

frmStitchingRatio::frmStitchingRatio()
    : BeaconMeasurement(
          QStringLiteral("frmStitchingRatio"), QStringLiteral("Determine Stitching Ratio"),
          QStringLiteral("StitchingRatio"), QStringLiteral("Stitching ratio failed")) {
    lblMeasurementsInProgress.setObjectName(QStringLiteral("lblMeasurementsAreUnderway"));
}

frmStitchingRatio* frmStitchingRatio::Current() {
    return theWindow().data();
}

void frmStitchingRatio::Showform() {
    if (InstrumentBusyWithRun())
        return;
    auto* window = new frmStitchingRatio;
    theWindow() = window;
    ShowModal(window);
}

// Row B: its dark current and, in column 2, dark-recipe currents.
QString frmStitchingRatio::AppendOwnEntries(int& checkpoint) {
    // A failure of the first entry returns before the second is sent; the checkpoint tells the two
    // apart. The reply text itself is not used.
    QString reply;
    checkpoint = 90;
    QString failure = modK731::AppendToAssociation(QStringLiteral("B0DarkCurrent; "), reply);
    if (!failure.isEmpty())
        return failure;
    checkpoint = 92;
    return modK731::AppendToAssociation(QStringLiteral("B2DarkCurrent; "), reply);
}

QString frmStitchingRatio::Conclude(int& checkpoint, bool& failureLogged) {
    checkpoint = 110;
    std::int32_t word = 0;
    QString failure = modQlon::ReadParameter(PARAMETER_PULSE_PAIR_RESOLUTION, word);
    if (!failure.isEmpty()) {
        LogFile.printLine(QStringLiteral("While attempting to read PPR, got error message: ") +
                          failure);
        // Tells the caller that the log already holds this failure.
        failureLogged = true;
        return failure;
    }
    // The word is a float's bit pattern and may therefore decode to infinity or NaN, which would
    // spoil every corrected count.
    const float tau = FloatWord::ConvertUlToF(word);
    if (!std::isfinite(tau))
        return QStringLiteral("The pulse-pair resolution (parameter 19) is not a number.");
    failure = SubtractDarkAndComputeCurrents();
    if (!failure.isEmpty())
        return failure;
    // Counts compensated for the dead time: x / (1 - tau x).
    for (const int row : {RowB, RowD, RowF}) {
        std::vector<float> compensated;
        for (std::int32_t& x : CountReadings[row][2]) {
            if (x < 0)
                continue;
            // With tau = 2e-8 a count of 10,000,000 gives 0.8 and is corrected to 12,500,000. At
            // 50,000,000 the denominator reaches 0, and from there on no correction exists, so the
            // whole evaluation stops.
            const float denominator = 1 - tau * static_cast<float>(x);
            if (!(denominator > 0))
                return QStringLiteral("The pulse-pair resolution (parameter 19) cannot compensate "
                                      "the count ") +
                       QString::number(x) + QStringLiteral(" of row ") + RowLetter(row) +
                       QStringLiteral(".");
            const float corrected = static_cast<float>(x) / denominator;
            compensated.push_back(corrected);
            // x refers to the stored reading, so this overwrites the raw count with the rounded
            // corrected one, while the mean uses the unrounded value. A second pass over the same
            // readings would correct them twice.
            x = basic::CLng(corrected);
        }
        MeanAndDeviation(compensated, Statistics[row].meanCounts, Statistics[row].deviationCounts);
    }
    // Has to follow the loop, which sets the count means anew, and precede the division by row D's
    // mean current.
    failure = ZeroMeanCheck({RowF, RowD, RowB}, {RowF, RowD});
    if (!failure.isEmpty())
        return failure;
    checkpoint = 120;
    StitchingRatio = Statistics[RowD].meanCounts / Statistics[RowD].meanCurrent;
    // Dark subtraction can leave a negative current, and with it a negative ratio; that is refused
    // here before anything is written.
    if (!std::isfinite(StitchingRatio) || StitchingRatio <= 0)
        return QStringLiteral("The Beacon's readings give no stitching ratio: ") +
               GeneralNumber(StitchingRatio);
    // The stored record is read first because only element 0 is replaced; the other elements
    // handed to the write are those just read.
    modK731::RecordParameter record{};
    failure = modK731::ReadRecordParameter(PARAMETER_STITCHING_RATIO, record);
    if (!failure.isEmpty())
        return failure;
    checkpoint = 130;
    record[0] = FloatWord::ConvertFToUl(StitchingRatio);
    failure = modK731::WriteStampedRecordParameter(PARAMETER_STITCHING_RATIO, record);
    if (!failure.isEmpty())
        return failure;
    checkpoint = 140;
    // The log lines are made only after the write has succeeded, so a logged ratio is one the
    // write reported no failure for.
    QStringList lines;
    lines << QStringLiteral("Stitching Ratio, counts/current: ") + GeneralNumber(StitchingRatio);
    lines << QStringLiteral("Most lighted well measurements repeat the recipe: ") + LitRecipe;
    lines << QStringLiteral("Dark current measurements for each row repeat the recipe: ") +
                 DarkRecipe;
    lines << QStringLiteral(
        "Tabulated currents have dark current subtracted; counts are compensated for PPR.");
    lines << CurrentsTable({RowF, RowD, RowB});
    lines << QStringLiteral(" ");
    lines << CountsTable({RowF, RowD});
    for (const QString& line : lines)
        LogFile.printLine(line);
    return {};
}
