#pragma once

#include <QString>

// The staging directory is named by a setting that can be written from outside, and the agent,
// running as root, creates, fills, runs and empties files there. Only a directory of its own
// qualifies: named by its canonical path (no link on the way), not a directory of the host or
// of the agent, owned by root and writable by nobody else.

// Empty when the existing directory path may be used; otherwise why not, for the log.
QString stagingDirectoryRefusal(const QString &path);

// Creates the missing directory path 0700 unless it would land in a refused place or under a
// link; empty on success, otherwise why not.
QString createStagingDirectory(const QString &path);
