/*
 * Keeps entity records in metadata files, one per class name, and moves members between them and
 * the namespace records. The typed setters and the synced copies first make sure the entity was
 * initialised, then read the whole record, change it and write it back under that class's file
 * lock. The getters read the file afresh on each call. Key tables drive the copying, and the child
 * records of the settings are merged field by field instead of being replaced. The schedule state
 * is held in memory, and only its display text reaches the settings file.
 */
#include "jsoninterface.h"

#include "global.h"
#include "hintentjson.h"
#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "kestrinsysteminventoryns.h"
#include "logger.h"
#include "metadatafilelock.h"
#include "operatingsystemsettingsns.h"
#include "pelorndata.h"
#include "requestors.h"
#include "systeminventory.h"
#include "tamseldata.h"
#include "tamselsettingsdata.h"

#include <QDateTime>

#include <json/json.h>

#include <vector>

namespace {

const char kTamselData[] = "CTamselData";
const char kSettingsData[] = "CTamselSettingsData";
const char kPelornData[] = "CPelornData";
const char kSystemInventory[] = "CSystemInventory";

// The kind picks the getter and setter in copyKey. Child replaces the target's record as a whole,
// while MergedChild goes through mergeSettingsChild and therefore needs an entry in
// kSettingsChildren.
enum class Kind { String, Integer, Bool, Child, ChildList, MergedChild };

struct Key
{
    const char *name;
    Kind kind;
};

// A child record of the settings entity that is updated field by field; the first field
// marks a usable source record.
struct SettingsChild
{
    const char *member;
    std::vector<Key> fields;
    // Both messages report that the entity has no such child yet: this one for setHIntent and
    // setScheduleStatus, the next one for copies from a namespace record.
    const char *storeMissingMessage;
    const char *copyMissingMessage;
};

// The order of the fields matters. A Schedule that has ScheduleStatus but no DateTime counts as
// unusable, because DateTime comes first; putting another field in front would change which
// records are accepted.
const SettingsChild kSettingsChildren[] = {
    {"InstallationOptions",
     {{"Downgrade", Kind::Bool}, {"FirmwareOnly", Kind::Bool}, {"Rewrite", Kind::Bool}, {"SoftwareOnly", Kind::Bool}},
     "installOptionsPtr is null",
     "installOpts is null"},
    {"OptionalComponents",
     {{"ZULVE", Kind::Bool}, {"SNMP", Kind::Bool}, {"WBEM", Kind::Bool}},
     "optionalPtr is null",
     "optionalCompsPtr is null"},
    {"RebootOptions",
     {{"Action", Kind::String}, {"DelaySeconds", Kind::Integer}, {"RebootMessage", Kind::String}},
     "rebootPtr is null",
     "rebootPtr is null"},
    {"Schedule",
     {{"DateTime", Kind::String},
      {"Recurrence", Kind::Integer},
      {"ScheduleType", Kind::String},
      {"ScheduleStatus", Kind::String},
      {"ScheduleOptions", Kind::String}},
     "schedPtr is null",
     "schedPtr is null"},
};

const std::vector<Key> kTamselDataKeys = {
    {"ServiceState", Kind::String},
    {"ServiceVersion", Kind::String},
    {"Mode", Kind::String},
    {"PollingIntervalInMinutes", Kind::Integer},
    {"OperationRequestor", Kind::String},
    {"StagingDirectory", Kind::String},
    {"IsSelfUpdate", Kind::Bool},
    {"UlvaanDramloPID", Kind::Integer},
    {"LastBootUptime", Kind::String},
    {"LastOperationTime", Kind::String},
    {"Verify", Kind::String},
    {"SelfUpdateStatus", Kind::String},
    {"TamselCompName", Kind::String},
    {"ID", Kind::String},
    {"IsStagingPathValid", Kind::Bool},
};

const std::vector<Key> kSettingsDataKeys = {
    {"AdditionalBaseline", Kind::String},
    {"MessageID", Kind::String},
    {"InstallOrStageOccurredViaMode", Kind::String},
    {"InstallationOptions", Kind::MergedChild},
    {"RebootOptions", Kind::MergedChild},
    {"OptionalComponents", Kind::MergedChild},
    {"Schedule", Kind::MergedChild},
    {"RebootAllowed", Kind::Bool},
    {"RequestStatus", Kind::String},
    {"SaveLogs", Kind::Bool},
    {"IgnoreWarnings", Kind::Bool},
    {"TpmByPassFlag", Kind::Bool},
    {"OperationMode", Kind::String},
    {"UriBaseline", Kind::String},
    {"StageRetryCount", Kind::Integer},
    {"StageRetryDelay", Kind::Integer},
    {"UriBaselineVersion", Kind::String},
    {"InstallSet", Kind::ChildList},
    {"DirectDeploy", Kind::Bool},
    {"EnableOstrelQueuedUpdates", Kind::Bool},
    {"WaitTimeInSeconds", Kind::Integer},
    {"UpdateSubOperationAllowed", Kind::String},
};

const std::vector<Key> kPelornDataKeys = {
    {"ApplianceUri", Kind::String}, {"BaselineUri", Kind::String},    {"EnableOstrelQueuedUpdates", Kind::Bool},
    {"InstallState", Kind::Child},  {"InstallSchedule", Kind::Child}, {"InstallType", Kind::String},
};

const SettingsChild *findSettingsChild(const QString &member)
{
    for (const SettingsChild &child : kSettingsChildren) {
        if (member == QLatin1String(child.member))
            return &child;
    }
    return nullptr;
}

// Replaces a member by a child-record list; a list of another type (an empty JSON array
// reads back as a string list) is removed first.
void replaceChildList(CHIntent &target, const QString &name, const HIntentList &list)
{
    // This also serves AdditionalMessageIDs, which setAdditionalMessageIds stores as a string list
    // and resetRequest replaces by an empty record list.
    if (target.getListSize(name) >= 0 && target.getMemberType(name) != CHIntent::s_hIntentListType)
        target.removeMember(name);
    target.setHIntentList(name, list, true);
}

// Declared ahead because copyKey and mergeSettingsChild call each other. The recursion ends after
// one level, since no field in kSettingsChildren is itself a MergedChild.
void copyKey(const CHIntent &source, CHIntent &target, const Key &key);

// Updates the entity's child field by field from the source; other fields of the stored
// child stay.
void mergeSettingsChild(CHIntent &entity, const SettingsChild &child, const CHIntent &source,
                        const char *missingMessage)
{
    bool ok = false;
    HSharedPtr stored = entity.getHIntent(child.member, ok);
    if (!stored) {
        TLOG(LOG_INFO, missingMessage);
        // An absent child is not an error: it is created here, and every listed field is then
        // filled in below.
        stored = HSharedPtr(new CHIntent(child.member));
    }
    // Only fields outside the table keep their stored value. A source holding just Action also
    // overwrites DelaySeconds and RebootMessage with the values for missing members, so callers
    // must supply a complete record.
    for (const Key &field : child.fields)
        copyKey(source, *stored, field);
    // Needed above all for a child created here, which the entity does not hold yet.
    entity.setHIntent(child.member, stored, true);
}

// A key the source lacks is written with the getter's value for a missing member.
void copyKey(const CHIntent &source, CHIntent &target, const Key &key)
{
    const QString name = QLatin1String(key.name);
    bool ok = false;
    switch (key.kind) {
    case Kind::String:
        target.setString(name, source.getString(name, ok));
        break;
    case Kind::Integer:
        target.setInt(name, source.getInt(name, ok));
        break;
    case Kind::Bool:
        target.setBool(name, source.getBool(name, ok));
        break;
    case Kind::Child:
        // Unlike the plain kinds, a child the source lacks leaves the target's own child in place.
        if (const HSharedPtr child = source.getHIntent(name, ok))
            target.setHIntent(name, child, true);
        break;
    case Kind::ChildList:
        replaceChildList(target, name, source.getHIntentList(name, ok));
        break;
    case Kind::MergedChild:
        if (const HSharedPtr child = source.getHIntent(name, ok)) {
            // The lookup result is dereferenced untested, so each MergedChild key in a table must
            // have a kSettingsChildren entry of the same name.
            const SettingsChild &merged = *findSettingsChild(name);
            mergeSettingsChild(target, merged, *child, merged.copyMissingMessage);
        }
        break;
    }
}

void copyKeys(const CHIntent &source, CHIntent &target, const std::vector<Key> &keys)
{
    for (const Key &key : keys)
        copyKey(source, target, key);
}

// A fresh record named after the member holding the stored child's fields, or no
// members when the child is missing or unusable.
HSharedPtr settingsChildRecord(const CHIntent &settings, const QString &member)
{
    HSharedPtr record(new CHIntent(member));
    const SettingsChild *child = findSettingsChild(member);
    bool ok = false;
    // A name outside kSettingsChildren is not looked up at all and ends as a record without
    // members.
    const HSharedPtr stored = child ? settings.getHIntent(member, ok) : HSharedPtr();
    if (stored && stored->hasMember(QLatin1String(child->fields.front().name))) {
        // The values go into a separate record, so a caller can alter it and decide afterwards
        // whether to merge it back. Listed fields that the stored child lacks are written too,
        // with the missing-member value.
        for (const Key &field : child->fields)
            copyKey(*stored, *record, field);
    }
    return record;
}

} // namespace

CJsonInterface::CJsonInterface() = default;

// --- entity files ---

HSharedPtr CJsonInterface::readEntity(const QString &className)
{
    bool ok = false;
    // Callers go by a null pointer, not by the flag, to learn that the record could not be read.
    return getHIntentFromMetadataFile(className, &ok);
}

bool CJsonInterface::writeEntity(const QString &className, const HSharedPtr &entity)
{
    bool ok = false;
    writeHIntentToMetadataFile(entity, className, &ok);
    if (!ok) {
        TLOG(LOG_ERROR, QString("Could not write %1 to the store").arg(className));
        // No method here clears this again, so one failed write keeps writeFailed() true even
        // after later writes succeed.
        m_writeFailed = true;
    }
    return ok;
}

bool CJsonInterface::writeFailed() const
{
    return m_writeFailed;
}

int CJsonInterface::updateEntity(const QString &className, const Change &change)
{
    // The lock spans the read, the change and the write. Released in between, it would let another
    // holder's update be overwritten by the older record read here.
    const CMetadataFileLock lock(className);
    const HSharedPtr entity = readEntity(className);
    if (!entity)
        return 1;
    // Any nonzero result from the change skips the write, so its edits are dropped and the file
    // stays as it was. The result 1 also stands for an unreadable entity and for a failed write.
    const int result = change(*entity);
    if (result == 0 && !writeEntity(className, entity))
        return 1;
    return result;
}

// --- initialisation ---

const CJsonInterface::LazyEntity CJsonInterface::kLazyEntities[] = {
    {kTamselData, &CJsonInterface::m_tamselDataInitialised, &CJsonInterface::initTamselData},
    {kSettingsData, &CJsonInterface::m_settingsDataInitialised, &CJsonInterface::initTamselSettingsData},
    {kSystemInventory, &CJsonInterface::m_inventoryInitialised, &CJsonInterface::initSystemInventory},
    {kPelornData, &CJsonInterface::m_pelornDataInitialised, &CJsonInterface::initPelornData},
};

int CJsonInterface::initEntity(const QString &className)
{
    // The init functions take the class's file lock while this mutex is held. Code that needs both
    // must take them in this order, which is why initEntity is called before a file lock is
    // acquired.
    const QMutexLocker locker(&m_initLock);
    for (const LazyEntity &entity : kLazyEntities) {
        if (className == QLatin1String(entity.className) && !(this->*entity.initialised)) {
            // Set before the init function runs, so initialisation is attempted once per process
            // or until resetEntity, even if writing the defaults fails.
            this->*entity.initialised = true;
            (this->*entity.init)();
        }
    }
    // Zero also covers a class name outside the table and defaults that could not be written; the
    // latter shows in writeFailed().
    return 0;
}

void CJsonInterface::initStoredEntity(const QString &className, const char *storedMessage,
                                      const std::function<HSharedPtr()> &defaults)
{
    const CMetadataFileLock lock(className);
    // A record that can be read is left alone. One that cannot be read is treated like a missing
    // one and gets the defaults, which are built only in that case.
    if (readEntity(className)) {
        TLOG(LOG_INFO, storedMessage);
        return;
    }
    writeEntity(className, defaults());
}

void CJsonInterface::initTamselData()
{
    initStoredEntity(kTamselData, "Tamsel DB already initialised", [] { return HSharedPtr(new CTamselData); });
}

void CJsonInterface::initTamselSettingsData()
{
    initStoredEntity(kSettingsData, "TamselSettings DB already initialised", [] {
        const HSharedPtr defaults(new CTamselSettingsData);
        bool ok = false;
        // Logged only when the defaults are about to be stored, because the factory is not called
        // for an existing record.
        TLOG(LOG_INFO, QString("baseline URI: %1").arg(defaults->getString("UriBaseline", ok)));
        return defaults;
    });
}

void CJsonInterface::initSystemInventory()
{
    initStoredEntity(kSystemInventory, "The System Inventory DB has already been initialized",
                     [] { return HSharedPtr(new CSystemInventory); });
}

void CJsonInterface::initPelornData()
{
    initStoredEntity(kPelornData, "Pelorn DB already initialised", [] { return HSharedPtr(new CPelornData); });
}

// --- typed members ---

int CJsonInterface::setMember(const QString &className, const QString &etag, bool synced,
                              const std::function<void(CHIntent &entity)> &assign)
{
    // Has to come first: updateEntity creates nothing and returns 1 when there is no record to
    // read.
    initEntity(className);
    return updateEntity(className, [&](CHIntent &entity) {
        assign(entity);
        // False leaves the stored flag as it is and does not clear it. Likewise an empty etag
        // keeps the stored one, so a call with neither changes just the assigned member.
        if (synced)
            entity.setBool("isWriteSynced", true);
        if (!etag.isEmpty())
            entity.setString("etag", etag);
        return 0;
    });
}

int CJsonInterface::setString(const QString &className, const QString &member, const QString &value,
                              const QString &etag, bool synced)
{
    return setMember(className, etag, synced, [&](CHIntent &entity) { entity.setString(member, value); });
}

int CJsonInterface::setInteger(const QString &className, const QString &member, int value, const QString &etag,
                               bool synced)
{
    return setMember(className, etag, synced, [&](CHIntent &entity) { entity.setInt(member, value); });
}

int CJsonInterface::setNumber(const QString &className, const QString &member, double value, const QString &etag,
                              bool synced)
{
    return setMember(className, etag, synced, [&](CHIntent &entity) { entity.setDouble(member, value); });
}

int CJsonInterface::setBool(const QString &className, const QString &member, bool value, const QString &etag,
                            bool synced)
{
    return setMember(className, etag, synced, [&](CHIntent &entity) { entity.setBool(member, value); });
}

int CJsonInterface::setHIntent(const QString &className, const QString &member, const HSharedPtr &value,
                               const QString &etag, bool synced)
{
    if (className != QLatin1String(kSettingsData))
        return setMember(className, etag, synced, [&](CHIntent &entity) { entity.setHIntent(member, value, true); });
    return setMember(className, etag, synced, [&](CHIntent &entity) {
        // A settings child is merged only if it is listed and carries its first field. Otherwise
        // the member stays unchanged while the call can still return 0: a Schedule without
        // DateTime is passed over, yet etag and sync flag are written.
        const SettingsChild *child = findSettingsChild(member);
        if (child && value && value->hasMember(QLatin1String(child->fields.front().name)))
            mergeSettingsChild(entity, *child, *value, child->storeMissingMessage);
    });
}

int CJsonInterface::setHIntentList(const QString &className, const QString &member, const HIntentList &value,
                                   const QString &etag, bool synced)
{
    return setMember(className, etag, synced, [&](CHIntent &entity) { entity.setHIntentList(member, value, true); });
}

QString CJsonInterface::getString(const QString &className, const QString &member) const
{
    const HSharedPtr entity = readEntity(className);
    bool ok = false;
    // Getters do not initialise the entity and do not report a missing record or member. Callers
    // that must tell absence from an empty value have isEntityStored and hasKey.
    return entity ? entity->getString(member, ok) : QString();
}

int CJsonInterface::getInteger(const QString &className, const QString &member) const
{
    const HSharedPtr entity = readEntity(className);
    bool ok = false;
    return entity ? entity->getInt(member, ok) : 0;
}

double CJsonInterface::getNumber(const QString &className, const QString &member) const
{
    const HSharedPtr entity = readEntity(className);
    bool ok = false;
    return entity ? entity->getDouble(member, ok) : 0.0;
}

bool CJsonInterface::getBool(const QString &className, const QString &member) const
{
    const HSharedPtr entity = readEntity(className);
    bool ok = false;
    return entity && entity->getBool(member, ok);
}

QStringList CJsonInterface::getStringList(const QString &className, const QString &member) const
{
    const HSharedPtr entity = readEntity(className);
    bool ok = false;
    return entity ? entity->getStringList(member, ok) : QStringList();
}

HIntentList CJsonInterface::getHIntentList(const QString &className, const QString &member) const
{
    const HSharedPtr entity = readEntity(className);
    bool ok = false;
    return entity ? entity->getHIntentList(member, ok) : HIntentList();
}

HSharedPtr CJsonInterface::getHIntent(const QString &className, const QString &member) const
{
    const HSharedPtr entity = readEntity(className);
    if (!entity)
        return HSharedPtr();
    // For readable settings the result is never null, but it may have no members. Callers should
    // test for a member here, whereas other entities are looked up directly.
    if (className == QLatin1String(kSettingsData))
        return settingsChildRecord(*entity, member);
    bool ok = false;
    return entity->getHIntent(member, ok);
}

bool CJsonInterface::isEntityStored(const QString &className) const
{
    return !readEntity(className).isNull();
}

bool CJsonInterface::hasKey(const QString &className, const QString &member) const
{
    const HSharedPtr entity = readEntity(className);
    return entity && entity->hasMember(member);
}

bool CJsonInterface::isPelornDataInitialised() const
{
    // The flag says that initialisation was started in this process, not that a file exists. It is
    // changed under the same mutex by initEntity and resetEntity.
    const QMutexLocker locker(&m_initLock);
    return m_pelornDataInitialised;
}

void CJsonInterface::resetEntity(const QString &className)
{
    // Held until the file is deleted, so no other thread can initialise the entity between
    // clearing the flag and the deletion. The next initEntity then stores defaults again.
    const QMutexLocker locker(&m_initLock);
    for (const LazyEntity &entity : kLazyEntities) {
        if (className == QLatin1String(entity.className))
            this->*entity.initialised = false;
    }
    const CMetadataFileLock lock(className);
    deleteHIntentMetadataFile(className);
}

int CJsonInterface::clearSystemInventory()
{
    resetEntity(kSystemInventory);
    return 1;
}

// --- copies between namespace records and entities ---

int CJsonInterface::copyIntoSyncedEntity(const QString &className, const QString &etag, const Change &validateAndCopy)
{
    initEntity(className);
    bool loaded = false;
    const int result = updateEntity(className, [&](CHIntent &entity) {
        // Set only once the record was read, which separates an unreadable file from a refusal by
        // the steps below.
        loaded = true;
        bool ok = false;
        // With the stored flag false, a null etag passes, but an empty non-null one is refused
        // just like "abc". With the flag true, each of them passes. An empty etag that passes is
        // not stored.
        if (!entity.getBool("isWriteSynced", ok) && !etag.isNull()) {
            TLOG(LOG_ERROR, "The ETAG and isWriteSynced flags are not matching, invalidate the current write "
                            "operation and wait for sync");
            return int(COPY_ETAG_REFUSED);
        }
        // Validation runs after the etag check and before the first member is copied. updateEntity
        // writes only on 0, so this depends on COPY_DONE being 0 and on the refusal codes being
        // nonzero.
        const int copied = validateAndCopy(entity);
        if (copied != COPY_DONE)
            return copied;
        if (!etag.isEmpty())
            entity.setString("etag", etag);
        // Also reached with a null etag, so such a copy lifts the refusal for later calls that do
        // carry one.
        entity.setBool("isWriteSynced", true);
        return int(COPY_DONE);
    });
    // Only a file removed or damaged since this process initialised it gets here.
    if (!loaded)
        TLOG(LOG_ERROR, QString("Could not read %1 from the store; nothing copied").arg(className));
    return result;
}

int CJsonInterface::setTamselData(const CKestrinNS &record, const QString &etag)
{
    return copyIntoSyncedEntity(kTamselData, etag, [&](CHIntent &entity) {
        if (!record.validate()) {
            TLOG(LOG_ERROR, "Setting data to Tamsel failed as data is not valid");
            return int(COPY_INVALID);
        }
        copyKeys(record, entity, kTamselDataKeys);
        return int(COPY_DONE);
    });
}

int CJsonInterface::setTamselSettingsData(const CKestrinSettingsNS &record, const QString &etag)
{
    return copyIntoSyncedEntity(kSettingsData, etag, [&](CHIntent &entity) {
        if (!record.validate()) {
            TLOG(LOG_ERROR, "Setting data to Tamsel settings failed as data is not valid");
            return int(COPY_INVALID);
        }
        copyKeys(record, entity, kSettingsDataKeys);
        return int(COPY_DONE);
    });
}

int CJsonInterface::setPelornData(const COperatingSystemSettingsNS &record, const QString &etag)
{
    return copyIntoSyncedEntity(kPelornData, etag, [&](CHIntent &entity) {
        // BaselineUri is the only member required. Other plain keys missing from the record
        // overwrite the stored values, while an absent InstallState or InstallSchedule leaves the
        // stored child alone.
        if (!record.hasMember("BaselineUri")) {
            TLOG(LOG_ERROR, "Setting data to Pelorn failed as data is not valid");
            return int(COPY_INVALID);
        }
        copyKeys(record, entity, kPelornDataKeys);
        return int(COPY_DONE);
    });
}

int CJsonInterface::setSystemInventory(const CKestrinSystemInventoryNS &record)
{
    // Going through JSON text yields a newly built record, which replaces the stored inventory as
    // a whole; nothing of the previous one is merged in.
    const QString text = serializeHIntentToJSON(record);
    initEntity(kSystemInventory);
    Json::Value value;
    Json::Reader reader;
    reader.parse(text.toStdString(), value);
    const HSharedPtr inventory = getHIntentFromJSONValue(value);
    if (!inventory)
        return 0;
    // Taken after initEntity, whose init function acquires and releases this same file lock under
    // the mutex.
    const CMetadataFileLock lock(kSystemInventory);
    return writeEntity(kSystemInventory, inventory) ? 0 : 1;
}

void CJsonInterface::copyOutOf(const QString &className, CHIntent &record, const char *missingMessage) const
{
    const HSharedPtr entity = readEntity(className);
    if (!entity) {
        TLOG(LOG_ERROR, missingMessage);
        return;
    }
    // A whole assignment, so the key tables do not limit what comes across. On a failed read the
    // caller's record stays as it was passed in.
    record = *entity;
}

void CJsonInterface::getKestrinNS(CKestrinNS &record) const
{
    copyOutOf(kTamselData, record, "Could not get the Kestrin values from DB");
}

void CJsonInterface::getKestrinSettingsNS(CKestrinSettingsNS &record) const
{
    copyOutOf(kSettingsData, record, "Could not get the Kestrin Settings values from DB");
}

void CJsonInterface::getOperatingSystemSettingsNS(COperatingSystemSettingsNS &record) const
{
    copyOutOf(kPelornData, record, "Could not get the Pelorn NS values from DB");
}

int CJsonInterface::getSystemInventory(CKestrinSystemInventoryNS &record)
{
    static const std::vector<Key> keys = {
        {"IsInstallerSuccess", Kind::Bool},
        {"hasFailedDependency", Kind::Bool},
        {"HasOmittedComponents", Kind::Bool},
        {"NodeStatus", Kind::String},
        {"RebootRequiredAfterDeploy", Kind::Bool},
        {"ComponentCount", Kind::Integer},
        {"SoftwareAndDriverComponentCount", Kind::Integer},
        {"FirmwareComponentCount", Kind::Integer},
    };
    initEntity(kSystemInventory);
    const HSharedPtr entity = readEntity(kSystemInventory);
    // ComponentInventory marks a usable inventory. Without it the caller's record is left
    // untouched and 1 is returned.
    if (!entity || !entity->hasMember("ComponentInventory"))
        return 1;
    bool ok = false;
    record.setHIntentList("FailedDependencyComponents", entity->getHIntentList("FailedDependencyComponents", ok), true);
    record.setHIntentList("ComponentInventory", entity->getHIntentList("ComponentInventory", ok), true);
    // Here the entity is the source and the record the target, the reverse of the setters. The
    // table holds plain values only, so the two lists are copied separately above.
    copyKeys(*entity, record, keys);
    return 0;
}

int CJsonInterface::resetRequest()
{
    initEntity(kSettingsData);
    // All members are reset in one write, so the file does not pass through a half-reset request.
    // The etag and the sync flag are left alone.
    return updateEntity(kSettingsData, [](CHIntent &settings) {
        settings.setString("RequestStatus", "Idle");
        settings.setString("MessageID", "");
        replaceChildList(settings, "AdditionalMessageIDs", HIntentList());
        settings.setString("UriBaseline", "None");
        settings.setString("UriBaselineVersion", "");
        return 0;
    });
}

// --- schedule state and request bookkeeping ---

int CJsonInterface::getScheduleState() const
{
    return m_scheduleState;
}

bool CJsonInterface::isScheduleDeployPending() const
{
    // Any code not listed, including one outside the known states, counts as not pending.
    switch (m_scheduleState) {
    case Pending:
    case WaitingForStageAndDeploy:
    case WaitingForRetryStageAndDeploy:
    case WaitingForDeploy:
    case ScheduleDeployInProgress:
        return true;
    default:
        return false;
    }
}

QString CJsonInterface::getScheduleDisplayState() const
{
    // ScheduleDeployInProgress is also a pending state, so its own text must be chosen before the
    // fallback. WaitingForDeploy falls through to "Waiting", and an unknown code to "Idle".
    switch (m_scheduleState) {
    case CouldNotHonor:
        return "Missed";
    case ScheduleDeployInProgress:
        return "In Progress";
    case Completed:
        return "Completed";
    default:
        return isScheduleDeployPending() ? "Waiting" : "Idle";
    }
}

void CJsonInterface::setScheduleStatus(int code)
{
    // Must precede the display text, which is derived from this member. The new state stays in
    // memory even if the settings cannot be updated.
    m_scheduleState = code;
    const QString status = getScheduleDisplayState();
    const SettingsChild &schedule = *findSettingsChild("Schedule");
    const int result = updateEntity(kSettingsData, [&](CHIntent &settings) {
        // A merge overwrites every listed field, so the status is put into a full copy of the
        // stored schedule; a record holding the status alone would wipe DateTime and the others.
        const HSharedPtr record = settingsChildRecord(settings, schedule.member);
        record->setString("ScheduleStatus", status);
        // Without a usable stored schedule the copy holds only ScheduleStatus, and merging it
        // would create a schedule that has a status but no time.
        if (record->hasMember(QLatin1String(schedule.fields.front().name)))
            mergeSettingsChild(settings, schedule, *record, schedule.storeMissingMessage);
        return 0;
    });
    if (result != 0) {
        TLOG(LOG_INFO, QString("Schedule is null in Tamsel settings unable to set status = %1.").arg(status));
        return;
    }
    TLOG_AUDIT(LOG_INFO, QString("Schedule status set = %1. retCode=%2").arg(status).arg(result), kAuditServiceLog);
}

QString CJsonInterface::getScheduleOptions() const
{
    const HSharedPtr settings = readEntity(kSettingsData);
    bool ok = false;
    const HSharedPtr schedule = settings ? settings->getHIntent("Schedule", ok) : HSharedPtr();
    // The fallback applies only when no Schedule is stored. The child is read directly, so options
    // are returned even from a schedule without DateTime.
    if (!schedule)
        return "StageImmediatelyAndRetryAtDeployTime";
    return schedule->getString("ScheduleOptions", ok);
}

QString CJsonInterface::getScheduledDateTime() const
{
    const HSharedPtr settings = readEntity(kSettingsData);
    if (!settings)
        return QString();
    bool ok = false;
    // The record is never null, so it can be used at once; an unusable schedule gives the value
    // for a missing member. The log line gets an escaped form, the caller the stored text.
    const QString dateTime = settingsChildRecord(*settings, "Schedule")->getString("DateTime", ok);
    TLOG_AUDIT(LOG_INFO, QString("Schedule time read from DB = %1.").arg(CGlobal::escapeForLog(dateTime)), kAuditServiceLog);
    return dateTime;
}

void CJsonInterface::setLastOperationTime()
{
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    // The null etag and false leave the etag and sync flag of the entity unchanged.
    if (setString(kTamselData, "LastOperationTime", now, QString(), false) == 0)
        TLOG(LOG_INFO, QString("Last Operation Time is set to %1").arg(now));
    else
        TLOG(LOG_WARN, "Setting Last Operation Time is failed");
}

int CJsonInterface::updateOperationRequestor(const QString &etag, bool synced)
{
    const QString &administrator = REQUESTOR_OS_ADMINISTRATOR;
    const QString &manager = REQUESTOR_PELORN;
    const QString requestor = getString(kTamselData, "OperationRequestor");
    const bool managerRequested = requestor.compare(manager, Qt::CaseInsensitive) == 0;
    // Writes the requestor alone; etag and sync flag are dealt with once, at the end of the
    // method.
    const auto writeRequestor = [&](const QString &value) {
        return setString(kTamselData, "OperationRequestor", value, QString(), false);
    };

    int result = 0;
    // A manager request falls back to the administrator while the Pelorn entity is not initialised
    // in this process. Otherwise InstallState decides: "Pending" selects the manager whatever was
    // stored, "Uninitialized" turns a manager back into the administrator, and other states change
    // nothing. An administrator entry thus becomes manager on "Pending" and returns on
    // "Uninitialized".
    if (managerRequested && !isPelornDataInitialised()) {
        result = writeRequestor(administrator);
    } else if (const HSharedPtr pelorn = readEntity(kPelornData)) {
        bool ok = false;
        const HSharedPtr installState = pelorn->getHIntent("InstallState", ok);
        const QString state = installState ? installState->getString("State", ok) : QString();
        if (!installState)
            TLOG(LOG_INFO, "Unable to read from ulvaanserversettings");
        else if (state.compare(QLatin1String("Pending"), Qt::CaseInsensitive) == 0)
            result = writeRequestor(manager);
        else if (state.compare(QLatin1String("Uninitialized"), Qt::CaseInsensitive) == 0 && managerRequested)
            result = writeRequestor(administrator);
    } else {
        // The Pelorn record could not be read; the stored requestor is kept.
        result = 1;
    }

    if (!etag.isEmpty()) {
        // Runs whatever the result above, and its own outcome is not returned. Unlike setMember,
        // it writes the flag as given, so false clears it.
        updateEntity(kTamselData, [&](CHIntent &tamsel) {
            tamsel.setString("etag", etag);
            tamsel.setBool("isWriteSynced", synced);
            return 0;
        });
    }
    return result;
}

void CJsonInterface::setAdditionalMessageIds(const QString &text, QChar separator)
{
    updateEntity(kSettingsData, [&](CHIntent &settings) {
        // Empty parts are kept: "a,,b" split at a comma gives three entries, and an empty text
        // gives a list of one empty entry. The previous list is replaced, not extended.
        settings.setStringList("AdditionalMessageIDs", text.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive));
        return 0;
    });
}
