/*
 * Walks the task queue in order under a host lock and carries out, waits for or skips each item
 * until one of them stops the walk. Every item is read, sent by its state to a handler, and
 * answered with an outcome that says whether to go on. Handlers collect what the controller is to
 * be told in m_itemUpdate, which is cleared per item and sent by patchItem. A result the
 * controller does not accept is kept in a file on the host and reported by a later walk. The
 * cumulative flags and m_walkBroken carry the findings to endWalk, which must run after the loop.
 */
#include "ostrelqueuedupdateexecutor.h"

#include "boottime.h"
#include "clearstagingdirectorycommandexecutor.h"
#include "global.h"
#include "hintentjson.h"
#include "hostlock.h"
#include "logger.h"
#include "messageid.h"
#include "ostrelupdatetask.h"
#include "queueditemfields.h"
#include "rebootcommandexecutor.h"
#include "reportconstants.h"
#include "requeststates.h"
#include "serviceconstants.h"
#include "stagingdirectoryguard.h"
#include "tamselmetadatainterface.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

using queueditem::stateOf;

namespace {
// What execute returns when isCommandAllowed refuses and Dramlo is not the cause.
const int kAdmissionRefused = 15;
// The walk stopped at an item it could not read, take or report.
const int kWalkBroken = 1;
// The kept file is a JSON object with the item's URI under the first key and the unsent PATCH
// content under the second.
const char kUnreportedItemKey[] = "Item";
const char kUnreportedUpdateKey[] = "Update";
const qint64 kDefaultTimeoutSeconds = 3600;
// Keeps the pause in range once it is turned into milliseconds: 2000000 * 1000 is 2000000000, just
// below the int limit of 2147483647.
const int kLongestWaitSeconds = 2000000;
const char kWindowsProfileStaging[] = "Windows\\System32\\config\\systemprofile\\AppData\\Local\\tamsel";
const QStringList kAdmittedRequestStates = {"Staged", "Installing", "InstalledPendingReboot", "Scheduled"};

// These are the numbers stateOf yields. The waiting code compares with the plain values 1 and 3 to
// 5, so a renumbering has to reach it too.
enum TaskState { Unknown = 0, Pending = 1, InProgress = 2, Complete = 3, Expired = 4, Exception = 5 };

QString forLog(const HSharedPtr &record, const char *key)
{
    return CGlobal::escapeForLog(textOf(record, key));
}

// The kept final record of the item, null when none is kept for it.
HSharedPtr keptOutcomeOf(const QString &uri)
{
    QString text;
    if (!QFileInfo::exists(UNREPORTED_TASK_ITEM_FILE) || !CGlobal::readFile(text, UNREPORTED_TASK_ITEM_FILE))
        return HSharedPtr();
    // The file holds one record at a time. A record of another item gives null here, so nobody
    // reports or deletes it in this item's name.
    const HSharedPtr kept = getHIntentFromJSON(text);
    return kept && textOf(kept, kUnreportedItemKey) == uri ? kept : HSharedPtr();
}

QString flagText(bool flag)
{
    return flag ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

// The mark peers look for, then this process (its pid and start time) and the number of its take.
QString newTakeMark()
{
    // The counter tells two takes of one process apart, and the start time tells two processes
    // that were given the same pid apart. The third take of pid 812 ends in 812, its start time
    // and 3, joined by dots.
    static int takes = 0;
    const int pid = int(::getpid());
    return QString("%1%2.%3.%4")
        .arg(COstrelQueuedUpdateExecutor::kTakenMarker)
        .arg(pid)
        .arg(CGlobal::processStartTime(pid))
        .arg(++takes);
}
} // namespace

// Checks in turn that the operation mode fits the environment, that Dramlo is not running, and
// that the request may start a deployment. The mini ISO flag passes the first check in either
// mode, but not the other two.
bool COstrelQueuedUpdateExecutor::isCommandAllowed()
{
    const bool miniIso = CGlobal::isEnvironmentFlagSet("MINISOTARNEL");
    if (miniIso)
        TLOG(LOG_INFO, "MINISOTARNEL flag is enabled\n");
    const QString operationMode = m_metadataInterface->getString(NS_SETTINGS, "OperationMode");
    const bool offlineMode = operationMode == QLatin1String("Offline");
    if (miniIso || m_offlineEnvironment) {
        if (!offlineMode && !miniIso) {
            show("Deploy Command, Mode is recognised as Online but Environment is Offline. Command will not proceed",
                 1);
            return false;
        }
    } else if (offlineMode) {
        show("Deploy Command, Mode is recognised as Offline, but the Environment is Online. Command will not proceed",
             1);
        return false;
    }
    if (CGlobal::isDramloServiceRunning()) {
        show("An instance of Dramlo is already running. Deployment not allowed");
        return false;
    }
    const QString requestor = m_metadataInterface->getString(NS_TAMSEL, "OperationRequestor");
    const QString requestStatus = m_metadataInterface->getString(NS_SETTINGS, "RequestStatus");
    // An OS administrator may deploy in any request state; other requestors need one of the
    // admitted states.
    if (isOsAdministrator(requestor) || kAdmittedRequestStates.contains(requestStatus, Qt::CaseInsensitive))
        return true;
    show(QString("Operation Requestor is %1 and Request state is %2, not starting deployment until staged or "
                 "installing or scheduled state is reached")
             .arg(requestor, requestStatus));
    return false;
}

// Returns the result of the last item that ran an action, 0 if none did. Failures before the walk
// have their own codes: 1 for a held lock, 15 or the Dramlo message code for a refused command,
// and whatever prepareStaging reports.
int COstrelQueuedUpdateExecutor::execute()
{
    // Held from the first read of the queue to the last report; a command or a service run that took
    // it already holds it here too.
    const CHostLock lock(CHostLock::QueuedUpdate);
    if (!lock.isHeld()) {
        show(lock.refusal(), 1);
        return 1;
    }
    if (!isCommandAllowed()) {
        // isCommandAllowed gives no reason for its refusal, so the Dramlo check is repeated to
        // choose the code. If the additional message cannot be stored, the code falls back to 1.
        if (!CGlobal::isDramloServiceRunning())
            return kAdmissionRefused;
        return setAdditionalMessages({MessageCode::kDramloRunningInstanceFound}) == 0
                   ? MessageCode::kDramloRunningInstanceFound
                   : 1;
    }
    const int mode = m_metadataInterface->getLastUpdateMode();
    m_stagingDirectory = m_metadataInterface->getString(NS_TAMSEL, "StagingDirectory");
    if (mode == UPDATE_MODE_QUEUED_PENDING || mode == UPDATE_MODE_QUEUED_IN_PROGRESS) {
        // A non-zero code ends the run before any item is read or taken.
        if (int cleared = prepareStaging())
            return cleared;
    }
    const HIntentList members = m_metadataInterface->getHIntentList(NS_UPDATE_TASK_QUEUE, KEY_MEMBERS);
    if (members.isEmpty())
        return queueUnread();
    TLOG(LOG_INFO, QString("Number of entries in the task queue is %1").arg(members.size()));
    m_updateStatus = UPDATE_MODE_QUEUED_IN_PROGRESS;
    // These members belong to a single walk; values left from an earlier execute of the same
    // object would falsify the result and the reboot decision.
    m_walkResult = 0;
    m_itemTaken = false;
    m_rebootSeen = false;
    m_walkBroken = false;
    bool stoppedForFirmware = false;
    for (const HSharedPtr &member : members) {
        const QString uri = textOf(member, KEY_ODATA_ID);
        HSharedPtr item;
        int itemRead = 0;
        // Two codes come back: the returned one covers the whole read, while itemRead is that of
        // the item alone. A failed read is only logged here, since handleItem can still act on an
        // item whose own read went well.
        const int read = m_updateTask->readTask(uri, item, &itemRead);
        if (read != 0)
            TLOG(LOG_ERROR, QString("Querying %1 Failed with %2").arg(CGlobal::escapeForLog(uri)).arg(read));
        TLOG(LOG_INFO, QString("Querying %1").arg(CGlobal::escapeForLog(uri)));
        TLOG(LOG_DEBUG, QString("Content : %1").arg(getJSONFromHIntent(item)));
        bool ok = false;
        // This timeout is only logged: 90 minutes show as 5400 seconds, and a missing, zero or
        // negative value as 3600. waitForItemCompletion keeps to its own deadline.
        const int minutes = item->getInt("executiontimeoutminutes", ok);
        TLOG(LOG_INFO, QString("Component Execution Timeout is %1 seconds.")
                           .arg(ok && minutes > 0 ? qint64(minutes) * 60 : kDefaultTimeoutSeconds));
        // An answer that belongs to another item must not reach handleItem, which would act on the
        // wrong state and command.
        const ItemOutcome outcome =
            read == COstrelUpdateTask::kWrongItem ? leaveUnreadItem(uri, read) : handleItem(uri, item, itemRead);
        // Items that ran no action leave the result alone, so a later Complete item does not hide
        // the code of an earlier action.
        if (outcome.ranAction)
            m_walkResult = outcome.result;
        const Next next = outcome.next;
        if (next == Continue) {
            TLOG(LOG_INFO, QString("Cumulative Reboot  : %1").arg(flagText(m_cumulativeReboot)));
            TLOG(LOG_INFO, QString("Cumulative Failure : %1").arg(flagText(m_cumulativeFailure)));
        }
        if (next == Stop || next == StopForFirmware) {
            stoppedForFirmware = next == StopForFirmware;
            break;
        }
    }
    // Reached after a full walk and after an early stop alike, so a status is settled in both
    // cases.
    endWalk(stoppedForFirmware);
    return m_walkResult;
}

// Tells an empty queue, which is a success with 0, from a member list that came back empty
// although the queue has items.
int COstrelQueuedUpdateExecutor::queueUnread()
{
    // The mode was just found from a queue with items: none now is a read that failed.
    if (!m_metadataInterface->isTaskQueueNotEmpty())
        return 0;
    show(kQueueUnread, 1);
    return kWalkBroken;
}

// Resets the recorded boot time and gets the staging directory ready. Only a failed clearing of an
// existing directory gives a non-zero code, which ends the run.
int COstrelQueuedUpdateExecutor::prepareStaging()
{
    // From here isRebootAlreadyPerformed says no until a new boot time is recorded.
    m_metadataInterface->setString(NS_TAMSEL, "LastBootUptime", "None");
    if (m_stagingDirectory.contains(QLatin1String(kWindowsProfileStaging), Qt::CaseInsensitive)) {
        TLOG(LOG_INFO, QString("Current Staging directory is %1, installation might fail for some components.")
                           .arg(CGlobal::escapeForLog(m_stagingDirectory)));
        CGlobal::initTempDirectory();
        TLOG(LOG_INFO, QString("Changing the Staging directory to %1.").arg(CGlobal::escapeForLog(m_stagingDirectory)));
    }
    const QString mode = m_metadataInterface->getString(NS_TAMSEL, "Mode");
    const QString requestor = m_metadataInterface->getString(NS_TAMSEL, "OperationRequestor");
    if (isOsAdministrator(requestor) && isAutomaticMode(mode)) {
        TLOG(LOG_INFO, "Staging dir path validation skipped");
        return 0;
    }
    // There is nothing to clear in a missing directory. A refusal to prepare it is logged but does
    // not end the run, since items carried out by others do not need it.
    if (!QDir(m_stagingDirectory).exists()) {
        stagingDirectoryReady();
        return 0;
    }
    const int cleared = m_clearStaging->execute();
    if (cleared != 0)
        TLOG(LOG_ERROR, "Clearing Staging directory failed");
    return cleared;
}

bool COstrelQueuedUpdateExecutor::stagingDirectoryReady()
{
    // An empty name would put the downloads into whatever directory the agent runs in.
    if (m_stagingDirectory.isEmpty())
        return false;
    // Downloads land there and run as root: only a directory of the agent's own will do.
    const QString refusal = prepareStagingDirectory(m_stagingDirectory);
    if (!refusal.isEmpty())
        TLOG(LOG_ERROR, QString("Staging directory %1 %2").arg(CGlobal::escapeForLog(m_stagingDirectory), refusal));
    return refusal.isEmpty();
}

// Chooses the handling by state and, for pending and running items, by who carries them out. Each
// path leaves the cumulative flags as endWalk needs them.
COstrelQueuedUpdateExecutor::ItemOutcome COstrelQueuedUpdateExecutor::handleItem(const QString &uri,
                                                                                 const HSharedPtr &item, int itemRead)
{
    // A PATCH carries only what this item's handling wrote.
    m_itemUpdate->clear();
    const bool agent = isUpdatableByAgent(item);
    const int state = stateOf(item);
    switch (state) {
    case Pending:
        return handlePendingItem(uri, item, agent);
    case InProgress: {
        // Somebody else is working on this item, so the agent only polls it and writes nothing to
        // it.
        if (!agent)
            return waitFor(uri, item);
        TLOG(LOG_INFO, QString("Command is %1").arg(forLog(item, "command")));
        const ItemOutcome finished = finishInProgressItem(uri, item);
        // The kept result may be deleted only after the controller has accepted the report. In the
        // other order a failed PATCH would lose the only record of what was done.
        if (int patched = patchItem(uri))
            return leaveUnreportedItem(uri, item, patched);
        forgetUnreportedOutcome(uri);
        return finished;
    }
    case Complete:
        // Done in an earlier run or by another party: its result still counts towards failure and
        // reboot.
        collectItemResult(item);
        return moveOn(NextItem);
    case Expired:
    case Exception:
        m_cumulativeReboot = false;
        m_cumulativeFailure = true;
        TLOG(LOG_INFO, QString("Component state is %1 : further processing of the Ostrel queue is skipped")
                           .arg(COstrelUpdateTask::getTaskStateText(state)));
        return moveOn(Stop);
    default:
        // The failure is set before the wait below, and noteFinalItem leaves a set failure alone.
        // So even an item that comes back and succeeds leaves the walk marked as failed.
        m_cumulativeReboot = false;
        m_cumulativeFailure = true;
        // A gone item may come back, so it gets the short grace of waitForItemCompletion. Without
        // a URI there is nothing to poll.
        if (itemRead == COstrelUpdateTask::kItemGone && !uri.isEmpty())
            return waitFor(uri, item);
        if (itemRead != 0 && itemRead != COstrelUpdateTask::kItemGone)
            return leaveUnreadItem(uri, itemRead);
        // A State that is none of the item's states is an item that could not be read.
        show(QString("%1 could not be read (its State is none of an item's states) : further processing of the Ostrel "
                     "queue is skipped")
                 .arg(CGlobal::escapeForLog(uri)),
             1);
        return breakWalk(kWalkBroken);
    }
}

COstrelQueuedUpdateExecutor::ItemOutcome COstrelQueuedUpdateExecutor::leaveUnreadItem(const QString &uri, int read)
{
    // Nothing of a failed read, or of an answer for another item or entry, is acted on: the walk stops
    // failed, and the queue is not taken for completed.
    m_cumulativeReboot = false;
    m_cumulativeFailure = true;
    show(read == COstrelUpdateTask::kWrongItem
             ? QString("%1 was not answered for itself : further processing of the Ostrel queue is skipped")
                   .arg(CGlobal::escapeForLog(uri))
             : QString("%1 could not be read (return code %2) : further processing of the Ostrel queue is skipped")
                   .arg(CGlobal::escapeForLog(uri))
                   .arg(read),
         1);
    return breakWalk(kWalkBroken);
}

COstrelQueuedUpdateExecutor::ItemOutcome COstrelQueuedUpdateExecutor::leaveUnreportedItem(const QString &uri,
                                                                                         const HSharedPtr &item,
                                                                                         int patched)
{
    // The item stays in progress on the controller: what follows it in the queue waits for its report.
    TLOG(LOG_ERROR, QString("Updating task queue item failed with return code %1").arg(patched));
    m_cumulativeReboot = false;
    m_cumulativeFailure = true;
    show(QString("The result of the component %1 (%2) could not be reported to the controller (return code %3) : "
                 "further processing of the Ostrel queue is skipped")
             .arg(forLog(item, "Filename"), CGlobal::escapeForLog(uri))
             .arg(patched),
         1);
    return breakWalk(kWalkBroken);
}

// Marks the walk as broken, which makes endWalk publish neither a completed status nor a reboot,
// and stops with a result that becomes the return value of execute.
COstrelQueuedUpdateExecutor::ItemOutcome COstrelQueuedUpdateExecutor::breakWalk(int result)
{
    m_walkBroken = true;
    return ranAction(Stop, result);
}

// The schedule window is judged before anything else. A window not yet reached stops the walk for
// both kinds of item, so that later items do not overtake this one. An expired window stops it
// only for the agent's own items.
COstrelQueuedUpdateExecutor::ItemOutcome COstrelQueuedUpdateExecutor::handlePendingItem(const QString &uri,
                                                                                        const HSharedPtr &item,
                                                                                        bool agent)
{
    const int window = checkScheduleWindow(item);
    if (agent) {
        if (window == WindowOpen)
            return takeItem(uri, item);
        m_cumulativeReboot = false;
        if (window == WindowNotReached) {
            TLOG(LOG_INFO, "Component state is Pending : updatable by agent but component schedule is not reached, "
                           "skip polling");
            return moveOn(Stop);
        }
        // The agent closes its own expired item, so that the next walk finds it as Expired instead
        // of judging its schedule again. A failed PATCH is only logged, as the walk stops either
        // way.
        setRecord(COstrelUpdateTask::getTaskStateText(Expired), kTakenMarker, QString());
        show(QString("Component schedule expired for component %1, skip polling").arg(forLog(item, "Filename")), 1);
        TLOG(LOG_ERROR, "Component state to be set to Expired");
        if (int patched = patchItem(uri))
            TLOG(LOG_ERROR, QString("Updating task queue item failed with return code %1").arg(patched));
        return moveOn(Stop);
    }
    // The item belongs to another party, so its state is left alone and the walk goes on to the
    // next one.
    if (window == WindowExpired)
        return moveOn(Continue);
    if (window == WindowNotReached) {
        m_cumulativeReboot = false;
        return moveOn(Stop);
    }
    if (getCommandCode(textOf(item, "command")) == ResetServer) {
        m_updateStatus = UPDATE_MODE_QUEUED_REBOOT_REQUIRED;
        // Recorded before the other party's reboot, so that a later run can tell that it has taken
        // place.
        m_metadataInterface->setString(NS_TAMSEL, "LastBootUptime", recordBootTime());
        m_cumulativeReboot = false;
        show("There is a Reboot action to be performed but not owned by Tamsel");
        show("Tamsel is not performing the reboot, user needs to wait till the system is rebooted");
        return moveOn(Stop);
    }
    // The walk cannot pass this item before a reboot. StopForFirmware makes endWalk ask for one,
    // even after an earlier failure.
    if (isUpdatableByUefi(item)) {
        show(QString("Updating the component %1 requires reboot").arg(forLog(item, "Filename")));
        m_cumulativeReboot = true;
        m_updateStatus = UPDATE_MODE_QUEUED_REBOOT_REQUIRED;
        return moveOn(StopForFirmware);
    }
    return waitFor(uri, item);
}

COstrelQueuedUpdateExecutor::ItemOutcome COstrelQueuedUpdateExecutor::waitFor(const QString &uri,
                                                                              const HSharedPtr &item)
{
    show(QString("Wait for the component %1 to be updated").arg(forLog(item, "Filename")));
    const int waited = waitForItemCompletion(uri);
    // Only a wait that ran out stops the walk. An item that finished with a failure gives 0, so
    // the walk goes on with the failure noted in the cumulative flag.
    return ranAction(waited == 1 ? Stop : Continue, waited);
}

// Claims the item by a PATCH to InProgress, carries out its command and sends the result in a
// second PATCH. Nothing is carried out before the claim is known to hold, and an unsent result
// breaks the walk.
COstrelQueuedUpdateExecutor::ItemOutcome COstrelQueuedUpdateExecutor::takeItem(const QString &uri,
                                                                               const HSharedPtr &item)
{
    // Done once per walk: m_itemTaken is set after the first item that succeeds, and an item that
    // fails ends the walk.
    if (!m_itemTaken) {
        m_metadataInterface->setString(NS_SETTINGS, "InstallOrStageOccurredViaMode",
                                       getMessageIdString(m_autoMode
                                                              ? MessageCode::kDeployedInAutoOstrelQueuedMode
                                                              : MessageCode::kDeployedInOnDemandOstrelQueuedMode));
        if (isOsAdministrator(m_metadataInterface->getString(NS_TAMSEL, "OperationRequestor")))
            publishStatus(UPDATE_MODE_QUEUED_IN_PROGRESS);
    }
    TLOG(LOG_INFO, "Component state set to InProgress");
    // The mark is kept in a member, because isHeldInProgress must compare the controller's copy
    // with exactly what this take wrote.
    m_takeMark = newTakeMark();
    setRecord(COstrelUpdateTask::getTaskStateText(InProgress), m_takeMark, QString());
    TLOG(LOG_INFO, QString("Querying %1").arg(CGlobal::escapeForLog(uri)));
    TLOG(LOG_INFO, QString("Content : %1").arg(getJSONFromHIntent(m_itemUpdate)));
    // An error code alone does not prove that the take failed. The item is read back, and the
    // command still runs if the controller shows this take's mark.
    if (int patched = patchItem(uri); patched != 0 && !isHeldInProgress(uri)) {
        TLOG(LOG_ERROR, QString("Updating task queue item failed with return code %1").arg(patched));
        // The item stays as the controller holds it; the walk ends failed.
        show(QString("The controller refused to take the component %1 (return code %2); it is left as the "
                     "controller holds it")
                 .arg(forLog(item, "Filename"))
                 .arg(patched),
             1);
        m_cumulativeFailure = true;
        return breakWalk(kWalkBroken);
    }
    // A result kept from an earlier take of this item is not this take's.
    forgetUnreportedOutcome(uri);
    const QString commandText = textOf(item, "command");
    const int command = getCommandCode(commandText);
    TLOG(LOG_INFO, QString("Executing command %1").arg(CGlobal::escapeForLog(commandText)));
    int result = carryOut(uri, item, command);
    if (int patched = patchItem(uri)) {
        TLOG(LOG_ERROR, QString("Updating task queue item failed with return code %1").arg(patched));
        TLOG(LOG_ERROR, QString("Task URI : %1").arg(CGlobal::escapeForLog(uri)));
        TLOG(LOG_ERROR, QString("Pay Load : %1").arg(getJSONFromHIntent(m_itemUpdate)));
        const QString unreported = QString("The result of the component %1 could not be reported to the controller "
                                           "(return code %2)")
                                       .arg(forLog(item, "Filename"))
                                       .arg(patched);
        // The item stays InProgress with the agent's mark, and that is how finishInProgressItem of
        // a later walk comes to look for the kept result.
        show(keepUnreportedOutcome(uri)
                 ? unreported + "; it is reported by the next deploy"
                 : unreported + QString("; it could not be kept on this host either (%1)").arg(UNREPORTED_TASK_ITEM_FILE),
             1);
        // The walk must not end with 0 when the report is missing: a result of 0 becomes 1, while
        // any other code is passed on.
        return breakWalk(result == 0 ? kWalkBroken : result);
    }
    // An install that reports a failure behind a zero result stops the walk like an Exception.
    if (command == ApplyUpdate && isFailedInstall(result))
        result = kItemException;
    if (result == kItemException) {
        TLOG(LOG_ERROR, "Component state is Exception, further processing of the Ostrel queue is skipped");
        m_cumulativeFailure = true;
        return ranAction(Stop, result);
    }
    m_itemTaken = true;
    // After a reset no further item is started, because the system may be going down.
    return ranAction(command == ResetServer ? Stop : Continue, result);
}

// Runs the command and leaves the final state and result in m_itemUpdate for takeItem to send. The
// returned code goes into the walk result.
int COstrelQueuedUpdateExecutor::carryOut(const QString &uri, const HSharedPtr &item, int command)
{
    const QString complete = COstrelUpdateTask::getTaskStateText(Complete);
    switch (command) {
    case ResetServer: {
        show("Processing Reset server request and overriding present Tamsel settings", 0, kAuditServiceLog);
        setRecord(complete, kTakenMarker, QString());
        // Sent before the reset because the reboot may end this process before it can report.
        // Without it the item would still be InProgress after the restart.
        patchItem(uri);
        const int reset = resetServer(true);
        // Only a reboot under way is a reset carried out.
        setRecord(complete, kTakenMarker, reset == MessageCode::kSuccess ? RESULT_SUCCESS
                                                                                          : RESULT_UPDATE_FAILED);
        // If the process is still running, this replaces the bare Complete with the outcome of the
        // reset. takeItem sends the same record once more and checks that answer.
        patchItem(uri);
        return reset;
    }
    case Wait: {
        bool ok = false;
        const int pause = textOf(item, "waittimeseconds").toInt(&ok, 10);
        // Text that is no number and negative values give no pause: both "abc" and -5 become 0,
        // while 90 stays 90 and sleeps 90000 ms.
        const int seconds = ok ? qBound(0, pause, kLongestWaitSeconds) : 0;
        show(QString("Processing wait request, waiting for %1 number of seconds").arg(seconds), 0, kAuditServiceLog);
        m_sleep(seconds * 1000);
        setRecord(complete, kTakenMarker, RESULT_SUCCESS);
        return 0;
    }
    case ApplyUpdate:
        return applyUpdate(item);
    default:
        setRecord(COstrelUpdateTask::getTaskStateText(Exception), kTakenMarker, RESULT_UPDATE_NOT_APPLICABLE);
        show(QString("Command is %1 : command execution is not implemented").arg(forLog(item, "command")), 1, kAuditServiceLog);
        return kItemException;
    }
}

// Settles an item of the agent's that an earlier run left InProgress. It only fills m_itemUpdate;
// handleItem sends it afterwards.
COstrelQueuedUpdateExecutor::ItemOutcome COstrelQueuedUpdateExecutor::finishInProgressItem(const QString &uri,
                                                                                           const HSharedPtr &item)
{
    const QString complete = COstrelUpdateTask::getTaskStateText(Complete);
    switch (getCommandCode(textOf(item, "command"))) {
    case ResetServer:
        // A reboot since the recorded time proves that the reset took place. Otherwise the item is
        // completed without a result, so that success is not claimed.
        if (isRebootAlreadyPerformed())
            setRecord(complete, kTakenMarker, RESULT_SUCCESS);
        else
            setRecord(complete, QString(), QString());
        return moveOn(Continue);
    case Wait:
        // The agent stopped during its own pause: the pause is over and nobody else completes it.
        if (hasTakenMarker(item)) {
            setRecord(complete, kTakenMarker, RESULT_SUCCESS);
            return ranAction(Continue, 0);
        }
        show("Wait for the Wait task to be completed");
        return ranAction(Continue, waitForItemCompletion(uri));
    case ApplyUpdate: {
        // Only the agent's own component is the self-update the restart was waiting for.
        bool ok = false;
        const HSharedPtr component = item->getHIntent("component", ok);
        // The order of the three checks matters: a self-update is finished first, then a kept
        // result is reported, and recovery is left for an item whose outcome nobody knows.
        if (isSelfUpdate() && ok && component && isOwnComponent(component)) {
            TLOG(LOG_INFO, "Component state is InProgress : updatable by agent, self update mode");
            return ranAction(Continue, completeSelfUpdateItem(item));
        }
        // The mark shows that the agent took the item, and the kept file shows how that ended.
        // With both, the command need not be carried out again.
        if (hasTakenMarker(item) && takeUnreportedOutcome(uri)) {
            TLOG(LOG_INFO, "Component state is InProgress : updatable by agent, its result is reported now");
            // The kept record has no return code, so the code is derived from its state: Exception
            // gives kItemException, anything else 0.
            return ranAction(Continue, textOf(m_itemUpdate, "State") == COstrelUpdateTask::getTaskStateText(Exception)
                                           ? kItemException
                                           : 0);
        }
        TLOG(LOG_INFO, "Component state is InProgress : updatable by agent, needs recovery");
        return ranAction(Continue, recoverInterruptedItem(item));
    }
    default:
        setRecord(COstrelUpdateTask::getTaskStateText(Exception), kTakenMarker, RESULT_UPDATE_NOT_APPLICABLE);
        TLOG_AUDIT(LOG_INFO, QString("Command is %1 : command execution is not implemented").arg(forLog(item, "command")),
                   7);
        return ranAction(Continue, kItemException);
    }
}

// Looks behind the return code at the result written to m_itemUpdate. A result of 0 with a failing
// message id is a failure, and a missing Result is none.
bool COstrelQueuedUpdateExecutor::isFailedInstall(int result) const
{
    if (result == kItemException)
        return true;
    bool ok = false;
    const HSharedPtr itemResult = m_itemUpdate->getHIntent("Result", ok);
    return ok && itemResult && isFailureMessageId(textOf(itemResult, KEY_MESSAGE_ID));
}

// Does for an item found Complete what noteFinalItem does for one waited for, and also drops a
// reboot request that has already been met.
void COstrelQueuedUpdateExecutor::collectItemResult(const HSharedPtr &item)
{
    if (!m_cumulativeFailure)
        m_cumulativeFailure = isItemResultFailure(item);
    if (m_cumulativeFailure) {
        m_cumulativeReboot = false;
        return;
    }
    if (!m_cumulativeReboot)
        m_cumulativeReboot = isItemResultResetRequired(item);
    if (!m_cumulativeReboot)
        return;
    // Once a reboot was found performed in this walk, it stays performed.
    if (m_rebootSeen || isRebootAlreadyPerformed()) {
        m_rebootSeen = true;
        m_cumulativeReboot = false;
    }
}

// Empty arguments leave their fields out of the change, so values from an earlier call for the
// same item remain. After a take, ResultLog keeps the take mark until a later call passes a new
// text.
void COstrelQueuedUpdateExecutor::setRecord(const QString &state, const QString &resultLog, const QString &messageId)
{
    m_itemUpdate->setString("State", state);
    if (!resultLog.isEmpty())
        m_itemUpdate->setString("ResultLog", resultLog);
    if (!messageId.isEmpty())
        setItemResult(messageId);
}

bool COstrelQueuedUpdateExecutor::isHeldInProgress(const QString &uri)
{
    // A take answered late, or whose answer was lost, may have been carried out all the same; a
    // retry of it is then refused. The item as the controller now holds it decides.
    HSharedPtr item;
    int itemRead = 0;
    m_updateTask->readTask(uri, item, &itemRead);
    // Held in progress by another party, or by another take of the agent's, is not taken: only the
    // mark this take wrote says so.
    const bool taken = itemRead == 0 && stateOf(item) == InProgress && !m_takeMark.isEmpty() &&
                       textOf(item, "resultlog").trimmed() == m_takeMark;
    if (taken)
        TLOG(LOG_WARN, QString("The take of %1 was not answered as done, but the controller holds the item in "
                               "progress: it was taken")
                           .arg(CGlobal::escapeForLog(uri)));
    return taken;
}

// Compares the start only, so the bare marker and the longer mark with pid and count both match,
// whichever process wrote them. isHeldInProgress needs the exact mark instead.
bool COstrelQueuedUpdateExecutor::hasTakenMarker(const HSharedPtr &item)
{
    return textOf(item, "resultlog").trimmed().startsWith(QLatin1String(kTakenMarker), Qt::CaseInsensitive);
}

bool COstrelQueuedUpdateExecutor::keepUnreportedOutcome(const QString &uri)
{
    // Kept on the host, so that the next walk reports what was done instead of taking it for interrupted.
    const HSharedPtr kept(new CHIntent(QStringLiteral("CHIntent")));
    kept->setString(kUnreportedItemKey, uri);
    // A copy is stored, so the kept record does not share its content with m_itemUpdate.
    kept->setHIntent(kUnreportedUpdateKey, HSharedPtr(m_itemUpdate->clone()), false);
    if (replaceFile(UNREPORTED_TASK_ITEM_FILE, getJSONFromHIntent(kept).toUtf8()))
        return true;
    TLOG(LOG_ERROR, QString("The unreported result of %1 could not be kept").arg(CGlobal::escapeForLog(uri)));
    return false;
}

// Replaces the whole m_itemUpdate with the kept record, ready for patchItem. When nothing usable
// is kept for the item, m_itemUpdate stays as it was.
bool COstrelQueuedUpdateExecutor::takeUnreportedOutcome(const QString &uri)
{
    bool ok = false;
    const HSharedPtr kept = keptOutcomeOf(uri);
    const HSharedPtr update = kept ? kept->getHIntent(kUnreportedUpdateKey, ok) : HSharedPtr();
    if (!ok || !update)
        return false;
    m_itemUpdate = HSharedPtr(update->clone());
    return true;
}

void COstrelQueuedUpdateExecutor::forgetUnreportedOutcome(const QString &uri)
{
    // The record goes only if it names this item. takeItem relies on this: an old result left
    // behind could be reported as that of a newer take that was interrupted.
    if (keptOutcomeOf(uri) && !CGlobal::removeFile(UNREPORTED_TASK_ITEM_FILE))
        TLOG(LOG_ERROR, QString("Failed to delete file %1").arg(UNREPORTED_TASK_ITEM_FILE));
}

// Sends everything gathered in m_itemUpdate and returns 0 once it is accepted. The content is not
// cleared, so a second call sends the same fields again.
int COstrelQueuedUpdateExecutor::patchItem(const QString &uri)
{
    return m_updateTask->patchTask(uri, m_itemUpdate);
}

void COstrelQueuedUpdateExecutor::show(const QString &text, int type, int auditType)
{
    displayMessage(text, true, true, type, auditType);
}
