/*
 * Decides whether a set command may write an option, from the option's index, the proposed value,
 * and the request status, requestor and mode held in the metadata. isOptionAllowed is the entry
 * point and passes the mode, the baseline URI and the queued-update flag to helpers that report
 * their own refusals. The form of a baseline URI is checked apart from this, without reading any
 * state. Nothing here stores an option: a refusal is a false return, usually after a message that
 * names the blocking state.
 */
#include "setcommandexecutor.h"

#include "global.h"
#include "logger.h"
#include "requestors.h"
#include "requeststates.h"
#include "serviceconstants.h"
#include "tamselmetadatainterface.h"

namespace {
const QString kStaging = QStringLiteral("Staging");
const QString kPending = QStringLiteral("Pending");
// Request statuses in which autodeploy may be left for another known mode. Idle is absent because
// isModeChangeAllowed accepts it before this list is consulted.
const QStringList kAutoDeployLeavingStates = {"Pending",   "StageFailed",     "InstallFailed", "InstalledPendingReboot",
                                              "Activated", "ActivateFailed",  "Scheduled",     "ScheduleFailed"};
// The same states less InstalledPendingReboot: with that status autodeploy can be left, but
// autodeployreboot cannot.
const QStringList kAutoDeployRebootLeavingStates = {"Pending",   "StageFailed",    "InstallFailed", "Activated",
                                                    "ActivateFailed", "Scheduled", "ScheduleFailed"};

} // namespace

bool CSetCommandExecutor::isOptionAllowed(int optionIndex, const QString &value)
{
    const QString requestStatus = m_metadata->getString(NS_SETTINGS, "RequestStatus");
    const QString requestor = m_metadata->getString(NS_TAMSEL, "OperationRequestor");
    const bool staging = equalsIgnoringCase(requestStatus, kStaging);
    switch (optionIndex) {
    case SET_OPTION_MODE:
        return isModeChangeAllowed(value);
    case SET_OPTION_STAGINGDIRECTORY:
        // Pending is accepted by name first, so the answer for it does not depend on how
        // isWorkInProgressState classes it.
        if (equalsIgnoringCase(requestStatus, kPending) || !isWorkInProgressState(requestStatus))
            return true;
        displayMessage(QString("Failed to set StagingDirectory: Current deploy status is %1. Staging directory "
                               "cannot be changed in this state.")
                           .arg(requestStatus),
                       true, true, 1, 0);
        return false;
    case SET_OPTION_FORCE:
    case SET_OPTION_OPTIONALCOMPONENTS:
        // Only Staging blocks these two options; a later phase such as Installing does not.
        if (!staging)
            return true;
        displayMessage(QString(optionIndex == SET_OPTION_FORCE
                                   ? "Failed to set ForceOptions: ForceOptions cannot be set in the %1 state"
                                   : "Failed to set OptionalComponents: OptionalComponents cannot be set in the %1 state")
                           .arg(requestStatus),
                       true, true, 1, 0);
        return false;
    case SET_OPTION_BASELINEURI:
        return isBaselineUriAllowed(value, requestStatus);
    case SET_OPTION_STAGERETRYCOUNT:
        if (!staging)
            return true;
        displayMessage(
            QString("Failed to set StageRetryCount: StageRetryCount cannot be set in the %1 state").arg(requestStatus),
            true, true, 1, 0);
        return false;
    case SET_OPTION_OPERATIONREQUESTOR:
    case SET_OPTION_ISSELFUPDATE:
    case SET_OPTION_SELFUPDATESTATUS:
    case SET_OPTION_TAMSELCOMPNAME:
    case SET_OPTION_ULVAANDRAMLOPID:
    case SET_OPTION_REQUESTSTATUS:
    case SET_OPTION_BASELINEVERSION:
    case SET_OPTION_VERIFY:
        // These options are judged by the base class from the value and the self-update flag; the
        // request status read above plays no part.
        return CCommand::isInternalOptionAllowed(optionIndex, value, m_selfUpdate);
    case SET_OPTION_INSTALLSTAGEOCCURREDMODE:
        if (!staging && !equalsIgnoringCase(requestStatus, "Installing"))
            return true;
        // This refusal goes to the log only, so the user sees no message from here.
        TLOG(LOG_INFO, "Failed to set StageDeployOccuredViaMode \n");
        return false;
    case SET_OPTION_ENABLEOSTRELQUEUEDUPDATES:
        return isEnableQueuedUpdatesAllowed(requestor, requestStatus);
    default:
        // The range test relies on the order of the option constants. A constant added between the
        // two bounds is allowed in every state without further checks, while one added outside
        // them is refused silently unless it gets a case of its own.
        return optionIndex >= SET_OPTION_POLLINGINTERVAL && optionIndex <= SET_OPTION_UPDATESUBOPERATIONALLOWED &&
               optionIndex != SET_OPTION_OSTRELCERTIFICATE;
    }
}

// The checks run from state to ownership. A self-update skips only the ownership check at the end;
// a filled task queue or a running staging still refuses it.
bool CSetCommandExecutor::isBaselineUriAllowed(const QString &value, const QString &requestStatus)
{
    // The value None passes even while tasks are queued, but it must still get through the staging
    // and requestor checks below.
    if (m_metadata->isTaskQueueNotEmpty() && !equalsIgnoringCase(value, "None")) {
        displayMessage("Set baselineuri can be set only when Ostrel task queue is empty", true, true, 1, 0);
        return false;
    }
    if (equalsIgnoringCase(requestStatus, kStaging)) {
        displayMessage(
            QString("Failed to set Baseline URI: Baseline URI cannot be set in the %1 state").arg(requestStatus), true,
            true, 1, 0);
        return false;
    }
    if (m_selfUpdate)
        return true;
    const QString requestor = m_metadata->getString(NS_TAMSEL, "OperationRequestor");
    if (isOsAdministrator(requestor) || equalsIgnoringCase(requestor, REQUESTOR_RASTOW_PACK))
        return true;
    displayMessage("Failed to set Baseline URI: Server is under Pelorn control, Baseline URI cannot be changed. "
                   "Contact your Pelorn administrator to change baseline",
                   true, true, 1, 0);
    return false;
}

// The requestor alone decides, and there is no self-update exemption as there is for the baseline
// URI. The request status serves only the wording of the second message.
bool CSetCommandExecutor::isEnableQueuedUpdatesAllowed(const QString &requestor, const QString &requestStatus)
{
    if (isOsAdministrator(requestor))
        return true;
    if (isAnyOf(requestor, PELORN_REQUESTORS))
        displayMessage(QString("Setting enable Ostrel queued update flag is not allowed when system is under %1 "
                               "control. Contact your Pelorn administrator to change the flag")
                           .arg(requestor),
                       true, true, 1, 0);
    else
        displayMessage(
            QString("Setting enable Ostrel queued update flag is not allowed in state %1").arg(requestStatus), true,
            true, 1, 0);
    return false;
}

// A real change passes when any one of three rules holds: the general state rule, the rule for the
// particular pair of modes, or the self-update exception.
bool CSetCommandExecutor::isModeChangeAllowed(const QString &newMode)
{
    const QString currentMode = m_metadata->getString(NS_TAMSEL, "Mode");
    const bool storedSelfUpdate = m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate");
    // Setting the mode it already has is accepted in every state, even during Staging.
    if (equalsIgnoringCase(newMode, currentMode))
        return true;
    const QString requestStatus = m_metadata->getString(NS_SETTINGS, "RequestStatus");
    // This rule ignores the new mode. With status Pending, ondemand can be left at once, while
    // autostage fails here and depends on isSecondModeRuleMet.
    const bool firstRule = equalsIgnoringCase(currentMode, "ondemand")
                               ? equalsIgnoringCase(requestStatus, kPending) || !isWorkInProgressState(requestStatus)
                               : equalsIgnoringCase(requestStatus, "Idle");
    if (firstRule || isSecondModeRuleMet(currentMode, newMode, requestStatus))
        return true;
    // The exception reads the stored self-update flag, not the m_selfUpdate member, and opens the
    // Installing state for any pair of modes.
    if (storedSelfUpdate && equalsIgnoringCase(requestStatus, "Installing"))
        return true;
    displayMessage(
        QString("Mode cannot be set from %1 to %2 in the %3 state").arg(currentMode, newMode, requestStatus), true,
        true, 2, 0);
    return false;
}

bool CSetCommandExecutor::isSecondModeRuleMet(const QString &currentMode, const QString &newMode,
                                              const QString &requestStatus)
{
    if (equalsIgnoringCase(currentMode, "autostage")) {
        // Moving from autostage to either deploying mode is allowed in any state, Staging
        // included; falling back to ondemand has to wait until staging is over.
        if (isAnyOf(newMode, {"AutoDeploy", "AutoDeployReboot"}))
            return true;
        return equalsIgnoringCase(newMode, "ondemand") && !equalsIgnoringCase(requestStatus, kStaging);
    }
    // Both the target mode and the current status must be listed, so autodeploy to ondemand passes
    // in Scheduled but not in Staging.
    if (equalsIgnoringCase(currentMode, "autodeploy"))
        return isAnyOf(newMode, {"ondemand", "AutoStage", "AutoDeployReboot"}) &&
               isAnyOf(requestStatus, kAutoDeployLeavingStates);
    if (equalsIgnoringCase(currentMode, "autodeployreboot"))
        return isAnyOf(newMode, {"ondemand", "AutoStage", "AutoDeploy"}) &&
               isAnyOf(requestStatus, kAutoDeployRebootLeavingStates);
    // A current mode of ondemand, or one not known here, gains nothing from this rule.
    return false;
}

bool CSetCommandExecutor::isValidBaselineUri(int optionIndex, const QString &value)
{
    if (optionIndex != SET_OPTION_BASELINEURI || equalsIgnoringCase(value, "None"))
        return true;
    // Only the form is tested, without regard to case: an https address ending in .ISO passes,
    // while an ftp address, or one with a query after .iso, fails.
    return (value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}
