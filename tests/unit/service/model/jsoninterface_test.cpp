/*
 * Exercises CJsonInterface, which keeps each entity in a JSON file of its own. The first setter or
 * initEntity() call for an entity creates its file with defaults unless one is there, and the
 * object remembers that it has done so; getters do not create anything. Several CJsonInterface
 * objects in one test stand in for several processes sharing the files. Results are read back
 * through the store and through the fixture's stored helpers, and log().take() separates the log
 * records of one step from those of the next.
 */
#include "jsoninterface.h"
#include "storetestsupport.h"

#include "kestrinns.h"

#include <QDir>
#include <QRegularExpression>

#include <gmock/gmock.h>

#include <csignal>
#include <sys/resource.h>

using ::testing::IsEmpty;

// Adds nothing to StoreTest; it gives these tests their own suite name.
class JsonStore : public StoreTest
{
};

TEST_F(JsonStore, FirstSetterCreatesDefaultsOncePerProcessAndEntity)
{
    CJsonInterface store;
    EXPECT_EQ(store.setString(kTamsel, "Mode", "ondemand", QString(), false), 0);
    EXPECT_EQ(storedString(kTamsel, "Mode"), "ondemand");
    EXPECT_EQ(storedString(kTamsel, "StagingDirectory"), "/opt/tamsel/tmp/stagingdirectory");
    // The 18 members CTamselData declares itself; the record's bookkeeping members are not in the
    // file.
    EXPECT_EQ(stored(kTamsel)->getMemberNames().size(), 18);
    EXPECT_EQ(store.setString(kTamsel, "Verify", "none", QString(), false), 0);
    // The second setter must not write the defaults again, or Mode would be back at "autostage".
    EXPECT_EQ(storedString(kTamsel, "Mode"), "ondemand");

    // The settings entity is initialised by its own first access.
    EXPECT_FALSE(exists(kSettings));
    EXPECT_EQ(store.setBool(kSettings, "SaveLogs", false, QString(), false), 0);
    EXPECT_EQ(storedString(kSettings, "UriBaseline"), "None");
    // Taking the records here also empties the log for the counts made after the second object's
    // calls.
    QStringList logged = log().take();
    EXPECT_EQ(LogRecords::count(logged, "INFO", "Tamsel DB already initialised"), 0);
    EXPECT_EQ(LogRecords::count(logged, "INFO", "baseline URI: None"), 1);

    // Another process finds the files and leaves them, once per entity.
    CJsonInterface other;
    EXPECT_EQ(other.initEntity(kTamsel), 0);
    EXPECT_EQ(other.initEntity(kTamsel), 0);
    EXPECT_EQ(other.initEntity(kSettings), 0);
    // Nothing has touched this entity yet, so its file is created here, and no "already
    // initialised" record is expected for it below.
    EXPECT_EQ(other.setInteger(kPelorn, "Unused", 1, QString(), false), 0);
    EXPECT_EQ(other.setInteger(kPelorn, "Unused", 2, QString(), false), 0);
    logged = log().take();
    EXPECT_EQ(LogRecords::count(logged, "INFO", "Tamsel DB already initialised"), 1);
    EXPECT_EQ(LogRecords::count(logged, "INFO", "TamselSettings DB already initialised"), 1);
    EXPECT_EQ(LogRecords::count(logged, "INFO", "baseline URI: None"), 0);
    EXPECT_EQ(LogRecords::count(logged, "INFO", "Pelorn DB already initialised"), 0);
    EXPECT_EQ(storedString(kTamsel, "Mode"), "ondemand");
    // The flag belongs to the object, not to the file: the other object used the entity, this
    // store never did.
    EXPECT_TRUE(other.isPelornDataInitialised());
    EXPECT_FALSE(store.isPelornDataInitialised());
}

TEST_F(JsonStore, SetterAfterAnotherProcessRemovedTheFile)
{
    CJsonInterface store;
    ASSERT_EQ(store.setString(kTamsel, "Mode", "ondemand", QString(), false), 0);
    QFile::remove(path(kTamsel));
    // The store still counts the entity as initialised, so it does not create the file again and
    // reports 1.
    EXPECT_EQ(store.setString(kTamsel, "Mode", "autodeploy", QString(), false), 1);
    EXPECT_FALSE(exists(kTamsel));
    EXPECT_EQ(store.getString(kTamsel, "Mode"), "");

    // Forgetting the entity lets the next access create it again.
    store.resetEntity(kTamsel);
    EXPECT_EQ(store.setString(kTamsel, "Mode", "autodeploy", QString(), false), 0);
    EXPECT_EQ(storedString(kTamsel, "Mode"), "autodeploy");
}

TEST_F(JsonStore, AWriteThatDidNotReachTheFileIsAFailure)
{
    CJsonInterface store;
    ASSERT_EQ(store.setInteger(kTamsel, "PollingIntervalInMinutes", 5, QString(), false), 0);
    // Filled while the file system still works normally, so that the later failure can come from
    // the write alone.
    CKestrinNS record;
    store.getKestrinNS(record);
    record.setInt("PollingIntervalInMinutes", 9);
    // A file size limit stands in for a full disk: every write of the store fails.
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    // The soft limit drops to 16 bytes but the hard limit stays, because an unprivileged process
    // cannot raise a lowered hard limit again.
    const struct rlimit tiny = {16, limit.rlim_max};
    // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write fails with an error instead.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // Both results are kept and checked after the limit is restored, as the limit applies to
    // whatever file the process writes, test output and logs included.
    const int setter = store.setInteger(kTamsel, "PollingIntervalInMinutes", 9, QString(), false);
    const int copy = store.setTamselData(record, QString());
    setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(setter, 1);
    EXPECT_EQ(copy, 1);
    // The failed writes must leave the previous content in place, not a cut-off file.
    EXPECT_EQ(store.getInteger(kTamsel, "PollingIntervalInMinutes"), 5);
    // Looks for leftover temporary files, whose names end in ".json." and six characters. A
    // damaged file kept as ".json.bad" has three and does not match.
    EXPECT_THAT(QDir("/opt/tamsel/vital").entryList({"*.json.*"}, QDir::Files).filter(QRegularExpression("\\.json\\.[^.]{6}$")),
                IsEmpty());
}

TEST_F(JsonStore, SyncedFlagAndEtagOfTypedSetters)
{
    // Passing true sets the flag. Passing false with a null etag leaves a stored true alone, as
    // the first case shows. A null or empty etag keeps "old"; other text replaces it.
    const struct
    {
        const char *name;
        bool storedSynced;
        bool synced;
        QString etag;
        bool expectedSynced;
        QString expectedEtag;
        // Each case uses a different setter, so the shared handling is seen through every one of
        // the six.
        std::function<int(CJsonInterface &, const QString &, bool)> set;
    } cases[] = {
        {"string, not synced, null etag", true, false, QString(), true, "old",
         [](CJsonInterface &s, const QString &e, bool f) { return s.setString(kTamsel, "Mode", "x", e, f); }},
        {"bool, synced, empty etag", false, true, "", true, "old",
         [](CJsonInterface &s, const QString &e, bool f) { return s.setBool(kTamsel, "IsSelfUpdate", true, e, f); }},
        {"integer, not synced, new etag", false, false, "new", false, "new",
         [](CJsonInterface &s, const QString &e, bool f) { return s.setInteger(kTamsel, "UlvaanDramloPID", 7, e, f); }},
        {"number, synced, new etag", false, true, "new", true, "new",
         [](CJsonInterface &s, const QString &e, bool f) { return s.setNumber(kTamsel, "Ratio", 2.5, e, f); }},
        {"child, not synced, empty etag", false, false, "", false, "old",
         [](CJsonInterface &s, const QString &e, bool f) {
             return s.setHIntent(kTamsel, "Extra", HSharedPtr(new CHIntent("Extra")), e, f);
         }},
        {"child list, synced, new etag", true, true, "new", true, "new",
         [](CJsonInterface &s, const QString &e, bool f) { return s.setHIntentList(kTamsel, "Items", {}, e, f); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CJsonInterface store;
        // The files outlive the store of the previous case, so both members are put back to known
        // values. The null etag and false keep these two calls from changing the bookkeeping
        // themselves.
        store.setString(kTamsel, "etag", "old", QString(), false);
        store.setBool(kTamsel, "isWriteSynced", c.storedSynced, QString(), false);
        EXPECT_EQ(c.set(store, c.etag, c.synced), 0);
        EXPECT_EQ(store.getBool(kTamsel, "isWriteSynced"), c.expectedSynced);
        EXPECT_EQ(store.getString(kTamsel, "etag"), c.expectedEtag);
    }

    // Entities that do not declare the bookkeeping members gain them only when they apply.
    CJsonInterface store;
    store.setString(kInventory, "NodeStatus", "ok", QString(), false);
    EXPECT_FALSE(store.hasKey(kInventory, "isWriteSynced"));
    EXPECT_FALSE(store.hasKey(kInventory, "etag"));
    store.setString(kInventory, "NodeStatus", "ok", "t1", true);
    EXPECT_TRUE(store.getBool(kInventory, "isWriteSynced"));
    EXPECT_EQ(store.getString(kInventory, "etag"), "t1");
}

TEST_F(JsonStore, MemberOfAnotherTypeKeepsItsValueAndTheFileIsRewritten)
{
    CJsonInterface store;
    store.initEntity(kTamsel);
    // Mode holds a string, so the integer is not stored, yet the call reports success. The new
    // etag shows that the file was written all the same.
    EXPECT_EQ(store.setInteger(kTamsel, "Mode", 3, "after", false), 0);
    EXPECT_EQ(storedString(kTamsel, "Mode"), "autostage");
    EXPECT_EQ(storedString(kTamsel, "etag"), "after");
}

TEST_F(JsonStore, GettersAndTheirSentinels)
{
    CJsonInterface store;
    // With no file, each getter gives the empty value of its type: 0, 0.0, false, an empty string
    // or list, or a null record.
    EXPECT_EQ(store.getString(kTamsel, "Mode"), "");
    EXPECT_EQ(store.getInteger(kTamsel, "PollingIntervalInMinutes"), 0);
    EXPECT_EQ(store.getNumber(kTamsel, "Ratio"), 0.0);
    EXPECT_FALSE(store.getBool(kTamsel, "isWriteSynced"));
    EXPECT_THAT(store.getStringList(kTamsel, "Capabilities"), IsEmpty());
    EXPECT_THAT(store.getHIntentList(kSettings, "InstallSet"), IsEmpty());
    EXPECT_TRUE(store.getHIntent(kSettings, "Schedule").isNull());
    EXPECT_FALSE(store.isEntityStored(kTamsel));
    EXPECT_FALSE(store.hasKey(kTamsel, "Mode"));
    EXPECT_FALSE(exists(kTamsel)) << "getters never initialise";

    store.initEntity(kTamsel);
    store.setNumber(kTamsel, "Ratio", 2.5, QString(), false);
    EXPECT_EQ(store.getInteger(kTamsel, "PollingIntervalInMinutes"), 5);
    // Once the entity is stored, a missing member has other sentinels: -3276890 for integers and
    // -65335.0 for numbers. A missing string still reads as empty, so hasKey() is needed to tell
    // the two apart.
    EXPECT_EQ(store.getInteger(kTamsel, "Missing"), -3276890);
    EXPECT_EQ(store.getNumber(kTamsel, "Ratio"), 2.5);
    // A stored integer can be read as a number.
    EXPECT_EQ(store.getNumber(kTamsel, "PollingIntervalInMinutes"), 5.0);
    EXPECT_EQ(store.getNumber(kTamsel, "Missing"), -65335.0);
    EXPECT_EQ(store.getString(kTamsel, "Missing"), "");
    EXPECT_EQ(store.getStringList(kTamsel, "Capabilities"), QStringList{"BundleRuntimeUpdate"});
    EXPECT_TRUE(store.isEntityStored(kTamsel));
    EXPECT_TRUE(store.hasKey(kTamsel, "Mode"));

    store.initEntity(kSettings);
    EXPECT_TRUE(store.hasKey(kSettings, "Schedule"));
    EXPECT_FALSE(store.hasKey(kSettings, "DateTime")) << "children are not searched";
}

TEST_F(JsonStore, SettingsChildrenAreReadAsFreshRecords)
{
    CJsonInterface store;
    store.initEntity(kSettings);
    const HSharedPtr reboot = store.getHIntent(kSettings, "RebootOptions");
    ASSERT_TRUE(reboot);
    bool ok = false;
    // The record is rebuilt on reading: it carries the member name as its class name, not
    // CTamselRebootOptions, and has the three fields without bookkeeping.
    EXPECT_EQ(reboot->getClassName(), "RebootOptions");
    EXPECT_EQ(reboot->getMemberNames().size(), 3);
    EXPECT_EQ(reboot->getString("Action", ok), "IfNeeded");
    EXPECT_EQ(reboot->getInt("DelaySeconds", ok), 60);
    EXPECT_EQ(reboot->getString("RebootMessage", ok), "Rebooting this server");

    // Changing the record changes nothing stored.
    reboot->setInt("DelaySeconds", 120);
    EXPECT_EQ(store.getHIntent(kSettings, "RebootOptions")->getInt("DelaySeconds", ok), 60);

    // InstallSet is a list; asked for as a single child it gives an empty record, not null.
    const HSharedPtr installSet = store.getHIntent(kSettings, "InstallSet");
    ASSERT_TRUE(installSet);
    EXPECT_THAT(installSet->getMemberNames(), IsEmpty());

    // Other entities hand out the stored child as it is.
    store.initEntity(kPelorn);
    EXPECT_EQ(store.getHIntent(kPelorn, "InstallState")->getString("State", ok), "Uninitialized");
    // A missing child is null here.
    EXPECT_TRUE(store.getHIntent(kPelorn, "Missing").isNull());
}

TEST_F(JsonStore, SettingsChildrenAreWrittenFieldByField)
{
    CJsonInterface store;
    bool ok = false;
    // Sets two of the five schedule fields, to show what happens to the rest.
    HSharedPtr partial(new CHIntent("Schedule"));
    partial->setString("DateTime", "2026-12-24T10:00:00Z");
    partial->setString("ScheduleStatus", "Waiting");
    EXPECT_EQ(store.setHIntent(kSettings, "Schedule", partial, QString(), false), 0);
    HSharedPtr schedule = storedChild(kSettings, "Schedule");
    EXPECT_EQ(schedule->getString("DateTime", ok), "2026-12-24T10:00:00Z");
    EXPECT_EQ(schedule->getString("ScheduleStatus", ok), "Waiting");
    // A field the given record lacks is written with the getter's sentinel, not left as it was:
    // the default Recurrence of 0 becomes -3276890. Callers that want to keep a value have to pass
    // it along.
    EXPECT_EQ(schedule->getInt("Recurrence", ok), -3276890);
    EXPECT_EQ(schedule->getString("ScheduleType", ok), "");
    EXPECT_EQ(schedule->getString("ScheduleOptions", ok), "");

    // Without the leading field nothing changes, but the file is still rewritten.
    HSharedPtr noDate(new CHIntent("Schedule"));
    // DateTime is the leading field of a schedule; without it the stored status stays "Waiting".
    noDate->setString("ScheduleStatus", "Missed");
    EXPECT_EQ(store.setHIntent(kSettings, "Schedule", noDate, "rewritten", false), 0);
    EXPECT_EQ(storedChild(kSettings, "Schedule")->getString("ScheduleStatus", ok), "Waiting");
    EXPECT_EQ(storedString(kSettings, "etag"), "rewritten");
    // An unknown child name adds nothing to the file, although the call returns 0.
    EXPECT_EQ(store.setHIntent(kSettings, "NotAChild", partial, QString(), false), 0);
    EXPECT_FALSE(store.hasKey(kSettings, "NotAChild"));

    // A missing stored child is created under its member name.
    writeRaw(kSettings, R"({"RequestStatus":"Idle"})");
    // Drops earlier records so that the count below covers just the next call.
    log().take();
    // The record's own name has no influence on where it is stored.
    HSharedPtr reboot(new CHIntent("whatever"));
    reboot->setString("Action", "Always");
    EXPECT_EQ(store.setHIntent(kSettings, "RebootOptions", reboot, QString(), false), 0);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "rebootPtr is null"), 1);
    const HSharedPtr created = storedChild(kSettings, "RebootOptions");
    EXPECT_EQ(created->getString("Action", ok), "Always");
    // The same sentinel rule applies to a child that has just been created.
    EXPECT_EQ(created->getInt("DelaySeconds", ok), -3276890);
}

TEST_F(JsonStore, OtherEntitiesReplaceChildrenWhole)
{
    CJsonInterface store;
    HSharedPtr schedule(new CHIntent("Given"));
    schedule->setString("ScheduleType", "Delayed");
    EXPECT_EQ(store.setHIntent(kPelorn, "InstallSchedule", schedule, QString(), false), 0);
    const HSharedPtr child = storedChild(kPelorn, "InstallSchedule");
    // The defaults of InstallSchedule, such as DateTime, are gone: unlike in the settings entity,
    // nothing is merged field by field.
    EXPECT_EQ(child->getMemberNames(), QStringList{"ScheduleType"});
}

TEST_F(JsonStore, ClearSystemInventoryDeletesTheFile)
{
    CJsonInterface store;
    store.initEntity(kInventory);
    ASSERT_TRUE(store.isEntityStored(kInventory));
    // Success is 1 here, whereas the setters return 0 for success.
    EXPECT_EQ(store.clearSystemInventory(), 1);
    EXPECT_FALSE(exists(kInventory));
    EXPECT_FALSE(store.isEntityStored(kInventory));
    // Clearing also makes the store forget the entity, so it is created again without a
    // resetEntity() call, which a file removed from outside does need.
    store.initEntity(kInventory);
    EXPECT_TRUE(store.isEntityStored(kInventory));
}

TEST_F(JsonStore, DamagedFileIsKeptAsideBeforeDefaultsReplaceIt)
{
    writeRaw(kTamsel, R"({"Mode":"ondemand",)");
    CJsonInterface store;
    EXPECT_EQ(store.setString(kTamsel, "ServiceState", "Enabled", QString(), false), 0);
    // Nothing is salvaged from the damaged file: Mode is back at its default, although "ondemand"
    // could still be read in the text.
    EXPECT_EQ(storedString(kTamsel, "Mode"), "autostage");
    EXPECT_EQ(storedString(kTamsel, "ServiceState"), "Enabled");
    QFile aside(path(kTamsel) + ".bad");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The copy must match the damaged content byte for byte.
    EXPECT_EQ(aside.readAll(), R"({"Mode":"ondemand",)");
    const QStringList logged = log().take();
    // The record has to be an error that names the kept file; its wording is left open.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const QString &record) {
        return record.startsWith("ERROR ") && record.contains("CTamselData.json.bad");
    })) << logged.join('\n').toStdString();
}
