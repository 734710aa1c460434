/*
 * Supplies fakes and a fixture for testing deploy executors without real reboots, signature checks
 * or settings backups. The fakes answer with fixed or preset results, and those for executors and
 * backups also record how they were used. The fixture fills the agent's pages on the simulated
 * controller and connects a metadata interface to them, so a test can hand over these objects, run
 * the code and compare records and pages with what it expects.
 */
#pragma once

#include "namespaces/namespacetest.h"

#include "commandexecutor.h"
#include "installationsupport.h"
#include "jsoninterface.h"
#include "securityutility.h"
#include "tamselmetadatainterface.h"

#include <QStringList>

#include <functional>

// Stand-ins for the members of a deploy chain, answering as told and counting their runs.
class FakeExecutor : public CCommandExecutor
{
public:
    explicit FakeExecutor(int result = 0, CTamselMetadataInterface *metadata = nullptr,
                          std::function<void()> action = {})
        : CCommandExecutor(true, true, metadata), m_result(result), m_action(std::move(action))
    {
    }
    int execute() override
    {
        ++runs;
        // Runs while the deploy is still under way, so a test can capture what is gone by the time
        // the deploy returns, such as the recovery file.
        if (m_action)
            m_action();
        return m_result;
    }
    int runs = 0;

private:
    int m_result;
    std::function<void()> m_action;
};

class FakeSupport : public CInstallationSupport
{
public:
    int exportInstallingBackup() override
    {
        calls << "export";
        return 0;
    }
    void importInstallingBackup() override { calls << "import installing"; }
    int importSettingsFromBackup(const QString &path) override
    {
        calls << "import " + path;
        // The call is recorded even when it fails. With failingImports holding "/a", importing
        // "/a" returns 1 and "/b" returns 0.
        return failingImports.contains(path) ? 1 : 0;
    }
    void setModeToAutoStage() override { calls << "autostage"; }
    int runOstrelQueuedUpdate(const QString &returnCode) override
    {
        calls << "queued " + returnCode;
        return 7;
    }
    // Kept in call order, so comparing this one list checks both which steps ran and their
    // sequence.
    QStringList calls;
    QStringList failingImports;
};

class FakeSecurity : public CSecurityUtility
{
public:
    explicit FakeSecurity(bool badSignature = false) : m_badSignature(badSignature) {}
    int verifyStagedComponents(const QString &) override { return 0; }
    // True means a bad signature here, the reverse of what the name suggests.
    bool checkRpmSignature(const QString &) override { return m_badSignature; }
    int verifyEngineFiles(const QString &) override { return 0; }
    int importKnownKeys() override { return 0; }
    int checkKnownKey(const QString &) override { return 0; }

private:
    bool m_badSignature;
};

// The agent's pages on the simulated controller, read into the store through the metadata
// interface the executors under test are given.
class DeployNamespaceTest : public NamespaceTest
{
protected:
    void SetUp() override
    {
        NamespaceTest::SetUp();
        emptyStore();
        registerAgent();
        writeRoot({});
        writeSettings({});
        m_jex = jex();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), &m_json, false);
        ASSERT_EQ(m_metadata->initializeJexNamespaces(false), 0);
    }

    // A member of the controller's Settings page, and its additional messages as JSON text.
    QString setting(const char *name) { return controllerPage(kSettingsPage).value(name).toString(); }
    QString additional()
    {
        return QString::fromUtf8(
            QJsonDocument(controllerPage(kSettingsPage).value("AdditionalMessageIDs").toArray()).toJson());
    }

    // This and m_jex are declared before m_metadata, which holds raw pointers to both, so they
    // outlive it.
    CJsonInterface m_json;
    std::unique_ptr<CJexInterface> m_jex;
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
};
