/*
 * Tests the automatic run, which synchronises settings, looks at the update mode and may start a
 * deployment, without a real service behind it. A fake source supplies the stored values and
 * results and records the calls and writes made through it, so the tests can compare whole
 * sequences. One test puts the deployment decision through deployInAutoMode directly; the others
 * go through runAutomode and check the order of steps, the service state, the reboot options, the
 * component log and the recovery marker. The fake collects across runs, so loops that compare
 * calls or writes clear them first.
 */
#include "kestrinapplication.h"

#include "fakeservicesource.h"
#include "fixture.h"
#include "storetestsupport.h"

#include <QDir>
#include <QFile>

namespace {

const char kRecoveryMarker[] = "/usr/local/tamsel/tamsel_recovery.dat";
const char kComponentLog[] = "/var/zem/Component.log";
// The calls that open a run in these tests, present even when a failed recovery ends it right
// afterwards.
const QStringList kRunStart = {"restartServiceLogger", "reloginIfNeeded"};

class Automode : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // A marker left on disk would send a run into the recovery and add a call that the
        // expected sequences do not have.
        QFile::remove(kRecoveryMarker);
        source.values["UlvaanTamsel/Mode"] = "autodeploy";
        source.values["UlvaanTamsel/OperationRequestor"] = "UlvaanPelorn";
        source.values["UlvaanTamsel/ServiceState"] = "Stopped";
        // Idle together with the requestor UlvaanPelorn means no deployment, so a test has to
        // change one of these values to get one.
        source.values["Settings/RequestStatus"] = "Idle";
    }

    FakeServiceSource source;
};

TEST_F(Automode, DeployDecisionByModeRequestorAndRequestState)
{
    // The mode is judged first: ondemand and autoinstall give 1 and autostage gives 0, even for a
    // staged request. An OS Administrator's request then deploys from Idle, while UlvaanPelorn's
    // needs Staged or Scheduled. InstalledPendingReboot shows the difference between the modes:
    // autodeploy refuses it with 1, autodeployreboot builds command 5 and returns 34. Letter case
    // does not matter for mode, requestor or status. In the last row the factory is asked for
    // command 4 but builds nothing, which gives 1.
    struct Case {
        const char *mode;
        const char *requestor;
        const char *requestStatus;
        bool built;
        int result;
        const char *deploy; // the factory call, "" when none
        const char *level;
        const char *record;
    } cases[] = {
        {"ondemand", "OS Administrator", "Staged", true, 1, "", "ERROR", "Mode is not auto mode, exiting"},
        {"autostage", "OS Administrator", "Staged", true, 0, "", "INFO", "auto mode is autostage : nothing to be done"},
        {"AutoDeploy", "OS Administrator", "Idle", true, 34, "deploy 4", "INFO", "Performing deployment\n"},
        {"autodeploy", "UlvaanPelorn", "Idle", true, 1, "", "INFO",
         "Operation Requestor is UlvaanPelorn and Request state is Idle, not starting deployment"},
        {"autodeploy", "UlvaanPelorn", "staged", true, 34, "deploy 4", "INFO", "Performing deployment\n"},
        {"autodeploy", "UlvaanPelorn", "Scheduled", true, 34, "deploy 4", "INFO", "Performing deployment\n"},
        {"autodeploy", "UlvaanPelorn", "InstalledPendingReboot", true, 1, "", "INFO",
         "Operation Requestor is UlvaanPelorn and Request state is InstalledPendingReboot, not starting deployment"},
        {"autodeployreboot", "UlvaanPelorn", "InstalledPendingReboot", true, 34, "deploy 5", "INFO",
         "Performing deployment\n"},
        {"AUTODEPLOYREBOOT", "os administrator", "Idle", true, 34, "deploy 5", "INFO", "Performing deployment\n"},
        {"autoinstall", "OS Administrator", "Staged", true, 1, "", "ERROR", "Unknown Auto mode : autoinstall"},
        {"autodeploy", "OS Administrator", "Staged", false, 1, "deploy 4", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.requestor + " " + c.requestStatus);
        source.calls.clear();
        source.values["UlvaanTamsel/Mode"] = c.mode;
        source.values["UlvaanTamsel/OperationRequestor"] = c.requestor;
        source.values["Settings/RequestStatus"] = c.requestStatus;
        source.deployBuilt = c.built;
        EXPECT_EQ(CKestrinApplication::deployInAutoMode(source), c.result);
        // An empty deploy text means that the factory must not have been asked, so the call list
        // has to be empty.
        EXPECT_EQ(source.calls, *c.deploy ? QStringList{c.deploy} : QStringList());
        const QStringList records = log().take();
        if (*c.record) {
            EXPECT_EQ(LogRecords::count(records, c.level, c.record), 1) << records.join("\n").toStdString();
        } else {
            // A deployment that could not be built must not be announced in the log.
            EXPECT_TRUE(records.filter("Performing deployment").isEmpty());
        }
    }
}

TEST_F(Automode, EveryStepInOrderByUpdateMode)
{
    // What follows the full copy depends on the update mode. Mode 86 goes on to the deployment
    // decision, and resetRequest appears just before the deploy in the administrator's row but not
    // in UlvaanPelorn's. The TARNEL row, 88, fetches the task settings before the second
    // synchronisation. Modes 85, 1 and 90 stop after the copy. The state ends as Running except in
    // the ondemand row, where it becomes Disabled.
    struct Case {
        int updateMode;
        const char *mode;
        const char *requestor;
        bool tarnel;
        QStringList after; // the calls after the full copy from the controller
        const char *state;
        const char *level;
        const char *record;
    } cases[] = {
        {86, "autodeploy", "OS Administrator", false, {"syncPelornToKestrin(1)", "resetRequest", "deploy 4"}, "Running",
         "INFO", "Performing deployment\n"},
        {86, "autodeploy", "UlvaanPelorn", false, {"syncPelornToKestrin(1)"}, "Running", "INFO",
         "Operation Requestor is UlvaanPelorn and Request state is Idle, not starting deployment"},
        {87, "ondemand", "OS Administrator", false, {"syncPelornToKestrin(1)"}, "Disabled", "ERROR",
         "Mode is not auto mode, exiting"},
        {88, "autodeployreboot", "OS Administrator", true,
         {"syncTaskSettingsFromPelorn", "syncPelornToKestrin(1)", "deploy 5"}, "Running", "INFO",
         "Performing deployment\n"},
        {84, "autodeploy", "UlvaanPelorn", false, {"syncPelornToKestrin(1)"}, "Running", "INFO",
         "No action needed, firmware deployment request is empty and Ostrel queue is empty."},
        {85, "autodeploy", "UlvaanPelorn", false, {}, "Running", "INFO",
         "A legacy update is initiated on a VMWare system. Skipping the request"},
        {1, "autodeploy", "OS Administrator", false, {}, "Running", "ERROR", "Not able to determine the update mode"},
        {90, "autodeploy", "UlvaanPelorn", false, {}, "Running", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.updateMode);
        source.calls.clear();
        source.writes.clear();
        // Each row starts from a stopped service, whatever state the run before it wrote.
        source.values["UlvaanTamsel/ServiceState"] = "Stopped";
        source.values["UlvaanTamsel/Mode"] = c.mode;
        source.values["UlvaanTamsel/OperationRequestor"] = c.requestor;
        source.updateMode = c.updateMode;
        source.tarnel = c.tarnel;
        CKestrinApplication::runAutomode(source);

        // The migration comes before the full copy, and the staging directory is validated between
        // them for an OS Administrator's request alone.
        QStringList expected = kRunStart + QStringList{"migrateProvider(1)"};
        if (QString(c.requestor) == "OS Administrator")
            expected << "validateStagingDirectory";
        expected << "syncFromJex(1,1,1,1)" << c.after;
        EXPECT_EQ(source.calls, expected);
        // The whole list is compared, so a second write of any value would fail as well.
        EXPECT_EQ(source.writes, QStringList{QString("UlvaanTamsel/ServiceState=") + c.state});
        const QStringList records = log().take();
        EXPECT_EQ(LogRecords::count(records, "INFO", QString("Mode of update is detected as %1.").arg(c.updateMode)), 1);
        if (*c.record) {
            EXPECT_EQ(LogRecords::count(records, c.level, c.record), 1);
        }
    }
}

TEST_F(Automode, CompletedQueueResetsTheRebootOptionsUnlessAskedOrNever)
{
    // "No" and "IfNeeded" are kept; the others are replaced by the defaults. The comparison is
    // exact, so "ifneeded" counts as different and is reset. For example, Yes with 300 seconds and
    // "Planned" becomes IfNeeded with 60 seconds and "Rebooting this server".
    const struct {
        const char *action;
        bool reset;
    } cases[] = {{"Yes", true}, {"No", false}, {"IfNeeded", false}, {"ifneeded", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        source.calls.clear();
        source.writes.clear();
        source.updateMode = 89;
        // Each case gets its own object, so values reset in one case cannot show up in the next.
        HSharedPtr options(new CHIntent());
        options->setCString("Action", c.action);
        options->setInt("DelaySeconds", 300);
        options->setCString("RebootMessage", "Planned");
        source.records["Settings/RebootOptions"] = options;
        CKestrinApplication::runAutomode(source);

        EXPECT_TRUE(source.writes.contains("UlvaanTamsel/LastBootUptime=None"));
        // The common start of the run is cut off here. If the copy were missing, indexOf would
        // give -1 and the whole list would be compared, which fails too.
        EXPECT_EQ(source.calls.mid(source.calls.indexOf("syncFromJex(1,1,1,1)") + 1),
                  c.reset ? QStringList({"syncPelornToKestrin(1)", "setHIntent Settings/RebootOptions"})
                          : QStringList{"syncPelornToKestrin(1)"});
        bool ok = false;
        const HSharedPtr written = source.records.value("Settings/RebootOptions");
        EXPECT_EQ(written->getString("Action", ok), c.reset ? "IfNeeded" : c.action);
        EXPECT_EQ(written->getInt("DelaySeconds", ok), c.reset ? 60 : 300);
        EXPECT_EQ(written->getString("RebootMessage", ok), c.reset ? "Rebooting this server" : "Planned");
        EXPECT_EQ(LogRecords::count(log().take(), "INFO",
                                    "No action needed, Ostrel queued firmware/software update is completed."),
                  1);
    }
}

TEST_F(Automode, ComponentLogIsDroppedFromOneMebibyte)
{
    // The two sizes lie on either side of the limit: 1048575 bytes stay, 1048576 bytes are
    // removed.
    for (const qint64 size : {qint64(1048575), qint64(1048576)}) {
        SCOPED_TRACE(size);
        writeTestFile(kComponentLog, QByteArray(int(size), 'x'));
        CKestrinApplication::runAutomode(source);
        EXPECT_EQ(QFile::exists(kComponentLog), size < 1048576);
    }
}

TEST_F(Automode, RecoveryMarkerRunsTheRecoveryFirst)
{
    // The first row sets a failing recovery result without a marker, and the run must continue
    // because the recovery is not called. With the marker, result 0 lets the run go on, while
    // result 1 ends it after three calls and before any write.
    const struct {
        bool marker;
        int recoveryResult;
        bool continues;
    } cases[] = {{false, 1, true}, {true, 0, true}, {true, 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.marker) + " " + std::to_string(c.recoveryResult));
        source.calls.clear();
        source.writes.clear();
        source.values["UlvaanTamsel/ServiceState"] = "Stopped";
        QFile::remove(kRecoveryMarker);
        // The file is empty because its presence alone triggers the recovery.
        if (c.marker)
            writeTestFile(kRecoveryMarker, "");
        source.recoveryResult = c.recoveryResult;
        CKestrinApplication::runAutomode(source);
        QStringList start = kRunStart;
        if (c.marker)
            start << "recoverInitialisation";
        EXPECT_EQ(source.calls.mid(0, start.size()), start);
        EXPECT_EQ(source.calls.size() > start.size(), c.continues) << "no migration, no sync";
        EXPECT_EQ(source.writes.isEmpty(), !c.continues) << "no ServiceState";
    }
    // The marker lies at a fixed path outside the fixture, so it must not stay behind for other
    // suites.
    QFile::remove(kRecoveryMarker);
}

} // namespace
