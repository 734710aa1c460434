/*
 * Checks which directories may serve as a staging directory and that creating, emptying and
 * removing one never reaches through a link into protected files. SetUp() builds a tree of allowed
 * places, protected places and links between them, and each test then calls the guard functions
 * and inspects the file system. A refusal is returned as text, with an empty string for consent,
 * while emptying and removing return a bool. The tree uses real absolute paths, which are deleted
 * and recreated before each test, so the tests need write access to them.
 */
#include "stagingdirectoryguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

const QString kRefused = "is a system or agent directory";

// Creates the parent directories first. ASSERT_TRUE leaves only this helper when it fails, so the
// calling test continues without the file.
void makeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// lstat() reports a link's own mode instead of its target's, and the mask keeps the special bits,
// so comparing with 0700 also rules those out. A missing path gives -1.
int mode(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

class StagingGuard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Leftovers of an earlier test go first, because a directory or link that survived would
        // change what the next test sees.
        for (const char *directory : {"/tmp/guard", "/var/tmp/guard", "/vmfs/volumes/ds1", "/opt/tamsel/vital/keep",
                                      "/opt/tamsel/tmp/other", "/usr/local/tamsel/conf", "/var/run/vmware"})
            QDir(directory).removeRecursively();
        for (const char *directory : {"/tmp/guard/dir", "/var/tmp/guard", "/vmfs/volumes/ds1/staging",
                                      "/opt/tamsel/tmp/stagingdirectory", "/opt/tamsel/tmp/other",
                                      "/opt/tamsel/data/x", "/usr/local/tamsel/conf", "/var/run/vmware"})
            QDir().mkpath(directory);
        makeFile("/opt/tamsel/vital/keep/secret");
        // QFile::link() takes the target first and the new name second. Three of these links lead
        // to protected places; the one named link leads to an allowed directory.
        QFile::link("/usr/local/tamsel", "/tmp/guard/tolocal");
        QFile::link("/vmfs/volumes/ds1", "/tmp/guard/tods");
        QFile::link("/opt/tamsel/vital", "/tmp/guard/tovital");
        QFile::link("/vmfs/volumes/ds1/staging", "/tmp/guard/link");
        makeFile("/tmp/guard/file");
    }
};

TEST_F(StagingGuard, PathsOfTheHostAndTheAgentAreRefusedWhereverTheLinksLead)
{
    struct Case {
        const char *path;
        QString refusal; // empty: allowed
    };
    // A protected parent does not always protect its children: /opt/tamsel/tmp and
    // /vmfs/volumes/ds1 are refused, but directories below them are allowed. Links are judged by
    // their target, so /tmp/guard/tods is refused as the volume root it leads to, while
    // /tmp/guard/link is accepted.
    const Case existing[] = {
        {"/", kRefused},
        {"/opt", kRefused},
        {"/opt/tamsel", kRefused},
        {"/opt/tamsel/tmp", kRefused},
        {"/opt/tamsel/data/x", kRefused},
        {"/opt/tamsel/vital/keep", kRefused},
        {"/usr/local/tamsel", kRefused},
        {"/usr/local/tamsel/conf", kRefused},
        {"/vmfs", kRefused},
        {"/vmfs/volumes", kRefused},
        {"/vmfs/volumes/ds1", kRefused},
        {"/var", kRefused},
        {"/var/run/vmware", kRefused},
        {"/etc", kRefused},
        {"/etc/ssl", kRefused},
        {"/usr/lib", kRefused},
        {"/tmp", kRefused},
        {"/tmp/guard/tolocal", kRefused},
        {"/tmp/guard/tods", kRefused},
        {"/tmp/guard/tovital/keep", kRefused},
        {"/tmp/guard/file", "is not a directory"},
        {"tmp/guard/dir", "is not an absolute path"},
        {"/opt/tamsel/tmp/stagingdirectory", ""},
        {"/opt/tamsel/tmp/other", ""},
        {"/tmp/guard/dir", ""},
        {"/var/tmp/guard", ""},
        {"/vmfs/volumes/ds1/staging", ""},
        {"/tmp/guard/link", ""},
    };
    for (const Case &c : existing)
        EXPECT_EQ(stagingDirectoryRefusal(c.path), c.refusal) << c.path;

    // None of these paths exists yet, so the links in the existing part decide.
    // /tmp/guard/tovital/new would land in the agent's files and is refused; /tmp/guard/link/below
    // is created in the volume's staging directory.
    const Case created[] = {
        {"/etc/tamselstaging", kRefused},
        {"/usr/local/tamsel/new", kRefused},
        {"/tmp/guard/tovital/new", kRefused},
        {"/vmfs/volumes/ds2", kRefused},
        {"/tmp/guard/new/deeper", ""},
        {"/tmp/guard/link/below", ""},
    };
    for (const Case &c : created)
        EXPECT_EQ(createStagingDirectory(c.path), c.refusal) << c.path;
    // A refusal has to come before anything is created, so the refused names must not exist at the
    // places the links lead to.
    EXPECT_FALSE(QFileInfo::exists("/opt/tamsel/vital/new"));
    EXPECT_FALSE(QFileInfo::exists("/usr/local/tamsel/new"));
    EXPECT_EQ(mode("/tmp/guard/new/deeper"), 0700);
    EXPECT_EQ(mode("/vmfs/volumes/ds1/staging/below"), 0700);
}

TEST_F(StagingGuard, EmptyingFollowsNoLinkAndLeavesTheDirectoryToItsOwner)
{
    const QString staging = "/tmp/guard/dir";
    // A hidden file two levels down and links at two depths show that emptying recurses into real
    // directories but removes links as mere entries.
    makeFile(staging + "/sub/deep/.hidden");
    QFile::link("/opt/tamsel/vital/keep", staging + "/escape");
    QFile::link("/opt/tamsel/vital/keep", staging + "/sub/escape");
    // This gives mode 0705, so the 0700 expected below proves that emptying also takes the access
    // of others away.
    QFile::setPermissions(staging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                       QFile::ExeOther);
    ASSERT_TRUE(emptyStagingDirectory(staging));
    // Hidden and System are needed for the listing to include dot files and broken links, which
    // would otherwise go unnoticed.
    EXPECT_TRUE(QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_EQ(mode(staging), 0700);
    EXPECT_TRUE(QFile::exists("/opt/tamsel/vital/keep/secret"));

    // A link swapped in after the check: the name now leads into the agent's own files.
    ASSERT_TRUE(QDir(staging).removeRecursively());
    // The real directory was removed first because a link cannot be created under a name that
    // exists.
    ASSERT_TRUE(QFile::link("/opt/tamsel/vital/keep", staging));
    EXPECT_FALSE(emptyStagingDirectory(staging));
    EXPECT_TRUE(QFile::exists("/opt/tamsel/vital/keep/secret"));
}

TEST_F(StagingGuard, RemovalTakesTheDirectoryButNothingALinkLeadsTo)
{
    const QString staging = "/tmp/guard/dir";
    makeFile(staging + "/sub/component.zip");
    QFile::link("/opt/tamsel/vital/keep", staging + "/sub/escape");
    ASSERT_TRUE(removeStagingDirectory(staging));
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_TRUE(QFile::exists("/opt/tamsel/vital/keep/secret"));

    // A name that now leads into the agent's own files is neither emptied nor removed.
    ASSERT_TRUE(QFile::link("/opt/tamsel/vital/keep", staging));
    EXPECT_FALSE(removeStagingDirectory(staging));
    EXPECT_TRUE(QFile::exists("/opt/tamsel/vital/keep/secret"));
    // The link itself must survive: a refused removal leaves even the name in place.
    EXPECT_TRUE(QFileInfo(staging).isSymLink());
}

} // namespace
