#pragma once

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

    explicit CKestrinLinuxServiceManager(ServiceStateReader readServiceState);

    int getServiceStatus() override;
    int startService() override;
    int stopService() override;
    int installService(QString applicationPath) override;
    int uninstallService() override;
    bool isSystemdDistribution() override;

private:
    // True when the daemon control command could be launched; its outcome is not waited for.
    static bool launchDaemonControl(const QString &action);

    ServiceStateReader m_readServiceState;
    bool m_startRequested;
    bool m_stopRequested;
};
