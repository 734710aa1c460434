#pragma once

#include "commandexecutor.h"
#include "kestrinservicemanager.h"
#include "serviceclock.h"

#include <QSharedPointer>

class CJexAdapter;

// DEREGISTER, and the deregistration step of other commands: stops the agent's service when it
// runs and deregisters it; for DEREGISTER also removes the agent's provider registration on the
// controller, and for the installer's DEREGISTER the lock files beside the application directory.
class CDeregisterCommandExecutor : public CCommandExecutor
{
public:
    // Throws std::runtime_error when serviceManager is null.
    CDeregisterCommandExecutor(bool autoMode, bool silent, CKestrinServiceManagerSharedPtr serviceManager,
                               QSharedPointer<CCommandExecutor> stopExecutor, CJexAdapter *adapter,
                               CTamselMetadataInterface *metadata, bool removeProvider, bool removeLockFiles,
                               CCommandClock &clock = CCommandClock::system());

    // The failing stop's code, else the deregistration's; 0 once the provider was removed.
    int execute() override;
    bool isCommandAllowed() override { return true; }

private:
    int deregisterService();
    // Whether the stopped service has ended, waited for within a bound.
    bool hasServiceEnded();
    enum ProviderRemoval { ProviderRemoved, ProviderAbsent, ProviderLeft };
    ProviderRemoval removeProvider();
    void removeLockFiles();

    CKestrinServiceManagerSharedPtr m_serviceManager;
    // Shares the service manager; kept for the callers that chain it, the stop here is direct.
    QSharedPointer<CCommandExecutor> m_stopExecutor;
    CJexAdapter *m_jexAdapter;
    CTamselMetadataInterface *m_metadataInterface;
    bool m_removeProvider;
    bool m_removeLockFiles;
    CCommandClock *m_clock;
    // Set when the service could not be stopped or had not ended after the pause.
    bool m_serviceLeftRunning = false;
};
