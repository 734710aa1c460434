#pragma once

#include "commandexecutor.h"
#include "kestrinservicemanager.h"
#include "serviceclock.h"

class CJexAdapter;

// START, and the start step of a registration: asks the host to start the agent's service
// and samples once, after a fixed wait, whether it came up.
class CStartCommandExecutor : public CCommandExecutor
{
public:
    // Throws std::runtime_error when serviceManager is null.
    CStartCommandExecutor(bool autoMode, bool silent, CKestrinServiceManagerSharedPtr serviceManager,
                          CTamselMetadataInterface *metadata, CJexAdapter *adapter, bool queuedUpdateMode,
                          CCommandClock &clock = CCommandClock::system());

    // 0 running, started or start accepted; 1 otherwise.
    int execute() override;
    bool isCommandAllowed() override;

private:
    int startStoppedService();

    CKestrinServiceManagerSharedPtr m_serviceManager;
    CJexAdapter *m_jexAdapter;
    CTamselMetadataInterface *m_metadataInterface;
    bool m_ostrelAccessible;
    bool m_queuedUpdateMode;
    CCommandClock *m_clock;
};
