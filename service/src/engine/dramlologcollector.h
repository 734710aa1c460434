#pragma once

#include "enginelogcollector.h"

// The engine driver's log collector for the BLOB upload: the agent's own gatherlogs.sh with the
// agent's logs.
class CDramloLogCollector : public CEngineLogCollector
{
public:
    bool isNewerBuild(const QString &engineDirectory) override;
    bool collect(const QString &prefix, const QString &engineDirectory, bool newerBuild,
                 QString &archivePath) override;

    // The entry's upload at exit: a controller adapter and namespace interface of its own
    // collect the logs of the staging path and write them to the BLOB store.
    static void uploadOfflineLogs(const QString &applicationDir, bool redfish, bool miniIso,
                                  const QString &stagingPath);
};
