#pragma once

// Member paths of a super-protocol. A member is listed by its absolute path,
// or relative to the super-protocol workbook's folder: ".\" and the rest of
// a path inside that folder, or "..\" and the rest of a path inside the
// folder's parent. The list keeps the relative forms with backslashes, as
// the workbooks store them; reading accepts either separator.
//
// Nothing here changes the process's current folder: relative forms are
// resolved against the folder they are relative to, by the options editor's
// load and by the run alike.

#include <QString>
#include <QStringList>

namespace ProtocolPaths {

// The folder of a workbook: its full path up to, not including, the
// separator before its file name (the name found without regard to case).
// Without the name in the path: the path up to its last separator; empty
// when there is none.
QString WorkbookFolder(const QString& workbookPath, const QString& workbookName);

// The parts of a path between its separators ("\" or "/"); a leading
// separator gives an empty first part, so that absolute and relative paths
// never match each other.
QStringList PathParts(const QString& path);

// The member path as the list shows it: ".\" + the rest when the path lies
// inside `folder`, "..\" + the rest when it lies inside the folder's parent,
// otherwise unchanged. Folders are compared by whole path parts, so a folder
// whose name merely begins with the folder's name is not inside it. The rest
// is joined with backslashes.
QString RelativeToFolder(const QString& path, const QString& folder);

// The file a member path names: ".\" and "..\" (either separator) resolved
// against `folder` and its parent, every separator made the platform's; any
// other path with its separators made the platform's. An empty path stays
// empty.
QString ResolveMemberPath(const QString& memberPath, const QString& folder);

} // namespace ProtocolPaths
