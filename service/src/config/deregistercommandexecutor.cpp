/*
 * Stops the service, waits until it has ended and uninstalls it, then removes the provider
 * registration and the lock files as the constructor flags ask. deregisterService() reports a
 * service that did not end through m_serviceLeftRunning, and execute() then leaves everything else
 * in place. Otherwise the provider outcome can override the service result, while lock file
 * failures are only logged. The waits go through the injected clock.
 */
#include "deregistercommandexecutor.h"

#include "jexadapter.h"
#include "global.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "restresults.h"
#include "tamselmetadatainterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace {
const int kDeregisterPauseMs = 60000;
// A service ends once its cycle is done; a first cycle with retries can outlast the pause.
const int kServiceEndPollMs = 5000;
// 900000 ms is 15 minutes, or 180 sleeps of 5 seconds, counted after the first one-minute pause.
const int kServiceEndBoundMs = 900000;
const int kProviderLeft = 1;
const int kServiceStillRunning = 1;
const char *const kLockFiles[] = {"ostrelrest.lock", "ondemand.lock", "service.lock"};
} // namespace

CDeregisterCommandExecutor::CDeregisterCommandExecutor(bool autoMode, bool silent,
                                                       CKestrinServiceManagerSharedPtr serviceManager,
                                                       QSharedPointer<CCommandExecutor> stopExecutor,
                                                       CJexAdapter *adapter, CTamselMetadataInterface *metadata,
                                                       bool removeProvider, bool removeLockFiles,
                                                       CCommandClock &clock)
    : CCommandExecutor(autoMode, silent, metadata), m_serviceManager(std::move(serviceManager)),
      m_stopExecutor(std::move(stopExecutor)), m_jexAdapter(adapter), m_metadataInterface(metadata),
      m_removeProvider(removeProvider), m_removeLockFiles(removeLockFiles), m_clock(&clock)
{
    // Tests the member because the parameter has already been moved from.
    if (!m_serviceManager)
        throw std::runtime_error(kServiceManagerMissing);
}

int CDeregisterCommandExecutor::execute()
{
    isCommandAllowed();
    int result = deregisterService();
    // Nothing is removed beside a service that still runs: it would register itself again.
    if (m_serviceLeftRunning)
        return result;
    // For example, uninstall code 5 becomes 0 with the provider removed and stays 5 with it absent
    // or left; uninstall code 0 with the provider left becomes 1.
    if (m_removeProvider) {
        const ProviderRemoval removal = removeProvider();
        if (removal == ProviderRemoved)
            result = 0;
        // A provider left on the controller is no deregistration, whatever the service part did.
        else if (removal == ProviderLeft && result == 0)
            result = kProviderLeft;
    }
    if (m_removeLockFiles)
        removeLockFiles();
    return result;
}

int CDeregisterCommandExecutor::deregisterService()
{
    if (m_serviceManager->getServiceStatus() == CKestrinServiceManager::SERVICE_RUNNING) {
        const int stopped = m_serviceManager->stopService();
        if (stopped != 0) {
            m_serviceLeftRunning = true;
            showInfo("Failed to stop service. Service deregistration failed", kAuditServiceLog);
            raiseAuditEvent("Tamsel failed to stop its service. Service deregistration failed");
            return stopped;
        }
    } else {
        showInfo("Tamsel is not running as a service");
    }
    // The pause also follows the branch for a service that is not running, which a service in the
    // stop-pending state takes too.
    m_clock->sleepMilliseconds(kDeregisterPauseMs);
    if (!hasServiceEnded()) {
        m_serviceLeftRunning = true;
        showError("The Tamsel service has not ended yet; nothing was deregistered. Retry the command when the service "
                  "has stopped");
        return kServiceStillRunning;
    }
    const int result = m_serviceManager->uninstallService();
    showInfo(result == 0 ? "Service deregistration successful" : "Service deregistration failed", kAuditServiceLog);
    raiseAuditEvent(result == 0 ? "Tamsel service deregistration successful" : "Tamsel service deregistration failed");
    return result;
}

// The status is read before the bound is checked, so a service that ends during the last sleep
// still counts as ended. Only time slept is counted: the loop gives up at its 181st read, after
// 180 sleeps.
bool CDeregisterCommandExecutor::hasServiceEnded()
{
    for (int waited = 0;; waited += kServiceEndPollMs) {
        const int status = m_serviceManager->getServiceStatus();
        if (status != CKestrinServiceManager::SERVICE_RUNNING && status != CKestrinServiceManager::SERVICE_STOP_PENDING)
            return true;
        if (waited >= kServiceEndBoundMs)
            return false;
        m_clock->sleepMilliseconds(kServiceEndPollMs);
    }
}

CDeregisterCommandExecutor::ProviderRemoval CDeregisterCommandExecutor::removeProvider()
{
    QString etag;
    const int read = m_jexAdapter->readProviderRoot(etag);
    // Not found is no failure: there is nothing to remove, so execute() keeps the result of the
    // service part.
    if (read == RestResult::kNotFound)
        return ProviderAbsent;
    // A controller that cannot say whether the pages exist may still hold them.
    if (read != 0 || m_jexAdapter->deregisterProvider(etag) != 0) {
        showError("Failed to remove the Tamsel Jex Provider");
        return ProviderLeft;
    }
    showInfo("Successfully removed Tamsel Jex Provider");
    // Reached only once the controller has accepted the removal; after a failure these three
    // namespaces are not reset.
    for (const QString &tag : {NS_TAMSEL, NS_SETTINGS, NS_SYSTEM_INVENTORY})
        m_metadataInterface->resetNamespace(tag);
    return ProviderRemoved;
}

void CDeregisterCommandExecutor::removeLockFiles()
{
    const QString applicationDirectory = QDir(QCoreApplication::applicationDirPath()).absolutePath();
    QDir directory(applicationDirectory);
    // cdUp() moves the object itself to the parent, so the names below resolve beside the
    // application directory and not inside it.
    if (!directory.cdUp()) {
        TLOG(LOG_INFO, QString("Unable to access folder  %1").arg(applicationDirectory));
        return;
    }
    for (const char *name : kLockFiles) {
        const QString path = directory.filePath(QLatin1String(name));
        if (!QFile::exists(path))
            continue;
        // The deletion happens while the message is built, so this statement must not be dropped
        // as mere logging. A failure does not change the exit code.
        TLOG(LOG_INFO, QString(QFile::remove(path) ? "Deleted %1" : "Failed to delete %1").arg(path));
    }
}
