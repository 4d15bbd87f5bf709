// The final test's photointerrupter steps: the lid, then the tray and head
// sequences, ending with the step-count presets and the goodbye before the
// first power cycle.

#include "manufacturing/frmTestFullSystem.h"

void frmTestFullSystem::ConnectInterrupterSteps() {}

void frmTestFullSystem::cmdStartVerifyLidPhotointerrupter_Click() {}
void frmTestFullSystem::cmdDoneVerifyLidPhotointerrupter_Click() {}
void frmTestFullSystem::cmdDoneVerifyTrayPhotointerrupters_Click() {}
void frmTestFullSystem::cmdDoneVerifyHeadPhotointerrupters_Click() {}

bool frmTestFullSystem::RecordInterrupterSequence(QString& sequence) {
    sequence.clear();
    return false;
}

void frmTestFullSystem::cmdStartVerifyTrayPhotointerrupters_Click() {}
void frmTestFullSystem::cmdStartVerifyHeadPhotointerrupters_Click() {}
