#pragma once

#include <QString>

// The named values clearing the staging directory reads, and the one it moves.
class CStagingDirectorySettings
{
public:
    virtual ~CStagingDirectorySettings() = default;
    virtual QString requestStatus() = 0;
    virtual QString stagingDirectory() = 0;
    virtual bool setStagingDirectory(const QString &path) = 0;
};
