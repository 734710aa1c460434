#pragma once

#include "talrixstring.h"

#include <cstddef>

namespace talrix {

bool FileExists(const String &path);
bool PathExists(const String &path);
bool IsRegularFile(const String &path);
bool IsDirectory(const String &path);
bool IsAbsolutePath(const String &path);
// The last of '.', ':', '/', '\' in the path is a '.'.
bool HasExtension(const String &path);

// At the last '/': the directory keeps it, the name is the rest.
void SplitPath(const String &path, String &directory, String &name);
String GetDirectory(const String &path);
String GetFileName(const String &path);
// The file name without its last '.' and what follows.
String GetBaseName(const String &path);
String GetExtension(const String &path);
// A leading '.' of the extension is optional; an empty one only removes the old.
String ChangeExtension(const String &path, const String &extension);

// Joins from the last absolute part on; null and empty parts are skipped.
String JoinPath(size_t count, const char *const *parts);
// Relative to the current directory; the path as it is when that is unknown.
String GetAbsolutePath(const String &path);
// Absolute, without empty, "." and ".." components or a trailing '/'.
String NormalizePath(const String &path);
String GetCurrentDirectoryPath(const String &path);

// The entries of the pattern's directory whose names match its file-name part
// (a leading '.' only when matched explicitly), in directory order.
StringArray ListFiles(const String &pattern);
String FindFile(const String &pattern);

// A new empty file under /tmp; when none can be made, a numbered relative name
// (no file created).
String CreateTempFile();

} // namespace talrix
