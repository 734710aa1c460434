#pragma once

#include "hintent.h"

namespace Json {
class Value;
}

// The one JSON writer: compact, bookkeeping members left out, member order of the table.
QString getJSONFromHIntent(const HSharedPtr &object);
QString serializeHIntentToJSON(const CHIntent &object);
QString escapeJSONString(const QString &text);

// Readers: null for text that is not a JSON object with members, or that holds a
// value that cannot be converted (then an ERROR record). They never throw.
HSharedPtr getHIntentFromJSON(const QString &text);
HSharedPtr getHIntentFromJSONValue(const Json::Value &value);
HSharedPtr convertJSONValueToHIntent(const Json::Value &value, const QString &className);

// Whole-object files "/opt/tamsel/vital/<name>.json", replaced atomically. A file that
// cannot be read as an object is logged, moved aside to "<name>.json.bad" and gives
// ok false; replacing it with defaults is the caller's decision.
void writeHIntentToMetadataFile(const HSharedPtr &object, const QString &name, bool *ok);
HSharedPtr getHIntentFromMetadataFile(const QString &name, bool *ok);
bool deleteHIntentMetadataFile(const QString &name);
QString metadataFilePath(const QString &name);
// Readers see the old or the new content, never a part: a private (0600) temporary file beside
// the target, flushed to disk, then put in its place: over what stands there, or only where
// nothing does (false when something does).
enum class FilePlacement { Replace, OnlyIfAbsent };
bool replaceFile(const QString &path, const QByteArray &content, FilePlacement placement = FilePlacement::Replace);
// Removes the temporary files of writes that never finished (the writer was killed), each under
// its file's lock.
void removeLeftoverMetadataFiles();
// Creates "/opt/tamsel/vital" with mode 0700 when it is missing, and brings an existing one to 0700.
bool createMetadataDirectory();
