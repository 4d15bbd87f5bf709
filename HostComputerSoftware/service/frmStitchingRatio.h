#pragma once

// Stitching ratio: counts per unit of photomultiplier current, from the
// Beacon's well D2 with its counts compensated by the pulse-pair resolution
// of parameter 19; stored in record parameter 21 and recorded in the test
// log "StitchingRatio".

#include "service/BeaconMeasurement.h"

class frmStitchingRatio : public BeaconMeasurement {
    Q_OBJECT
public:
    static void Showform();
    static frmStitchingRatio* Current();
    float StitchingRatio = 0;

protected:
    QString AppendOwnEntries(int& checkpoint) override;
    QString Conclude(int& checkpoint, bool& failureLogged) override;

private:
    frmStitchingRatio();
};
