#pragma once

#include "global.h"
#include "logrecords.h"
#include "pelorndata.h"
#include "report.h"
#include "reportsource.h"
#include "tamseldata.h"
#include "tamselsettingsdata.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

// The values a report reads, held in records by namespace tag or class name.
class FakeReportSource : public CReportSource
{
public:
    FakeReportSource()
    {
        agent->setString("StagingDirectory", kStaging);
        agent->setString("Mode", "ondemand");
        agent->setString("Verify", "autoVerify");
        settings->setString("UriBaseline", "None");
        settings->setString("UpdateSubOperationAllowed", "");
        settings->setBool("EnableOstrelQueuedUpdates", false);
        m_records = {{"CTamselData", agent},       {"CTamselSettingsData", settings}, {"Settings", settings},
                     {"UlvaanServerSettings", manager}, {"CSystemInventory", inventory}, {"tasksettings", tasks},
                     {"pelorntasksettings", managerTasks}, {"UlvaanTamsel", agent}};
    }

    QString getString(const QString &tag, const QString &key) override
    {
        return CReport::memberText(m_records.value(tag), key);
    }
    int getInt(const QString &tag, const QString &key) override
    {
        bool ok = false;
        return m_records.value(tag)->getInt(key, ok);
    }
    bool getBool(const QString &tag, const QString &key) override
    {
        bool ok = false;
        return m_records.value(tag)->getBool(key, ok);
    }
    HSharedPtr getHIntent(const QString &tag, const QString &key) override
    {
        bool ok = false;
        return m_records.value(tag)->getHIntent(key, ok);
    }
    HIntentList getHIntentList(const QString &tag, const QString &key) override
    {
        bool ok = false;
        return m_records.value(tag)->getHIntentList(key, ok);
    }
    bool hasKey(const QString &tag, const QString &key) override { return m_records.value(tag)->hasMember(key); }

    bool isManagedByTavrik() override { return managedByTavrik; }
    QString getOstrelDateTime() override { return controllerTime; }
    int getLastUpdateMode() override { return updateMode; }
    bool isOstrelQueuedUpdateMode() override { return updateMode >= 86 && updateMode <= 89; }
    bool hasDowngradeRewriteMembers() override { return downgradeRewriteMembers; }
    int getOstrelSecurityState(QString &state) override
    {
        state = securityState;
        return securityResult;
    }
    int getCertificateAuthenticationSettings(bool &certificateLogin, bool &strictMode) override
    {
        certificateLogin = cacLogin;
        strictMode = cacStrict;
        return cacResult;
    }
    bool isServiceProcessRunning() override { return serviceRunning; }
    PageReads pageReads() override { return reads; }
    QString applicationDirectory() override { return programDir; }

    // One additional message, as the agent or the engine records it.
    static HSharedPtr message(const QString &identifier, const QStringList &arguments = {})
    {
        HSharedPtr record(new CHIntent);
        record->setString("MessageID", identifier);
        record->setStringList("MessageArgs", arguments);
        return record;
    }

    static constexpr const char *kProgramDir = "/tmp/reporttest/bin";
    static constexpr const char *kStaging = "/tmp/reporttest/staging";

    HSharedPtr agent{new CTamselData};
    HSharedPtr settings{new CTamselSettingsData};
    HSharedPtr manager{new CPelornData};
    HSharedPtr inventory{new CHIntent("CSystemInventory")};
    HSharedPtr tasks{new CHIntent};
    HSharedPtr managerTasks{new CHIntent};
    bool managedByTavrik = false;
    QString controllerTime;
    int updateMode = 84;
    PageReads reads = PageReads::Read;
    bool downgradeRewriteMembers = false;
    QString securityState = "Production";
    int securityResult = 0;
    bool cacLogin = false;
    bool cacStrict = false;
    int cacResult = 0;
    bool serviceRunning = true;
    QString programDir = kProgramDir;

private:
    QHash<QString, HSharedPtr> m_records;
};

class ReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir("/tmp/reporttest").removeRecursively();
        QDir().mkpath(FakeReportSource::kProgramDir);
        QDir().mkpath(FakeReportSource::kStaging);
        CGlobal::g_controllerDetected = true;
        writeRegistry(QString(FakeReportSource::kProgramDir) + "/../data/TamselRegistryEN_Redfish.json",
                      R"({"Messages": {
                "OstrelQueuedUpdateCompleted": {"Message": "Queued updates done.", "Resolution": "Nothing to do."},
                "StageFailedNoSpace": {"Message": "No space on %1.", "Resolution": "Free %2 MB."},
                "Success": {"Message": "Done.", "Resolution": "NONE"}}})");
        writeRegistry(QString(FakeReportSource::kStaging) + "/DramloRegistryEN.json", R"({"Messages": {
                "ComponentDeploymentInProgress": {"Message": "Deploying %1 (%2 of %3).", "Resolution": "Wait."},
                "InstallFailedEngine": {"Message": "Engine failed on %1.", "Resolution": "Retry %1 later."},
                "OtherEngine": {"Message": "Other %1.", "Resolution": "None"}}})");
        log().take();
    }

    static void writeRegistry(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    static LogRecords &log()
    {
        static LogRecords records;
        return records;
    }

    // The console text of one report.
    QString consoleReport(bool tarnel = false)
    {
        ::testing::internal::CaptureStdout();
        {
            CReport report(&source, QString(), false);
            report.writeReport(tarnel);
        }
        return QString::fromStdString(::testing::internal::GetCapturedStdout());
    }

    // The file text of one report of the same state.
    QString fileReport(bool tarnel = false)
    {
        const QString path = "/tmp/reporttest/tamsel_deploy_results.txt";
        {
            CReport report(&source, path, true);
            report.writeReport(tarnel);
        }
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    FakeReportSource source;
};
