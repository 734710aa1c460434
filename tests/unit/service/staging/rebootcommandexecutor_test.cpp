/*
 * Checks when the reboot executor admits a reboot, which esxcli call it makes, and what it records
 * when the host refuses. The tests describe a simulated host, write a request with configure(),
 * run a new executor on it, and compare the recorded reboot calls and the settings on the
 * controller page. The store, the list of calls and the environment last across the rows of a
 * table, so the loops write the request anew and look only at the calls added since.
 */
#include "namespaces/namespacetest.h"
#include "staging/simhost.h"

#include "fixture.h"
#include "jsoninterface.h"
#include "rebootcommandexecutor.h"
#include "tamselmetadatainterface.h"

#include <QDateTime>

#include <cstdlib>

namespace {

const char kStaging[] = "/tmp/stagingdirectory";
// Seconds since the epoch. A fixed boot time makes the offsets in the admission table exact.
const qint64 kBootTime = 1767000000;

using simhost::cancelPendingReboots;
using simhost::describeHost;
using simhost::rebootCalls;

// The defaults describe a pending request that is admitted and reboots. The tables fill the
// leading members by position, for example {"Idle", "autodeploy", "Stage"} for status, mode and
// sub-operations, so reordering the members would silently change their meaning.
struct Values {
    QString requestStatus = "InstalledPendingReboot";
    QString mode = "ondemand";
    QString subOperations = "Ignore";
    QString requestor = "OS Administrator";
    QString lastBoot = "None";
    QString action = "IfNeeded";
    QString message = "Rebooting this server";
    int delaySeconds = 60;
};

class Reboot : public NamespaceTest
{
protected:
    // The store is emptied before the namespaces are initialised, so they do not start with values
    // from an earlier test.
    void SetUp() override
    {
        NamespaceTest::SetUp();
        emptyStore();
        QDir().mkpath(kStaging);
        describeHost({{"boot_time", kBootTime}, {"maintenance_mode", true}});
        m_jex = jex();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), &m_json, false);
        ASSERT_EQ(m_metadata->initializeJexNamespaces(false), 0);
    }

    void TearDown() override
    {
        // A reboot still pending must not carry over into the next test.
        cancelPendingReboots();
        // The environment belongs to the whole process, so the variable would otherwise change the
        // admission result in later tests.
        unsetenv("MINISOTARNEL");
        NamespaceTest::TearDown();
    }

    // Writes the complete request each time, which also undoes the status an earlier run left in
    // the store. A failed assertion ends only this helper, and the test goes on with a partly
    // written request.
    void configure(const Values &s)
    {
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", s.requestStatus), 0);
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "UpdateSubOperationAllowed", s.subOperations), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "Mode", s.mode), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "OperationRequestor", s.requestor), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "LastBootUptime", s.lastBoot), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "StagingDirectory", kStaging), 0);
        HSharedPtr options(new CHIntent());
        options->setString("Action", s.action);
        options->setString("RebootMessage", s.message);
        options->setInt("DelaySeconds", s.delaySeconds);
        ASSERT_EQ(m_metadata->setHIntent(NS_SETTINGS, "RebootOptions", options), 0);
        forgetRequests();
    }

    // Gives the recorded boot time as 14 digits in local time. A negative offset means the record
    // is older than the host's boot: bootTimeOffset(-4) is four seconds before it.
    static QString bootTimeOffset(int seconds)
    {
        return QDateTime::fromSecsSinceEpoch(kBootTime + seconds).toString("yyyyMMddhhmmss");
    }

    // Reads from the controller's page and not through the metadata interface that wrote the
    // values, so the checks see what really arrived there.
    QString settings(const char *key) { return controllerPage(kSettingsPage).value(key).toVariant().toString(); }

    // The metadata interface holds plain pointers to the two members above it. Members are
    // destroyed in reverse order, so it goes first and this order has to stay.
    CJsonInterface m_json;
    std::unique_ptr<CJexInterface> m_jex;
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
};

// The rows show which rule wins. A reset task or the mini-ISO admits any state; a caller-managed
// reboot then depends on the permission alone; otherwise the request must be pending and pass the
// boot-time and mode checks. A record 4 s older than the boot is admitted and one 6 s older is
// refused, so the tolerance lies between them. A boot time that cannot be parsed does not block
// the reboot.
TEST_F(Reboot, AdmissionFollowsTheResetFlagTheRequestTheBootTimeAndTheMode)
{
    struct Case {
        const char *name;
        Values setup;
        bool callerManaged;
        bool permitted;
        bool resetTask;
        bool miniIso;
        bool allowed;
        // Null means the refusal or admission must leave MessageID at "None".
        const char *messageId;
    };
    const Case cases[] = {
        {"reset task overrides all", {"Idle", "autodeploy", "Stage"}, false, true, true, false, true, nullptr},
        {"caller managed: permission alone", {"Idle"}, true, false, false, false, false, nullptr},
        {"caller managed: permitted", {"Idle"}, true, true, false, false, true, nullptr},
        {"not pending reboot", {"Installed"}, false, true, false, false, false, nullptr},
        {"mini-ISO admits any state", {"Idle"}, true, false, false, true, true, nullptr},
        {"booted 4 s after the record", {"InstalledPendingReboot", "ondemand", "Ignore", "OS Administrator", bootTimeOffset(-4)}, false, true, false, false, true, nullptr},
        {"booted 6 s after the record", {"InstalledPendingReboot", "ondemand", "Ignore", "OS Administrator", bootTimeOffset(-6)}, false, true, false, false, false, nullptr},
        {"garbled boot time", {"InstalledPendingReboot", "ondemand", "Ignore", "OS Administrator", "soon"}, false, true, false, false, true, nullptr},
        {"auto mode, no reboot permission", {"InstalledPendingReboot", "autodeploy", "Stage"}, false, true, false,
         false, false, "WaitingForUpdateManagerInstruction"},
        {"autodeploy with reboot permission", {"InstalledPendingReboot", "autodeploy", "Stage,Reboot"}, false, true,
         false, false, false, "HigherTamselModeIsNeeded"},
        {"autodeployreboot", {"InstalledPendingReboot", "AutoDeployReboot", "Reboot"}, false, true, false, false, true,
         nullptr},
        {"ignore skips the mode checks", {"InstalledPendingReboot", "autodeploy", "Ignore"}, false, true, false, false,
         true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.setup);
        // Clears the message of the row before, so a row that expects none cannot fail or pass
        // because of it.
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "MessageID", "None"), 0);
        if (c.miniIso)
            setenv("MINISOTARNEL", "1", 1);
        else
            unsetenv("MINISOTARNEL");
        // Needs to be a new executor for each row, because the reset override stays on once it is
        // set.
        CRebootCommandExecutor executor(false, true, m_metadata.get(), false, c.callerManaged);
        executor.setRebootPermitted(c.permitted);
        executor.setResetServerTask(c.resetTask);
        // Once set, the override cannot be taken back.
        executor.setResetServerTask(false);
        EXPECT_EQ(executor.isCommandAllowed(), c.allowed);
        EXPECT_EQ(settings("MessageID"), c.messageId ? c.messageId : "None");
        // Asking whether the command is allowed must not move the request to another state.
        EXPECT_EQ(settings("RequestStatus"), c.setup.requestStatus);
    }
}

// The action is compared with its letter case: "Always" reboots and "always" is refused with 1.
// "No" gives 34 and makes the call just like "Yes", while "Never" and an empty action leave the
// request pending.
TEST_F(Reboot, OnlyTheNamedActionsRebootAfterTheStoredDelay)
{
    // Holds quotes, a variable, a semicolon and a line feed. It has to reach esxcli unchanged as
    // one argument, which would fail if the command passed through a shell.
    const QString message = "It's \"done\": $HOME; rm -rf /\nnext line";
    struct Case {
        const char *action;
        int delaySeconds;
        int result;
    };
    const Case cases[] = {{"Always", 60, 34}, {"IfNeeded", 120, 34}, {"Yes", 3600, 34}, {"No", 60, 34},
                          {"Never", 60, 1},    {"", 60, 1},          {"always", 60, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        Values setup;
        setup.action = c.action;
        setup.delaySeconds = c.delaySeconds;
        setup.message = message;
        configure(setup);
        // The list of calls grows over the whole table, so only those after this count belong to
        // the current row.
        const int before = rebootCalls().size();
        CRebootCommandExecutor executor(false, true, m_metadata.get(), false, false);
        EXPECT_EQ(executor.execute(), c.result);
        cancelPendingReboots();
        const QList<QStringList> calls = rebootCalls().mid(before);
        if (c.result != 34) {
            EXPECT_TRUE(calls.isEmpty());
            EXPECT_EQ(settings("RequestStatus"), "InstalledPendingReboot");
            continue;
        }
        ASSERT_EQ(calls.size(), 1);
        const QString delay = QString::number(c.delaySeconds);
        EXPECT_EQ(calls[0], (QStringList{"esxcli", "system", "shutdown", "reboot", "-d", delay, "-r", message}));
        EXPECT_EQ(settings("RequestStatus"), "Activating");
        // The expected prefix contains the row's own delay, for example "-d 120 -r", so a record
        // with a wrong delay is not counted.
        const QStringList logged =
            log().take().filter("Rebooting the system using command (esxcli system shutdown reboot -d " + delay + " -r");
        ASSERT_EQ(logged.size(), 1);
        // The controller's message stays inside its record.
        EXPECT_TRUE(logged[0].contains("/\\nnext line")) << logged[0].toStdString();
    }
}

// Both passes return 56 and write the two log files to the staging directory. They differ in what
// is published: a caller-managed reboot leaves the request pending with the maintenance message,
// while the other fails the activation and ends with RebootError.
TEST_F(Reboot, AHostOutsideMaintenanceModeRefusesAndIsRecorded)
{
    describeHost({{"maintenance_mode", false}});
    for (bool callerManaged : {false, true}) {
        SCOPED_TRACE(callerManaged);
        // The first pass ends in ActivateFailed, so the pending state has to be written again for
        // the second.
        configure({});
        CRebootCommandExecutor executor(false, true, m_metadata.get(), false, callerManaged);
        EXPECT_EQ(executor.execute(), 56);
        QString content;
        ASSERT_TRUE(CGlobal::readFile(content, QString(kStaging) + "/tamselmaintenancemode.log"));
        // Trimmed because a line end after the word does not matter.
        EXPECT_EQ(content.trimmed(), "Disabled");
        ASSERT_TRUE(CGlobal::readFile(content, QString(kStaging) + "/tamselsystemreboot.log"));
        EXPECT_TRUE(content.contains("maintenance mode"));
        // A state published after the refusal replaces its message.
        EXPECT_EQ(settings("MessageID"), callerManaged ? "SystemNotInMaintenanceMode" : "RebootError");
        EXPECT_EQ(settings("RequestStatus"), callerManaged ? "InstalledPendingReboot" : "ActivateFailed");
    }
}

} // namespace
