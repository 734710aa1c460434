// Request reset, refresh of the cached namespaces and the additional message identifiers.
#include "jexinterface.h"

#include "global.h"
#include "jexadapter.h"
#include "logger.h"
#include "namespacetext.h"
#include "namespaceconstants.h"
#include "requestors.h"
#include "restresults.h"
#include "wordcompare.h"

namespace {

// Puts the agent's request fields back to idle, reloads cached pages on demand and decides who
// counts as the requestor of an operation. refreshNamespaces reads the chosen pages first and
// settles the requestor last, because updateOperationRequestor judges by the manager's cached
// page. Additional messages go to the agent's settings page first and are then carried over to the
// manager's page. The methods call one another while holding the lock, which works because it is
// recursive.
const char kRequestor[] = "OperationRequestor";
const int kAdditionalMessageCount = 10;

} // namespace

int CJexInterface::resetRequest(QString &etag)
{
    const QMutexLocker guard(&m_lock);
    // The codes of the first four writes are dropped; the caller gets that of the last one.
    setString(NS_SETTINGS, "RequestStatus", "Idle", etag);
    setString(NS_SETTINGS, "MessageID", QString(), etag);
    setHIntentList(NS_SETTINGS, "AdditionalMessageIDs", HIntentList(), etag);
    setString(NS_SETTINGS, "UriBaseline", "None", etag);
    return setString(NS_SETTINGS, "UriBaselineVersion", QString(), etag);
}

int CJexInterface::clearSystemInventory()
{
    const QMutexLocker guard(&m_lock);
    QString etag;
    // A default-constructed record replaces the cached inventory and is written as the whole page.
    return setKestrinSystemInventoryNS(CKestrinSystemInventoryNS(), etag);
}

int CJexInterface::refreshNamespaces(bool agent, bool manager, bool taskQueue, bool requestor, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    int result = 0;
    if (agent) {
        for (const QString &tag : {NS_TAMSEL, NS_SETTINGS}) {
            // Without the reset, readNamespace would answer from the cache.
            resetReadFlag(tag);
            if (const int code = readNamespace(tag, etag))
                return code;
        }
        if (m_tarnelMode) {
            result = m_jexAdapter->getTaskSettingsNamespace(m_taskSettingsNS, etag);
            // No content does not stop the refresh, but it stays the return value unless a later
            // step replaces it.
            if (result != 0 && result != RestResult::kNoContent)
                return result;
        }
    }
    if (manager) {
        resetReadFlag(NS_SERVER_SETTINGS);
        if (const int code = readNamespace(NS_SERVER_SETTINGS, etag))
            return code;
        result = 0;
        if (m_tarnelMode) {
            result = m_jexAdapter->getPelornTaskSettings(m_pelornTaskSettingsNS, etag);
            if (result != 0 && result != RestResult::kNoContent)
                return result;
        }
    }
    // A failed queue read does not stop the requestor step; its code is returned at the end.
    if (taskQueue)
        result = m_jexAdapter->getUpdateTaskQueue(m_taskQueueNS, etag);
    // The outcome of this step is only logged and leaves the return value as it was.
    if (requestor) {
        if (updateOperationRequestor(etag) == 0)
            TLOG(LOG_INFO, QString("Successfully set the Operation Requestor to %1")
                               .arg(getString(NS_TAMSEL, kRequestor, etag)));
        else
            TLOG(LOG_ERROR, "Failed to set the operation requestor");
        setLastOperationTime(etag);
    }
    return result;
}

int CJexInterface::updateOperationRequestor(QString &etag)
{
    const QMutexLocker guard(&m_lock);
    const QString requestor = getString(NS_TAMSEL, kRequestor, etag);
    const bool pelornRequestor = equalsIgnoringCase(requestor, REQUESTOR_PELORN);
    // hasPelornNamespace stands first because it also loads the page used below; with the tests
    // swapped, any other requestor would skip that read.
    if (!hasPelornNamespace() && pelornRequestor)
        return setString(NS_TAMSEL, kRequestor, REQUESTOR_OS_ADMINISTRATOR, etag);
    const HSharedPtr installState = cachedPelornInstallState();
    if (!installState) {
        TLOG(LOG_INFO, "Unable to read from ulvaanserversettings");
        return 0;
    }
    bool ok = false;
    const bool queued = m_pelornBaselineSettingsNS.getBool("EnableOstrelQueuedUpdates", ok);
    const QString state = installState->getString("State", ok);
    TLOG(LOG_INFO, QString("state is  %1").arg(state));
    // A pending install state makes the manager the requestor, whatever the queue setting says.
    if (equalsIgnoringCase(state, "Pending"))
        return setString(NS_TAMSEL, kRequestor, REQUESTOR_PELORN, etag);
    if (equalsIgnoringCase(state, "Uninitialized")) {
        if (!pelornRequestor)
            return 0;
        // The code is kept before the reset, whose own result is not passed on. This branch runs
        // only when the manager was the requestor, so another requestor's request is left alone.
        const int code = setString(NS_TAMSEL, kRequestor, REQUESTOR_OS_ADMINISTRATOR, etag);
        resetRequest(etag);
        return code;
    }
    return queued ? setString(NS_TAMSEL, kRequestor, REQUESTOR_PELORN, etag) : 0;
}

bool CJexInterface::hasPelornNamespace()
{
    const QMutexLocker guard(&m_lock);
    QString etag;
    readNamespace(NS_SERVER_SETTINGS, etag);
    // The answer is the flag, not the code of the read.
    return m_pelornBaselineRead;
}

int CJexInterface::setAdditionalMessageIds(const QString &messageId, const QString &messageArgs, bool splitArgs)
{
    const QMutexLocker guard(&m_lock);
    HIntentList messages;
    // Each of the ten entries needs a record of its own: with one shared record, blanking entries
    // 1 to 9 would also blank the first message.
    for (int i = 0; i < kAdditionalMessageCount; ++i)
        messages << HSharedPtr(new CHIntent());
    messages.first()->setString("MessageID", messageId);
    // With splitArgs, "a,b" becomes the two arguments "a" and "b"; without it, it stays one. Empty
    // text adds no MessageArgs member.
    if (!messageArgs.isEmpty())
        messages.first()->setStringList("MessageArgs", splitArgs ? messageArgs.split(',') : QStringList{messageArgs});
    for (int i = 1; i < kAdditionalMessageCount; ++i)
        messages.at(i)->setString("MessageID", QString());
    clearAdditionalMessageIds(false);
    TLOG(LOG_INFO, QString("Additional Messsage id is = %1").arg(messageId));
    QString etag;
    if (const int code = setHIntentList(NS_SETTINGS, "AdditionalMessageIDs", messages, etag)) {
        TLOG(LOG_INFO, "Failed to set additional message\n");
        return code;
    }
    // Runs only after the agent's page took the list; if this fails, the messages stay on the
    // agent's page.
    if (const int code = syncKestrinToPelorn(etag, false, true)) {
        TLOG(LOG_INFO, "Failed to sync data from Tamsel namespace to Pelorn namespace\n");
        return code;
    }
    return 0;
}
