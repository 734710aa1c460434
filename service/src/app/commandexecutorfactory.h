#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>

#include "command.h"
#include "kestrinservicemanager.h"

class CCommandExecutor;
class CInstallationSupport;
class CInstallCommandExecutor;
class CInstallFinishCommandExecutor;
class CRebootCommandExecutor;
class CSecurityUtility;
class CSetCommandExecutor;
class CJexAdapter;
class CJexInterface;
class CTamselMetadataInterface;

// The one place where command executors are created and wired together. It owns none of
// the three interfaces and keeps nothing between calls.
class CCommandExecutorFactory
{
public:
    // What a command's parameters ask of its executor; names compare without case.
    struct ParameterFlags {
        bool serverSettingsRequested = false;
        bool noAutoVerify = false;
        bool offlineHighSecurity = false;
        bool askBeforeReboot = false;
        bool versionOnly = false;
        bool force = false;
        bool importEverything = false;
        QString agentReturnCode;
    };

    CCommandExecutorFactory(CTamselMetadataInterface *metadata, CJexAdapter *adapter, CJexInterface *jexInterface,
                            bool autoMode, bool tarnelMode, bool silent, bool ostrelQueuedUpdateMode);

    static ParameterFlags parameterFlags(int commandIndex, const QList<QSharedPointer<CCommandParameter>> &parameters);

    // False only for the queued-update command outside the queued-update mode, *executor then
    // untouched; throws std::runtime_error for an index no command has and for a command whose
    // executor this build does not carry.
    bool createExecutor(int commandIndex, QList<QSharedPointer<CCommandParameter>> &parameters,
                        QSharedPointer<CCommandExecutor> *executor, bool installerInvocation);
    // The export of the agent's settings into a backup file ("backup_cfg.dat" in the store's
    // directory, any other name below the agent's temporary directory), quiet; installationBackup
    // adds the internal request state and the inventory.
    static QSharedPointer<CCommandExecutor> createBackupExportExecutor(bool autoMode, bool backup,
                                                                       const QString &fileName,
                                                                       CTamselMetadataInterface *metadata,
                                                                       bool installationBackup);

private:
    // SET and the imports: the set executor with the settings backup it writes at the end.
    QSharedPointer<CSetCommandExecutor> createSetExecutor(const QList<QSharedPointer<CCommandParameter>> &parameters,
                                                          bool importMode, bool silent) const;
    // DEPLOY, DEPLOYREBOOT, DEPLOYFINISH and the automatic run in the queued-update mode: the
    // queued-update executor holding its clear-staging and reboot executors.
    QSharedPointer<CCommandExecutor> createQueuedChain(bool rebootAllowed, bool tarnelMode,
                                                       const QString &agentReturnCode) const;
    // STAGE and the stage step of the deploy chains: the stage executor with its clear-staging
    // executor and the chain's security utility.
    QSharedPointer<CCommandExecutor> createStageExecutor(bool offlineEnvironment,
                                                         const QSharedPointer<CSecurityUtility> &security) const;
    // The deploy road's view of the application over this factory's interfaces.
    QSharedPointer<CInstallationSupport> createInstallationSupport() const;
    // The engine road's deploy executor with its stage, register and verify members; the
    // register executor registers in any mode without starting (registerForDeploy) or as on
    // its own; the verify executor verifies at once after a deploy (verifyAfterDeploy).
    struct InstallChainOptions {
        bool stageOffline;
        bool rebootAfterDeploy;
        bool installOffline;
        bool registerForDeploy;
        bool verifyAfterDeploy;
    };
    QSharedPointer<CInstallCommandExecutor> createInstallChain(const InstallChainOptions &options,
                                                               const QSharedPointer<CCommandExecutor> &reboot,
                                                               const CKestrinServiceManagerSharedPtr &manager) const;
    // DEPLOY and DEPLOYREBOOT outside the queued-update modes.
    QSharedPointer<CCommandExecutor> createDeployChain(bool deployReboot) const;
    // The scheduled deploy: its deploy reboots afterwards in mode autodeployreboot.
    QSharedPointer<CCommandExecutor> createScheduleChain() const;
    // DEPLOYFINISH outside the queued-update modes (initialise) and the recovery's own
    // deploy-finish executor (not initialising).
    QSharedPointer<CInstallFinishCommandExecutor> createDeployFinishChain(bool initialise,
                                                                          const QString &agentReturnCode) const;
    // ACTIVATE: the reboot executor, permitted by the queue's answer for an administrator's
    // request in the queued-update mode.
    QSharedPointer<CCommandExecutor> createActivateExecutor(bool askBeforeReboot) const;
    // One service manager per command: the executors of a chain share it, so a start or stop
    // one of them issued is seen by the others.
    CKestrinServiceManagerSharedPtr createServiceManager() const;
    // silent: the chain they belong to shows nothing on the console.
    QSharedPointer<CCommandExecutor> createStartExecutor(const CKestrinServiceManagerSharedPtr &manager,
                                                         bool silent) const;
    QSharedPointer<CCommandExecutor> createStopExecutor(const CKestrinServiceManagerSharedPtr &manager,
                                                        bool silent) const;
    // REGISTER and the mode changes of SET: registers the service, then starts it.
    QSharedPointer<CCommandExecutor> createRegisterExecutor(const CKestrinServiceManagerSharedPtr &manager,
                                                            bool registerForDeploy, bool silent) const;
    // removeProvider: DEREGISTER itself, which also takes the provider registration away.
    QSharedPointer<CCommandExecutor> createDeregisterExecutor(const CKestrinServiceManagerSharedPtr &manager,
                                                              bool removeProvider, bool removeLockFiles,
                                                              bool silent) const;
    // VERIFY: verifies after the reboot (at once with afterDeploy); in mode ondemand it
    // deregisters the service it used.
    QSharedPointer<CCommandExecutor> createVerifyExecutor(const CKestrinServiceManagerSharedPtr &manager,
                                                          bool afterDeploy, bool forceActivation) const;
    // Whether the update engine's verification follows a deploy, written while it is built.
    void writeDeployVerify(bool noAutoVerify);
    void writeDeployRebootVerify(const QList<QSharedPointer<CCommandParameter>> &parameters);

    CJexAdapter *m_jexAdapter;
    CJexInterface *m_jexInterface;
    CTamselMetadataInterface *m_metadata;
    bool m_autoMode;
    bool m_tarnelMode;
    bool m_silent;
    bool m_ostrelQueuedUpdateMode;
};
