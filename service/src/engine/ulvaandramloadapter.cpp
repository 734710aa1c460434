// The engine adapter object, its fixed names and the file operations that need no object.
#include "ulvaandramloadapter.h"

#include "dramlogranularupdate.h"
#include "engineconstants.h"
#include "global.h"
#include "globalconstants.h"
#include "hintentxml.h"
#include "logger.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the engine a checked private copy to run from, and handles the files around it: the
// install details, the bundle XML and the database journals. prepareRunDirectory selects files,
// copies them and has the copy verified; RunDirectoryCleanup or removeRunDirectory takes the copy
// away again. The run directory is one fixed path shared by every adapter object, so a second
// preparation works on the same place as the first. The build flag given to the constructor or to
// a static function chooses between the two sets of engine names. Bundle lookups go through
// findBundleXml, with locateBundleXml adding the error line.
const QStringList kJournalPatterns = {"*.pdb-wal", "*.pdb-shm"};

// A regular file, not reached through a link, that belongs to this process's user.
bool isOwnRegularFile(const QString &path)
{
    // lstat describes a link itself rather than its target, so a link fails the S_ISREG test. The
    // lstat result is tested first because info holds nothing usable after a failure.
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    return lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

// The engine directory's files that a start runs or its check reads: the collector, the build
// files, the signed lists and every regular file of the program folder.
QStringList engineRunFiles(const QString &engineDirectory)
{
    const QDir engine(engineDirectory);
    // entryList gives bare names relative to the engine directory. A name that is absent, or
    // present only as a link, just makes the list shorter; no error is raised here.
    QStringList files = engine.entryList({ENGINE_LOG_COLLECTOR, ENGINE_BUILD_FILE_PATTERN, ENGINE_AGGREGATE_LIST,
                                          ENGINE_AGGREGATE_SIGNATURE, ENGINE_HASH_OF_HASHES,
                                          ENGINE_HASH_OF_HASHES_SIGNATURE},
                                         QDir::Files | QDir::NoSymLinks);
    const QFileInfo programFolder(engine.filePath(ENGINE_PROGRAM_DIRECTORY));
    // isDir looks through a link, so a link to a directory passes it and needs the separate
    // isSymLink test. Without a real program folder only the top-level files are returned.
    if (!programFolder.isDir() || programFolder.isSymLink())
        return files;
    // The iterator does not descend through links to directories.
    QDirIterator it(programFolder.filePath(), QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                    QDirIterator::Subdirectories);
    // Paths from the iterator start with the program folder's full path. They are made relative to
    // the engine directory so that all entries of the list share one base and keep their
    // subfolders.
    while (it.hasNext())
        files << engine.relativeFilePath(it.next());
    return files;
}

} // namespace

CUlvaanDramloAdapter::RunDirectoryCleanup::~RunDirectoryCleanup()
{
    if (m_made)
        removeRunDirectory();
}

QString CUlvaanDramloAdapter::runDirectory()
{
    return PRIVATE_COPY_ROOT + "/engine";
}

bool CUlvaanDramloAdapter::prepareRunDirectory(const QString &engineDirectory, QString *copyFault)
{
    // The order matters: the check reads the copy in the run directory, not the source, and
    // happens only once the copy has succeeded. Checking the source instead would leave time for a
    // file to change before it is copied.
    if (CGlobal::copyToPrivateDirectory(engineDirectory, engineRunFiles(engineDirectory), runDirectory(), copyFault) &&
        isVerifiedEngine(runDirectory()))
        return true;
    // Reached after a failed copy as well as a failed check, so neither a partial nor an
    // unverified copy stays behind to be started.
    removeRunDirectory();
    return false;
}

QString CUlvaanDramloAdapter::copyFailureText() const
{
    // Both values go into one arg call, which replaces the markers in a single pass. A percent
    // sign followed by a digit in the path or the fault text is therefore left as it is.
    return QString("Could not copy the Dramlo files into %1: %2").arg(runDirectory(), m_copyFault);
}

void CUlvaanDramloAdapter::removeRunDirectory()
{
    // A directory that does not exist is no error and logs nothing. A failed removal is only
    // logged, since callers, among them a destructor, get no result.
    if (QFileInfo::exists(runDirectory()) && !CGlobal::removeDirectory(runDirectory()))
        TLOG(LOG_ERROR, QString("Failed to remove the Dramlo run directory %1").arg(runDirectory()));
}

CUlvaanDramloAdapter::CUlvaanDramloAdapter(const QString &engineDirectory, const QString &sourcePath,
                                           CTamselMetadataInterface *metadataInterface, bool oneHourDeploy,
                                           bool newerBuild)
    : m_sourcePath(sourcePath),
      m_engineDirectory(engineDirectory),
      m_metadataInterface(metadataInterface),
      m_oneHourDeploy(oneHourDeploy),
      m_newerBuild(newerBuild),
      m_sleep(CGlobal::sleepMilliseconds),
      m_watcherPollMs(CDramloGranularUpdate::kPollMs)
{
    // The list has five names for the branded build and eight for the newer one, which adds the
    // three REST files. Program and service names differ between the builds; the other three are
    // common to both.
    m_requiredFiles << CONFIG_TOOL << (newerBuild ? ENGINE_PROGRAM : ENGINE_PROGRAM_BRANDED) << CONFIG_TOOL_LIBRARY
                    << (newerBuild ? ENGINE_SERVICE : ENGINE_SERVICE_BRANDED) << ENGINE_LOG_COLLECTOR;
    if (newerBuild)
        m_requiredFiles << ENGINE_REST_TOOL << ENGINE_REST_LIBRARY << ENGINE_REST_CONFIG;
}

CUlvaanDramloAdapter::~CUlvaanDramloAdapter() = default;

void CUlvaanDramloAdapter::trace(const char *operation) const
{
    TLOG(LOG_INFO, QString("In CUlvaanDramloAdapter::%1():%2\n").arg(operation, m_time.toString("H:m:s")));
}

QString CUlvaanDramloAdapter::textOf(const HSharedPtr &record, const QString &name)
{
    bool ok = false;
    // The ok flag is dropped, so a caller cannot tell a missing record or member from one that
    // holds empty text.
    return record ? record->getString(name, ok) : QString();
}

bool CUlvaanDramloAdapter::isDebrandedVersion(const QString &directory)
{
    QStringList builds;
    // The build list is required by the call but not used here; only the returned version decides.
    return CGlobal::readDramloVersion(directory, builds) == CGlobal::DRAMLO_DEBRANDED_VERSION;
}

QString CUlvaanDramloAdapter::engineWorkingDirectory() const
{
    return runDirectory() + '/' + ENGINE_PROGRAM_DIRECTORY;
}

QString CUlvaanDramloAdapter::engineProgram() const
{
    return engineWorkingDirectory() + '/' + (m_newerBuild ? ENGINE_PROGRAM : ENGINE_PROGRAM_BRANDED);
}

QString CUlvaanDramloAdapter::getDramloLogDirectory(bool newerBuild)
{
    return newerBuild ? ENGINE_HOST_LOG_DIRECTORY : ENGINE_HOST_LOG_DIRECTORY_BRANDED;
}

QString CUlvaanDramloAdapter::getInstallDetailsFilePath(bool newerBuild)
{
    return QDir(getDramloLogDirectory(newerBuild)).absolutePath() + '/' +
           (newerBuild ? ENGINE_INSTALL_DETAILS : ENGINE_INSTALL_DETAILS_BRANDED);
}

int CUlvaanDramloAdapter::deleteInstallDetailsFile(bool newerBuild)
{
    // Turns the bool into the command convention: 0 for removed, 1 for failed.
    return CGlobal::removeFile(getInstallDetailsFilePath(newerBuild)) ? 0 : 1;
}

int CUlvaanDramloAdapter::getDramloTempDirectory(QString &path)
{
    path = ENGINE_TEMP_DIRECTORY;
    return 1;
}

bool CUlvaanDramloAdapter::findBundleXml(const QString &directory, QString &path)
{
    const QDir dir(directory);
    // Only the directory itself is searched, not its subfolders. entryList sorts by name unless
    // told otherwise, so of several matches the first in name order is taken. Without a match path
    // keeps its old value.
    const QStringList names = dir.entryList({BUNDLE_XML_PATTERN}, QDir::Files);
    if (names.isEmpty())
        return false;
    path = dir.absoluteFilePath(names.first());
    return true;
}

int CUlvaanDramloAdapter::checkBundleIso(const QString &directory)
{
    QString path;
    return locateBundleXml(directory, path) ? 0 : 1;
}

bool CUlvaanDramloAdapter::locateBundleXml(const QString &directory, QString &path)
{
    if (findBundleXml(directory, path))
        return true;
    TLOG(LOG_ERROR, "Bundle XML file is not found in this ISO; ISO is not a valid Bundra");
    return false;
}

int CUlvaanDramloAdapter::getBundleVersion(const QString &directory, QString &version)
{
    QString path;
    if (!locateBundleXml(directory, path))
        return 1;
    const HSharedPtr document = getHIntentFromXMLFile(path);
    if (!document) {
        TLOG(LOG_ERROR, QString("Failed to read the contents of file %1").arg(path));
        return 1;
    }
    bool ok = false;
    const HSharedPtr element = document->getHIntent("version", ok);
    if (!ok || !element) {
        TLOG(LOG_INFO, QString("version field is empty in xml file %1").arg(path));
        return 1;
    }
    QString found = element->getString("value__attr", ok);
    const QString revision = element->getString("revision__attr", ok);
    // The revision is optional: a value of 2.1 with revision B gives "2.1 B", and without a
    // revision it stays "2.1".
    if (!revision.isEmpty())
        found += ' ' + revision;
    // The caller's variable is written only here, so each return of 1 above leaves it untouched.
    // It receives the text as read; escaping applies to the log line alone.
    version = found;
    TLOG_AUDIT(LOG_INFO,
               QString("Bundle XML file is : %1 and Bundra version is : %2").arg(path, CGlobal::escapeForLog(found)),
               kAuditServiceLog);
    return 0;
}

bool CUlvaanDramloAdapter::removeDbJournalFiles(const QString &directory)
{
    bool allRemoved = true;
    // The iterator does not descend through links to directories.
    QDirIterator it(directory, kJournalPatterns, QDir::Files | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    // The System filter also lists special files such as sockets and pipes, which is why each path
    // is tested again before it is removed.
    while (it.hasNext()) {
        const QString path = it.next();
        if (!isOwnRegularFile(path)) {
            TLOG(LOG_WARN, QString("Not removing %1: not a file of the agent's own").arg(CGlobal::escapeForLog(path)));
            // A skipped file does not count as a failure; the result becomes false only when a
            // removal was tried and did not work.
            continue;
        }
        // One failed removal does not end the loop, so the remaining journals are still deleted.
        if (!QFile::remove(path))
            allRemoved = false;
    }
    return allRemoved;
}
