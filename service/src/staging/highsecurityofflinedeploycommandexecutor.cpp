/*
 * Takes an install set from a mounted medium to the staging directory and then works through its
 * steps in order. execute() looks for the medium holding the JSON file, parses it into entries,
 * copies the named packages and hands those that arrived to deployComponent(), pausing where a
 * step asks for it. Parsing drops a step it cannot use and keeps the rest, so an empty list is
 * what tells execute() that nothing usable was found. The exit status is the same on every path,
 * which leaves the log as the way to tell outcomes apart.
 */
#include "highsecurityofflinedeploycommandexecutor.h"

#include <QDir>
#include <QFileInfo>

#include "global.h"
#include "hintentjson.h"
#include "isomounter.h"
#include "logger.h"
#include "serviceclock.h"
#include "stagecommandexecutor.h"
#include "wordcompare.h"

namespace {

const char kInstallSetFile[] = "installset.json";
const char kStagingDirectory[] = "/var/tmp/tamsel/stagingdirectory";
const char kAgentUpdater[] = "RuntimeAgent";
const char kApplyUpdate[] = "ApplyUpdate";
// Whatever happens, the command line ends with this status.
const int kResult = 1;

// The step's text member; false when it is missing.
bool textMember(const HSharedPtr &step, const char *name, QString &value)
{
    if (!step->hasMember(name))
        return false;
    bool ok = false;
    // The value is assigned before the check, so callers may use it only after a true return.
    value = step->getString(name, ok);
    return ok;
}

// A step is taken when the agent is its sole updater: a list of "RuntimeAgent" and one more name
// is refused. The size test comes before first(), which must not be called on an empty list.
bool isTakenStep(const HSharedPtr &step)
{
    bool ok = false;
    const QStringList updatableBy = step->getStringList("UpdatableBy", ok);
    QString command;
    return ok && updatableBy.size() == 1 && equalsIgnoringCase(updatableBy.first(), kAgentUpdater) &&
           textMember(step, "Command", command) && equalsIgnoringCase(command, kApplyUpdate);
}

// An integer or the text of a decimal integer; 0 otherwise.
qint64 waitSeconds(const HSharedPtr &step)
{
    bool ok = false;
    const qint64 number = step->getLongLong("WaitTimeSeconds", ok);
    if (ok)
        return number;
    // toLongLong() overwrites the flag getString() set, so the number conversion alone decides:
    // "90" gives 90, while "1.5" or an empty text gives 0. A negative number passes through and
    // execute() skips the pause.
    const qint64 parsed = step->getString("WaitTimeSeconds", ok).toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

// The pause after a step in milliseconds: at most the longest pause, whatever the install set says.
int waitMilliseconds(qint64 seconds)
{
    // The bound also keeps the product below within an int: 86400 seconds make 86,400,000 ms,
    // whereas anything above 2,147,483 seconds would overflow.
    const qint64 bounded = qMin(seconds, CHighSecurityOfflineDeployCommandExecutor::kLongestWaitSeconds);
    if (bounded < seconds)
        TLOG(LOG_WARN, QString("WaitTimeSeconds %1 is longer than the longest pause; waiting %2 seconds")
                           .arg(seconds)
                           .arg(bounded));
    return int(bounded * 1000);
}

// Two bundle layouts are supported, and the first wins when both exist. The fallback is returned
// untested.
QString packageDirectory()
{
    const QString root = CStageCommandExecutor::kOfflineBundleMount;
    const QString first = root + "/packages";
    return QFileInfo(first).isDir() ? first : root + "/ulvaan/swpackages";
}

} // namespace

CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor(
    bool autoMode, bool silent, CTamselMetadataInterface *metadata, bool offline)
    : CCommandExecutor(autoMode, silent, metadata), m_offline(offline)
{
}

bool CHighSecurityOfflineDeployCommandExecutor::isCommandAllowed()
{
    if (!m_offline)
        TLOG(LOG_INFO, "This command is not supported; it is supported only in offline mode");
    return m_offline;
}

QList<CHighSecurityOfflineDeployCommandExecutor::InstallSetEntry>
CHighSecurityOfflineDeployCommandExecutor::parseInstallSet(const QString &text)
{
    QList<InstallSetEntry> entries;
    const HSharedPtr installSet = getHIntentFromJSON(text);
    if (!installSet)
        return entries;
    bool ok = false;
    const HIntentList steps = installSet->getHIntentList("Sequence", ok);
    if (!ok)
        return entries;
    for (const HSharedPtr &step : steps) {
        // Declared inside the loop so that a step dropped halfway leaves no text behind for the
        // next one. The null test comes first because the helpers dereference the step.
        InstallSetEntry entry;
        if (!step || !isTakenStep(step) || !textMember(step, "Filename", entry.filename) ||
            !textMember(step, "ExecutionParameters", entry.executionParameters))
            continue;
        // The name becomes a copy filter and a path below the staging directory.
        if (!CStageCommandExecutor::isPlainPackageName(entry.filename))
            continue;
        entry.waitTimeSeconds = waitSeconds(step);
        entries << entry;
    }
    return entries;
}

// Appends to the list. An unreadable file and one without a usable step both leave it unchanged.
void CHighSecurityOfflineDeployCommandExecutor::readInstallSet(const QString &path, QList<InstallSetEntry> &entries)
{
    QString text;
    if (CGlobal::readFile(text, path))
        entries << parseInstallSet(text);
}

void CHighSecurityOfflineDeployCommandExecutor::deployComponent(const QString &, const QString &filename,
                                                                const QStringList &parameters)
{
    TLOG_AUDIT(LOG_INFO,
               QString("Deploying component (%1) with parameters (%2)")
                   .arg(CGlobal::escapeForLog(filename), CGlobal::escapeForLog(parameters.join(' '))),
               kAuditServiceLog);
}

bool CHighSecurityOfflineDeployCommandExecutor::copyComponents(const QList<InstallSetEntry> &entries)
{
    QStringList names;
    for (const InstallSetEntry &entry : entries) {
        names << entry.filename;
        // The copy never replaces a file: one left by an earlier run would fail it.
        QFile::remove(QString(kStagingDirectory) + '/' + entry.filename);
    }
    // The copy makes one level only; a fresh host has none of the path.
    if (!QDir().mkpath(kStagingDirectory)) {
        TLOG(LOG_ERROR, QString("Unable to create %1").arg(kStagingDirectory));
        return false;
    }
    // The name list limits the copy to what the install set asks for. The time limit of 7,200,000
    // ms is two hours.
    return CGlobal::copyDirectory(packageDirectory(), kStagingDirectory, names, false, false, false, {},
                                  kCopyTimeoutMs);
}

int CHighSecurityOfflineDeployCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return kResult;
    QString mountPoint;
    // A false return means the search itself failed; a true return with an empty path means it ran
    // but no medium held the file.
    if (!CIsoMounter::findUsbMountPoint(&mountPoint, {kInstallSetFile})) {
        TLOG(LOG_ERROR, "Unable to detect floppy mount location");
        return kResult;
    }
    if (mountPoint.isEmpty()) {
        TLOG(LOG_ERROR, QString("Could not find the %1 file in all available mount paths").arg(kInstallSetFile));
        return kResult;
    }
    TLOG_AUDIT(LOG_INFO, QString("Floppy mounted at %1").arg(CGlobal::escapeForLog(mountPoint)), kAuditServiceLog);
    const QString path = mountPoint + '/' + kInstallSetFile;
    QList<InstallSetEntry> entries;
    readInstallSet(path, entries);
    // The file is read a second time only to tell an unreadable file from one without usable steps
    // in the log.
    if (entries.isEmpty()) {
        QString text;
        if (CGlobal::readFile(text, path))
            TLOG(LOG_ERROR, QString("No component found in installset.json or error while parsing file; file content: %1")
                                .arg(CGlobal::escapeForLog(text)));
        else
            TLOG(LOG_ERROR, QString("Could not read the file %1").arg(CGlobal::escapeForLog(path)));
        return kResult;
    }
    if (!copyComponents(entries)) {
        TLOG(LOG_ERROR, "Unable to copy folder");
        return kResult;
    }
    for (const InstallSetEntry &entry : entries) {
        // One absent package does not stop the walk; its step is skipped together with its pause.
        if (!QFileInfo::exists(QString(kStagingDirectory) + '/' + entry.filename)) {
            TLOG(LOG_ERROR, QString("Component %1 do not exist in the staging directory")
                                .arg(CGlobal::escapeForLog(entry.filename)));
            continue;
        }
        // split() keeps empty parts: two spaces in a row yield an empty parameter, and an empty
        // text yields a list of one empty string.
        deployComponent(kStagingDirectory, entry.filename, entry.executionParameters.split(' '));
        if (entry.waitTimeSeconds > 0) {
            const int pause = waitMilliseconds(entry.waitTimeSeconds);
            if (m_sleep)
                m_sleep(pause);
            else
                sleepWithEventProcessing(pause);
        }
    }
    return kResult;
}
