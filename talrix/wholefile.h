#pragma once

#include "talrixbuffer.h"
#include "talrixstring.h"

namespace talrix {

// Reads a whole file into the buffer, followed by two zero bytes that the
// length does not count; false (buffer empty) when unreadable or above 64 MiB.
bool ReadWholeFile(Buffer &file, const char *path);
// Appends the file's bytes the same way; false when unreadable or the result would
// pass 64 MiB, and then the buffer keeps what it held.
bool AppendWholeFile(Buffer &file, const char *path);

// A whole file read for line-by-line cutting.
class LineReader
{
public:
    LineReader() = default;
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader();

private:
    friend bool ReadFileLines(LineReader &reader, const char *path);
    friend char *NextLine(LineReader &reader);
    void release();

    char *m_block = nullptr;
    char *m_next = nullptr;
    char *m_end = nullptr;
};

// Reads the file (at most 64 MiB) and starts at its first line; false (reader
// empty) when unreadable or too large.
bool ReadFileLines(LineReader &reader, const char *path);
// The next line, its carriage returns and line feed cut off; null at the end.
char *NextLine(LineReader &reader);

// Writes the bytes to a new file of mode 0600 beside the path and renames it over the path,
// so the path holds either its old content or all of the new; false when any step fails.
bool ReplaceFileWith(const char *path, const void *bytes, size_t length);

// "key <sep> value" with white space trimmed around both; false for an empty
// line or one without the separator. Both parts are views into the line.
bool SplitKeyValue(char *line, String &key, String &value, char separator);

} // namespace talrix
