#include "metadatafilelock.h"

#include "global.h"
#include "hintentjson.h"
#include "logger.h"

#include <QFile>
#include <QMutex>
#include <QRecursiveMutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// One per file name for the life of the process; the flock is held while depth > 0.
struct MetadataLockState
{
    QRecursiveMutex mutex;
    int depth = 0;
    int fd = -1;
};

namespace {

QMutex s_statesMutex;
std::map<QString, MetadataLockState> s_states;

MetadataLockState &stateFor(const QString &name)
{
    QMutexLocker locker(&s_statesMutex);
    return s_states[name];
}

// Tries to take the lock file anew when it was replaced under us.
const int kLockAttempts = 3;

// A directory or a link in the lock file's place would make every open fail and the lock go
// silently off: such an entry is removed (a link, never what it leads to) so that a regular file
// can be made.
void removeIrregularLockPath(const QByteArray &path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || S_ISREG(info.st_mode))
        return;
    TLOG(LOG_WARN, QString("The lock file %1 is not a regular file; it is replaced")
                       .arg(CGlobal::escapeForLog(QFile::decodeName(path))));
    if ((S_ISDIR(info.st_mode) ? ::rmdir(path.constData()) : ::unlink(path.constData())) != 0)
        TLOG(LOG_ERROR, QString("Unable to remove %1: %2")
                            .arg(CGlobal::escapeForLog(QFile::decodeName(path)), QString::fromLocal8Bit(strerror(errno))));
}

// Whether the open file is still the one the path names: one removed or replaced meanwhile
// locks nobody else out.
bool isFileAtPath(int fd, const QByteArray &path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

int openAndLock(const QString &name)
{
    if (!createMetadataDirectory())
        return -1;
    const QByteArray path = QFile::encodeName(metadataFilePath(name) + QLatin1String(".lock"));
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        removeIrregularLockPath(path);
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            break;
        int result;
        do
            result = ::flock(fd, LOCK_EX);
        while (result != 0 && errno == EINTR);
        if (result == 0 && isFileAtPath(fd, path))
            return fd;
        ::close(fd);
        if (result != 0)
            break;
    }
    TLOG(LOG_ERROR, QString("Unable to lock %1").arg(CGlobal::escapeForLog(QFile::decodeName(path))));
    return -1;
}

} // namespace

CMetadataFileLock::CMetadataFileLock(const QString &name) : m_state(&stateFor(name))
{
    m_state->mutex.lock();
    if (m_state->depth++ == 0)
        m_state->fd = openAndLock(name);
}

CMetadataFileLock::~CMetadataFileLock()
{
    if (--m_state->depth == 0 && m_state->fd >= 0) {
        ::close(m_state->fd);
        m_state->fd = -1;
    }
    m_state->mutex.unlock();
}

bool CMetadataFileLock::isLocked() const
{
    return m_state->fd >= 0;
}
