#pragma once

#include <QMutexLocker>

// Serialises read-change-write cycles of the local store's files between the threads of
// this process (a mutex) and between agent processes (flock on a lock file beside the
// store). Held for the life of the object.
class CStoreLock
{
public:
    CStoreLock();
    ~CStoreLock();

    // The store's directory, created owner-only when missing.
    static const char kStoreDirectory[];

private:
    CStoreLock(const CStoreLock &) = delete;
    CStoreLock &operator=(const CStoreLock &) = delete;

    QMutexLocker m_threadLock;
    int m_fd = -1;
};
