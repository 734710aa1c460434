#pragma once

#include "commandexecutor.h"
#include "hintent.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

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
    static const int kStatusRebootRequired = 87;
    static const int kStatusInProgress = 88;
    static const int kStatusCompleted = 89;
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
