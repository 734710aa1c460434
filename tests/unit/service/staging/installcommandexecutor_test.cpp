/*
 * Tests the decisions CInstallCommandExecutor takes before an engine runs: whether a request is
 * admitted, whether it is staged first, and how a self-update is refused or fails. A test writes
 * the request into the metadata with configure(), builds an executor around the fixture's fakes
 * and checks the result, the controller's Settings page and the run counts. The staging directory
 * is missing unless a test creates it, so an ordinary deploy that gets past staging stops there
 * with 51.
 */
#include "staging/deploytestsupport.h"

#include "fixture.h"

#include "global.h"
#include "installcommandexecutor.h"
#include "serviceconstants.h"

#include <QProcess>
#include <QTemporaryDir>

namespace {

const char kMissingStaging[] = "/tmp/nostagingdirectory";
const char kUninstallablePackage[] = "unmet.rpm";

// A package the package tool reads but will not install: what it requires no host has.
void buildUninstallablePackage(const QString &target)
{
    // Holds the spec, the build tree and the finished package, and is deleted on return, so the
    // package has to be copied out before then.
    QTemporaryDir work;
    const QString spec = work.filePath("unmet.spec");
    writeTestFile(spec, "Name: tamsel-unmet\nVersion: 1.0\nRelease: 1\nSummary: unmet\nLicense: none\n"
                        "BuildArch: noarch\nRequires: tamsel-no-such-capability\n%description\nunmet\n%files\n");
    QProcess build;
    // The build, output and temporary paths all point into the work directory, which keeps the
    // build away from the host's own rpmbuild tree.
    build.start("rpmbuild", {"-bb", "--quiet", "--define", "_topdir " + work.filePath("build"), "--define",
                             "_rpmdir " + work.filePath("out"), "--define", "_tmppath " + work.path(), spec});
    ASSERT_TRUE(build.waitForFinished(120000));
    ASSERT_EQ(build.exitCode(), 0) << build.readAllStandardError().toStdString();
    QDir().mkpath(QFileInfo(target).path());
    // QFile::copy() refuses to overwrite, so a package from an earlier run has to go first.
    QFile::remove(target);
    // rpmbuild puts the file in a directory named after the architecture and calls it
    // name-version-release.arch.rpm, here from tamsel-unmet, 1.0, 1 and noarch in the spec.
    // Changing one of those fields means changing this path.
    ASSERT_TRUE(QFile::copy(work.filePath("out/noarch/tamsel-unmet-1.0-1.noarch.rpm"), target));
}

// The defaults describe a staged request that an online deploy admits. A case can give just the
// leading fields: {"InstalledPendingReboot"} changes the status and keeps ondemand, Ignore and
// Online.
struct Request {
    QString requestStatus = "Staged";
    QString mode = "ondemand";
    QString subOperations = "Ignore";
    QString operationMode = "Online";
};

class Deploy : public DeployNamespaceTest
{
protected:
    void SetUp() override
    {
        DeployNamespaceTest::SetUp();
        // The self-update test places packages in this directory, so it is removed before each
        // test to make it missing again.
        QDir(kMissingStaging).removeRecursively();
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "StagingDirectory", kMissingStaging), 0);
        m_stage.reset(new FakeExecutor(MessageCode::kSuccess));
        m_reboot.reset(new FakeExecutor(56));
    }

    void configure(const Request &r)
    {
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", r.requestStatus), 0);
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "UpdateSubOperationAllowed", r.subOperations), 0);
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "OperationMode", r.operationMode), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "Mode", r.mode), 0);
        forgetRequests();
    }

    // Passes on the fakes as they are at the time of the call, so a test that replaces m_stage has
    // to do so before calling this.
    std::unique_ptr<CInstallCommandExecutor> executor(bool rebootAfterDeploy = false, bool offline = false,
                                                      bool badSignature = false)
    {
        return std::make_unique<CInstallCommandExecutor>(
            true, true, m_metadata.get(), m_jex.get(), m_stage, m_reboot,
            QSharedPointer<CCommandExecutor>(new FakeExecutor()), QSharedPointer<CCommandExecutor>(new FakeExecutor()),
            QSharedPointer<CSecurityUtility>(new FakeSecurity(badSignature)), rebootAfterDeploy, offline,
            m_support);
    }


    QSharedPointer<FakeExecutor> m_stage;
    QSharedPointer<FakeExecutor> m_reboot;
    QSharedPointer<FakeSupport> m_support{new FakeSupport()};
};

} // namespace

TEST_F(Deploy, AdmissionFollowsEnvironmentStateAndSubOperation)
{
    // The request's operation mode has to fit the environment: Offline is refused online and
    // Online is refused offline. That comparison respects case, so "offline" does not count as
    // Offline and is admitted online, whereas the status ignores case and "staged" is admitted
    // like "Staged".
    const struct {
        const char *name;
        Request request;
        // Lets a request in InstalledPendingReboot through: it is refused with false and admitted
        // with true.
        bool rebootAfterDeploy;
        bool offline;
        bool allowed;
        const char *messageId;
    } cases[] = {
        {"offline mode, online environment", {"Staged", "ondemand", "Ignore", "Offline"}, false, false, false, ""},
        {"mode compared with case", {"Staged", "ondemand", "Ignore", "offline"}, false, false, true, ""},
        {"online mode, offline environment", {"Staged", "ondemand", "Ignore", "Online"}, false, true, false, ""},
        {"offline in both", {"Staged", "ondemand", "Ignore", "Offline"}, false, true, true, ""},
        {"state in other case", {"staged", "ondemand", "Ignore", "Online"}, false, false, true, ""},
        {"installing", {"Installing", "ondemand", "Ignore", "Online"}, false, false, false, ""},
        {"waiting for reboot, deploy", {"InstalledPendingReboot", "ondemand", "Ignore", "Online"}, false, false, false,
         ""},
        {"waiting for reboot, deployreboot", {"InstalledPendingReboot", "ondemand", "Ignore", "Online"}, true, false,
         true, ""},
        {"autostage asked to deploy", {"Staged", "autostage", "Deploy", "Online"}, false, false, false,
         "HigherTamselModeIsNeeded"},
        {"autodeploy asked to stage and deploy", {"Staged", "autodeploy", "StageDeploy", "Online"}, false, false, true,
         ""},
        {"auto mode without instruction", {"Scheduled", "AutoDeploy", "Reboot", "Online"}, false, false, false,
         "WaitingForUpdateManagerInstruction"},
        {"auto mode told to ignore", {"Pending", "autodeploy", "ignore", "Online"}, false, false, true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.request);
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "MessageID", ""), 0);
        // An admitted offline request switches this to noVerify, which would otherwise carry over
        // into the next case.
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "Verify", "autoVerify"), 0);
        EXPECT_EQ(executor(c.rebootAfterDeploy, c.offline)->isCommandAllowed(), c.allowed);
        // Asking for admission leaves the status as it was, whether the answer is yes or no.
        EXPECT_EQ(setting("RequestStatus"), c.request.requestStatus);
        EXPECT_TRUE(setting("MessageID").endsWith(c.messageId)) << setting("MessageID").toStdString();
        // True for "offline in both" alone; a request that merely names Offline in an online
        // environment keeps autoVerify.
        const bool offlineAdmitted = c.offline && c.request.operationMode == "Offline";
        EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "Verify"), offlineAdmitted ? "noVerify" : "autoVerify");
    }
    // execute() applies the same admission itself: a request already being installed is refused
    // before the stage executor is reached.
    configure({"Installing"});
    EXPECT_EQ(executor()->execute(), CInstallCommandExecutor::kRefused);
    EXPECT_EQ(m_stage->runs, 0);
}

TEST_F(Deploy, StagesOnlyWhatIsNotStagedOrAsksToBeStagedAgain)
{
    const struct {
        const char *name;
        const char *requestStatus;
        // Decides for scheduled requests: with the retry id, in whatever case, the stage executor
        // runs; with ScheduleMissed the deploy skips it. A Staged request is not staged again
        // despite the id, and a Pending one is staged without it.
        const char *retryId;
        // Where the stage executor runs, its result comes back unchanged, 40 as 40 and 3 as 3, and
        // the request keeps its state. Had the deploy gone on, the missing directory would have
        // given 51.
        int stageResult;
        int stageRuns;
        int result;
        const char *state;
    } cases[] = {
        // Nothing staged on this host: the deploy that skips staging stops at the missing directory.
        {"scheduled", "Scheduled", "TAMSEL.4.2.0.ScheduleMissed", 34, 0, 51, "InstallFailed"},
        {"scheduled, retry asked", "Scheduled", "TAMSEL.4.2.0.RetryStageAtScheduleTime", 40, 1, 40, "Scheduled"},
        {"retry id in other case", "scheduled", "tamsel.4.2.0.retrystageatscheduletime", 40, 1, 40, "scheduled"},
        {"staged", "Staged", "TAMSEL.4.2.0.RetryStageAtScheduleTime", 34, 0, 51, "InstallFailed"},
        {"pending, stage left it pending", "Pending", "", 34, 1, 34, "Pending"},
        {"pending, stage refused", "Pending", "", 15, 1, 15, "Pending"},
        {"pending, engine stage with reboot", "Pending", "", 3, 1, 3, "Pending"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        configure({c.requestStatus});
        // Replaced before executor() is called, so that the new executor gets this case's result
        // and a run count of zero.
        m_stage.reset(new FakeExecutor(c.stageResult));
        HSharedPtr message(new CHIntent());
        message->setString("MessageID", c.retryId);
        ASSERT_EQ(m_metadata->setHIntentList(NS_SETTINGS, "AdditionalMessageIDs", {message}), 0);
        EXPECT_EQ(executor()->execute(), c.result);
        EXPECT_EQ(m_stage->runs, c.stageRuns);
        EXPECT_EQ(setting("RequestStatus"), c.state);
        if (c.result == MessageCode::kStagingDirectoryValidationFailed) {
            EXPECT_TRUE(setting("MessageID").endsWith("StagingDirectoryValidationFailed"));
            EXPECT_TRUE(additional().contains("StagingDirectoryValidationFailed") &&
                        additional().contains(kMissingStaging))
                << additional().toStdString();
        }
    }
}

TEST_F(Deploy, SubOperationWithoutDeployKeepsTheStagedRequest)
{
    configure({"Staged", "ondemand", "Stage"});
    EXPECT_EQ(executor()->execute(), MessageCode::kSuccess);
    EXPECT_EQ(setting("RequestStatus"), "Staged");
    EXPECT_TRUE(setting("MessageID").endsWith("WaitingForUpdateManagerInstruction"));
    // The settings are backed up before an engine runs, so an empty list shows that the deploy
    // ended earlier.
    EXPECT_TRUE(m_support->calls.isEmpty());
}

TEST_F(Deploy, DeployRebootOnAnInstalledRequestOnlyReboots)
{
    configure({"InstalledPendingReboot"});
    // The 56 is the reboot fake's own result, passed through; the true flag is what admits an
    // already installed request.
    EXPECT_EQ(executor(true)->execute(), 56);
    EXPECT_EQ(m_reboot->runs, 1);
    EXPECT_EQ(m_stage->runs, 0);
    EXPECT_EQ(setting("RequestStatus"), "InstalledPendingReboot");
}

TEST_F(Deploy, SelfUpdateNeverHandsOverWithNothingInstalled)
{
    const struct {
        const char *name;
        const char *status;
        const char *package;
        bool badSignature;
        int result;
        const char *state;
        // The spelling shows whether the status was rewritten: a failed installation turns
        // "pending" into "Pending", while the cases that fail before installing keep the
        // lower-case word. An update already in progress is refused with 15 and leaves both the
        // status and the request untouched.
        const char *statusAfter;
    } cases[] = {
        {"already under way", "InProgress", "tamsel.rpm", false, 15, "Staged", "InProgress"},
        {"bad signature", "Pending", "tamsel.rpm", true, 80, "InstallFailed", "Pending"},
        {"name leads out of the staging directory", "pending", "../tamsel.rpm", false, 80, "InstallFailed", "pending"},
        // A package that is not there cannot be copied for its check.
        {"no package", "pending", "tamsel.rpm", false, 80, "InstallFailed", "pending"},
        // A file that is no package has no name to look for once installed: it is not installed.
        {"no package in the file", "pending", "garbage.rpm", false, 80, "InstallFailed", "pending"},
        {"install fails", "pending", kUninstallablePackage, false, 80, "InstallFailed", "Pending"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        configure({"Staged"});
        ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", true), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "SelfUpdateStatus", c.status), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "TamselCompName", c.package), 0);
        const QString staged = m_metadata->getString(NS_TAMSEL, "StagingDirectory") + '/' + c.package;
        if (QString(c.package) == "garbage.rpm")
            writeTestFile(staged, "no rpm");
        if (QString(c.package) == kUninstallablePackage)
            buildUninstallablePackage(staged);
        EXPECT_EQ(executor(false, false, c.badSignature)->execute(), c.result);
        EXPECT_EQ(setting("RequestStatus"), c.state);
        EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "SelfUpdateStatus"), c.statusAfter);
        // A self-update that fails must not fall through to the ordinary deploy, which would begin
        // by exporting the settings.
        EXPECT_TRUE(m_support->calls.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(RECOVERY_MARKER_FILE));
    }
}
