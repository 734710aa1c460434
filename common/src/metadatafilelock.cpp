#include "metadatafilelock.h"

#include "hintentjson.h"

#include <QFile>
#include <QMutex>
#include <QRecursiveMutex>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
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

int openAndLock(const QString &name)
{
    if (!createMetadataDirectory())
        return -1;
    const QByteArray path = QFile::encodeName(metadataFilePath(name) + QLatin1String(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    int result;
    do
        result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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
