/* A file system that fills up at a chosen write, for the simulated host's processes (LD_PRELOAD).
 *
 * Every write of one byte or more to a file below SIMHOST_WRITEFAIL_DIR ("/": any file) is
 * counted, by every process that has the library loaded, in the file SIMHOST_WRITEFAIL_COUNT (a
 * decimal number). From write number SIMHOST_WRITEFAIL_AT on (1 is the first) each such write
 * fails with ENOSPC, as on a full file system; without it the writes are only counted. Counted
 * are write, pwrite, writev, pwritev and the kernel's copies into such a file (sendfile,
 * copy_file_range). With SIMHOST_WRITEFAIL_LOG each counted write adds its file's path as a line
 * to that file.
 *
 * Power lost before a chosen write: with SIMHOST_WRITEFAIL_STOP_FILE set to a path and
 * SIMHOST_WRITEFAIL_STOP_NEW to N (and the log set), the process about to write first to the N-th
 * path written that begins with that path (a file, or a file saved whole under its name and a
 * suffix of its own) writes its pid to SIMHOST_WRITEFAIL_STOPPED and stops itself (SIGSTOP) before
 * that write, so that whoever watches that file can kill it there. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#define COUNT_DIGITS 32
#define PID_DIGITS 16

/* The paths written that begin with the stop's path, one a line: a write of a path not among them
 * is the first to one more. Read under the count file's lock. */
#define SEEN_SUFFIX ".seen"

/* Whether the descriptor is a file below the watched directory; its path in `path`. */
static int watched(int fd, char *path, size_t room)
{
    const char *directory = getenv("SIMHOST_WRITEFAIL_DIR");
    if (!directory || !*directory)
        return 0;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, room - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    const size_t prefix = strlen(directory);
    return strncmp(path, directory, prefix) == 0 && (directory[prefix - 1] == '/' || path[prefix] == '/');
}

/* The number of the path among the paths of the stop written, by the order of their first writes,
 * if this is its first write; 0 if it was written before. */
static long first_write(const char *log, const char *path)
{
    char seenFile[PATH_MAX + sizeof SEEN_SUFFIX];
    snprintf(seenFile, sizeof seenFile, "%s%s", log, SEEN_SUFFIX);
    const int file = (int)syscall(SYS_openat, AT_FDCWD, seenFile, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0)
        return 0;
    const size_t length = strlen(path);
    long number = 1;
    int found = 0;
    char line[PATH_MAX + 2];
    size_t used = 0;
    char chunk[4096];
    ssize_t got;
    while (!found && (got = syscall(SYS_read, file, chunk, sizeof chunk)) > 0) {
        for (ssize_t i = 0; i < got && !found; ++i) {
            if (chunk[i] != '\n') {
                if (used < sizeof line)
                    line[used++] = chunk[i];
                continue;
            }
            found = used == length && memcmp(line, path, length) == 0;
            number += !found;
            used = 0;
        }
    }
    if (!found) {
        memcpy(line, path, length);
        line[length] = '\n';
        syscall(SYS_write, file, line, length + 1);
    }
    syscall(SYS_close, file);
    return found ? 0 : number;
}

/* Whether this write is the one to stop before; if so, the stopped file names this process. */
static int stops(const char *log, const char *path)
{
    const char *at = getenv("SIMHOST_WRITEFAIL_STOP_NEW");
    const char *file = getenv("SIMHOST_WRITEFAIL_STOP_FILE");
    const char *stoppedFile = getenv("SIMHOST_WRITEFAIL_STOPPED");
    if (!at || !file || !stoppedFile || strncmp(path, file, strlen(file)) != 0
        || first_write(log, path) != strtol(at, NULL, 10))
        return 0;
    const int stopped = (int)syscall(SYS_openat, AT_FDCWD, stoppedFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (stopped >= 0) {
        char text[PID_DIGITS + 1];
        const int written = snprintf(text, sizeof text, "%d\n", (int)getpid());
        syscall(SYS_write, stopped, text, (size_t)written);
        syscall(SYS_close, stopped);
    }
    return 1;
}

/* Counts one write to a watched file; whether it is to fail. The count file is read and written
 * with the system calls themselves, so this library never counts its own writes. */
static int fails(int fd, size_t size)
{
    const char *countFile = getenv("SIMHOST_WRITEFAIL_COUNT");
    char path[PATH_MAX + 1];
    if (size == 0 || !countFile || !watched(fd, path, sizeof path - 1))
        return 0;
    const int saved = errno;
    const int counter = (int)syscall(SYS_openat, AT_FDCWD, countFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (counter < 0) {
        errno = saved;
        return 0;
    }
    flock(counter, LOCK_EX);
    char text[COUNT_DIGITS + 1] = {0};
    const ssize_t got = syscall(SYS_pread64, counter, text, COUNT_DIGITS, (off_t)0);
    const long number = (got > 0 ? strtol(text, NULL, 10) : 0) + 1;
    const int written = snprintf(text, sizeof text, "%ld\n", number);
    syscall(SYS_pwrite64, counter, text, (size_t)written, (off_t)0);
    syscall(SYS_ftruncate, counter, (off_t)written);
    const char *log = getenv("SIMHOST_WRITEFAIL_LOG");
    const int stop = log && stops(log, path);
    if (log) {
        const int file = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (file >= 0) {
            strcat(path, "\n");
            syscall(SYS_write, file, path, strlen(path));
            syscall(SYS_close, file);
        }
    }
    /* Closing the count file lets the others go on while this one is stopped. */
    syscall(SYS_close, counter);
    if (stop)
        raise(SIGSTOP);
    const char *at = getenv("SIMHOST_WRITEFAIL_AT");
    const long first = at ? strtol(at, NULL, 10) : 0;
    errno = saved;
    return first > 0 && number >= first;
}

static size_t total(const struct iovec *iov, int count)
{
    size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += iov[i].iov_len;
    return size;
}

#define REFUSE_FULL(fd, size)                                                                                         \
    do {                                                                                                              \
        if (fails(fd, size)) {                                                                                        \
            errno = ENOSPC;                                                                                           \
            return -1;                                                                                                \
        }                                                                                                             \
    } while (0)

ssize_t write(int fd, const void *buffer, size_t size)
{
    REFUSE_FULL(fd, size);
    return syscall(SYS_write, fd, buffer, size);
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    REFUSE_FULL(fd, size);
    return syscall(SYS_pwrite64, fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void *buffer, size_t size, off_t offset) __attribute__((alias("pwrite")));

ssize_t writev(int fd, const struct iovec *iov, int count)
{
    REFUSE_FULL(fd, total(iov, count));
    return syscall(SYS_writev, fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec *iov, int count, off_t offset)
{
    REFUSE_FULL(fd, total(iov, count));
    /* The kernel takes the offset as two words, low first. */
    return syscall(SYS_pwritev, fd, iov, count, (unsigned long)offset, 0UL);
}

ssize_t pwritev64(int fd, const struct iovec *iov, int count, off_t offset) __attribute__((alias("pwritev")));

ssize_t sendfile(int out, int in, off_t *offset, size_t size)
{
    REFUSE_FULL(out, size);
    return syscall(SYS_sendfile, out, in, offset, size);
}

ssize_t sendfile64(int out, int in, off_t *offset, size_t size) __attribute__((alias("sendfile")));

ssize_t copy_file_range(int in, off_t *inOffset, int out, off_t *outOffset, size_t size, unsigned int flags)
{
    REFUSE_FULL(out, size);
    return syscall(SYS_copy_file_range, in, inOffset, out, outOffset, size, flags);
}
