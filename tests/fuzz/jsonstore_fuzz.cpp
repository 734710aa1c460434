// The JSON store over damaged or hostile entity files: the first byte picks the entity, the
// rest is its file. Reads never fail hard; a change to an entity that loads reads back.
#include "agentlog.h"
#include "hintentjson.h"
#include "jsoninterface.h"

#include <QFile>

namespace {

const char *const kEntities[] = {"CTamselData", "CTamselSettingsData", "CPelornData", "CSystemInventory"};

void putFile(const QString &path, const uint8_t *data, size_t size)
{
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
    const QString entity = QLatin1String(kEntities[input.byte() % 4]);
    putFile(metadataFilePath(entity), input.rest(), input.left());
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
    if (store.setString(entity, "FuzzNote", "written", QString(), false) == 0)
        fuzz::check(store.getString(entity, "FuzzNote") == "written", "a stored member reads back");
    fuzz::takeAgentLog();
    return 0;
}
