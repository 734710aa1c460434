#include "namespaces/namespacetest.h"

#include "jsoninterface.h"
#include "registerprovidercommandexecutor.h"
#include "tamselmetadatainterface.h"

#include <QRegularExpression>

namespace {

class RegisterProvider : public NamespaceTest
{
protected:
    void SetUp() override
    {
        NamespaceTest::SetUp();
        emptyStore();
        m_jex = jex();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), &m_json, false);
        ASSERT_EQ(m_metadata->initializeJexNamespaces(false), 0);
        forgetRequests();
    }

    std::unique_ptr<CJexInterface> m_jex;
    CJsonInterface m_json;
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
};

TEST_F(RegisterProvider, RegistersAgainQuietlyAndPassesTheResultOn)
{
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        CRegisterProviderCommandExecutor executor(quiet, !quiet, m_metadata.get());
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(executor.execute(), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(requests().filter(QRegularExpression("^POST .*/Providers/?$")).size(), 1);
        EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Performing provider registration"), 1);
        forgetRequests();
    }

    s_sim->control({{"op", "fault"}, {"name", "redfish"}, {"status", 503}, {"count", 0}});
    CRegisterProviderCommandExecutor executor(false, false, m_metadata.get());
    EXPECT_NE(executor.execute(), 0);
}

} // namespace
