#include "reporttestsupport.h"

#include "fixture.h"
#include "messageid.h"
#include "qtprint.h"
#include "systeminventory.h"

#include <QDateTime>

#include <functional>

namespace {

QString field(const QString &label, const QString &value)
{
    ::testing::internal::CaptureStdout();
    FakeReportSource source;
    CReport(&source, QString(), false).writeField(label, value);
    return QString::fromStdString(::testing::internal::GetCapturedStdout());
}

QString labelOf(const QString &line)
{
    return line.section(':', 0, 0).remove(QRegularExpression("\\.+$"));
}

QStringList labels(const QString &report)
{
    QStringList result;
    for (const QString &line : report.split('\n')) {
        if (line.contains(':'))
            result << labelOf(line);
    }
    return result;
}

// The value of a row, trailing blanks removed.
QString valueOf(const QString &report, const QString &label)
{
    for (const QString &line : report.split('\n')) {
        if (line.contains(':') && labelOf(line) == label)
            return line.section(": ", 1).remove(QRegularExpression(" +$"));
    }
    return "<no row>";
}

QString isoIn(int seconds)
{
    return QDateTime::fromString("2026-12-26T12:00:00Z", Qt::ISODate).addSecs(seconds).toString(Qt::ISODate);
}

void setSchedule(FakeReportSource &source, const QString &dateTime, const QString &status)
{
    bool ok = false;
    const HSharedPtr schedule = source.settings->getHIntent("Schedule", ok);
    schedule->setString("DateTime", dateTime);
    schedule->setString("ScheduleStatus", status);
}

} // namespace

TEST(ReportLine, LabelDotsAndValueBlanksToFortyNothingCut)
{
    const QString forty(40, 'v');
    const QString longLabel(45, 'L');
    const struct {
        QString label, value, expected;
    } cases[] = {
        {"Force Deploy", "No", "Force Deploy" + QString(28, '.') + ": No" + QString(38, ' ') + "\n"},
        {"Empty", "", "Empty" + QString(35, '.') + ": " + QString(40, ' ') + "\n"},
        {QString(40, 'L'), "x", QString(40, 'L') + ": x" + QString(39, ' ') + "\n"},
        {longLabel, forty + "w", longLabel + ": " + forty + "w\n"},
        {"Exact", forty, "Exact" + QString(35, '.') + ": " + forty + "\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(field(c.label, c.value), c.expected) << c.label.toStdString();
}

// Golden reports: the console and the file receive the same bytes.
TEST_F(ReportTest, StatusBlockGoldenOnConsoleAndInFile)
{
    const struct {
        const char *fixture;
        std::function<void(FakeReportSource &)> setup;
    } cases[] = {
        {"status_idle.txt", [](FakeReportSource &) {}},
        {"status_pelorn_staging.txt",
         [](FakeReportSource &s) {
             s.agent->setString("OperationRequestor", "ulvaanpelorn");
             s.manager->setString("InstallType", "StageOnly");
             s.downgradeRewriteMembers = true;
             bool ok = false;
             s.settings->getHIntent("InstallationOptions", ok)->setBool("Rewrite", true);
             s.settings->getHIntent("OptionalComponents", ok)->setBool("SNMP", true);
             s.settings->getHIntent("OptionalComponents", ok)->setBool("WBEM", true);
             s.settings->setString("UriBaseline", "https://user:secret@depot.example/base.iso");
             s.settings->setString("UriBaselineVersion", "2026.12");
             s.settings->setString("RequestStatus", "Staging");
             s.settings->setHIntentList(
                 "AdditionalMessageIDs",
                 {FakeReportSource::message("DRAMLO.1.0.ComponentDeploymentInProgress",
                                            {"a", "b", "nic.zip", "2", "7"})},
                 true);
             s.controllerTime = isoIn(0);
             setSchedule(s, isoIn(61), "Waiting");
             s.securityResult = 1;
             s.cacLogin = true;
         }},
        {"status_queued_completed.txt",
         [](FakeReportSource &s) {
             s.updateMode = 89;
             s.settings->setString("RequestStatus", "Staged");
             s.inventory->setInt("ComponentCount", 1);
         }},
    };
    for (const auto &c : cases) {
        source = FakeReportSource();
        c.setup(source);
        const QString console = consoleReport();
        EXPECT_EQ(console.toUtf8(), readFixture(c.fixture)) << c.fixture;
        EXPECT_EQ(fileReport(), console) << c.fixture;
    }
}

TEST_F(ReportTest, WaitingScheduleTextsByControllerClock)
{
    const QString passed = "waiting (%1 minutes have passed since the scheduled time, schedule will be executed in "
                           "next polling interval)";
    const struct {
        int secondsToSchedule;
        QString controllerTime, status;
    } cases[] = {
        {59, isoIn(0), passed.arg(0)},
        {61, isoIn(0), "waiting (1 minutes remaining until deployment)"},
        {-(15 * 60 + 59), isoIn(0), passed.arg(15)},
        {-16 * 60, isoIn(0),
         "Missed (More than 15 minutes have passed since the scheduled time, schedule could not be honored)"},
        {3600, "", "waiting (Current Ostrel time is unknown)"},
        {3600, "not a time", "waiting (Current Ostrel time is unknown)"},
    };
    for (const auto &c : cases) {
        source = FakeReportSource();
        source.controllerTime = c.controllerTime;
        setSchedule(source, isoIn(c.secondsToSchedule), "waiting");
        const QString report = consoleReport();
        EXPECT_EQ(valueOf(report, "Scheduled Status"), c.status) << c.secondsToSchedule;
        EXPECT_EQ(valueOf(report, "Scheduled Time in UTC"),
                  isoIn(c.secondsToSchedule) + "(+15 minutes window to execute the schedule)");
        EXPECT_EQ(labels(report).contains("Current Ostrel Time in UTC"), !c.controllerTime.isEmpty());
    }
}

TEST_F(ReportTest, RowValuesAndConditionalRows)
{
    const struct {
        const char *name;
        std::function<void(FakeReportSource &)> setup;
        QStringList rows;   // "label=value"
        QStringList absent; // labels
        bool tarnel;
    } cases[] = {
        {"cloud-managed", [](FakeReportSource &s) { s.managedByTavrik = true; },
         {"System Update Manager=Tavrik", "Optional Components=None", "Baseline Version=Waiting for staging"},
         {"Update Manager URL", "Deploy Type", "Downgrade", "Scheduled Status", "Current Operation Status"}, false},
        {"manager url",
         [](FakeReportSource &s) {
             s.agent->setString("OperationRequestor", "UlvaanPelorn");
             s.manager->setString("ApplianceUri", "https://pelorn.example");
         },
         {"System Update Manager=Norvale Pelorn", "Update Manager URL=https://pelorn.example"}, {}, false},
        {"rewrite without manager members",
         [](FakeReportSource &s) {
             bool ok = false;
             s.settings->getHIntent("InstallationOptions", ok)->setBool("Rewrite", true);
         },
         {"Force Deploy=Yes"}, {"Downgrade", "Rewrite"}, false},
        {"missing child records",
         [](FakeReportSource &s) {
             s.settings->removeMember("InstallationOptions");
             s.settings->removeMember("OptionalComponents");
             s.settings->removeMember("Schedule");
         },
         {"Force Deploy=No", "Optional Components="}, {"Scheduled Status"}, false},
        {"tarnel task states",
         [](FakeReportSource &s) {
             const auto task = [](const char *type, const char *state) {
                 HSharedPtr baseline(new CHIntent), results(new CHIntent), properties(new CHIntent),
                     record(new CHIntent);
                 baseline->setString("Type", type);
                 results->setString("TaskState", state);
                 properties->setHIntent("BaselineSettings", baseline, true);
                 properties->setHIntent("TaskResults", results, true);
                 record->setHIntent("Properties", properties, true);
                 return record;
             };
             s.tasks->setHIntentList("TaskSettings",
                                     {task("bios", "Pending"), task("Storage", "Failed"), task("BIOS", "Activated")},
                                     true);
             s.settings->setString("RequestStatus", "Installing");
             s.settings->setHIntentList("AdditionalMessageIDs",
                                        {FakeReportSource::message("DRAMLO.1.0.OtherEngine", {"x"})}, true);
         },
         {"Task Status=Bios:Activated; LocalStorage:Failed; Deploy:Installing"}, {"Current Operation Status"}, true},
        {"current operation only for the exact state",
         [](FakeReportSource &s) {
             s.settings->setString("RequestStatus", "staging");
             s.settings->setHIntentList("AdditionalMessageIDs",
                                        {FakeReportSource::message("DRAMLO.1.0.OtherEngine", {"x"})}, true);
         },
         {"Task Status=Bios:N/A; LocalStorage:N/A; Deploy:staging"}, {"Current Operation Status"}, false},
        {"success is no current operation",
         [](FakeReportSource &s) {
             s.settings->setString("RequestStatus", "Activating");
             s.settings->setHIntentList("AdditionalMessageIDs", {FakeReportSource::message("TAMSEL.4.2.0.Success")},
                                        true);
         },
         {}, {"Current Operation Status"}, false},
        {"controller answers missing",
         [](FakeReportSource &s) {
             s.securityResult = 1;
             s.cacResult = 1;
         },
         {"Ostrel Security Mode=", "Ostrel CAC Smartcard Authentication=", "Ostrel CAC Strict Mode="}, {}, false},
    };
    for (const auto &c : cases) {
        source = FakeReportSource();
        c.setup(source);
        const QString report = consoleReport(c.tarnel);
        for (const QString &row : c.rows)
            EXPECT_EQ(valueOf(report, row.section('=', 0, 0)), row.section('=', 1)) << c.name;
        for (const QString &label : c.absent)
            EXPECT_FALSE(labels(report).contains(label)) << c.name << " " << label.toStdString();
    }
    source = FakeReportSource();
    CGlobal::g_controllerDetected = false;
    EXPECT_FALSE(labels(consoleReport()).contains("Ostrel CAC Strict Mode"));
}

TEST_F(ReportTest, RegistryLookup)
{
    CReport report(&source, QString(), false);
    EXPECT_EQ(report.getResolutionMessage("Success", true, false), "Done.");
    EXPECT_EQ(report.getResolutionMessage("Success", false, false), "NONE");
    EXPECT_EQ(report.getResolutionMessage("InstallFailedEngine", true, true), "Engine failed on %1.Retry %1 later.");
    log().take();
    EXPECT_EQ(report.getResolutionMessage("Unknown", true, true), "");
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                QString("File %1/DramloRegistryEN.json does not contain Unknown code")
                                    .arg(FakeReportSource::kStaging)),
              1);
    source.agent->setString("StagingDirectory", "/tmp/reporttest/none");
    EXPECT_EQ(report.getResolutionMessage("InstallFailedEngine", true, true), "");
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                "Reading Contents from file /tmp/reporttest/none/DramloRegistryEN.json failed"),
              1);
    writeRegistry("/tmp/reporttest/none/DramloRegistryEN.json", R"({"Other": {}})");
    EXPECT_EQ(report.getResolutionMessage("InstallFailedEngine", true, true), "");
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                "File /tmp/reporttest/none/DramloRegistryEN.json does not contain 'Messages' section"),
              1);
}

// The registry installed beside the program answers every message the agent publishes.
TEST_F(ReportTest, AgentRegistryHoldsEveryMessage)
{
    source.programDir = TAMSEL_SOURCE_DIR "/service"; // any folder beside data/
    CReport report(&source, QString(), false);
    int names = 0;
    for (int code = 0; code < 256; ++code) {
        const QString name = getMessageIdString(code);
        if (name.isEmpty())
            continue;
        ++names;
        EXPECT_FALSE(report.getResolutionMessage(name, false, false).isEmpty()) << name.toStdString();
        EXPECT_NE(report.getResolutionMessage(name, true, false), report.getResolutionMessage(name, false, false))
            << name.toStdString();
    }
    EXPECT_GT(names, 70);
}

TEST_F(ReportTest, FileThatCannotBeOpenedDropsEveryLine)
{
    const QString path = "/tmp/reporttest/missing/tamsel_deploy_results.txt";
    {
        CReport report(&source, path, true);
        report.writeReport(false);
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", QString("Failed to open %1 for writing").arg(path)), 1);
}

// What follows the status block, by request state and the retry-at-schedule message.
TEST_F(ReportTest, RequestStateChoosesTheReportAfterTheBlock)
{
    const QString staging = "[ INVENTORY REPORT ] <The report is based on the staging results alone>";
    const QString deploy = "NodeStatus";
    const struct {
        QString state;
        bool retryMessage;
        QString expected; // "" for nothing after the block
    } cases[] = {
        {"Staged", false, staging},     {"staged", false, staging},   {"Installing", false, staging},
        {"Scheduled", false, staging},  {"Scheduled", true, ""},       {"Idle", false, ""},
        {"Pending", false, ""},         {"Staging", false, ""},        {"StageFailed", false, ""},
        {"ScheduleFailed", false, ""},  {"InstallFailed", false, deploy}, {"Activated", false, deploy},
        {"", false, deploy},
    };
    for (const auto &c : cases) {
        source = FakeReportSource();
        source.settings->setString("RequestStatus", c.state);
        source.inventory->setString("NodeStatus", "Updated");
        source.inventory->setInt("ComponentCount", 0);
        if (c.retryMessage)
            source.settings->setHIntentList(
                "AdditionalMessageIDs", {FakeReportSource::message("tamsel.4.2.0.RetryStageAtScheduleTime")}, true);
        const QString report = consoleReport();
        const QString after = report.section("Ostrel CAC Strict Mode", 1).section('\n', 1);
        if (c.expected.isEmpty())
            EXPECT_EQ(after, "") << c.state.toStdString();
        else
            EXPECT_TRUE(after.contains(c.expected)) << c.state.toStdString() << after.toStdString();
    }
}
