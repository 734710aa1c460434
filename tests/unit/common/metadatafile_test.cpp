/*
 * Exercises the JSON metadata files under kDir: writing, reading and deleting a record, the lock
 * kept in a .lock file beside it, and the clearing of unfinished writes. Each test wipes kDir
 * before it starts, because they share one real directory and would otherwise see each other's
 * files. For the same reason they must not run at the same time as each other. Results are judged
 * by return flags, file modes, directory listings and the text that describe() gives for an object
 * read back.
 */
#include "hintentdescription.h"
#include "fixture.h"
#include "hintentjson.h"
#include "metadatafilelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

const QString kDir = "/opt/tamsel/vital";

void writeRaw(const QString &name, const QByteArray &content)
{
    writeTestFile(kDir + "/" + name + ".json", content);
}

// A failed stat gives -1, which no real mode can equal, so a missing file fails a mode check
// instead of passing by chance. The mask drops the file type bits and keeps the permissions.
int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Exit status of "flock -n" on the lock file: 0 free, 1 held elsewhere.
int tryLockFromOtherProcess(const QString &name)
{
    // Without -n the child would wait for a lock that the test itself holds, and the test would
    // hang. If flock cannot be started, execute() returns a negative number, which matches neither
    // expected status.
    return QProcess::execute("flock", {"-n", kDir + "/" + name + ".json.lock", "true"});
}

} // namespace

TEST(MetadataFile, WriteReadDeleteWithPrivateModes)
{
    // With the directory gone, the first write has to create it, so the 0700 check below covers
    // creation.
    QDir(kDir).removeRecursively();
    HSharedPtr object(new CHIntent("CStored"));
    object->setString("password", "secret");
    object->setInt("providertype", 0);
    object->enableActiveRecord();

    bool ok = false;
    writeHIntentToMetadataFile(object, "CStored", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(modeOf(kDir), 0700);
    EXPECT_EQ(modeOf(kDir + "/CStored.json"), 0600);
    QFile file(kDir + "/CStored.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), getJSONFromHIntent(object));
    // The exact listing also shows that a finished write leaves no temporary file behind and that
    // writing alone creates no lock file.
    EXPECT_EQ(QDir(kDir).entryList(QDir::Files), QStringList{"CStored.json"});

    // Rewriting replaces the whole file.
    object->removeMember("password");
    writeHIntentToMetadataFile(object, "CStored", &ok);
    EXPECT_EQ(describe(getHIntentFromMetadataFile("CStored", &ok)), "anonymous{providertype:L0}");
    EXPECT_TRUE(ok);

    // ok is still true from the read above, so the call itself has to set it to false for a null
    // object.
    writeHIntentToMetadataFile(HSharedPtr(), "CNull", &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(QFile::exists(kDir + "/CNull.json"));

    EXPECT_TRUE(deleteHIntentMetadataFile("CStored"));
    EXPECT_FALSE(QFile::exists(kDir + "/CStored.json"));
    // Deleting a record that is already gone counts as success.
    EXPECT_TRUE(deleteHIntentMetadataFile("CStored"));

    // A directory made earlier with a wider mode is narrowed.
    ASSERT_EQ(::chmod(QFile::encodeName(kDir).constData(), 0755), 0);
    writeHIntentToMetadataFile(object, "CStored", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(modeOf(kDir), 0700);
}

TEST(MetadataFile, ReadOutcomes)
{
    // A null content means that no file is written at all, while "" creates an empty one. Both
    // fail to read, but the empty file stays where it is; only content that cannot be used is
    // renamed to .bad.
    struct Case { const char *content; const char *tree; bool ok; bool movedAside; };
    const Case cases[] = {
        {nullptr, "null", false, false},
        {"", "null", false, false},
        {"{\"a\":1,", "null", false, true},
        {"garbage", "null", false, true},
        {"{\"Ids\":[1,2]}", "null", false, true},
        {"[1,2]", "null", false, true},
        {"5", "null", false, true},
        {"{}", "anonymous{}", true, false},
        {"{\"a\":1}", "anonymous{a:L1}", true, false},
    };
    for (const Case &c : cases) {
        QDir(kDir).removeRecursively();
        if (c.content)
            writeRaw("CRead", c.content);
        // Starts as the opposite of the expected result, so a read that never sets the flag fails
        // the check.
        bool ok = !c.ok;
        EXPECT_EQ(describe(getHIntentFromMetadataFile("CRead", &ok)), QString(c.tree)) << c.content;
        EXPECT_EQ(ok, c.ok) << c.content;
        EXPECT_EQ(QFile::exists(kDir + "/CRead.json.bad"), c.movedAside) << c.content;
        EXPECT_EQ(QFile::exists(kDir + "/CRead.json"), c.content && !c.movedAside) << c.content;
    }
}

TEST(MetadataFile, LockSerialisesThreadsAndProcesses)
{
    QDir(kDir).removeRecursively();
    {
        CMetadataFileLock lock("CShared");
        ASSERT_TRUE(lock.isLocked());
        // A second lock on the same name in the same thread must succeed at once rather than wait
        // for the first.
        CMetadataFileLock nested("CShared");
        EXPECT_TRUE(nested.isLocked());
        EXPECT_EQ(tryLockFromOtherProcess("CShared"), 1);
    }
    EXPECT_EQ(tryLockFromOtherProcess("CShared"), 0);
    EXPECT_EQ(modeOf(kDir + "/CShared.json.lock"), 0600);

    // Each thread increments its own member; no update is lost.
    HSharedPtr initial(new CHIntent);
    initial->setInt("a", 0);
    initial->setInt("b", 0);
    bool ok = false;
    writeHIntentToMetadataFile(initial, "CShared", &ok);
    auto increment = [](const char *member) {
        for (int i = 0; i < 50; ++i) {
            // The lock has to span the read and the write. Otherwise both threads could read a=3,
            // b=7, one write a=4, b=7 and the other a=3, b=8, and the step of a would be lost.
            CMetadataFileLock lock("CShared");
            bool readOk = false;
            HSharedPtr object = getHIntentFromMetadataFile("CShared", &readOk);
            object->setInt(member, object->getInt(member, readOk) + 1);
            writeHIntentToMetadataFile(object, "CShared", &readOk);
        }
    };
    std::thread first(increment, "a");
    std::thread second(increment, "b");
    first.join();
    second.join();
    EXPECT_EQ(describe(getHIntentFromMetadataFile("CShared", &ok)), "anonymous{a:L50 b:L50}");
}

TEST(MetadataFile, ALockPathThatIsNoRegularFileIsReplacedAndStillLocks)
{
    const QString lockPath = kDir + "/COdd.json.lock";
    const QString linkTarget = kDir + "/elsewhere";
    const struct {
        const char *kind;
        bool directory;
        bool targetExists;
    } cases[] = {
        {"empty directory", true, false},
        {"dangling link", false, false},
        {"link to a file", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        QDir(kDir).removeRecursively();
        QDir().mkpath(kDir);
        if (c.targetExists)
            writeTestFile(linkTarget, "kept");
        // The link is created at lockPath and points to linkTarget, which exists only in the third
        // case.
        ASSERT_TRUE(c.directory ? QDir().mkpath(lockPath) : QFile::link(linkTarget, lockPath));
        {
            CMetadataFileLock lock("COdd");
            ASSERT_TRUE(lock.isLocked());
            EXPECT_EQ(tryLockFromOtherProcess("COdd"), 1);
        }
        const QFileInfo replaced(lockPath);
        // isFile() follows links, so a link to a regular file would pass it; isSymLink() rules
        // that out.
        EXPECT_TRUE(replaced.isFile() && !replaced.isSymLink());
        // What a link led to is not touched.
        QFile target(linkTarget);
        EXPECT_EQ(target.open(QIODevice::ReadOnly) ? target.readAll() : QByteArray(),
                  c.targetExists ? QByteArray("kept") : QByteArray());
    }
}

TEST(MetadataFile, LeftoversOfUnfinishedWritesAreRemovedWhileTheRestStays)
{
    QDir(kDir).removeRecursively();
    // Leftovers end in .json, a dot and exactly six characters. Five characters, as in aB3xY, or a
    // further suffix after the six keep a file.
    const QStringList leftovers = {"CTamselData.json.aB3xYz", "CTamselSettingsData.json.000000"};
    const QStringList kept = {"CTamselData.json", "CTamselData.json.bad",
                              "backup_cfg.dat", "tamsel_aes", "CTamselData.json.aB3xY", "x.json.aB3xYz.more"};
    for (const QString &name : leftovers + kept)
        writeTestFile(kDir + "/" + name, "{}");
    removeLeftoverMetadataFiles();
    // The lock files the removal took stay as every lock's do.
    QStringList remaining = QDir(kDir).entryList(QDir::Files).filter(QRegularExpression("^(?!.*\\.lock$)"));
    remaining.sort();
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(remaining, expected);
}
