#include "app/ProgramWiring.h"

#include "core/modExcel.h"
#include "core/modMain.h"
#include "link/modQlon.h"
#include "protocols/frmNewOptions.h"
#include "run/frmLumiTerm.h"

namespace ProgramWiring {

void Install() {
    // The start procedure and an ending at once reach the link.
    modMain::Link = {
        [] {
            modQlon::Connected = false;
            modQlon::PumpStatus.clear();
        },
        [] { modQlon::ForgetConnection(); },
    };

    // The office layer's data addresses come from the options editor's
    // pointer labels, its placement from the measurement window's rectangle.
    modExcel::OptionsEditor = {
        [](std::int16_t group) {
            frmNewOptions& editor = frmNewOptions::Instance();
            switch (group) {
            case modExcel::PreInjectionGroup:
                return editor.lblNextPreInjectionData1->text();
            case modExcel::PostInjection1Group:
                return editor.lblNextPostInjection1Data1->text();
            case modExcel::PostInjection2Group:
                return editor.lblNextPostInjection2Data1->text();
            default:
                return QString();
            }
        },
        [] { return frmNewOptions::Instance().txtDataStorageOrientation->text(); },
    };
    modExcel::MeasurementWindowOwnPlace = [] {
        const frmLumiTerm& window = frmLumiTerm::Instance();
        const QSize screen = window.Screen()->geometry().size();
        return modExcel::MeasurementWindowPlace{static_cast<double>(window.WindowRect().bottom),
                                                static_cast<double>(screen.width()),
                                                static_cast<double>(screen.height())};
    };

    // A download reconnects and shows the pumps through the measurement
    // window.
    modQlon::MeasurementWindowSteps = {
        [] { frmLumiTerm::Instance().ShowPumpsUnknown(); },
        [](bool bLookForNewerFirmwareOrSoftlogic) {
            return frmLumiTerm::Instance().ConnectToAlderaAndShowPumpMaintenance(
                bLookForNewerFirmwareOrSoftlogic);
        },
    };

    // The options editor configures the measurement window's buttons by what
    // it has loaded.
    frmNewOptions::SetMeasurementWindow({
        [](const QString& sMode) { frmLumiTerm::Instance().cmdStartCancelConfigure(sMode); },
        [] { frmLumiTerm::Instance().cmdOptions->setEnabled(true); },
    });
}

QStringList EmptyCallPoints() {
    QStringList empty;
    const auto look = [&empty](bool filled, const char* name) {
        if (!filled)
            empty << QString::fromLatin1(name);
    };
    look(bool(modMain::Link.StartUnconnected), "modMain::Link.StartUnconnected");
    look(bool(modMain::Link.ForgetConnection), "modMain::Link.ForgetConnection");
    look(bool(modExcel::OptionsEditor.NextDataPointer), "modExcel::OptionsEditor.NextDataPointer");
    look(bool(modExcel::OptionsEditor.DataStorageOrientation),
         "modExcel::OptionsEditor.DataStorageOrientation");
    look(bool(modExcel::MeasurementWindowOwnPlace), "modExcel::MeasurementWindowOwnPlace");
    const auto& download = modQlon::MeasurementWindowSteps;
    look(bool(download.ShowPumpsUnknown), "modQlon::MeasurementWindowSteps.ShowPumpsUnknown");
    look(bool(download.ConnectToAlderaAndShowPumpMaintenance),
         "modQlon::MeasurementWindowSteps.ConnectToAlderaAndShowPumpMaintenance");
    const auto& buttons = frmNewOptions::MeasurementWindow();
    look(bool(buttons.cmdStartCancelConfigure),
         "frmNewOptions::MeasurementWindow().cmdStartCancelConfigure");
    look(bool(buttons.EnableOptions), "frmNewOptions::MeasurementWindow().EnableOptions");
    return empty;
}

} // namespace ProgramWiring
