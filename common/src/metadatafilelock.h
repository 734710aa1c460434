#pragma once

#include <QString>

struct MetadataLockState;

// Held around a read-modify-write of one metadata file: excludes other threads
// (process mutex, recursive) and other processes (flock on "<name>.json.lock").
class CMetadataFileLock
{
public:
    explicit CMetadataFileLock(const QString &name);
    ~CMetadataFileLock();

    // False when the lock file could not be opened or locked; threads are still excluded.
    bool isLocked() const;

private:
    CMetadataFileLock(const CMetadataFileLock &) = delete;
    CMetadataFileLock &operator=(const CMetadataFileLock &) = delete;

    MetadataLockState *m_state;
};
