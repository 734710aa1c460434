#pragma once

#include "commandexecutor.h"
#include "hintent.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>

class CClearStagingDirectoryCommandExecutor;
class CInstall;
class CJexAdapter;
class COstrelUpdateTask;
class CRebootCommandExecutor;
class CSecurityUtilityLinux;

// Carries out the controller's update task queue item by item. This class holds what every
// step of the walk shares and the tests the walk applies to an item or component record.
class COstrelQueuedUpdateExecutor : public CCommandExecutor
{
public:
    enum CommandCode { ApplyUpdate = 0, ResetServer = 1, ResetBmc = 2, HardPowerCycle = 3, Wait = 4, OtherCommand = 5 };
    enum ScheduleWindow { WindowExpired = 93, WindowOpen = 94, WindowNotReached = 95 };
    static const int kItemException = 96;
    // The ResultLog of an item the agent has taken.
    static const char kTakenMarker[];

    COstrelQueuedUpdateExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata, CJexAdapter *adapter,
                                QSharedPointer<CClearStagingDirectoryCommandExecutor> clearStaging,
                                QSharedPointer<CRebootCommandExecutor> reboot,
                                QSharedPointer<CSecurityUtilityLinux> securityUtility, bool rebootAllowed,
                                bool offlineEnvironment, const QString &selfUpdateReturnCode);
    ~COstrelQueuedUpdateExecutor() override;
    COstrelQueuedUpdateExecutor(const COstrelQueuedUpdateExecutor &) = delete;
    COstrelQueuedUpdateExecutor &operator=(const COstrelQueuedUpdateExecutor &) = delete;

    // Case-insensitive; OtherCommand for any text that names no known command.
    static int getCommandCode(const QString &command);
    // Against the controller's clock; an unreadable clock counts as not reached, so nothing runs.
    int checkScheduleWindow(const HSharedPtr &item);
    static bool isUpdatableByAgent(const HSharedPtr &record);
    static bool isUpdatableByUefi(const HSharedPtr &record);

    // Applying one ApplyUpdate item: download, own-component check, install. Leaves State,
    // ResultLog and Result in the item update record; returns kItemException exactly when
    // State is "Exception", else 0 for an own component already up to date or the installer's
    // result. May set the cumulative flags, never clears them.
    int applyUpdate(const HSharedPtr &item);
    // "Exception" for kItemException, "Complete" for any other result.
    static QString getStateForResult(int result);
    // The last kResultLogLength characters, each above U+00FF turned into "?".
    static QString trimResultLog(const QString &text);
    static const int kResultLogLength = 2048;
    // Dotted versions compared on their first three numbers; equal ones go to the bundle's build.
    bool isNewerOwnVersion(const QString &available, const QString &installed, const QString &stagingDirectory,
                           const QString &fileName);
    // Whether the agent package inside the downloaded bundle carries a build above the running one.
    bool isNewerBundleBuild(const QString &bundleDirectory, const QString &bundleFileName);
    // Writes "Content" to "FileName"; refuses a name that is not an absolute, normalised path.
    static bool writeComponentConfigurationFiles(const HSharedPtr &configuration);
    // The build of the first "Version:" line of esxcli's VIB output ("<version>-<build>-..."; 0
    // without one), -1 without such a line.
    static int parseBundleBuildNumber(const QString &output);
    // Base64 of a UTF-8 JSON object, read up to its first NUL byte; null when it is no object.
    static HSharedPtr decodeComponentConfiguration(const QString &configuration);

    // --- admission, the walk, its waits and the reset and self-update items ---
    bool isCommandAllowed() override;
    int execute() override;
    bool isActivationRebootNeeded() override;

    // 0 once the item reached a final state; 1 after the deadline or when it is gone.
    int waitForItemCompletion(const QString &itemUri);
    bool isItemResultFailure(const HSharedPtr &item);
    bool isItemResultResetRequired(const HSharedPtr &item);
    // A "None", empty or unreadable LastBootUptime means no reboot is known since.
    bool isRebootAlreadyPerformed();
    // override: a ResetServer item, which overrides the agent's own reboot settings.
    int resetServer(bool override);
    bool isSelfUpdate();
    int completeSelfUpdateItem(const HSharedPtr &item);
    int recoverInterruptedItem(const HSharedPtr &item);

    // The pauses and the clock of the walk (the reader's pauses too); tests put fakes in.
    void setSleepFunction(std::function<int(int)> sleep);
    void setClockFunction(std::function<qint64()> clock) { m_clock = std::move(clock); }

    int updateStatus() const { return m_updateStatus; }
    bool cumulativeReboot() const { return m_cumulativeReboot; }
    bool cumulativeFailure() const { return m_cumulativeFailure; }

private:
    enum Next { Continue, NextItem, Stop, StopForFirmware };
    // Where the walk goes after one item and, when the item ran a wait or an action, its result;
    // an item handled without either leaves the walk's result as it was.
    struct ItemOutcome {
        Next next;
        bool ranAction;
        int result;
    };
    static ItemOutcome moveOn(Next next) { return {next, false, 0}; }
    static ItemOutcome ranAction(Next next, int result) { return {next, true, result}; }
    // itemRead: the item's own read, whatever the read of its repository entry gave.
    ItemOutcome handleItem(const QString &uri, const HSharedPtr &item, int itemRead);
    // An item whose read failed or answered for another item: the walk stops failed.
    ItemOutcome leaveUnreadItem(const QString &uri, int read);
    // 0 for a queue found empty, 1 (said) for one whose items could not be read.
    int queueUnread();
    // An item left in progress whose report the controller refused again.
    ItemOutcome leaveUnreportedItem(const QString &uri, const HSharedPtr &item, int patched);
    ItemOutcome breakWalk(int result);
    ItemOutcome handlePendingItem(const QString &uri, const HSharedPtr &item, bool agent);
    ItemOutcome takeItem(const QString &uri, const HSharedPtr &item);
    int carryOut(const QString &uri, const HSharedPtr &item, int command);
    ItemOutcome finishInProgressItem(const QString &uri, const HSharedPtr &item);
    ItemOutcome waitFor(const QString &uri, const HSharedPtr &item);
    void collectItemResult(const HSharedPtr &item);
    void noteFinalItem(const HSharedPtr &item);
    static bool isFailureMessageId(const QString &messageId);
    // An install ended in "Exception", or its Result names a failure behind another result.
    bool isFailedInstall(int result) const;
    int prepareStaging();
    // Creates the staging directory when it is missing; false without one, when it cannot be made, or when
    // the staging-directory guard refuses it.
    bool stagingDirectoryReady();
    void endWalk(bool stoppedForFirmware);
    void refreshNamespaces();
    void setRecord(const QString &state, const QString &resultLog, const QString &messageId);
    int patchItem(const QString &uri);
    // Re-reads the item after a take that failed: true when the controller holds it in progress with
    // the mark of this very take.
    bool isHeldInProgress(const QString &uri);
    static bool hasTakenMarker(const HSharedPtr &item);
    // The final record of an item whose report the controller refused, kept for the next walk.
    // False when the result could not be kept.
    bool keepUnreportedOutcome(const QString &uri);
    // Loads the kept record of this item into the item update record; false without one.
    bool takeUnreportedOutcome(const QString &uri);
    void forgetUnreportedOutcome(const QString &uri);
    void publishStatus(int status);
    void show(const QString &text, int type = 0, int auditType = 0);

    std::function<int(int)> m_sleep;
    std::function<qint64()> m_clock;
    int m_walkResult = 0;
    bool m_itemTaken = false;
    bool m_rebootSeen = false;
    bool m_walkBroken = false;
    // The ResultLog the last take wrote: the agent's mark followed by a token of that take alone.
    QString m_takeMark;

protected:
    CTamselMetadataInterface *m_metadataInterface;
    CJexAdapter *m_adapter;
    QSharedPointer<CClearStagingDirectoryCommandExecutor> m_clearStaging;
    QSharedPointer<CRebootCommandExecutor> m_reboot;
    COstrelUpdateTask *m_updateTask;
    QString m_stagingDirectory;
    bool m_rebootAllowed;
    bool m_cumulativeReboot = false;
    bool m_cumulativeFailure = false;
    bool m_offlineEnvironment;
    QString m_selfUpdateReturnCode;
    CInstall *m_installer;
    HSharedPtr m_itemUpdate;
    QSharedPointer<CSecurityUtilityLinux> m_securityUtility;
    int m_updateStatus = 1;

private:
    // Ends the item before its install: State "Exception", cumulative failure, Result.
    int endItemBeforeInstall(const QString &messageId);
    void setItemResult(const QString &messageId);
    void setItemOutcome(const QString &state, const QString &resultLog, const QString &messageId);
    int finishUpToDateOwnComponent(const QString &fileName);
    // A failed download leaves no file at its destination.
    bool downloadToStaging(const QString &fileName);
    // The installer's arguments: split at every single blank, empty pieces kept.
    static QStringList splitExecutionParameters(const QString &text);
    // Decodes and writes the component's configuration; every problem is only logged.
    static void applyComponentConfiguration(const QString &configuration);
    static bool isOwnComponent(const HSharedPtr &component);
};
