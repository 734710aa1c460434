/*
 * Prepares what a test of the engine adapter needs: an empty staging directory, a simulated
 * engine, and a metadata store filled from a simulated controller. startMetadata creates the
 * interface, writes the pages and then reads them into the store, so it has to run before an
 * adapter is given m_metadata.
 */
#pragma once

#include "enginetest.h"
#include "namespaces/namespacetest.h"

#include "jsoninterface.h"
#include "tamselmetadatainterface.h"

#include <QProcess>

// An engine directory and the metadata interface over the simulated controller.
class EngineNamespaceTest : public NamespaceTest
{
protected:
    void SetUp() override
    {
        NamespaceTest::SetUp();
        emptyStore();
        QDir(kEngine).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(kEngine));
        trustEngineFiles();
    }
    void TearDown() override
    {
        // The verifier is shared by the whole process and may refer to a test's locals, so it is
        // cleared here.
        CUlvaanDramloAdapter::setEngineFileVerifier(nullptr);
        NamespaceTest::TearDown();
    }

    // The pages with these members, read into the store.
    void startMetadata(const QJsonObject &settings = {}, const QJsonObject &root = {})
    {
        registerAgent();
        createMetadata();
        writeSettings(settings);
        writeRoot(root);
        // The pages are written before this call because it copies them into the store.
        ASSERT_EQ(m_metadata->syncFromJexToDB(true, false), 0);
        forgetRequests();
    }

    void createMetadata()
    {
        m_jex = jex();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), &m_json, false);
        ASSERT_EQ(m_metadata->initializeJexNamespaces(false), 0);
    }

    // The simulated engine laid out in the engine directory.
    static void layOutSimulatedEngine(bool older = false)
    {
        QStringList arguments{kEngine};
        if (older)
            arguments << "--older";
        ASSERT_EQ(QProcess::execute(TAMSEL_SOURCE_DIR "/sim/engine/makeengine", arguments), 0);
    }

    static constexpr const char *kEngine = "/opt/tamsel/tmp/stagingdirectory";
    // Members are destroyed in reverse order, so m_metadata goes before the two objects it was
    // given pointers to.
    std::unique_ptr<CJexInterface> m_jex;
    CJsonInterface m_json;
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
};
