/*
 * Sets up the executor for the update task queue and answers what has to be known before an item
 * is acted on: which command it names, whether its time window is open and who may update its
 * component. The command and updater tests look only at their argument, while the window test also
 * asks the metadata interface for the controller's time. Unclear input leads to the cautious
 * answer: an unknown command, a window not reached, or not updatable.
 */
#include "ostrelqueuedupdateexecutor.h"

#include "clearstagingdirectorycommandexecutor.h"
#include "install.h"
#include "global.h"
#include "logger.h"
#include "ostrelupdatetask.h"
#include "recordtext.h"
#include "securityutilitylinux.h"
#include "tamselmetadatainterface.h"

#include <QDateTime>

#include <chrono>

const char COstrelQueuedUpdateExecutor::kTakenMarker[] = "!Tamsel!";

namespace {
// The position is the code getCommandCode returns, so the order must match CommandCode: "ResetBmc"
// stands at index 2 and ResetBmc is 2.
const QStringList kCommands = {"ApplyUpdate", "ResetServer", "ResetBmc", "HardPowerCycle", "Wait"};

// One match in any case is enough. A null record or one without a matching entry is updatable by
// nobody asked for.
bool isUpdatableBy(const HSharedPtr &record, const QStringList &parties)
{
    if (!record)
        return false;
    bool ok = false;
    const QStringList updatableBy = record->getStringList("updatableby", ok);
    for (const QString &party : parties)
        if (updatableBy.contains(party, Qt::CaseInsensitive))
            return true;
    return false;
}

// An absent time is no bound (a null time); false for a text that is not a time.
bool itemTime(const HSharedPtr &item, const char *key, QDateTime &time)
{
    const QString text = textOf(item, key);
    time = text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODate);
    if (text.isEmpty() || time.isValid())
        return true;
    TLOG(LOG_ERROR, QString("The item's %1 \"%2\" is not a time; the item is left untouched")
                        .arg(QLatin1String(key), CGlobal::escapeForLog(text)));
    return false;
}
} // namespace

COstrelQueuedUpdateExecutor::COstrelQueuedUpdateExecutor(
    bool autoMode, bool silent, CTamselMetadataInterface *metadata, CJexAdapter *adapter,
    QSharedPointer<CClearStagingDirectoryCommandExecutor> clearStaging, QSharedPointer<CRebootCommandExecutor> reboot,
    QSharedPointer<CSecurityUtilityLinux> securityUtility, bool rebootAllowed, bool offlineEnvironment,
    const QString &selfUpdateReturnCode)
    : CCommandExecutor(autoMode, silent, metadata), m_metadataInterface(metadata), m_adapter(adapter),
      m_clearStaging(std::move(clearStaging)), m_reboot(std::move(reboot)), m_updateTask(new COstrelUpdateTask(adapter)),
      m_rebootAllowed(rebootAllowed), m_offlineEnvironment(offlineEnvironment),
      m_selfUpdateReturnCode(selfUpdateReturnCode), m_installer(new CInstall()), m_itemUpdate(new CHIntent()),
      m_securityUtility(std::move(securityUtility))
{
    m_sleep = &CGlobal::sleepMilliseconds;
    m_clock = [] {
        // A steady clock, so that a change of the system time cannot stretch or shorten a wait.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

// The update task and the installer are created by the constructor and owned here as plain
// pointers. Copying is disabled, so they are deleted once; the metadata interface and the adapter
// belong to others and stay.
COstrelQueuedUpdateExecutor::~COstrelQueuedUpdateExecutor()
{
    delete m_updateTask;
    delete m_installer;
}

int COstrelQueuedUpdateExecutor::getCommandCode(const QString &command)
{
    for (int code = 0; code < kCommands.size(); ++code)
        if (command.compare(kCommands.at(code), Qt::CaseInsensitive) == 0)
            return code;
    return OtherCommand;
}

int COstrelQueuedUpdateExecutor::checkScheduleWindow(const HSharedPtr &item)
{
    const QDateTime now = QDateTime::fromString(m_metadataInterface->getOstrelDateTime(), Qt::ISODate);
    if (!now.isValid()) {
        TLOG(LOG_ERROR, "The controller's current time is unknown; the item's schedule window is not reached");
        return WindowNotReached;
    }
    QDateTime start;
    QDateTime expiry;
    // An unreadable bound counts as a start still ahead, never as no bound.
    if (!itemTime(item, "StartAfter", start) || !itemTime(item, "Expire", expiry))
        return WindowNotReached;
    // Both bounds are inclusive: with a start or an expiry of 10:00 the window is open at exactly
    // 10:00.
    if ((start.isNull() || !(now < start)) && (expiry.isNull() || !(expiry < now)))
        return WindowOpen;
    // Expiry wins when both bounds fail: a start of 12:00 and an expiry of 10:00 give
    // WindowExpired at 11:00.
    return !expiry.isNull() && expiry < now ? WindowExpired : WindowNotReached;
}

bool COstrelQueuedUpdateExecutor::isUpdatableByAgent(const HSharedPtr &record)
{
    return isUpdatableBy(record, {"RuntimeAgent", "Dramlo/Tamsel"});
}

bool COstrelQueuedUpdateExecutor::isUpdatableByUefi(const HSharedPtr &record)
{
    return isUpdatableBy(record, {"Uefi"});
}
