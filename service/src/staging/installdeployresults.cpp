// The end of a deploy: the engine's outcome recorded and turned into reboot, activation or failure.
#include "installcommandexecutor.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "global.h"
#include "installationsupport.h"
#include "jexinterface.h"
#include "kestrinsysteminventoryns.h"
#include "logger.h"
#include "messageid.h"
#include "namespaceconstants.h"
#include "recordtext.h"
#include "report.h"
#include "serviceclock.h"
#include "tamselmetadatainterface.h"
#include "ulvaandramloadapter.h"
#include "wordcompare.h"

namespace {

// Shared by the parse of DeployStartTime and the writes of DeployEndTime and LastBootUptime. A
// start time stored in another form parses as invalid, and the deploy time is then recorded as 0.
const char kTimeFormat[] = "yyyyMMddhhmmss";
const char kResultsFileName[] = "tamsel_deploy_results.txt";
const char kOfflineActivated[] = "Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline";

// The steps of finishDeploy are static and have no executor of their own, so their messages go out
// through the publisher. The failure reports pass type 1, other messages the default 0.
void show(CCommandExecutor *publisher, const QString &text, int type = 0)
{
    publisher->displayMessage(text, true, true, type, 0);
}

int deployFailureCode(bool newerBuild)
{
    return newerBuild ? MessageCode::kDramloDeploymentFailed
                      : MessageCode::kUlvaanDramloDeploymentFailed;
}

QString deployResultsPath()
{
    return CGlobal::g_tempDir.absoluteFilePath(QString("logs/") + kResultsFileName);
}

// Zero means this process did not run the engine, so there is no exit to hold against the report.
// The three good endings do not count as failures either; what remains does.
bool isEngineFailure(int engineResult)
{
    return engineResult != 0 && engineResult != CUlvaanDramloAdapter::RunSuccess &&
           engineResult != CUlvaanDramloAdapter::RunRebootRequired && engineResult != CUlvaanDramloAdapter::RunUpToDate;
}

// A report of success counts only when every staged component was deployed and the engine's own
// exit did not say it failed.
int deployOutcome(int reported, int engineResult, const QStringList &failedComponents)
{
    // The checks run in order of weight: a reported failure stands as it is, then failed
    // components, then the engine's exit. For example, a reported RunSuccess with "a.rpm" in
    // failedComponents gives RunComponentFailed, even if the engine also exited with RunFailed.
    const bool reportedSuccess = reported == CUlvaanDramloAdapter::RunSuccess ||
                                 reported == CUlvaanDramloAdapter::RunRebootRequired ||
                                 reported == CUlvaanDramloAdapter::RunUpToDate;
    if (!reportedSuccess)
        return reported;
    if (!failedComponents.isEmpty())
        return CUlvaanDramloAdapter::RunComponentFailed;
    if (isEngineFailure(engineResult)) {
        TLOG(LOG_ERROR, QString("The engine reported success but exited with result %1").arg(engineResult));
        return engineResult;
    }
    return reported;
}

} // namespace

int CInstallCommandExecutor::finishDeploy(const FinishContext &context)
{
    // The restore comes first, so the staging directory and the settings that decide the later
    // steps are read after it.
    context.support->importInstallingBackup();
    const QString staging = context.metadata->getString(NS_TAMSEL, "StagingDirectory");
    QString message;
    QStringList failedComponents;
    const int reported =
        recordDeployResults(staging, context.newerBuild, context.offlineEnvironment, context.metadata, message,
                            failedComponents);
    show(context.publisher, message);
    const int outcome = deployOutcome(reported, context.engineResult, failedComponents);
    if (outcome == CUlvaanDramloAdapter::RunRebootRequired)
        return finishRebootRequired(context);
    if (outcome == CUlvaanDramloAdapter::RunSuccess || outcome == CUlvaanDramloAdapter::RunUpToDate)
        return finishWithoutReboot(context);
    // The names are logged here whatever the outcome, because reportDeployFailure publishes them
    // only for RunComponentFailed.
    TLOG(LOG_INFO, "Failed Components are " + CGlobal::escapeForLog(failedComponents.join(',')));
    const int result = reportDeployFailure(context.publisher, context.newerBuild, outcome, failedComponents);
    if (context.offlineEnvironment)
        waitForInventoryRead(context);
    return result;
}

// A failure to record the activation does not hold back the publication: the caller gets only the
// result of publishing "Activated".
int CInstallCommandExecutor::activateOffline(const FinishContext &context)
{
    TLOG(LOG_INFO, kOfflineActivated);
    QString message;
    recordActivationResults(context.metadata->getString(NS_TAMSEL, "StagingDirectory"), context.metadata, message);
    show(context.publisher, message);
    return publish(context.publisher, "Activated", MessageCode::kSuccess);
}

int CInstallCommandExecutor::finishRebootRequired(const FinishContext &context)
{
    CTamselMetadataInterface *metadata = context.metadata;
    if (context.offlineEnvironment) {
        // Stored before anything is published and before the reboot executor can run, so the value
        // belongs to the boot in which the deploy was finished.
        saveLastBootUptime(metadata);
        const int published = activateOffline(context);
        if (published != 0) {
            // The wait gives no result of its own: the failed publication's code is the outcome.
            waitForInventoryRead(context);
            return published;
        }
    } else {
        saveLastBootUptime(metadata);
        const QString allowed = metadata->getString(NS_SETTINGS, "UpdateSubOperationAllowed");
        const QString mode = metadata->getString(NS_TAMSEL, "Mode");
        int code = MessageCode::kSuccess;
        // The code only accompanies the state: the request still becomes "InstalledPendingReboot"
        // and the steps below still run. The setting is searched for "reboot" as a substring, so
        // it may hold other words as well.
        if (equalsIgnoringCase(mode, "autodeploy") && allowed.contains("reboot", Qt::CaseInsensitive)) {
            TLOG(LOG_INFO, "Higher Tamsel mode is needed to perform reboot");
            code = MessageCode::kHigherTamselModeIsNeeded;
        }
        // When the state cannot be published, the method leaves before the auto-verify
        // registration and the reboot, so the machine is not restarted for a request whose state
        // was not recorded.
        const int published = publish(context.publisher, "InstalledPendingReboot", code);
        if (published != 0)
            return published;
    }
    show(context.publisher, "Deployment successful");
    show(context.publisher, "Reboot required");
    QString hint;
    writeDeployResultsFile(metadata, hint);
    show(context.publisher, hint);
    QString message;
    // This has to follow the publication, because it reads RequestStatus and registers only for
    // certain states, and it has to precede the reboot, which may end this process. The message
    // stays empty when nothing is registered.
    registerForAutoVerify(context, message);
    show(context.publisher, message);
    // With a reboot requested, the reboot executor's result becomes the deploy's result; otherwise
    // the pending reboot counts as success.
    const int result = context.rebootAfterDeploy ? context.rebootExecutor->execute() : MessageCode::kSuccess;
    if (context.offlineEnvironment)
        waitForInventoryRead(context);
    return result;
}

int CInstallCommandExecutor::finishWithoutReboot(const FinishContext &context)
{
    CTamselMetadataInterface *metadata = context.metadata;
    if (context.offlineEnvironment) {
        // Offline there is no verify run. The wait follows even when the publication failed, and
        // the publication's code is still what is returned.
        const int published = activateOffline(context);
        waitForInventoryRead(context);
        return published;
    }
    publish(context.publisher, "Activating", MessageCode::kSuccess);
    TLOG(LOG_INFO, "reboot not required");
    TLOG(LOG_INFO, "verifying before moving the state to activated");
    show(context.publisher, "Deployment successful");
    QString hint;
    writeDeployResultsFile(metadata, hint);
    show(context.publisher, hint);
    // The verify result settles the request, which leaves "Activating" for either "Activated" or
    // "ActivateFailed".
    const int verified = context.verifyExecutor->execute();
    if (verified == MessageCode::kSuccess) {
        const int published = publish(context.publisher, "Activated", MessageCode::kSuccess);
        return published != 0 ? published : MessageCode::kSuccess;
    }
    // A verify result without a message name would leave the request "Activating" for good.
    const int code = getMessageIdString(verified).isEmpty() ? MessageCode::kActivationFailed : verified;
    // The published code and the returned one can differ: a verify result that has a message name
    // is published as it is, while the caller gets kActivationFailed. A failed publication's own
    // code replaces both as the return value.
    const int published = publish(context.publisher, "ActivateFailed", code);
    return published != 0 ? published : MessageCode::kActivationFailed;
}

int CInstallCommandExecutor::recordDeployResults(const QString &stagingDirectory, bool newerBuild,
                                                 bool offlineEnvironment, CTamselMetadataInterface *metadata,
                                                 QString &message, QStringList &failedComponents)
{
    CUlvaanDramloAdapter adapter(stagingDirectory, stagingDirectory, metadata, offlineEnvironment, newerBuild);
    CKestrinSystemInventoryNS inventory;
    const bool read = metadata->getKestrinSystemInventoryNS(inventory) == 0;

    const QDateTime start = QDateTime::fromString(textOf(inventory, "DeployStartTime"), kTimeFormat);
    const QDateTime now = QDateTime::currentDateTime();
    // Whole seconds, with the rest cut off: a start at 14:00:00 and an end at 14:03:25.900 give
    // 205900 ms and so 205. A missing or unreadable start gives 0.
    const qint64 seconds = start.isValid() ? start.msecsTo(now) / 1000 : 0;
    inventory.setInt("TotalDeployTimeInSecs", int(seconds));
    inventory.setString("DeployEndTime", now.toString(kTimeFormat));
    TLOG_AUDIT(LOG_INFO, QString("Deploy End time - %1").arg(now.toString(kTimeFormat)), kAuditServiceLog);
    TLOG_AUDIT(LOG_INFO, QString("Total Deploy time - %1").arg(seconds), kAuditServiceLog);

    // The adapter works on the same inventory object that already holds the times, so the times
    // and the component results are stored together by one write below.
    const int outcome = adapter.updateDeployResults(inventory);
    TLOG(LOG_INFO, QString("Return code from Dramlo %1").arg(outcome));
    if (inventory.hasMember("FailedComponents")) {
        bool ok = false;
        failedComponents = inventory.getStringList("FailedComponents", ok);
        // The list only travels from the adapter to this method. It is taken out before the write
        // so that it does not end up in the stored inventory.
        inventory.removeMember("FailedComponents");
    }
    // An inventory that could not be read is not written back. Neither that nor a failed write
    // changes the returned outcome, which comes from the adapter alone.
    if (read) {
        if (outcome == CUlvaanDramloAdapter::RunFailed) {
            message = "Failed to update deploy results";
            TLOG(LOG_ERROR, "Failed to update the System Inventory name space after deploy");
        } else if (metadata->setKestrinSystemInventoryNS(inventory) != 0) {
            message = "Failed to update deploy results";
            TLOG(LOG_ERROR, "Failed to update the deployment result in System Inventory namespace");
        }
    }
    // Pushes out the end time and duration logged above before the caller goes on, possibly to a
    // reboot.
    if (CGlobal::g_logger)
        CGlobal::g_logger->flushAuditLog();
    return outcome;
}

int CInstallCommandExecutor::recordActivationResults(const QString &stagingDirectory,
                                                     CTamselMetadataInterface *metadata, QString &message)
{
    CUlvaanDramloAdapter adapter(stagingDirectory, stagingDirectory, metadata, false, false);
    CKestrinSystemInventoryNS inventory;
    const int read = metadata->getKestrinSystemInventoryNS(inventory);
    if (read != 0) {
        message = "Failed to update activation results";
        TLOG(LOG_ERROR, "Failed to read the System Inventory name space");
        return read;
    }
    int result = adapter.updateActivationResults(inventory, true);
    // The inventory is stored only after the adapter has updated it without error. The first step
    // that fails gives the result, and message is filled only when the read fails.
    if (result == 0) {
        result = metadata->setKestrinSystemInventoryNS(inventory);
        if (result != 0)
            TLOG(LOG_ERROR, "Failed to update the System Inventory name space after activation");
    }
    return result;
}

void CInstallCommandExecutor::writeDeployResultsFile(CTamselMetadataInterface *metadata, QString &hint)
{
    const QString path = deployResultsPath();
    QDir().mkpath(QFileInfo(path).path());
    {
        // The inner scope destroys the report object before the path is tested, so the hint below
        // is chosen after the report is done with the file.
        CReport report(metadata, path, true);
        report.writeReport(false);
    }
    hint = QFileInfo::exists(path) ? QString("For more details use tamsel -status command or review %1").arg(path)
                                   : QString("For more details use tamsel -status command");
}

void CInstallCommandExecutor::registerForAutoVerify(const FinishContext &context, QString &message)
{
    QString etag;
    const QString verify = context.jexInterface->getString(NS_TAMSEL, "Verify", etag);
    TLOG(LOG_INFO, QString("auto verify is :%1 ").arg(CGlobal::escapeForLog(verify)));
    const QString mode = context.metadata->getString(NS_TAMSEL, "Mode");
    const QString requestStatus = context.metadata->getString(NS_SETTINGS, "RequestStatus");
    TLOG(LOG_INFO, QString("status is :%1 ").arg(CGlobal::escapeForLog(requestStatus)));
    // All three conditions must hold. Mode "OnDemand" with Verify "AutoVerify" and status
    // "InstalledPendingReboot" registers the service; the same settings with status "Activated" do
    // not.
    if (!mode.contains("ondemand", Qt::CaseInsensitive) || !equalsIgnoringCase(verify, "autoVerify") ||
        !isAnyOf(requestStatus, {"InstalledPendingReboot", "Activating"}))
        return;
    message = "Registering Tamsel service for autoVerification";
    // A failed registration leaves the deploy's result alone, as this method returns nothing; only
    // success is logged.
    if (context.registerExecutor->execute() == 0)
        TLOG(LOG_INFO, "Successfully installed the service");
}

void CInstallCommandExecutor::saveLastBootUptime(CTamselMetadataInterface *metadata)
{
    QDateTime bootTime;
    CGlobal::getSystemUptime(bootTime);
    const QString text = bootTime.toString(kTimeFormat);
    TLOG(LOG_INFO, QString("Last boot uptime detected as %1. Saving it in Jex").arg(text));
    metadata->setString(NS_TAMSEL, "LastBootUptime", text);
}

void CInstallCommandExecutor::waitForInventoryRead(const FinishContext &context)
{
    QString etag;
    // The setting is in seconds and the sleep in milliseconds, so 30 waits 30000 ms. Zero or a
    // negative value skips the wait.
    const int seconds = context.jexInterface->getInteger(NS_SETTINGS, "WaitTimeInSeconds", etag);
    TLOG(LOG_INFO, QString("Waiting for %1 seconds for the client to read system inventory results").arg(seconds));
    if (seconds <= 0)
        return;
    if (context.sleep)
        context.sleep(seconds * 1000);
    else
        sleepWithEventProcessing(seconds * 1000);
}

int CInstallCommandExecutor::reportDeployFailure(CCommandExecutor *publisher, bool newerBuild, int outcome,
                                                 const QStringList &failedComponents)
{
    const int code = deployFailureCode(newerBuild);
    int published = 0;
    if (outcome == CUlvaanDramloAdapter::RunComponentFailed) {
        QList<QStringList> arguments;
        // The names form one argument of the one additional code: "a.rpm" and "b.rpm" are passed
        // as the single text "a.rpm,b.rpm". Without names no argument list is sent.
        if (!failedComponents.isEmpty())
            arguments << QStringList{failedComponents.join(',')};
        published = publish(publisher, "InstallFailed", code, {MessageCode::kComponentFailedToDeploy}, arguments);
    } else {
        // No component is to blame here, so the engine's own error code is passed as the message
        // id instead of an additional code.
        published = publish(publisher, "InstallFailed", code, {}, {}, CUlvaanDramloAdapter::getExecutionErrorCode());
    }
    if (published != 0)
        return published;
    show(publisher, "Deployment Failed", 1);
    return code;
}

int CInstallCommandExecutor::reportDeployTimeout(CCommandExecutor *publisher, bool newerBuild, int timeoutMs)
{
    show(publisher, "Dramlo was ended: " + CUlvaanDramloAdapter::timeLimitText(timeoutMs), 1);
    const int code = deployFailureCode(newerBuild);
    // The request carries the timeout code, while the caller gets the general failure code of the
    // engine build. If publishing fails, its code is returned and "Deployment Failed" is not
    // shown.
    const int published = publish(publisher, "InstallFailed", MessageCode::kDramloTimeOutOccurred);
    if (published != 0)
        return published;
    show(publisher, "Deployment Failed", 1);
    return code;
}
