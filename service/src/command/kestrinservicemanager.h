#pragma once

#include <QSharedPointer>
#include <QString>

// The command side's handle on the agent's own service.
class CKestrinServiceManager
{
public:
    enum ServiceStatus {
        SERVICE_RUNNING = 9,
        SERVICE_STOPPED = 10,
        SERVICE_NOT_REGISTERED = 11,
        SERVICE_START_PENDING = 13,
        SERVICE_STOP_PENDING = 14
    };

    virtual int getServiceStatus() = 0;
    // 0 success, 1 failure.
    virtual int startService() = 0;
    virtual int stopService() = 0;
    virtual int installService(QString applicationPath) = 0;
    virtual int uninstallService() = 0;
    virtual ~CKestrinServiceManager() = default;
    virtual bool isSystemdDistribution() = 0;
};

using CKestrinServiceManagerSharedPtr = QSharedPointer<CKestrinServiceManager>;

// What an executor that needs the service manager throws when it is given none.
inline const char kServiceManagerMissing[] = "Uninitialized pointer of type CKestrinServiceManagerSharedPtr";
