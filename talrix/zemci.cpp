/*
 * Opens channels to the controller driver through numbered device nodes and moves packets over
 * them. ZemCiInitialize counts the nodes, ZemCiCreate opens one of them and returns a tagged
 * handle, and ZemCiSend and ZemCiRecv work on that handle until ZemCiClose frees it. The node
 * count and the choice of waiting method are shared by all handles in s_module, and the last
 * ZemCiTerminate resets them. A node may also be a Unix socket, which is opened and written to
 * differently.
 */
#include "zemci.h"

#include "debuglog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const uint32_t kHandleTag = 0x5A656D43; // "ZemC"
const int kMaxNodes = 24;
const int kOpenStatusWaitMs = 5000;
const int kSliceMs = 2000;

struct Module {
    std::atomic<int> initCount{0};
    int nodeCount = 0;
    // The poll test runs once, on the first node opened, and its result then holds for every
    // handle until the module is reset.
    bool pollTested = false;
    bool usePoll = false;
};

Module s_module;

void nodePath(int index, char *path, size_t size)
{
    std::snprintf(path, size, "/vmfs/devices/char/vmkdriver/ulvaanostrel-d0ccb%d", index);
}

void sleepMs(unsigned ms)
{
    usleep(ms * 1000);
}

// A socket node stands in for the driver: after connecting, one status byte
// says whether the node was opened (0), is busy (EBUSY) or refused (EACCES).
int openSocketNode(const char *path)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        // close may change errno, and ZemCiCreate decides by it whether to go on, so it is saved
        // and put back.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    struct pollfd p = {fd, POLLIN, 0};
    unsigned char status = 0;
    // Stands when no status byte comes within 5 s or the peer closes first. A byte that does
    // arrive is used as the errno value, so the caller sees the same errors as from a device node.
    int error = EIO;
    if (poll(&p, 1, kOpenStatusWaitMs) == 1 && read(fd, &status, 1) == 1)
        error = status;
    if (error == 0)
        return fd;
    close(fd);
    errno = error;
    return -1;
}

// On failure errno holds the reason, from stat, open or the socket's status byte. isSocket later
// decides how ZemCiSend writes.
int openNode(const char *path, bool &isSocket)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return -1;
    isSocket = S_ISSOCK(info.st_mode);
    if (isSocket)
        return openSocketNode(path);
    return open(path, O_RDWR | O_EXCL | O_CLOEXEC);
}

} // namespace

// ZemCiCreate sets the tag only once the node is open, and ZemCiClose clears it before the delete.
// The other calls compare it before they use the descriptor.
struct ZEMCI_HANDLE {
    uint32_t tag;
    uint64_t sendCount, sendSize, recvCount, recvSize;
    uint32_t priority;
    int fd;
    int channelNumber;
    bool isSocket;
};

uint32_t ZemCiInitialize(void *)
{
    // Only the call that raises the count from 0 looks for nodes; later ones answer from the
    // stored count.
    if (s_module.initCount.fetch_add(1) == 0) {
        char path[64];
        int count = 0;
        struct stat info;
        for (; count < kMaxNodes; ++count) {
            nodePath(count, path, sizeof path);
            // Nodes must be numbered without gaps: with 0, 1 and 3 present the count is 2.
            if (stat(path, &info) != 0)
                break;
        }
        s_module.nodeCount = count;
        if (count) {
            struct timeval now;
            gettimeofday(&now, nullptr);
            srand(static_cast<unsigned>(now.tv_usec));
        }
    }
    return s_module.nodeCount ? ZemCiSuccess : ZemCiErrNoDevices;
}

void ZemCiTerminate()
{
    int previous = s_module.initCount.fetch_sub(1);
    if (previous <= 0) {
        // A call without a matching ZemCiInitialize is undone, so that the count doesn't stay
        // below zero and the next initialise still scans.
        s_module.initCount.fetch_add(1);
    } else if (previous == 1) {
        s_module.nodeCount = 0;
        s_module.pollTested = false;
        s_module.usePoll = false;
    }
}

uint32_t ZemCiCreate(void *, ZEMCI_HANDLE **handle, uint64_t sendCount, uint64_t sendSize, uint64_t recvCount,
                     uint64_t recvSize, uint32_t priority)
{
    if (!handle)
        return ZemCiErrBadParameter;
    *handle = nullptr;
    int count = s_module.nodeCount;
    if (!count)
        return ZemCiErrNoDevices;
    ZEMCI_HANDLE *h = new (std::nothrow) ZEMCI_HANDLE{0, sendCount, sendSize, recvCount, recvSize, priority, -1, -1, false};
    if (!h)
        return ZemCiErrNoMemory;
    // Picks a random first node. The divisor is 2^31, so the fraction stays below 1 and the index
    // below count: a rand() of 1610612736 is 0.75, and with 4 nodes the order is 3, 0, 1, 2.
    int start = static_cast<int>(static_cast<double>(rand()) / 2147483648.0 * count);
    char path[64];
    for (int i = 0; i < count && h->fd < 0; ++i) {
        int index = (start + i) % count;
        nodePath(index, path, sizeof path);
        h->fd = openNode(path, h->isSocket);
        if (h->fd >= 0) {
            // The index in the node's name doubles as the channel number.
            h->channelNumber = index;
        } else if (errno == EACCES) {
            // Denied access ends the search at once, while any other failure, such as a busy node,
            // moves on to the next one.
            TALRIX_TRACE(TALRIX_DBG_ERROR, "ZemCiCreate: access denied on %s\n", path);
            delete h;
            return ZemCiErrAccessDenied;
        }
    }
    if (h->fd < 0) {
        delete h;
        return ZemCiErrNoneOpened;
    }
    if (!s_module.pollTested) {
        s_module.pollTested = true;
        struct pollfd p = {h->fd, POLLIN, 0};
        // Nothing has been sent yet, so a poll that works should find nothing to read and return
        // 0. A node that reports itself ready or fails here makes ZemCiRecv wait in slices
        // instead.
        s_module.usePoll = poll(&p, 1, 0) == 0;
    }
    sleepMs(1);
    h->tag = kHandleTag;
    *handle = h;
    return ZemCiSuccess;
}

uint32_t ZemCiOpen(void *, ZEMCI_HANDLE **handle)
{
    // The caller's pointer is cleared even though the call always fails, so no stale handle is
    // left in it.
    if (handle)
        *handle = nullptr;
    return ZemCiErrNotImplemented;
}

uint32_t ZemCiClose(ZEMCI_HANDLE *handle)
{
    if (!handle || handle->tag != kHandleTag)
        return ZemCiErrBadParameter;
    if (handle->fd > 2) {
        close(handle->fd);
        sleepMs(1);
    }
    handle->tag = 0;
    delete handle;
    return ZemCiSuccess;
}

// status must not be null, since every path writes it. A packet has 8 to 4096 bytes, both
// included. Busy is reported apart from other errors, so a caller can tell it from an I/O failure.
size_t ZemCiSend(ZEMCI_HANDLE *handle, const void *packet, size_t length, uint32_t *status)
{
    if (!handle || handle->tag != kHandleTag || !packet || length < 8 || length > 4096) {
        *status = ZemCiErrBadParameter;
        return 0;
    }
    // A peer that went away must not kill the process with SIGPIPE.
    ssize_t written = handle->isSocket ? send(handle->fd, packet, length, MSG_NOSIGNAL)
                                       : write(handle->fd, packet, length);
    if (written < 0) {
        *status = errno == EBUSY ? ZemCiErrBusy : ZemCiErrIO;
        return 0;
    }
    *status = ZemCiSuccess;
    return static_cast<size_t>(written);
}

size_t ZemCiRecv(ZEMCI_HANDLE *handle, void *buffer, size_t capacity, uint32_t *status, const uint32_t *timeoutMs)
{
    if (!handle || handle->tag != kHandleTag || !buffer) {
        *status = ZemCiErrBadParameter;
        return 0;
    }
    // A null pointer means 0, which polls once without waiting.
    uint32_t timeout = timeoutMs ? *timeoutMs : 0;
    // Without poll mode the wait is cut in slices of 2 s, one read each, so a
    // receive still ends at its time-out.
    unsigned attempts = s_module.usePoll ? 1 : timeout / kSliceMs + 1;
    // Without poll mode a time-out of 1500 ms gives 1500 / 2000 + 1 = 1 attempt of 1500 ms.
    int slice = s_module.usePoll ? static_cast<int>(timeout) : static_cast<int>(timeout < kSliceMs ? timeout : kSliceMs);
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        struct pollfd p = {handle->fd, POLLIN, 0};
        int ready = poll(&p, 1, slice);
        // An empty or interrupted wait uses up its attempt.
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        ssize_t n = ready < 0 ? -1 : read(handle->fd, buffer, capacity);
        if (n > 0) {
            *status = ZemCiSuccess;
            return static_cast<size_t>(n);
        }
        if (n < 0 && errno == EAGAIN)
            continue;
        // End of file: the device went away, which needs a reset like any I/O error.
        *status = ZemCiErrIO;
        return 0;
    }
    *status = ZemCiErrTimeout;
    return 0;
}

int ZemCiGetChannelNumber(ZEMCI_HANDLE *handle, uint32_t *status)
{
    if (!handle || handle->tag != kHandleTag) {
        if (status)
            *status = ZemCiErrBadParameter;
        return -1;
    }
    // Here status may be null, unlike in the send and receive calls.
    if (status)
        *status = ZemCiSuccess;
    return handle->channelNumber;
}
