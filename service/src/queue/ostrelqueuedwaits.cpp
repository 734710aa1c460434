/*
 * Waits for queue items that others carry out, judges the results of finished items and closes the
 * walk of the queue with a status and, where one is due, a reboot. A waited-for item that reaches
 * a final state feeds two shared flags, m_cumulativeFailure and m_cumulativeReboot, and a failure
 * clears the reboot. endWalk runs last and turns the flags, m_walkBroken and the recorded boot
 * time into one outcome. That recorded time tells a reboot still owed from one already done.
 */
#include "ostrelqueuedupdateexecutor.h"

#include "boottime.h"
#include "global.h"
#include "hintentjson.h"
#include "logger.h"
#include "messageid.h"
#include "ostrelupdatetask.h"
#include "queueditemfields.h"
#include "serviceconstants.h"
#include "tamselmetadatainterface.h"


using queueditem::stateOf;

namespace {
// 3600000 ms is the hour that the timeout message of waitForItemCompletion states in words, so the
// two change together.
const qint64 kItemDeadlineMs = 3600000;
const qint64 kGoneItemGraceMs = 300000;
const int kPassMs = 30000;
const int kPassesPerReport = 20;

// Words of a result that is no failure, found anywhere in its MessageId.
const QStringList kNonFailureWords = {RESULT_SUCCESS,           RESULT_SUCCESS_FEEDBACK,   RESULT_SYSTEM_RESET_REQUIRED,
                                      RESULT_DEVICE_RESET_REQUIRED, RESULT_ALREADY_UP_TO_DATE, RESULT_RESET_REQUIRED,
                                      RESULT_TPM_OVERRIDE_ENABLED};

// States 3, 4 and 5 are Complete, Expired and Exception in the walk's TaskState, so an item that
// ended badly is final too.
bool isFinalState(int state)
{
    return state >= 3 && state <= 5;
}

// The item's result, logged with the item; null when it has none.
HSharedPtr itemResult(const HSharedPtr &item)
{
    TLOG(LOG_INFO, QString("Task Queue Item Contents : [%1]").arg(getJSONFromHIntent(item)));
    bool ok = false;
    const HSharedPtr result = item ? item->getHIntent("result", ok) : HSharedPtr();
    return ok ? result : HSharedPtr();
}
} // namespace

// The executor and its update task pause through the same function, which takes milliseconds. The
// copy comes before the move, because the move may leave the parameter empty.
void COstrelQueuedUpdateExecutor::setSleepFunction(std::function<int(int)> sleep)
{
    m_sleep = sleep;
    m_updateTask->setSleepFunction(std::move(sleep));
}

// Polls the item until its state is final and returns 0, or returns 1 once the deadline has
// passed. A 0 does not mean success: an item in Exception ends the wait with 0 as well, and its
// result shows only in the cumulative flags.
int COstrelQueuedUpdateExecutor::waitForItemCompletion(const QString &itemUri)
{
    HSharedPtr item;
    const qint64 start = m_clock();
    qint64 deadline = kItemDeadlineMs;
    bool gone = false;
    // Judged by the item's own read: a missing repository entry neither hides its state nor makes it gone.
    int read = 0;
    QString fileName;
    for (int pass = 1;;) {
        m_updateTask->readTask(itemUri, item, &read);
        if (read == COstrelUpdateTask::kItemGone && !gone) {
            // The grace counts from the first time the item is found gone: gone after 10 minutes,
            // the wait ends after 15. Without the gone flag each pass would move the deadline on
            // and the wait would never end.
            deadline = m_clock() - start + kGoneItemGraceMs;
            gone = true;
        }
        if (read == 0) {
            fileName = CGlobal::escapeForLog(textOf(item, "Filename"));
            if (isFinalState(stateOf(item))) {
                show(QString("Component [%1] deployment completed").arg(fileName), 1);
                noteFinalItem(item);
                return 0;
            }
            // The item answers again, so the full hour from the start applies once more. The gone
            // flag stays set, so a second disappearance gets no new grace period.
            deadline = kItemDeadlineMs;
        }
        m_sleep(kPassMs);
        if (++pass % kPassesPerReport == 0)
            show(QString("Waited for the Ostrel task queue for %1 minutes").arg(pass * (kPassMs / 1000) / 60));
        if (m_clock() - start > deadline)
            break;
    }
    if (read == COstrelUpdateTask::kItemGone) {
        show(QString("GET command for %1 failed with return code 404, Task queue URI might have deleted. Please retry "
                     "the operation to update other pending task queue items.")
                 .arg(CGlobal::escapeForLog(itemUri)),
             1);
        return 1;
    }
    show(QString("Component %1 not completed within one hour timeout period").arg(fileName), 1);
    return 1;
}

void COstrelQueuedUpdateExecutor::noteFinalItem(const HSharedPtr &item)
{
    if (m_cumulativeFailure)
        return;
    m_cumulativeFailure = isItemResultFailure(item);
    if (m_cumulativeFailure)
        m_cumulativeReboot = false;
    else if (!m_cumulativeReboot)
        m_cumulativeReboot = isItemResultResetRequired(item);
}

// A failure is whatever holds none of the known words, so an unknown or empty id counts as one.
bool COstrelQueuedUpdateExecutor::isFailureMessageId(const QString &messageId)
{
    for (const QString &word : kNonFailureWords)
        if (messageId.contains(word, Qt::CaseInsensitive))
            return false;
    return true;
}

bool COstrelQueuedUpdateExecutor::isItemResultFailure(const HSharedPtr &item)
{
    const HSharedPtr result = itemResult(item);
    // An item without a result is no failure here, whatever its state.
    return result && isFailureMessageId(textOf(result, KEY_MESSAGE_ID));
}

bool COstrelQueuedUpdateExecutor::isItemResultResetRequired(const HSharedPtr &item)
{
    const HSharedPtr result = itemResult(item);
    return result && textOf(result, KEY_MESSAGE_ID).contains(RESULT_SYSTEM_RESET_REQUIRED, Qt::CaseInsensitive);
}

// Compares the recorded boot time with the present one. prepareStaging resets the record to None,
// so a reboot from before that does not count for the new run.
bool COstrelQueuedUpdateExecutor::isRebootAlreadyPerformed()
{
    const QString recorded = m_metadataInterface->getString(NS_TAMSEL, "LastBootUptime");
    if (recorded.isEmpty() || recorded.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        TLOG(LOG_INFO, "Last reboot time is not set, reboot is not yet performed");
        return false;
    }
    if (!hasBootedSince(recorded))
        return false;
    TLOG(LOG_INFO, "Requested reboot is already performed");
    TLOG(LOG_INFO, QString("Recorded last boot time : %1").arg(CGlobal::escapeForLog(recorded)));
    TLOG(LOG_INFO, QString("Actual last boot time   : %1").arg(recordBootTime()));
    return true;
}

void COstrelQueuedUpdateExecutor::refreshNamespaces()
{
    if (m_metadataInterface->syncFromJex(true, true, true, true) == 0)
        m_metadataInterface->syncPelornToKestrin(true);
}

void COstrelQueuedUpdateExecutor::publishStatus(int status)
{
    m_updateStatus = status;
    m_metadataInterface->setString(NS_SETTINGS, "MessageID", getMessageIdString(status));
}

void COstrelQueuedUpdateExecutor::endWalk(bool stoppedForFirmware)
{
    refreshNamespaces();
    if (m_walkBroken) {
        // What the queue holds is not known: neither completed nor a reboot is published.
        m_cumulativeReboot = false;
        TLOG(LOG_ERROR, "The walk of the Ostrel task queue was stopped before its end");
        return;
    }
    bool reboot = false;
    // A firmware item can only go on after a reboot, so this case comes before the failure check
    // and drops an earlier failure, which would hold the reboot back.
    if (stoppedForFirmware) {
        if (m_rebootAllowed)
            show("There is a Component exists in the Ostrel Repository which will be deployed by UEFI after a reboot.");
        m_cumulativeReboot = true;
        m_cumulativeFailure = false;
        reboot = true;
    } else if (m_cumulativeFailure) {
        // An earlier item still owed a reboot when the last action ended in Exception. None is
        // done now, but the recorded boot time lets a later one be recognised.
        if (m_walkResult == kItemException && m_cumulativeReboot)
            m_metadataInterface->setString(NS_TAMSEL, "LastBootUptime", recordBootTime());
        m_cumulativeReboot = false;
    } else if (!m_cumulativeReboot) {
        // No item asked for a reboot, but the Always option of an OS administrator still brings
        // one unless it was already performed.
        const QString requestor = m_metadataInterface->getString(NS_TAMSEL, "OperationRequestor");
        const HSharedPtr options = m_metadataInterface->getHIntent(NS_SETTINGS, "RebootOptions");
        // The reboot option's word keeps its case here.
        reboot = isOsAdministrator(requestor) &&
                 textOf(options, "Action") == QLatin1String("Always") && !isRebootAlreadyPerformed();
        m_cumulativeReboot = reboot;
    } else if (isRebootAlreadyPerformed()) {
        m_cumulativeReboot = false;
    } else {
        reboot = true;
    }
    m_updateStatus = reboot ? UPDATE_MODE_QUEUED_REBOOT_REQUIRED : UPDATE_MODE_QUEUED_COMPLETED;
    if (reboot)
        TLOG(LOG_INFO, QString("The reboot action return code [%1]").arg(resetServer(false)));
    m_metadataInterface->setString(NS_SETTINGS, "MessageID", getMessageIdString(m_updateStatus));
}

// Activation needs a reboot when one is owed and the system has not booted since the recorded
// time, or when the queue has come to a pending UEFI item.
bool COstrelQueuedUpdateExecutor::isActivationRebootNeeded()
{
    const QString recorded = m_metadataInterface->getString(NS_TAMSEL, "LastBootUptime");
    const int mode = m_metadataInterface->getUpdateMode();
    TLOG(LOG_INFO, QString("Mode of update is detected as %1.").arg(mode));
    if (mode == UPDATE_MODE_QUEUED_REBOOT_REQUIRED) {
        if (!hasBootedSince(recorded))
            return true;
        show("Reboot detected. Use -verify command to move the state to activated", 0, kAuditServiceLog);
        return false;
    }
    int previousState = 0;
    bool first = true;
    for (const HSharedPtr &member : m_metadataInterface->getHIntentList(NS_UPDATE_TASK_QUEUE, KEY_MEMBERS)) {
        const bool isFirst = first;
        first = false;
        HSharedPtr item;
        if (m_updateTask->readTask(textOf(member, KEY_ODATA_ID), item) != 0)
            continue;
        const int state = stateOf(item);
        // The UEFI item must be the next one due: with states 3, 1 the second item qualifies, with
        // 1, 1 it does not, because the item ahead of it is not done.
        if (state == 1 && isUpdatableByUefi(item) && (isFirst || previousState == 3))
            return true;
        previousState = state;
    }
    show(QString("Current deploy status is %1. Activation cannot be performed.")
             .arg(m_metadataInterface->getString(NS_SETTINGS, "RequestStatus")));
    return false;
}
