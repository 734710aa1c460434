/*
 * Drives COstrelUpdateTask against the simulated controller: it reads queue items and their
 * repository entries into records, patches items, downloads components and converts texts to
 * codes. A test normally calls serve() first, which loads the queue and the repository and then
 * marks the point from which requests and log records count. It then calls the reader and checks
 * the returned record, the result code and the traffic or log that the call left behind. Pauses
 * are recorded instead of slept, so the retry timing is checked without waiting.
 */
#include "adaptertest.h"

#include "hintentjson.h"
#include "jexadapter.h"
#include "ostrelupdatetask.h"

#include <QFile>
#include <QJsonArray>

namespace {

// The closing slash matters: itemUri() appends the id directly, and repositoryReads() uses this
// text as a prefix to tell queue reads from others.
const char kQueue[] = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const char kRepository[] = "/redfish/v1/UpdateService/ComponentRepository/";

QString itemUri(const QString &id)
{
    return kQueue + id + "/";
}

QString componentUri(const QString &id)
{
    return kRepository + id + "/";
}

class UpdateTask : public AdapterTest
{
protected:
    // Both sleep functions return at once, but only the reader's is recorded, so m_pauses shows
    // the waits between whole reads and not those the adapter makes between its own attempts.
    void SetUp() override
    {
        AdapterTest::SetUp();
        m_adapter = std::make_unique<CJexAdapter>("/elsewhere", false, true);
        m_adapter->setSleepFunction([](int) { return 0; });
        m_reader = std::make_unique<COstrelUpdateTask>(m_adapter.get());
        m_reader->setSleepFunction([this](int ms) {
            m_pauses << ms;
            return 0;
        });
    }

    // Replaces the queue and the repository together; leaving out the second argument empties the
    // repository. An ASSERT that fails here only leaves this helper, and the calling test runs on.
    void serve(const QJsonObject &items, const QJsonObject &components = QJsonObject())
    {
        ASSERT_TRUE(s_sim->set("update_tasks", items));
        ASSERT_TRUE(s_sim->set("components", components));
        // Taken after the two uploads, together with emptying the log, so that later checks
        // concern only what the test itself causes.
        m_redfishStart = SimController::redfishRequests().size();
        log().take();
    }

    // Counts every GET outside the queue, so a read of an odd component path such as "null" would
    // count too.
    int repositoryReads() const
    {
        int reads = 0;
        for (const QJsonObject &request : newRedfish("GET"))
            reads += !request.value("path").toString().startsWith(kQueue);
        return reads;
    }

    // Sorting makes the comparison independent of the record's own order. The sort is
    // case-sensitive, so expected lists must put capitals first: "StartAfter" comes before
    // "command".
    static QStringList keys(const HSharedPtr &record)
    {
        QStringList names = record->getMemberNames();
        names.sort();
        return names;
    }

    // The found flag is dropped, so a comparison through this helper does not show that the key
    // exists; keys() or hasMember() has to do that.
    static QString textOf(const HSharedPtr &record, const QString &key)
    {
        bool ok = false;
        return record->getString(key, ok);
    }

    // Adds up the matches for the four messages expected after failed reads 1 to 4, whose waited
    // totals are 5, 10, 15 and 20 seconds. A full run of retries therefore gives 4, and a wrong
    // total or URI lowers the sum.
    static int retryRecords(const QStringList &records, const QString &uri)
    {
        int count = 0;
        for (int read = 1; read <= 4; ++read)
            count += LogRecords::count(records, "ERROR",
                                       QString("Component URI [%1] is unavailable, retry count %2, total waited "
                                               "time=%3")
                                           .arg(uri)
                                           .arg(read)
                                           .arg(read * 5));
        return count;
    }

    // Declared before m_reader, which is given its raw pointer, so that the reader is destroyed
    // first.
    std::unique_ptr<CJexAdapter> m_adapter;
    std::unique_ptr<COstrelUpdateTask> m_reader;
    // Milliseconds of each pause the reader asked for, in order.
    QList<int> m_pauses;
};

TEST_F(UpdateTask, ItemAndEntryBecomeRecordsWithTheAgentsKeys)
{
    // The values mix spellings and shapes on purpose of coverage: states and criticality in
    // unusual case, UpdatableBy once as a text and once as an array, and a few empty texts.
    serve({{"U1",
            QJsonObject{{"Name", "NIC update"},
                        {"Filename", "fw1.zip"},
                        {"ExecutionTimeoutMinutes", 30},
                        {"State", "inprogress"},
                        {"UpdatableBy", "RuntimeAgent"},
                        {"Command", "ApplyUpdate"},
                        {"Created", "2026-12-01T10:00:00Z"},
                        {"Modified", "2026-12-02T11:00:00Z"},
                        {"StartAfter", "2026-12-03T00:00:00Z"},
                        {"ResultLog", ""},
                        {"Result", QJsonObject{{"MessageId", "Success"}}},
                        {"CurrentTime", "2026-12-04T00:00:00Z"},
                        {"Expire", ""},
                        {"Component", componentUri("C1")}}}},
          {{"C1", QJsonObject{{"Name", "NIC driver"},
                              {"Filename", "fw1.zip"},
                              {"Version", "2.1.0"},
                              {"Locked", false},
                              {"ComponentType", ""},
                              {"ComponentUri", "/repo/fw1.zip"},
                              {"Activates", "afterreboot"},
                              {"UpdatableBy", QJsonArray{"Bmc", "Uefi", "runtimeagent"}},
                              {"Criticality", "CRITICAL"},
                              {"SizeBytes", 5000000123LL},
                              {"DeviceClass", "dev-1"},
                              {"Targets", "target-1"},
                              {"Configuration", "e30="}}}});
    HSharedPtr task;
    ASSERT_EQ(m_reader->readTask(itemUri("U1"), task), 0);
    const QString uri = itemUri("U1");
    // ResultLog and Expire are empty in the item and get no key, while id, uri and
    // scheduledatetime are added to what the item holds.
    EXPECT_EQ(keys(task), QStringList({"CurrentTime", "Filename", "StartAfter", "command", "component", "date",
                                       "executiontimeoutminutes", "id", "modified", "name", "result",
                                       "scheduledatetime", "state", "updatableby", "uri"}));
    bool ok = false;
    // The record's id is the item's URI with "T" in front; the component's id below is built the
    // same way with "C".
    EXPECT_EQ(textOf(task, "id"), "T" + uri);
    EXPECT_EQ(textOf(task, "uri"), uri);
    EXPECT_EQ(textOf(task, "date"), "2026-12-01T10:00:00Z");
    EXPECT_EQ(textOf(task, "modified"), "2026-12-02T11:00:00Z");
    // StartAfter is kept under its own name and also copied to scheduledatetime.
    EXPECT_EQ(textOf(task, "scheduledatetime"), textOf(task, "StartAfter"));
    EXPECT_EQ(task->getInt("state", ok), 2);
    EXPECT_EQ(task->getInt("executiontimeoutminutes", ok), 30);
    // A single text becomes a list of one. The item's party keeps its controller name, unlike the
    // component's parties, which are translated further down.
    EXPECT_EQ(task->getStringList("updatableby", ok), QStringList({"RuntimeAgent"}));
    EXPECT_EQ(textOf(task->getHIntent("result", ok), "MessageId"), "Success");

    const HSharedPtr component = task->getHIntent("component", ok);
    ASSERT_TRUE(ok && component);
    // The empty ComponentType gets no key, yet executionparameters is present, with empty text,
    // although the entry has no such member.
    EXPECT_EQ(keys(component), QStringList({"activates", "citicality", "componenturi", "configuration",
                                            "deviceguid", "executionparameters", "filename", "id", "locked",
                                            "name", "sizebytes", "targetguids", "updatableby", "version"}));
    EXPECT_EQ(textOf(component, "id"), "C" + componentUri("C1"));
    EXPECT_EQ(textOf(component, "filename"), "fw1.zip");
    EXPECT_FALSE(component->getBool("locked", ok));
    // The value false alone would not show that the key was found; the flag does.
    EXPECT_TRUE(ok);
    EXPECT_EQ(component->getInt("activates", ok), 2);
    EXPECT_EQ(component->getInt("citicality", ok), 3);
    // 5000000123 is above 2147483647, the largest 32-bit int, so this fails if the size is
    // narrowed on the way.
    EXPECT_EQ(component->getLongLong("sizebytes", ok), 5000000123LL);
    EXPECT_EQ(component->getStringList("updatableby", ok), QStringList({"Ostrel", "Uefi", "Dramlo/Tamsel"}));
    EXPECT_EQ(component->getStringList("targetguids", ok), QStringList({"target-1"}));
    EXPECT_EQ(textOf(component, "executionparameters"), "");
    // One read and no pause: an entry that answers at once is not read again.
    EXPECT_EQ(repositoryReads(), 1);
    EXPECT_TRUE(m_pauses.isEmpty());
}

TEST_F(UpdateTask, TimeoutStateAndComponentOfAnItem)
{
    // Zero, negative, missing and non-numeric timeouts all end as 0. An unknown state text still
    // yields a key, with code 0, whereas an empty or missing state yields none.
    struct Case {
        const char *id;
        QJsonObject item;
        int timeout;
        int state;  // -1: no key
    } cases[] = {
        {"zero", {{"ExecutionTimeoutMinutes", 0}, {"State", "Bogus"}}, 0, 0},
        {"negative", {{"ExecutionTimeoutMinutes", -5}, {"State", ""}}, 0, -1},
        {"missing", {{"State", "PENDING"}}, 0, 1},
        {"text", {{"ExecutionTimeoutMinutes", "soon"}, {"State", "Exception"}}, 0, 5},
        {"thirty", {{"ExecutionTimeoutMinutes", 30}, {"Component", ""}}, 30, -1},
    };
    QJsonObject items;
    for (const Case &c : cases)
        items.insert(c.id, c.item);
    serve(items);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        HSharedPtr task;
        ASSERT_EQ(m_reader->readTask(itemUri(c.id), task), 0);
        bool ok = false;
        EXPECT_EQ(task->getInt("executiontimeoutminutes", ok), c.timeout);
        EXPECT_EQ(task->hasMember("state"), c.state >= 0);
        if (c.state >= 0) {
            EXPECT_EQ(task->getInt("state", ok), c.state);
        }
        EXPECT_FALSE(task->hasMember("component"));
    }
    // Neither an absent nor an empty Component leads to a repository request, for any of the five
    // items.
    EXPECT_EQ(repositoryReads(), 0);
    EXPECT_TRUE(m_pauses.isEmpty());
}

TEST_F(UpdateTask, AnUnavailableEntryIsReadFiveTimesFiveSecondsApart)
{
    struct Case {
        const char *name;
        QJsonValue component;
        QString readUri;
        int failures;  // adapter attempts refused before the entry answers
        int result;
    } cases[] = {
        // A null member reads as the text "null", which is no path: the controller refuses the request.
        {"null", QJsonValue::Null, "null", 0, 21},
        {"missing entry", componentUri("gone"), componentUri("gone"), 0, 72},
        // Four reads of three attempts each fail, the fifth read succeeds.
        {"fifth read", componentUri("C1"), componentUri("C1"), 12, 0},
    };
    // The cases share one reader and one simulator, so each one reloads the data, clears the
    // pauses and finally removes its fault.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serve({{"U1", QJsonObject{{"Filename", "fw1.zip"}, {"Component", c.component}}}},
              {{"C1", QJsonObject{{"Filename", "fw1.zip"}}}});
        // Only the last case needs a fault; the first two fail because of the component path
        // itself.
        if (c.failures) {
            ASSERT_TRUE(s_sim->fault("redfish", {{"path", c.readUri}, {"status", 404}, {"count", c.failures}}));
        }
        m_pauses.clear();
        HSharedPtr task;
        EXPECT_EQ(m_reader->readTask(itemUri("U1"), task), c.result);
        // Five reads have four gaps, so a final failure and a success on the fifth read show the
        // same pauses.
        EXPECT_EQ(m_pauses, QList<int>({5000, 5000, 5000, 5000}));
        EXPECT_EQ(retryRecords(log().take(), c.readUri), 4);
        // When the entry stays unavailable, the error is returned but the record still carries the
        // item's own members, only without a component.
        EXPECT_EQ(task->hasMember("component"), c.result == 0);
        EXPECT_EQ(textOf(task, "Filename"), "fw1.zip");
        ASSERT_TRUE(s_sim->clearFaults());
    }
}

TEST_F(UpdateTask, AFailedItemReadLeavesANewEmptyRecord)
{
    serve({});
    HSharedPtr task(new CHIntent());
    task->setString("name", "earlier");
    // Holding the old record keeps it alive, so a new one cannot reuse its address and the pointer
    // comparison below is reliable.
    const HSharedPtr earlier = task;
    EXPECT_EQ(m_reader->readTask(itemUri("U9"), task), 72);
    ASSERT_TRUE(task);
    EXPECT_NE(task, earlier);
    EXPECT_TRUE(task->getMemberNames().isEmpty());
}

TEST_F(UpdateTask, PatchWritesTheItem)
{
    serve({{"U1", QJsonObject{
                      {"State", "Pending"}, {"Filename", "fw1.zip"}, {"UpdatableBy", QJsonArray{"RuntimeAgent"}}}}});
    HSharedPtr body(new CHIntent());
    // Code 2 becomes "InProgress", the spelling the controller is expected to store.
    body->setString("State", COstrelUpdateTask::getTaskStateText(2));
    body->setString("ResultLog", "!Tamsel!");
    HSharedPtr result(new CHIntent());
    result->setString("MessageId", "Success");
    body->setHIntent("Result", result, false);
    ASSERT_EQ(m_reader->patchTask(itemUri("U1"), body), 0);
    // Asks the simulator directly, so the check does not depend on the reader being tested.
    const QJsonObject item = s_sim->control({{"op", "resource"}, {"path", itemUri("U1")}}).value("resource").toObject();
    EXPECT_EQ(item.value("State").toString(), "InProgress");
    EXPECT_EQ(item.value("ResultLog").toString(), "!Tamsel!");
    EXPECT_EQ(item.value("Result").toObject().value("MessageId").toString(), "Success");
    // Not part of the body, so its survival shows that the patch changed the item instead of
    // replacing it.
    EXPECT_EQ(item.value("Filename").toString(), "fw1.zip");
    // The body holds the record's members and nothing else.
    const QList<QJsonObject> patches = newRedfish("PATCH");
    ASSERT_EQ(patches.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(patches.first().value("body").toString().toUtf8()).object(),
              QJsonObject({{"State", "InProgress"},
                           {"ResultLog", "!Tamsel!"},
                           {"Result", QJsonObject{{"MessageId", "Success"}}}}));
}

TEST_F(UpdateTask, APatchTheControllerRefusesFailsThoughTheItemStillReads)
{
    serve({{"U1", QJsonObject{{"State", "Pending"}}}});
    HSharedPtr body(new CHIntent());
    body->setString("State", "Finished");
    EXPECT_NE(m_reader->patchTask(itemUri("U1"), body), 0);
    // "Finished" is not a text in the state table. This state is the one accepted in the previous
    // test, so the second failure comes from the fault.
    body->setString("State", "InProgress");
    // Limited to PATCH, so reads of the item still succeed and must not be mistaken for a
    // successful write.
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", itemUri("U1")}, {"method", "PATCH"}, {"status", 500}, {"count", 0}}));
    EXPECT_NE(m_reader->patchTask(itemUri("U1"), body), 0);
    const QJsonObject item = s_sim->control({{"op", "resource"}, {"path", itemUri("U1")}}).value("resource").toObject();
    EXPECT_EQ(item.value("State").toString(), "Pending");
}

TEST_F(UpdateTask, DownloadWritesOnlyAPlainFileNameToTheGivenPath)
{
    ASSERT_TRUE(s_sim->set("repository", QJsonObject{{"fw1.zip", QJsonObject{{"text", "payload"}}}}));
    QDir().mkpath("/tmp/stagingdirectory");
    struct Case {
        const char *component;
        const char *destination;
        int result;
    } cases[] = {
        {"", "/tmp/stagingdirectory/fw1.zip", 1},
        {"fw1.zip", "", 1},
        {"../fw1.zip", "/tmp/stagingdirectory/../fw1.zip", 1},
        {"..", "/tmp/stagingdirectory/..", 1},
        {"fw1.zip\n", "/tmp/stagingdirectory/fw1.zip\n", 1},
    };
    // Request count before the refused calls; it must not move, which shows that bad names are
    // turned down before anything is sent.
    const int packets = s_sim->requests().size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.component);
        EXPECT_EQ(m_reader->downloadComponent(c.component, c.destination), c.result);
    }
    EXPECT_EQ(s_sim->requests().size(), packets);
    // "/tmp/stagingdirectory/../fw1.zip" would land in /tmp, so both places are searched. The
    // staging directory must hold no files beforehand for the sum to be 0.
    EXPECT_EQ(QDir("/tmp").entryList({"fw1.zip*"}).size() + QDir("/tmp/stagingdirectory").entryList(QDir::Files).size(), 0);

    ASSERT_EQ(m_reader->downloadComponent("fw1.zip", "/tmp/stagingdirectory/fw1.zip"), 0);
    QFile file("/tmp/stagingdirectory/fw1.zip");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "payload");
}

TEST(UpdateTaskCodes, TablesBothWays)
{
    // One row per pair of conversion functions; a text's code is its position in the list plus
    // one, with 0 left for unknown.
    struct Case {
        int (*code)(const QString &);
        QString (*text)(int);
        QStringList texts;
        const char *unknown;
    } cases[] = {
        {&COstrelUpdateTask::getTaskStateCode, &COstrelUpdateTask::getTaskStateText,
         {"Pending", "InProgress", "Complete", "Expired", "Exception"}, "Unknown"},
        {&COstrelUpdateTask::getActivationCode, &COstrelUpdateTask::getActivationText,
         {"Immediately", "AfterReboot", "AfterDeviceReset", "AfterHardPowerCycle"}, "unknown"},
        {&COstrelUpdateTask::getCriticalityCode, &COstrelUpdateTask::getCriticalityText,
         {"Optional", "Recommended", "Critical"}, "unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unknown);
        for (int i = 0; i < c.texts.size(); ++i) {
            // Lower-case input must be recognised, while the reverse direction returns the listed
            // spelling: "afterreboot" gives 2, and 2 gives "AfterReboot".
            EXPECT_EQ(c.code(c.texts.at(i).toLower()), i + 1);
            EXPECT_EQ(c.text(i + 1), c.texts.at(i));
        }
        EXPECT_EQ(c.code("Other"), 0);
        EXPECT_EQ(c.code(""), 0);
        EXPECT_EQ(c.text(0), c.unknown);
        // First code past the end, for example 6 for the five states.
        EXPECT_EQ(c.text(c.texts.size() + 1), c.unknown);
    }
}

} // namespace
