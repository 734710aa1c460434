/*
 * Checks which address the adapter gives a page and what its page readers and writers do with
 * good, missing, refused and broken answers. Tests that cover both URI sets switch the simulator
 * and the adapter together through the fixture. The agent's pages need the provider record posted
 * first; after that they are written with defaults, read back and patched. The manager's pages are
 * planted in the simulator instead. Broken answers are planted as faults, which have to be cleared
 * before the next case.
 */
#include "adaptertest.h"

#include "jexadapter.h"
#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "tasksettingsns.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

namespace {

// The sub-page counts only below the exact tag "ulvaanserversettings": "settings" with "ignored"
// stays the plain settings page. There, "PelornTaskSettings" becomes "tasksettings". Redfish
// addresses end in a slash and /rest/v1 addresses do not. Reading "updatetaskqueue" goes to the
// update service under /redfish/v1 with both sets, while writing it goes to the agent's own
// namespace.
TEST(NamespacePages, PageUris)
{
    struct Case {
        const char *nameSpace;
        const char *subPage;
        bool read;
        const char *redfish;
        const char *legacy;
    } cases[] = {
        {"", "", false, "/redfish/v1/systems/1/ulvaantamsel/", "/rest/v1/systems/1/ulvaantamsel"},
        {"settings", "ignored", false, "/redfish/v1/systems/1/ulvaantamsel/settings/",
         "/rest/v1/systems/1/ulvaantamsel/settings"},
        {"ulvaanserversettings", "", false, "/redfish/v1/systems/1/ulvaanserversettings/",
         "/rest/v1/systems/1/ulvaanserversettings"},
        {"ulvaanserversettings", "firmwaredriverbaselinesettings", false,
         "/redfish/v1/systems/1/ulvaanserversettings/firmwaredriverbaselinesettings/",
         "/rest/v1/systems/1/ulvaanserversettings/firmwaredriverbaselinesettings"},
        {"ulvaanserversettings", "PelornTaskSettings", false,
         "/redfish/v1/systems/1/ulvaanserversettings/tasksettings/",
         "/rest/v1/systems/1/ulvaanserversettings/tasksettings"},
        // Only the exact tag names the manager's namespace.
        {"UlvaanServerSettings", "x", false, "/redfish/v1/systems/1/ulvaantamsel/UlvaanServerSettings/",
         "/rest/v1/systems/1/ulvaantamsel/UlvaanServerSettings"},
        {"updatetaskqueue", "", true, "/redfish/v1/updateService/updatetaskqueue/",
         "/redfish/v1/updateService/updatetaskqueue/"},
        {"updatetaskqueue", "", false, "/redfish/v1/systems/1/ulvaantamsel/updatetaskqueue/",
         "/rest/v1/systems/1/ulvaantamsel/updatetaskqueue"},
    };
    LogRecords records;
    // The third argument picks the URI set: true for /redfish/v1, false for /rest/v1.
    const CJexAdapter redfish("", false, true);
    const CJexAdapter legacy("", false, false);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nameSpace << " " << c.subPage << " " << c.read);
        EXPECT_EQ(redfish.pageUri(c.nameSpace, c.subPage, c.read), c.redfish);
        EXPECT_EQ(legacy.pageUri(c.nameSpace, c.subPage, c.read), c.legacy);
    }
}

class Pages : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        ASSERT_TRUE(installDataFiles());
        QFile::remove("/opt/tamsel/vital/CTamselData.json");
    }

    // An adapter of one URI set on a controller of the same flavour; pauses are not slept.
    std::unique_ptr<CJexAdapter> adapter(bool redfish)
    {
        // An ASSERT cannot stand here, as it returns without a value and this function has to
        // return an adapter.
        EXPECT_TRUE(s_sim->set("legacy", !redfish));
        auto made = std::make_unique<CJexAdapter>("", false, redfish);
        made->setSleepFunction([](int) { return 0; });
        return made;
    }

    // The agent's provider record, posted as it is; the namespace exists from then on.
    static int postProvider(CJexAdapter &adapter)
    {
        CHIntent provider;
        const QString file = adapter.isRedfish() ? "TamselProvider_Zyl10.json" : "TamselProvider.json";
        if (adapter.getHIntentFromJSONFile("/opt/tamsel/data/" + file, provider) != 0)
            return -1;
        QByteArray body;
        QString etag;
        const QString providers = adapter.isRedfish() ? "/redfish/v1/Providers/" : "/rest/v1/Providers";
        return adapter.performOperation("rawpost", providers, body, etag, provider);
    }

    // Leaves out StagingDirectory and ServiceVersion on purpose, so that the test can see
    // putKestrinNamespaceDefaults fill them in.
    static CKestrinNS rootWithoutStagingDirectory()
    {
        CKestrinNS root;
        root.setInt("PollingIntervalInMinutes", 5);
        root.setString("Mode", "autostage");
        root.setString("OperationRequestor", "OS Administrator");
        return root;
    }

    static QString text(const CHIntent &record, const QString &name)
    {
        bool ok = false;
        return record.getString(name, ok);
    }
};

// Follows one page set through its life, once for each URI set. The codes tell the stages apart:
// before the provider is posted the root page gives 72 and the settings page 1; afterwards a
// settings page that was never written gives 20. The order of the steps is therefore part of the
// test.
TEST_F(Pages, AgentPagesFromUnknownNamespaceToValidatedReadsWithMirroredEtags)
{
    for (bool redfish : {true, false}) {
        SCOPED_TRACE(redfish);
        auto made = adapter(redfish);
        // The second pass must not judge the requests of the first, since the rules for paths and
        // headers at the end differ between the two sets.
        m_redfishStart = SimController::redfishRequests().size();
        log().take();
        CHIntent untouched;
        untouched.setString("Kept", "yes");
        QString etag;
        EXPECT_EQ(made->getKestrinNamespace(untouched, etag), 72) << "the namespace is unknown before the provider";
        EXPECT_EQ(made->getSettingsNamespace(untouched, etag), 1);
        ASSERT_EQ(postProvider(*made), 0);
        EXPECT_EQ(made->getSettingsNamespace(untouched, etag), 20) << "a page never written";
        const QStringList records = log().take();
        EXPECT_EQ(LogRecords::count(records, "INFO", "Failed to get data from tamsel name space"), 1);
        // Both failed reads of the settings page count, the one before the provider and the one
        // after it.
        EXPECT_EQ(LogRecords::count(records, "INFO", "Failed to get data from tamsel settings name space"), 2);

        CKestrinNS root = rootWithoutStagingDirectory();
        ASSERT_EQ(made->putKestrinNamespaceDefaults(root, etag), 0);
        EXPECT_EQ(text(root, "StagingDirectory"), "/opt/tamsel/tmp/stagingdirectory");
        EXPECT_EQ(text(root, "ServiceVersion"), "4.2.0.");
        CHIntent read;
        QString readEtag;
        ASSERT_EQ(made->getKestrinNamespace(read, readEtag), 0);
        EXPECT_FALSE(etag.isEmpty());
        EXPECT_EQ(readEtag, etag) << "a write hands back the ETag of its read-back";
        EXPECT_EQ(text(read, "ServiceVersion"), "4.2.0.");

        CKestrinSettingsNS settings;
        ASSERT_EQ(made->getHIntentFromJSONFile(
                      redfish ? "/opt/tamsel/data/TamselSettings_Zyl10.json" : "/opt/tamsel/data/TamselSettings.json",
                      settings),
                  0);
        ASSERT_EQ(made->putSettingsNamespaceDefaults(settings, etag), 0);
        CHIntent change;
        change.setString("RequestStatus", "Pending");
        // Remembers the ETag of the defaults, because the patch overwrites etag and has to hand
        // back a different one.
        const QString written = etag;
        ASSERT_EQ(made->patchSettingsProperty(change, "RequestStatus", 3, etag), 0);
        EXPECT_NE(etag, written);
        // The patch carries the named member alone. OperationMode is not in it and must still be
        // "Online" in the read below, so the page is merged and not replaced.
        EXPECT_EQ(newRedfish("PATCH").last().value("body").toString(), "{\"RequestStatus\":\"Pending\"}");
        ASSERT_EQ(made->getSettingsNamespace(read, readEtag), 0);
        EXPECT_EQ(readEtag, etag);
        EXPECT_EQ(text(read, "RequestStatus"), "Pending");
        EXPECT_EQ(text(read, "OperationMode"), "Online");

        // A page the validator refuses leaves the caller's record as it was.
        change.setString("RequestStatus", "Bogus");
        // Writing "Bogus" succeeds, because neither the patch nor the controller checks the value.
        // It is the read that validates the page and fails with 1.
        ASSERT_EQ(made->patchSettingsProperty(change, "RequestStatus", 3, etag), 0);
        EXPECT_EQ(made->getSettingsNamespace(untouched, etag), 1);
        // This record was also the target of the three failed reads at the top, so the check
        // covers those as well.
        EXPECT_EQ(untouched.getMemberNames(), QStringList{"Kept"});

        CTaskSettingsNS tasks;
        ASSERT_EQ(made->putTaskSettingsDefaults(tasks, etag), 0);
        ASSERT_EQ(made->getTaskSettingsNamespace(read, readEtag), 0);
        EXPECT_EQ(read.getListSize("TaskSettings"), 1);
        CHIntent inventory;
        inventory.setInt("ComponentCount", 0);
        ASSERT_EQ(made->putSystemInventoryDefaults(inventory, etag), 0);
        ASSERT_EQ(made->getSystemInventoryNamespace(read, readEtag), 0);
        EXPECT_EQ(readEtag, etag);

        // Looks back over the whole pass, so a request that breaks a rule is found even if the
        // call that sent it reported success.
        for (const QJsonObject &request : newRedfish()) {
            const QString method = request.value("method").toString(), path = request.value("path").toString();
            SCOPED_TRACE((method + " " + path).toStdString());
            // The limit is 300 for writes and 500 for GETs, since the reads before the provider
            // are meant to fail. A GET answered with 404 passes; a PATCH answered with 400 does
            // not.
            EXPECT_LT(request.value("status").toInt(), 300 + 200 * (method == "GET")) << "refused by the controller";
            if (method == "GET") {
                EXPECT_TRUE(SimController::header(request, "X-VARQ-JEX-PROVIDER-ID").isNull());
            }
            // The legacy set can also use addresses under /redfish/v1, as PageUris shows for the
            // task queue, so this rule is held to the /rest/v1 paths.
            if (!redfish && path.startsWith("/rest/v1")) {
                EXPECT_FALSE(path.endsWith('/'));
                EXPECT_TRUE(SimController::header(request, "OData-Version").isNull());
            }
            if (redfish && path.contains("ulvaantamsel")) {
                EXPECT_TRUE(path.endsWith('/'));
            }
        }
    }
}

TEST_F(Pages, ManagerPages)
{
    const QJsonObject baseline{{"BaselineUri", "None"}, {"InstallState", QJsonObject{{"State", "Uninitialized"}}}};
    const QJsonObject tasks{{"TaskSettings", QJsonArray{QJsonObject{{"Order", 1}}}}};
    for (bool redfish : {true, false}) {
        SCOPED_TRACE(redfish);
        auto made = adapter(redfish);
        // Planted afresh in each pass. Otherwise the second pass would find the BaselineUri that
        // the first one patched in, and not "None".
        ASSERT_TRUE(s_sim->set("server_settings",
                               QJsonObject{{"firmwaredriverbaselinesettings", baseline}, {"tasksettings", tasks}}));
        CHIntent record;
        QString etag;
        ASSERT_EQ(made->getPelornBaselineSettings(record, etag), 0);
        EXPECT_EQ(text(record, "BaselineUri"), "None");
        CHIntent change;
        change.setString("BaselineUri", "http://h/b.iso");
        ASSERT_EQ(made->patchBaselineSettingsProperty(change, "BaselineUri", 3, etag), 0);
        ASSERT_EQ(made->getPelornBaselineSettings(record, etag), 0);
        EXPECT_EQ(text(record, "BaselineUri"), "http://h/b.iso");
        bool ok = false;
        // The patch named BaselineUri only, so the nested InstallState object has to survive it.
        EXPECT_EQ(record.getHIntent("InstallState", ok)->getString("State", ok), "Uninitialized") << "merged";

        ASSERT_EQ(made->getPelornTaskSettings(record, etag), 0);
        EXPECT_EQ(record.getListSize("TaskSettings"), 1);
        CHIntent state;
        state.setString("Marker", "patched");
        ASSERT_EQ(made->patchPelornTaskSettings(state, etag), 0);
        ASSERT_EQ(made->getPelornTaskSettings(record, etag), 0);
        EXPECT_EQ(text(record, "Marker"), "patched");
    }
}

// The text before the first opening brace is skipped and the rest must parse. "[1, 2]" holds no
// brace and gives 23, a cut-off object gives 1, and "text before {...}" is read normally. The
// statuses 204 and 500 give 20 and 18. The name of 300000 letters makes sure that a long answer
// arrives as a usable object.
TEST_F(Pages, BrokenAnswersGiveResultCodesNotCrashes)
{
    const QString uri = "/redfish/v1/Managers/1/";
    struct Case {
        int status;
        QString body;
        int result;
        const char *name; // member Name of the object read, for result 0
    } cases[] = {
        {200, "no object here", 23, nullptr},
        {200, "[1, 2]", 23, nullptr},
        {200, "{\"Name\": \"trunc", 1, nullptr},
        {200, "{\"Name\": [1, {\"a\": }", 1, nullptr},
        {200, "text before {\"Name\": \"after\"}", 0, "after"},
        {200, "{\"Name\": \"" + QString(300000, 'n') + "\"}", 0, "n"},
        {204, "", 20, nullptr},
        {500, "<html>", 18, nullptr},
    };
    auto made = adapter(true);
    for (const Case &c : cases) {
        // Cut to 40 characters, or the long answer would flood the trace.
        SCOPED_TRACE(testing::Message() << c.status << " " << c.body.left(40).toStdString());
        // A count of 0 keeps the fault in force for repeated attempts, so a retry cannot reach the
        // real resource and hide the result. That is also why it must be cleared after the read.
        QJsonObject fault{{"path", uri}, {"method", "GET"}, {"status", c.status}, {"count", 0}};
        if (!c.body.isEmpty())
            fault.insert("body", c.body);
        ASSERT_TRUE(s_sim->fault("redfish", fault));
        HSharedPtr object;
        QString etag;
        EXPECT_EQ(made->getResource(uri, object, etag), c.result);
        ASSERT_TRUE(s_sim->clearFaults());
        if (c.name) {
            // Stops the test before the next line dereferences an empty pointer.
            ASSERT_TRUE(object);
            EXPECT_TRUE(text(*object, "Name").startsWith(c.name));
        }
    }
}

// The "@odata.id" of the answer decides, not its "Id": an answer that says U1 but carries the path
// of U2 is refused with 33. Letter case, a closing slash and the /rest or /redfish prefix make no
// difference, and an answer without "@odata.id" is accepted. The log names the other resource by
// the last segment of its path.
TEST_F(Pages, AnAnswerNamingAnotherResourceIsAFailedRead)
{
    const QString item = "/redfish/v1/UpdateService/UpdateTaskQueue/U1/";
    const QString entry = "/redfish/v1/UpdateService/ComponentRepository/C1/";
    const QString settings = "/redfish/v1/systems/1/ulvaantamsel/settings/";
    const QString inventory = "/redfish/v1/Systems/1/ulvaantamsel/systeminventory/";
    struct Case {
        const char *name;
        QString uri;
        QJsonObject answer;
        const char *other; // the name the log gives the answer; none: the answer is used
    } cases[] = {
        {"another item", item,
         {{"Id", "U2"}, {"@odata.id", "/redfish/v1/UpdateService/UpdateTaskQueue/U2/"}, {"State", "Pending"}}, "U2"},
        {"own Id, another path", item,
         {{"Id", "U1"}, {"@odata.id", "/redfish/v1/UpdateService/UpdateTaskQueue/U2/"}}, "U2"},
        {"another entry", entry, {{"@odata.id", "/redfish/v1/UpdateService/ComponentRepository/C2/"},
                                  {"Filename", "fw2.zip"}}, "C2"},
        {"another page", settings, {{"@odata.id", inventory}, {"ComponentCount", 0}}, "systeminventory"},
        {"own entry, other case and slash", entry,
         {{"@odata.id", "/redfish/v1/updateservice/componentrepository/c1"}, {"Filename", "fw1.zip"}}, nullptr},
        {"own page under another prefix", "/rest/v1/systems/1/ulvaantamsel/systeminventory",
         {{"@odata.id", inventory}}, nullptr},
        {"a page naming nothing", settings, {{"RequestStatus", "Idle"}}, nullptr},
    };
    auto made = adapter(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(s_sim->fault("redfish", {{"path", c.uri}, {"method", "GET"}, {"status", 200},
                                             {"body", c.answer}, {"count", 0}}));
        log().take();
        HSharedPtr object;
        QString etag;
        EXPECT_EQ(made->getRequestedResource(c.uri, object, etag), c.other ? 33 : 0);
        EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                    QString("The read of %1 was answered with the resource %2; the answer is not used")
                                        .arg(c.uri, c.other)),
                  c.other ? 1 : 0);
        ASSERT_TRUE(s_sim->clearFaults());
    }

    // A page reader hands nothing of such an answer on.
    ASSERT_EQ(postProvider(*made), 0);
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", settings}, {"method", "GET"}, {"status", 200},
                                         {"body", QJsonObject{{"@odata.id", inventory}}}, {"count", 0}}));
    CHIntent untouched;
    untouched.setString("Kept", "yes");
    QString etag;
    // The code 33 must come through the page reader unchanged, with the caller's record left
    // alone.
    EXPECT_EQ(made->getNamespaceRecord("settings", untouched, etag, QString()), 33);
    EXPECT_EQ(untouched.getMemberNames(), QStringList{"Kept"});
}

// An id that is found is stored and logged. An "error" object without message details, like an
// object that does not parse, leaves "No error details in response". An answer with no "error"
// member or no object leaves no record. An entry without a MessageId is logged with an empty id,
// yet the id stored before stays.
TEST_F(Pages, MessageIdOfErrorAnswers)
{
    struct Case {
        const char *body;
        const char *kept;
        const char *record; // the INFO record the answer leaves; null: none
    } cases[] = {
        {"{\"error\":{\"@Message.ExtendedInfo\":[{\"MessageId\":\"Base.1.0.PropertyValueNotInList\"}]}}",
         "Base.1.0.PropertyValueNotInList", "Ostrel Error Msg ID is Base.1.0.PropertyValueNotInList"},
        {"{\"error\":{\"@Message.ExtendedInfo\":[]}}", "before", "No error details in response"},
        {"{\"error\":{\"@Message.ExtendedInfo\":[{\"Message\":\"no id\"}]}}", "before", "Ostrel Error Msg ID is "},
        {"{\"error\":{\"code\":\"x\"}}", "before", "No error details in response"},
        {"{\"other\":1}", "before", nullptr},
        {"{broken", "before", "No error details in response"},
        {"no object at all", "before", nullptr},
    };
    auto made = adapter(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_TRUE(s_sim->fault("redfish", {{"path", "/redfish/v1/Managers/1/"}, {"method", "GET"},
                                             {"status", 400}, {"body", c.body}, {"count", 0}}));
        g_lastOstrelMessageId = "before";
        log().take();
        QByteArray body;
        QString etag;
        EXPECT_EQ(made->performOperation("rawget", "/redfish/v1/Managers/1/", body, etag, CHIntent()), 21);
        ASSERT_TRUE(s_sim->clearFaults());
        EXPECT_EQ(g_lastOstrelMessageId, c.kept);
        // The answer of the last attempt is read, once.
        QStringList details = log().take().filter(QRegularExpression("^INFO (No error details|Ostrel Error Msg ID)"));
        // The expected text for an empty id ends in a blank, which trimmed() removes to match the
        // logged line. Joining the records below makes a second one fail the comparison too.
        const QString expected = c.record ? QString("INFO %1").arg(c.record).trimmed() : QString();
        EXPECT_EQ(details.join('|').toStdString(), expected.toStdString());
    }
}

// Each refusal has to come before the first request. The check at the end also covers the making
// of the adapter, which must not contact the controller by itself.
TEST_F(Pages, RefusedRecordsAndMembersSendNothing)
{
    CJexAdapter adapter("", false, true);
    QString etag;
    CKestrinNS root;
    // An empty record does not pass the check made before a write, so the result is 1 and nothing
    // is sent.
    EXPECT_EQ(adapter.putKestrinNamespace(root, etag), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Failed to put into ulvaantamsel name space"), 1);
    CKestrinSettingsNS settings;
    EXPECT_EQ(adapter.putSettingsNamespace(settings, etag), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Failed to put into tamsel settings name space"), 1);

    CHIntent source;
    source.setString("RequestStatus", "Idle");
    // The member has to exist in the source record, and the type code must be a known one; 3 is
    // the code used for text members elsewhere in these tests.
    EXPECT_EQ(adapter.patchSettingsProperty(source, "Missing", 3, etag), 1);
    EXPECT_EQ(adapter.patchSettingsProperty(source, "RequestStatus", 7, etag), 1) << "no such type";
    EXPECT_EQ(adapter.deleteSession(etag), 1);

    // SetUp has just installed this file and does so again for the next test, so removing it
    // affects this test alone.
    QFile::remove("/opt/tamsel/data/TamselTasksettings.json");
    CTaskSettingsNS tasks;
    EXPECT_EQ(adapter.putTaskSettingsDefaults(tasks, etag), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO",
                                "Failed to read initial values from /opt/tamsel/bin/../data/TamselTasksettings.json"),
              1);
    EXPECT_TRUE(newRedfish().isEmpty());
}

} // namespace
