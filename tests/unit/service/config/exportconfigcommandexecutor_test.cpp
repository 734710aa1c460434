/*
 * Settings put into the metadata store are exported to a text file of name lines and value lines,
 * and the tests compare that file, the console listing, the log and the optional inventory file.
 * The version, the backup and export-all flags and the stored self-update flag decide which keys
 * are written and whether the inventory comes along. The import's own parser reads some of the
 * files back, which ties the written format to what an import accepts.
 */
#include "configtest.h"

#include "configfile.h"
#include "exportconfigcommandexecutor.h"
#include "kestrinsysteminventoryns.h"

#include <QFileInfo>
#include <QJsonArray>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const QString kTarget = "/tmp/export/settings.dat";
// The inventory goes to the staging directory, not beside the settings file, so it has its own
// ways to fail.
const QString kInventoryFile = kOldStaging + "/ExportedSystemInventoryData.json";

// The marker text keeps a file that cannot be opened from comparing equal to an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The name is free so that tests can also pass one the exporter must not accept as the target.
HSharedPtr fileName(const QString &name, const QString &path)
{
    HSharedPtr parameter(new CCommandParameter());
    parameter->setString("parameter_name", name);
    parameter->setString("parameter_value", path);
    return parameter;
}

class ExportConfig : public ConfigTest
{
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        QDir("/tmp/export").removeRecursively();
        QDir().mkpath("/tmp/export");
        given(NS_TAMSEL, "ServiceVersion", "4.2.0.");
        ASSERT_EQ(m_metadata->setInteger(NS_TAMSEL, "PollingIntervalInMinutes", 5), 0);
        ASSERT_EQ(m_metadata->setInteger(NS_SETTINGS, "StageRetryCount", 2), 0);
    }

    // Without parameters of its own a test writes to kTarget, the file that keys() reads.
    int run(bool backupMode, bool exportAll, const HIntentList &parameters = {fileName("FILENAME", kTarget)},
            bool quiet = false)
    {
        CExportConfigCommandExecutor exporter(false, quiet, backupMode, m_metadata.get(), parameters, exportAll);
        ::testing::internal::CaptureStdout();
        const int result = exporter.execute();
        m_console = QString::fromStdString(::testing::internal::GetCapturedStdout());
        return result;
    }

    // The keys of the written file, in order.
    static QStringList keys()
    {
        QStringList found;
        // A name line is the name within two characters on each side: "[<MODE>]" has 8, so mid(2,
        // 4) gives MODE. A value that began with "[<" would be counted as a name too.
        for (const QByteArray &line : readAll(kTarget).split('\n'))
            if (line.startsWith("[<"))
                found << QString::fromUtf8(line.mid(2, line.size() - 4));
        return found;
    }
};

TEST_F(ExportConfig, TheFileAndTheListingShowTheSameSettings)
{
    EXPECT_EQ(run(false, false), 0);
    // The comparison is byte for byte, so the order of the settings and the line ends count as
    // well.
    EXPECT_EQ(readAll(kTarget), readAll(TAMSEL_FIXTURES "/exported.dat"));
    struct stat status {};
    ASSERT_EQ(stat(kTarget.toUtf8().constData(), &status), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const QStringList lines = m_console.split('\n');
    // The heading, 14 settings, an empty line and the success line make 17 lines; the final line
    // end adds an empty 18th part to the split.
    ASSERT_EQ(lines.size(), 18) << m_console.toStdString();
    EXPECT_EQ(lines.first(), "Exporting configuration setting to " + kTarget);
    // The value column is padded to 50 characters: DOWNGRADE has 9 and gets 41 spaces, ondemand
    // has 8 and gets 42.
    EXPECT_EQ(lines.at(1), "ForceOptions......................................:  DOWNGRADE" + QString(41, ' '));
    EXPECT_EQ(lines.at(11), "Mode..............................................:  ondemand" + QString(42, ' '));
    EXPECT_EQ(lines.at(15), "");
    EXPECT_EQ(lines.at(16), "Exported to " + kTarget + " successfully");
    EXPECT_FALSE(QFileInfo::exists(kInventoryFile));

    // What the import reads back is every listed setting, and each value passes SET's checks.
    HIntentList read;
    EXPECT_TRUE(CConfigFile::parseConfigFile(
        kTarget, read, [](int index, QString &value) { return validateSetOptionValue(index, value, true); }));
    EXPECT_EQ(read.size(), 14);
}

// A value read as a comment or a name line would silently drop or rename a setting on import.
TEST_F(ExportConfig, ValuesThatWouldNotReadBackAreLeftOut)
{
    for (const char *value : {"#ondemand", "//ondemand", "[<MODE>]"}) {
        SCOPED_TRACE(value);
        given(NS_TAMSEL, "Mode", value);
        // Taking the log empties it, so the count below sees the warning of this value's run
        // alone.
        log().take();
        EXPECT_EQ(run(false, false), 0);
        EXPECT_FALSE(keys().contains("MODE"));
        // One of the 14 settings is left out and the others are still written; the export as a
        // whole succeeds.
        EXPECT_EQ(keys().size(), 13);
        EXPECT_EQ(LogRecords::count(log().take(), "WARN",
                                    "MODE would not read back from the settings file and is left out"),
                  1);
        HIntentList read;
        // The callback accepts any value, so only the structure of the file can make this parse
        // fail.
        EXPECT_TRUE(CConfigFile::parseConfigFile(kTarget, read, [](int, QString &) { return true; }));
        EXPECT_EQ(read.size(), 13);
    }
}

TEST_F(ExportConfig, TheInternalSectionAndTheInventoryComeWithAFullBackupOrASelfUpdate)
{
    // The address carries a user and a password so that the masking can be checked in the written
    // text.
    given(NS_SETTINGS, "UriBaseline", "https://user:secret@h/b.iso");
    // The internal section comes with backup and export-all together, or with a self-update
    // outside backup mode: the third row has the self-update flag but is a backup without
    // export-all, and gets neither section nor inventory. An empty version behaves like 2.5.0,
    // with no TAMSELCOMPNAME and no UPDATESUBOPERATIONALLOWED.
    struct Case {
        const char *version;
        bool backupMode;
        bool exportAll;
        bool selfUpdate;
        QStringList first;
        bool subOperation;
        bool staging;
        bool inventory;
    } cases[] = {
        {"4.2.0.", false, false, false, {"FORCE"}, false, true, false},
        {"4.2.0.", false, false, true, {"ISSELFUPDATE", "TAMSELCOMPNAME"}, true, true, true},
        {"4.2.0.", true, false, true, {"FORCE"}, false, true, false},
        {"2.6.0", true, true, false, {"ISSELFUPDATE", "TAMSELCOMPNAME"}, true, true, true},
        {"2.5.0", true, true, false, {"ISSELFUPDATE"}, false, true, true},
        {"", true, true, false, {"ISSELFUPDATE"}, false, true, true},
        {"2.3.5.12", false, false, false, {"FORCE"}, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " backup " << c.backupMode << " all " << c.exportAll
                                        << " self-update " << c.selfUpdate);
        // An inventory left by the row before would make a row that expects none fail.
        QFile::remove(kInventoryFile);
        given(NS_TAMSEL, "ServiceVersion", c.version);
        ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", c.selfUpdate), 0);
        EXPECT_EQ(run(c.backupMode, c.exportAll), 0);
        // Only the leading keys are compared, as the internal section has to stand before the
        // public settings.
        EXPECT_EQ(keys().mid(0, c.first.size()), c.first);
        EXPECT_EQ(keys().contains("UPDATESUBOPERATIONALLOWED"), c.subOperation);
        EXPECT_EQ(keys().contains("STAGINGDIRECTORY"), c.staging);
        EXPECT_EQ(QFileInfo::exists(kInventoryFile), c.inventory);
        const QByteArray text = readAll(kTarget);
        // Two leading keys mark the rows with the longer internal section. ISSELFUPDATE holds the
        // stored flag, so the full backup row writes false although the section is there.
        if (c.first.size() > 1) {
            EXPECT_TRUE(text.startsWith(c.selfUpdate ? "[<ISSELFUPDATE>]\ntrue\n" : "[<ISSELFUPDATE>]\nfalse\n"));
            // The mask replaces the user, the password and the @; host and path stay readable.
            EXPECT_TRUE(text.contains("[<BASELINEURI>]\nhttps://<********>h/b.iso\n"));
            EXPECT_TRUE(text.contains("\n[<DirectDeploy>]\nfalse\n"));
        }
        EXPECT_FALSE(text.contains("secret"));
    }
}

TEST_F(ExportConfig, TheInventoryFileIsTheStoredInventoryAsCompactJson)
{
    const QJsonObject stored = QJsonDocument::fromJson(readAll(TAMSEL_FIXTURES "/inventory.json")).object();
    QJsonObject expected = stored;
    // The two OData members are added by the export only when a controller was detected, so the
    // expected object follows the same flag.
    if (CGlobal::g_controllerDetected) {
        expected.insert("@odata.id", "/redfish/v1/Systems/1/ulvaantamsel/systeminventory/");
        expected.insert("@odata.context", "/redfish/v1/$metadata#tamsel.tamsel/");
    }
    QSharedPointer<CKestrinSystemInventoryNS> inventory(new CKestrinSystemInventoryNS());
    ASSERT_TRUE(CHIntent::copyMembers(fromJson(stored), inventory, {}));
    m_json->setSystemInventory(*inventory);
    EXPECT_EQ(run(true, true), 0);
    const QByteArray written = readAll(kInventoryFile);
    // Parsed objects are compared, so the order of members does not matter; the missing line ends
    // then show the compact form, since indented JSON would have them.
    EXPECT_EQ(QJsonDocument::fromJson(written).object(), expected) << written.toStdString();
    EXPECT_FALSE(written.contains('\n'));
}

TEST_F(ExportConfig, FailuresToWriteAreReportedAndOnlyTheSettingsFileCounts)
{
    const QString missing = "/tmp/export/missing/settings.dat";
    // The exporter does not create the parent directory, so the target cannot be opened and the
    // command ends with 1.
    EXPECT_EQ(run(false, false, {fileName("FILENAME", missing)}), 1);
    EXPECT_EQ(m_console, QString("Failed to export: Unable to create %1 file\n").arg(missing));

    // A full backup whose staging directory is gone: the settings are written, the inventory is not.
    QDir(kOldStaging).removeRecursively();
    log().take();
    // Quiet mode leaves the console empty, which is why the outcome is looked up in the log.
    EXPECT_EQ(run(true, true, {fileName("FILENAME", kTarget)}, true), 0);
    EXPECT_EQ(m_console, "");
    // The records are kept in a variable because a second take would find the log already emptied.
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "ERROR",
                                QString("Staging Directory %1 does not exists; system inventory export failed")
                                    .arg(kOldStaging)),
              1);
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Failed to export system inventory content"), 1);
    EXPECT_EQ(LogRecords::count(records, "INFO", QString("Exported to %1 successfully").arg(kTarget)), 1);

    // A staging directory others may write to gets no inventory file.
    ASSERT_TRUE(QDir().mkpath(kOldStaging));
    // Qt's flags use one hex digit each for owner, user, group and others, so 0x7777 gives
    // everyone write access.
    ASSERT_TRUE(QFile::setPermissions(kOldStaging, QFile::Permissions(0x7777)));
    EXPECT_EQ(run(true, true, {fileName("FILENAME", kTarget)}, true), 0);
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                QString("Staging Directory %1 is writable by group or others; system inventory "
                                        "export failed")
                                    .arg(kOldStaging)),
              1);
    EXPECT_FALSE(QFileInfo::exists(kInventoryFile));
}

// A write cut short (here by the file size limit) leaves the earlier export whole.
TEST_F(ExportConfig, AFailedWriteKeepsTheEarlierFile)
{
    ASSERT_EQ(run(false, false), 0);
    const QByteArray earlier = readAll(kTarget);
    // SIGXFSZ ends the process by default; ignored, a write beyond the limit returns an error the
    // exporter can handle.
    const sighandler_t previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit drops to 64 bytes. The hard limit stays, as an unprivileged process
    // could not raise it again.
    const struct rlimit small = {64, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is checked after the limit and the signal handler are restored; a fatal assertion
    // before that would leave both changed for the tests that follow.
    const int result = run(false, false);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, 1);
    // The captured console is a file too, held to the same limit.
    EXPECT_TRUE(m_console.contains(QString("Failed to export: Unable to create %1 file").arg(kTarget)))
        << m_console.toStdString();
    EXPECT_EQ(readAll(kTarget), earlier);
    EXPECT_EQ(QDir("/tmp/export").entryList(QDir::Files), QStringList{"settings.dat"}) << "no temporary file left";
}

TEST_F(ExportConfig, OnlyAParameterNamedExactlyFilenameNamesTheTarget)
{
    // The match is case-sensitive: "filename" is ignored just like "OTHER", and the export goes to
    // a file with a timestamp in the application directory.
    for (const char *name : {"filename", "OTHER"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(false, false, {fileName(name, kTarget)}), 0);
        // The heading names the file: what follows the first " to " on the first line is the path.
        const QString target = m_console.section('\n', 0, 0).section(" to ", 1);
        EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(m_metadata->applicationDirectory()) +
                                       "/TamselConfiguration_\\d\\d-\\d\\d-\\d{4}_\\d\\d-\\d\\d-\\d\\d\\.dat$")
                        .match(target)
                        .hasMatch())
            << target.toStdString();
        // The file lies outside the directory SetUp clears; removing it also proves that it was
        // written.
        EXPECT_TRUE(QFile::remove(target));
    }
    // A relative name is made absolute.
    QDir::setCurrent("/tmp/export");
    // No directory "sub" exists, so the ".." has to be resolved in the text of the path before the
    // file is opened.
    EXPECT_EQ(run(false, false, {fileName("FILENAME", "sub/../relative.dat")}), 0);
    EXPECT_TRUE(m_console.startsWith("Exporting configuration setting to /tmp/export/relative.dat\n"));
}

} // namespace
