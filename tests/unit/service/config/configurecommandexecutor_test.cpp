/*
 * Runs the CONFIGURE command against a simulated controller, with a shell script standing in for
 * python and gpg making real signatures. A test puts archive chunks into the blob store, signs the
 * joined bytes, writes a task page and runs the executor; the outcome is read back from the page,
 * the console, the log and the script's own records. The staging tests cover the way signature
 * files arrive, from a USB medium or a floppy image. Sleeps are recorded instead of waited for.
 */
#include "configtest.h"
#include "securitytestsupport.h"

#include "command.h"
#include "configurecommandexecutor.h"
#include "global.h"
#include "knownsigningkeys.h"
#include "qtprint.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const QString kAgentTasks = "/redfish/v1/systems/1/ulvaantamsel/tasksettings/";
const QString kManagerTasks = "/redfish/v1/systems/1/ulvaanserversettings/tasksettings/";
// Ends in "/", so file names can be appended directly; the check of python's working directory
// cuts that character off.
const QString kWork = "/opt/tamsel/tmp/stagingdirectory/configure/";
const QString kSignatures = "/opt/tamsel/signature_files/";
// The python stand-in: records its working directory, arguments and the archive it was given,
// then sleeps and exits as the test asked ("kill N": ends by signal N).
const QString kPythonDir = "/opt/tamsel/testpython";
const QString kPythonCalls = kPythonDir + "/calls";
const QString kPythonArchive = kPythonDir + "/archive";
const QString kPythonExit = kPythonDir + "/exit";
const QString kPythonSleep = kPythonDir + "/sleep";
// Calls are appended while the archive is overwritten, so two runs would show as two sets of lines
// but only the last archive. Without an exit file the status is 0. For "kill 16" the text after
// "kill " is the signal number, which the shell sends to itself.
const QByteArray kPythonStandIn = "#!/bin/sh\n"
                                  "d=/opt/tamsel/testpython\n"
                                  "{ echo \"$PWD\"; for a; do echo \"$a\"; done; } >> $d/calls\n"
                                  "cat \"$1\" > $d/archive\n"
                                  "[ -f $d/sleep ] && sleep \"$(cat $d/sleep)\"\n"
                                  "e=\"$(cat $d/exit 2>/dev/null || echo 0)\"\n"
                                  "case $e in kill*) kill -\"${e#kill }\" $$;; esac\n"
                                  "exit \"$e\"\n";

HSharedPtr parameter(const QString &name, const QString &value = QString())
{
    HSharedPtr made(new CCommandParameter());
    made->setString("parameter_name", name);
    made->setString("parameter_value", value);
    return made;
}

// MessageID starts empty, so "Pending/" from outcomes() means that the task was not touched.
// SourceUri is left out altogether when none is given, as opposed to being present and empty.
QJsonObject task(const QString &type, int order, const QString &programName, const QString &state = "Pending",
                 const QString &sourceUri = QString())
{
    QJsonObject settings{{"Type", type}, {"Order", order}, {"ProgramName", programName}};
    if (!sourceUri.isEmpty())
        settings.insert("SourceUri", sourceUri);
    return {{"Properties", QJsonObject{{"BaselineSettings", settings},
                                       {"TaskResults", QJsonObject{{"TaskState", state}, {"MessageID", ""}}}}}};
}

// "TaskState/MessageID" of each task of a controller page.
QStringList outcomes(const QJsonObject &page)
{
    // The result follows the position of the tasks on the page, not their Order value.
    QStringList found;
    for (const QJsonValue &entry : page.value("TaskSettings").toArray()) {
        const QJsonObject results = entry.toObject().value("Properties").toObject().value("TaskResults").toObject();
        found << results.value("TaskState").toString() + '/' + results.value("MessageID").toString();
    }
    return found;
}

} // namespace

class Configure : public ConfigTest
{
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        // The infrastructure manager's task settings, where the agent's are copied.
        ASSERT_TRUE(s_sim->set("server_settings", QJsonObject{{"tasksettings", QJsonObject{}}}));
        ASSERT_TRUE(s_sim->set("external_managers", QJsonArray{"Norvale Pelorn"}));
        CGlobal::initTempDirectory();
        QDir("/opt/tamsel/tmp").mkpath(".");
        QDir(kWork).removeRecursively();
        QDir(kSignatures).removeRecursively();
        installPython();
        static const QByteArray path = qgetenv("PATH");
        qputenv("PATH", (kPythonDir + "/bin:").toUtf8() + path);
        ASSERT_TRUE(m_home.isValid());
        // The tests that sign look for the same directory and skip themselves when it is absent,
        // so the fixture also works without secret keys.
        if (QFileInfo::exists(securitytest::kPrivate))
            securitytest::copyKeyring(m_home.path());
        m_sleeps.clear();
    }

    // A fresh python stand-in, with nothing recorded and no exit status or pause asked for.
    static void installPython()
    {
        QDir(kPythonDir).removeRecursively();
        writeTestFile(kPythonDir + "/bin/python", kPythonStandIn);
        // The kernel starts the script through its "#!" line and the shell then reads the file, so
        // it needs read permission as well as execute.
        QFile::setPermissions(kPythonDir + "/bin/python", QFile::ReadOwner | QFile::ExeOwner);
    }

    // The bytes travel inside a JSON request, which cannot carry arbitrary binary data, hence the
    // base64.
    void putBlob(const QString &nameSpace, const QString &key, const QByteArray &data)
    {
        const QJsonObject answer = s_sim->control(
            {{"op", "put_blob"}, {"namespace", nameSpace}, {"key", key}, {"data", QString(data.toBase64())}});
        ASSERT_TRUE(answer.value("ok").toBool()) << key.toStdString();
    }

    void writeTasks(const QJsonArray &tasks, const QString &page = kAgentTasks)
    {
        // The manager's task settings take only PATCH.
        writePage(page, {{"TaskSettings", tasks}}, page == kManagerTasks ? OP_RAWPATCH : OP_RAWPUT);
    }

    // A detached signature of the bytes by a key of the built-in store (or by the keyring's
    // other key), written as the signature file of the archive.
    void sign(const QByteArray &archive, const QString &name, const QString &signer = KNOWN_SIGNING_KEYS[1].identifier)
    {
        writeTestFile(m_home.path() + "/signed", archive);
        // In batch mode gpg does not overwrite an existing output file, so an older signature has
        // to go first.
        QFile::remove(kSignatures + name + ".sig");
        QDir().mkpath(kSignatures);
        ASSERT_TOOL("gpg", {"--batch", "--local-user", signer, "--output", kSignatures + name + ".sig",
                            "--detach-sign", m_home.path() + "/signed"},
                    m_home.path());
    }

    std::unique_ptr<CConfigureCommandExecutor> configure(const HIntentList &parameters, bool offline = true,
                                                         bool serverSettings = false)
    {
        // A namespace interface of its own: each command reads the task pages afresh.
        m_taskJex = jex(false, offline);
        auto made = std::make_unique<CConfigureCommandExecutor>(
            false, false, parameters, m_metadata.get(), m_taskJex.get(), m_adapter.get(), offline, serverSettings,
            [this](QString *mountPoint, const QStringList &filters) {
                // Stands in for the search for a USB medium. It keeps the file names asked for and
                // hands out one mount point per call; once the list is used up the mount point is
                // empty, even if a medium is reported present.
                m_usbFilters = filters;
                *mountPoint = m_usbMountPoints.isEmpty() ? QString() : m_usbMountPoints.takeFirst();
                return m_usbPresent;
            });
        // Pauses are noted and return at once, so a retry after 60 seconds costs no time and its
        // length can still be checked.
        made->setSleepFunction([this](int ms) {
            m_sleeps << ms;
            return 0;
        });
        return made;
    }

    // Runs CONFIGURE; its result, with what it showed kept.
    int run(CConfigureCommandExecutor &executor)
    {
        // Requests made while the test wrote its pages are dropped, so requests() afterwards shows
        // those of this run.
        forgetRequests();
        ::testing::internal::CaptureStdout();
        const int result = executor.execute();
        m_console = QString::fromStdString(::testing::internal::GetCapturedStdout());
        return result;
    }

    // An empty list means python was never started. Each start adds its working directory and then
    // one line per argument.
    static QStringList pythonCalls()
    {
        QFile file(kPythonCalls);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }

    std::unique_ptr<CJexInterface> m_taskJex;
    QTemporaryDir m_home;
    bool m_usbPresent = false;
    QStringList m_usbMountPoints;
    QStringList m_usbFilters;
};

TEST_F(Configure, RefusalsAndNothingToDoReadOrWriteNoTask)
{
    writeTasks({});
    const struct {
        const char *name;
        bool offline;
        HIntentList parameters;
        QString shown;
        // An empty task list is noticed only after the page was read, so that case alone shows a
        // request for the task settings.
        bool readsTasks;
    } cases[] = {
        {"online", false, {parameter("OPTIONS", "BIOS")},
         "Configure Command, Mode is recognised as Online. Will not continue\n", false},
        {"no selection", true, {parameter("SERVERSETTINGS")}, "", false},
        {"an empty task list", true, {parameter("OPTIONS", "bios,localstorage")}, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto executor = configure(c.parameters, c.offline);
        EXPECT_EQ(run(*executor), 1);
        EXPECT_EQ(m_console, c.shown);
        EXPECT_THAT(requests().filter("PUT"), IsEmpty());
        EXPECT_EQ(!requests().filter("tasksettings").isEmpty(), c.readsTasks);
    }
}

TEST_F(Configure, AGoodSignatureRunsTheChunksJoinedInTextOrder)
{
    if (!QFileInfo::exists(securitytest::kPrivate))
        GTEST_SKIP() << "no secret keys to sign with";
    QByteArray joined;
    QStringList names;
    // Twelve chunks are needed to tell the two orders apart: in text order 10, 11 and 12 come
    // between 1 and 2. The signature covers the bytes joined that way, so a join in number order
    // would fail the check.
    for (int i = 1; i <= 12; ++i)
        names << QString("biosActuatorZIP%1").arg(i);
    QStringList sorted = names;
    sorted.sort();
    for (const QString &name : names)
        putBlob("tmp", name, name.toUtf8() + "-bytes\n");
    for (const QString &name : sorted)
        joined += name.toUtf8() + "-bytes\n";
    putBlob("tmp", "unrelated", "x");
    sign(joined, "biosActuatorZIP");
    // A chunk of an earlier run's archive that the listing no longer offers is not joined.
    writeTestFile(kWork + "biosActuatorZIP13", "stale");
    // Only the first task is due. The Storage task was not asked for and stays Pending, and the
    // second BIOS task is already Activated, so its empty MessageID must stay empty.
    writeTasks({task("bios", 2, "bmc/tmp/biosActuatorZIP"), task("Storage", 1, "bmc/tmp/localStorageActuatorZIP"),
                task("BIOS", 3, "bmc/tmp/biosActuatorZIP", "Activated")});

    auto executor = configure({parameter("OPTIONS", "Bios")});
    ASSERT_EQ(run(*executor), 0);
    // Exactly two lines: one start, in the work directory, with the joined archive as the only
    // argument.
    EXPECT_THAT(pythonCalls(), ElementsAre(kWork.chopped(1), kWork + "biosActuatorZIP"));
    EXPECT_EQ(securitytest::readAll(kPythonArchive), joined);
    EXPECT_EQ(m_console, "No configuration requested for BIOS; skipping configuration for BIOS\n");
    const QStringList expected{"Activated/Success", "Pending/", "Activated/"};
    EXPECT_EQ(outcomes(controllerPage(kAgentTasks)), expected);
    EXPECT_EQ(outcomes(controllerPage(kManagerTasks)), expected) << "copied to the manager's task settings";
}

// The same exit code means different things for the two types: 16 is success for storage and a
// failure for BIOS. Codes such as 171 and 3 have a message of their own; others become
// IncorrectExitCodeForConfigure.
TEST_F(Configure, TheActuatorsExitCodeDecidesTheTasksState)
{
    if (!QFileInfo::exists(securitytest::kPrivate))
        GTEST_SKIP() << "no secret keys to sign with";
    putBlob("tmp", "localStorageActuatorZIP", "storage actuator");
    putBlob("tmp", "biosActuatorZIP", "bios actuator");
    sign("storage actuator", "localStorageActuatorZIP");
    sign("bios actuator", "biosActuatorZIP");
    const struct {
        const char *type;
        const char *exit;
        int result;
        QString outcome;
    } cases[] = {
        {"STORAGE", "16", 0, "Activated/Success"},
        {"BIOS", "16", 1, "Failed/IncorrectExitCodeForConfigure"},
        {"storage", "12", 1, "Failed/IncorrectExitCodeForConfigure"},
        {"storage", "171", 1, "Failed/LssK355QMismatchGuid"},
        {"bios", "3", 1, "Failed/BiosSettingFailApplySettings"},
        {"bios", "201", 1, "Failed/BiosWriteResultToBlobFailed"},
        // A signal's number is no exit status of the script's: neither a success nor a named failure.
        {"STORAGE", "kill 16", 1, "Failed/IncorrectExitCodeForConfigure"},
        {"bios", "kill 3", 1, "Failed/IncorrectExitCodeForConfigure"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " exits " << c.exit);
        writeTestFile(kPythonExit, c.exit);
        const bool bios = QString(c.type).compare("BIOS", Qt::CaseInsensitive) == 0;
        // A single chunk is run under its own name.
        writeTasks({task(c.type, 1, bios ? "/tmp/biosActuatorZIP" : "x/tmp/localStorageActuatorZIP")});
        // The two options are separated by a blank here and by a comma in other tests; both forms
        // select both types.
        auto executor = configure({parameter("OPTIONS", "BIOS LOCALSTORAGE")});
        EXPECT_EQ(run(*executor), c.result);
        EXPECT_EQ(m_console, "");
        EXPECT_EQ(securitytest::readAll(kPythonArchive), bios ? "bios actuator" : "storage actuator");
        EXPECT_EQ(outcomes(controllerPage(kAgentTasks)).first(), c.outcome);
    }
}

// Each case breaks one thing in an otherwise good set-up. The task must fail with the message for
// that step, and python must not start except in the case where it overruns its time.
TEST_F(Configure, EveryFailingStepFailsTheTaskAndRunsNothing)
{
    if (!QFileInfo::exists(securitytest::kPrivate))
        GTEST_SKIP() << "no secret keys to sign with";
    const QByteArray archive = "the actuator";
    QDir().mkpath(m_home.path() + "/foreign");
    // Makes a key that is not in the built-in store. Its file name without the suffix identifies
    // it, both as the signer and as the name of the key file staged beside the signature.
    const QString foreignKey = securitytest::makeUntrustedKey(m_home.path(), m_home.path() + "/foreign");
    ASSERT_FALSE(foreignKey.isEmpty());
    const QString foreign = QFileInfo(foreignKey).completeBaseName();
    // Split as "the " and "actuator", so the good signature over the whole archive only fits if
    // both chunks are fetched and joined.
    putBlob("tmp", "biosActuatorZIP1", archive.left(4));
    putBlob("tmp", "biosActuatorZIP2", archive.mid(4));
    putBlob("other", "biosActuatorZIP7", "listed elsewhere, not in tmp");

    const struct {
        const char *name;
        QString programName;
        // Runs after the good set-up and spoils it; null where the program name alone causes the
        // failure.
        std::function<void()> arrange;
        QString messageId;
        QString shown;
    } cases[] = {
        {"no / in the name", "biosActuatorZIP", nullptr, "InvalidConfigureScript", "InvalidConfigureScript\n"},
        {"options in the namespace", "a/tmp -f x/biosActuatorZIP", nullptr, "InvalidConfigureScript",
         "InvalidConfigureScript\n"},
        {"two components: nothing listed", "/biosActuatorZIP", nullptr, "ScriptReadFromBlobFailed",
         "ScriptReadFromBlobFailed\n"},
        {"a listed chunk that cannot be read", "a/other/biosActuatorZIP",
         [] { writeTestFile(kWork + "biosActuatorZIP7", "an earlier run's copy"); }, "ScriptReadFromBlobFailed",
         "ScriptReadFromBlobFailed\n"},
        {"the joined archive cannot be written", "a/tmp/biosActuatorZIP",
         [] { QDir().mkpath(kWork + "biosActuatorZIP"); }, "ScriptReadFromBlobFailed", "ScriptReadFromBlobFailed\n"},
        {"no signature file", "a/tmp/biosActuatorZIP", [] { QFile::remove(kSignatures + "biosActuatorZIP.sig"); },
         "SignatureValidationFailed", "SignatureValidationFailed\n"},
        {"a signature of other bytes", "a/tmp/biosActuatorZIP", [this] { sign("other bytes", "biosActuatorZIP"); },
         "SignatureValidationFailed", "SignatureValidationFailed\n"},
        {"a foreign key's signature, its key staged beside it", "a/tmp/biosActuatorZIP",
         [&] {
             sign(archive, "biosActuatorZIP", foreign);
             QFile::copy(foreignKey, kSignatures + foreign + ".pub");
         },
         "SignatureValidationFailed", "SignatureValidationFailed\n"},
        {"a name that is not the fetched archive", "a/tmp/biosActuatorZIP1",
         [&] { sign(archive.left(4), "biosActuatorZIP1"); }, "SignatureValidationFailed",
         "SignatureValidationFailed\n"},
        {"python overruns its time", "a/tmp/biosActuatorZIP", [] { writeTestFile(kPythonSleep, "30"); },
         "UnableToRunScript", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Work directory, python and signature are put right again before arrange runs, so one
        // case's damage does not reach the next.
        QDir(kWork).removeRecursively();
        installPython();
        sign(archive, "biosActuatorZIP");
        if (c.arrange)
            c.arrange();
        writeTasks({task("BIOS", 1, c.programName), task("storage", 2, "a/tmp/localStorageActuatorZIP")});
        auto executor = configure({parameter("OPTIONS", "BIOS,LOCALSTORAGE")});
        executor->setScriptTimeoutMs(500);
        EXPECT_EQ(run(*executor), 1);
        EXPECT_EQ(m_console, c.shown);
        // The storage task stays Pending although it was asked for: the first failure ends the
        // run.
        EXPECT_EQ(outcomes(controllerPage(kAgentTasks)), (QStringList{"Failed/" + c.messageId, "Pending/"}));
        EXPECT_EQ(pythonCalls().isEmpty(), c.messageId != "UnableToRunScript");
        // isFile() rather than exists(), because one case puts a directory under the archive's
        // name to block the write.
        EXPECT_FALSE(QFileInfo(kWork + "biosActuatorZIP").isFile() && c.messageId == "ScriptReadFromBlobFailed")
            << "no broken archive is left to be taken for a good one";
    }
}

// The manager's task has a program name without "/", which fails at once and needs no signature.
// That failure appearing on the manager's page, with the agent's well-formed task still Pending,
// shows which page was used.
TEST_F(Configure, ServerSettingsUseOnlyTheManagersTaskSettings)
{
    writeTasks({task("bios", 1, "biosActuatorZIP")}, kManagerTasks);
    writeTasks({task("bios", 1, "a/tmp/biosActuatorZIP")});
    auto executor = configure({parameter("OPTIONS", "bios"), parameter("SERVERSETTINGS")}, true, true);
    EXPECT_EQ(run(*executor), 1);
    EXPECT_EQ(outcomes(controllerPage(kManagerTasks)), QStringList{"Failed/InvalidConfigureScript"});
    EXPECT_EQ(outcomes(controllerPage(kAgentTasks)), QStringList{"Pending/"});
    EXPECT_THAT(requests().filter("ulvaantamsel/tasksettings"), IsEmpty());
}

TEST_F(Configure, StagingFromAUsbMediumCopiesItsTopLevelFilesInPlace)
{
    const QString usb = "/media/usb0";
    QDir(usb).removeRecursively();
    writeTestFile(usb + "/localStorageActuatorZIP.sig", "signature");
    writeTestFile(usb + "/key.pub", "key");
    writeTestFile(usb + "/.hidden", "x");
    writeTestFile(usb + "/sub/nested", "x");
    // Must be gone afterwards: staging replaces the contents of the directory instead of adding to
    // them.
    writeTestFile(kSignatures + "earlier.sig", "an earlier staging");
    m_usbPresent = true;
    m_usbMountPoints = QStringList{usb};
    auto executor = configure({parameter("STAGE"), parameter("OPTIONS", "BIOS")});
    EXPECT_EQ(run(*executor), 0);
    // Both signature names are asked for although OPTIONS names only BIOS.
    EXPECT_THAT(m_usbFilters, ElementsAre("biosActuatorZIP.sig", "localStorageActuatorZIP.sig"));
    // The hidden file and the one in the subdirectory are not copied, and the signature left from
    // before has disappeared.
    EXPECT_THAT(QDir(kSignatures).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                ElementsAre("key.pub", "localStorageActuatorZIP.sig"));
    EXPECT_FALSE(QFileInfo(kSignatures + "key.pub").permissions() & QFile::ExeOwner) << "never made executable";
    EXPECT_THAT(requests(), IsEmpty()) << "no controller call, nothing ejected";
}

// Without a USB medium, staging needs a task with an http or https address of an .img file. The
// first three cases fail before any attach is tried; the last has a good address and a controller
// that stays busy.
TEST_F(Configure, StagingFailuresSayWhyAndLeaveNothingAttached)
{
    const struct {
        const char *name;
        QString sourceUri;
        bool busy;
        int attempts;
        QList<int> sleeps;
    } cases[] = {
        {"no floppy URI", "", false, 0, {}},
        {"an ISO image", "http://h/signatures.iso", false, 0, {}},
        {"another scheme", "ftp://h/signatures.img", false, 0, {}},
        {"busy on every attempt", "https://h/signatures.IMG", true, 3, {60000, 60000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A count of 0 keeps the fault in force for every attempt until it is cleared.
        ASSERT_TRUE(c.busy ? s_sim->fault("virtual_media_busy", {{"count", 0}}) : s_sim->clearFaults());
        // The first task has no address, so the search for the image has to go on to the second.
        writeTasks({task("bios", 1, "a/tmp/biosActuatorZIP"), task("bios", 2, "a/tmp/biosActuatorZIP", "Pending",
                                                                       c.sourceUri)});
        m_sleeps.clear();
        auto executor = configure({parameter("STAGE")});
        EXPECT_EQ(run(*executor), 1);
        const QStringList records = log().take();
        EXPECT_EQ(LogRecords::count(records, "ERROR",
                                    "Staging for configuration operation failed. The discovered floppy path is "
                                    "incorrect"),
                  1);
        EXPECT_EQ(LogRecords::count(records, "INFO", "Successfully mounted the floppy drive."), 0);
        EXPECT_EQ(LogRecords::count(records, "INFO", "Ostrel Virtual Media is busy."), c.attempts);
        EXPECT_EQ(newRedfish("PATCH").isEmpty(), c.attempts == 0) << "no attach tried";
        // Three attempts give two pauses of 60000 ms, since nothing is waited for after the last
        // one.
        EXPECT_EQ(m_sleeps, c.sleeps);
        EXPECT_THAT(requests().filter("PUT"), IsEmpty());
    }
    // The simulator outlives this test, so a fault left in place would reach the next.
    s_sim->clearFaults();
}

TEST_F(Configure, AnImageInTheFloppyDriveIsEjectedBeforeTheTasksImageIsAttached)
{
    const QString floppy = "/redfish/v1/Managers/1/VirtualMedia/1/";
    writeTestFile("/tmp/other.img", "another image");
    writeTestFile("/tmp/signatures.img", "the tasks' image");
    const struct {
        const char *name;
        bool ejectRefused;
        // The three attempts wait 15000 ms each with 60000 ms between them, after one further
        // 15000 at the start. A refused eject ends the command before any pause.
        QList<int> sleeps;
        QString logged;
    } cases[] = {
        // The simulated host shows no new medium for the attached image: each attempt gives up.
        {"ejected", false, {15000, 15000, 60000, 15000, 60000, 15000}, "INFO Floppy dismounted successfully"},
        {"the eject refused", true, {},
         "ERROR Dismounting the existing path failed. Cannot continue with configure."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s_sim->clearFaults();
        QString etag;
        // The other image goes in before the fault is set, because the fault refuses PATCH
        // requests to this drive and would stop the insertion too.
        ASSERT_EQ(m_adapter->insertVirtualMedia("http://h/tmp/other.img", "Floppy", etag), 0);
        if (c.ejectRefused) {
            ASSERT_TRUE(s_sim->fault("redfish", {{"path", floppy}, {"method", "PATCH"}, {"status", 500}, {"count", 0}}));
        }
        writeTasks({task("bios", 1, "a/tmp/biosActuatorZIP", "Pending", "http://h/tmp/signatures.img")});
        // A medium is reported but no mount point is given, so the required files cannot be found
        // on it and the command turns to the floppy drive.
        m_usbPresent = true;
        m_sleeps.clear();
        auto executor = configure({parameter("STAGE")});
        EXPECT_EQ(run(*executor), 1);
        const QStringList records = log().take();
        EXPECT_RECORDS(records,
                       (QStringList{"INFO Required files are not available at mounted location.",
                                    "INFO Tamsel will dismount the existing image.", c.logged,
                                    "ERROR Staging for configuration operation failed. The discovered floppy path "
                                    "is incorrect"}),
                       QStringList{"INFO Successfully mounted the floppy drive."});
        EXPECT_EQ(m_sleeps, c.sleeps);
        // This retry message is logged once when the eject worked and not at all when it was
        // refused, because then no mount is tried.
        EXPECT_EQ(LogRecords::count(records, "INFO",
                                    "Mount attempt failed sleeping for 60 seconds before retry 2 out of total 3 "
                                    "retries."),
                  c.ejectRefused ? 0 : 1);
    }
    s_sim->clearFaults();
}

TEST(ConfigureParsers, ChunkNamesAndTheSignersFingerprint)
{
    // The listing ends at its first NUL.
    const char listing[] = "biosActuatorZIP2\nxbiosActuatorZIP10\nlocal\0biosActuatorZIP3";
    // The length is passed so that the bytes after the NUL really reach the parser; a conversion
    // from a plain string would stop there and prove nothing. One is taken off for the terminating
    // NUL of the literal. A name inside a longer word still matches, as "xbiosActuatorZIP10"
    // shows, and the listing's order is kept.
    EXPECT_THAT(CConfigureCommandExecutor::matchChunkNames(QByteArray(listing, sizeof(listing) - 1),
                                                           "(biosActuatorZIP[0-9]*)"),
                ElementsAre("biosActuatorZIP2", "biosActuatorZIP10"));
    const QString fpr = "0123456789ABCDEF0123456789ABCDEF01234567";
    const QString primary = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";
    // The fingerprint wanted is the last field of a VALIDSIG line, that of the primary key, not
    // the first one, which belongs to the key that signed. A BADSIG line, a line without that last
    // field and a line where "[GNUPG:]" is not at the start all give an empty result.
    const struct {
        QString status;
        QString fingerprint;
    } cases[] = {
        {"[GNUPG:] NEWSIG\n[GNUPG:] VALIDSIG " + fpr + " 2026-12-27 1798000000 0 4 0 1 10 00 " + primary +
             "\n[GNUPG:] TRUST_UNDEFINED 0 pgp",
         primary},
        {"[GNUPG:] BADSIG " + fpr + " someone", ""},
        {"[GNUPG:] VALIDSIG " + fpr + " 2026-12-27 1798000000 0 4 0 1 10 00", ""},
        {"gpg: [GNUPG:] VALIDSIG " + fpr + " 2026-12-27 1798000000 0 4 0 1 10 00 " + primary, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CConfigureCommandExecutor::validSignatureFingerprint(c.status.toUtf8()), c.fingerprint)
            << c.status.toStdString();
}
