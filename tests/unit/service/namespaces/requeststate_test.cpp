/*
 * Checks how CJexInterface judges and rewrites the install state, installation options, schedule
 * and message ids held on the manager's page and on the agent's settings page. The
 * RequestStateRules tests call static functions on values built in place. The fixture tests put
 * pages into the simulator, create a cache with jex() and compare its answers with the pages, the
 * log records and the requests sent. The schedule getters answer from what the cache has read, so
 * the page must exist before readNamespace(). Some tests call forgetRequests() or log().take()
 * before the call under test, so that the traffic of the setup is not counted.
 */
#include "namespacetest.h"

#include "tamselinstallationoptions.h"

namespace {

using RequestState = NamespaceTest;

// A null state yields an object with no InstallState member at all, which is a different input
// from an InstallState whose State is empty or missing.
QJsonObject withState(const char *state)
{
    if (!state)
        return {{"Other", 1}};
    return {{"InstallState", QJsonObject{{"State", state}}}};
}

// The rows pin the decision for a new state over an old one. Pending is allowed over PENDING, so
// case is ignored, but it is refused over Staged and where no old state exists. Installing is
// allowed without an old state, while Uninitialized and a missing new state are both refused over
// Pending.
TEST(RequestStateRules, PublishingIntoTheManagersInstallState)
{
    struct Case {
        const char *newState;
        const char *oldState;
        bool allowed;
    } cases[] = {
        {"Pending", "Staged", false},  {"pending", "PENDING", true}, {"Pending", nullptr, false},
        {"Installing", nullptr, true}, {"Uninitialized", "Pending", false}, {nullptr, "Pending", false},
    };
    for (const Case &c : cases) {
        // A dash stands for a missing state, so a failing row can be told apart from one with a
        // real state name.
        SCOPED_TRACE(testing::Message() << (c.newState ? c.newState : "-") << " " << (c.oldState ? c.oldState : "-"));
        EXPECT_EQ(CJexInterface::canSyncPelornInstallState(*fromJson(withState(c.newState)),
                                                           *fromJson(withState(c.oldState))),
                  c.allowed);
    }
}

TEST(RequestStateRules, MessageIdsAndScheduleNames)
{
    // Four records go in: two with ids, one with an empty id and one without the member. Only the
    // two real ids may come out, in their original order.
    HIntentList messages;
    for (const char *id : std::initializer_list<const char *>{"R.1.0.A", "", nullptr, "R.1.0.B"}) {
        HSharedPtr message(new CHIntent());
        // A null id leaves MessageID unset, while "" stores an empty string, so the two ways of
        // having no id are tested separately.
        if (id)
            message->setString("MessageID", id);
        messages << message;
    }
    EXPECT_EQ(CJexInterface::extractMessageIds(messages), (QStringList{"R.1.0.A", "R.1.0.B"}));
    // The position in this list is the state code, so entries must not be sorted or merged. Codes
    // 0, 1 and 9 all read Idle; code 4, for example, is WaitingForStageAndDeploy.
    const QStringList names = {"Idle",          "Idle",
                               "Pending",       "CouldNotHonor",
                               "WaitingForStageAndDeploy", "WaitingForRetryStageAndDeploy",
                               "WaitingForDeploy",         "ScheduleDeployInProgress",
                               "Completed",     "Idle"};
    for (int code = 0; code < names.size(); ++code)
        EXPECT_EQ(CJexInterface::getScheduleStateString(code), names.at(code)) << code;
}

TEST_F(RequestState, InstallStatesCompareWithoutCaseOutsideTheQueuedModes)
{
    registerAgent();
    writeSettings({});
    auto cache = jex();
    const auto compare = [&](const char *a, const char *b) {
        return cache->compareInstallState(*fromJson(withState(a)), *fromJson(withState(b)));
    };
    EXPECT_EQ(compare("staged", "Staged"), 0);
    // Only the sign is checked for two present states: Installing sorts before Staged, and
    // swapping the sides turns the sign round.
    EXPECT_LT(compare("Installing", "Staged"), 0);
    EXPECT_GT(compare("Staged", "Installing"), 0);
    // A missing InstallState gives -1 on either side. The result is therefore not symmetric, and
    // -1 alone does not tell a caller that the left state sorts first.
    EXPECT_EQ(compare(nullptr, "Staged"), -1);
    EXPECT_EQ(compare("Staged", nullptr), -1);
    // Here InstallState exists but has no State. It is compared as an empty string, so Staged is
    // greater and the result is 1, not the -1 of a missing InstallState.
    EXPECT_EQ(cache->compareInstallState(*fromJson(withState("Staged")), *fromJson({{"InstallState", QJsonObject{{"A", 1}}}})),
              1) << "a missing state on the right is empty";

    // A task in progress makes determineUpdateMode() answer 88. In that mode the comparison
    // reports 0 even for Installing against Staged, and also for two missing states, so no
    // difference is seen while the mode lasts.
    ASSERT_TRUE(s_sim->set("update_tasks", QJsonObject{{"a", QJsonObject{{"State", "InProgress"}}}}));
    ASSERT_EQ(cache->determineUpdateMode(), 88);
    EXPECT_EQ(compare("Installing", "Staged"), 0);
    EXPECT_EQ(compare(nullptr, nullptr), 0);
}

TEST_F(RequestState, TheManagersPageHoldsOnlyWhatTheAgentUnderstands)
{
    // An unknown value or member inside InstallState yields two errors, first for the inner member
    // and then for InstallState itself. A bad member at the top level yields one. The first row
    // shows that staged is accepted in lower case and that MessageID is a known member beside
    // State.
    struct Case {
        QJsonObject page;
        int result;
        QStringList errors;
    } cases[] = {
        {{{"InstallType", "FirmwareAndOSDrivers"}, {"ForceInstall", true}, {"Modified", 3},
          {"InstallState", QJsonObject{{"State", "staged"}, {"MessageID", "x"}}}},
         0, {}},
        {{{"InstallType", "SoftwareOnly"}}, 1, {"Tamsel cannot understand member InstallType on ulvaanserversettings"}},
        {{{"Downgrade", "yes"}}, 1, {"Tamsel cannot understand member Downgrade on ulvaanserversettings"}},
        {{{"Unknown", 1}}, 1, {"Tamsel cannot understand member Unknown on ulvaanserversettings"}},
        {{{"InstallState", QJsonObject{{"State", "Paused"}}}},
         1,
         {"Tamsel cannot understand member State in InstallState on ulvaanserversettings",
          "Tamsel cannot understand member InstallState on ulvaanserversettings"}},
        {{{"InstallState", QJsonObject{{"Extra", 1}}}},
         1,
         {"Tamsel cannot understand member Extra in InstallState on ulvaanserversettings",
          "Tamsel cannot understand member InstallState on ulvaanserversettings"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument(c.page).toJson(QJsonDocument::Compact).toStdString());
        ASSERT_TRUE(s_sim->set("server_settings", QJsonObject{{"firmwaredriverbaselinesettings", c.page}}));
        // Each row gets a new cache, so nothing read from the previous page can influence the
        // result.
        auto cache = jex();
        QString etag;
        ASSERT_EQ(cache->readNamespace(NS_SERVER_SETTINGS, etag), 0);
        // The records of the read are dropped here, so the errors collected below belong to the
        // validation alone.
        log().take();
        EXPECT_EQ(cache->validatePelornNamespace(), c.result);
        const QStringList records = log().take();
        QStringList errors;
        // mid(6) cuts the six characters of "ERROR " and trimmed() drops surrounding white space,
        // which leaves the bare message for an exact, ordered comparison.
        for (const QString &record : records)
            if (record.startsWith("ERROR "))
                errors << record.mid(6).trimmed();
        EXPECT_EQ(errors, c.errors);
        // The record says ok=1 for SoftwareOnly too, although that page is refused with result 1.
        // The flag in the log therefore does not mean that the value was accepted.
        if (c.page.contains("InstallType")) {
            EXPECT_EQ(LogRecords::count(records, "INFO",
                                        "installType=" + c.page.value("InstallType").toString() + ", ok=1"),
                      1);
        }
    }
}

TEST_F(RequestState, InstallationOptionsFromTheManagersRequest)
{
    // Which request members count depends on the page. If it lacks Downgrade and Rewrite,
    // ForceInstall drives both options and a Downgrade in the request has no effect (fifth row).
    // If it has them, the request's own values are used: in the last row Rewrite is true and
    // Downgrade stays false despite ForceInstall. An unknown install type such as Other leaves all
    // four options false, even with ForceInstall. The type is matched without regard to case, as
    // firmwareonlyoffline shows.
    struct Case {
        bool pageHasDowngradeAndRewrite;
        QJsonObject request;
        bool rewrite, downgrade, firmwareOnly, softwareOnly;
    } cases[] = {
        {false, {{"ForceInstall", true}, {"InstallType", "FirmwareAndOSDrivers"}}, true, true, true, true},
        {false, {{"ForceInstall", true}, {"InstallType", "firmwareonlyoffline"}}, true, true, true, false},
        {false, {{"ForceInstall", true}, {"InstallType", "Other"}}, false, false, false, false},
        {false, {{"ForceInstall", false}, {"InstallType", "FirmwareOnly"}}, false, false, true, false},
        {false, {{"Downgrade", true}, {"InstallType", "FirmwareOnly"}}, false, false, true, false},
        {true, {{"Downgrade", true}, {"Rewrite", false}, {"InstallType", "FirmwareAndOSDrivers"}}, false, true, false, false},
        {true, {{"Rewrite", true}, {"ForceInstall", true}, {"InstallType", "FirmwareOnly"}}, true, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument(c.request).toJson(QJsonDocument::Compact).toStdString());
        const QJsonObject page = c.pageHasDowngradeAndRewrite ? QJsonObject{{"Downgrade", false}, {"Rewrite", false}}
                                                              : QJsonObject{{"Name", "page"}};
        ASSERT_TRUE(s_sim->set("server_settings", QJsonObject{{"firmwaredriverbaselinesettings", page}}));
        auto cache = jex();
        HSharedPtr options(new CTamselInstallationOptions());
        // SoftwareOnly starts as true, so the rows expecting false prove that the call writes the
        // option and does not merely leave it unset.
        options->setBool("SoftwareOnly", true);
        // The call answers 0 in every row, also for the unknown install type, so the return value
        // does not reveal whether an option was turned on.
        EXPECT_EQ(cache->setInstallationOptionsFromPelorn(*fromJson(c.request), options), 0);
        bool ok = false;
        EXPECT_EQ(options->getBool("Rewrite", ok), c.rewrite);
        EXPECT_EQ(options->getBool("Downgrade", ok), c.downgrade);
        EXPECT_EQ(options->getBool("FirmwareOnly", ok), c.firmwareOnly);
        EXPECT_EQ(options->getBool("SoftwareOnly", ok), c.softwareOnly);
    }
}

TEST_F(RequestState, ScheduleOfTheCachedSettings)
{
    registerAgent();
    // Nothing has been read into this cache, so the getters must fall back to their defaults.
    // State 1 and the text Idle agree with the code table tested above.
    auto empty = jex();
    EXPECT_EQ(empty->getScheduleOptions(), "StageImmediatelyAndRetryAtDeployTime");
    EXPECT_EQ(empty->getScheduledDateTime(), "");
    EXPECT_EQ(empty->getScheduleState(), 1);
    EXPECT_EQ(empty->getScheduleDisplayState(), "Idle");
    EXPECT_FALSE(empty->isScheduleDeployPending());

    writeSettings({{"Schedule", QJsonObject{{"ScheduleOptions", "StageAndDeployAtScheduledTime"},
                                            {"DateTime", "2026-01-02T03:04:05Z"}}}});
    auto cache = jex();
    QString etag;
    ASSERT_EQ(cache->readNamespace(NS_SETTINGS, etag), 0);
    // Forgetting the read's own requests makes the empty list below prove that both getters answer
    // from the cache without asking the controller.
    forgetRequests();
    EXPECT_EQ(cache->getScheduleOptions(), "StageAndDeployAtScheduledTime");
    EXPECT_EQ(cache->getScheduledDateTime(), "2026-01-02T03:04:05Z");
    EXPECT_TRUE(requests().isEmpty());
}

TEST_F(RequestState, ClearingAdditionalMessageIds)
{
    const QJsonArray messages{QJsonObject{{"MessageID", "R.1.0.A"}}};
    // The first two requestors count as the manager, the last does not. The order matters: the
    // last round leaves the ids on the manager's page, and the failure cases after this loop
    // expect to find them there.
    for (const char *requestor : {"Norvale Pelorn", "ulvaanpelorn", "OS Administrator"}) {
        SCOPED_TRACE(requestor);
        const bool manager = QString(requestor) != "OS Administrator";
        // State and InstallType stand beside the ids to show that clearing removes one member and
        // keeps its neighbours.
        ASSERT_TRUE(s_sim->set(
            "server_settings",
            QJsonObject{{"firmwaredriverbaselinesettings",
                         QJsonObject{{"InstallType", "FirmwareOnly"},
                                     {"InstallState", QJsonObject{{"State", "Installing"},
                                                                  {"AdditionalMessageIDs", messages}}}}}}));
        registerAgent();
        writeRoot({});
        writeSettings({{"AdditionalMessageIDs", messages}});
        auto cache = jex();
        QString etag;
        ASSERT_EQ(cache->setString(NS_TAMSEL, "OperationRequestor", requestor, etag), 0);
        // Storing the requestor may talk to the controller as well, so the list is emptied before
        // the call whose exact sequence is checked.
        forgetRequests();
        EXPECT_EQ(cache->clearAdditionalMessageIds(true), 0);
        // Each page is read, written and read again, with the settings page first. The manager's
        // page follows only when the manager made the request.
        QStringList expected{"GET " + QString(kSettingsPage), "PUT " + QString(kSettingsPage),
                             "GET " + QString(kSettingsPage)};
        if (manager)
            expected << "GET " + QString(kBaselinePage) << "PUT " + QString(kBaselinePage)
                     << "GET " + QString(kBaselinePage);
        EXPECT_EQ(requests(), expected);
        EXPECT_FALSE(controllerPage(kSettingsPage).contains("AdditionalMessageIDs"));
        EXPECT_EQ(controllerPage(kSettingsPage).value("RequestStatus"), "Idle");
        const QJsonObject page = controllerPage(kBaselinePage);
        EXPECT_EQ(page.value("InstallState").toObject().contains("AdditionalMessageIDs"), !manager);
        EXPECT_EQ(page.value("InstallState").toObject().value("State"), "Installing");
        EXPECT_EQ(page.value("InstallType"), "FirmwareOnly");
        // The cache's copy must have lost the member too, not just the controller's page.
        EXPECT_FALSE(cache->hasMember(NS_SETTINGS, "AdditionalMessageIDs", etag));
    }

    // A page that could not be read is not written back, and the failure is the answer.
    writeSettings({{"AdditionalMessageIDs", messages}});
    auto cache = jex();
    QString etag;
    ASSERT_EQ(cache->setString(NS_TAMSEL, "OperationRequestor", "Norvale Pelorn", etag), 0);
    // The settings page is handled first, so its failed read leaves both pages untouched. When the
    // manager's page fails, the settings are already cleared and stay so. Status 200 with an empty
    // body counts as a failed read just like 503.
    struct Case {
        const char *path;
        int status;
        QJsonObject body;
        bool settingsCleared;
    } cases[] = {{kSettingsPage, 503, {}, false}, {kBaselinePage, 503, {}, true}, {kBaselinePage, 200, {}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status));
        // The second case clears the settings, so the ids are put back before each case. The
        // manager's page needs no such step because no case writes it.
        writeSettings({{"AdditionalMessageIDs", messages}});
        // Only GET is made to fail, so a PUT sent in spite of the failed read would still show up
        // among the requests.
        QJsonObject fault{{"path", c.path}, {"method", "GET"}, {"status", c.status}, {"count", 0}};
        if (c.status == 200)
            fault.insert("body", c.body);
        ASSERT_TRUE(s_sim->fault("redfish", fault));
        EXPECT_NE(cache->clearAdditionalMessageIds(true), 0);
        const QStringList sent = requests();
        EXPECT_EQ(sent.filter("PUT " + QString(kSettingsPage)).size(), c.settingsCleared ? 1 : 0);
        EXPECT_TRUE(sent.filter("PUT " + QString(kBaselinePage)).isEmpty());
        EXPECT_EQ(controllerPage(kSettingsPage).contains("AdditionalMessageIDs"), !c.settingsCleared);
        EXPECT_TRUE(controllerPage(kBaselinePage).value("InstallState").toObject().contains("AdditionalMessageIDs"));
        ASSERT_TRUE(s_sim->clearFaults());
        forgetRequests();
    }
}

TEST_F(RequestState, TheControllerClockIsAskedThreeTimesTenSecondsApart)
{
    ASSERT_TRUE(s_sim->set("clock", ""));
    auto cache = jex();
    // The replaced sleep records the wait without spending it. During the second wait it sets the
    // clock, so the first two attempts see an empty time and the third succeeds.
    cache->setSleepFunction([this](int ms) {
        m_sleeps << ms;
        if (m_sleeps.size() == 2)
            s_sim->set("clock", "2026-01-02T03:04:05Z");
        return 0;
    });
    QString etag;
    EXPECT_EQ(cache->getOstrelDateTime(etag), "2026-01-02T03:04:05Z");
    // Three attempts have two waits between them, and none follows the last attempt.
    EXPECT_EQ(m_sleeps, (QList<int>{10000, 10000}));
    const QStringList records = log().take();
    for (int attempt : {1, 2})
        EXPECT_EQ(LogRecords::count(records, "INFO",
                                    QString("Try # %1 was unsuccessful to get the current Ostrel DateTime, will retry "
                                            "after 10 seconds again.")
                                        .arg(attempt)),
                  1);
    EXPECT_EQ(LogRecords::count(records, "INFO",
                                "Successfully retrieved the Ostrel DateTime, Current Ostrel DateTime = "
                                "2026-01-02T03:04:05Z."),
              1);
    EXPECT_EQ(requests().filter("DateTime").size(), 3);

    ASSERT_TRUE(s_sim->set("clock", ""));
    m_sleeps.clear();
    // This cache is given no sleep function here, yet two waits are expected in m_sleeps, so the
    // test relies on jex() installing one that records there.
    auto never = jex();
    EXPECT_EQ(never->getOstrelDateTime(etag), "");
    EXPECT_EQ(m_sleeps.size(), 2);
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                "Try # 3 was unsuccessful to get the current Ostrel DateTime, unable get the current "
                                "Ostrel DateTime after 3 attempts."),
              1);
}

} // namespace
