/*
 * Joins the lower layers to the windows above them by storing lambdas in the call points those
 * layers offer. Install hands lambdas to the link, main window, office layer, firmware download,
 * measurement window and options editor, and EmptyCallPoints later reads the same call points back
 * and names those without a function. The lambdas ask for their window when they run, not when
 * Install runs, so no window pointer is kept here. State such as the connection and run flags
 * stays in modQlon and is read afresh at each call.
 */
#include "app/ProgramWiring.h"

#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modMain.h"
#include "link/LinkMenus.h"
#include "link/frmCommunicationSettings.h"
#include "link/modQlon.h"
#include "manufacturing/frmTestFullSystem.h"
#include "manufacturing/frmTestMainBoard.h"
#include "protocols/frmNewOptions.h"
#include "protocols/frmOpenWorkbook.h"
#include "protocols/frmProtocolCreationWizard.h"
#include "run/frmAdvancedUserOptions.h"
#include "run/frmLumiTerm.h"
#include "service/frmCalibrateReadHead.h"
#include "service/frmCalibrateXYPosition.h"
#include "service/frmCenterOpticsOverWell.h"
#include "service/frmDarknessAndAxisSteps.h"
#include "service/frmEditParameters.h"
#include "service/frmPulsePairResolution.h"
#include "service/frmStitchingRatio.h"

#include <functional>
#include <utility>

namespace ProgramWiring {
namespace {

// The main window's entries and the windows they open.
struct MenuEntryAction {
    // Latin-1 name under which frmMain knows the entry; Install passes it on as a QString.
    const char* entry;
    // A plain function pointer takes lambdas without captures only, so an action has to fetch its
    // window itself.
    void (*action)();
};
// The order of the rows has no meaning, because each one is handed over by name. Two rows with the
// same name would both be passed to SetMenuAction.
const MenuEntryAction MenuEntryActions[] = {
    // The start dialog's choices, once the protocol workbook is closed.
    {"mnuFileQuenby", [] { frmOpenWorkbook::Instance().cmdQuenby_Click(); }},
    {"mnuFileNew", [] { frmOpenWorkbook::Instance().cmdCreateNewProtocol_Click(); }},
    {"mnuFileOpen", [] { frmOpenWorkbook::Instance().cmdOpenOldWorkbook_Click(); }},
    {"mnuFileAdvanced", [] { frmOpenWorkbook::Instance().cmdAdvancedProtocols_Click(); }},
    {"mnuFileSaveCopyAs", [] { frmNewOptions::Instance().SaveCopyAs(); }},
    {"mnuFileClose", [] { frmOpenWorkbook::Showform(); }},
    {"mnuSettingsCommunications", [] { LinkMenus::mnuSettingsCommunications_Click(); }},
    {"mnuUtilitiesBeacon", [] { frmOpenWorkbook::Instance().cmdBeacon_Click(); }},
    {"mnuUtilitiesSave", [] { frmEditParameters::Save(); }},
    {"mnuUtilitiesRestore", [] { frmEditParameters::Restore(); }},
    {"mnuUtilitiesDownloadFirmware", [] { LinkMenus::mnuUtilitiesDownloadFirmware_Click(); }},
    {"mnuToolsAdvancedUserOptions", [] { frmAdvancedUserOptions::Instance().exec(); }},
    {"mnuToolsEditParameters", [] { frmEditParameters::Showform(); }},
    {"mnuToolsCalibrateAxesPositions", [] { frmCalibrateXYPosition::Showform(); }},
    {"mnuToolsTestMainBoard", [] { frmTestMainBoard::Showform(); }},
    {"mnuToolsCalibrateReadHead", [] { frmCalibrateReadHead::Showform(); }},
    {"mnuToolsDarknessAndAxisSteps", [] { frmDarknessAndAxisSteps::Showform(); }},
    {"mnuToolsPulsePairResolution", [] { frmPulsePairResolution::Showform(); }},
    {"mnuToolsRestoreAny", [] { frmEditParameters::RestoreAny(); }},
    {"mnuToolsStitchingRatio", [] { frmStitchingRatio::Showform(); }},
    {"mnuToolsCenterOpticsOverWell", [] { frmCenterOpticsOverWell::Showform(); }},
    {"mnuToolsTestFullSystem", [] { frmTestFullSystem::Showform(); }},
};

} // namespace

// The braced lists below fill their structures by position, so the lambdas have to stay in the
// order in which the members are declared. Some neighbours have the same shape, such as the two
// that report a download and a run, and swapping them would still compile. Each assignment
// replaces the whole structure.
void Install() {
    // The start procedure and an ending at once reach the link.
    modMain::Link = {
        [] {
            // The pump status goes together with the flag, so that none from an earlier connection
            // is left behind.
            modQlon::Connected = false;
            modQlon::PumpStatus.clear();
        },
        [] { modQlon::ForgetConnection(); },
    };

    // The main window's menus, its measurement window, the protocol workbook
    // it closes, the windows its shutdown unloads and the link it keeps alive
    // and leaves.
    for (const MenuEntryAction& entry : MenuEntryActions)
        frmMain::SetMenuAction(QString::fromLatin1(entry.entry), entry.action);
    // Ten lambdas, in the order in which EmptyCallPoints tests the members: the sixth, which
    // returns DownloadInProgress, belongs to the sixth name there.
    frmMain::SetHigherFloors({
        [] { return static_cast<QWidget*>(&frmLumiTerm::Instance()); },
        [] {
            // SaveProtocolAs is a call point of its own and may be empty. The test before the call
            // then gives false, which the main window receives as a save that was not done.
            const auto& saveAs = frmOpenWorkbook::Saving().SaveProtocolAs;
            return saveAs && saveAs();
        },
        [] {
            // The button is set first and the options editor unloaded after it; the editor is left
            // alone when it is not loaded.
            frmLumiTerm::Instance().cmdStartCancelConfigure(QStringLiteral("Disable"));
            if (frmNewOptions::IsLoaded())
                frmNewOptions::Unload();
        },
        [] {
            // The IsLoaded tests keep shutdown from asking for windows that are not there. The
            // protocol windows go before the measurement window because the options editor reaches
            // into frmLumiTerm through its own call points, so a call made while it closes still
            // finds that window.
            if (frmOpenWorkbook::IsLoaded())
                frmOpenWorkbook::Unload();
            if (frmProtocolCreationWizard::IsLoaded())
                frmProtocolCreationWizard::Unload();
            if (frmNewOptions::IsLoaded())
                frmNewOptions::Unload();
            if (frmLumiTerm::IsLoaded())
                frmLumiTerm::Unload();
            frmCommunicationSettings::Unload();
            if (frmAdvancedUserOptions::IsLoaded())
                frmAdvancedUserOptions::Unload();
        },
        [] {
            // While a run is in progress its button is left as it is. The IsLoaded test keeps
            // Instance() from being called merely to disable a button.
            if (!modQlon::RunInProgress && frmLumiTerm::IsLoaded())
                frmLumiTerm::Instance().cmdStartCancelConfigure(QStringLiteral("Disable"));
        },
        [] { return modQlon::DownloadInProgress; },
        [] { return modQlon::Connected && modQlon::RunInProgress; },
        [] { return modQlon::Goodbye(); },
        [] { return modQlon::KeepAlive(); },
        []() -> std::optional<LuminometerIdentity> {
            // Without a connection the values in modQlon describe no present instrument, so the
            // caller gets an empty optional instead of old numbers.
            if (!modQlon::Connected)
                return std::nullopt;
            // Filled by position: port, serial number, board revision, softlogic, firmware and
            // boot version.
            return LuminometerIdentity{MainWindow().comPort.CommPort(), modQlon::SerialNumber,
                                       modQlon::BoardRevision,          modQlon::SoftlogicVersion,
                                       modQlon::FirmwareVersion,        modQlon::BootVersion};
        },
    });

    // The office layer's data addresses come from the options editor's
    // pointer labels, its placement from the measurement window's rectangle.
    modExcel::OptionsEditor = {
        [](std::int16_t group) {
            // The label is read at each call, so the office layer gets the address that the editor
            // holds at that moment.
            frmNewOptions& editor = frmNewOptions::Instance();
            switch (group) {
            case modExcel::PreInjectionGroup:
                return editor.lblNextPreInjectionData1->text();
            case modExcel::PostInjection1Group:
                return editor.lblNextPostInjection1Data1->text();
            case modExcel::PostInjection2Group:
                return editor.lblNextPostInjection2Data1->text();
            default:
                // A group other than the three gives an empty text and no error, so the caller has
                // to expect one.
                return QString();
            }
        },
        [] { return frmNewOptions::Instance().txtDataStorageOrientation->text(); },
    };
    modExcel::MeasurementWindowOwnPlace = [] {
        const frmLumiTerm& window = frmLumiTerm::Instance();
        // geometry() is the whole screen, including space that panels or a task bar take up,
        // unlike availableGeometry().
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
            // The flag and the result pass through unchanged; nothing about the reconnect is
            // decided here.
            return frmLumiTerm::Instance().ConnectToAlderaAndShowPumpMaintenance(
                bLookForNewerFirmwareOrSoftlogic);
        },
    };

    // The measurement window shows the start dialog and the options editor,
    // and hands a protocol to the instrument.
    frmLumiTerm::SetProtocolWindows({
        [] { frmOpenWorkbook::Showform(); },
        [](const QString& reason) {
            frmNewOptions& editor = frmNewOptions::Instance();
            // The reason has to be set before Showform, which returns only after the editor is
            // closed; a tag set later would come too late for this showing.
            editor.SetTag(reason);
            // Shown modally; Start stays disabled unless the load enables it
            // for a complete, legal protocol.
            editor.Showform();
        },
        // The protocol on the instrument, from its preparation on.
        [] { frmLumiTerm::Instance().JustOneProtocol(); },
    });

    // The options editor configures the measurement window's buttons by what
    // it has loaded.
    frmNewOptions::SetMeasurementWindow({
        [](const QString& sMode) { frmLumiTerm::Instance().cmdStartCancelConfigure(sMode); },
        [] { frmLumiTerm::Instance().cmdOptions->setEnabled(true); },
    });
}

// Tests whether each call point holds a function without calling it, so it can run at any time and
// opens no window. A call point added to Install needs a line here as well, or it could stay empty
// unnoticed. The names come out in the order of the tests.
QStringList EmptyCallPoints() {
    QStringList empty;
    // Takes a bool and not the function itself, because the call points have different signatures.
    const auto look = [&empty](bool filled, const char* name) {
        if (!filled)
            empty << QString::fromLatin1(name);
    };
    look(bool(modMain::Link.StartUnconnected), "modMain::Link.StartUnconnected");
    look(bool(modMain::Link.ForgetConnection), "modMain::Link.ForgetConnection");
    // The main window is asked for its own entries without an action, so an entry that has no row
    // in the table above is reported too.
    for (const QString& entry : frmMain::MenuEntriesWithoutAction())
        empty << QStringLiteral("frmMain menu action ") + entry;
    const frmMain::HigherFloors& higher = frmMain::Higher();
    look(bool(higher.MeasurementWindow), "frmMain::Higher().MeasurementWindow");
    look(bool(higher.SaveProtocolAs), "frmMain::Higher().SaveProtocolAs");
    look(bool(higher.ProtocolWorkbookClosed), "frmMain::Higher().ProtocolWorkbookClosed");
    look(bool(higher.UnloadWindows), "frmMain::Higher().UnloadWindows");
    look(bool(higher.OfficeStoppedAnswering), "frmMain::Higher().OfficeStoppedAnswering");
    look(bool(higher.DownloadInProgress), "frmMain::Higher().DownloadInProgress");
    look(bool(higher.RunHoldsInstrument), "frmMain::Higher().RunHoldsInstrument");
    look(bool(higher.Goodbye), "frmMain::Higher().Goodbye");
    look(bool(higher.KeepAlive), "frmMain::Higher().KeepAlive");
    look(bool(higher.ConnectedInstrument), "frmMain::Higher().ConnectedInstrument");
    look(bool(modExcel::OptionsEditor.NextDataPointer), "modExcel::OptionsEditor.NextDataPointer");
    look(bool(modExcel::OptionsEditor.DataStorageOrientation),
         "modExcel::OptionsEditor.DataStorageOrientation");
    // This call point is the function itself, not a member of a structure.
    look(bool(modExcel::MeasurementWindowOwnPlace), "modExcel::MeasurementWindowOwnPlace");
    const auto& download = modQlon::MeasurementWindowSteps;
    look(bool(download.ShowPumpsUnknown), "modQlon::MeasurementWindowSteps.ShowPumpsUnknown");
    look(bool(download.ConnectToAlderaAndShowPumpMaintenance),
         "modQlon::MeasurementWindowSteps.ConnectToAlderaAndShowPumpMaintenance");
    const auto& buttons = frmNewOptions::MeasurementWindow();
    look(bool(buttons.cmdStartCancelConfigure),
         "frmNewOptions::MeasurementWindow().cmdStartCancelConfigure");
    look(bool(buttons.EnableOptions), "frmNewOptions::MeasurementWindow().EnableOptions");
    const auto& protocols = frmLumiTerm::Protocols();
    look(bool(protocols.ShowStartDialog), "frmLumiTerm::Protocols().ShowStartDialog");
    look(bool(protocols.ShowOptionsEditor), "frmLumiTerm::Protocols().ShowOptionsEditor");
    look(bool(protocols.JustOneProtocol), "frmLumiTerm::Protocols().JustOneProtocol");
    // An empty list means that all the call points tested above are filled.
    return empty;
}

} // namespace ProgramWiring
