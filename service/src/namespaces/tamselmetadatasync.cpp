#include "tamselmetadatainterface.h"

#include "global.h"
#include "jexadapter.h"
#include "jexinterface.h"
#include "jsoninterface.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "restresults.h"
#include "stagingdirectoryguard.h"

#include <QDir>

namespace {
const char kTamselData[] = "CTamselData";
// The members of a record whose change the controller has not taken yet, comma-separated.
const char kUnsyncedMembers[] = "unsyncedMembers";
const char kSettingsData[] = "CTamselSettingsData";
const char kPelornData[] = "CPelornData";
const char kAgentWriteFailure[] = "Unable to set Kestrin in JEX";
const char kSettingsWriteFailure[] = "Unable to set Kestrin Settings in JEX";

const char kStagingDirectory[] = "StagingDirectory";
// The directories the staged files were moved out of by moves the controller has not taken, one a line.
const char kStagingMovedFrom[] = "stagingDirectoriesMovedFrom";
const char kLineSeparator = '\n';
const char *const kSyncMembers[] = {"etag", "isWriteSynced", kUnsyncedMembers, kStagingMovedFrom};

// The store's bookkeeping members never travel to the controller.
void dropSyncMembers(CHIntent &record)
{
    for (const char *member : kSyncMembers)
        if (record.hasMember(member))
            record.removeMember(member);
}

QStringList publishedMembers(const CHIntent &record)
{
    QStringList members = record.getMemberNames();
    for (const char *member : kSyncMembers)
        members.removeAll(member);
    return members;
}

// One of the two agent pages that the store mirrors with their synchronisation state.
template <typename Record>
struct AgentPage
{
    const char *className;
    const char *logName;
    const char *writeFailure;
    int (CJexInterface::*read)(Record &, QString &, bool);
    int (CJsonInterface::*copy)(const Record &, const QString &);
    void (CJsonInterface::*storeRead)(Record &) const;
    int (CJexInterface::*write)(const Record &, QString &);
};
} // namespace

QStringList CTamselMetadataInterface::unsyncedMembers(const QString &className) const
{
    if (m_jsonInterface->getBool(className, "isWriteSynced"))
        return QStringList();
    return m_jsonInterface->getString(className, kUnsyncedMembers).split(',', Qt::SkipEmptyParts);
}

void CTamselMetadataInterface::keepUnsynced(const QString &className, const QStringList &members)
{
    QStringList kept = unsyncedMembers(className);
    for (const QString &member : members)
        if (!kept.contains(member))
            kept.append(member);
    markSynced(className, false);
    m_jsonInterface->setString(className, kUnsyncedMembers, kept.join(','), QString(), false);
}

void CTamselMetadataInterface::keepStagingDirectoryMovedFrom(const QString &previous)
{
    QStringList movedFrom =
        m_jsonInterface->getString(kTamselData, kStagingMovedFrom).split(kLineSeparator, Qt::SkipEmptyParts);
    if (movedFrom.contains(previous))
        return;
    movedFrom.append(previous);
    m_jsonInterface->setString(kTamselData, kStagingMovedFrom, movedFrom.join(kLineSeparator), QString(), false);
}

void CTamselMetadataInterface::removeStagingDirectoriesMovedFrom(const QString &className, const CHIntent &published)
{
    // The agent's own record of where its kept moves began, never the page: the manager may have
    // named another directory meanwhile.
    const QStringList movedFrom =
        m_jsonInterface->getString(className, kStagingMovedFrom).split(kLineSeparator, Qt::SkipEmptyParts);
    if (movedFrom.isEmpty())
        return;
    bool ok = false;
    const QString finalPath = resolvedStagingPath(published.getString(kStagingDirectory, ok));
    for (const QString &previous : movedFrom) {
        const PreviousStagingDirectory removal = removePreviousStagingDirectory(previous, finalPath);
        const QString name = CGlobal::escapeForLog(previous);
        if (removal.outcome == PreviousStagingDirectory::Deleted ||
            removal.outcome == PreviousStagingDirectory::Emptied)
            TLOG(LOG_INFO, QString("Previous staging directory %1 removed after the move was published").arg(name));
        else if (removal.outcome != PreviousStagingDirectory::Kept)
            TLOG(LOG_ERROR, QString("Previous staging directory %1 is not removed: %2")
                                .arg(name, removal.refusal.isEmpty() ? QString("removal failed") : removal.refusal));
    }
    m_jsonInterface->setString(className, kStagingMovedFrom, QString(), QString(), false);
}

bool CTamselMetadataInterface::holdsUnpublishedChanges() const
{
    for (const char *className : {kTamselData, kSettingsData})
        if (!unsyncedMembers(className).isEmpty())
            return true;
    return false;
}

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
// members: those the record changes; with the ones still kept from earlier refusals they stay
// marked when the controller refuses the record, so that the next sync publishes them.
template <typename Record>
int publishRecord(CTamselMetadataInterface &facade, Record &record, const char *className, const char *failure,
                  int (CJsonInterface::*copy)(const Record &, const QString &),
                  int (CJexInterface::*write)(const Record &, QString &), const QStringList &members)
{
    CJsonInterface *json = facade.jsonInterface();
    CJexInterface *jex = facade.jexInterface();
    // Read before the copy below marks the record synced.
    const QStringList kept = facade.unsyncedMembers(className);
    // A record the store did not keep is not published: the controller would show a change the
    // next copy of the stale store takes back.
    if ((json->*copy)(Record(record), QString()) != 0)
        return CTamselMetadataInterface::kStoreNotWritten;
    dropSyncMembers(record);
    QString etag;
    const int rc = facade.withReinitialisation([&] { return (jex->*write)(Record(record), etag); });
    if (rc == 0) {
        facade.updateStoreEtag(className, etag);
        facade.removeStagingDirectoriesMovedFrom(className, record);
        return 0;
    }
    // Kept in the store and marked, so that the next sync publishes it; the caller says so.
    TLOG(LOG_ERROR, failure);
    facade.keepUnsynced(className, kept + members);
    return rc;
}
} // namespace

int CTamselMetadataInterface::setKestrinNS(CKestrinNS &record)
{
    return publishRecord(*this, record, kTamselData, kAgentWriteFailure, &CJsonInterface::setTamselData,
                         &CJexInterface::setKestrinNS, publishedMembers(record));
}

int CTamselMetadataInterface::setKestrinSettingsNS(CKestrinSettingsNS &record)
{
    return publishRecord(*this, record, kSettingsData, kSettingsWriteFailure, &CJsonInterface::setTamselSettingsData,
                         &CJexInterface::setKestrinSettingsNS, publishedMembers(record));
}

namespace {
// The store's record with the page's values as read, except the members whose change the
// controller has not taken yet: those keep the store's values. What the page lacks is kept as stored.
template <typename Record>
Record ontoPage(CTamselMetadataInterface &facade, const char *className,
                void (CJsonInterface::*storeRead)(Record &) const, const Record &page)
{
    Record stored;
    (facade.jsonInterface()->*storeRead)(stored);
    const QStringList kept = facade.unsyncedMembers(className);
    // What the manager set meanwhile gives way to the change this host kept: said, not silent.
    for (const QString &member : stored.changedMembersSince(page))
        if (kept.contains(member) && page.hasMember(member))
            TLOG(LOG_INFO, QString("%1 on Ostrel's page is replaced by the change kept on this host").arg(member));
    QStringList published;
    for (const QString &member : stored.getMemberNames())
        if (page.hasMember(member) && !kept.contains(member))
            published.append(member);
    page.applyMembersTo(stored, published);
    return stored;
}

// The record a command's changed members are applied onto: see setKestrinNSChanges.
template <typename Record>
Record currentRecord(CTamselMetadataInterface &facade, const char *className,
                     void (CJsonInterface::*storeRead)(Record &) const,
                     int (CJexInterface::*pageRead)(Record &, QString &, bool))
{
    Record page;
    QString etag;
    if (facade.withReinitialisation([&] { return (facade.jexInterface()->*pageRead)(page, etag, true); }) != 0 ||
        !page.validate()) {
        Record stored;
        (facade.jsonInterface()->*storeRead)(stored);
        return stored;
    }
    return ontoPage(facade, className, storeRead, page);
}

template <typename Record>
QStringList changedMembers(const Record &read, const Record &changed)
{
    QStringList members = changed.changedMembersSince(read);
    for (const char *member : kSyncMembers)
        members.removeAll(member);
    return members;
}
} // namespace

int CTamselMetadataInterface::setKestrinNSChanges(const CKestrinNS &read, const CKestrinNS &changed)
{
    CKestrinNS record = currentRecord(*this, kTamselData, &CJsonInterface::getKestrinNS, &CJexInterface::getKestrinNS);
    const QStringList members = changedMembers(read, changed);
    changed.applyMembersTo(record, members);
    return publishRecord(*this, record, kTamselData, kAgentWriteFailure, &CJsonInterface::setTamselData,
                         &CJexInterface::setKestrinNS, members);
}

int CTamselMetadataInterface::setKestrinSettingsNSChanges(const CKestrinSettingsNS &read,
                                                          const CKestrinSettingsNS &changed)
{
    CKestrinSettingsNS record = currentRecord(*this, kSettingsData, &CJsonInterface::getKestrinSettingsNS,
                                              &CJexInterface::getKestrinSettingsNS);
    const QStringList members = changedMembers(read, changed);
    changed.applyMembersTo(record, members);
    return publishRecord(*this, record, kSettingsData, kSettingsWriteFailure, &CJsonInterface::setTamselSettingsData,
                         &CJexInterface::setKestrinSettingsNS, members);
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
// Copies one agent page into the store. A change the controller has not taken yet makes the store
// refuse the copy (127): the kept members are published onto the page as read, and the record
// stays marked when the controller refuses them again. False when a page that was read could not
// be written into the store.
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
        facade.keepUnsynced(page.className, QStringList());
        return true;
    }
    int r = (json->*page.copy)(Record(record), etag);
    const QStringList kept = r == CJsonInterface::COPY_ETAG_REFUSED ? facade.unsyncedMembers(page.className)
                                                                     : QStringList();
    if (r == CJsonInterface::COPY_ETAG_REFUSED && kept.isEmpty()) {
        // Marked by a failed read alone: nothing of the store's is waiting, the page holds.
        json->setBool(page.className, "isWriteSynced", true, QString(), false);
        r = (json->*page.copy)(Record(record), etag);
    } else if (r == CJsonInterface::COPY_ETAG_REFUSED) {
        Record published = ontoPage(facade, page.className, page.storeRead, record);
        r = publishRecord(facade, published, page.className, page.writeFailure, page.copy, page.write, QStringList());
        if (r != CTamselMetadataInterface::kStoreNotWritten) {
            TLOG(r == 0 ? LOG_INFO : LOG_ERROR,
                 QString("In SyncFromJexToDB(): %1 changes kept on this host %2")
                     .arg(page.logName, r == 0 ? "published" : "not taken, kept for the next sync"));
            return true;
        }
    }
    if (r == 0)
        TLOG(LOG_INFO, QString("In SyncFromJexToDB(): Sync of %1 is successful").arg(page.logName));
    else
        TLOG(LOG_ERROR, QString("In SyncFromJexToDB(): Unable to write %1, DB operation failed").arg(page.logName));
    return r == 0;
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
                               AgentPage<CKestrinNS>{kTamselData, "KESTRIN NS", kAgentWriteFailure,
                                                     &CJexInterface::getKestrinNS, &CJsonInterface::setTamselData,
                                                     &CJsonInterface::getKestrinNS, &CJexInterface::setKestrinNS},
                               etag);
        stored &= syncAgentPage(
            *this,
            AgentPage<CKestrinSettingsNS>{kSettingsData, "KESTRIN SETTINGS NS", kSettingsWriteFailure,
                                          &CJexInterface::getKestrinSettingsNS, &CJsonInterface::setTamselSettingsData,
                                          &CJsonInterface::getKestrinSettingsNS, &CJexInterface::setKestrinSettingsNS},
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
    withReinitialisation([&] {
        const int rc = m_jexInterface->getProviderType(type, etag);
        TLOG(LOG_INFO, QString("RetCode: %1").arg(rc));
        return rc;
    });
    return type;
}

void CTamselMetadataInterface::resetNamespace(const QString &tag)
{
    m_jsonInterface->resetEntity(getEntityClass(tag));
    m_jexInterface->resetReadFlag(tag);
}
