#pragma once

#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "kestrinsysteminventoryns.h"
#include "metadatafilelock.h"
#include "operatingsystemsettingsns.h"
#include "reportsource.h"
#include "stagingdirectorysettings.h"

#include <QString>
#include <QStringList>

#include <functional>

class CJexAdapter;
class CJexInterface;
class CJsonInterface;

// The one way commands, the service loop and the engine driver read and publish the agent's
// named values. Reads come from the local store, except the live tags, which the controller
// answers; writes go to the controller first and then to the store with the page's ETag and
// whether the controller took them. Copies share the two interfaces, so every copy sees every
// write.
class CTamselMetadataInterface : public CReportSource, public CStagingDirectorySettings
{
public:
    CTamselMetadataInterface(CJexInterface *jexInterface, CJsonInterface *jsonInterface, bool tarnelMode);
    ~CTamselMetadataInterface() override;
    CTamselMetadataInterface(const CTamselMetadataInterface &) = default;
    CTamselMetadataInterface &operator=(const CTamselMetadataInterface &) = default;

    CJexInterface *jexInterface() const { return m_jexInterface; }
    CJsonInterface *jsonInterface() const { return m_jsonInterface; }
    bool isTarnelMode() const { return m_tarnelMode; }

    static QString getEntityClass(const QString &tag);

    // The turn on the agent's two records for a read-change-write of a record and its page: the
    // file locks of both, always taken in this order, so that concurrent writers of either page
    // (commands, the service, the sync) take turns instead of deadlocking or losing a change.
    struct RecordsLock {
        RecordsLock();
        // False when another process could not be kept out.
        bool isLocked() const { return agent.isLocked() && settings.isLocked(); }
        CMetadataFileLock agent;
        CMetadataFileLock settings;
    };

    // --- typed reads ---
    int getInteger(const QString &tag, const QString &key);
    QString getString(const QString &tag, const QString &key) override;
    double getNumber(const QString &tag, const QString &key);
    bool getBool(const QString &tag, const QString &key) override;
    HSharedPtr getHIntent(const QString &tag, const QString &key) override;
    HIntentList getHIntentList(const QString &tag, const QString &key) override;
    QStringList getStringList(const QString &tag, const QString &key);
    // The store only, also for the live tags.
    bool hasKey(const QString &tag, const QString &key) override;

    CKestrinNS getKestrinNS();
    CKestrinSettingsNS getKestrinSettingsNS();
    COperatingSystemSettingsNS getOperatingSystemSettingsNS();
    // 0 filled, 1 not.
    int getKestrinSystemInventoryNS(CKestrinSystemInventoryNS &record);

    // --- typed writes: the store's result; the controller's shows only in isWriteSynced. A write of
    // one of the agent's two pages takes their RecordsLock. ---
    int setString(const QString &tag, const QString &key, const QString &value);
    int setInteger(const QString &tag, const QString &key, int value);
    int setNumber(const QString &tag, const QString &key, double value);
    int setBool(const QString &tag, const QString &key, bool value);
    int setHIntent(const QString &tag, const QString &key, const HSharedPtr &value);
    int setHIntentList(const QString &tag, const QString &key, const HIntentList &value);

    static QStringList extractMessageIds(const HIntentList &messages);

    // --- store and controller in step ---
    void updateStoreEtag(const QString &className, const QString &etag);
    // The members of the store's record (class name) whose change the controller has not taken;
    // empty while the record is synced.
    QStringList unsyncedMembers(const QString &className) const;
    // Marks the record unsynced with these members added to those already kept.
    void keepUnsynced(const QString &className, const QStringList &members);
    // A move of the staged files out of previous that the controller has not taken: the directory
    // stays until the page names where they went.
    void keepStagingDirectoryMovedFrom(const QString &previous);
    // Once the page took published (the record of className): the directories the kept moves left
    // are removed as after a move the controller took at once.
    void removeStagingDirectoriesMovedFrom(const QString &className, const CHIntent &published);
    // Either agent record holds a change the controller has not taken.
    bool holdsUnpublishedChanges() const override;
    // Both drop the store's bookkeeping members (etag, isWriteSynced, unsyncedMembers) from the
    // caller's record. kStoreNotWritten when the store did not keep the record (nothing is
    // published); the page write's code when the controller refused it (the store keeps the record
    // marked for the next sync).
    int setKestrinNS(CKestrinNS &record);
    int setKestrinSettingsNS(CKestrinSettingsNS &record);
    // A command's change of the record it read earlier, written as those two do, with only the
    // members it changed applied onto the record as it stands now: the store's record with the
    // page's current values, or the store's alone while it holds a change the controller has not
    // taken (or the page cannot be read). What other writers changed in between stays. The caller
    // holds the RecordsLock.
    int setKestrinNSChanges(const CKestrinNS &read, const CKestrinNS &changed);
    int setKestrinSettingsNSChanges(const CKestrinSettingsNS &read, const CKestrinSettingsNS &changed);
    int setKestrinSystemInventoryNS(const CKestrinSystemInventoryNS &record);
    // A page read from the controller that the store could not keep: the command cannot go on with
    // the store's older values.
    static constexpr int kStoreNotWritten = 130;
    // kStoreNotWritten, else the system inventory read's result.
    int syncFromJexToDB(bool agent, bool manager);
    int syncFromJex(bool agent, bool manager, bool taskQueue, bool requestor);
    int syncKestrinToPelorn(bool installStateOnly, bool putWholePage);
    int syncPelornToKestrin(bool trackState);
    int initializeJexNamespaces(bool force);
    // 0 loaded, 1 not.
    int loadRecordFromJsonFile(const QString &path, CHIntent &record);
    QString getUlvaanTamselProviderType(QString &etag);
    void resetNamespace(const QString &tag);

    // --- schedule ---
    QString getScheduleOptions();
    int getScheduleState();
    bool isScheduleDeployPending();
    QString getScheduleDisplayState();
    static QString getScheduleStateString(int code);
    QString getScheduledDateTime();
    void setScheduleStatus(int code);

    // --- update mode and controller queries ---
    int getUpdateMode();
    int getLastUpdateMode() override;
    bool isTaskQueueNotEmpty();
    bool isOstrelQueuedUpdateMode() override;
    bool isManagedByTavrik() override;
    QString getOstrelDateTime() override;
    QString getOperationMode();
    int getOstrelFirmwareVersion(int &generation, float &version, bool freshChannel = false);
    int validatePelornNamespace();
    int syncTaskSettingsFromPelorn();
    // The engine's logs of that directory into the controller's BLOB store; the upload's codes.
    int gatherOfflineLogs(const QString &engineDirectory, const QString &prefix);
    int checkOstrelVersion();
    void setOstrelCredentials(const QString &userName, const QString &password);
    int storeOstrelCredentials(const QString &userName, const QString &password);
    int reloadOstrelCredentials();
    int removeOstrelCredentials();

    // A controller call, and once more after registering again when it answers 72 and the
    // controller's provider collection no longer lists the agent.
    int withReinitialisation(const std::function<int()> &call);

    // --- request ---
    int resetRequest();
    int setAdditionalMessageId(const QString &messageId, const QString &messageArgs, bool splitArgs);
    int clearSystemInventory();

    // --- staging directory ---
    bool isStagingDirectoryValid(QString &path);
    void validateStagingDirectory();

    // --- what the status report reads ---
    int getInt(const QString &tag, const QString &key) override;
    bool hasDowngradeRewriteMembers() override;
    int getOstrelSecurityState(QString &state) override;
    int getCertificateAuthenticationSettings(bool &certificateLogin, bool &strictMode) override;
    bool isServiceProcessRunning() override;
    PageReads pageReads() override;
    PageReads queueReads() override;
    QString applicationDirectory() override;

    // --- what clear staging reads and moves ---
    QString requestStatus() override;
    QString stagingDirectory() override;
    bool setStagingDirectory(const QString &path) override;

private:
    CJexAdapter *adapter() const;
    // The controller's provider collection was read and does not list the agent.
    bool isProviderLost();
    template <typename T, typename JexSet, typename StoreSet>
    int writeValue(const QString &tag, const QString &key, const T &value, const char *word, JexSet jexSet,
                   StoreSet storeSet);
    void markSynced(const QString &className, bool synced);
    void markStagingInvalid();

    bool m_tarnelMode;
    CJexInterface *m_jexInterface;
    CJsonInterface *m_jsonInterface;
};
