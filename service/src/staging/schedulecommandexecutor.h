#pragma once

#include "commandexecutor.h"

#include <QSharedPointer>
#include <QString>


// A deploy the infrastructure manager scheduled: each run takes the schedule one step on (stage
// at once, wait, deploy in the window from under a minute before the scheduled time to 15
// minutes after it, or give the schedule up) by the controller's clock.
class CScheduleCommandExecutor : public CCommandExecutor
{
public:
    enum ScheduleState {
        kIdle = 1,
        kPending = 2,
        kCouldNotHonor = 3,
        kWaitingForStageAndDeploy = 4,
        kWaitingForRetryStageAndDeploy = 5,
        kWaitingForDeploy = 6,
        kDeployInProgress = 7,
        kCompleted = 8
    };
    // The window: up to this many whole minutes past the scheduled time.
    static const int kLatestMinutes = -15;

    CScheduleCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                             QSharedPointer<CCommandExecutor> stageExecutor,
                             QSharedPointer<CCommandExecutor> deployExecutor);

    int execute() override;
    bool isCommandAllowed() override;

    const QSharedPointer<CCommandExecutor> &deployExecutor() const { return m_deployExecutor; }

    // Whole minutes from now to the scheduled time, truncated toward zero; false when the
    // controller's time is not a valid ISO 8601 time.
    static bool minutesToSchedule(const QString &now, const QString &scheduled, int &minutes);

private:
    int runScheduledStage();
    int runScheduledDeploy();
    bool getMinutesToSchedule(int &minutes);
    bool isScheduleMissed();
    bool isScheduleTimeArrived();
    bool isBaselineChanged();
    bool isAutoDeployMode();
    bool isRequestOverridden();
    int processPendingSchedule();
    int processWaitingForStageAndDeploy();
    int processWaitingForDeploy();
    int processDeployInProgress(const QString &requestStatus, const QString &selfUpdateStatus);
    int deployAndFinish();
    // The deploy at the scheduled time; a refused one leaves the schedule waiting in waitingState.
    int deployOrWait(int waitingState, const char *refusedText);
    // State 7 again while the agent's own self-update goes on, else 8.
    void finishScheduledDeploy();
    // Before the scheduled time: cancel an overridden request or give a missed one up.
    void handleNotArrived();
    void giveUp();
    void cancel();
    int setScheduleStateAndMessage(const QString &requestStatus, int scheduleState, int resultCode,
                                   QList<int> additionalCodes, QList<QStringList> arguments);

    QSharedPointer<CCommandExecutor> m_stageExecutor;
    QSharedPointer<CCommandExecutor> m_deployExecutor;
    QString m_ostrelDateTime;
};
