#pragma once

#include "commandexecutor.h"

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class CJexAdapter;
class CJexInterface;

// CONFIGURE, in the offline environment only: the pending BIOS and local-storage tasks of the task
// settings, each carried out by its actuator from the controller's BLOB store once the actuator's
// signature checked out; or, with "stage", the signature files copied from the tasks' floppy image.
class CConfigureCommandExecutor : public CCommandExecutor
{
public:
    using UsbMountFinder = std::function<bool(QString *mountPoint, const QStringList &nameFilters)>;

    CConfigureCommandExecutor(bool autoMode, bool silent, const HIntentList &parameters,
                              CTamselMetadataInterface *metadata, CJexInterface *jexInterface, CJexAdapter *adapter,
                              bool offline, bool serverSettings, UsbMountFinder findUsbMountPoint);

    // 0 success, 1 failure or refusal.
    int execute() override;
    // Refuses the online environment; takes the BIOS, local-storage and stage selections.
    bool isCommandAllowed() override;

    // One task of the task list: 0 done or skipped, 1 failure.
    int processTask(int index);
    // Records a task's outcome (1 "Running", 0 "Activated", else "Failed") and writes the list back.
    void updateTaskResult(int index, const QString &messageId, int stateCode);
    // The task's actuator fetched, joined, checked and run: 0 success, 1 failure.
    int runConfigureScript(const HSharedPtr &properties, int index);
    // The local copy of one BLOB item; empty when the name is empty or the read failed.
    QString copyFileFromBlob(const QString &name, const QString &directory);
    // False when the archive of the kind is in place in the directory, true on failure.
    bool aggregateChunks(const QString &kind, const QString &directory, const QStringList &files);
    // 0 when the archive carries a valid signature of a key of the agent's built-in store.
    int verifySignature(const QString &directory, const QString &name);
    static QString getExitCodeMessageId(int exitCode, const QString &type);

    // The stage road: 0 staged, 1 failure.
    int stageSignatureFiles();
    QString getFloppyUri();
    int mountFloppyImage();
    QString getFloppyPath();
    int dismountFloppy();
    bool copySignatureFiles(const QString &mountPoint);

    // Outside text read: the chunk names a BLOB listing offers for a pattern, in listing order,
    // and the primary-key fingerprint of gpg's VALIDSIG status line (empty without one).
    static QStringList matchChunkNames(const QByteArray &listing, const QString &pattern);
    static QString validSignatureFingerprint(const QByteArray &statusOutput);

    // The waits of the floppy road and the actuator's time limit; tests shorten them.
    void setSleepFunction(std::function<int(int)> sleep) { m_sleep = std::move(sleep); }
    void setScriptTimeoutMs(int timeoutMs) { m_scriptTimeoutMs = timeoutMs; }

private:
    static inline const QString kTypeBios = QStringLiteral("BIOS");
    static inline const QString kTypeStorage = QStringLiteral("STORAGE");
    // The state codes of updateTaskResult.
    static const int kStateActivated = 0;
    static const int kStateRunning = 1;
    static const int kStateFailed = 2;

    // The typed child records of a task; null when one is missing.
    HSharedPtr taskProperties(int index) const;
    void readTaskList();
    // Fails the task with the identifier, shown first when show says so.
    int failTask(int index, const QString &messageId, bool show);
    // The keys of the built-in store imported into a keyring of its own; their fingerprints.
    bool importTrustedKeys(const QString &home, QStringList &fingerprints);

    CJexInterface *m_jexInterface;
    CJexAdapter *m_jexAdapter;
    bool m_offline;
    bool m_serverSettings;
    bool m_bios = false;
    bool m_localStorage = false;
    bool m_stage = false;
    // True once this run attached the floppy image.
    bool m_floppyAttached = false;
    HIntentList m_parameters;
    HIntentList m_taskList;
    UsbMountFinder m_findUsbMountPoint;
    std::function<int(int)> m_sleep;
    int m_scriptTimeoutMs;
};
