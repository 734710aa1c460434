#include "hostlock.h"

#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "logger.h"

const char CHostLock::kLockFile[] = "/var/run/tamsel-operation.lock";

namespace {
// Byte 0 is the lock; byte 1 + operation says what its holder carries out.
const off_t kLockByte = 0;
// A holder gone between the refusal and the look at it: the lock is tried again, this often.
const int kAttempts = 3;
const QString kUnknownOperation = QStringLiteral("An update operation");

// The descriptor the process holds the lock by, and the operations of its holders, outermost first.
// The file is opened and closed nowhere else: closing any descriptor of it would drop the lock.
int g_lockFd = -1;
std::vector<CHostLock::Operation> g_operations;

off_t operationByte(int operation)
{
    return kLockByte + 1 + operation;
}

QString operationText(int operation)
{
    static const QStringList kTexts = {"A queued update", "A stage",         "A deploy",
                                       "A verification",  "A deploy finish", "The service's automatic run"};
    return operation >= 0 && operation < kTexts.size() ? kTexts.at(operation) : kUnknownOperation;
}

struct flock byteRange(short type, off_t byte)
{
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return range;
}

bool setByte(int fd, short type, off_t byte)
{
    struct flock range = byteRange(type, byte);
    return ::fcntl(fd, F_SETLK, &range) == 0;
}

// The process holding the byte locked, 0 when none does.
int byteHolder(int fd, off_t byte)
{
    struct flock range = byteRange(F_WRLCK, byte);
    return ::fcntl(fd, F_GETLK, &range) == 0 && range.l_type != F_UNLCK ? range.l_pid : 0;
}

// Names the operation on top; the one below, when there is one, is named no more.
void nameOperation(CHostLock::Operation named, int previous)
{
    if (int(named) == previous)
        return;
    if (!setByte(g_lockFd, F_WRLCK, operationByte(named)))
        TLOG(LOG_WARN, QString("The operation could not be recorded in %1: %2").arg(CHostLock::kLockFile, strerror(errno)));
    if (previous >= 0)
        setByte(g_lockFd, F_UNLCK, operationByte(previous));
}
} // namespace

CHostLock::CHostLock(Operation operation)
{
    if (g_lockFd < 0) {
        const int fd = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_error = QString("The lock file %1 could not be opened: %2").arg(kLockFile, strerror(errno));
            TLOG(LOG_ERROR, m_error);
            return;
        }
        for (int attempt = 0; attempt < kAttempts && !m_held; ++attempt) {
            m_held = setByte(fd, F_WRLCK, kLockByte);
            m_holderPid = m_held ? 0 : byteHolder(fd, kLockByte);
            if (m_holderPid > 0)
                break;
        }
        if (!m_held) {
            for (int named = QueuedUpdate; named <= ServiceRun && m_holderPid > 0; ++named)
                if (byteHolder(fd, operationByte(named)) == m_holderPid)
                    m_holderOperation = named;
            if (m_holderPid <= 0)
                m_error = QString("The lock file %1 could not be locked: %2").arg(kLockFile, strerror(errno));
            TLOG(LOG_INFO, refusal());
            ::close(fd);
            return;
        }
        g_lockFd = fd;
    }
    m_held = true;
    nameOperation(operation, g_operations.empty() ? -1 : int(g_operations.back()));
    g_operations.push_back(operation);
}

CHostLock::~CHostLock()
{
    if (!m_held)
        return;
    const Operation ended = g_operations.back();
    g_operations.pop_back();
    if (!g_operations.empty()) {
        nameOperation(g_operations.back(), int(ended));
        return;
    }
    // Closing the descriptor drops the lock and the operation's byte with it.
    ::close(g_lockFd);
    g_lockFd = -1;
}

QString CHostLock::refusal() const
{
    if (m_holderPid <= 0)
        return m_error;
    return QString("%1 is being carried out by Tamsel process %2").arg(operationText(m_holderOperation)).arg(m_holderPid);
}
