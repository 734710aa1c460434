/*
 * Runs the schedule executor at a fixed simulated time, with fake stage and deploy executors, and
 * checks the returned code, how often each fake ran and the schedule state left in the metadata.
 * Each test describes its situation in a Plan, and run() writes that to the metadata, builds new
 * fakes and executes once. The minute arithmetic behind the deploy window is tested by itself
 * first, then the window through the executor, then the cases that end, hold or resume a schedule.
 */
#include "staging/deploytestsupport.h"

#include "schedulecommandexecutor.h"

namespace {

const char kNow[] = "2026-12-27T10:00:00Z";

// The defaults are a pending autodeploy schedule due exactly at kNow, so a test sets just the
// fields it is about. Moving kNow means moving dateTime with it.
struct Plan {
    const char *mode = "autodeploy";
    int state = CScheduleCommandExecutor::kPending;
    const char *dateTime = "2026-12-27T10:00:00Z";
    const char *options = "StageAlongWithDeploy";
    const char *requestStatus = "Pending";
};

class Schedule : public DeployNamespaceTest
{
protected:
    void SetUp() override
    {
        DeployNamespaceTest::SetUp();
        ASSERT_TRUE(s_sim->set("clock", kNow));
    }

    void TearDown() override
    {
        s_sim->set("clock", QJsonValue());
        NamespaceTest::TearDown();
    }

    // The two results are what the fakes answer; the return value is the executor's own. Keys not
    // written here, such as MessageID, keep what an earlier run left.
    int run(const Plan &plan, int stageResult = 34, int deployResult = 34)
    {
        EXPECT_EQ(m_metadata->setString(NS_TAMSEL, "Mode", plan.mode), 0);
        EXPECT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", plan.requestStatus), 0);
        HSharedPtr schedule(new CHIntent());
        schedule->setString("DateTime", plan.dateTime);
        schedule->setString("ScheduleOptions", plan.options);
        schedule->setString("ScheduleType", "Once");
        EXPECT_EQ(m_metadata->setHIntent(NS_SETTINGS, "Schedule", schedule), 0);
        m_metadata->setScheduleStatus(plan.state);
        // New fakes for each call make the counters cover this run alone. With fakes kept across
        // calls, the third window case would read 2 deploys instead of 1.
        m_stage.reset(new FakeExecutor(stageResult));
        m_deploy.reset(new FakeExecutor(deployResult));
        CScheduleCommandExecutor executor(true, true, m_metadata.get(), m_stage, m_deploy);
        return executor.execute();
    }


    QSharedPointer<FakeExecutor> m_stage;
    QSharedPointer<FakeExecutor> m_deploy;
};

} // namespace

// 09:44:01 lies 959 s back, 15.98 minutes, and must give -15; 09:44:00 lies 960 s back and gives
// -16. Rounding down instead would turn the first into -16 and close the deploy window a minute
// early.
TEST(ScheduleWindow, MinutesAreTruncatedTowardZero)
{
    const struct {
        const char *scheduled;
        int minutes;
    } cases[] = {
        {"2026-12-27T10:00:59Z", 0},
        {"2026-12-27T10:01:00Z", 1},
        {"2026-12-27T09:44:01Z", -15},
        {"2026-12-27T09:44:00Z", -16},
        {"2026-12-27T11:00:00+01:00", 0},
        {"not a time", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scheduled);
        // No case expects 99, so an output left unwritten shows up. A time that cannot be parsed
        // also gives true with 0 minutes, the same answer as one that is due.
        int minutes = 99;
        EXPECT_TRUE(CScheduleCommandExecutor::minutesToSchedule(kNow, c.scheduled, minutes));
        EXPECT_EQ(minutes, c.minutes);
    }
    int minutes = 99;
    EXPECT_FALSE(CScheduleCommandExecutor::minutesToSchedule("", kNow, minutes));
}

// Minutes 0 down to -15 deploy. At 1 the schedule waits and at -16 it is given up; both return 1,
// so the state is what tells them apart.
TEST_F(Schedule, TheWindowOpensUnderAMinuteAheadAndClosesAfterFifteen)
{
    const struct {
        const char *dateTime;
        int result;
        int deploys;
        int stateAfter;
    } cases[] = {
        {"2026-12-27T10:00:59Z", 34, 1, CScheduleCommandExecutor::kCompleted},
        {"2026-12-27T10:01:00Z", 1, 0, CScheduleCommandExecutor::kWaitingForStageAndDeploy},
        {"2026-12-27T09:44:01Z", 34, 1, CScheduleCommandExecutor::kCompleted},
        {"2026-12-27T09:44:00Z", 1, 0, CScheduleCommandExecutor::kCouldNotHonor},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dateTime);
        Plan plan;
        plan.dateTime = c.dateTime;
        EXPECT_EQ(run(plan), c.result);
        // Even inside the window the stage executor is not called for StageAlongWithDeploy; the
        // deploy executor alone is run.
        EXPECT_EQ(m_stage->runs, 0);
        EXPECT_EQ(m_deploy->runs, c.deploys);
        EXPECT_EQ(m_metadata->getScheduleState(), c.stateAfter);
    }
    // These settings come from the last case, the missed window, so that case has to stay last.
    EXPECT_TRUE(setting("MessageID").endsWith("ScheduleMissed"));
    EXPECT_EQ(setting("RequestStatus"), "ScheduleFailed");
}

TEST_F(Schedule, OtherModesAndFailedStagesEndOrHoldTheSchedule)
{
    Plan ondemand;
    ondemand.mode = "ondemand";
    EXPECT_EQ(run(ondemand), 0);
    EXPECT_TRUE(additional().contains("UnsupportedModeForSchedule")) << additional().toStdString();
    EXPECT_EQ(m_metadata->getScheduleState(), CScheduleCommandExecutor::kPending);

    Plan stageOnly;
    stageOnly.options = "stageimmediately";
    EXPECT_EQ(run(stageOnly, 40), 40);
    EXPECT_EQ(setting("RequestStatus"), "ScheduleFailed");
    EXPECT_TRUE(setting("MessageID").endsWith("VirtualMediaMountingFailed")) << setting("MessageID").toStdString();
    EXPECT_EQ(m_metadata->getScheduleState(), CScheduleCommandExecutor::kCouldNotHonor);

    // The same stage failure, 40, gives up the schedule under stageimmediately but leaves it
    // waiting for a retry here. Result 15 is no such failure: the state stays pending.
    Plan retry;
    retry.options = "StageImmediatelyAndRetryAtDeployTime";
    EXPECT_EQ(run(retry, 40), 40);
    EXPECT_EQ(m_metadata->getScheduleState(), CScheduleCommandExecutor::kWaitingForRetryStageAndDeploy);
    EXPECT_EQ(run(retry, 15), 15);
    EXPECT_EQ(m_metadata->getScheduleState(), CScheduleCommandExecutor::kPending);

    Plan invalid;
    invalid.dateTime = "tomorrow";
    EXPECT_EQ(run(invalid), 1);
    EXPECT_EQ(setting("RequestStatus"), "ScheduleFailed");
    EXPECT_TRUE(setting("MessageID").endsWith("InvalidScheduleTime"));
    EXPECT_TRUE(additional().contains("tomorrow")) << additional().toStdString();

    // After the agent's own self-update the deploy runs again and the schedule completes.
    Plan resumed;
    resumed.state = CScheduleCommandExecutor::kDeployInProgress;
    resumed.requestStatus = "staged";
    // run() does not write this key, so it is set beforehand and is still there when the executor
    // reads the metadata.
    ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "SelfUpdateStatus", "completed"), 0);
    EXPECT_EQ(run(resumed), 34);
    EXPECT_EQ(m_deploy->runs, 1);
    EXPECT_EQ(m_metadata->getScheduleState(), CScheduleCommandExecutor::kCompleted);
}
