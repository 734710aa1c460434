/*
 * Checks the facade that keeps a local store and the controller's pages in step. A write goes to
 * both, and when the controller refuses it the store keeps the value and the entity is marked
 * unsynced through isWriteSynced and a list of members. A later syncFromJexToDB() publishes such
 * members onto the current page and then copies the page into the store. Most tests call
 * initialise() first, since entities must exist before they can be written. Others cover
 * registration, locking between processes and the check of the staging directory.
 */
#include "namespacetest.h"

#include "jsoninterface.h"
#include "tamselmetadatainterface.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

// The facade over a real namespace interface, store and simulated controller, starting from an
// empty store.
class Metadata : public NamespaceTest
{
protected:
    // The store is emptied before the interfaces are created, so no test inherits entities or
    // unsynced marks from an earlier one. The facade receives raw pointers, and the fixture
    // remains the owner of both interfaces.
    void SetUp() override
    {
        NamespaceTest::SetUp();
        emptyStore();
        m_jex = jex();
        m_json = std::make_unique<CJsonInterface>();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), m_json.get(), false);
    }

    // Fills the empty store from the controller and then forgets the requests this took, so a test
    // sees only its own traffic.
    void initialise()
    {
        ASSERT_EQ(m_metadata->initializeJexNamespaces(false), 0);
        forgetRequests();
    }

    // The fault names neither path nor method, unlike the one used for a single missing page
    // further down.
    void controllerDown() { s_sim->control({{"op", "fault"}, {"name", "redfish"}, {"status", 503}, {"count", 0}}); }

    // Reads the entity's file directly, bypassing the interfaces, so the check covers what is
    // really on disk. EXPECT is used because ASSERT cannot return from a function with a result; a
    // file that does not open gives an empty object.
    static QJsonObject stored(const QString &className)
    {
        QFile file("/opt/tamsel/vital/" + className + ".json");
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << className.toStdString();
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Members are destroyed in reverse order, so the facade goes before the two interfaces it
    // points to. Keep it declared last.
    std::unique_ptr<CJexInterface> m_jex;
    std::unique_ptr<CJsonInterface> m_json;
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
};

TEST_F(Metadata, AnEmptyStoreIsCreatedFromTheControllersPagesAfterRegistration)
{
    ASSERT_EQ(m_metadata->initializeJexNamespaces(false), 0);
    const QJsonObject root = controllerPage(kRootPage);
    const QJsonObject settings = controllerPage(kSettingsPage);
    // Without this check, keys missing from both the page and the store would compare as equal and
    // the loop would pass on an empty page.
    ASSERT_FALSE(root.isEmpty());
    for (const char *key : {"StagingDirectory", "Mode", "PollingIntervalInMinutes"})
        EXPECT_EQ(stored("CTamselData").value(key), root.value(key)) << key;
    for (const char *key : {"RequestStatus", "OperationMode", "MessageID"})
        EXPECT_EQ(stored("CTamselSettingsData").value(key), settings.value(key)) << key;
    EXPECT_TRUE(QFile::exists("/opt/tamsel/vital/CSystemInventory.json"));

    // Copies share the store and the controller: a write through one is read through the other.
    CTamselMetadataInterface copy = *m_metadata;
    EXPECT_EQ(copy.setString(NS_SETTINGS, "RequestStatus", "Pending"), 0);
    EXPECT_EQ(m_metadata->getString(NS_SETTINGS, "RequestStatus"), "Pending");
    EXPECT_EQ(controllerPage(kSettingsPage).value("RequestStatus").toString(), "Pending");
    EXPECT_TRUE(m_metadata->getBool("CTamselSettingsData", "isWriteSynced"));
}

TEST_F(Metadata, AFreshAgentKeepsItsIntegerSettingsDefaults)
{
    initialise();
    // A member the initial values leave out would be stored, and later published, as the getters'
    // missing-value mark.
    const QJsonObject settings = stored("CTamselSettingsData");
    // toInt(-1) makes a missing or non-numeric member read as -1. A plain toInt() would give 0,
    // which is the expected WaitTimeInSeconds, and hide its absence.
    for (const auto &[key, value] :
         {std::pair{"StageRetryCount", 2}, {"StageRetryDelay", 600}, {"WaitTimeInSeconds", 0}})
        EXPECT_EQ(settings.value(key).toInt(-1), value) << key;
}

TEST_F(Metadata, WritesReachTheStoreWhenTheControllerIsDown)
{
    initialise();
    // The mark is lowered in the store beforehand, so the check after the write shows that a
    // failed publish does not raise it.
    m_json->setBool("CTamselSettingsData", "isWriteSynced", false, QString(), false);
    controllerDown();
    // The caller gets 0 although the controller failed: the value is in the store, and the failure
    // appears only in the log and in the mark.
    EXPECT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", "Pending"), 0);
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Unable to perform set string in JEX for Settings"), 1);
    EXPECT_EQ(m_metadata->getString(NS_SETTINGS, "RequestStatus"), "Pending");
    EXPECT_FALSE(m_metadata->getBool(NS_SETTINGS, "isWriteSynced"));

    // The reconciliation's reads fail: nothing of what they hold is copied or marked synced.
    EXPECT_NE(m_metadata->syncKestrinToPelorn(false, false), 0);
    EXPECT_EQ(m_metadata->getString(NS_SETTINGS, "RequestStatus"), "Pending");
    EXPECT_FALSE(m_metadata->getBool(NS_SETTINGS, "isWriteSynced"));
}

TEST_F(Metadata, AMissingPageRegistersAgainOnlyWhenTheProviderIsGone)
{
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed);
        initialise();
        // An empty provider list makes the agent look unregistered. In the other round the
        // provider is still listed, so the same 404 must not cause a new registration.
        if (!listed) {
            s_sim->control({{"op", "set"},
                            {"key", "redfish"},
                            {"value", QJsonObject{{"/redfish/v1/Providers/", QJsonObject{{"Members", QJsonArray()}}}}}});
        }
        // The fault also stands after a registration, so the page refuses the write in both
        // rounds. Both therefore expect the error record and the unsynced member.
        s_sim->control({{"op", "fault"}, {"name", "redfish"}, {"path", kRootPage}, {"method", "PATCH"},
                        {"status", 404}, {"count", 0}});
        forgetRequests();
        EXPECT_EQ(m_metadata->setBool(NS_TAMSEL, "IsStagingPathValid", false), 0);
        const QStringList made = requests();
        // Exactly one registration is sent when the provider is gone, and none when it is listed.
        // The next check shows that nothing is deleted on the way.
        EXPECT_EQ(made.filter(QRegularExpression("^(POST|PUT) .*Providers")).size(), listed ? 0 : 1);
        EXPECT_TRUE(made.filter(QRegularExpression("^DELETE ")).isEmpty());
        EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Unable to perform set bool in JEX for UlvaanTamsel"), 1);
        EXPECT_FALSE(m_metadata->getBool(NS_TAMSEL, "IsStagingPathValid"));
        // Only the refused member is listed, which lets a later sync publish that one value
        // instead of the whole entity.
        EXPECT_EQ(m_metadata->unsyncedMembers("CTamselData"), QStringList{"IsStagingPathValid"});
        // The fault and the empty provider list would otherwise reach into the next round and
        // spoil its initialise().
        s_sim->control({{"op", "reset"}});
    }
}

namespace {
// Whether /proc/locks shows a flock of the file: one held, or (waiting) one asked for.
bool flockSeen(const QString &path, bool waiting)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    QFile locks("/proc/locks");
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // The leading colon keeps a longer number with the same ending from matching: :5678 is not
    // found at the end of 08:01:15678.
    const QString inode = QString(":%1").arg(info.st_ino);
    for (const QByteArray &line : locks.readAll().split('\n')) {
        // A held lock reads like "1: FLOCK ADVISORY WRITE 412 08:01:5678 0 EOF", and a waiting one
        // has "->" after the first field. Counting from the end finds the device and inode field
        // in both forms: index 5 of 8 fields, or 6 of 9. The size check skips the empty piece
        // after the last newline.
        const QStringList fields = QString::fromLatin1(line).split(' ', Qt::SkipEmptyParts);
        const bool waiter = fields.contains("->");
        if (fields.size() > 5 && fields.contains("FLOCK") && waiter == waiting &&
            fields[fields.size() - 3].endsWith(inode))
            return true;
    }
    return false;
}

// Polls every 10 ms and returns only once the lock is seen; it has no time limit of its own.
void waitForFlock(const QString &path, bool waiting)
{
    while (!flockSeen(path, waiting))
        QThread::msleep(10);
}
} // namespace

TEST_F(Metadata, ATypedWriteTakesTheRecordsTurnBeforeItWritesThePage)
{
    initialise();
    const QString lockFile = "/opt/tamsel/vital/CTamselData.json.lock";
    // Another process holds the turn, as a SET between its read of the page and its publish does.
    QProcess holder;
    // -o: the lock is flock's own, gone when it is killed.
    holder.start("flock", {"-o", lockFile, "sleep", "600"});
    ASSERT_TRUE(holder.waitForStarted());
    // A started process does not yet hold the lock. Without this wait the writer could get its
    // turn first and the test would prove nothing.
    waitForFlock(lockFile, false);
    // Until the thread is joined only EXPECT may be used: a failing ASSERT would leave the test
    // with a joinable thread, whose destructor ends the whole program.
    std::thread writer([&] { m_metadata->setString(NS_TAMSEL, "TamselCompName", "Written"); });
    waitForFlock(lockFile, true);
    // Waiting for the turn, the write has not reached the page: the holder's publish cannot undo it.
    EXPECT_TRUE(requests().filter(QRegularExpression("^PATCH ")).isEmpty());
    // The holder must die before the join, because the writer stays blocked on the lock until
    // then.
    holder.kill();
    holder.waitForFinished();
    writer.join();
    EXPECT_EQ(controllerPage(kRootPage).value("TamselCompName").toString(), "Written");
}

TEST_F(Metadata, WithoutStoreAndInitialValuesTheStoreStillComesFromTheController)
{
    // Without the file of initial values the call answers 1 and no registration is tried, yet the
    // entities are still created from the controller's pages.
    ASSERT_TRUE(QFile::remove("/opt/tamsel/data/Tamsel_Zyl10.json"));
    EXPECT_EQ(m_metadata->initializeJexNamespaces(false), 1);
    EXPECT_TRUE(requests().filter("Providers").isEmpty());
    for (const char *entity : {"CTamselData", "CTamselSettingsData", "CSystemInventory"})
        EXPECT_TRUE(QFile::exists(QString("/opt/tamsel/vital/") + entity + ".json")) << entity;
}

TEST_F(Metadata, WritesWithoutAStoredEntityFailAndLiveTagsAreNotStored)
{
    initialise();
    // Neither tag has an entity in the store, so there is nowhere to keep the value: the write
    // answers 1, the key stays unknown, and reading it gives an empty string.
    for (const QString &tag : {NS_TASK_SETTINGS, QString("DeployResults")}) {
        SCOPED_TRACE(tag.toStdString());
        EXPECT_EQ(m_metadata->setString(tag, "Anything", "x"), 1);
        EXPECT_FALSE(m_metadata->hasKey(tag, "Anything"));
    }
    EXPECT_EQ(m_metadata->getString("DeployResults", "Anything"), "");
}

TEST_F(Metadata, AKeptChangeIsPublishedOntoThePageAsItStands)
{
    initialise();
    // A change the controller refused, and the manager's change of another member meanwhile.
    ASSERT_EQ(m_json->setString("CTamselSettingsData", "RequestStatus", "Staged", QString(), false), 0);
    // The value was put only into the store; naming the member here tells the next sync which part
    // of the entity is newer than the page.
    m_metadata->keepUnsynced("CTamselSettingsData", {"RequestStatus"});
    ASSERT_TRUE(s_sim->control({{"op", "patch"}, {"path", kSettingsPage}, {"body", QJsonObject{{"WaitTimeInSeconds", 30}}}})
                    .value("ok")
                    .toBool());
    forgetRequests();
    // RequestStatus is published first and the page is copied afterwards. Both changes survive:
    // Staged from the store and the 30 the manager set meanwhile. Publishing the whole stored
    // entity would have overwritten the 30.
    EXPECT_EQ(m_metadata->syncFromJexToDB(true, false), 0);
    EXPECT_TRUE(requests().filter("Providers").isEmpty());
    EXPECT_EQ(LogRecords::count(log().take(), "INFO",
                                "In SyncFromJexToDB(): KESTRIN SETTINGS NS changes kept on this host published"),
              1);
    EXPECT_TRUE(m_metadata->getBool(NS_SETTINGS, "isWriteSynced"));
    EXPECT_TRUE(m_metadata->unsyncedMembers("CTamselSettingsData").isEmpty());
    const QJsonObject page = controllerPage(kSettingsPage);
    EXPECT_EQ(page.value("RequestStatus").toString(), "Staged");
    EXPECT_EQ(page.value("WaitTimeInSeconds").toInt(), 30);
    EXPECT_EQ(m_metadata->getString(NS_SETTINGS, "RequestStatus"), "Staged");
    EXPECT_EQ(m_metadata->getInteger(NS_SETTINGS, "WaitTimeInSeconds"), 30);

    // Marked by a failed read alone: the page holds, and nothing is written.
    m_metadata->keepUnsynced("CTamselSettingsData", {});
    // The store still holds Staged while the page now says Idle. With no member kept, the sync
    // must take Idle and send no write.
    ASSERT_TRUE(s_sim->control({{"op", "patch"}, {"path", kSettingsPage}, {"body", QJsonObject{{"RequestStatus", "Idle"}}}})
                    .value("ok")
                    .toBool());
    forgetRequests();
    EXPECT_EQ(m_metadata->syncFromJexToDB(true, false), 0);
    EXPECT_TRUE(requests().filter(QRegularExpression("^(PUT|PATCH) ")).isEmpty());
    EXPECT_EQ(m_metadata->getString(NS_SETTINGS, "RequestStatus"), "Idle");
    EXPECT_TRUE(m_metadata->getBool(NS_SETTINGS, "isWriteSynced"));

    // An unchanged ETag leaves the entity alone, even unsynced.
    const QString etag = m_metadata->getString("CTamselSettingsData", "etag");
    ASSERT_FALSE(etag.isEmpty());
    // The mark is lowered again so that a change would be visible: with the same ETag the call
    // must not raise it.
    m_json->setBool("CTamselSettingsData", "isWriteSynced", false, QString(), false);
    m_metadata->updateStoreEtag("CTamselSettingsData", etag);
    EXPECT_FALSE(m_metadata->getBool(NS_SETTINGS, "isWriteSynced"));
}

TEST_F(Metadata, AWriteTheControllerNeverTookSurvivesAFailedSync)
{
    initialise();
    CKestrinSystemInventoryNS inventory;
    QString etag;
    // This successful read fills the cache before the controller goes down. The forced read
    // further down must then report a failure and not fall back on these values.
    ASSERT_EQ(m_jex->getKestrinSystemInventoryNS(inventory, etag, true), 0);
    controllerDown();
    CKestrinSettingsNS settings = m_metadata->getKestrinSettingsNS();
    settings.setString("RequestStatus", "Staged");
    m_metadata->setKestrinSettingsNS(settings);
    EXPECT_NE(m_metadata->syncFromJexToDB(true, true), 0);
    const QStringList records = log().take();
    // One error for each page shows that a failed read does not stop the sync from trying the
    // remaining ones.
    for (const char *page : {"KESTRIN NS", "KESTRIN SETTINGS NS", "PELORN NS"})
        EXPECT_EQ(LogRecords::count(records, "ERROR",
                                    QString("In SyncFromJexToDB(): Unable to read %1, sync operation failed").arg(page)),
                  1)
            << page;
    EXPECT_FALSE(m_metadata->getBool("CTamselSettingsData", "isWriteSynced"));
    EXPECT_NE(m_jex->getKestrinSystemInventoryNS(inventory, etag, true), 0) << "a failed forced read is a failure";

    // Once the controller answers, the store's write is published before the copy.
    ASSERT_TRUE(s_sim->clearFaults());
    // The order inside the sync is what counts here: copying the page first would replace Staged
    // with the controller's older value.
    EXPECT_EQ(m_metadata->syncFromJexToDB(true, false), 0);
    EXPECT_EQ(controllerPage(kSettingsPage).value("RequestStatus").toString(), "Staged");
    EXPECT_TRUE(m_metadata->getBool("CTamselSettingsData", "isWriteSynced"));
}

TEST_F(Metadata, TheManagersPageIsNotReadInMiniIsoMode)
{
    initialise();
    auto miniIso = jex(true);
    CTamselMetadataInterface metadata(miniIso.get(), m_json.get(), false);
    // The mark is raised first, so finding it lowered afterwards is the work of the sync.
    m_json->setBool("CPelornData", "isWriteSynced", true, QString(), false);
    metadata.syncFromJexToDB(false, true);
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                "In SyncFromJexToDB(): Unable to read PELORN NS, sync operation failed"),
              1);
    EXPECT_FALSE(m_json->getBool("CPelornData", "isWriteSynced"));
}

TEST_F(Metadata, MessageIdsAreTheNonEmptyOnesInOrder)
{
    HIntentList messages;
    // An empty id and a record without MessageID are both skipped, and the rest keep their order.
    for (const char *id : std::initializer_list<const char *>{"A", "", "B", nullptr}) {
        auto record = HSharedPtr(new CHIntent);
        if (id)
            record->setString("MessageID", id);
        messages << record;
    }
    EXPECT_EQ(CTamselMetadataInterface::extractMessageIds(messages), QStringList({"A", "B"}));
}

TEST_F(Metadata, TheStagingDirectoryIsUsedOnlyWhenItIsTheAgentsOwn)
{
    initialise();
    const QString failed = "StagingDirectoryValidationFailed";
    QDir("/tmp/md").removeRecursively();
    QDir().mkpath("/tmp/md/existing");
    QDir().mkpath("/tmp/md/shared");
    // This gives mode 0730: the group can write, which is enough for the directory to be refused.
    QFile::setPermissions("/tmp/md/shared", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::WriteGroup | QFile::ExeGroup);
    QDir().mkpath("/tmp/md/foreign");
    // Changing the owner needs root rights, so the test stops here without them.
    ASSERT_EQ(chown("/tmp/md/foreign", 1000, 1000), 0);
    // Judged where the links lead: into the agent's own files, or to a place of its own.
    QFile::link("/opt/tamsel/vital", "/tmp/md/link");
    QFile::link("/tmp/md/existing", "/tmp/md/ownlink");
    struct Case {
        const char *directory;
        const char *messageBefore;
        bool valid;
        const char *created; // a directory that must exist afterwards with mode 0700, or none
    };
    // A trailing slash alone makes /tmp/md/existing/ invalid, although the same directory without
    // it is valid. Below a link the target decides again: /tmp/md/ownlink/below is created as
    // /tmp/md/existing/below, while anything below /tmp/md/link would land in the agent's files
    // and is refused.
    const Case cases[] = {
        {"/tmp/md/existing", "stagingdirectoryVALIDATIONfailed", true, nullptr},
        {"/tmp/md/existing", "SomethingElse", true, nullptr},
        {"/tmp/md/existing/", "", false, nullptr},
        {"tmp/md/relative", "", false, nullptr},
        {"/tmp/md/new/deeper", "", true, "/tmp/md/new/deeper"},
        {"/tmp/md/link", "", false, nullptr},
        {"/tmp/md/link/below", "", false, nullptr},
        {"/tmp/md/ownlink", "", true, nullptr},
        {"/tmp/md/ownlink/below", "", true, "/tmp/md/existing/below"},
        {"/etc", "", false, nullptr},
        {"/opt/tamsel/vital/staging", "", false, nullptr},
        {"/tmp/md/shared", "", false, nullptr},
        {"/tmp/md/foreign", "", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.directory);
        // With the root as current directory, tmp/md/relative would resolve to /tmp/md/relative,
        // so the check after the loop would notice if the relative path had been created.
        QDir::setCurrent("/");
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "StagingDirectory", c.directory), 0);
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "MessageID", c.messageBefore), 0);
        m_metadata->validateStagingDirectory();
        EXPECT_EQ(m_metadata->getBool(NS_TAMSEL, "IsStagingPathValid"), c.valid);
        EXPECT_EQ(controllerPage(kRootPage).value("IsStagingPathValid").toBool(), c.valid);
        // Three outcomes are possible. An invalid directory sets the failure message; a valid one
        // clears that message, whatever its case; and a valid one leaves any other message, such
        // as SomethingElse, as it was.
        const bool cleared = c.valid && QString(c.messageBefore).compare(failed, Qt::CaseInsensitive) == 0;
        EXPECT_EQ(m_metadata->getString(NS_SETTINGS, "MessageID"),
                  c.valid ? (cleared ? QString() : QString(c.messageBefore)) : failed);
        if (c.created) {
            struct stat info {};
            ASSERT_EQ(stat(c.created, &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
    }
    // Refused paths must leave no trace, neither at the name given nor at the place a link leads
    // to.
    EXPECT_FALSE(QFileInfo::exists("/tmp/md/relative"));
    EXPECT_FALSE(QFileInfo::exists("/opt/tamsel/vital/below"));
    EXPECT_FALSE(QFileInfo::exists("/opt/tamsel/vital/staging"));
    QDir("/tmp/md").removeRecursively();
}

} // namespace
