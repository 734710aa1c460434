#include "recoverymarker.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include "global.h"
#include "hintentjson.h"
#include "logger.h"
#include "serviceconstants.h"

namespace {
const char kStage[] = "Stage";
const char kDeploy[] = "Deploy";
const char kSelfUpdate[] = "SelfUpdate";
const char kAgentProgram[] = "tamsel";
// Field of /proc/<pid>/stat after the command name: the process's start time since boot.
const int kStartTimeField = 19;

QString operationWord(CRecoveryMarker::Operation operation)
{
    switch (operation) {
    case CRecoveryMarker::OperationStage:
        return kStage;
    case CRecoveryMarker::OperationDeploy:
        return kDeploy;
    case CRecoveryMarker::OperationSelfUpdate:
        return kSelfUpdate;
    default:
        return QString();
    }
}

QByteArray readProcFile(qint64 pid, const char *name)
{
    QFile file(QString("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

bool CRecoveryMarker::exists()
{
    return QFileInfo::exists(RECOVERY_MARKER_FILE);
}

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
                                                  : OperationUnknown;
    marker.stagingDirectory = record->getString("StagingDirectory", ok);
    marker.newerBuild = record->getBool("NewerBuild", ok);
    marker.agentPid = record->getInt("AgentPid", ok);
    marker.enginePid = record->getInt("EnginePid", ok);
    marker.engineStart = record->getString("EngineStart", ok);
    return marker.operation != OperationUnknown;
}

bool CRecoveryMarker::remove()
{
    return !exists() || CGlobal::removeFile(RECOVERY_MARKER_FILE);
}

bool CRecoveryMarker::write()
{
    agentPid = ::getpid();
    CHIntent record;
    record.setString("Operation", operationWord(operation));
    record.setString("StagingDirectory", stagingDirectory);
    record.setBool("NewerBuild", newerBuild);
    record.setInt("AgentPid", static_cast<int>(agentPid));
    record.setInt("EnginePid", static_cast<int>(enginePid));
    record.setString("EngineStart", engineStart);
    if (replaceFile(RECOVERY_MARKER_FILE, serializeHIntentToJSON(record).toUtf8()))
        return true;
    TLOG(LOG_ERROR, QString("Failed to write the recovery file %1").arg(RECOVERY_MARKER_FILE));
    return false;
}

bool CRecoveryMarker::recordEngine(qint64 pid)
{
    enginePid = pid;
    engineStart = processStartTime(pid);
    return write();
}

bool CRecoveryMarker::isOwnerRunning() const
{
    if (agentPid <= 0 || agentPid == ::getpid() || !CGlobal::isProcessAlive(static_cast<int>(agentPid)))
        return false;
    return readProcFile(agentPid, "comm").trimmed() == kAgentProgram;
}

bool CRecoveryMarker::isEngineRunning() const
{
    return enginePid > 0 && CGlobal::isProcessAlive(static_cast<int>(enginePid)) &&
           processStartTime(enginePid) == engineStart;
}

QString CRecoveryMarker::processStartTime(qint64 pid)
{
    const QByteArray stat = readProcFile(pid, "stat");
    // The command name may hold spaces; the fields that follow it are plain numbers.
    const int end = stat.lastIndexOf(')');
    if (end < 0)
        return QString();
    const QList<QByteArray> fields = stat.mid(end + 1).simplified().split(' ');
    return fields.size() > kStartTimeField ? QString::fromLatin1(fields.at(kStartTimeField)) : QString();
}
