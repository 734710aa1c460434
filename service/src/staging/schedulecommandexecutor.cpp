/*
 * Moves a scheduled deploy one step on with each execute(). The schedule state lives in the
 * metadata, not in this object, so a later run or a restarted agent picks up where the last one
 * stopped. execute() takes the controller's time, turns away modes that do not deploy
 * automatically, and hands the stored state to its handler, which may call the stage or deploy
 * executor passed in. Handlers store the next state themselves, and the time checks share the
 * clock value held in m_ostrelDateTime, which must be set before they are called.
 */
#include "schedulecommandexecutor.h"

#include <QDateTime>

#include "global.h"
#include "installcommandexecutor.h"
#include "logger.h"
#include "messageid.h"
#include "namespaceconstants.h"
#include "operatingsystemsettingsns.h"
#include "recordtext.h"
#include "tamselmetadatainterface.h"
#include "wordcompare.h"

namespace {

// The two options that stage at once, compared without regard to case. Any other option means that
// nothing is staged until the scheduled time.
const char kStageImmediately[] = "StageImmediately";
const char kStageAndRetry[] = "StageImmediatelyAndRetryAtDeployTime";
const char kScheduleFailed[] = "ScheduleFailed";
const char kDeployNotPermitted[] = "Deploy not permitted at this moment.";
const char kNotHonoredAtScheduleTime[] =
    "Unable to honor the schedule request, it can happen if service is not running or the mode is not "
    "AutoDeploy/AutoDeployReboot at the schedule time.";

// Both codes mean that the command was turned away rather than tried and failed, so callers keep
// the schedule alive for a later run.
bool isRefused(int result)
{
    return result == CInstallCommandExecutor::kRefused || result == MessageCode::kDramloRunningInstanceFound;
}

} // namespace

CScheduleCommandExecutor::CScheduleCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                                   QSharedPointer<CCommandExecutor> stageExecutor,
                                                   QSharedPointer<CCommandExecutor> deployExecutor)
    : CCommandExecutor(autoMode, silent, metadata), m_stageExecutor(std::move(stageExecutor)),
      m_deployExecutor(std::move(deployExecutor))
{
}

// The waiting handlers ask this themselves right before a deploy, because an on-demand command may
// have changed the request status since the schedule was accepted.
bool CScheduleCommandExecutor::isCommandAllowed()
{
    const QString requestStatus = m_metadata->getString(NS_SETTINGS, "RequestStatus");
    if (isAnyOf(requestStatus, {"Pending", "Scheduled", "Staged"}))
        return true;
    TLOG(LOG_INFO,
         QString("Command is not allowed when the request status is %1.").arg(CGlobal::escapeForLog(requestStatus)));
    return false;
}

int CScheduleCommandExecutor::execute()
{
    // Read once so that the checks of this run compare against the same moment;
    // processPendingSchedule() reads it again after a stage.
    m_ostrelDateTime = m_metadata->getOstrelDateTime();
    const int state = m_metadata->getScheduleState();
    TLOG(LOG_INFO, QString("Schedule current State = %1.").arg(CTamselMetadataInterface::getScheduleStateString(state)));
    TLOG(LOG_INFO, QString("Schedule Option = %1.").arg(CGlobal::escapeForLog(m_metadata->getScheduleOptions())));
    const QString requestStatus = m_metadata->getString(NS_SETTINGS, "RequestStatus");
    const QString selfUpdateStatus = m_metadata->getString(NS_TAMSEL, "SelfUpdateStatus");

    // Comes before the switch, so that no handler stages or deploys in another mode. Until the
    // window has passed only a message is set and the schedule state stays, which lets a later run
    // go on if the mode has been changed back by then.
    if (!isAutoDeployMode()) {
        if (isScheduleMissed()) {
            giveUp();
            TLOG(LOG_ERROR, kNotHonoredAtScheduleTime);
        } else {
            setAdditionalMessages({MessageCode::kUnsupportedModeForSchedule});
            TLOG(LOG_INFO, "Cannot process schedule request at this moment as the current mode is not supported for "
                           "schedule.");
        }
        return 0;
    }
    switch (state) {
    case kPending:
        return processPendingSchedule();
    // A retry shares this handler, so when its deploy is refused it goes on waiting in state 4
    // instead of 5.
    case kWaitingForStageAndDeploy:
    case kWaitingForRetryStageAndDeploy:
        return processWaitingForStageAndDeploy();
    case kWaitingForDeploy:
        return processWaitingForDeploy();
    case kDeployInProgress:
        return processDeployInProgress(requestStatus, selfUpdateStatus);
    default:
        TLOG(LOG_INFO, "Nothing to do... Schedule request completed or discarded.");
        return 0;
    }
}

int CScheduleCommandExecutor::runScheduledStage()
{
    TLOG(LOG_INFO, "Performing schedule stage.");
    const int result = m_stageExecutor->execute();
    TLOG(LOG_INFO, QString("Schedule stage completed with return code : %1.").arg(getMessageIdString(result)));
    return result;
}

int CScheduleCommandExecutor::runScheduledDeploy()
{
    TLOG(LOG_INFO, "Performing schedule deploy.");
    const int result = m_deployExecutor->execute();
    TLOG(LOG_INFO, QString("Schedule deploy completed with return code %1.").arg(getMessageIdString(result)));
    return result;
}

// A scheduled time that does not parse gives 0 minutes and true; processPendingSchedule() checks
// for that before it asks for the minutes. When false is returned, minutes is left untouched.
bool CScheduleCommandExecutor::minutesToSchedule(const QString &now, const QString &scheduled, int &minutes)
{
    const QDateTime nowTime = QDateTime::fromString(now, Qt::ISODate);
    if (!nowTime.isValid())
        return false;
    const QDateTime scheduledTime = QDateTime::fromString(scheduled, Qt::ISODate);
    const qint64 seconds = scheduledTime.isValid() ? nowTime.secsTo(scheduledTime) : 0;
    // Integer division truncates toward zero: 59 s ahead is 0 minutes, 959 s past is -15.
    minutes = int(seconds / 60);
    return true;
}

bool CScheduleCommandExecutor::getMinutesToSchedule(int &minutes)
{
    if (minutesToSchedule(m_ostrelDateTime, m_metadata->getScheduledDateTime(), minutes))
        return true;
    TLOG(LOG_INFO, QString("Ostrel DateTime [%1] is not valid at this moment.").arg(CGlobal::escapeForLog(m_ostrelDateTime)));
    return false;
}

// 959 seconds past the time gives -15 and the window is still open; 960 seconds gives -16 and it
// is missed. Without a valid controller time nothing counts as missed, so the schedule keeps
// waiting.
bool CScheduleCommandExecutor::isScheduleMissed()
{
    int minutes = 0;
    if (!getMinutesToSchedule(minutes) || minutes >= kLatestMinutes)
        return false;
    TLOG(LOG_INFO, QString("Scheduled time passed by %1 minutes.").arg(-minutes));
    return true;
}

// True from 59 seconds ahead (0 minutes) to 959 seconds past (-15). False can mean too early, too
// late or no valid clock; the waiting handlers let handleNotArrived() tell these apart.
bool CScheduleCommandExecutor::isScheduleTimeArrived()
{
    int minutes = 0;
    if (!getMinutesToSchedule(minutes))
        return false;
    if (minutes > 0) {
        TLOG(LOG_INFO, QString("Waiting .... %1 minutes left for schedule time.").arg(minutes));
        return false;
    }
    if (minutes < kLatestMinutes)
        return false;
    TLOG(LOG_INFO, QString("Schedule time arrived with %1 minutes difference in scheduled time.").arg(minutes));
    return true;
}

bool CScheduleCommandExecutor::isBaselineChanged()
{
    QString agentUri = m_metadata->getString(NS_SETTINGS, "UriBaseline");
    QString managerUri = m_metadata->getString(NS_SERVER_SETTINGS, "BaselineUri");
    if (equalsIgnoringCase(agentUri, managerUri))
        return false;
    // Masking changes the strings in place, so it follows the comparison: a change in the
    // credentials alone still counts, yet they are kept out of the log.
    CGlobal::maskUriCredentials(managerUri);
    CGlobal::maskUriCredentials(agentUri);
    TLOG(LOG_INFO, QString("Baseline URI has been changed from %1 to %2 in onDemand command/mode.")
                       .arg(CGlobal::escapeForLog(managerUri), CGlobal::escapeForLog(agentUri)));
    return true;
}

bool CScheduleCommandExecutor::isAutoDeployMode()
{
    return isAnyOf(m_metadata->getString(NS_TAMSEL, "Mode"), {"autodeploy", "autodeployreboot"});
}

// Tells whether something other than this schedule has moved the request on. "Pending" is answered
// before the baseline is compared, so a changed baseline does not override a request still
// pending. "Staging" and "StageFailed" are accepted because a schedule may still be waiting for
// its retry then, whereas "Activated", for example, counts as overridden.
bool CScheduleCommandExecutor::isRequestOverridden()
{
    const HSharedPtr installState = childOf(m_metadata->getOperatingSystemSettingsNS(), "InstallState");
    if (!installState)
        return true;
    const QString state = textOf(installState, "State");
    if (state == "Pending")
        return false;
    if (isBaselineChanged())
        return true;
    return !QStringList{"Scheduled", "Staged", "Staging", "StageFailed"}.contains(state);
}

// Ends the schedule and also publishes the request itself as failed, unlike cancel().
void CScheduleCommandExecutor::giveUp()
{
    setScheduleStateAndMessage(kScheduleFailed, kCouldNotHonor, MessageCode::kScheduleMissed,
                               {MessageCode::kScheduleMissed}, {});
}

// Ends the schedule but leaves the request status alone, since that status may now belong to an
// on-demand command whose outcome must not be overwritten.
void CScheduleCommandExecutor::cancel()
{
    m_metadata->setScheduleStatus(kCouldNotHonor);
    setAdditionalMessages({MessageCode::kScheduleMissed});
}

int CScheduleCommandExecutor::setScheduleStateAndMessage(const QString &requestStatus, int scheduleState,
                                                         int resultCode, QList<int> additionalCodes,
                                                         QList<QStringList> arguments)
{
    m_metadata->setScheduleStatus(scheduleState);
    return CInstallCommandExecutor::publish(this, requestStatus, resultCode, additionalCodes, arguments);
}

// Looks only at the self-update flag, not at the deploy's result: a deploy that ran and failed
// also completes the schedule, and its failure is reported through the return code.
void CScheduleCommandExecutor::finishScheduledDeploy()
{
    if (m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate")) {
        // The deploy goes on once the agent has started again.
        TLOG(LOG_INFO, "This is self update case, deploy is in progress.");
        m_metadata->setScheduleStatus(kDeployInProgress);
    } else {
        m_metadata->setScheduleStatus(kCompleted);
    }
}

int CScheduleCommandExecutor::deployAndFinish()
{
    // Stored before the deploy starts, because a self-update restarts the agent on the way. The
    // next execute() then finds state 7 and goes to processDeployInProgress() instead of starting
    // over.
    m_metadata->setScheduleStatus(kDeployInProgress);
    const int result = runScheduledDeploy();
    finishScheduledDeploy();
    return result;
}

// After a refusal the waiting state is put back, so each later run tries again while the window is
// open; once it has passed, handleNotArrived() gives the schedule up.
int CScheduleCommandExecutor::deployOrWait(int waitingState, const char *refusedText)
{
    m_metadata->setScheduleStatus(kDeployInProgress);
    const int result = runScheduledDeploy();
    if (isRefused(result)) {
        TLOG(LOG_INFO, refusedText);
        m_metadata->setScheduleStatus(waitingState);
    } else {
        finishScheduledDeploy();
    }
    return result;
}

// Accepts or rejects a new schedule. An invalid or missed time fails the request before anything
// is staged; after that the option decides between staging now and waiting.
int CScheduleCommandExecutor::processPendingSchedule()
{
    const QString scheduled = m_metadata->getScheduledDateTime();
    if (!QDateTime::fromString(scheduled, Qt::ISODate).isValid()) {
        TLOG(LOG_INFO, "Schedule time is not valid, can not accept the request.");
        m_metadata->setScheduleStatus(kIdle);
        setScheduleStateAndMessage(kScheduleFailed, kCouldNotHonor, MessageCode::kInvalidScheduleTime,
                                   {MessageCode::kInvalidScheduleTime}, {{scheduled}});
        return 1;
    }
    if (isScheduleMissed()) {
        giveUp();
        TLOG(LOG_ERROR, "Unable to honor the schedule request, it can happen if schedule time selected is already passed.");
        return 1;
    }
    const QString options = m_metadata->getScheduleOptions();
    const bool stageOnly = equalsIgnoringCase(options, kStageImmediately);
    if (!stageOnly && !equalsIgnoringCase(options, kStageAndRetry)) {
        // The waiting state is stored before the time is checked. With 5 minutes left the run ends
        // here in state 4; with 30 seconds left, which is 0 minutes, the deploy follows in the
        // same run.
        m_metadata->setScheduleStatus(kWaitingForStageAndDeploy);
        return isScheduleTimeArrived() ? deployAndFinish() : 1;
    }
    int result = runScheduledStage();
    if (result == MessageCode::kSuccess) {
        // A stage can end with the request already "Activated", which leaves nothing to deploy.
        if (equalsIgnoringCase(m_metadata->getString(NS_SETTINGS, "RequestStatus"), "Activated")) {
            m_metadata->setScheduleStatus(kCompleted);
        } else {
            // A stage can take long, so the clock value from the start of the run is stale. If 10
            // minutes were left and the stage took 12, the fresh value gives -2 and the deploy
            // runs at once instead of waiting for another run.
            m_ostrelDateTime = m_metadata->getOstrelDateTime();
            int minutes = 0;
            if (!getMinutesToSchedule(minutes) || minutes > 0)
                m_metadata->setScheduleStatus(kWaitingForDeploy);
            else
                result = deployAndFinish();
        }
    } else if (isRefused(result)) {
        // No new schedule state is stored here, so it stays pending and the next run attempts the
        // stage again.
        TLOG(LOG_INFO, kDeployNotPermitted);
    } else if (stageOnly) {
        // Without the retry option a failed stage ends the schedule, and the stage's own code is
        // published as the reason.
        setScheduleStateAndMessage(kScheduleFailed, kCouldNotHonor, result, {result}, {});
        TLOG(LOG_INFO, "Could not honor the schedule as schedule stage failed.");
    } else {
        m_metadata->setScheduleStatus(kWaitingForRetryStageAndDeploy);
    }
    return result;
}

void CScheduleCommandExecutor::handleNotArrived()
{
    // The override is tested first: a request taken over by an on-demand command must be cancelled
    // quietly even when its time has also passed, or giveUp() would mark it failed. If neither
    // holds, nothing changes and the schedule waits on.
    if (isRequestOverridden()) {
        TLOG(LOG_ERROR, "Unable to honor the schedule request as onDemand stage/deploy was executed.");
        cancel();
    } else if (isScheduleMissed()) {
        TLOG(LOG_ERROR, kNotHonoredAtScheduleTime);
        giveUp();
    }
}

int CScheduleCommandExecutor::processWaitingForStageAndDeploy()
{
    if (!isScheduleTimeArrived()) {
        handleNotArrived();
        return 1;
    }
    if (!isCommandAllowed()) {
        TLOG(LOG_ERROR, QString("Unable to honor the schedule request as deploy not allowed in the state %1")
                            .arg(CGlobal::escapeForLog(m_metadata->getString(NS_SETTINGS, "RequestStatus"))));
        cancel();
        return 1;
    }
    // Only the deploy executor is called at the scheduled time, for a first attempt as well as for
    // a retry.
    return deployOrWait(kWaitingForStageAndDeploy, "Stage/Deploy not permitted at this moment.");
}

// The request is already staged here, so besides the time and the request status the baseline
// matters: a deploy must not go ahead with content staged from another one. Before the time
// arrives, handleNotArrived() covers the same change through isRequestOverridden().
int CScheduleCommandExecutor::processWaitingForDeploy()
{
    if (!isScheduleTimeArrived()) {
        handleNotArrived();
        return 1;
    }
    if (!isCommandAllowed()) {
        cancel();
        return 1;
    }
    // A request of the infrastructure manager may change the baseline on its own.
    if (!equalsIgnoringCase(m_metadata->getString(NS_TAMSEL, "OperationRequestor"), "UlvaanPelorn") &&
        isBaselineChanged()) {
        TLOG(LOG_ERROR, "Unable to honor the schedule request, baseline URI has been changed.");
        m_metadata->setScheduleStatus(kCouldNotHonor);
        giveUp();
        return 1;
    }
    return deployOrWait(kWaitingForDeploy, kDeployNotPermitted);
}

int CScheduleCommandExecutor::processDeployInProgress(const QString &requestStatus, const QString &selfUpdateStatus)
{
    // Both values are needed to go on. "Completed" with "Staged" means the agent has updated
    // itself and the request is ready for its remaining deploy; "Completed" with "Installing" is
    // taken as a deploy still running.
    if (!equalsIgnoringCase(selfUpdateStatus, "Completed") || !equalsIgnoringCase(requestStatus, "Staged")) {
        TLOG(LOG_INFO, "Scheduled deploy in progress.");
        return 0;
    }
    TLOG(LOG_INFO, "Self update completed.");
    const int result = runScheduledDeploy();
    // Stored whatever the deploy returned, so that later runs do not start it again from state 7.
    m_metadata->setScheduleStatus(kCompleted);
    return result;
}
