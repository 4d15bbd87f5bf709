#pragma once

// Pulse-pair resolution: the photomultiplier's dead time, found from the
// counts and currents of the Beacon's wells D2 and F2, stored in parameter
// 19 and recorded in the test log "PulsePairResolution".

#include "service/BeaconMeasurement.h"

class frmPulsePairResolution : public BeaconMeasurement {
    Q_OBJECT
public:
    static void Showform();
    static frmPulsePairResolution* Current();

    // The dead time in seconds that makes F's counts over D's proportional
    // to their currents; 0 with the error text set when the readings give
    // none (a count mean of 0, a current of 0, a zero denominator).
    static float Resolution(float meanCountsD, float meanCurrentD, float meanCountsF,
                            float meanCurrentF, QString& failure);
    float PulsePairResolution = 0;

protected:
    QString AppendOwnEntries(int& checkpoint) override;
    QString Conclude(int& checkpoint, bool& failureLogged) override;

private:
    frmPulsePairResolution();
};
