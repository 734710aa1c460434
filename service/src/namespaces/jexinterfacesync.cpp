// Two-way reconciliation of the agent's request with the infrastructure manager's page.
#include "jexinterface.h"

#include "global.h"
#include "hintentjson.h"
#include "jexadapter.h"
#include "logger.h"
#include "messageid.h"
#include "namespacetext.h"
#include "namespaceconstants.h"
#include "recordtext.h"
#include "requestors.h"
#include "tamselinstallationoptions.h"
#include "tamselschedule.h"
#include "wordcompare.h"

#include <QDateTime>

namespace {

// Carries update requests from the manager's page into the agent's settings and reports progress
// back. Inbound, syncPelornToKestrin takes the cached page, asks acceptsPelornRequest, copies the
// request and then writes a schedule whose state scheduleStateFor derives. Outbound,
// syncKestrinToPelorn compares a fresh page with the cached one: equal states lead to a plain
// report, a difference first marks the running request as failed. The directions share the cached
// pages, m_pelornBaselineRead and m_scheduleState under m_lock, so the page has to be read before
// an inbound sync can do anything.
HIntentList list(const CHIntent &record, const QString &key)
{
    bool ok = false;
    return record.getHIntentList(key, ok);
}

// Lets callers wrap a write and carry on whatever it returns. The message needs a %1 for the code;
// code 0 logs nothing.
void logFailure(int code, const char *message)
{
    if (code != 0)
        TLOG(LOG_ERROR, QString(message).arg(code));
}

QString registryId(int code)
{
    QString identifier;
    CGlobal::getRegistryMessageId(code, identifier);
    return identifier;
}

// Names of the components whose dependencies failed, from the stored system inventory.
QStringList failedDependencyNames()
{
    bool ok = false;
    const HSharedPtr inventory = getHIntentFromMetadataFile("CSystemInventory", &ok);
    QStringList names;
    // A missing or unreadable inventory gives an empty list, which syncRequestStateToPelorn takes
    // as no failed dependency.
    if (!ok || !inventory || !inventory->hasMember("ComponentInventory"))
        return names;
    for (const HSharedPtr &component : list(*inventory, "FailedDependencyComponents"))
        if (component && component->hasMember("ComponentFileName"))
            names << textOf(*component, "ComponentFileName");
    return names;
}

} // namespace

// Returns 1 if the page was not read or has no install state. The schedule is written even when
// the request is Uninitialized or turned down, so it follows the page independently of the
// request.
int CJexInterface::syncPelornToKestrin(QString &etag, bool trackState)
{
    const QMutexLocker guard(&m_lock);
    int result = 1;
    const HSharedPtr installState = m_pelornBaselineRead ? cachedPelornInstallState() : HSharedPtr();
    if (m_pelornBaselineRead && !installState)
        TLOG(LOG_WARN, "Could not get Install state from Pelorn namespace");
    if (installState) {
        const QString state = textOf(*installState, "State");
        const QString request = getString(NS_SETTINGS, "RequestStatus", etag);
        if (!equalsIgnoringCase(state, "Uninitialized") && acceptsPelornRequest(state, request, trackState, etag))
            copyPelornRequest(*installState, state, trackState, etag);
        result = writePelornSchedule(*installState, state, etag);
    }
    flushAuditLog();
    return result;
}

// Decides whether the request on the cached page is to be copied. trackState also lets through
// states after Pending, for following a request already under way; without it only Pending is
// taken.
bool CJexInterface::acceptsPelornRequest(const QString &state, const QString &request, bool trackState,
                                         QString &etag)
{
    const CHIntent &manager = m_pelornBaselineSettingsNS;
    bool proceed = true;
    // An offline request is refused unless m_tarnelMode is set. The refusal is kept in proceed
    // rather than returned at once, so the checks that follow can still log their own reasons.
    if (equalsIgnoringCase(textOf(manager, "InstallType"), "FirmwareOnlyOffline") && !m_tarnelMode) {
        TLOG(LOG_ERROR, "Not syncing the values from Pelorn, as Environment is Online but the request is Offline");
        proceed = false;
    }
    // When following a request, an unchanged state brings nothing new, so Staged against staged is
    // not copied again.
    if (trackState && equalsIgnoringCase(request, state)) {
        TLOG(LOG_INFO, "Not syncing the values from Pelorn, as the State in Tamsel Settings and Pelorn namespace are "
                       "same.");
        proceed = false;
    }
    // Here the queued updates flag must be both present and true; a missing flag is refused
    // without a log line. On the other branch the presence of InstallType is enough.
    if (trackState || m_jexAdapter->isRedfish()) {
        bool present = false;
        const bool queued = manager.getBool("EnableOstrelQueuedUpdates", present);
        if (present && !queued) {
            TLOG(LOG_INFO, "Not syncing the values from Pelorn, as enable ostrel queued update value is false in "
                           "Wendril Mode in Pelorn namespace.");
            return false;
        }
        if (!proceed || !present)
            return false;
        // This is written before the state is checked, so the flag stays on in the settings even
        // if the state below is then refused.
        setBool(NS_SETTINGS, "EnableOstrelQueuedUpdates", true, etag);
    } else if (!proceed || !manager.hasMember("InstallType")) {
        return false;
    }
    // Staged is accepted with trackState and refused without it, while Pending is accepted either
    // way.
    if (equalsIgnoringCase(state, "Pending") || (trackState && !isAnyOf(state, {"Idle", "Uninitialized"})))
        return true;
    TLOG(LOG_WARN, QString("Could not sync the values as OS Settings State is: %1").arg(state));
    return false;
}

// Writes the request member by member. A failed write is logged where its code is checked and does
// not stop the rest, so the settings can end up partly updated.
void CJexInterface::copyPelornRequest(const CHIntent &installState, const QString &state, bool trackState,
                                      QString &etag)
{
    const CHIntent &manager = m_pelornBaselineSettingsNS;
    const int code = setString(NS_SETTINGS, "RequestStatus", state, etag);
    if (code == 0)
        TLOG(LOG_INFO, QString("Successfully set the requestStatus in Tamsel settings to %1").arg(state));
    logFailure(code, "Setting requestStatus in Tamsel settings failed and retCode = %1");
    logFailure(setBool(NS_SETTINGS, "IgnoreWarnings", true, etag),
               "Setting ignoreWarnings in Tamsel settings failed and retCode = %1");
    if (trackState) {
        // A followed request has no baseline to fetch, so the URI becomes None, which
        // determineUpdateMode counts as empty, and the page's message is carried over.
        logFailure(setString(NS_SETTINGS, "UriBaseline", "None", etag),
                   "Clearing UriBaseline in Tamsel settings failed and retCode = %1");
        logFailure(setString(NS_SETTINGS, "UriBaselineVersion", QString(), etag),
                   "Clearing UriBaselineVersion in Tamsel settings failed and retCode = %1");
        logFailure(setString(NS_SETTINGS, "MessageID", textOf(installState, "MessageID"), etag),
                   "Syncing MessageID to Tamsel settings failed and retCode = %1");
        logFailure(setHIntentList(NS_SETTINGS, kAdditionalMessageIds, list(manager, kAdditionalMessageIds), etag),
                   "Syncing Additional MessageIDs to Tamsel settings failed and retCode = %1");
    } else {
        QString baseline = textOf(manager, "BaselineUri");
        // An absent URI and the literal text null are both stored as None, so readers have one
        // spelling for no baseline.
        if (baseline.isEmpty() || equalsIgnoringCase(baseline, "null"))
            baseline = "None";
        logFailure(setString(NS_SETTINGS, "UriBaseline", baseline, etag),
                   "Setting UriBaseline in ulvaantamsel settings failed and retCode = %1");
        logFailure(setString(NS_SETTINGS, "UriBaselineVersion", QString(), etag),
                   "Resetting UriBaselineVersion in Tamsel settings failed and retCode = %1");
        // A new request starts without a message, so the one from an earlier request does not
        // linger.
        logFailure(setString(NS_SETTINGS, "MessageID", QString(), etag),
                   "Resetting MessageID in Tamsel settings failed and retCode = %1");
        setHIntentList(NS_SETTINGS, kAdditionalMessageIds, list(installState, kAdditionalMessageIds), etag);
        setString(NS_SETTINGS, kViaMode, QString(), etag);
    }
    const HSharedPtr options(new CTamselInstallationOptions());
    // Options are built in a new object from the cached page, so values of an earlier request are
    // not mixed in.
    setInstallationOptionsFromPelorn(manager, options);
    logFailure(setHIntent(NS_SETTINGS, "InstallationOptions", options, etag),
               "Setting InstallationOptions in Tamsel settings failed and retCode = %1");
    if (m_tarnelMode) {
        bool present = false;
        const int wait = manager.getInt("WaitTimeInSeconds", present);
        // Without a wait time on the page 0 is stored, which clears an earlier one. A failed write
        // is logged only if the page did supply a value.
        if (setInteger(NS_SETTINGS, "WaitTimeInSeconds", present ? wait : 0, etag) != 0 && present)
            TLOG(LOG_ERROR, "Failed to set WAITTIMEINSECONDS in Tamsel settings");
    }
    // Only FirmwareOnlyOffline gives Offline; a missing or different type gives Online.
    const bool offline = equalsIgnoringCase(textOf(manager, "InstallType"), "FirmwareOnlyOffline");
    logFailure(setString(NS_SETTINGS, "OperationMode", offline ? "Offline" : "Online", etag),
               offline ? "Setting OperationMode to offline in Tamsel settings failed and retCode = %1"
                       : "Setting OperationMode to online in Tamsel settings failed and retCode = %1");
    TLOG(LOG_INFO, offline ? "Ostrel Interface : Set the Operation mode to Offline"
                           : "Ostrel Interface : Set the Operation mode to Online");
}

int CJexInterface::writePelornSchedule(const CHIntent &installState, const QString &state, QString &etag)
{
    const HSharedPtr schedule(new CTamselSchedule());
    // Building comes first because it also settles m_scheduleState, whose display text goes into
    // the schedule stored on the next line.
    buildScheduleFromPelorn(state, m_pelornBaselineSettingsNS, schedule, etag);
    int result = setHIntent(NS_SETTINGS, "Schedule", schedule, etag);
    const QString subOperation = textOf(installState, "UpdateSubOperationAllowed");
    // An empty value leaves the stored setting as it is instead of clearing it.
    if (!subOperation.isEmpty())
        result = setString(NS_SETTINGS, "UpdateSubOperationAllowed", subOperation, etag);
    return result;
}

// Fills the given schedule from the page and updates m_scheduleState on the way. Without an
// InstallSchedule holding a DateTime the state goes back to 1 and both texts stay empty.
void CJexInterface::buildScheduleFromPelorn(const QString &state, const CHIntent &managerRecord,
                                            const HSharedPtr &schedule, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    QString viaMode;
    QStringList messageIds;
    if (const HSharedPtr installState = childOf(managerRecord, kInstallState)) {
        messageIds = extractMessageIds(list(*installState, kAdditionalMessageIds));
        viaMode = textOf(*installState, kViaMode);
    }
    const HSharedPtr installSchedule = childOf(managerRecord, "InstallSchedule");
    QString dateTime;
    QString options;
    if (!installSchedule || !installSchedule->hasMember("DateTime")) {
        m_scheduleState = 1;
        TLOG(LOG_INFO, "Schedule State reset to  Idle");
    } else {
        dateTime = textOf(*installSchedule, "DateTime");
        options = textOf(*installSchedule, "ScheduleOptions");
        TLOG(LOG_INFO,
             QString("Schedule info available with Datetime=%1 and ScheduleOption=%2.").arg(dateTime, options));
        // Code 0 means that the state tells nothing new, so m_scheduleState and the stored status
        // are left as they were.
        if (const int code = scheduleStateFor(state, dateTime, options, viaMode, messageIds, etag))
            setScheduleStatus(code, etag);
    }
    schedule->setString("DateTime", dateTime);
    schedule->setString("ScheduleOptions", options);
    schedule->setString("ScheduleType", QString());
    schedule->setInt("Recurrence", 1);
    schedule->setString("ScheduledDelayedDateTime", QString());
    // Has to come after the state was settled above, since the text is derived from
    // m_scheduleState.
    schedule->setString("ScheduleStatus", getScheduleDisplayState());
}

// Maps the install state, the schedule option and the reported messages to a schedule state from 1
// to 8, numbered as in getScheduleStateString, or to 0 for no change. The branches are tried in
// order and the first match returns.
int CJexInterface::scheduleStateFor(const QString &state, const QString &dateTime, const QString &options,
                                    const QString &viaMode, const QStringList &messageIds, QString &etag)
{
    // How the stage or deployment came about is recorded as a message id, so it is compared with
    // the ids of the two automatic modes.
    const bool autoStaged = equalsIgnoringCase(viaMode, getMessageIdString(MessageCode::kStagedInAutoMode));
    const bool autoDeployed = equalsIgnoringCase(viaMode, getMessageIdString(MessageCode::kDeployedInAutoMode));
    const bool missed = messageIds.contains(registryId(MessageCode::kScheduleMissed), Qt::CaseInsensitive);
    const bool retry = messageIds.contains(registryId(MessageCode::kRetryStageAtScheduleTime), Qt::CaseInsensitive);
    const bool along = equalsIgnoringCase(options, "StageAlongWithDeploy");
    if (equalsIgnoringCase(state, "Pending"))
        return along ? 4 : 2;
    // Staging that did not happen automatically still leaves the deployment waiting: 4 if staging
    // goes along with it, otherwise 6. Automatic staging under StageAlongWithDeploy means the
    // deployment has begun, hence 7.
    if (isAnyOf(state, {"Staging", "Staged"})) {
        if (!autoStaged)
            return along ? 4 : 6;
        if (along)
            return 7;
        // The clock is asked only in this branch, because getOstrelDateTime may pause and retry.
        // An empty answer makes the time invalid, which counts as 0 minutes and gives 6.
        const QDateTime now = QDateTime::fromString(getOstrelDateTime(etag), Qt::ISODate);
        const QDateTime scheduled = QDateTime::fromString(dateTime, Qt::ISODate);
        // Whole minutes until the scheduled time, truncated toward zero; negative lies in the past.
        const qint64 minutes = now.isValid() && scheduled.isValid() ? now.secsTo(scheduled) / 60 : 0;
        // At 10:02:00 a schedule for 10:00:30 is 90 seconds past, which truncates to -1 and gives
        // 7 with the retry option. One for 10:01:30 is 30 seconds past, truncates to 0 and still
        // gives 6.
        return equalsIgnoringCase(options, "StageImmediatelyAndRetryAtDeployTime") && minutes <= -1 ? 7 : 6;
    }
    if (equalsIgnoringCase(state, "StageFailed")) {
        if (!autoStaged)
            return 0;
        // With StageImmediately a failed automatic stage is shown as missed; with another option
        // it is shown as completed.
        return equalsIgnoringCase(options, "StageImmediately") ? 3 : 8;
    }
    // A missed schedule outranks a pending retry when both messages are present.
    if (equalsIgnoringCase(state, "Scheduled"))
        return missed ? 3 : retry ? 5 : 6;
    // Separates states at or past the end of installation from Installing itself, which has no
    // result yet.
    const bool finishing =
        isAnyOf(state, {"InstallFailed", "InstalledPendingReboot", "Activating", "Activated", "ActivateFailed"});
    if (equalsIgnoringCase(state, "Installing") || finishing) {
        // For an automatic deployment or a self update, Installing gives 7 and the finishing
        // states 8. The self update setting is read only if the mode did not already decide.
        if (autoDeployed || getBool(NS_TAMSEL, "IsSelfUpdate", etag))
            return finishing ? 8 : 7;
        if (!finishing)
            return 0;
        // The installation was not the scheduled one, so the schedule keeps its own outcome:
        // missed, then retry, then waiting according to the option.
        return missed ? 3 : retry ? 5 : along ? 4 : 6;
    }
    return equalsIgnoringCase(state, "ScheduleFailed") ? 3 : 1;
}

// Changes m_scheduleState first, so the new state holds in memory even when no schedule is stored
// and 1 is returned. Only the display text is stored; states that share Waiting differ in memory
// alone.
int CJexInterface::setScheduleStatus(int code, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    m_scheduleState = code;
    const QString status = getScheduleDisplayState();
    const HSharedPtr schedule = getHIntent(NS_SETTINGS, "Schedule", etag);
    if (!schedule) {
        TLOG(LOG_INFO, QString("Schedule is null in Tamsel settings unable to set status = %1.").arg(status));
        return 1;
    }
    schedule->setString("ScheduleStatus", status);
    const int result = setHIntent(NS_SETTINGS, "Schedule", schedule, etag);
    TLOG(LOG_INFO, QString("Schedule status set = %1. retCode=%2").arg(status).arg(result));
    return result;
}

// Returns 0 if there was nothing to do or the states agreed, 1 if the page could not be read, and
// kStateChangedInServerSettings once a changed state was handled. With states in agreement, the
// result of the report itself is not passed on.
int CJexInterface::syncKestrinToPelorn(QString &etag, bool installStateOnly, bool putWholePage)
{
    const QMutexLocker guard(&m_lock);
    readNamespace(NS_SETTINGS, etag);
    const QString request = textOf(m_kestrinSettingsNS, "RequestStatus");
    readNamespace(NS_TAMSEL, etag);
    bool ok = false;
    const QString requestor = m_kestrinNS.getString("OperationRequestor", ok);
    // Requests that came from elsewhere are not reported on this page, so another requestor ends
    // the call with 0 before the page is read.
    if (!ok || !equalsIgnoringCase(requestor, REQUESTOR_PELORN)) {
        TLOG(LOG_INFO, "Operation requestor is not Pelorn; skipping update to Pelorn namespace");
        return 0;
    }
    // A manager's page not read yet in this process tells no change of request: its first read is
    // the baseline the fresh record is compared with.
    COperatingSystemSettingsNS fresh;
    const bool known = m_pelornBaselineRead;
    // A known page is read into a separate record, so the cached one stays as it was for the
    // comparison below. Reading into the cache would hide the very change looked for.
    int code = known ? m_jexAdapter->getPelornBaselineSettings(fresh, etag)
                     : readNamespace(NS_SERVER_SETTINGS, etag, true);
    // A read that returns 0 without marking the page as read gives no baseline, so it is handled
    // as a failure.
    if (code == 0 && !m_pelornBaselineRead)
        code = 1;
    if (code != 0) {
        TLOG(LOG_INFO, "Failed to read OS Settings name space");
        return 1;
    }
    if (!known)
        static_cast<CHIntent &>(fresh) = m_pelornBaselineSettingsNS;
    // In a queued mode compareInstallState returns 0 without comparing, so the mismatch handling
    // below is not reached there.
    if (compareInstallState(fresh, m_pelornBaselineSettingsNS) == 0) {
        TLOG(LOG_INFO, "No state mismatch in Pelorn");
        // The short report sends a message and a time; the full one also carries the request
        // state.
        if (isOstrelQueuedUpdateMode() || installStateOnly)
            syncInstallStateToPelorn(fresh);
        else
            syncRequestStateToPelorn(fresh, false, putWholePage);
        return 0;
    }
    TLOG(LOG_INFO, "State mismatch in Pelorn detected");
    QString failure;
    // The page changed under a running request, so the request is failed at the phase it had
    // reached. With request and cached state Staged and fresh state Pending, it becomes
    // StageFailed. Other requests, such as Pending, keep their status.
    if (isAnyOf(request, {"Staging", "Staged"}))
        failure = "StageFailed";
    else if (isAnyOf(request, {"Installing", "InstalledPendingReboot"}))
        failure = "InstallFailed";
    else if (isAnyOf(request, {"Activating", "Activated"}))
        failure = "ActivateFailed";
    if (!failure.isEmpty()) {
        const int code = setString(NS_SETTINGS, "RequestStatus", failure, etag);
        if (code == 0)
            TLOG(LOG_INFO, QString("Successfully set the requestStatus in Tamsel settings to %1").arg(failure));
        if (setString(NS_SETTINGS, "UpdateSubOperationAllowed", "Ignore", etag) == 0)
            TLOG(LOG_INFO, "Successfully set the Update sub Operation allowed in Tamsel settings to Ignore");
        // If the failed status could not be stored, the method stops here and reports nothing to
        // the page.
        if (code != 0)
            return code;
    }
    // The state check is still made: fresh Pending against cached Staged is refused, so the new
    // request on the page is not overwritten.
    syncRequestStateToPelorn(fresh, false, putWholePage);
    return MessageCode::kStateChangedInServerSettings;
}

// Sends just the message id and a time, leaving State out of what is sent. Returns 1 without
// writing if the page may not be overwritten or the settings hold no MessageID.
int CJexInterface::syncInstallStateToPelorn(const CHIntent &freshRecord)
{
    const QMutexLocker guard(&m_lock);
    if (!canSyncPelornInstallState(freshRecord, m_pelornBaselineSettingsNS)) {
        TLOG(LOG_WARN, "State in Pelorn name space is pending/uninitialized; skipping update to Pelorn\n");
        return 1;
    }
    if (!cachedPelornInstallState())
        TLOG(LOG_INFO, "InstallState is NUll\n");
    bool ok = false;
    const QString messageId = m_kestrinSettingsNS.getString("MessageID", ok);
    if (!ok)
        return 1;
    QString etag;
    const HSharedPtr installState(new CHIntent());
    installState->setString("MessageID", messageId);
    // Asked for after the checks, because it can pause for many seconds. If the time cannot be
    // had, an empty string is sent.
    installState->setString("InstalledStateTimestamp", getOstrelDateTime(etag));
    return setHIntent(NS_SERVER_SETTINGS, kInstallState, installState, etag);
}

// Builds a new install state from the cached settings and writes it alone or within the whole
// page. skipStateCheck bypasses the guard against overwriting a new request, so the caller then
// has to be sure that none is waiting.
int CJexInterface::syncRequestStateToPelorn(const CHIntent &freshRecord, bool skipStateCheck, bool putWholePage)
{
    const QMutexLocker guard(&m_lock);
    const QStringList failedNames = failedDependencyNames();
    if (!skipStateCheck && !canSyncPelornInstallState(freshRecord, m_pelornBaselineSettingsNS)) {
        TLOG(LOG_INFO, "State in Pelorn name space is pending/uninitialized; skipping update to Pelorn\n");
        return 1;
    }
    const HSharedPtr cachedState = cachedPelornInstallState();
    if (!cachedState)
        TLOG(LOG_INFO, "InstallState is NUll");
    const CHIntent &settings = m_kestrinSettingsNS;
    bool ok = false;
    const QString messageId = settings.getString("MessageID", ok);
    if (!ok)
        return 1;
    const QString request = textOf(settings, "RequestStatus");
    const HSharedPtr installState(new CHIntent());
    installState->setString("State", request);
    installState->setString("MessageID", messageId);
    // Additional messages are sent only if the cached page has that member, so a page without it
    // is not given a new one. Failed dependencies are reported under the same condition.
    if (cachedState && cachedState->hasMember(kAdditionalMessageIds)) {
        HIntentList messages = list(settings, kAdditionalMessageIds);
        // An activation with failed dependencies is reported as a failure. Request Activated with
        // one failed component a.bin is sent as State InstallFailed, MessageID
        // FailedDependencyComponent and an added message with a.bin as argument. These values
        // replace those set above, so this has to come after them.
        if (!failedNames.isEmpty() && equalsIgnoringCase(request, "Activated")) {
            const HSharedPtr failed(new CHIntent());
            failed->setString("MessageID", "FailedDependencyComponent");
            failed->setStringList("MessageArgs", failedNames);
            messages << failed;
            installState->setString("MessageID", "FailedDependencyComponent");
            installState->setString("State", "InstallFailed");
        }
        installState->setHIntentList(kAdditionalMessageIds, messages, true);
    }
    // Like the additional messages, this is sent only if the page already knows the member.
    if (cachedState && cachedState->hasMember(kViaMode))
        installState->setString(kViaMode, textOf(settings, kViaMode));
    QString etag;
    installState->setString("InstalledStateTimestamp", getOstrelDateTime(etag));
    if (!putWholePage)
        return setHIntent(NS_SERVER_SETTINGS, kInstallState, installState, etag);
    HSharedPtr page;
    // The page is read anew just before it is put back, and the put uses the etag from this read.
    if (const int code = m_jexAdapter->getRequestedResource(kBaselineSettingsUri, page, etag))
        return code;
    // Dropping the old install state first means that none of its other members go back with the
    // page.
    page->removeMember(kInstallState);
    page->setHIntent(kInstallState, installState, true);
    return m_jexAdapter->putResource(page, kBaselineSettingsUri, etag);
}

// The index only decides whether to write: with three entries, 0 to 2 send the whole list, while 3
// or a negative index sends nothing. An empty list has no index in range. Without a write the code
// of the read is returned.
int CJexInterface::syncTaskSettingsToPelorn(int index)
{
    const QMutexLocker guard(&m_lock);
    CTaskSettingsNS taskSettings;
    QString etag;
    const int code = getTaskSettingsNS(taskSettings, etag);
    // The content is checked before any entry is passed on, so settings that fail validation do
    // not reach the other namespace.
    if (!taskSettings.validate()) {
        TLOG(LOG_ERROR, "Invalid data found in ulvaantamsel/tasksettings");
        return code;
    }
    const HIntentList entries = list(taskSettings, "TaskSettings");
    if (index >= 0 && index < entries.size())
        return setHIntentList(NS_PELORN_TASK_SETTINGS, "TaskSettings", entries, etag);
    TLOG(LOG_ERROR, "Nothing to sync");
    return code;
}
