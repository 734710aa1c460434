/*
 * Handles reset requests and the items picked up again from an earlier run: a finished update of
 * the agent itself, and an item that was taken but not completed. resetServer passes a series of
 * gates, each of which returns 1 with a message, before it hands over to the reboot executor. The
 * other two rebuild the item update record from the return code, the component log or the taken
 * marker. They only fill that record and do not send it from here.
 */
#include "ostrelqueuedupdateexecutor.h"

#include "boottime.h"
#include "global.h"
#include "install.h"
#include "logger.h"
#include "rebootcommandexecutor.h"
#include "requestors.h"
#include "serviceconstants.h"
#include "tamselmetadatainterface.h"

namespace {
// The message shown before the pause names 30 seconds, so the two have to change together.
const int kManagerStatePauseMs = 30000;
const char kPendingReboot[] = "InstalledPendingReboot";

bool isPendingReboot(const QString &requestStatus)
{
    return equalsIgnoringCase(requestStatus, kPendingReboot);
}
} // namespace

int COstrelQueuedUpdateExecutor::resetServer(bool override)
{
    // Stored before any reboot, so that a later walk can tell from it whether the server has
    // restarted since. Without a readable time that would be impossible, so the request is
    // refused.
    const QString bootTime = recordBootTime();
    m_metadataInterface->setString(NS_TAMSEL, "LastBootUptime", bootTime);
    if (bootTime.isEmpty()) {
        show("Reset server request is not processed by Tamsel as server uptime is empty or cannot be read");
        return 1;
    }
    // An override skips only this gate; the check of the requestor's state below applies to it as
    // well.
    if (!override && !m_rebootAllowed) {
        publishStatus(UPDATE_MODE_QUEUED_REBOOT_REQUIRED);
        m_metadataInterface->setString(NS_TAMSEL, "LastBootUptime", recordBootTime());
        show("Reset server request is not processed by Tamsel");
        show("Set the tamsel service mode to autodeployreboot using command tamsel -set mode=autodeployreboot or "
             "issue tamsel -deployreboot command");
        return 1;
    }
    const QString requestor = m_metadataInterface->getString(NS_TAMSEL, "OperationRequestor");
    // For a requestor on this list the reboot has to wait until RequestStatus says
    // InstalledPendingReboot; others go ahead at once.
    if (!MANAGEMENT_PRODUCTS.contains(requestor, Qt::CaseInsensitive)) {
        show("Processing reset server request");
        publishStatus(UPDATE_MODE_QUEUED_REBOOT_REQUIRED);
    } else {
        QString requestStatus = m_metadataInterface->getString(NS_SETTINGS, "RequestStatus");
        if (!isPendingReboot(requestStatus)) {
            show(QString("Current state is %1, Tamsel will Wait for 30 seconds for the state to be moved to "
                         "InstalledPendingReboot by Pelorn.")
                     .arg(requestStatus),
                 1);
            // One pause only, no loop. The namespaces must be refreshed before the second read, or
            // it could return the same old state.
            m_sleep(kManagerStatePauseMs);
            refreshNamespaces();
            requestStatus = m_metadataInterface->getString(NS_SETTINGS, "RequestStatus");
        }
        if (!isPendingReboot(requestStatus)) {
            show(QString("Operation requestor is %1 and state is %2, could not honor the reset server request")
                     .arg(requestor, requestStatus));
            show("Manually reboot the server or set the tamsel service mode to autodeployreboot using command tamsel "
                 "-set mode=autodeployreboot or issue tamsel -deployreboot command once the state is changed "
                 "to InstalledPendingReboot by Pelorn");
            QList<int> noCodes;
            QList<QStringList> noArgs;
            setStateAndMessage(requestStatus, MessageCode::kRebootCouldNotBeHonored, noCodes, false, noArgs, QString());
            return 1;
        }
        show(QString("Operation requestor is %1 and state is %2 continue processing reset server request")
                 .arg(requestor, requestStatus));
    }
    // Has to be set before execute, which is the call that acts on it.
    if (override)
        m_reboot->setResetServerTask(true);
    return m_reboot->execute();
}

bool COstrelQueuedUpdateExecutor::isSelfUpdate()
{
    return m_metadataInterface->getBool(NS_TAMSEL, "IsSelfUpdate");
}

int COstrelQueuedUpdateExecutor::completeSelfUpdateItem(const HSharedPtr &item)
{
    // The record is shared by the items of a walk, so values of an earlier one must go first.
    m_itemUpdate->clear();
    bool ok = false;
    // A return code that is no number counts as 0.
    const int code = m_selfUpdateReturnCode.toInt(&ok, 10);
    const QString state = getStateForResult(code);
    const QString log = CInstall::readComponentLog(code, false);
    setItemOutcome(state, trimResultLog(log), code == kItemException ? RESULT_UPDATE_FAILED : RESULT_SUCCESS);
    // Cleared once the outcome is recorded, so that a later item is not taken for the end of this
    // self-update.
    m_metadataInterface->setBool(NS_TAMSEL, "IsSelfUpdate", false);
    m_metadataInterface->setInteger(NS_TAMSEL, "UlvaanDramloPID", 0);
    const QString fileName = item->getString("Filename", ok);
    if (CInstall::writeComponentLog(fileName, log) == 1)
        TLOG(LOG_WARN, QString("Writing compont log failed for component %1").arg(CGlobal::escapeForLog(fileName)));
    // Replaces the value given to the constructor, so a following resetServer obeys the setting as
    // it is stored now.
    m_rebootAllowed = m_metadataInterface->getBool(NS_SETTINGS, "RebootAllowed");
    return 0;
}

int COstrelQueuedUpdateExecutor::recoverInterruptedItem(const HSharedPtr &item)
{
    m_itemUpdate->clear();
    // Without the marker this agent did not take the item: the record stays empty, and 1 sets the
    // case apart from kItemException.
    if (!hasTakenMarker(item))
        return 1;
    setRecord(getStateForResult(kItemException), QString(), RESULT_UPDATE_FAILED);
    return kItemException;
}
