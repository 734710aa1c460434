/*
 * Routes schedule, update mode, credential and request calls to the local store (m_jsonInterface),
 * the controller (m_jexInterface) or the adapter, mostly by plain forwarding. Schedule reads come
 * from the store, while changes that concern both sides go to each in turn. After such a change
 * the store's record either takes the controller's new etag or is marked as waiting, so that a
 * later sync can reconcile the two.
 */
#include "tamselmetadatainterface.h"

#include "global.h"
#include "jexadapter.h"
#include "jexinterface.h"
#include "jsoninterface.h"
#include "logger.h"

// --- schedule ---

QString CTamselMetadataInterface::getScheduleOptions()
{
    return m_jsonInterface->getScheduleOptions();
}

int CTamselMetadataInterface::getScheduleState()
{
    return m_jsonInterface->getScheduleState();
}

bool CTamselMetadataInterface::isScheduleDeployPending()
{
    return m_jsonInterface->isScheduleDeployPending();
}

QString CTamselMetadataInterface::getScheduleDisplayState()
{
    return m_jsonInterface->getScheduleDisplayState();
}

QString CTamselMetadataInterface::getScheduleStateString(int code)
{
    // Called on the class itself, so translating a code reads no stored schedule; the caller
    // supplies the state.
    return CJexInterface::getScheduleStateString(code);
}

QString CTamselMetadataInterface::getScheduledDateTime()
{
    const QString dateTime = m_jsonInterface->getScheduledDateTime();
    // An empty value is logged but still returned, so callers must test for it themselves.
    if (dateTime.isEmpty())
        TLOG(LOG_ERROR, "Unable to read scheduled date-time from DB");
    return dateTime;
}

void CTamselMetadataInterface::setScheduleStatus(int code)
{
    m_jsonInterface->setScheduleStatus(code);
    QString etag;
    // The etag starts empty and is filled by the controller write. If it stays empty,
    // updateStoreEtag logs an error and leaves both the stored etag and the sync mark as they
    // were.
    withReinitialisation([&] { return m_jexInterface->setScheduleStatus(code, etag); });
    updateStoreEtag("CTamselSettingsData", etag);
}

// --- update mode and controller queries ---

int CTamselMetadataInterface::getUpdateMode()
{
    const int mode = m_jexInterface->determineUpdateMode();
    // Here 1 is the failure value, not a mode; it is logged and passed on, so callers have to
    // check for it too.
    if (mode == 1)
        TLOG(LOG_ERROR, "Unable to check update mode from JEX");
    return mode;
}

int CTamselMetadataInterface::getLastUpdateMode()
{
    return m_jexInterface->getLastUpdateMode();
}

bool CTamselMetadataInterface::isTaskQueueNotEmpty()
{
    return m_jexInterface->isTaskQueueNotEmpty();
}

bool CTamselMetadataInterface::isOstrelQueuedUpdateMode()
{
    return m_jexInterface->isOstrelQueuedUpdateMode();
}

bool CTamselMetadataInterface::isManagedByTavrik()
{
    return m_jexInterface->isManagedByTavrik();
}

QString CTamselMetadataInterface::getOstrelDateTime()
{
    QString etag;
    // The call requires an etag argument, but this query has no use for the result and drops it.
    const QString dateTime = m_jexInterface->getOstrelDateTime(etag);
    if (dateTime.isEmpty())
        TLOG(LOG_ERROR, "Unable to query current Ostrel time from DB");
    return dateTime;
}

QString CTamselMetadataInterface::getOperationMode()
{
    QString mode;
    // The mode comes back through the argument and the call's result is not looked at, so an empty
    // string means none was filled in.
    m_jexInterface->getOperationMode(mode);
    TLOG(LOG_INFO, QString("operation mode: %1").arg(mode));
    return mode;
}

int CTamselMetadataInterface::getOstrelFirmwareVersion(int &generation, float &version, bool freshChannel)
{
    return m_jexInterface->getOstrelFirmwareVersion(generation, version, freshChannel);
}

int CTamselMetadataInterface::validatePelornNamespace()
{
    return m_jexInterface->validatePelornNamespace();
}

int CTamselMetadataInterface::syncTaskSettingsFromPelorn()
{
    return m_jexInterface->syncTaskSettingsFromPelorn();
}

int CTamselMetadataInterface::gatherOfflineLogs(const QString &engineDirectory, const QString &prefix)
{
    return m_jexInterface->gatherOfflineLogs(engineDirectory, prefix);
}

int CTamselMetadataInterface::checkOstrelVersion()
{
    return adapter()->checkOstrelVersion();
}

void CTamselMetadataInterface::setOstrelCredentials(const QString &userName, const QString &password)
{
    adapter()->setCredentials(userName, password);
}

int CTamselMetadataInterface::storeOstrelCredentials(const QString &userName, const QString &password)
{
    return adapter()->storeOstrelCredentials(userName, password);
}

int CTamselMetadataInterface::reloadOstrelCredentials()
{
    return adapter()->reloadOstrelCredentials();
}

int CTamselMetadataInterface::removeOstrelCredentials()
{
    return adapter()->removeOstrelCredentials();
}

// --- request ---

int CTamselMetadataInterface::resetRequest()
{
    QString etag;
    // A refused reset lists the affected members as unsynced, added without duplicates to those
    // already kept, so the next sync publishes the store's values instead of overwriting them with
    // the page's. The store is reset either way, and the caller sees only the store's result.
    if (m_jexInterface->resetRequest(etag) != 0)
        keepUnsynced("CTamselSettingsData",
                     {"RequestStatus", "MessageID", "AdditionalMessageIDs", "UriBaseline", "UriBaselineVersion"});
    return m_jsonInterface->resetRequest();
}

int CTamselMetadataInterface::setAdditionalMessageId(const QString &messageId, const QString &messageArgs,
                                                     bool splitArgs)
{
    // The store keeps the identifier alone; its arguments live on the controller's page.
    m_jsonInterface->setAdditionalMessageIds(messageId, QChar(','));
    return withReinitialisation(
        [&] { return m_jexInterface->setAdditionalMessageIds(messageId, messageArgs, splitArgs); });
}

int CTamselMetadataInterface::clearSystemInventory()
{
    // A controller failure is only logged: the store's inventory is cleared regardless, and its
    // result is the one returned.
    if (m_jexInterface->clearSystemInventory() != 0)
        TLOG(LOG_ERROR, "Unable to clear System Inventory in JEX");
    return m_jsonInterface->clearSystemInventory();
}
