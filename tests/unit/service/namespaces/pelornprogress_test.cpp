/*
 * Follows the agent's progress on its way to the manager: syncKestrinToPelorn publishes the
 * agent's request as the manager's InstallState, setAdditionalMessageIds adds messages, and
 * updateOperationRequestor decides who counts as the requestor. Most tests start with
 * setUpRequest, which leaves m_jex holding the manager's page as last read; a later sync compares
 * the page with that copy to notice a change. Publishing depends on the OperationRequestor being
 * "UlvaanPelorn". Results are checked by return code, by the requests sent and by the pages the
 * simulator holds afterwards.
 */
#include "namespacetest.h"

#include <QRegularExpression>
#include <QThread>

namespace {

class PelornProgress : public NamespaceTest
{
protected:
    // The manager's page with this install state, the agent's pages with this request.
    void setUpRequest(const QJsonObject &installState, const char *requestor, const QJsonObject &settings)
    {
        // Setting the simulator's clock makes the InstalledStateTimestamp of a published state
        // predictable.
        ASSERT_TRUE(s_sim->set("clock", "2026-01-02T03:04:05Z"));
        ASSERT_TRUE(s_sim->set("server_settings",
                               QJsonObject{{"firmwaredriverbaselinesettings",
                                            QJsonObject{{"InstallType", "FirmwareOnly"},
                                                        {"EnableOstrelQueuedUpdates", true},
                                                        {"InstallState", installState}}},
                                           {"tasksettings", QJsonObject{{"Name", "manager"}}}}));
        registerAgent();
        writeRoot({});
        writeSettings(settings);
        // A new interface starts without cached pages, so a test that calls this in a loop carries
        // nothing over from the pass before.
        m_jex = jex();
        QString etag;
        // writeRoot({}) has just stored "OS Administrator", so this sends a change only for
        // another requestor; either way the root page is in the cache afterwards.
        ASSERT_EQ(m_jex->setString(NS_TAMSEL, "OperationRequestor", requestor, etag), 0);
        // This read is the reference for later syncs: the manager's state as m_jex knows it.
        // Without it a sync has nothing to compare with and cannot tell that the state changed.
        ASSERT_EQ(m_jex->readNamespace(NS_SERVER_SETTINGS, etag), 0);
        forgetRequests();
    }

    // Asks the simulator itself, so it shows what was really stored and not what m_jex has cached.
    static QJsonObject managerState() { return controllerPage(kBaselinePage).value("InstallState").toObject(); }

    std::unique_ptr<CJexInterface> m_jex;
};

// The filter matches the path under any method, so even a GET of a manager's page would make this
// fail.
TEST_F(PelornProgress, NothingIsPublishedForAnotherRequestor)
{
    setUpRequest({{"State", "Installing"}}, "OS Administrator", {{"RequestStatus", "Installing"}});
    QString etag;
    EXPECT_EQ(m_jex->syncKestrinToPelorn(etag, false, false), 0);
    EXPECT_TRUE(requests().filter("ulvaanserversettings").isEmpty());
}

// The manager's state was read as Pending and then becomes Idle, which a sync takes as the manager
// having dropped the request. The agent's status turns into the failure of its current phase:
// "staged", in lower case too, gives StageFailed. Idle has no phase to fail and stays as it is.
TEST_F(PelornProgress, AChangedManagerStateFailsTheAgentsRequest)
{
    struct Case {
        const char *request;
        const char *failed; // the agent's new RequestStatus; null: unchanged
    } cases[] = {{"Installing", "InstallFailed"}, {"staged", "StageFailed"}, {"Activated", "ActivateFailed"},
                 {"Idle", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        setUpRequest({{"State", "Pending"}, {"MessageID", "x"}}, "UlvaanPelorn", {{"RequestStatus", c.request}});
        // This goes through m_adapter, past m_jex, whose copy still says Pending. That difference
        // is what the sync must find.
        writePage(kBaselinePage, {{"InstallState", QJsonObject{{"State", "Idle"}}}}, OP_RAWPATCH);
        QString etag;
        // The code 17 reports the change itself, so it is also returned for Idle, where the
        // agent's status is left alone.
        EXPECT_EQ(m_jex->syncKestrinToPelorn(etag, false, false), 17);
        const QJsonObject settings = controllerPage(kSettingsPage);
        EXPECT_EQ(settings.value("RequestStatus").toString(), c.failed ? c.failed : c.request);
        EXPECT_EQ(settings.value("UpdateSubOperationAllowed").toString(), c.failed ? "Ignore" : "");
        EXPECT_EQ(managerState().value("State").toString(), c.failed ? c.failed : c.request)
            << "the full install state goes to the manager";
        EXPECT_EQ(managerState().value("InstalledStateTimestamp"), "2026-01-02T03:04:05Z");
    }
}

// After a restart the agent has no earlier copy of the manager's page. An empty copy against
// "Installing" must not count as a change, or every restart during an installation would fail the
// request.
TEST_F(PelornProgress, AManagerPageNotReadInThisProcessTellsNoChangeOfRequest)
{
    setUpRequest({{"State", "Installing"}, {"MessageID", "x"}}, "UlvaanPelorn", {{"RequestStatus", "Installing"}});
    // Replaces the interface that setUpRequest had let read the manager's page.
    m_jex = jex();
    QString etag;
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", kBaselinePage}, {"method", "GET"}, {"status", 503}, {"count", 0}}));
    // With the page unreadable the sync gives 1 and writes neither the agent's nor the manager's
    // page.
    EXPECT_EQ(m_jex->syncKestrinToPelorn(etag, false, false), 1);
    EXPECT_TRUE(requests().filter(QRegularExpression("^(PUT|PATCH)")).isEmpty());
    ASSERT_TRUE(s_sim->clearFaults());

    // Now the first successful read becomes the reference: the sync passes and the agent's status
    // stays Installing.
    EXPECT_EQ(m_jex->syncKestrinToPelorn(etag, false, false), 0);
    EXPECT_EQ(controllerPage(kSettingsPage).value("RequestStatus").toString(), "Installing");
    EXPECT_EQ(managerState().value("State").toString(), "Installing");
}

TEST_F(PelornProgress, FailedDependenciesTurnAnActivatedRequestIntoAFailedInstall)
{
    bool ok = false;
    // The second record has no ComponentFileName and is passed over, so the message arguments
    // become a.zip and b.zip. The stored inventory serves both passes of the loop below.
    writeHIntentToMetadataFile(fromJson({{"ComponentInventory", QJsonArray{}},
                                         {"FailedDependencyComponents",
                                          QJsonArray{QJsonObject{{"ComponentFileName", "a.zip"}},
                                                     QJsonObject{{"Other", 1}},
                                                     QJsonObject{{"ComponentFileName", "b.zip"}}}}}),
                               "CSystemInventory", &ok);
    ASSERT_TRUE(ok);
    const QJsonArray messages{QJsonObject{{"MessageID", "R.1.0.A"}}};
    // The manager's InstallState having an AdditionalMessageIDs member, even an empty one, decides
    // whether failed dependencies are reported at all.
    for (bool managerHasList : {true, false}) {
        SCOPED_TRACE(managerHasList);
        QJsonObject state{{"State", "Activating"}, {"MessageID", "x"}};
        if (managerHasList)
            state.insert("AdditionalMessageIDs", QJsonArray{});
        setUpRequest(state, "UlvaanPelorn",
                     {{"RequestStatus", "Activated"}, {"MessageID", "Done"}, {"AdditionalMessageIDs", messages}});
        QString etag;
        EXPECT_EQ(m_jex->syncKestrinToPelorn(etag, false, false), 0);
        // The third argument is false, so the state goes out as a PATCH, and in a single one:
        // state, message and list change together.
        EXPECT_EQ(requests().filter("PATCH " + QString(kBaselinePage)).size(), 1);
        const QJsonObject published = managerState();
        // Without the list the agent's Activated and Done are published unaltered, and no list is
        // added to the manager's state.
        if (!managerHasList) {
            EXPECT_EQ(published.value("State"), "Activated");
            EXPECT_EQ(published.value("MessageID"), "Done");
            EXPECT_FALSE(published.contains("AdditionalMessageIDs"));
            continue;
        }
        EXPECT_EQ(published.value("State"), "InstallFailed");
        EXPECT_EQ(published.value("MessageID"), "FailedDependencyComponent");
        // The dependency message is appended after the agent's own messages, which are kept.
        EXPECT_EQ(published.value("AdditionalMessageIDs"),
                  (QJsonArray{messages.at(0), QJsonObject{{"MessageID", "FailedDependencyComponent"},
                                                          {"MessageArgs", QJsonArray{"a.zip", "b.zip"}}}}));
    }
}

// A PUT replaces the page, so it must be built from a complete, current copy. Sent without one it
// would drop members such as InstallType that the agent does not set.
TEST_F(PelornProgress, TheWholePageIsWrittenOnlyAfterItWasRead)
{
    setUpRequest({{"State", "Installing"}, {"MessageID", "x"}}, "UlvaanPelorn", {{"RequestStatus", "Installing"}});
    // The first read of the page passes, the whole-page read fails.
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", kBaselinePage}, {"method", "GET"}, {"status", 500}, {"skip", 1},
                                         {"count", 0}}));
    QString etag;
    // With the third argument true the sync reads the page twice, once for the manager's state and
    // once as the base of the PUT. Here only the second read fails: the PUT is left out, the old
    // MessageID "x" stays, and the result is still 0.
    EXPECT_EQ(m_jex->syncKestrinToPelorn(etag, false, true), 0);
    EXPECT_TRUE(requests().filter("PUT").isEmpty());
    EXPECT_EQ(managerState().value("MessageID"), "x");
    ASSERT_TRUE(s_sim->clearFaults());
    EXPECT_EQ(m_jex->syncKestrinToPelorn(etag, false, true), 0);
    EXPECT_EQ(requests().filter("PUT " + QString(kBaselinePage)).size(), 1);
    EXPECT_EQ(managerState().value("State"), "Installing");
    EXPECT_EQ(controllerPage(kBaselinePage).value("InstallType"), "FirmwareOnly") << "the rest of the page is kept";

    forgetRequests();
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", kBaselinePage}, {"method", "GET"}, {"status", 500}, {"count", 0}}));
    // Without the skip the first read fails already, and this one is reported, as 1.
    EXPECT_EQ(m_jex->syncKestrinToPelorn(etag, false, true), 1) << "the manager's page cannot be read";
    EXPECT_TRUE(requests().filter("PUT").isEmpty());
}

// The list is padded to ten records: the new message comes first and nine records with an empty
// MessageID follow. Earlier messages are not kept.
TEST_F(PelornProgress, AdditionalMessagesAreTenRecordsWithTheNewestOnly)
{
    setUpRequest({{"State", "Installing"}, {"AdditionalMessageIDs", QJsonArray{}}}, "OS Administrator", {});
    // With split on, "a,,b" becomes three arguments and the empty middle one is kept; with split
    // off it stays one argument. Empty text gives no MessageArgs member at all.
    struct Case {
        const char *id;
        const char *args;
        bool split;
        QJsonValue published; // MessageArgs of the first record; undefined: absent
    } cases[] = {
        {"StagingDirectoryValidationFailed", "", true, QJsonValue::Undefined},
        {"R.1.0.B", "a,,b", true, QJsonArray{"a", "", "b"}},
        {"R.1.0.C", "a,,b", false, QJsonArray{"a,,b"}},
    };
    QString etag;
    ASSERT_EQ(m_jex->readNamespace(NS_SETTINGS, etag), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        forgetRequests();
        EXPECT_EQ(m_jex->setAdditionalMessageIds(c.id, c.args, c.split), 0);
        const QString get = "GET " + QString(kSettingsPage);
        // The first GET fetches the page, the PUT stores it without the old messages, and the
        // PATCH brings the new list; the PUT and the PATCH are each followed by their read-back.
        EXPECT_EQ(requests(), (QStringList{get, "PUT " + QString(kSettingsPage), get, "PATCH " + QString(kSettingsPage),
                                           get}))
            << "the old list cleared, the new one written";
        const QJsonArray list = controllerPage(kSettingsPage).value("AdditionalMessageIDs").toArray();
        ASSERT_EQ(list.size(), 10);
        EXPECT_EQ(list.at(0).toObject().value("MessageID"), c.id);
        // value() gives Undefined for an absent key, so the first case checks that the member is
        // not there, which differs from an empty array.
        EXPECT_EQ(list.at(0).toObject().value("MessageArgs"), c.published);
        for (int i = 1; i < 10; ++i)
            EXPECT_EQ(list.at(i).toObject(), (QJsonObject{{"MessageID", ""}})) << i;
    }
    // Only the requestor changes, and the same call now also publishes the list to the manager,
    // with one PUT of its page.
    ASSERT_EQ(m_jex->setString(NS_TAMSEL, "OperationRequestor", "UlvaanPelorn", etag), 0);
    forgetRequests();
    EXPECT_EQ(m_jex->setAdditionalMessageIds("R.1.0.D", "x", true), 0);
    EXPECT_EQ(requests().filter("PUT " + QString(kBaselinePage)).size(), 1);
    EXPECT_EQ(managerState().value("AdditionalMessageIDs").toArray().at(0).toObject().value("MessageID"), "R.1.0.D");
}

// Both threads change the Settings page through the same m_jex. Replacing the messages reads the
// whole page and puts it back, so a Counter written between those two steps could be lost if the
// calls were not kept apart.
TEST_F(PelornProgress, MessagesFromASecondThreadWhileTheMainThreadWrites)
{
    setUpRequest({{"State", "Installing"}}, "OS Administrator", {});
    QThread *watcher = QThread::create([this] {
        for (const char *id : {"R.1.0.A", "R.1.0.B", "R.1.0.C"})
            EXPECT_EQ(m_jex->setAdditionalMessageIds(id, "", false), 0);
    });
    watcher->start();
    QString etag;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_jex->setInteger(NS_SETTINGS, "Counter", i + 1, etag), 0);
    // The thread must have ended before it is deleted, and the checks below need its last message
    // written.
    watcher->wait();
    delete watcher;
    // Each thread issues its own writes in order, so the end state is the same for any
    // interleaving: Counter 3 and R.1.0.C.
    const QJsonObject settings = controllerPage(kSettingsPage);
    EXPECT_EQ(settings.value("Counter"), 3);
    EXPECT_EQ(settings.value("AdditionalMessageIDs").toArray().at(0).toObject().value("MessageID"), "R.1.0.C");
    // The cached record must agree with the controller's page after the mixed writes.
    EXPECT_EQ(m_jex->getInteger(NS_SETTINGS, "Counter", etag), 3);
}

TEST_F(PelornProgress, TheRequestorFollowsTheManagersState)
{
    // Pending hands the request to the manager even with queued updates off, while Installing does
    // so only with them on. Uninitialized, or no manager namespace, gives it back to the OS
    // administrator. A page without InstallState, the Null case, decides nothing. No write is sent
    // when the requestor is already right.
    struct Case {
        QJsonValue installState; // undefined: no manager namespace at all
        bool queued;
        const char *requestor;
        const char *written; // null: nothing written
    } cases[] = {
        {QJsonValue::Undefined, true, "UlvaanPelorn", "OS Administrator"},
        {QJsonObject{{"State", "Pending"}}, false, "OS Administrator", "UlvaanPelorn"},
        {QJsonObject{{"State", "Uninitialized"}}, true, "UlvaanPelorn", "OS Administrator"},
        {QJsonObject{{"State", "Uninitialized"}}, true, "OS Administrator", nullptr},
        {QJsonObject{{"State", "Installing"}}, true, "OS Administrator", "UlvaanPelorn"},
        {QJsonObject{{"State", "Installing"}}, false, "OS Administrator", nullptr},
        {QJsonValue::Null, true, "UlvaanPelorn", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << QJsonDocument(QJsonObject{{"s", c.installState}}).toJson().toStdString()
                                        << c.requestor);
        QJsonObject page{{"EnableOstrelQueuedUpdates", c.queued}, {"Name", "page"}};
        if (c.installState.isObject())
            page.insert("InstallState", c.installState);
        // Undefined takes the manager's namespace away altogether, whereas Null keeps the page and
        // only lacks its InstallState.
        ASSERT_TRUE(s_sim->set("server_settings", c.installState.isUndefined()
                                                      ? QJsonValue()
                                                      : QJsonObject{{"firmwaredriverbaselinesettings", page}}));
        registerAgent();
        writeRoot({});
        writeSettings({{"RequestStatus", "Staged"}});
        auto cache = jex();
        QString etag;
        // For "UlvaanPelorn" this is a PATCH of the root page itself, so the requests are
        // forgotten before the one under test is counted.
        ASSERT_EQ(cache->setString(NS_TAMSEL, "OperationRequestor", c.requestor, etag), 0);
        forgetRequests();
        EXPECT_EQ(cache->updateOperationRequestor(etag), 0);
        EXPECT_EQ(requests().count("PATCH " + QString(kRootPage)), c.written ? 1 : 0);
        EXPECT_EQ(controllerPage(kRootPage).value("OperationRequestor").toString(), c.written ? c.written : c.requestor);
        // Only an actual switch away from the manager in the Uninitialized state resets the
        // agent's RequestStatus to Idle. Losing the namespace also switches the requestor but
        // leaves Staged in place.
        const bool reset = c.installState.toObject().value("State") == "Uninitialized" && c.written;
        EXPECT_EQ(controllerPage(kSettingsPage).value("RequestStatus"), reset ? "Idle" : "Staged");
    }
}

TEST_F(PelornProgress, RefreshReadsWhatItIsAskedAndAlwaysStampsTheTime)
{
    setUpRequest({{"State", "Installing"}}, "OS Administrator", {});
    QString etag;
    // With all four switches off nothing is sent, and so no time is stamped either.
    EXPECT_EQ(m_jex->refreshNamespaces(false, false, false, false, etag), 0);
    EXPECT_TRUE(requests().isEmpty());

    ASSERT_TRUE(s_sim->fault("redfish", {{"path", "/redfish/v1/updateService/updatetaskqueue/"}, {"status", 500},
                                         {"count", 0}}));
    // The failed queue read does not stop the rest: the requestor and the time are still written,
    // and the queue's code is what comes back.
    const int queueCode = m_jex->refreshNamespaces(false, false, true, true, etag);
    EXPECT_NE(queueCode, 0) << "the queue's result";
    EXPECT_EQ(controllerPage(kRootPage).value("OperationRequestor"), "UlvaanPelorn");
    EXPECT_FALSE(controllerPage(kRootPage).value("LastOperationTime").toString().isEmpty());
    ASSERT_TRUE(s_sim->clearFaults());

    // The requestor write fails (the write and its read-back); the time is still written.
    writeRoot({{"OperationRequestor", "OS Administrator"}});
    // writeRoot went past m_jex, so its copy of the root page is out of date; clearing the flag
    // makes it read the page again. The skip of 1 on the GET fault below lets that read through.
    m_jex->resetReadFlag(NS_TAMSEL);
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", kRootPage}, {"method", "PATCH"}, {"status", 500}, {"count", 3}}));
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", kRootPage}, {"method", "GET"}, {"status", 500}, {"count", 3},
                                         {"skip", 1}}));
    log().take();
    // A requestor that could not be written is only logged; the result stays 0.
    EXPECT_EQ(m_jex->refreshNamespaces(false, false, true, true, etag), 0);
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Failed to set the operation requestor"), 1);
    EXPECT_EQ(records.filter("Last Operation Time is set to").size(), 1);
}

TEST_F(PelornProgress, ResetInventoryAndTaskSettings)
{
    setUpRequest({{"State", "Installing"}}, "OS Administrator",
                 {{"MessageID", ""}, {"UriBaselineVersion", ""}, {"AdditionalMessageIDs", QJsonArray{}}});
    QString etag;
    ASSERT_EQ(m_jex->readNamespace(NS_SETTINGS, etag), 0);
    forgetRequests();
    // MessageID and UriBaselineVersion were set up with the values a reset writes, so their
    // setters send nothing and just the list's PATCH and its read-back remain.
    EXPECT_EQ(m_jex->resetRequest(etag), 0);
    EXPECT_EQ(requests(), (QStringList{"PATCH " + QString(kSettingsPage), "GET " + QString(kSettingsPage)}))
        << "only the list has no unchanged test";

    writePage(kInventoryPage, {{"ComponentCount", 3}});
    EXPECT_EQ(m_jex->clearSystemInventory(), 0);
    EXPECT_NE(controllerPage(kInventoryPage).value("ComponentCount"), 3);

    writePage("/redfish/v1/systems/1/ulvaantamsel/tasksettings/", {{"TaskSettings", QJsonArray{QJsonObject{{"A", 1}}}}});
    // The page holds one record, so 0 is the only valid index. One below and one above both log an
    // error and return 0 without touching the manager's page.
    for (int index : {-1, 1}) {
        forgetRequests();
        EXPECT_EQ(m_jex->syncTaskSettingsToPelorn(index), 0) << index;
        EXPECT_TRUE(requests().filter("ulvaanserversettings/tasksettings").isEmpty()) << index;
        EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Nothing to sync"), 1);
    }
    EXPECT_EQ(m_jex->syncTaskSettingsToPelorn(0), 0);
    // The chosen record is published as a list of one.
    EXPECT_EQ(controllerPage("/redfish/v1/systems/1/ulvaanserversettings/tasksettings/").value("TaskSettings"),
              (QJsonArray{QJsonObject{{"A", 1}}}));
}

} // namespace
