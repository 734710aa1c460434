// Update mode, request state and schedule state as the namespaces hold them.
#include "jexinterface.h"

#include "global.h"
#include "jexadapter.h"
#include "logger.h"
#include "namespacetext.h"
#include "namespaceconstants.h"
#include "requestors.h"
#include "restresults.h"
#include "updatemode.h"
#include "wordcompare.h"

#include <algorithm>

namespace {

// Works out which update mode the agent is in and answers questions about the cached request and
// schedule. determineUpdateMode reads the queue flag, lets getTaskQueueState count and inspect the
// task queue, then combines both into m_updateMode, which the later getters return without a new
// read. The install state helpers compare a freshly read page with the cached one, to decide
// whether the agent may write to it. Methods holding m_lock call others that lock it again, as
// determineUpdateMode does with getTaskQueueState, so the mutex has to be recursive.
QString stateOf(const HSharedPtr &installState, bool &ok)
{
    ok = false;
    return installState ? installState->getString(kState, ok) : QString();
}

// The ok flag is dropped here, so callers have to test the returned pointer before using it.
HSharedPtr installStateOf(const CHIntent &record)
{
    bool ok = false;
    return record.getHIntent(kInstallState, ok);
}

const char kQueueCount[] = "Members@odata.count";

} // namespace

int CJexInterface::noteFailedQueueRead(int code)
{
    // Kept apart from the agent's pages, which were read. A queue answered as missing is no queue read.
    const PageReads outcome = failedReadOutcome(code == 0 ? 1 : code);
    // std::max keeps the higher outcome already noted, so a later failure cannot lower it. An
    // outcome of Read is turned into Failed first, because this method is reached only when the
    // queue gave no usable answer.
    m_queueReads = std::max(m_queueReads, outcome == PageReads::Read ? PageReads::Failed : outcome);
    return 1;
}

// Takes no lock itself; the methods here that call it already hold m_lock while they use the
// cached page.
HSharedPtr CJexInterface::cachedPelornInstallState() const
{
    return installStateOf(m_pelornBaselineSettingsNS);
}

HSharedPtr CJexInterface::cachedSchedule() const
{
    bool ok = false;
    return m_kestrinSettingsNS.getHIntent("Schedule", ok);
}

// Reads in two steps: first the member count, then, if there are members, the expanded queue with
// their states. Returns 0 for an empty queue, 1 when the count or the members could not be had,
// and otherwise one of the queued modes.
int CJexInterface::getTaskQueueState()
{
    const QMutexLocker guard(&m_lock);
    QString etag;
    m_queueReads = PageReads::Read;
    // A queue that could not be read is in no state: neither completed nor empty.
    const int counted = readNamespace(NS_UPDATE_TASK_QUEUE, etag);
    bool ok = false;
    // The count is taken only if the read succeeded and the member is a 64-bit integer. Otherwise
    // ok stays false and the next check reports a failed read, so a count of another type is not
    // mistaken for an empty queue.
    m_taskQueueCount = counted == 0 && m_taskQueueNS.getMemberType(kQueueCount) == QMetaType::LongLong
                           ? m_taskQueueNS.getInt(kQueueCount, ok)
                           : 0;
    if (!ok)
        return noteFailedQueueRead(counted);
    if (m_taskQueueCount < 1)
        return 0;
    HSharedPtr queue;
    const int read = m_jexAdapter->getResource(URI_UPDATE_TASK_QUEUE_EXPANDED, queue, etag);
    // The count read left ok true, so it is reset; without this a failed second read would look
    // like a queue without members and be reported as completed.
    ok = false;
    const HIntentList members = read == 0 && queue ? queue->getHIntentList(KEY_MEMBERS, ok) : HIntentList();
    if (!ok) {
        // A queue answered with no JSON at all is the engine road's mode, no failed read.
        if (m_jexAdapter->lastRequestCode() != RestResult::kNotJson)
            noteFailedQueueRead(read);
        return 1;
    }
    // The first member that is Pending or InProgress decides. For Completed, InProgress, Pending
    // the answer is in progress, as the third is not reached. Null members and other states are
    // passed over, and a queue made up of those counts as completed.
    for (const HSharedPtr &item : members) {
        const QString state = item ? item->getString(kState, ok) : QString();
        if (equalsIgnoringCase(state, "Pending"))
            return UPDATE_MODE_QUEUED_PENDING;
        if (equalsIgnoringCase(state, "InProgress"))
            return UPDATE_MODE_QUEUED_IN_PROGRESS;
    }
    return UPDATE_MODE_QUEUED_COMPLETED;
}

// Stores the mode as well as returning it, so getLastUpdateMode and isOstrelQueuedUpdateMode
// reflect the latest run. Without Redfish it ends before the flag or the queue is read, and
// m_taskQueueCount keeps its earlier value.
int CJexInterface::determineUpdateMode()
{
    const QMutexLocker guard(&m_lock);
    if (!m_jexAdapter->isRedfish())
        return m_updateMode = UPDATE_MODE_LEGACY;
    TLOG(LOG_INFO, "This system generation is Zyl10 or Higher.");
    bool ok = false;
    const HSharedPtr pelornState = cachedPelornInstallState();
    // The server settings page is the source only if it has been read and its install state has
    // left Uninitialized; otherwise the agent's own settings supply the flag, the baseline and the
    // completion test.
    const bool pelornOwned = m_pelornBaselineRead && pelornState && !equalsIgnoringCase(stateOf(pelornState, ok), "Uninitialized");
    QString etag;
    const bool flag = pelornOwned ? getBool(NS_SERVER_SETTINGS, "EnableOstrelQueuedUpdates", etag)
                                  : getBool(NS_SETTINGS, "EnableOstrelQueuedUpdates", etag);
    // The baseline goes into the log line below and has no part in choosing the mode.
    const QString baseline =
        pelornOwned ? getString(NS_SERVER_SETTINGS, "BaselineUri", etag) : getString(NS_SETTINGS, "UriBaseline", etag);
    const bool baselineEmpty = baseline.isEmpty() || equalsIgnoringCase(baseline, "None");

    int queueState = getTaskQueueState();
    if (queueState == UPDATE_MODE_QUEUED_COMPLETED) {
        // A queue with nothing left to run may still need a reboot. With the server settings as
        // source, the state InstalledPendingReboot says so; with the agent's settings, a MessageID
        // other than OstrelQueuedUpdateCompleted does.
        const bool completed = pelornOwned
                                   ? !equalsIgnoringCase(stateOf(cachedPelornInstallState(), ok), "InstalledPendingReboot")
                                   : equalsIgnoringCase(getString(NS_SETTINGS, "MessageID", etag), "OstrelQueuedUpdateCompleted");
        if (!completed)
            queueState = UPDATE_MODE_QUEUED_REBOOT_REQUIRED;
    }
    // An unreadable queue is settled before the flag is looked at, so the result is 1 even with
    // queued updates switched off.
    if (queueState == 1)
        return m_updateMode = 1;
    TLOG(LOG_INFO, QString("Ostrel Task Queue contains %1 number of entries.").arg(m_taskQueueCount));
    TLOG(LOG_INFO, QString("Ostrel queued update flag is : %1.").arg(flag ? 1 : 0));
    TLOG(LOG_INFO, QString("Baseline URI empty is : %1.").arg(baselineEmpty ? "true" : "false"));
    if (!flag) {
        TLOG(LOG_INFO, QString("Ostrel queued update flag is : %1 in wendril mode.").arg(0));
        return m_updateMode = UPDATE_MODE_NOTHING_QUEUED;
    }
    // With the flag on, an empty queue still means nothing queued; for example, two tasks with one
    // Pending give the queued pending mode.
    return m_updateMode = m_taskQueueCount <= 0 ? UPDATE_MODE_NOTHING_QUEUED : queueState;
}

int CJexInterface::getLastUpdateMode() const
{
    const QMutexLocker guard(&m_lock);
    return m_updateMode;
}

// Answers from the count of the last getTaskQueueState. That count remains even if the members
// could not be read afterwards.
bool CJexInterface::isTaskQueueNotEmpty() const
{
    const QMutexLocker guard(&m_lock);
    return m_taskQueueCount > 0;
}

int CJexInterface::getScheduleState() const
{
    const QMutexLocker guard(&m_lock);
    return m_scheduleState;
}

// A range test, so it depends on the numeric order of the mode constants: a new queued mode has to
// lie between pending and completed to be recognised here.
bool CJexInterface::isOstrelQueuedUpdateMode() const
{
    const QMutexLocker guard(&m_lock);
    return m_updateMode >= UPDATE_MODE_QUEUED_PENDING && m_updateMode <= UPDATE_MODE_QUEUED_COMPLETED;
}

// Tells whether the agent may write its state over the one on the page. A record without an
// install state or a readable State is refused, and so is Uninitialized.
bool CJexInterface::canSyncPelornInstallState(const CHIntent &newRecord, const CHIntent &cachedRecord)
{
    const HSharedPtr installState = installStateOf(newRecord);
    if (!installState)
        return false;
    bool ok = false;
    const QString state = stateOf(installState, ok);
    TLOG(LOG_INFO, QString("stateStr=%1\n").arg(state));
    if (!ok)
        return false;
    if (equalsIgnoringCase(state, "Pending")) {
        // Pending on the fresh page is acceptable only if the cached page was Pending too. Fresh
        // Pending against cached Staged means a new request has arrived, and writing would
        // overwrite it.
        const QString oldState = stateOf(installStateOf(cachedRecord), ok);
        TLOG(LOG_INFO, QString("oldStateStr=%1\n").arg(oldState));
        return equalsIgnoringCase(oldState, "Pending");
    }
    return !equalsIgnoringCase(state, "Uninitialized");
}

// Returns 0 when both states match apart from case, so Staged equals STAGED. In a queued mode it
// returns 0 without looking, which keeps callers from seeing a mismatch there. A missing install
// state on either side gives -1, which callers treat like any other difference.
int CJexInterface::compareInstallState(const CHIntent &a, const CHIntent &b) const
{
    const QMutexLocker guard(&m_lock);
    if (isOstrelQueuedUpdateMode())
        return 0;
    bool ok = false;
    const QString stateA = stateOf(installStateOf(a), ok);
    if (!ok)
        return -1;
    const HSharedPtr installStateB = installStateOf(b);
    if (!installStateB)
        return -1;
    return stateA.compare(stateOf(installStateB, ok), Qt::CaseInsensitive);
}

int CJexInterface::clearAdditionalMessageIds(bool managerPageToo)
{
    const QMutexLocker guard(&m_lock);
    QString etag;
    // Each page is written back only as it was just read, so nothing another writer set is lost.
    int result = m_jexAdapter->getSettingsNamespace(m_kestrinSettingsNS, etag);
    if (result != 0)
        return result;
    m_kestrinSettingsNS.removeMember(kAdditionalMessageIds);
    result = m_jexAdapter->putSettingsNamespace(m_kestrinSettingsNS, etag);
    if (result != 0 || !managerPageToo)
        return result;
    bool ok = false;
    // The requestor comes from the cached namespace, not from a new read. If it is unknown or not
    // among the listed requestors, the second page is left alone and the 0 of the first write is
    // returned.
    const QString requestor = m_kestrinNS.getString("OperationRequestor", ok);
    if (!ok || !isAnyOf(requestor, PELORN_REQUESTORS))
        return result;
    HSharedPtr page;
    result = m_jexAdapter->getRequestedResource(kBaselineSettingsUri, page, etag);
    if (result != 0 || !page)
        return result;
    const HSharedPtr installState = installStateOf(*page);
    if (!installState)
        return result;
    installState->removeMember(kAdditionalMessageIds);
    page->setHIntent(kInstallState, installState, true);
    return m_jexAdapter->putResource(page, kBaselineSettingsUri, etag);
}

// Keeps the order and any duplicates; null messages and those without an id are left out.
QStringList CJexInterface::extractMessageIds(const HIntentList &messages)
{
    QStringList ids;
    for (const HSharedPtr &message : messages) {
        bool ok = false;
        const QString id = message ? message->getString("MessageID", ok) : QString();
        if (!id.isEmpty())
            ids << id;
    }
    return ids;
}

// Checks the cached page against the lists below and stops at the first member it does not
// understand, returning 1. An empty page passes with 0, and nothing is read or changed.
int CJexInterface::validatePelornNamespace() const
{
    const QMutexLocker guard(&m_lock);
    static const QStringList boolMembers = {"ForceInstall", "Downgrade", "Rewrite"};
    static const QStringList installTypes = {"FirmwareOnly", "FirmwareAndOSDrivers", "FirmwareOnlyOffline"};
    static const QStringList anyValue = {"ApplianceUri", "BaselineUri", "BaselineUriTimestamp", "InstallSchedule",
                                         "EnableOstrelQueuedUpdates", "Modified", "Name", KEY_TYPE, KEY_ODATA_TYPE};
    static const QStringList states = {"Uninitialized", "NotFound", "Pending", "Staging", "Staged",
                                       "StageFailed", "Installing", "InstalledPendingReboot", "InstallFailed",
                                       "Activating", "Activated", "ActivationFailed", "ScheduleFailed",
                                       "Scheduled"};
    static const QStringList anyStateValue = {"MessageID", "AdditionalMessageIDs", "InstalledStateTimestamp",
                                              "UpdateSubOperationAllowed", "InstallOrStageOccurredViaMode"};
    const CHIntent &page = m_pelornBaselineSettingsNS;
    bool ok = false;
    // The name of the first member inside InstallState that is not understood; empty when all are.
    const auto installStateRefusal = [&](const CHIntent &installState) {
        // A State with an unlisted or unreadable value falls through to the return below, so it is
        // refused under its own name just like an unknown member.
        for (const QString &name : installState.getMemberNames()) {
            TLOG(LOG_INFO, QString("installStateMember=%1\n").arg(name));
            if (isAnyOf(name, anyStateValue))
                continue;
            if (equalsIgnoringCase(name, kState)) {
                const QString state = installState.getString(name, ok);
                TLOG(LOG_INFO, QString("osSettingsStateStr=%1, ok=%2\n").arg(state).arg(ok ? 1 : 0));
                if (ok && isAnyOf(state, states))
                    continue;
            }
            return name;
        }
        return QString();
    };
    for (const QString &name : page.getMemberNames()) {
        TLOG(LOG_INFO, QString("member=%1\n").arg(name));
        bool accepted = isAnyOf(name, anyValue);
        if (isAnyOf(name, boolMembers)) {
            // The type has to be a real boolean; the text "true" is refused.
            accepted = page.getMemberType(name) == QMetaType::Bool;
        } else if (equalsIgnoringCase(name, "InstallType")) {
            const QString installType = page.getString(name, ok);
            TLOG(LOG_INFO, QString("installType=%1, ok=%2\n").arg(installType).arg(ok ? 1 : 0));
            accepted = ok && isAnyOf(installType, installTypes);
        } else if (equalsIgnoringCase(name, kInstallState)) {
            // An InstallState that cannot be had as an object leaves the pointer null and is
            // refused even though no inner member was named.
            const HSharedPtr installState = page.getHIntent(name, ok);
            const QString refused = installState ? installStateRefusal(*installState) : QString();
            if (!refused.isEmpty())
                TLOG(LOG_ERROR,
                     QString("Tamsel cannot understand member %1 in InstallState on ulvaanserversettings\n").arg(refused));
            accepted = installState && refused.isEmpty();
        }
        if (!accepted) {
            TLOG(LOG_ERROR, QString("Tamsel cannot understand member %1 on ulvaanserversettings\n").arg(name));
            return 1;
        }
    }
    return 0;
}

bool CJexInterface::hasDowngradeRewriteMembers()
{
    const QMutexLocker guard(&m_lock);
    QString etag;
    // Both members have to be present, as setInstallationOptionsFromPelorn takes the two values
    // together or derives them both.
    if (hasMember(NS_SERVER_SETTINGS, "Downgrade", etag) && hasMember(NS_SERVER_SETTINGS, "Rewrite", etag))
        return true;
    TLOG(LOG_DEBUG, "Downgrade or Rewrite or both parameters are not members of Pelorn");
    return false;
}

// Fills the four options in the given object, which must not be null. If the page has both Rewrite
// and Downgrade, their values are used as they stand and ForceInstall has no effect; otherwise
// ForceInstall decides them.
int CJexInterface::setInstallationOptionsFromPelorn(const CHIntent &managerRecord, const HSharedPtr &options)
{
    const QMutexLocker guard(&m_lock);
    bool ok = false;
    const QString installType = managerRecord.getString("InstallType", ok);
    const bool forceInstall = managerRecord.getBool("ForceInstall", ok);
    const bool firmwareOnlyType = isAnyOf(installType, {"FirmwareOnly", "FirmwareOnlyOffline"});
    bool rewrite = false;
    bool downgrade = false;
    bool firmwareOnly = firmwareOnlyType;
    bool softwareOnly = false;
    if (hasDowngradeRewriteMembers()) {
        rewrite = managerRecord.getBool("Rewrite", ok);
        downgrade = managerRecord.getBool("Downgrade", ok);
    } else if (forceInstall && (firmwareOnlyType || equalsIgnoringCase(installType, "FirmwareAndOSDrivers"))) {
        // Forced FirmwareAndOSDrivers sets all four options to true, while forced FirmwareOnly
        // leaves SoftwareOnly false. Unforced FirmwareOnly sets just FirmwareOnly, and an unlisted
        // type sets none, forced or not.
        rewrite = downgrade = firmwareOnly = true;
        softwareOnly = !firmwareOnlyType;
    }
    options->setBool("Rewrite", rewrite);
    options->setBool("Downgrade", downgrade);
    options->setBool("FirmwareOnly", firmwareOnly);
    options->setBool("SoftwareOnly", softwareOnly);
    return 0;
}

// States count from 1, so the name sits at state - 1: 3 gives CouldNotHonor. Anything outside 1 to
// 8, including 0, reads as Idle.
QString CJexInterface::getScheduleStateString(int state)
{
    static const char *const names[] = {"Idle",
                                        "Pending",
                                        "CouldNotHonor",
                                        "WaitingForStageAndDeploy",
                                        "WaitingForRetryStageAndDeploy",
                                        "WaitingForDeploy",
                                        "ScheduleDeployInProgress",
                                        "Completed"};
    return state >= 1 && state <= 8 ? names[state - 1] : names[0];
}

// Uses the same numbering as getScheduleStateString, so both tables must keep their order. States
// 2, 4, 5 and 6 share the text Waiting and cannot be told apart from it.
QString CJexInterface::getScheduleDisplayState() const
{
    const QMutexLocker guard(&m_lock);
    static const char *const texts[] = {"Idle",    "Waiting",     "Missed",   "Waiting",
                                        "Waiting", "Waiting", "In Progress", "Completed"};
    return m_scheduleState >= 1 && m_scheduleState <= 8 ? texts[m_scheduleState - 1] : texts[0];
}

bool CJexInterface::isScheduleDeployPending() const
{
    const QMutexLocker guard(&m_lock);
    // Leaves out 1 (idle), 3 (missed) and 8 (completed), where no deployment is still to come.
    return m_scheduleState == 2 || (m_scheduleState >= 4 && m_scheduleState <= 7);
}

QString CJexInterface::getScheduleOptions() const
{
    const QMutexLocker guard(&m_lock);
    const HSharedPtr schedule = cachedSchedule();
    bool ok = false;
    const QString options = schedule ? schedule->getString("ScheduleOptions", ok) : QString();
    // A missing schedule and an empty option are treated alike, so callers receive a usable option
    // in both cases.
    return options.isEmpty() ? QStringLiteral("StageImmediatelyAndRetryAtDeployTime") : options;
}

QString CJexInterface::getScheduledDateTime() const
{
    const QMutexLocker guard(&m_lock);
    const HSharedPtr schedule = cachedSchedule();
    bool ok = false;
    return schedule ? schedule->getString("DateTime", ok) : QString();
}

// Tries three times with two pauses between, so a failing call takes at least 20 seconds before it
// returns an empty string. m_lock is held throughout, and other methods that need it wait as long.
QString CJexInterface::getOstrelDateTime(QString &etag)
{
    const QMutexLocker guard(&m_lock);
    const int tries = 3;
    const int pauseSeconds = 10;
    for (int attempt = 1;; ++attempt) {
        const QString dateTime = m_jexAdapter->getOstrelDateTime(etag);
        if (!dateTime.isEmpty()) {
            TLOG(LOG_INFO,
                 QString("Successfully retrieved the Ostrel DateTime, Current Ostrel DateTime = %1.").arg(dateTime));
            return dateTime;
        }
        if (attempt == tries) {
            TLOG(LOG_ERROR, QString("Try # %1 was unsuccessful to get the current Ostrel DateTime, unable get the "
                                    "current Ostrel DateTime after 3 attempts.")
                                .arg(attempt));
            return QString();
        }
        TLOG(LOG_INFO, QString("Try # %1 was unsuccessful to get the current Ostrel DateTime, will retry after %2 "
                               "seconds again.")
                           .arg(attempt)
                           .arg(pauseSeconds));
        // The argument is in milliseconds, so ten seconds become 10000.
        m_sleep(pauseSeconds * 1000);
    }
}
