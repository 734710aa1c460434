#pragma once

#include <QString>

// The update engine's log collector as the log upload sees it; the engine driver provides it.
class CEngineLogCollector
{
public:
    virtual ~CEngineLogCollector() = default;
    // True when the engine in the directory is the newer build.
    virtual bool isNewerBuild(const QString &engineDirectory) = 0;
    // Runs the agent's collector; true and the archive's path when it made one.
    virtual bool collect(const QString &prefix, const QString &engineDirectory, bool newerBuild,
                         QString &archivePath) = 0;
};
