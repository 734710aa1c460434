#include "reporttestsupport.h"

#include "qtprint.h"

#include <QMap>

namespace {

const QMap<QString, QString> kTexts = {
    {"OFFLINE", "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
                "\"deployreboot\" commands are not allowed."},
    {"WAIT_SERVICE", "If the mode is one of the auto modes, wait for the service to start the operation / If the "
                     "mode is onDemand, execute any command to update the status"},
    {"HOW_TO", "To perform firmware update, in Pelorn,  import the server, create, and apply a server profile with "
               "baseline. In Tavrik, connect the server to Tavrik and trigger an Update Firmware action. In Ostrel "
               "Rastow Pack, import the server and perform Firmware Update."},
    {"NO_SERVICE", "Currently Tamsel Service is not running, Tamsel service must be running at the scheduled time "
                   "for deployment to happen."},
    {"SCHEDULE_MODE_REBOOT", "Current mode is not supported for schedule, please make sure that mode is changed to "
                             "AutoDeployReboot before schedule time."},
    {"SCHEDULE_MODE", "Current mode is not supported for schedule, please make sure that mode is changed to "
                      "AutoDeploy/AutoDeployReboot before schedule time."},
    {"EXECUTE_STAGE", "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components"},
    {"WAIT_MANAGER", "The update state is waiting for a user triggered action. Provide further instructions from "
                     "Management Appliance to allow the update to proceed."},
    {"STAGING", "Staging is in progress and will take several minutes to complete"},
    {"EXECUTE_DEPLOY", "Execute \"deploy\" or \"deployreboot\" command to deploy the components"},
    {"MODE_TOO_LOW", "The current mode of Tamsel is not sufficient to proceed with update. Upgrade the Tamsel mode "
                     "to proceed."},
    {"DEPLOYING", "Deploy is in progress, user needs to wait for the operation to complete"},
    {"EXECUTE_ACTIVATE", "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the "
                         "components"},
    {"AUTO_VERIFY", "Verification is automatic, user needs to wait until the state moves to Activated"},
    {"EXECUTE_VERIFY", "Execute verify command after the system gets rebooted"},
    {"ACTIVATED", "None. Activation is complete and node is updated with the current baseline"},
    {"ENGINE", "An instance of Dramlo is found to be running. Stage/Deploy operation cannot be performed when Dramlo "
               "is running."},
    {"NONE", "None"},
};

const char kEngineRunning[] = "tamsel.4.2.0.dramloRunningInstanceFound";

struct Case {
    QString state, mode, requestor, subOperations;
    bool waitingSchedule = false;
    bool serviceRunning = true;
    QList<QStringList> messages = {}; // identifier, then arguments; newest first
    QString extra = {};               // "offline", "tarnel", "verify=<v>", "id=<MessageID>"
    QString expected = {};            // a key of kTexts or the literal text
    bool none = false;                // the rule found no text
};

} // namespace

TEST_F(ReportTest, UserActionTable)
{
    const QString engineFailed = "Engine failed on %1.Retry %1 later.";
    const Case cases[] = {
        {"Staged", "ondemand", "OS Administrator", "", false, true, {}, "offline", "OFFLINE"},
        {"Idle", "ondemand", "OS Administrator", "", false, true, {}, "offline tarnel", "HOW_TO"},
        {"Idle", "autostage", "ostrel rastow pack", "", false, true, {}, "", "WAIT_SERVICE"},
        {"Idle", "autostage", "UlvaanPelorn", "", false, true, {}, "", "WAIT_SERVICE"},
        {"Idle", "autostage", "OS Administrator", "", false, true, {}, "", "HOW_TO"},
        {"Scheduled", "autodeploy", "OS Administrator", "", true, false, {}, "", "NO_SERVICE"},
        {"Scheduled", "autostage", "UlvaanPelorn", "", true, true, {}, "", "SCHEDULE_MODE_REBOOT"},
        {"Scheduled", "autostage", "OS Administrator", "", true, true, {}, "", "SCHEDULE_MODE"},
        {"Pending", "AutoDeployReboot", "OS Administrator", "", true, true, {{kEngineRunning}}, "", "ENGINE"},
        {"Pending", "autodeploy", "OS Administrator", "", true, true, {}, "", "NONE"},
        {"Pending", "OnDemand", "OS Administrator", "Ignore", false, true, {}, "", "EXECUTE_STAGE"},
        {"Pending", "autodeploy", "OS Administrator", "Ignore", false, true, {{kEngineRunning}}, "", "ENGINE"},
        {"Pending", "autodeploy", "OS Administrator", "Ignore", false, true, {}, "", "NONE"},
        {"Scheduled", "autostage", "OS Administrator", "Deploy", false, true, {}, "", "WAIT_MANAGER"},
        {"Pending", "manual", "OS Administrator", "", false, true, {{kEngineRunning}}, "", "ENGINE"},
        {"Staging", "autostage", "OS Administrator", "", false, true, {}, "", "STAGING"},
        {"Staged", "ondemand", "OS Administrator", "", false, true, {}, "", "EXECUTE_DEPLOY"},
        {"Staged", "autostage", "OS Administrator", "StageDeploy", false, true, {}, "", "MODE_TOO_LOW"},
        {"Staged", "autostage", "OS Administrator", "Stage", false, true, {}, "", "EXECUTE_DEPLOY"},
        {"Staged", "autodeploy", "OS Administrator", "Deploy", false, true, {}, "", "NONE"},
        {"Staged", "autodeploy", "OS Administrator", "Reboot", false, true, {}, "", "WAIT_MANAGER"},
        {"Staged", "manual", "OS Administrator", "", false, true, {{kEngineRunning}}, "", "ENGINE"},
        {"staged", "ondemand", "OS Administrator", "", false, true, {}, "", ""},
        {"Installing", "ondemand", "OS Administrator", "", false, true, {}, "", "DEPLOYING"},
        {"InstalledPendingReboot", "ondemand", "OS Administrator", "Reboot", false, true, {}, "", "EXECUTE_ACTIVATE"},
        {"InstalledPendingReboot", "autodeploy", "OS Administrator", "reboot", false, true, {}, "", "MODE_TOO_LOW"},
        {"InstalledPendingReboot", "autostage", "OS Administrator", "", false, true, {}, "", "EXECUTE_ACTIVATE"},
        {"InstalledPendingReboot", "autodeployreboot", "OS Administrator", "Ignore", false, true, {}, "", "NONE"},
        {"InstalledPendingReboot", "autodeployreboot", "OS Administrator", "", false, true, {}, "", "WAIT_MANAGER"},
        {"InstalledPendingReboot", "manual", "OS Administrator", "", false, true, {}, "", "NONE"},
        {"Activating", "ondemand", "OS Administrator", "", false, true, {}, "verify=AUTOVERIFY", "AUTO_VERIFY"},
        {"Activating", "ondemand", "OS Administrator", "", false, true, {}, "verify=manual", "EXECUTE_VERIFY"},
        {"Activating", "autodeploy", "OS Administrator", "", false, true, {}, "", "NONE"},
        {"Activated", "autodeploy", "OS Administrator", "", false, true, {}, "", "ACTIVATED"},
        // The failed states: the oldest message that is neither Success nor a failed dependency.
        {"InstallFailed", "ondemand", "OS Administrator", "", false, true,
         {{"DRAMLO.1.0.InstallFailedEngine", "nic"}, {"TAMSEL.4.2.0.Success"}}, "", engineFailed.arg("nic")},
        {"InstallFailed", "ondemand", "OS Administrator", "", false, true,
         {{"DRAMLO.1.0.OtherEngine", "x"}, {"DRAMLO.1.0.InstallFailedEngine", "y"}}, "", engineFailed.arg("y")},
        {"ScheduleFailed", "ondemand", "OS Administrator", "", false, true,
         {{"UlvaanTamsel.4.2.0.StageFailedNoSpace", "/vmfs", "12"}}, "", "No space on /vmfs.Free 12 MB."},
        {"ScheduleFailed", "ondemand", "OS Administrator", "", false, true,
         {{"UlvaanTamsel.4.2.0.StageFailedNoSpace", "/v%2"}}, "", "No space on /v%2.Free %2 MB."},
        {"ScheduleFailed", "ondemand", "OS Administrator", "", false, true,
         {{"UlvaanTamsel.4.2.0.StageFailedNoSpace", "/v%2", "12", "extra"}}, "", "No space on /v%2.Free 12 MB."},
        {"ActivateFailed", "ondemand", "OS Administrator", "", false, true,
         {{"TAMSEL.4.2.0.FailedDependencyComponent"}}, "id=StageFailedNoSpace", "Free %2 MB."},
        {"StageFailed", "ondemand", "OS Administrator", "", false, true, {}, "id=", "", true},
        {"StageFailed", "ondemand", "OS Administrator", "", false, true, {{"DRAMLO.1.0.Unknown"}}, "", "", true},
        {"Bogus", "ondemand", "OS Administrator", "", false, true, {}, "", ""},
    };
    for (const Case &c : cases) {
        source = FakeReportSource();
        source.settings->setString("RequestStatus", c.state);
        source.agent->setString("Mode", c.mode);
        source.agent->setString("OperationRequestor", c.requestor);
        source.settings->setString("UpdateSubOperationAllowed", c.subOperations);
        source.serviceRunning = c.serviceRunning;
        if (c.waitingSchedule) {
            bool ok = false;
            const HSharedPtr schedule = source.settings->getHIntent("Schedule", ok);
            schedule->setString("DateTime", "2026-12-26T13:00:00Z");
            schedule->setString("ScheduleStatus", "Waiting");
            source.controllerTime = "2026-12-26T12:00:00Z";
        }
        HIntentList messages;
        for (const QStringList &message : c.messages)
            messages << FakeReportSource::message(message.first(), message.mid(1));
        source.settings->setHIntentList("AdditionalMessageIDs", messages, true);
        if (c.extra.contains("offline"))
            source.settings->setString("OperationMode", "offline");
        if (c.extra.startsWith("verify="))
            source.agent->setString("Verify", c.extra.mid(7));
        if (c.extra.startsWith("id="))
            source.settings->setString("MessageID", c.extra.mid(3));
        const bool tarnel = c.extra.contains("tarnel");

        CReport report(&source, QString(), false);
        report.collectStatusValues(tarnel);
        QString text;
        const bool none = report.getUserActionNeeded(tarnel, text);
        const QString label = c.state + "/" + c.mode + "/" + c.subOperations + "/" + c.extra;
        EXPECT_EQ(text, kTexts.value(c.expected, c.expected)) << label.toStdString();
        EXPECT_EQ(none, c.none) << label.toStdString();
    }
}

// The queued-update modes take their text from the agent's registry, whatever the state, except
// queued updates the service does not install in the agent's mode: a command is named then.
TEST_F(ReportTest, QueuedUpdateModeUserAction)
{
    struct Case {
        int updateMode;
        const char *mode;
        const char *shown;
    };
    const Case cases[] = {
        {89, "autodeploy", "Nothing to do."},
        {86, "ondemand", "Execute \"deploy\" or \"deployreboot\" command to install the queued updates"},
        {86, "autostage", "Execute \"deploy\" or \"deployreboot\" command to install the queued updates"},
        {87, "ondemand", "Reboot the system if it has not been rebooted since the queued updates were installed, "
                         "then execute \"deploy\" command to complete them"},
    };
    for (const Case &c : cases) {
        source.updateMode = c.updateMode;
        source.agent->setString("Mode", c.mode);
        source.settings->setString("RequestStatus", "Activated");
        CReport report(&source, QString(), false);
        ::testing::internal::CaptureStdout();
        report.collectStatusValues(false);
        report.writeStatusRow("User Action Needed");
        EXPECT_EQ(QString::fromStdString(::testing::internal::GetCapturedStdout()).section(": ", 1).trimmed(),
                  c.shown)
            << c.updateMode << " " << c.mode;
    }
}
