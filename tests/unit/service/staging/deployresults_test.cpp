// The engine's deploy outcome turned into reboot, activation or failure.
#include "staging/deploytestsupport.h"

#include "fixture.h"
#include "global.h"
#include "installcommandexecutor.h"
#include "ulvaandramloadapter.h"

namespace {

const char kStaging[] = "/tmp/stagingdirectory";

// The engine's install-details report with one component.
QString installDetails(int nodeReturnCode, bool componentSucceeded)
{
    return QString("<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess>"
                   "<NodeReturnCode>%1</NodeReturnCode><ComponentCount>1</ComponentCount><ComponentResults>"
                   "<Component><ComponentName>a.zip</ComponentName><InstalledVersion>2.0</InstalledVersion>"
                   "<ResultCode>0</ResultCode><IsComponentSuccess>%2</IsComponentSuccess>"
                   "<ComponentReturnCode>Success</ComponentReturnCode></Component></ComponentResults>"
                   "</InstallDetails>")
        .arg(nodeReturnCode)
        .arg(componentSucceeded ? "true" : "false");
}

// Runs finishDeploy() without an engine: a report file and the metadata describe a run that has
// just ended. The register, reboot and verify fakes return 0, 56 and 34 by default, so the result
// and the run counts tell which of them was used.
class DeployResults : public DeployNamespaceTest
{
protected:
    void SetUp() override
    {
        DeployNamespaceTest::SetUp();
        QDir(kStaging).removeRecursively();
        QDir().mkpath(kStaging);
        QDir("/var/ulvaan/log/localhost").removeRecursively();
        QDir().mkpath("/var/ulvaan/log/localhost");
        // Removed first, so that finding the file after a call proves that this call wrote it.
        QFile::remove(resultsFile());
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "Mode", "ondemand"), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "StagingDirectory", kStaging), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "Verify", "autoVerify"), 0);
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", "Installing"), 0);
        ASSERT_EQ(m_metadata->setBool(NS_SETTINGS, "DirectDeploy", true), 0);
        // Comes back in the offline cases as one wait of 3 * 1000 = 3000 ms.
        ASSERT_EQ(m_metadata->setInteger(NS_SETTINGS, "WaitTimeInSeconds", 3), 0);
        // The timeout and failure reports are given this executor and no metadata of their own, so
        // the status and messages they set reach the controller page through the pointer held
        // here.
        m_publisher = std::make_unique<FakeExecutor>(0, m_metadata.get());
    }

    static QString resultsFile() { return CGlobal::g_tempDir.absoluteFilePath("logs/tamsel_deploy_results.txt"); }

    int finish(bool offline, bool rebootAfterDeploy)
    {
        // Built anew for each call, so it takes up the fakes a test has just swapped in. The wait
        // function notes the milliseconds instead of sleeping, which keeps the offline cases fast.
        CInstallCommandExecutor::FinishContext context{
            m_publisher.get(), m_metadata.get(), m_jex.get(), &m_support, offline, rebootAfterDeploy,
            m_register,   m_reboot,         m_verify,    [this](int ms) { m_waits << ms; }, false};
        return CInstallCommandExecutor::finishDeploy(context);
    }


    FakeSupport m_support;
    QSharedPointer<FakeExecutor> m_register{new FakeExecutor(0)};
    QSharedPointer<FakeExecutor> m_reboot{new FakeExecutor(56)};
    QSharedPointer<FakeExecutor> m_verify{new FakeExecutor(34)};
    QList<int> m_waits;
    // Holds a raw pointer to the base fixture's metadata; as a member of the derived class it is
    // destroyed before that metadata.
    std::unique_ptr<FakeExecutor> m_publisher;
};

} // namespace

TEST_F(DeployResults, OutcomeDecidesBetweenRebootActivationAndFailure)
{
    // Online, return code 1 leaves the request waiting for a reboot, 0 and 3 lead to the verify
    // executor, and 253 or a missing report fails with 48. Offline there is no verification: the
    // request becomes Activated even when code 1 calls for a reboot.
    const struct {
        const char *name;
        int nodeReturnCode;  // -1: no report at all
        bool componentSucceeded;
        const char *mode;
        // StageDeployReboot under AutoDeploy gives the message HigherTamselModeIsNeeded, under
        // autodeployreboot it gives Success. The message does not hold back a reboot asked for by
        // rebootAfterDeploy: that case still returns 56.
        const char *subOperations;
        bool offline;
        // Matters once a reboot is due: with code 1, false returns 34 online and leaves the reboot
        // executor alone, while true runs it and returns its 56. With code 0 it changes nothing.
        bool rebootAfterDeploy;
        // A verify result of 34 is passed on and activates the request; 76 and 0 both turn into 74
        // and ActivateFailed.
        int verifyResult;
        int result;
        const char *state;
        const char *messageId;
        int reboots;
        int verifies;
    } cases[] = {
        {"reboot required", 1, true, "ondemand", "Ignore", false, false, 34, 34, "InstalledPendingReboot", "Success", 0,
         0},
        {"reboot required, deployreboot", 1, true, "ondemand", "Ignore", false, true, 34, 56, "InstalledPendingReboot",
         "Success", 1, 0},
        {"autodeploy may not reboot", 1, true, "AutoDeploy", "StageDeployReboot", false, true, 34, 56,
         "InstalledPendingReboot", "HigherTamselModeIsNeeded", 1, 0},
        {"autodeployreboot may", 1, true, "autodeployreboot", "StageDeployReboot", false, false, 34, 34,
         "InstalledPendingReboot", "Success", 0, 0},
        {"no reboot needed", 0, true, "ondemand", "Ignore", false, true, 34, 34, "Activated", "Success", 0, 1},
        {"up to date, verify fails", 3, true, "ondemand", "Ignore", false, false, 76, 74, "ActivateFailed", "", 0, 1},
        // A verify result without a message of its own still leaves the request failed.
        {"verify answers 0", 0, true, "ondemand", "Ignore", false, false, 0, 74, "ActivateFailed", "ActivationFailed",
         0, 1},
        {"offline, no reboot needed", 0, true, "ondemand", "Ignore", true, false, 34, 0, "Activated", "Success", 0, 0},
        {"offline, reboot required", 1, true, "ondemand", "Ignore", true, true, 34, 56, "Activated", "Success", 1, 0},
        {"component failed", 253, false, "ondemand", "Ignore", false, true, 34, 48, "InstallFailed",
         "UlvaanDramloDeploymentFailed", 0, 0},
        {"no report", -1, true, "ondemand", "Ignore", false, true, 34, 48, "InstallFailed",
         "UlvaanDramloDeploymentFailed", 0, 0},
    };
    const QString details = CUlvaanDramloAdapter::getInstallDetailsFilePath(false);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left its final state in the shared metadata, so the request has to be
        // put back to Installing.
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", "Installing"), 0);
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "UpdateSubOperationAllowed", c.subOperations), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "Mode", c.mode), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "LastBootUptime", "None"), 0);
        // Without this, the case with no report would read the one written for the case before it.
        QFile::remove(details);
        if (c.nodeReturnCode >= 0) {
            writeTestFile(details, installDetails(c.nodeReturnCode, c.componentSucceeded).toUtf8());
        }
        // New fakes start their run counts at zero and carry this case's verify result.
        m_reboot.reset(new FakeExecutor(56));
        m_verify.reset(new FakeExecutor(c.verifyResult));
        m_waits.clear();
        m_support.calls.clear();

        EXPECT_EQ(finish(c.offline, c.rebootAfterDeploy), c.result);
        EXPECT_EQ(setting("RequestStatus"), c.state);
        EXPECT_TRUE(setting("MessageID").endsWith(c.messageId)) << setting("MessageID").toStdString();
        EXPECT_EQ(m_reboot->runs, c.reboots);
        EXPECT_EQ(m_verify->runs, c.verifies);
        // The settings backup is imported exactly once whatever the outcome, also after a failed
        // component or a missing report.
        EXPECT_EQ(m_support.calls, QStringList{"import installing"});
        // The boot time is kept exactly when a reboot is due.
        EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "LastBootUptime") != "None", c.nodeReturnCode == 1);
        EXPECT_EQ(m_waits, c.offline ? QList<int>{3000} : QList<int>{});
        if (c.nodeReturnCode == 253) {
            EXPECT_TRUE(additional().contains("ComponentFailedToDeploy") && additional().contains("a.zip"))
                << additional().toStdString();
        }
    }
}

// SetUp chose the mode ondemand and the report asks for a reboot that this call does not perform.
// The verification must therefore happen after a later start, for which the register executor has
// to run once.
TEST_F(DeployResults, ARebootDueOnDemandRegistersTheServiceForVerification)
{
    writeTestFile(CUlvaanDramloAdapter::getInstallDetailsFilePath(false), installDetails(1, true).toUtf8());
    EXPECT_EQ(finish(false, false), 34);
    EXPECT_EQ(m_register->runs, 1);
    EXPECT_TRUE(QFileInfo::exists(resultsFile()));
}

TEST_F(DeployResults, TimeoutAndFailureNameTheEngineBuild)
{
    for (bool newerBuild : {false, true}) {
        // The build flag selects the code for a timeout and a failure alike: 48 for false, 103 for
        // true.
        EXPECT_EQ(CInstallCommandExecutor::reportDeployTimeout(m_publisher.get(), newerBuild, 21600000),
                  newerBuild ? 103 : 48);
        EXPECT_EQ(setting("RequestStatus"), "InstallFailed");
        EXPECT_TRUE(setting("MessageID").endsWith("DramloTimeOutOccurred")) << setting("MessageID").toStdString();
        EXPECT_EQ(CInstallCommandExecutor::reportDeployFailure(m_publisher.get(), newerBuild, 7, {}), newerBuild ? 103 : 48);
        EXPECT_TRUE(additional().contains("ComponentFailedToDeploy")) << additional().toStdString();
    }
}
