/*
 * Tests how one queued item is applied: its component is downloaded to the staging directory,
 * unpacked and installed, and the outcome is written back to the item. The fixture serves the file
 * from a simulated repository and records the installer calls of a simulated host. A case runs
 * fresh, then offer, then apply, because fresh replaces the executor and empties the staging
 * directory. The checks then read the item, the self-update flag, the log records kept by apply
 * and the recorded calls. Three plain tests cover the static helpers for state, result log and
 * build number.
 */
#include "namespaces/namespacetest.h"

#include "fixture.h"
#include "install/installtestsupport.h"
#include "jsoninterface.h"
#include "ostrelqueuedupdateexecutor.h"
#include "qtprint.h"
#include "tamselmetadatainterface.h"

#include <gmock/gmock.h>

#include <functional>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const char kRepositoryDir[] = "/tmp/repository";
const char kComponentLogDir[] = "/opt/tamsel/tmp/localhost";

// Even -1 or 34 leaves an item Complete, so the state alone does not tell whether an install
// worked; the message ID has to be read as well.
TEST(QueuedApplyUpdate, OnlyTheExceptionResultEndsAnItemInException)
{
    for (int result : {96, 0, 1, 34, 95, 97, -1})
        EXPECT_EQ(COstrelQueuedUpdateExecutor::getStateForResult(result).toStdString(),
                  result == 96 ? "Exception" : "Complete")
            << result;
}

TEST(QueuedApplyUpdate, ResultLogKeepsTheLastCharactersInEightBits)
{
    QString longOutput;
    for (int i = 0; i < 5000; ++i)
        longOutput.append(QChar('a' + i % 26));
    const QString astral = QString::fromUcs4(U"\U0001F600");
    struct Case {
        QString text;
        QString log;
    };
    // Characters up to U+00FF stay and others become one question mark each, so the accented e is
    // kept and the euro sign is not. A surrogate pair counts as one character: in the last case it
    // shrinks to a single question mark, which with the 2,047 letters makes exactly 2,048, and
    // nothing is cut off.
    const Case cases[] = {{longOutput, longOutput.right(2048)},
                          {"short", "short"},
                          {QString(), QString()},
                          {QString::fromUtf8("caf\u00e9 \u20ac"), QString::fromUtf8("caf\u00e9 ?")},
                          {"x" + astral + "y", "x?y"},
                          // 2,049 UTF-16 units, 2,048 characters
                          {astral + longOutput.left(2047), "?" + longOutput.left(2047)}};
    for (const Case &c : cases)
        EXPECT_EQ(COstrelQueuedUpdateExecutor::trimResultLog(c.text), c.log) << c.text.left(20).toStdString();
}

TEST(QueuedApplyUpdate, BuildNumberComesFromTheFirstVersionLine)
{
    // The build is the number between the first and second dash: 2023.05.00-12-1OEM gives 12. No
    // dash, an empty part as in 2023.05.00--3 or a part like x1 gives 0. The value -1 is kept for
    // output without a "Version:" line in exactly this letter case, so that it stays distinct from
    // build 0.
    const std::pair<const char *, int> cases[] = {
        {"Simulated_bootbank_tamsel_x\n   Name: tamsel\n   Version: 2023.05.00-12-1OEM\n", 12},
        {"   Version: 2023.05.00-7\n   Version: 2023.05.00-9\n", 7},
        {"   Version:2023.05.00", 0},
        {"   Version: 2023.05.00--3", 0},
        {"   Version: 2023.05.00-x1-2", 0},
        {"   version: 2023.05.00-12", -1},
        {"", -1},
    };
    for (const auto &[output, build] : cases)
        EXPECT_EQ(COstrelQueuedUpdateExecutor::parseBundleBuildNumber(output), build) << output;
}

class Executor : public COstrelQueuedUpdateExecutor
{
public:
    Executor(CTamselMetadataInterface *metadata, CJexAdapter *adapter)
        : COstrelQueuedUpdateExecutor(false, true, metadata, adapter, {}, {}, {}, false, false, QString())
    {
        m_stagingDirectory = kStaging;
        // As the walk leaves it before handing the item over.
        m_itemUpdate->setString("State", "InProgress");
        m_itemUpdate->setString("ResultLog", kTakenMarker);
    }
    int execute() override { return 0; }
    bool isCommandAllowed() override { return true; }
    bool isActivationRebootNeeded() override { return false; }

    QString item(const char *key) const
    {
        bool ok = false;
        return m_itemUpdate->getString(key, ok);
    }
    // An item without a Result gives "(none)", which equals no expected ID and is easy to read in
    // a failed comparison.
    QString messageId() const
    {
        bool ok = false;
        const HSharedPtr result = m_itemUpdate->getHIntent("Result", ok);
        return result ? result->getString("MessageId", ok) : QString("(none)");
    }
    bool cumulativeReboot() const { return m_cumulativeReboot; }
    bool cumulativeFailure() const { return m_cumulativeFailure; }
    void setStagingDirectory(const QString &path) { m_stagingDirectory = path; }
};

// The action on the simulated controller's repository and the simulated host's esxcli.
class ApplyUpdate : public NamespaceTest
{
protected:
    // The order matters: the metadata is built on the cache, its namespaces are initialised before
    // a value is set in them, and fresh comes last because it writes to the metadata and hands it
    // to the executor.
    void SetUp() override
    {
        NamespaceTest::SetUp();
        emptyStore();
        resetInstallHost();
        QDir(kRepositoryDir).removeRecursively();
        QDir(kComponentLogDir).removeRecursively();
        m_jex = jex();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), &m_json, false);
        ASSERT_EQ(m_metadata->initializeJexNamespaces(false), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "StagingDirectory", kStaging), 0);
        fresh();
    }

    // A new executor and item, the host as a test starts it.
    void fresh()
    {
        // The flag is kept in the metadata, which outlives the executor. Without this reset a
        // self-update in one case would still read true in the next.
        ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", false), 0);
        QDir(kStaging).removeRecursively();
        QDir().mkpath(kStaging);
        // The cumulative flags belong to the executor, so a new one is needed for a case to show
        // its own failure or reboot rather than an earlier one.
        m_executor = std::make_unique<Executor>(m_metadata.get(), m_adapter.get());
        m_calls = std::make_unique<HostCalls>();
    }

    // The repository holds this one file, built by the bundle maker.
    void offer(const QString &fileName, const QStringList &bundleOptions)
    {
        const QString path = QString(kRepositoryDir) + "/" + fileName;
        makeBundle(path, bundleOptions);
        ASSERT_TRUE(s_sim->set("repository", QJsonObject{{fileName, QJsonObject{{"file", path}}}}));
    }

    // The defaults describe a component this agent may update. An entry in changes replaces a
    // default of the same key or is added, so a case names only what differs.
    static QJsonObject component(const QString &fileName, const QJsonObject &changes = {})
    {
        QJsonObject entry{{"filename", fileName},
                          {"name", "NIC driver"},
                          {"version", "2.1.0"},
                          {"updatableby", QJsonArray{"Ostrel", "Dramlo/Tamsel"}},
                          {"executionparameters", ""},
                          {"sizebytes", 4096}};
        for (auto it = changes.begin(); it != changes.end(); ++it)
            entry.insert(it.key(), it.value());
        return entry;
    }

    // Records from the set-up are thrown away before the call, so m_records holds what this one
    // applyUpdate wrote and the exact counts in the tests stay meaningful.
    int apply(const QJsonObject &item)
    {
        log().take();
        const int result = m_executor->applyUpdate(fromJson(item));
        m_records = log().take();
        return result;
    }
    int applyComponent(const QJsonObject &entry) { return apply({{"component", entry}}); }

    int records(const char *level, const QString &message) const
    {
        return LogRecords::count(m_records, level, message);
    }
    // Each "LEVEL message" among the action's records exactly once.
    void expectRecordedOnce(const QStringList &expected) const
    {
        // Only the first blank splits the text: "ERROR component entry is NULL" gives the level
        // ERROR and the message "component entry is NULL".
        for (const QString &record : expected)
            EXPECT_EQ(records(record.section(' ', 0, 0).toLatin1(), record.section(' ', 1)), 1) << record.toStdString();
    }
    QList<QStringList> installs() { return m_calls->take("esxcli"); }
    bool selfUpdate() { return m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate"); }

    // Members are destroyed in reverse order of declaration, so the executor goes before the
    // metadata whose raw pointer it was given, and the metadata before m_jex and m_json. Keep that
    // order when adding members.
    CJsonInterface m_json;
    std::unique_ptr<CJexInterface> m_jex;
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
    std::unique_ptr<Executor> m_executor;
    std::unique_ptr<HostCalls> m_calls;
    QStringList m_records;
};

TEST_F(ApplyUpdate, FailuresBeforeTheInstallEndTheItemInException)
{
    struct Case {
        const char *name;
        QJsonObject item;
        std::function<void()> arrange;
        const char *messageId;
        QStringList records;
        // What the staging directory holds afterwards.
        QStringList staged;
    };
    // An old file under the requested name has to be gone after a failed download, or it could be
    // taken for the component. That is why this case expects an empty staging directory.
    const QString staleFile = kStaging + "/gone.zip";
    const Case cases[] = {
        {"no component", {{"Filename", "fw1.zip"}}, [] {}, "UpdateBadParameter", {"ERROR component entry is NULL"}, {}},
        {"other party",
         {{"component", component("fw1.zip", {{"updatableby", QJsonArray{"Ostrel", "Uefi"}}})}},
         [] {},
         "UpdateBadParameter",
         {"INFO Component state is set to Exception, Component not to be updated by Agent"},
         {}},
        {"name with a path",
         {{"component", component("../fw1.zip")}},
         [] {},
         "UpdateBadParameter",
         {"ERROR Component file name [../fw1.zip] is not a plain file name"},
         {}},
        {"no staging directory set",
         {{"component", component("fw1.zip")}},
         [this] { m_executor->setStagingDirectory(QString()); },
         "UpdateRepositoryUnavailable",
         {"INFO Component fw1.zip could not be downloaded as no staging directory is set.",
          "ERROR Downloading component fw1.zip to staging directory failed"},
         {}},
        {"staging directory cannot be made",
         {{"component", component("fw1.zip")}},
         [this] {
             // A plain file cannot contain a directory, so creating "inner" beneath it fails
             // whatever rights the test runs with.
             writeTestFile(kStaging + "/blocker", "a file in the way");
             m_executor->setStagingDirectory(kStaging + "/blocker/inner");
         },
         "UpdateRepositoryUnavailable",
         {"INFO Component fw1.zip could not be downloaded as staging directory /tmp/stagingdirectory/blocker/inner "
          "does not exist.",
          "ERROR Downloading component fw1.zip to staging directory failed"},
         {"blocker"}},
        {"staging directory open to others",
         {{"component", component("fw1.zip")}},
         [this] {
             ASSERT_TRUE(QDir().mkpath(kStaging + "/open"));
             // Qt's hexadecimal digits stand for owner, user, group and other, so 0x7777 gives
             // everyone full access. The mode is set explicitly because the one mkpath leaves
             // depends on the umask.
             ASSERT_TRUE(QFile::setPermissions(kStaging + "/open", QFile::Permissions(0x7777)));
             m_executor->setStagingDirectory(kStaging + "/open");
         },
         "UpdateRepositoryUnavailable",
         {"ERROR Staging directory /tmp/stagingdirectory/open is writable by group or others",
          "ERROR Downloading component fw1.zip to staging directory failed"},
         {"open"}},
        {"not in the repository, an old file in the way",
         {{"component", component("gone.zip")}},
         [&] { writeTestFile(staleFile, "old download"); },
         "UpdateRepositoryUnavailable",
         {"ERROR Downloading component gone.zip to staging directory failed",
          "INFO Component state is set to Exception, Component download failed"},
         {}},
        {"connection dropped in the middle",
         {{"component", component("fw1.zip")}},
         [] {
             ASSERT_TRUE(s_sim->set("repository", QJsonObject{{"fw1.zip", QJsonObject{{"text", QString(20000, 'x')}}}}));
             // The skip lets three of these commands through before the connection drops, so the
             // failure comes during the transfer. The empty staging list then demands that no
             // partial file is left behind.
             ASSERT_TRUE(s_sim->fault("drop_connection", {{"cmd", 0x129}, {"skip", 3}, {"count", 0}}));
         },
         "UpdateRepositoryUnavailable",
         {"ERROR Downloading component fw1.zip to staging directory failed"},
         {}},
        {"capital ending",
         {{"component", component("FW1.ZIP")}},
         [] { ASSERT_TRUE(s_sim->set("repository", QJsonObject{{"FW1.ZIP", QJsonObject{{"text", "zip"}}}})); },
         "UpdateInvalidOS",
         {"ERROR The component is not a VMWARE component : FW1.ZIP"},
         {"FW1.ZIP"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // fresh and offer run before arrange, because arrange may plant files in staging, change
        // the executor's path or replace the offered repository, and fresh would undo the first
        // two.
        fresh();
        offer("fw1.zip", {"--installable", "nic_2.1.0.zip"});
        c.arrange();
        EXPECT_EQ(apply(c.item), 96);
        EXPECT_EQ(m_executor->item("State"), "Exception");
        EXPECT_EQ(m_executor->messageId(), c.messageId);
        // The walk's marker stays: nothing was installed.
        EXPECT_EQ(m_executor->item("ResultLog"), "!Tamsel!");
        // A failure ahead of the install is counted by applyUpdate itself, in contrast to an
        // install that ends with 96, after which this flag is still false.
        EXPECT_TRUE(m_executor->cumulativeFailure());
        expectRecordedOnce(c.records);
        EXPECT_EQ(QDir(kStaging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), c.staged);
        EXPECT_FALSE(QFile::exists("fw1.zip")) << "nothing lands in the working directory";
        // An empty staging path joined with "/" and the file name would end up here, in the root
        // directory.
        EXPECT_FALSE(QFile::exists("/fw1.zip"));
        // The listing above covers only the top level of staging, so the inside of the open
        // directory needs a check of its own.
        EXPECT_FALSE(QFile::exists(kStaging + "/open/fw1.zip"));
        EXPECT_THAT(installs(), IsEmpty());
        // Otherwise the dropped connection could also hit the download of the case that follows.
        ASSERT_TRUE(s_sim->clearFaults());
    }
}

TEST_F(ApplyUpdate, InstalledComponentCarriesTheInstallersOutcome)
{
    struct Case {
        const char *name;
        QStringList bundle;
        int result;
        const char *state;
        const char *messageId;
        bool reboot;
    };
    // The name shows up in the installer's output and pushes the log file past the 2,048
    // characters that a result log may hold.
    const QString longName = QString(5000, 'n');
    const Case cases[] = {
        {"success", {}, 0, "Complete", "Success", false},
        {"reboot required", {"--reboot"}, 0, "Complete", "SystemResetRequired", true},
        {"long output", {"--component", longName}, 0, "Complete", "Success", false},
        {"nothing installable", {"--not-a-bundle"}, 96, "Exception", "UpdateFailed", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        offer("fw1.zip", QStringList{"--installable", "nic_2.1.0.zip"} + c.bundle);
        EXPECT_EQ(applyComponent(component("fw1.zip")), c.result);
        EXPECT_EQ(m_executor->item("State"), c.state);
        EXPECT_EQ(m_executor->messageId(), c.messageId);
        // A needed reboot still gives result 0 and state Complete; the message ID and this flag
        // are what set it apart from plain success.
        EXPECT_EQ(m_executor->cumulativeReboot(), c.reboot);
        // An install result of 96 is the walk's to count.
        EXPECT_FALSE(m_executor->cumulativeFailure());
        EXPECT_EQ(records("INFO", QString("Component (fw1.zip) deployment completed with (%1)").arg(c.messageId)), 1);
        const QString whole = readText(QString(kComponentLogDir) + "/fw1.log");
        const QString resultLog = m_executor->item("ResultLog");
        EXPECT_LE(resultLog.size(), 2048);
        // The result log has to be the tail of the component's log file. Comparing as many
        // characters from the right as the item holds works for both trimmed and untrimmed output.
        EXPECT_EQ(whole.right(resultLog.size()), resultLog);
        if (c.result == 0) {
            EXPECT_THAT(whole.toStdString(), ::testing::HasSubstr("Components Installed:"));
        }
        if (c.bundle.contains("--component")) {
            EXPECT_GT(whole.size(), 5000);
            EXPECT_EQ(resultLog, whole.right(2048));
        }
        // The download and its unpacked files are removed after the install, also when it ended in
        // Exception.
        EXPECT_THAT(QDir(kStaging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), IsEmpty());
    }
}

// After a reboot emptied /tmp, an automatic walk has not prepared the directory.
TEST_F(ApplyUpdate, AMissingStagingDirectoryIsCreatedBeforeTheDownload)
{
    offer("fw1.zip", {"--installable", "nic_2.1.0.zip"});
    // Takes away the directory that fresh has just made. The offered bundle is not affected, since
    // it lies in the repository directory.
    QDir(kStaging).removeRecursively();
    EXPECT_EQ(applyComponent(component("fw1.zip")), 0);
    EXPECT_EQ(m_executor->item("State"), "Complete");
    EXPECT_EQ(m_executor->messageId(), "Success");
    EXPECT_TRUE(QFileInfo(kStaging).isDir());
}

TEST_F(ApplyUpdate, ParametersAreSplitAtEverySingleBlankAndTheSizeHandedOn)
{
    struct Case {
        const char *parameters;
        qint64 size;
        QStringList arguments;
    };
    // A bundle is unpacked into a directory named after the file without its ending, so fw3.zip
    // goes to fw3.
    const QString unpacked = kStaging + "/fw3";
    // Empty parameters are replaced by -s and -f. Otherwise each blank separates two arguments:
    // the two blanks in "-a  -b" leave an empty argument between them, and the leading blank in "
    // -a" leaves one in front. The size 104857601 is one byte more than 100 MiB (100 * 1024 * 1024
    // = 104857600), and there a --tmp argument with the unpack directory is put first; at 4096
    // there is none.
    const Case cases[] = {
        {"", 4096, {"-s", "-f"}},
        {"-a  -b", 4096, {"-a", "", "-b"}},
        {" -a", 104857601, {"--tmp=" + unpacked, "", "-a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parameters);
        fresh();
        offer("fw3.zip", {"--installable", "fw3.trux64", "--kind", "trux"});
        EXPECT_EQ(applyComponent(component("fw3.zip", {{"executionparameters", c.parameters}, {"sizebytes", c.size}})),
                  0);
        EXPECT_THAT(m_calls->take("fw3.trux64"), ElementsAre(QStringList{"fw3.trux64"} + c.arguments));
        EXPECT_EQ(records("INFO", QString("component size is [%1]").arg(c.size)), 1);
        // Testing the first character is enough to tell an empty string: " -a" starts with a
        // blank, so it counts as set and is logged with that blank.
        EXPECT_EQ(records("INFO", *c.parameters ? QString("Execution Parameters is [%1]").arg(c.parameters)
                                                : QString("Execution Parameters is empty")),
                  1);
    }
}

TEST_F(ApplyUpdate, TurningSignatureChecksOffIsPassedOnWithAWarning)
{
    offer("fw1.zip", {"--installable", "nic_2.1.0.zip", "--unsigned"});
    EXPECT_EQ(applyComponent(component("fw1.zip", {{"executionparameters", "--no-sig-check"}})), 0);
    EXPECT_EQ(m_executor->messageId(), "Success");
    const QList<QStringList> calls = installs();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_TRUE(calls.last().contains("--no-sig-check")) << calls.last().join(' ').toStdString();
    // The warning names the installable inside the bundle, not the downloaded fw1.zip.
    EXPECT_EQ(records("WARN", "Signature checks are turned off for the component nic_2.1.0.zip"), 1);
}

TEST_F(ApplyUpdate, OwnComponentIsInstalledOnlyWhenNewer)
{
    struct Case {
        const char *version;
        // The version of the agent's package inside the bundle, as the host reads it.
        const char *packageVersion;
        bool installed;
        bool buildQueried;
    };
    // The build inside the bundle is queried only when the version equals 2023.05.00. Build 12 is
    // then installed, while build 0, a version without a build and no version at all count as up
    // to date. Other versions are settled without a query and compared number by number:
    // 2023.05.01 and 2024.1.0 are newer, 2023.4.99 is older because 4 is less than 5. The two-part
    // 2024.1 is not installed, though its year is higher.
    const Case cases[] = {
        {"2023.05.00", "2023.05.00-0-1OEM", false, true},
        {"2023.05.00", "", false, true},
        {"2023.05.00", "2023.05.00-12-1OEM", true, true},
        {"2023.05.00", "2023.05.00", false, true},
        {"2023.05.01", "2023.05.01-1", true, false},
        {"2024.1.0", "2024.1.0-1", true, false},
        {"2023.4.99", "2023.4.99-1", false, false},
        {"2024.1", "2024.1-1", false, false},
    };
    const QString bundle = kStaging + "/tamsel-esxi/tamsel_2023.zip";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.packageVersion);
        fresh();
        offer("tamsel-esxi.zip", {"--installable", "tamsel_2023.zip", "--component", "tamsel", "--version",
                                  c.packageVersion});
        // The odd name shows that the agent's component is recognised in any letter case, among
        // other words and despite extra blanks.
        EXPECT_EQ(applyComponent(component("tamsel-esxi.zip", {{"name", "  the   TAMSEL agent"}, {"version", c.version}})),
                  0);
        EXPECT_EQ(records("INFO", "Self Update is detected"), 1);
        EXPECT_EQ(m_executor->item("State"), "Complete");
        EXPECT_EQ(m_executor->messageId(), c.installed ? "Success" : "AlreadyUpToDate");
        // The flag stays set only after an actual install; a skipped component must leave it
        // false, although self-update was detected in both situations.
        EXPECT_EQ(selfUpdate(), c.installed);
        int queries = 0;
        int applies = 0;
        // Element 0 is the program name, hence mid(1, 3) for the subcommand. The query is compared
        // as a whole, so it must name the unpacked inner bundle and not the download.
        for (const QStringList &argv : installs()) {
            queries += argv == QStringList{"esxcli", "software", "sources", "vib", "get", "-d", bundle, "-n", "tamsel"};
            applies += argv.mid(1, 3) == QStringList{"software", "component", "apply"};
        }
        EXPECT_EQ(queries, c.buildQueried ? 1 : 0);
        EXPECT_EQ(applies, c.installed ? 1 : 0);
        if (!c.installed) {
            EXPECT_EQ(m_executor->item("ResultLog"),
                      "Component (tamsel-esxi.zip) is already up to date. skipping the update");
            // A skipped component leaves its download in staging, whereas an installed one has it
            // removed.
            EXPECT_TRUE(QFile::exists(kStaging + "/tamsel-esxi.zip"));
        }
    }
}

TEST_F(ApplyUpdate, OwnComponentThatFailsToInstallClearsTheSelfUpdateFlag)
{
    struct Case {
        const char *name;
        QStringList bundle;
        const char *state;
    } cases[] = {
        {"exception", {"--not-a-bundle"}, "Exception"},
        // The installer's zero result hides the failure the item's result names.
        {"failure behind a zero result", {"--answers", "downgrade"}, "Complete"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        offer("tamsel-esxi.zip", QStringList{"--installable", "tamsel_2023.zip"} + c.bundle);
        applyComponent(component("tamsel-esxi.zip", {{"name", "Tamsel"}, {"version", "2023.05.01"}}));
        EXPECT_EQ(m_executor->item("State"), c.state);
        EXPECT_EQ(m_executor->messageId(), "UpdateFailed");
        EXPECT_EQ(records("INFO", "Setting isselfupdate flag to false as Tamsel component went into exception state"),
                  1);
        // The flag depends on the item's result and not on its State: the downgrade case ends
        // Complete with UpdateFailed and must clear it too. The log record speaks of an exception
        // state in both cases.
        EXPECT_FALSE(selfUpdate());
    }
}

TEST_F(ApplyUpdate, ConfigurationIsWrittenOnlyToACleanAbsolutePath)
{
    struct Case {
        const char *name;
        // The configuration before its Base64 encoding.
        QByteArray decoded;
        // The file written, empty when none is.
        QString written;
        QStringList records;
    };
    const QString content = QString::fromUtf8("speed=10G\nname=caf\u00e9\n");
    // Builds the JSON that a component's configuration holds before encoding. The content has a
    // letter outside ASCII, so a wrong encoding on the way to the file would show up.
    auto file = [&](const char *type, const QString &name) {
        return QJsonDocument(QJsonObject{{"Type", type}, {"FileName", name}, {"Content", content}}).toJson();
    };
    const QString refused = "ERROR Refusing the component configuration file %1: it is not an absolute path to a file "
                            "without \"..\"";
    // The type is matched without regard to case, and "/./" is cleaned out of the path before it
    // is logged and written. A path with ".." is refused even though it would resolve to the
    // absolute /etc/nic.cfg. The explicit length 8 in the NUL case is needed because the array
    // would otherwise end at the NUL and lose "garbage". In the last case the newline is expected
    // as a backslash and an n, so the text cannot start a log record of its own.
    const Case cases[] = {
        {"file in lower case",
         file("file", "/var/lib/nic/./new/nic.cfg"),
         "/var/lib/nic/new/nic.cfg",
         {"INFO Writing the component configuration file /var/lib/nic/new/nic.cfg"}},
        {"bytes after a NUL are ignored", file("File", "/etc/nic.cfg") + QByteArray("\0garbage", 8), "/etc/nic.cfg", {}},
        {"another type",
         file("Registry", "/etc/nic.cfg"),
         {},
         {"ERROR Only file variable type is supported for component configuration"}},
        {"not JSON", "not json", {}, {"ERROR Component configuration data can not be converted to JSON data"}},
        {"relative path",
         file("File", "etc/nic.cfg"),
         {},
         {refused.arg("etc/nic.cfg"), "ERROR Component Configuration file generation failed."}},
        {"parent steps",
         file("File", "/tmp/stagingdirectory/../../etc/nic.cfg"),
         {},
         {refused.arg("/tmp/stagingdirectory/../../etc/nic.cfg"),
          "ERROR Component Configuration file generation failed."}},
        {"a control character stays inside its record",
         file("File", "x\n[ERROR] forged"),
         {},
         {refused.arg("x\\n[ERROR] forged")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // With the directory gone, the first case also proves that missing parent directories are
        // created. The old text written next lets the refused cases show that /etc/nic.cfg was not
        // touched.
        QDir("/var/lib/nic").removeRecursively();
        writeTestFile("/etc/nic.cfg", "old text");
        offer("fw1.zip", {"--installable", "nic_2.1.0.zip"});
        const QString configuration = QString::fromLatin1(c.decoded.toBase64());
        // A refused or unreadable configuration is logged but does not stop the update: the
        // component is still installed and the result stays 0.
        EXPECT_EQ(applyComponent(component("fw1.zip", {{"configuration", configuration}})), 0);
        EXPECT_EQ(m_executor->messageId(), "Success");
        EXPECT_EQ(readText(c.written.isEmpty() ? "/etc/nic.cfg" : c.written), c.written.isEmpty() ? "old text" : content);
        expectRecordedOnce(c.records);
        // The configuration may hold secrets: the log shows its length only.
        const QString shown = getJSONFromHIntent(
            fromJson(component("fw1.zip", {{"configuration", QString("<%1 characters>").arg(configuration.size())}})));
        // The expected text goes through the same conversion as the real item, so key order and
        // spacing agree. The number is the length of the Base64 text, not of the decoded data:
        // "not json" has 8 bytes, which encode to 12 characters.
        EXPECT_EQ(records("INFO", "Component Content  : " + CGlobal::escapeForLog(shown)), 1);
        // Sixteen Base64 characters carry the first 12 bytes, enough to notice a leak even in a
        // shortened record. A shorter configuration, such as the 12 characters of "not json", is
        // searched for whole.
        for (const QString &record : m_records)
            EXPECT_FALSE(record.contains(configuration.left(16))) << record.toStdString();
    }
}

} // namespace
