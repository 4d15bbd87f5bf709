// The final test's last steps: the microplate presence check, the empty
// tray, the serial number with the final parameters, and the pass.

#include "manufacturing/frmTestFullSystem.h"

void frmTestFullSystem::ConnectSerialNumberSteps() {}

QString frmTestFullSystem::DetectMicroplatePresence(QString& letter) {
    letter.clear();
    return QStringLiteral("The presence check is not available.");
}

void frmTestFullSystem::cmdVerifyBigMicroplateFitsTray_Click() {}
void frmTestFullSystem::cmdAssignSerialNumber_Click() {}
void frmTestFullSystem::cmdTestSuccess_Click() {}
