/*
 * Drives the install-finish executor through its start-up, self-update and interrupted-install
 * paths, then checks the return value, the stored request state and the files left on disk. The
 * tests put properties, package files and recovery records in place, call the fixture's run(), and
 * read the results back from the metadata store. Each run() builds a new executor, while the
 * store, the fake follow-up executors, the fixed paths and the stepping clock are shared by the
 * rows of a table. The loops therefore reset counters and leftover files before or after a row,
 * and a new row must do the same for whatever it changes.
 */
#include "staging/deploytestsupport.h"

#include "fixture.h"
#include "installfinishcommandexecutor.h"
#include "engineconstants.h"
#include "kestrinsysteminventoryns.h"
#include "recoverymarker.h"
#include "serviceclock.h"
#include "serviceconstants.h"
#include "ulvaandramloadapter.h"

#include <QProcess>

#include <unistd.h>

namespace {

const char kStaging[] = "/tmp/stagingdirectory";
const char kAgentPackage[] = "tamsel-4.3.0-1.linux.x86_64.rpm";
const QString kBackupFile = QStringLiteral("/usr/local/tamsel/tamsel_cfg_bkp.dat");
const QString kUserFile = QStringLiteral("/usr/local/tamsel/tamsel_cfg.dat");

// Time that passes only by the waits taken on it.
class SteppingClock : public CCommandClock
{
public:
    qint64 nowMilliseconds() override { return m_now; }
    // Returns at once after moving the time on by the full request, so a limit of hours is reached
    // without real waiting. Counting the calls lets a test check how many polls fitted into the
    // limit.
    void sleepWithEvents(int milliseconds) override
    {
        m_now += milliseconds;
        ++waits;
    }
    int waits = 0;

private:
    // Runs on from row to row, because the tests reset only the wait counter. A time limit has to
    // be measured from the start of a run, not from zero, or the second long wait in a table would
    // end at once.
    qint64 m_now = 0;
};

class DeployFinish : public DeployNamespaceTest
{
protected:
    // Starts from an activated request in ondemand mode, with the agent package named but not
    // present as a file. Tests that need another state overwrite these properties. A fatal
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        DeployNamespaceTest::SetUp();
        QDir().mkpath(kStaging);
        QDir().mkpath("/usr/local/tamsel");
        // These paths are fixed and outlive a test, so a marker or configuration file left by an
        // earlier one would otherwise be taken for recovery data.
        for (const QString &path : {kBackupFile, kUserFile, RECOVERY_MARKER_FILE})
            QFile::remove(path);
        QFile::remove(CUlvaanDramloAdapter::getInstallDetailsFilePath(false));
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", "Activated"), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "Mode", "ondemand"), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "StagingDirectory", kStaging), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "TamselCompName", kAgentPackage), 0);
    }

    // The return code is passed as text, since the tests also need an empty and a non-numeric one.
    // No state inside the executor passes from one call to the next; whatever carries over lies in
    // the store, the files or the fakes.
    int run(bool initialise, const QString &returnCode = "1", bool tarnel = false)
    {
        CInstallFinishCommandExecutor finish(true, true, m_metadata.get(), m_adapter.get(), m_jex.get(), m_reboot,
                                             m_register, m_verify, m_provider, m_deploy, returnCode, initialise, false,
                                             tarnel, m_support);
        // Has to come before execute(), otherwise the waits would not be taken on the stepping
        // clock. The clock belongs to the fixture and so outlives the executor.
        finish.setClock(&m_clock);
        return finish.execute();
    }

    // Stores an inventory of one record whose file name equals the TamselCompName set in SetUp, so
    // the record can be matched to the agent package. A failed assertion leaves only this helper,
    // not the calling test.
    void stageAgentInventory(const QString &installedVersion)
    {
        CKestrinSystemInventoryNS inventory;
        HSharedPtr record(new CHIntent());
        record->setString("ComponentFileName", kAgentPackage);
        record->setString("InstalledVersion", installedVersion);
        record->setString("VersionInBaseline", "4.3.0");
        inventory.setHIntentList("ComponentInventory", {record}, true);
        ASSERT_EQ(m_metadata->setKestrinSystemInventoryNS(inventory), 0);
    }

    QString agentEntry(const char *member)
    {
        CKestrinSystemInventoryNS inventory;
        EXPECT_EQ(m_metadata->getKestrinSystemInventoryNS(inventory), 0);
        bool ok = false;
        const HSharedPtr record = inventory.getHIntentListAt("ComponentInventory", 0, ok);
        return ok && record ? record->getString(member, ok) : QString("<none>");
    }

    // A new fixture is built for each test, so run counts start afresh there, but they add up over
    // the rows of one table unless the loop sets them back.
    QSharedPointer<FakeExecutor> m_reboot{new FakeExecutor(56)};
    QSharedPointer<FakeExecutor> m_register{new FakeExecutor(0)};
    QSharedPointer<FakeExecutor> m_verify{new FakeExecutor(34)};
    QSharedPointer<FakeExecutor> m_provider{new FakeExecutor(0)};
    QSharedPointer<FakeExecutor> m_deploy{new FakeExecutor(34)};
    QSharedPointer<FakeSupport> m_support{new FakeSupport()};
    SteppingClock m_clock;
};

} // namespace

// The recovery marker decides the result: 1 without it, 0 with it, whether or not the imports
// succeed. With both files present and the backup import failing, both imports are still tried,
// the marker and the user file go, and only the backup file stays.
TEST_F(DeployFinish, InitialisationKeepsWhatDidNotImportAndSettlesTheRequest)
{
    const struct {
        const char *name;
        bool marker;
        bool backup;
        bool user;
        // Paths whose import the fake support is told to fail.
        QStringList failing;
        int result;
        bool markerAfter;
        bool backupAfter;
        bool userAfter;
    } cases[] = {
        {"no marker", false, false, false, {}, 1, false, false, false},
        {"marker only", true, false, false, {}, 0, false, false, false},
        {"both files imported", true, true, true, {}, 0, false, false, false},
        // A file that does not import is kept, but never holds up the settling of the request.
        {"backup import fails", true, true, true, {kBackupFile}, 0, false, true, false},
        {"user import fails", true, true, true, {kUserFile}, 0, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.marker)
            writeTestFile(RECOVERY_MARKER_FILE, "x\n");
        if (c.backup)
            writeTestFile(kBackupFile, "[TamselConfiguration]\n");
        if (c.user)
            writeTestFile(kUserFile, "[TamselConfiguration]\n");
        m_support->calls.clear();
        m_support->failingImports = c.failing;
        m_provider->runs = 0;

        EXPECT_EQ(run(true), c.result);
        // The provider runs once in every row, even where there is no marker to act on.
        EXPECT_EQ(m_provider->runs, 1);
        EXPECT_EQ(QFileInfo::exists(RECOVERY_MARKER_FILE), c.markerAfter);
        EXPECT_EQ(QFileInfo::exists(kBackupFile), c.backupAfter);
        EXPECT_EQ(QFileInfo::exists(kUserFile), c.userAfter);
        // Builds the expected calls in order, the backup file before the user file. Comparing the
        // whole list also catches a repeated or additional call.
        QStringList imports;
        if (c.backup)
            imports << "import " + kBackupFile;
        if (c.user)
            imports << "import " + kUserFile;
        EXPECT_EQ(m_support->calls, imports);
        // A file kept after a failed import would otherwise still be there for the next row.
        for (const QString &path : {kBackupFile, kUserFile, RECOVERY_MARKER_FILE})
            QFile::remove(path);
    }
}

// Returns 0 only for the activated request and 1 for the others. The rows mix letter case on
// purpose: "scheduled" and "inprogress" must lead to the same failure handling as the capitalised
// spellings.
TEST_F(DeployFinish, ResultFollowsTheRequestLeftBehind)
{
    const struct {
        const char *name;
        const char *requestStatus;
        const char *selfUpdateStatus;
        // "\x01" is the character with code 1, not the digit 1, so it does not parse as a number
        // and has to end like a failed install.
        const char *returnCode;
        int result;
        int deploys;
        const char *deploymentResult;
    } cases[] = {
        {"nothing under way", "Activated", "Completed", "1", 0, 0, "<none>"},
        {"staged, self-update done", "Staged", "Completed", "1", 1, 0, ""},
        // The package tool does not show the package installed: the return code alone never completes it.
        {"agent said installed", "scheduled", "InProgress", "1", 1, 0, "Failed"},
        {"no return code", "Staged", "InProgress", "", 1, 0, "Failed"},
        {"agent failed", "Staged", "inprogress", "96", 1, 0, "Failed"},
        {"return code not a number", "Staged", "InProgress", "\x01", 1, 0, "Failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the record of the row before, which may already carry a "Failed" result.
        m_metadata->clearSystemInventory();
        if (*c.deploymentResult)
            stageAgentInventory("");
        writeTestFile(QString(kStaging) + '/' + kAgentPackage, "rpm");
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", c.requestStatus), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "SelfUpdateStatus", c.selfUpdateStatus), 0);
        ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", true), 0);
        m_deploy->runs = 0;

        EXPECT_EQ(run(false, c.returnCode), c.result);
        EXPECT_EQ(m_deploy->runs, c.deploys);
        if (QString(c.deploymentResult) == "Failed") {
            EXPECT_EQ(agentEntry("DeploymentResult"), "Failed");
            EXPECT_EQ(agentEntry("InstalledVersion"), "");
            // Kept for a retry.
            EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "SelfUpdateStatus"), "Pending");
            EXPECT_TRUE(m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate"));
            EXPECT_TRUE(QFileInfo::exists(QString(kStaging) + '/' + kAgentPackage));
            EXPECT_EQ(m_metadata->getString(NS_SETTINGS, "RequestStatus"), "InstallFailed");
        }
    }
}

TEST_F(DeployFinish, TheFinishedAgentPackageIsRemovedOnlyInsideTheStagingDirectory)
{
    // Resolves to /tmp/outside.rpm. The file is really created, so the refusal cannot be put down
    // to a missing package.
    const QString outside = QString(kStaging) + "/../outside.rpm";
    writeTestFile(outside, "rpm");
    ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "TamselCompName", "../outside.rpm"), 0);
    ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", "Staged"), 0);
    ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "SelfUpdateStatus", "InProgress"), 0);
    ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", true), 0);

    run(false);
    // A name that leads out of the staging directory is no agent package: nothing was installed.
    EXPECT_EQ(m_deploy->runs, 0);
    EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "SelfUpdateStatus"), "Pending");
    EXPECT_TRUE(QFileInfo::exists(outside));
    QFile::remove(outside);
}

TEST_F(DeployFinish, AnInterruptedInstallWaitsForTheEngineThenFinishes)
{
    const QString details = CUlvaanDramloAdapter::getInstallDetailsFilePath(false);
    // Says what the recovery marker holds: no engine, an engine recorded only for a version check,
    // a deploy engine that has ended, or a deploy engine still alive. Only a recorded deploy lets
    // a report on disk count for this request.
    enum Engine { NoneRecorded, VersionCheckRecorded, Gone, Running };
    const struct {
        const char *name;
        Engine engine;
        bool engineReport;
        bool tarnel;
        int result;
        // Stays 0 unless the engine is alive. In the one-hour row 360 waits cover 3600 s, or 10 s
        // a wait; 2160 waits of that length come to six hours.
        int waits;
        const char *state;
    } cases[] = {
        // Without a recorded install the request must not stay "Installing", and a report on disk
        // is an earlier request's.
        {"no engine recorded", NoneRecorded, false, false, 58, 0, "InstallFailed"},
        {"no engine recorded, an earlier report left", NoneRecorded, true, false, 58, 0, "InstallFailed"},
        {"only the version check recorded, an earlier report left", VersionCheckRecorded, true, false, 58, 0,
         "InstallFailed"},
        // Gone without a report: nothing tells how far it got.
        {"engine gone", Gone, false, false, 58, 0, "InstallFailed"},
        {"engine gone, its report left", Gone, true, false, 34, 0, "InstalledPendingReboot"},
        {"engine outlives the deploy limit", Running, false, false, 48, 2160, "InstallFailed"},
        {"offline limit is one hour", Running, false, true, 48, 360, "InstallFailed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", "installing"), 0);
        ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", true), 0);
        QFile::remove(details);
        if (c.engineReport)
            writeTestFile(details, "<InstallDetails><NodeReturnCode>1</NodeReturnCode></InstallDetails>");
        // An engine recorded for the row before must not be found by a row that expects none.
        QFile::remove(RECOVERY_MARKER_FILE);
        // Declared inside the loop so that its destructor kills a child still running when an
        // assertion leaves the test early.
        QProcess engine;
        CRecoveryMarker marker;
        marker.operation = CRecoveryMarker::OperationDeploy;
        if (c.engine == Running) {
            // Sleeps for 600 real seconds, far longer than the run takes on the stepping clock, so
            // the process cannot end by itself before the limit is reached.
            engine.start("sleep", {"600"});
            ASSERT_TRUE(engine.waitForStarted());
            ASSERT_TRUE(marker.recordEngine(engine.processId(), ENGINE_OPERATION_DEPLOY));
        } else if (c.engine == Gone) {
            // The row depends on no process having this id.
            ASSERT_TRUE(marker.recordEngine(999999, ENGINE_OPERATION_DEPLOY));
        } else if (c.engine == VersionCheckRecorded) {
            ASSERT_TRUE(marker.recordEngine(999999, ENGINE_RUN_VERSION));
        }
        m_clock.waits = 0;

        EXPECT_EQ(run(false, "1", c.tarnel), c.result);
        EXPECT_EQ(m_clock.waits, c.waits);
        // The process id and the self-update flag are cleared in every row, including the one that
        // finishes with 34, so the next start does not take the install up again.
        EXPECT_EQ(m_metadata->getInteger(NS_TAMSEL, "UlvaanDramloPID"), 0);
        EXPECT_FALSE(m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate"));
        EXPECT_EQ(setting("RequestStatus"), c.state);
        // An engine ended at its limit is said to be so, and is ended.
        if (c.engine == Running) {
            // QProcess reports CrashExit for a child ended by a signal, whereas a sleep that ran
            // to its end would give NormalExit.
            EXPECT_TRUE(engine.waitForFinished(5000));
            EXPECT_EQ(engine.exitStatus(), QProcess::CrashExit);
        }
    }
}

TEST_F(DeployFinish, TheOldStagingDirectoryIsUnlockedByChattrWithItsOwnArguments)
{
    const QString old = "/opt/ulvaan/ulvaantamsel/stagingdirectory";
    // The directory name holds a space and a semicolon. If it were ever run as shell text, "touch
    // x" would create a file x in the working directory, which the last check looks for.
    ASSERT_TRUE(QDir().mkpath(old + "/a b; touch x"));
    ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", "Installing"), 0);
    ASSERT_EQ(m_metadata->setInteger(NS_TAMSEL, "UlvaanDramloPID", 999999), 0);
    // Drops the records written so far, so the counts below cover this run alone.
    log().take();
    EXPECT_EQ(run(false), 58);
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "INFO",
                                "Removing the lock created on ulvaantamsel staging directory using chattr -R -i " + old),
              1);
    // Whether chattr succeeds depends on the file system and the rights of the test process.
    // Either message is accepted, but the sum demands exactly one of them.
    EXPECT_EQ(LogRecords::count(records, "INFO", "ulvaantamsel staging directory lock successfully removed") +
                  LogRecords::count(records, "INFO", "Could not remove ulvaantamsel staging directory lock"),
              1);
    EXPECT_FALSE(QFileInfo::exists("x"));
    QDir("/opt/ulvaan").removeRecursively();
}
