/*
 * Handles two menu actions that both work on the main window's serial port, and neither acts while
 * a download is in progress. The port choice runs a dialog, applies the accepted number to the
 * port and then saves it in the registry. The firmware action closes the port, reopens it with
 * fixed settings and shows the download dialog only if that succeeded. Port errors end in a
 * message box and do not leave these handlers.
 */
#include "link/LinkMenus.h"

#include "core/RegistryStore.h"
#include "core/frmMain.h"
#include "core/modLog.h"
#include "core/modRegistry.h"
#include "core/modXlate.h"
#include "link/frmCommunicationSettings.h"
#include "link/frmDownloadNew.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "serial/SerialLine.h"
#include "ui/MsgBox.h"

#include <QVariant>

namespace LinkMenus {
namespace {

// A text of the main window's block.
QString mainWindowText(const QString& key) {
    // Each lookup opens and ends the block itself, so callers can ask for one text at a time
    // without keeping a block selected.
    modXlate::SelectBlock(QStringLiteral("frmMain"));
    modXlate::InitializeBlock();
    QString text;
    modXlate::GetText(key, text);
    modXlate::EndBlock();
    return text;
}

} // namespace

void mnuSettingsCommunications_Click() {
    if (modQlon::DownloadInProgress)
        return;
    frmCommunicationSettings& dialog = frmCommunicationSettings::Instance();
    dialog.exec();
    // The dialog's Tag, not the result of exec, tells whether the choice was accepted; with any
    // other Tag the port and registry stay as they were.
    if (dialog.Tag() != QLatin1String("True"))
        return;
    serial::CommControl& port = MainWindow().comPort;
    try {
        port.SetCommPort(dialog.comPort());
        modLog::LogEntry(QStringLiteral("COM port set to") + basic::Str(port.CommPort()));
        // Saved only after the port has taken the number, so a number that SetCommPort rejects
        // with an exception is never stored. If saving fails, the port keeps the new number and
        // the user is told that it was not saved.
        if (!modRegistry::SetValueUnderKey(registry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath,
                                           QStringLiteral("COM port"),
                                           QVariant(static_cast<int>(port.CommPort())))) {
            modLog::LogError(
                QStringLiteral("Cannot save COM port setting under HKEY_LOCAL_MACHINE\\") +
                modXlate::RegistryKeyPath);
            ui::MsgBox(mainWindowText(QStringLiteral("sNoSaveComPort")), ui::vbOKOnly,
                       mainWindowText(QStringLiteral("sError")));
        }
    } catch (const serial::PortError& error) {
        ui::MsgBox(error.Description(), ui::vbOKOnly, QStringLiteral("Connection failed"));
    } catch (const basic::OverflowError& error) {
        ui::MsgBox(QString::fromLocal8Bit(error.what()), ui::vbOKOnly,
                   QStringLiteral("Connection failed"));
    }
}

void mnuUtilitiesDownloadFirmware_Click() {
    if (modQlon::DownloadInProgress)
        return;
    serial::CommControl& port = MainWindow().comPort;
    try {
        // The port is closed first so that the settings below are applied to a closed port and the
        // later open starts afresh.
        port.SetPortOpen(false);
    } catch (const serial::PortError&) {
        // Closing a port that is already gone: nothing to do.
    }
    try {
        // 9600 baud, no parity, eight data bits and one stop bit.
        port.SetSettings(QStringLiteral("9600,n,8,1"));
        port.SetInputMode(serial::InputMode::Text);
        port.SetInputLen(0);
        port.SetPortOpen(true);
    } catch (const serial::PortError& error) {
        // Without the port no download can begin: say why and stop here. The
        // connection is over (keep-alive stopped, per-instrument files
        // closed), so no keep-alive error follows on the closed port.
        modQlon::ForgetConnection();
        modQlon::LoadLinkTexts();
        ui::MsgBox(modQlon::sComPortNumber + basic::Str(port.CommPort()) + QStringLiteral("\r\n") +
                       error.Description(),
                   ui::vbExclamation, modQlon::sCannotAccessComPort);
        return;
    }
    // Reached only with the port open; exec keeps this handler, and with it the dialog object,
    // alive until the dialog closes.
    frmDownloadNew dialog(&MainWindow());
    dialog.exec();
}

} // namespace LinkMenus
