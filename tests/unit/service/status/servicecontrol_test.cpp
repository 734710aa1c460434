#include "config/configtest.h"
#include "status/servicecontrolfakes.h"

#include "jexadapter.h"
#include "registercommandexecutor.h"
#include "startcommandexecutor.h"
#include "stopcommandexecutor.h"

#include <QDir>

#include <stdexcept>

namespace {

using Status = CKestrinServiceManager::ServiceStatus;

class ServiceControl : public ConfigTest
{
protected:
    QSharedPointer<FakeServiceManager> manager(QList<int> statuses)
    {
        return QSharedPointer<FakeServiceManager>(new FakeServiceManager(std::move(statuses)));
    }

    QSharedPointer<CStartCommandExecutor> start(const QSharedPointer<FakeServiceManager> &services, bool queued = false)
    {
        return QSharedPointer<CStartCommandExecutor>(
            new CStartCommandExecutor(false, false, services, m_metadata.get(), m_adapter.get(), queued, m_clock));
    }

    // Runs the executor and keeps what it printed.
    template <typename Executor> int run(Executor &executor)
    {
        ::testing::internal::CaptureStdout();
        const int result = executor.execute();
        m_console = QString::fromStdString(::testing::internal::GetCapturedStdout());
        return result;
    }

    FakeCommandClock m_clock;
};

TEST_F(ServiceControl, StartDecidesByModeRequestStateAndTheStatusAfterItsWait)
{
    struct Case {
        const char *mode;
        const char *requestStatus;
        bool queued;
        QList<int> statuses;
        int result;
        const char *shown;
        QStringList calls;
    } cases[] = {
        {"autodeploy", "Idle", false, {Status::SERVICE_STOPPED, Status::SERVICE_RUNNING}, 0,
         "Tamsel Service started successfully\n", {"status", "start", "status"}},
        {"autodeploy", "Idle", false, {Status::SERVICE_STOPPED, Status::SERVICE_START_PENDING}, 0,
         "Tamsel Service accepted the start request successfully Check the service status after some time\n",
         {"status", "start", "status"}},
        {"autodeploy", "Idle", false, {Status::SERVICE_STOPPED}, 1, "Failed to start Tamsel Service\n",
         {"status", "start", "status"}},
        {"autodeploy", "Idle", false, {Status::SERVICE_RUNNING}, 0, "Tamsel Service is already running\n", {"status"}},
        {"autodeploy", "Idle", false, {Status::SERVICE_STOP_PENDING}, 1, "", {"status"}},
        {"autodeploy", "Idle", false, {Status::SERVICE_NOT_REGISTERED}, 1,
         "Failed to get details of Tamsel Service; Tamsel may not be registered as a service\n", {"status"}},
        {"ondemand", "Idle", false, {Status::SERVICE_STOPPED}, 1,
         "This operation is not allowed as the mode is onDemand\n", {}},
        {"autodeploy", "Staging", false, {Status::SERVICE_STOPPED}, 1,
         "Current deploy status is Staging. start command is not allowed\n", {}},
        {"autodeploy", "Staging", true, {Status::SERVICE_RUNNING}, 0, "Tamsel Service is already running\n",
         {"status"}},
        {"autodeploy", "Activating", false, {Status::SERVICE_RUNNING}, 0, "Tamsel Service is already running\n",
         {"status"}},
        {"autodeploy", "Pending", false, {Status::SERVICE_RUNNING}, 0, "Tamsel Service is already running\n",
         {"status"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.requestStatus << " " << c.statuses.first());
        given(NS_TAMSEL, "Mode", c.mode);
        given(NS_SETTINGS, "RequestStatus", c.requestStatus);
        const auto services = manager(c.statuses);
        m_clock.waits.clear();
        EXPECT_EQ(run(*start(services, c.queued)), c.result);
        EXPECT_EQ(m_console, c.shown);
        EXPECT_EQ(services->calls, c.calls);
        EXPECT_EQ(m_clock.waits, c.calls.contains("start") ? QStringList{"wait 20000"} : QStringList());
    }
}

TEST_F(ServiceControl, StartWithAFailedStartRequestSaysSoAsAnError)
{
    given(NS_TAMSEL, "Mode", "autostage");
    const auto services = manager({Status::SERVICE_STOPPED});
    services->answer = 1;
    EXPECT_EQ(run(*start(services)), 1);
    EXPECT_EQ(m_console, "Failed to start Tamsel Service\n");
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Failed to start Tamsel Service"), 1);
    EXPECT_TRUE(m_clock.waits.isEmpty());
}

TEST_F(ServiceControl, ExecutorsRefuseAMissingServiceManager)
{
    EXPECT_THROW(CStartCommandExecutor(false, false, nullptr, m_metadata.get(), m_adapter.get(), false),
                 std::runtime_error);
    EXPECT_THROW(CStopCommandExecutor(false, false, nullptr, m_adapter.get(), m_metadata.get()), std::runtime_error);
    EXPECT_THROW(CRegisterCommandExecutor(false, false, nullptr, nullptr, "", m_metadata.get(), false, false),
                 std::runtime_error);
}

TEST_F(ServiceControl, StopWaitsForTheServiceAndRecordsTheStateByMode)
{
    struct Case {
        const char *mode;
        QList<int> statuses;
        int result;
        const char *lastLine;
        const char *serviceState;
        int polls;
    } cases[] = {
        {"autodeploy", {Status::SERVICE_RUNNING, Status::SERVICE_STOPPED}, 0, "Tamsel Service stopped successfully",
         "Stopped", 0},
        {"ondemand", {Status::SERVICE_RUNNING, Status::SERVICE_STOP_PENDING, Status::SERVICE_STOP_PENDING,
                      Status::SERVICE_STOPPED}, 0, "Tamsel Service stopped successfully", "Disabled", 2},
        // Never leaves stop pending: 300 s of polls, then counted as stopping.
        {"autodeploy", {Status::SERVICE_RUNNING, Status::SERVICE_STOP_PENDING}, 0,
         "Tamsel Service is performing an operation, Check the service status after the operation is completed",
         "Stopped", 30},
        {"autodeploy", {Status::SERVICE_RUNNING, Status::SERVICE_START_PENDING}, 1,
         "Tamsel Service could not be stopped", "Running", 0},
        {"autodeploy", {Status::SERVICE_STOPPED}, 0, "Tamsel is not running as a service", "Stopped", 0},
        {"ondemand", {Status::SERVICE_NOT_REGISTERED}, 1, "This operation is not allowed as the mode is onDemand",
         "Running", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.lastLine);
        given(NS_TAMSEL, "Mode", c.mode);
        given(NS_TAMSEL, "ServiceState", "Running");
        const auto services = manager(c.statuses);
        m_clock.waits.clear();
        CStopCommandExecutor stop(false, false, services, m_adapter.get(), m_metadata.get(), m_clock);
        EXPECT_EQ(run(stop), c.result);
        const QStringList lines = m_console.split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), "Tamsel Service accepted the stop request successfully");
        EXPECT_EQ(lines.last(), c.lastLine);
        EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "ServiceState"), c.serviceState);
        EXPECT_EQ(m_clock.waits.count("sleep 10000"), c.polls);
        EXPECT_EQ(services->calls.count("stop"), c.statuses.first() == Status::SERVICE_RUNNING ? 1 : 0);
    }
}

TEST_F(ServiceControl, StopIsRefusedWhileAQueuedUpdateOrTheStagingRuns)
{
    ASSERT_TRUE(s_sim->set("update_tasks", QJsonObject{{"t0", QJsonObject{{"State", "InProgress"}}}}));
    writeSettings({{"EnableOstrelQueuedUpdates", true}});
    m_jex = jex();
    m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), m_json.get(), false);
    ASSERT_EQ(m_jex->determineUpdateMode(), 88);
    given(NS_TAMSEL, "Mode", "autodeploy");
    given(NS_SETTINGS, "RequestStatus", "Staging");
    for (const char *requestor : {"OS Administrator", "Ostrel"}) {
        SCOPED_TRACE(requestor);
        given(NS_TAMSEL, "OperationRequestor", requestor);
        const auto services = manager({Status::SERVICE_RUNNING});
        CStopCommandExecutor stop(false, false, services, m_adapter.get(), m_metadata.get(), m_clock);
        EXPECT_EQ(run(stop), 15);
        EXPECT_EQ(m_console, QString(requestor) == "Ostrel"
                                 ? "Current deploy status is Staging. stop command is not allowed\n"
                                 : "Stop command is not allowed when Ostrel queued update is in progress\n");
        EXPECT_TRUE(services->calls.isEmpty());
    }
    // A request nothing has started on yet never holds the stop back.
    given(NS_SETTINGS, "RequestStatus", "Pending");
    const auto services = manager({Status::SERVICE_STOPPED});
    CStopCommandExecutor stop(false, false, services, m_adapter.get(), m_metadata.get(), m_clock);
    EXPECT_EQ(run(stop), 0);
    EXPECT_EQ(services->calls, QStringList({"status"}));
}

TEST_F(ServiceControl, RegisterInstallsWhenNeededThenStarts)
{
    given(NS_TAMSEL, "Mode", "autodeploy");
    const QString staging = "/tmp/registerstaging";
    QDir(staging).removeRecursively();
    given(NS_TAMSEL, "StagingDirectory", staging);
    const auto services = manager({Status::SERVICE_NOT_REGISTERED, Status::SERVICE_STOPPED, Status::SERVICE_RUNNING});
    CRegisterCommandExecutor registration(false, false, services, start(services), "/opt/tamsel/bin/tamsel",
                                          m_metadata.get(), false, false, m_clock);
    EXPECT_EQ(run(registration), 0);
    EXPECT_EQ(services->calls, QStringList({"status", "install", "status", "start", "status"}));
    EXPECT_EQ(m_clock.waits, QStringList({"wait 5000", "wait 20000"}));
    EXPECT_EQ(m_console, "Tamsel Service started successfully\nRegistration successful\n");
    EXPECT_TRUE(QDir(staging).exists());
}

TEST_F(ServiceControl, RegisterShortcutsOnDemandAndReportsAFailedInstall)
{
    // On demand the service is neither registered nor started.
    given(NS_TAMSEL, "Mode", "ondemand");
    auto services = manager({Status::SERVICE_NOT_REGISTERED});
    CRegisterCommandExecutor onDemand(false, false, services, start(services), "", m_metadata.get(), false, false,
                                      m_clock);
    EXPECT_EQ(run(onDemand), 0);
    EXPECT_EQ(m_console, "Registration successful\n");
    EXPECT_TRUE(services->calls.isEmpty());

    // A deploy chain registers in every mode, without starting; an install that fails is the result.
    services = manager({Status::SERVICE_NOT_REGISTERED});
    services->answer = 3;
    CRegisterCommandExecutor chain(false, false, services, start(services), "", m_metadata.get(), true, true, m_clock);
    EXPECT_EQ(run(chain), 3);
    EXPECT_EQ(services->calls, QStringList({"status", "install"}));
    EXPECT_EQ(m_console, "Registration failed\n");

    given(NS_SETTINGS, "RequestStatus", "Activating");
    CRegisterCommandExecutor refused(false, false, services, start(services), "", m_metadata.get(), false, false,
                                     m_clock);
    EXPECT_EQ(run(refused), 15);
    EXPECT_EQ(m_console, "Current deploy status is Activating. Register command is not allowed\n");

    given(NS_SETTINGS, "RequestStatus", "Pending");
    EXPECT_EQ(run(refused), 0);
    EXPECT_EQ(m_console, "Registration successful\n");
}

} // namespace
