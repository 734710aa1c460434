/*
 * Turns a command index and its parameters into an executor that is ready to run, together with
 * the executors it hands work to. createExecutor checks the index, reduces the parameters to flags
 * and picks a branch; the deploy commands get chains assembled from the smaller create functions,
 * which pass one service manager and one security utility along. Building is not free of effects:
 * the deploy and schedule branches write the Verify setting, and the activate branch may question
 * the update queue. The interface pointers are borrowed and must outlive what is built here.
 */
#include "commandexecutorfactory.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QDir>

#include "applicationinstallationsupport.h"
#include "clearstagingdirectorycommandexecutor.h"
#include "configurecommandexecutor.h"
#include "deregistercommandexecutor.h"
#include "exportconfigcommandexecutor.h"
#include "global.h"
#include "helpcommandexecutor.h"
#include "highsecurityofflinedeploycommandexecutor.h"
#include "importconfigcommandexecutor.h"
#include "importconfigfrombundracommandexecutor.h"
#include "importkeyscommandexecutor.h"
#include "installcommandexecutor.h"
#include "installfinishcommandexecutor.h"
#include "isomounter.h"
#include "jexinterface.h"
#include "kestrinlinuxservicemanager.h"
#include "logger.h"
#include "ostrellogincommandexecutors.h"
#include "ostrelqueuedupdateexecutor.h"
#include "querycommandexecutors.h"
#include "recovercommandexecutor.h"
#include "namespaceconstants.h"
#include "rebootcommandexecutor.h"
#include "registercommandexecutor.h"
#include "registerprovidercommandexecutor.h"
#include "schedulecommandexecutor.h"
#include "securityutilitylinux.h"
#include "setcommandexecutor.h"
#include "stagecommandexecutor.h"
#include "serviceconstants.h"
#include "startcommandexecutor.h"
#include "statuscommandexecutor.h"
#include "stopcommandexecutor.h"
#include "tamselmetadatainterface.h"
#include "verifycommandexecutor.h"
#include "wendrilstatuscommandexecutor.h"
#include "wordcompare.h"

namespace {
using ParameterList = QList<QSharedPointer<CCommandParameter>>;

// Accepts 1 to 28 without 24, so 0, 24 and 29 are refused at once. Passing this test does not
// promise an executor: an accepted index without a case in createExecutor still ends in the same
// exception.
bool isCommandIndex(int index)
{
    return index >= 1 && index <= 28 && index != 24;
}

// Being noreturn lets createExecutor end with this call although it has to return a bool.
[[noreturn]] void unsupported()
{
    throw std::runtime_error("Failed to initialize command execution object; unsupported command");
}

bool isNamed(const QSharedPointer<CCommandParameter> &parameter, const char *name)
{
    return equalsIgnoringCase(parameterName(parameter), name);
}

// Finds the name at any position, unlike firstIs; which of the two a command uses decides whether
// the order of its parameters matters.
bool hasParameter(const ParameterList &parameters, const char *name)
{
    for (const auto &parameter : parameters)
        if (isNamed(parameter, name))
            return true;
    return false;
}

// The emptiness test has to come first, because QList::first() must not be called on an empty
// list.
bool firstIs(const ParameterList &parameters, const char *name)
{
    return !parameters.isEmpty() && isNamed(parameters.first(), name);
}
} // namespace

// The queued-update flag is fixed here for the factory's lifetime; only the STATUS branch asks the
// interface for the mode again when it builds its executor.
CCommandExecutorFactory::CCommandExecutorFactory(CTamselMetadataInterface *metadata, CJexAdapter *adapter,
                                                 CJexInterface *jexInterface, bool autoMode, bool tarnelMode,
                                                 bool silent, bool ostrelQueuedUpdateMode)
    : m_jexAdapter(adapter), m_jexInterface(jexInterface), m_metadata(metadata), m_autoMode(autoMode),
      m_tarnelMode(tarnelMode), m_silent(silent), m_ostrelQueuedUpdateMode(ostrelQueuedUpdateMode)
{
}

// Works from its arguments alone and changes nothing. A flag that belongs to another command keeps
// its default, so askBeforeReboot is false for everything but ACTIVATE, and agentReturnCode stays
// a null string unless a deploy-finish or queued-update command brings one.
CCommandExecutorFactory::ParameterFlags CCommandExecutorFactory::parameterFlags(int commandIndex,
                                                                                const ParameterList &parameters)
{
    ParameterFlags flags;
    // Read for every command, but createExecutor passes it on only for STATUS and CONFIGURE.
    flags.serverSettingsRequested = hasParameter(parameters, "serversettings");
    switch (commandIndex) {
    case CMD_DEPLOY:
        flags.noAutoVerify = hasParameter(parameters, "noautoverify");
        flags.offlineHighSecurity = hasParameter(parameters, "offlinehighsecurity");
        break;
    case CMD_IMPORTCONFIG:
        flags.importEverything = hasParameter(parameters, "importeverything");
        break;
    case CMD_ACTIVATE:
        // Asking is the normal case: no parameters give true, "force" in first place gives false,
        // and "force" in second place still gives true.
        flags.askBeforeReboot = !firstIs(parameters, "force");
        break;
    case CMD_VERSION:
        flags.versionOnly = firstIs(parameters, "short");
        break;
    case CMD_VERIFY:
        // Here "force" counts at any position, unlike for ACTIVATE.
        flags.force = hasParameter(parameters, "force");
        break;
    case CMD_DEPLOYFINISH:
    case CMD_OSTRELQUEUEDUPDATE:
        // Without one, no return code says the agent's package was installed: the package tool tells.
        if (firstIs(parameters, "tamselreturncode"))
            flags.agentReturnCode = parameterValue(parameters.first());
        break;
    default:
        break;
    }
    return flags;
}

// The tarnel mode is a parameter because the callers differ: DEPLOY passes the factory's own mode,
// while DEPLOYREBOOT, DEPLOYFINISH and the automatic run pass false. Only DEPLOYREBOOT allows the
// reboot.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createQueuedChain(bool rebootAllowed, bool tarnelMode,
                                                                           const QString &agentReturnCode) const
{
    QSharedPointer<CSecurityUtilityLinux> security(new CSecurityUtilityLinux());
    // The fifth argument is true wherever clearing is a step inside another executor, and false
    // for the CLEARSTAGING command itself.
    QSharedPointer<CClearStagingDirectoryCommandExecutor> clearStaging(new CClearStagingDirectoryCommandExecutor(
        m_autoMode, m_silent, m_metadata, m_metadata, true, m_ostrelQueuedUpdateMode));
    // The false means that the reboot does not ask first; whether one may happen at all is decided
    // by rebootAllowed, which goes to the queued-update executor.
    QSharedPointer<CRebootCommandExecutor> reboot(
        new CRebootCommandExecutor(m_autoMode, m_silent, m_metadata, false, m_ostrelQueuedUpdateMode));
    return QSharedPointer<CCommandExecutor>(new COstrelQueuedUpdateExecutor(m_autoMode, m_silent, m_metadata,
                                                                            m_jexAdapter, clearStaging, reboot,
                                                                            security, rebootAllowed, tarnelMode,
                                                                            agentReturnCode));
}

// The caller supplies the security utility, so that a deploy chain can give the same object to its
// install executor; STAGE on its own passes a fresh one.
QSharedPointer<CCommandExecutor>
CCommandExecutorFactory::createStageExecutor(bool offlineEnvironment, const QSharedPointer<CSecurityUtility> &security) const
{
    QSharedPointer<CCommandExecutor> clearStaging(new CClearStagingDirectoryCommandExecutor(
        m_autoMode, m_silent, m_metadata, m_metadata, true, m_ostrelQueuedUpdateMode));
    return QSharedPointer<CCommandExecutor>(new CStageCommandExecutor(m_autoMode, m_silent, m_jexAdapter, m_metadata,
                                                                      clearStaging, security, offlineEnvironment,
                                                                      m_ostrelQueuedUpdateMode));
}

// The factory's auto mode becomes the quiet flag of the support object, which keeps the same
// borrowed pointers and must not be used after they are gone.
QSharedPointer<CInstallationSupport> CCommandExecutorFactory::createInstallationSupport() const
{
    return QSharedPointer<CInstallationSupport>(
        new CApplicationInstallationSupport(m_metadata, m_jexAdapter, m_jexInterface, m_autoMode, m_tarnelMode));
}

// The caller chooses the reboot executor and the service manager; register and verify are built on
// that one manager. The finished install executor also hands out its members, which the schedule
// and deploy-finish chains reuse instead of building second copies.
QSharedPointer<CInstallCommandExecutor>
CCommandExecutorFactory::createInstallChain(const InstallChainOptions &options,
                                            const QSharedPointer<CCommandExecutor> &reboot,
                                            const CKestrinServiceManagerSharedPtr &manager) const
{
    // The stage and install executors of one chain share its security utility.
    const QSharedPointer<CSecurityUtility> security(new CSecurityUtilityLinux());
    const QSharedPointer<CCommandExecutor> stage = createStageExecutor(options.stageOffline, security);
    return QSharedPointer<CInstallCommandExecutor>(new CInstallCommandExecutor(
        m_autoMode, m_silent, m_metadata, m_jexInterface, stage, reboot,
        createRegisterExecutor(manager, options.registerForDeploy, m_silent),
        createVerifyExecutor(manager, options.verifyAfterDeploy, false), security, options.rebootAfterDeploy,
        options.installOffline, createInstallationSupport()));
}

// Without reboot, the chain asks before restarting and follows the tarnel mode for its offline
// steps. With reboot, it restarts unasked and is never offline: deployReboot true and m_tarnelMode
// true still give offline false.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createDeployChain(bool deployReboot) const
{
    const QSharedPointer<CCommandExecutor> reboot(new CRebootCommandExecutor(
        m_autoMode, m_silent, m_metadata, !deployReboot, !deployReboot && m_ostrelQueuedUpdateMode));
    const bool offline = !deployReboot && m_tarnelMode;
    // The options are filled by position and are all bool, so reordering the struct's fields would
    // change the meaning of this line and of the other chains without a compile error. With
    // deployReboot true they read: stage online, reboot afterwards, install online, register for
    // deploy, verify after deploy.
    return createInstallChain({offline, deployReboot, offline, true, true}, reboot, createServiceManager());
}

// The schedule executor receives the stage executor taken out of the install executor, so a
// separate staging step and the deploy itself work with the same object and the same security
// utility.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createScheduleChain() const
{
    const QSharedPointer<CCommandExecutor> reboot(
        new CRebootCommandExecutor(m_autoMode, m_silent, m_metadata, true, m_ostrelQueuedUpdateMode));
    // The mode is read once, while the chain is built; a later change of mode does not reach an
    // executor that already exists. The comparison ignores case.
    const bool rebootAfterDeploy = equalsIgnoringCase(m_metadata->getString(NS_TAMSEL, "Mode"), "autodeployreboot");
    const QSharedPointer<CInstallCommandExecutor> install = createInstallChain(
        {m_tarnelMode, rebootAfterDeploy, m_tarnelMode, true, true}, reboot, createServiceManager());
    return QSharedPointer<CCommandExecutor>(new CScheduleCommandExecutor(
        m_autoMode, m_silent, m_metadata, install->stageExecutor(), install));
}

// Serves two callers: DEPLOYFINISH passes initialise as true, the recovery passes false. The
// register, verify and support objects come out of the inner install executor, so the finishing
// step and a deploy it starts share them.
QSharedPointer<CInstallFinishCommandExecutor>
CCommandExecutorFactory::createDeployFinishChain(bool initialise, const QString &agentReturnCode) const
{
    const QSharedPointer<CCommandExecutor> reboot(
        new CRebootCommandExecutor(m_autoMode, m_silent, m_metadata, false, m_ostrelQueuedUpdateMode));
    // The recovery's own chain registers and verifies as those commands do on their own.
    const bool afterDeploy = initialise;
    // For DEPLOYFINISH the options become false, true, false, true, true; for the recovery the
    // last two turn false, so registering also starts the service and verifying is not the
    // after-deploy kind.
    const QSharedPointer<CInstallCommandExecutor> install =
        createInstallChain({false, true, false, afterDeploy, afterDeploy}, reboot, createServiceManager());
    const QSharedPointer<CCommandExecutor> registerProvider(
        new CRegisterProviderCommandExecutor(m_autoMode, m_silent, m_metadata));
    return QSharedPointer<CInstallFinishCommandExecutor>(new CInstallFinishCommandExecutor(
        m_autoMode, m_silent, m_metadata, m_jexAdapter, m_jexInterface, reboot, install->registerExecutor(),
        install->verifyExecutor(), registerProvider, install, agentReturnCode, initialise, false, false,
        install->support()));
}

// The same reboot executor is returned on every path; only a request by an administrator in the
// queued-update mode has its permission set from the state of the queue.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createActivateExecutor(bool askBeforeReboot) const
{
    QSharedPointer<CRebootCommandExecutor> reboot(
        new CRebootCommandExecutor(m_autoMode, m_silent, m_metadata, askBeforeReboot, m_ostrelQueuedUpdateMode));
    const QString requestor = m_metadata->getString(NS_TAMSEL, "OperationRequestor");
    // Outside the queued-update mode, or for any other requestor, the reboot executor goes back as
    // built and the queue is not consulted.
    if (!m_ostrelQueuedUpdateMode || !isOsAdministrator(requestor))
        return reboot;
    // A throw-away queued-update executor answers whether activating the queue needs the reboot.
    QSharedPointer<CClearStagingDirectoryCommandExecutor> clearStaging(
        new CClearStagingDirectoryCommandExecutor(m_autoMode, m_silent, m_metadata, m_metadata, true, true));
    // It is only asked, not executed, and is destroyed when this function returns; the reboot
    // executor it was given survives through the shared pointer held here.
    COstrelQueuedUpdateExecutor consulted(m_autoMode, m_silent, m_metadata, m_jexAdapter, clearStaging, reboot,
                                          QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()), true,
                                          false, QString());
    // The answer is taken while building, so it reflects the queue at that moment and not at the
    // time the reboot executor runs.
    reboot->setRebootPermitted(consulted.isActivationRebootNeeded());
    return reboot;
}

// Writes one of the two values on each call, so an earlier choice does not linger. The log line
// appears only when the write returns 0; the chain is built in either case.
void CCommandExecutorFactory::writeDeployVerify(bool noAutoVerify)
{
    const QString value = noAutoVerify ? "noAutoVerify" : "autoVerify";
    QString etag;
    if (m_jexInterface->setString(NS_TAMSEL, "Verify", value, etag) == 0)
        TLOG(LOG_INFO, QString("successfully set verify field to %1\n").arg(value));
}

// Has three outcomes: no parameters write autoVerify, "noautoverify" in first place writes
// noAutoVerify, and any other first parameter leaves the stored value as it is. DEPLOY differs: it
// looks at all positions and writes in each case.
void CCommandExecutorFactory::writeDeployRebootVerify(const ParameterList &parameters)
{
    const bool noAutoVerify = firstIs(parameters, "noautoverify");
    if (!parameters.isEmpty() && !noAutoVerify)
        return;
    if (m_metadata->setString(NS_TAMSEL, "Verify", noAutoVerify ? "noAutoVerify" : "autoVerify") != 0)
        return;
    const QString line = QString("successfully set verify field to %1").arg(noAutoVerify ? "noautoverify" : "autoverify");
    TLOG(LOG_INFO, m_ostrelQueuedUpdateMode ? line + "\n" : line);
}

// The callback reads ServiceState afresh on each call instead of keeping a snapshot. It captures a
// copy of the metadata pointer and not the factory, so the manager may outlive the factory but not
// the metadata interface.
CKestrinServiceManagerSharedPtr CCommandExecutorFactory::createServiceManager() const
{
    CTamselMetadataInterface *metadata = m_metadata;
    return CKestrinServiceManagerSharedPtr(
        new CKestrinLinuxServiceManager([metadata] { return metadata->getString(NS_TAMSEL, "ServiceState"); }));
}

// Silence is a parameter and not taken from m_silent, because the bundle import needs a silent
// chain even when the factory itself is not silent.
QSharedPointer<CCommandExecutor>
CCommandExecutorFactory::createStartExecutor(const CKestrinServiceManagerSharedPtr &manager, bool silent) const
{
    return QSharedPointer<CCommandExecutor>(new CStartCommandExecutor(m_autoMode, silent, manager, m_metadata,
                                                                      m_jexAdapter, m_ostrelQueuedUpdateMode));
}

QSharedPointer<CCommandExecutor>
CCommandExecutorFactory::createStopExecutor(const CKestrinServiceManagerSharedPtr &manager, bool silent) const
{
    return QSharedPointer<CCommandExecutor>(
        new CStopCommandExecutor(m_autoMode, silent, manager, m_jexAdapter, m_metadata));
}

// One value feeds both trailing flags, so registering in any mode and leaving the service
// unstarted always go together. The path is that of the running executable, which Qt can tell only
// once the application object exists.
QSharedPointer<CCommandExecutor>
CCommandExecutorFactory::createRegisterExecutor(const CKestrinServiceManagerSharedPtr &manager,
                                                bool registerForDeploy, bool silent) const
{
    return QSharedPointer<CCommandExecutor>(new CRegisterCommandExecutor(
        m_autoMode, silent, manager, createStartExecutor(manager, silent), QCoreApplication::applicationFilePath(),
        m_metadata, registerForDeploy, registerForDeploy));
}

// The stop executor gets the same manager and the same silence. Only the DEREGISTER command
// removes the provider; SET, the imports and VERIFY pass false for both removals.
QSharedPointer<CCommandExecutor>
CCommandExecutorFactory::createDeregisterExecutor(const CKestrinServiceManagerSharedPtr &manager, bool removeProvider,
                                                  bool removeLockFiles, bool silent) const
{
    return QSharedPointer<CCommandExecutor>(new CDeregisterCommandExecutor(
        m_autoMode, silent, manager, createStopExecutor(manager, silent), m_jexAdapter, m_metadata, removeProvider,
        removeLockFiles));
}

// The two flags are not true together: deploy chains leave forceActivation false, and the VERIFY
// command leaves afterDeploy false. The deregister executor keeps the provider registration and
// the lock files.
QSharedPointer<CCommandExecutor>
CCommandExecutorFactory::createVerifyExecutor(const CKestrinServiceManagerSharedPtr &manager, bool afterDeploy,
                                              bool forceActivation) const
{
    const QSharedPointer<CCommandExecutor> deregister = createDeregisterExecutor(manager, false, false, m_silent);
    return QSharedPointer<CCommandExecutor>(new CVerifyCommandExecutor(m_autoMode, m_silent, m_metadata, deregister,
                                                                       manager, afterDeploy, forceActivation));
}

// The executor pointer must not be null, since each served command writes through it. Both ways to
// throw leave *executor as it was.
bool CCommandExecutorFactory::createExecutor(int commandIndex, ParameterList &parameters,
                                             QSharedPointer<CCommandExecutor> *executor, bool installerInvocation)
{
    if (!isCommandIndex(commandIndex))
        unsupported();
    // Tested before anything is built or written, so that the automatic run outside its mode ends
    // quietly with false and not with an exception.
    if (commandIndex == CMD_OSTRELQUEUEDUPDATE && !m_ostrelQueuedUpdateMode)
        return false;
    const ParameterFlags flags = parameterFlags(commandIndex, parameters);
    switch (commandIndex) {
    case CMD_HELP:
        executor->reset(new CHelpCommandExecutor(m_autoMode, m_silent, m_metadata));
        return true;
    // The USB lookup is passed as a callback and is not called here; the queued form takes none.
    case CMD_STATUS:
        // Only an active queue (not an empty one) takes the queued form.
        if (m_jexInterface->isOstrelQueuedUpdateMode())
            executor->reset(new CWendrilStatusCommandExecutor(m_autoMode, m_silent, m_metadata, m_jexAdapter,
                                                              m_tarnelMode, flags.serverSettingsRequested));
        else
            executor->reset(new CStatusCommandExecutor(m_autoMode, m_silent, m_metadata, m_jexAdapter, m_tarnelMode,
                                                       flags.serverSettingsRequested, &CIsoMounter::findUsbMountPoint));
        return true;
    case CMD_VERSION:
        executor->reset(new CVersionCommandExecutor(m_autoMode, m_silent, m_metadata, flags.versionOnly));
        return true;
    case CMD_ISSELFUPDATE:
        executor->reset(new CIsSelfUpdateCommandExecutor(m_autoMode, m_silent, m_metadata));
        return true;
    case CMD_DEPLOY:
        // This form wins over the queued-update mode and returns before the Verify setting is
        // written, so a "noautoverify" given with it has no effect here.
        if (flags.offlineHighSecurity) {
            executor->reset(
                new CHighSecurityOfflineDeployCommandExecutor(m_autoMode, m_silent, m_metadata, m_tarnelMode));
            return true;
        }
        writeDeployVerify(flags.noAutoVerify);
        *executor = m_ostrelQueuedUpdateMode ? createQueuedChain(false, m_tarnelMode, QString())
                                             : createDeployChain(false);
        return true;
    // The tarnel mode is left out on both roads: the queued chain gets false, and
    // createDeployChain(true) works online.
    case CMD_DEPLOYREBOOT:
        writeDeployRebootVerify(parameters);
        *executor = m_ostrelQueuedUpdateMode ? createQueuedChain(true, false, QString()) : createDeployChain(true);
        return true;
    case CMD_DEPLOYFINISH:
        // In the queued-update mode this builds the same chain as the automatic run below, with
        // the same return code handling.
        if (m_ostrelQueuedUpdateMode)
            *executor = createQueuedChain(false, false, flags.agentReturnCode);
        else
            *executor = createDeployFinishChain(true, flags.agentReturnCode);
        return true;
    case CMD_OSTRELQUEUEDUPDATE:
        *executor = createQueuedChain(false, false, flags.agentReturnCode);
        return true;
    case CMD_SCHEDULE:
        // A scheduled deploy takes no choice from its parameters: it writes autoVerify even if an
        // earlier DEPLOY stored noAutoVerify.
        writeDeployVerify(false);
        *executor = createScheduleChain();
        return true;
    case CMD_RECOVER:
        // The recovery never reports a completed self-update of the agent: its return code is no number.
        executor->reset(new CRecoverCommandExecutor(m_autoMode, m_silent, m_metadata, m_jexAdapter,
                                                    createDeployFinishChain(false, QString(QChar(1)))));
        return true;
    case CMD_STAGE:
        *executor = createStageExecutor(m_tarnelMode, QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()));
        return true;
    case CMD_ACTIVATE:
        *executor = createActivateExecutor(flags.askBeforeReboot);
        return true;
    case CMD_SET:
        *executor = createSetExecutor(parameters, false, m_silent);
        return true;
    case CMD_IMPORTCONFIG:
        executor->reset(new CImportConfigCommandExecutor(m_autoMode, m_silent, m_metadata, parameters,
                                                         createSetExecutor(parameters, true, m_silent),
                                                         flags.importEverything, m_tarnelMode));
        return true;
    case CMD_IMPORTKEYS:
        executor->reset(new CImportKeysCommandExecutor(
            m_autoMode, m_silent, m_metadata, QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()),
            parameters));
        return true;
    case CMD_CONFIGURE:
        executor->reset(new CConfigureCommandExecutor(m_autoMode, m_silent, parameters, m_metadata, m_jexInterface,
                                                      m_jexAdapter, m_tarnelMode, flags.serverSettingsRequested,
                                                      &CIsoMounter::findUsbMountPoint));
        return true;
    case CMD_IMPORTCONFIGFROMBUNDRA:
        // Every message of the bundle import goes to the log only.
        executor->reset(new CImportConfigFromBundraCommandExecutor(m_autoMode, true, m_metadata, m_jexAdapter,
                                                                   createSetExecutor(parameters, true, true)));
        return true;
    case CMD_START:
        *executor = createStartExecutor(createServiceManager(), m_silent);
        return true;
    case CMD_STOP:
        *executor = createStopExecutor(createServiceManager(), m_silent);
        return true;
    case CMD_REGISTER:
        *executor = createRegisterExecutor(createServiceManager(), false, m_silent);
        return true;
    // The only command for which installerInvocation matters: lock files are removed only when the
    // installer makes the call.
    case CMD_DEREGISTER:
        *executor = createDeregisterExecutor(createServiceManager(), true, installerInvocation, m_silent);
        return true;
    case CMD_VERIFY:
        *executor = createVerifyExecutor(createServiceManager(), false, flags.force);
        return true;
    case CMD_ADDCERTIFICATE:
        executor->reset(new CAddCertificateCommandExecutor(m_autoMode, m_silent, m_metadata, m_jexAdapter, parameters));
        return true;
    case CMD_CLEARCERTIFICATE:
        executor->reset(new CDeleteCertificateCommandExecutor(m_autoMode, m_silent, m_metadata, m_jexAdapter));
        return true;
    case CMD_CLEAROSTRELCREDS:
        executor->reset(new CClearOstrelCredsCommandExecutor(m_autoMode, m_silent, m_metadata));
        return true;
    // An export on request: both backup flags are false and the target comes from the command's
    // own parameters, unlike in createBackupExportExecutor.
    case CMD_EXPORTCONFIG:
        executor->reset(new CExportConfigCommandExecutor(m_autoMode, m_silent, false, m_metadata, parameters, false));
        return true;
    case CMD_CLEARSTAGING:
        executor->reset(new CClearStagingDirectoryCommandExecutor(m_autoMode, m_silent, m_metadata, m_metadata, false,
                                                                  false));
        return true;
    default:
        break;
    }
    // The executors of this command are not part of this build.
    unsupported();
}

// Register and deregister follow the silence of the caller, while the settings backup is quiet in
// each case. Deregistering here takes away neither the provider registration nor the lock files.
QSharedPointer<CSetCommandExecutor> CCommandExecutorFactory::createSetExecutor(const ParameterList &parameters,
                                                                            bool importMode, bool silent) const
{
    // A mode change registers or deregisters the one service: both ends share its manager.
    const CKestrinServiceManagerSharedPtr manager = createServiceManager();
    return QSharedPointer<CSetCommandExecutor>(new CSetCommandExecutor(
        m_autoMode, silent, m_metadata, parameters, createRegisterExecutor(manager, false, silent),
        createDeregisterExecutor(manager, false, false, silent),
        createBackupExportExecutor(m_autoMode, true, SETTINGS_BACKUP, m_metadata, false), importMode));
}

// Static, so that the installation support can make a backup without holding a factory. It passes
// the path as a FILENAME parameter, the form in which the export executor also receives a
// command's parameters.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createBackupExportExecutor(bool autoMode, bool backup,
                                                                                   const QString &fileName,
                                                                                   CTamselMetadataInterface *metadata,
                                                                                   bool installationBackup)
{
    // canonicalPath() resolves symbolic links but returns an empty string for a directory that
    // does not exist; the absolute path then takes its place.
    const QString canonicalTemp = CGlobal::g_tempDir.canonicalPath();
    const QString temp = canonicalTemp.isEmpty() ? CGlobal::g_tempDir.absolutePath() : canonicalTemp;
    // SETTINGS_BACKUP itself maps to its fixed stored path and ignores the temporary directory.
    // Any other name is joined to it: "/tmp/work" and "a.dat" give "/tmp/work/a.dat", and
    // cleanPath removes a doubled slash.
    const QString path = fileName == SETTINGS_BACKUP ? STORED_SETTINGS_BACKUP : QDir::cleanPath(temp + "/" + fileName);
    QSharedPointer<CCommandParameter> target(new CCommandParameter());
    target->setString("parameter_name", "FILENAME");
    target->setString("parameter_value", path);
    return QSharedPointer<CCommandExecutor>(
        new CExportConfigCommandExecutor(autoMode, true, backup, metadata, {target}, installationBackup));
}
