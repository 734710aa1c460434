/*
 * Exercises the parts of the queue walk that wait for others, and the reboot decisions at its end,
 * against a simulated controller and host. A test serves a queue and settings, builds an executor
 * and runs one call or a whole walk, then judges return codes, log records, PATCH bodies and
 * published settings. Pauses are recorded in m_pauses, and m_onPause changes the controller in the
 * middle of a wait. LastBootUptime links several tests: a reset stores the boot time there, and
 * later calls compare it with the host's to see whether a reboot has happened.
 */
#include "queue/queuewalktest.h"

namespace {

const QJsonArray kAgent{"RuntimeAgent"};
const QJsonArray kController{"Ostrel"};
const QJsonArray kFirmware{"Uefi"};

using QueueWaits = QueueWalkTest;

QStringList shownWaits(const QStringList &records)
{
    return records.filter("Waited for the Ostrel task queue for");
}

TEST_F(QueueWaits, AnItemThatStaysInProgressIsWaitedForAboutOneHour)
{
    serve({{"U1", item("InProgress", kController, "ApplyUpdate")}});
    auto walk = executor();
    EXPECT_EQ(walk->waitForItemCompletion(itemUri("U1")), 1);
    // A pause is 30000 ms, so 120 of them make the hour, and one more passes before the wait gives
    // up. A progress record comes after every 20 pauses, which gives the six values below.
    EXPECT_EQ(m_pauses.size(), 121);
    EXPECT_EQ(m_pauses.count(30000), 121);
    const QStringList records = log().take();
    QStringList minutes;
    // The number is the last word but one of the record, hence section -2.
    for (const QString &record : shownWaits(records))
        minutes << record.section(' ', -2, -2);
    EXPECT_EQ(minutes, QStringList({"10", "20", "30", "40", "50", "60"}));
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Component fw1.zip not completed within one hour timeout period"), 1);
}

TEST_F(QueueWaits, AVanishedItemIsGivenFiveMoreMinutesOnce)
{
    // A missing item is given 5 minutes: 10 pauses of 30 seconds and one more make 11. Once the
    // item has been seen again the hour applies, and the 121 pauses include those spent while it
    // was missing.
    struct Case {
        const char *name;
        int reappearsAtPause;  // 0: never
        int pauses;
    } cases[] = {
        {"gone from the first read", 0, 11},
        // Back in progress at 2 minutes: the hour counts again, a second vanishing does not shorten it.
        {"back, then gone again", 4, 121},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serve({});
        // The fixture lives through the whole loop, so the pauses and the clock of the case before
        // have to be cleared.
        m_pauses.clear();
        m_clock = 0;
        m_onPause = [&](int pause) {
            // The item is there from pause 4 to pause 5 only. With 0 the first branch does not
            // match, and the second empties an already empty queue at pause 1.
            if (pause == c.reappearsAtPause) {
                // A failed ASSERT in here leaves the lambda, not the test.
                ASSERT_TRUE(s_sim->set("update_tasks", queue({{"U1", item("InProgress", kController, "Wait")}})));
            } else if (pause == c.reappearsAtPause + 1) {
                ASSERT_TRUE(s_sim->set("update_tasks", QJsonObject()));
            }
        };
        auto walk = executor();
        EXPECT_EQ(walk->waitForItemCompletion(itemUri("U1")), 1);
        EXPECT_EQ(m_pauses.size(), c.pauses);
        // The failed GET is reported once per wait, although the second case loses the item twice.
        EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                    QString("GET command for %1 failed with return code 404, Task queue URI might have "
                                            "deleted. Please retry the operation to update other pending task queue "
                                            "items.")
                                        .arg(itemUri("U1"))),
                  1);
    }
    // The lambda holds c by reference, and c is gone after the loop.
    m_onPause = nullptr;
}

// The wait judges the item's own read: its repository entry may be gone while the item is not.
TEST_F(QueueWaits, AnItemWithoutItsRepositoryEntryIsWaitedForUntilItIsFinal)
{
    const QJsonObject waited =
        item("Pending", kController, "ApplyUpdate", {{"Component", "/redfish/v1/UpdateService/ComponentRepository/C9/"}});
    serve({{"U1", waited}});
    m_onPause = [&](int pause) {
        // Eight pauses are 4 minutes. The Component link stays as it was, so the end of the wait
        // can come from nothing but the item's new State and Result.
        if (pause == 8) {
            QJsonObject done = waited;
            done.insert("State", "Complete");
            done.insert("Result", QJsonObject{{"MessageId", "Success"}});
            ASSERT_TRUE(s_sim->set("update_tasks", queue({{"U1", done}})));
        }
    };
    auto walk = executor();
    EXPECT_EQ(walk->waitForItemCompletion(itemUri("U1")), 0);
    m_onPause = nullptr;
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Component [fw1.zip] deployment completed"), 1);
    EXPECT_TRUE(records.filter("GET command for").isEmpty());
    EXPECT_FALSE(walk->cumulativeFailure());
}

TEST_F(QueueWaits, AFinalItemEndsTheWaitAndGivesItsResult)
{
    // The wait returns 0 for a final item even when that item failed; the outcome is in the
    // cumulative flags. SystemResetRequired asks for a host reboot, DeviceResetRequired does not.
    // An item that expires here sets no failure, whereas a walk that finds an item already Expired
    // counts it as one.
    struct Case {
        const char *state;
        const char *messageId;
        bool failure;
        bool reboot;
    } cases[] = {
        {"Exception", "UpdateFailed", true, false},
        {"Complete", "SystemResetRequired", false, true},
        {"Complete", "DeviceResetRequired", false, false},
        {"Expired", nullptr, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state + std::string(" ") + (c.messageId ? c.messageId : "none"));
        QJsonObject more;
        if (c.messageId)
            more.insert("Result", QJsonObject{{"MessageId", c.messageId}});
        serve({{"U1", item(c.state, kController, "ApplyUpdate", more)}});
        m_pauses.clear();
        auto walk = executor();
        EXPECT_EQ(walk->waitForItemCompletion(itemUri("U1")), 0);
        // The item is read before the first pause, so a final one costs no waiting.
        EXPECT_TRUE(m_pauses.isEmpty());
        EXPECT_EQ(walk->cumulativeFailure(), c.failure);
        EXPECT_EQ(walk->cumulativeReboot(), c.reboot);
    }
}

TEST_F(QueueWaits, ARebootCountsAsPerformedOnlyWhenTheHostBootedAfterTheRecord)
{
    // Text that is no time counts as no reboot. A recorded time must lie clearly before the host's
    // boot time: an offset of -3 still passes for the same boot, -6 does not, so small differences
    // between two readings are tolerated.
    struct Case {
        QString recorded;
        bool performed;
    } cases[] = {{"None", false},          {"none", false},           {"", false},
                 {"soon", false},          {bootTimeOffset(0), false}, {bootTimeOffset(-3), false},
                 {bootTimeOffset(-6), true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.recorded.toStdString());
        configure({{"LastBootUptime", c.recorded}});
        EXPECT_EQ(executor()->isRebootAlreadyPerformed(), c.performed);
    }
}

TEST_F(QueueWaits, TheEndOfTheWalkDecidesTheRebootAndPublishesTheOutcome)
{
    // A reboot is due when an item asked for a system reset or Action is exactly "Always"; lower
    // case does not count. A host that booted after LastBootUptime has already done it, and a
    // failed item suppresses it even under "Always". Where a reboot is due but not allowed, it is
    // still published as required, so the request is not lost. The walk returns 0 in each of these
    // cases.
    struct Case {
        const char *name;
        const char *messageId;  // of the one Complete item
        QJsonObject settings;
        bool rebootAllowed;
        int rebootCalls;
        const char *published;
    } cases[] = {
        {"nothing due", "Success", {}, true, 0, "OstrelQueuedUpdateCompleted"},
        {"administrator asks always", "Success", {{"Action", "Always"}}, true, 1, "OstrelQueuedUpdateRebootRequired"},
        {"always in lower case", "Success", {{"Action", "always"}}, true, 0, "OstrelQueuedUpdateCompleted"},
        {"always, but rebooted since", "Success", {{"Action", "Always"}, {"LastBootUptime", bootTimeOffset(-60)}}, true,
         0, "OstrelQueuedUpdateCompleted"},
        {"reset due", "SystemResetRequired", {}, true, 1, "OstrelQueuedUpdateRebootRequired"},
        {"reset due, not allowed", "SystemResetRequired", {}, false, 0, "OstrelQueuedUpdateRebootRequired"},
        {"reset due, rebooted since", "SystemResetRequired", {{"LastBootUptime", bootTimeOffset(-60)}}, true, 0,
         "OstrelQueuedUpdateCompleted"},
        {"failure", "UpdateFailed", {{"Action", "Always"}}, true, 0, "OstrelQueuedUpdateCompleted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.settings);
        serve({{"U1", item("Complete", kController, "ApplyUpdate", {{"Result", QJsonObject{{"MessageId", c.messageId}}}})}});
        // The simulated host adds up reboot calls over the cases, so the difference is what
        // counts.
        const int before = simhost::rebootCalls().size();
        auto walk = executor(c.rebootAllowed);
        EXPECT_EQ(walk->execute(), 0);
        // A reboot that was started must not reach into the next case.
        simhost::cancelPendingReboots();
        EXPECT_EQ(simhost::rebootCalls().size() - before, c.rebootCalls);
        EXPECT_EQ(settings("MessageID"), c.published);
    }
}

TEST_F(QueueWaits, ActivationNeedsARebootWhileTheQueueWaitsForOne)
{
    // With a Complete agent item the boot time decides: unchanged means the reboot is still due,
    // an older record means it has happened. For a Pending firmware item its place decides: behind
    // a Complete U1 it needs the reboot, behind a Pending U1 its turn has not come and activation
    // is turned down.
    struct Case {
        const char *name;
        Items items;
        QString lastBoot;
        bool needed;
        const char *message;
    } cases[] = {
        {"reboot still due", {{"U1", item("Complete", kAgent, "ApplyUpdate")}}, bootTimeOffset(0), true, nullptr},
        {"rebooted since", {{"U1", item("Complete", kAgent, "ApplyUpdate")}}, bootTimeOffset(-60), false,
         "Reboot detected. Use -verify command to move the state to activated"},
        {"firmware after a complete item",
         {{"U1", item("Complete", kAgent, "ApplyUpdate")}, {"U2", item("Pending", kFirmware, "ApplyUpdate")}}, "None",
         true, nullptr},
        {"firmware behind a pending item",
         {{"U1", item("Pending", kAgent, "ApplyUpdate")}, {"U2", item("Pending", kFirmware, "ApplyUpdate")}}, "None",
         false, "Current deploy status is Idle. Activation cannot be performed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure({{"LastBootUptime", c.lastBoot}});
        serve(c.items);
        EXPECT_EQ(executor()->isActivationRebootNeeded(), c.needed);
        if (c.message) {
            EXPECT_EQ(LogRecords::count(log().take(), "INFO", c.message), 1);
        }
    }
}

TEST_F(QueueWaits, AResetIsHandedToTheRebootExecutorByWhoAskedForIt)
{
    // 34 means the reboot was handed over, 1 that it was not. The override of a reset item gets
    // past a reboot that is not allowed. A managing requestor must first bring RequestStatus to
    // InstalledPendingReboot: if it is not there yet, one pause of 30 seconds is granted and the
    // status is looked at again. If it has still not moved, no reboot is called and
    // RebootCouldNotBeHonored tells the manager so.
    struct Case {
        const char *name;
        QJsonObject settings;
        bool override;
        bool rebootAllowed;
        int becomesPendingRebootAtPause;  // 0: never
        int result;
        int pauses;
        const char *published;  // MessageID afterwards
    } cases[] = {
        {"not allowed", {}, false, false, 0, 1, 0, "OstrelQueuedUpdateRebootRequired"},
        {"not allowed, reset item", {}, true, false, 0, 34, 0, "OstrelQueuedUpdateRebootRequired"},
        {"administrator", {}, false, true, 0, 34, 0, "OstrelQueuedUpdateRebootRequired"},
        {"manager, pending reboot", {{"OperationRequestor", "norvale pelorn"}, {"RequestStatus", "InstalledPendingReboot"}},
         false, true, 0, 34, 0, "None"},
        {"manager moves on during the pause", {{"OperationRequestor", "Ostrel Rastow Pack"}, {"RequestStatus", "Installing"}},
         false, true, 1, 34, 1, "None"},
        {"manager never moves on", {{"OperationRequestor", "UlvaanPelorn"}, {"RequestStatus", "Installing"}}, false,
         true, 0, 1, 1, "RebootCouldNotBeHonored"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.settings);
        m_pauses.clear();
        m_onPause = [&](int pause) {
            // Pauses count from 1, so 0 never matches and the status stays "Installing".
            if (pause == c.becomesPendingRebootAtPause)
                writePage(kSettingsPage, {{"RequestStatus", "InstalledPendingReboot"}}, OP_RAWPATCH);
        };
        const int before = simhost::rebootCalls().size();
        auto walk = executor(c.rebootAllowed);
        EXPECT_EQ(walk->resetServer(c.override), c.result);
        simhost::cancelPendingReboots();
        EXPECT_EQ(simhost::rebootCalls().size() - before, c.result == 34 ? 1 : 0);
        EXPECT_EQ(m_pauses.size(), c.pauses);
        EXPECT_EQ(m_pauses.count(30000), c.pauses);
        EXPECT_EQ(settings("MessageID"), c.published);
        // The boot time is recorded even where the reset is turned down, so a reboot made later by
        // someone else can be recognised.
        EXPECT_TRUE(isBootTime(root("LastBootUptime")));
    }
    m_onPause = nullptr;
}

TEST_F(QueueWaits, AnUnreadableUptimeStopsTheReset)
{
    // Without a boot time nothing could later tell whether the reboot took place, so even the
    // override does not get the reset through.
    simhost::describeHost({{"boot_time", QJsonValue::Null}});
    const int before = simhost::rebootCalls().size();
    auto walk = executor(true);
    EXPECT_EQ(walk->resetServer(true), 1);
    EXPECT_EQ(simhost::rebootCalls().size(), before);
    // The empty value is no time, which is why the last check of this test finds no reboot
    // performed.
    EXPECT_EQ(root("LastBootUptime"), "");
    EXPECT_EQ(LogRecords::count(log().take(), "INFO",
                                "Reset server request is not processed by Tamsel as server uptime is empty or cannot be "
                                "read"),
              1);
    EXPECT_FALSE(walk->isRebootAlreadyPerformed());
}

TEST_F(QueueWaits, TheAgentsOwnItemIsClosedWithTheReturnCodeItWasGiven)
{
    // The return code handed to the executor decides how the item is closed: 96 makes it an
    // Exception, 0 a success, and text that is no number closes it like 0.
    struct Case {
        const char *returnCode;
        const char *state;
        const char *messageId;
    } cases[] = {{"96", "Exception", "UpdateFailed"}, {"0", "Complete", "Success"}, {"x", "Complete", "Success"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.returnCode);
        configure({{"IsSelfUpdate", true}, {"RebootAllowed", true}});
        ASSERT_EQ(m_metadata->setInteger(NS_TAMSEL, "UlvaanDramloPID", 1234), 0);
        // The last line of this log has to turn up in the ResultLog sent to the controller.
        writeTestFile("/var/zem/Component.log", "\n=============== Tamsel Installation Log ===============\ninstalled\n");
        ASSERT_TRUE(s_sim->set("components",
                               QJsonObject{{"C2", QJsonObject{{"Filename", "tamsel.zip"}, {"Name", "Tamsel agent"}}}}));
        serve({{"U1", item("InProgress", kAgent, "ApplyUpdate",
                           {{"ResultLog", kMarker},
                            {"Filename", "tamsel.zip"},
                            {"Component", "/redfish/v1/UpdateService/ComponentRepository/C2/"}})}});
        auto walk = executor(false, c.returnCode);
        EXPECT_EQ(walk->execute(), 0);
        const QList<QJsonObject> bodies = patches("U1");
        // One PATCH closes the item; the assertion also guards the bodies[0] reads that follow.
        ASSERT_EQ(bodies.size(), 1);
        EXPECT_EQ(bodies[0].value("State").toString(), c.state);
        EXPECT_EQ(bodies[0].value("Result").toObject().value("MessageId").toString(), c.messageId);
        EXPECT_TRUE(bodies[0].value("ResultLog").toString().contains("installed"));
        // Flag and process id are both reset, so the next walk does not take the self-update for
        // one still running.
        EXPECT_EQ(root("IsSelfUpdate"), "false");
        EXPECT_EQ(root("UlvaanDramloPID"), "0");
        EXPECT_TRUE(QFile::exists("/opt/tamsel/tmp/localhost/tamsel.log"));
    }
}

} // namespace
