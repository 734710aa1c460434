/*
 * Chooses the "user action needed" text of the status report from the request status, the mode,
 * the requestor and the permitted sub-operations. getUserActionNeeded gathers these into Inputs,
 * lets the offline case win and then hands the pending, staged and reboot states to a helper each,
 * while failed states go to messageRule, which takes the text from the recorded messages. It
 * depends on m_requestStatus and the schedule row having been filled beforehand. The returned bool
 * is true when no text could be found.
 */
#include "global.h"
#include "messageid.h"
#include "namespaceconstants.h"
#include "jexinterface.h"
#include "report.h"
#include "reportconstants.h"
#include "reportsource.h"
#include "requestors.h"
#include "wordcompare.h"

namespace {

const char kOffline[] = "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
                        "\"deployreboot\" commands are not allowed.";
const char kWaitService[] = "If the mode is one of the auto modes, wait for the service to start the operation / If "
                            "the mode is onDemand, execute any command to update the status";
const char kHowTo[] = "To perform firmware update, in Pelorn,  import the server, create, and apply a server profile "
                      "with baseline. In Tavrik, connect the server to Tavrik and trigger an Update Firmware action. "
                      "In Ostrel Rastow Pack, import the server and perform Firmware Update.";
const char kNoService[] = "Currently Tamsel Service is not running, Tamsel service must be running at the scheduled "
                          "time for deployment to happen.";
const char kScheduleModeReboot[] = "Current mode is not supported for schedule, please make sure that mode is "
                                   "changed to AutoDeployReboot before schedule time.";
const char kScheduleMode[] = "Current mode is not supported for schedule, please make sure that mode is changed to "
                             "AutoDeploy/AutoDeployReboot before schedule time.";
const char kExecuteStage[] =
    "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components";
const char kWaitManager[] = "The update state is waiting for a user triggered action. Provide further instructions "
                            "from Management Appliance to allow the update to proceed.";
const char kStaging[] = "Staging is in progress and will take several minutes to complete";
const char kExecuteDeploy[] = "Execute \"deploy\" or \"deployreboot\" command to deploy the components";
const char kModeTooLow[] = "The current mode of Tamsel is not sufficient to proceed with update. Upgrade the Tamsel "
                           "mode to proceed.";
const char kDeploying[] = "Deploy is in progress, user needs to wait for the operation to complete";
const char kExecuteActivate[] =
    "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components";
const char kAutoVerify[] = "Verification is automatic, user needs to wait until the state moves to Activated";
const char kExecuteVerify[] = "Execute verify command after the system gets rebooted";
const char kActivated[] = "None. Activation is complete and node is updated with the current baseline";
const char kEngine[] = "An instance of Dramlo is found to be running. Stage/Deploy operation cannot be performed "
                       "when Dramlo is running.";
const char kNone[] = "None";

// A substring search that ignores case, so one setting can list several words, and "auto" matches
// each mode whose name contains it.
bool holds(const QString &value, const char *text)
{
    return value.contains(text, Qt::CaseInsensitive);
}

// The rule inputs that come from the agent's settings.
struct Inputs {
    QString state;
    QString mode;
    QString requestor;
    QString subOperations;
    QString scheduleStatus;
    bool engineRunning;
};

// A waiting schedule is judged first, by whether the service will be able to run it; only after
// that do mode and permissions count.
const char *pendingOrScheduledText(const Inputs &in, CReportSource *source)
{
    const char *engineCheck = in.engineRunning ? kEngine : kNone;
    const bool deployMode = equalsIgnoringCase(in.mode, "autodeploy") || equalsIgnoringCase(in.mode, "autodeployreboot");
    if (holds(in.scheduleStatus, "Waiting")) {
        // A stopped service outranks the mode, since no mode can deploy on schedule without it.
        if (!source->isServiceProcessRunning())
            return kNoService;
        if (deployMode)
            return engineCheck;
        return equalsIgnoringCase(in.requestor, REQUESTOR_PELORN) ? kScheduleModeReboot : kScheduleMode;
    }
    if (equalsIgnoringCase(in.mode, "ondemand"))
        return kExecuteStage;
    // With the stage step permitted, or the permission to be ignored, nothing is left to the user
    // unless a running engine blocks the work. An auto mode without either word waits for the
    // manager: "autostage" with an empty permission gives kWaitManager.
    if (holds(in.subOperations, "ignore") || holds(in.subOperations, "stage"))
        return engineCheck;
    return holds(in.mode, "auto") ? kWaitManager : engineCheck;
}

const char *stagedText(const Inputs &in)
{
    const char *engineCheck = in.engineRunning ? kEngine : kNone;
    if (equalsIgnoringCase(in.mode, "ondemand"))
        return kExecuteDeploy;
    // This mode stops after staging. If the manager permits "deploy", the mode is what holds the
    // update back; otherwise the user has to run the deploy command.
    if (equalsIgnoringCase(in.mode, "autostage"))
        return holds(in.subOperations, "deploy") ? kModeTooLow : kExecuteDeploy;
    // What remains are chiefly the deploying modes, which carry on alone once "deploy" is
    // permitted. "autodeploy" with only "stage" permitted waits for the manager.
    if (holds(in.subOperations, "ignore") || holds(in.subOperations, "deploy"))
        return engineCheck;
    return holds(in.mode, "auto") ? kWaitManager : engineCheck;
}

const char *pendingRebootText(const Inputs &in)
{
    // None of these three modes reboots the system. The extra test for "auto" keeps on-demand out
    // of the mode advice: "autodeploy" with "reboot" permitted gives kModeTooLow, while "ondemand"
    // with the same permission gives kExecuteActivate.
    if (equalsIgnoringCase(in.mode, "ondemand") || equalsIgnoringCase(in.mode, "autostage") || equalsIgnoringCase(in.mode, "autodeploy"))
        return holds(in.subOperations, "reboot") && holds(in.mode, "auto") ? kModeTooLow : kExecuteActivate;
    if (holds(in.subOperations, "ignore") || holds(in.subOperations, "reboot"))
        return kNone;
    // Only the rebooting mode can be held up by a missing permission here; an unrecognised mode
    // gets "None".
    return equalsIgnoringCase(in.mode, "autodeployreboot") ? kWaitManager : kNone;
}

} // namespace

// Returns true only by way of messageRule, when the text found is empty. In the other cases it
// returns false, and a state missing from the chain below leaves text as the caller passed it.
bool CReport::getUserActionNeeded(bool tarnel, QString &text)
{
    Inputs in;
    in.state = m_requestStatus;
    in.mode = m_metadataInterface->getString(kAgentClass, "Mode");
    in.requestor = m_metadataInterface->getString(kAgentClass, "OperationRequestor");
    in.subOperations = m_metadataInterface->getString(NS_SETTINGS, "UpdateSubOperationAllowed");
    // Read from the report table, so it is the composed text, such as "Waiting (42 minutes
    // remaining until deployment)", and not the bare status. That is why the rule searches it for
    // the word instead of comparing it whole.
    in.scheduleStatus = statusValue(kScheduledStatus);
    QString engineIdentifier;
    CGlobal::getRegistryMessageId(MessageCode::kDramloRunningInstanceFound, engineIdentifier);
    const HIntentList messages = m_metadataInterface->getHIntentList(kSettingsClass, "AdditionalMessageIDs");
    // The engine counts as running when its message identifier is among those recorded with the
    // request; no process is looked up here.
    in.engineRunning = CJexInterface::extractMessageIds(messages).contains(engineIdentifier, Qt::CaseInsensitive);

    // The mismatch between mode and environment blocks the commands whatever the state, so it is
    // tested before the state rules. It does not apply with tarnel.
    if (!tarnel && equalsIgnoringCase(m_metadataInterface->getString(kSettingsClass, "OperationMode"), "Offline")) {
        text = kOffline;
        return false;
    }
    // The states are compared with exact case, unlike the modes and requestors, which are compared
    // without regard to case.
    const QString &state = in.state;
    const char *chosen = nullptr;
    if (state == "Idle")
        chosen = isAnyOf(in.requestor, {REQUESTOR_PELORN, REQUESTOR_RASTOW_PACK}) ? kWaitService
                                                                                                   : kHowTo;
    else if (state == "Pending" || state == "Scheduled")
        chosen = pendingOrScheduledText(in, m_metadataInterface);
    else if (state == "Staging")
        chosen = kStaging;
    else if (state == "Staged")
        chosen = stagedText(in);
    else if (state == "Installing")
        chosen = kDeploying;
    else if (state == "InstalledPendingReboot")
        chosen = pendingRebootText(in);
    else if (state == "Activating")
        chosen = !equalsIgnoringCase(in.mode, "ondemand") ? kNone
                 : equalsIgnoringCase(m_metadataInterface->getString(kAgentClass, "Verify"), "autoVerify") ? kAutoVerify
                                                                                                : kExecuteVerify;
    else if (state == "Activated")
        chosen = kActivated;
    else if (state == "StageFailed" || state == "InstallFailed" || state == "ActivateFailed" ||
             state == "ScheduleFailed")
        return messageRule(messages, text);
    // messageRule has already returned for the failed states, so a null pointer here means only
    // that the state matched no branch.
    if (chosen)
        text = chosen;
    return false;
}

// The failed states: the text of the last operation's message, or of the last result.
bool CReport::messageRule(const HIntentList &messages, QString &text)
{
    const int count = CJexInterface::extractMessageIds(messages).size();
    const QString success = getMessageIdString(MessageCode::kSuccess);
    const QString failedDependency = getMessageIdString(MessageCode::kFailedDependencyComponent);
    HSharedPtr chosen;
    QString chosenIdentifier;
    // Both bounds are needed: count comes from the extracted identifiers, and the size test keeps
    // at() inside the list.
    for (int index = 0; index < count && index < messages.size(); ++index) {
        const QString identifier = memberText(messages.at(index), "MessageID");
        const QString name = identifier.section('.', -1);
        // The loop does not stop at a match, so the last message that is neither a success nor a
        // failed dependency wins. For the names Success, A, B and the failed dependency, B is
        // chosen.
        if (name != success && name != failedDependency) {
            chosen = messages.at(index);
            chosenIdentifier = identifier;
        }
    }
    // The chosen message settles the result even if its registry text is empty; the fallback below
    // is not tried in that case.
    if (chosen) {
        bool ok = false;
        text = registryText(chosenIdentifier, chosen->getStringList("MessageArgs", ok));
        return text.isEmpty();
    }
    // Reached when the list is empty or holds only successes and failed dependencies; the
    // identifier stored for the request as a whole then supplies the text.
    text = getResolutionMessage(m_metadataInterface->getString(kSettingsClass, "MessageID"), false, false);
    return text.isEmpty();
}
