#include "kestrindeployresultns.h"
#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "kestrinsysteminventoryns.h"
#include "logrecords.h"
#include "operatingsystemsettingsns.h"
#include "ostreltaskqueuens.h"
#include "pelorntasksettingsns.h"
#include "tasksettingsns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QVariant>

#include <functional>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

LogRecords &logRecords()
{
    static LogRecords records;
    return records;
}

void setValue(CHIntent &record, const QString &name, const QVariant &value)
{
    if (value.type() == QVariant::Int)
        record.setInt(name, value.toInt());
    else if (value.type() == QVariant::Bool)
        record.setBool(name, value.toBool());
    else
        record.setString(name, value.toString());
}

struct Outcome
{
    bool valid;
    QStringList logged;
    QString printed;
};

Outcome validated(const std::function<bool()> &validate)
{
    logRecords().take();
    testing::internal::CaptureStdout();
    const bool valid = validate();
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    return {valid, logRecords().take(), printed};
}

CKestrinNS validRoot()
{
    CKestrinNS root;
    root.setInt("PollingIntervalInMinutes", 5);
    root.setString("StagingDirectory", "/tmp/stagingdirectory");
    root.setString("Mode", "autostage");
    root.setString("OperationRequestor", "OS Administrator");
    return root;
}

HSharedPtr rebootOptions(int delay, const QString &message, const QString &action)
{
    HSharedPtr options(new CHIntent("RebootOptions"));
    options->setInt("DelaySeconds", delay);
    options->setString("RebootMessage", message);
    options->setString("Action", action);
    return options;
}

CKestrinSettingsNS validSettings()
{
    CKestrinSettingsNS settings;
    settings.setString("UriBaseline", "None");
    settings.setString("AdditionalBaseline", "None");
    settings.setString("RequestStatus", "Idle");
    settings.setString("OperationMode", "Online");
    settings.setHIntent("RebootOptions", rebootOptions(60, "Rebooting this server", "IfNeeded"), true);
    settings.setBool("RebootAllowed", false);
    return settings;
}

struct RuleCase
{
    const char *member;
    QVariant value;
    bool valid;
    const char *level;
    const char *message;
};

// Each case sets one member of a valid record: the record validates, or the failure is logged once.
template <typename Record, typename MakeRecord, size_t N>
void expectRuleOutcomes(const RuleCase (&cases)[N], MakeRecord makeValid)
{
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(std::string(c.member) + "=" + c.value.toString().toStdString());
        Record record = makeValid();
        setValue(record, c.member, c.value);
        const Outcome outcome = validated([&] { return record.validate(); });
        EXPECT_EQ(outcome.valid, c.valid);
        if (c.valid) {
            EXPECT_THAT(outcome.logged, IsEmpty());
        } else {
            EXPECT_EQ(LogRecords::count(outcome.logged, c.level, c.message), 1)
                << outcome.logged.join('\n').toStdString();
        }
    }
}

} // namespace

TEST(NamespaceRecords, ClassNamesAndNoBookkeeping)
{
    CGlobal::g_controllerDetected = true;
    const std::pair<QString, HSharedPtr> records[] = {
        {"CKestrinNS", HSharedPtr(new CKestrinNS)},
        {"CKestrinSettingsNS", HSharedPtr(new CKestrinSettingsNS)},
        {"CKestrinSystemInventoryNS", HSharedPtr(new CKestrinSystemInventoryNS)},
        {"CTaskSettingsNS", HSharedPtr(new CTaskSettingsNS)},
        {"COperatingSystemSettingsNS", HSharedPtr(new COperatingSystemSettingsNS)},
        {"CPelornTaskSettingsNS", HSharedPtr(new CPelornTaskSettingsNS)},
        {"COstrelTaskQueueNS", HSharedPtr(new COstrelTaskQueueNS)},
        {"CKestrinDeployResultNS", HSharedPtr(new CKestrinDeployResultNS)},
    };
    for (const auto &[name, record] : records) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(record->getClassName(), name);
        EXPECT_FALSE(record->isActiveRecord());
        EXPECT_FALSE(record->hasMember("h_id"));
        EXPECT_FALSE(CHIntent::isClassRegistered(name));
        const QScopedPointer<CHIntent> copy(record->clone());
        EXPECT_EQ(copy->getClassName(), name);
        EXPECT_NE(dynamic_cast<CHIntentInheritor *>(copy.data()), nullptr);
    }
}

TEST(NamespaceRecords, SystemInventoryMembersFollowTheControllerFlag)
{
    CGlobal::g_controllerDetected = true;
    const CKestrinSystemInventoryNS present;
    bool ok = false;
    EXPECT_EQ(present.getMemberNames().size(), 2);
    EXPECT_EQ(present.getString("@odata.id", ok), "/redfish/v1/Systems/1/ulvaantamsel/systeminventory/");
    EXPECT_EQ(present.getString("@odata.context", ok), "/redfish/v1/$metadata#tamsel.tamsel/");

    CGlobal::g_controllerDetected = false;
    EXPECT_THAT(CKestrinSystemInventoryNS().getMemberNames(), IsEmpty());
    CGlobal::g_controllerDetected = true;
}

TEST(RootValidator, RulesAndBoundaries)
{
    const RuleCase cases[] = {
        {"PollingIntervalInMinutes", 1, false, "INFO", "PollingIntervalInMinutes value 1 is invalid"},
        {"PollingIntervalInMinutes", 2, true, nullptr, nullptr},
        {"PollingIntervalInMinutes", 1440, true, nullptr, nullptr},
        {"PollingIntervalInMinutes", 1441, false, "INFO", "PollingIntervalInMinutes value 1441 is invalid"},
        {"StagingDirectory", "   ", true, nullptr, nullptr},
        {"StagingDirectory", "", false, "INFO", "Staging directory value  is invalid"},
        {"Mode", "AutoDeployReboot", true, nullptr, nullptr},
        {"Mode", "ONDEMAND", true, nullptr, nullptr},
        {"Mode", "auto", false, "INFO", "Mode value auto is invalid"},
        {"OperationRequestor", "os administrator", true, nullptr, nullptr},
        {"OperationRequestor", "ulvaanpelorn", true, nullptr, nullptr},
        {"OperationRequestor", "Ostrel Rastow Pack", true, nullptr, nullptr},
        {"OperationRequestor", "norvale pelorn", true, nullptr, nullptr},
        {"OperationRequestor", "Administrator", false, "ERROR", "OperationRequestor value Administrator is invalid"},
    };
    expectRuleOutcomes<CKestrinNS>(cases, validRoot);
}

TEST(RootValidator, SetCheckMessagesArePrintedAndLoggedFirst)
{
    CKestrinNS root = validRoot();
    root.setString("Mode", "auto");
    root.setString("StagingDirectory", "");
    const Outcome outcome = validated([&] { return root.validate(); });
    EXPECT_FALSE(outcome.valid);
    EXPECT_EQ(outcome.printed, "Invalid options: Staging directory path cannot be empty\n"
                               "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or "
                               "AutoDeployReboot\n");
    EXPECT_THAT(outcome.logged,
                ElementsAre("INFO Invalid options: Staging directory path cannot be empty",
                            "INFO Staging directory value  is invalid",
                            "INFO Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or "
                            "AutoDeployReboot",
                            "INFO Mode value auto is invalid"));
}

TEST(RootValidator, EveryMissingMemberIsLogged)
{
    const CKestrinNS empty;
    const Outcome outcome = validated([&] { return empty.validate(); });
    EXPECT_FALSE(outcome.valid);
    EXPECT_THAT(outcome.logged, ElementsAre("INFO Unable to find polling interval in tamsel settings namespace",
                                            "INFO Unable to find Staging directory in tamsel settings namespace",
                                            "INFO Unable to find mode in tamsel namespace",
                                            "ERROR Unable to find OperationRequestor in ulvaantamsel namespace"));
}

TEST(SettingsValidator, RulesAndBoundaries)
{
    const QString message256(256, 'm');
    const QString message257(257, 'm');
    const RuleCase cases[] = {
        {"UriBaseline", "none", true, nullptr, nullptr},
        {"UriBaseline", "HTTPS://HOST/BUNDLE.ISO", true, nullptr, nullptr},
        {"UriBaseline", "ftp://host/bundle.iso", false, "INFO", "Baseline uri value ftp://host/bundle.iso is invalid"},
        {"UriBaseline", "http://host/bundle.zip", false, "INFO",
         "Baseline uri value http://host/bundle.zip is invalid"},
        {"AdditionalBaseline", "http://host/extra.iso", true, nullptr, nullptr},
        {"AdditionalBaseline", "extra", false, "INFO", "Additional Baseline uri value extra is invalid"},
        {"RequestStatus", "idle", true, nullptr, nullptr},
        {"RequestStatus", "installedpendingreboot", true, nullptr, nullptr},
        {"RequestStatus", "Scheduled", true, nullptr, nullptr},
        {"RequestStatus", "Done", false, "INFO", "Request Status value Done is invalid"},
        {"OperationMode", "offline", true, nullptr, nullptr},
        {"OperationMode", "Hybrid", false, "INFO", "Operation Mode value Hybrid is invalid"},
        {"OperationMode", "Hy\n[ERROR] :: brid", false, "INFO", "Operation Mode value Hy\\n[ERROR] :: brid is invalid"},
        {"RebootAllowed", true, true, nullptr, nullptr},
    };
    expectRuleOutcomes<CKestrinSettingsNS>(cases, validSettings);

    const struct
    {
        int delay;
        QString message;
        QString action;
        bool valid;
        QString logged;
    } rebootCases[] = {
        {59, "m", "IfNeeded", false, "Reboot delay value 59 is invalid"},
        {60, "m", "IfNeeded", true, ""},
        {3600, "m", "IfNeeded", true, ""},
        {3601, "m", "IfNeeded", false, "Reboot delay value 3601 is invalid"},
        {60, message256, "IfNeeded", true, ""},
        {60, message257, "IfNeeded", false, "Reboot message value " + message257 + " is invalid"},
        {60, "m", "yes", true, ""},
        {60, "m", "NEVER", true, ""},
        {60, "m", "Sometimes", false, "Reboot action value Sometimes is invalid"},
    };
    for (const auto &c : rebootCases) {
        SCOPED_TRACE(QString("%1/%2/%3").arg(c.delay).arg(c.message.size()).arg(c.action).toStdString());
        CKestrinSettingsNS settings = validSettings();
        settings.setHIntent("RebootOptions", rebootOptions(c.delay, c.message, c.action), true);
        const Outcome outcome = validated([&] { return settings.validate(); });
        EXPECT_EQ(outcome.valid, c.valid);
        if (!c.valid) {
            EXPECT_EQ(LogRecords::count(outcome.logged, "INFO", c.logged), 1)
                << outcome.logged.join('\n').toStdString();
        }
    }
}

TEST(SettingsValidator, RejectedBaselineIsLoggedMasked)
{
    CKestrinSettingsNS settings = validSettings();
    settings.setString("UriBaseline", "http://admin:s3cret@host/bundle.zip");
    const Outcome outcome = validated([&] { return settings.validate(); });
    EXPECT_FALSE(outcome.valid);
    EXPECT_EQ(
        LogRecords::count(outcome.logged, "INFO", "Baseline uri value http://<********>host/bundle.zip is invalid"), 1);
    EXPECT_FALSE(outcome.logged.join('\n').contains("s3cret"));
    EXPECT_FALSE(outcome.printed.contains("s3cret"));
}

TEST(SettingsValidator, MissingRebootOptionsSkipsItsRulesButNotTheRest)
{
    CKestrinSettingsNS settings = validSettings();
    settings.removeMember("RebootOptions");
    settings.removeMember("RebootAllowed");
    const Outcome outcome = validated([&] { return settings.validate(); });
    EXPECT_FALSE(outcome.valid);
    EXPECT_THAT(outcome.logged, ElementsAre("INFO Unable to find reboot options in tamsel settings namespace",
                                            "INFO Unable to find reboot allowed flag in tamsel settings namespace"));

    CKestrinSettingsNS emptyOptions = validSettings();
    emptyOptions.setHIntent("RebootOptions", HSharedPtr(new CHIntent("RebootOptions")), true);
    const Outcome reboot = validated([&] { return emptyOptions.validate(); });
    EXPECT_FALSE(reboot.valid);
    EXPECT_THAT(reboot.logged, ElementsAre("INFO Unable to find reboot delay in tamsel settings namespace",
                                           "INFO Unable to find reboot message in tamsel settings namespace",
                                           "INFO Unable to find reboot action in tamsel settings namespace"));
}

namespace {

HSharedPtr taskEntry(const QString &type, const QVariant &programName, const QVariant &order, const QVariant &state)
{
    HSharedPtr baseline(new CHIntent("BaselineSettings"));
    if (!type.isNull())
        baseline->setString("Type", type);
    if (programName.isValid())
        baseline->setString("ProgramName", programName.toString());
    if (order.isValid())
        setValue(*baseline, "Order", order);
    HSharedPtr properties(new CHIntent("Properties"));
    properties->setHIntent("BaselineSettings", baseline, false);
    if (state.isValid()) {
        HSharedPtr results(new CHIntent("TaskResults"));
        results->setString("TaskState", state.toString());
        properties->setHIntent("TaskResults", results, false);
    }
    HSharedPtr entry(new CHIntent("TaskSettings"));
    entry->setHIntent("Properties", properties, false);
    return entry;
}

CPelornTaskSettingsNS taskSettings(const HIntentList &entries)
{
    CPelornTaskSettingsNS page;
    page.setHIntentList("TaskSettings", entries, false);
    return page;
}

} // namespace

TEST(ManagerTaskSettingsValidator, EntryChecks)
{
    const QVariant none;
    const struct
    {
        const char *name;
        HSharedPtr entry;
        bool valid;
        QStringList logged;
    } cases[] = {
        {"other type needs no program", taskEntry("firmware", none, none, "Pending"), true, {}},
        {"bios complete", taskEntry("BIOS", "flash", 1, "Idle"), true, {}},
        {"type missing", taskEntry(QString(), none, none, "Pending"), false, {}},
        {"storage without program or order",
         taskEntry("storage", "", none, none),
         false,
         {"ERROR Error in ProgramName value  read from ulvaanserversettings/tasksettings namespace is invalid",
          "ERROR Error in Order value -3276890 read from ulvaanserversettings/tasksettings namespace is invalid"}},
        {"results missing",
         taskEntry("firmware", none, none, none),
         false,
         {"WARN Unable to read TaskResults from ulvaanserversettings/tasksettings namespace"}},
        {"state matched exactly",
         taskEntry("firmware", none, none, "pending"),
         false,
         {"ERROR TaskSate value pending read from ulvaanserversettings/tasksettings namespace is invalid"}},
        {"no properties",
         HSharedPtr(new CHIntent("TaskSettings")),
         false,
         {"WARN Unable to read Properties from ulvaanserversettings/tasksettings namespace"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CPelornTaskSettingsNS page = taskSettings({c.entry});
        const Outcome outcome = validated([&] { return page.validate(); });
        EXPECT_EQ(outcome.valid, c.valid);
        ASSERT_EQ(outcome.logged.size(), c.logged.size()) << outcome.logged.join('\n').toStdString();
        for (const QString &line : c.logged)
            EXPECT_EQ(LogRecords::count(outcome.logged, line.section(' ', 0, 0), line.section(' ', 1)), 1);
    }
}

TEST(ManagerTaskSettingsValidator, PageOutcome)
{
    const Outcome missing = validated([] { return CPelornTaskSettingsNS().validate(); });
    EXPECT_FALSE(missing.valid);
    EXPECT_THAT(missing.logged,
                ElementsAre("WARN Unable to read TaskSettings from ulvaanserversettings/tasksettings namespace"));

    EXPECT_TRUE(taskSettings({}).validate());
    CPelornTaskSettingsNS emptyArray;
    emptyArray.setStringList("TaskSettings", {});
    EXPECT_TRUE(emptyArray.validate());

    // A failing entry fails the page even when a valid entry follows it; both are checked.
    const CPelornTaskSettingsNS mixed = taskSettings({taskEntry("firmware", QVariant(), QVariant(), "Bogus"),
                                                      taskEntry("firmware", QVariant(), QVariant(), "Running")});
    const Outcome outcome = validated([&] { return mixed.validate(); });
    EXPECT_FALSE(outcome.valid);
    EXPECT_EQ(outcome.logged.size(), 1);
}

TEST(TaskSettingsValidator, AlwaysValid)
{
    EXPECT_TRUE(CTaskSettingsNS().validate());
}
