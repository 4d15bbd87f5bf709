/*
 * Shortens member paths against a workbook's folder and expands them again. RelativeToFolder
 * splits both paths into parts and compares those, while ResolveMemberPath works on the text,
 * putting the folder or its parent in place of the leading dots. Both expect the folder as
 * WorkbookFolder gives it, without a trailing separator, and neither looks at the disk.
 */
#include "protocols/ProtocolPaths.h"

#include <QDir>

namespace ProtocolPaths {
namespace {

bool isSeparator(QChar c) {
    return c == u'\\' || c == u'/';
}

qsizetype lastSeparator(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i)
        if (isSeparator(path.at(i)))
            return i;
    return -1;
}

// Whether `path` begins with all the parts of `folder` and has more.
bool inside(const QStringList& path, const QStringList& folder) {
    // The size test also keeps path.at(i) in range in the loop below.
    if (folder.isEmpty() || path.size() <= folder.size())
        return false;
    for (qsizetype i = 0; i < folder.size(); ++i)
        if (path.at(i) != folder.at(i))
            return false;
    return true;
}

QString rest(const QStringList& path, qsizetype from) {
    return QStringLiteral("\\") + path.mid(from).join(u'\\');
}

} // namespace

QString WorkbookFolder(const QString& workbookPath, const QString& workbookName) {
    if (!workbookName.isEmpty()) {
        const qsizetype at = workbookPath.indexOf(workbookName, 0, Qt::CaseInsensitive);
        // The match must start right after a separator: in D:\Set\Assay.xls the name is found at 7
        // and the result is D:\Set.
        if (at > 0 && isSeparator(workbookPath.at(at - 1)))
            return workbookPath.left(at - 1);
    }
    const qsizetype last = lastSeparator(workbookPath);
    return last < 0 ? QString() : workbookPath.left(last);
}

QStringList PathParts(const QString& path) {
    QStringList parts;
    QString part;
    for (const QChar c : path) {
        if (isSeparator(c)) {
            parts << part;
            part.clear();
        } else {
            part += c;
        }
    }
    parts << part;
    return parts;
}

QString RelativeToFolder(const QString& path, const QString& folder) {
    if (folder.isEmpty())
        return path;
    const QStringList pathParts = PathParts(path);
    const QStringList folderParts = PathParts(folder);
    if (inside(pathParts, folderParts))
        return QStringLiteral(".") + rest(pathParts, folderParts.size());
    // The parent: the folder without its last part; a folder of one part has
    // none.
    if (folderParts.size() < 2)
        return path;
    // With folder C:\P\Set, the path C:\P\Other\x.xls begins with the parent's parts C: and P,
    // giving ..\Other\x.xls.
    const QStringList parentParts = folderParts.mid(0, folderParts.size() - 1);
    if (inside(pathParts, parentParts))
        return QStringLiteral("..") + rest(pathParts, parentParts.size());
    return path;
}

QString ResolveMemberPath(const QString& memberPath, const QString& folder) {
    if (memberPath.isEmpty())
        return memberPath;
    // Backslashes are replaced explicitly because fromNativeSeparators leaves them alone on
    // platforms other than Windows.
    auto native = [](QString path) {
        return QDir::fromNativeSeparators(path.replace(u'\\', u'/'));
    };
    if (memberPath.size() > 2 && memberPath.startsWith(QLatin1String("..")) &&
        isSeparator(memberPath.at(2))) {
        const qsizetype last = lastSeparator(folder);
        const QString parent = last < 0 ? QString() : folder.left(last);
        // Dropping only the two dots keeps the separator that joins the rest to the parent.
        return native(parent + memberPath.mid(2));
    }
    if (memberPath.size() > 1 && memberPath.startsWith(u'.') && isSeparator(memberPath.at(1)))
        return native(folder + memberPath.mid(1));
    return native(memberPath);
}

} // namespace ProtocolPaths
