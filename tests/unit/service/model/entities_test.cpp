/*
 * Pins the default members of the service's data records and the text conversions of
 * COstrelInstallSetComponent. allDefaults() is the shared table: tests build each class from it,
 * flatten the object to a name-to-value map with valuesOf() and compare that map with the table
 * row. The rows leave out the five bookkeeping members, which withBookkeeping() adds for freshly
 * built records; the JSON round trip is compared with the bare row. A member added to one of these
 * classes therefore needs a new table entry, and a new count wherever that class is a child.
 */
#include "componentinventory.h"
#include "faileddependencycomponents.h"
#include "hintentjson.h"
#include "ostrelinstallsetcomponent.h"
#include "pelorndata.h"
#include "pelorninstallschedule.h"
#include "pelorninstallstate.h"
#include "systeminventory.h"
#include "tamseldata.h"
#include "tamselinstallationoptions.h"
#include "tamseloptionalcomponents.h"
#include "tamselostreldetails.h"
#include "tamselrebootoptions.h"
#include "tamselschedule.h"
#include "tamselsettingsdata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QVariantMap>

using ::testing::UnorderedElementsAreArray;

namespace {

// Scalar and string-list members by name; child records as their member count.
QVariantMap valuesOf(const CHIntent &object)
{
    // Children are reduced to text with a count, so the map holds plain values that compare by
    // content and not by pointer. A child's count includes its own bookkeeping members.
    QVariantMap values;
    for (const QString &name : object.getMemberNames()) {
        // The names come from the same object, so the lookup result is used without a null check.
        const QVariant *value = object.findMember(name);
        if (value->userType() == CHIntent::s_hSharedPtrType)
            values[name] = QString("child of %1").arg(value->value<HSharedPtr>()->getMemberNames().size());
        else if (value->userType() == CHIntent::s_hIntentListType)
            values[name] = QString("list of %1").arg(value->value<HIntentList>().size());
        else
            values[name] = *value;
    }
    return values;
}

QVariantMap withBookkeeping(QVariantMap values)
{
    // The cast matters: a plain -1 would be stored as an int and fail the type comparison in
    // expectValues(). The map was passed by value, so the table row stays as it was.
    values["h_id"] = qlonglong(-1);
    values["attachable_id"] = qlonglong(-1);
    for (const char *name : {"attachable_type", "created_at", "update_at"})
        values[name] = QString();
    return values;
}

void expectValues(const CHIntent &object, const QVariantMap &expected)
{
    const QVariantMap actual = valuesOf(object);
    // Comparing the names first makes a missing or an extra member show up by name; the loop below
    // walks just the expected ones and would not notice an extra.
    EXPECT_THAT(actual.keys(), UnorderedElementsAreArray(expected.keys()));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // For a missing name this gives an invalid QVariant, so the checks below fail without a
        // crash.
        const QVariant value = actual.value(it.key());
        // QVariant equality converts between number types, so an int 5 equals a qlonglong 5. The
        // stored type needs its own check.
        EXPECT_EQ(value.userType(), it.value().userType());
        EXPECT_EQ(value, it.value());
    }
}

// A bare 0 in the table would make an int QVariant, while the records hold their integers as
// qlonglong.
const qlonglong kZero = 0;

// One table row: the name the object must report, a way to build it and its expected default
// members.
struct ClassDefaults
{
    QString className;
    // Returns a new object that the caller has to own; the tests wrap it in a QScopedPointer or an
    // HSharedPtr.
    std::function<CHIntent *()> build;
    // Holds the class's own members without the bookkeeping ones, because the JSON test needs them
    // that way.
    QVariantMap members;
};

// The order of the rows matters at the end: JsonFormLeavesBookkeepingOut takes last() to be
// CTamselOstrelDetails.
const QVector<ClassDefaults> &allDefaults()
{
    // Built on the first call and kept, so the returned reference stays valid. The child counts
    // are own members plus five: InstallationOptions has 4 of its own and reads "child of 9",
    // Schedule has 5 and reads "child of 10".
    static const QVector<ClassDefaults> classes = {
        {"CTamselData",
         [] { return new CTamselData; },
         {{"ServiceState", "Disabled"},
          {"ServiceVersion", "4.2.0."},
          {"Mode", "autostage"},
          {"PollingIntervalInMinutes", qlonglong(5)},
          {"OperationRequestor", "OS Administrator"},
          {"StagingDirectory", "/opt/tamsel/tmp/stagingdirectory"},
          {"IsSelfUpdate", false},
          {"UlvaanDramloPID", kZero},
          {"LastBootUptime", "None"},
          {"LastOperationTime", "None"},
          {"Verify", "autoVerify"},
          {"SelfUpdateStatus", "None"},
          {"TamselCompName", ""},
          {"ID", "UlvaanTamsel"},
          {"etag", ""},
          {"isWriteSynced", true},
          {"Capabilities", QStringList{"BundleRuntimeUpdate"}},
          {"IsStagingPathValid", true}}},
        {"CTamselSettingsData",
         [] { return new CTamselSettingsData; },
         {{"AdditionalBaseline", "None"},
          {"IgnoreWarnings", false},
          {"InstallationOptions", "child of 9"},
          {"MessageID", "None"},
          {"InstallOrStageOccurredViaMode", "None"},
          {"OptionalComponents", "child of 8"},
          {"RebootOptions", "child of 8"},
          {"RebootAllowed", false},
          {"RequestStatus", "Idle"},
          {"SaveLogs", true},
          {"TpmByPassFlag", true},
          {"Schedule", "child of 10"},
          {"OperationMode", "Online"},
          {"UriBaseline", "None"},
          {"StageRetryCount", qlonglong(2)},
          {"StageRetryDelay", qlonglong(600)},
          {"UriBaselineVersion", ""},
          {"InstallSet", "list of 0"},
          {"AdditionalMessageIDs", "list of 0"},
          {"DirectDeploy", false},
          {"EnableOstrelQueuedUpdates", true},
          {"WaitTimeInSeconds", kZero},
          {"UpdateSubOperationAllowed", "Ignore"},
          {"etag", ""},
          {"isWriteSynced", true}}},
        {"CPelornData",
         [] { return new CPelornData; },
         {{"BaselineUri", ""},
          {"EnableOstrelQueuedUpdates", false},
          {"InstallState", "child of 10"},
          {"InstallSchedule", "child of 9"},
          {"InstallType", ""},
          {"etag", ""},
          {"isWriteSynced", true}}},
        {"CSystemInventory",
         [] { return new CSystemInventory; },
         {{"FailedDependencyComponents", "child of 11"},
          {"ComponentInventory", "child of 13"},
          {"IsInstallerSuccess", false},
          {"hasFailedDependency", false},
          {"HasOmittedComponents", false},
          {"NodeStatus", ""},
          {"RebootRequiredAfterDeploy", false},
          {"ComponentCount", kZero},
          {"SoftwareAndDriverComponentCount", kZero},
          {"FirmwareComponentCount", kZero}}},
        {"CTamselInstallationOptions",
         [] { return new CTamselInstallationOptions; },
         {{"Downgrade", false}, {"FirmwareOnly", false}, {"Rewrite", false}, {"SoftwareOnly", false}}},
        {"CTamselOptionalComponents",
         [] { return new CTamselOptionalComponents; },
         {{"ZULVE", false}, {"SNMP", false}, {"WBEM", false}}},
        {"CTamselRebootOptions",
         [] { return new CTamselRebootOptions; },
         {{"Action", "IfNeeded"}, {"DelaySeconds", qlonglong(60)}, {"RebootMessage", "Rebooting this server"}}},
        {"CTamselSchedule",
         [] { return new CTamselSchedule; },
         {{"DateTime", ""},
          {"Recurrence", kZero},
          {"ScheduleType", ""},
          {"ScheduleStatus", ""},
          {"ScheduleOptions", ""}}},
        {"CPelornInstallState",
         [] { return new CPelornInstallState; },
         {{"AdditionalMessageIDs", "list of 0"},
          {"InstallOrStageOccurredViaMode", ""},
          {"InstalledStateTimestamp", ""},
          {"MessageID", ""},
          {"State", "Uninitialized"}}},
        {"CPelornInstallSchedule",
         [] { return new CPelornInstallSchedule; },
         {{"DateTime", ""}, {"ScheduleOptions", ""}, {"ScheduleType", ""}, {"ScheduledDelayedDateTime", ""}}},
        {"CFailedDependencyComponents",
         [] { return new CFailedDependencyComponents; },
         {{"ComponentFile", ""},
          {"ComponentName", ""},
          {"ComponentType", ""},
          {"VersionInBaseline", ""},
          {"InstalledVersion", ""},
          {"ReasonForFailedDependency", ""}}},
        {"CComponentInventory",
         [] { return new CComponentInventory; },
         {{"ComponentFile", ""},
          {"ComponentName", ""},
          {"ComponentType", ""},
          {"VersionInBaseline", ""},
          {"InstalledVersion", ""},
          {"PreviousInstalledVersion", ""},
          {"RebootRequired", ""},
          {"DeploymentResult", ""}}},
        {"CTamselOstrelDetails",
         [] { return new CTamselOstrelDetails; },
         {{"ostrelname", "localostrel"},
          {"passphrase", ""},
          {"username", ""},
          {"password", ""},
          {"certificatepath", ""},
          {"privatekeypath", ""},
          {"privatekeypassword", ""},
          {"providertype", kZero},
          {"tamselversionDB", "4.2.0."},
          {"isread", false}}},
    };
    return classes;
}

} // namespace

// Each class is built directly with its constructor here; Registry repeats the comparison for
// objects created by name.
TEST(Entities, DefaultsOfEveryClass)
{
    for (const ClassDefaults &entity : allDefaults()) {
        SCOPED_TRACE(entity.className.toStdString());
        const QScopedPointer<CHIntent> object(entity.build());
        EXPECT_EQ(object->getClassName(), entity.className);
        // Being an active record goes together with the bookkeeping members:
        // COstrelInstallSetComponent reports false and has none of them.
        EXPECT_TRUE(object->isActiveRecord());
        expectValues(*object, withBookkeeping(entity.members));
    }
}

TEST(Entities, JsonFormLeavesBookkeepingOut)
{
    for (const ClassDefaults &entity : allDefaults()) {
        SCOPED_TRACE(entity.className.toStdString());
        // The temporary HSharedPtr owns the built object and frees it at the end of the statement;
        // back is a separate record parsed from the text.
        const HSharedPtr back = getHIntentFromJSON(getJSONFromHIntent(HSharedPtr(entity.build())));
        // Fatal, since a null result would be dereferenced on the next line.
        ASSERT_TRUE(back);
        // Just the names are compared across the table; values are checked below for one class.
        EXPECT_THAT(back->getMemberNames(), UnorderedElementsAreArray(entity.members.keys()));
    }
    // This class has no children or lists, so its values can be compared in full after the round
    // trip. That includes the types: providertype must come back as qlonglong and isread as bool.
    const HSharedPtr details = getHIntentFromJSON(getJSONFromHIntent(HSharedPtr(new CTamselOstrelDetails)));
    expectValues(*details, allDefaults().last().members);
}

TEST(Entities, ChildRecordsCarryTheirOwnDefaults)
{
    const CTamselSettingsData settings;
    bool ok = false;
    // The parent's row shows a mere "child of 8" for this member, so the content of the child is
    // checked here.
    expectValues(
        *settings.getHIntent("RebootOptions", ok),
        withBookkeeping(
            {{"Action", "IfNeeded"}, {"DelaySeconds", qlonglong(60)}, {"RebootMessage", "Rebooting this server"}}));
    const HSharedPtr schedule = settings.getHIntent("Schedule", ok);
    EXPECT_EQ(schedule->getClassName(), "CTamselSchedule");
    // The child points back at the very object that holds it, not at a copy.
    EXPECT_EQ(schedule->getParent(), &settings);
    // An empty list still has to carry the list type.
    EXPECT_EQ(settings.getMemberType("InstallSet"), CHIntent::s_hIntentListType);
    EXPECT_EQ(settings.getMemberType("AdditionalMessageIDs"), CHIntent::s_hIntentListType);

    const CSystemInventory inventory;
    EXPECT_EQ(inventory.getMemberType("FailedDependencyComponents"), CHIntent::s_hSharedPtrType);
    EXPECT_EQ(inventory.getHIntent("ComponentInventory", ok)->getClassName(), "CComponentInventory");

    const CPelornData pelorn;
    bool stateOk = false;
    EXPECT_EQ(pelorn.getHIntent("InstallState", ok)->getString("State", stateOk), "Uninitialized");
}

TEST(Entities, CloneIsDeep)
{
    const CTamselSettingsData source;
    const QScopedPointer<CHIntent> copy(source.clone());
    // clone() is called for its base pointer, so the cast shows that the copy keeps its concrete
    // class.
    ASSERT_NE(dynamic_cast<CTamselSettingsData *>(copy.data()), nullptr);
    EXPECT_EQ(valuesOf(*copy), valuesOf(source));

    bool ok = false;
    // valuesOf() sees a child as a count and would miss a shared one. Writing 900 through the copy
    // and still reading 60 from the source proves that the child was copied too.
    copy->getHIntent("RebootOptions", ok)->setInt("DelaySeconds", 900);
    EXPECT_EQ(source.getHIntent("RebootOptions", ok)->getInt("DelaySeconds", ok), 60);

    const CTamselOstrelDetails details;
    // Takes the copy constructor, the other way to duplicate a record besides clone().
    const CTamselOstrelDetails detailsCopy(details);
    // 10 members of its own plus the 5 bookkeeping ones.
    EXPECT_EQ(detailsCopy.getMemberNames().size(), 15);
    EXPECT_EQ(valuesOf(detailsCopy), valuesOf(details));
}

TEST(Entities, Registry)
{
    for (const ClassDefaults &entity : allDefaults()) {
        SCOPED_TRACE(entity.className.toStdString());
        // The three option classes are the unregistered ones. The prefixes are long enough to
        // leave CTamselSchedule, CTamselSettingsData and the other CTamsel classes registered.
        const bool registered = !entity.className.startsWith("CTamselInstallation")
                                && !entity.className.startsWith("CTamselOptional")
                                && !entity.className.startsWith("CTamselReboot");
        EXPECT_EQ(CHIntent::isClassRegistered(entity.className), registered);
        // With true, an unregistered name still yields a record: it reports the requested class
        // name but has no members. With false, as checked after the loop, the result is null.
        const QScopedPointer<CHIntent> byName(CHIntent::createInstance(entity.className, true));
        ASSERT_TRUE(byName);
        EXPECT_EQ(byName->getClassName(), entity.className);
        if (registered)
            expectValues(*byName, withBookkeeping(entity.members));
        else
            EXPECT_TRUE(byName->getMemberNames().isEmpty());
    }
    EXPECT_EQ(CHIntent::createInstance("CTamselRebootOptions", false), nullptr);

    // A registered class is created even with false as the second argument.
    const QScopedPointer<CHIntent> component(CHIntent::createInstance("COstrelInstallSetComponent", false));
    ASSERT_TRUE(component);
    EXPECT_EQ(valuesOf(*component), valuesOf(COstrelInstallSetComponent()));
}

TEST(InstallSetComponent, DefaultsWithoutBookkeeping)
{
    const COstrelInstallSetComponent component;
    // Not an active record, so the expected map is used without withBookkeeping().
    EXPECT_FALSE(component.isActiveRecord());
    expectValues(component, {{"id", ""},
                             {"name", ""},
                             {"filename", ""},
                             {"sequence_name", ""},
                             {"waittime", kZero},
                             {"action", kZero},
                             {"version", ""},
                             {"installed_version", ""},
                             {"locked", false},
                             {"type", ""},
                             {"criticality", kZero},
                             {"updatableby", QStringList()},
                             {"size", kZero},
                             {"activates", kZero},
                             {"deviceGUID", ""},
                             {"targetGUIDs", QStringList()},
                             {"uri", ""}});
}

// Checks both directions, text to number and number to text, including values outside the known
// range.
TEST(InstallSetComponent, Converters)
{
    // Each text goes through both converters, so a word of one scale must give 0 on the other:
    // "CRITICAL" is criticality 3 but activation 0.
    const struct
    {
        const char *text;
        int activation;
        int criticality;
    } fromText[] = {
        {"afterreboot", 2, 0},         {"IMMEDIATELY", 1, 0}, {"AfterDeviceReset", 3, 0},
        {"afterhardpowercycle", 4, 0}, {"CRITICAL", 0, 3},    {"optional", 0, 1},
        {"Recommended", 0, 2},         {"unknown", 0, 0},     {"", 0, 0},
        {"AfterRebootNow", 0, 0},      {" Critical", 0, 0},
    };
    // Case is ignored, but the whole text has to match: "IMMEDIATELY" gives 1, while
    // "AfterRebootNow" and " Critical" with its leading blank give 0.
    for (const auto &c : fromText) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(COstrelInstallSetComponent::activationFromString(c.text), c.activation);
        EXPECT_EQ(COstrelInstallSetComponent::criticalityFromString(c.text), c.criticality);
    }

    // The position in the list is the number under test, so 2 must give "AfterReboot". The last
    // entry, 5, lies one past the known values and reads "unknown" just like 0.
    const QStringList activations = {"unknown",          "Immediately",         "AfterReboot",
                                     "AfterDeviceReset", "AfterHardPowerCycle", "unknown"};
    for (int value = 0; value < activations.size(); ++value)
        EXPECT_EQ(COstrelInstallSetComponent::activationToString(value), activations[value]);
    // A negative number must not be used as an index either.
    EXPECT_EQ(COstrelInstallSetComponent::activationToString(-1), "unknown");
    // Here 4 is the first value past the known ones.
    const QStringList criticalities = {"unknown", "Optional", "Recommended", "Critical", "unknown"};
    for (int value = 0; value < criticalities.size(); ++value)
        EXPECT_EQ(COstrelInstallSetComponent::criticalityToString(value), criticalities[value]);
}
