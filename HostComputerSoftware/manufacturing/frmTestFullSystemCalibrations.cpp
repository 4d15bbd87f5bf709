// The final test's power cycles: after the first the dark and step-count
// test, after the second the axis calibration, the optics centring and the
// Beacon measurements, each through its service tool, and the checks of the
// logs and workbook they leave.

#include "manufacturing/frmTestFullSystem.h"

void frmTestFullSystem::ConnectCalibrationSteps() {}

void frmTestFullSystem::cmdFirstPowerCycling_Click() {}
void frmTestFullSystem::cmdPowerCycleTheInstrument_Click() {}

QString frmTestFullSystem::NextTabField(const QString& line, int& position) {
    (void)line;
    position = 0;
    return {};
}

bool frmTestFullSystem::CheckBeaconLog(const QString& testName) {
    (void)testName;
    return false;
}
