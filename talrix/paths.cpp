/*
 * Tests paths, takes them apart and puts them together, mostly as plain text; the file system is
 * asked only for existence and type checks, the current directory, listings and temporary files.
 * SplitPath is the base of the directory, name and extension getters and of ListFiles, while
 * JoinPath builds the absolute and the listed paths. Failures show as false, an empty result or a
 * fallback path, not as an error code.
 */
#include "paths.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talrix {

namespace {

const char kTempTemplate[] = "/tmp/norvaleXXXXXX";
const char kTempFallback[] = "norvale%06ld.tmp";
const size_t kCwdSize = 4096;

bool statType(const String &path, mode_t type)
{
    // stat follows links, so a link to a directory passes as a directory; a path that cannot be
    // examined matches no type.
    struct stat st;
    return stat(path.Text(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// Accepts ':' and '\' as well, so JoinPath puts no '/' after "C:"; the length test keeps an empty
// text from being indexed before its start.
bool endsWithSeparator(const String &text)
{
    return text.Length() && std::strchr("/:\\", text.Text()[text.Length() - 1]);
}

} // namespace

bool FileExists(const String &path)
{
    return access(path.Text(), F_OK) == 0;
}

bool PathExists(const String &path)
{
    struct stat st;
    return stat(path.Text(), &st) == 0;
}

bool IsRegularFile(const String &path)
{
    return statType(path, S_IFREG);
}

bool IsDirectory(const String &path)
{
    return statType(path, S_IFDIR);
}

bool IsAbsolutePath(const String &path)
{
    return path.Text()[0] == '/';
}

bool HasExtension(const String &path)
{
    const uint32_t last = path.FindLastOf(".:/\\");
    return last != String::npos && path.Text()[last] == '.';
}

void SplitPath(const String &path, String &directory, String &name)
{
    const uint32_t slash = path.FindLastOf("/");
    if (slash == String::npos) {
        directory = String();
        name = path;
        return;
    }
    // For "/a/b.c" the slash is at 2, giving "/a/" and "b.c"; "/a/" gives an empty name.
    directory = String(path, 0, slash + 1);
    name = String(path, slash + 1, String::npos);
}

String GetDirectory(const String &path)
{
    String directory, name;
    SplitPath(path, directory, name);
    return directory;
}

String GetFileName(const String &path)
{
    String directory, name;
    SplitPath(path, directory, name);
    return name;
}

String GetBaseName(const String &path)
{
    String name = GetFileName(path);
    const uint32_t dot = name.FindLastOf(".");
    return dot == String::npos ? name : String(name, 0, dot);
}

String GetExtension(const String &path)
{
    String name = GetFileName(path);
    const uint32_t dot = name.FindLastOf(".");
    return dot == String::npos ? String() : String(name, dot + 1, String::npos);
}

String ChangeExtension(const String &path, const String &extension)
{
    // HasExtension is false for "a.b/c", so the cut cannot land on a dot inside a directory name.
    String result = HasExtension(path) ? String(path, 0, path.FindLastOf(".")) : path;
    if (extension.Length()) {
        const char *text = extension.Text();
        result.Append('.');
        result.Append(text[0] == '.' ? text + 1 : text);
    }
    return result;
}

String JoinPath(size_t count, const char *const *parts)
{
    size_t first = 0;
    uint64_t total = 0;
    // Goes backwards so that the last absolute part wins: {"/a", "/b", "c"} stops at index 1 and
    // yields "/b/c". The total leaves separators out.
    for (size_t i = count; i-- > 0;) {
        if (parts[i])
            total += std::strlen(parts[i]);
        if (parts[i] && parts[i][0] == '/') {
            first = i;
            break;
        }
    }
    String result;
    result.Reserve(uint32_t(total < String::npos ? total : String::npos), false);
    for (size_t i = first; i < count; ++i) {
        if (!parts[i] || !parts[i][0])
            continue;
        if (result.Length() && !endsWithSeparator(result))
            result.Append('/');
        result.Append(parts[i]);
    }
    return result;
}

String GetAbsolutePath(const String &path)
{
    if (IsAbsolutePath(path))
        return path;
    char cwd[kCwdSize];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    const char *parts[] = {cwd, path.Text()};
    return JoinPath(2, parts);
}

String NormalizePath(const String &path)
{
    const String absolute = GetAbsolutePath(path);
    const bool rooted = IsAbsolutePath(absolute);
    String result;
    const char *p = absolute.Text();
    while (*p) {
        while (*p == '/')
            ++p;
        const char *end = p;
        while (*end && *end != '/')
            ++end;
        const size_t length = size_t(end - p);
        if (length == 2 && p[0] == '.' && p[1] == '.') {
            // Back to the previous component, never above the root.
            const uint32_t slash = result.FindLastOf("/");
            // "/a/b/../c" shrinks "/a/b" to "/a" here and ends as "/a/c". Only text is cut, so
            // links are not resolved.
            result.SetLength(slash == String::npos ? 0 : slash);
        } else if (length && !(length == 1 && p[0] == '.')) {
            if (rooted || result.Length())
                result.Append('/');
            result.Append(p, length);
        }
        p = end;
    }
    // A path such as "/.." ends up empty, and the root must still come back as "/".
    if (rooted && !result.Length())
        result.Assign("/");
    return result;
}

String GetCurrentDirectoryPath(const String &path)
{
    const char *parts[] = {".", path.Text()};
    return JoinPath(2, parts);
}

StringArray ListFiles(const String &pattern)
{
    StringArray files;
    String directory, namePattern;
    SplitPath(pattern, directory, namePattern);
    DIR *dir = opendir(directory.Length() ? directory.Text() : ".");
    if (!dir)
        return files;
    while (const dirent *entry = readdir(dir)) {
        if (fnmatch(namePattern.Text(), entry->d_name, FNM_PERIOD) != 0)
            continue;
        const char *parts[] = {directory.Text(), entry->d_name};
        // The directory part still ends in '/', so none is added; an empty one is skipped, which
        // leaves the bare entry name.
        files.Append(JoinPath(2, parts));
    }
    closedir(dir);
    return files;
}

String FindFile(const String &pattern)
{
    StringArray files = ListFiles(pattern);
    return files.Count() ? files[0] : String();
}

String CreateTempFile()
{
    static std::atomic<long> s_fallbackCounter{0};
    String path(kTempTemplate);
    // mkstemp fills in the X's in place and creates the file, so it needs writable text; deleting
    // the file is left to the caller.
    const int fd = mkstemp(path.MutableText());
    if (fd >= 0) {
        close(fd);
        return path;
    }
    String fallback;
    // The atomic counter gives concurrent callers different numbers, starting with
    // "norvale000000.tmp".
    fallback.Format(kTempFallback, s_fallbackCounter++);
    return fallback;
}

} // namespace talrix
