#pragma once

#include <QString>

// What the next start needs to settle an engine-road command the agent did not live to finish:
// written before the request's "Staging" or "Installing" is published, removed once the command
// has recorded its outcome.
class CRecoveryMarker
{
public:
    enum Operation { OperationUnknown, OperationStage, OperationDeploy, OperationSelfUpdate };

    Operation operation = OperationUnknown;
    QString stagingDirectory;
    bool newerBuild = false;
    // The agent process that wrote the marker.
    qint64 agentPid = 0;
    // The engine once it has started, told apart from a later process given the same id by its
    // start time.
    qint64 enginePid = 0;
    QString engineStart;

    static bool exists();
    // False when there is no marker, or one that does not tell what was interrupted (as the
    // agent's earlier versions wrote it).
    static bool read(CRecoveryMarker &marker);
    static bool remove();

    // Written for this process; false (with an ERROR record) when the file could not be written.
    bool write();
    bool recordEngine(qint64 pid);
    bool isOwnerRunning() const;
    bool isEngineRunning() const;

    static QString processStartTime(qint64 pid);
};
