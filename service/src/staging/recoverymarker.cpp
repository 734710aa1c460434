/*
 * Keeps a JSON record on disk of the engine-road command in progress, so that a later agent
 * process can tell what was interrupted and whether the engine still runs. write() stamps the
 * record with the calling process and puts it in place, read() rebuilds it, and the run recorder
 * rewrites it through recordEngine() when an engine run starts. Processes are recognized by id
 * together with start time, because the system hands ids out again. Before a record is replaced or
 * a run let through, the code checks that no other process's run is still at work.
 */
#include "recoverymarker.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <unistd.h>

#include "engineconstants.h"
#include "global.h"
#include "hintentjson.h"
#include "logger.h"
#include "serviceconstants.h"

namespace {
// These words are the file format: operationWord() writes them and read() compares against them. A
// marker holding a word that is no longer listed reads as OperationUnknown, so it counts as
// unreadable.
const char kStage[] = "Stage";
const char kDeploy[] = "Deploy";
const char kSelfUpdate[] = "SelfUpdate";
const char kEngine[] = "Engine";
// Compared with /proc/<pid>/comm, which ends in a newline; isOwnerRunning() trims it first.
const char kAgentProgram[] = "tamsel";
const QString kSetAsideSuffix = QStringLiteral(".unreadable");
// How long an engine is given to end after SIGTERM, and then after SIGKILL; and the pause between looks.
const int kTermGraceMs = 30000;
const int kKillGraceMs = 5000;
const int kEndPollMs = 200;

QString operationWord(CRecoveryMarker::Operation operation)
{
    switch (operation) {
    case CRecoveryMarker::OperationStage:
        return kStage;
    case CRecoveryMarker::OperationDeploy:
        return kDeploy;
    case CRecoveryMarker::OperationSelfUpdate:
        return kSelfUpdate;
    case CRecoveryMarker::OperationEngine:
        return kEngine;
    // An unknown operation is written as an empty word, and read() then returns false for that
    // file.
    default:
        return QString();
    }
}

// Empty when the process has ended or the file can't be opened, so a comparison with a program
// name simply fails.
QByteArray readProcFile(qint64 pid, const char *name)
{
    QFile file(QString("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The recorded process, told apart from a later one given the same id by its start time; a record
// without a start time (the agent's earlier builds) goes by the id alone.
bool isRecordedProcessAlive(qint64 pid, const QString &start)
{
    // An empty start matches a process by id alone, while text that is not a number clears ok and
    // the process counts as gone. The id must be positive, so the 0 of a field never set matches
    // nothing.
    bool ok = start.isEmpty();
    const qint64 startTime = ok ? CGlobal::kAnyStartTime : start.toLongLong(&ok);
    return pid > 0 && ok && CGlobal::isProcessAlive(static_cast<int>(pid), startTime);
}

// Waits up to the bound for the check to turn false; true when it has.
template <typename Check> bool endsWithin(int boundMs, Check running)
{
    // The time is counted in sleeps, not by a clock. With a bound of 30000 and a pause of 200
    // there are at most 150 sleeps, and the check runs once more after the last of them before
    // false is returned.
    for (int waited = 0; running(); waited += kEndPollMs) {
        if (waited >= boundMs)
            return false;
        CGlobal::sleepMilliseconds(kEndPollMs);
    }
    return true;
}

// Records the runs of this process; the marker it wrote for a run of its own goes with the run.
class CMarkerRunRecorder : public CUlvaanDramloAdapter::RunRecorder
{
public:
    bool started(qint64 pid, const QString &run) override
    {
        CRecoveryMarker marker;
        const bool present = CRecoveryMarker::exists();
        if (present && !CRecoveryMarker::read(marker)) {
            TLOG(LOG_ERROR, QString("The recovery file %1 does not read; Dramlo is not started").arg(RECOVERY_MARKER_FILE));
            return false;
        }
        // Asked before recording, so that the other run's process id is not overwritten in the
        // marker.
        if (present && marker.isAnotherRunAtWork()) {
            TLOG(LOG_ERROR, QString("Dramlo process %1 of another run is still recorded at work; Dramlo is not started")
                                .arg(marker.isEngineRunning() ? marker.enginePid : marker.agentPid));
            return false;
        }
        // A marker already present keeps its operation, directory and package, and only the engine
        // fields change. A new one needs an operation here, or the file written would not read
        // back.
        if (!present)
            marker.operation = CRecoveryMarker::OperationEngine;
        if (!marker.recordEngine(pid, run))
            return false;
        // A marker that was there before belongs to the stage or deploy around this run, so
        // ended() must leave it in place.
        m_ownMarker = !present;
        return true;
    }

    void ended() override
    {
        if (m_ownMarker)
            CRecoveryMarker::remove();
        m_ownMarker = false;
    }

private:
    bool m_ownMarker = false;
};
} // namespace

bool CRecoveryMarker::exists()
{
    return QFileInfo::exists(RECOVERY_MARKER_FILE);
}

// Only the operation decides the result. The ok flag of the getters is not looked at, so a field
// absent from the file does not make the marker unreadable.
bool CRecoveryMarker::read(CRecoveryMarker &marker)
{
    QString text;
    if (!CGlobal::readFile(text, RECOVERY_MARKER_FILE))
        return false;
    const HSharedPtr record = getHIntentFromJSON(text);
    if (!record)
        return false;
    bool ok = false;
    const QString operation = record->getString("Operation", ok);
    marker.operation = operation == kStage        ? OperationStage
                       : operation == kDeploy     ? OperationDeploy
                       : operation == kSelfUpdate ? OperationSelfUpdate
                       : operation == kEngine     ? OperationEngine
                                                  : OperationUnknown;
    marker.stagingDirectory = record->getString("StagingDirectory", ok);
    marker.newerBuild = record->getBool("NewerBuild", ok);
    marker.agentPid = record->getInt("AgentPid", ok);
    marker.agentStart = record->getString("AgentStart", ok);
    marker.package = record->getString("Package", ok);
    marker.clearingBeforeStaging = record->getBool("ClearingBeforeStaging", ok);
    marker.enginePid = record->getInt("EnginePid", ok);
    marker.engineStart = record->getString("EngineStart", ok);
    // The agent's earlier builds recorded the deploy's install only.
    const bool installOnly = marker.operation == OperationDeploy && marker.enginePid > 0;
    // For example, a "Deploy" record with EnginePid 4321 and neither member gets the deploy run
    // and installStarted true; a "Stage" record without them gets an empty run and false.
    marker.engineRun = record->hasMember("EngineRun") ? record->getString("EngineRun", ok)
                       : installOnly                  ? ENGINE_OPERATION_DEPLOY
                                                      : QString();
    marker.installStarted =
        record->hasMember("InstallStarted") ? record->getBool("InstallStarted", ok) : installOnly;
    return marker.operation != OperationUnknown;
}

bool CRecoveryMarker::isUnreadable()
{
    CRecoveryMarker marker;
    return exists() && !read(marker);
}

bool CRecoveryMarker::moveAside()
{
    const QString aside = RECOVERY_MARKER_FILE + kSetAsideSuffix;
    TLOG(LOG_WARN, QString("The recovery file %1 does not read; it is kept as %2").arg(RECOVERY_MARKER_FILE, aside));
    // QFile::rename() does not overwrite, so an earlier set-aside file has to go first. If the
    // rename still fails the marker is deleted, since one left in place would make the run
    // recorder refuse each engine start.
    QFile::remove(aside);
    return QFile::rename(RECOVERY_MARKER_FILE, aside) || remove();
}

// An absent marker counts as removed, so a repeated call succeeds.
bool CRecoveryMarker::remove()
{
    return !exists() || CGlobal::removeFile(RECOVERY_MARKER_FILE);
}

bool CRecoveryMarker::write()
{
    // Whoever writes becomes the owner, also when the other fields were read from a marker that an
    // ended agent left behind.
    agentPid = ::getpid();
    agentStart = processStartTime(agentPid);
    CHIntent record;
    record.setString("Operation", operationWord(operation));
    record.setString("StagingDirectory", stagingDirectory);
    record.setBool("NewerBuild", newerBuild);
    record.setInt("AgentPid", static_cast<int>(agentPid));
    record.setString("AgentStart", agentStart);
    record.setInt("EnginePid", static_cast<int>(enginePid));
    record.setString("EngineStart", engineStart);
    record.setString("EngineRun", engineRun);
    record.setBool("InstallStarted", installStarted);
    record.setString("Package", package);
    record.setBool("ClearingBeforeStaging", clearingBeforeStaging);
    // Two commands on the engine road at once: the one whose file is in place keeps it, even when
    // the other wrote its file beside it before, so that what runs stays recorded.
    CRecoveryMarker present;
    const bool existed = exists();
    bool othersAtWork = existed && read(present) && present.isAnotherRunAtWork();
    // When no file was seen, the placement must fail if one has appeared since, or two processes
    // starting together could overwrite each other's record.
    const FilePlacement placement = existed ? FilePlacement::Replace : FilePlacement::OnlyIfAbsent;
    if (!othersAtWork && replaceFile(RECOVERY_MARKER_FILE, serializeHIntentToJSON(record).toUtf8(), placement))
        return true;
    // A link refused: another run's file came into place meanwhile.
    othersAtWork = othersAtWork || (!existed && read(present) && present.isAnotherRunAtWork());
    if (othersAtWork)
        TLOG(LOG_ERROR, QString("The recovery file %1 records process %2 of another run still at work; it is kept")
                            .arg(RECOVERY_MARKER_FILE)
                            .arg(present.isEngineRunning() ? present.enginePid : present.agentPid));
    else
        TLOG(LOG_ERROR, QString("Failed to write the recovery file %1").arg(RECOVERY_MARKER_FILE));
    return false;
}

bool CRecoveryMarker::isAnotherRunAtWork() const
{
    // The own process is ruled out first: an engine this agent started is no reason to refuse its
    // own next write.
    return agentPid != ::getpid() && (isOwnerRunning() || isEngineRunning());
}

bool CRecoveryMarker::recordEngine(qint64 pid, const QString &run)
{
    enginePid = pid;
    engineStart = processStartTime(pid);
    engineRun = run;
    // Once set this stays set, while engineRun follows the latest run. After a deploy's install
    // and then a version check, isInstallRecorded() is false but installStarted is still true.
    installStarted = installStarted || (operation == OperationDeploy && run == ENGINE_OPERATION_DEPLOY);
    return write();
}

bool CRecoveryMarker::isOwnerRunning() const
{
    // The agent's earlier builds recorded no start time; their marker is told by the program alone.
    return agentPid != ::getpid() && isRecordedProcessAlive(agentPid, agentStart) &&
           readProcFile(agentPid, "comm").trimmed() == kAgentProgram;
}

bool CRecoveryMarker::isEngineRunning() const
{
    // Unlike the agent's record, an engine without a start time is not matched by id alone,
    // because endEngine() sends signals on this answer and could hit an unrelated process.
    return !engineStart.isEmpty() && isRecordedProcessAlive(enginePid, engineStart);
}

bool CRecoveryMarker::isInstallRecorded() const
{
    return (operation == OperationDeploy && engineRun == ENGINE_OPERATION_DEPLOY) ||
           (operation == OperationSelfUpdate && engineRun == kPackageInstallRun);
}

// Call only after isEngineRunning() returned true: with an id of 0, kill() would address the
// caller's own process group. The single process is tried when the group can't be signalled;
// endEngine() learns the outcome by polling.
void CRecoveryMarker::signalEngine(int signal) const
{
    // The agent starts the engine leading a process group of its own: what it started ends with it.
    if (::kill(-static_cast<pid_t>(enginePid), signal) != 0)
        ::kill(static_cast<pid_t>(enginePid), signal);
}

// Blocks the caller for up to about 35 seconds, 30 after SIGTERM and 5 after SIGKILL.
bool CRecoveryMarker::endEngine() const
{
    if (!isEngineRunning())
        return true;
    TLOG(LOG_WARN, QString("Dramlo process %1 (%2) outlived the agent that started it; ending it")
                       .arg(enginePid)
                       .arg(CGlobal::escapeForLog(engineRun)));
    const auto running = [this] { return isEngineRunning(); };
    signalEngine(SIGTERM);
    if (endsWithin(kTermGraceMs, running))
        return true;
    signalEngine(SIGKILL);
    if (endsWithin(kKillGraceMs, running))
        return true;
    TLOG(LOG_ERROR, QString("Dramlo process %1 could not be ended").arg(enginePid));
    return false;
}

// Empty when the start time can't be had, for instance because the process has already ended.
QString CRecoveryMarker::processStartTime(qint64 pid)
{
    const qint64 startTime = CGlobal::processStartTime(static_cast<int>(pid));
    return startTime < 0 ? QString() : QString::number(startTime);
}

// One recorder serves the whole process, so the flag set in started() is still there for ended().
// Callers must not delete it.
CUlvaanDramloAdapter::RunRecorder *CRecoveryMarker::runRecorder()
{
    static CMarkerRunRecorder recorder;
    return &recorder;
}
