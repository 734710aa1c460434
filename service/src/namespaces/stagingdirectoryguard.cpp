#include "stagingdirectoryguard.h"

#include "global.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Directories that are never emptied, nor is any directory holding one: the agent's own, the
// datastores, and the roots of the places where staging directories are made.
const QStringList kKeptDirectories = {"/opt/tamsel/bin",   "/opt/tamsel/data", "/opt/tamsel/vital",
                                      "/opt/tamsel/tmp",   "/usr/local/tamsel", "/vmfs/volumes",
                                      "/tmp",              "/scratch",         "/var/tmp"};
// Trees of the host and the agent: nothing inside them is a staging directory. /run is where
// /var/run leads.
const QStringList kProtectedTrees = {"/bin",      "/boot",    "/bootbank",        "/altbootbank",      "/dev",
                                     "/etc",      "/lib",     "/lib64",           "/proc",             "/sbin",
                                     "/sys",      "/usr",     "/var/lib",         "/var/log",          "/var/run",
                                     "/run",      "/opt/tamsel/bin", "/opt/tamsel/data", "/opt/tamsel/vital",
                                     "/usr/local/tamsel"};
const QString kDatastores = QStringLiteral("/vmfs/volumes/");
const mode_t kOwnerOnly = 0700;

bool isSameOrBelow(const QString &path, const QString &directory)
{
    return path == directory || path.startsWith(directory + '/');
}

bool isProtected(const QString &canonical)
{
    if (canonical == "/")
        return true;
    for (const QStringList *list : {&kKeptDirectories, &kProtectedTrees})
        for (const QString &directory : *list)
            if (isSameOrBelow(directory, canonical))
                return true;
    for (const QString &tree : kProtectedTrees)
        if (isSameOrBelow(canonical, tree))
            return true;
    // A datastore root: /vmfs/volumes/NAME.
    return canonical.startsWith(kDatastores) && !canonical.mid(kDatastores.size()).contains('/');
}

// The part of path that exists; "/" at the latest.
QString existingAncestor(const QString &path)
{
    QString ancestor = path;
    while (!QFileInfo::exists(ancestor) && ancestor != "/")
        ancestor = QFileInfo(ancestor).path();
    return ancestor;
}

// The directory at an absolute path opened without following any link on the way; -1 when one is.
int openWithoutLinks(const QString &path)
{
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QString &name : path.split('/', Qt::SkipEmptyParts)) {
        if (fd < 0)
            break;
        const int next = ::openat(fd, QFile::encodeName(name).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Removes everything inside the open directory; links are removed, never followed. Closes fd.
bool removeContents(int fd)
{
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool removed = true;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            removed = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const int child = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            removed = child >= 0 && removeContents(child) && ::unlinkat(fd, name.constData(), AT_REMOVEDIR) == 0
                      && removed;
        } else {
            removed = ::unlinkat(fd, name.constData(), 0) == 0 && removed;
        }
    }
    ::closedir(dir);
    return removed;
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
    if (isProtected(canonical))
        return "is a system or agent directory";
    const QFileInfo target(canonical);
    if (target.ownerId() != 0)
        return "is not owned by root";
    if (target.permissions() & (QFile::WriteGroup | QFile::WriteOther))
        return "is writable by group or others";
    return QString();
}

QString resolvedStagingPath(const QString &path)
{
    if (!QFileInfo(path).isAbsolute())
        return QString();
    const QString clean = QDir::cleanPath(path);
    const QString ancestor = existingAncestor(clean);
    const QString canonicalAncestor = QFileInfo(ancestor).canonicalFilePath();
    if (canonicalAncestor.isEmpty())
        return QString();
    return QDir::cleanPath(canonicalAncestor + '/' + clean.mid(ancestor.size()));
}

QString createStagingDirectory(const QString &path)
{
    if (!QFileInfo(path).isAbsolute())
        return "is not an absolute path";
    // What is created lies where the links of the existing part lead.
    const QString target = resolvedStagingPath(path);
    if (target.isEmpty() || !QFileInfo(existingAncestor(target)).isDir())
        return "is not a directory";
    if (isProtected(target))
        return "is a system or agent directory";
    QDir dir(target);
    QString relative = target;
    if (!CGlobal::makePath(dir, relative))
        return "could not be created";
    if (!QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return "could not be restricted to its owner";
    return stagingDirectoryRefusal(target);
}

QString prepareStagingDirectory(const QString &path)
{
    return QFileInfo::exists(path) ? stagingDirectoryRefusal(path) : createStagingDirectory(path);
}

bool emptyStagingDirectory(const QString &path)
{
    // Judged again where the links lead now; from there on no link is followed.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !stagingDirectoryRefusal(canonical).isEmpty())
        return false;
    const int fd = openWithoutLinks(canonical);
    if (fd < 0)
        return false;
    // The directory as opened, not the name checked before: still root's and nobody else's.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0
        || ::fchmod(fd, kOwnerOnly) != 0) {
        ::close(fd);
        return false;
    }
    return removeContents(fd);
}

bool removeStagingDirectory(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return emptyStagingDirectory(canonical) && QDir().rmdir(canonical);
}

PreviousStagingDirectory removePreviousStagingDirectory(const QString &previous, const QString &finalPath)
{
    PreviousStagingDirectory removal;
    const QString previousPath = resolvedStagingPath(previous);
    if (!QDir(previous).exists() || previousPath == finalPath || finalPath.startsWith(previousPath + '/'))
        return removal;
    // The old setting may name any directory the controller or a file put there.
    removal.refusal = stagingDirectoryRefusal(previous);
    if (!removal.refusal.isEmpty()) {
        removal.outcome = PreviousStagingDirectory::Refused;
        return removal;
    }
    const bool link = QFileInfo(previous).isSymLink();
    if (link ? emptyStagingDirectory(previous) : removeStagingDirectory(previous))
        removal.outcome = link ? PreviousStagingDirectory::Emptied : PreviousStagingDirectory::Deleted;
    else
        removal.outcome = PreviousStagingDirectory::Failed;
    return removal;
}
