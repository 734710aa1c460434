/*
 * Builds a small SQLite database and a bundle directory under /tmp, then checks which package
 * names readSelfDiscoveryComponents() puts into the caller's list. One test reads a complete
 * database and compares its digest before and after the call; the other offers three unusable ones
 * and expects result 1. Both work on the same fixed paths, so they set up the files they need
 * before reading.
 */
#include "fixture.h"
#include "stagecommandexecutor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

const QString kBundle = "/tmp/bundlepackages";
const QString kDatabase = "/tmp/bundledb/BaselineDB.pdb";

void execute(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

// A baseline database in the persistence schema; withKeys false leaves the key table out.
void writeDatabase(bool withKeys)
{
    QDir().mkpath("/tmp/bundledb");
    QFile::remove(kDatabase);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(kDatabase.toUtf8().constData(), &db), SQLITE_OK);
    // The ids join this table to the key table. Ids 1 (dev:) and 2 (firmware:NIC) are expected in
    // the result, 3 (firmware:disk) is in the bundle but must be left out, and 5 has a dev: key
    // but names a text file.
    execute(db, "CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER, component_file_name_h_STRING TEXT);"
                "INSERT INTO CComponent VALUES (1,'sd-1.rpm'),(2,'nic-2.kvex'),(3,'plain-3.rpm'),"
                "(4,'gone-4.rpm'),(5,'notes.txt'),(6,'');");
    if (withKeys)
        execute(db, "CREATE TABLE CSWKey (attachable_id_h_LONGLONG INTEGER, sw_key_expected_path_h_STRING TEXT);"
                    "INSERT INTO CSWKey VALUES (1,'dev:sd:0'),(2,'firmware:NIC:0'),(3,'firmware:disk'),"
                    "(4,'dev:sd:1'),(5,'dev:sd:2');");
    sqlite3_close(db);
}

void writeBundle()
{
    QDir(kBundle).removeRecursively();
    // Like extra-5.rpm, bp001.xml is unknown to the database, but it is no package and must not be
    // listed.
    for (const char *name : {"sd-1.rpm", "nic-2.kvex", "plain-3.rpm", "extra-5.rpm", "bp001.xml"})
        writeTestFile(kBundle + "/" + name, "x");
}

QByteArray digest(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

TEST(BaselineDatabase, SelfDiscoveryPackagesOfTheBundle)
{
    writeDatabase(true);
    writeBundle();
    const QByteArray before = digest(kDatabase);
    QStringList components;
    ASSERT_EQ(CStageCommandExecutor::readSelfDiscoveryComponents(components, kDatabase, kBundle), 0);
    // gone-4.rpm is not in the bundle; extra-5.rpm is one the database does not know.
    EXPECT_EQ(components, QStringList({"sd-1.rpm", "nic-2.kvex", "extra-5.rpm"}));
    EXPECT_EQ(digest(kDatabase), before) << "the bundle's database is only read";
    EXPECT_FALSE(QFile::exists(kDatabase + "-wal"));
    EXPECT_FALSE(QFile::exists(kDatabase + "-journal"));
}

TEST(BaselineDatabase, UnreadableDatabaseLeavesTheListAlone)
{
    writeBundle();
    const struct {
        const char *name;
        std::function<void()> prepare;
    } cases[] = {
        {"no key table", [] { writeDatabase(false); }},
        {"not a database", [] { writeTestFile(kDatabase, "SQLite format 3 but not really"); }},
        {"missing", [] { QFile::remove(kDatabase); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        QStringList components{"kept.rpm"};
        EXPECT_EQ(CStageCommandExecutor::readSelfDiscoveryComponents(components, kDatabase, kBundle), 1);
        EXPECT_EQ(components, QStringList{"kept.rpm"});
        // SQLite's plain open creates a missing file with zero size, which this condition would
        // catch; the garbage file exists too, but has content.
        EXPECT_FALSE(QFile::exists(kDatabase) && QFileInfo(kDatabase).size() == 0) << "never created";
    }
}
