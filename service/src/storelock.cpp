/*
 * Serializes work on the store, first between threads through one process-wide mutex, then between
 * processes through an exclusive flock on a lock file. Both belong to the object's lifetime, so it
 * must live as long as the store is in use.
 */
#include "storelock.h"

#include "global.h"
#include "logger.h"

#include <QMutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char CStoreLock::kStoreDirectory[] = "/opt/tamsel/vital";

namespace {

const char kLockFile[] = "/opt/tamsel/vital/store.lock";

QMutex &processMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

CStoreLock::CStoreLock() : m_threadLock(&processMutex())
{
    if (::mkdir(kStoreDirectory, 0700) != 0 && errno != EEXIST)
        TLOG(LOG_ERROR, QString("Could not create %1: %2").arg(kStoreDirectory, strerror(errno)));
    m_fd = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        TLOG(LOG_ERROR, QString("Could not open %1: %2").arg(kLockFile, strerror(errno)));
        return;
    }
    int rc;
    do {
        // A signal can interrupt the wait, and the lock then has to be asked for again.
        rc = ::flock(m_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        TLOG(LOG_ERROR, QString("Could not lock %1: %2").arg(kLockFile, strerror(errno)));
}

CStoreLock::~CStoreLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
