/*
 * Checks the commands that add and remove Ostrel certificates and credentials by their results and
 * exact console text. The simulator's generation and firmware decide whether adding is allowed, so
 * tests set both before they create the executor. The removal test depends on a missing details
 * file instead.
 */
#include "config/configtest.h"

#include "fixture.h"
#include "logrecords.h"
#include "ostrellogincommandexecutors.h"

namespace {

class OstrelLogin : public ConfigTest
{
protected:
    // Returns a list with the single FILENAME parameter that names the certificate file.
    HIntentList certificateParameter(const QString &path)
    {
        HSharedPtr parameter(new CHIntent());
        parameter->setString("parameter_name", "FILENAME");
        parameter->setString("parameter_value", path);
        return {parameter};
    }
};

TEST_F(OstrelLogin, CertificatesNeedGenerationFiveAndFirmwareTwoTen)
{
    // Both conditions must hold: generation 4 fails even with 3.00, and generation 6 fails with
    // 1.10 but passes with 2.30. The firmware minimum therefore applies above generation 5 too.
    struct Case {
        int generation;
        const char *firmware;
        bool allowed;
    } cases[] = {{5, "2.10", true}, {5, "2.04", false}, {6, "1.10", false}, {4, "3.00", false}, {6, "2.30", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << " " << c.firmware);
        ASSERT_TRUE(s_sim->set("generation", c.generation));
        ASSERT_TRUE(s_sim->set("firmware", c.firmware));
        CAddCertificateCommandExecutor executor(false, false, m_metadata.get(), m_adapter.get(), {});
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(executor.isCommandAllowed(), c.allowed);
        // An allowed command prints nothing at this point; the message belongs to the refusal.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  c.allowed ? "" : "Adding certificates is supported only for Ostrel 5 with version greater than or "
                                   "equal to 2.10\n");
    }
}

TEST_F(OstrelLogin, AMissingCertificateFileIsNamedAndNothingIsAsked)
{
    // These values pass the generation and firmware check, so the absent file is the only reason
    // left to fail.
    ASSERT_TRUE(s_sim->set("generation", 5));
    ASSERT_TRUE(s_sim->set("firmware", "2.10"));
    QFile::remove("/tmp/absent.pem");
    CAddCertificateCommandExecutor executor(false, false, m_metadata.get(), m_adapter.get(),
                                            certificateParameter("/tmp/absent.pem"));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(executor.execute(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "The file /tmp/absent.pem is not present in the provided location\n");
}

TEST_F(OstrelLogin, ClearingWithNothingStoredFails)
{
    // Both commands report that they cannot remove their details once this file is gone.
    QFile::remove("/opt/tamsel/vital/CTamselOstrelDetails.json");
    CDeleteCertificateCommandExecutor certificate(false, false, m_metadata.get(), m_adapter.get());
    CClearOstrelCredsCommandExecutor credentials(false, false, m_metadata.get());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(certificate.execute(), 1);
    EXPECT_EQ(credentials.execute(), 1);
    // One capture spans both calls, so the certificate line has to come first.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Unable to remove Ostrel certificate details from database.\n"
              "Unable to remove Ostrel credentials from database.\n");
}

} // namespace
