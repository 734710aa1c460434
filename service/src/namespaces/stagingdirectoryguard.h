#pragma once

#include <QString>

// The staging directory is named by a setting that can be written from outside, and the agent,
// running as root, creates, fills, runs and empties files there. Only a directory of its own
// qualifies: judged by its canonical path, not a directory of the host or of the agent nor one
// holding them, owned by root and writable by nobody else.

// Empty when the existing directory path may be used; otherwise why not, for the log.
QString stagingDirectoryRefusal(const QString &path);

// The canonical form of an absolute path that may not exist yet: the links of its existing part
// resolved, the rest cleaned; empty for a relative path.
QString resolvedStagingPath(const QString &path);

// Creates the missing directory path 0700 unless it would land in a refused place; empty on
// success, otherwise why not.
QString createStagingDirectory(const QString &path);

// The directory path as the agent will use it: empty when it exists and qualifies, or was missing
// and is now created so; otherwise why not.
QString prepareStagingDirectory(const QString &path);

// Empties the directory that stagingDirectoryRefusal accepted and leaves it 0700. The walk
// follows no link: a link swapped in after the check fails the clear and deletes nothing there.
bool emptyStagingDirectory(const QString &path);

// Empties the directory as emptyStagingDirectory does, then removes it.
bool removeStagingDirectory(const QString &path);

// What became of the directory the staged files were moved out of.
struct PreviousStagingDirectory {
    enum Outcome { Kept, Deleted, Emptied, Refused, Failed } outcome = Kept;
    QString refusal; // why the guard refused it
};

// Once the store and the page name finalPath (canonical): the previous directory is removed,
// unless it is gone, is the final directory or holds it. A link stays, and so does the
// directory it leads to: only what was staged there is gone.
PreviousStagingDirectory removePreviousStagingDirectory(const QString &previous, const QString &finalPath);
