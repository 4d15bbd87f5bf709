/*
 * Sends a connect request to the installed routine, or to the measurement window's own while none
 * is set; the routine lives in a function-local static, built on first use.
 */
#include "service/InstrumentConnection.h"

#include "run/frmLumiTerm.h"

namespace InstrumentConnection {
namespace {

Routine& installed() {
    static Routine routine;
    return routine;
}

} // namespace

void SetRoutine(Routine routine) {
    installed() = std::move(routine);
}

bool Connect(bool bLookForNewerFirmwareOrSoftlogic) {
    if (installed())
        return installed()(bLookForNewerFirmwareOrSoftlogic);
    return frmLumiTerm::Instance().ConnectToAlderaAndShowPumpMaintenance(
        bLookForNewerFirmwareOrSoftlogic);
}

} // namespace InstrumentConnection
