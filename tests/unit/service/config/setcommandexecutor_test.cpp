/*
 * Drives the set command through its permission check, its handlers and its follow-up steps. run()
 * builds a new executor for each call, so what carries over between calls in a test is the
 * metadata store, the simulated controller and the companion counters. Tests prepare state with
 * given(), call run() or allowed(), then compare m_console, the controller pages, the store and
 * the number of companion runs. The results 15 and 16 stand apart from the 1 of a failed handler:
 * the first comes when every option is refused, the second for an invalid value.
 */
#include "configtest.h"

#include "setcommandexecutor.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Stands in for the register, deregister and backup executors.
struct Companion : CCommandExecutor {
    // The answer can also be changed later through result, as the failed deregistration test does
    // between two runs.
    explicit Companion(int answer = 0) : CCommandExecutor(false, true, nullptr), result(answer) {}
    int execute() override
    {
        ++runs;
        return result;
    }
    int result;
    // Adds up over all run() calls of one test, so later expectations include the earlier runs.
    int runs = 0;
};

// The option is chosen by its number, and the value is always text, also for counts and flags; the
// handlers have to convert it.
HSharedPtr option(int index, const QString &value)
{
    HSharedPtr parameter(new CCommandParameter());
    parameter->setInt("parameter_index", index);
    parameter->setString("parameter_value", value);
    return parameter;
}

const QString kNewStaging = "/tmp/newstaging";

class SetCommand : public ConfigTest
{
protected:
    // The two flags are global and would carry over from a test that changed them. The new staging
    // directory must be gone as well, because a target with anything in it is refused.
    void SetUp() override
    {
        ConfigTest::SetUp();
        QDir(kNewStaging).removeRecursively();
        CGlobal::m_isEsxi700 = false;
        CGlobal::g_serviceMode = false;
    }

    // Overwrites m_console on each call, so the text must be checked before the next run.
    int run(const HIntentList &parameters, bool importMode = false)
    {
        CSetCommandExecutor set(false, false, m_metadata.get(), parameters, m_register, m_deregister, m_backup,
                                importMode);
        ::testing::internal::CaptureStdout();
        const int result = set.execute();
        m_console = QString::fromStdString(::testing::internal::GetCapturedStdout());
        return result;
    }

    // The permission check alone, with its console text.
    bool allowed(int index, const QString &value)
    {
        // No parameters are needed, because the option goes straight to isOptionAllowed() and
        // nothing is executed.
        CSetCommandExecutor set(false, false, m_metadata.get(), {}, m_register, m_deregister, m_backup, false);
        ::testing::internal::CaptureStdout();
        const bool answer = set.isOptionAllowed(index, value);
        m_console = QString::fromStdString(::testing::internal::GetCapturedStdout());
        return answer;
    }

    // The anchored pattern keeps only requests that start with PATCH or PUT, so an empty list
    // means that nothing was changed on the controller.
    QStringList writes() const { return requests().filter(QRegularExpression("^(PATCH|PUT) ")); }

    // Shared with every executor that run() creates, which lets a test read the counters
    // afterwards. Resetting a pointer here passes a null companion to the next run.
    QSharedPointer<Companion> m_register{new Companion()};
    QSharedPointer<Companion> m_deregister{new Companion()};
    QSharedPointer<Companion> m_backup{new Companion()};
};

TEST_F(SetCommand, ModeChangesFollowTheModeAndStateMatrix)
{
    // The answer depends on the pair of modes as well as the state. In Staging, autostage may go
    // to AutoDeploy but not back to ondemand. An empty state allows ondemand from autostage but
    // not from autodeploy. The row with the self-update flag is allowed in Installing, and a mode
    // that differs only in case passes even in Staging.
    struct Case {
        const char *from;
        const char *to;
        const char *state;
        bool selfUpdate;
        bool allowed;
    } cases[] = {
        {"ondemand", "AutoStage", "Pending", false, true},
        {"ondemand", "AutoDeploy", "Staged", false, true},
        {"ondemand", "AutoDeploy", "Staging", false, false},
        {"ondemand", "AutoDeploy", "", false, true},
        {"autostage", "AutoDeploy", "Staging", false, true},
        {"autostage", "ondemand", "Staging", false, false},
        {"autostage", "ondemand", "Installing", false, true},
        {"autostage", "ondemand", "", false, true},
        {"autodeploy", "AutoStage", "InstalledPendingReboot", false, true},
        {"autodeploy", "ondemand", "Staged", false, false},
        {"autodeploy", "ondemand", "", false, false},
        {"autodeploy", "ondemand", "Idle", false, true},
        {"autodeployreboot", "AutoStage", "InstalledPendingReboot", false, false},
        {"autodeployreboot", "AutoDeploy", "ScheduleFailed", false, true},
        {"autodeployreboot", "AutoStage", "Installing", true, true},
        {"autodeploy", "ondemand", "Installing", false, false},
        {"AutoDeploy", "autodeploy", "Staging", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " in '" << c.state << "'");
        given(NS_TAMSEL, "Mode", c.from);
        given(NS_SETTINGS, "RequestStatus", c.state);
        // Written for each case, so the flag from the one self-update row does not reach the next
        // row.
        ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", c.selfUpdate), 0);
        EXPECT_EQ(allowed(SET_OPTION_MODE, c.to), c.allowed);
        const QString warning = QString("Mode cannot be set from %1 to %2 in the %3 state\n").arg(c.from, c.to, c.state);
        // An empty state leaves two spaces in the template, as in "in the  state"; they are
        // reduced to one before the comparison.
        EXPECT_EQ(m_console, c.allowed ? QString() : QString(warning).replace("  ", " "));
    }
}

TEST_F(SetCommand, OptionsAreRefusedByStateAndRequestor)
{
    // An empty message with a refusal means that the option is refused silently, as for the
    // unknown numbers 0 and 30 or for RequestStatus outside a self-update. State names match in
    // any case, but the message repeats the stored spelling, here "staging". The requestor matters
    // too: the queued update flag is allowed in Staging for the administrator, yet refused in
    // Staged for the Rastow Pack.
    struct Case {
        int index;
        const char *value;
        const char *state;
        const char *requestor;
        bool allowed;
        const char *message;
    } cases[] = {
        {SET_OPTION_STAGINGDIRECTORY, "/tmp/s", "Activating", "OS Administrator", false,
         "Failed to set StagingDirectory: Current deploy status is Activating. Staging directory cannot be changed in "
         "this state."},
        {SET_OPTION_STAGINGDIRECTORY, "/tmp/s", "Pending", "OS Administrator", true, ""},
        {SET_OPTION_STAGINGDIRECTORY, "/tmp/s", "Staged", "OS Administrator", true, ""},
        {SET_OPTION_FORCE, "REWRITE", "Staging", "OS Administrator", false,
         "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state"},
        {SET_OPTION_OPTIONALCOMPONENTS, "SNMP", "staging", "OS Administrator", false,
         "Failed to set OptionalComponents: OptionalComponents cannot be set in the staging state"},
        {SET_OPTION_STAGERETRYCOUNT, "3", "Staging", "OS Administrator", false,
         "Failed to set StageRetryCount: StageRetryCount cannot be set in the Staging state"},
        {SET_OPTION_INSTALLSTAGEOCCURREDMODE, "None", "Installing", "OS Administrator", false, ""},
        {SET_OPTION_BASELINEURI, "None", "Staging", "OS Administrator", false,
         "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state"},
        {SET_OPTION_BASELINEURI, "http://h/b.iso", "Idle", "Ostrel Rastow Pack", true, ""},
        {SET_OPTION_BASELINEURI, "http://h/b.iso", "Idle", "UlvaanPelorn", false,
         "Failed to set Baseline URI: Server is under Pelorn control, Baseline URI cannot be changed. Contact your "
         "Pelorn administrator to change baseline"},
        {SET_OPTION_ENABLEOSTRELQUEUEDUPDATES, "true", "Staging", "OS Administrator", true, ""},
        {SET_OPTION_ENABLEOSTRELQUEUEDUPDATES, "true", "Idle", "Norvale Pelorn", false,
         "Setting enable Ostrel queued update flag is not allowed when system is under Norvale Pelorn control. "
         "Contact your Pelorn administrator to change the flag"},
        {SET_OPTION_ENABLEOSTRELQUEUEDUPDATES, "true", "Staged", "Ostrel Rastow Pack", false,
         "Setting enable Ostrel queued update flag is not allowed in state Staged"},
        {SET_OPTION_OSTRELCERTIFICATE, "/tmp/c.pem", "Idle", "OS Administrator", false, ""},
        {0, "x", "Idle", "OS Administrator", false, ""},
        {30, "x", "Idle", "OS Administrator", false, ""},
        {SET_OPTION_REQUESTSTATUS, "Idle", "Idle", "OS Administrator", false, ""},
        {SET_OPTION_DIRECTDEPLOY, "true", "Staging", "OS Administrator", true, ""},
        {SET_OPTION_REBOOTDELAY, "120", "Staging", "", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " in " << c.state << " for " << c.requestor);
        given(NS_SETTINGS, "RequestStatus", c.state);
        given(NS_TAMSEL, "OperationRequestor", c.requestor);
        EXPECT_EQ(allowed(c.index, c.value), c.allowed);
        // The newline is added only when text is expected; a silent case must leave the console
        // empty.
        EXPECT_EQ(m_console, *c.message ? QString(c.message) + "\n" : QString());
    }
}

TEST_F(SetCommand, InternalOptionsNeedASelfUpdateFlagEarlierInTheList)
{
    // The flag comes after the option that needs it, and it is false, so the list as a whole gives
    // 15.
    EXPECT_EQ(run({option(SET_OPTION_REQUESTSTATUS, "Staged"), option(SET_OPTION_ISSELFUPDATE, "false")}), 15);
    EXPECT_TRUE(writes().isEmpty());
    EXPECT_EQ(m_backup->runs, 0);

    // Here the flag is first and the later options profit from it within the same run. Its value
    // is in upper case, so the conversion ignores case.
    EXPECT_EQ(run({option(SET_OPTION_ISSELFUPDATE, "TRUE"), option(SET_OPTION_REQUESTSTATUS, "Staged"),
                   option(SET_OPTION_TAMSELCOMPNAME, "agent-4.2.0")},
                  true),
              0);
    EXPECT_EQ(controllerPage(kSettingsPage).value("RequestStatus"), "Staged");
    EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "TamselCompName"), "agent-4.2.0");
    EXPECT_EQ(m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate"), true);
    EXPECT_EQ(m_backup->runs, 1);
}

TEST_F(SetCommand, HandlersEditBothPagesAndTheStoreAndTellTheUser)
{
    // The order of the list is not the order of the output: the polling interval is given first
    // but reported near the end, beside the retry count. The flags come in different spellings,
    // and "maybe" is no flag value.
    const int result = run({option(SET_OPTION_POLLINGINTERVAL, "30"), option(SET_OPTION_FORCE, "REWRITE"),
                            option(SET_OPTION_OPTIONALCOMPONENTS, "SNMP,WBEM"), option(SET_OPTION_ACTION, "Always"),
                            option(SET_OPTION_REBOOTDELAY, "120"), option(SET_OPTION_STAGERETRYCOUNT, "3"),
                            option(SET_OPTION_IGNOREWARNINGS, "TRUE"), option(SET_OPTION_REBOOTALLOWED, "True"),
                            option(SET_OPTION_SAVELOGS, "maybe")});
    // One unusable value does not spoil the result as long as others were applied. The run further
    // down, where both values fail, gives 1.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m_console.toStdString(),
              "Set ForceOptions: REWRITE\nForce options will take effect during next stage/deploy operation\n"
              "Set OptionalComponents: SNMP,WBEM\nOptionalComponents settings will take effect during next "
              "stage/deploy operation\n"
              "Set RebootAction: Always\nRebootOptions settings will take effect during the next activation operation\n"
              "Set RebootDelay: 120\nRebootOptions settings will take effect during the next activation operation\n"
              "Set IgnoreWarnings: True\nSuccessfully set reboot allowed flag to : true\nFailed to set SaveLogs\n\n"
              "Set PollingIntervalInMinutes : 30\nSet StageRetryCount: 3\n\n");
    const QJsonObject settings = controllerPage(kSettingsPage);
    const QJsonObject force = settings.value("InstallationOptions").toObject();
    // REWRITE switches on Downgrade together with Rewrite. The extra parentheses keep the commas
    // in the braces from splitting the macro's arguments.
    EXPECT_EQ((QList<bool>{force.value("Downgrade").toBool(), force.value("Rewrite").toBool(),
                           force.value("FirmwareOnly").toBool()}),
              (QList<bool>{true, true, false}));
    const QJsonObject optional = settings.value("OptionalComponents").toObject();
    // ZULVE is expected to be on although the value names only SNMP and WBEM.
    EXPECT_EQ((QList<bool>{optional.value("ZULVE").toBool(), optional.value("SNMP").toBool(),
                           optional.value("WBEM").toBool()}),
              (QList<bool>{true, true, true}));
    // Action and delay arrive as separate options but end up in one object, with the delay as a
    // number and a message that no option supplied.
    EXPECT_EQ(settings.value("RebootOptions").toObject(),
              (QJsonObject{{"Action", "Always"}, {"DelaySeconds", 120}, {"RebootMessage", "Rebooting this server"}}));
    EXPECT_EQ(settings.value("StageRetryCount"), 3);
    EXPECT_EQ(settings.value("RebootAllowed"), true);
    EXPECT_EQ(settings.value("IgnoreWarnings"), true);
    // Compared with the store instead of a fixed value: after the failed SaveLogs option both
    // sides still have to agree.
    EXPECT_EQ(settings.value("SaveLogs"), m_metadata->getBool(NS_SETTINGS, "SaveLogs"));
    // The interval belongs to the root page and the retry count to the settings page, so this run
    // has to write both.
    EXPECT_EQ(controllerPage(kRootPage).value("PollingIntervalInMinutes"), 30);
    EXPECT_EQ(m_metadata->getInteger(NS_TAMSEL, "PollingIntervalInMinutes"), 30);
    EXPECT_EQ(m_metadata->getInteger(NS_SETTINGS, "StageRetryCount"), 3);
    EXPECT_EQ(m_backup->runs, 1);

    // Out of range, as only a settings file can bring it: nothing changes, and the command says so.
    EXPECT_EQ(run({option(SET_OPTION_POLLINGINTERVAL, "1"), option(SET_OPTION_STAGERETRYCOUNT, "11")}), 1);
    EXPECT_EQ(m_console, "Failed to set PollingIntervalInMinutes: Value given is out of range (2-1440)\n"
                         "Failed to set StageRetryCount: Value given is out of range (0-10)\n\n");
    // 30 comes from the run before and shows that the refused value replaced nothing.
    EXPECT_EQ(controllerPage(kRootPage).value("PollingIntervalInMinutes"), 30);
}

TEST_F(SetCommand, RefusedOptionsAloneWriteNothingAndSkipTheBackup)
{
    given(NS_SETTINGS, "RequestStatus", "Staging");
    // Drops the requests made so far, so writes() shows only what the refused command sends.
    forgetRequests();
    EXPECT_EQ(run({option(SET_OPTION_MODE, "AutoStage")}), 15);
    EXPECT_TRUE(writes().isEmpty()) << writes().join(", ").toStdString();
    EXPECT_EQ(m_backup->runs, 0);

    // A refused option does not stop the others: the interval is written, the mode stays, and
    // because something was applied the backup runs and the result is 0.
    EXPECT_EQ(run({option(SET_OPTION_MODE, "AutoStage"), option(SET_OPTION_POLLINGINTERVAL, "20")}), 0);
    EXPECT_TRUE(m_console.startsWith("Mode cannot be set from ondemand to AutoStage in the Staging state\n"));
    EXPECT_EQ(controllerPage(kRootPage).value("PollingIntervalInMinutes"), 20);
    EXPECT_EQ(controllerPage(kRootPage).value("Mode"), "ondemand");
    EXPECT_EQ(m_backup->runs, 1);

    given(NS_SETTINGS, "RequestStatus", "Idle");
    // In Idle the baseline may be changed, so it is the ftp address itself that is rejected, with
    // a different result from a refusal by state.
    EXPECT_EQ(run({option(SET_OPTION_BASELINEURI, "ftp://h/b.iso")}), 16);
    EXPECT_EQ(m_console, "Argument value provided is invalid 10\n");
}

TEST_F(SetCommand, ABaselineStartsARequestAndItsCredentialsAreOnlyStored)
{
    const QString uri = "https://user:pa55word@h/b.iso";
    // Switched on beforehand, because only then does the new baseline have something to turn off
    // and report.
    ASSERT_EQ(m_metadata->setBool(NS_SETTINGS, "EnableOstrelQueuedUpdates", true), 0);
    given(NS_TAMSEL, "OperationRequestor", "Ostrel Rastow Pack");
    // Empties the log, so the search for the password below covers this run.
    log().take();
    EXPECT_EQ(run({option(SET_OPTION_BASELINEURI, uri)}), 0);
    // The part up to and including the @ is masked on the console.
    EXPECT_EQ(m_console.toStdString(),
              "Set Baseline URI: https://<********>h/b.iso\nIssue stage/deploy/deployreboot command for the new "
              "baseline setting to take effect\nOstrel queued updates are turned off: the baseline URI takes their "
              "place\n\n");
    const QJsonObject settings = controllerPage(kSettingsPage);
    // The page and the store keep the full address with its credentials; masking applies to what
    // is shown and logged.
    EXPECT_EQ(settings.value("UriBaseline"), uri);
    // Pending marks the request that a baseline set by hand starts. An import leaves the status
    // alone, as the end of this test checks.
    EXPECT_EQ(settings.value("RequestStatus"), "Pending");
    EXPECT_EQ(settings.value("DirectDeploy"), false);
    EXPECT_EQ(settings.value("EnableOstrelQueuedUpdates"), false);
    EXPECT_EQ(settings.value("UpdateSubOperationAllowed"), "Ignore");
    EXPECT_EQ(m_metadata->getString(NS_SETTINGS, "UriBaseline"), uri);
    // A baseline set by hand makes the administrator the requestor, in place of the one stored
    // above.
    EXPECT_EQ(controllerPage(kRootPage).value("OperationRequestor"), "OS Administrator");
    EXPECT_FALSE(log().take().join('\n').contains("pa55word"));
    EXPECT_EQ(m_backup->runs, 1);
    // Queued updates already off: nothing to say about them.
    EXPECT_EQ(run({option(SET_OPTION_BASELINEURI, "http://h/c.iso")}), 0);
    EXPECT_FALSE(m_console.contains("queued")) << m_console.toStdString();

    // Through an import: no new request, no requestor change.
    given(NS_SETTINGS, "RequestStatus", "Idle");
    given(NS_TAMSEL, "OperationRequestor", "Ostrel Rastow Pack");
    // The status was put back to Idle first, since the runs above would have left it at Pending
    // and hidden an unwanted change.
    EXPECT_EQ(run({option(SET_OPTION_BASELINEURI, "None")}, true), 0);
    EXPECT_EQ(m_metadata->getString(NS_SETTINGS, "RequestStatus"), "Idle");
    EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "OperationRequestor"), "Ostrel Rastow Pack");
}

TEST_F(SetCommand, QueuedUpdatesOnResetTheBaseline)
{
    // A real address has to be stored first, or the reset to None could not be seen.
    given(NS_SETTINGS, "UriBaseline", "http://h/b.iso");
    EXPECT_EQ(run({option(SET_OPTION_ENABLEOSTRELQUEUEDUPDATES, "true")}), 0);
    EXPECT_EQ(m_console, "Successfully set Enable Ostrel queued update to : true\nSet Baseline URI: None\n\n");
    EXPECT_EQ(m_metadata->getString(NS_SETTINGS, "UriBaseline"), "None");
    // The baseline is reset as a side effect here, so no request is started.
    EXPECT_EQ(m_metadata->getString(NS_SETTINGS, "RequestStatus"), "Idle");
    EXPECT_EQ(m_metadata->getBool(NS_SETTINGS, "EnableOstrelQueuedUpdates"), true);
}

TEST_F(SetCommand, ModeChangesRegisterOrDeregisterTheService)
{
    EXPECT_EQ(run({option(SET_OPTION_MODE, "AutoDeploy")}), 0);
    EXPECT_EQ(m_console, "Set Mode: AutoDeploy\nService will be registered and started\n\n");
    EXPECT_EQ(controllerPage(kRootPage).value("Mode"), "AutoDeploy");
    // The three counters are always in the order register, deregister, backup.
    EXPECT_EQ((QList<int>{m_register->runs, m_deregister->runs, m_backup->runs}), (QList<int>{1, 0, 1}));
    EXPECT_TRUE(CGlobal::g_serviceMode);

    // A failed deregistration is the result, and no backup follows.
    m_deregister->result = 3;
    // The companion's own result 3 is passed on unchanged. The backup counter stays at 1 from the
    // first run.
    EXPECT_EQ(run({option(SET_OPTION_MODE, "ondemand")}), 3);
    EXPECT_EQ((QList<int>{m_register->runs, m_deregister->runs, m_backup->runs}), (QList<int>{1, 1, 1}));
    // Service mode is off even though the deregistration failed.
    EXPECT_FALSE(CGlobal::g_serviceMode);

    // The same mode again: nothing to write.
    EXPECT_EQ(run({option(SET_OPTION_MODE, "ONDEMAND")}), 0);
    EXPECT_EQ(m_console, "Mode already set to ONDEMAND\n");

    // On ESXi 7.0.0 no companion runs: the service state is written instead.
    CGlobal::m_isEsxi700 = true;
    EXPECT_EQ(run({option(SET_OPTION_MODE, "AutoStage")}), 0);
    EXPECT_EQ(m_console, "Set Mode: AutoStage\n\n");
    // Still 1 from the first run, so the register companion was not called.
    EXPECT_EQ(m_register->runs, 1);
    EXPECT_EQ(controllerPage(kRootPage).value("ServiceState"), "Running");

    // Without a register executor the change is not reported as done.
    CGlobal::m_isEsxi700 = false;
    // Puts the mode back, so that AutoStage is a real change and not one that is already set.
    given(NS_TAMSEL, "Mode", "ondemand");
    m_register.reset();
    EXPECT_EQ(run({option(SET_OPTION_MODE, "AutoStage")}), 1);
}

TEST_F(SetCommand, TheStagingDirectoryMovesOnlyToAPlaceOfItsOwn)
{
    // The first target reads as two backslashes, server, one backslash, share once the escapes are
    // resolved. The third has a missing parent, and only a missing last level could be made.
    struct Case {
        const char *target;
        const char *line;
    } refused[] = {
        {"\\\\server\\share", "Target directory cannot be a UNC path"},
        {"/etc", "Target directory is a system or agent directory"},
        {"/tmp/missing/deeper", "Target directory could not be created"},
        {"/opt/tamsel/vital/staging", "Target directory could not be created"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(run({option(SET_OPTION_STAGINGDIRECTORY, c.target)}), 1);
        EXPECT_EQ(m_console, QString("Failed to set StagingDirectory: %1\n\n").arg(c.line));
        // Each refusal must leave the stored path as it was, or the following case would start
        // from another directory.
        EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "StagingDirectory"), kOldStaging);
    }

    // An empty subdirectory is enough to make the target count as not empty.
    QDir().mkpath(kNewStaging + "/left");
    EXPECT_EQ(run({option(SET_OPTION_STAGINGDIRECTORY, kNewStaging)}), 1);
    EXPECT_EQ(m_console, "Failed to set StagingDirectory: Target directory is not empty\n\n");
    // Only the subdirectory goes; the target itself stays, so an existing but empty directory is
    // accepted below.
    QDir(kNewStaging + "/left").removeRecursively();

    QFile staged(kOldStaging + "/fw.bin");
    ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
    staged.close();
    // Staged content is moved along in this state, which is why the output begins with the line
    // about moved components.
    given(NS_SETTINGS, "RequestStatus", "Staged");
    EXPECT_EQ(run({option(SET_OPTION_STAGINGDIRECTORY, kNewStaging)}), 0);
    // The line about the deleted directory comes after the blank line that ends the option
    // messages, so the old directory is reported last.
    EXPECT_EQ(m_console.toStdString(),
              QString("Staged components moved to %1\nSet StagingDirectory: %1\n\nPrevious staging directory %2 "
                      "deleted\n")
                  .arg(kNewStaging, kOldStaging)
                  .toStdString());
    EXPECT_TRUE(QFileInfo::exists(kNewStaging + "/fw.bin"));
    EXPECT_FALSE(QFileInfo::exists(kOldStaging));
    EXPECT_EQ(controllerPage(kRootPage).value("StagingDirectory"), kNewStaging);

    // A path that differs only in case counts as the same directory. The stored spelling is
    // printed, with one newline instead of the two that follow a real change.
    EXPECT_EQ(run({option(SET_OPTION_STAGINGDIRECTORY, kNewStaging.toUpper())}), 0);
    EXPECT_EQ(m_console, QString("Set StagingDirectory: %1\n").arg(kNewStaging));
}

// Another spelling of the staging directory is no move, and a move into it or around it is
// refused before anything is made, copied or deleted: the staged files stay, once.
TEST_F(SetCommand, AMoveToTheSameDirectoryOrIntoItOrAroundItKeepsTheStagedFiles)
{
    const QString staging = "/tmp/stg";
    const QString link = "/tmp/stglink";
    // The first four targets reach /tmp/stg by a trailing slash, a doubled slash, a dot and a
    // link. The path below the link shows that links must be resolved before the check for
    // nesting, since its text does not begin with /tmp/stg.
    struct Case {
        QString target;
        const char *line; // empty: no move, nothing to refuse
    } cases[] = {
        {"/tmp/stg/", ""},
        {"/tmp//stg", ""},
        {"/tmp/./stg", ""},
        {link, ""},
        {"/tmp/stg/inner", "Target directory is inside the current staging directory /tmp/stg"},
        {link + "/inner", "Target directory is inside the current staging directory /tmp/stg"},
        {"/tmp", "Target directory holds the current staging directory /tmp/stg"},
    };
    // Two states, two modes and seven targets give 28 runs, because neither staged content nor an
    // import may change the outcome.
    for (const char *state : {"Idle", "Staged"}) {
        for (const bool importMode : {false, true}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message() << c.target.toStdString() << " in " << state
                                                << (importMode ? " by import" : " by SET"));
                // Everything is rebuilt for each run, so damage done by one target cannot hide in
                // the next.
                QDir(staging).removeRecursively();
                // Removes the link itself, not the directory behind it. QFile::link() fails if the
                // name is still taken.
                QFile::remove(link);
                ASSERT_TRUE(QDir().mkpath(staging + "/bundle"));
                QFile::setPermissions(staging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                ASSERT_TRUE(QFile::link(staging, link));
                QFile staged(staging + "/bundle/fw.bin");
                // write() returns the number of bytes, and "firmware" has 8.
                ASSERT_TRUE(staged.open(QIODevice::WriteOnly) && staged.write("firmware") == 8);
                staged.close();
                given(NS_TAMSEL, "StagingDirectory", staging);
                given(NS_SETTINGS, "RequestStatus", state);

                const int result = run({option(SET_OPTION_STAGINGDIRECTORY, c.target)}, importMode);
                if (*c.line) {
                    EXPECT_EQ(result, 1);
                    EXPECT_EQ(m_console, QString("Failed to set StagingDirectory: %1\n\n").arg(c.line));
                } else {
                    EXPECT_EQ(result, 0);
                    // The stored path is shown, not the spelling that was given.
                    EXPECT_EQ(m_console, "Set StagingDirectory: /tmp/stg\n");
                }
                EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "StagingDirectory"), staging);
                // Also catches an "inner" directory that was made before the refusal, or a second
                // copy of the bundle.
                EXPECT_EQ(QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"bundle"});
                EXPECT_EQ(QDir(staging + "/bundle").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                          QStringList{"fw.bin"});
            }
        }
    }
    QDir(staging).removeRecursively();
    QFile::remove(link);
}

TEST_F(SetCommand, AFailedWriteIsTheResultAndStopsTheFollowUp)
{
    // A requestor other than the administrator, so that the takeover checked at the end is
    // visible.
    given(NS_TAMSEL, "OperationRequestor", "Ostrel Rastow Pack");
    // A directory where the store's settings file belongs: the settings cannot be written.
    QFile::remove("/opt/tamsel/vital/CTamselSettingsData.json");
    // The extra level x keeps the directory from being empty, so a plain removal or rename cannot
    // put a file in its place.
    QDir().mkpath("/opt/tamsel/vital/CTamselSettingsData.json/x");
    forgetRequests();
    const int result = run({option(SET_OPTION_BASELINEURI, "http://h/b.iso"), option(SET_OPTION_POLLINGINTERVAL, "40")});
    EXPECT_NE(result, 0);
    // Only the end is compared, because messages from the options come before it.
    EXPECT_TRUE(m_console.endsWith("Failed to write into Tamsel settings namespace\n"));
    // The interval was valid, but the settings are written first and their failure stops the rest,
    // so the page keeps 5 instead of 40.
    EXPECT_EQ(controllerPage(kRootPage).value("PollingIntervalInMinutes"), 5);
    EXPECT_EQ(m_backup->runs, 0);
    // The new baseline was asked for by the administrator: the requestor is still taken over.
    EXPECT_EQ(controllerPage(kRootPage).value("OperationRequestor"), "OS Administrator");
}

} // namespace
