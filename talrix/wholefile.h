#pragma once

#include "talrixbuffer.h"
#include "talrixstring.h"

namespace talrix {

// Reads a whole file into the buffer, followed by two zero bytes that the
// length does not count; false (buffer empty) when unreadable or above 64 MiB.
bool ReadWholeFile(Buffer &file, const char *path);

// Writes the bytes to a new file of mode 0600 beside the path and renames it over the path,
// so the path holds either its old content or all of the new; false when any step fails.
bool ReplaceFileWith(const char *path, const void *bytes, size_t length);

// "key <sep> value" with white space trimmed around both; false for an empty
// line or one without the separator. Both parts are views into the line.
bool SplitKeyValue(char *line, String &key, String &value, char separator);

} // namespace talrix
