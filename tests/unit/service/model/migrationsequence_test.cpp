/*
 * Tests how a start carries the stored agent record into the JSON metadata file with version
 * 4.2.0., taking it from an existing record, a database or an older version directory, or falling
 * back to defaults. The fixture clears the installation tree under /opt/tamsel and notes where the
 * log ends, so the tests can judge the files on disk and the newly logged lines. Database
 * initialisation, loading and transfer run in the test process, while the migration step runs in a
 * child process and is judged by its exit code, files and log. All of them share fixed paths and
 * one connection pool, so they cannot run in parallel.
 */
#include "dbconnection.h"
#include "fixture.h"
#include "dbconnectionpool.h"
#include "global.h"
#include "migrationsequence.h"
#include "qtprint.h"
#include "sqlitecli.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sqlite3.h>

namespace {

const QString kRoot = "/opt/tamsel";
const QString kVital = "/opt/tamsel/vital";
const QString kDatabase = "/opt/tamsel/vital/tamsel.pdb";
const QString kRecordFile = "/opt/tamsel/vital/CTamselOstrelDetails.json";
const QString kVersionFile = "/opt/tamsel/tmp/tamselversion.txt";
// The migration runs in a copy of this binary in /opt/tamsel/bin, whose parent directory
// is the installation root.
const QString kChild = "/opt/tamsel/bin/migrationchild";
// Set only in the child's environment by migrate(); without it the child test skips itself.
const char kChildVariable[] = "TAMSEL_MIGRATION_CHILD";

// Column names carry the member name and its type, as in username_h_STRING. This layout has only
// three members besides the id, so the tests can tell a value that was read from one the old table
// could not hold.
const char kLegacyTable[] = "CREATE TABLE CTamselOstrelDetails (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, "
                            "ostrelname_h_STRING TEXT, username_h_STRING TEXT, tamselversionDB_h_STRING TEXT)";

// A file that cannot be opened gives the same empty result as an empty file, so tests for absence
// use QFileInfo::exists instead.
QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Missing or unparsable JSON yields an empty object, whose members read as empty strings. Checking
// for an empty username alone therefore proves little; the tests also check the version or the
// log.
QJsonObject record(const QString &path = kRecordFile)
{
    return QJsonDocument::fromJson(readText(path)).object();
}

// Creates the parent directory first, because SQLite creates a database file but not its
// directories. The username and version are pasted into the SQL unescaped, so they must not
// contain a single quote.
void makeLegacyDatabase(const QString &path, const QString &username, const QString &version)
{
    QDir().mkpath(QFileInfo(path).path());
    sqliteCli(path, QString(kLegacyTable) + ";INSERT INTO CTamselOstrelDetails (ostrelname_h_STRING, "
                    "username_h_STRING, tamselversionDB_h_STRING) VALUES ('localostrel', '" + username + "', '" +
                    version + "')");
}

class MigrationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { CGlobal::initLogging("tamsel"); }
    static void TearDownTestSuite() { CGlobal::stopGlobalLogger(); }

    // Also called directly inside tests that loop over several cases, to give each one a fresh
    // tree and a new log offset. The pool is reset first so that it lets go of the database before
    // its files are deleted.
    void SetUp() override
    {
        CDBConnectionPool::getInstance()->reset();
        QDir(kVital).removeRecursively();
        QFile::remove(kVersionFile);
        // Removes version directories left by earlier cases, which would otherwise count as
        // previous installations. The bin directory stays because it holds the child binary, which
        // migrate() copies only once.
        for (const QString &name : QDir(kRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (!QStringList{"bin", "tmp", "data"}.contains(name))
                QDir(kRoot + "/" + name).removeRecursively();
        // The log keeps growing across tests, so its present size is where log() starts reading. A
        // missing file has size 0, which makes log() return everything.
        m_logStart = QFileInfo(CGlobal::g_logFileKey).size();
    }
    void TearDown() override { CDBConnectionPool::getInstance()->reset(); }

    // Log text written since the test began.
    QString log() const { return QString::fromUtf8(readText(CGlobal::g_logFileKey).mid(m_logStart)); }

    // Runs the migration step in a copy of this binary below the installation root.
    void migrate()
    {
        QDir().mkpath(QFileInfo(kChild).path());
        // The copy is reused by later calls, and QFile::copy refuses to overwrite an existing
        // target. A failed ASSERT in this method leaves only migrate(); the calling test carries
        // on.
        if (!QFileInfo::exists(kChild)) {
            ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), kChild));
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without this variable the child would skip its test and still exit with 0, so the exit
        // code check below would pass with no migration done.
        environment.insert(kChildVariable, "1");
        child.setProcessEnvironment(environment);
        child.start(kChild, {"--gtest_filter=MigrationChild.RunsTheMigrationStep"});
        // Also false if the child could not be started. The limit of 120000 ms keeps a hanging
        // migration from blocking the whole run.
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    }

    qint64 m_logStart = 0;
};

} // namespace

// Deliberately a plain TEST and not part of the fixture: MigrationTest::SetUp would delete the
// directories that the parent process has just prepared for the migration.
TEST(MigrationChild, RunsTheMigrationStep)
{
    // In an ordinary run of the whole binary this test is skipped, so the migration step does not
    // run against whatever tree happens to be there.
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "runs only as the migration child";
    CGlobal::initLogging("tamsel");
    CMigrationSequence().migrateDatabase();
    CGlobal::stopGlobalLogger();
}

TEST_F(MigrationTest, FirstStartCreatesTheDatabaseAndTheDefaultRecord)
{
    EXPECT_EQ(CMigrationSequence().initializeDatabase(), 0);

    struct stat status {};
    ASSERT_EQ(stat(kDatabase.toUtf8().constData(), &status), 0);
    // The mask 07777 keeps the set-id and sticky bits as well as the permissions, so the mode must
    // be exactly owner read and write.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(kVital.toUtf8().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(sqliteCli(kDatabase, "PRAGMA journal_mode"), "wal");
    const QStringList classes{"CComponentInventory", "CFailedDependencyComponents", "CPelornData",
                              "CPelornInstallSchedule", "CPelornInstallState", "CSystemInventory",
                              "CTamselData", "CTamselOstrelDetails", "CTamselSchedule", "CTamselSettingsData"};
    QStringList tables;
    // Each class has its own table and a _polymorphic table for links to child objects, so the ten
    // classes give 20 names. They are sorted by code unit, which matches the byte order of
    // SQLite's ORDER BY for these ASCII names.
    for (const QString &name : classes)
        tables << name << name + "_polymorphic";
    tables.sort();
    // sqlite_sequence is left out because SQLite creates it by itself for AUTOINCREMENT columns.
    EXPECT_EQ(sqliteCli(kDatabase, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE "
                                   "type='table' AND name <> 'sqlite_sequence' ORDER BY name)"),
              tables.join(' '));
    // Three indexes for each of the ten classes make 30.
    EXPECT_EQ(sqliteCli(kDatabase, "SELECT count(*) FROM sqlite_master WHERE type='index' AND (name LIKE "
                                   "'%_index_ONE' OR name LIKE '%_index_TWO' OR name LIKE '%_index_THREE')"),
              "30");
    EXPECT_EQ(sqliteCli(kDatabase, "SELECT type FROM pragma_table_info('CTamselOstrelDetails') WHERE "
                                   "name='isread_h_BOOL'"),
              "VARCHAR(6)");
    EXPECT_EQ(sqliteCli(kDatabase, "SELECT pk FROM pragma_table_info('CTamselOstrelDetails') WHERE "
                                   "name='h_id_h_LONGLONG'"),
              "1");
    EXPECT_NE(sqliteCli(kDatabase, "SELECT sql FROM sqlite_master WHERE name='CTamselOstrelDetails'")
                  .indexOf("h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT"),
              -1);

    const QByteArray text = readText(kRecordFile);
    // The record is written as compact JSON, without the database id among its members.
    EXPECT_FALSE(text.contains(' ')) << text.toStdString();
    EXPECT_FALSE(text.contains("h_id")) << text.toStdString();
    const QJsonObject details = record();
    EXPECT_EQ(details.size(), 10);
    EXPECT_EQ(details.value("ostrelname").toString(), "localostrel");
    EXPECT_EQ(details.value("tamselversionDB").toString(), "4.2.0.");
    // The fallbacks here and below differ from the expected values, so a missing member fails the
    // test instead of passing as false, 0 or an empty string.
    EXPECT_EQ(details.value("isread").toBool(true), false);
    EXPECT_EQ(details.value("providertype").toInt(-1), 0);
    for (const char *empty : {"passphrase", "username", "password", "certificatepath", "privatekeypath",
                              "privatekeypassword"})
        EXPECT_EQ(details.value(empty).toString("missing"), "") << empty;

    const QString written = log();
    for (const char *line : {"The JSON file is empty", "No previous version of Tamsel DB detected to migrate",
                             "No entry in the DB..adding default values", "written to JSON file"})
        EXPECT_NE(written.indexOf(line), -1) << line;
    EXPECT_TRUE(readText("/opt/tamsel/tmp/database.log").contains("Database Log"));
    // The pool stays on the new database.
    EXPECT_TRUE(CDBConnectionPool::getInstance()->getConnection()->isInitialized());
}

TEST_F(MigrationTest, RecordInTheMetadataFileIsOnlyRestamped)
{
    // The database and the metadata file hold different usernames, so the u9 expected below can
    // only come from the file.
    makeLegacyDatabase(kDatabase, "fromdb", "2.0.0.");
    writeTestFile(kRecordFile, "{\"ostrelname\":\"localostrel\",\"username\":\"u9\",\"tamselversionDB\":\"3.1.0.\"}");
    const QFileInfo before(kDatabase);

    EXPECT_EQ(CMigrationSequence().initializeDatabase(), 0);
    EXPECT_EQ(record().value("tamselversionDB").toString(), "4.2.0.");
    EXPECT_EQ(record().value("username").toString(), "u9");
    const QFileInfo after(kDatabase);
    // Unchanged size and time, and no write-ahead log beside the database, show that a usable
    // metadata record leaves the database unwritten.
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.lastModified(), before.lastModified());
    EXPECT_FALSE(QFileInfo::exists(kDatabase + "-wal"));
    EXPECT_EQ(log().indexOf("The JSON file is empty"), -1);
}

TEST_F(MigrationTest, LegacyDatabaseOnly)
{
    struct Case { bool withRecord; const char *username; const char *logged; };
    // In the first case the database holds a record, which is carried over. In the second its only
    // table is unrelated, so a default record with an empty username is expected.
    for (const Case &c : {Case{true, "u1", "Writing to Metadata"}, Case{false, "", "updated the JSON file"}}) {
        SetUp();
        if (c.withRecord) {
            makeLegacyDatabase(kDatabase, "u1", "2.6.0.");
        } else {
            QDir().mkpath(kVital);
            sqliteCli(kDatabase, "CREATE TABLE other (x TEXT)");
        }
        // The captured output is thrown away; capturing only keeps the step's console output out
        // of the test report.
        testing::internal::CaptureStdout();
        EXPECT_EQ(CMigrationSequence().initializeDatabase(), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(record().value("username").toString(), c.username);
        EXPECT_EQ(record().value("tamselversionDB").toString(), "4.2.0.");
        EXPECT_NE(log().indexOf(c.logged), -1) << c.logged;
        // The pool was reset: it no longer points at the database.
        EXPECT_FALSE(CDBConnectionPool::getInstance()->getConnection()->isInitialized());
        // The old database is only a source here: the tables of the present classes are not added
        // to it.
        EXPECT_EQ(sqliteCli(kDatabase, "SELECT count(*) FROM sqlite_master WHERE name='CTamselData'"), "0");
    }
}

TEST_F(MigrationTest, ALockedLegacyDatabaseIsCarriedOverAtTheNextStart)
{
    makeLegacyDatabase(kDatabase, "u1", "2.6.0.");
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(kDatabase.toUtf8().constData(), &holder), SQLITE_OK);
    // An exclusive transaction on a second connection keeps the start from reading the database.
    // It is rolled back and closed before the second start, which must then find the record
    // readable.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    testing::internal::CaptureStdout();
    const int locked = CMigrationSequence().initializeDatabase();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    const int unlocked = CMigrationSequence().initializeDatabase();
    testing::internal::GetCapturedStdout();
    // A locked database is not an error for the caller: the start still returns 0. It must not
    // store defaults either, because the next start would take those as the record and never carry
    // u1 over.
    EXPECT_EQ(locked, 0);
    EXPECT_NE(log().indexOf("/opt/tamsel/vital/tamsel.pdb is locked by another process"), -1) << log().toStdString();
    EXPECT_EQ(unlocked, 0);
    EXPECT_EQ(record().value("username").toString(), "u1") << "no defaults were written in place of the stored record";
}

TEST_F(MigrationTest, DamagedMetadataFileIsKeptAsideBeforeDefaults)
{
    // The closing brace is missing, so the text does not parse. The .bad copy must hold the same
    // bytes, so that nothing is lost when the defaults replace the file.
    writeTestFile(kRecordFile, "{\"ostrelname\":\"localostrel\",\"username\":\"u9\"");
    EXPECT_EQ(CMigrationSequence().initializeDatabase(), 0);
    EXPECT_EQ(readText(kRecordFile + ".bad"), "{\"ostrelname\":\"localostrel\",\"username\":\"u9\"");
    EXPECT_EQ(record().value("tamselversionDB").toString(), "4.2.0.");
}

TEST_F(MigrationTest, MigrationFromAnOldDatabaseCarriesTheRecord)
{
    makeLegacyDatabase(kRoot + "/2_6_9_1/tamsel.pdb", "old", "2.6.9.1");
    migrate();
    EXPECT_EQ(record().value("username").toString(), "old");
    EXPECT_EQ(record().value("tamselversionDB").toString(), "4.2.0.");
    // The directory name is the version with its dots replaced by underscores, so the trailing dot
    // of 4.2.0. becomes the trailing underscore of 4_2_0_. The old directory goes once its record
    // has been carried over.
    EXPECT_TRUE(QFileInfo(kRoot + "/4_2_0_").isDir());
    EXPECT_FALSE(QFileInfo::exists(kRoot + "/2_6_9_1"));
    const QString written = log();
    for (const char *line : {"Found a DB file in 2_6_9_1 directory.", "1. Version 2_6_9_1 exists.",
                             "major = 2 minor=6", "Migration will be done from 2.6.9.1 to 4.2.0.", "Dir created",
                             "Updated the version in the JSON file"})
        EXPECT_NE(written.indexOf(line), -1) << line;
}

TEST_F(MigrationTest, MigrationKeepsADatabaseItCouldNotRead)
{
    QDir().mkpath(kRoot + "/2_5_0_1");
    sqliteCli(kRoot + "/2_5_0_1/tamsel.pdb", "CREATE TABLE other (x TEXT)");
    migrate();
    // No record could be read from this database, so its directory must survive; deleting it would
    // destroy the only copy of what it holds. The metadata file still gets defaults and the new
    // version.
    EXPECT_TRUE(QFileInfo::exists(kRoot + "/2_5_0_1/tamsel.pdb"));
    EXPECT_EQ(record().value("tamselversionDB").toString(), "4.2.0.");
    EXPECT_NE(log().indexOf("updated the JSON file"), -1);
}

TEST_F(MigrationTest, MigrationFromAVersionDirectoryCopiesItsRecord)
{
    // The username stands only in the 2_7_0_1 file, so finding it in the new directory proves
    // which file was copied. The older 2_7_0_0 is not the source, yet it is removed as well.
    writeTestFile(kRoot + "/2_7_0_1/CTamselOstrelDetails.json", "{\"ostrelname\":\"localostrel\",\"username\":\"copy\"}");
    writeTestFile(kRoot + "/2_7_0_0/CTamselOstrelDetails.json", "{}");
    writeTestFile(kRecordFile, "{\"ostrelname\":\"localostrel\",\"tamselversionDB\":\"2.7.0.1\"}");
    migrate();
    const QString copy = kRoot + "/4_2_0_/CTamselOstrelDetails.json";
    EXPECT_EQ(record(copy).value("username").toString(), "copy");
    struct stat status {};
    ASSERT_EQ(stat(copy.toUtf8().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(record().value("tamselversionDB").toString(), "4.2.0.");
    EXPECT_FALSE(QFileInfo::exists(kRoot + "/2_7_0_1"));
    EXPECT_FALSE(QFileInfo::exists(kRoot + "/2_7_0_0"));
    const QString written = log();
    for (const char *line : {"Version is greater than or equal to 270", "File copied successfully",
                             "Paths are /opt/tamsel/bin/../2_7_0_1/CTamselOstrelDetails.json"})
        EXPECT_NE(written.indexOf(line), -1) << line;
}

TEST_F(MigrationTest, WhichPreviousVersionIsTaken)
{
    struct Case { const char *versionFile; QStringList directories; const char *taken; };
    // In row one the version file names an existing directory, which wins over the higher
    // 3_1_0_22. In row two the trailing newline spoils the match, so the highest version is taken.
    // In row three there is no file, and 2_10_0_1 beats 2_7_0_5 because parts compare as numbers,
    // 10 above 7. In row four the named version has no directory, and 04 and 4 are equal as
    // numbers; 3_1_0_04 is expected.
    const Case cases[] = {
        {"2.7.0.5", {"2_7_0_5", "3_1_0_22"}, "2_7_0_5"},
        {"2.7.0.5\n", {"2_7_0_5", "3_1_0_22"}, "3_1_0_22"},
        {nullptr, {"2_7_0_5", "2_10_0_1", "1_2_3", "v1_2_3_4"}, "2_10_0_1"},
        {"9.9.9.9", {"3_1_0_04", "3_1_0_4"}, "3_1_0_04"},
    };
    for (const Case &c : cases) {
        SetUp();
        if (c.versionFile)
            writeTestFile(kVersionFile, c.versionFile);
        for (const QString &directory : c.directories)
            writeTestFile(kRoot + "/" + directory + "/CTamselOstrelDetails.json", "{\"ostrelname\":\"localostrel\"}");
        migrate();
        EXPECT_NE(log().indexOf(QString("Paths are /opt/tamsel/bin/../%1/").arg(c.taken)), -1) << c.taken;
        // Only the third case creates v1_2_3_4, where it must survive because its name is not a
        // version. For the other cases the second half of the condition makes this true.
        EXPECT_TRUE(QFileInfo::exists(kRoot + "/v1_2_3_4") || !c.directories.contains("v1_2_3_4"));
    }
}

TEST_F(MigrationTest, MigrationRefusedOrNotNeeded)
{
    // 4_2_0_7 counts as a previous version but already belongs to 4.2.0, so the migration is
    // refused: its directory stays and no metadata record is written.
    writeTestFile(kRoot + "/4_2_0_7/tamsel.pdb", "");
    writeTestFile(kRoot + "/4_2_0_/tamsel.pdb", "");
    migrate();
    EXPECT_NE(log().indexOf("Migration not allowed from 4.2.0.7 to 4.2.0."), -1);
    EXPECT_TRUE(QFileInfo::exists(kRoot + "/4_2_0_7/tamsel.pdb"));
    EXPECT_FALSE(QFileInfo::exists(kRecordFile));

    // The same step on an emptied tree finds no previous version and writes the default record.
    SetUp();
    migrate();
    EXPECT_NE(log().indexOf("No previous version of Tamsel detected to migrate, migration is not needed."), -1);
    EXPECT_NE(log().indexOf("Created JSON file with default values."), -1);
    EXPECT_EQ(record().value("ostrelname").toString(), "localostrel");
}

TEST_F(MigrationTest, StepsWaitForTheRecordLockAndReportOnlyWrittenRecords)
{
    struct Case { bool migration; const char *written; };
    for (const Case &c : {Case{false, "written to JSON file"}, Case{true, "Created JSON file with default values."}}) {
        SCOPED_TRACE(c.written);
        SetUp();
        // Another start holds the record's lock for a while: this one waits for it.
        QDir().mkpath(kVital);
        const QString lockFile = kRecordFile + ".lock";
        QProcess holder;
        holder.start("flock", {lockFile, "sleep", "1"});
        ASSERT_TRUE(holder.waitForStarted());
        // With -n, flock succeeds only while the lock is free, so the loop ends once the holder
        // really has it. Without this wait the step could take the lock first and the timing would
        // prove nothing.
        while (QProcess::execute("flock", {"-n", lockFile, "true"}) == 0)
            QThread::msleep(10);
        QElapsedTimer timer;
        timer.start();
        if (c.migration)
            migrate();
        else
            EXPECT_EQ(CMigrationSequence().initializeDatabase(), 0);
        // The holder keeps the lock for one second, but part of that may pass before the timer
        // starts; 500 ms leaves room for this while still showing that the step waited.
        EXPECT_GE(timer.elapsed(), 500);
        holder.waitForFinished();
        EXPECT_NE(log().indexOf(c.written), -1);

        // A record that cannot be written is not reported as written.
        SetUp();
        // Puts a non-empty directory where the record file belongs, so the record cannot be
        // written there. Both steps must still finish with 0 and report the failure only in the
        // log.
        writeTestFile(kRecordFile + "/occupied", "");
        testing::internal::CaptureStdout();
        if (c.migration)
            migrate();
        else
            EXPECT_EQ(CMigrationSequence().initializeDatabase(), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(log().indexOf(c.written), -1);
        EXPECT_NE(log().indexOf("[ERROR]"), -1);
        EXPECT_NE(log().indexOf("Failed to write /opt/tamsel/vital/CTamselOstrelDetails.json"), -1);
    }
}

// The stored records of an older database, read with the layout of its own table: a column the
// class no longer has is kept, a member the table never had is absent.
TEST_F(MigrationTest, DetailsAreLoadedFromAnOlderDatabase)
{
    makeLegacyDatabase(kDatabase, "olduser", "2_6_0_1");
    // The second record holds a child of a class the agent no longer has, whose link rows
    // also name the child itself: the reading ends all the same.
    sqliteCli(kDatabase, "ALTER TABLE CTamselOstrelDetails ADD COLUMN ostrelip_h_STRING TEXT;"
                         "ALTER TABLE CTamselOstrelDetails ADD COLUMN proxy_h_HINTENT TEXT;"
                         "INSERT INTO CTamselOstrelDetails (ostrelname_h_STRING, username_h_STRING, ostrelip_h_STRING) "
                         "VALUES ('second', 'u2', '10.0.0.9');"
                         "CREATE TABLE COldProxy (h_id_h_LONGLONG INTEGER PRIMARY KEY, host_h_STRING TEXT, "
                         "next_h_HINTENT TEXT);"
                         "INSERT INTO COldProxy VALUES (7, 'proxy.example', '');"
                         "CREATE TABLE CTamselOstrelDetails_polymorphic (h_id INTEGER PRIMARY KEY, parent_id INTEGER, "
                         "child_id INTEGER, child_type TEXT, child_name TEXT);"
                         "INSERT INTO CTamselOstrelDetails_polymorphic VALUES (1, 2, 7, 'COldProxy', 'proxy');"
                         "CREATE TABLE COldProxy_polymorphic (h_id INTEGER PRIMARY KEY, parent_id INTEGER, "
                         "child_id INTEGER, child_type TEXT, child_name TEXT);"
                         "INSERT INTO COldProxy_polymorphic VALUES (1, 7, 7, 'COldProxy', 'next')");
    CDBConnectionPool::getInstance()->initialize(kDatabase);
    CMigrationSequence sequence;
    HIntentList records;
    // Both this call and the one on a database without the table return 1, so the result does not
    // tell whether records were found; the list does.
    EXPECT_EQ(sequence.loadDetailsFromDatabase(records), 1);
    ASSERT_EQ(records.size(), 2);
    // A column added later is NULL in the first row, and the second insert names no version. Both
    // read as empty strings, since the columns exist.
    struct Expected {
        const char *username, *version, *address;
    } expected[] = {{"olduser", "2_6_0_1", ""}, {"u2", "", "10.0.0.9"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        bool ok = false;
        EXPECT_EQ(records[i]->getClassName(), "CTamselOstrelDetails");
        EXPECT_EQ(records[i]->getString("username", ok), expected[i].username);
        EXPECT_EQ(records[i]->getString("tamselversionDB", ok), expected[i].version);
        EXPECT_EQ(records[i]->getString("ostrelip", ok), expected[i].address);
        // Each getString sets ok anew, so this checks the last call, the one for ostrelip.
        EXPECT_TRUE(ok) << "the column the class no longer has";
        for (const char *member : {"passphrase", "password", "providertype", "isread"})
            EXPECT_FALSE(records[i]->hasMember(member)) << member << ": the old table has no column for it";
    }
    bool ok = false;
    // The only link row of the details table has parent_id 2, so the first record has no proxy and
    // the second gets row 7 of COldProxy.
    EXPECT_FALSE(records[0]->getHIntent("proxy", ok));
    const HSharedPtr proxy = records[1]->getHIntent("proxy", ok);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->getClassName(), "COldProxy");
    EXPECT_EQ(proxy->getString("host", ok), "proxy.example");

    CDBConnectionPool::getInstance()->reset();
    const QString empty = kVital + "/empty.pdb";
    sqliteCli(empty, "CREATE TABLE other (a_h_STRING TEXT)");
    CDBConnectionPool::getInstance()->initialize(empty);
    HIntentList none;
    EXPECT_EQ(sequence.loadDetailsFromDatabase(none), 1);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(log().contains("ERROR :: Table CTamselOstrelDetails does not exist.")) << log().toStdString();
}

// Every statement a database connection runs, with its values bound, read from SQLite's trace. Past
// a limit the connection prepares nothing more, so that a reading that would not end fails at once.
class StatementCount
{
public:
    // Far above what the small link cases need, so only a reading that keeps following links
    // reaches it.
    static constexpr int kLimit = 1000;

    // SQLite keeps the raw pointer to this object, so it must stay at its address, and the
    // connection must stay open until the destructor has removed both hooks.
    explicit StatementCount(sqlite3 *handle) : m_handle(handle)
    {
        sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &StatementCount::traced, this);
        sqlite3_set_authorizer(m_handle, &StatementCount::authorize, this);
    }
    ~StatementCount()
    {
        sqlite3_trace_v2(m_handle, 0, nullptr, nullptr);
        sqlite3_set_authorizer(m_handle, nullptr, nullptr);
    }

    // How often each row was read (the statements that select one row by its id).
    QMap<QString, int> rowReads() const
    {
        QMap<QString, int> reads;
        // Turns a statement into a key of class and id. For example, FROM "COldProxy" WHERE
        // h_id_h_LONGLONG = 7 becomes COldProxy 7, the form in which the test builds its expected
        // keys.
        for (const QString &statement : m_statements)
            if (statement.contains("WHERE h_id_h_LONGLONG = "))
                ++reads[statement.section("FROM ", 1).remove("\"").remove("WHERE h_id_h_LONGLONG = ")];
        return reads;
    }

private:
    static int traced(unsigned, void *context, void *statement, void *)
    {
        // The expanded text has the bound values in place of the parameters, which is what makes
        // the row id visible. SQLite allocates it, so it must be released with sqlite3_free.
        char *text = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(statement));
        static_cast<StatementCount *>(context)->m_statements << QString::fromUtf8(text);
        sqlite3_free(text);
        return 0;
    }
    static int authorize(void *context, int, const char *, const char *, const char *, const char *)
    {
        // The authorizer is asked while a statement is being prepared. Once 1001 statements have
        // been recorded it denies, the preparation fails, and an endless reading turns into an
        // error.
        return static_cast<StatementCount *>(context)->m_statements.size() > kLimit ? SQLITE_DENY : SQLITE_OK;
    }

    sqlite3 *m_handle;
    QStringList m_statements;
};

struct LinkCase {
    const char *name;
    // Rows of the proxy table, then link rows: parent class, parent id, child class, child id, times.
    QList<int> proxies;
    struct Link {
        const char *parentClass;
        int parent;
        const char *childClass;
        int child;
        int times;
    };
    QList<Link> links;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case name in messages
// instead of the raw bytes of the struct.
void PrintTo(const LinkCase &links, std::ostream *out)
{
    *out << links.name;
}

const char kDetails[] = "CTamselOstrelDetails";
const char kProxy[] = "COldProxy";

class LinkedRows : public MigrationTest, public ::testing::WithParamInterface<LinkCase>
{
};

// However the link rows run (in a circle, or naming a row many times), a reading reads each stored
// row once and ends.
TEST_P(LinkedRows, EachStoredRowIsReadOnce)
{
    const LinkCase &links = GetParam();
    makeLegacyDatabase(kDatabase, "olduser", "2_6_0_1");
    QString sql = "ALTER TABLE CTamselOstrelDetails ADD COLUMN proxy_h_HINTENT TEXT;"
                  "CREATE TABLE COldProxy (h_id_h_LONGLONG INTEGER PRIMARY KEY, host_h_STRING TEXT, "
                  "next_h_HINTENT TEXT);";
    for (const char *table : {kDetails, kProxy})
        sql += QString("CREATE TABLE %1_polymorphic (h_id INTEGER PRIMARY KEY, parent_id INTEGER, child_id INTEGER, "
                       "child_type TEXT, child_name TEXT);")
                   .arg(table);
    // The fresh table gives its single record id 1. It is expected once, even in the cases where
    // it links to itself.
    QMap<QString, int> expected{{QString(kDetails) + " 1", 1}};
    for (const int id : links.proxies) {
        sql += QString("INSERT INTO COldProxy VALUES (%1, 'proxy%1.example', '');").arg(id);
        expected.insert(QString(kProxy) + " " + QString::number(id), 1);
    }
    // Repeated links become separate rows with their own h_id. The member name follows the parent
    // class: a details row holds its child as proxy, a COldProxy row as next.
    for (const LinkCase::Link &link : links.links)
        for (int time = 0; time < link.times; ++time)
            sql += QString("INSERT INTO %1_polymorphic (parent_id, child_id, child_type, child_name) "
                           "VALUES (%2, %3, '%4', '%5');")
                       .arg(link.parentClass)
                       .arg(link.parent)
                       .arg(link.child)
                       .arg(link.childClass)
                       .arg(QString(link.parentClass) == kDetails ? "proxy" : "next");
    sqliteCli(kDatabase, sql);
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    pool->initialize(kDatabase);
    // The pool hands the reading the connection given back last.
    const QSharedPointer<CDBConnection> connection = pool->getConnection();
    // Declared after the connection, so it is destroyed first and removes its hooks while the
    // handle is still held.
    const StatementCount count(connection->getHandle());
    pool->releaseConnection(connection, false);

    CMigrationSequence sequence;
    HIntentList records;
    EXPECT_EQ(sequence.loadDetailsFromDatabase(records), 1);
    ASSERT_EQ(records.size(), 1);
    bool ok = false;
    EXPECT_EQ(records[0]->getString("username", ok), "olduser");
    // Comparing whole maps catches a row read twice, a row never read and an unexpected row alike.
    // For the 3-cycle that means COldProxy 7, 8 and 9 and CTamselOstrelDetails 1, each with count
    // 1.
    EXPECT_EQ(count.rowReads(), expected);
}

// The shapes punish a reading that follows every link row. In the 3-cycle, doubled links give 2,
// 4, then 8 reads and never stop; in the fan, 20 links to row 7 lead to 400 and then 8000.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkedRows,
    ::testing::Values(LinkCase{"one self-link", {}, {{kDetails, 1, kDetails, 1, 1}}},
                      LinkCase{"two self-links", {}, {{kDetails, 1, kDetails, 1, 2}}},
                      LinkCase{"a 3-cycle with repeated links",
                               {7, 8, 9},
                               {{kDetails, 1, kProxy, 7, 2}, {kProxy, 7, kProxy, 8, 2}, {kProxy, 8, kProxy, 9, 2},
                                {kProxy, 9, kProxy, 7, 2}}},
                      LinkCase{"a wide fan of 20 links", {7}, {{kDetails, 1, kProxy, 7, 20}, {kProxy, 7, kProxy, 7, 20}}}),
    [](const ::testing::TestParamInfo<LinkCase> &info) {
        // Test names may hold only letters, digits and underscores, so "one self-link" becomes
        // one_self_link. Case names must still differ after this replacement.
        return QString(info.param.name).replace(QRegularExpression("[^A-Za-z0-9]"), "_").toStdString();
    });

// Objects are saved on the table as it stands: members it has no column for are dropped, and
// an object whose class has no table stops the transfer with what was saved before it kept.
TEST_F(MigrationTest, TransferredObjectsTakeTheStoredLayout)
{
    // An earlier table of the class: fewer members than the class has now.
    QDir().mkpath(kVital);
    sqliteCli(kDatabase, "CREATE TABLE CTamselOstrelDetails (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, "
                         "attachable_id_h_LONGLONG INTEGER, attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, "
                         "update_at_h_STRING TEXT, ostrelname_h_STRING TEXT, username_h_STRING TEXT);"
                         "INSERT INTO CTamselOstrelDetails (ostrelname_h_STRING, username_h_STRING) "
                         "VALUES ('localostrel', 'olduser')");
    CDBConnectionPool::getInstance()->initialize(kDatabase);
    CMigrationSequence sequence;
    // An empty transfer list counts as success, so a start with nothing to carry over is not
    // reported as failed.
    EXPECT_TRUE(sequence.transferObjects()) << "nothing to transfer";

    HSharedPtr details(CHIntent::createInstance("CTamselOstrelDetails", false));
    ASSERT_TRUE(details);
    details->setString("username", "carried");
    // The apostrophe would break a statement built by plain pasting, so it checks that values
    // reach the table intact.
    details->setString("ostrelname", "it's local");
    HSharedPtr unknown(new CHIntent("CNoSuchTable"));
    unknown->setString("a", "x");
    // The object without a table stands between two entries for the same details object. The first
    // must be saved and the last not, which shows that the transfer stops at the failure without
    // undoing earlier saves.
    sequence.transferList() << details << unknown << details;
    EXPECT_FALSE(sequence.transferObjects());

    EXPECT_EQ(sqliteCli(kDatabase, "SELECT username_h_STRING, ostrelname_h_STRING FROM CTamselOstrelDetails "
                                   "ORDER BY h_id_h_LONGLONG")
                  .trimmed(),
              "olduser|localostrel\ncarried|it's local")
        << "the first object saved, the one after the failure not";
    const QString text = log();
    // A count of 2 would mean that the transfer went on after the failure.
    EXPECT_EQ(text.count("Successfully transfered and saved data for CTamselOstrelDetails"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("ERROR :: to save data for CNoSuchTable")) << text.toStdString();
}
