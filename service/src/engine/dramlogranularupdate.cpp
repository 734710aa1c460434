/*
 * Polls the engine's log directory on a thread of its own until an execution-details file appears
 * that was not there before the run, then reads that file again whenever its modification time
 * advances. Each good parse goes through readStatus and nextPublication, and the result is handed
 * to the metadata interface as the additional message. The last seen codes and arguments are kept
 * in the object so that a repeated status is not published again. They have no lock;
 * stopFileWatcher touches only an atomic flag.
 */
#include "dramlogranularupdate.h"

#include "engineconstants.h"
#include "global.h"
#include "hintentxml.h"
#include "logger.h"
#include "recordtext.h"
#include "tamselmetadatainterface.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kDeploymentCompleted = QStringLiteral("DeploymentCompleted");
const QString kDeploymentInProgress = QStringLiteral("ComponentDeploymentInProgress");

// A text leaf; null when missing or not text.
QString leaf(const HSharedPtr &record, const QString &name)
{
    if (!record || !record->hasMember(name))
        return QString();
    bool ok = false;
    const QString text = record->getString(name, ok);
    // An empty leaf becomes an empty, non-null string, because readStatus tells present arguments
    // from missing ones by isNull.
    return ok ? (text.isNull() ? QString("") : text) : QString();
}

} // namespace

CDramloGranularUpdate::CDramloGranularUpdate(const QStringList &preRunFiles,
                                             CTamselMetadataInterface *metadataInterface, int pollMs)
    : m_preRunFiles(preRunFiles), m_metadataInterface(metadataInterface), m_pollMs(pollMs)
{
}

void CDramloGranularUpdate::stopFileWatcher()
{
    // The thread may sleep out a whole poll interval before it sees the flag. The owner must wait
    // for it to finish before destroying the object, as destroying a running QThread is fatal.
    m_stopRequested = true;
    TLOG(LOG_INFO, "Stopped File Watcher");
}

void CDramloGranularUpdate::run()
{
    while (!m_stopRequested) {
        msleep(static_cast<unsigned long>(m_pollMs));
        if (m_watchedFile.isEmpty()) {
            const QString latest = getLatestExecutionDetailsFile();
            // The comparison uses bare file names, so the pre-run list must hold names without
            // directories.
            if (!latest.isEmpty() && !m_preRunFiles.contains(QFileInfo(latest).fileName()))
                m_watchedFile = latest;
        } else {
            checkWatchedFile();
        }
    }
    // Picks up what the engine wrote after the last pass of the loop.
    if (!m_watchedFile.isEmpty())
        checkWatchedFile();
}

void CDramloGranularUpdate::checkWatchedFile()
{
    const QFileInfo info(m_watchedFile);
    if (!info.exists())
        return;
    // Taken before parsing, so a write during the parse leaves a later time and causes another
    // read.
    const QDateTime modified = info.lastModified();
    if (m_lastParsedTime.isValid() && modified <= m_lastParsedTime)
        return;
    // A file that does not parse (half written) is read again at the next pass.
    if (parseExecutionDetails())
        m_lastParsedTime = modified;
}

QString CDramloGranularUpdate::getLatestExecutionDetailsFile() const
{
    const QDir directory(ENGINE_LOG_DIRECTORY);
    const QFileInfoList entries = directory.entryInfoList({ENGINE_EXECUTION_DETAILS_PATTERN}, QDir::Files,
                                                          QDir::Time | QDir::IgnoreCase);
    if (entries.isEmpty())
        return QString();
    // QDir::Time sorts the newest file first.
    const QString path = entries.first().absoluteFilePath();
    if (QFileInfo::exists(path))
        TLOG(LOG_INFO, QString("Dramlo_Execution_Details xml %1 exists.\n").arg(CGlobal::escapeForLog(path)));
    return path;
}

bool CDramloGranularUpdate::parseExecutionDetails()
{
    const HSharedPtr details = getHIntentFromXMLFile(m_watchedFile, ENGINE_EXECUTION_DETAILS_LIMIT);
    if (!details) {
        TLOG(LOG_INFO, QString("Error in reading the file %1\n").arg(CGlobal::escapeForLog(m_watchedFile)));
        return false;
    }
    Publication publication;
    // nextPublication runs before the pointer is tested, so the last values advance even without a
    // metadata interface. The function reports a good parse whether or not anything was published.
    if (nextPublication(readStatus(details), publication) && m_metadataInterface)
        m_metadataInterface->setAdditionalMessageId(publication.code, publication.args, publication.split);
    return true;
}

CDramloGranularUpdate::Status CDramloGranularUpdate::readStatus(const HSharedPtr &details)
{
    Status status;
    // Several node elements make a list, which carries no node status.
    const HSharedPtr node = childOf(childOf(details, "noderesults"), "node");
    if (node) {
        status.nodeCode = leaf(node, "status_code");
        status.nodeArgs = leaf(node, "status_args");
        status.hasNodeArgs = !status.nodeArgs.isNull();
    }
    status.baselineCode = leaf(childOf(childOf(details, "baselineresults"), "baseline"), "status_code");
    return status;
}

bool CDramloGranularUpdate::nextPublication(const Status &status, Publication &publication)
{
    // A node status that is new but needs no message still skips the baseline step.
    if (updateNodeStatus(status, publication))
        return !publication.code.isEmpty();
    return updateBaselineStatus(status, publication);
}

// True means the node status was new, not that there is a message; the publication's code stays
// empty when there is none.
bool CDramloGranularUpdate::updateNodeStatus(const Status &status, Publication &publication)
{
    publication = Publication();
    if (status.nodeCode.isNull())
        return false;
    // With arguments present, both code and arguments must match to count as a repeat; without
    // them the code alone decides.
    if (status.nodeCode == m_lastNodeStatusCode && (!status.hasNodeArgs || status.nodeArgs == m_lastNodeStatusArgs))
        return false;
    QString code = status.nodeCode;
    m_lastNodeStatusCode = code;
    TLOG_AUDIT(LOG_INFO,
               QString("Dramlo Granular status update Node Status Code is  %1\n").arg(CGlobal::escapeForLog(code)),
               kAuditServiceLog);
    if (!status.hasNodeArgs) {
        publication.code = code;
        return true;
    }
    // For example, A.DeploymentCompleted with new arguments is published as
    // A.ComponentDeploymentInProgress. If a later parse finds the same status, its code differs
    // from the stored one but its arguments match, so nothing is published and the raw code is
    // stored. The parse after that counts as a repeat and lets the baseline step run.
    if (code.contains(kDeploymentCompleted)) {
        if (status.nodeArgs == m_lastNodeStatusArgs)
            return true;
        QStringList parts = code.split('.');
        // Splitting gives at least one part, so last() is valid even for a code without dots.
        parts.last() = kDeploymentInProgress;
        code = parts.join('.');
        m_lastNodeStatusCode = code;
    }
    m_lastNodeStatusArgs = status.nodeArgs;
    publication = {code, status.nodeArgs, true};
    TLOG_AUDIT(LOG_INFO,
               QString("Dramlo Granular status update Node Args are is  %1\n")
                   .arg(CGlobal::escapeForLog(status.nodeArgs)),
               kAuditServiceLog);
    return true;
}

bool CDramloGranularUpdate::updateBaselineStatus(const Status &status, Publication &publication)
{
    // A null code means the document has no baseline status, and the last one seen is kept.
    if (status.baselineCode.isNull() || status.baselineCode == m_lastBaselineStatusCode)
        return false;
    m_lastBaselineStatusCode = status.baselineCode;
    publication = {status.baselineCode, QString(), false};
    TLOG_AUDIT(LOG_INFO,
               QString("Dramlo Granular status update Baseline Status Code is  %1\n")
                   .arg(CGlobal::escapeForLog(status.baselineCode)),
               kAuditServiceLog);
    return true;
}
