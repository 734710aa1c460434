// The JSON store over damaged or hostile entity files: the first byte picks the entity and
// an operation, the rest is the entity's file. Nothing fails hard; a member set on an entity
// that loads reads back.
#include "agentlog.h"
#include "hintentjson.h"
#include "jsoninterface.h"
#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "kestrinsysteminventoryns.h"
#include "operatingsystemsettingsns.h"
#include "tamselrebootoptions.h"

#include <QFile>

namespace {

// Puts the input in place as one entity's file, opens a new store over it, calls a fixed row of
// getters, runs one group from kOperations, and finally stores a member and reads it back. The
// results of the getters and groups are ignored, so these calls only have to survive a damaged
// file. LLVMFuzzerInitialize must run first, because it makes the directory the store works in.
const char *const kEntities[] = {"CTamselData", "CTamselSettingsData", "CPelornData", "CSystemInventory"};

// Operations that read whole entities into records, merge into them or rewrite them.
void (*const kOperations[])(CJsonInterface &store, const QString &entity) = {
    [](CJsonInterface &store, const QString &) {
        CKestrinNS tamsel;
        CKestrinSettingsNS settings;
        COperatingSystemSettingsNS pelorn;
        CKestrinSystemInventoryNS inventory;
        store.getKestrinNS(tamsel);
        store.getKestrinSettingsNS(settings);
        store.getOperatingSystemSettingsNS(pelorn);
        store.getSystemInventory(inventory);
    },
    [](CJsonInterface &store, const QString &entity) {
        // This is the one group that uses the picked entity's name; the others leave that
        // parameter unnamed and call members that take no entity.
        store.setHIntent(entity, "RebootOptions", HSharedPtr(new CTamselRebootOptions), "etag", true);
        store.setHIntentList(entity, "InstallSet", {HSharedPtr(new CHIntent("x"))}, QString(), false);
    },
    [](CJsonInterface &store, const QString &) {
        store.setScheduleStatus(CJsonInterface::Pending);
        store.setAdditionalMessageIds("A1;B2", ';');
        store.updateOperationRequestor("etag", true);
        store.setLastOperationTime();
    },
    [](CJsonInterface &store, const QString &) {
        store.resetRequest();
        store.isScheduleDeployPending();
        store.getScheduleOptions();
    },
    [](CJsonInterface &store, const QString &) {
        // This group runs whichever entity was picked, so it can also meet entities that have no
        // file.
        store.setTamselData(CKestrinNS(), "etag");
        store.setTamselSettingsData(CKestrinSettingsNS(), "etag");
        store.setPelornData(COperatingSystemSettingsNS(), QString());
    },
};

void putFile(const QString &path, const uint8_t *data, size_t size)
{
    // The destructor closes the file on return, which flushes the bytes before the caller
    // constructs the store.
    QFile file(path);
    fuzz::check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the entity file is written", path);
    file.write(reinterpret_cast<const char *>(data), qint64(size));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startAgentLog();
    fuzz::check(createMetadataDirectory(), "the store's directory is made");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    // One byte carries both choices: the remainder by 4 is the entity, the quotient modulo 5 the
    // operation group. A byte of 14 gives 14 % 4 = 2, CPelornData, and 14 / 4 % 5 = 3, the group
    // that starts with resetRequest.
    const uint8_t pick = input.byte();
    // Only the picked entity has a file, so that the input alone decides what happens.
    for (const char *name : kEntities)
        for (const QString &path : {metadataFilePath(name), metadataFilePath(name) + ".bad"})
            QFile::remove(path);
    const QString entity = QLatin1String(kEntities[pick % 4]);
    putFile(metadataFilePath(entity), input.rest(), input.left());
    // Made anew for each input and only once the file is in place, so no member state of an
    // earlier store is reused.
    CJsonInterface store;
    store.getString(entity, "Mode");
    store.getInteger(entity, "PollingIntervalInMinutes");
    store.getBool(entity, "EnableOstrelQueuedUpdates");
    store.getStringList(entity, "Tags");
    store.getHIntentList(entity, "InstallSet");
    store.getHIntent(entity, "InstallState");
    store.getScheduleState();
    store.getScheduleDisplayState();
    store.getScheduledDateTime();
    kOperations[pick / 4 % (sizeof kOperations / sizeof *kOperations)](store, entity);
    // A refused write skips the check. After an accepted one the value must come back through the
    // same store object, whatever the group before it did to the entity.
    if (store.setString(entity, "FuzzNote", "written", QString(), false) == 0)
        fuzz::check(store.getString(entity, "FuzzNote") == "written", "a stored member reads back");
    // The log text is taken and dropped, as no check here reads it.
    fuzz::takeAgentLog();
    return 0;
}
