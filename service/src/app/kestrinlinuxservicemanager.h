#pragma once

#include "global.h"
#include "kestrinservicemanager.h"

#include <functional>

// Tells the service's state from the daemon script, the pid file the service writes and the
// starts and stops this object issued; starts and stops through the host's daemon control.
class CKestrinLinuxServiceManager : public CKestrinServiceManager
{
public:
    // Reads ServiceState of the agent namespace, loading the namespace when it has not been read;
    // throws std::runtime_error when it cannot.
    using ServiceStateReader = std::function<QString()>;

    // isAgent tells whether the process a pid file names is the agent's service.
    explicit CKestrinLinuxServiceManager(ServiceStateReader readServiceState,
                                         CGlobal::ProcessJudge isAgent = CGlobal::isInstalledAgentProcess);

    int getServiceStatus() override;
    int startService() override;
    int stopService() override;
    int installService(QString applicationPath) override;
    int uninstallService() override;
    bool isSystemdDistribution() override;

private:
    // True when the daemon control command could be launched; its outcome is not waited for.
    static bool launchDaemonControl(const QString &action);
    bool isServiceAlive() const;
    // The service this manager asked to stop, while that very process is still there.
    bool isStoppedServiceAlive() const;
    // An agent process started since this manager asked for a start.
    bool isLaunchedAgentAlive() const;

    ServiceStateReader m_readServiceState;
    CGlobal::ProcessJudge m_isAgent;
    CGlobal::ProcessStartTimes m_agentsBeforeStart;
    bool m_startRequested;
    bool m_stopRequested;
    int m_stoppedPid = 0;
    qint64 m_stoppedStartTime = -1;
};
