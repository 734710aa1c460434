/*
 * Checks how the cache turns the update task queue, an enable flag and a completion marker into a
 * numeric update mode, against a simulated controller. The controller's state is set first, then a
 * cache is built and the requests made so far are forgotten, so those left show what
 * determineUpdateMode itself read. Mode 84 stands for an empty queue or a flag that is off, and 86
 * to 89 follow the states of the items. 85 is the mode before a determination succeeds and on a
 * legacy controller.
 */
#include "namespacetest.h"

#include <stdexcept>

namespace {

using UpdateMode = NamespaceTest;

// Requests are counted by exact text, so the different letter case in this path and in kItemsRead
// is part of the expectation.
const char kCountRead[] = "GET /redfish/v1/updateService/updatetaskqueue/";
const char kItemsRead[] = "GET /redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.";

// An item in progress outranks a pending one, and a pending one outranks finished ones: Complete,
// inprogress and Pending together give 88. Only when nothing is running or pending does the marker
// choose between 87 and 89.
TEST_F(UpdateMode, QueueOwnerFlagAndCompletionMarkerGiveTheMode)
{
    enum Owner { Agent, Manager, ManagerUninitialized };
    struct Case {
        const char *what;
        Owner owner;
        bool flag; // of the owner; the other side holds the opposite
        QStringList items;
        const char *marker; // the agent's MessageID, or the manager's InstallState.State
        int mode;
    } cases[] = {
        {"empty queue", Agent, true, {}, "None", 84},
        {"switched off", Agent, false, {"Pending"}, "None", 84},
        {"order and case", Agent, true, {"Complete", "inprogress", "Pending"}, "None", 88},
        {"pending", Agent, true, {"Expired", "PENDING"}, "None", 86},
        {"completed", Agent, true, {"Complete", "Exception"}, "ostrelqueuedupdatecompleted", 89},
        {"not marked completed", Agent, true, {"Complete"}, "None", 87},
        {"manager: in progress", Manager, true, {"InProgress"}, "Installing", 88},
        {"manager: reboot pending", Manager, true, {"Complete"}, "InstalledPendingReboot", 87},
        {"manager: completed", Manager, true, {"Complete"}, "Staged", 89},
        {"manager: switched off", Manager, false, {"Pending"}, "Installing", 84},
        {"manager never asked: the agent decides", ManagerUninitialized, true, {"Pending"}, "None", 86},
    };
    registerAgent();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject tasks;
        for (int i = 0; i < c.items.size(); ++i)
            tasks.insert(QString("t%1").arg(i), QJsonObject{{"State", c.items.at(i)}});
        ASSERT_TRUE(s_sim->set("update_tasks", tasks));
        // An uninitialized manager does not own the request, so the agent's page still decides. In
        // the manager cases the agent's page carries the completion marker as a decoy: "reboot
        // pending" must give 87 although that marker would stand for 89.
        const bool agentOwns = c.owner != Manager;
        const QString managerState =
            c.owner == Manager ? c.marker : c.owner == ManagerUninitialized ? "Uninitialized" : "";
        ASSERT_TRUE(s_sim->set("server_settings",
                               c.owner == Agent ? QJsonValue()
                                                : QJsonObject{{"firmwaredriverbaselinesettings",
                                                               QJsonObject{{"EnableOstrelQueuedUpdates", !agentOwns == c.flag},
                                                                           {"BaselineUri", "None"},
                                                                           {"InstallState", QJsonObject{{"State", managerState}}}}}}));
        writeSettings({{"EnableOstrelQueuedUpdates", agentOwns == c.flag},
                       {"MessageID", agentOwns ? c.marker : "OstrelQueuedUpdateCompleted"}});
        auto cache = jex();
        QString etag;
        // Read ahead of forgetRequests so that the manager's settings are already in the cache and
        // their request is not counted below.
        cache->readNamespace(NS_SERVER_SETTINGS, etag);
        forgetRequests();
        EXPECT_EQ(cache->determineUpdateMode(), c.mode);
        EXPECT_EQ(cache->getLastUpdateMode(), c.mode);
        EXPECT_EQ(cache->isOstrelQueuedUpdateMode(), c.mode >= 86);
        // This follows the queue alone: with the flag off and one Pending item the mode is 84, yet
        // the queue is not empty.
        EXPECT_EQ(cache->isTaskQueueNotEmpty(), !c.items.isEmpty());
        const QStringList sent = requests();
        EXPECT_EQ(sent.count(kCountRead), 1);
        EXPECT_EQ(sent.count(kItemsRead), c.items.isEmpty() ? 0 : 1);
        EXPECT_EQ(sent.size(), (agentOwns ? 1 : 0) + (c.items.isEmpty() ? 1 : 2))
            << sent.join(", ").toStdString() << ": the agent's page when it owns the request, and the queue";
        const QStringList records = log().take();
        EXPECT_EQ(LogRecords::count(records, "INFO", "Ostrel queued update flag is : 0 in wendril mode."), c.flag ? 0 : 1);
        EXPECT_EQ(LogRecords::count(records, "INFO",
                                    QString("Ostrel Task Queue contains %1 number of entries.").arg(c.items.size())),
                  1);
        forgetRequests();
        EXPECT_EQ(cache->getLastUpdateMode(), c.mode);
        EXPECT_TRUE(requests().isEmpty());
    }
}

TEST_F(UpdateMode, UnreadableItemsGiveOneAndAMissingFlagThrows)
{
    registerAgent();
    writeSettings({});
    ASSERT_TRUE(s_sim->set("update_tasks", QJsonObject{{"a", QJsonObject{{"State", "Pending"}}}}));
    // The count read passes; the items answer is what the case says.
    struct Case {
        const char *body;
        int count;
        int mode;
    } cases[] = {
        {"{ not json", 1, 1},
        {"no object at all", 0, 1}, // refused by the access layer: a failed read is no queue state
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_TRUE(s_sim->clearFaults());
        ASSERT_TRUE(s_sim->fault("redfish", {{"path", "/redfish/v1/UpdateService/UpdateTaskQueue/"},
                                             {"status", 200}, {"body", c.body}, {"skip", 1}, {"count", c.count}}));
        auto cache = jex();
        forgetRequests();
        EXPECT_EQ(cache->determineUpdateMode(), c.mode);
        // A body that is broken JSON is accepted as an answer after one read. A body the access
        // layer refuses is asked for again, three reads in all, before the mode becomes 1.
        EXPECT_EQ(requests().filter(kItemsRead).size(), c.count == 1 ? 1 : 3);
    }
    ASSERT_TRUE(s_sim->clearFaults());

    QJsonObject settings = defaultSettings();
    settings.remove("EnableOstrelQueuedUpdates");
    writePage(kSettingsPage, settings);
    // Needs a new cache, as the ones above have already stored mode 1 and could not show that the
    // initial 85 survives.
    auto other = jex();
    EXPECT_THROW(other->determineUpdateMode(), std::runtime_error);
    EXPECT_EQ(other->getLastUpdateMode(), 85) << "a determination that throws keeps the mode";
}

TEST_F(UpdateMode, ALegacyControllerHasNoQueue)
{
    ASSERT_TRUE(s_sim->set("legacy", true));
    // Built after the legacy switch is set, so this adapter meets the controller as a legacy one
    // from the start.
    CJexAdapter legacy("", false, false);
    CJexInterface cache(&legacy, false, false);
    forgetRequests();
    EXPECT_EQ(cache.determineUpdateMode(), 85);
    QString etag;
    // Returns 0 without sending a request, so a 0 from this read does not prove that the
    // controller has a queue.
    EXPECT_EQ(cache.readNamespace(NS_UPDATE_TASK_QUEUE, etag), 0);
    EXPECT_FALSE(cache.isOstrelQueuedUpdateMode());
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "This system generation is Zyl10 or Higher."), 0);
}

} // namespace
