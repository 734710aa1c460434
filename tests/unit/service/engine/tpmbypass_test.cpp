// The option or line that tells the engine to ignore a present trusted platform module.
#include "enginenamespacetest.h"

#include "ulvaandramloadapter.h"

namespace {

class TpmBypassTest : public EngineNamespaceTest
{
protected:
    void SetUp() override
    {
        EngineNamespaceTest::SetUp();
        // The firmware table with one TPM record whose status says present.
        QByteArray table(31, '\0');
        table += QByteArray::fromHex("e005000101") + QByteArray(2, '\0');
        // writeText creates no directories, so the path is made first.
        ASSERT_TRUE(QDir().mkpath("/vmfs/devices/char/mem"));
        ASSERT_TRUE(writeText("/vmfs/devices/char/mem/smbios", table));
    }

    // A shell script plays the engine and answers with a line such as "Dramlo 7.5". It is written
    // anew for each version.
    static void writeEngine(const QString &version)
    {
        const QString program = QString(kEngine) + "/x64/dramlo_bin_x64";
        ASSERT_TRUE(QDir().mkpath(QString(kEngine) + "/x64"));
        ASSERT_TRUE(writeText(program, QString("#!/bin/sh\necho 'Dramlo %1'\n").arg(version).toUtf8()));
        // Without the execute bit the script could not be started.
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
};

TEST_F(TpmBypassTest, OptionOrLineByEngineVersion)
{
    startMetadata();
    struct Case { const char *version; QStringList arguments; QString text; };
    // Exactly one of the two outputs is filled: the older versions get an option, spelled
    // differently for 7.4.2 and 7.5, and 8.1.0 gets a line of text and no option.
    const Case cases[] = {
        {"7.4.2", {"-tpmbypass"}, ""}, {"7.5", {"-ignore_tpm"}, ""}, {"8.1.0", {}, "TPMBYPASS=YES\n"}};
    for (const Case &c : cases) {
        writeEngine(c.version);
        CUlvaanDramloAdapter adapter(kEngine, kEngine, m_metadata.get(), false, true);
        // The form of the bypass depends on the engine version, so the version check has to run
        // before addTpmBypass.
        ASSERT_EQ(adapter.checkDramloVersion(), 0);
        QStringList arguments;
        QString text;
        adapter.addTpmBypass(arguments, text);
        EXPECT_EQ(arguments, c.arguments) << c.version;
        EXPECT_EQ(text, c.text) << c.version;
    }
}

} // namespace
