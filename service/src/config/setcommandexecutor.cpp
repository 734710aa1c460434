/*
 * Applies a list of SET options to the agent and settings records and writes back what changed.
 * The records are read under a lock into a Run, which keeps an untouched copy of each beside the
 * working copy. Each option is checked and sent to its handler, which changes the working copies,
 * while flags note what has to follow. The write-back then stores the settings record before the
 * agent record and goes on to the staging directories, the service, the operation requestor and
 * the backup. A step that fails usually sets the result without undoing the steps before it.
 */
#include "setcommandexecutor.h"

#include "global.h"
#include "jexadapter.h"
#include "jexinterface.h"
#include "logger.h"
#include "serviceconstants.h"
#include "stagingdirectoryguard.h"
#include "tamselmetadatainterface.h"

namespace {
const int kInvalidBaselineUri = 16;
// Every option given failed in its handler: nothing was changed as asked.
const int kNothingApplied = 1;

const QString kIgnore = QStringLiteral("Ignore");
// The store kept a change that the controller refused: the next sync sends it.
const QString kPageWriteRefused =
    QStringLiteral("The controller did not take the change; it is kept and sent again by the next synchronisation");
const QString kUpdateSubOperationAllowed = QStringLiteral("UpdateSubOperationAllowed");

bool isTrue(const QString &value)
{
    return equalsIgnoringCase(value, "true");
}

// The format must hold one %1, which takes the escaped value.
void logValue(const char *format, const QString &value)
{
    TLOG(LOG_INFO, QString(format).arg(CGlobal::escapeForLog(value)));
}
} // namespace

CSetCommandExecutor::CSetCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                         const HIntentList &parameters,
                                         QSharedPointer<CCommandExecutor> registerExecutor,
                                         QSharedPointer<CCommandExecutor> deregisterExecutor,
                                         QSharedPointer<CCommandExecutor> backupExecutor, bool importMode)
    : CCommandExecutor(autoMode, silent, metadata), m_parameters(parameters),
      m_registerExecutor(std::move(registerExecutor)), m_deregisterExecutor(std::move(deregisterExecutor)),
      m_backupExecutor(std::move(backupExecutor)), m_importMode(importMode)
{
}

// Each page is copied twice: the read copy stays as it was, and the write-back passes both so that
// the changes can be told from the old values.
CSetCommandExecutor::Run::Run(const CKestrinNS &agentPage, const CKestrinSettingsNS &settingsPage)
    : agentRead(agentPage), settingsRead(settingsPage), agent(agentPage), settings(settingsPage)
{
    bool ok = false;
    // Taken before an option can change the path; later it tells which directory to clean up after
    // a move.
    previousStagingDirectory = agent.getString("StagingDirectory", ok);
}

int CSetCommandExecutor::execute()
{
    // Other agent processes change the same two records: held for the whole read-change-write
    // cycle, so that no change made at once is lost.
    std::unique_ptr<CTamselMetadataInterface::RecordsLock> turn(new CTamselMetadataInterface::RecordsLock);
    if (!turn->isLocked()) {
        displayMessage("Unable to lock the Tamsel settings for the change; nothing was changed", true, true, 1, 0);
        return kNothingApplied;
    }
    // Both records are read after the lock was taken, so no other process holding the same lock
    // can change them in between.
    Run run(m_metadata->getKestrinNS(), m_metadata->getKestrinSettingsNS());
    // A record the controller's page did not give is the store's old copy: a change written on it
    // would publish those old values over the page later.
    if (m_metadata->pageReads() != PageReads::Read) {
        displayMessage("Ostrel's Tamsel pages could not be read; nothing was changed", true, true, 1, 0);
        return kNothingApplied;
    }
    // The run now owns the lock. It is released when the run ends, or earlier when the service is
    // started or stopped.
    run.turn = std::move(turn);
    // Options are applied in list order, and a refused or invalid one does not stop those after
    // it.
    for (const HSharedPtr &parameter : m_parameters)
        applyParameter(run, parameter);
    if (!run.settingsMessages.isEmpty())
        displayMessage(run.settingsMessages, false, true, 0, 0);
    if (!run.agentMessages.isEmpty())
        displayMessage(run.agentMessages, false, true, 0, 0);
    return writeBack(run);
}

void CSetCommandExecutor::applyParameter(Run &run, const HSharedPtr &parameter)
{
    bool ok = false;
    // A null parameter leaves ok false and is skipped, as is one without an index.
    const int optionIndex = parameter ? parameter->getInt("parameter_index", ok) : 0;
    if (!ok)
        return;
    const QString value = parameter->getString("parameter_value", ok);
    // Noted before the checks below, so it holds even if this option is refused. modeForHandler()
    // reads it, so a MODE option profits only when it comes later in the list.
    if (optionIndex == SET_OPTION_ISSELFUPDATE && isTrue(value))
        m_selfUpdate = true;
    if (!ok)
        return;
    // A refused option counts neither as applied nor as failed; it shows only in the result, where
    // a later refusal or invalid address replaces the code.
    if (!isOptionAllowed(optionIndex, value)) {
        run.result = kRefused;
        return;
    }
    if (!isValidBaselineUri(optionIndex, value)) {
        displayMessage(QString("Argument value provided is invalid %1").arg(optionIndex), true, true, 1, 0);
        run.result = kInvalidBaselineUri;
        return;
    }
    (dispatch(run, optionIndex, value) ? run.anyApplied : run.anyFailed) = true;
}

// Returns whether the option counts as applied and notes which record changed. Options of the
// settings record break out to the common end; those of the agent record return early, because the
// common end marks the settings record.
bool CSetCommandExecutor::dispatch(Run &run, int optionIndex, const QString &value)
{
    CKestrinSettingsNS &settings = run.settings;
    QString &first = run.settingsMessages;
    bool changed = false;
    switch (optionIndex) {
    case SET_OPTION_POLLINGINTERVAL:
        // toInt() gives 0 for text that is not a number, so the handler has to judge the 0.
        changed = setPollingInterval(value.toInt(), run.agent, run.agentMessages);
        run.agentChanged |= changed;
        return changed;
    case SET_OPTION_MODE: {
        const QString mode = modeForHandler(run, value);
        // Asking for the mode already stored changes nothing but still counts as applied;
        // otherwise a command with this one option would end with kNothingApplied.
        const bool held = equalsIgnoringCase(mode, m_metadata->getString(NS_TAMSEL, "Mode"));
        changed = setMode(mode, run.agent, run.agentMessages, run.startService, run.stopService);
        run.agentChanged |= changed;
        run.modeHandled = true;
        return changed || held;
    }
    case SET_OPTION_STAGINGDIRECTORY:
        changed = setStagingDirectory(run, value);
        run.agentChanged |= changed;
        return changed;
    case SET_OPTION_FORCE:
        changed = setForceOptions(value, settings, first);
        break;
    case SET_OPTION_IGNOREWARNINGS:
    case SET_OPTION_SAVELOGS:
    case SET_OPTION_TPMBYPASSFLAG:
        changed = setFlagOption(optionIndex, value, settings, first);
        break;
    case SET_OPTION_OPTIONALCOMPONENTS:
        changed = setOptionalComponents(value, settings, first);
        break;
    case SET_OPTION_ACTION:
        // The three reboot options share one handler: each passes its own value and fills the
        // other arguments with an empty string or -1. A delay of "30" is passed as an empty
        // action, an empty message and 30.
        changed = setRebootOptions(value, QString(), -1, settings, first);
        break;
    case SET_OPTION_REBOOTMESSAGE:
        changed = setRebootOptions(QString(), value, -1, settings, first);
        break;
    case SET_OPTION_REBOOTDELAY:
        changed = setRebootOptions(QString(), QString(), value.toInt(), settings, first);
        break;
    case SET_OPTION_BASELINEURI:
        // The handler is given the pending flag, which later makes the write-back set the request
        // status and the operation requestor.
        changed = setBaselineUri(value, settings, first, run.requestPending, false);
        settings.setString(kUpdateSubOperationAllowed, kIgnore);
        break;
    case SET_OPTION_STAGERETRYCOUNT:
        changed = setStageRetryCount(value.toInt(), settings, run.agentMessages);
        break;
    case SET_OPTION_REBOOTALLOWED:
        changed = setRebootAllowed(value, settings, first);
        break;
    case SET_OPTION_ENABLEOSTRELQUEUEDUPDATES:
        changed = setEnableOstrelQueuedUpdates(value, settings, first);
        // Must be updated before the call below, which does nothing while no settings change is
        // noted.
        run.settingsChanged |= changed;
        resetBaselineAfterQueuedUpdates(run, value);
        return changed;
    default:
        return dispatchInternal(run, optionIndex, value);
    }
    run.settingsChanged |= changed;
    return changed;
}

// Handles the options that mostly go straight into one field of a record. Whether the field
// changed decides both the record's flag and the return value.
bool CSetCommandExecutor::dispatchInternal(Run &run, int optionIndex, const QString &value)
{
    CKestrinNS &agent = run.agent;
    CKestrinSettingsNS &settings = run.settings;
    bool agentChanged = false;
    bool settingsChanged = false;
    switch (optionIndex) {
    case SET_OPTION_OPERATIONREQUESTOR:
        agentChanged = agent.setString("OperationRequestor", value);
        if (isOsAdministrator(value)) {
            settings.setString(kUpdateSubOperationAllowed, kIgnore);
            // Set directly, because the value above belongs to the settings record while this
            // option otherwise changes only the agent record.
            run.settingsChanged = true;
        }
        break;
    case SET_OPTION_ISSELFUPDATE:
        agentChanged = setSelfUpdate(value, agent);
        break;
    case SET_OPTION_SELFUPDATESTATUS:
        agentChanged = agent.setString("SelfUpdateStatus", value);
        break;
    case SET_OPTION_TAMSELCOMPNAME:
        agentChanged = agent.setString("TamselCompName", value);
        break;
    case SET_OPTION_ULVAANDRAMLOPID:
        agentChanged = agent.setInt("UlvaanDramloPID", value.toInt());
        break;
    case SET_OPTION_VERIFY:
        agentChanged = agent.setString("Verify", value);
        logValue("Setting autoVerify=%1", value);
        break;
    case SET_OPTION_REQUESTSTATUS:
        settingsChanged = settings.setString("RequestStatus", value);
        break;
    case SET_OPTION_BASELINEVERSION:
        settingsChanged = settings.setString("UriBaselineVersion", value);
        break;
    case SET_OPTION_INSTALLSTAGEOCCURREDMODE:
        settingsChanged = settings.setString("InstallOrStageOccurredViaMode", value);
        logValue("Setting occuredmode=%1", value);
        break;
    case SET_OPTION_DIRECTDEPLOY:
        settingsChanged = settings.setBool("DirectDeploy", isTrue(value));
        TLOG(LOG_INFO, QString("Setting DIRECT_DEPLOY=%1").arg(isTrue(value) ? 1 : 0));
        break;
    case SET_OPTION_UPDATESUBOPERATIONALLOWED:
        settingsChanged = settings.setString("UpdateSubOperationAllowed", value);
        logValue("Setting updatesuboperationallowed = %1", value);
        break;
    // Returns true without marking a record, so a list with nothing but credential options does
    // not end with kNothingApplied.
    default:
        // The credential options were taken by the runner; nothing is left to do here.
        return true;
    }
    // Or-ed in, so that a change made by an earlier option of the list is not lost.
    run.agentChanged |= agentChanged;
    run.settingsChanged |= settingsChanged;
    return agentChanged || settingsChanged;
}

// Replaces the mode of an imported file by "autostage" when a self-update runs over Redfish and
// the stored deploy mode is one of the two on-demand ones. With "DeployedInOnDemandMode" stored,
// the file's mode is therefore ignored; in all other cases the value passes unchanged.
QString CSetCommandExecutor::modeForHandler(Run &run, const QString &value)
{
    if (!isRedfish())
        return value;
    bool ok = false;
    // Read from the working copy, so a value set by an earlier option of the same list counts.
    const QString storedMode = run.settings.getString("InstallOrStageOccurredViaMode", ok);
    if (ok && m_selfUpdate && m_importMode &&
        (equalsIgnoringCase(storedMode, "DeployedInOnDemandOstrelQueuedMode") ||
         equalsIgnoringCase(storedMode, "DeployedInOnDemandMode")))
        return "autostage";
    return value;
}

bool CSetCommandExecutor::isRedfish() const
{
    const CJexInterface *jex = m_metadata->jexInterface();
    // A missing interface or adapter counts as not Redfish instead of being dereferenced.
    return jex && jex->adapter() && jex->adapter()->isRedfish();
}

// Turning the queued updates on sets the baseline address back to "None". An import is left out,
// so the address its list has set stays.
void CSetCommandExecutor::resetBaselineAfterQueuedUpdates(Run &run, const QString &value)
{
    if (!run.settingsChanged || m_importMode || !isTrue(value))
        return;
    // Cleared first, so a request raised by a baseline address earlier in the list does not
    // outlive that address.
    run.requestPending = false;
    setBaselineUri("None", run.settings, run.settingsMessages, run.requestPending, true);
    run.settings.setString(kUpdateSubOperationAllowed, kIgnore);
}

// Chooses the first step by what changed: the settings record goes first and leads on to the agent
// record, a pending request without changes only sets the requestor, and without either the result
// or the backup follows.
int CSetCommandExecutor::writeBack(Run &run)
{
    if (run.settingsChanged) {
        const int result = m_metadata->setKestrinSettingsNSChanges(run.settingsRead, run.settings);
        if (result != 0)
            displayMessage("Failed to write into Tamsel settings namespace", true, true, 1, 0);
        // Nothing was stored, so the agent record is not tried either, and the staging directories
        // prepared in this run are cleaned up since no record will name them.
        if (result == CTamselMetadataInterface::kStoreNotWritten) {
            removeUnnamedStagingDirectories(run, false);
            return run.requestPending ? setRequestorAndFinish(result) : result;
        }
        // The store kept the settings for the next synchronisation: the command's other changes
        // go on from there, and the refusal stays its result.
        if (result != 0)
            displayMessage(kPageWriteRefused, true, true, 1, 0);
        const int rest = finishSettingsWrite(run);
        // The first failure wins: a refused page write stays the result even when the remaining
        // steps return 0.
        return result != 0 ? result : rest;
    }
    if (run.agentChanged)
        return finishAgentWrite(run);
    if (run.requestPending)
        return setRequestorAndFinish(run.result);
    // Applies only when every handled option failed; one applied option among failed ones is
    // enough for success.
    if (run.result == 0 && run.anyFailed && !run.anyApplied)
        return kNothingApplied;
    return run.result != 0 ? run.result : runBackup();
}

// Runs once the store holds the settings. The pending status is written before the agent record,
// and the requestor is set last, whichever way the agent write ends.
int CSetCommandExecutor::finishSettingsWrite(Run &run)
{
    if (run.requestPending) {
        markRequestPending();
        return run.agentChanged ? finishAgentWrite(run) : setRequestorAndFinish(0);
    }
    return run.agentChanged ? finishAgentWrite(run) : runBackup();
}

int CSetCommandExecutor::finishAgentWrite(Run &run)
{
    const int result = m_metadata->setKestrinNSChanges(run.agentRead, run.agent);
    if (result != 0) {
        displayMessage(STORE_WRITE_FAILURE, true, true, 1, 0);
        // Two failures are told apart. If the store was not written, the old staging path is still
        // the recorded one. If only the controller refused, the store already names the new path,
        // so the old directory is released and remembered as the one moved from.
        const bool storeWritten = result != CTamselMetadataInterface::kStoreNotWritten;
        if (storeWritten) {
            displayMessage(kPageWriteRefused, true, true, 1, 0);
            releaseStagingDirectory(run);
            if (run.stagingMoved)
                m_metadata->keepStagingDirectoryMovedFrom(run.previousStagingDirectory);
        }
        // Spares the newly named directory only when the store does name it.
        removeUnnamedStagingDirectories(run, storeWritten);
        return run.requestPending ? setRequestorAndFinish(result) : result;
    }
    // The old directory goes only after the record was written; removing it earlier would leave
    // the record naming a missing directory if the write failed.
    if (run.stagingMoved) {
        releaseStagingDirectory(run);
        removePreviousStagingDirectories(run);
    }
    if (run.modeHandled && CGlobal::m_isEsxi700)
        m_metadata->setString(NS_TAMSEL, "ServiceState", CGlobal::g_serviceMode ? "Running" : "Disabled");
    return runServiceChange(run);
}

int CSetCommandExecutor::runServiceChange(Run &run)
{
    // Without a service change the command ends here: through the requestor when a request is
    // pending, else with the backup.
    if (!run.startService && !run.stopService)
        return run.requestPending ? setRequestorAndFinish(0) : runBackup();
    // Starting takes precedence when both flags are set.
    const QSharedPointer<CCommandExecutor> &companion = run.startService ? m_registerExecutor : m_deregisterExecutor;
    // The service may write the records as it starts or stops.
    run.turn.reset();
    // Stays 1 when the needed executor was not supplied, so a missing one counts as a failed
    // service change.
    int result = 1;
    if (companion)
        result = companion->execute();
    else
        TLOG(LOG_ERROR, run.startService ? "No executor to register the service" : "No executor to deregister the service");
    // The requestor is set even when the service change failed; that failure is still what the
    // command returns.
    if (run.requestPending)
        return setRequestorAndFinish(result);
    return result != 0 ? result : runBackup();
}

// Marks the request as made by the OS administrator. DirectDeploy is cleared only once the
// requestor was stored, and a failure here is logged without changing the result. The backup runs
// only when the passed result is 0.
int CSetCommandExecutor::setRequestorAndFinish(int result)
{
    if (m_metadata->setString(NS_TAMSEL, "OperationRequestor", REQUESTOR_OS_ADMINISTRATOR) != 0) {
        TLOG(LOG_ERROR, "Unable to set operation requestor to OS Administrator");
    } else {
        TLOG(LOG_INFO, "Set operation requestor to OS Administrator");
        m_metadata->setBool(NS_SETTINGS, "DirectDeploy", false);
    }
    return result != 0 ? result : runBackup();
}

// The backup is optional and its own code is ignored, so a failed backup does not turn a
// successful change into a failure.
int CSetCommandExecutor::runBackup()
{
    if (m_backupExecutor)
        m_backupExecutor->execute();
    return 0;
}

// A failure is only logged; the steps after it still run.
void CSetCommandExecutor::markRequestPending()
{
    if (m_metadata->setString(NS_SETTINGS, "RequestStatus", "Pending") == 0)
        TLOG_AUDIT(LOG_INFO, "Install state set to pending", kAuditServiceLog);
    else
        TLOG(LOG_ERROR, "Failed to set deploy state to pending");
}

// Cleans up after a stored move. With /a recorded and a list that sets /b and then /c, the
// directory /b prepared on the way is handled first, then /a, and /c stays. Failures are shown or
// logged but do not reach the command's result.
void CSetCommandExecutor::removePreviousStagingDirectories(const Run &run)
{
    bool ok = false;
    const QString finalPath = resolvedStagingPath(run.agent.getString("StagingDirectory", ok));
    removeStagingDirectoriesOnTheWay(run, finalPath);
    const QString &previous = run.previousStagingDirectory;
    const PreviousStagingDirectory removal = removePreviousStagingDirectory(previous, finalPath);
    // Kept ends without a message, Deleted and Emptied share one, and Refused joins Failed in the
    // error at the end after logging its reason.
    switch (removal.outcome) {
    case PreviousStagingDirectory::Kept:
        return;
    case PreviousStagingDirectory::Deleted:
    case PreviousStagingDirectory::Emptied:
        displayMessage(QString("Previous staging directory %1 %2")
                           .arg(previous, removal.outcome == PreviousStagingDirectory::Emptied ? "emptied" : "deleted"),
                       true, true, 0, 0);
        return;
    case PreviousStagingDirectory::Refused:
        TLOG(LOG_ERROR, QString("Previous staging directory %1 %2; it is not deleted")
                            .arg(CGlobal::escapeForLog(previous), removal.refusal));
        break;
    case PreviousStagingDirectory::Failed:
        break;
    }
    displayMessage(QString("Failed to remove previous staging directory %1").arg(previous), true, true, 1, 0);
}

// When the store was not written, the new path is not on record, so an empty name is passed and no
// prepared directory is spared.
void CSetCommandExecutor::removeUnnamedStagingDirectories(const Run &run, bool storeWritten)
{
    bool ok = false;
    removeStagingDirectoriesOnTheWay(run, storeWritten ? resolvedStagingPath(run.agent.getString("StagingDirectory", ok))
                                                       : QString());
}

void CSetCommandExecutor::removeStagingDirectoriesOnTheWay(const Run &run, const QString &named)
{
    // Directories made in this run are removed whole. A failure is logged and the loop goes on
    // with the next one.
    for (const QString &made : run.madeStagingDirectories)
        if (resolvedStagingPath(made) != named && !removeStagingDirectory(made))
            TLOG(LOG_ERROR, QString("Unable to remove the staging directory %1 that no record names")
                                .arg(CGlobal::escapeForLog(made)));
    // Directories that were only filled are emptied, and the directory itself stays.
    for (const QString &filled : run.filledStagingDirectories)
        if (resolvedStagingPath(filled) != named && !emptyStagingDirectory(filled))
            TLOG(LOG_ERROR, QString("Unable to empty the staging directory %1 that no record names")
                                .arg(CGlobal::escapeForLog(filled)));
}
