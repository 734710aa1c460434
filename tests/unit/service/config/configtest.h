/*
 * Gives the configuration tests a registered agent with known settings, so each starts from the
 * same store. SetUp builds the namespace interface and the JSON interface first and the metadata
 * interface on top of them, then writes the starting values through it.
 */
#pragma once

#include "namespaces/namespacetest.h"

#include "jsoninterface.h"
#include "tamselmetadatainterface.h"

#include <QDir>

#include <memory>

inline const QString kOldStaging = "/tmp/stagingdirectory";

// The metadata interface over a real store, namespace interface and simulated controller, on a
// registered agent in mode ondemand with an idle request and an empty staging directory.
class ConfigTest : public NamespaceTest
{
protected:
    void SetUp() override
    {
        // The base has to be set up before the store can be emptied, and the agent is registered
        // only after that, or the registration would be lost.
        NamespaceTest::SetUp();
        emptyStore();
        QDir(kOldStaging).removeRecursively();
        QDir().mkpath(kOldStaging);
        QFile::setPermissions(kOldStaging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        registerAgent();
        m_jex = jex();
        m_json = std::make_unique<CJsonInterface>();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), m_json.get(), false);
        ASSERT_EQ(m_metadata->initializeJexNamespaces(false), 0);
        given(NS_TAMSEL, "Mode", "ondemand");
        given(NS_TAMSEL, "ServiceState", "Running");
        given(NS_TAMSEL, "StagingDirectory", kOldStaging);
        given(NS_TAMSEL, "OperationRequestor", "OS Administrator");
        ASSERT_EQ(m_metadata->setBool(NS_SETTINGS, "EnableOstrelQueuedUpdates", false), 0);
        ASSERT_EQ(m_metadata->setHIntent(NS_SETTINGS, "InstallationOptions", fromJson({{"Downgrade", true}})), 0);
        ASSERT_EQ(m_metadata->setHIntent(NS_SETTINGS, "OptionalComponents", fromJson({{"ZULVE", true}})), 0);
        // The requests made by this set-up are dropped, so a test sees only its own.
        forgetRequests();
    }

    void given(const QString &tag, const QString &key, const QString &value)
    {
        ASSERT_EQ(m_metadata->setString(tag, key, value), 0);
    }

    std::unique_ptr<CJexInterface> m_jex;
    std::unique_ptr<CJsonInterface> m_json;
    // Holds plain pointers to the two objects above; being declared last, it is destroyed first.
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
    QString m_console;
};
