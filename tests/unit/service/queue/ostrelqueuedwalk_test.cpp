/*
 * Runs whole queue walks against a simulated controller and checks what each leaves behind. A test
 * serves items U1 and often U2, calls execute(), and compares the PATCH bodies sent per item, the
 * return code, the cumulative flags and the published settings. U2 is mostly an agent Wait item
 * whose two PATCHes show that the walk got past U1. Items are taken in queue order, and the agent
 * closes just those it holds by its mark in ResultLog; those of other parties are waited for or
 * end the walk. The last tests also install a component on the simulated host.
 */
#include "queue/queuewalktest.h"

#include "install/installtestsupport.h"
#include "serviceconstants.h"

#include <QDir>
#include <QRegularExpression>

#include <cstdlib>

namespace {

const QJsonArray kAgent{"RuntimeAgent"};
const QJsonArray kController{"Ostrel"};
const QJsonArray kFirmware{"Uefi"};
// Both times must lie far on either side of the controller's clock, since the tests using them do
// not set it.
const char kPast[] = "2020-01-01T00:00:00Z";
const char kFuture[] = "2099-01-01T00:00:00Z";

class QueueWalk : public QueueWalkTest
{
protected:
    void TearDown() override
    {
        // The variable belongs to the process, so a test that stops at a failed ASSERT would
        // otherwise hand it on to the next one.
        unsetenv("MINISOTARNEL");
        QueueWalkTest::TearDown();
    }
};

// One item U1 under test, then an agent Wait item U2 that shows whether the walk went on.
TEST_F(QueueWalk, EachItemIsHandledByItsStateItsPartyItsWindowAndItsCommand)
{
    // What a successful agent item sends: one PATCH to take it, one to close it. U2 is held to the
    // same pair.
    const QJsonObject taken[] = {body("InProgress", kTakeMark), body("Complete", kMarker, "Success")};
    // In patches, {} means that nothing was sent for U1, while {QJsonObject()} means one PATCH
    // with an empty body. Stopping is not failing: an item not yet due or waiting for a reboot
    // ends the walk with 0, but a command the agent does not implement ends it with 96 and a State
    // that is no known text with 1. An expired item of another party is passed over without a
    // PATCH, because its state is not the agent's to write; the agent's own is marked Expired and
    // ends the walk.
    struct Case {
        const char *name;
        QJsonObject first;
        QList<QJsonObject> patches;
        bool goesOn;
        int result;
        bool failure;
        bool reboot;
    } cases[] = {
        {"pending agent wait", item("Pending", kAgent, "Wait"), {taken[0], taken[1]}, true, 0, false, false},
        {"pending agent not reached", item("Pending", kAgent, "Wait", {{"StartAfter", kFuture}}), {}, false, 0, false,
         false},
        {"pending agent expired", item("Pending", kAgent, "ApplyUpdate", {{"Expire", kPast}}),
         {body("Expired", kMarker)}, false, 0, false, false},
        {"pending agent not implemented", item("Pending", kAgent, "ResetBmc"),
         {taken[0], body("Exception", kMarker, "UpdateNotApplicable")}, false, 96, true, false},
        {"pending other party expired", item("Pending", kController, "ApplyUpdate", {{"Expire", kPast}}), {}, true, 0,
         false, false},
        {"pending other party not reached", item("Pending", kController, "ApplyUpdate", {{"StartAfter", kFuture}}),
         {}, false, 0, false, false},
        {"pending reset of another party", item("Pending", kController, "resetserver"), {}, false, 0, false, false},
        {"pending firmware item", item("Pending", kFirmware, "ApplyUpdate"), {}, false, 0, false, true},
        {"in progress, not implemented", item("InProgress", kAgent, "HardPowerCycle"),
         {body("Exception", kMarker, "UpdateNotApplicable")}, true, 0, false, false},
        {"in progress, interrupted install", item("InProgress", kAgent, "ApplyUpdate", {{"ResultLog", " !tamsel! "}}),
         {body("Exception", nullptr, "UpdateFailed")}, true, 0, false, false},
        {"in progress, install of another", item("InProgress", kAgent, "ApplyUpdate", {{"ResultLog", "installing"}}),
         {QJsonObject()}, true, 0, false, false},
        {"in progress, own pause", item("InProgress", kAgent, "Wait", {{"ResultLog", kMarker}}),
         {body("Complete", kMarker, "Success")}, true, 0, false, false},
        {"in progress reset, no reboot seen", item("InProgress", kAgent, "ResetServer"), {body("Complete")}, true, 0,
         false, false},
        {"complete, reset required", item("Complete", kController, "ApplyUpdate",
                                          {{"Result", QJsonObject{{"MessageId", "Base.SystemResetRequired"}}}}),
         {}, true, 0, false, true},
        {"complete, failed", item("Complete", kController, "ApplyUpdate",
                                  {{"Result", QJsonObject{{"MessageId", "UpdateFailed"}}}}),
         {}, true, 0, true, false},
        {"expired", item("Expired", kAgent, "ApplyUpdate"), {}, false, 0, true, false},
        {"exception", item("Exception", kController, "ApplyUpdate"), {}, false, 0, true, false},
        {"unknown state", item("Bogus", kAgent, "ApplyUpdate"), {}, false, 1, true, false},
        {"state null", item("Pending", kAgent, "ApplyUpdate", {{"State", QJsonValue()}}), {}, false, 1, true, false},
        {"state a number", item("Pending", kAgent, "ApplyUpdate", {{"State", 2}}), {}, false, 1, true, false},
        {"state in a list", item("Pending", kAgent, "ApplyUpdate", {{"State", QJsonArray{"Pending"}}}), {}, false, 1,
         true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // patches() covers what was sent since this call, so the cases do not add up.
        serve({{"U1", c.first}, {"U2", item("Pending", kAgent, "Wait")}});
        auto walk = executor();
        EXPECT_EQ(walk->execute(), c.result);
        EXPECT_EQ(patches("U1"), c.patches);
        EXPECT_EQ(patches("U2"), c.goesOn ? QList<QJsonObject>({taken[0], taken[1]}) : QList<QJsonObject>());
        EXPECT_EQ(walk->cumulativeFailure(), c.failure);
        EXPECT_EQ(walk->cumulativeReboot(), c.reboot);
        simhost::cancelPendingReboots();
    }
}

TEST_F(QueueWalk, APauseWhoseResultLogOnlyMentionsTheMarkIsWaitedForNotCompleted)
{
    // The mark counts when it is the whole text, give or take case and outer blanks: " !tamsel! "
    // is the agent's, this sentence is not.
    const QJsonObject held = item("InProgress", kAgent, "Wait", {{"ResultLog", "held by the manager, not by !Tamsel!"}});
    serve({{"U1", held}});
    m_onPause = [&](int pause) {
        if (pause == 2) {
            QJsonObject done = held;
            done.insert("State", "Complete");
            done.insert("Result", QJsonObject{{"MessageId", "Success"}});
            ASSERT_TRUE(s_sim->set("update_tasks", queue({{"U1", done}})));
        }
    };
    auto walk = executor();
    EXPECT_EQ(walk->execute(), 0);
    m_onPause = nullptr;
    EXPECT_GE(m_pauses.size(), 2) << "the pause of another party is waited for";
    // A PATCH without State is tolerated, as it leaves the pause with its holder.
    for (const QJsonObject &patch : patches("U1"))
        EXPECT_FALSE(patch.contains("State")) << "the agent completed a pause it does not hold";
}

TEST_F(QueueWalk, AResultKeptFromAnEarlierTakeIsNotReportedForALaterOneOfTheSameItem)
{
    // U1 finished once but its report was lost; the controller then queued a new U1, which this walk takes.
    ASSERT_TRUE(CGlobal::writeFile(
        QString(R"({"Item":"%1","Update":{"State":"Complete","ResultLog":"!Tamsel!","Result":{"MessageId":"Success"}}})")
            .arg(itemUri("U1")),
        UNREPORTED_TASK_ITEM_FILE));
    // Both takes have the same URI, so the Item in the kept file cannot tell them apart; taking U1
    // again has to end the old result's validity.
    serve({{"U1", item("Pending", kAgent, "Wait")}});
    EXPECT_EQ(executor()->execute(), 0);
    // The new U1's install is interrupted: the next walk finds it in progress with the agent's mark.
    serve({{"U1", item("InProgress", kAgent, "ApplyUpdate", {{"ResultLog", kMarker}})}});
    EXPECT_NE(executor()->execute(), 0) << "an interrupted install fails the walk";
    EXPECT_EQ(patches("U1"), QList<QJsonObject>({body("Exception", nullptr, "UpdateFailed")}))
        << "the earlier take's result stood for the interrupted install";
    // The file has a fixed path, so one left over would be met by later tests.
    QFile::remove(UNREPORTED_TASK_ITEM_FILE);
}

TEST_F(QueueWalk, AResetOfAnotherPartyIsRecordedAndWaitedForByTheUser)
{
    serve({{"U1", item("Pending", kController, "ResetServer")}});
    const int before = simhost::rebootCalls().size();
    auto walk = executor(true);
    EXPECT_EQ(walk->execute(), 0);
    EXPECT_TRUE(patches("U1").isEmpty());
    // A later walk compares this time with the host's to see whether the user has rebooted.
    EXPECT_TRUE(isBootTime(root("LastBootUptime")));
    // Reboots are allowed in this walk, yet the reset belongs to the controller, so the agent
    // makes no call.
    EXPECT_EQ(simhost::rebootCalls().size(), before);
    // Unless the administrator asked to reboot always, the walk ends completed.
    EXPECT_EQ(settings("MessageID"), "OstrelQueuedUpdateCompleted");
}

TEST_F(QueueWalk, AnItemOfAnotherPartyIsWaitedForUntilItIsFinal)
{
    const QJsonObject waited = item("Pending", kController, "ApplyUpdate");
    serve({{"U1", waited}, {"U2", item("Pending", kAgent, "Wait")}});
    m_onPause = [&](int pause) {
        if (pause == 3) {
            QJsonObject done = waited;
            done.insert("State", "Complete");
            done.insert("Result", QJsonObject{{"MessageId", "Success"}});
            // set() replaces the whole queue, so U2 has to be given again or it would vanish with
            // the update.
            ASSERT_TRUE(s_sim->set("update_tasks", queue({{"U1", done}, {"U2", item("Pending", kAgent, "Wait")}})));
        }
    };
    auto walk = executor();
    EXPECT_EQ(walk->execute(), 0);
    // Three pauses wait for U1, which turns Complete during the third; the final 0 is the pause of
    // U2's own Wait command.
    EXPECT_EQ(m_pauses, QList<int>({30000, 30000, 30000, 0}));
    EXPECT_TRUE(patches("U1").isEmpty());
    EXPECT_EQ(patches("U2").size(), 2);
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Component [fw1.zip] deployment completed"), 1);
}

TEST_F(QueueWalk, AnAgentResetIsCompletedBeforeTheRebootAndEndsTheWalk)
{
    // The return code tells the three endings apart: 34 with the reboot under way, 56 when the
    // host was asked and refused, 1 when the manager's request never got far enough for the host
    // to be asked.
    struct Case {
        const char *name;
        QJsonObject settings;
        const char *messageId;
        int result;
        int rebootCalls;
    } cases[] = {
        {"reboot under way", {}, "Success", 34, 1},
        {"host refuses the reboot", {}, "UpdateFailed", 56, 1},
        {"manager never moves the request on", {{"OperationRequestor", "UlvaanPelorn"}, {"RequestStatus", "Installing"}},
         "UpdateFailed", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.settings);
        // Out of maintenance mode the simulated host refuses the reboot; the other cases must
        // switch the mode back on.
        simhost::describeHost({{"maintenance_mode", c.result != 56}});
        serve({{"U1", item("Pending", kAgent, "ResetServer")}, {"U2", item("Pending", kAgent, "Wait")}});
        const int before = simhost::rebootCalls().size();
        auto walk = executor();
        EXPECT_EQ(walk->execute(), c.result);
        simhost::cancelPendingReboots();
        const QJsonObject done = body("Complete", kMarker, c.messageId);
        // Complete goes out before the reboot is tried, because the agent may not outlive it and
        // the item would stay in progress. The outcome follows as a message, sent twice with the
        // same body. A refused reboot changes the message to UpdateFailed and leaves State at
        // Complete.
        EXPECT_EQ(patches("U1"), QList<QJsonObject>({body("InProgress", kTakeMark), body("Complete", kMarker), done, done}));
        // The walk ends here even when the reboot failed, so U2 waits for a later walk.
        EXPECT_TRUE(patches("U2").isEmpty());
        EXPECT_EQ(simhost::rebootCalls().size() - before, c.rebootCalls);
    }
}

TEST_F(QueueWalk, ARefusedInProgressMarkFailsTheWalk)
{
    serve({{"U1", item("Pending", kAgent, "Wait")}, {"U2", item("Pending", kAgent, "Wait")}});
    // The fault is limited to PATCH, so U1 can still be read and fails at the moment it is to be
    // taken.
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", itemUri("U1")}, {"method", "PATCH"}, {"status", 500}, {"count", 0}}));
    auto walk = executor();
    EXPECT_EQ(walk->execute(), 1);
    EXPECT_EQ(patches("U1").size(), 3) << "one PATCH, tried three times";
    EXPECT_TRUE(patches("U2").isEmpty());
    EXPECT_TRUE(m_pauses.isEmpty()) << "the item's pause never ran";
    EXPECT_TRUE(walk->cumulativeFailure());
    // The pattern leaves the number open, negative values included; what matters is that the
    // refusal is logged once and names the component.
    EXPECT_EQ(log().take().filter(QRegularExpression("ERROR.*The controller refused to take the component fw1\\.zip "
                                                     "\\(return code -?[0-9]+\\)"))
                  .size(),
              1);
    // Stopped at an item it could not take, the walk does not report the queue completed.
    EXPECT_NE(settings("MessageID"), "OstrelQueuedUpdateCompleted");
    // Nothing was changed on the controller, so a later walk can try the item again.
    EXPECT_EQ(controllerPage(itemUri("U1")).value("State").toString(), "Pending");
}

TEST_F(QueueWalk, AScheduleTimeThatIsNoTimeLeavesTheItemUntouched)
{
    // An unreadable time is not treated as expired or as not set. For another party's item that
    // makes a difference: a past Expire lets the walk go on to U2, one that cannot be read stops
    // it. The walk still returns 0, and the ERROR record is the trace that remains.
    struct Case {
        const char *name;
        QJsonArray parties;
        const char *key;
    } cases[] = {
        {"agent, start", kAgent, "StartAfter"},
        {"agent, expiry", kAgent, "Expire"},
        {"another party, expiry", kController, "Expire"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serve({{"U1", item("Pending", c.parties, "Wait", {{c.key, "next tuesday"}})},
               {"U2", item("Pending", kAgent, "Wait")}});
        auto walk = executor();
        EXPECT_EQ(walk->execute(), 0);
        EXPECT_TRUE(patches("U1").isEmpty());
        EXPECT_TRUE(patches("U2").isEmpty()) << "the walk stops there";
        EXPECT_TRUE(m_pauses.isEmpty());
        EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                    QString("The item's %1 \"next tuesday\" is not a time; the item is left untouched")
                                        .arg(c.key)),
                  1);
    }
}

TEST_F(QueueWalk, OnlyTheAgentsOwnComponentClosesAsItsSelfUpdate)
{
    const QString repository = "/redfish/v1/UpdateService/ComponentRepository/";
    ASSERT_TRUE(s_sim->set("components",
                           QJsonObject{{"C1", QJsonObject{{"Filename", "nic.zip"}, {"Name", "NIC driver"}}},
                                       {"C2", QJsonObject{{"Filename", "tamsel.zip"}, {"Name", "Tamsel agent"}}}}));
    // IsSelfUpdate is set and the return code is "0" in both cases, and the items differ in their
    // Component link alone. So the repository entry decides: C2 is the agent itself and takes the
    // return code as its result, while C1 is an install that was cut short and fails. The flag
    // then stays true, because the self-update it stands for has not been closed.
    struct Case {
        const char *name;
        const char *component;
        QJsonObject patch;
        const char *selfUpdateAfter;
    } cases[] = {
        {"own component", "C2", body("Complete", nullptr, "Success"), "false"},
        {"another component", "C1", body("Exception", nullptr, "UpdateFailed"), "true"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure({{"IsSelfUpdate", true}});
        serve({{"U1", item("InProgress", kAgent, "ApplyUpdate",
                           {{"ResultLog", kMarker}, {"Component", repository + c.component + "/"}})}});
        auto walk = executor(false, "0");
        walk->execute();
        const QList<QJsonObject> bodies = patches("U1");
        ASSERT_EQ(bodies.size(), 1);
        // State and Result are compared one by one because the ResultLog is not part of this
        // check.
        EXPECT_EQ(bodies[0].value("State"), c.patch.value("State"));
        EXPECT_EQ(bodies[0].value("Result"), c.patch.value("Result"));
        EXPECT_EQ(root("IsSelfUpdate"), c.selfUpdateAfter);
    }
}

TEST_F(QueueWalk, OnlyTheFirstTakenItemRecordsTheDeployMode)
{
    // The flag says whether the service started the walk; it selects the recorded mode and nothing
    // else that is checked here.
    for (bool service : {false, true}) {
        SCOPED_TRACE(service);
        serve({{"U1", item("Pending", kAgent, "Wait")}, {"U2", item("Pending", kAgent, "Wait")}});
        auto walk = executor(false, QString(), service);
        EXPECT_EQ(walk->execute(), 0);
        int modeWrites = 0;
        // Requests are counted, not just the final value, since a second write of the same mode
        // would leave the setting looking right.
        for (const QJsonObject &request : newRedfish())
            modeWrites += request.value("body").toString().contains("InstallOrStageOccurredViaMode");
        EXPECT_EQ(modeWrites, 1);
        EXPECT_EQ(settings("InstallOrStageOccurredViaMode"),
                  service ? "DeployedInAutoOstrelQueuedMode" : "DeployedInOnDemandOstrelQueuedMode");
        EXPECT_EQ(patches("U2").size(), 2);
        EXPECT_EQ(settings("MessageID"), "OstrelQueuedUpdateCompleted");
    }
}

TEST_F(QueueWalk, AnEmptyQueueWritesNothing)
{
    auto walk = executor();
    EXPECT_EQ(walk->execute(), 0);
    EXPECT_TRUE(newRedfish("PATCH").isEmpty());
    EXPECT_TRUE(newRedfish("PUT").isEmpty());
    // With no item to work on there is no outcome to publish, so the setting keeps its initial
    // value.
    EXPECT_EQ(settings("MessageID"), "None");
}

TEST_F(QueueWalk, AdmissionFollowsTheEnvironmentAndTheRequest)
{
    // OperationMode is compared by exact case: "Offline" needs an offline environment, "offline"
    // passes for online. Without it the mode is online, which an offline environment turns down. A
    // managing requestor has to have moved its request on first: with no RequestStatus it is idle
    // and refused, with "staged" it is let through.
    struct Case {
        const char *name;
        QJsonObject settings;
        bool miniIso;
        bool offline;
        bool allowed;
        const char *message;
    } cases[] = {
        {"mini-ISO online", {}, true, false, true, nullptr},
        {"offline environment online", {}, false, true, false,
         "Deploy Command, Mode is recognised as Online but Environment is Offline. Command will not proceed"},
        {"offline environment offline", {{"OperationMode", "Offline"}}, false, true, true, nullptr},
        {"lower-case offline online", {{"OperationMode", "offline"}}, false, false, true, nullptr},
        {"offline online", {{"OperationMode", "Offline"}}, false, false, false,
         "Deploy Command, Mode is recognised as Offline, but the Environment is Online. Command will not proceed"},
        {"manager, idle", {{"OperationRequestor", "UlvaanPelorn"}}, false, false, false,
         "Operation Requestor is UlvaanPelorn and Request state is Idle, not starting deployment until staged or "
         "installing or scheduled state is reached"},
        {"manager, staged", {{"OperationRequestor", "UlvaanPelorn"}, {"RequestStatus", "staged"}}, false, false, true,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.settings);
        // Set or cleared for each case; otherwise the first one would leave its value to all that
        // follow.
        if (c.miniIso)
            setenv("MINISOTARNEL", "1", 1);
        else
            unsetenv("MINISOTARNEL");
        CTamselMetadataInterface *metadata = m_metadata.get();
        // Built directly because this test has to choose the offline flag, the last argument but
        // one.
        COstrelQueuedUpdateExecutor walk(false, true, metadata, m_adapter.get(), {}, {}, {}, false, c.offline, QString());
        EXPECT_EQ(walk.isCommandAllowed(), c.allowed);
        const QStringList records = log().take();
        if (c.message) {
            // The message may be logged at either level, so both counts are added and must give
            // one.
            EXPECT_EQ(LogRecords::count(records, "ERROR", c.message) + LogRecords::count(records, "INFO", c.message), 1);
        }
        if (!c.allowed) {
            // execute() makes the same check itself, so a caller that skips isCommandAllowed()
            // gets 15 and no walk.
            EXPECT_EQ(walk.execute(), 15) << "no engine runs";
        }
    }
}

TEST_F(QueueWalk, APendingQueueClearsOrCreatesTheStagingDirectory)
{
    // A Pending item means a new round of work: on demand, old files are cleared out first, while
    // in automatic mode they are kept. A missing directory is created. With the queue done nothing
    // is touched. The recorded boot time follows the queue and not the mode: it goes back to
    // "None" for a Pending item in either mode and stays as it is for a Complete one.
    struct Case {
        const char *name;
        const char *mode;
        const char *state;
        bool present;
        bool cleared;
    } cases[] = {
        {"on demand", "ondemand", "Pending", true, true},
        {"automatic", "autodeploy", "Pending", true, false},
        {"missing directory", "ondemand", "Pending", false, true},
        {"queue done", "ondemand", "Complete", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure({{"Mode", c.mode}, {"LastBootUptime", "20260101000000"}});
        // Removed first, so that the directory of the case before cannot stand in for the missing
        // one.
        QDir(kStaging).removeRecursively();
        if (c.present)
            writeTestFile(QString(kStaging) + "/old.zip", "old");
        // StartAfter keeps the Pending item from being run, so changes to the directory come from
        // the start of the walk.
        serve({{"U1", item(c.state, kAgent, "Wait", {{"StartAfter", kFuture}})}});
        // The result is dropped: the call is made for its effect on m_metadata, and has to come
        // after configure() has set Mode.
        m_metadata->getUpdateMode();
        auto walk = executor();
        EXPECT_EQ(walk->execute(), 0);
        EXPECT_TRUE(QDir(kStaging).exists());
        EXPECT_EQ(QFile::exists(QString(kStaging) + "/old.zip"), c.present && !c.cleared);
        EXPECT_EQ(root("LastBootUptime"), QString(c.state) == "Pending" ? "None" : "20260101000000");
    }
}

} // namespace

namespace {

// A software component that the simulated esxcli installs with the given answer.
void offerComponent(SimController *s_sim, const QString &answers)
{
    // The name fw1.zip ties the three steps together: the bundle on disk, the repository entry
    // that points to it, and the component C1 that an item links to.
    const QString path = "/tmp/repository/fw1.zip";
    makeBundle(path, {"--installable", "nic_2.1.0.zip", "--answers", answers});
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(s_sim->set("repository", QJsonObject{{"fw1.zip", QJsonObject{{"file", path}}}}));
    ASSERT_TRUE(s_sim->set("components", QJsonObject{{"C1", QJsonObject{{"Filename", "fw1.zip"},
                                                                          {"Name", "NIC driver"},
                                                                          {"Version", "2.1.0"},
                                                                          {"UpdatableBy", QJsonArray{"RuntimeAgent"}},
                                                                          {"SizeBytes", 4096}}}}));
}

TEST_F(QueueWalk, AnInstallThatFailedBehindAZeroResultStopsTheWalk)
{
    // "downgrade" makes the install fail although the command itself reports no error. The failure
    // then shows in three places: UpdateFailed in the item, 96 from the walk, and U2 left alone.
    struct Case {
        const char *answers;
        const char *messageId;
        int result;
        bool goesOn;
    } cases[] = {{"ok", "Success", 0, true}, {"downgrade", "UpdateFailed", 96, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answers);
        // Without this the second case would run on a host where the first has already installed
        // the component.
        resetInstallHost();
        offerComponent(s_sim, c.answers);
        const QJsonObject install =
            item("Pending", kAgent, "ApplyUpdate", {{"Component", "/redfish/v1/UpdateService/ComponentRepository/C1/"}});
        serve({{"U1", install}, {"U2", item("Pending", kAgent, "Wait")}});
        auto walk = executor();
        EXPECT_EQ(walk->execute(), c.result);
        const QList<QJsonObject> bodies = patches("U1");
        // One PATCH takes the item and one closes it; bodies[1] below relies on both.
        ASSERT_EQ(bodies.size(), 2);
        EXPECT_EQ(bodies[0], body("InProgress", kTakeMark));
        // The item keeps the body the installer's outcome gives it.
        EXPECT_EQ(bodies[1].value("State").toString(), "Complete");
        EXPECT_EQ(bodies[1].value("Result").toObject().value("MessageId").toString(), c.messageId);
        EXPECT_EQ(patches("U2").size(), c.goesOn ? 2 : 0);
        // The walk goes on exactly when no failure was recorded, so one field serves both checks.
        EXPECT_EQ(walk->cumulativeFailure(), !c.goesOn);
    }
}

} // namespace
