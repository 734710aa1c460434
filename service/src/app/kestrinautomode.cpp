/*
 * Carries out one automatic run of the service and decides whether it ends in a deployment. A run
 * renews the log and the login, has an interrupted installation finished first, then migrates the
 * provider, syncs the local store and acts on the update mode. The queue modes for pending,
 * reboot-required and in-progress updates lead on to a deployment, whose command is chosen from
 * the stored Mode setting. The steps share that store, and a migration or a sync can change it, so
 * settings are read again where they are needed instead of being passed along.
 */
#include "kestrinapplication.h"

#include "commandexecutor.h"
#include "global.h"
#include "hostlock.h"
#include "installconstants.h"
#include "kestrinservicesource.h"
#include "logger.h"
#include "requeststates.h"
#include "serviceconstants.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

const qint64 kLargestComponentLog = 1048575;
// Serves as a case label beside the UPDATE_MODE values, so it has to differ from each of them or
// the switch no longer compiles.
const int kModeUnknown = 1;

// The limit itself still passes: a log of 1048575 bytes is kept, one of 1048576 bytes is deleted
// whole. The next writer starts from nothing.
void dropOversizedComponentLog()
{
    const QFileInfo log(COMPONENT_LOG_FILE);
    if (log.exists() && log.size() > kLargestComponentLog)
        QFile::remove(log.filePath());
}

// After a completed queued update the reboot settings go back to their defaults, unless the
// administrator chose to be asked or never to reboot.
void resetRebootOptions(CKestrinServiceSource &source)
{
    const HSharedPtr options = source.getHIntent(NS_SETTINGS, "RebootOptions");
    if (!options)
        return;
    bool ok = false;
    const QString action = options->getString("Action", ok);
    if (action == QLatin1String("IfNeeded") || action == QLatin1String("No"))
        return;
    options->setCString("Action", "IfNeeded");
    options->setInt("DelaySeconds", 60);
    options->setCString("RebootMessage", "Rebooting this server");
    source.setHIntent(NS_SETTINGS, "RebootOptions", options);
}

void actOnUpdateMode(CKestrinServiceSource &source, int updateMode)
{
    switch (updateMode) {
    case UPDATE_MODE_LEGACY:
        TLOG(LOG_INFO, "A legacy update is initiated on a VMWare system. Skipping the request");
        break;
    case UPDATE_MODE_QUEUED_PENDING:
    case UPDATE_MODE_QUEUED_REBOOT_REQUIRED:
    case UPDATE_MODE_QUEUED_IN_PROGRESS:
        // The sync comes before the requestor is read, so the test below and the deployment both
        // work on the store as the sync left it.
        source.syncPelornToKestrin(true);
        if (updateMode == UPDATE_MODE_QUEUED_PENDING &&
            isOsAdministrator(source.getString(NS_TAMSEL, "OperationRequestor")))
            source.resetRequest();
        CKestrinApplication::deployInAutoMode(source);
        break;
    case UPDATE_MODE_QUEUED_COMPLETED:
        source.syncPelornToKestrin(true);
        TLOG(LOG_INFO, "No action needed, Ostrel queued firmware/software update is completed.");
        source.setString(NS_TAMSEL, "LastBootUptime", "None");
        resetRebootOptions(source);
        break;
    case UPDATE_MODE_NOTHING_QUEUED:
        source.syncPelornToKestrin(true);
        TLOG(LOG_INFO, "No action needed, firmware deployment request is empty and Ostrel queue is empty.");
        break;
    case kModeUnknown:
        TLOG(LOG_ERROR, "Not able to determine the update mode");
        break;
    default:
        break;
    }
}

// The part of a run that needs the interrupted installation finished first.
void synchroniseAndAct(CKestrinServiceSource &source)
{
    source.migrateProvider(true);
    const QString mode = source.getString(NS_TAMSEL, "Mode");
    // Published after the migration, which may have imported another Mode. A mode other than
    // "ondemand", an empty one included, counts as "Running".
    CKestrinApplication::setServiceState(source, equalsIgnoringCase(mode, "ondemand") ? "Disabled" : "Running");
    if (isOsAdministrator(source.getString(NS_TAMSEL, "OperationRequestor")))
        source.validateStagingDirectory();
    source.syncFromJex(true, true, true, true);
    // An automatic run acts on the queue from its first read of it on, so none of that goes on beside
    // a command doing the same; the mode is the one just read, not what the store held before. An
    // on-demand run leaves the commands free (its recovery and its walk take the lock themselves).
    std::optional<CHostLock> lock;
    if (isAutomaticMode(source.getString(NS_TAMSEL, "Mode"))) {
        // The optional is declared outside this block, so the lock stays held through the mode
        // query and the deployment and is released when the function returns.
        lock.emplace(CHostLock::ServiceRun);
        if (!lock->isHeld()) {
            TLOG(LOG_INFO, QString("%1; this automatic run is skipped").arg(lock->refusal()));
            return;
        }
    }
    const int updateMode = source.getUpdateMode();
    TLOG(LOG_INFO, QString("Mode of update is detected as %1.").arg(updateMode));
    if (source.isTarnelMode())
        source.syncTaskSettingsFromPelorn();
    actOnUpdateMode(source, updateMode);
}

} // namespace

void CKestrinApplication::runAutomode(CKestrinServiceSource &source)
{
    source.restartServiceLogger();
    dropOversizedComponentLog();
    source.reloginIfNeeded();
    // Without the marker file the recovery is not called at all. A result other than 0 skips the
    // sync and the deployment, but the audit log is still flushed.
    if (!QFileInfo::exists(RECOVERY_MARKER_FILE) || source.recoverInitialisation() == 0)
        synchroniseAndAct(source);
    if (CGlobal::g_logger)
        CGlobal::g_logger->flushAuditLog();
}

// Returns 0 when "autostage" leaves nothing to do, 1 when the deployment is refused or cannot be
// built, and otherwise the executor's own result.
int CKestrinApplication::deployInAutoMode(CKestrinServiceSource &source)
{
    const QString mode = source.getString(NS_TAMSEL, "Mode");
    if (!isAutomaticMode(mode)) {
        TLOG(LOG_ERROR, "Mode is not auto mode, exiting");
        return 1;
    }
    const QString loggedMode = CGlobal::escapeForLog(mode);
    if (equalsIgnoringCase(mode, "autostage")) {
        TLOG(LOG_INFO, QString("auto mode is %1 : nothing to be done").arg(loggedMode));
        TLOG(LOG_INFO, "Execute deploy or deployreboot command to deploy the components in the task queue or change "
                       "the auto mode to autodeploy or autodeployreboot.");
        return 0;
    }
    QStringList allowedStates = {"Staged", "Installing", "Scheduled"};
    int commandIndex = CMD_DEPLOY;
    if (equalsIgnoringCase(mode, "autodeployreboot")) {
        commandIndex = CMD_DEPLOYREBOOT;
        allowedStates << "InstalledPendingReboot";
    } else if (!equalsIgnoringCase(mode, "autodeploy")) {
        TLOG(LOG_ERROR, QString("Unknown Auto mode : %1").arg(loggedMode));
        return 1;
    }
    const QString requestStatus = source.getString(NS_SETTINGS, "RequestStatus");
    const QString requestor = source.getString(NS_TAMSEL, "OperationRequestor");
    // The state list binds only requestors that are not the OS administrator. For such a
    // requestor, "InstalledPendingReboot" stops an "autodeploy" run with 1, while
    // "autodeployreboot" has added that state and goes on with CMD_DEPLOYREBOOT.
    if (!isOsAdministrator(requestor) && !allowedStates.contains(requestStatus, Qt::CaseInsensitive)) {
        TLOG(LOG_INFO, QString("Operation Requestor is %1 and Request state is %2, not starting deployment")
                           .arg(CGlobal::escapeForLog(requestor), CGlobal::escapeForLog(requestStatus)));
        return 1;
    }
    QSharedPointer<CCommandExecutor> executor;
    // Both the result and the pointer are tested, because the executor is dereferenced below.
    if (!source.createAutoDeployExecutor(commandIndex, &executor) || !executor)
        return 1;
    TLOG(LOG_INFO, "Performing deployment\n");
    return executor->execute();
}
