/*
 * Copies whole records into and out of the JSON store and checks which members arrive, which stay
 * as stored and which calls are refused. The helpers build in-memory records, the set calls write
 * them to an entity on disk, and the getters or the raw stored entity show the outcome. The etag
 * argument and the stored isWriteSynced flag together decide whether a root record is accepted.
 * Log records are part of the expected result, so several tests empty the log with take() just
 * before the call whose messages they count.
 */
#include "jsoninterface.h"
#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "kestrinsysteminventoryns.h"
#include "operatingsystemsettingsns.h"
#include "storetestsupport.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {


// Builds a root record that passes validation and whose values can be told from the stored
// defaults: Mode is "ondemand" here, while an untouched store reads "autostage". Capabilities and
// NotCopied are there to show what the copy does not take over from the record.
CKestrinNS rootRecord()
{
    CKestrinNS root;
    root.setInt("PollingIntervalInMinutes", 30);
    root.setString("StagingDirectory", "/vmfs/volumes/stage");
    root.setString("Mode", "ondemand");
    root.setString("OperationRequestor", "OS Administrator");
    root.setString("ServiceState", "Enabled");
    root.setStringList("Capabilities", {"Other"});
    root.setString("NotCopied", "x");
    return root;
}

// Turns a map into a child record, choosing the setter by the variant's type so that 120 stays an
// integer and true stays a boolean. Anything else goes through toString(), so a double given here
// would be stored as text.
HSharedPtr child(const QString &name, const QVariantMap &values)
{
    HSharedPtr record(new CHIntent(name));
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.value().type() == QVariant::Bool)
            record->setBool(it.key(), it.value().toBool());
        else if (it.value().type() == QVariant::Int)
            record->setInt(it.key(), it.value().toInt());
        else
            record->setString(it.key(), it.value().toString());
    }
    return record;
}

// Builds a settings record that the store accepts. It leaves out StageRetryDelay, InstallSet,
// Schedule and InstallationOptions, and the tests rely on these gaps to see how members the record
// lacks are treated; adding one here changes their expectations.
CKestrinSettingsNS settingsRecord()
{
    CKestrinSettingsNS settings;
    settings.setString("UriBaseline", "http://host/bundle.iso");
    settings.setString("AdditionalBaseline", "None");
    settings.setString("RequestStatus", "Pending");
    settings.setString("OperationMode", "Offline");
    settings.setHIntent("RebootOptions",
                        child("RebootOptions", {{"Action", "Always"}, {"DelaySeconds", 120}, {"RebootMessage", "bye"}}),
                        false);
    settings.setBool("RebootAllowed", true);
    settings.setBool("IgnoreWarnings", true);
    settings.setStringList("AdditionalMessageIDs", {"ignored"});
    settings.setInt("StageRetryCount", 4);
    return settings;
}

} // namespace

class StoreCopies : public StoreTest
{
};

// A null etag marks a local change and any other etag a copy of a controller page. While the
// stored flag is false, a page copy is refused with 127 whatever its tag or validity, but a local
// change goes through and raises the flag. An accepted copy replaces the stored tag only if its
// own is not empty: "new" replaces "old", "" leaves it.
TEST_F(StoreCopies, EtagRuleAgainstTheSyncedFlag)
{
    // A default-constructed QString is null, whereas "" is empty but not null. The two compare
    // equal with ==, yet the first table row and the second differ only in this and give 0 and
    // 127.
    const QString null;
    const struct
    {
        const char *name;
        bool storedSynced;
        QString etag;
        bool valid;
        int result;
        bool expectedSynced;
        QString expectedEtag;
    } cases[] = {
        {"local change while unsynced", false, null, true, 0, true, "old"},
        {"page copy while unsynced, empty tag", false, "", true, 127, false, "old"},
        {"page copy while unsynced, same tag", false, "old", true, 127, false, "old"},
        {"invalid page copy while unsynced", false, "new", false, 127, false, "old"},
        {"page copy while synced, empty tag", true, "", true, 0, true, "old"},
        {"page copy while synced, new tag", true, "new", true, 0, true, "new"},
        {"invalid local change", true, null, false, 1, true, "old"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must start from the default entity. The first case stores Mode "ondemand",
        // which would otherwise still be there when the second, refused case expects "autostage".
        QDir(kDir).removeRecursively();
        CJsonInterface store;
        store.setString(kTamsel, "etag", "old", null, false);
        store.setBool(kTamsel, "isWriteSynced", c.storedSynced, null, false);
        CKestrinNS record = rootRecord();
        // An interval of 0 fails validation. With the flag false and a page tag the result is
        // still 127 and not 1, so the sync rule is decided ahead of validity.
        if (!c.valid)
            record.setInt("PollingIntervalInMinutes", 0);
        // Drops whatever the seeding logged, so that the counts below belong to the one copy.
        log().take();

        EXPECT_EQ(store.setTamselData(record, c.etag), c.result);
        // Mode shows whether anything was copied: a refusal of either kind leaves the default in
        // place.
        EXPECT_EQ(store.getString(kTamsel, "Mode"), c.result == 0 ? "ondemand" : "autostage");
        EXPECT_EQ(store.getBool(kTamsel, "isWriteSynced"), c.expectedSynced);
        EXPECT_EQ(store.getString(kTamsel, "etag"), c.expectedEtag);
        const QStringList logged = log().take();
        EXPECT_EQ(LogRecords::count(logged, "ERROR",
                                    "The ETAG and isWriteSynced flags are not matching, invalidate the current write "
                                    "operation and wait for sync"),
                  c.result == 127 ? 1 : 0);
        EXPECT_EQ(LogRecords::count(logged, "ERROR", "Setting data to Tamsel failed as data is not valid"),
                  c.result == 1 ? 1 : 0);
    }
}

// The copy works from a fixed set of keys, not from the members the record happens to have. Keys
// outside the set are dropped, and keys of the set that the record lacks are still written.
TEST_F(StoreCopies, RootRecordKeys)
{
    CJsonInterface store;
    CKestrinNS record = rootRecord();
    EXPECT_EQ(store.setTamselData(record, QString()), 0);
    EXPECT_EQ(store.getInteger(kTamsel, "PollingIntervalInMinutes"), 30);
    EXPECT_EQ(store.getString(kTamsel, "ServiceState"), "Enabled");
    // The record says "Other", but the store gets its own fixed list.
    EXPECT_EQ(store.getStringList(kTamsel, "Capabilities"), QStringList{"BundleRuntimeUpdate"});
    EXPECT_FALSE(store.hasKey(kTamsel, "NotCopied"));
    // Keys the record lacks are written with the missing-member values.
    EXPECT_EQ(store.getInteger(kTamsel, "UlvaanDramloPID"), -3276890);
    EXPECT_EQ(store.getString(kTamsel, "ID"), "");
    EXPECT_FALSE(store.getBool(kTamsel, "IsStagingPathValid"));
}

// Goes through the settings copy three times: into an initialised entity, into a bare one that
// lacks the child records, and with a record that is refused.
TEST_F(StoreCopies, SettingsRecordKeysAndChildren)
{
    CJsonInterface store;
    // An empty JSON array reads back as a string list; the record's list replaces it.
    store.initEntity(kSettings);
    // Makes sure the awkward starting point really exists; without a string list in place, the
    // replacement by a record list would prove nothing.
    ASSERT_EQ(stored(kSettings)->getMemberType("InstallSet"), QMetaType::QStringList);
    CKestrinSettingsNS record = settingsRecord();
    record.setHIntentList("InstallSet", {child("InstallSet", {{"name", "nic"}})}, false);

    EXPECT_EQ(store.setTamselSettingsData(record, "e1"), 0);
    EXPECT_EQ(store.getString(kSettings, "RequestStatus"), "Pending");
    EXPECT_EQ(store.getInteger(kSettings, "StageRetryCount"), 4);
    EXPECT_EQ(store.getInteger(kSettings, "StageRetryDelay"), -3276890);
    EXPECT_TRUE(store.getBool(kSettings, "IgnoreWarnings"));
    // Only the member's type is checked here, not its content.
    EXPECT_EQ(stored(kSettings)->getMemberType("AdditionalMessageIDs"), QMetaType::QStringList);
    // Reading the member as a record list works only if the copy changed its type along with its
    // value.
    const HIntentList installSet = store.getHIntentList(kSettings, "InstallSet");
    ASSERT_EQ(installSet.size(), 1);
    bool ok = false;
    EXPECT_EQ(installSet.first()->getString("name", ok), "nic");
    EXPECT_EQ(store.getString(kSettings, "etag"), "e1");

    const HSharedPtr reboot = storedChild(kSettings, "RebootOptions");
    EXPECT_EQ(reboot->getString("Action", ok), "Always");
    EXPECT_EQ(reboot->getInt("DelaySeconds", ok), 120);
    // A child the record lacks stays as stored.
    EXPECT_EQ(storedChild(kSettings, "Schedule")->getInt("Recurrence", ok), 0);
    EXPECT_FALSE(storedChild(kSettings, "InstallationOptions")->getBool("Downgrade", ok));

    // A child the entity lacks is created under its member name.
    writeRaw(kSettings, R"({"isWriteSynced":true,"Keep":"me"})");
    log().take();
    EXPECT_EQ(store.setTamselSettingsData(record, QString()), 0);
    // The message counts once, for the RebootOptions child that the raw entity does not have; the
    // next line shows that the child was created all the same.
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "rebootPtr is null"), 1);
    EXPECT_EQ(storedChild(kSettings, "RebootOptions")->getString("RebootMessage", ok), "bye");
    // The copy merges into the stored entity, so a member it does not know survives.
    EXPECT_EQ(store.getString(kSettings, "Keep"), "me");

    CKestrinSettingsNS invalid = settingsRecord();
    // This is the only difference from the record accepted above, so the mode alone causes the
    // refusal.
    invalid.setString("OperationMode", "Hybrid");
    log().take();
    EXPECT_EQ(store.setTamselSettingsData(invalid, QString()), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Setting data to Tamsel settings failed as data is not valid"),
              1);
}

// A record with only ApplianceUri is refused and leaves no trace in the store. The same object
// passes once BaselineUri and InstallState are added.
TEST_F(StoreCopies, ManagerRecord)
{
    CJsonInterface store;
    COperatingSystemSettingsNS record;
    record.setString("ApplianceUri", "https://appliance");
    EXPECT_EQ(store.setPelornData(record, QString()), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Setting data to Pelorn failed as data is not valid"), 1);
    EXPECT_FALSE(store.hasKey(kPelorn, "ApplianceUri"));

    record.setString("BaselineUri", "http://host/b.iso");
    record.setHIntent("InstallState", child("InstallState", {{"State", "Pending"}}), false);
    EXPECT_EQ(store.setPelornData(record, "p1"), 0);
    EXPECT_EQ(store.getString(kPelorn, "ApplianceUri"), "https://appliance");
    EXPECT_EQ(store.getString(kPelorn, "BaselineUri"), "http://host/b.iso");
    // Comparing the full list of names shows that the stored child has State and nothing else.
    EXPECT_EQ(store.getHIntent(kPelorn, "InstallState")->getMemberNames(), QStringList{"State"});
    bool ok = false;
    EXPECT_EQ(store.getHIntent(kPelorn, "InstallSchedule")->getString("ScheduleType", ok), "");
}

// A getter that finds no entity logs an error and leaves its target alone. Once the entity exists,
// the target is replaced as a whole and not merged.
TEST_F(StoreCopies, CopiesOutOfTheStore)
{
    CJsonInterface store;
    CKestrinNS root;
    root.setString("Untouched", "yes");
    store.getKestrinNS(root);
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Could not get the Kestrin values from DB"), 1);
    EXPECT_EQ(root.getMemberNames(), QStringList{"Untouched"});

    CKestrinSettingsNS settings;
    store.getKestrinSettingsNS(settings);
    COperatingSystemSettingsNS pelorn;
    store.getOperatingSystemSettingsNS(pelorn);
    const QStringList logged = log().take();
    EXPECT_EQ(LogRecords::count(logged, "ERROR", "Could not get the Kestrin Settings values from DB"), 1);
    EXPECT_EQ(LogRecords::count(logged, "ERROR", "Could not get the Pelorn NS values from DB"), 1);

    // Writing a single member is enough to bring the entity into being with its defaults, which is
    // why the copy below has 18 members and validates.
    store.setString(kTamsel, "etag", "t9", QString(), false);
    store.getKestrinNS(root);
    bool ok = false;
    // The member set before the call is gone, which a merge would have kept.
    EXPECT_FALSE(root.hasMember("Untouched"));
    EXPECT_EQ(root.getMemberNames().size(), 18);
    EXPECT_EQ(root.getString("etag", ok), "t9");
    EXPECT_EQ(root.getStringList("Capabilities", ok), QStringList{"BundleRuntimeUpdate"});
    EXPECT_TRUE(root.validate());
}

// Reading the inventory from an empty store succeeds with defaults, unlike the getters that log an
// error when their entity is absent.
TEST_F(StoreCopies, SystemInventoryRoundTrip)
{
    CJsonInterface store;
    CKestrinSystemInventoryNS fresh;
    EXPECT_EQ(store.getSystemInventory(fresh), 0);
    bool ok = false;
    EXPECT_THAT(fresh.getHIntentList("ComponentInventory", ok), IsEmpty());
    // The flag tells an existing empty list from a missing member, as both come back as an empty
    // list.
    EXPECT_TRUE(ok);
    EXPECT_THAT(fresh.getHIntentList("FailedDependencyComponents", ok), IsEmpty());
    EXPECT_FALSE(fresh.getBool("IsInstallerSuccess", ok));
    EXPECT_EQ(fresh.getString("NodeStatus", ok), "");
    EXPECT_EQ(fresh.getInt("ComponentCount", ok), 0);
    EXPECT_EQ(fresh.getString("@odata.id", ok), "/redfish/v1/Systems/1/ulvaantamsel/systeminventory/");

    CKestrinSystemInventoryNS inventory;
    inventory.setHIntentList("ComponentInventory",
                             {child("ComponentInventory", {{"ComponentName", "nic"}}),
                              child("ComponentInventory", {{"ComponentName", "bios"}})},
                             false);
    inventory.setBool("IsInstallerSuccess", true);
    inventory.setString("NodeStatus", "Done");
    inventory.setInt("ComponentCount", 2);
    inventory.enableActiveRecord();
    EXPECT_EQ(store.setSystemInventory(inventory), 0);
    // The bookkeeping member h_id must not reach the file, although enableActiveRecord() was
    // called on the record.
    EXPECT_FALSE(stored(kInventory)->hasMember("h_id"));
    EXPECT_FALSE(stored(kInventory)->hasMember("RebootRequiredAfterDeploy")) << "the file holds the record only";

    CKestrinSystemInventoryNS back;
    EXPECT_EQ(store.getSystemInventory(back), 0);
    const HIntentList components = back.getHIntentList("ComponentInventory", ok);
    ASSERT_EQ(components.size(), 2);
    EXPECT_EQ(components[1]->getString("ComponentName", ok), "bios");
    EXPECT_TRUE(back.getBool("IsInstallerSuccess", ok));
    EXPECT_EQ(back.getString("NodeStatus", ok), "Done");
    EXPECT_EQ(back.getInt("ComponentCount", ok), 2);
    // The written record never had this count, so it reads back as the missing-member value and
    // not as the 0 of a fresh inventory.
    EXPECT_EQ(back.getInt("FirmwareComponentCount", ok), -3276890);

    // A record without ComponentInventory can be written, but the read that follows fails with 1
    // and leaves its target as it was.
    CKestrinSystemInventoryNS withoutComponents;
    withoutComponents.setString("NodeStatus", "Empty");
    EXPECT_EQ(store.setSystemInventory(withoutComponents), 0);
    CKestrinSystemInventoryNS untouched;
    untouched.setString("NodeStatus", "before");
    EXPECT_EQ(store.getSystemInventory(untouched), 1);
    EXPECT_EQ(untouched.getString("NodeStatus", ok), "before");
}

// A reset returns the request members to their idle values, "None" for UriBaseline and empty text
// for the version, and keeps the sync state.
TEST_F(StoreCopies, ResetRequestLeavesAnEmptyMessageList)
{
    CJsonInterface store;
    // The fourth argument is the etag to store with the value; the null strings in the calls below
    // leave "keep" in place.
    store.setString(kSettings, "RequestStatus", "InstallFailed", "keep", false);
    store.setString(kSettings, "MessageID", "Err1", QString(), false);
    store.setString(kSettings, "UriBaseline", "http://host/b.iso", QString(), false);
    store.setString(kSettings, "UriBaselineVersion", "1.2", QString(), false);
    store.setBool(kSettings, "isWriteSynced", false, QString(), false);
    store.setAdditionalMessageIds("A;B", ';');
    ASSERT_EQ(store.getStringList(kSettings, "AdditionalMessageIDs"), QStringList({"A", "B"}));

    EXPECT_EQ(store.resetRequest(), 0);
    EXPECT_EQ(store.getString(kSettings, "RequestStatus"), "Idle");
    EXPECT_EQ(store.getString(kSettings, "MessageID"), "");
    EXPECT_EQ(store.getString(kSettings, "UriBaseline"), "None");
    EXPECT_EQ(store.getString(kSettings, "UriBaselineVersion"), "");
    EXPECT_THAT(store.getStringList(kSettings, "AdditionalMessageIDs"), IsEmpty());
    // The emptied list must read as empty through both the string list and the record list getter.
    EXPECT_THAT(store.getHIntentList(kSettings, "AdditionalMessageIDs"), IsEmpty());
    EXPECT_EQ(store.getString(kSettings, "etag"), "keep");
    // Unlike a copy with a null etag, the reset does not raise the flag.
    EXPECT_FALSE(store.getBool(kSettings, "isWriteSynced"));
}

TEST_F(StoreCopies, EntityGoneAfterInitialisationIsNotTouched)
{
    CJsonInterface store;
    store.initEntity(kTamsel);
    // The file disappears behind the store's back. The copy has to fail with 1 and must not bring
    // back an entity made of the record alone.
    QFile::remove(path(kTamsel));
    log().take();
    EXPECT_EQ(store.setTamselData(rootRecord(), "e1"), 1);
    EXPECT_FALSE(exists(kTamsel));
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Could not read CTamselData from the store; nothing copied"), 1);
}
