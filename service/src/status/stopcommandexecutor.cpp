/*
 * Stops the agent's service for the stop command and records that in the settings. execute notes
 * whether the controller is reachable, asks isCommandAllowed, which weighs the deploy state
 * against the update mode, and then acts on the service status. A running service goes through
 * stopRunningService, which sends the request under the REST lock and polls; success there, or a
 * service that was already stopped, leads to finish, which writes ServiceState and the audit
 * entries. The waits go through m_clock, so a caller can supply its own clock.
 */
#include "stopcommandexecutor.h"

#include "jexadapter.h"
#include "global.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "requeststates.h"
#include "requestors.h"
#include "tamselmetadatainterface.h"
#include "updatemode.h"
#include "wordcompare.h"

#include <stdexcept>

namespace {
const int kStopWaitMs = 20000;
const int kStopPollMs = 10000;
// Just under five minutes, so that the poll at 300000 ms is the last. With exact 10-second sleeps,
// 290000 still continues the loop and 300000 ends it, which makes 30 polls after the first wait.
const qint64 kStopPendingLimitMs = 299999;
const QString kStopped = QStringLiteral("Tamsel Service stopped successfully");
const QString kNotStopped = QStringLiteral("Tamsel Service could not be stopped");
const QString kOnDemandRefusal = QStringLiteral("This operation is not allowed as the mode is onDemand");

// Under these two update modes a stop is refused while work is in progress, except during a
// self-update's Installing state.
bool isQueuedOrLegacyMode(int updateMode)
{
    return updateMode == UPDATE_MODE_LEGACY || updateMode == UPDATE_MODE_QUEUED_IN_PROGRESS;
}
} // namespace

CStopCommandExecutor::CStopCommandExecutor(bool autoMode, bool silent, CKestrinServiceManagerSharedPtr serviceManager,
                                           CJexAdapter *adapter, CTamselMetadataInterface *metadata,
                                           CCommandClock &clock)
    : CCommandExecutor(autoMode, silent, metadata), m_serviceManager(std::move(serviceManager)),
      m_jexAdapter(adapter), m_metadataInterface(metadata), m_ostrelAccessible(false), m_clock(&clock)
{
    if (!m_serviceManager)
        throw std::runtime_error(kServiceManagerMissing);
}

bool CStopCommandExecutor::isCommandAllowed()
{
    QString etag;
    // Without a registered provider or a reachable controller there is no deploy state to protect,
    // so the stop is allowed, and neither the schedule warning nor the acceptance is shown.
    if (!m_jexAdapter->isProviderRegistered(etag) || !m_ostrelAccessible)
        return true;
    const QString requestStatus = m_metadataInterface->getString(NS_SETTINGS, "RequestStatus");
    const int updateMode = m_metadataInterface->getLastUpdateMode();
    const QString requestor = m_metadataInterface->getString(NS_TAMSEL, "OperationRequestor");
    const bool selfUpdate = m_metadataInterface->getBool(NS_TAMSEL, "IsSelfUpdate");
    // This comes before the self-update exception, so a queued update requested by the OS
    // administrator blocks the stop even when IsSelfUpdate is set.
    if (updateMode == UPDATE_MODE_QUEUED_IN_PROGRESS && isOsAdministrator(requestor)) {
        showInfo("Stop command is not allowed when Ostrel queued update is in progress");
        return false;
    }
    bool allowed = true;
    // Installing in legacy mode is refused unless it is a self-update; with any update mode
    // outside isQueuedOrLegacyMode it is allowed. Activating is exempt from the second rule, so
    // the service can be stopped in that state.
    if (equalsIgnoringCase(requestStatus, "Installing"))
        allowed = selfUpdate || !isQueuedOrLegacyMode(updateMode);
    else if (isWorkInProgressState(requestStatus) && !equalsIgnoringCase(requestStatus, "Activating"))
        allowed = !isQueuedOrLegacyMode(updateMode);
    if (!allowed) {
        showInfo(QString("Current deploy status is %1. stop command is not allowed").arg(requestStatus));
        return false;
    }
    if (equalsIgnoringCase(requestStatus, "Scheduled"))
        showInfo(QString("A deploy request has been Scheduled at %1. Scheduled deploy request will not be processed "
                         "when the service is stopped.")
                     .arg(m_metadataInterface->getScheduledDateTime()));
    showInfo("Tamsel Service accepted the stop request successfully");
    return true;
}

int CStopCommandExecutor::execute()
{
    // Must be set before isCommandAllowed, which reads the flag and allows the stop while it is
    // false.
    m_ostrelAccessible = m_jexAdapter->checkOstrelVersion() == 0;
    const QString mode = m_metadataInterface->getString(NS_TAMSEL, "Mode");
    if (!isCommandAllowed())
        return kRefused;
    switch (m_serviceManager->getServiceStatus()) {
    case CKestrinServiceManager::SERVICE_RUNNING:
        if (!stopRunningService())
            return 1;
        return finish(mode);
    case CKestrinServiceManager::SERVICE_STOPPED:
        showInfo("Tamsel is not running as a service");
        // A service that was already stopped is recorded in the same way, so ServiceState is also
        // brought up to date when there was nothing to stop.
        return finish(mode);
    case CKestrinServiceManager::SERVICE_NOT_REGISTERED:
        TLOG(LOG_WARN, "Failed to get details of Tamsel Service; Tamsel may not be registered as a service\n");
        [[fallthrough]];
    default:
        // For an unregistered service or another status, such as start pending, the result is 1 in
        // each mode; on-demand mode only adds the explanation.
        if (isOnDemandMode(mode))
            showInfo(kOnDemandRefusal);
        return 1;
    }
}

bool CStopCommandExecutor::stopRunningService()
{
    // The service finishes the controller operation it is in before the request reaches it.
    m_jexAdapter->acquireRestLock();
    showInfo("Tamsel Service is running; stopping it");
    m_serviceManager->stopService();
    // The lock covers the request and not the wait, which can last more than five minutes.
    m_jexAdapter->releaseRestLock();

    m_clock->sleepWithEvents(kStopWaitMs);
    // Success is judged by the status and not by what stopService returned. A service that has
    // stopped by now skips the polling altogether.
    int status = m_serviceManager->getServiceStatus();
    if (status == CKestrinServiceManager::SERVICE_STOP_PENDING) {
        CStopwatch stopwatch(*m_clock);
        stopwatch.start();
        showInfo("Waiting for Tamsel Service to stop");
        do {
            m_clock->sleepMilliseconds(kStopPollMs);
            status = m_serviceManager->getServiceStatus();
        } while (status == CKestrinServiceManager::SERVICE_STOP_PENDING && stopwatch.elapsed() <= kStopPendingLimitMs);
        // Running out of time is not treated as a failure: the request was accepted and the
        // service is still finishing its work, so the user is told to check later and execute goes
        // on to finish.
        if (status == CKestrinServiceManager::SERVICE_STOP_PENDING) {
            showInfo("Tamsel Service is performing an operation, Check the service status after the operation is "
                     "completed");
            return true;
        }
    }
    // Reached with a settled status; a service that is running again, for example, makes the
    // command fail without touching ServiceState.
    if (status != CKestrinServiceManager::SERVICE_STOPPED) {
        showInfo(kNotStopped);
        return false;
    }
    showInfo(kStopped);
    return true;
}

int CStopCommandExecutor::finish(const QString &mode)
{
    // The mode decides the recorded state: on-demand gives "Disabled", the other modes give
    // "Stopped".
    m_metadataInterface->setString(NS_TAMSEL, "ServiceState", isOnDemandMode(mode) ? "Disabled" : "Stopped");
    TLOG_AUDIT(LOG_INFO, kStopped, kAuditServiceLog);
    raiseAuditEvent(kStopped);
    return 0;
}
