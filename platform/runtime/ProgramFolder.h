#pragma once

#include <QString>

namespace basic {

// The program folder (Basic's App.Path): where the executable, the float word
// library, the translations workbook, the templates and the firmware files
// live. Tests point it at a folder of their own.
QString AppPath();
void SetAppPath(const QString& folder);

} // namespace basic
