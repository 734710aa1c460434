/*
 * Reads files whole, cuts them into lines and key/value pairs, and replaces files in one step.
 * AppendWholeFile fills a Buffer chunk by chunk and ReadWholeFile is the same on an emptied one.
 * ReadFileLines instead loads a block owned by the LineReader, which NextLine then cuts in place;
 * SplitKeyValue can cut such a line further, again without copying. Lines and views therefore last
 * only as long as the block under them.
 */
#include "wholefile.h"

#include "memory.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talrix {

namespace {

const uint64_t kMaxFileSize = 67108864;

char *skipBlanks(char *p)
{
    // The cast matters: isspace is undefined for negative values, which a signed char gives for
    // bytes above 127.
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The end is exclusive and gets the closing zero, so it must be writable; an all-blank range
// becomes an empty string.
void cutTrailingBlanks(char *begin, char *end)
{
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1])))
        --end;
    *end = '\0';
}

} // namespace

bool AppendWholeFile(Buffer &file, const char *path)
{
    const uint64_t kept = file.Length();
    FILE *in = path ? std::fopen(path, "rb") : nullptr;
    if (!in)
        return false;
    uint8_t chunk[65536];
    bool ok = true;
    size_t n;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        // The limit covers what the buffer already held: 60 MiB kept plus a 5 MiB file fails, and
        // the buffer is cut back to the 60 MiB.
        ok = file.Length() + n <= kMaxFileSize;
        if (ok)
            file.Append(chunk, n);
    }
    ok = ok && !std::ferror(in);
    std::fclose(in);
    if (!ok) {
        file.Resize(kept, false);
        return false;
    }
    uint64_t length = file.Length();
    // The zeros are appended and then taken out of the length again, so they lie just behind the
    // content.
    file.Append("\0\0", 2);
    file.Resize(length, false);
    return true;
}

bool ReadWholeFile(Buffer &file, const char *path)
{
    file.Resize(0, false);
    return AppendWholeFile(file, path);
}

LineReader::~LineReader()
{
    release();
}

void LineReader::release()
{
    FreeMem(m_block);
    m_block = m_next = m_end = nullptr;
}

bool ReadFileLines(LineReader &reader, const char *path)
{
    reader.release();
    FILE *in = path ? std::fopen(path, "rb") : nullptr;
    if (!in)
        return false;
    struct stat st;
    bool ok = fstat(fileno(in), &st) == 0 && uint64_t(st.st_size) <= kMaxFileSize;
    if (ok) {
        const size_t size = size_t(st.st_size);
        // The extra byte holds a zero that ends a last line without a line feed.
        reader.m_block = static_cast<char *>(AllocMem(size + 1));
        // A file that changed size since fstat is read as far as it goes.
        const size_t got = std::fread(reader.m_block, 1, size, in);
        ok = !std::ferror(in);
        reader.m_block[got] = '\0';
        reader.m_next = reader.m_block;
        reader.m_end = reader.m_block + got;
    }
    std::fclose(in);
    if (!ok)
        reader.release();
    return ok;
}

// Cuts in place: "ab\r\ncd" gives "ab", then "cd", then null. A blank line gives an empty string,
// so only null means the end.
char *NextLine(LineReader &reader)
{
    if (reader.m_next >= reader.m_end)
        return nullptr;
    char *line = reader.m_next;
    char *p = line;
    while (p < reader.m_end) {
        const char c = *p;
        if (c == '\r' || c == '\n')
            *p = '\0';
        ++p;
        if (c == '\n')
            break;
    }
    reader.m_next = p;
    return line;
}

bool ReplaceFileWith(const char *path, const void *bytes, size_t length)
{
    if (!path || !*path || (!bytes && length))
        return false;
    // The temporary file lies in the target's directory because rename can't cross file systems.
    String temporary(path);
    temporary.Append(".XXXXXX");
    // mkstemp creates the file with mode 0600 and never follows a link.
    int fd = mkostemp(const_cast<char *>(temporary.Text()), O_CLOEXEC);
    if (fd < 0)
        return false;
    const char *p = static_cast<const char *>(bytes);
    bool ok = true;
    for (size_t left = length; ok && left;) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= size_t(n);
        }
    }
    // Syncing before the rename puts the content on disk before the path leads to it. The call
    // stands left of ok so that it, like close, runs even after a failed write.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.Text(), path) == 0;
    if (!ok)
        unlink(temporary.Text());
    return ok;
}

bool SplitKeyValue(char *line, String &key, String &value, char separator)
{
    char *start = skipBlanks(line);
    // The first separator counts: "a = b=c" gives key "a" and value "b=c".
    char *cut = *start ? std::strchr(start, separator) : nullptr;
    if (!cut)
        return false;
    *cut = '\0';
    cutTrailingBlanks(start, cut);
    char *valueStart = skipBlanks(cut + 1);
    cutTrailingBlanks(valueStart, valueStart + std::strlen(valueStart));
    key = String::View(start);
    value = String::View(valueStart);
    return true;
}

} // namespace talrix
