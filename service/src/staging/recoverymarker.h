#pragma once

#include <QString>

#include "ulvaandramloadapter.h"

// What the next start needs to settle an engine-road command the agent did not live to finish:
// written before the request's "Staging" or "Installing" is published, removed once the command
// has recorded its outcome.
class CRecoveryMarker
{
public:
    // OperationEngine: an engine run outside a request's stage or deploy (a verify, a log
    // collection), recorded so that the next start ends it should it outlive its agent.
    enum Operation { OperationUnknown, OperationStage, OperationDeploy, OperationSelfUpdate, OperationEngine };
    // The run a self-update records for the package tool that installs the agent's package.
    static constexpr char kPackageInstallRun[] = "package install";

    Operation operation = OperationUnknown;
    QString stagingDirectory;
    bool newerBuild = false;
    // The agent process that wrote the marker, told apart from a later process given the same id
    // by its start time.
    qint64 agentPid = 0;
    QString agentStart;
    // The engine once it has started, told apart from a later process given the same id by its
    // start time.
    qint64 enginePid = 0;
    QString engineStart;
    // The run of that engine (an engine operation, or the version check or log collection), and
    // whether the deploy's install was among the runs recorded.
    QString engineRun;
    bool installStarted = false;
    // The agent package a self-update installs, as "name-version-release" when it was checked.
    QString package;
    // A stage whose preparation clears the staged request before its "Staging" is published: until
    // then the request no longer holds what it reads as staged.
    bool clearingBeforeStaging = false;

    static bool exists();
    // False when there is no marker, or one that does not tell what was interrupted (as the
    // agent's earlier versions wrote it).
    static bool read(CRecoveryMarker &marker);
    // A marker that exists and does not read: nothing in it can be trusted.
    static bool isUnreadable();
    static bool remove();
    // The unreadable marker kept beside its place for a look later, with a WARN.
    static bool moveAside();

    // Written for this process; false (with an ERROR record) when the file could not be written or
    // records another run still at work, which it never replaces.
    bool write();
    bool recordEngine(qint64 pid, const QString &run);
    bool isOwnerRunning() const;
    // Another process's run that has not ended: its agent or its engine still runs.
    bool isAnotherRunAtWork() const;
    // The recorded process, with the start time recorded for it, has not ended.
    bool isEngineRunning() const;
    // The deploy's install engine, or the self-update's package tool, is what was recorded last:
    // the next start waits for it.
    bool isInstallRecorded() const;
    // Ends the recorded engine and what it started (SIGTERM, then SIGKILL after a bound); true
    // when it is gone, or was no longer running.
    bool endEngine() const;

    // Records every engine run of this process in the marker (one of its own when there is none),
    // and refuses a run while another process's recorded engine lives.
    static CUlvaanDramloAdapter::RunRecorder *runRecorder();

    static QString processStartTime(qint64 pid);

private:
    void signalEngine(int signal) const;
};
