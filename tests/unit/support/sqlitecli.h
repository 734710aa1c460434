#pragma once

#include <QString>

// Runs SQL through the sqlite3 command-line program, the way an outside tool sees the
// database; returns what it printed, trimmed.
QString sqliteCli(const QString &databasePath, const QString &sql);
