#include "global.h"
#include "fixture.h"
#include "globalconstants.h"
#include "globallog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace {

QByteArray get(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList tree(const QString &root)
{
    QStringList names;
    QDir dir(root);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        names << entry.fileName();
        if (entry.isDir() && !entry.isSymLink()) {
            for (const QString &inner : tree(entry.filePath()))
                names << entry.fileName() + "/" + inner;
        }
    }
    return names;
}

// Writes a zip whose entries are (name, content) pairs; a name ending in "/" is a directory.
void makeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    QStringList arguments = {"-c",
                             "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "    for i in range(2, len(sys.argv), 2):\n"
                             "        z.writestr(zipfile.ZipInfo(sys.argv[i]), sys.argv[i + 1])\n",
                             path};
    for (const auto &entry : entries)
        arguments << entry.first << QString::fromUtf8(entry.second);
    ASSERT_EQ(QProcess::execute("/usr/bin/python3", arguments), 0);
}

} // namespace

TEST(GlobalMakePath, CreatesBelowTheRootAndKeepsTheCurrentDirectory)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    const QString before = QDir::currentPath();

    QDir dir("/opt/tamsel/vital");
    QString path = "/opt/tamsel/vital";
    EXPECT_TRUE(CGlobal::makePath(dir, path));
    EXPECT_TRUE(QDir("/opt/tamsel/vital").exists());
    EXPECT_FALSE(QDir(elsewhere.filePath("vital")).exists());
    EXPECT_EQ(QDir::currentPath(), before);

    QTemporaryDir base;
    QDir other(base.path());
    QString mixedCase = "/OPT/Tamsel/x/y";
    EXPECT_TRUE(CGlobal::makePath(other, mixedCase));
    EXPECT_EQ(mixedCase, "x/y");
    EXPECT_TRUE(QDir(base.filePath("x/y")).exists());
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST(GlobalDirectories, RemoveDeletesTheTreeButNeverFollowsLinks)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside");
    writeTestFile(outside + "/keep.txt", "keep");
    const QString doomed = dir.filePath("doomed");
    writeTestFile(doomed + "/a.txt", "a");
    writeTestFile(doomed + "/.hidden", "h");
    writeTestFile(doomed + "/sub/deeper/b.txt", "b");
    ASSERT_TRUE(QFile::link(outside, doomed + "/sub/link"));
    ASSERT_TRUE(QFile::link(outside + "/keep.txt", doomed + "/filelink"));

    EXPECT_TRUE(CGlobal::removeDirectory(doomed));
    EXPECT_FALSE(QFileInfo::exists(doomed));
    EXPECT_EQ(get(outside + "/keep.txt"), "keep");
    EXPECT_FALSE(CGlobal::removeDirectory(doomed));
}

TEST(GlobalDirectories, RecreateReportsTheDeletionOutcome)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath("staging");
    writeTestFile(existing + "/sub/file", "x");
    EXPECT_TRUE(CGlobal::recreateDirectory(existing));
    EXPECT_TRUE(QDir(existing).exists());
    EXPECT_TRUE(tree(existing).isEmpty());

    const QString missing = dir.filePath("new/staging");
    EXPECT_FALSE(CGlobal::recreateDirectory(missing));
    EXPECT_TRUE(QDir(missing).exists());
}

TEST(GlobalCopyDirectory, FiltersExclusionsRecursionAndExecutableBit)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("src"), destination = dir.filePath("dst");
    writeTestFile(source + "/a.txt", "a");
    writeTestFile(source + "/b.txt", "b");
    writeTestFile(source + "/c.log", "c");
    writeTestFile(source + "/sub/d.txt", "d");
    writeTestFile(source + "/sub/e.log", "e");

    EXPECT_TRUE(CGlobal::copyDirectory(source, destination, {"*.txt"}, true, true, false, {"B.TXT"}, 0));
    EXPECT_THAT(tree(destination), UnorderedElementsAre("a.txt", "sub", "sub/d.txt"));
    EXPECT_TRUE(QFile::permissions(destination + "/a.txt") & QFile::ExeOwner);
    EXPECT_EQ(get(source + "/a.txt"), "a");

    const QString moved = dir.filePath("moved");
    EXPECT_TRUE(CGlobal::copyDirectory(source, moved, {"*.log"}, false, false, true, {}, 0));
    EXPECT_THAT(tree(moved), ElementsAre("c.log"));
    EXPECT_FALSE(QFile::exists(source + "/c.log"));
    EXPECT_FALSE(QFile::permissions(moved + "/c.log") & QFile::ExeOwner);

    EXPECT_TRUE(CGlobal::copyDirectory(source, dir.filePath("none"), {"*.iso"}, false, false, false, {}, 0));
    EXPECT_FALSE(CGlobal::copyDirectory(dir.filePath("missing"), destination, {"*"}, true, false, false, {}, 0));
    EXPECT_FALSE(CGlobal::copyDirectory(source, dir.filePath("no/parent"), {"*"}, false, false, false, {}, 0));
}

TEST(GlobalCopyDirectory, ExistingDestinationFileFailsTheCopy)
{
    QTemporaryDir dir;
    writeTestFile(dir.filePath("src/a.txt"), "new");
    writeTestFile(dir.filePath("dst/a.txt"), "old");
    GlobalLog log;
    EXPECT_FALSE(CGlobal::copyDirectory(dir.filePath("src"), dir.filePath("dst"), {"*"}, true, false, true, {}, 0));
    EXPECT_EQ(get(dir.filePath("dst/a.txt")), "old");
    EXPECT_EQ(log.take().count(QString("File : %1 copy failed. Retrying the operation").arg(dir.filePath("src/a.txt"))),
              3);
    EXPECT_TRUE(QFile::exists(dir.filePath("src/a.txt")));
}

TEST(GlobalCopyDirectory, TimeOutIsCheckedEveryTenthFile)
{
    QTemporaryDir dir;
    for (int i = 0; i < 25; ++i)
        writeTestFile(dir.filePath(QString("src/f%1").arg(i)), "x");
    const QTime saved = CGlobal::g_operationTimer;
    CGlobal::g_operationTimer = QTime::currentTime().addSecs(-10);
    GlobalLog log;
    const QString countLine = "Count  =10 Time elapsed = ";

    EXPECT_TRUE(
        CGlobal::copyDirectory(dir.filePath("src"), dir.filePath("late"), {"*"}, false, false, false, {}, 1000));
    EXPECT_EQ(tree(dir.filePath("late")).size(), 10);
    EXPECT_EQ(log.take().count(countLine), 1);
    EXPECT_TRUE(CGlobal::copyDirectory(dir.filePath("src"), dir.filePath("ample"), {"*"}, false, false, false, {},
                                       60000));
    EXPECT_EQ(tree(dir.filePath("ample")).size(), 25);
    EXPECT_EQ(log.take().count(countLine + "1"), 2) << "logged after the 10th and the 20th file";
    EXPECT_TRUE(CGlobal::copyDirectory(dir.filePath("src"), dir.filePath("none"), {"*"}, false, false, false, {}, 0));
    EXPECT_EQ(tree(dir.filePath("none")).size(), 25);
    EXPECT_EQ(log.take().count(countLine), 0);
    CGlobal::g_operationTimer = saved;
}

TEST(GlobalFiles, CopyAndRemoveSingleFiles)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("s"), target = dir.filePath("t");
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(CGlobal::copyFile(dir.filePath("missing"), target, false));
    EXPECT_LT(timer.elapsed(), 1000);

    writeTestFile(source, "one");
    EXPECT_TRUE(CGlobal::copyFile(source, target, false));
    writeTestFile(source, "two");
    EXPECT_TRUE(CGlobal::copyFile(source, target, true));
    EXPECT_EQ(get(target), "two");

    EXPECT_FALSE(CGlobal::removeFile(""));
    EXPECT_TRUE(CGlobal::removeFile(dir.filePath("missing")));
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
    QFile::setPermissions(target, mode);
    ASSERT_TRUE(QFile::link(target, dir.filePath("link")));
    EXPECT_TRUE(CGlobal::removeFile(dir.filePath("link")));
    const QFile::Permissions asUser = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    EXPECT_EQ(QFile::permissions(target) & ~asUser, mode) << "no mode change on the way";
    EXPECT_TRUE(CGlobal::removeFile(target));
    EXPECT_FALSE(QFile::exists(target));
}

TEST(GlobalFiles, CopiesKeepTheModeAndOnlyCopyRegularFiles)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("s");
    writeTestFile(source, QByteArray(3 << 20, 'z'));
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(source, mode));
    ASSERT_TRUE(CGlobal::copyFile(source, dir.filePath("t"), false));
    EXPECT_EQ(get(dir.filePath("t")), get(source));
    const QFile::Permissions asUser = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    EXPECT_EQ(QFile::permissions(dir.filePath("t")) & ~asUser, mode);

    QDir().mkpath(dir.filePath("folder"));
    EXPECT_FALSE(CGlobal::copyFile(dir.filePath("folder"), dir.filePath("u"), false));
    EXPECT_FALSE(QFile::exists(dir.filePath("u")));
}

// A medium's tree may hold set-id programs and links to the host's own files: neither reaches the copy.
TEST(GlobalFiles, CopiesDropSetIdBitsAndNeverFollowLinks)
{
    QTemporaryDir dir;
    const QString secret = dir.filePath("secret");
    writeTestFile(secret, "host only");
    QDir().mkpath(dir.filePath("outside"));
    writeTestFile(dir.filePath("outside/inner"), "host only");
    const QString medium = dir.filePath("medium");
    QDir().mkpath(medium + "/sub");
    writeTestFile(medium + "/tool", "program");
    ASSERT_EQ(::chmod(QFile::encodeName(medium + "/tool").constData(), 06755), 0);
    ASSERT_TRUE(QFile::link(secret, medium + "/link"));
    ASSERT_TRUE(QFile::link(dir.filePath("outside"), medium + "/sub/linkdir"));

    ASSERT_TRUE(CGlobal::copyDirectory(medium, dir.filePath("copy"), {}, true, false, false, {}, 0));
    EXPECT_THAT(tree(dir.filePath("copy")), UnorderedElementsAre("tool", "sub"));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("copy/tool")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    EXPECT_FALSE(CGlobal::copyFile(medium + "/link", dir.filePath("single"), false));
    EXPECT_FALSE(QFile::exists(dir.filePath("single")));
}

// Code checked and then run is copied where only root may enter; what is no plain file of the
// source never gets there, and a failed copy leaves nothing.
TEST(GlobalFiles, PrivateCopiesAreWholeRegularFilesInARootOnlyDirectory)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("staging");
    writeTestFile(source + "/x64/rest/tool", "program");
    writeTestFile(source + "/top", "list");
    ASSERT_TRUE(QFile::link(source + "/top", source + "/link"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(source + "/fifo").constData(), 0600), 0);
    const QString target = PRIVATE_COPY_ROOT + "/test";
    // The agent's own directory as the agent makes it: one of other modes is refused.
    ASSERT_TRUE(QDir().mkpath(PRIVATE_COPY_ROOT));
    ASSERT_EQ(::chmod(QFile::encodeName(PRIVATE_COPY_ROOT).constData(), 0700), 0);
    const struct {
        const char *name;
        QStringList files;
        bool copied;
    } cases[] = {
        {"files and their folders", {"top", "x64/rest/tool"}, true},
        {"a link", {"top", "link"}, false},
        // Opened without waiting for a writer.
        {"a FIFO", {"fifo"}, false},
        {"a name out of the source", {"../staging/top"}, false},
        {"a missing file", {"absent"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeTestFile(target + "/stale", "earlier");
        EXPECT_EQ(CGlobal::copyToPrivateDirectory(source, c.files, target), c.copied);
        EXPECT_EQ(QFileInfo::exists(target), c.copied);
        if (!c.copied)
            continue;
        EXPECT_THAT(tree(target), UnorderedElementsAre("top", "x64", "x64/rest", "x64/rest/tool"));
        EXPECT_EQ(get(target + "/x64/rest/tool"), "program");
        for (const QString &directory : {PRIVATE_COPY_ROOT, target, target + "/x64", target + "/x64/rest"}) {
            struct stat info = {};
            ASSERT_EQ(::lstat(QFile::encodeName(directory).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u) << directory.toStdString();
        }
    }
    // A link planted where the directory goes is replaced; what it leads to stays as it was.
    const QString elsewhere = dir.filePath("elsewhere");
    writeTestFile(elsewhere + "/kept", "theirs");
    CGlobal::removeDirectory(target);
    ASSERT_TRUE(QFile::link(elsewhere, target));
    EXPECT_TRUE(CGlobal::copyToPrivateDirectory(source, {"top"}, target));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(get(elsewhere + "/kept"), "theirs");
    CGlobal::removeDirectory(target);
}

TEST(GlobalFiles, TextReadWriteStopsAtNulAndKeepsUtf8)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("text");
    EXPECT_TRUE(CGlobal::writeFile(QString::fromUtf8("h\xc3\xa9llo") + QChar(0) + "tail", path));
    EXPECT_EQ(get(path), "h\xc3\xa9llo");
    QString text = "old";
    EXPECT_TRUE(CGlobal::readFile(text, path));
    EXPECT_EQ(text, QString::fromUtf8("h\xc3\xa9llo"));
    EXPECT_FALSE(CGlobal::readFile(text, dir.filePath("missing")));
    EXPECT_FALSE(CGlobal::writeFile("x", dir.filePath("no/dir/file")));
}

TEST(GlobalFiles, AWriteIsDoneOnlyWhenEveryByteAndTheCloseWere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("a directory")));
    struct Case {
        const char *name;
        QString path;
        QString text;
    } cases[] = {
        {"no folder", dir.filePath("no/dir/file"), "x"},
        {"a directory in its place", dir.filePath("a directory"), "x"},
        // A few bytes wait in the buffer: the close writes them and fails.
        {"a full device at the close", "/dev/full", "12345"},
        // More than the buffer holds: the write itself fails.
        {"a full device at the write", "/dev/full", QString(1 << 20, 'x')},
    };
    GlobalLog log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.take();
        EXPECT_FALSE(CGlobal::writeFile(c.text, c.path));
    }
    EXPECT_TRUE(CGlobal::writeFile("x", dir.filePath("file"))) << "the control";
}

TEST(GlobalFiles, BinaryReadHandsOverAZeroTerminatedBuffer)
{
    QTemporaryDir dir;
    writeTestFile(dir.filePath("data"), QByteArray("a\0b", 3));
    writeTestFile(dir.filePath("empty"), "");
    char *buffer = nullptr;
    int length = 0;
    ASSERT_EQ(CGlobal::readBinaryFile(dir.filePath("data"), &buffer, length), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("a\0b\0", 4));
    free(buffer);

    for (const char *name : {"empty", "missing"}) {
        char *none = nullptr;
        EXPECT_EQ(CGlobal::readBinaryFile(dir.filePath(name), &none, length), 1) << name;
        EXPECT_EQ(none, nullptr);
    }
}

TEST(GlobalFiles, LinesAreSimplifiedAndAppended)
{
    QTemporaryDir dir;
    writeTestFile(dir.filePath("lines"), "  a \t  b \n\n   \nc\n");
    writeTestFile(dir.filePath("blank"), "\n  \n\t\n");
    QStringList lines = {"earlier"};
    EXPECT_EQ(CGlobal::readFileLines(dir.filePath("lines"), lines), 0);
    EXPECT_THAT(lines, ElementsAre("earlier", "a b", "c"));
    QStringList none;
    EXPECT_EQ(CGlobal::readFileLines(dir.filePath("blank"), none), 1);
    EXPECT_EQ(CGlobal::readFileLines(dir.filePath("missing"), none), 1);
    EXPECT_TRUE(none.isEmpty());
}

TEST(GlobalFiles, FileNamesAndDirectorySize)
{
    struct Case { const char *path; const char *name; };
    const Case cases[] = {{"/a/b/c.txt", "c.txt"}, {"/a/b/", ""}, {"plain", "plain"}, {"", ""}};
    for (const Case &c : cases)
        EXPECT_EQ(CGlobal::getFileNameFromPath(c.path), QString(c.name)) << c.path;

    QTemporaryDir dir;
    writeTestFile(dir.filePath("a.bin"), "123");
    writeTestFile(dir.filePath("b.txt"), "1234567890");
    writeTestFile(dir.filePath("sub/c.bin"), "12345");
    writeTestFile(dir.filePath("sub/deep/d.bin"), "1234567");
    quint64 total = 100;
    CGlobal::getDirectorySize(dir.path(), {"*.bin"}, total);
    EXPECT_EQ(total, 115u);
    CGlobal::getDirectorySize(dir.filePath("missing"), {"*"}, total);
    EXPECT_EQ(total, 115u);
}

TEST(GlobalFiles, MaskUriCredentials)
{
    struct Case { const char *text; const char *masked; };
    const Case cases[] = {
        {"https://host.example/bundle.iso", "https://host.example/bundle.iso"},
        {"http://user:p@ss@host/share/b.iso", "http://<********>host/share/b.iso"},
        {"https://admin:secret@10.0.0.1:8443/x", "https://<********>10.0.0.1:8443/x"},
        {"ftp://user:pass@host/x", "ftp://user:pass@host/x"},
    };
    GlobalLog log;
    for (const Case &c : cases) {
        QString text = c.text;
        CGlobal::maskUriCredentials(text);
        EXPECT_EQ(text, QString(c.masked)) << c.text;
        const QString logged = log.take();
        EXPECT_EQ(logged.contains("the masked uri is : " + text), text != c.text) << logged.toStdString();
        EXPECT_FALSE(logged.contains("ss@") || logged.contains("secret"));
    }
}

TEST(GlobalZip, ExtractsEntriesAndDirectories)
{
    QTemporaryDir dir;
    const QString archive = dir.filePath("bundle.zip"), out = dir.filePath("out");
    const QByteArray large(100000, 'z');
    makeZip(archive, {{"top.txt", "top"}, {"docs/", ""}, {"docs/readme.txt", "read me"}, {"nested/a/b.bin", large}});
    QDir().mkpath(out);
    EXPECT_EQ(CGlobal::extractZipFile(archive, out), 0);
    EXPECT_EQ(get(out + "/top.txt"), "top");
    EXPECT_EQ(get(out + "/docs/readme.txt"), "read me");
    EXPECT_EQ(get(out + "/nested/a/b.bin"), large);

    EXPECT_EQ(CGlobal::extractZipFile(dir.filePath("missing.zip"), out), 1);
    writeTestFile(dir.filePath("junk.zip"), "not a zip");
    EXPECT_EQ(CGlobal::extractZipFile(dir.filePath("junk.zip"), out), 1);
}

TEST(GlobalZip, EntriesThatLeaveTheDestinationAreRefused)
{
    const char *names[] = {"../escaped.txt", "/abs/escaped.txt", "ok/../../escaped.txt", "ok/../.."};
    for (const char *name : names) {
        QTemporaryDir dir;
        const QString archive = dir.filePath("evil.zip"), out = dir.filePath("a/out");
        makeZip(archive, {{"first.txt", "1"}, {name, "evil"}});
        QDir().mkpath(out);
        GlobalLog log;
        EXPECT_EQ(CGlobal::extractZipFile(archive, out), 1) << name;
        EXPECT_TRUE(log.take().contains("[ERROR]"));
        EXPECT_FALSE(QFile::exists(dir.filePath("a/escaped.txt"))) << name;
        EXPECT_FALSE(QFile::exists(dir.filePath("escaped.txt"))) << name;
        EXPECT_FALSE(QFile::exists("/abs/escaped.txt")) << name;
        EXPECT_EQ(get(out + "/first.txt"), "1");
    }
}

// The pid file names the service only while its process is the installed agent. A sleep stands for
// the agent once the installed agent's path leads to the sleep program; another sleep is foreign.
TEST(GlobalPidFile, OnlyTheInstalledAgentHoldsIt)
{
    const QString path = CGlobal::kServicePidFile;
    const QString agent = "/opt/tamsel/bin/tamsel";
    const int own = int(QCoreApplication::applicationPid());
    QProcess agentSleep;
    QProcess foreignSleep;
    agentSleep.start("/bin/sleep", {"60"});
    foreignSleep.start("/bin/sleep", {"60"});
    ASSERT_TRUE(agentSleep.waitForStarted() && foreignSleep.waitForStarted());
    // The foreign sleep runs another file than the one the installed path leads to.
    const QString foreignCopy = "/tmp/foreign-sleep";
    QFile::remove(foreignCopy);
    ASSERT_TRUE(QFile::copy("/bin/sleep", foreignCopy));
    QFile::setPermissions(foreignCopy, QFile::ReadOwner | QFile::ExeOwner);
    foreignSleep.kill();
    foreignSleep.waitForFinished();
    foreignSleep.start(foreignCopy, {"60"});
    ASSERT_TRUE(foreignSleep.waitForStarted());
    QProcess ended;
    ended.start("/bin/true", QStringList());
    ASSERT_TRUE(ended.waitForFinished());
    QFile::remove(agent);
    ASSERT_TRUE(QFile::link("/bin/sleep", agent));

    struct Case {
        const char *name;
        QByteArray content; // empty: no file
        QByteArray startTime; // beside the pid; empty: none (a file of an older agent)
        int claim;          // what claiming answers
        bool kept;          // the file still holds the content
        bool warned;
    };
    const QByteArray agentPid = QByteArray::number(agentSleep.processId());
    const QByteArray agentStart = QByteArray::number(CGlobal::processStartTime(int(agentSleep.processId())));
    const QByteArray ownStart = QByteArray::number(CGlobal::processStartTime(own));
    const QString startPath = path + ".start";
    const Case cases[] = {
        {"no file", QByteArray(), QByteArray(), 0, false, false},
        {"this process", QByteArray::number(own), QByteArray(), 0, true, false},
        {"the running agent", agentPid, QByteArray(), int(agentSleep.processId()), true, false},
        {"the running agent at its start time", agentPid, agentStart, int(agentSleep.processId()), true, false},
        {"its pid taken by a later agent process", agentPid, QByteArray::number(agentStart.toLongLong() - 1), 0,
         false, true},
        {"a damaged start time beside the running agent", agentPid, agentStart + "x", 0, false, true},
        {"an emptied start time beside the running agent", agentPid, "\n", 0, false, true},
        {"a foreign live process", QByteArray::number(foreignSleep.processId()), QByteArray(), 0, false, true},
        {"an ended process", QByteArray::number(ended.processId()), QByteArray(), 0, false, true},
        {"garbage", "garbage", QByteArray(), 0, false, true},
    };
    GlobalLog log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        QFile::remove(startPath);
        if (!c.content.isEmpty())
            writeTestFile(path, c.content);
        if (!c.startTime.isEmpty())
            writeTestFile(startPath, c.startTime);
        log.take();
        EXPECT_EQ(CGlobal::claimLinuxServicePidFile(), c.claim);
        EXPECT_EQ(get(path), c.kept ? c.content : QByteArray::number(own));
        // A new claim writes this process's start time beside its pid.
        if (!c.kept)
            EXPECT_EQ(get(startPath), ownStart);
        EXPECT_EQ(log.take().contains("which is not a running Tamsel service; removing it"), c.warned);
        // Releasing removes only a file that names this process.
        CGlobal::releaseLinuxServicePidFile();
        EXPECT_EQ(QFile::exists(path), c.claim != 0);
        EXPECT_EQ(QFile::exists(startPath), c.claim != 0 && !c.startTime.isEmpty());
    }
    EXPECT_EQ(foreignSleep.state(), QProcess::Running) << "a foreign process is never signalled";

    // The start time cannot be written (a directory stands in its place): no pid file names this
    // process, so no later start takes it for a service without its start time.
    QFile::remove(path);
    QFile::remove(startPath);
    ASSERT_TRUE(QDir().mkpath(startPath + "/held"));
    log.take();
    EXPECT_EQ(CGlobal::claimLinuxServicePidFile(), -1);
    EXPECT_FALSE(QFile::exists(path)) << "the pid file was kept without its start time";
    EXPECT_TRUE(log.take().contains("could not be written"));
    ASSERT_TRUE(QDir(startPath).removeRecursively());

    writeTestFile(path, agentPid);
    EXPECT_EQ(CGlobal::readLinuxServicePid(), int(agentSleep.processId()));
    writeTestFile(path, QByteArray::number(own));
    EXPECT_EQ(CGlobal::readLinuxServicePid(), 0) << "this test is not the installed agent";
    EXPECT_FALSE(QFile::exists(path));

    QFile::remove(agent);
    QFile::remove(foreignCopy);
    agentSleep.kill();
    foreignSleep.kill();
    agentSleep.waitForFinished();
    foreignSleep.waitForFinished();
}
