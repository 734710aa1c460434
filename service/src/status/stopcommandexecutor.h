#pragma once

#include "commandexecutor.h"
#include "kestrinservicemanager.h"
#include "serviceclock.h"

class CJexAdapter;

// STOP, and the stop step of other commands: asks the host to stop the agent's service, waits
// until it has stopped and records the stop in ServiceState.
class CStopCommandExecutor : public CCommandExecutor
{
public:
    // Throws std::runtime_error when serviceManager is null.
    CStopCommandExecutor(bool autoMode, bool silent, CKestrinServiceManagerSharedPtr serviceManager,
                         CJexAdapter *adapter, CTamselMetadataInterface *metadata,
                         CCommandClock &clock = CCommandClock::system());

    // 0 stopped, not running or still stopping after the time limit; 15 refused; 1 otherwise.
    int execute() override;
    // Also shows the scheduled-deploy warning and the acceptance of the stop.
    bool isCommandAllowed() override;

private:
    // True when the service has stopped or is still stopping after the time limit.
    bool stopRunningService();
    int finish(const QString &mode);

    CKestrinServiceManagerSharedPtr m_serviceManager;
    CJexAdapter *m_jexAdapter;
    CTamselMetadataInterface *m_metadataInterface;
    bool m_ostrelAccessible;
    CCommandClock *m_clock;
};
