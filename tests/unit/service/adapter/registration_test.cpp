/*
 * Drives the adapter's provider registration, recovery, lookup and diagnostics against a simulated
 * controller, then judges them by result codes, log records, the recovery file and the requests
 * the controller received. Tests get their adapter from the fixture, which switches the shared
 * simulator to the same protocol. A test that counts requests moves m_redfishStart to the current
 * total just before the call it judges, and one that counts log records drains the log first in
 * the same way. Settings and faults sit in the simulator rather than in the adapter, so they stay
 * in force for the next adapter built in the same test.
 */
#include "adaptertest.h"

#include "fixture.h"
#include "jexadapter.h"
#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "kestrinsysteminventoryns.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

namespace {

// The adapter's own log records spell this file through "../data/", so a check on a record's text
// needs that spelling instead of this one.
const char kRecoveryFile[] = "/opt/tamsel/data/TamselRegisterSequence.json";
// The closing slash matters: page names such as "tasksettings/" are appended to it directly.
const QString kRoot = "/redfish/v1/systems/1/ulvaantamsel/";

class Registration : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on
        // half-installed data.
        ASSERT_TRUE(installDataFiles());
        // Removed after the install, so the test starts without this file whatever ran before.
        QFile::remove("/opt/tamsel/vital/CTamselData.json");
        m_root.setInt("PollingIntervalInMinutes", 5);
        m_root.setString("Mode", "autostage");
        m_root.setString("OperationRequestor", "OS Administrator");
        // Built directly instead of through adapter(), because it just loads the settings file and
        // has no need to switch the simulator's protocol.
        CJexAdapter reader("", false, true);
        ASSERT_EQ(reader.getHIntentFromJSONFile("/opt/tamsel/data/TamselSettings_Zyl10.json", m_settings), 0);
    }

    // The simulator's "legacy" switch and the constructor's last argument must agree, so both are
    // derived from the one parameter. The switch is shared: building a second adapter for the
    // other protocol also changes what the first one talks to. The check is an EXPECT because
    // ASSERT macros need a function returning void.
    std::unique_ptr<CJexAdapter> adapter(bool redfish = true)
    {
        EXPECT_TRUE(s_sim->set("legacy", !redfish));
        auto made = std::make_unique<CJexAdapter>("", false, redfish);
        // Pauses taken through this hook end at once, which keeps the cases with failing requests
        // quick.
        made->setSleepFunction([](int) { return 0; });
        return made;
    }

    // Without force, a repeat with unchanged inputs sends nothing; with force, the provider is
    // posted again. The result is 0 on success and 18 when the write of the root page is refused.
    int registerWith(CJexAdapter &made, bool force = false)
    {
        return made.registerProvider(m_root, m_settings, m_inventory, force);
    }

    // Method and path of each request since the mark, the path cut after the version.
    QStringList sequence() const
    {
        QStringList lines;
        // A path splits at its slashes into an empty part, "redfish", "v1" and the rest, so
        // "/redfish/v1/Providers/" becomes "Providers/" with its trailing slash kept. Expected
        // strings must carry that slash too.
        for (const QJsonObject &request : newRedfish())
            lines << request.value("method").toString() + ' ' + request.value("path").toString().section('/', 3);
        return lines;
    }

    // The inputs of registerProvider. SetUp fills the first two, while the inventory stays as its
    // default constructor leaves it.
    CKestrinNS m_root;
    CKestrinSettingsNS m_settings;
    CKestrinSystemInventoryNS m_inventory;
};

// Fixes the order in which a first registration talks to the controller: session, provider, then
// the pages, each write followed by a read-back. The task settings differ in being read before
// they are written as well.
TEST_F(Registration, FirstRegistrationInOrderThenNothingUntilForced)
{
    auto made = adapter();
    ASSERT_EQ(registerWith(*made), 0);
    const QStringList pages = {"PUT systems/1/ulvaantamsel/",
                               "GET systems/1/ulvaantamsel/",
                               "PUT systems/1/ulvaantamsel/settings/",
                               "GET systems/1/ulvaantamsel/settings/",
                               "PUT systems/1/ulvaantamsel/systeminventory/",
                               "GET systems/1/ulvaantamsel/systeminventory/",
                               "GET systems/1/ulvaantamsel/tasksettings/",
                               "PUT systems/1/ulvaantamsel/tasksettings/",
                               "GET systems/1/ulvaantamsel/tasksettings/"};
    const QStringList requests = sequence();
    // At least 1 + 2 + 9 + 10 = 22 requests must exist before the list is indexed. It is a lower
    // bound because other requests may stand among the last group.
    ASSERT_GE(requests.size(), 1 + 2 + pages.size() + 10);
    EXPECT_EQ(requests[0], "POST SessionService/Sessions/");
    EXPECT_EQ(requests.mid(1, 2), QStringList({"POST Providers/", "GET Providers/"}));
    EXPECT_EQ(requests.mid(3, pages.size()), pages);
    // From position 12 on, just the number of writes is checked, not their order. The 10 are the 2
    // registries and 8 schemas that RecoveryFile counts separately.
    EXPECT_EQ(requests.mid(3 + pages.size()).filter(QRegularExpression("^PUT (registrystore|schemastore)/")).size(),
              10);
    const QJsonObject rootPage = s_sim->control({{"op", "resource"}, {"path", kRoot}}).value("resource").toObject();
    EXPECT_EQ(rootPage.value("ServiceVersion").toString(), "4.2.0.");
    // Index 0 is the POST that opens the session, so the provider's POST is at index 1.
    const QJsonObject post = newRedfish("POST")[1];
    EXPECT_EQ(SimController::header(post, "X-VARQ-JEX-PROVIDER-ID"), "TAMSEL-PROVIDER");
    EXPECT_EQ(SimController::header(post, "OData-Version"), "4.0");
    QString etag;
    EXPECT_TRUE(made->isProviderRegistered(etag));

    // With the mark moved, the unforced repeat must leave the list empty. The forced one then adds
    // a single POST, where the first registration made two, because the session is not opened
    // again.
    m_redfishStart = SimController::redfishRequests().size();
    EXPECT_EQ(registerWith(*made), 0);
    EXPECT_TRUE(newRedfish().isEmpty());
    EXPECT_EQ(registerWith(*made, true), 0);
    EXPECT_EQ(newRedfish("POST").size(), 1);
}

// A refused root page makes registration return 18, yet the provider stays registered and the
// recovery step still runs. Whether the recovery file survives depends on whether that step can
// publish the registries.
TEST_F(Registration, APageFailureKeepsTheProviderAndLeavesTheRecoveryFile)
{
    struct Case {
        bool registryFails;
        bool fileStays;
    } cases[] = {
        // The recovery at the end publishes the registries and removes the file.
        {false, false},
        {true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.registryFails);
        // A reset simulator, no recovery file and a new adapter make each case a first
        // registration; otherwise the provider of the case before could turn the second one into a
        // repeat that posts nothing.
        ASSERT_TRUE(s_sim->control({{"op", "reset"}}).value("ok").toBool());
        QFile::remove(kRecoveryFile);
        auto made = adapter();
        // The fault is limited to PUT, so reads of the same page are still answered.
        ASSERT_TRUE(s_sim->fault("redfish", {{"path", kRoot}, {"method", "PUT"}, {"status", 500}, {"count", 0}}));
        if (c.registryFails) {
            ASSERT_TRUE(s_sim->fault(
                "redfish", {{"path", "/redfish/v1/registrystore/registries/en/tamselreg.v4_2_0.tamselreg/"},
                            {"method", "PUT"}, {"status", 500}, {"count", 0}}));
        }
        m_redfishStart = SimController::redfishRequests().size();
        log().take();
        EXPECT_EQ(registerWith(*made), 18);
        EXPECT_EQ(QFile::exists(kRecoveryFile), c.fileStays);
        const QStringList records = log().take();
        EXPECT_EQ(LogRecords::count(records, "ERROR", "Failed to PUT values to Tamsel.json page"), 1);
        EXPECT_EQ(LogRecords::count(records, "ERROR",
                                    "Recovery file /opt/tamsel/bin/../data/TamselRegisterSequence.json is created"),
                  1);
        // A refused page write never deletes the provider: the manager's pages go with it.
        EXPECT_TRUE(newRedfish("DELETE").isEmpty());
        QString providerUri;
        // The lookup also returns 0 when it finds no provider, so the URI being filled is the real
        // proof that the provider is still there.
        ASSERT_EQ(made->findProviderEntry(providerUri), 0);
        EXPECT_FALSE(providerUri.isEmpty());
        if (c.fileStays) {
            QFile file(kRecoveryFile);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // Compared byte for byte: compact JSON with no spaces and no final newline.
            EXPECT_EQ(file.readAll(), "{\"RegisterSequence\":5}");
        }
        ASSERT_TRUE(s_sim->clearFaults());
        // Registered: the pages are written by the next synchronisation, not by posting again.
        m_redfishStart = SimController::redfishRequests().size();
        // Its result is left unchecked on purpose of scope: the case is about no second POST being
        // sent once the writes are accepted again.
        registerWith(*made);
        EXPECT_TRUE(newRedfish("POST").isEmpty());
    }
}

// The first registration writes the task settings page; a later, forced one must leave alone what
// has been put there since. The patch below plays the manager's part by changing the page inside
// the simulator.
TEST_F(Registration, TheManagersTaskSettingsOutliveARegistration)
{
    auto made = adapter();
    ASSERT_EQ(registerWith(*made), 0);
    const QString tasks = kRoot + "tasksettings/";
    const QJsonObject bios{{"TaskSettings",
                            QJsonArray{QJsonObject{{"Properties",
                                                    QJsonObject{{"BaselineSettings",
                                                                 QJsonObject{{"Type", "BIOS"},
                                                                             {"Order", 1},
                                                                             {"ProgramName", "bmc/tmp/bios"}}},
                                                                {"TaskResults",
                                                                 QJsonObject{{"TaskState", "Pending"}}}}}}}}};
    ASSERT_TRUE(s_sim->control({{"op", "patch"}, {"path", tasks}, {"body", bios}}).value("ok").toBool());
    m_redfishStart = SimController::redfishRequests().size();
    ASSERT_EQ(registerWith(*made, true), 0);
    // This contains() matches whole entries, so the text must be exactly what sequence() builds.
    // The other pages may still be written.
    EXPECT_FALSE(sequence().contains("PUT systems/1/ulvaantamsel/tasksettings/"));
    const QJsonObject page = s_sim->control({{"op", "resource"}, {"path", tasks}}).value("resource").toObject();
    // Comparing just the Properties of the first entry leaves room for other fields beside them.
    EXPECT_EQ(page.value("TaskSettings").toArray()[0].toObject().value("Properties").toObject(),
              bios.value("TaskSettings").toArray()[0].toObject().value("Properties").toObject());
}

// The number in the file decides where publishing resumes. With 1 the 2 registries are skipped and
// the 8 schemas are sent; with 4 both groups are sent, and a file without the key is treated the
// same way. Text that is not JSON publishes nothing and leaves the file in place.
TEST_F(Registration, RecoveryFile)
{
    struct Case {
        const char *content;
        int registryPuts;
        int schemaPuts;
        bool stays;
        // A null pointer means that the row makes no claim about the log.
        const char *record;
    } cases[] = {
        {"{\"RegisterSequence\":1}", 0, 8, false, nullptr},
        {"{\"RegisterSequence\":4}", 2, 8, false, nullptr},
        {"{\"Other\":1}", 2, 8, false, nullptr},
        {"not json", 0, 0, true, "Failed to read from file ../data/TamselRegisterSequence.json"},
    };
    auto made = adapter();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        writeTestFile(kRecoveryFile, c.content);
        m_redfishStart = SimController::redfishRequests().size();
        log().take();
        made->recoverRegistration();
        const QStringList requests = sequence();
        // Here filter() matches substrings, so the part before the slash is enough to count the
        // writes of one store.
        EXPECT_EQ(requests.filter("PUT registrystore").size(), c.registryPuts);
        EXPECT_EQ(requests.filter("PUT schemastore").size(), c.schemaPuts);
        EXPECT_EQ(QFile::exists(kRecoveryFile), c.stays);
        if (c.record) {
            EXPECT_EQ(LogRecords::count(log().take(), "INFO", c.record), 1);
        }
    }
}

// Finding no provider is a success with an empty URI, and deregistering in that state succeeds
// without a DELETE. The whole round is repeated for both protocols.
TEST_F(Registration, ProviderLookupAndDeregistration)
{
    for (bool redfish : {true, false}) {
        SCOPED_TRACE(redfish);
        ASSERT_TRUE(s_sim->set("server_settings", QJsonObject()));
        auto made = adapter(redfish);
        QString uri, etag;
        EXPECT_EQ(made->findProviderEntry(uri), 0);
        EXPECT_TRUE(uri.isEmpty()) << "only the management product's provider";
        m_redfishStart = SimController::redfishRequests().size();
        EXPECT_EQ(made->deregisterProvider(etag), 0);
        EXPECT_TRUE(newRedfish("DELETE").isEmpty());

        ASSERT_EQ(made->postProviderRecord(etag), 0);
        EXPECT_EQ(made->findProviderEntry(uri), 0);
        // The legacy form of the URI has no trailing slash.
        EXPECT_EQ(uri, redfish ? "/redfish/v1/Providers/2/" : "/rest/v1/Providers/2");
        EXPECT_EQ(made->deregisterProvider(etag), 0);
        // The mark was set before the first deregistration, so this one DELETE is the total for
        // both calls.
        EXPECT_EQ(newRedfish("DELETE").size(), 1);
        // The variable still holds the URI found above and would hide a lookup that leaves it
        // untouched.
        uri.clear();
        EXPECT_EQ(made->findProviderEntry(uri), 0);
        EXPECT_TRUE(uri.isEmpty());
    }
}

TEST_F(Registration, ControllerResources)
{
    ASSERT_TRUE(s_sim->set("clock", "2025-03-01T08:05:09Z"));
    // Two of the three names should match, one in capitals and one with a suffix, so matching
    // ignores case and accepts extra text. The two log records expected below show that the walk
    // goes on after the first match.
    ASSERT_TRUE(s_sim->set("external_managers", QJsonArray{"Norvale Pelorn 9", "NORVALE PELORN", "Other"}));
    ASSERT_TRUE(s_sim->set("certificate_authentication", QJsonObject{{"CertificateLoginEnabled", true}}));
    auto made = adapter();
    QString etag;
    EXPECT_EQ(made->getOstrelDateTime(etag), "2025-03-01T08:05:09Z");
    EXPECT_TRUE(made->testConnection(etag));
    log().take();
    EXPECT_TRUE(made->isManagedByPelorn());
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Server Managed by Pelorn"), 2);
    EXPECT_FALSE(made->isManagedByTavrik());
    // Both start with the opposite of the expected value, so the call has to write both. The
    // simulated settings do not mention strict mode, and it must come back as false.
    bool certificateLogin = false, strictCac = true;
    EXPECT_EQ(made->getCertificateAuthenticationSettings(certificateLogin, strictCac), 0);
    EXPECT_TRUE(certificateLogin);
    EXPECT_FALSE(strictCac);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO",
                                "isCertificateLoginEnabled is - 1 and isStrictCACModeEnabled is - 0"),
              1);

    ASSERT_TRUE(s_sim->set("update_tasks", QJsonObject{{"t1", QJsonObject{{"State", "Pending"}}}}));
    CHIntent queue;
    ASSERT_EQ(made->getUpdateTaskQueue(queue, etag), 0);
    EXPECT_EQ(queue.getListSize("Members"), 1);
    // This also turns the simulator to legacy, which is why the switch is set back before the
    // first adapter is used again.
    auto legacy = adapter(false);
    CHIntent untouched;
    EXPECT_EQ(legacy->getUpdateTaskQueue(untouched, etag), 0);
    EXPECT_TRUE(untouched.getMemberNames().isEmpty());
    EXPECT_EQ(
        LogRecords::count(log().take(), "INFO", "Skip reading Ostrel Task Queue as system is not a Zyl10 system"), 1);

    // A clock the controller cannot be read for.
    ASSERT_TRUE(s_sim->set("legacy", false));
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", "/redfish/v1/Managers/1/DateTime/"}, {"status", 500}, {"count", 0}}));
    EXPECT_EQ(made->getOstrelDateTime(etag), "");
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Unable to get Ostrel Time at this moment."), 1);

    // A clock in a wrong format is no time at all.
    ASSERT_TRUE(s_sim->clearFaults());
    // The first value is not ISO 8601, the second has the right shape but an impossible month, day
    // and hour, and the last two are not strings. All four must give an empty time; the log is
    // checked for the two strings.
    for (const QJsonValue &clock : {QJsonValue("26/12/2026 17:00"), QJsonValue("2025-13-45T99:00:00Z"), QJsonValue(5),
                                   QJsonValue(QJsonArray{"2025-03-01T08:05:09Z"})}) {
        ASSERT_TRUE(s_sim->set("redfish", QJsonObject{{"/redfish/v1/Managers/1/DateTime/",
                                                       QJsonObject{{"DateTime", clock}}}}));
        EXPECT_EQ(made->getOstrelDateTime(etag), "");
    }
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "The Ostrel time 26/12/2026 17:00 is not an ISO 8601 date and time"), 1);
    EXPECT_EQ(LogRecords::count(records, "ERROR", "The Ostrel time 2025-13-45T99:00:00Z is not an ISO 8601 date and time"),
              1);
}

// Malformed collections must yield an error code or an empty result, and no request for a link
// that is not a string. Providers and Managers get the same body, because the provider lookup
// walks one and the virtual media lookup the other.
TEST_F(Registration, ProviderAndManagerListsOfTheWrongShape)
{
    struct Case {
        QJsonValue members;
        int providerResult;
        int lookupResult;
    } cases[] = {
        {"not a list", 0, 1},
        // A number or a null where the link belongs is no link: nothing is asked for it.
        {QJsonArray{QJsonObject{{"other", "x"}}, QJsonObject{{"@odata.id", 5}}, QJsonObject{{"@odata.id", QJsonValue()}}},
         0, 1},
        // Mixed element types do not parse: the read itself fails.
        {QJsonArray{QJsonObject{{"@odata.id", "/redfish/v1/Providers/2/"}}, 7}, 1, 1},
    };
    for (const Case &c : cases) {
        // The value is wrapped in an object because QJsonDocument cannot hold a bare string.
        SCOPED_TRACE(QJsonDocument(QJsonObject{{"m", c.members}}).toJson(QJsonDocument::Compact).toStdString());
        const QJsonObject collection{{"Members", c.members}};
        ASSERT_TRUE(s_sim->set("redfish", QJsonObject{{"/redfish/v1/Providers/", collection},
                                                       {"/redfish/v1/Managers/", collection}}));
        auto made = adapter();
        QString uri, etag;
        EXPECT_EQ(made->findProviderEntry(uri), c.providerResult);
        EXPECT_TRUE(uri.isEmpty());
        // Set before the deregistration, so the path check at the end covers its requests and
        // those of the virtual media lookup.
        m_redfishStart = SimController::redfishRequests().size();
        // A list that cannot be read says nothing of the provider: its read's code, not success.
        EXPECT_EQ(made->deregisterProvider(etag), c.providerResult);
        EXPECT_TRUE(newRedfish("DELETE").isEmpty());
        EXPECT_EQ(made->getVirtualMediaPath(uri, "DVD"), c.lookupResult);
        // Both walks ask only for the collections themselves (a request for no path does not even parse).
        for (const QJsonObject &request : newRedfish())
            EXPECT_TRUE(request.value("path").toString().startsWith("/redfish/v1/"));
    }
}

// The last row has nothing special to report and gets the general message. The others depart from
// it in what their message is about, so the table does not show which message wins when several
// conditions hold. Firmware 2.10 passes on generation 5, whereas 2.29 on generation 4 is reported
// as too old.
TEST_F(Registration, GuidanceIsPrintedOnce)
{
    struct Case {
        int generation;
        const char *firmware;
        bool redfish;
        int state;
        bool pidFile;
        const char *guidance;
    } cases[] = {
        {4, "2.29", true, 3, true,
         "Current Ostrel version is less than v2.30. Upgrade Ostrel firmware to v2.30 or higher"},
        {5, "2.10", false, 3, true,
         "Unable to read Ostrel version details. Ensure that Ostrel version is v2.30 or higher"},
        {5, "2.10", true, 3, false,
         "Tamsel service is not running. Execute 'tamsel -start' and retry the command."},
        {5, "2.10", true, 4, true, "Ostrel is in a higher security mode. Tamsel needs credentials to communicate with"},
        {5, "2.10", true, 3, true, "Communication to Ostrel failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.guidance);
        ASSERT_TRUE(s_sim->set("generation", c.generation));
        ASSERT_TRUE(s_sim->set("firmware", c.firmware));
        ASSERT_TRUE(s_sim->set("security_state", c.state));
        // Removed first, so that a row without the file does not inherit it from the row before.
        QFile::remove(CGlobal::kServicePidFile);
        if (c.pidFile)
            writeTestFile(CGlobal::kServicePidFile, "1");
        VeskEnableSecurity();
        auto made = adapter(c.redfish);
        testing::internal::CaptureStdout();
        made->printConnectionDiagnostics();
        // The second call must print nothing. The limit is per adapter, since each row builds a
        // new one and gets its guidance again.
        made->printConnectionDiagnostics();
        const QStringList lines = QString::fromStdString(testing::internal::GetCapturedStdout()).split('\n');
        // Two printed lines, each ended by a newline, split into 3 parts with the last one empty.
        // Printing the guidance twice would give 5.
        ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.guidance)) << lines[0].toStdString();
        EXPECT_EQ(lines[1], "The configuration changes for the command will be saved once the details are provided");
    }
}

} // namespace
