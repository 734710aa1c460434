#pragma once

#include <QCoreApplication>
#include <QStringList>

#include "dramlologcollector.h"
#include "jexadapter.h"
#include "jexinterface.h"
#include "jsoninterface.h"
#include "kestrinservicesource.h"
#include "serviceclock.h"
#include "tamselmetadatainterface.h"

class CCommandExecutor;
class CHIntent;

// Runs the service until a stop signal arrives; needs the application object. 0 once it stopped,
// 1 when it could not run (another service holds the pid file, or the file could not be made).
int startOnLinuxAsService();
// For SIGTERM and SIGUSR1: only notes the signal; the loop logs it and stops.
void killSignalHandler(int signal);

// The process's application object: owns the interfaces every command and the service reach the
// controller and the local store through, keeps the arguments and runs one command or the
// service, for which it is the loop's source. Building it touches only the adapter's lock file.
class CKestrinApplication : public QCoreApplication, public CKestrinServiceSource
{
    Q_OBJECT
public:
    CKestrinApplication(int &argc, char **argv, bool tarnelMode, bool ostrelSupported, bool miniIsoMode);
    ~CKestrinApplication() override;

    // A private copy of the process's arguments for the application to work on; the password
    // values in the originals are overwritten.
    static char **takeArguments(int argc, char **argv);

    int runOnDemandCommand();
    void getArguments(QStringList &arguments) const;
    // Takes the controller credentials and the certificate out of the parameters; stores the
    // credentials only for SET. False when a user name came without any password.
    bool handleOstrelCredentials(int commandIndex, HIntentList &parameters);

    // Recovery, settings backups and the start-up mode check.
    // 0 when the interrupted installation was finished, else the deploy-finish result; 1 when
    // its executor cannot be built.
    int recoverInitialisation() override;
    // Moves the settings to this version's pages when the controller records the provider of
    // another one; quiet becomes the auto-mode flag of the executors built on the way.
    void migrateProvider(bool quiet) override;
    // True when a start without arguments runs once as a command instead of as the service.
    bool isOnDemandStartup();
    void deleteOstrelSession();
    // The import executor's result, 1 when it cannot be built.
    static int importSettingsFromBackup(bool quiet, CTamselMetadataInterface *metadata, CJexAdapter *adapter,
                                        CJexInterface *jexInterface, bool tarnelMode, const QString &path,
                                        bool importEverything);
    // Restores the installing backup when the controller lost the agent's pages; the backup is
    // deleted once the pages are there or its import succeeded.
    static void importInstallingBackup(bool quiet, CTamselMetadataInterface *metadata, CJexAdapter *adapter,
                                       CJexInterface *jexInterface, bool tarnelMode);
    // Sets Mode to "autostage" through the set executor, which gets a namespace cache of its own.
    static void setModeToAutoStage(CTamselMetadataInterface *metadata, CJexAdapter *adapter,
                                   CJexInterface *jexInterface, bool tarnelMode, bool ostrelQueuedUpdateMode);
    // The queued-update executor's result, 1 when it cannot be built.
    static int runOstrelQueuedUpdate(bool ostrelQueuedUpdateMode, CTamselMetadataInterface *metadata,
                                     CJexAdapter *adapter, CJexInterface *jexInterface, bool tarnelMode,
                                     const QString &returnCode);

    // Support operations shared by the service loop, the automatic run and the command runner.
    static bool isSelfUpdateInProgress(CKestrinSupportSource &source);
    // 0 when the state was already set, else the result of the write.
    static int setServiceState(CKestrinSupportSource &source, const QString &state);
    static void logOsAndOstrelDetails(CKestrinSupportSource &source);
    // Re-creates the store files that do not load from the default schema files.
    static void initStoreFromDefaultSchemas(CKestrinSupportSource &source, CJsonInterface &store);
    // 0 when the record was filled from the JSON file, 1 otherwise.
    static int loadSchemaFile(const QString &path, CHIntent &record);
    static bool isProviderVersionBelow250(const QString &version);

    // What the service loop keeps between cycles.
    struct ServiceLoopState {
        explicit ServiceLoopState(CServiceClock &clock) : pollStopwatch(clock), selfUpdateStopwatch(clock) {}
        bool selfUpdatePause = false;
        // Set when a pause ended after its longest time; cleared once no self-update is reported.
        bool selfUpdatePauseExpired = false;
        // Milliseconds, 0 until the first cycle has ended.
        int timeSinceLastRun = 0;
        CStopwatch pollStopwatch;
        CStopwatch selfUpdateStopwatch;
    };

    // The service between its start and stop records; returns once stopped (0) or when it could
    // not run or ended on an error (1).
    static int runService(CKestrinServiceSource &source);
    // Clears the stop flag and installs the stop signals' handler; always true.
    static bool setupSignalHandlers();
    static bool isStopRequested();
    static void serviceCycle(CKestrinServiceSource &source, ServiceLoopState &state);
    static void serviceTick(CKestrinServiceSource &source);
    static void tickWait(CServiceClock &clock, int limitMilliseconds);

    // The service's unit of work; exceptions are left to the caller.
    static void runAutomode(CKestrinServiceSource &source);
    // 0 nothing to do, 1 refused, else the deploy's result.
    static int deployInAutoMode(CKestrinServiceSource &source);

    // The support operations' and the service loop's view of the long-lived interfaces.
    QString getString(const QString &tag, const QString &key) override;
    bool getBool(const QString &tag, const QString &key) override;
    int getInteger(const QString &tag, const QString &key) override;
    int setString(const QString &tag, const QString &key, const QString &value) override;
    void reloadOstrelCredentials() override;
    bool isRedfish() override;
    int getOstrelFirmwareVersion(int &generation, float &firmwareVersion) override;
    QString applicationDirectory() override;
    CServiceClock &clock() override;
    void runAutomode() override;
    void initStoreFromDefaultSchemas() override;
    void restartServiceLogger() override;
    void reloginIfNeeded() override;
    HSharedPtr getHIntent(const QString &tag, const QString &key) override;
    int setHIntent(const QString &tag, const QString &key, const HSharedPtr &value) override;
    void validateStagingDirectory() override;
    int syncFromJex(bool agent, bool manager, bool taskQueue, bool requestor) override;
    int getUpdateMode() override;
    bool isScheduleDeployPending() override;
    bool isTarnelMode() override;
    int syncTaskSettingsFromPelorn() override;
    int syncPelornToKestrin(bool trackState) override;
    int resetRequest() override;
    bool createAutoDeployExecutor(int commandIndex, QSharedPointer<CCommandExecutor> *executor) override;

protected:
    // The command's executor from a factory over the application's interfaces; null when the
    // factory builds none.
    virtual QSharedPointer<CCommandExecutor> createCommandExecutor(int commandIndex, HIntentList &parameters,
                                                                   bool installerInvocation,
                                                                   bool ostrelQueuedUpdateMode);

private:
    // The backup a migration from the given version imports.
    static QString settingsBackup(const QString &previousVersion);
    // True when the whole backup reads as a settings file; otherwise an ERROR says so.
    static bool canImportBackup(const QString &path);
    // The runner's steps from the recovery check to the executor's result.
    int runCommandRoad(int commandIndex, HIntentList &parameters, const QStringList &arguments, bool installer);
    // False when the recovery marker refuses the command or its recovery failed.
    bool passRecoveryCheck();
    // Brings the store in step and reads the update mode; 0 to go on, 1 when the store could not
    // keep the controller's pages, kRefused when the mode refuses the command.
    int prepareUpdateModeRoad(int commandIndex, bool &ostrelQueuedUpdateMode);
    // Hands the buffered audit texts on and ends the controller session, except after HELP,
    // VERSION and CLEAROSTRELCREDS.
    void finishCommand(int commandIndex);
    // Prompts for the private key and its pass phrase when the certificate exists.
    void takeOstrelCertificate(const QString &certificatePath);

    // Declared in construction order: the metadata interface is given the addresses of the two
    // members after it and must not use them while it is built.
    CDramloLogCollector m_logCollector;
    CJexAdapter m_jexAdapter;
    CTamselMetadataInterface m_metadataInterface;
    CJexInterface m_jexInterface;
    CJsonInterface m_jsonInterface;
    bool m_tarnelMode;
    bool m_ostrelSupported;
    bool m_miniIsoMode;
    int m_argc;
    char **m_argv;
};
