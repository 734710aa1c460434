#pragma once

#include "hintent.h"

#include <QMutex>

#include <atomic>
#include <functional>

class CKestrinNS;
class CKestrinSettingsNS;
class COperatingSystemSettingsNS;
class CKestrinSystemInventoryNS;

// The local mirror of the agent's namespaces: one JSON file per entity class in
// /opt/tamsel/vital, read whole and rewritten whole by every operation (no cache).
// Read-change-write cycles hold the file's lock; files are replaced atomically.
class CJsonInterface
{
public:
    // Results of the copies into the store.
    enum CopyResult { COPY_DONE = 0, COPY_INVALID = 1, COPY_ETAG_REFUSED = 127 };

    // Schedule state codes; 0 and unknown codes count as Idle.
    enum ScheduleState {
        Idle = 1,
        Pending,
        CouldNotHonor,
        WaitingForStageAndDeploy,
        WaitingForRetryStageAndDeploy,
        WaitingForDeploy,
        ScheduleDeployInProgress,
        Completed
    };

    CJsonInterface();

    // --- initialisation: each entity at most once per process, until reset ---
    int initEntity(const QString &className);
    void initTamselData();
    void initTamselSettingsData();
    void initSystemInventory();
    void initPelornData();

    // --- typed members: 0 when the entity loaded and was written, 1 when not ---
    // A true synced flag marks the entity synced; a non-empty etag is stored.
    int setString(const QString &className, const QString &member, const QString &value, const QString &etag,
                  bool synced);
    int setInteger(const QString &className, const QString &member, int value, const QString &etag, bool synced);
    int setNumber(const QString &className, const QString &member, double value, const QString &etag, bool synced);
    int setBool(const QString &className, const QString &member, bool value, const QString &etag, bool synced);
    int setHIntent(const QString &className, const QString &member, const HSharedPtr &value, const QString &etag,
                   bool synced);
    int setHIntentList(const QString &className, const QString &member, const HIntentList &value, const QString &etag,
                       bool synced);

    QString getString(const QString &className, const QString &member) const;
    int getInteger(const QString &className, const QString &member) const;
    double getNumber(const QString &className, const QString &member) const;
    bool getBool(const QString &className, const QString &member) const;
    QStringList getStringList(const QString &className, const QString &member) const;
    HIntentList getHIntentList(const QString &className, const QString &member) const;
    HSharedPtr getHIntent(const QString &className, const QString &member) const;

    bool isEntityStored(const QString &className) const;
    bool hasKey(const QString &className, const QString &member) const;
    bool isPelornDataInitialised() const;
    void resetEntity(const QString &className);
    int clearSystemInventory();

    // --- copies between namespace records and entities ---
    // A null etag marks a local change; any other etag, even empty, a copy of the page.
    int setTamselData(const CKestrinNS &record, const QString &etag);
    int setTamselSettingsData(const CKestrinSettingsNS &record, const QString &etag);
    int setPelornData(const COperatingSystemSettingsNS &record, const QString &etag);
    int setSystemInventory(const CKestrinSystemInventoryNS &record);
    void getKestrinNS(CKestrinNS &record) const;
    void getKestrinSettingsNS(CKestrinSettingsNS &record) const;
    void getOperatingSystemSettingsNS(COperatingSystemSettingsNS &record) const;
    int getSystemInventory(CKestrinSystemInventoryNS &record);
    int resetRequest();

    // --- schedule state and request bookkeeping ---
    int getScheduleState() const;
    bool isScheduleDeployPending() const;
    QString getScheduleDisplayState() const;
    void setScheduleStatus(int code);
    QString getScheduleOptions() const;
    QString getScheduledDateTime() const;
    void setLastOperationTime();
    int updateOperationRequestor(const QString &etag, bool synced);
    void setAdditionalMessageIds(const QString &text, QChar separator);

    // Whether a store file could not be written since this interface was made: what a command
    // reported done is then not all kept.
    bool writeFailed() const;

private:
    using Change = std::function<int(CHIntent &entity)>;

    // The four entities that are initialised lazily, with their flags and defaults.
    struct LazyEntity
    {
        const char *className;
        bool CJsonInterface::*initialised;
        void (CJsonInterface::*init)();
    };
    static const LazyEntity kLazyEntities[];

    static HSharedPtr readEntity(const QString &className);
    // False (logged, and remembered for writeFailed) when the file was not written.
    bool writeEntity(const QString &className, const HSharedPtr &entity);
    // Under the file's lock: reads the entity, applies the change and writes the entity back
    // when the change gives 0. 1 when the entity does not load or the file was not written.
    int updateEntity(const QString &className, const Change &change);
    // Writes the defaults when the entity does not load; they are built only then.
    void initStoredEntity(const QString &className, const char *storedMessage,
                                 const std::function<HSharedPtr()> &defaults);
    int setMember(const QString &className, const QString &etag, bool synced,
                  const std::function<void(CHIntent &entity)> &assign);
    int copyIntoSyncedEntity(const QString &className, const QString &etag, const Change &validateAndCopy);
    void copyOutOf(const QString &className, CHIntent &record, const char *missingMessage) const;

    // The main thread and the engine watcher thread share the store: a thread that finds
    // an entity's flag set must also find its file initialised.
    mutable QMutex m_initLock;
    std::atomic<bool> m_writeFailed{false};
    bool m_tamselDataInitialised = false;
    bool m_settingsDataInitialised = false;
    bool m_inventoryInitialised = false;
    bool m_pelornDataInitialised = false;
    int m_scheduleState = Idle;
};
