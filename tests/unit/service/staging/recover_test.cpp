/*
 * Checks what the recover executor does with a request that an earlier run left unfinished. Each
 * row writes a request state, a self-update flag and possibly an engine report, then runs recovery
 * with a real install-finish executor whose own follow-ups are fakes. The return value, the state,
 * the message and the self-update flag are read back from the store.
 */
#include "staging/deploytestsupport.h"

#include "fixture.h"
#include "installfinishcommandexecutor.h"
#include "recovercommandexecutor.h"
#include "ulvaandramloadapter.h"

namespace {

const char kStaging[] = "/tmp/stagingdirectory";

class Recover : public DeployNamespaceTest
{
protected:
    void SetUp() override
    {
        DeployNamespaceTest::SetUp();
        QDir().mkpath(kStaging);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "StagingDirectory", kStaging), 0);
    }

    // One fake stands in for all five follow-up executors, as no test here looks at which of them
    // ran. The return code is the character with code 1, not the digit, and the install-finish
    // executor is not in its initialising mode.
    int run()
    {
        const QSharedPointer<CCommandExecutor> fake(new FakeExecutor());
        QSharedPointer<CInstallFinishCommandExecutor> finish(new CInstallFinishCommandExecutor(
            true, true, m_metadata.get(), m_adapter.get(), m_jex.get(), fake, fake, fake, fake, fake, QString(QChar(1)),
            false, false, false, QSharedPointer<CInstallationSupport>(new FakeSupport())));
        CRecoverCommandExecutor recover(true, true, m_metadata.get(), m_adapter.get(), finish);
        return recover.execute();
    }


};

} // namespace

// An unfinished stage ends with 57 and an unfinished install with 58, while other states return 28
// and stay as they are. "staging" in lower case shows that letter case does not matter.
TEST_F(Recover, AnAbandonedStageOrInstallEndsWithARecoveryMessage)
{
    const QString details = CUlvaanDramloAdapter::getInstallDetailsFilePath(false);
    const struct {
        const char *name;
        const char *requestStatus;
        bool selfUpdate;
        bool engineReport;
        // 28 alone does not mean that nothing happened: in the last row it comes with a change
        // from Installing to InstallFailed, so the state has to be checked as well.
        int result;
        const char *state;
        const char *messageId;
    } cases[] = {
        {"stage in other case", "staging", false, false, 57, "StageFailed", "RecoveryStageFailed"},
        {"staged", "Staged", false, false, 28, "Staged", "Success"},
        {"pending", "Pending", false, false, 28, "Pending", "Success"},
        {"idle", "Idle", true, false, 28, "Idle", "Success"},
        {"install", "Installing", false, true, 58, "InstallFailed", "RecoveryDeployFailed"},
        {"self-update, engine gone", "Installing", true, false, 58, "InstallFailed", "RecoveryDeployFailed"},
        // The deploy-finish executor takes over; with no install of this deploy recorded, a report on
        // disk is an earlier request's.
        {"self-update, an earlier report left", "Installing", true, true, 28, "InstallFailed", "RecoveryDeployFailed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", c.requestStatus), 0);
        // Every row starts from a success message, so a row without recovery must still end in
        // "Success". Only the end of the identifier is compared, which leaves its version prefix
        // open.
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "MessageID", "TAMSEL.4.2.0.Success"), 0);
        ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", c.selfUpdate), 0);
        // Without this, the report written for one row would still be on disk for the next and
        // send it down the other path.
        QFile::remove(details);
        if (c.engineReport)
            writeTestFile(details, "<InstallDetails><NodeReturnCode>1</NodeReturnCode></InstallDetails>");

        EXPECT_EQ(run(), c.result);
        EXPECT_EQ(setting("RequestStatus"), c.state);
        EXPECT_TRUE(setting("MessageID").endsWith(c.messageId)) << setting("MessageID").toStdString();
        // Recovered here, or finished by the deploy-finish executor: the self-update is over.
        if (c.result != 28 || c.engineReport) {
            // The Idle row also starts with the flag set but is left out here, since recovery has
            // nothing to finish there.
            EXPECT_FALSE(m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate"));
        }
    }
}
