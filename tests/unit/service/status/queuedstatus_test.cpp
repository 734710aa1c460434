#include "adaptertest.h"
#include "reporttestsupport.h"

#include "jexadapter.h"
#include "qtprint.h"
#include "wendrilstatuscommandexecutor.h"

#include <QJsonArray>

namespace {

const char kHeader[] = "\n--------------------\n[ INVENTORY REPORT ]\n--------------------\n\n";

QString line(const QString &label, const QString &value)
{
    return CReport::fieldLine(label, value) + "\n";
}

QJsonObject item(const char *command, const char *file, const QJsonValue &updatableBy, const char *name)
{
    return {{"Command", command}, {"Filename", file}, {"UpdatableBy", updatableBy}, {"Name", name},
            {"State", "Pending"}};
}

QJsonObject entry(const char *file, const char *version, const QJsonValue &activates)
{
    QJsonObject result{{"Filename", file}, {"Version", version}, {"Criticality", "Recommended"}};
    if (!activates.isNull())
        result.insert("Activates", activates);
    return result;
}

QString counts(int queued, int agent, int uefi, int controller, const char *reboot)
{
    return line("ComponentCountInOstrelTaskQueue", QString::number(queued)) +
           line("TamselUpdateableComponents", QString::number(agent)) +
           line("UEFIUpdateableComponents", QString::number(uefi)) +
           line("OstrelUpdateableComponents", QString::number(controller)) +
           line("RebootRequiredAfterDeploy", reboot);
}

QString component(int number, const QString &file, const QString &name, const QString &reboot,
                  const QString &version, const QString &criticality, const QString &updatableBy)
{
    return QString("\nComponent %1)\n\n").arg(number) + line("ComponentFileName", file) +
           line("ComponentName", name) + line("RebootRequired", reboot) + line("VersionInOstrelTaskQueue", version) +
           line("State", "Pending") + line("Criticality", criticality) + line("UpdatableBy", updatableBy);
}

class QueuedStatus : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        source.updateMode = 86;
    }

    // The inventory part of one STATUS run; the status block before it is the report writer's.
    QString run(const QJsonObject &queue, const QJsonObject &repository, bool serverSettings = false)
    {
        EXPECT_TRUE(s_sim->set("update_tasks", queue));
        EXPECT_TRUE(s_sim->set("components", repository));
        m_redfishStart = SimController::redfishRequests().size();
        CJexAdapter adapter("/elsewhere", false, true);
        adapter.setSleepFunction([](int) { return 0; });
        CWendrilStatusCommandExecutor executor(false, false, &source, &adapter, false, serverSettings);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(executor.execute(), 0);
        const QString printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
        EXPECT_TRUE(printed.contains("System Update Manager"));
        EXPECT_FALSE(printed.contains("Baseline URI"));
        const int header = printed.indexOf(kHeader);
        return header < 0 ? printed : printed.mid(header);
    }

    FakeReportSource source;
};

TEST_F(QueuedStatus, InventoryGoldenFromTwoExpandedReads)
{
    const QJsonObject queue{
        {"a", item("ApplyUpdate", "fw.bin", QJsonArray{"Bmc", "Uefi"}, "Controller firmware")},
        {"b", item("ResetBmc", "", QJsonValue(), "Reset")},
        {"c", item("applyupdate", "drv.zip", "RuntimeAgent", "NIC driver")},
        {"d", item("ApplyUpdate", "sw.zip", QJsonArray{"Dramlo/Tamsel"}, "Tools")},
    };
    const QJsonObject repository{
        {"r1", entry("fw.bin", "2.10", "Immediately")},
        {"r2", entry("drv.zip", "1.4.2", QJsonValue())},
        {"r3", entry("other.bin", "9", "OnReset")},
    };
    EXPECT_EQ(run(queue, repository),
              kHeader + counts(3, 1, 1, 1, "yes") +
                  component(1, "fw.bin", "Controller firmware", "no", "2.10", "Recommended", "Bmc,Uefi") +
                  component(2, "drv.zip", "NIC driver", "yes", "1.4.2", "Recommended", "RuntimeAgent") +
                  component(3, "sw.zip", "Tools", "", "", "", "Dramlo/Tamsel"));
    QStringList paths;
    for (const QJsonObject &request : newRedfish("GET"))
        paths << request.value("path").toString();
    EXPECT_EQ(paths.filter("UpdateService").size(), 2) << paths.join(' ').toStdString();
    EXPECT_TRUE(paths.contains("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=."));
    EXPECT_TRUE(paths.contains("/redfish/v1/UpdateService/ComponentRepository/?$expand=."));
}

TEST_F(QueuedStatus, QueueEdges)
{
    const struct {
        const char *name;
        QJsonObject queue, repository;
        QString expected;
    } cases[] = {
        {"no update items",
         {{"a", item("ResetBmc", "", QJsonValue(), "Reset")}, {"b", item("Wait", "", QJsonValue(), "Wait")}},
         {},
         kHeader + counts(0, 0, 0, 0, "no")},
        {"the later item of a file name wins",
         {{"a", item("ApplyUpdate", "fw.bin", "Bmc", "First")}, {"b", item("ApplyUpdate", "fw.bin", "Uefi", "Second")}},
         {{"r", entry("fw.bin", "3", "immediately")}},
         kHeader + counts(2, 0, 1, 1, "no") + component(1, "fw.bin", "Second", "no", "3", "Recommended", "Uefi") +
             component(2, "fw.bin", "Second", "no", "3", "Recommended", "Uefi")},
        {"file names match exactly",
         {{"a", item("ApplyUpdate", "FW.bin", "Bmc", "Firmware")}},
         {{"r", entry("fw.bin", "3", "OnReset")}},
         kHeader + counts(1, 0, 0, 1, "no") + component(1, "FW.bin", "Firmware", "", "", "", "Bmc")},
        {"an empty queue", {}, {{"r", entry("fw.bin", "3", "OnReset")}}, kHeader + counts(0, 0, 0, 0, "no")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.queue, c.repository), c.expected);
    }
    // The parameter changes nothing in this mode.
    EXPECT_EQ(run(cases[1].queue, cases[1].repository, true), cases[1].expected);
}

} // namespace
