#pragma once

#include <QString>

// One queue walk or engine-road command at a time on the host. The lock is a record lock on a file
// under /var/run: the kernel drops it when its holder ends, however it ends, and names the holder's
// pid to the process it refuses. What the holder carries out is a byte of the same file it holds
// locked beside the lock's own, so that a refused command can say it without any file being written.
//
// A process takes it as often as it likes (a command whose recovery or queue walk takes it again):
// the innermost operation is the one named, and the lock goes with the outermost holder.
class CHostLock
{
public:
    enum Operation { QueuedUpdate, Stage, Deploy, Verification, DeployFinish, ServiceRun };

    // Tries once; a refusal leaves everything as it was.
    explicit CHostLock(Operation operation);
    ~CHostLock();
    CHostLock(const CHostLock &) = delete;
    CHostLock &operator=(const CHostLock &) = delete;

    bool isHeld() const { return m_held; }
    // The process that holds the lock, 0 when the lock file could not be opened.
    int holderPid() const { return m_holderPid; }
    // Says which operation which process carries out, or why the lock could not be taken.
    QString refusal() const;

    static const char kLockFile[];

private:
    bool m_held = false;
    int m_holderPid = 0;
    int m_holderOperation = -1;
    QString m_error;
};
