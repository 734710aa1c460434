/*
 * Checks path splitting, joining and normalizing, file system queries, wildcard listing and
 * temporary file names, largely by running tables of inputs against expected texts. The later
 * tests work on real files under /tmp. Some steps change the whole process, namely the working
 * directory and the descriptor limit, so the order of steps inside those tests matters.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace talrix;

namespace {

// Built from pointer and length, so a wrong Length() or a stray zero byte fails the comparison
// instead of being cut off.
std::string text(const String &s)
{
    return std::string(s.Text(), s.Length());
}

TEST(Paths, NamesAreSplitAndChanged)
{
    struct Case {
        // The directory keeps its trailing separator, so directory + name gives the path back. The
        // last dot of the name splits base from extension: "c.tar.gz" gives "c.tar" and "gz", and
        // ".profile" is all extension. A colon does not separate.
        const char *path, *directory, *name, *base, *extension;
        bool hasExtension;
    };
    const Case cases[] = {
        {"file", "", "file", "file", "", false},
        {"/tmp/", "/tmp/", "", "", "", false},
        {"/x/.profile", "/x/", ".profile", "", "profile", true},
        {"/x/name", "/x/", "name", "name", "", false},
        {"/a.b/c.tar.gz", "/a.b/", "c.tar.gz", "c.tar", "gz", true},
        // A dot before the last separator is not an extension.
        {"a.b/c", "a.b/", "c", "c", "", false},
        {"c:d", "", "c:d", "c:d", "", false},
    };
    for (const Case &c : cases) {
        const String path(c.path);
        String directory, name;
        SplitPath(path, directory, name);
        EXPECT_EQ(text(directory), c.directory) << c.path;
        EXPECT_EQ(text(name), c.name) << c.path;
        EXPECT_EQ(text(GetDirectory(path)), c.directory) << c.path;
        EXPECT_EQ(text(GetFileName(path)), c.name) << c.path;
        EXPECT_EQ(text(GetBaseName(path)), c.base) << c.path;
        EXPECT_EQ(text(GetExtension(path)), c.extension) << c.path;
        EXPECT_EQ(HasExtension(path), c.hasExtension) << c.path;
    }

    // The new extension may come with or without its dot, and an empty one removes the dot as
    // well.
    struct Change {
        const char *path, *extension, *result;
    };
    const Change changes[] = {
        {"a.txt", ".log", "a.log"},
        {"a.txt", "", "a"},
        {"dir.d/a", "log", "dir.d/a.log"},
    };
    for (const Change &c : changes)
        EXPECT_EQ(text(ChangeExtension(String(c.path), String(c.extension))), c.result) << c.path;
}

TEST(Paths, JoinAndNormalize)
{
    // An absolute part discards what came before it. Null and empty parts are skipped, and no
    // slash is added after a part that ends in a slash or colon.
    struct Join {
        std::vector<const char *> parts;
        const char *result;
    };
    const Join joins[] = {
        {{"/etc", "x", "/var", "y"}, "/var/y"},
        {{"a:", "b"}, "a:b"},
        {{"dir/", "", "f"}, "dir/f"},
        {{nullptr, "a", nullptr, "b"}, "a/b"},
        {{}, ""},
    };
    for (const Join &j : joins)
        EXPECT_EQ(text(JoinPath(j.parts.size(), j.parts.data())), j.result) << j.result;

    // At the root, ".." stays at the root, and a trailing slash is dropped unless it is the whole
    // path.
    struct Normal {
        const char *path, *result;
    };
    const Normal normals[] = {
        {"/a//b", "/a/b"}, {"/a/./b", "/a/b"}, {"/a/b/../c", "/a/c"}, {"/a/..", "/"},
        {"/..", "/"},      {"/a/b/", "/a/b"},  {"/", "/"},           {"/../../a/./", "/a"},
    };
    for (const Normal &n : normals)
        EXPECT_EQ(text(NormalizePath(String(n.path))), n.result) << n.path;

    // The next expectation depends on this working directory, and the change lasts for the rest of
    // the process.
    ASSERT_EQ(chdir("/tmp"), 0);
    EXPECT_EQ(text(GetAbsolutePath(String("a/b"))), "/tmp/a/b");
    EXPECT_EQ(text(GetAbsolutePath(String("/etc"))), "/etc");
    // From /tmp, the path goes into a, back to /tmp, up to / and then to b.
    EXPECT_EQ(text(NormalizePath(String("a/../../b"))), "/b");
    EXPECT_EQ(text(GetCurrentDirectoryPath(String("f"))), "./f");
    EXPECT_TRUE(IsAbsolutePath(String("/x")));
    EXPECT_FALSE(IsAbsolutePath(String("")));
}

TEST(Paths, FileSystemQueriesAndListing)
{
    const std::string dir = "/tmp/pathstest";
    // The directory must not exist yet, or mkdir fails and the test stops here.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    for (const char *name : {"a.log", "b.log", ".hidden.log", "c.txt"})
        std::fclose(std::fopen((dir + "/" + name).c_str(), "w"));

    struct Query {
        std::string path;
        // One column serves FileExists and PathExists: both are true for a directory too, and
        // IsRegularFile is the call that tells them apart.
        bool exists, regular, directory;
    };
    const Query queries[] = {
        {dir, true, false, true},
        {dir + "/a.log", true, true, false},
        {dir + "/missing", false, false, false},
    };
    for (const Query &q : queries) {
        const String path(q.path.c_str());
        EXPECT_EQ(FileExists(path), q.exists) << q.path;
        EXPECT_EQ(PathExists(path), q.exists) << q.path;
        EXPECT_EQ(IsRegularFile(path), q.regular) << q.path;
        EXPECT_EQ(IsDirectory(path), q.directory) << q.path;
    }

    struct Listing {
        std::string pattern;
        std::set<std::string> paths;
    };
    const Listing listings[] = {
        // A leading dot is matched only explicitly.
        {dir + "/*.log", {dir + "/a.log", dir + "/b.log"}},
        {dir + "/.*.log", {dir + "/.hidden.log"}},
        {dir + "/*.none", {}},
        {"/tmp/missingdir/*", {}},
    };
    for (const Listing &l : listings) {
        StringArray files = ListFiles(String(l.pattern.c_str()));
        // A set, because the order of the listing is not part of what is checked.
        std::set<std::string> found;
        for (size_t i = 0; i < files.Count(); ++i)
            found.insert(text(files[i]));
        EXPECT_EQ(found, l.paths) << l.pattern;
        const std::string first = text(FindFile(String(l.pattern.c_str())));
        // FindFile may return any one of the matches. For "*.log" both a.log and b.log pass, and
        // an empty result is right only where the listing is empty.
        EXPECT_EQ(first.empty() ? l.paths.empty() : l.paths.count(first) == 1, true) << l.pattern;
    }
}

TEST(Paths, TemporaryFilesAreNewOrNumberedNames)
{
    const String first = CreateTempFile();
    const String second = CreateTempFile();
    for (const String *made : {&first, &second}) {
        struct stat st;
        ASSERT_EQ(stat(made->Text(), &st), 0) << made->Text();
        EXPECT_EQ(st.st_size, 0);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(text(*made).rfind("/tmp/norvale", 0), 0u);
    }
    EXPECT_NE(text(first), text(second));

    // No descriptor left to open: numbered names, and nothing is created.
    const int lowestFree = dup(0);
    // dup returns the lowest free descriptor number, which is all that is wanted here. Closing it
    // makes that number free again.
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    // New descriptors must lie below the soft limit. If the lowest free one is 3, a limit of 3
    // makes every further open fail, while descriptors already open keep working.
    none.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const String fallback0 = CreateTempFile();
    const String fallback1 = CreateTempFile();
    // The limit is restored before anything is checked, because the checks and later tests may
    // need to open files.
    setrlimit(RLIMIT_NOFILE, &saved);
    // The fallback is a bare name without a directory. Its number goes up from call to call, so
    // 000000 assumes that no earlier fallback was made in this process.
    EXPECT_EQ(text(fallback0), "norvale000000.tmp");
    EXPECT_EQ(text(fallback1), "norvale000001.tmp");
    EXPECT_FALSE(FileExists(fallback0));
    EXPECT_FALSE(FileExists(fallback1));
}

} // namespace
