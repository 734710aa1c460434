// What the engine leaves in its log directory, and the collection of its logs into an archive.
#include "ulvaandramloadapter.h"

#include "engineconstants.h"
#include "global.h"
#include "hintentxml.h"
#include "logger.h"
#include "streamtail.h"

#include <QDir>
#include <QFileInfo>
#include <QRegExp>

namespace {

const int kCollectorTimeoutMs = 300000;
const int kCollectorOutputBytes = 256 * 1024;
const int kCollectorErrorBytes = 4096;
const int kKeptArchives = 6;
const QString kLogsDirectoryName = QStringLiteral("logs");
const QString kDebugLogDirectoryName = QStringLiteral("dramlo");
// Both patterns ask for an underscore ahead of the engine's part of the name, which the prefix
// added in gatherlogs supplies.
const QStringList kKeptArchivePatterns = {"*_*Dramlo_Tamsel_Logs_*.zip", "*_*Dramlo_Tamsel_Logs_*.tar.gz"};

// The function-local static is made at the first call, so setting the verifier does not depend on
// the order in which global objects of other source files are built. It is empty until
// setEngineFileVerifier fills it.
CUlvaanDramloAdapter::EngineFileVerifier &engineFileVerifier()
{
    static CUlvaanDramloAdapter::EngineFileVerifier verifier;
    return verifier;
}

QStringList executionDetailsFiles(QDir::SortFlags order)
{
    return QDir(ENGINE_LOG_DIRECTORY).entryList({ENGINE_EXECUTION_DETAILS_PATTERN}, QDir::Files, order);
}

// A collector we may run: a regular file, not a link to one.
bool isPlainCollector(const QString &directory)
{
    // QFileInfo follows links in exists() and isFile(), so a link to a regular file passes both;
    // the separate link test is what turns it away.
    const QFileInfo info(directory + '/' + ENGINE_LOG_COLLECTOR);
    return info.exists() && info.isFile() && !info.isSymLink();
}

} // namespace

void CUlvaanDramloAdapter::setEngineFileVerifier(EngineFileVerifier verifier)
{
    engineFileVerifier() = std::move(verifier);
}

// The verifier reports success as 0. With no verifier set the answer is false, so an engine counts
// as unverified by default.
bool CUlvaanDramloAdapter::isVerifiedEngine(const QString &engineDirectory)
{
    const EngineFileVerifier &verifier = engineFileVerifier();
    return verifier && verifier(engineDirectory) == 0;
}

// Sorting by time puts the newest file first, so the code comes from the latest run that left
// details. An empty result means that no code could be found, not that the run went well.
QString CUlvaanDramloAdapter::getExecutionErrorCode()
{
    const QStringList names = executionDetailsFiles(QDir::Time);
    if (names.isEmpty())
        return QString();
    const QString path = QDir(ENGINE_LOG_DIRECTORY).absoluteFilePath(names.first());
    if (!QFileInfo(path).isFile()) {
        TLOG(LOG_INFO, "Dramlo_Execution_Details xml file does not exists.\n");
        return QString();
    }
    TLOG(LOG_INFO, QString("Dramlo_Execution_Details xml %1 exists.\n").arg(CGlobal::escapeForLog(path)));
    return getExecutionErrorCode(getHIntentFromXMLFile(path, ENGINE_EXECUTION_DETAILS_LIMIT), path);
}

// Two layouts are read. If the engine failed at startup, the code stands in the error report;
// otherwise it is taken from the node named localhost, in upper or lower case. Missing elements
// are logged and give an empty code.
QString CUlvaanDramloAdapter::getExecutionErrorCode(const HSharedPtr &details, const QString &path)
{
    const QString shownPath = CGlobal::escapeForLog(path);
    if (!details) {
        TLOG(LOG_WARN,
             QString("Error in reading the file or the file  %1 is not xml formatted file.\n").arg(shownPath));
        return QString();
    }
    bool ok = false;
    if (details->getBool("startuperror", ok) && ok) {
        const HSharedPtr report = details->getHIntent("errorreport", ok);
        if (!ok || !report) {
            TLOG(LOG_INFO, QString("<errorreport> element does not exist in file %1").arg(shownPath));
            return QString();
        }
        return report->getString("errorcode", ok);
    }
    const HSharedPtr results = details->getHIntent("noderesults", ok);
    if (!ok || !results) {
        TLOG(LOG_INFO, QString("<noderesults> element does not exist in file %1").arg(shownPath));
        return QString();
    }
    QString code;
    if (!results->hasMember("node"))
        return code;
    // Brings a single node into list form, so that the loop below handles one node and several
    // alike.
    results->convertMemberToList("node");
    for (const HSharedPtr &node : results->getHIntentList("node", ok)) {
        if (!node || node->getString("name", ok).compare("localhost", Qt::CaseInsensitive) != 0)
            continue;
        // The loop does not stop at the first match: if localhost appears twice with codes 5 and
        // 9, the result is 9. An entry without an error element leaves the code found before it.
        const HSharedPtr error = node->getHIntent("error", ok);
        if (ok && error)
            code = error->getString("code", ok);
        else
            TLOG(LOG_INFO, QString("<error> element does not exist in file %1 for localhost node.").arg(shownPath));
    }
    return code;
}

// A file that cannot be removed turns the result to 1, but the loop goes on with the remaining
// ones.
int CUlvaanDramloAdapter::deleteExecutionDetailsFiles()
{
    const QDir dir(ENGINE_LOG_DIRECTORY);
    int result = 0;
    for (const QString &name : executionDetailsFiles(QDir::NoSort)) {
        const QString path = dir.absoluteFilePath(name);
        if (QFileInfo(path).isFile() && !CGlobal::removeFile(path))
            result = 1;
    }
    return result;
}

// Returns the directory to run the collector from, or an empty string if there is none. The
// engine's collector comes first when asked for; if it is missing or refused, the one in the
// application directory is tried.
QString CUlvaanDramloAdapter::chooseCollector(bool useEngineCollector, const QString &engineDirectory)
{
    const bool engineHas = QFileInfo::exists(engineDirectory + '/' + ENGINE_LOG_COLLECTOR);
    const bool appHas = QFileInfo::exists(AGENT_APPLICATION_DIRECTORY + '/' + ENGINE_LOG_COLLECTOR);
    TLOG(LOG_INFO, QString("file exists %1\n").arg(engineHas ? 1 : 0));
    TLOG(LOG_INFO, QString("app file exists %1").arg(appHas ? 1 : 0));
    // Success returns the run directory and leaves the prepared copy in place; gatherlogs, the
    // caller, is responsible for its cleanup.
    if (useEngineCollector && engineHas) {
        // The engine's collector comes with the staged files: it runs only from their checked copy.
        if (isPlainCollector(engineDirectory) && prepareRunDirectory(engineDirectory))
            return runDirectory();
        TLOG(LOG_ERROR, QString("The log collector in %1 is not a verified file of the engine; not running it")
                            .arg(CGlobal::escapeForLog(engineDirectory)));
    }
    if (appHas && isPlainCollector(AGENT_APPLICATION_DIRECTORY))
        return AGENT_APPLICATION_DIRECTORY;
    return QString();
}

// Picks a collector, runs it, finds the archive name in its output and renames the archive with
// the prefix. archivePath is set only after a usable name was found, so on false it keeps the
// caller's value.
bool CUlvaanDramloAdapter::gatherlogs(const QString &prefix, bool useEngineCollector, bool moveToLogsDirectory,
                                      const QString &engineDirectory, QString &archivePath, bool agentLogs,
                                      bool debugLogDirectory)
{
    const QString collectorDirectory = chooseCollector(useEngineCollector, engineDirectory);
    if (collectorDirectory.isEmpty()) {
        TLOG(LOG_WARN, "Unable to collect logs ; gatherlogs file doesn't exist \n");
        return false;
    }
    const bool fromRunDirectory = collectorDirectory == runDirectory();
    // Held until the method returns, so the archive has been renamed out of the run directory
    // before this object is destroyed. The early returns are covered as well.
    const RunDirectoryCleanup cleanup(fromRunDirectory);
    const QString workingDirectory = QDir(collectorDirectory).absolutePath();
    // The archive of the engine's collector belongs beside the engine's files, not in its copy.
    const QString archiveDirectory = fromRunDirectory ? QDir(engineDirectory).absolutePath() : workingDirectory;
    const QString program = workingDirectory + '/' + ENGINE_LOG_COLLECTOR;
    QStringList arguments;
    if (debugLogDirectory) {
        // canonicalPath() gives an empty string for a directory that does not exist, and the
        // engine directory then takes its place.
        QString base = QDir(CGlobal::g_tempDir.path()).canonicalPath();
        if (base.isEmpty()) {
            TLOG(LOG_INFO, QString("TEMP path is empty passing %1 as debuglogdir to gatherlog")
                               .arg(CGlobal::escapeForLog(engineDirectory)));
            base = engineDirectory;
        }
        const QString debugDirectory = base + '/' + kDebugLogDirectoryName;
        TLOG(LOG_INFO, QString("Path for dramlo debug log directory: %1").arg(CGlobal::escapeForLog(debugDirectory)));
        arguments << COLLECTOR_OPT_DEBUG_LOG_DIR << debugDirectory;
    }
    if (agentLogs)
        arguments << COLLECTOR_OPT_AGENT_LOGS;
    TLOG(LOG_INFO, QString("In gatherlogs(); programName=%1 argList=%2")
                       .arg(CGlobal::escapeForLog(program), CGlobal::escapeForLog(arguments.join(' '))));
    // The collector names its archive when it has made it, mostly at the end of its output: only
    // its start and its end are held.
    CStreamTail output(kCollectorOutputBytes, kCollectorOutputBytes);
    CStreamTail errorOutput(kCollectorErrorBytes);
    CGlobal::OutputStreams streams(output, &errorOutput);
    int exitCode = 0;
    RecordedRun run(ENGINE_RUN_LOGS);
    if (!CGlobal::runProcessStreamed(workingDirectory, program, arguments, streams, exitCode, kCollectorTimeoutMs,
                                     run.started())) {
        TLOG(LOG_WARN, "Error while running gatherlogs process");
        return false;
    }
    // The first capture group of the expression has to be the bare archive name, as cap(1) is used
    // as a file name below.
    QRegExp expression(COLLECTOR_ARCHIVE_EXPRESSION);
    // The first name printed: in the start, else in the end of a longer output.
    QString name;
    for (const QByteArray &part : {output.head(), output.bytes()}) {
        if (name.isEmpty() && expression.indexIn(QString::fromUtf8(part)) >= 0)
            name = expression.cap(1);
    }
    // The name becomes a file name in the collector's directory.
    if (name.isEmpty() || !CGlobal::isPlainFileName(name)) {
        TLOG(LOG_WARN, "Error while locating logs file \n");
        return false;
    }
    // Prefix "17" and name "a.zip" give "17_a.zip". moveArchivesToLogsDirectory searches by this
    // same prefix and underscore, so the two must change together.
    const QString newName = QString("%1_%2").arg(prefix, name);
    QFile::rename(workingDirectory + '/' + name, archiveDirectory + '/' + newName);
    archivePath = archiveDirectory + '/' + newName;
    TLOG(LOG_INFO, QString("Logs file name: %1").arg(CGlobal::escapeForLog(archivePath)));
    // A failed copy into the logs directory is logged there and does not change the result;
    // archivePath goes on naming the archive in archiveDirectory.
    if (moveToLogsDirectory)
        moveArchivesToLogsDirectory(archiveDirectory, prefix);
    return true;
}

// Copies the archives with this prefix that end in .tar.gz, then trims the logs directory. The
// trimming counts both archive types and other prefixes too, and it runs even if the copy failed.
void CUlvaanDramloAdapter::moveArchivesToLogsDirectory(const QString &collectorDirectory, const QString &prefix)
{
    const QString logsDirectory = QDir(CGlobal::g_logDir.path()).filePath(kLogsDirectoryName);
    if (CGlobal::copyDirectory(collectorDirectory, logsDirectory, {prefix + "_*Dramlo_Tamsel_Logs_*.tar.gz"}, false,
                               false, true, QStringList(), 0))
        TLOG(LOG_INFO, QString("Gatherlogs copied to %1 directory successfully\n").arg(logsDirectory));
    else
        TLOG(LOG_ERROR, "Gatherlogs copy failed\n");
    const QDir logs(logsDirectory);
    // Newest first, so takeLast() yields the oldest. With eight archives the two oldest are
    // removed and six stay.
    QStringList kept = logs.entryList(kKeptArchivePatterns, QDir::Files, QDir::Time);
    while (kept.size() > kKeptArchives)
        QFile::remove(logs.filePath(kept.takeLast()));
}
