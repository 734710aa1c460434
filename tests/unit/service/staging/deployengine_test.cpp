// The deploy's engine run on the simulated engine, from the staged request to its outcome.
#include "engine/enginenamespacetest.h"
#include "staging/deploytestsupport.h"

#include "fixture.h"
#include "global.h"
#include "installcommandexecutor.h"
#include "recoverymarker.h"
#include "serviceconstants.h"
#include "ulvaandramloadapter.h"

#include <QJsonArray>

namespace {

class DeployEngine : public EngineNamespaceTest
{
protected:
    void SetUp() override
    {
        EngineNamespaceTest::SetUp();
        // The engine's input file is encrypted.
        ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
        QFile::remove(RECOVERY_MARKER_FILE);
        CUlvaanDramloAdapter::setRunRecorder(CRecoveryMarker::runRecorder());
        QDir("/var/log/dramlo").removeRecursively();
        layOutSimulatedEngine();
        startMetadata({{"RequestStatus", "Staged"}, {"DirectDeploy", true}, {"UpdateSubOperationAllowed", "Ignore"}},
                      {{"StagingDirectory", kEngine}, {"Mode", "ondemand"}, {"Verify", "autoVerify"}});
    }

    void TearDown() override
    {
        CUlvaanDramloAdapter::setRunRecorder(nullptr);
        EngineNamespaceTest::TearDown();
    }

    void scenario(const QJsonObject &deploy)
    {
        writeTestFile(QString(kEngine) + "/dramlo-sim.json", QJsonDocument(QJsonObject{{"deploy", deploy}}).toJson());
    }

    int run()
    {
        m_reboot.reset(new FakeExecutor(34, nullptr, [this] { m_markerAtReboot = CRecoveryMarker::read(m_marker); }));
        CInstallCommandExecutor deploy(true, true, m_metadata.get(), m_jex.get(),
                                       QSharedPointer<CCommandExecutor>(new FakeExecutor(34)), m_reboot,
                                       QSharedPointer<CCommandExecutor>(new FakeExecutor()),
                                       QSharedPointer<CCommandExecutor>(new FakeExecutor(34)),
                                       QSharedPointer<CSecurityUtility>(new FakeSecurity()), true, false, m_support);
        deploy.setSleepFunction([](int) { return 0; });
        return deploy.execute();
    }

    QString setting(const char *name) { return controllerPage(kSettingsPage).value(name).toString(); }

    QSharedPointer<FakeSupport> m_support{new FakeSupport()};
    QSharedPointer<FakeExecutor> m_reboot;
    bool m_markerAtReboot = false;
    CRecoveryMarker m_marker;
};

} // namespace

TEST_F(DeployEngine, AReportedRebootLeavesTheRequestWaitingAndRemovesTheRecoveryFileOnceRecorded)
{
    scenario({{"exit", 1}, {"install_details", QJsonObject{{"NodeReturnCode", 1}, {"IsInstallerSuccess", "true"}}}});
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(setting("RequestStatus"), "InstalledPendingReboot");
    EXPECT_EQ(m_reboot->runs, 1);
    // Until the outcome was recorded the file told the next start which engine to wait for.
    ASSERT_TRUE(m_markerAtReboot);
    EXPECT_EQ(m_marker.operation, CRecoveryMarker::OperationDeploy);
    EXPECT_EQ(m_marker.stagingDirectory, kEngine);
    EXPECT_TRUE(m_marker.newerBuild);
    EXPECT_GT(m_marker.enginePid, 0);
    EXPECT_FALSE(m_marker.engineStart.isEmpty());
    EXPECT_TRUE(m_marker.installStarted);
    EXPECT_EQ(controllerPage(kRootPage).value("UlvaanDramloPID").toInt(), 0);
    EXPECT_FALSE(QFileInfo::exists(RECOVERY_MARKER_FILE));
    // The settings are backed up before the engine runs and restored after it.
    EXPECT_EQ(m_support->calls, (QStringList{"export", "import installing"}));
}

TEST_F(DeployEngine, AStaleEngineReportNeverDecidesTheOutcome)
{
    // The engine writes no report of its own this time: the one of an earlier run must not count.
    writeTestFile(CUlvaanDramloAdapter::getInstallDetailsFilePath(true),
                  "<InstallDetails><NodeReturnCode>0</NodeReturnCode></InstallDetails>");
    scenario({{"exit", 0}});
    EXPECT_EQ(run(), 103);
    EXPECT_EQ(setting("RequestStatus"), "InstallFailed");
    EXPECT_TRUE(setting("MessageID").endsWith("DramloDeploymentFailed"));
    EXPECT_EQ(m_reboot->runs, 0);
}

TEST_F(DeployEngine, AnEngineReportThatCannotBeRemovedStopsTheDeployBeforeItStarts)
{
    ASSERT_TRUE(QDir().mkpath(CUlvaanDramloAdapter::getInstallDetailsFilePath(true) + "/kept"));
    scenario({{"exit", 1}, {"install_details", QJsonObject{{"NodeReturnCode", 1}}}});
    EXPECT_EQ(run(), CCommandExecutor::kRefused);
    // Never "Installing": the next start would settle it from the earlier report.
    EXPECT_EQ(setting("RequestStatus"), "Staged");
    EXPECT_TRUE(m_support->calls.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(RECOVERY_MARKER_FILE));
    QDir(CUlvaanDramloAdapter::getInstallDetailsFilePath(true)).removeRecursively();
}

TEST_F(DeployEngine, ARecoveryFileThatCannotBeWrittenStopsTheDeployBeforeItStarts)
{
    // Without the file a power loss would leave the request "Installing" for good.
    ASSERT_TRUE(QDir().mkpath(RECOVERY_MARKER_FILE));
    scenario({{"exit", 1}, {"install_details", QJsonObject{{"NodeReturnCode", 1}}}});
    log().take();
    EXPECT_EQ(run(), 15);
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                QString("Failed to write the recovery file %1").arg(RECOVERY_MARKER_FILE)),
              1);
    EXPECT_EQ(setting("RequestStatus"), "Staged");
    EXPECT_TRUE(m_support->calls.isEmpty());
    QDir(RECOVERY_MARKER_FILE).removeRecursively();
}
