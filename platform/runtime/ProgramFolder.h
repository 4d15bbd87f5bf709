#pragma once

#include <QString>

namespace basic {

// The program folder (Basic's App.Path): where the executable, the float word
// library, the translations workbook, the templates and the firmware files
// live. Tests point it at a folder of their own.
QString AppPath();
void SetAppPath(const QString& folder);

// A path as workbooks and settings hold it: written on Windows with "\"
// between folders, or here with "/". Gives it with "/", as the file system
// here takes it. Turns no relative path into an absolute one.
QString PortablePath(const QString& path);

} // namespace basic
