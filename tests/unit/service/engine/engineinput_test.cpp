// The engine input file: its text, its encryption as the simulated engine reads it, and the
// runs that hand it over.
#include "enginenamespacetest.h"

#include "global.h"
#include "serviceconstants.h"
#include "ulvaandramloadapter.h"

#include <QJsonArray>
#include <QProcessEnvironment>

namespace {

// The adapter gets this path as its source, and it comes back as SOURCEPATH in the input file and
// as the root the simulated engine reports.
const QString kSource = QStringLiteral("/opt/tamsel/tmp/source");

class EngineInputTest : public EngineNamespaceTest
{
protected:
    // Call startMetadata first: until then m_metadata is null, and the adapter is given only the
    // bare pointer, so the metadata object has to outlive it. The sleep function returns at once
    // and the watcher polls every 10 ms, which keeps the adapter's pauses out of the test time.
    std::unique_ptr<CUlvaanDramloAdapter> adapter(bool newerBuild = false)
    {
        auto made = std::make_unique<CUlvaanDramloAdapter>(kEngine, kSource, m_metadata.get(), false, newerBuild);
        made->setSleepFunction([](int) { return 0; });
        made->setWatcherPollMs(10);
        return made;
    }

    // The simulated engine's record of its runs.
    static QList<QJsonObject> engineRuns()
    {
        // The log holds one JSON object per line, in the order written. A log that can't be opened
        // gives an empty list, which is how a test shows that no engine was started.
        QList<QJsonObject> runs;
        QFile file(kRunLog);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    runs << QJsonDocument::fromJson(line).object();
        return runs;
    }

    void SetUp() override
    {
        EngineNamespaceTest::SetUp();
        ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
        // A log left by an earlier test would spoil the counts of runs, so it goes before the path
        // is handed on. The engine is a child process and finds the path in the environment it
        // inherits.
        QFile::remove(kRunLog);
        qputenv("DRAMLO_SIM_LOG", kRunLog);
    }

    static constexpr const char *kRunLog = "/opt/tamsel/tmp/engine-runs.jsonl";
};

TEST_F(EngineInputTest, TextPerOperationAndOptions)
{
    // The expected texts are built from three pieces: head is in each of them, dry is added for
    // Stage and Verify, and report closes dry. Lines are joined by a single newline and the last
    // one has none.
    const QString report = "REPORTDIR=" + QString(kEngine);
    const QString dry = "DRYRUN=YES\nCOMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\n" + report;
    const QString head = "SILENT=YES\nSOURCEPATH=" + kSource;
    struct Case { const char *operation; QJsonObject settings; QString expected; };
    // With SoftwareOnly and FirmwareOnly both set, neither SOFTWAREONLY nor ROMONLY is expected:
    // the two cancel out. Rewrite and Downgrade show up for Stage and are left out for Verify.
    const QJsonObject both{{"SoftwareOnly", true}, {"FirmwareOnly", true}, {"Rewrite", true}, {"Downgrade", true}};
    // Deploy carries no dry-run lines. DirectDeploy alone adds ONFAILEDDEPENDENCY to it, while
    // Stage and Verify have that line through dry with no setting at all.
    const Case cases[] = {
        {"Deploy", {}, head},
        {"Deploy", {{"DirectDeploy", true}}, head + "\nONFAILEDDEPENDENCY=OMITCOMPONENT"},
        {"Stage", {{"InstallationOptions", both}}, head + '\n' + dry + "\nFORCEALL=YES\nREWRITE=YES\nDOWNGRADE=YES"},
        {"Stage", {{"InstallationOptions", QJsonObject{{"FirmwareOnly", true}}}}, head + '\n' + dry + "\nROMONLY=YES"},
        {"Verify", {{"InstallationOptions", both}}, head + '\n' + dry},
        {"Verify", {{"InstallationOptions", QJsonObject{{"SoftwareOnly", true}, {"Rewrite", true}}}},
         head + '\n' + dry + "\nSOFTWAREONLY=YES"},
    };
    for (const Case &c : cases) {
        // Each round builds new metadata from its own settings, so the adapter is made after this
        // call and lives only for the one statement.
        startMetadata(c.settings);
        EXPECT_EQ(adapter()->prepareInputFileContents(c.operation), c.expected) << c.operation;
    }
}

TEST_F(EngineInputTest, CredentialsOnlyFromVersion81AndNeverLogged)
{
    layOutSimulatedEngine();
    startMetadata();
    struct Case { QString version; QString user; QString password; bool section; };
    // One condition changes at a time: version 8.0.1 is too old, an empty password gives no
    // section, and 8.1.0 with a plain password is the one case that gets it.
    const Case cases[] = {{"8.0.1", "admin", "s3cret!", false},
                          {"8.1.0", "admin", "", false},
                          {"8.1.0", "admin", "s3cret!", true},
                          // A character outside Latin-1 would reach the engine as "?".
                          {"8.1.0", "admin", QString::fromUtf8("s3cr\xe2\x82\xac"), false}};
    for (const Case &c : cases) {
        ASSERT_TRUE(writeText(QString(kEngine) + "/dramlo-sim.json",
                              QJsonDocument(QJsonObject{{"version", c.version}}).toJson()));
        // The simulated engine takes the version it reports from this scenario file, so the file
        // is written before the version check below starts the engine.
        qputenv("DRAMLO_SIM_SCENARIO", QByteArray(kEngine) + "/dramlo-sim.json");
        m_adapter->setCredentials(c.user, c.password);
        const auto engine = adapter(true);
        // The version has to be known before the text is made, since the same credentials give a
        // section for 8.1.0 and none for 8.0.1.
        ASSERT_EQ(engine->checkDramloVersion(), 0);
        // Dropping the records so far leaves only those of prepareInputFileContents for the checks
        // below.
        log().take();
        const QString text = engine->prepareInputFileContents("Deploy");
        // The section must be the very end of the text, [END] included. The contains check after
        // it also catches a section that is present but incomplete or misplaced, which endsWith
        // alone would pass as absent.
        const QString section = "\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\nOSTREL_USERNAME=" +
                                c.user + "\nOSTREL_PASSWORD=" + c.password + "\n[END]";
        EXPECT_EQ(text.endsWith(section), c.section) << c.version.toStdString();
        EXPECT_EQ(text.contains("[TARGETS]"), c.section);
        const QStringList records = log().take();
        // Both non-empty passwords begin with these four characters, so one search covers them,
        // even where a record held only part of a password.
        EXPECT_FALSE(records.join('\n').contains("s3cr")) << c.password.toStdString();
        // Only the password with U+20AC is reported, and once. The old version and the empty
        // password leave the section out without this record.
        EXPECT_EQ(records.filter("cannot carry").size(), c.password.contains(QChar(0x20ac)) ? 1 : 0);
    }
    // The environment belongs to the whole process; left set, the scenario would steer the engine
    // in later tests.
    qunsetenv("DRAMLO_SIM_SCENARIO");
}

TEST_F(EngineInputTest, EncryptedFileFraming)
{
    startMetadata();
    // 16 text bytes: a first block of zero filler and the text; 17: filler after it.
    struct Case { QString text; int digits; };
    for (const Case &c : {Case{"0123456789abcdef", 64}, Case{"0123456789abcdefg", 96}}) {
        QString key;
        const QString path = QString(kEngine) + "/verifyinputfile.txt";
        // The key is an output: encryptInputFile fills it in, and a run needs it to read the file.
        ASSERT_EQ(adapter()->encryptInputFile(c.text, path, key), 0);
        // 32 hex digits are a key of 16 bytes, in lower case.
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(key).hasMatch());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray hex = file.readAll();
        // Two digits stand for one byte. 16 characters give 16 + 16 = 32 bytes, so 64 digits; 17
        // characters give 16 + 17 + 15 bytes of filler = 48 bytes, so 96 digits.
        EXPECT_EQ(hex.size(), c.digits);
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]+$").match(QString::fromLatin1(hex)).hasMatch());
        // toHex writes lower-case digits, as the file does, so plain text that was merely
        // hex-encoded would be found here.
        EXPECT_FALSE(hex.contains(c.text.toLatin1().toHex()));
    }
}

// The whole path is covered: stage writes and encrypts the input file, starts the engine with it,
// and the engine's own record shows what it could decrypt.
TEST_F(EngineInputTest, StageRunDecryptsWithTheSimulatedEngine)
{
    layOutSimulatedEngine();
    startMetadata({{"InstallationOptions", QJsonObject{{"Downgrade", true}}}});
    const auto engine = adapter(true);
    HIntentList needsInstall;
    bool own = false;
    QString ownFile;
    // No report written: the run succeeds, the report reading fails.
    EXPECT_EQ(engine->stage(needsInstall, own, ownFile, 60000), CUlvaanDramloAdapter::RunGeneralFailure);
    const QList<QJsonObject> runs = engineRuns();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].value("run").toString(), "stage");
    // The engine could read the file only if the key it was given matches the one the file was
    // encrypted with.
    EXPECT_TRUE(runs[0].value("decrypted").toBool());
    EXPECT_EQ(runs[0].value("root").toString(), kSource);
    const QJsonArray argv = runs[0].value("argv").toArray();
    // The three lookups from the end below need at least three arguments. They count from the end,
    // so options placed before them don't matter here.
    ASSERT_GE(argv.size(), 3);
    // The input file lies in the run directory beside the checked copy of the engine, not in the
    // staging directory.
    EXPECT_EQ(argv[argv.size() - 1].toString(), CUlvaanDramloAdapter::runDirectory() + "/stageinputfile.txt");
    EXPECT_EQ(argv[argv.size() - 2].toString(), "-inputfileenc");
    EXPECT_EQ(argv[argv.size() - 3].toString(), "-overridedb");
    QStringList keys;
    const QJsonObject decoded = runs[0].value("keys").toObject();
    // The decoded object is turned back into NAME=value lines, so that it can be compared with the
    // lines of the input text whatever their order.
    for (const QString &name : decoded.keys())
        keys << name + '=' + decoded.value(name).toString();
    for (const QString &expected : QStringList{"SILENT=YES", "SOURCEPATH=" + kSource, "DRYRUN=YES", "DOWNGRADE=YES",
                                    "REPORTDIR=" + QString(kEngine)})
        EXPECT_TRUE(keys.contains(expected)) << expected.toStdString();
    // 5 is the result for a general failure. It is logged although the engine itself ran, because
    // the missing report decides the outcome.
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Dramlo return code while stage is : 5"), 1);
}

TEST_F(EngineInputTest, WrongKeyIsABadParameter)
{
    layOutSimulatedEngine();
    startMetadata();
    const auto engine = adapter(true);
    QString key;
    const QString path = CUlvaanDramloAdapter::runDirectory() + "/verifyinputfile.txt";
    // The input file goes beside the engine's checked copy, after the check; each run's copy gets
    // a file of its own, and key (the run's input, by reference) is that file's key.
    CUlvaanDramloAdapter::setEngineFileVerifier([&](const QString &) {
        // The return value doubles as the verdict: 0 from the encryption lets the run go on,
        // anything else would refuse the engine. The lambda refers to locals of this test, and
        // TearDown clears it.
        return engine->encryptInputFile("SILENT=YES\nSOURCEPATH=" + kSource, path, key);
    });
    // It has the form of a real key, 32 lower-case hex digits, so that the run fails for the wrong
    // value and not for its shape.
    const QString other = "00112233445566778899aabbccddeeff";
    EXPECT_EQ(engine->runUlvaanDramlo({"-inputfileenc", path}, 60000, other, QString()),
              CUlvaanDramloAdapter::RunBadParameter);
    // The same call with the matching key succeeds, which shows that the key alone made the first
    // one fail.
    EXPECT_EQ(engine->runUlvaanDramlo({"-inputfileenc", path}, 60000, key, QString()),
              CUlvaanDramloAdapter::RunSuccess);
}

TEST_F(EngineInputTest, UnwritableInputFileStartsNoEngine)
{
    layOutSimulatedEngine();
    startMetadata();
    // A directory where the input file belongs, beside the checked copy: the write fails.
    CUlvaanDramloAdapter::setEngineFileVerifier([](const QString &directory) {
        // The x inside keeps the directory from being empty, so a plain removal can't clear the
        // way for the file either. The verifier still answers 0 once the path exists, so the run
        // gets as far as writing its input.
        return QDir().mkpath(directory + "/verifyinputfile.txt/x") ? 0 : 1;
    });
    HIntentList needsInstall;
    // The list starts with an entry, so that finding it empty afterwards proves verify clears it
    // even when the run fails.
    needsInstall << HSharedPtr(new CHIntent());
    EXPECT_EQ(adapter(true)->verify(needsInstall), CUlvaanDramloAdapter::RunFailed);
    EXPECT_TRUE(needsInstall.isEmpty());
    EXPECT_TRUE(engineRuns().isEmpty());
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Failed to create the encrypted Dramlo input file"), 1);
    // The failure also goes through the usual closing record, with 1 for a failed run.
    EXPECT_EQ(LogRecords::count(records, "INFO", "Dramlo return code while verify is : 1"), 1);
}

TEST_F(EngineInputTest, VerifyResultFromTheEngineAndItsReport)
{
    layOutSimulatedEngine();
    startMetadata();
    // One entry of a report; a case that lists it must give exactly one item in needsInstall.
    const QJsonObject component{{"filename", "fw-a.zip"}, {"name", "Fw A"}, {"typeofcomponent", "Firmware"},
                                {"version", "2.0"}, {"installedversion", "1.0"}, {"reboot_required", "Yes"}};
    struct Case { QJsonObject step; int expected; int listed; };
    // Result and list are checked together. An empty report gives 0; exit status 1 with one
    // component gives 74 and one item; exit status 254 stays a bad parameter although its report
    // can be read.
    const Case cases[] = {{{{"report", QJsonObject{{"needs_install", QJsonArray()}}}}, 0, 0},
                          {{{"exit", 1}, {"report", QJsonObject{{"needs_install", QJsonArray{component}}}}}, 74, 1},
                          // The old reports are gone before the run: none is left to read.
                          {{}, CUlvaanDramloAdapter::RunGeneralFailure, 0},
                          {{{"exit", 254}, {"report", QJsonObject{{"needs_install", QJsonArray()}}}},
                           CUlvaanDramloAdapter::RunBadParameter, 0}};
    const QString scenario = QString(kEngine) + "/dramlo-sim.json";
    qputenv("DRAMLO_SIM_SCENARIO", scenario.toUtf8());
    for (const Case &c : cases) {
        // Both kinds of leftover are laid out anew in each round: a report file that lists a
        // component and, below, a directory that is not empty. The old component would show up in
        // the count if its report were read.
        ASSERT_TRUE(writeText(QString(kEngine) + "/Dramlo_Combined_Report_old.xml",
                              combinedReportXml({{"old.zip", "Old", "Firmware", "1", "0", "No"}}).toUtf8()));
        ASSERT_TRUE(QDir().mkpath(QString(kEngine) + "/Dramlo_Combined_Report_dir/x"));
        ASSERT_TRUE(writeText(scenario, QJsonDocument(QJsonObject{{"verify", c.step}}).toJson()));
        HIntentList needsInstall;
        // The scenario file was rewritten just above, so each round's engine plays its own step.
        EXPECT_EQ(adapter(true)->verify(needsInstall), c.expected) << QJsonDocument(c.step).toJson().constData();
        EXPECT_EQ(needsInstall.size(), c.listed);
        EXPECT_FALSE(QFileInfo::exists(QString(kEngine) + "/Dramlo_Combined_Report_dir"));
        EXPECT_FALSE(QFileInfo::exists(QString(kEngine) + "/Dramlo_Combined_Report_old.xml"));
    }
    qunsetenv("DRAMLO_SIM_SCENARIO");
}

TEST_F(EngineInputTest, EngineOutputIsLoggedWithCredentialsMasked)
{
    startMetadata();
    m_adapter->setCredentials("admin", "s3cret!");
    const QString program = QString(kEngine) + "/x64/dramlo_bin_x64";
    ASSERT_TRUE(QDir().mkpath(QString(kEngine) + "/x64"));
    // The shell's printf turns \n into a real line break on the error stream. The first line goes
    // to standard output and holds the user name and password set above.
    ASSERT_TRUE(writeText(program, "#!/bin/sh\necho 'login admin:s3cret!'\nprintf 'bad\\nline' >&2\n"));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_EQ(adapter(true)->runUlvaanDramlo({}, 5000, "k", QString()), CUlvaanDramloAdapter::RunSuccess);
    // The line break inside the error text is logged as a backslash and n, so engine output can't
    // start a record of its own. The final line break of the output is dropped.
    EXPECT_EQ(LogRecords::count(log().take(), "INFO",
                                "output = [login <********>:<********>] error = [bad\\nline]"),
              1);
}

// Processes of this host whose command line names the engine program.
int engineProcesses()
{
    int count = 0;
    // Entries of /proc that are not process numbers give 0 from toInt and are passed over, and so
    // is a process that ended before its file was opened. The count takes in the whole host, so an
    // engine started by something else would be counted too.
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile file("/proc/" + pid + "/cmdline");
        if (pid.toInt() > 0 && file.open(QIODevice::ReadOnly) && file.readAll().contains("dramlo_bin_x64"))
            ++count;
    }
    return count;
}

TEST_F(EngineInputTest, HungStageIsEndedAtTheCallersLimit)
{
    layOutSimulatedEngine();
    startMetadata();
    const QString scenario = QString(kEngine) + "/dramlo-sim.json";
    // The hang is set for the stage step only.
    ASSERT_TRUE(writeText(scenario, QJsonDocument(QJsonObject{{"stage", QJsonObject{{"hang", true}}}}).toJson()));
    qputenv("DRAMLO_SIM_SCENARIO", scenario.toUtf8());
    HIntentList needsInstall;
    bool own = false;
    QString ownFile;
    // The limit is in milliseconds, and the same number is expected in the log below.
    EXPECT_EQ(adapter(true)->stage(needsInstall, own, ownFile, 1500), CUlvaanDramloAdapter::RunTimedOut);
    qunsetenv("DRAMLO_SIM_SCENARIO");
    ASSERT_EQ(engineRuns().size(), 1) << "the engine ran";
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "INFO", "Timeout occurred = 1500"), 1);
    // A timed-out run has its own result, 9, apart from the 1 of a failed one.
    EXPECT_EQ(LogRecords::count(records, "INFO", "Dramlo return code while stage is : 9"), 1);
    // Reporting the timeout is not enough: no process of the engine may be left running.
    EXPECT_EQ(engineProcesses(), 0);
}

TEST_F(EngineInputTest, DeployRunOptionsAndKeys)
{
    layOutSimulatedEngine();
    startMetadata({{"DirectDeploy", true}});
    // This goes straight into the store, so it has to follow startMetadata, which creates
    // m_metadata and fills the store.
    ASSERT_EQ(m_metadata->setBool(NS_SETTINGS, "IgnoreWarnings", true), 0);
    EXPECT_EQ(adapter(true)->install(), CUlvaanDramloAdapter::RunSuccess);
    const QList<QJsonObject> runs = engineRuns();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].value("run").toString(), "deploy");
    const QJsonArray argv = runs[0].value("argv").toArray();
    // The whole argument list is compared, so an additional option or another order fails as well.
    EXPECT_EQ(argv, QJsonArray({"-ignore_warnings", "-inputfileenc",
                                CUlvaanDramloAdapter::runDirectory() + "/deployinputfile.txt"}));
    const QJsonObject keys = runs[0].value("keys").toObject();
    EXPECT_EQ(keys.value("ONFAILEDDEPENDENCY").toString(), "OMITCOMPONENT");
    // A dry run here would leave the system unchanged, so the key must not reach a deploy.
    EXPECT_FALSE(keys.contains("DRYRUN"));
    // The engine's exit status 0 is logged as the mapped result 2, which stands for success.
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Dramlo completed return code : 2"), 1);
}

} // namespace
