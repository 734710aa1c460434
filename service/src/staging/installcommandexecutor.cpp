/*
 * Carries a deploy request from the permission checks to its final state. execute() refuses or
 * calls runDeploy(), which reboots for an update already installed, stages first when that is
 * still due, and then either replaces the agent's own package through rpm or runs the update
 * engine. Both of those roads write a recovery file before they start, so that the next start of
 * the agent can settle an interrupted run. The request status in the metadata store ties the steps
 * together and is read again after staging and after the engine run, because those steps change
 * it. Log collection comes last, after failed deploys as well.
 */
#include "installcommandexecutor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "global.h"
#include "globalconstants.h"
#include "installationsupport.h"
#include "jexinterface.h"
#include "kestrinsysteminventoryns.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "packageconstants.h"
#include "recoverymarker.h"
#include "securityutility.h"
#include "serviceconstants.h"
#include "stagecommandexecutor.h"
#include "streamtail.h"
#include "tamselmetadatainterface.h"
#include "ulvaandramloadapter.h"
#include "wordcompare.h"

namespace {

// Fourteen digits on a 24-hour clock with no separators, so text order equals time order.
const char kTimeFormat[] = "yyyyMMddhhmmss";
const char kEngineLogDirectory[] = "/var/log/dramlo";
const char kBaselineDatabase[] = "db/BaselineDB.pdb";
const char kDeployLogPrefix[] = "Deploy";
const char kRpmUpgradeOption[] = "-U";
const int kPackageQueryTimeoutMs = 60000;
// The self-update's rpm output: its log, and the end of it a failure tells.
const char kSelfUpdateLog[] = "tamselselfupdate.log";
const int kPackageInstallOutputBytes = 4096;
const QString kAgentPackageCopyDirectory = PRIVATE_COPY_ROOT + "/package";
// rpm expands macros in some of its file arguments ("%(...)" runs a shell): the copy it is given
// carries a name of the agent's own, not the staged one.
const QString kAgentPackageCopyName = QStringLiteral("tamsel.rpm");
const char kRpmQueryPackageOption[] = "-qp";
const char kRpmQueryFormatOption[] = "--queryformat";
// The format adds neither an architecture nor a line end. A package foo of version 1.2 and release
// 3 reads "foo-1.2-3", a form an rpm query accepts as a name.
const char kRpmFullNameFormat[] = "%{NAME}-%{VERSION}-%{RELEASE}";

// Matches a part of the text, not a whole word: "Auto" is found in "AutoStage" as well as in
// "AutoDeploy".
bool containsWord(const QString &text, const char *word)
{
    return text.contains(QLatin1String(word), Qt::CaseInsensitive);
}

// The engine results of a successful stage, and "nothing to stage".
bool isStageDone(int result)
{
    // kSuccess is also what stageIfNeeded() returns when no staging was due, so that case passes
    // here too.
    return result == CUlvaanDramloAdapter::RunSuccess || result == CUlvaanDramloAdapter::RunRebootRequired ||
           result == CUlvaanDramloAdapter::RunUpToDate || result == MessageCode::kSuccess;
}

} // namespace

CInstallCommandExecutor::CInstallCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                                 CJexInterface *jexInterface,
                                                 QSharedPointer<CCommandExecutor> stageExecutor,
                                                 QSharedPointer<CCommandExecutor> rebootExecutor,
                                                 QSharedPointer<CCommandExecutor> registerExecutor,
                                                 QSharedPointer<CCommandExecutor> verifyExecutor,
                                                 QSharedPointer<CSecurityUtility> securityUtility,
                                                 bool rebootAfterDeploy, bool offlineEnvironment,
                                                 QSharedPointer<CInstallationSupport> support)
    : CCommandExecutor(autoMode, silent, metadata), m_jexInterface(jexInterface),
      m_stageExecutor(std::move(stageExecutor)), m_rebootExecutor(std::move(rebootExecutor)),
      m_registerExecutor(std::move(registerExecutor)), m_verifyExecutor(std::move(verifyExecutor)),
      m_securityUtility(std::move(securityUtility)), m_support(std::move(support)),
      m_rebootAfterDeploy(rebootAfterDeploy), m_offlineEnvironment(offlineEnvironment)
{
}

// On the deploy paths below, a non-zero return takes precedence: the caller returns it in place of
// the code it was about to report.
int CInstallCommandExecutor::publish(CCommandExecutor *publisher, const QString &state, int code,
                                     QList<int> additionalCodes, QList<QStringList> arguments,
                                     const QString &engineMessageId)
{
    return publisher->setStateAndMessage(state, code, additionalCodes, false, arguments, engineMessageId);
}

bool CInstallCommandExecutor::isCommandAllowed()
{
    // The stored mode must agree with the environment given to the constructor. Both mismatches
    // are refused, so past these two tests the environment flag alone stands for the mode.
    const bool offlineMode = m_metadata->getString(NS_SETTINGS, "OperationMode") == "Offline";
    if (!m_offlineEnvironment && offlineMode) {
        showError("Mode is recognised as Offline, but the Environment is Online. Command will not proceed");
        return false;
    }
    if (m_offlineEnvironment && !offlineMode) {
        showError("Mode is recognised as Online but Environment is Offline. Command will not proceed");
        return false;
    }
    if (m_offlineEnvironment) {
        TLOG(LOG_INFO, "Deploy Command, Mode is recognised as Offline");
        // Written before the status checks, so the value stays set even when one of them refuses
        // the command. A failed write does not stop the deploy.
        if (m_metadata->setString(NS_TAMSEL, "Verify", "noVerify") == 0)
            TLOG(LOG_INFO, "successfully set verify field to noverify");
    }
    const QString requestStatus = m_metadata->getString(NS_SETTINGS, "RequestStatus");
    // A request waiting for its reboot is accepted only when this command may reboot; runDeploy()
    // then goes straight to the reboot executor.
    QStringList allowed{"Pending", "Staged", "Scheduled"};
    if (m_rebootAfterDeploy)
        allowed << "InstalledPendingReboot";
    if (!isAnyOf(requestStatus, allowed)) {
        showInfo(QString("Current deploy status is %1. Deployment not allowed").arg(CGlobal::escapeForLog(requestStatus)));
        return false;
    }
    if (CGlobal::isDramloServiceRunning()) {
        showInfo("An instance of Dramlo is already running. Deployment not allowed");
        return false;
    }
    return isSubOperationAllowed();
}

// Applies to the automatic modes; any other mode, or an instruction containing "Ignore", passes at
// once. With mode "AutoStage" and instruction "Deploy" the answer is that a higher mode is needed.
// With "AutoDeploy" and "Stage" it passes, and runDeploy() stops after the staging.
bool CInstallCommandExecutor::isSubOperationAllowed()
{
    const QString mode = m_metadata->getString(NS_TAMSEL, "Mode");
    const QString allowed = m_metadata->getString(NS_SETTINGS, "UpdateSubOperationAllowed");
    if (!containsWord(mode, "Auto") || containsWord(allowed, "Ignore"))
        return true;
    int code = MessageCode::kWaitingForUpdateManagerInstruction;
    if (containsWord(allowed, "Deploy") || containsWord(allowed, "Stage")) {
        if (containsWord(mode, "Deploy"))
            return true;
        code = MessageCode::kHigherTamselModeIsNeeded;
    }
    // The current status is written back unchanged; what the refusal adds is the message code.
    publish(this, m_metadata->getString(NS_SETTINGS, "RequestStatus"), code);
    return false;
}

// Asks about the engine again instead of remembering which check refused. A command refused for
// its mode while an engine runs therefore also returns the running-instance code.
int CInstallCommandExecutor::getRefusalCode()
{
    if (!CGlobal::isDramloServiceRunning())
        return kRefused;
    return setAdditionalMessages({MessageCode::kDramloRunningInstanceFound}) == 0
               ? MessageCode::kDramloRunningInstanceFound
               : kRefusalWriteFailed;
}

int CInstallCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return getRefusalCode();
    // Starts as true so that failures and early returns in runDeploy() still get their logs
    // collected; only the wait for an instruction clears it. newerBuild stays false unless the
    // engine road is reached.
    bool gatherLogs = true;
    bool newerBuild = false;
    const int result = runDeploy(gatherLogs, newerBuild);
    if (gatherLogs)
        gatherDeployLogs(newerBuild);
    return result;
}

int CInstallCommandExecutor::runDeploy(bool &gatherLogs, bool &newerBuild)
{
    // The status before staging. It selects the reboot and staging branches and is stale once
    // stageIfNeeded() has run, hence the second read below.
    const QString requestStatus = m_metadata->getString(NS_SETTINGS, "RequestStatus");
    // The message records live on the controller's page; the store keeps no copy of them.
    QString etag;
    const QStringList messageIds = CTamselMetadataInterface::extractMessageIds(
        m_jexInterface->getHIntentList(NS_SETTINGS, "AdditionalMessageIDs", etag));
    const QString stagingDirectory = m_metadata->getString(NS_TAMSEL, "StagingDirectory");
    // Tested before anything else is done: the update is already installed, so staging or
    // deploying again would repeat finished work.
    if (equalsIgnoringCase(requestStatus, "InstalledPendingReboot"))
        return m_rebootExecutor->execute();

    const int stageResult = stageIfNeeded(requestStatus, messageIds);
    if (!isStageDone(stageResult)) {
        showError("Staging failed; could not proceed to deploy");
        return stageResult;
    }
    recordDeployStartTime();
    const QString staged = m_metadata->getString(NS_SETTINGS, "RequestStatus");
    // Staging can succeed without leaving anything to deploy, for instance when the engine reports
    // the system up to date. The stage result is then the result of the command.
    if (!isAnyOf(staged, {"Staged", "Scheduled"}))
        return stageResult;
    const QString allowed = m_metadata->getString(NS_SETTINGS, "UpdateSubOperationAllowed");
    // Staging was permitted but deploying was not. The request keeps its status with a waiting
    // message, and no logs are collected because no deploy was tried.
    if (!containsWord(allowed, "Ignore") && !containsWord(allowed, "Deploy")) {
        TLOG(LOG_INFO, QString("Deploy is not performed since the updatesuboperationallowed is %1")
                           .arg(CGlobal::escapeForLog(allowed)));
        gatherLogs = false;
        const int published = publish(this, staged, MessageCode::kWaitingForUpdateManagerInstruction);
        return published != 0 ? published : stageResult;
    }
    // Information only: the pending schedule is not touched here.
    if (!m_autoMode && m_metadata->isScheduleDeployPending())
        showInfo("There is a schedule deploy pending. Schedule deploy will be ignored and OnDemand deploy will start.");
    if (m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate")) {
        const int result = deploySelfUpdate();
        // This value is an internal signal that the package was rejected before rpm ran. It is
        // turned here into a published state and a message code; any other result is final and has
        // already been reported.
        if (result != kSelfUpdateSignatureFailed)
            return result;
        const int published = publish(this, "InstallFailed", MessageCode::kCompSecurityVerficationFailed);
        if (published != 0)
            return published;
        showError("Signature verification of components failed; Staging Failed");
        return MessageCode::kCompSecurityVerficationFailed;
    }
    return runEngineDeploy(stagingDirectory, newerBuild);
}

// A pending request needs staging, and so does a scheduled one that carries the message asking for
// a retry at the scheduled time. A scheduled request without that message counts as staged.
int CInstallCommandExecutor::stageIfNeeded(const QString &requestStatus, const QStringList &messageIds)
{
    QString retryStage;
    CGlobal::getRegistryMessageId(MessageCode::kRetryStageAtScheduleTime, retryStage);
    const bool needed = equalsIgnoringCase(requestStatus, "Pending") ||
                        (equalsIgnoringCase(requestStatus, "Scheduled") &&
                         messageIds.contains(retryStage, Qt::CaseInsensitive));
    if (!needed)
        return MessageCode::kSuccess;
    setGranularStatus(MessageCode::kPendingRequestAccepted, QString(), false);
    const int result = m_stageExecutor->execute();
    TLOG(LOG_INFO, QString("In CInstallCommandExecutor::execute(); After stage retCode=%1").arg(result));
    return result;
}

// Reads the whole inventory, changes one member and writes it back, so the other members survive.
// A failed write is logged and the deploy goes on.
void CInstallCommandExecutor::recordDeployStartTime()
{
    CKestrinSystemInventoryNS inventory;
    m_metadata->getKestrinSystemInventoryNS(inventory);
    const QString start = QDateTime::currentDateTime().toString(kTimeFormat);
    TLOG(LOG_INFO, QString("Deploy Start time - %1").arg(start));
    inventory.setString("DeployStartTime", start);
    if (m_metadata->setKestrinSystemInventoryNS(inventory) != 0)
        TLOG(LOG_ERROR, "Updating inventory results to systeminventory failed");
}

// Returns kSelfUpdateSignatureFailed for any rejection before rpm starts, including an unsuitable
// name, a failed copy and an unreadable package name, not just for a bad signature.
int CInstallCommandExecutor::deploySelfUpdate()
{
    // startSelfUpdate() moves this status to "InProgress", which keeps a second command from
    // starting rpm again while the first is unsettled.
    if (!equalsIgnoringCase(m_metadata->getString(NS_TAMSEL, "SelfUpdateStatus"), "Pending")) {
        showInfo("The self-update of Tamsel is in progress; its deployment finishes when the new Tamsel starts");
        return kRefused;
    }
    const QString name = m_metadata->getString(NS_TAMSEL, "TamselCompName");
    // The name is joined to directory paths, so it must not contain path parts.
    if (!CStageCommandExecutor::isPlainPackageName(name)) {
        TLOG(LOG_ERROR, QString("The Tamsel package name %1 is no plain file name").arg(CGlobal::escapeForLog(name)));
        return kSelfUpdateSignatureFailed;
    }
    // The package checked is a copy no one else can write, and that copy is what gets installed.
    QString package;
    if (!copyAgentPackage(m_metadata->getString(NS_TAMSEL, "StagingDirectory"), name, package))
        return kSelfUpdateSignatureFailed;
    // A package whose digests are intact is not yet signed: its signer must be a trusted one.
    // The finish looks for what was checked here, not for whatever the staged file later holds.
    QString fullName;
    // The order matters: the keys are imported before the checks that follow, and the first
    // failure ends the chain. A true result of checkRpmSignature() means failure, as a non-zero
    // one does for the two key calls.
    if (m_securityUtility->importKnownKeys() != 0 || m_securityUtility->checkRpmSignature(package) ||
        m_securityUtility->checkKnownKey(package) != 0 || !readPackageFullName(package, fullName))
        return kSelfUpdateSignatureFailed;
    return startSelfUpdate(package, fullName);
}

bool CInstallCommandExecutor::copyAgentPackage(const QString &stagingDirectory, const QString &name, QString &copy)
{
    // Set before the copy is made, so the path is meaningful only after a true return.
    copy = kAgentPackageCopyDirectory + '/' + kAgentPackageCopyName;
    // The file arrives under its staged name and is then renamed. QFile::rename() fails when the
    // target exists, so a package already staged under the agent's own name skips that step.
    return CGlobal::copyToPrivateDirectory(stagingDirectory, {name}, kAgentPackageCopyDirectory) &&
           (name == kAgentPackageCopyName || QFile::rename(kAgentPackageCopyDirectory + '/' + name, copy));
}

bool CInstallCommandExecutor::readPackageFullName(const QString &package, QString &fullName)
{
    QByteArray output;
    QByteArray errorOutput;
    int exitCode = -1;
    // A run that did not finish, a non-zero exit and empty output all count as failure. Without
    // the last test an empty name would be recorded as the package to look for after the update.
    if (!CGlobal::runProcess(QString(), RPM_COMMAND, {kRpmQueryPackageOption, kRpmQueryFormatOption,
                                                      kRpmFullNameFormat, package},
                             output, errorOutput, exitCode, kPackageQueryTimeoutMs) ||
        exitCode != 0 || output.trimmed().isEmpty()) {
        TLOG(LOG_ERROR, QString("The name of the Tamsel package %1 could not be read").arg(package));
        return false;
    }
    fullName = QString::fromUtf8(output).trimmed();
    return true;
}

// The query names version and release, so another version of the same package counts as not
// installed. So does a query that could not be run.
bool CInstallCommandExecutor::isPackageInstalled(const QString &fullName)
{
    QByteArray output;
    QByteArray errorOutput;
    int exitCode = -1;
    const bool ran = CGlobal::runProcess(QString(), RPM_COMMAND, {RPM_QUERY_OPTION, fullName}, output, errorOutput,
                                         exitCode, kPackageQueryTimeoutMs);
    TLOG(LOG_INFO, QString("The Tamsel package %1 is %2installed")
                       .arg(CGlobal::escapeForLog(fullName), ran && exitCode == 0 ? "" : "not "));
    return ran && exitCode == 0;
}

// Compares by the name inside the package, since the file name need not match it. The copy is made
// anew and replaces nothing in the checks of deploySelfUpdate(); false covers every step that
// fails on the way.
bool CInstallCommandExecutor::isAgentPackageInstalled(const QString &stagingDirectory, const QString &name)
{
    QString package;
    QString fullName;
    return CStageCommandExecutor::isPlainPackageName(name) && copyAgentPackage(stagingDirectory, name, package) &&
           readPackageFullName(package, fullName) && isPackageInstalled(fullName);
}

int CInstallCommandExecutor::startSelfUpdate(const QString &package, const QString &fullName)
{
    CRecoveryMarker marker;
    marker.operation = CRecoveryMarker::OperationSelfUpdate;
    marker.stagingDirectory = m_metadata->getString(NS_TAMSEL, "StagingDirectory");
    // Records the full name rather than the file, so a later check can ask rpm whether exactly
    // this version arrived.
    marker.package = fullName;
    const QString notStarted =
        QString("Could not write the recovery file %1; self-update not started").arg(RECOVERY_MARKER_FILE);
    // The first lasting step. If it fails, no status has changed yet and the request can simply be
    // deployed again.
    if (!marker.write()) {
        showError(notStarted);
        return kRefused;
    }
    CGlobal::resetSelfUpdateBuildCheck();
    m_metadata->setString(NS_TAMSEL, "SelfUpdateStatus", "InProgress");
    int exitCode = -1;
    // rpm leads a process group of its own and outlives an agent that is stopped meanwhile: the next
    // start waits for it by the recovery file's record. Unrecorded, it is not run. It writes its
    // output to its log itself: a pipe to a stopped agent would end it, or its scriptlets, halfway.
    bool unrecorded = false;
    // Called with the process id of rpm; returning false keeps rpm from running. The flag is kept
    // outside because a refused start and a failed run would otherwise look alike afterwards.
    const auto record = [&](qint64 pid) {
        unrecorded = !marker.recordEngine(pid, CRecoveryMarker::kPackageInstallRun);
        return !unrecorded;
    };
    // Holds the last 4096 bytes of output for the error message, so long output does not grow
    // memory use.
    CStreamTail output(kPackageInstallOutputBytes);
    CGlobal::OutputStreams streams(output);
    streams.logPath = CGlobal::g_logDir.filePath(kSelfUpdateLog);
    streams.logByProgram = true;
    const bool ran = CGlobal::runProcessStreamed(QString(), RPM_COMMAND, {kRpmUpgradeOption, package}, streams,
                                                 exitCode, kPackageInstallTimeoutMs, record);
    // rpm was never let run: nothing was tried, and the request stays to be deployed again.
    if (unrecorded) {
        CRecoveryMarker::remove();
        m_metadata->setString(NS_TAMSEL, "SelfUpdateStatus", "Pending");
        showError(notStarted);
        return kRefused;
    }
    if (!ran || exitCode != 0) {
        // The recovery file and the status are put back before publishing, because a failed
        // publish returns at once and would otherwise leave the self-update marked as in progress.
        CRecoveryMarker::remove();
        m_metadata->setString(NS_TAMSEL, "SelfUpdateStatus", "Pending");
        // simplified() folds line breaks and runs of spaces, which makes the output fit a single
        // log line.
        const QString message = QString::fromLocal8Bit(output.bytes()).simplified();
        TLOG(LOG_ERROR, QString("Installing %1 failed: %2").arg(package, CGlobal::escapeForLog(message)));
        const int published = publish(this, "InstallFailed", MessageCode::kCompSecurityVerficationFailed);
        if (published != 0)
            return published;
        showError(QString("Installing the Tamsel package failed: %1")
                      .arg(ran ? CGlobal::escapeForLog(message) : QString("the package tool did not finish")));
        return MessageCode::kCompSecurityVerficationFailed;
    }
    // On success the recovery file and the "InProgress" status stay in place: the new agent needs
    // both to finish the update.
    showInfo("Another version of Tamsel is about to get deployed. Tamsel will now exit for self-update. Use status "
             "command after sometime to know the deployment status");
    return 0;
}

int CInstallCommandExecutor::runEngineDeploy(const QString &stagingDirectory, bool &newerBuild)
{
    // Determined once and passed on through the marker, since the location of the engine's report
    // depends on it. Removing, reading and collecting must all use the same value.
    newerBuild = CUlvaanDramloAdapter::isDebrandedVersion(stagingDirectory);
    CRecoveryMarker marker;
    marker.operation = CRecoveryMarker::OperationDeploy;
    marker.stagingDirectory = stagingDirectory;
    marker.newerBuild = newerBuild;
    if (!marker.write()) {
        showError(QString("Could not write the recovery file %1; deploy not started").arg(RECOVERY_MARKER_FILE));
        return kRefused;
    }
    // deployWithEngine() has many exits, and removal of the recovery file is decided here for all
    // of them. A refusal before "Installing" was published leaves the earlier status, so the file
    // goes in that case as well.
    const int result = deployWithEngine(stagingDirectory, newerBuild, marker);
    // Kept while the request still reads "Installing": the next start settles it.
    if (!equalsIgnoringCase(m_metadata->getString(NS_SETTINGS, "RequestStatus"), "Installing"))
        CRecoveryMarker::remove();
    return result;
}

int CInstallCommandExecutor::deployWithEngine(const QString &stagingDirectory, bool newerBuild,
                                              CRecoveryMarker &marker)
{
    // The next start settles an interrupted deploy from the report at hand: it must be this request's.
    if (!removeEarlierEngineReports(newerBuild)) {
        showError("The update engine's report of an earlier deploy could not be removed; deploy not started");
        return kRefused;
    }
    // Published only after the old reports are gone. From here on a failure has to publish
    // "InstallFailed", or the request would still read "Installing" and the recovery file would be
    // kept.
    const int started = publish(this, "Installing", MessageCode::kSuccess);
    if (started != 0)
        return started;
    showInfo(QString("Deploying using baseline %1")
                 .arg(CGlobal::escapeForLog(m_metadata->getString(NS_SETTINGS, "UriBaselineVersion"))));
    if (!QFileInfo(stagingDirectory).isDir()) {
        // The outer list holds one argument list per additional message; here the single detail
        // message receives the directory.
        const int published = publish(this, "InstallFailed", MessageCode::kStagingDirectoryValidationFailed,
                                      {MessageCode::kStagingDirectoryValidationFailedDetail}, {{stagingDirectory}});
        if (published != 0)
            return published;
        showError("Staging directory does not exists; deploy failed");
        return MessageCode::kStagingDirectoryValidationFailed;
    }
    CUlvaanDramloAdapter adapter(stagingDirectory, stagingDirectory, m_metadata, m_offlineEnvironment, newerBuild);
    if (m_sleep)
        adapter.setSleepFunction(m_sleep);
    // Missing files are looked for before the version check, because that check executes the
    // staged engine.
    if (!verifyStagedFiles(adapter)) {
        const int published = publish(this, "InstallFailed", MessageCode::kInstallFailedDueToMissingFiles);
        if (published != 0)
            return published;
        showError("Deployment failed due to missing Dramlo files/components in the staging directory");
        return MessageCode::kInstallFailedDueToMissingFiles;
    }
    const int check = adapter.checkDramloVersion();
    if (check != 0)
        return reportVersionCheckFailure(check, adapter);
    // Clean-up and backup wait until all checks have passed, so a rejected deploy leaves both
    // untouched. The result of the backup does not hold up the installation.
    removeEngineJournalFiles(stagingDirectory);
    m_support->exportInstallingBackup();
    return runInstall(adapter, marker);
}

// The two reports are treated differently: a leftover execution report is only logged, while a
// leftover install report stops the deploy. The latter is judged by whether the file still exists,
// so one that was never there counts as removed.
bool CInstallCommandExecutor::removeEarlierEngineReports(bool newerBuild)
{
    if (CUlvaanDramloAdapter::deleteExecutionDetailsFiles() == 1)
        TLOG(LOG_INFO, QString("Failed to remove Dramlo_Execution_Details.xml from path %1").arg(kEngineLogDirectory));
    CUlvaanDramloAdapter::deleteInstallDetailsFile(newerBuild);
    const QString details = CUlvaanDramloAdapter::getInstallDetailsFilePath(newerBuild);
    if (!QFileInfo::exists(details))
        return true;
    TLOG(LOG_ERROR, QString("Failed to remove %1").arg(details));
    return false;
}

bool CInstallCommandExecutor::verifyStagedFiles(CUlvaanDramloAdapter &adapter)
{
    setGranularStatus(MessageCode::kVerifyStagedFiles, QString(), false);
    // A true result means files are missing, the reverse of what this method returns.
    const bool engineFilesMissing = adapter.compareUlvaanDramloFiles();
    // A direct deploy is judged by the engine files alone, without comparing components against
    // the inventory.
    if (m_metadata->getBool(NS_SETTINGS, "DirectDeploy"))
        return !engineFilesMissing;
    CKestrinSystemInventoryNS inventory;
    // Without an inventory there is nothing to compare with, and the deploy is reported as having
    // missing files.
    if (m_metadata->getKestrinSystemInventoryNS(inventory) != 0)
        return false;
    // Once the agent's own package was installed it is gone from the staging directory.
    QStringList exclusions;
    if (equalsIgnoringCase(m_metadata->getString(NS_TAMSEL, "SelfUpdateStatus"), "Completed"))
        exclusions << m_metadata->getString(NS_TAMSEL, "TamselCompName");
    const bool componentsMissing = adapter.compareComponents(inventory, exclusions) != 0;
    return !engineFilesMissing && !componentsMissing;
}

// Serves the version check and also the results of install() that mean the engine was not run. The
// state is published before the text is shown, and a failed publish suppresses the text.
int CInstallCommandExecutor::reportVersionCheckFailure(int check, const CUlvaanDramloAdapter &adapter)
{
    QString text;
    switch (check) {
    case MessageCode::kFileCopyError:
        text = adapter.copyFailureText() + "; Deploy Failed";
        break;
    case MessageCode::kUlvaanDramloVersionMismatch:
        text = "Version of Dramlo in the baseline ISO is lower than 7.4; Deploy Failed";
        break;
    case MessageCode::kDramloVersionMismatchInHighSecurityMode:
        text = "Version of Dramlo in the baseline ISO is lower than 8.1.0; in higher security modes, the minimum "
               "required version of Dramlo is 8.1.0; Deploy Failed";
        break;
    case 46:
    case 101:
        text = "Unable to execute Dramlo to verify Dramlo version; Deploy Failed";
        break;
    case MessageCode::kDramloSecurityVerficationFailed:
        text = "Signature verification of Dramlo files failed; Deploy Failed";
        break;
    default:
        // A code not listed above is answered without publishing any state or message.
        return kRefusalWriteFailed;
    }
    const int published = publish(this, "InstallFailed", check);
    if (published != 0)
        return published;
    showError(text);
    return check;
}

void CInstallCommandExecutor::removeEngineJournalFiles(const QString &stagingDirectory)
{
    // The database in the staging directory is the condition, but the files removed are in the
    // engine's temporary directory. A failure is logged and does not stop the deploy.
    if (!QFileInfo::exists(stagingDirectory + '/' + kBaselineDatabase))
        return;
    QString temp;
    if (CUlvaanDramloAdapter::getDramloTempDirectory(temp) != 0 || !CUlvaanDramloAdapter::removeDbJournalFiles(temp))
        TLOG(LOG_INFO, "Unable to remove .db and .shm files");
}

int CInstallCommandExecutor::runInstall(CUlvaanDramloAdapter &adapter, CRecoveryMarker &marker)
{
    TLOG(LOG_INFO, "Calling install() in ulvaandramlo adapter");
    setGranularStatus(MessageCode::kLaunchDramloInstall, QString(), false);
    // The engine outlives an agent that stops: the next start waits for it by the recovery file's
    // record, which the run recorder writes.
    adapter.setStartedFunction(
        [this](qint64 pid) { m_metadata->setInteger(NS_TAMSEL, "UlvaanDramloPID", static_cast<int>(pid)); });
    const int result = adapter.install();
    TLOG_AUDIT(LOG_INFO, QString("install() returned retCode=%1").arg(result), kAuditServiceLog);
    // Cleared for every outcome before the branches below return, so the store does not keep the
    // id of a process that has been dealt with.
    m_metadata->setInteger(NS_TAMSEL, "UlvaanDramloPID", 0);
    // A timeout is reported on its own and does not go through finishDeploy().
    if (result == CUlvaanDramloAdapter::RunTimedOut)
        return reportDeployTimeout(this, marker.newerBuild, adapter.deployTimeoutMs());
    // Engine files that changed since the version check are not run: nothing was installed.
    if (result == CUlvaanDramloAdapter::RunNotVerified)
        return reportVersionCheckFailure(MessageCode::kDramloSecurityVerficationFailed, adapter);
    if (result == CUlvaanDramloAdapter::RunNotCopied)
        return reportVersionCheckFailure(MessageCode::kFileCopyError, adapter);
    // Reached when install() returned any other result, including engine failures; the raw result
    // goes along for finishDeploy() to judge. The executors are shared pointers, so the copies
    // passed here keep them alive.
    return finishDeploy({this, m_metadata, m_jexInterface, m_support.data(), m_offlineEnvironment,
                         m_rebootAfterDeploy, m_registerExecutor, m_rebootExecutor, m_verifyExecutor, {},
                         marker.newerBuild, result});
}

// Collects nothing offline, for a self-update or when saving logs is switched off. The flags are
// read after the deploy, so a change made during it counts.
void CInstallCommandExecutor::gatherDeployLogs(bool newerBuild)
{
    if (m_offlineEnvironment || m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate") ||
        !m_metadata->getBool(NS_SETTINGS, "SaveLogs"))
        return;
    collectDeployLogs(m_metadata->getString(NS_TAMSEL, "StagingDirectory"), newerBuild);
}

// Takes its directory and build flag as arguments instead of reading the store. The archive path
// that comes back is not used.
void CInstallCommandExecutor::collectDeployLogs(const QString &stagingDirectory, bool newerBuild)
{
    QString archive;
    CUlvaanDramloAdapter::gatherlogs(kDeployLogPrefix, true, true, stagingDirectory, archive, false, newerBuild);
}
