/*
 * Pins down how a setter call on CJexInterface becomes Redfish traffic, and what is left in its
 * cached pages when the controller refuses. SetUp gives the agent's and the manager's pages known
 * contents and reads them through m_jex, so a test starts with a filled cache and an empty request
 * list. The tests then compare requests(), the method and path of what was sent, with the expected
 * traffic, and controllerPage() with what the simulator stored. The cases of the first test share
 * one m_jex and one simulator, so later ones build on the changes of earlier ones.
 */
#include "namespacetest.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

class Writes : public NamespaceTest
{
protected:
    // The order matters: the agent's pages exist only once its provider is posted, so
    // registerAgent() precedes the page writes, and the reads come last so that they see the final
    // contents. The closing forgetRequests() drops all this traffic from what the tests count.
    void SetUp() override
    {
        NamespaceTest::SetUp();
        ASSERT_TRUE(s_sim->set("server_settings",
                               QJsonObject{{"firmwaredriverbaselinesettings", QJsonObject{{"BaselineUri", "None"}}},
                                           {"tasksettings", QJsonObject{{"Name", "manager"}}}}));
        ASSERT_TRUE(s_sim->set("external_managers", QJsonArray{"Norvale Pelorn"}));
        registerAgent();
        writeRoot({});
        writeSettings({});
        writePage(kInventoryPage, {{"A", 1}});
        writePage(kTaskSettingsPage, {{"TaskSettings", QJsonArray{}}});
        m_jex = jex();
        QString etag;
        // Reading here keeps a page's first GET out of the expected lists. NS_UPDATE_TASK_QUEUE is
        // left out, which is why the case that writes to the queue still expects one GET.
        for (const QString &tag : {NS_TAMSEL, NS_SETTINGS, NS_SYSTEM_INVENTORY, NS_SERVER_SETTINGS,
                                   NS_PELORN_TASK_SETTINGS, NS_TASK_SETTINGS})
            m_jex->readNamespace(tag, etag);
        forgetRequests();
    }

    // The index counts newRedfish(), which still holds session requests, while requests() drops
    // them; body(0) and requests().at(0) match as long as no session request comes first. The body
    // is recorded as text inside the request's JSON, hence the second parse.
    QJsonObject body(int index) const
    {
        return QJsonDocument::fromJson(newRedfish().at(index).value("body").toString().toUtf8()).object();
    }

    static constexpr const char *kTaskSettingsPage = "/redfish/v1/systems/1/ulvaantamsel/tasksettings/";
    static constexpr const char *kManagerTaskSettingsPage = "/redfish/v1/systems/1/ulvaanserversettings/tasksettings/";
    std::unique_ptr<CJexInterface> m_jex;
};

// Gives the same "METHOD path" form that requests() builds, so expected and actual lists compare
// as plain strings.
QString call(const char *method, const char *path)
{
    return QString(method) + ' ' + path;
}

TEST_F(Writes, OnlyChangesAreSentAndEachPageTakesItsOwnForm)
{
    // A write that is sent is followed by a read-back of the same page, so one change costs two
    // requests.
    const auto written = [](const char *method, const char *path) {
        return QStringList{call(method, path), call("GET", path)};
    };
    // The single record serves both as a list of one and, through messages.first(), as a child
    // record.
    HIntentList messages{HSharedPtr(new CHIntent())};
    messages.first()->setString("MessageID", "R.1.0.A");
    // A setter sends nothing when the new value equals what the getter would give. A key that is
    // absent reads as "", false or -3276890, so writing those changes nothing, while 0 differs
    // from the integer default and goes out as {"Count":0}. Lists are not compared: the same list
    // is sent twice. The inventory page takes a PUT of its whole record, the other pages a PATCH.
    struct Case {
        const char *what;
        std::function<int(CJexInterface &, QString &)> write;
        QStringList requests;
        const char *body; // of the first request, when one is sent
    } cases[] = {
        {"unchanged text", [](CJexInterface &j, QString &e) { return j.setString(NS_SETTINGS, "MessageID", "None", e); },
         {}, nullptr},
        {"empty text on a missing key",
         [](CJexInterface &j, QString &e) { return j.setString(NS_SETTINGS, "Missing", "", e); }, {}, nullptr},
        {"false on a missing key", [](CJexInterface &j, QString &e) { return j.setBool(NS_SETTINGS, "Missing", false, e); },
         {}, nullptr},
        {"the integer sentinel on a missing key",
         [](CJexInterface &j, QString &e) { return j.setInteger(NS_TAMSEL, "Missing", -3276890, e); }, {}, nullptr},
        {"unchanged number",
         [](CJexInterface &j, QString &e) { return j.setInteger(NS_TAMSEL, "PollingIntervalInMinutes", 5, e); }, {},
         nullptr},
        {"a tag without a page", [](CJexInterface &j, QString &e) { return j.setString("DeployResults", "A", "b", e); },
         {}, nullptr},
        {"the controller's queue is only read",
         [](CJexInterface &j, QString &e) { return j.setString(NS_UPDATE_TASK_QUEUE, "A", "b", e); },
         {"GET /redfish/v1/updateService/updatetaskqueue/"}, nullptr},
        {"changed text", [](CJexInterface &j, QString &e) { return j.setString(NS_SETTINGS, "MessageID", "X", e); },
         written("PATCH", kSettingsPage), R"({"MessageID":"X"})"},
        {"zero on a missing key", [](CJexInterface &j, QString &e) { return j.setInteger(NS_TAMSEL, "Count", 0, e); },
         written("PATCH", kRootPage), R"({"Count":0})"},
        {"number", [](CJexInterface &j, QString &e) { return j.setNumber(NS_SETTINGS, "Ratio", 0.25, e); },
         written("PATCH", kSettingsPage), R"({"Ratio":0.25})"},
        {"bool", [](CJexInterface &j, QString &e) { return j.setBool(NS_SETTINGS, "RebootAllowed", true, e); },
         written("PATCH", kSettingsPage), R"({"RebootAllowed":true})"},
        {"list", [&](CJexInterface &j, QString &e) { return j.setHIntentList(NS_SETTINGS, "AdditionalMessageIDs", messages, e); },
         written("PATCH", kSettingsPage), R"({"AdditionalMessageIDs":[{"MessageID":"R.1.0.A"}]})"},
        {"the same list again",
         [&](CJexInterface &j, QString &e) { return j.setHIntentList(NS_SETTINGS, "AdditionalMessageIDs", messages, e); },
         written("PATCH", kSettingsPage), R"({"AdditionalMessageIDs":[{"MessageID":"R.1.0.A"}]})"},
        {"child record", [&](CJexInterface &j, QString &e) { return j.setHIntent(NS_TAMSEL, "Last", messages.first(), e); },
         written("PATCH", kRootPage), R"({"Last":{"MessageID":"R.1.0.A"}})"},
        {"inventory: the whole record", [](CJexInterface &j, QString &e) { return j.setString(NS_SYSTEM_INVENTORY, "B", "x", e); },
         written("PUT", kInventoryPage),
         R"({"@odata.type":"#TamselSystemInventory.v4_2_0.TamselSystemInventory","A":1,"B":"x"})"},
        {"inventory again, with the earlier change",
         [](CJexInterface &j, QString &e) { return j.setInteger(NS_SYSTEM_INVENTORY, "C", 2, e); },
         written("PUT", kInventoryPage),
         R"({"@odata.type":"#TamselSystemInventory.v4_2_0.TamselSystemInventory","A":1,"B":"x","C":2})"},
        {"manager's baseline page: one key",
         [](CJexInterface &j, QString &e) { return j.setString(NS_SERVER_SETTINGS, "BaselineUri", "http://x/a.iso", e); },
         written("PATCH", kBaselinePage), R"({"BaselineUri":"http://x/a.iso"})"},
        {"manager's task settings: the whole record",
         [](CJexInterface &j, QString &e) { return j.setString(NS_PELORN_TASK_SETTINGS, "Key", "v", e); },
         written("PATCH", kManagerTaskSettingsPage), R"({"Key":"v"})"},
        {"a list over the empty array the page holds",
         [&](CJexInterface &j, QString &e) { return j.setHIntentList(NS_TASK_SETTINGS, "TaskSettings", messages, e); },
         written("PATCH", kTaskSettingsPage), R"({"TaskSettings":[{"MessageID":"R.1.0.A"}]})"},
        {"agent's task settings: one key",
         [](CJexInterface &j, QString &e) { return j.setString(NS_TASK_SETTINGS, "Key", "w", e); },
         written("PATCH", kTaskSettingsPage), R"({"Key":"w"})"},
    };
    // The order of the cases is part of the expectation: the inventory case that sets B leaves it
    // in the cached record, so the next one, which sets C, must send A, B and C together.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        forgetRequests();
        // The marker shows whether a call touched the ETag. It survives when no request went out,
        // and is replaced even in the queue case, where the only request is a GET.
        QString etag = "before";
        EXPECT_EQ(c.write(*m_jex, etag), 0);
        EXPECT_EQ(requests(), c.requests);
        // Both sides are parsed, so the order of keys in the expected text does not matter.
        if (c.body) {
            EXPECT_EQ(body(0), QJsonDocument::fromJson(c.body).object());
        }
        EXPECT_EQ(etag == "before", c.requests.isEmpty()) << "the ETag of the last answer";
    }
    EXPECT_EQ(controllerPage(kSettingsPage).value("MessageID"), "X");
    CPelornTaskSettingsNS manager;
    QString etag;
    // The simulated page has held Name since SetUp, yet the cached record holds no such key. That
    // is why sending the whole record in the manager's case gave just {"Key":"v"}.
    m_jex->getPelornTaskSettingsNS(manager, etag);
    EXPECT_FALSE(manager.hasMember("Name")) << "the manager's record was never read from its page";
    CTaskSettingsNS agent;
    m_jex->getTaskSettingsNS(agent, etag);
    // The agent's record holds both keys by now, although the last PATCH carried only Key.
    EXPECT_TRUE(agent.hasMember("Key"));
    EXPECT_TRUE(agent.hasMember("TaskSettings"));
}

// A setter compares with the cached record, so a refused value left there would make the next
// identical call look unchanged and never reach the controller.
TEST_F(Writes, ARefusedWriteIsTakenBackSoThatTheSameValueIsSentAgain)
{
    // The write and its read-back both fail; a failed write alone reports its read-back.
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", kSettingsPage}, {"status", 500}, {"count", 0}}));
    QString etag;
    // The two calls need different undoing: MessageID had an earlier value to put back, while
    // Fresh did not exist and has to disappear again.
    EXPECT_NE(m_jex->setString(NS_SETTINGS, "MessageID", "X", etag), 0);
    EXPECT_NE(m_jex->setBool(NS_SETTINGS, "Fresh", true, etag), 0);
    // The fault still holds here, so these answers come from the cached record and not from a new
    // read of the page.
    EXPECT_EQ(m_jex->getString(NS_SETTINGS, "MessageID", etag), "None");
    EXPECT_FALSE(m_jex->hasMember(NS_SETTINGS, "Fresh", etag));
    ASSERT_TRUE(s_sim->clearFaults());
    forgetRequests();
    EXPECT_EQ(m_jex->setString(NS_SETTINGS, "MessageID", "X", etag), 0);
    EXPECT_EQ(requests(), (QStringList{call("PATCH", kSettingsPage), call("GET", kSettingsPage)}));
    EXPECT_EQ(controllerPage(kSettingsPage).value("MessageID"), "X");
}

TEST_F(Writes, LastOperationTimeIsUtc)
{
    QString etag;
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", kRootPage}, {"status", 500}, {"count", 0}}));
    // The failure is both returned and logged, as exactly one warning.
    EXPECT_NE(m_jex->setLastOperationTime(etag), 0);
    EXPECT_EQ(LogRecords::count(log().take(), "WARN", "Setting Last Operation Time is failed"), 1);
    ASSERT_TRUE(s_sim->clearFaults());

    // The written time has whole seconds only. A call at 10:00:00.700 writes 10:00:00Z, which lies
    // before its own start, so the lower bound is moved back by one second.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    ASSERT_EQ(m_jex->setLastOperationTime(etag), 0);
    const QString written = controllerPage(kRootPage).value("LastOperationTime").toString();
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(written).hasMatch())
        << written.toStdString();
    // The trailing Z makes Qt parse the text as UTC, so comparing it with the UTC bounds does not
    // depend on the host's time zone.
    const QDateTime at = QDateTime::fromString(written, Qt::ISODate);
    EXPECT_TRUE(at >= before && at <= QDateTime::currentDateTimeUtc()) << written.toStdString();
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Last Operation Time is set to " + written), 1);
}

} // namespace
