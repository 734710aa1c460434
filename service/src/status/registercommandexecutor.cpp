/*
 * Registers the agent's service through the service manager and starts it through the start
 * executor, then shows and audits the outcome. execute first finds out whether Ostrel is
 * accessible and keeps that in m_ostrelAccessible, which the permission check, the mode check and
 * the staging directory step all depend on. The install and start results travel back unchanged as
 * the command's result.
 */
#include "registercommandexecutor.h"

#include "global.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "requeststates.h"
#include "tamselmetadatainterface.h"
#include "wordcompare.h"

#include <QDir>

#include <stdexcept>

namespace {
// Milliseconds, so five seconds between installing the service and starting it.
const int kInstallWaitMs = 5000;
} // namespace

CRegisterCommandExecutor::CRegisterCommandExecutor(bool autoMode, bool silent,
                                                   CKestrinServiceManagerSharedPtr serviceManager,
                                                   QSharedPointer<CCommandExecutor> startExecutor,
                                                   const QString &applicationFilePath,
                                                   CTamselMetadataInterface *metadata, bool ignoreMode,
                                                   bool registerOnly, CCommandClock &clock)
    : CCommandExecutor(autoMode, silent, metadata), m_serviceManager(std::move(serviceManager)),
      m_startExecutor(std::move(startExecutor)), m_applicationFilePath(applicationFilePath),
      m_metadataInterface(metadata), m_ostrelAccessible(false), m_ignoreMode(ignoreMode),
      m_registerOnly(registerOnly), m_clock(&clock)
{
    if (!m_serviceManager)
        throw std::runtime_error(kServiceManagerMissing);
}

// Relies on m_ostrelAccessible, which execute sets. Before that it is false, and the command is
// allowed without reading the request status.
bool CRegisterCommandExecutor::isCommandAllowed()
{
    if (!m_ostrelAccessible)
        return true;
    const QString requestStatus = m_metadataInterface->getString(NS_SETTINGS, "RequestStatus");
    // Work in progress blocks the command, with one exception: "Installing" during a self-update,
    // so the agent can register itself again as part of its own update.
    const bool allowed = !isWorkInProgressState(requestStatus) ||
                         (equalsIgnoringCase(requestStatus, "Installing") &&
                          m_metadataInterface->getBool(NS_TAMSEL, "IsSelfUpdate"));
    if (!allowed)
        showInfo(QString("Current deploy status is %1. Register command is not allowed").arg(requestStatus));
    return allowed;
}

int CRegisterCommandExecutor::execute()
{
    // Has to come before isCommandAllowed, which would otherwise use the old value.
    m_ostrelAccessible = m_metadataInterface->checkOstrelVersion() == 0;
    if (!isCommandAllowed())
        return kRefused;
    TLOG(LOG_INFO, QString("Ostrel Accessibility = %1").arg(m_ostrelAccessible ? 1 : 0));
    // In a mode that is not automatic the service is left alone and the result is 0. ignoreMode
    // switches this off, and without access to Ostrel the mode is not read, so registration goes
    // ahead.
    const bool onDemand = m_ostrelAccessible && !m_ignoreMode &&
                          !isAutomaticMode(m_metadataInterface->getString(NS_TAMSEL, "Mode"));
    const int result = onDemand ? 0 : registerAndStart();
    if (result == 0) {
        showInfo("Registration successful", kAuditServiceLog);
        raiseAuditEvent("Tamsel service is registered successfully");
    } else {
        showError("Registration failed");
        raiseAuditEvent("Tamsel service registration failed");
    }
    // Runs after a failed registration too, and does not alter the result.
    if (m_ostrelAccessible)
        makeStagingDirectory();
    return result;
}

int CRegisterCommandExecutor::registerAndStart()
{
    const int status = m_serviceManager->getServiceStatus();
    // Running and stopped both mean that the service exists. Any other status leads to an
    // installation.
    if (status == CKestrinServiceManager::SERVICE_RUNNING || status == CKestrinServiceManager::SERVICE_STOPPED) {
        showInfo("Service already registered");
        return m_registerOnly ? 0 : start();
    }
    const int installed = m_serviceManager->installService(m_applicationFilePath);
    // The wait follows the installation whatever its result, and comes before the start.
    m_clock->sleepWithEvents(kInstallWaitMs);
    TLOG(LOG_INFO, QString("installService status is = %1").arg(installed));
    // A failed installation returns its own code and skips the start.
    return installed == 0 && !m_registerOnly ? start() : installed;
}

int CRegisterCommandExecutor::start()
{
    const int result = m_startExecutor->execute();
    TLOG(LOG_INFO, QString("start command retCode is = %1").arg(result));
    return result;
}

void CRegisterCommandExecutor::makeStagingDirectory()
{
    QString path = m_metadataInterface->getString(NS_TAMSEL, "StagingDirectory");
    // An empty setting or an existing directory leaves nothing to create.
    if (path.isEmpty() || QDir(path).exists())
        return;
    QDir directory(path);
    CGlobal::makePath(directory, path);
}
