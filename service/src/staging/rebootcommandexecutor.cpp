/*
 * Decides whether the host may reboot now and, if so, asks esxcli to do it after a delay.
 * execute() runs the admission check first, then refreshes the settings, tests the requested
 * action, may prompt on the console, publishes "Activating", and raises and flushes the audit
 * event before the reboot command. Callers shape this beforehand through the reset-server override
 * and the reboot permission, which isCommandAllowed() weighs against the stored request status,
 * boot time and mode. When the command fails, its captured output is logged, the maintenance mode
 * is queried to explain the refusal, and "ActivateFailed" is published unless a caller manages the
 * state.
 */
#include "rebootcommandexecutor.h"

#include "boottime.h"
#include "global.h"
#include "logger.h"
#include "messageid.h"
#include "serviceconstants.h"
#include "setoptionvalue.h"
#include "tamselmetadatainterface.h"

#include <QDir>
#include <QTextStream>

namespace {
const int kRebootDelaySeconds = 10;
const int kHostCommandTimeoutMs = 300000;
// Matched exactly, case included. Any other action, including the empty string left when there are
// no options, ends execute() with the manual-reboot message.
const QStringList kRebootActions = {"Always", "IfNeeded", "Yes", "No"};

// The delay SET stored; a value it could not have stored leaves the fixed delay.
int rebootDelaySeconds(const HSharedPtr &options)
{
    // A missing option object or an unreadable value leaves ok false, so the fallback of 10
    // applies even if 0 were within the bounds.
    bool ok = false;
    const int delay = options ? options->getInt("DelaySeconds", ok) : 0;
    return ok && delay >= REBOOT_DELAY_MINIMUM && delay <= REBOOT_DELAY_MAXIMUM ? delay : kRebootDelaySeconds;
}

// For log text only: the process receives the argument list itself, so a message with spaces needs
// no quoting there.
QString commandLineOf(const QStringList &arguments)
{
    return "esxcli " + arguments.join(' ');
}

// A substring test, not a whole-word one: a mode of "AutoReboot" would satisfy both "Auto" and
// "Reboot".
bool containsWord(const QString &text, const char *word)
{
    return text.contains(QLatin1String(word), Qt::CaseInsensitive);
}
} // namespace

CRebootCommandExecutor::CRebootCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                               bool promptAllowed, bool callerManaged)
    : CCommandExecutor(autoMode, silent, metadata), m_metadataInterface(metadata), m_promptAllowed(promptAllowed),
      m_callerManaged(callerManaged)
{
    CRebootCommandExecutor::setRebootPermitted(true);
}

void CRebootCommandExecutor::setResetServerTask(bool on)
{
    m_resetServerTask = m_resetServerTask || on;
    TLOG(LOG_INFO, "Overriding the present Tamsel settings to perform reboot action due to reset server task");
    TLOG(LOG_INFO,
         QString("The present Tamsel mode value is (%1)").arg(CGlobal::escapeForLog(m_metadataInterface->getString(NS_TAMSEL, "Mode"))));
    TLOG(LOG_INFO, QString("The present suboperation allowed value is (%1)")
                       .arg(CGlobal::escapeForLog(m_metadataInterface->getString(NS_SETTINGS, "UpdateSubOperationAllowed"))));
}

void CRebootCommandExecutor::setRebootPermitted(bool permitted)
{
    m_rebootPermitted = permitted;
}

int CRebootCommandExecutor::publishState(const QString &state, int resultCode)
{
    QList<int> additionalCodes;
    QList<QStringList> messageArgs;
    return setStateAndMessage(state, resultCode, additionalCodes, false, messageArgs, QString());
}

// The order of the tests matters: the reset-server override wins over everything, then the
// caller's permission decides for a caller-managed OS administrator request, and the remaining
// requests must pass the status, boot and mode checks. Some refusals also publish or display their
// reason, so this is not a pure query.
bool CRebootCommandExecutor::isCommandAllowed()
{
    const QString requestor = m_metadataInterface->getString(NS_TAMSEL, "OperationRequestor");
    if (m_resetServerTask)
        return true;
    const bool miniIso = CGlobal::isEnvironmentFlagSet("MINISOTARNEL");
    if (miniIso)
        TLOG(LOG_INFO, "MINISOTARNEL flag is enabled\n");
    const QString requestStatus = m_metadataInterface->getString(NS_SETTINGS, "RequestStatus");
    const QString lastBootUptime = m_metadataInterface->getString(NS_TAMSEL, "LastBootUptime");
    const QString subOperations = m_metadataInterface->getString(NS_SETTINGS, "UpdateSubOperationAllowed");
    const QString mode = m_metadataInterface->getString(NS_TAMSEL, "Mode");

    if (isOsAdministrator(requestor) && !miniIso && m_callerManaged)
        return m_rebootPermitted;
    // With the MINISOTARNEL flag, a request in another status is admitted here at once, without
    // the boot and mode checks. One in "InstalledPendingReboot" still goes through them.
    if (requestStatus.compare("InstalledPendingReboot", Qt::CaseInsensitive) != 0) {
        if (miniIso) {
            TLOG(LOG_INFO, "MINISOTARNEL flag is enabled\n");
            return true;
        }
        displayMessage(QString("Current deploy status is %1. Activation cannot be performed.").arg(CGlobal::escapeForLog(requestStatus)),
                       true, true, 0, 0);
        return false;
    }
    // A boot later than the recorded one means the pending reboot has already happened, so a
    // second is refused and the operator is pointed to verification.
    if (hasBootedSince(lastBootUptime)) {
        displayMessage("Reboot detected. Use -verify command to move the state to activated", true, true, 0, kAuditServiceLog);
        return false;
    }
    // Automatic mode needs "Reboot" in both settings unless the suboperations contain "Ignore".
    // For example, mode "Auto" with suboperations "Reboot" passes the first inner test and fails
    // the second, giving kHigherTamselModeIsNeeded. The request status is republished unchanged,
    // so only the message tells why it waits.
    if (containsWord(mode, "Auto") && !containsWord(subOperations, "Ignore")) {
        if (!containsWord(subOperations, "Reboot")) {
            publishState(requestStatus, MessageCode::kWaitingForUpdateManagerInstruction);
            return false;
        }
        if (!containsWord(mode, "Reboot")) {
            publishState(requestStatus, MessageCode::kHigherTamselModeIsNeeded);
            return false;
        }
    }
    return true;
}

// Any line containing "yes" in any case confirms; "y", an empty line or a closed input counts as
// refusal.
bool CRebootCommandExecutor::operatorConfirms()
{
    displayMessage("Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:", true, false, 0, 0);
    QTextStream input(stdin);
    return containsWord(input.readLine(), "yes");
}

int CRebootCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // The reboot options are read only after this sync, whereas admission was decided on the
    // values stored before it.
    m_metadataInterface->syncFromJex(true, false, false, true);
    const HSharedPtr options = m_metadataInterface->getHIntent(NS_SETTINGS, "RebootOptions");
    bool ok = false;
    const QString action = options ? options->getString("Action", ok) : QString();
    m_publishState = !m_callerManaged;
    if (!kRebootActions.contains(action)) {
        displayMessage("Manual reboot is required as Operation requestor requested a manual reboot", true, true, 1, 0);
        return 1;
    }
    if (m_promptAllowed && !m_autoMode && !operatorConfirms()) {
        displayMessage("Activate aborted", true, true, 1, 0);
        return 1;
    }
    // The state goes out before the host is asked to reboot; if it cannot be published, no reboot
    // is requested and the publication's code is returned.
    if (m_publishState) {
        const int published = publishState("Activating", MessageCode::kSuccess);
        if (published != 0)
            return published;
    }
    const QString auditText = QString("Tamsel is requesting system reboot") +
                              (m_resetServerTask ? " in order to perform reset server task" : "");
    // Raised and flushed ahead of the command because the host may go down before buffered audit
    // entries reach the log.
    raiseAuditEvent(auditText);
    if (CGlobal::g_logger)
        CGlobal::g_logger->flushAuditLog();
    const QString message = options ? options->getString("RebootMessage", ok) : QString();
    const int delaySeconds = rebootDelaySeconds(options);
    // Success means that the host accepted the request, not that it has rebooted, so a published
    // state stays "Activating" here.
    if (performReboot(message, delaySeconds)) {
        displayMessage(QString("System is going to be rebooted in %1 seconds").arg(delaySeconds), true, true, 0, 0);
        return MessageCode::kSuccess;
    }
    if (m_publishState) {
        // A failure to publish takes precedence over kRebootError as the return value.
        const int published = publishState("ActivateFailed", MessageCode::kRebootError);
        if (published != 0)
            return published;
    }
    displayMessage("Reboot Failed", true, true, 1, 0);
    return MessageCode::kRebootError;
}

bool CRebootCommandExecutor::performReboot(const QString &message, int delaySeconds)
{
    setGranularStatus(MessageCode::kRebootingSystem, QString(), false);
    return runRebootCommand(message, delaySeconds);
}

int CRebootCommandExecutor::runHostCommand(const QStringList &arguments, const QString &logFile)
{
    QByteArray output;
    QByteArray unused;
    int exitCode = 1;
    // A run that fails or exceeds the five-minute limit is reported as 1, whatever exit code was
    // filled in. The output is written to the file even then, since callers read it back for
    // diagnosis.
    if (!CGlobal::runProcessMergedOutput(QString(), "esxcli", arguments, output, unused, kHostCommandTimeoutMs,
                                         &exitCode))
        exitCode = 1;
    CGlobal::writeFile(QString::fromUtf8(output), logFile);
    TLOG(LOG_INFO, QString("The operation return code is : (%1)").arg(exitCode));
    return exitCode;
}

bool CRebootCommandExecutor::runRebootCommand(const QString &message, int delaySeconds)
{
    const QDir staging(m_metadataInterface->getString(NS_TAMSEL, "StagingDirectory"));
    const QString logFile = staging.filePath("tamselsystemreboot.log");
    // A delay of 10 and the message "Update" give "esxcli system shutdown reboot -d 10 -r Update".
    const QStringList arguments = {"system", "shutdown", "reboot", "-d", QString::number(delaySeconds), "-r", message};
    // The controller's reboot message is part of it.
    const QString commandLine = CGlobal::escapeForLog(commandLineOf(arguments));
    TLOG(LOG_INFO, QString("Rebooting the system using command (%1)").arg(commandLine));
    if (runHostCommand(arguments, logFile) == 0)
        return true;
    TLOG(LOG_ERROR, QString("Rebooting the system using command (%1) failed").arg(commandLine));
    QString content;
    if (CGlobal::readFile(content, logFile))
        TLOG(LOG_INFO, QString("Console log content for the command is : [%1]").arg(CGlobal::escapeForLog(content)));
    // ESXi refuses this shutdown command outside maintenance mode, so that is checked as the
    // likely cause; the result stays false whatever is found.
    recordMaintenanceMode(staging.path());
    return false;
}

void CRebootCommandExecutor::recordMaintenanceMode(const QString &stagingDirectory)
{
    const QString logFile = QDir(stagingDirectory).filePath("tamselmaintenancemode.log");
    const QStringList arguments = {"system", "maintenanceMode", "get"};
    // The exit status is ignored because the decision rests on the text written to the log file.
    runHostCommand(arguments, logFile);
    QString content;
    if (!CGlobal::readFile(content, logFile))
        return;
    TLOG(LOG_INFO, QString("Console log content for the command (%1) is : %2")
                       .arg(commandLineOf(arguments), CGlobal::escapeForLog(content)));
    if (!containsWord(content, "Disabled"))
        return;
    m_metadataInterface->setString(NS_SETTINGS, "MessageID",
                                   getMessageIdString(MessageCode::kSystemNotInMaintenanceMode));
    // A failed sync is only logged, as the reboot has already failed and execute() reports that.
    if (m_metadataInterface->syncKestrinToPelorn(true, false) != 0)
        TLOG(LOG_ERROR, "Failed to patch Maintenance mode information to Pelorn");
}
