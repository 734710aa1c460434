#pragma once

#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "kestrinsysteminventoryns.h"
#include "operatingsystemsettingsns.h"
#include "ostreltaskqueuens.h"
#include "pelorntasksettingsns.h"
#include "tasksettingsns.h"
#include "pagereads.h"
#include "updatemode.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

class CEngineLogCollector;
class CJexAdapter;

// The agent's view of its namespaces on the controller and of the controller's update task
// queue: each page is read once and answered from the cache until its read flag is reset
// (the queue is read at every request); typed reads and writes of single fields; the update
// mode, the request and schedule state and the reconciliation with the infrastructure
// manager's request. Safe to call from two threads; one call runs at a time.
class CJexInterface
{
public:
    CJexInterface(CJexAdapter *adapter, bool tarnelMode, bool miniIsoMode);
    ~CJexInterface();
    CJexInterface(const CJexInterface &) = delete;
    CJexInterface &operator=(const CJexInterface &) = delete;

    const QString &programDirectory() const { return m_programDirectory; }
    const QString &settingsInitialValueFile() const { return m_settingsInitialValueFile; }
    CJexAdapter *adapter() const { return m_jexAdapter; }
    bool isMiniIsoMode() const { return m_miniIsoMode; }

    // The cache.
    int readNamespace(const QString &tag, QString &etag, bool force = false);
    void resetReadFlag(const QString &tag);
    // A deep copy of the cached record of the tag; an empty record for a tag without one.
    CHIntent getNamespaceRecord(const QString &tag) const;
    bool hasMember(const QString &tag, const QString &key, QString &etag);
    // The worst outcome of this process's page reads; a page answered as absent counts as read.
    PageReads pageReads() const;
    // False once the agent's root page (its Mode and ServiceState) could not be read.
    bool rootPageRead() const;
    // How this process's reads of the task queue went; apart from the agent's pages.
    PageReads queueReads() const;

    // Typed field reads: the type's empty value when the namespace cannot be read; the scalar
    // reads throw std::runtime_error when the field is missing or of another type.
    int getInteger(const QString &tag, const QString &key, QString &etag);
    QString getString(const QString &tag, const QString &key, QString &etag);
    double getNumber(const QString &tag, const QString &key, QString &etag);
    bool getBool(const QString &tag, const QString &key, QString &etag);
    HSharedPtr getHIntent(const QString &tag, const QString &key, QString &etag);
    HIntentList getHIntentList(const QString &tag, const QString &key, QString &etag);
    QStringList getStringList(const QString &tag, const QString &key, QString &etag);
    static void checkFieldType(const CHIntent &record, const QString &key, int valueType);

    // Whole records out (deep copies) and in (cache replaced, then the whole page written).
    int getKestrinNS(CKestrinNS &record, QString &etag, bool force);
    int getKestrinSettingsNS(CKestrinSettingsNS &record, QString &etag, bool force);
    int getKestrinSystemInventoryNS(CKestrinSystemInventoryNS &record, QString &etag, bool force);
    int getPelornBaselineSettingsNS(COperatingSystemSettingsNS &record, QString &etag, bool force);
    int getTaskSettingsNS(CTaskSettingsNS &record, QString &etag);
    int getPelornTaskSettingsNS(CPelornTaskSettingsNS &record, QString &etag);
    int setKestrinNS(const CKestrinNS &record, QString &etag);
    int setKestrinSettingsNS(const CKestrinSettingsNS &record, QString &etag);
    int setKestrinSystemInventoryNS(const CKestrinSystemInventoryNS &record, QString &etag);
    int setTaskSettingsNS(const CTaskSettingsNS &record, QString &etag);
    int setPelornTaskSettingsNS(const CPelornTaskSettingsNS &record, QString &etag);

    int getOperationMode(QString &operationMode);
    int getProviderType(QString &providerType, QString &etag);
    int syncTaskSettingsFromPelorn();

    int getOstrelFirmwareVersion(int &generation, float &version, bool freshChannel);
    bool isManagedByTavrik();
    bool isManagedByPelorn();

    // Update mode.
    int determineUpdateMode();
    int getTaskQueueState();
    int getLastUpdateMode() const;
    bool isTaskQueueNotEmpty() const;
    bool isOstrelQueuedUpdateMode() const;

    // Request state.
    static bool canSyncPelornInstallState(const CHIntent &newRecord, const CHIntent &cachedRecord);
    int compareInstallState(const CHIntent &a, const CHIntent &b) const;
    int clearAdditionalMessageIds(bool managerPageToo);
    static QStringList extractMessageIds(const HIntentList &messages);
    int validatePelornNamespace() const;
    bool hasDowngradeRewriteMembers();
    int setInstallationOptionsFromPelorn(const CHIntent &managerRecord, const HSharedPtr &options);

    // Schedule state.
    int getScheduleState() const;
    QString getScheduleDisplayState() const;
    static QString getScheduleStateString(int state);
    bool isScheduleDeployPending() const;
    QString getScheduleOptions() const;
    QString getScheduledDateTime() const;

    // The controller's clock; up to three tries, 10 s apart.
    QString getOstrelDateTime(QString &etag);
    // The pause between clock tries; tests put a recorder in.
    void setSleepFunction(std::function<int(int)> sleep) { m_sleep = std::move(sleep); }

    // Typed field writes: an unchanged scalar sends nothing; otherwise the cached record changes
    // and the key (or the whole record, where the page takes only that) is written.
    int setString(const QString &tag, const QString &key, const QString &value, QString &etag);
    int setInteger(const QString &tag, const QString &key, int value, QString &etag);
    int setNumber(const QString &tag, const QString &key, double value, QString &etag);
    int setBool(const QString &tag, const QString &key, bool value, QString &etag);
    int setHIntent(const QString &tag, const QString &key, const HSharedPtr &value, QString &etag);
    int setHIntentList(const QString &tag, const QString &key, const HIntentList &value, QString &etag);
    int setLastOperationTime(QString &etag);

    // The manager's request into the agent's namespaces.
    int syncPelornToKestrin(QString &etag, bool trackState);
    void buildScheduleFromPelorn(const QString &state, const CHIntent &managerRecord, const HSharedPtr &schedule,
                                 QString &etag);
    int setScheduleStatus(int code, QString &etag);

    // The agent's progress into the manager's page.
    int syncKestrinToPelorn(QString &etag, bool installStateOnly, bool putWholePage);
    int syncInstallStateToPelorn(const CHIntent &freshRecord);
    int syncRequestStateToPelorn(const CHIntent &freshRecord, bool skipStateCheck, bool putWholePage);
    int syncTaskSettingsToPelorn(int index);

    // Request reset, refresh and additional messages.
    int resetRequest(QString &etag);
    int clearSystemInventory();
    int refreshNamespaces(bool agent, bool manager, bool taskQueue, bool requestor, QString &etag);
    int setAdditionalMessageIds(const QString &messageId, const QString &messageArgs, bool splitArgs);
    int updateOperationRequestor(QString &etag);
    bool hasPelornNamespace();

    // The engine log upload to the BLOB store: 0 done, 1 collector or count write failed, 61 no
    // archive, 62 no count file, 63 a chunk write failed. Needs a collector.
    void setLogCollector(CEngineLogCollector *collector) { m_logCollector = collector; }
    int gatherOfflineLogs(const QString &engineDirectory, const QString &prefix);
    int writeLogChunks(int chunkCount, const QString &archivePath, const QStringList &existingKeys);
    void revertLogUpload();

private:
    // One BLOB store command of the adapter; 0 done.
    int runBlobCommand(const QString &arguments, QByteArray &answer);
    int writeBlobKey(const QString &key, const QString &filePath);
    // The upload of a collected archive; gatherOfflineLogs's codes.
    int uploadArchive(const QString &archivePath);
    void deleteBlobKeyIfListed(const QString &key, const QStringList &existingKeys);

    // The logger's buffered audit records go out; nothing without a logger.
    static void flushAuditLog();
    bool acceptsPelornRequest(const QString &state, const QString &request, bool trackState, QString &etag);
    void copyPelornRequest(const CHIntent &installState, const QString &state, bool trackState, QString &etag);
    int writePelornSchedule(const CHIntent &installState, const QString &state, QString &etag);
    // The schedule state a manager's state calls for; 0 when it stays as it is.
    int scheduleStateFor(const QString &state, const QString &dateTime, const QString &options,
                         const QString &viaMode, const QStringList &messageIds, QString &etag);
    // The cached record of a tag and the flag that says it needs no further read; the queue
    // has no flag (it is read at every request), other tags have neither.
    struct Slot {
        CHIntentInheritor *record;
        bool *flag;
    };
    Slot slot(const QString &tag);
    const CHIntentInheritor *cachedRecord(const QString &tag) const;
    int readAgentPage(const QString &tag, QString &etag);
    int readTaskSettings(QString &etag);
    int readPelornBaselineSettings(QString &etag);
    // Connection diagnostics for a failed agent page read, which also notes whether the
    // controller answered it; the code is passed on.
    int readFailed(int code, bool read = true);
    // Keeps how a failed read went for pageReads.
    void noteFailedRead(int code);
    // Keeps how a failed task queue read went for queueReads; the update mode it gives, 1.
    int noteFailedQueueRead(int code);
    PageReads failedReadOutcome(int code) const;
    template <typename T>
    T readScalar(const QString &tag, const QString &key, QString &etag, int valueType,
                 T (CHIntent::*getter)(const QString &, bool &) const);
    // Reads the tag, stores the value with store unless unchanged says it is there already,
    // and writes the change; a refused write takes the cached member back.
    int writeValue(const QString &tag, const QString &key, int typeCode, QString &etag,
                   const std::function<bool(const CHIntent &)> &unchanged,
                   const std::function<void(CHIntent &)> &store);
    template <typename T, typename Setter>
    int writeScalar(const QString &tag, const QString &key, int typeCode, const T &value, QString &etag,
                    T (CHIntent::*getter)(const QString &, bool &) const, Setter setter);
    int sendChange(const QString &tag, const CHIntentInheritor &record, const QString &key, int typeCode,
                   QString &etag);
    // The manager's install state on the cached baseline-settings page; null when absent.
    HSharedPtr cachedPelornInstallState() const;
    HSharedPtr cachedSchedule() const;

    bool m_tarnelMode;
    bool m_miniIsoMode;
    QString m_programDirectory;
    QString m_settingsInitialValueFile;
    COperatingSystemSettingsNS m_pelornBaselineSettingsNS;
    CKestrinSettingsNS m_kestrinSettingsNS;
    CKestrinSystemInventoryNS m_kestrinSystemInventoryNS;
    CKestrinNS m_kestrinNS;
    CPelornTaskSettingsNS m_pelornTaskSettingsNS;
    CTaskSettingsNS m_taskSettingsNS;
    COstrelTaskQueueNS m_taskQueueNS;
    CJexAdapter *m_jexAdapter;
    CEngineLogCollector *m_logCollector = nullptr;
    int m_taskQueueCount = 0;
    bool m_kestrinRead = false;
    bool m_settingsRead = false;
    bool m_systemInventoryRead = false;
    bool m_pelornBaselineTried = false;
    bool m_pelornBaselineRead = false;
    bool m_managedByPelorn = false;
    bool m_taskSettingsRead = false;
    PageReads m_pageReads = PageReads::Read;
    PageReads m_queueReads = PageReads::Read;
    bool m_rootPageUnread = false;
    int m_scheduleState = 1;
    int m_updateMode = UPDATE_MODE_LEGACY;
    std::function<int(int)> m_sleep;
    // Guards every member above it but the adapter pointer: the engine watcher's thread
    // publishes messages through this object while the main thread may use it. Recursive,
    // since operations build on one another.
    mutable QRecursiveMutex m_lock;
};
