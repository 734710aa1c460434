#include "kestrinlinuxservicemanager.h"

#include "global.h"
#include "logger.h"

#include <QCoreApplication>
#include <QFile>

namespace {
const QString kSystemdScriptDirectory = QStringLiteral("/usr/lib/systemd/scripts/");
const QString kAgentBinDirectory = QStringLiteral("/opt/tamsel/bin/");
const QString kDaemonScript = QStringLiteral("tamseld.sh");
const QString kDaemonControl = QStringLiteral("esxcli");
const QString kServiceName = QStringLiteral("tamsel");

int integerPart(const QString &version)
{
    return version.section('.', 0, 0).toInt();
}
} // namespace

CKestrinLinuxServiceManager::CKestrinLinuxServiceManager(ServiceStateReader readServiceState,
                                                         CGlobal::ProcessJudge isAgent)
    : m_readServiceState(std::move(readServiceState)), m_isAgent(std::move(isAgent)), m_startRequested(false),
      m_stopRequested(false)
{
}

bool CKestrinLinuxServiceManager::isServiceAlive() const
{
    return CGlobal::readLinuxServicePid(m_isAgent) > 0;
}

bool CKestrinLinuxServiceManager::isStoppedServiceAlive() const
{
    return m_stoppedPid > 0 && CGlobal::processStartTime(m_stoppedPid) == m_stoppedStartTime;
}

int CKestrinLinuxServiceManager::getServiceStatus()
{
    // Only for its side effect: the namespace is loaded, and an unreadable one is reported.
    m_readServiceState();
    const QString script =
        QString("%1%2").arg(isSystemdDistribution() ? kSystemdScriptDirectory : kAgentBinDirectory, kDaemonScript);
    if (!QFile::exists(script))
        return SERVICE_NOT_REGISTERED;
    if (isServiceAlive()) {
        if (!m_stopRequested)
            return SERVICE_RUNNING;
        TLOG(LOG_INFO, "Tamsel Stop service request pending");
        return SERVICE_STOP_PENDING;
    }
    // A stop stays pending while the service, its pid file let go, is still on its way out.
    if (m_stopRequested && isStoppedServiceAlive()) {
        TLOG(LOG_INFO, "Tamsel Stop service request pending");
        return SERVICE_STOP_PENDING;
    }
    // A start stays pending only while the service it launched is still on its way to the pid file.
    if (!m_startRequested || !isLaunchedAgentAlive())
        return SERVICE_STOPPED;
    TLOG(LOG_INFO, "Tamsel Start service request pending");
    return SERVICE_START_PENDING;
}

bool CKestrinLinuxServiceManager::isLaunchedAgentAlive() const
{
    // The agent is known by its executable and start time: a process that was not there before the
    // start, other than this one.
    const CGlobal::ProcessStartTimes agents = CGlobal::judgedProcesses(m_isAgent);
    const int own = int(QCoreApplication::applicationPid());
    for (auto agent = agents.cbegin(); agent != agents.cend(); ++agent) {
        if (agent.key() != own && m_agentsBeforeStart.value(agent.key(), -1) != agent.value())
            return true;
    }
    return false;
}

bool CKestrinLinuxServiceManager::launchDaemonControl(const QString &action)
{
    qint64 pid = 0;
    return CGlobal::startDetachedProcess(kAgentBinDirectory, kDaemonControl,
                                         {"daemon", "control", action, "-s", kServiceName}, pid);
}

int CKestrinLinuxServiceManager::startService()
{
    m_agentsBeforeStart = CGlobal::judgedProcesses(m_isAgent);
    if (!launchDaemonControl(QStringLiteral("start"))) {
        TLOG(LOG_INFO, "Starting Tamsel service failed");
        return 1;
    }
    m_startRequested = true;
    TLOG(LOG_INFO, "Starting Tamsel service Succeeded");
    return 0;
}

int CKestrinLinuxServiceManager::stopService()
{
    // The host's daemon control signals whatever the pid file names: only the agent's service may be.
    const int pid = CGlobal::readLinuxServicePid(m_isAgent);
    if (pid <= 0) {
        TLOG(LOG_INFO, "No Tamsel service is running; nothing to stop");
        return 0;
    }
    m_stoppedPid = pid;
    m_stoppedStartTime = CGlobal::processStartTime(pid);
    if (!launchDaemonControl(QStringLiteral("stop"))) {
        TLOG(LOG_INFO, "Stopping Tamsel service failed \n");
        return 1;
    }
    m_stopRequested = true;
    return 0;
}

int CKestrinLinuxServiceManager::installService(QString)
{
    return 0;
}

int CKestrinLinuxServiceManager::uninstallService()
{
    return 0;
}

bool CKestrinLinuxServiceManager::isSystemdDistribution()
{
    QString name;
    QString version;
    if (!CGlobal::isVmwareEsxi(name, version))
        return false;
    return (name == QLatin1String("Red Hat Linux") && integerPart(version) > 6) ||
           (name == QLatin1String("SUSE Linux") && integerPart(version) > 14);
}
