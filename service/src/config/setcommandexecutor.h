#pragma once

#include "command.h"
#include "commandexecutor.h"
#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "setoptionvalue.h"
#include "tamselmetadatainterface.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

// SET, and the engine of the imports: applies option parameters to copies of the agent's two
// pages, writes each changed page back whole, then does the follow-up work the options ask
// for (a pending request, the old staging directory, the service, the settings backup).
class CSetCommandExecutor : public CCommandExecutor
{
public:
    // Companion executors the set runs when a mode change or a successful run asks for it; a
    // missing one counts as failed.
    CSetCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                        const HIntentList &parameters, QSharedPointer<CCommandExecutor> registerExecutor,
                        QSharedPointer<CCommandExecutor> deregisterExecutor,
                        QSharedPointer<CCommandExecutor> backupExecutor, bool importMode);

    // 0 when everything changed was written and the backup ran; 15 refused or 16 invalid when
    // nothing was written; else the failed write's or companion's result.
    int execute() override;
    // The imports hand over what they read just before execute().
    void setParameters(const HIntentList &parameters) { m_parameters = parameters; }
    // Set for the import of one of the agent's own settings backups: the staging directory it
    // names is the one the backup was made from and may hold what was staged there.
    void setOwnBackup(bool ownBackup) { m_ownBackup = ownBackup; }

    // May the option be applied now; shows its own refusal message.
    bool isOptionAllowed(int optionIndex, const QString &value);
    bool isModeChangeAllowed(const QString &newMode);
    static bool isValidBaselineUri(int optionIndex, const QString &value);

private:
    // The audit category of a request's and an operation mode's changes.

    // What one execute() works on; discarded at its end.
    struct Run {
        Run(const CKestrinNS &agentPage, const CKestrinSettingsNS &settingsPage);

        // As read at the start, and as the options change them: only the difference is written.
        const CKestrinNS agentRead;
        const CKestrinSettingsNS settingsRead;
        CKestrinNS agent;
        CKestrinSettingsNS settings;
        QString settingsMessages;
        QString agentMessages;
        // The staging directory stored when the command began, and the directories the command
        // made for the staging options given.
        QString previousStagingDirectory;
        QStringList madeStagingDirectories;
        // Existing empty directories (mount points) filled in place on the way: emptied again, mark
        // included, unless the store names them at the end.
        QStringList filledStagingDirectories;
        bool agentChanged = false;
        bool settingsChanged = false;
        bool modeHandled = false;
        bool requestPending = false;
        bool stagingMoved = false;
        bool startService = false;
        bool stopService = false;
        // Whether an option was applied as asked (a value already held counts) and whether one
        // failed in its handler.
        bool anyApplied = false;
        bool anyFailed = false;
        int result = 0;
        // Held until the records are written; a service change waits for nothing of ours.
        std::unique_ptr<CTamselMetadataInterface::RecordsLock> turn;
    };

    void applyParameter(Run &run, const HSharedPtr &parameter);
    // Whether the option was applied as asked.
    bool dispatch(Run &run, int optionIndex, const QString &value);
    bool dispatchInternal(Run &run, int optionIndex, const QString &value);
    // Whether the controller speaks Redfish, through the namespace interface's adapter.
    bool isRedfish() const;
    QString modeForHandler(Run &run, const QString &value);
    void resetBaselineAfterQueuedUpdates(Run &run, const QString &value);
    // The write-back and follow-up steps; each returns the command's result.
    int writeBack(Run &run);
    int finishSettingsWrite(Run &run);
    int finishAgentWrite(Run &run);
    int runServiceChange(Run &run);
    int setRequestorAndFinish(int result);
    int runBackup();
    void markRequestPending();
    // Once the store and the page name the final staging directory: the previous one and those
    // the command made on the way are removed. After a failed write: the directories made that
    // no record names.
    void removePreviousStagingDirectories(const Run &run);
    void removeUnnamedStagingDirectories(const Run &run, bool storeWritten);
    // Those made or filled on the way that are not the named one (canonical; empty for none).
    void removeStagingDirectoriesOnTheWay(const Run &run, const QString &named);
    bool isBaselineUriAllowed(const QString &value, const QString &requestStatus);
    bool isEnableQueuedUpdatesAllowed(const QString &requestor, const QString &requestStatus);
    bool isSecondModeRuleMet(const QString &currentMode, const QString &newMode, const QString &requestStatus);

    // Handlers: each changes its in-memory record and appends what the user sees to a buffer;
    // true when the record changed.
    bool setPollingInterval(int minutes, CKestrinNS &agent, QString &buffer);
    bool setStageRetryCount(int count, CKestrinSettingsNS &settings, QString &buffer);
    bool setMode(const QString &value, CKestrinNS &agent, QString &buffer, bool &startService, bool &stopService);
    bool setStagingDirectory(Run &run, const QString &value);
    // Why target cannot be a staging directory beside held (one inside the other); empty when it can.
    static QString nestingRefusal(const QString &target, const QString &held, const char *which);
    // Fills "<target>.partial" from the current directory (when something is staged) and renames
    // it into place; false with the reason in the buffer, nothing of it left behind.
    bool buildStagingDirectory(const QString &source, const QString &target, bool copy, QString &buffer);
    // Copies the staged files into a directory that exists; false with the reason in the buffer.
    bool fillStagingDirectory(const QString &source, const QString &target, bool empty, QString &buffer);
    // Once the store names the directory the command built, it is no leftover of a cut run.
    void releaseStagingDirectory(const Run &run);
    bool setBaselineUri(const QString &value, CKestrinSettingsNS &settings, QString &buffer, bool &requestPending,
                        bool followUp);
    bool setRebootOptions(const QString &action, const QString &message, int delay, CKestrinSettingsNS &settings,
                          QString &buffer);
    bool setForceOptions(const QString &value, CKestrinSettingsNS &settings, QString &buffer);
    bool setOptionalComponents(const QString &value, CKestrinSettingsNS &settings, QString &buffer);
    // IGNOREWARNINGS, SAVELOGS and TPMBYPASSFLAG.
    bool setFlagOption(int optionIndex, const QString &value, CKestrinSettingsNS &settings, QString &buffer);
    bool setRebootAllowed(const QString &value, CKestrinSettingsNS &settings, QString &buffer);
    static bool setSelfUpdate(const QString &value, CKestrinNS &agent);
    bool setEnableOstrelQueuedUpdates(const QString &value, CKestrinSettingsNS &settings, QString &buffer);
    void startOrStop(bool start, bool &flag, QString &buffer, const QString &logLine);

    HIntentList m_parameters;
    QSharedPointer<CCommandExecutor> m_registerExecutor;
    QSharedPointer<CCommandExecutor> m_deregisterExecutor;
    QSharedPointer<CCommandExecutor> m_backupExecutor;
    bool m_importMode;
    bool m_selfUpdate = false;
    bool m_ownBackup = false;
};
