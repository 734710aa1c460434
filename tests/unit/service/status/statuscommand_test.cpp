#include "reporttestsupport.h"

#include "jexadapter.h"
#include "qtprint.h"
#include "querycommandexecutors.h"
#include "statuscommandexecutor.h"

namespace {

QString line(const QString &label, const QString &value)
{
    return CReport::fieldLine(label, value) + "\n";
}

HSharedPtr task(const QString &type, const QString &state)
{
    HSharedPtr baseline(new CHIntent), results(new CHIntent), properties(new CHIntent), entry(new CHIntent);
    baseline->setString("Type", type);
    results->setString("TaskState", state);
    properties->setHIntent("BaselineSettings", baseline, false);
    properties->setHIntent("TaskResults", results, false);
    entry->setHIntent("Properties", properties, false);
    return entry;
}

class StatusCommandTest : public ReportTest
{
protected:
    // The console text of one STATUS run and its result.
    QString run(bool serverSettings, int &result, bool redfish = true,
                CStatusCommandExecutor::UsbMountFinder finder = {})
    {
        CJexAdapter adapter("", false, redfish);
        CStatusCommandExecutor executor(false, false, &source, &adapter, false, serverSettings, std::move(finder));
        ::testing::internal::CaptureStdout();
        result = executor.execute();
        return QString::fromStdString(::testing::internal::GetCapturedStdout());
    }

    void setManager(const QString &state, bool forceInstall = false)
    {
        bool ok = false;
        source.manager->getHIntent("InstallState", ok)->setString("State", state);
        source.manager->setBool("ForceInstall", forceInstall);
    }

    void setOptions(bool downgrade, bool rewrite)
    {
        HSharedPtr options(new CHIntent);
        options->setBool("Downgrade", downgrade);
        options->setBool("Rewrite", rewrite);
        source.settings->setHIntent("InstallationOptions", options, false);
    }

    static QString valueOf(const QString &text, const QString &label)
    {
        for (const QString &row : text.split('\n'))
            if (row.startsWith(label + "."))
                return row.section(": ", 1).trimmed();
        return "<no row>";
    }
};

TEST_F(StatusCommandTest, WithoutServerSettingsPrintsTheFullReport)
{
    int result = -1;
    const QString printed = run(false, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed, consoleReport());
    EXPECT_TRUE(printed.contains("System Update Manager"));

    // Unreachable, the same report of the stored values follows a line that says so.
    source.reads = PageReads::Unanswered;
    EXPECT_EQ(run(false, result),
              "Ostrel could not be reached; the status below shows the values stored on this host\n" + printed);
    EXPECT_EQ(result, 1);
}

TEST_F(StatusCommandTest, ShortFormInHigherSecurityStates)
{
    using Finder = CStatusCommandExecutor::UsbMountFinder;
    const Finder onStick = [](QString *mountPoint, const QStringList &filters) {
        EXPECT_EQ(filters, QStringList{"installset.json"});
        *mountPoint = "/vmfs/volumes/usb";
        return true;
    };
    const Finder stickWithoutSet = [](QString *mountPoint, const QStringList &) {
        mountPoint->clear();
        return true;
    };
    const Finder noStick = [](QString *, const QStringList &) { return false; };
    const struct {
        const char *state;
        Finder finder;
        const char *deploy;
    } cases[] = {
        {"FIPS", onStick, "Pending"},
        {"CNSA", stickWithoutSet, "Uninitialized"},
        {"High Security", noStick, "Uninitialized"},
        {"fips", Finder(), "Uninitialized"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        source.securityState = c.state;
        int result = -1;
        EXPECT_EQ(run(true, result, true, c.finder),
                  line("Task Status", QString("Bios:NA; LocalStorage:NA; Deploy:") + c.deploy) +
                      line("Ostrel Security Mode", "High Security"));
        EXPECT_EQ(result, 0);
    }
}

TEST_F(StatusCommandTest, ManagerPageGolden)
{
    const QString url = "https://manager.example.test:8443/ulvaan/v1/x"; // 45 characters, printed whole
    ASSERT_EQ(url.size(), 45);
    source.securityState = "production";
    source.downgradeRewriteMembers = true;
    setManager("Staged");
    source.manager->setString("ApplianceUri", url);
    source.manager->setString("InstallType", "OSAndFirmware");
    source.manager->setString("BaselineUri", "https://user:secret@depot.test/b.iso");
    setOptions(true, false);
    int result = -1;
    const QString printed = run(true, result);
    EXPECT_EQ(printed, "Update Manager URL......................: " + url + "\n"
                       "Deploy Type.............................: OSAndFirmware                           \n"
                       "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Pending\n"
                       "Baseline URI............................: https://<********>depot.test/b.iso      \n"
                       "Force Deploy............................: No                                      \n"
                       "Downgrade...............................: Yes                                     \n"
                       "Rewrite.................................: No                                      \n"
                       "Ostrel Security Mode....................: Production                              \n");
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(printed.contains("secret"));
}

TEST_F(StatusCommandTest, ManagerPageTaskStatusAndResult)
{
    const struct {
        bool redfish;
        const char *deploy;
        QList<HSharedPtr> tasks;
        const char *summary;
        int result;
    } cases[] = {
        {true, "Staged", {}, "Bios:N/A; LocalStorage:N/A; Deploy:Pending", 0},
        {true, "installing", {}, "Bios:N/A; LocalStorage:N/A; Deploy:Pending", 0},
        {false, "Staged", {}, "Bios:N/A; LocalStorage:N/A; Deploy:Staged", 1},
        {true, "Idle", {task("bios", "Pending"), task("BIOS", "Complete")},
         "Bios:Complete; LocalStorage:N/A; Deploy:Idle", 1},
        {true, "Idle", {task("Storage", "pending"), task("other", "Pending")},
         "Bios:N/A; LocalStorage:pending; Deploy:Idle", 0},
        {true, "Idle", {task("BIOS", "Pending")}, "Bios:Pending; LocalStorage:N/A; Deploy:Idle", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.summary);
        setManager(c.deploy);
        source.managerTasks->setHIntentList("TaskSettings", c.tasks, false);
        log().take();
        int result = -1;
        EXPECT_EQ(valueOf(run(true, result, c.redfish), "Task Status"), c.summary);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(log().take().join('\n').contains("Cannot proceed offline update wit Deploy: "), c.result == 1);
    }
}

TEST_F(StatusCommandTest, ManagerPageForceDeployRows)
{
    const struct {
        bool members, options, downgrade, forceInstall;
        const char *force;
        bool downgradeRows;
    } cases[] = {
        {true, true, true, false, "No", true},
        {true, false, false, true, "No", false},
        {false, true, true, false, "Yes", false},
        {false, false, false, true, "Yes", false},
        {false, false, false, false, "No", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.members << c.options << c.downgrade << c.forceInstall);
        source.downgradeRewriteMembers = c.members;
        source.settings->removeMember("InstallationOptions");
        if (c.options)
            setOptions(c.downgrade, false);
        setManager("Pending", c.forceInstall);
        int result = -1;
        const QString printed = run(true, result);
        EXPECT_EQ(valueOf(printed, "Force Deploy"), c.force);
        EXPECT_EQ(printed.contains("Downgrade."), c.downgradeRows);
        EXPECT_EQ(printed.contains("Rewrite."), c.downgradeRows);
    }
}

TEST_F(StatusCommandTest, ManagerPageWithoutInstallStatePrintsNothing)
{
    source.manager->removeMember("InstallState");
    int result = -1;
    EXPECT_EQ(run(true, result), "");
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(log().take().join('\n').contains("Unable to read InstallState from ulvaanserversettings namespace"));
}

TEST_F(StatusCommandTest, VersionAndSelfUpdateQueries)
{
    const auto output = [](CCommandExecutor &executor, int expected) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(executor.execute(), expected);
        return QString::fromStdString(::testing::internal::GetCapturedStdout());
    };
    CVersionCommandExecutor versionShort(false, false, nullptr, true);
    EXPECT_EQ(output(versionShort, 0), "4.2.0.\n");
    CVersionCommandExecutor version(false, false, nullptr, false);
    const QStringList lines = output(version, 0).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(1), "Integrated Tamsel version 4.2.0.");
    CVersionCommandExecutor quiet(false, true, nullptr, false);
    EXPECT_EQ(output(quiet, 0), "");

    CIsSelfUpdateCommandExecutor selfUpdate(false, false, &source);
    EXPECT_EQ(output(selfUpdate, 1), "no\n");
    source.agent->setBool("IsSelfUpdate", true);
    EXPECT_EQ(output(selfUpdate, 1), "yes\n");
}

} // namespace
