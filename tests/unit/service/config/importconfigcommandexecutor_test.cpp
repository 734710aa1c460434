/*
 * Settings files are written or exported, then imported through a real set executor, and the tests
 * check the metadata store, the controller's pages, the console and the log. The import first
 * decides from the request state whether it may run, then reads and validates the whole file, and
 * only then changes settings; the inventory is handled separately and does not alter the exit
 * code. The polling interval is the usual marker: it starts at 5, and a file that takes effect
 * changes it to 30.
 */
#include "configtest.h"

#include "exportconfigcommandexecutor.h"
#include "importconfigcommandexecutor.h"
#include "kestrinsysteminventoryns.h"
#include "serviceconstants.h"

#include <QFileInfo>

namespace {

const QString kFile = "/tmp/import/settings.dat";
const QString kInventoryFile = kOldStaging + "/ExportedSystemInventoryData.json";
// The path is spelled out here and has to be kept the same as kFile.
const char kReadError[] = "Error while reading config file /tmp/import/settings.dat";

// Stands in for the backup the set executor writes after a change.
struct Backup : CCommandExecutor {
    Backup() : CCommandExecutor(false, true, nullptr) {}
    int execute() override
    {
        ++runs;
        return 0;
    }
    // The fixture owns one Backup for the whole test, so the count runs on over several imports.
    int runs = 0;
};

// A null value leaves parameter_value out of the record, whereas an empty string would still be
// stored.
HSharedPtr record(const QString &name, const QString &value = QString())
{
    HSharedPtr parameter(new CCommandParameter());
    parameter->setString("parameter_name", name);
    if (!value.isNull())
        parameter->setString("parameter_value", value);
    return parameter;
}

// The function returns void because ASSERT_TRUE needs that; a failure ends this function but not
// the calling test. Earlier content is truncated, and the file is flushed and closed when it goes
// out of scope, before an import reads it.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

class ImportConfig : public ConfigTest
{
protected:
    // Removing the inventory file keeps one test's inventory from being imported by the next.
    // "Idle" is a state in which an import is admitted, so only the test about admission has to
    // set another.
    void SetUp() override
    {
        ConfigTest::SetUp();
        QDir("/tmp/import").removeRecursively();
        QDir().mkpath("/tmp/import");
        QFile::remove(kInventoryFile);
        given(NS_SETTINGS, "RequestStatus", "Idle");
        ASSERT_EQ(m_metadata->setInteger(NS_TAMSEL, "PollingIntervalInMinutes", 5), 0);
    }

    // By default this imports kFile without the inventory. The set executor is built anew for each
    // run but shares the fixture's Backup, so a test can tell whether a change was followed by a
    // backup.
    int run(const HIntentList &parameters = {record("FILENAME", kFile)}, bool importEverything = false,
            bool tarnelMode = false)
    {
        QSharedPointer<CSetCommandExecutor> set(
            new CSetCommandExecutor(false, false, m_metadata.get(), {}, nullptr, nullptr, m_backup, true));
        CImportConfigCommandExecutor import(false, false, m_metadata.get(), parameters, set, importEverything,
                                            tarnelMode);
        // Requests from the preparation are dropped here, so that writes() reports only what this
        // import sent.
        forgetRequests();
        ::testing::internal::CaptureStdout();
        const int result = import.execute();
        m_console = QString::fromStdString(::testing::internal::GetCapturedStdout());
        // Taking the log also empties it, so the next run starts with its own records; whatever
        // was logged between two runs is included.
        m_log = log().take();
        return result;
    }

    int polling() { return int(m_metadata->getInteger(NS_TAMSEL, "PollingIntervalInMinutes")); }
    // Only PATCH and PUT requests count as writes; the reads an import makes before it is refused
    // do not matter.
    QStringList writes() const { return requests().filter(QRegularExpression("^(PATCH|PUT) ")); }

    QSharedPointer<Backup> m_backup{new Backup()};
    QStringList m_log;
};

} // namespace

TEST_F(ImportConfig, AnExportedFileBringsTheSettingsBack)
{
    given(NS_SETTINGS, "UriBaseline", "https://user:secret@h/b.iso");
    ASSERT_EQ(m_metadata->setInteger(NS_SETTINGS, "StageRetryCount", 2), 0);
    ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", true), 0);
    // Backup mode and export-all together make the full export, which includes the masked address.
    CExportConfigCommandExecutor exporter(false, true, true, m_metadata.get(), {record("FILENAME", kFile)}, true);
    ASSERT_EQ(exporter.execute(), 0);
    // The flag is cleared so that the import below does not run as part of a self-update.
    ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", false), 0);

    // All three stored values now differ from the exported ones: the interval has to go from 30
    // back to 5 and the retry count from 7 to 2, while the address has to stay at kept.iso.
    given(NS_SETTINGS, "UriBaseline", "https://user:secret@h/kept.iso");
    ASSERT_EQ(m_metadata->setInteger(NS_TAMSEL, "PollingIntervalInMinutes", 30), 0);
    ASSERT_EQ(m_metadata->setInteger(NS_SETTINGS, "StageRetryCount", 7), 0);
    EXPECT_EQ(run(), 0) << m_console.toStdString();
    EXPECT_TRUE(m_console.startsWith("Importing configuration settings\n")) << m_console.toStdString();
    EXPECT_TRUE(m_console.endsWith("Configuration settings imported successfully and will take effect during "
                                   "stage/deploy operation\n"));
    EXPECT_EQ(polling(), 5);
    EXPECT_EQ(m_metadata->getInteger(NS_SETTINGS, "StageRetryCount"), 2);
    // The file holds the address masked: the stored one is not replaced by the mask.
    EXPECT_EQ(m_metadata->getString(NS_SETTINGS, "UriBaseline"), "https://user:secret@h/kept.iso");
    // The controller's page is checked as well, since the store alone could change without the new
    // value being sent.
    EXPECT_EQ(controllerPage(kRootPage).value("PollingIntervalInMinutes").toInt(), 5);
}

// Each text also holds a valid interval of 30. That it stays at 5 shows that the import validates
// the whole file before it sets anything, even when only the last line is wrong.
TEST_F(ImportConfig, AWrongFileChangesNothing)
{
    const struct {
        const char *what;
        QByteArray text;
        const char *logged;
    } cases[] = {
        {"unknown key", "[<POLLINGINTERVALINMINUTES>]\n30\n[<NOSUCHOPTION>]\n1\n",
         "Parameter name NOSUCHOPTION is invalid"},
        {"out of range", "[<POLLINGINTERVALINMINUTES>]\n30\n[<STAGERETRYCOUNT>]\n11\n",
         "Parameter value 11 for parameter STAGERETRYCOUNT is invalid"},
        {"damaged line", "[<POLLINGINTERVALINMINUTES>]\n30\n31\n", "Parameter followed by multiple values"},
        {"bad last line", "[<POLLINGINTERVALINMINUTES>]\n30\n[<MODE>]\nsometimes\n",
         "Parameter value sometimes for parameter MODE is invalid"},
        // A NUL would end the text there: the out-of-range value and the unknown name after it
        // would never be read.
        {"NUL in the middle", QByteArray("[<POLLINGINTERVALINMINUTES>]\n30\n\0[<STAGERETRYCOUNT>]\n99\n", 45),
         "The file is not UTF-8 text"},
        {"NUL first", QByteArray("\0[<POLLINGINTERVALINMINUTES>]\n30\n", 34), "The file is not UTF-8 text"},
        {"not UTF-8", "[<POLLINGINTERVALINMINUTES>]\n30\n[<REBOOTMESSAGE>]\nbye \xff\xfe\n",
         "The file is not UTF-8 text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeText(kFile, c.text);
        EXPECT_EQ(run(), 1);
        EXPECT_TRUE(m_console.contains(QString(kReadError) + "\n")) << m_console.toStdString();
        // The console names just the file; the reason stands in the log, and exactly once.
        EXPECT_EQ(LogRecords::count(m_log, "INFO", c.logged), 1) << m_log.join('\n').toStdString();
        EXPECT_EQ(polling(), 5);
        EXPECT_EQ(writes(), QStringList());
        // A backup would mean that the set executor had taken a change, so the count has to stay
        // at zero through all cases.
        EXPECT_EQ(m_backup->runs, 0);
    }
}

// A self-update admits an import in the staged state but not while staging. The two Installing
// rows show offline mode admitted with tarnelMode off and refused with it on. An empty state is
// refused like a busy one.
TEST_F(ImportConfig, AdmissionFollowsTheRequestStateSelfUpdateAndMode)
{
    writeText(kFile, "[<POLLINGINTERVALINMINUTES>]\n30\n");
    const struct {
        const char *state;
        bool selfUpdate;
        const char *operationMode;
        bool tarnel;
        bool allowed;
    } cases[] = {
        {"Staging", true, "Offline", true, false},   {"staged", true, "", false, true},
        {"Staged", false, "", false, false},         {"Installing", false, "offline", false, true},
        {"Installing", false, "Offline", true, false}, {"InstalledPendingReboot", false, "", true, true},
        {"", false, "Online", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << c.selfUpdate << c.operationMode << c.tarnel);
        // A row that was allowed leaves 30 behind, which would hide whether the next one changed
        // anything.
        ASSERT_EQ(m_metadata->setInteger(NS_TAMSEL, "PollingIntervalInMinutes", 5), 0);
        given(NS_SETTINGS, "RequestStatus", c.state);
        given(NS_SETTINGS, "OperationMode", c.operationMode);
        ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", c.selfUpdate), 0);
        EXPECT_EQ(run({record("FILENAME", kFile)}, true, c.tarnel), c.allowed ? 0 : 1);
        EXPECT_EQ(polling(), c.allowed ? 30 : 5);
        const QString refusal =
            QString("Current deploy status is %1. ImportConfig command is not allowed").arg(c.state);
        // The whole console must be the refusal when the import is refused, and must differ from
        // it when it is allowed.
        EXPECT_EQ(m_console == refusal.simplified() + "\n", !c.allowed) << m_console.toStdString();
        // The inventory import starts only after admission, although every row asks for the full
        // mode.
        EXPECT_EQ(LogRecords::count(m_log, "INFO", "Importing system inventory content"), c.allowed ? 1 : 0);
    }
}

TEST_F(ImportConfig, AMissingFileFailsAndTheFullImportStillRestoresTheInventory)
{
    QFile fixture(TAMSEL_FIXTURES "/inventory.json");
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    // The four added members describe the page, not the inventory, and must not reach the store.
    // NodeStatus is the value that shows the file was really taken over.
    QJsonObject exported = QJsonDocument::fromJson(fixture.readAll()).object();
    for (const char *member : {"Type", "@odata.type", "@odata.id", "@odata.context"})
        exported.insert(member, "x");
    exported.insert("NodeStatus", "Done");
    writeText(kInventoryFile, QJsonDocument(exported).toJson());
    // The settings file is missing in three ways: a path that does not exist, a name in the wrong
    // case, and no parameter at all. In the last two no path is known, so the message has an empty
    // name.
    for (const HIntentList &parameters : {HIntentList{record("FILENAME", "/tmp/import/none.dat")},
                                          HIntentList{record("filename", kFile)}, HIntentList{}}) {
        // The exit code reports the missing settings file even though the inventory was restored
        // in the same run.
        EXPECT_EQ(run(parameters, true), 1);
        // For the empty list value(0) gives a default pointer where an index access would be out
        // of range.
        const QString name = parameterName(parameters.value(0)) == "FILENAME" ? "/tmp/import/none.dat" : "";
        // An empty name leaves two spaces in a row in the text; simplified() joins them to match
        // the console.
        EXPECT_TRUE(m_console.contains(QString("Config file %1 does not exist in Bundra").arg(name).simplified() +
                                       "\n"))
            << m_console.toStdString();
        EXPECT_EQ(LogRecords::count(m_log, "INFO", "Successfully imported system inventory name space content"), 1);
    }
    CKestrinSystemInventoryNS stored;
    ASSERT_EQ(m_metadata->getKestrinSystemInventoryNS(stored), 0);
    EXPECT_FALSE(stored.hasMember("Type"));
    // The dropped member must not show up on the controller's page either, as the inventory is
    // sent there too.
    EXPECT_FALSE(controllerPage(kInventoryPage).contains("Type"));
    bool ok = false;
    EXPECT_EQ(stored.getString("NodeStatus", ok), "Done");

    // Without the full mode or a self-update the inventory is left alone; a bad inventory is only logged.
    EXPECT_EQ(run({record("FILENAME", "/tmp/import/none.dat")}), 1);
    EXPECT_TRUE(m_log.filter("inventory").isEmpty()) << m_log.join('\n').toStdString();
    writeText(kInventoryFile, "not json");
    writeText(kFile, "");
    // An empty settings file has nothing wrong in it and counts as a successful import; the
    // unreadable inventory does not change that result.
    EXPECT_EQ(run({record("FILENAME", kFile)}, true), 0);
    EXPECT_EQ(LogRecords::count(m_log, "ERROR", "Failed to create JSON out of " + kInventoryFile), 1);
    EXPECT_EQ(LogRecords::count(m_log, "ERROR", "Failed to import system inventory name space content"), 1);
}

TEST_F(ImportConfig, AnOwnBackupCutShortChangesNothing)
{
    // The backup is made with an interval of 30 and the store then set to 5, so 5 means nothing
    // was imported and 30 means the file was.
    ASSERT_EQ(m_metadata->setInteger(NS_TAMSEL, "PollingIntervalInMinutes", 30), 0);
    CExportConfigCommandExecutor exporter(false, true, true, m_metadata.get(), {record("FILENAME", kFile)}, false);
    ASSERT_EQ(exporter.execute(), 0);
    QFile exported(kFile);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    const QByteArray whole = exported.readAll();
    // The cuts below rely on this ending. "false" and its line end are 6 bytes: taking off 3
    // leaves "fal", taking off 6 leaves the name without a value.
    ASSERT_TRUE(whole.endsWith("[<REBOOTALLOWED>]\nfalse\n"));
    ASSERT_EQ(m_metadata->setInteger(NS_TAMSEL, "PollingIntervalInMinutes", 5), 0);

    // Cut within its last value, and after its last name: each reads as far as it goes.
    for (const QByteArray &cut : {whole.left(whole.size() - 3), whole.left(whole.size() - 6)}) {
        writeText(STORED_SETTINGS_BACKUP, cut);
        EXPECT_EQ(run({record("FILENAME", STORED_SETTINGS_BACKUP)}), 1);
        EXPECT_TRUE(m_console.contains("Error while reading config file " + STORED_SETTINGS_BACKUP + "\n"))
            << m_console.toStdString();
        EXPECT_EQ(polling(), 5);
        EXPECT_EQ(writes(), QStringList());
    }
    // The same path with the whole content is accepted, so it was the missing end that caused the
    // refusals.
    writeText(STORED_SETTINGS_BACKUP, whole);
    EXPECT_EQ(run({record("FILENAME", STORED_SETTINGS_BACKUP)}), 0) << m_console.toStdString();
    EXPECT_EQ(polling(), 30);
}

TEST_F(ImportConfig, AStagingDirectoryThatHoldsFilesIsTakenOnlyFromTheAgentsOwnBackup)
{
    const QString folder = "/tmp/datastore/vm1";
    QDir(folder).removeRecursively();
    // The entry "disk" is what makes the directory count as holding files.
    ASSERT_TRUE(QDir().mkpath(folder + "/disk"));
    // With access for the owner alone, the content is the only thing left to object to.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray text = "[<STAGINGDIRECTORY>]\n" + folder.toUtf8() + "\n";

    writeText(kFile, text);
    // From an ordinary file the directory is refused by the setting's own check, and the stored
    // one stays.
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(m_console.contains("Failed to set StagingDirectory: Target directory is not empty\n"))
        << m_console.toStdString();
    EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "StagingDirectory"), kOldStaging);

    // The agent's own backup names the directory it was made from, with what was staged there.
    writeText(STORED_SETTINGS_BACKUP, text + "[<SAVELOGS>]\nfalse\n[<TPMBYPASSFLAG>]\nfalse\n[<IGNOREWARNINGS>]\n"
                                             "false\n[<ENABLEOSTRELQUEUEDUPDATES>]\nfalse\n[<REBOOTALLOWED>]\nfalse\n");
    // The settings added to the text end with REBOOTALLOWED, the same last setting a whole backup
    // has in the test above, so the file is not taken for one cut short.
    EXPECT_EQ(run({record("FILENAME", STORED_SETTINGS_BACKUP)}), 0) << m_console.toStdString();
    EXPECT_EQ(m_metadata->getString(NS_TAMSEL, "StagingDirectory"), folder);
    // Taking the directory over must not clear it: the staged files are still needed.
    EXPECT_TRUE(QFileInfo::exists(folder + "/disk"));
    QDir("/tmp/datastore").removeRecursively();
}

// Every public setting away from its default, exported, all changed, imported, exported again:
// the files are the same and the store holds what the controller's pages show.
TEST_F(ImportConfig, AnExportAndAnImportRestoreEverySetting)
{
    const QString first = "/tmp/import/first.dat";
    const QString second = "/tmp/import/second.dat";
    // The values go straight to the store, past the checks of SET. The JSON type picks the setter:
    // numbers and strings for the root, objects, booleans and numbers for the settings. An
    // assertion that fails here leaves only the lambda.
    const auto setAll = [&](const QJsonObject &root, const QJsonObject &settings) {
        for (auto it = root.begin(); it != root.end(); ++it)
            ASSERT_EQ(it->isDouble() ? m_metadata->setInteger(NS_TAMSEL, it.key(), it->toInt())
                                     : m_metadata->setString(NS_TAMSEL, it.key(), it->toString()),
                      0);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            ASSERT_EQ(it->isObject() ? m_metadata->setHIntent(NS_SETTINGS, it.key(), fromJson(it->toObject()))
                      : it->isBool() ? m_metadata->setBool(NS_SETTINGS, it.key(), it->toBool())
                                     : m_metadata->setInteger(NS_SETTINGS, it.key(), it->toInt()),
                      0);
    };
    // The export runs quietly and without backup mode, so the file holds the public settings
    // alone; its bytes are returned for the comparison.
    const auto exportTo = [&](const QString &path) {
        CExportConfigCommandExecutor exporter(false, true, false, m_metadata.get(), {record("FILENAME", path)}, false);
        EXPECT_EQ(exporter.execute(), 0);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    // Both staging directories are created empty and private to the owner, because the import
    // refuses one that holds files.
    for (const char *directory : {"/tmp/rta", "/tmp/rtb"}) {
        QDir(directory).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(directory));
        QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    given(NS_TAMSEL, "ServiceState", "Running");
    setAll({{"PollingIntervalInMinutes", 17}, {"Mode", "AutoDeploy"}, {"StagingDirectory", "/tmp/rta"}},
           {{"InstallationOptions",
             QJsonObject{{"Downgrade", false}, {"Rewrite", true}, {"FirmwareOnly", true}, {"SoftwareOnly", false}}},
            {"OptionalComponents", QJsonObject{{"ZULVE", false}, {"SNMP", true}, {"WBEM", false}}},
            {"RebootOptions", QJsonObject{{"Action", "Always"}, {"DelaySeconds", 600}, {"RebootMessage", "Going"}}},
            {"SaveLogs", true}, {"TpmByPassFlag", true}, {"IgnoreWarnings", true}, {"StageRetryCount", 7},
            {"EnableOstrelQueuedUpdates", true}, {"RebootAllowed", true}});
    const QByteArray exported = exportTo(first);
    // Every value differs from the first set, so a setting the import missed would show up as a
    // difference in the second export.
    setAll({{"PollingIntervalInMinutes", 40}, {"Mode", "AutoStage"}, {"StagingDirectory", "/tmp/rtb"}},
           {{"InstallationOptions",
             QJsonObject{{"Downgrade", true}, {"Rewrite", false}, {"FirmwareOnly", false}, {"SoftwareOnly", true}}},
            {"OptionalComponents", QJsonObject{{"ZULVE", true}, {"SNMP", false}, {"WBEM", true}}},
            {"RebootOptions", QJsonObject{{"Action", "Never"}, {"DelaySeconds", 120}, {"RebootMessage", "Other"}}},
            {"SaveLogs", false}, {"TpmByPassFlag", false}, {"IgnoreWarnings", false}, {"StageRetryCount", 1},
            {"EnableOstrelQueuedUpdates", false}, {"RebootAllowed", false}});

    EXPECT_EQ(run({record("FILENAME", first)}), 0) << m_console.toStdString();
    // Converted to std::string, the two texts are printed readably when they differ.
    EXPECT_EQ(exportTo(second).toStdString(), exported.toStdString());
    // The store is read from its file on disk, so the check does not depend on what the metadata
    // object holds in memory.
    const auto storeFile = [](const char *className) {
        QFile file(QString("/opt/tamsel/vital/%1.json").arg(className));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    };
    for (const auto &[className, path] : {std::make_pair("CTamselData", kRootPage),
                                          std::make_pair("CTamselSettingsData", kSettingsPage)}) {
        const QJsonObject store = storeFile(className);
        const QJsonObject page = controllerPage(path);
        // One list serves both classes: each page shows just some of these keys, and a key is
        // compared where the page has it.
        for (const QString &key : {"PollingIntervalInMinutes", "Mode", "StagingDirectory", "InstallationOptions",
                                   "OptionalComponents", "RebootOptions", "SaveLogs", "TpmByPassFlag",
                                   "IgnoreWarnings", "StageRetryCount", "EnableOstrelQueuedUpdates", "RebootAllowed"})
            if (page.contains(key))
                EXPECT_EQ(store.value(key), page.value(key)) << className << " " << key.toStdString();
    }
    QDir("/tmp/rta").removeRecursively();
}
