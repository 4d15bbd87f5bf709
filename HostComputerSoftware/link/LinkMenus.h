#pragma once

// The main window's menu entries that belong to the link: the choice of the
// instrument's port and the download of new firmware. The main window's
// menus call these.

namespace LinkMenus {

// Settings > Communications: the port dialog; a port chosen with OK becomes
// the main window's port, is logged and stored in the registry value
// "COM port".
void mnuSettingsCommunications_Click();

// Utilities > Download New Firmware: reopens the main window's port and
// shows the download dialog. Does nothing while a download runs.
void mnuUtilitiesDownloadFirmware_Click();

} // namespace LinkMenus
