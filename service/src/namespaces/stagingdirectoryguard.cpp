#include "stagingdirectoryguard.h"

#include "global.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {
// Directories whose contents would take the host or the agent with them.
const QStringList kProtectedDirectories = {
    "/",     "/bin",  "/boot", "/dev", "/etc",        "/home",            "/lib",
    "/lib64", "/opt", "/opt/tamsel", "/opt/tamsel/bin", "/opt/tamsel/data", "/opt/tamsel/vital",
    "/proc", "/root", "/sbin", "/sys", "/tmp",        "/usr",             "/var",
    "/vmfs"};
// Trees that are never a place of the agent's own, however deep.
const QStringList kProtectedTrees = {"/dev", "/proc", "/sys", "/opt/tamsel/bin", "/opt/tamsel/vital"};

bool isProtected(const QString &canonical)
{
    if (kProtectedDirectories.contains(canonical))
        return true;
    for (const QString &tree : kProtectedTrees)
        if (canonical.startsWith(tree + "/"))
            return true;
    return false;
}

// The part of path that exists, by its canonical name; empty when even "/" is missing.
QString existingAncestor(const QString &path)
{
    QString ancestor = path;
    while (!QFileInfo::exists(ancestor) && ancestor != "/")
        ancestor = QFileInfo(ancestor).path();
    return ancestor;
}
} // namespace

QString stagingDirectoryRefusal(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isAbsolute())
        return "is not an absolute path";
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !info.isDir())
        return "is not a directory";
    if (canonical != QDir::cleanPath(path))
        return "is reached through a link";
    if (isProtected(canonical))
        return "is a system or agent directory";
    if (info.ownerId() != 0)
        return "is not owned by root";
    if (info.permissions() & (QFile::WriteGroup | QFile::WriteOther))
        return "is writable by group or others";
    return QString();
}

QString createStagingDirectory(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (!QFileInfo(path).isAbsolute())
        return "is not an absolute path";
    const QString ancestor = existingAncestor(clean);
    if (QFileInfo(ancestor).canonicalFilePath() != ancestor)
        return "is reached through a link";
    if (isProtected(clean))
        return "is a system or agent directory";
    QDir dir(clean);
    QString relative = clean;
    if (!CGlobal::makePath(dir, relative))
        return "could not be created";
    if (!QFile::setPermissions(clean, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return "could not be restricted to its owner";
    return stagingDirectoryRefusal(clean);
}
