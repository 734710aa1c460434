#include "installfinishcommandexecutor.h"

#include <QDir>
#include <QFileInfo>

#include "global.h"
#include "installationsupport.h"
#include "installcommandexecutor.h"
#include "jexadapter.h"
#include "kestrinsysteminventoryns.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "recordtext.h"
#include "recoverymarker.h"
#include "recovercommandexecutor.h"
#include "serviceclock.h"
#include "serviceconstants.h"
#include "stagecommandexecutor.h"
#include "tamselmetadatainterface.h"
#include "ulvaandramloadapter.h"
#include "wordcompare.h"

namespace {

const QString kBackupConfigFile = QStringLiteral("/usr/local/tamsel/tamsel_cfg_bkp.dat");
const QString kUserConfigFile = QStringLiteral("/usr/local/tamsel/tamsel_cfg.dat");
const QString kOldStagingDirectory = QStringLiteral("/opt/ulvaan/ulvaantamsel/stagingdirectory");
const char kChattr[] = "chattr";
const int kChattrTimeoutMs = 60000;
const int kAgentInstalled = 1;

} // namespace

CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(
    bool autoMode, bool silent, CTamselMetadataInterface *metadata, CJexAdapter *restAdapter,
    CJexInterface *jexInterface, QSharedPointer<CCommandExecutor> rebootExecutor,
    QSharedPointer<CCommandExecutor> registerExecutor, QSharedPointer<CCommandExecutor> verifyExecutor,
    QSharedPointer<CCommandExecutor> registerProviderExecutor, QSharedPointer<CCommandExecutor> deployExecutor,
    const QString &returnCode, bool initialise, bool rebootAfterDeploy, bool tarnelMode,
    QSharedPointer<CInstallationSupport> support)
    : CCommandExecutor(autoMode, silent, metadata), m_restAdapter(restAdapter), m_jexInterface(jexInterface),
      m_rebootExecutor(std::move(rebootExecutor)), m_registerExecutor(std::move(registerExecutor)),
      m_verifyExecutor(std::move(verifyExecutor)), m_registerProviderExecutor(std::move(registerProviderExecutor)),
      m_deployExecutor(std::move(deployExecutor)), m_support(std::move(support)), m_returnCode(returnCode),
      m_initialise(initialise), m_rebootAfterDeploy(rebootAfterDeploy), m_tarnelMode(tarnelMode),
      m_clock(&CCommandClock::system())
{
}

int CInstallFinishCommandExecutor::execute()
{
    // What a live process records as its own is its to finish: nothing of it is ended, settled or removed.
    CRecoveryMarker marker;
    if (m_initialise && CRecoveryMarker::read(marker) && marker.isOwnerRunning()) {
        showError(QString("Tamsel process %1 is still working on the request").arg(marker.agentPid));
        return 1;
    }
    if (m_initialise && !performInstallInitialisation())
        return CRecoveryMarker::exists() ? 1 : reportNothingToFinish();
    // An unreadable marker names no engine to end or wait for; its request is settled as failed.
    const bool unreadable = m_initialise && CRecoveryMarker::isUnreadable();
    if (m_initialise && !unreadable && !endOutlivedEngine())
        return 1;
    const int result = finishRequest();
    // The marker goes once the interrupted request is settled; while it is not, the next start tries again.
    if (m_initialise && m_requestSettled &&
        !isAnyOf(m_metadata->getString(NS_SETTINGS, "RequestStatus"), {"Staging", "Installing"}) &&
        (unreadable ? CRecoveryMarker::moveAside() : CRecoveryMarker::remove()))
        TLOG(LOG_INFO, "Recovery file successfully deleted after initialisation");
    return result;
}

bool CInstallFinishCommandExecutor::endOutlivedEngine()
{
    CRecoveryMarker marker;
    // The deploy's install is waited for as its finish says; any other run is ended before the
    // request is settled, so that no second engine starts beside it.
    if (!CRecoveryMarker::read(marker) || marker.isInstallRecorded() || marker.endEngine())
        return true;
    showError(QString("Dramlo process %1 of the interrupted request could not be ended; end it and retry the command")
                  .arg(marker.enginePid));
    return false;
}

int CInstallFinishCommandExecutor::finishRequest()
{
    const int mode = m_metadata->getUpdateMode();
    TLOG(LOG_INFO, QString("update mode is detected as : %1").arg(mode));
    if (mode == UPDATE_MODE_QUEUED_IN_PROGRESS)
        return m_support->runOstrelQueuedUpdate(m_returnCode);

    const QString viaMode = m_metadata->getString(NS_SETTINGS, "InstallOrStageOccurredViaMode");
    const QString requestStatus = m_metadata->getString(NS_SETTINGS, "RequestStatus");
    if (equalsIgnoringCase(requestStatus, "Installing")) {
        m_metadata->syncFromJex(true, true, true, true);
        return waitForEngineAndFinishDeploy();
    }
    CRecoveryMarker marker;
    const bool stageCut =
        m_initialise && CRecoveryMarker::read(marker) && marker.operation == CRecoveryMarker::OperationStage;
    // A stage cut before its "Staging" was published may have cleared what the request still reads
    // as staged: it is failed whatever it reads.
    if (m_initialise && (equalsIgnoringCase(requestStatus, "Staging") || (stageCut && marker.clearingBeforeStaging))) {
        const int result =
            CRecoverCommandExecutor(m_autoMode, m_silent, m_metadata, m_restAdapter, {}).recoverStaging();
        m_requestSettled = result == MessageCode::kRecoveryStageFailed;
        return result;
    }
    // A stage cut after it settled its request had yet to detach its medium.
    if (stageCut)
        CRecoverCommandExecutor(m_autoMode, m_silent, m_metadata, m_restAdapter, {}).dismountBundle();
    if (!isAnyOf(requestStatus, {"Staged", "Scheduled"}))
        return 0;
    if (!equalsIgnoringCase(m_metadata->getString(NS_TAMSEL, "SelfUpdateStatus"), "InProgress"))
        return reportNothingToFinish();
    m_metadata->syncFromJex(true, true, true, true);
    if (!updateSelfUpdateStatus())
        return 1;
    if (equalsIgnoringCase(m_metadata->getString(NS_TAMSEL, "Mode"), "ondemand") ||
        isAnyOf(viaMode, {"DeployedInOnDemandOstrelQueuedMode", "DeployedInOnDemandMode"}))
        m_deployExecutor->execute();
    else
        TLOG(LOG_INFO, "Mode is not ondemand; so exiting");
    return 1;
}

int CInstallFinishCommandExecutor::reportNothingToFinish()
{
    showInfo("Nothing to finish: no deploy or self-update of Tamsel was interrupted");
    return 1;
}

int CInstallFinishCommandExecutor::importIfPresent(const QString &path, const char *what)
{
    if (!QFileInfo::exists(path))
        return 0;
    TLOG(LOG_INFO, QString("Importing %1 config").arg(what));
    return m_support->importSettingsFromBackup(path);
}

bool CInstallFinishCommandExecutor::performInstallInitialisation()
{
    TLOG(LOG_INFO, "Performing the initialization related to installation");
    m_registerProviderExecutor->execute();
    const int backupResult = importIfPresent(kBackupConfigFile, "backup");
    if (m_restAdapter->isRedfish() && !m_tarnelMode) {
        const QString mode = m_metadata->getString(NS_TAMSEL, "Mode");
        const QString serviceState = m_metadata->getString(NS_TAMSEL, "ServiceState");
        TLOG(LOG_INFO, QString("Current Mode is %1 current service state  is %2 \n")
                           .arg(CGlobal::escapeForLog(mode), CGlobal::escapeForLog(serviceState)));
        if (equalsIgnoringCase(mode, "autostage") && equalsIgnoringCase(serviceState, "Disabled"))
            m_support->setModeToAutoStage();
    } else {
        TLOG(LOG_INFO, "Mode is offline or system is not Zyl10 or above \n");
    }
    const int userResult = importIfPresent(kUserConfigFile, "user");
    // A failed import keeps its file for the next attempt.
    if (backupResult == 0 && CGlobal::removeFile(kBackupConfigFile))
        TLOG(LOG_INFO, "Backup config file successfully deleted after import");
    if (userResult == 0 && CGlobal::removeFile(kUserConfigFile))
        TLOG(LOG_INFO, "User config file successfully deleted after import");
    // Settings that do not import are kept and said; they never keep an interrupted request unsettled.
    for (const auto &import : {qMakePair(backupResult, kBackupConfigFile), qMakePair(userResult, kUserConfigFile)})
        if (import.first != 0)
            showError(QString("The saved settings in %1 could not be imported; the file is kept").arg(import.second));
    return CRecoveryMarker::exists();
}

CRecoveryMarker CInstallFinishCommandExecutor::interruptedDeploy() const
{
    CRecoveryMarker marker;
    if (CRecoveryMarker::read(marker) && marker.operation == CRecoveryMarker::OperationDeploy)
        return marker;
    // Any other marker names no install of this deploy: the staged files tell the engine build, and
    // no process is taken for its engine.
    marker = CRecoveryMarker();
    marker.stagingDirectory = m_metadata->getString(NS_TAMSEL, "StagingDirectory");
    marker.newerBuild = CUlvaanDramloAdapter::isDebrandedVersion(marker.stagingDirectory);
    return marker;
}

int CInstallFinishCommandExecutor::waitForEngineAndFinishDeploy()
{
    const bool wasSelfUpdate = m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate");
    const CRecoveryMarker marker = interruptedDeploy();
    const bool newerBuild = marker.newerBuild;
    const qint64 timeoutMs = m_tarnelMode ? kOfflineEngineTimeoutMs : kEngineTimeoutMs;

    int result;
    TLOG(LOG_INFO, QString("Check for Dramlo PID %1").arg(marker.enginePid));
    if (!marker.installStarted) {
        // The install never started: whatever report is on disk is another run's.
        showError("Invalid Dramlo pid found");
        removeStagingDirectoryLock();
        result = failInterruptedDeploy();
    } else if (!marker.isEngineRunning()) {
        result = finishWithoutEngine(newerBuild);
    } else {
        displayMessage("Deployment in progress...", true, false, 0, 0);
        if (waitWhileRunning(marker, timeoutMs, "Waiting for Dramlo to exit")) {
            TLOG(LOG_INFO, "Dramlo process finished");
            removeStagingDirectoryLock();
            result = finishAfterEngine(newerBuild);
        } else {
            marker.endEngine();
            result = CInstallCommandExecutor::reportDeployTimeout(this, newerBuild, static_cast<int>(timeoutMs));
        }
    }
    m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", false);
    m_metadata->setInteger(NS_TAMSEL, "UlvaanDramloPID", 0);
    if (wasSelfUpdate && m_metadata->getBool(NS_SETTINGS, "SaveLogs"))
        CInstallCommandExecutor::collectDeployLogs(m_metadata->getString(NS_TAMSEL, "StagingDirectory"), newerBuild);
    return result;
}

bool CInstallFinishCommandExecutor::waitWhileRunning(const CRecoveryMarker &marker, qint64 timeoutMs,
                                                     const char *waiting)
{
    const qint64 start = m_clock->nowMilliseconds();
    const auto elapsed = [this, start] { return m_clock->nowMilliseconds() - start; };
    while (marker.isEngineRunning() && elapsed() < timeoutMs) {
        TLOG(LOG_INFO, waiting);
        m_clock->sleepWithEvents(kEnginePollMs);
        displayMessage(".", false, false, 0, 0);
    }
    return elapsed() < timeoutMs;
}

void CInstallFinishCommandExecutor::waitForPackageTool(const CRecoveryMarker &marker)
{
    if (!marker.isInstallRecorded() || !marker.isEngineRunning())
        return;
    displayMessage("The Tamsel package is still being installed...", true, false, 0, 0);
    // Past the install's limit it is ended, as the agent's own run of it would have ended it.
    if (!waitWhileRunning(marker, CInstallCommandExecutor::kPackageInstallTimeoutMs,
                          "Waiting for the package tool to finish installing Tamsel"))
        marker.endEngine();
}

int CInstallFinishCommandExecutor::finishAfterEngine(bool newerBuild)
{
    return CInstallCommandExecutor::finishDeploy({this, m_metadata, m_jexInterface, m_support.data(), m_tarnelMode,
                                                  m_rebootAfterDeploy, m_registerExecutor, m_rebootExecutor,
                                                  m_verifyExecutor, {}, newerBuild});
}

int CInstallFinishCommandExecutor::finishWithoutEngine(bool newerBuild)
{
    // The engine's report decides when it left one; otherwise the interrupted install has
    // failed, or the request would stay "Installing" with nothing at work on it.
    removeStagingDirectoryLock();
    if (QFileInfo::exists(CUlvaanDramloAdapter::getInstallDetailsFilePath(newerBuild)))
        return finishAfterEngine(newerBuild);
    return failInterruptedDeploy();
}

int CInstallFinishCommandExecutor::failInterruptedDeploy()
{
    const int published =
        CInstallCommandExecutor::publish(this, "InstallFailed", MessageCode::kRecoveryDeployFailed);
    return published != 0 ? published : MessageCode::kRecoveryDeployFailed;
}

void CInstallFinishCommandExecutor::removeStagingDirectoryLock()
{
    if (!QFileInfo(kOldStagingDirectory).isDir()) {
        TLOG(LOG_INFO, "Old staging directory is not present");
        return;
    }
    const QStringList arguments{"-R", "-i", kOldStagingDirectory};
    TLOG(LOG_INFO, QString("Removing the lock created on ulvaantamsel staging directory using %1 %2")
                       .arg(kChattr, arguments.join(' ')));
    QByteArray output;
    QByteArray errorOutput;
    int exitCode = -1;
    const bool ran = CGlobal::runProcess(QString(), kChattr, arguments, output, errorOutput, exitCode, kChattrTimeoutMs);
    TLOG(LOG_INFO, QString("chattr returned %1").arg(exitCode));
    TLOG(LOG_INFO, ran && exitCode == 0 ? "ulvaantamsel staging directory lock successfully removed"
                                        : "Could not remove ulvaantamsel staging directory lock");
}

bool CInstallFinishCommandExecutor::updateSelfUpdateStatus()
{
    const QString stagingDirectory = m_metadata->getString(NS_TAMSEL, "StagingDirectory");
    const QString package = m_metadata->getString(NS_TAMSEL, "TamselCompName");
    // A return code, when one was given, must say installed; either way the package tool must show
    // the package installed, since an install cut short leaves the old agent to start again.
    // The package checked before its install is the one looked for; an earlier build's marker names
    // none, and the staged package tells.
    // A package tool still at work on it decides once it has ended.
    CRecoveryMarker marker;
    const bool recorded = CRecoveryMarker::read(marker) && marker.operation == CRecoveryMarker::OperationSelfUpdate;
    if (recorded)
        waitForPackageTool(marker);
    const QString checked = recorded ? marker.package : QString();
    bool ok = false;
    const bool installed = (m_returnCode.isEmpty() || (m_returnCode.toInt(&ok, 10) == kAgentInstalled && ok)) &&
                           (checked.isEmpty() ? CInstallCommandExecutor::isAgentPackageInstalled(stagingDirectory, package)
                                              : CInstallCommandExecutor::isPackageInstalled(checked));
    const bool queuedInProgress = m_metadata->getUpdateMode() == UPDATE_MODE_QUEUED_IN_PROGRESS;
    if (queuedInProgress) {
        TLOG(LOG_INFO, "Tamsel is in wendril mode, not setting self-update flag to false");
    } else {
        CKestrinSystemInventoryNS inventory;
        if (m_metadata->getKestrinSystemInventoryNS(inventory) != 0) {
            TLOG(LOG_ERROR, "Failed to read the System Inventory name space");
        } else {
            updateTamselStatus(inventory, installed);
            if (m_metadata->setKestrinSystemInventoryNS(inventory) != 0) {
                showInfo("Failed to update deploy results");
                TLOG(LOG_ERROR, "Failed to update the Tamsel deployment result in System Inventory namespace");
            }
        }
    }
    if (!installed) {
        TLOG(LOG_INFO, "Tamsel installation failed");
        // The package stays staged and the self-update pending, for a retry.
        m_metadata->setString(NS_TAMSEL, "SelfUpdateStatus", "Pending");
        CInstallCommandExecutor::publish(this, "InstallFailed", MessageCode::kCompSecurityVerficationFailed);
        showError(QString("The Tamsel package %1 was not installed; it is kept in the staging directory")
                      .arg(CGlobal::escapeForLog(package)));
        return false;
    }
    m_metadata->setString(NS_TAMSEL, "SelfUpdateStatus", "Completed");
    if (!queuedInProgress)
        m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", false);
    // The stored name never leads the removal out of the staging directory.
    if (CStageCommandExecutor::isPlainPackageName(package))
        CGlobal::removeFile(stagingDirectory + '/' + package);
    return true;
}

void CInstallFinishCommandExecutor::updateTamselStatus(CKestrinSystemInventoryNS &inventory, bool installed)
{
    TLOG(LOG_INFO, "In CInstallFinishCommandExecutor::updateTamselStatus()");
    bool ok = false;
    const HIntentList records = inventory.getHIntentList("ComponentInventory", ok);
    if (records.isEmpty()) {
        TLOG(LOG_ERROR, "Component inventory is empty");
        return;
    }
    const QString agentPackage = m_metadata->getString(NS_TAMSEL, "TamselCompName");
    for (const HSharedPtr &record : records) {
        if (!record || !textOf(record, "ComponentFileName").contains(agentPackage))
            continue;
        if (installed) {
            const QString current = textOf(record, "InstalledVersion");
            record->setString("PreviousInstalledVersion", current.isEmpty() ? QString("NotInstalled") : current);
            record->setString("InstalledVersion", textOf(record, "VersionInBaseline"));
            record->setString("DeploymentResult", RESULT_SUCCESS);
        } else {
            record->setString("InstalledVersion", QString());
            record->setString("DeploymentResult", "Failed");
        }
    }
    inventory.setHIntentList("ComponentInventory", records, true);
}
