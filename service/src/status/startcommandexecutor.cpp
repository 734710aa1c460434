/*
 * Starts the agent's service for the start command and turns the outcome into an exit code.
 * execute first records in m_ostrelAccessible whether the controller passed its version check,
 * because the deploy-state check and the mode check both rest on that flag and let the command
 * through without it. The service status then picks the path, and only a stopped service reaches
 * startStoppedService, which sends the request, waits and derives message, audit event and result
 * from the new status.
 */
#include "startcommandexecutor.h"

#include "jexadapter.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "requeststates.h"
#include "tamselmetadatainterface.h"
#include "wordcompare.h"

#include <stdexcept>

namespace {
const int kStartWaitMs = 20000;
const QString kStartFailed = QStringLiteral("Failed to start Tamsel Service");
const QString kStartFailedAudit = QStringLiteral("Tamsel failed to start its service");
} // namespace

CStartCommandExecutor::CStartCommandExecutor(bool autoMode, bool silent,
                                             CKestrinServiceManagerSharedPtr serviceManager,
                                             CTamselMetadataInterface *metadata, CJexAdapter *adapter,
                                             bool queuedUpdateMode, CCommandClock &clock)
    : CCommandExecutor(autoMode, silent, metadata), m_serviceManager(std::move(serviceManager)),
      m_jexAdapter(adapter), m_metadataInterface(metadata), m_ostrelAccessible(false),
      m_queuedUpdateMode(queuedUpdateMode), m_clock(&clock)
{
    // The parameter has been moved from by now, so the member is what has to be tested. metadata
    // and adapter are not tested here although execute dereferences them.
    if (!m_serviceManager)
        throw std::runtime_error(kServiceManagerMissing);
}

bool CStartCommandExecutor::isCommandAllowed()
{
    // The flag is false until execute sets it, so a call made before execute allows the command
    // without reading any settings.
    if (!m_ostrelAccessible)
        return true;
    const QString requestStatus = m_metadataInterface->getString(NS_SETTINGS, "RequestStatus");
    const bool selfUpdate = m_metadataInterface->getBool(NS_TAMSEL, "IsSelfUpdate");
    bool allowed = true;
    // A self-update may start the service during Installing, but it gives no such right in the
    // other work-in-progress states, where only queued update mode does. With Installing,
    // IsSelfUpdate false and no queued mode, allowed ends up false and execute returns 1.
    if (equalsIgnoringCase(requestStatus, "Installing"))
        allowed = selfUpdate || m_queuedUpdateMode;
    else if (isWorkInProgressState(requestStatus) && !equalsIgnoringCase(requestStatus, "Activating"))
        allowed = m_queuedUpdateMode;
    if (!allowed)
        showInfo(QString("Current deploy status is %1. start command is not allowed").arg(requestStatus));
    return allowed;
}

int CStartCommandExecutor::execute()
{
    m_ostrelAccessible = m_jexAdapter->checkOstrelVersion() == 0;
    if (!isCommandAllowed())
        return 1;
    if (m_ostrelAccessible && !isAutomaticMode(m_metadataInterface->getString(NS_TAMSEL, "Mode"))) {
        showInfo("This operation is not allowed as the mode is onDemand");
        return 1;
    }
    switch (m_serviceManager->getServiceStatus()) {
    case CKestrinServiceManager::SERVICE_STOPPED:
        return startStoppedService();
    case CKestrinServiceManager::SERVICE_RUNNING:
        showInfo("Tamsel Service is already running");
        return 0;
    case CKestrinServiceManager::SERVICE_NOT_REGISTERED:
        showInfo("Failed to get details of Tamsel Service; Tamsel may not be registered as a service");
        return 1;
    // A service in a pending state ends here too: no request is sent and no message is shown.
    default:
        return 1;
    }
}

int CStartCommandExecutor::startStoppedService()
{
    if (m_serviceManager->startService() != 0) {
        showError(kStartFailed);
        raiseAuditEvent(kStartFailedAudit);
        return 1;
    }
    m_clock->sleepWithEvents(kStartWaitMs);
    // Failure is the preset, so a status other than running or start pending, a service that
    // stopped again for instance, reports the failed start and returns 1.
    QString message = kStartFailed;
    QString audit = kStartFailedAudit;
    int result = 1;
    switch (m_serviceManager->getServiceStatus()) {
    case CKestrinServiceManager::SERVICE_RUNNING:
        message = audit = "Tamsel Service started successfully";
        result = 0;
        break;
    case CKestrinServiceManager::SERVICE_START_PENDING:
        message = audit = "Tamsel Service accepted the start request successfully\nCheck the service status after some time";
        result = 0;
        break;
    default:
        break;
    }
    showInfo(message, kAuditServiceLog);
    raiseAuditEvent(audit);
    return result;
}
