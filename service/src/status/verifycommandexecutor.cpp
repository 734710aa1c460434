/*
 * Carries out the verify step of a deploy and records its outcome in the metadata. execute asks
 * isCommandAllowed first. For a request already activated it then just removes the on-demand
 * service; for others it sets the Verify field to verifying and compares the stored boot time with
 * the present one. Only a detected or forced reboot leads on to the checks or to the forced
 * activation; otherwise the old Verify value is put back. That field keeps two agents apart, so it
 * is set before the checks start.
 */
#include "verifycommandexecutor.h"

#include "global.h"
#include "kestrinsysteminventoryns.h"
#include "logger.h"
#include "messageid.h"
#include "namespaceconstants.h"
#include "requeststates.h"
#include "ulvaandramloadapter.h"
#include "wordcompare.h"

#include <QDir>

namespace {
// Two readings of the same boot can differ a little, so a difference of up to 5000 ms either way
// counts as the same boot.
const int kBootToleranceMs = 5000;
// LastBootUptime is written and read with this one pattern, to the second. A stored text that does
// not fit it parses to an unset time, which detectReboot takes as earlier than any known boot.
const QString kBootPattern = QStringLiteral("yyyyMMddhhmmss");
const QString kVerifying = QStringLiteral("verifying");
const QString kNotRebootedText =
    QStringLiteral("Requires reboot to activate some of the components. Use -activate command to reboot");
const QString kDetectionFailedText =
    QStringLiteral("Reboot detection failed: the server's boot time is earlier than the one recorded at deploy. "
                   "Check the server's clock, then run the verify command again");

// Whether an agent process other than this one lives, which may be the one verifying; an unreadable
// process list counts as one.
bool isAnotherAgentAtWork()
{
    int services = 0;
    int commands = 0;
    if (!CGlobal::countAgentProcesses(services, commands))
        return true;
    // The thresholds allow for this process's own entry. A command that finds one service and
    // itself has services 1 > 0 and reports another agent; a service that finds just itself has 1
    // > 1 and 0 > 0 and reports none.
    const bool service = CGlobal::isServiceMode();
    return services > (service ? 1 : 0) || commands > (service ? 0 : 1);
}
} // namespace

CVerifyCommandExecutor::CVerifyCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                               QSharedPointer<CCommandExecutor> deregisterExecutor,
                                               CKestrinServiceManagerSharedPtr serviceManager, bool forceFlag,
                                               bool forceActivation)
    : CCommandExecutor(autoMode, silent, metadata), m_metadataCopy(*metadata),
      m_serviceManager(std::move(serviceManager)), m_deregisterExecutor(std::move(deregisterExecutor)),
      m_forceflag(forceFlag), m_forceActivation(forceActivation)
{
}

bool CVerifyCommandExecutor::isCommandAllowed()
{
    const QString requestStatus = m_metadataCopy.getString(NS_SETTINGS, "RequestStatus");
    m_metadataCopy.syncFromJexToDB(true, true);
    const QString verify = m_metadataCopy.getString(NS_TAMSEL, "Verify");
    TLOG(LOG_INFO, QString("auto verify value is : %1 \n").arg(CGlobal::escapeForLog(verify)));
    if (equalsIgnoringCase(verify, "noVerify")) {
        showInfo("Verify command is not allowed as verification is already performed");
        return false;
    }
    if (equalsIgnoringCase(verify, kVerifying)) {
        // A verification whose agent ended before it activated the request would hold it for ever.
        if (equalsIgnoringCase(requestStatus, "Activated") || isAnotherAgentAtWork()) {
            showInfo("Verify command is not allowed when verification is in progress");
            return false;
        }
        TLOG(LOG_INFO, "The verification in progress has no agent at work on it; verifying again");
    }
    if (isAnyOf(requestStatus, {"InstalledPendingReboot", "Activating", "Activated"}))
        return true;
    showInfo(QString("Current deploy status is %1. Verify command is not allowed").arg(requestStatus));
    return false;
}

int CVerifyCommandExecutor::deregisterOnDemandService(const QString &mode, int status, int result)
{
    // result is passed through when nothing is to be removed: in another mode, or when the service
    // is neither running nor stopped. Otherwise the caller gets the deregistration's own result.
    if (!isOnDemandMode(mode) ||
        (status != CKestrinServiceManager::SERVICE_RUNNING && status != CKestrinServiceManager::SERVICE_STOPPED))
        return result;
    showInfo("Stopping and deregistering the service used for autoverification");
    return m_deregisterExecutor->execute();
}

int CVerifyCommandExecutor::execute()
{
    int result = kRefused;
    if (isCommandAllowed()) {
        const QString staging = m_metadataCopy.getString(NS_TAMSEL, "StagingDirectory");
        const QString requestStatus = m_metadataCopy.getString(NS_SETTINGS, "RequestStatus");
        const int status = m_serviceManager->getServiceStatus();
        const QString mode = m_metadataCopy.getString(NS_TAMSEL, "Mode");
        // Stands as the command's result only for an activated request with no on-demand service
        // to remove; the paths of a request not yet activated overwrite it.
        result = status;
        if (equalsIgnoringCase(requestStatus, "Activated")) {
            result = deregisterOnDemandService(mode, status, result);
        } else {
            // Kept so that a run without a reboot can put the field back to what it was before
            // this command.
            const QString previousVerify = m_metadataCopy.getString(NS_TAMSEL, "Verify");
            TLOG(LOG_INFO, m_metadataCopy.setString(NS_TAMSEL, "Verify", kVerifying) == 0
                               ? "successfully set verify field to verifying"
                               : "Failed to set verify field to verifying");
            bool newerBuild = false;
            QDateTime currentBoot;
            // Either force flag skips detectReboot and leaves currentBoot unset;
            // finishVerification then stores an empty LastBootUptime.
            const Reboot reboot = m_forceflag || m_forceActivation ? Reboot::Detected : detectReboot(currentBoot);
            if (reboot == Reboot::Detected) {
                // The service for the verification after the reboot has done its part.
                deregisterOnDemandService(mode, status, result);
                if (m_forceActivation) {
                    result = forceActivation(MessageCode::kActivationFailed);
                } else {
                    TLOG(LOG_INFO, m_forceflag ? "Verifying before moving the state to activated"
                                               : "Reboot detected; verifying");
                    result = verifyAndActivate(staging, newerBuild);
                    // Runs whatever verifyAndActivate returned, so a failed verification also ends
                    // with Verify at noVerify, the value isCommandAllowed turns down.
                    finishVerification(currentBoot);
                }
            } else {
                // Nothing was verified: the command says why and fails.
                TLOG(LOG_INFO, "Could not detect reboot\n");
                showInfo(reboot == Reboot::DetectionFailed ? kDetectionFailedText : kNotRebootedText);
                result = reboot == Reboot::DetectionFailed ? MessageCode::kRebootDetectionFailed : kRefused;
                const bool reset = m_metadataCopy.setString(NS_TAMSEL, "Verify", previousVerify) == 0;
                TLOG(LOG_INFO, QString(reset ? "successfully reset the verify field to %1"
                                             : "Failed to reset the verify field to %1")
                                   .arg(CGlobal::escapeForLog(previousVerify)));
            }
            tail(staging, newerBuild);
        }
    }
    if (CGlobal::g_logger)
        CGlobal::g_logger->flushAuditLog();
    return result;
}

// Applies the tolerance on both sides, with strict comparisons. With 10:00:00 stored, a boot at
// 10:00:05 gives NotDetected, 10:00:06 gives Detected and 09:59:54 gives DetectionFailed. An unset
// stored time with a known present one gives Detected, the reverse gives DetectionFailed, and two
// unset times give NotDetected.
CVerifyCommandExecutor::Reboot CVerifyCommandExecutor::detectReboot(QDateTime &currentBoot)
{
    TLOG_AUDIT(LOG_INFO, "In else case of m_forceflag", kAuditServiceLog);
    const QString stored = m_metadataCopy.getString(NS_TAMSEL, "LastBootUptime");
    TLOG(LOG_INFO, QString("In verify; last boot uptime detected as %1\n").arg(CGlobal::escapeForLog(stored)));
    const QDateTime lastBoot = QDateTime::fromString(stored, kBootPattern);
    if (!CGlobal::getSystemUptime(currentBoot))
        currentBoot = QDateTime();
    TLOG(LOG_INFO, QString("In verify; current boot uptime detected as %1\n").arg(currentBoot.toString(kBootPattern)));
    // An unset time counts as the earliest; two unset times as equal.
    const auto earlier = [](const QDateTime &a, const QDateTime &b) {
        return !b.isValid() ? false : !a.isValid() || a < b;
    };
    if (earlier(lastBoot.isValid() ? lastBoot.addMSecs(kBootToleranceMs) : lastBoot, currentBoot)) {
        TLOG_AUDIT(LOG_INFO, "Current boot uptime is more than last boot uptime; Reboot detected", kAuditServiceLog);
        return Reboot::Detected;
    }
    if (earlier(currentBoot, lastBoot.isValid() ? lastBoot.addMSecs(-kBootToleranceMs) : lastBoot)) {
        TLOG_AUDIT(LOG_INFO, "Current boot uptime is less than last boot uptime; Reboot detection failed",
                   kAuditServiceLog);
        // The message id is stored before the sync that publishes it; a failed sync is logged and
        // does not change the answer.
        m_metadataCopy.setString(NS_SETTINGS, "MessageID", getMessageIdString(MessageCode::kRebootDetectionFailed));
        if (m_metadataCopy.syncKestrinToPelorn(true, false) != 0)
            TLOG(LOG_ERROR, "Failed to publish the failed reboot detection");
        return Reboot::DetectionFailed;
    }
    TLOG_AUDIT(LOG_INFO, "Server Reboot didn't happen so not verifying", kAuditServiceLog);
    return Reboot::NotDetected;
}

// Works in stages, each of which ends the method on failure: the presence of the files, the
// engine's own check, then for a newer build the confirmation of the installed versions. Each
// failure is recorded as ActivateFailed, and if that recording fails, its code is returned in
// place of the check's.
int CVerifyCommandExecutor::verifyAndActivate(const QString &stagingDirectory, bool &newerBuild)
{
    const bool stagingPresent = QDir(stagingDirectory).exists();
    newerBuild = CUlvaanDramloAdapter::isDebrandedVersion(stagingDirectory);
    CUlvaanDramloAdapter engine(stagingDirectory, stagingDirectory, &m_metadataCopy, false, newerBuild);
    bool componentsPresent = false;
    CKestrinSystemInventoryNS inventory;
    // An inventory that cannot be read leaves componentsPresent false, and the method then ends on
    // the missing-files path.
    if (m_metadataCopy.getKestrinSystemInventoryNS(inventory) == 0) {
        QStringList exclusions;
        // A completed self-update takes the component named in TamselCompName out of the
        // comparison. The name must still be set here; tail clears it at the end of the command.
        if (equalsIgnoringCase(m_metadataCopy.getString(NS_TAMSEL, "SelfUpdateStatus"), "Completed"))
            exclusions << m_metadataCopy.getString(NS_TAMSEL, "TamselCompName");
        componentsPresent = engine.compareComponents(inventory, exclusions) == 0;
    }
    setGranularStatus(MessageCode::kVerifyStagedFiles, QString(), false);
    const bool engineFileMissing = engine.compareUlvaanDramloFiles();
    // With files missing nothing is started: the engine's version check would fail on them too.
    const bool filesPresent = stagingPresent && componentsPresent && !engineFileMissing;
    // With files missing, the check is not run and this code only makes engineCheck non-zero. The
    // next condition tests filesPresent as well, so the run falls through to the missing-files
    // branch and not to the signature message.
    const int engineCheck = filesPresent ? engine.checkDramloVersion() : MessageCode::kDramloSecurityVerficationFailed;
    QList<int> noCodes;
    QList<QStringList> noArgs;
    if (filesPresent && (engineCheck == MessageCode::kDramloSecurityVerficationFailed ||
                         engineCheck == MessageCode::kFileCopyError)) {
        const int stateResult = setStateAndMessage("ActivateFailed", engineCheck, noCodes, false, noArgs, QString());
        if (stateResult != 0)
            return stateResult;
        showInfo(engineCheck == MessageCode::kFileCopyError
                     ? engine.copyFailureText() + "; Verification failed"
                     : QString("Signature verification of Dramlo files failed; Verification failed"));
        return engineCheck;
    }
    // Reached with missing files, and also with any other non-zero code from the engine's check.
    if (engineCheck != 0) {
        TLOG(LOG_WARN, "Activation failed due to missing Dramlo files\n");
        showError(QString("Activation failed: the Dramlo files or the staged components are missing from the "
                          "staging directory %1")
                      .arg(CGlobal::escapeForLog(stagingDirectory)));
        const int stateResult = setStateAndMessage("ActivateFailed", MessageCode::kActivationFailedDueToMissingFiles,
                                                   noCodes, false, noArgs, QString());
        return stateResult != 0 ? stateResult : MessageCode::kActivationFailedDueToMissingFiles;
    }
    TLOG(LOG_INFO, "Required Dramlo files and components are present\n");
    // Passed on to updateActivationResults. It stays true when the build is not newer and
    // engine.verify is not run, and becomes false once engine.verify has succeeded.
    bool trusted = true;
    if (newerBuild) {
        setGranularStatus(MessageCode::kLaunchDramloVerify, QString(), false);
        HIntentList notEffected;
        if (engine.verify(notEffected) != 0) {
            QStringList names;
            bool ok = false;
            // Null records are skipped. The other file names become one message argument, so a and
            // b are reported as a,b.
            for (const HSharedPtr &record : notEffected)
                if (record)
                    names << record->getString("filename", ok);
            TLOG(LOG_WARN, "Activation failed because some installed component versions have not been effected \n");
            QList<int> codes{MessageCode::kActivationFailedDetail};
            QList<QStringList> args{{names.join(',')}};
            const int stateResult =
                setStateAndMessage("ActivateFailed", MessageCode::kActivationFailed, codes, false, args, QString());
            if (stateResult != 0)
                return stateResult;
            showInfo("Verification failed");
            return MessageCode::kActivationFailed;
        }
        trusted = false;
    }
    // A failed write here only leaves out the audit line; the run goes on to setStateAndMessage,
    // whose result decides what is returned.
    if (m_metadataCopy.setString(NS_SETTINGS, "RequestStatus", "Activated") == 0)
        TLOG_AUDIT(LOG_INFO, "State successfully set to Activated", kAuditServiceLog);
    updateActivationResults(trusted, newerBuild, stagingDirectory);
    const int stateResult = setStateAndMessage("Activated", MessageCode::kSuccess, noCodes, false, noArgs, QString());
    if (stateResult != 0)
        return stateResult;
    showInfo("Verification successful");
    return MessageCode::kSuccess;
}

// Reads the inventory afresh, lets the engine change it in memory and writes it back only if the
// engine returned 0. Failures do not reach the caller, which goes on with the activation.
void CVerifyCommandExecutor::updateActivationResults(bool trusted, bool newerBuild, const QString &stagingDirectory)
{
    CKestrinSystemInventoryNS inventory;
    if (m_metadataCopy.getKestrinSystemInventoryNS(inventory) != 0) {
        showInfo("Failed to update activation results");
        TLOG(LOG_ERROR, "Failed to read the System Inventory name space\n");
        return;
    }
    CUlvaanDramloAdapter engine(stagingDirectory, stagingDirectory, &m_metadataCopy, false, newerBuild);
    if (engine.updateActivationResults(inventory, trusted) == 0 &&
        m_metadataCopy.setKestrinSystemInventoryNS(inventory) != 0)
        TLOG(LOG_ERROR, "Failed to update the System Inventory name space after activation\n");
}

// result is the code to hand back when RequestStatus cannot be written. execute passes
// kActivationFailed, so both failures here look the same to it.
int CVerifyCommandExecutor::forceActivation(int result)
{
    if (m_metadataCopy.setString(NS_SETTINGS, "RequestStatus", "Activated") != 0)
        return result;
    QList<int> noCodes;
    QList<QStringList> noArgs;
    if (setStateAndMessage("Activated", MessageCode::kSuccess, noCodes, false, noArgs, QString()) != 0) {
        showInfo("Verification failed");
        return MessageCode::kActivationFailed;
    }
    showInfo("Force Verification successful");
    return MessageCode::kSuccess;
}

void CVerifyCommandExecutor::finishVerification(const QDateTime &currentBoot)
{
    if (m_metadataCopy.setString(NS_TAMSEL, "Verify", "noVerify") == 0)
        TLOG(LOG_INFO, "successfully set verify field to noverify\n");
    // An empty text makes the next detectReboot see an unset stored time and report a reboot if
    // the present boot time is known.
    m_metadataCopy.setString(NS_TAMSEL, "LastBootUptime", currentBoot.isValid() ? currentBoot.toString(kBootPattern) : "");
}

// Closing work for a request that was not yet activated, whether or not a reboot was found;
// newerBuild is false unless verifyAndActivate set it.
void CVerifyCommandExecutor::tail(const QString &stagingDirectory, bool newerBuild)
{
    if (m_metadataCopy.getBool(NS_SETTINGS, "SaveLogs")) {
        QString archive;
        CUlvaanDramloAdapter::gatherlogs("Verify", newerBuild, true, stagingDirectory, archive, false, false);
    }
    m_metadataCopy.setString(NS_TAMSEL, "TamselCompName", "");
}
