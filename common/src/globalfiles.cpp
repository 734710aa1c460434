/*
 * Copies, removes, reads, writes and unpacks files, and keeps the pid file that names the running
 * service. The copying functions all end in copyContents, which creates a new target or fails; its
 * callers add retries, recursion or private directories. Removal passes between removeDirectory,
 * removeFilesIn and removeSubdirectoriesIn until the tree is empty. Claiming and reading the
 * service pid take PidFileLock and let judgedServicePid decide whether the recorded process still
 * runs; release removes the files under the same lock only if they name this process.
 */
#include "global.h"

#include "globalconstants.h"
#include "hintentjson.h"
#include "logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unzip.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char CGlobal::kServicePidFile[] = "/var/run/vmware/daemon-tamsel-tamsel.pid";

namespace {
const char kInstalledAgentProgram[] = "/opt/tamsel/bin/tamsel";
const char kReplacedExecutableSuffix[] = " (deleted)";
const char kPidFileLockSuffix[] = ".lock";
// Beside the pid file, which holds the pid alone as the host's daemon control reads it.
const char kStartTimeSuffix[] = ".start";

// Held while the pid file is judged, created or removed, so that a starting service, a status read
// and a stop never see a half-written file or undo each other's work.
class PidFileLock
{
public:
    // The lock sits on a file of its own, because the pid file is deleted and created anew, and a
    // lock on a deleted file keeps nobody out. Close-on-exec stops a started program from
    // inheriting the descriptor and the lock with it. A thread that holds one lock would wait for
    // itself on a second, so helpers called under it must not take another.
    PidFileLock()
        : m_fd(::open((QByteArray(CGlobal::kServicePidFile) + kPidFileLockSuffix).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        int result = -1;
        // A signal can interrupt the wait, so EINTR alone tries again; another error ends the loop
        // and leaves m_fd at -1, which held() reports.
        while (m_fd >= 0 && (result = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (m_fd >= 0 && result != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~PidFileLock()
    {
        // Closing the descriptor gives up the lock. The end of the process does the same, so a
        // crash leaves nothing locked.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    PidFileLock(const PidFileLock &) = delete;
    PidFileLock &operator=(const PidFileLock &) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// No start time beside the pid: a file written before the start time was kept there.
const qint64 kNoStartTime = -1;
// A start time file that does not hold a number matches no process.
const qint64 kDamagedStartTime = -2;

struct NamedService {
    int pid = 0;
    qint64 startTime = kNoStartTime;
};

QString startTimeFile()
{
    return QString::fromLatin1(CGlobal::kServicePidFile) + QLatin1String(kStartTimeSuffix);
}

// The first line of a file, trimmed; empty when it cannot be read.
QByteArray firstLineOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray();
}

// A pid of 0 when there is no pid file or it names no process.
NamedService serviceNamedInFile()
{
    NamedService named;
    // An unreadable file, an empty line, or text that is no whole number gives 0: "812" is read as
    // 812, "812 x" as 0. A negative number passes here and is refused by judgedServicePid.
    named.pid = firstLineOf(CGlobal::kServicePidFile).toInt();
    if (QFile::exists(startTimeFile())) {
        bool ok = false;
        named.startTime = firstLineOf(startTimeFile()).toLongLong(&ok);
        // Negative numbers count as damaged too, since a stored -1 would otherwise pass for
        // kNoStartTime and skip the start time comparison.
        if (!ok || named.startTime < 0)
            named.startTime = kDamagedStartTime;
    }
    return named;
}

void removeServiceFiles()
{
    // The pid file goes first. If the process ends between the two steps, a start time without a
    // pid file is ignored; the other order would leave a pid that is judged without its start
    // time.
    QFile::remove(CGlobal::kServicePidFile);
    QFile::remove(startTimeFile());
}

// Called under the lock: the pid of the running service, or 0 once a file that names none is gone.
int judgedServicePid(const CGlobal::ProcessJudge &isAgent)
{
    if (!QFile::exists(CGlobal::kServicePidFile))
        return 0;
    const NamedService named = serviceNamedInFile();
    const int pid = named.pid;
    // A pid taken again by a later process is stale; a file from before start times were kept goes by the executable.
    const bool sameProcess = named.startTime == kNoStartTime || CGlobal::processStartTime(pid) == named.startTime;
    // With pid 812 and start time 5000 on file, a live process 812 that started at 9000 fails
    // sameProcess and is stale. isAgent comes last, so it is asked only about a positive, live pid
    // whose start time fits.
    if (pid > 0 && CGlobal::isProcessAlive(pid) && sameProcess && isAgent(pid))
        return pid;
    TLOG(LOG_WARN, QString("The service pid file names %1, which is not a running Tamsel service; removing it")
                       .arg(pid));
    removeServiceFiles();
    return 0;
}
} // namespace

namespace {
const int kCopyAttempts = 3;
const int kCopyRetryPauseMs = 2000;
const int kTimeoutCheckEvery = 10;
const mode_t kCopiedModeBits = 0777;
const int kZipChunk = 65536;
const size_t kKernelCopyChunk = 1 << 30;
const int kCopyBufferBytes = 1 << 20;

// Hidden and System bring in dot files, sockets and dangling links. An entry left out of the
// listing would stay behind and make the later rmdir fail.
const QDir::Filters kAllEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// Deletes every non-directory entry; a link to a directory is deleted, never followed.
bool removeFilesIn(const QDir &dir)
{
    for (const QFileInfo &entry : dir.entryInfoList(kAllEntries)) {
        // A real directory is passed over here and left to removeSubdirectoriesIn; the first entry
        // that cannot be deleted ends the pass.
        if ((entry.isDir() && !entry.isSymLink()) || QFile::remove(entry.filePath()))
            continue;
        return false;
    }
    return true;
}

// Calls removeDirectory for each real subdirectory, which calls this function again one level
// down. It stops at the first failure, leaving the rest in place.
bool removeSubdirectoriesIn(const QDir &dir)
{
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
        if (!CGlobal::removeDirectory(dir.filePath(name)))
            return false;
    }
    return true;
}

// True when copying should stop: a positive time-out was passed at a tenth entry.
bool copyTimedOut(int &count, int timeoutMs)
{
    // The count grows only when there is a time-out. Nine entries pass unchecked, the tenth resets
    // the count and compares the elapsed time, so a copy can run past its limit by the time those
    // entries take.
    if (timeoutMs <= 0 || ++count < kTimeoutCheckEvery)
        return false;
    count = 0;
    const int elapsed = CGlobal::operationElapsedMs();
    TLOG(LOG_INFO, QString("Count  =%1 Time elapsed = %2, TimeOut = %3")
                       .arg(kTimeoutCheckEvery)
                       .arg(elapsed)
                       .arg(timeoutMs));
    return elapsed > timeoutMs;
}

// Writes every byte of the open source into the open target, in the kernel where it can.
bool copyDescriptor(int in, int out)
{
    for (;;) {
        // The null offsets make the kernel use and advance the positions of both descriptors. A
        // call may copy less than asked, so the loop goes on until 0 marks the end of the source.
        const ssize_t copied = copy_file_range(in, nullptr, out, nullptr, kKernelCopyChunk, 0);
        if (copied == 0)
            return true;
        if (copied > 0)
            continue;
        // These errors mean that the kernel cannot do this copy, not that reading or writing
        // failed. Any other error ends the copy, with errno kept for the caller.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        break;
    }
    // File systems the kernel cannot copy between: through a buffer.
    QByteArray buffer(kCopyBufferBytes, Qt::Uninitialized);
    // Starts where the kernel copy stopped, because both positions have moved along with it.
    for (;;) {
        const ssize_t got = read(in, buffer.data(), size_t(buffer.size()));
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        // write may take only part of the buffer: of 1000 bytes got with 600 put, the next round
        // writes the remaining 400 from offset 600.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer.constData() + done, size_t(got - done));
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

// Copies a regular file to a new file with the source's permission bits; a link is never followed, the
// set-id and sticky bits are never carried (a copy from a medium must not become a set-id program), an
// existing target is never overwritten, and a target left half written is removed.
bool copyContents(const QString &source, const QString &target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    // A FIFO opens at once and is refused below, instead of waiting for a writer.
    const int in = open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0)
        return false;
    struct stat info = {};
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(in);
        return false;
    }
    // O_EXCL makes an existing target, even a dangling link, an error. The mask drops the upper
    // bits, so a source of mode 04755 gives 0755.
    const int out = open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & kCopiedModeBits);
    if (out < 0) {
        close(in);
        return false;
    }
    bool copied = copyDescriptor(in, out);
    // The umask may have taken bits away at creation, so the mode is set again: 0775 under a umask
    // of 022 would otherwise stay 0755. The call stands before "&& copied" so that it runs after a
    // failed copy as well; the same order below makes sure that out is closed.
    copied = fchmod(out, info.st_mode & kCopiedModeBits) == 0 && copied;
    copied = close(out) == 0 && copied;
    // What failed is what the caller is told, not the clean-up after it.
    const int error = errno;
    close(in);
    if (!copied)
        unlink(to.constData());
    errno = error;
    return copied;
}

// Tries up to three times without a pause. A retry can succeed because copyContents removes its
// half-written target, but a target that was there before the call fails every attempt. The source
// is removed only once the copy is complete.
bool copyOneFile(const QString &source, const QString &target, bool makeExecutable, bool removeSource)
{
    TLOG(LOG_INFO, QString("copying file: %1").arg(source));
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        if (copyContents(source, target)) {
            TLOG(LOG_INFO, "file succesfully copied");
            if (removeSource)
                QFile::remove(source);
            // Adds the owner's execute bit and keeps the others, so 0644 becomes 0744.
            if (makeExecutable)
                QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
            return true;
        }
        TLOG(LOG_INFO, QString("File : %1 copy failed. Retrying the operation").arg(source));
    }
    return false;
}

// makePath changes both of its arguments, so it is given local copies. As both hold the same path,
// it normally reduces the target to "." and creates the directory that dir stands for.
bool createDirectory(const QString &path)
{
    QDir dir(path);
    QString target = path;
    return CGlobal::makePath(dir, target);
}

// A zip entry may only name a path inside the destination.
bool isSafeEntryName(const QString &name)
{
    // Whole path components are compared: "a/../b" is refused, while "a..b/c" is allowed.
    return !name.startsWith('/') && !name.split('/').contains("..");
}

// Streams the open entry into target; 0 when every byte was read and written.
int extractEntry(unzFile zip, const QString &name, quint64 size, QFile &target)
{
    // Reads until unzReadCurrentFile gives 0 for the end or a negative number for an error. The
    // total is then held against the size the archive states, so an entry that ends early is an
    // error too.
    QByteArray chunk(kZipChunk, Qt::Uninitialized);
    quint64 readTotal = 0;
    quint64 writtenTotal = 0;
    int count;
    while ((count = unzReadCurrentFile(zip, chunk.data(), chunk.size())) > 0) {
        readTotal += quint64(count);
        // A failed write returns -1, which would wrap to a huge unsigned number; counted as 0, it
        // shows up as a shortfall in writtenTotal.
        writtenTotal += quint64(qMax<qint64>(0, target.write(chunk.constData(), count)));
    }
    if (count < 0 || readTotal != size) {
        TLOG(LOG_ERROR, QString("Only %1 bytes are read from %2 whereas actual file size is %3")
                            .arg(readTotal).arg(name).arg(size));
        return 1;
    }
    if (writtenTotal != readTotal) {
        TLOG(LOG_ERROR, QString("Only %1 bytes are written to %2 whereas actual file size is %3")
                            .arg(writtenTotal).arg(name).arg(readTotal));
        return 1;
    }
    return 0;
}

int extractCurrentEntry(unzFile zip, const QString &destination)
{
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return 1;
    // The first call only gives the length of the name, the second fetches it. A name of 12 bytes
    // gets 13, so that there is room for the closing zero.
    QByteArray rawName(int(info.size_filename) + 1, '\0');
    if (unzGetCurrentFileInfo64(zip, &info, rawName.data(), uLong(rawName.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
        return 1;
    const QString name = QString::fromUtf8(rawName.constData());
    if (!isSafeEntryName(name)) {
        TLOG(LOG_ERROR, QString("Refusing zip entry %1: it names a path outside %2").arg(name, destination));
        return 1;
    }
    // In a zip archive a name ending in a slash stands for a directory and has no content to
    // extract.
    if (name.endsWith('/')) {
        if (createDirectory(destination + "/" + name.chopped(1)))
            return 0;
        TLOG(LOG_ERROR, QString("Failed to create sub directory [%1] inside %2").arg(name, destination));
        return 1;
    }
    QFile target(destination + "/" + name);
    const QString parent = QFileInfo(target.fileName()).path();
    // Archives need not list a directory before the files in it. A failure is only logged here,
    // because opening the target below then fails and ends the extraction.
    if (!QDir(parent).exists() && !createDirectory(parent))
        TLOG(LOG_ERROR, QString("Failed to create directory with absolute path %1").arg(parent));
    // Unlike a copy, extraction replaces the content of a file that already exists.
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        TLOG(LOG_ERROR, QString("Failed to open %1 for writing").arg(target.fileName()));
        return 1;
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return 1;
    const int result = extractEntry(zip, name, info.uncompressed_size, target);
    unzCloseCurrentFile(zip);
    return result;
}
} // namespace

// Creates path relative to dir. Below INSTALL_ROOT it strips the root from both and works from the
// root as current directory; elsewhere it calls mkpath directly. Both arguments may come back
// changed, so a caller that needs them later must keep copies.
bool CGlobal::makePath(QDir &dir, QString &path)
{
    QString dirPath = dir.path();
    if (path == dirPath)
        path = ".";
    else if (path.startsWith(INSTALL_ROOT, Qt::CaseInsensitive))
        path.remove(INSTALL_ROOT, Qt::CaseInsensitive);
    if (!dirPath.startsWith(INSTALL_ROOT, Qt::CaseInsensitive))
        return dir.mkpath(path);
    const QString previous = QDir::currentPath();
    // Relative creation below a root that is missing would land in the wrong place.
    if (!QDir::setCurrent(INSTALL_ROOT))
        return false;
    dir.setPath(dirPath.remove(INSTALL_ROOT, Qt::CaseInsensitive));
    const bool created = dir.mkpath(path);
    // The current directory belongs to the whole process, so it is put back whether or not the
    // creation worked.
    QDir::setCurrent(previous);
    return created;
}

// Returns false for a directory that does not exist, so callers that accept a missing one must
// check first, as clearPrivatePlace does.
bool CGlobal::removeDirectory(const QString &path)
{
    QDir dir(path);
    if (!dir.exists())
        return false;
    // Files and links go before subdirectories, and the directory itself goes last because rmdir
    // takes only an empty one. A failure leaves a partly emptied tree.
    if (!removeFilesIn(dir) || !removeSubdirectoriesIn(dir))
        return false;
    return QDir().rmdir(path);
}

bool CGlobal::recreateDirectory(const QString &path)
{
    // The result tells whether an existing directory was cleared: it is false when there was none,
    // even if one is then created, and a failed creation is only logged.
    QDir dir(path);
    bool result = dir.exists();
    if (result) {
        TLOG(LOG_INFO, QString("Directory: %1 exists. Deleting it.").arg(path));
        // When the whole tree cannot be removed, a second pass clears what it can inside. The
        // directory may then remain, and the creation below is skipped.
        if (!dir.removeRecursively())
            result = removeFilesIn(dir) && removeSubdirectoriesIn(dir);
    }
    if (!dir.exists()) {
        TLOG(LOG_INFO, QString("Directory: %1 does not exists. Recreating it.").arg(path));
        if (!createDirectory(path))
            TLOG(LOG_INFO, QString("Unable to create Directory path: %1 .").arg(path));
    }
    return result;
}

// Copies the files of one level, then calls itself for the subdirectories. Links are skipped at
// every level. The name filters apply to files at all depths, and the exclusions to the files of
// the top level.
bool CGlobal::copyDirectory(const QString &source, const QString &destination, const QStringList &nameFilters,
                            bool recursive, bool makeExecutable, bool removeSource, const QStringList &exclusions,
                            int timeoutMs)
{
    QDir sourceDir(source);
    sourceDir.setNameFilters(nameFilters);
    if (!sourceDir.exists())
        return false;
    // mkdir makes one level only, so the parent of the destination must exist.
    if (!QDir(destination).exists() && !QDir().mkdir(destination))
        return false;
    // One count runs through both loops: with 7 files and 3 subdirectories, the time is checked
    // after the third subdirectory.
    int counted = 0;
    for (const QString &name : sourceDir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        bool copied = true;
        if (!exclusions.isEmpty() && exclusions.contains(name, Qt::CaseInsensitive))
            TLOG(LOG_INFO, QString("File %1 present in exclusion List. Not copying it").arg(name));
        else
            copied = copyOneFile(source + "/" + name, destination + "/" + name, makeExecutable, removeSource);
        if (copyTimedOut(counted, timeoutMs) || !copied)
            return copied;
    }
    if (!recursive)
        return true;
    // A fresh QDir is used because sourceDir carries the name filters, which would also hide
    // subdirectories: "*.txt" would leave out one called "docs".
    for (const QString &name : QDir(source).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        // The inner call gets no time-out, so a subdirectory counts as one entry however much it
        // holds.
        const bool copied = copyDirectory(source + "/" + name, destination + "/" + name, nameFilters, true,
                                          makeExecutable, removeSource, QStringList(), 0);
        if (copyTimedOut(counted, timeoutMs) || !copied)
            return copied;
    }
    return true;
}

bool CGlobal::copyFile(const QString &source, const QString &destination, bool removeDestinationFirst)
{
    // Settles these cases at once; copyContents would refuse them as well, but only after all
    // attempts and their pauses.
    if (!QFile::exists(source) || QFileInfo(source).isSymLink())
        return false;
    // Without this an existing destination makes every attempt fail, since copyContents does not
    // overwrite. Once removed, the old file is not brought back if the copy fails.
    if (removeDestinationFirst)
        QFile::remove(destination);
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        // The pause comes between attempts and not after the last, so three failures cost two
        // pauses, 4000 ms in all.
        if (attempt > 0)
            sleepMilliseconds(kCopyRetryPauseMs);
        if (copyContents(source, destination))
            return true;
    }
    return false;
}

namespace {

const mode_t kPrivateDirectoryMode = 0700;

// Reads errno, so it must be called before anything else can change it.
QString systemError(const QString &what)
{
    return QString("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// Why the path is no directory of root's alone, made 0700 when missing; empty when it is one. One
// found with other modes is refused: whoever changed them may have had its contents meanwhile.
QString privateDirectoryFault(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const bool made = ::mkdir(name.constData(), kPrivateDirectoryMode) == 0;
    // EEXIST is no fault yet: what already stands there is examined below. The chmod makes up for
    // bits that the umask may have taken from a new directory.
    if ((!made && errno != EEXIST) || (made && ::chmod(name.constData(), kPrivateDirectoryMode) != 0))
        return systemError(path);
    struct stat info = {};
    // lstat looks at the link itself; stat would report the directory it leads to, and the link
    // test below could not succeed.
    if (::lstat(name.constData(), &info) != 0)
        return systemError(path);
    if (S_ISLNK(info.st_mode))
        return path + " is a link";
    if (!S_ISDIR(info.st_mode))
        return path + " is not a directory";
    // The mask covers the set-id and sticky bits as well, so 02700 is refused just like 0755. The
    // owner must be the user this process runs as.
    if (info.st_uid != ::geteuid() || (info.st_mode & 07777) != kPrivateDirectoryMode)
        return path + " is not root's 0700 directory";
    return QString();
}

// The directories of a relative path below a private directory, each private too; why not, or empty.
QString makePrivatePath(const QString &directory, const QString &relativeDirectory)
{
    // For "a/b" it makes and checks directory/a, then directory/a/b. Empty parts are skipped, so
    // an empty relative path makes nothing and gives no fault.
    QString path = directory;
    for (const QString &part : relativeDirectory.split('/', QString::SkipEmptyParts)) {
        path += '/' + part;
        if (const QString fault = privateDirectoryFault(path); !fault.isEmpty())
            return fault;
    }
    return QString();
}

// What stands where a private directory goes is cleared: a link itself, never what it leads to.
bool clearPrivatePlace(const QString &path)
{
    const QFileInfo info(path);
    // The link test comes first because exists() follows links and reports a dangling one as
    // missing.
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return CGlobal::removeFile(path);
    return !info.exists() || CGlobal::removeDirectory(path);
}

} // namespace

// Builds the directory afresh and copies the listed files into it, keeping their relative paths.
// An empty "why" means that all went well so far; each step runs only then, and the first fault
// ends the work. An empty list leaves an empty private directory and counts as success.
bool CGlobal::copyToPrivateDirectory(const QString &sourceRoot, const QStringList &files, const QString &directory,
                                     QString *fault)
{
    // The added slash keeps out a sibling whose name merely begins with the root's, and the root
    // itself, which must not be cleared.
    QString why = directory.startsWith(PRIVATE_COPY_ROOT + '/')
                      ? privateDirectoryFault(PRIVATE_COPY_ROOT)
                      : directory + " is no place below " + PRIVATE_COPY_ROOT;
    if (why.isEmpty() && !clearPrivatePlace(directory))
        why = systemError(directory);
    if (why.isEmpty())
        why = privateDirectoryFault(directory);
    if (!why.isEmpty())
        TLOG(LOG_ERROR, QString("Could not make the directory %1 of root's alone: %2").arg(directory, why));
    for (int i = 0; why.isEmpty() && i < files.size(); ++i) {
        const QString &file = files.at(i);
        const QString relativeDirectory = QFileInfo(file).path();
        // A ".." component could lead out of sourceRoot or out of the private directory, so it is
        // refused before a directory is made for it.
        if (file.split('/').contains(".."))
            why = escapeForLog(file) + " is no file of " + sourceRoot;
        else
            why = makePrivatePath(directory, relativeDirectory == "." ? QString() : relativeDirectory);
        // A name listed twice fails the second time, because the first copy already stands there.
        if (why.isEmpty() && !copyContents(sourceRoot + '/' + file, directory + '/' + file))
            why = systemError(escapeForLog(file));
        if (!why.isEmpty()) {
            TLOG(LOG_ERROR, QString("Could not copy %1 into %2: %3").arg(escapeForLog(file), directory, why));
            // One failed file discards the files already copied, so that a partial set is not left
            // for use.
            removeDirectory(directory);
        }
    }
    if (fault)
        *fault = why;
    return why.isEmpty();
}

bool CGlobal::removeFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // A path with nothing there counts as removed. The link test lets a dangling link, which
    // exists() reports as missing, go on to be deleted.
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

bool CGlobal::readFile(QString &text, const QString &path)
{
    QFile file(path);
    // On failure the caller's text keeps its old value.
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    text = QString::fromUtf8(file.readAll());
    return true;
}

bool CGlobal::writeFile(const QString &text, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    // The text ends at its first NUL character: "ab", NUL, "cd" writes two bytes.
    const int nul = text.indexOf(QChar(0));
    const QByteArray bytes = (nul < 0 ? text : text.left(nul)).toUtf8();
    const bool written = file.write(bytes) == bytes.size();
    // The buffered bytes reach the file at the close, which tells whether they did.
    file.close();
    if (written && file.error() == QFileDevice::NoError)
        return true;
    TLOG(LOG_ERROR, QString("Failed to write the file %1: %2").arg(path, file.errorString()));
    return false;
}

// On success returns 0 and hands over a buffer that the caller must release with free(). On
// failure returns 1 and leaves *buffer alone, though length may hold the count of a short read.
int CGlobal::readBinaryFile(const QString &path, char **buffer, int &length)
{
    FILE *file = fopen(path.toUtf8().constData(), "rb");
    if (!file) {
        TLOG(LOG_ERROR, QString("Could not open the file %1").arg(path));
        return 1;
    }
    int result = 1;
    char *data = nullptr;
    long size = 0;
    if (fseek(file, 0, SEEK_END) != 0) {
        TLOG(LOG_ERROR, "Failed during fseek to the end of the file");
    } else if ((size = ftell(file)) < 1 || size >= long(INT_MAX)) {
        TLOG(LOG_ERROR, "Failed during ftell while determining the length of the file");
    } else if (!(data = static_cast<char *>(calloc(size_t(size) + 1, 1)))) {
        TLOG(LOG_ERROR, "Error in allocating memory");
    } else if (fseek(file, 0, SEEK_SET) != 0) {
        TLOG(LOG_ERROR, "Failed during fseek to the start of the file");
    } else {
        length = int(fread(data, 1, size_t(size), file));
        if (length != size)
            TLOG(LOG_INFO, QString("Length of the file read is : %1").arg(length));
        else
            result = 0;
    }
    fclose(file);
    if (result == 0)
        *buffer = data;
    else
        free(data);
    return result;
}

int CGlobal::readFileLines(const QString &path, QStringList &lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        TLOG(LOG_INFO, QString("Failed to open file [%1] in read only mode").arg(path));
        return 1;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    while (!stream.atEnd()) {
        // Outer blanks go and inner runs shrink to one space, so "  a   b " is added as "a b".
        // Blank lines are left out, so list positions are not line numbers.
        const QString line = stream.readLine().simplified();
        if (!line.isEmpty())
            lines.append(line);
    }
    if (lines.isEmpty()) {
        TLOG(LOG_INFO, QString("Failed to read file [%1] or file is empty").arg(path));
        return 1;
    }
    return 0;
}

bool CGlobal::stripEnclosingMarkers(QString &text, const QString &startMarker, const QString &endMarker)
{
    // The last end marker and the first start marker are removed, each if present. With "[" and
    // "]", the text "[a]b]" becomes "a]b". The result is false when nothing is left.
    const int end = text.lastIndexOf(endMarker);
    if (end >= 0)
        text.remove(end, endMarker.size());
    const int start = text.indexOf(startMarker);
    if (start >= 0)
        text.remove(start, startMarker.size());
    text = text.trimmed();
    return !text.isEmpty();
}

bool CGlobal::isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Control characters are refused along with the slash, so a name cannot break a line; spaces
    // and a leading dot are allowed.
    return std::none_of(name.begin(), name.end(),
                        [](QChar c) { return c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

QString CGlobal::getFileNameFromPath(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so the whole text is returned; a path ending in a
    // slash gives an empty name.
    return path.mid(path.lastIndexOf('/') + 1);
}

// Adds to total without resetting it, which lets the recursion sum up; the caller must set the
// starting value. Links to directories are not entered, so a link cycle cannot trap it.
void CGlobal::getDirectorySize(const QString &path, const QStringList &nameFilters, quint64 &total)
{
    QDir dir(path);
    if (!dir.exists())
        return;
    for (const QFileInfo &entry :
         dir.entryInfoList(nameFilters, QDir::AllEntries | QDir::Hidden | QDir::System))
        total += quint64(entry.size());
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot))
        getDirectorySize(dir.filePath(name), nameFilters, total);
}

void CGlobal::maskUriCredentials(QString &text)
{
    if (QRegExp(CREDENTIAL_URI_PATTERN).indexIn(text) < 0)
        return;
    const QString scheme = text.contains("https") ? "https://" : "http://";
    text = scheme + CREDENTIAL_MASK + text.mid(text.lastIndexOf('@') + 1);
    TLOG(LOG_INFO, QString("the masked uri is : %1").arg(text));
}

int CGlobal::extractZipFile(const QString &archive, const QString &destination)
{
    unzFile zip = unzOpen64(archive.toUtf8().constData());
    if (!zip) {
        TLOG(LOG_ERROR, QString("Unable to open the zip file %1").arg(archive));
        return 1;
    }
    int result = unzGoToFirstFile(zip) == UNZ_OK ? 0 : 1;
    // The first entry that fails ends the loop with 1, and entries extracted before it stay on
    // disk. Reaching the end of the list is the normal way out, with 0.
    while (result == 0) {
        result = extractCurrentEntry(zip, destination);
        if (result != 0)
            break;
        const int next = unzGoToNextFile(zip);
        if (next == UNZ_END_OF_LIST_OF_FILE)
            break;
        result = next == UNZ_OK ? 0 : 1;
    }
    unzClose(zip);
    return result;
}

bool CGlobal::isInstalledAgentProcess(int pid)
{
    char target[PATH_MAX];
    const QByteArray link = QByteArray("/proc/") + QByteArray::number(pid) + "/exe";
    // readlink adds no closing zero, so the length must be passed on. It fails for a process that
    // has ended.
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0)
        return false;
    QString executable = QString::fromLocal8Bit(target, int(length));
    // A service started before its file was replaced (a self-update) is still the agent.
    if (executable.endsWith(QLatin1String(kReplacedExecutableSuffix)))
        executable.chop(int(sizeof kReplacedExecutableSuffix) - 1);
    // The link in /proc gives a resolved path, so the installed one is resolved too. It is empty
    // when the program is missing, and then no process matches.
    const QString installed = QFileInfo(kInstalledAgentProgram).canonicalFilePath();
    return !installed.isEmpty() && executable == installed;
}

CGlobal::ProcessStartTimes CGlobal::judgedProcesses(const ProcessJudge &judge)
{
    ProcessStartTimes processes;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        // Names in /proc that are not numbers, such as "self", are no processes and are skipped.
        const int pid = name.toInt(&ok);
        if (!ok || !judge(pid))
            continue;
        const qint64 startTime = processStartTime(pid);
        // A process that ended while listed is no longer there.
        if (startTime >= 0)
            processes.insert(pid, startTime);
    }
    return processes;
}

// Returns 0 when this process holds the pid file, the pid of another running service, or -1 on
// failure. The lock spans the check and the writing, so two services starting together cannot both
// claim it.
int CGlobal::claimLinuxServicePidFile()
{
    TLOG(LOG_INFO, "Kestrin: claimLinuxServicePidFile\n");
    const PidFileLock lock;
    if (!lock.held())
        return -1;
    const int own = int(QCoreApplication::applicationPid());
    // The own pid is accepted without the executable test, so a repeated claim finds its own file
    // and returns 0.
    const int running = judgedServicePid([own](int pid) { return pid == own || isInstalledAgentProcess(pid); });
    if (running == own)
        return 0;
    if (running > 0)
        return running;
    // A stale file is gone by now, so O_EXCL fails only if its removal did or something made it
    // outside the lock.
    const int fd = ::open(kServicePidFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const QByteArray text = QByteArray::number(own);
    bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    written = ::close(fd) == 0 && written;
    if (written && replaceFile(startTimeFile(), QByteArray::number(processStartTime(own))))
        return 0;
    TLOG(LOG_ERROR, QString("The service's files %1 and %2 could not be written").arg(kServicePidFile, startTimeFile()));
    // A pid file without its start time names no service: the next start would take it for stale.
    removeServiceFiles();
    return -1;
}

// Returns 0 when no service runs. This is more than a read: files that name no running service are
// removed on the way.
int CGlobal::readLinuxServicePid(const ProcessJudge &isAgent)
{
    const PidFileLock lock;
    return judgedServicePid(isAgent);
}

void CGlobal::releaseLinuxServicePidFile()
{
    TLOG(LOG_INFO, "Kestrin: releaseLinuxServicePidFile\n");
    const PidFileLock lock;
    // A process whose claim was turned down must not delete the files of the service that is
    // running.
    if (serviceNamedInFile().pid == QCoreApplication::applicationPid())
        removeServiceFiles();
}
