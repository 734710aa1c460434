/*
 * Empties the staging directory once the request state permits it. The state is tested first, so a
 * refused call neither rewrites the setting nor touches the disk. The path is then read from the
 * settings, replaced if it is the legacy one, and screened by stagingDirectoryRefusal before
 * emptyStagingDirectory works on it.
 */
#include "clearstagingdirectorycommandexecutor.h"

#include "global.h"
#include "globalconstants.h"
#include "logger.h"
#include "stagingdirectoryguard.h"
#include "wordcompare.h"

#include <QFileInfo>

namespace {
const char kLegacyStagingDirectory[] = "/opt/ulvaan/ulvaantamsel/stagingdirectory";
} // namespace

CClearStagingDirectoryCommandExecutor::CClearStagingDirectoryCommandExecutor(bool autoMode, bool silent,
                                                                             CTamselMetadataInterface *metadata,
                                                                             Settings *settings, bool allowStaged,
                                                                             bool queuedUpdateMode)
    : CCommandExecutor(autoMode, silent, metadata), m_settings(settings), m_allowStaged(allowStaged),
      m_queuedUpdateMode(queuedUpdateMode)
{
}

bool CClearStagingDirectoryCommandExecutor::isCommandAllowed()
{
    if (m_queuedUpdateMode)
        return true;
    const QString status = m_settings->requestStatus();
    const auto is = [&status](const char *state) { return equalsIgnoringCase(status, state); };
    // The first three states refuse whatever m_allowStaged says; Staged refuses only while that
    // flag is false. A state not named here, an empty one included, lets the clear go on.
    const bool refused =
        is("Staging") || is("Installing") || is("InstalledPendingReboot") || (is("Staged") && !m_allowStaged);
    if (refused)
        displayMessage(
            QString("Current deploy status is %1. Staging directory cannot be cleared in this state").arg(CGlobal::escapeForLog(status)),
            false, true, 0, 0);
    return !refused;
}

QString CClearStagingDirectoryCommandExecutor::currentStagingDirectory()
{
    QString path = m_settings->stagingDirectory();
    TLOG(LOG_INFO, QString("Clearing staging directory %1").arg(CGlobal::escapeForLog(path)));
    if (path.compare(kLegacyStagingDirectory, Qt::CaseInsensitive) != 0)
        return path;
    TLOG(LOG_INFO, "Updating branded staging directory to debranded one");
    path = DEFAULT_STAGING_DIRECTORY;
    TLOG(LOG_INFO, QString("The new staging directory is: %1").arg(CGlobal::escapeForLog(path)));
    // A failed write is just logged: this run still clears the default directory, and a later run
    // that reads the legacy path again repeats the move.
    if (!m_settings->setStagingDirectory(path))
        TLOG(LOG_INFO, "Failed to update the new staging directory in JEX");
    return path;
}

int CClearStagingDirectoryCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    const QString path = currentStagingDirectory();
    const QString shown = CGlobal::escapeForLog(path);
    const QFileInfo info(path);
    // exists() follows a link and reports false for a dangling one, so isSymLink() keeps such a
    // link from passing as a missing directory; it goes on to the refusal check.
    if (path.isEmpty() || (!info.exists() && !info.isSymLink())) {
        displayMessage(QString("Clear staging: Staging directory %1 does not exist").arg(shown), false, true, 1, 0);
        return 0;
    }
    // The exact reason goes to the log, while the displayed message stays general. This check has
    // to precede the emptying, which acts on the same path.
    if (const QString refusal = stagingDirectoryRefusal(path); !refusal.isEmpty()) {
        TLOG(LOG_ERROR, QString("Staging directory %1 %2").arg(shown, refusal));
        displayMessage(QString("Staging directory %1 is not a directory that can be cleared").arg(shown), false, true,
                       1, 0);
        return 1;
    }
    if (!emptyStagingDirectory(path)) {
        displayMessage("Failed to clear staging directory", false, true, 1, 0);
        return 1;
    }
    displayMessage("Cleared Staging directory", false, true, 0, 0);
    return 0;
}
