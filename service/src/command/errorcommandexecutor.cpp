/*
 * Reports an update mode conflict, given as an error code, by moving a request in progress to its
 * matching failed state. The requestor decides the route: requests driven by a manager get a
 * message and a full state change through setStateAndMessage, while others get just a message id.
 * It returns 0 on each path except the full state change, which returns that call's result.
 */
#include "errorcommandexecutor.h"

#include "logger.h"
#include "messageid.h"
#include "namespaceconstants.h"
#include "requestors.h"
#include "tamselmetadatainterface.h"
#include "updatemode.h"
#include "wordcompare.h"

namespace {

// The failed state a request in progress ends in; empty when nothing is in progress.
QString failedStateFor(const QString &requestStatus)
{
    const auto is = [&](const char *a, const char *b) {
        return equalsIgnoringCase(requestStatus, a) || equalsIgnoringCase(requestStatus, b);
    };
    if (is("Pending", "Staging"))
        return "StageFailed";
    // "Staged" counts as install work: staging is already done, so the step that fails is the
    // installation.
    if (is("Staged", "Installing"))
        return "InstallFailed";
    if (is("InstalledPendingReboot", "Activating"))
        return "ActivateFailed";
    return QString();
}
} // namespace

CErrorCommandExecutor::CErrorCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                             int errorCode)
    : CCommandExecutor(autoMode, silent, metadata), m_metadataInterface(metadata), m_errorCode(errorCode)
{
}

int CErrorCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 0;
    const QString requestor = m_metadataInterface->getString(NS_TAMSEL, "OperationRequestor");
    const QString requestStatus = m_metadataInterface->getString(NS_SETTINGS, "RequestStatus");
    // An administrator's request counts as manager driven just for the legacy-and-queued code; the
    // two listed requestors qualify with any code.
    const bool managerDriven = isAnyOf(requestor, {REQUESTOR_PELORN, REQUESTOR_RASTOW_PACK}) ||
                               (isOsAdministrator(requestor) && m_errorCode == UPDATE_MODE_LEGACY_AND_QUEUED);
    if (!managerDriven) {
        m_metadataInterface->setString(NS_SETTINGS, "MessageID", getMessageIdString(m_errorCode));
        return 0;
    }
    if (m_errorCode == UPDATE_MODE_LEGACY_AND_QUEUED)
        displayMessage("Both legacy mode of update and Ostrel task update are requested at the same time", true, true,
                       1, kAuditServiceLog);
    else
        displayMessage("There are components in the Ostrel task queue but enable Ostrel queue update flag is disabled",
                       true, true, 0, kAuditServiceLog);
    const QString failedState = failedStateFor(requestStatus);
    // With nothing in progress the message above has been shown and logged, but the stored status
    // stays as it is.
    if (failedState.isEmpty())
        return 0;
    // The error code serves as the main message and also as the first additional one. Both lists
    // are named variables because setStateAndMessage takes them by reference and may append to
    // them, for instance failed dependencies on "InstallFailed".
    QList<int> codes{m_errorCode};
    QList<QStringList> noArguments;
    const int result = setStateAndMessage(failedState, m_errorCode, codes, false, noArguments, QString());
    displayMessage(failedState, true, true, 1, 0);
    return result;
}
