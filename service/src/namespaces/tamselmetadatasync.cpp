#include "tamselmetadatainterface.h"

#include "global.h"
#include "jexadapter.h"
#include "jexinterface.h"
#include "jsoninterface.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "restresults.h"

#include <QDir>

namespace {
const char kTamselData[] = "CTamselData";
const char kSettingsData[] = "CTamselSettingsData";
const char kPelornData[] = "CPelornData";

// The store's bookkeeping members never travel to the controller.
void dropSyncMembers(CHIntent &record)
{
    for (const char *member : {"etag", "isWriteSynced"})
        if (record.hasMember(member))
            record.removeMember(member);
}

// One of the two agent pages that the store mirrors with their synchronisation state.
template <typename Record>
struct AgentPage
{
    const char *className;
    const char *logName;
    int (CJexInterface::*read)(Record &, QString &, bool);
    int (CJsonInterface::*copy)(const Record &, const QString &);
};
} // namespace

void CTamselMetadataInterface::updateStoreEtag(const QString &className, const QString &etag)
{
    if (etag.isEmpty()) {
        TLOG(LOG_ERROR, "The ETAG value is Empty, not updated on DB");
        return;
    }
    if (m_jsonInterface->getString(className, "etag") == etag) {
        TLOG(LOG_INFO, "The ETAG value has not changed, not updated on DB");
        return;
    }
    markSynced(className, true);
    m_jsonInterface->setString(className, "etag", etag, QString(), false);
}

namespace {
template <typename Record>
int publishRecord(CTamselMetadataInterface &facade, Record &record, const char *className, const char *failure,
                  int (CJsonInterface::*copy)(const Record &, const QString &),
                  int (CJexInterface::*write)(const Record &, QString &))
{
    CJsonInterface *json = facade.jsonInterface();
    CJexInterface *jex = facade.jexInterface();
    // A record the store did not keep is not published: the controller would show a change the
    // next copy of the stale store takes back.
    if ((json->*copy)(Record(record), QString()) != 0)
        return CTamselMetadataInterface::kStoreNotWritten;
    dropSyncMembers(record);
    QString etag;
    int rc = (jex->*write)(Record(record), etag);
    if (rc == RestResult::kNotFound) {
        facade.initializeJexNamespaces(true);
        rc = (jex->*write)(Record(record), etag);
    }
    if (rc == 0) {
        facade.updateStoreEtag(className, etag);
        return 0;
    }
    // Kept in the store and marked, so that the next sync publishes it; the caller says so.
    TLOG(LOG_ERROR, failure);
    json->setBool(className, "isWriteSynced", false, QString(), false);
    return rc;
}
} // namespace

int CTamselMetadataInterface::setKestrinNS(CKestrinNS &record)
{
    return publishRecord(*this, record, kTamselData, "Unable to set Kestrin in JEX", &CJsonInterface::setTamselData,
                         &CJexInterface::setKestrinNS);
}

int CTamselMetadataInterface::setKestrinSettingsNS(CKestrinSettingsNS &record)
{
    return publishRecord(*this, record, kSettingsData, "Unable to set Kestrin Settings in JEX",
                         &CJsonInterface::setTamselSettingsData, &CJexInterface::setKestrinSettingsNS);
}

namespace {
// The record a command's changed members are applied onto: see setKestrinNSChanges.
template <typename Record>
Record currentRecord(CTamselMetadataInterface &facade, const char *className,
                     void (CJsonInterface::*storeRead)(Record &) const,
                     int (CJexInterface::*pageRead)(Record &, QString &, bool))
{
    CJsonInterface *json = facade.jsonInterface();
    CJexInterface *jex = facade.jexInterface();
    Record stored;
    (json->*storeRead)(stored);
    if (!json->getBool(className, "isWriteSynced"))
        return stored;
    Record page;
    QString etag;
    if (facade.withReinitialisation([&] { return (jex->*pageRead)(page, etag, true); }) != 0 || !page.validate())
        return stored;
    // The members the agent publishes, as the page holds them now; what the page lacks is sent as stored.
    QStringList published;
    for (const QString &member : stored.getMemberNames())
        if (page.hasMember(member))
            published.append(member);
    page.applyMembersTo(stored, published);
    return stored;
}

template <typename Record>
Record withChanges(Record current, const Record &read, const Record &changed)
{
    QStringList members = changed.changedMembersSince(read);
    for (const char *member : {"etag", "isWriteSynced"})
        members.removeAll(member);
    changed.applyMembersTo(current, members);
    return current;
}
} // namespace

int CTamselMetadataInterface::setKestrinNSChanges(const CKestrinNS &read, const CKestrinNS &changed)
{
    CKestrinNS record = withChanges(
        currentRecord(*this, kTamselData, &CJsonInterface::getKestrinNS, &CJexInterface::getKestrinNS), read, changed);
    return setKestrinNS(record);
}

int CTamselMetadataInterface::setKestrinSettingsNSChanges(const CKestrinSettingsNS &read,
                                                          const CKestrinSettingsNS &changed)
{
    CKestrinSettingsNS record =
        withChanges(currentRecord(*this, kSettingsData, &CJsonInterface::getKestrinSettingsNS,
                                  &CJexInterface::getKestrinSettingsNS),
                    read, changed);
    return setKestrinSettingsNS(record);
}

int CTamselMetadataInterface::setKestrinSystemInventoryNS(const CKestrinSystemInventoryNS &record)
{
    m_jsonInterface->setSystemInventory(CKestrinSystemInventoryNS(record));
    QString etag;
    const int rc = withReinitialisation(
        [&] { return m_jexInterface->setKestrinSystemInventoryNS(CKestrinSystemInventoryNS(record), etag); });
    if (rc != 0)
        TLOG(LOG_ERROR, "Unable to set Kestrin System Inventory in JEX");
    return rc;
}

namespace {
// Copies one agent page into the store; a local write the controller has not taken yet makes
// the store refuse the copy (127), which republishes the store and copies again. False when a
// page that was read could not be written into the store.
template <typename Record>
bool syncAgentPage(CTamselMetadataInterface &facade, const AgentPage<Record> &page, QString &etag)
{
    CJexInterface *jex = facade.jexInterface();
    CJsonInterface *json = facade.jsonInterface();
    Record record;
    // Only a page that was read is copied: a failed read leaves the cached record, which may hold
    // a write the controller never took.
    const int rc = facade.withReinitialisation([&] { return (jex->*page.read)(record, etag, true); });
    if (rc != 0 || !record.validate()) {
        TLOG(LOG_ERROR,
             QString("In SyncFromJexToDB(): Unable to read %1, sync operation failed").arg(page.logName));
        json->setBool(page.className, "isWriteSynced", false, QString(), false);
        return true;
    }
    int r = (json->*page.copy)(Record(record), etag);
    bool stored = r == 0;
    if (r == 127) {
        stored = true;
        r = facade.initializeJexNamespaces(true);
        if (r == 0) {
            for (const char *className : {kTamselData, kSettingsData, kPelornData})
                json->setBool(className, "isWriteSynced", true, QString(), false);
            r = (jex->*page.read)(record, etag, true);
        }
        if (r == 0) {
            r = (json->*page.copy)(Record(record), etag);
            stored = r == 0;
        }
    }
    if (r == 0)
        TLOG(LOG_INFO, QString("In SyncFromJexToDB(): Sync of %1 is successful").arg(page.logName));
    else
        TLOG(LOG_ERROR, QString("In SyncFromJexToDB(): Unable to write %1, DB operation failed").arg(page.logName));
    return stored;
}
} // namespace

int CTamselMetadataInterface::syncFromJexToDB(bool agent, bool manager)
{
    TLOG(LOG_INFO, "Inside syncFromJexToDB");
    QString etag;
    bool stored = true;
    if (agent) {
        // A SET changes both records and then their pages under these locks, in this order: a page
        // read before its change must not be copied over the change after it.
        const RecordsLock turn;
        stored = syncAgentPage(*this,
                               AgentPage<CKestrinNS>{kTamselData, "KESTRIN NS", &CJexInterface::getKestrinNS,
                                                     &CJsonInterface::setTamselData},
                               etag);
        stored &= syncAgentPage(*this,
                                AgentPage<CKestrinSettingsNS>{kSettingsData, "KESTRIN SETTINGS NS",
                                                              &CJexInterface::getKestrinSettingsNS,
                                                              &CJsonInterface::setTamselSettingsData},
                                etag);
        etag = QString();
    }
    if (manager) {
        COperatingSystemSettingsNS record;
        if (m_jexInterface->getPelornBaselineSettingsNS(record, etag, true) != 0 || etag.isEmpty()) {
            TLOG(LOG_ERROR, "In SyncFromJexToDB(): Unable to read PELORN NS, sync operation failed");
            markSynced(kPelornData, false);
        } else {
            m_jsonInterface->setPelornData(record, etag);
            TLOG(LOG_INFO, "In SyncFromJexToDB(): Sync of PELORN NS is successful");
        }
    }
    CKestrinSystemInventoryNS inventory;
    const int rc = withReinitialisation([&] { return m_jexInterface->getKestrinSystemInventoryNS(inventory, etag, true); });
    if (rc == 0 && m_jsonInterface->setSystemInventory(CKestrinSystemInventoryNS(inventory)) != 0)
        stored = false;
    return stored ? rc : kStoreNotWritten;
}

int CTamselMetadataInterface::syncFromJex(bool agent, bool manager, bool taskQueue, bool requestor)
{
    TLOG(LOG_INFO, "Inside syncFromJex");
    QString etag;
    int rc = m_jexInterface->refreshNamespaces(false, false, taskQueue, requestor, etag);
    if (agent || manager)
        rc = syncFromJexToDB(agent, manager);
    return rc;
}

// After the reconciliations the store takes only the pages that were actually read: a failed
// forced read leaves a default or stale record that must not be stored as synced.
int CTamselMetadataInterface::syncKestrinToPelorn(bool installStateOnly, bool putWholePage)
{
    QString etag;
    if (m_jexInterface->syncKestrinToPelorn(etag, installStateOnly, putWholePage) != 0)
        TLOG(LOG_ERROR, "Unable to sync Kestrin to Pelorn in Wendril mode in JEX");
    COperatingSystemSettingsNS manager;
    if (m_jexInterface->getPelornBaselineSettingsNS(manager, etag, true) == 0)
        m_jsonInterface->setPelornData(manager, etag);
    CKestrinSettingsNS settings;
    const int r = m_jexInterface->getKestrinSettingsNS(settings, etag, true);
    if (r == 0)
        m_jsonInterface->setTamselSettingsData(CKestrinSettingsNS(settings), etag);
    return r;
}

int CTamselMetadataInterface::syncPelornToKestrin(bool trackState)
{
    QString etag;
    int rc = m_jexInterface->syncPelornToKestrin(etag, trackState);
    if (rc != 0) {
        TLOG(LOG_ERROR, "Unable to sync Pelorn to Kestrin in JEX");
        return rc;
    }
    CKestrinNS root;
    if (m_jexInterface->getKestrinNS(root, etag, true) == 0)
        m_jsonInterface->setTamselData(CKestrinNS(root), etag);
    CKestrinSettingsNS settings;
    rc = m_jexInterface->getKestrinSettingsNS(settings, etag, true);
    if (rc == 0)
        m_jsonInterface->setTamselSettingsData(CKestrinSettingsNS(settings), etag);
    m_jsonInterface->setScheduleStatus(m_jexInterface->getScheduleState());
    return rc;
}

int CTamselMetadataInterface::initializeJexNamespaces(bool force)
{
    CKestrinNS root;
    CKestrinSettingsNS settings;
    CKestrinSystemInventoryNS inventory;
    if (m_jsonInterface->isEntityStored(kTamselData)) {
        m_jsonInterface->getKestrinNS(root);
        dropSyncMembers(root);
        m_jsonInterface->getKestrinSettingsNS(settings);
        dropSyncMembers(settings);
        m_jsonInterface->getSystemInventory(inventory);
        return adapter()->registerProvider(root, settings, inventory, force);
    }
    const QDir programDirectory(m_jexInterface->programDirectory());
    int result = 1;
    const QString rootPath = QDir::cleanPath(programDirectory.filePath(DEFAULT_NAMESPACE_VALUES_FILE));
    TLOG(LOG_INFO, QString("ulvaantamselschemafile: %1").arg(rootPath));
    if (loadRecordFromJsonFile(rootPath, root) != 0) {
        TLOG(LOG_INFO, QString("Failed to read initial values from %1").arg(rootPath));
    } else {
        const QString settingsPath =
            QDir::cleanPath(programDirectory.filePath(m_jexInterface->settingsInitialValueFile()));
        TLOG(LOG_INFO, QString("ulvaantamselsettingsschemafiles: %1").arg(settingsPath));
        if (loadRecordFromJsonFile(settingsPath, settings) != 0)
            TLOG(LOG_INFO, QString("Failed to read initial values from %1").arg(settingsPath));
        else
            result = adapter()->registerProvider(root, settings, inventory, force);
    }
    // The store is created from whatever the controller's pages hold now.
    QString etag;
    m_jexInterface->getKestrinNS(root, etag, true);
    m_jsonInterface->setTamselData(CKestrinNS(root), etag);
    m_jexInterface->getKestrinSettingsNS(settings, etag, true);
    m_jsonInterface->setTamselSettingsData(CKestrinSettingsNS(settings), etag);
    m_jsonInterface->setSystemInventory(CKestrinSystemInventoryNS(inventory));
    return result;
}

int CTamselMetadataInterface::loadRecordFromJsonFile(const QString &path, CHIntent &record)
{
    return adapter()->getHIntentFromJSONFile(path, record);
}

QString CTamselMetadataInterface::getUlvaanTamselProviderType(QString &etag)
{
    TLOG(LOG_INFO, "Inside getUlvaanTamselProviderType");
    QString type;
    const int rc = m_jexInterface->getProviderType(type, etag);
    TLOG(LOG_INFO, QString("RetCode: %1").arg(rc));
    if (rc == RestResult::kNotFound) {
        initializeJexNamespaces(true);
        m_jexInterface->getProviderType(type, etag);
    }
    return type;
}

void CTamselMetadataInterface::resetNamespace(const QString &tag)
{
    m_jsonInterface->resetEntity(getEntityClass(tag));
    m_jexInterface->resetReadFlag(tag);
}
