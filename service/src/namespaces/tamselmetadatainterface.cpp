/*
 * Routes typed reads and writes of named values between the controller and the local store. Reads
 * pass through readValue, which asks the controller for the three live tags and the store for
 * other tags. Writes pass through writeValue, which tries the controller, tries again after a lost
 * registration, stores the value whatever the answer was and notes a refused member for a later
 * sync. The values live in the two interfaces, not in this object. The short methods at the end
 * serve the status report and the clearing of the staging directory, by the same reads and writes
 * or by passing the question on.
 */
#include "tamselmetadatainterface.h"

#include "global.h"
#include "jexadapter.h"
#include "jexinterface.h"
#include "jsoninterface.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "restresults.h"

#include <optional>

namespace {
// A tag added here moves its reads from the store to the controller; hasKey and the store half of
// a write do not consult this list.
bool isLiveTag(const QString &tag)
{
    return tag == NS_UPDATE_TASK_QUEUE || tag == NS_PELORN_TASK_SETTINGS || tag == NS_TASK_SETTINGS;
}

// One reader pair per value type: the controller's for the live tags, the store's otherwise.
template <typename T>
T readValue(CJexInterface *jex, const CJsonInterface *json, const QString &tag, const QString &key,
            T (CJexInterface::*live)(const QString &, const QString &, QString &),
            T (CJsonInterface::*stored)(const QString &, const QString &) const)
{
    // Only the value comes back: the page's ETag is dropped, and a failed read can't be told from
    // the value the getter then returns.
    if (isLiveTag(tag)) {
        QString etag;
        return (jex->*live)(tag, key, etag);
    }
    // The store files its records by class name, the controller's pages go by tag, so only this
    // branch translates.
    return (json->*stored)(CTamselMetadataInterface::getEntityClass(tag), key);
}
} // namespace

// Both pointers are kept but not owned: the destructor frees nothing, so the interfaces must
// outlive this object and its copies.
CTamselMetadataInterface::CTamselMetadataInterface(CJexInterface *jexInterface, CJsonInterface *jsonInterface,
                                                   bool tarnelMode)
    : m_tarnelMode(tarnelMode), m_jexInterface(jexInterface), m_jsonInterface(jsonInterface)
{
}

CTamselMetadataInterface::~CTamselMetadataInterface() = default;

// Members are initialised in the order the header declares them, whatever the order here. Swapping
// the two declarations would swap the order in which the locks are taken, and undo the protection
// against deadlock.
CTamselMetadataInterface::RecordsLock::RecordsLock()
    : agent(getEntityClass(NS_TAMSEL)), settings(getEntityClass(NS_SETTINGS))
{
}

// A name that is none of these four tags comes back unchanged. That lets callers pass a store
// class name such as CTamselData in place of a tag.
QString CTamselMetadataInterface::getEntityClass(const QString &tag)
{
    if (tag == NS_TAMSEL)
        return "CTamselData";
    if (tag == NS_SETTINGS)
        return "CTamselSettingsData";
    if (tag == NS_SYSTEM_INVENTORY)
        return "CSystemInventory";
    if (tag == NS_SERVER_SETTINGS)
        return "CPelornData";
    return tag;
}

CJexAdapter *CTamselMetadataInterface::adapter() const
{
    return m_jexInterface->adapter();
}

// call may run twice, so it must bear repeating. For example, a first answer of kNotFound with the
// provider gone leads to a new registration, and a second answer of 0 is what the caller sees. The
// registration's own result is not looked at; the second answer is final, even if it is kNotFound
// again.
int CTamselMetadataInterface::withReinitialisation(const std::function<int()> &call)
{
    const int rc = call();
    if (rc != RestResult::kNotFound || !isProviderLost())
        return rc;
    initializeJexNamespaces(true);
    return call();
}

bool CTamselMetadataInterface::isProviderLost()
{
    // A missing page alone is no lost provider: registering again would write the pages anew.
    QString providerUri;
    // A collection that could not be read proves nothing, so it counts as not lost. Only a
    // successful read that leaves providerUri empty does.
    if (adapter()->findProviderEntry(providerUri) != 0 || !providerUri.isEmpty())
        return false;
    TLOG(LOG_INFO, "Ostrel no longer lists the Tamsel provider");
    return true;
}

// --- typed reads ---

int CTamselMetadataInterface::getInteger(const QString &tag, const QString &key)
{
    return readValue(m_jexInterface, m_jsonInterface, tag, key, &CJexInterface::getInteger,
                     &CJsonInterface::getInteger);
}

QString CTamselMetadataInterface::getString(const QString &tag, const QString &key)
{
    return readValue(m_jexInterface, m_jsonInterface, tag, key, &CJexInterface::getString,
                     &CJsonInterface::getString);
}

double CTamselMetadataInterface::getNumber(const QString &tag, const QString &key)
{
    return readValue(m_jexInterface, m_jsonInterface, tag, key, &CJexInterface::getNumber,
                     &CJsonInterface::getNumber);
}

bool CTamselMetadataInterface::getBool(const QString &tag, const QString &key)
{
    return readValue(m_jexInterface, m_jsonInterface, tag, key, &CJexInterface::getBool, &CJsonInterface::getBool);
}

HSharedPtr CTamselMetadataInterface::getHIntent(const QString &tag, const QString &key)
{
    return readValue(m_jexInterface, m_jsonInterface, tag, key, &CJexInterface::getHIntent,
                     &CJsonInterface::getHIntent);
}

HIntentList CTamselMetadataInterface::getHIntentList(const QString &tag, const QString &key)
{
    return readValue(m_jexInterface, m_jsonInterface, tag, key, &CJexInterface::getHIntentList,
                     &CJsonInterface::getHIntentList);
}

QStringList CTamselMetadataInterface::getStringList(const QString &tag, const QString &key)
{
    return readValue(m_jexInterface, m_jsonInterface, tag, key, &CJexInterface::getStringList,
                     &CJsonInterface::getStringList);
}

bool CTamselMetadataInterface::hasKey(const QString &tag, const QString &key)
{
    return m_jsonInterface->hasKey(getEntityClass(tag), key);
}

CKestrinNS CTamselMetadataInterface::getKestrinNS()
{
    CKestrinNS record;
    m_jsonInterface->getKestrinNS(record);
    return record;
}

CKestrinSettingsNS CTamselMetadataInterface::getKestrinSettingsNS()
{
    CKestrinSettingsNS record;
    m_jsonInterface->getKestrinSettingsNS(record);
    return record;
}

COperatingSystemSettingsNS CTamselMetadataInterface::getOperatingSystemSettingsNS()
{
    COperatingSystemSettingsNS record;
    m_jsonInterface->getOperatingSystemSettingsNS(record);
    return record;
}

// Passes the store's result on, unlike the three reads above, so the caller can tell an unfilled
// record from an empty one.
int CTamselMetadataInterface::getKestrinSystemInventoryNS(CKestrinSystemInventoryNS &record)
{
    return m_jsonInterface->getSystemInventory(record);
}

// --- typed writes ---

template <typename T, typename JexSet, typename StoreSet>
int CTamselMetadataInterface::writeValue(const QString &tag, const QString &key, const T &value, const char *word,
                                         JexSet jexSet, StoreSet storeSet)
{
    const QString className = getEntityClass(tag);
    // Held until the function returns, so the controller write, a possible new registration and
    // the store write all fall within one turn. Other tags are written without it.
    std::optional<RecordsLock> turn;
    if (tag == NS_TAMSEL || tag == NS_SETTINGS)
        turn.emplace();
    // Filled on the way to the controller and handed on to the store, which keeps it beside the
    // value.
    QString etag;
    const int rc = withReinitialisation([&] { return (m_jexInterface->*jexSet)(tag, key, value, etag); });
    // One member the controller took says nothing of earlier changes it did not: only a whole
    // publish or sync marks the record synced. One it refused leaves the record for the next sync.
    const int stored = (m_jsonInterface->*storeSet)(className, key, value, etag, false);
    // Runs after the store write, so the value is already there when its key is noted for the
    // sync.
    if (rc != 0) {
        TLOG(LOG_ERROR, QString("Unable to perform set %1 in JEX for %2").arg(word, tag));
        keepUnsynced(className, QStringList{key});
    }
    // A write the controller refused and the store kept returns the store's 0. Callers that need
    // the controller to have it must ask holdsUnpublishedChanges.
    return stored;
}

int CTamselMetadataInterface::setString(const QString &tag, const QString &key, const QString &value)
{
    return writeValue(tag, key, value, "string", &CJexInterface::setString, &CJsonInterface::setString);
}

int CTamselMetadataInterface::setInteger(const QString &tag, const QString &key, int value)
{
    return writeValue(tag, key, value, "integer", &CJexInterface::setInteger, &CJsonInterface::setInteger);
}

int CTamselMetadataInterface::setNumber(const QString &tag, const QString &key, double value)
{
    return writeValue(tag, key, value, "number", &CJexInterface::setNumber, &CJsonInterface::setNumber);
}

int CTamselMetadataInterface::setBool(const QString &tag, const QString &key, bool value)
{
    return writeValue(tag, key, value, "bool", &CJexInterface::setBool, &CJsonInterface::setBool);
}

int CTamselMetadataInterface::setHIntent(const QString &tag, const QString &key, const HSharedPtr &value)
{
    return writeValue(tag, key, value, "hintent", &CJexInterface::setHIntent, &CJsonInterface::setHIntent);
}

int CTamselMetadataInterface::setHIntentList(const QString &tag, const QString &key, const HIntentList &value)
{
    return writeValue(tag, key, value, "hintentlist", &CJexInterface::setHIntentList,
                      &CJsonInterface::setHIntentList);
}

QStringList CTamselMetadataInterface::extractMessageIds(const HIntentList &messages)
{
    return CJexInterface::extractMessageIds(messages);
}

// Goes straight to the store: through setBool of this class the flag would be sent to the
// controller as if it were a member of the page.
void CTamselMetadataInterface::markSynced(const QString &className, bool synced)
{
    m_jsonInterface->setBool(className, "isWriteSynced", synced, QString(), false);
}

// --- what the status report and clear staging read ---

int CTamselMetadataInterface::getInt(const QString &tag, const QString &key)
{
    return getInteger(tag, key);
}

bool CTamselMetadataInterface::hasDowngradeRewriteMembers()
{
    return m_jexInterface->hasDowngradeRewriteMembers();
}

// Asks the adapter directly, without withReinitialisation, so a kNotFound reaches the caller at
// once. The certificate settings below are read the same way.
int CTamselMetadataInterface::getOstrelSecurityState(QString &state)
{
    return adapter()->getOstrelSecurityState(state);
}

int CTamselMetadataInterface::getCertificateAuthenticationSettings(bool &certificateLogin, bool &strictMode)
{
    return adapter()->getCertificateAuthenticationSettings(certificateLogin, strictMode);
}

bool CTamselMetadataInterface::isServiceProcessRunning()
{
    return CGlobal::isServiceProcessRunning();
}

PageReads CTamselMetadataInterface::pageReads()
{
    return m_jexInterface->pageReads();
}

PageReads CTamselMetadataInterface::queueReads()
{
    return m_jexInterface->queueReads();
}

QString CTamselMetadataInterface::applicationDirectory()
{
    return m_jexInterface->programDirectory();
}

// The settings are no live tag, so this is the store's value and costs no request; the same holds
// for stagingDirectory.
QString CTamselMetadataInterface::requestStatus()
{
    return getString(NS_SETTINGS, "RequestStatus");
}

QString CTamselMetadataInterface::stagingDirectory()
{
    return getString(NS_TAMSEL, "StagingDirectory");
}

// True means that the store kept the path. The controller may have refused it, in which case
// StagingDirectory is among the members kept for the next sync.
bool CTamselMetadataInterface::setStagingDirectory(const QString &path)
{
    return setString(NS_TAMSEL, "StagingDirectory", path) == 0;
}
