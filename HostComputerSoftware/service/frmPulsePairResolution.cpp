/*
 * Finds the dead time at which the counts of rows D and F, corrected for it, stand in the same
 * ratio as their currents, and writes it to the instrument. Showform opens the window unless a run
 * is in progress. Conclude works on the readings kept by the base class: dark subtraction and
 * means come first, then Resolution's bisection, the parameter write and finally the log lines. A
 * non-empty error text from a step ends the sequence there.
 */
#include "service/frmPulsePairResolution.h"

#include "core/FloatWord.h"
#include "link/ParameterTable.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "service/frmEditParameters.h"

#include <QPointer>
#include <cmath>

namespace {

// QPointer turns null by itself when the window is destroyed, so Current() then yields null and
// not a dangling pointer.
QPointer<frmPulsePairResolution>& theWindow() {
    static QPointer<frmPulsePairResolution> window;
    return window;
}

} // namespace

frmPulsePairResolution::frmPulsePairResolution()
    : BeaconMeasurement(QStringLiteral("frmPulsePairResolution"),
                        QStringLiteral("Determine Pulse Pair Resolution (PPR)"),
                        QStringLiteral("PulsePairResolution"),
                        QStringLiteral("Pulse-pair resolution failed")) {
    lblMeasurementsInProgress.setObjectName(QStringLiteral("lblMeasurementsHaveStarted"));
}

frmPulsePairResolution* frmPulsePairResolution::Current() {
    return theWindow().data();
}

void frmPulsePairResolution::Showform() {
    if (InstrumentBusyWithRun())
        return;
    auto* window = new frmPulsePairResolution;
    // Set before the window is shown, so that Current() finds it from then on.
    theWindow() = window;
    ShowModal(window);
}

QString frmPulsePairResolution::AppendOwnEntries(int&) {
    return {};
}

float frmPulsePairResolution::Resolution(float meanCountsD, float meanCurrentD, float meanCountsF,
                                         float meanCurrentF, QString& failure) {
    // Means are rounded to whole counts first, so a mean of 0.4 becomes 0 and takes the failure
    // return below.
    const auto Na = static_cast<float>(basic::CLng(meanCountsD));
    const float Ia = meanCurrentD;
    const auto Nb = static_cast<float>(basic::CLng(meanCountsF));
    const float Ib = meanCurrentF;
    if (Na == 0 || Ib == 0) {
        failure = QStringLiteral("The Beacon's readings give no pulse-pair resolution: the mean "
                                 "counts of row D or the mean current of row F are 0.");
        return 0;
    }
    // Equal corrected counts per current, Na / (1 - Na t) / Ia = Nb / (1 - Nb t) / Ib, rearranges
    // to (1 - Nb t) / (1 - Na t) = R. With Na = 10,000,000, Nb = 5,000,000 and Ia / Ib = 2.25, R
    // is 1.125, which t = 2e-8 meets: 0.9 / 0.8.
    const float R = (Nb / Na) * (Ia / Ib);
    float lo = 1e-8f;
    float hi = 5e-8f;
    float mid = lo;
    // Single precision halves the interval to below 1e-12 s well within this.
    for (int i = 0; i < 200; ++i) {
        mid = (lo + hi) / 2;
        const float denominator = 1 - Na * mid;
        if (denominator == 0) {
            failure = QStringLiteral(
                "The Beacon's counts give no pulse-pair resolution (division by 0).");
            return 0;
        }
        const float f = (1 - Nb * mid) / denominator;
        // The quotient grows with mid while Na exceeds Nb and Na * mid is below 1, so a value up
        // to R raises the lower end. In the example the first mid, 3e-8, gives 0.85 / 0.7, about
        // 1.214, and hi comes down to 3e-8.
        if (f <= R)
            lo = mid;
        else
            hi = mid;
        if (static_cast<float>(hi - lo) < 1e-12f || f == R)
            break;
    }
    return mid;
}

QString frmPulsePairResolution::Conclude(int& checkpoint, bool&) {
    checkpoint = 110;
    QString failure = SubtractDarkAndComputeCurrents();
    if (!failure.isEmpty())
        return failure;
    // Negative readings are left out of the means; the others enter uncorrected, since the
    // correction is what is being determined.
    for (const int row : {RowB, RowD, RowF}) {
        std::vector<float> valid;
        for (const std::int32_t x : CountReadings[row][2])
            if (x >= 0)
                valid.push_back(static_cast<float>(x));
        MeanAndDeviation(valid, Statistics[row].meanCounts, Statistics[row].deviationCounts);
    }
    failure = ZeroMeanCheck({RowF, RowD}, {RowF, RowD});
    if (!failure.isEmpty())
        return failure;
    PulsePairResolution =
        Resolution(Statistics[RowD].meanCounts, Statistics[RowD].meanCurrent,
                   Statistics[RowF].meanCounts, Statistics[RowF].meanCurrent, failure);
    if (!failure.isEmpty())
        return failure;
    // The float travels as its 32-bit pattern; frmStitchingRatio turns the word back with
    // ConvertUlToF. A failed write returns before any result line is logged.
    failure = modQlon::WriteParameter(PARAMETER_PULSE_PAIR_RESOLUTION,
                                      FloatWord::ConvertFToUl(PulsePairResolution));
    if (!failure.isEmpty())
        return failure;
    checkpoint = 120;
    QStringList lines;
    lines << QStringLiteral("Pulse Pair Resolution, seconds: ") +
                 GeneralNumber(PulsePairResolution);
    lines << QStringLiteral("Lighted well measurements repeat the recipe: ") + LitRecipe;
    lines << QStringLiteral("Dark current measurements for each row repeat the recipe: ") +
                 DarkRecipe;
    lines << QStringLiteral(
        "Tabulated currents have dark current subtracted; counts are raw values.");
    lines << CurrentsTable({RowF, RowD});
    lines << QStringLiteral(" ");
    lines << CountsTable({RowF, RowD});
    for (const QString& line : lines)
        LogFile.printLine(line);
    return {};
}
