/*
 * Reads controller pages through the adapter's cache and checks, mostly by the requests the
 * simulated controller saw, when a page is fetched, written or left alone. A successful read sets
 * a flag for its namespace and later reads are served from the cached record; a failed or skipped
 * read leaves the flag clear, so the next call tries again. The request list keeps growing during
 * a test, so forgetRequests() has to come before a step whose requests are compared exactly. Tests
 * create a new interface where they need clear flags.
 */
#include "namespacetest.h"

#include <stdexcept>

namespace {

using Cache = NamespaceTest;

// Runs a read and tells whether the adapter printed its connection guidance meanwhile.
bool printsDiagnostics(const std::function<void()> &read)
{
    // Only one capture of stdout can be active at a time, and it ends with GetCapturedStdout().
    // Calls of this helper must therefore not be nested, and the read must not throw.
    testing::internal::CaptureStdout();
    read();
    return QString::fromStdString(testing::internal::GetCapturedStdout())
        .contains("The configuration changes for the command will be saved once the details are provided");
}

TEST_F(Cache, PagesAreReadOnceUntilForcedOrReset)
{
    registerAgent();
    writeSettings({{"OperationMode", "Offline"}});
    auto cache = jex();
    QString etag;
    ASSERT_EQ(cache->readNamespace(NS_SETTINGS, etag), 0);
    EXPECT_FALSE(etag.isEmpty());
    ASSERT_EQ(cache->readNamespace(NS_SETTINGS, etag), 0);
    QString mode;
    // The typed getter is served by the same cached page as readNamespace(), so it adds no
    // request.
    EXPECT_EQ(cache->getOperationMode(mode), 0);
    EXPECT_EQ(mode, "Offline");
    EXPECT_EQ(requests(), QStringList{"GET /redfish/v1/systems/1/ulvaantamsel/settings/"}) << "one GET for three reads";

    writeSettings({{"OperationMode", "Online"}});
    CKestrinSettingsNS copy;
    // The flag is set at this point, and only the last argument makes the call go to the
    // controller. The new page also replaces the cached one, as the plain getter shows next.
    ASSERT_EQ(cache->getKestrinSettingsNS(copy, etag, true), 0);
    EXPECT_EQ(requests().size(), 1) << "a forced read asks again";
    EXPECT_EQ(cache->getString(NS_SETTINGS, "OperationMode", etag), "Online") << "and overwrites the cache";

    forgetRequests();
    cache->resetReadFlag(NS_SETTINGS);
    // Resetting an unknown tag is accepted and has no effect on the known ones.
    cache->resetReadFlag("Unknown");
    EXPECT_EQ(cache->readNamespace(NS_SETTINGS, etag), 0);
    EXPECT_EQ(cache->readNamespace("Unknown", etag), 0);
    EXPECT_EQ(requests().size(), 1) << "a reset flag reads again; an unknown tag asks nothing";
}

// When the controller has no content for a page, the cached record is written to it and read back:
// GET, PUT, GET. This works only if the adapter agrees to write the cached record, which the empty
// Settings record shows from the other side.
TEST_F(Cache, APageNeverWrittenIsPutFromTheCache)
{
    registerAgent();
    auto cache = jex();
    QString etag;
    forgetRequests();
    EXPECT_FALSE(printsDiagnostics([&] { EXPECT_EQ(cache->readNamespace(NS_SYSTEM_INVENTORY, etag), 0); }));
    EXPECT_EQ(requests(), (QStringList{"GET " + QString(kInventoryPage), "PUT " + QString(kInventoryPage),
                                       "GET " + QString(kInventoryPage)}));
    // The expected page is the default record in serialised form, with only the type replaced.
    QJsonObject cached = QJsonDocument::fromJson(serializeHIntentToJSON(CKestrinSystemInventoryNS()).toUtf8()).object();
    // The controller keeps the type the provider registered for the page.
    cached.insert("@odata.type", "#TamselSystemInventory.v4_2_0.TamselSystemInventory");
    EXPECT_EQ(controllerPage(kInventoryPage), cached) << "the cached record as it stood";
    CKestrinSystemInventoryNS inventory;
    EXPECT_EQ(cache->getKestrinSystemInventoryNS(inventory, etag, false), 0);
    EXPECT_EQ(requests().size(), 3) << "the flag is set";

    // The cached Settings record is empty: the adapter refuses to write it.
    forgetRequests();
    EXPECT_TRUE(printsDiagnostics([&] { EXPECT_EQ(cache->readNamespace(NS_SETTINGS, etag), 1); }));
    // The refusal happens before anything is sent, so the GET is the only request.
    EXPECT_EQ(requests(), QStringList{"GET " + QString(kSettingsPage)});
    EXPECT_EQ(cache->readNamespace(NS_SETTINGS, etag), 1) << "a failed read is tried again";
    EXPECT_EQ(requests().size(), 2);
}

// The agent is not registered here, so its namespace does not exist. The result is 72, and the
// connection guidance is kept off stdout.
TEST_F(Cache, AMissingNamespaceGives72WithoutDiagnostics)
{
    auto cache = jex();
    QString etag;
    EXPECT_FALSE(printsDiagnostics([&] { EXPECT_EQ(cache->readNamespace(NS_TAMSEL, etag), 72); }));
    // The number of requests for one attempt is taken as found. The test only needs the second
    // attempt to cost the same again, which proves that the failure was not cached.
    const int asked = requests().size();
    EXPECT_GT(asked, 0);
    EXPECT_EQ(cache->readNamespace(NS_TAMSEL, etag), 72);
    EXPECT_EQ(requests().size(), 2 * asked) << "the flag stays clear";
}

// A manager page is skipped with result 0 in mini ISO mode or when another manager is registered.
// Callers therefore cannot tell a skip from a read by the result; they get the cached record, here
// with an empty InstallType.
TEST_F(Cache, ManagerPagesAreSkippedInMiniIsoModeAndUnderTheOtherManager)
{
    ASSERT_TRUE(s_sim->set("server_settings", QJsonObject{{"firmwaredriverbaselinesettings",
                                                          QJsonObject{{"InstallType", "FirmwareOnly"}}}}));
    struct Case {
        bool miniIso;
        QJsonArray managers;
        const char *logged;
        bool pageRead;
    } cases[] = {
        {true, {}, " In miniiso, Pelorn sync stopped", false},
        {false, {"Tavrik"}, " External Manager is Tavrik , Pelorn sync stopped", false},
        {false, {"Norvale Pelorn"}, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged ? c.logged : "read");
        ASSERT_TRUE(s_sim->set("external_managers", c.managers));
        // A new interface for each case, so that no flag or cached page carries over.
        auto cache = jex(c.miniIso);
        forgetRequests();
        QString etag;
        EXPECT_EQ(cache->readNamespace(NS_SERVER_SETTINGS, etag), 0);
        // The repeat separates the two outcomes: a page that was read is not fetched again, while
        // a skipped one is checked and logged anew.
        EXPECT_EQ(cache->readNamespace(NS_SERVER_SETTINGS, etag), 0);
        const QStringList pageReads = requests().filter("firmwaredriverbaselinesettings");
        EXPECT_EQ(pageReads.size(), c.pageRead ? 1 : 0);
        COperatingSystemSettingsNS page;
        EXPECT_EQ(cache->getPelornBaselineSettingsNS(page, etag, false), 0);
        bool ok = false;
        EXPECT_EQ(page.getString("InstallType", ok), c.pageRead ? "FirmwareOnly" : "") << "a skipped page keeps the cache";
        if (c.logged) {
            // Two namespace reads and one typed read make three messages.
            EXPECT_EQ(LogRecords::count(log().take(), "INFO", c.logged), 3) << "every read asks again";
        }
        EXPECT_EQ(cache->readNamespace(NS_PELORN_TASK_SETTINGS, etag), 0);
    }
}

// A failed read makes the typed getters return 0, empty text or false without throwing. After a
// good read, a field that is missing or of another type throws instead, except that getHIntent()
// gives a null pointer and getHIntentList() an empty list.
TEST_F(Cache, TypedReadsGiveEmptyValuesOnAFailedReadAndThrowOnABadField)
{
    auto unread = jex();
    QString etag;
    EXPECT_EQ(unread->getInteger(NS_TAMSEL, "PollingIntervalInMinutes", etag), 0);
    EXPECT_EQ(unread->getString(NS_TAMSEL, "Mode", etag), "");
    EXPECT_EQ(unread->getNumber(NS_TAMSEL, "Ratio", etag), 0.0);
    EXPECT_FALSE(unread->getBool(NS_TAMSEL, "On", etag));
    CKestrinSystemInventoryNS untouched;
    untouched.setString("Kept", "yes");
    // The record getter reports the failure by its code and leaves the target as it was.
    EXPECT_EQ(unread->getKestrinSystemInventoryNS(untouched, etag, true), 72) << "the read's own code";
    bool ok = false;
    EXPECT_EQ(untouched.getString("Kept", ok), "yes");

    registerAgent();
    writePage(kInventoryPage, {{"Count", 7}, {"Name", "x"}, {"Ratio", 1.5}, {"On", true},
                               {"Names", QJsonArray{"a", "b"}}, {"Child", QJsonObject{{"A", 1}}},
                               {"List", QJsonArray{QJsonObject{{"A", 1}}, QJsonObject{{"A", 2}}}}});
    // Both members are present, to show which of them getProviderType() uses.
    writeRoot({{"@odata.type", "#UlvaanTamsel.v4_2_0.UlvaanTamsel"}, {"Type", "legacy type"}});
    auto cache = jex();
    QString providerType;
    EXPECT_EQ(cache->getProviderType(providerType, etag), 0);
    EXPECT_EQ(providerType, "#UlvaanTamsel.v4_2_0.UlvaanTamsel") << "the Redfish member";
    EXPECT_EQ(cache->getInteger(NS_SYSTEM_INVENTORY, "Count", etag), 7);
    EXPECT_EQ(cache->getString(NS_SYSTEM_INVENTORY, "Name", etag), "x");
    EXPECT_EQ(cache->getNumber(NS_SYSTEM_INVENTORY, "Ratio", etag), 1.5);
    EXPECT_TRUE(cache->getBool(NS_SYSTEM_INVENTORY, "On", etag));
    EXPECT_EQ(cache->getStringList(NS_SYSTEM_INVENTORY, "Names", etag), (QStringList{"a", "b"}));
    EXPECT_EQ(cache->getHIntentList(NS_SYSTEM_INVENTORY, "List", etag).size(), 2);
    HSharedPtr child = cache->getHIntent(NS_SYSTEM_INVENTORY, "Child", etag);
    ASSERT_TRUE(child);
    // Changes the returned child only; the next read must still see 1 in the cache.
    child->setInt("A", 9);
    EXPECT_EQ(cache->getHIntent(NS_SYSTEM_INVENTORY, "Child", etag)->getInt("A", ok), 1) << "callers get copies";
    EXPECT_FALSE(cache->getHIntent(NS_SYSTEM_INVENTORY, "Count", etag));
    EXPECT_TRUE(cache->getHIntentList(NS_SYSTEM_INVENTORY, "Missing", etag).isEmpty());

    // A missing field and one of the wrong type give the same text, and only an empty key is
    // reported as missing, with two blanks where the name would be. Types are strict: Count is 7,
    // an integer, so getNumber() rejects it although it accepts 1.5.
    struct Case {
        const char *tag;
        const char *key;
        std::function<void(CJexInterface &, const QString &, const QString &)> read;
        const char *thrown;
    } cases[] = {
        {"SystemInventory", "Missing", [](CJexInterface &j, const QString &t, const QString &k) { QString e; j.getInteger(t, k, e); },
         "Type mismatch when reading field Missing from Ostrel"},
        {"SystemInventory", "Name", [](CJexInterface &j, const QString &t, const QString &k) { QString e; j.getInteger(t, k, e); },
         "Type mismatch when reading field Name from Ostrel"},
        {"SystemInventory", "Count", [](CJexInterface &j, const QString &t, const QString &k) { QString e; j.getNumber(t, k, e); },
         "Type mismatch when reading field Count from Ostrel"},
        {"SystemInventory", "On", [](CJexInterface &j, const QString &t, const QString &k) { QString e; j.getString(t, k, e); },
         "Type mismatch when reading field On from Ostrel"},
        {"SystemInventory", "", [](CJexInterface &j, const QString &t, const QString &k) { QString e; j.getBool(t, k, e); },
         "Field  is missing while reading from Ostrel"},
        {"DeployResults", "Count", [](CJexInterface &j, const QString &t, const QString &k) { QString e; j.getInteger(t, k, e); },
         "Type mismatch when reading field Count from Ostrel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.thrown);
        try {
            c.read(*cache, c.tag, c.key);
            // This failure is not fatal, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), c.thrown);
        }
    }
}

// The agent's task page is filled from the manager's record, but only once that record is cached
// and valid. Before that the call fails with 20 and must not write anything.
TEST_F(Cache, TaskSettingsComeFromTheManagersCachedRecordWhenItIsValid)
{
    ASSERT_TRUE(s_sim->set("server_settings", QJsonObject{{"tasksettings", QJsonObject{}}}));
    ASSERT_TRUE(s_sim->set("external_managers", QJsonArray{"Norvale Pelorn"}));
    registerAgent();
    const QJsonArray taskSettings{QJsonObject{
        {"Properties", QJsonObject{{"BaselineSettings", QJsonObject{{"Type", "Firmware"}}},
                                   {"TaskResults", QJsonObject{{"TaskState", "Pending"}}}}}}};
    const HSharedPtr manager = fromJson({{"TaskSettings", taskSettings}});
    ASSERT_TRUE(manager);
    auto cache = jex();
    QString etag;
    CTaskSettingsNS agent;
    // The manager's cached record is still the empty default: nothing is copied.
    EXPECT_EQ(cache->getTaskSettingsNS(agent, etag), 20) << "the agent's page was never written";
    EXPECT_TRUE(requests().filter("PUT").isEmpty());

    CPelornTaskSettingsNS record;
    // Assigns only the base part, so the record takes over all members of the parsed page and
    // keeps its own type.
    static_cast<CHIntent &>(record) = *manager;
    // Writes the page and also leaves the record in the cache; the next read of the agent's
    // settings uses it without a GET for the manager's page.
    ASSERT_EQ(cache->setPelornTaskSettingsNS(record, etag), 0);
    EXPECT_EQ(controllerPage("/redfish/v1/systems/1/ulvaanserversettings/tasksettings/").value("TaskSettings"),
              taskSettings);
    forgetRequests();
    ASSERT_EQ(cache->getTaskSettingsNS(agent, etag), 0);
    // The PUT comes first and carries the manager's record to the agent's page, which is then read
    // back.
    EXPECT_EQ(requests(), (QStringList{"PUT /redfish/v1/systems/1/ulvaantamsel/tasksettings/",
                                       "GET /redfish/v1/systems/1/ulvaantamsel/tasksettings/",
                                       "GET /redfish/v1/systems/1/ulvaantamsel/tasksettings/"}));
    bool ok = false;
    EXPECT_EQ(agent.getHIntentList("TaskSettings", ok).size(), 1);
    ASSERT_EQ(cache->getTaskSettingsNS(agent, etag), 0);
    EXPECT_EQ(requests().size(), 3) << "read once";
}

} // namespace
