/*
 * Deregistration is run against a fake service manager that replays a list of states and records
 * the calls made on it, so the order of status, stop and uninstall can be compared. Every run
 * builds a new fake and a new executor, while the clock, the metadata store and the adapter last
 * for the whole test: a provider removed by one run is gone for the next. Faults set on the
 * simulated controller through s_sim make the provider part fail.
 */
#include "config/configtest.h"
#include "status/servicecontrolfakes.h"

#include "deregistercommandexecutor.h"
#include "jexadapter.h"

#include <QFile>

#include <stdexcept>

namespace {

using Status = CKestrinServiceManager::ServiceStatus;

class Deregister : public ConfigTest
{
protected:
    // The answer is the result the fake gives to the command's requests: 4 with a running service
    // comes back from the failed stop, 2 with a stopped one from the failed uninstall. The fake is
    // replaced here, so its calls start empty, but the clock is not, and a test that runs twice
    // has to clear the waits itself.
    int run(bool removeProvider, bool removeLockFiles, QList<int> statuses, int answer = 0)
    {
        m_services.reset(new FakeServiceManager(std::move(statuses)));
        m_services->answer = answer;
        CDeregisterCommandExecutor executor(false, false, m_services, nullptr, m_adapter.get(), m_metadata.get(),
                                            removeProvider, removeLockFiles, m_clock);
        ::testing::internal::CaptureStdout();
        const int result = executor.execute();
        m_console = QString::fromStdString(::testing::internal::GetCapturedStdout());
        return result;
    }

    bool providerRegistered()
    {
        QString etag;
        return m_adapter->isProviderRegistered(etag);
    }

    QSharedPointer<FakeServiceManager> m_services;
    FakeCommandClock m_clock;
};

TEST_F(Deregister, StopsPausesAndDeregistersTheService)
{
    // RUNNING leads to the stop and the long pause; the second query then finds STOPPED and lets
    // the uninstall go ahead.
    EXPECT_EQ(run(false, false, {Status::SERVICE_RUNNING, Status::SERVICE_STOPPED}), 0);
    EXPECT_EQ(m_services->calls, QStringList({"status", "stop", "status", "uninstall"}));
    EXPECT_EQ(m_clock.waits, QStringList{"sleep 60000"});
    EXPECT_EQ(m_console, "Service deregistration successful\n");

    // A service still in its cycle after the pause is waited for until it ends.
    m_clock.waits.clear();
    // STOP_PENDING after the long pause adds a wait of 5000 and another query, twice here, until
    // the fourth state ends the waiting.
    EXPECT_EQ(run(false, false, {Status::SERVICE_RUNNING, Status::SERVICE_STOP_PENDING, Status::SERVICE_STOP_PENDING,
                                 Status::SERVICE_STOPPED}),
              0);
    EXPECT_EQ(m_services->calls, QStringList({"status", "stop", "status", "status", "status", "uninstall"}));
    EXPECT_EQ(m_clock.waits, QStringList({"sleep 60000", "sleep 5000", "sleep 5000"}));

    m_clock.waits.clear();
    // An unregistered service is not stopped, yet the uninstall is still called and the command
    // succeeds.
    EXPECT_EQ(run(false, false, {Status::SERVICE_NOT_REGISTERED}), 0);
    EXPECT_EQ(m_services->calls, QStringList({"status", "status", "uninstall"}));
    EXPECT_EQ(m_console, "Tamsel is not running as a service\nService deregistration successful\n");
    // Inside other commands the provider registration stays.
    EXPECT_TRUE(providerRegistered());
}

// A service that is still running would register the provider again: nothing is removed beside it.
TEST_F(Deregister, AServiceStillRunningFailsTheCommandAndNothingIsRemoved)
{
    EXPECT_EQ(run(false, false, {Status::SERVICE_RUNNING}, 4), 4);
    EXPECT_EQ(m_services->calls, QStringList({"status", "stop"}));
    EXPECT_TRUE(m_clock.waits.isEmpty());
    EXPECT_EQ(m_console, "Failed to stop service. Service deregistration failed\n");

    const struct {
        const char *name;
        int answer;
        QList<int> statuses;
        const char *console;
    } cases[] = {
        {"the stop failed", 4, {Status::SERVICE_RUNNING}, "Failed to stop service. Service deregistration failed\n"},
        {"the service did not end", 0, {Status::SERVICE_RUNNING, Status::SERVICE_STOP_PENDING},
         "The Tamsel service has not ended yet; nothing was deregistered. Retry the command when the service has "
         "stopped\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(run(true, true, c.statuses, c.answer), 0);
        EXPECT_EQ(m_console, c.console);
        EXPECT_FALSE(m_services->calls.contains("uninstall"));
        EXPECT_TRUE(providerRegistered());
        EXPECT_TRUE(QFile::exists("/opt/tamsel/vital/CTamselData.json"));
    }

    // Without a provider registration only the service part is reported.
    EXPECT_EQ(run(true, false, {Status::SERVICE_STOPPED}, 0), 0);
    // The first run took the provider away; the second finds none and prints no line about it.
    EXPECT_FALSE(providerRegistered());
    EXPECT_EQ(run(true, false, {Status::SERVICE_STOPPED}, 0), 0);
    EXPECT_EQ(m_console, "Tamsel is not running as a service\nService deregistration successful\n");
}

TEST_F(Deregister, AProviderThatCannotBeRemovedKeepsTheServiceResultAndTheNamespaces)
{
    s_sim->control({{"op", "fault"}, {"name", "redfish"}, {"method", "DELETE"}, {"status", 500}, {"count", 0}});
    // The uninstall result 2 wins over the failed provider removal; with a successful uninstall
    // the test below gets 1.
    EXPECT_EQ(run(true, false, {Status::SERVICE_STOPPED}, 2), 2);
    EXPECT_TRUE(m_console.endsWith("Service deregistration failed\nFailed to remove the Tamsel Jex Provider\n"))
        << m_console.toStdString();
    EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "Mode"), "ondemand");
}

// The service part alone must not make the command a success while the provider stays.
TEST_F(Deregister, AProviderLeftOnTheControllerFailsTheCommand)
{
    // A failed GET leaves open whether a provider exists, and that counts as a failure, not as an
    // absent provider.
    const struct {
        const char *name;
        const char *method;
    } cases[] = {{"the removal is refused", "DELETE"}, {"the controller cannot tell", "GET"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s_sim->control({{"op", "fault"}, {"name", "redfish"}, {"method", c.method}, {"status", 500}, {"count", 0}});
        EXPECT_EQ(run(true, false, {Status::SERVICE_STOPPED}, 0), 1);
        EXPECT_TRUE(m_console.endsWith("Service deregistration successful\nFailed to remove the Tamsel Jex Provider\n"))
            << m_console.toStdString();
        EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "Mode"), "ondemand");
        // Without this the DELETE fault would still be active in the GET case.
        s_sim->control({{"op", "clear_faults"}});
    }
}

TEST_F(Deregister, RefusesAMissingServiceManager)
{
    // The fourth argument is null in run() too, so the null service manager is what the
    // constructor rejects here.
    EXPECT_THROW(CDeregisterCommandExecutor(false, false, nullptr, nullptr, m_adapter.get(), m_metadata.get(), true,
                                            false),
                 std::runtime_error);
}

} // namespace
