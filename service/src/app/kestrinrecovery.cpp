/*
 * Settles what an earlier process or agent version left behind: interrupted requests, a provider
 * registered by another version, and settings waiting in backup files. Most of the work is done by
 * command executors, which the functions build through a factory and run at once. Migration is the
 * delicate path: it picks a backup and proves it readable before the provider is deregistered,
 * then resets the cached namespaces, initialises them anew and imports the backup. Backup files
 * are deleted only when their settings are known to be on the controller or have been imported.
 */
#include "kestrinapplication.h"

#include <QFileInfo>

#include "command.h"
#include "commandexecutor.h"
#include "commandexecutorfactory.h"
#include "importconfigcommandexecutor.h"
#include "global.h"
#include "globalconstants.h"
#include "hintentjson.h"
#include "hostlock.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "recoverymarker.h"
#include "serviceconstants.h"

namespace {

using ParameterList = QList<QSharedPointer<CCommandParameter>>;

// This version as a provider type may name it: "4.2.0" and "4_2_0".
QString agentVersion()
{
    return QString::fromLatin1(TAMSEL_VERSION).section('.', 0, 2);
}

QString agentVersionWord()
{
    return agentVersion().replace('.', '_');
}

void logProviderType(const QString &providerType)
{
    TLOG(LOG_INFO, QString("The provider type from Jex is %1 and the ulvaantamselversion is %2")
                       .arg(CGlobal::escapeForLog(providerType), agentVersionWord()));
}

bool isOffline(const QString &operationMode)
{
    return equalsIgnoringCase(operationMode, "Offline");
}

// A parameter record; without a value it has no "parameter_value" member.
QSharedPointer<CCommandParameter> parameter(const QString &name, const QString &value = QString())
{
    QSharedPointer<CCommandParameter> record(new CCommandParameter());
    record->setString(PARAMETER_NAME, name);
    // The test is for null, not for empty: an empty but non-null value still creates the member,
    // while the default argument leaves it out, as for "importeverything".
    if (!value.isNull())
        record->setString(PARAMETER_VALUE, value);
    return record;
}

// The factory's result is not passed on. A null pointer is the sign of failure, so callers must
// test it before they execute.
QSharedPointer<CCommandExecutor> build(CCommandExecutorFactory &factory, int commandIndex, ParameterList parameters)
{
    QSharedPointer<CCommandExecutor> executor;
    factory.createExecutor(commandIndex, parameters, &executor, false);
    return executor;
}

QSharedPointer<CCommandExecutor> buildImport(CCommandExecutorFactory &factory, const QString &path,
                                             bool importEverything)
{
    ParameterList parameters{parameter("FILENAME", path)};
    if (importEverything)
        parameters << parameter("importeverything");
    return build(factory, CMD_IMPORTCONFIG, parameters);
}

// Only joins the name to the temporary directory; whether the file exists is for the caller to
// check.
QString temporaryFile(const QString &name)
{
    return CGlobal::g_tempDir.filePath(name);
}
} // namespace

// Returns 0 when the request is settled and also when another process is still working on it; 1
// means that the lock was refused or the marker outlived the recovery. The lock is a local object,
// so it covers the marker check and the whole deploy-finish command.
int CKestrinApplication::recoverInitialisation()
{
    TLOG(LOG_INFO, "In CKestrinApplication::recoverInitialisation()");
    // The recovery settles and ends what another live process may still be carrying out.
    const CHostLock lock(CHostLock::DeployFinish);
    CRecoveryMarker marker;
    const bool ownerRunning = CRecoveryMarker::read(marker) && marker.isOwnerRunning();
    // Either sign is enough: the marker may name a living owner, or the lock may be held by a
    // known process. The marker's process id is preferred in the message.
    if (ownerRunning || lock.holderPid() > 0) {
        TLOG(LOG_INFO, QString("Tamsel process %1 is still working on the request")
                           .arg(ownerRunning ? marker.agentPid : lock.holderPid()));
        return 0;
    }
    // Reached when the lock was not obtained and no holder could be named. Going on would run the
    // recovery unprotected, so the command gives up.
    if (!lock.isHeld()) {
        CGlobal::printToConsole(lock.refusal(), true);
        return 1;
    }
    CCommandExecutorFactory factory(&m_metadataInterface, &m_jexAdapter, &m_jexInterface, true, m_tarnelMode, false,
                                    false);
    const QSharedPointer<CCommandExecutor> executor = build(factory, CMD_DEPLOYFINISH, {});
    if (executor) {
        TLOG(LOG_INFO, "Performing recovery of initialisation");
        executor->execute();
    }
    // What the recovery's own steps returned does not matter to the command: only whether the request is settled.
    if (!CRecoveryMarker::exists())
        return 0;
    const QString state = m_metadataInterface.getString(NS_SETTINGS, "RequestStatus");
    CGlobal::printToConsole(
        QString("The interrupted request is still recorded as %1; check that Ostrel is reachable and retry the command.")
            .arg(CGlobal::escapeForLog(state.isEmpty() ? QString("unknown") : state)),
        true);
    return 1;
}

// Replaces the provider registration when its type names another agent version. Each return before
// the deregistration leaves the existing provider in place; from there on the settings exist only
// in the backup and have to be imported again.
void CKestrinApplication::migrateProvider(bool quiet)
{
    QString controllerEtag;
    const QString providerType = m_metadataInterface.getUlvaanTamselProviderType(controllerEtag);
    const QString localEtag = m_metadataInterface.getString("CTamselData", "etag");
    initStoreFromDefaultSchemas(*this, m_jsonInterface);
    const bool offline = !m_tarnelMode && isOffline(m_metadataInterface.getOperationMode());
    // Two empty etags give nothing to compare and cause no sync, but one empty etag counts as a
    // difference. "ab1" against "AB1" is equal, "" against "ab1" triggers the sync. Offline, the
    // sync is left out.
    if (!offline && (!controllerEtag.isEmpty() || !localEtag.isEmpty()) &&
        controllerEtag.compare(localEtag, Qt::CaseInsensitive) != 0)
        m_metadataInterface.syncFromJex(true, true, true, true);

    // Without the type it cannot be told which version registered the provider, so nothing is
    // removed on a guess.
    if (providerType.isEmpty()) {
        TLOG(LOG_INFO, "Could not read provider type from Ostrel");
        return;
    }
    logProviderType(providerType);
    // The registration already belongs to this version, so no migration is needed. Offline, where
    // the sync above was skipped, the namespaces are initialised here instead.
    if (providerType.contains(agentVersion()) || providerType.contains(agentVersionWord())) {
        if (offline)
            m_metadataInterface.initializeJexNamespaces(true);
        return;
    }

    const bool selfUpdate = m_metadataInterface.getBool(NS_TAMSEL, "IsSelfUpdate");
    TLOG(LOG_INFO, QString("Self Update flag on Jex is %1").arg(selfUpdate ? 1 : 0));
    // Deregistering deletes the agent's pages: without the backup the settings would be lost.
    if (selfUpdate &&
        CCommandExecutorFactory::createBackupExportExecutor(quiet, true, SELF_UPDATE_SETTINGS_BACKUP, &m_metadataInterface, true)
                ->execute() != 0) {
        TLOG(LOG_ERROR, "Unable to back up the settings, the provider is not migrated");
        return;
    }
    // Has to be read before the agent namespace is reset below, since it decides which backup
    // fits.
    const QString previousVersion = m_metadataInterface.getString(NS_TAMSEL, "ServiceVersion");
    const QString selfUpdateBackup = temporaryFile(SELF_UPDATE_SETTINGS_BACKUP);
    // The file decides, not the flag: a self-update backup found in the temporary directory is
    // preferred even when this run did not write it.
    const bool fromSelfUpdate = QFileInfo::exists(selfUpdateBackup);
    const QString backup = fromSelfUpdate ? selfUpdateBackup : settingsBackup(previousVersion);
    // The last point at which the migration can stop without having removed anything.
    if (!canImportBackup(backup))
        return;
    TLOG(LOG_INFO, "Provider Migration: Removing Tamsel external provider");
    QString etag;
    if (m_jexAdapter.deregisterProvider(etag) != 0) {
        TLOG(LOG_ERROR, "Failed to remove the Tamsel external Provider");
        return;
    }
    TLOG(LOG_INFO, "Successfully removed Tamsel external Provider");
    // The cached namespaces describe the provider just removed. They are dropped before the new
    // ones are initialised, and the import comes last so that it writes into the fresh namespaces.
    for (const QString &tag : {NS_TAMSEL, NS_SETTINGS, NS_SYSTEM_INVENTORY})
        m_metadataInterface.resetNamespace(tag);
    TLOG(LOG_INFO, "Importing settings from backup");
    m_metadataInterface.initializeJexNamespaces(true);

    const int imported = importSettingsFromBackup(quiet, &m_metadataInterface, &m_jexAdapter, &m_jexInterface,
                                                  m_tarnelMode, backup, false);
    if (!fromSelfUpdate)
        return;
    m_metadataInterface.setBool(NS_TAMSEL, "IsSelfUpdate", false);
    // Taken over once: a later migration must not bring these settings back.
    if (imported == 0)
        CGlobal::removeFile(selfUpdateBackup);
}

// Versions below 250 may have left their backup in the temporary directory under another name. It
// is used only if it is there; otherwise the stored backup serves both cases.
QString CKestrinApplication::settingsBackup(const QString &previousVersion)
{
    if (!isProviderVersionBelow250(previousVersion))
        return STORED_SETTINGS_BACKUP;
    TLOG(LOG_INFO, "Provider version is lower than 250");
    const QString older = temporaryFile(SETTINGS_BACKUP);
    return QFileInfo::exists(older) ? older : STORED_SETTINGS_BACKUP;
}

bool CKestrinApplication::canImportBackup(const QString &path)
{
    // The parsed list is thrown away. Reading it in full is the test, as a file that merely exists
    // could still fail after the provider is gone.
    HIntentList settings;
    if (readSettingsBackup(path, settings))
        return true;
    TLOG(LOG_ERROR, QString("The settings backup %1 cannot be read, the provider is not migrated")
                        .arg(CGlobal::escapeForLog(path)));
    return false;
}

// Reads Mode from the metadata file, not through the metadata interface. On-demand mode alone
// gives true unless a self-update is flagged; then the provider type must also name this version,
// and an unreadable type gives false.
bool CKestrinApplication::isOnDemandStartup()
{
    bool ok = false;
    const HSharedPtr stored = getHIntentFromMetadataFile("CTamselData", &ok);
    if (!stored) {
        TLOG(LOG_INFO, "Mode value could not be retrieved. Setting the value to autostage.");
        return false;
    }
    if (stored->getString("Mode", ok).compare(QLatin1String("ondemand"), Qt::CaseInsensitive) != 0)
        return false;
    if (!m_metadataInterface.getBool(NS_TAMSEL, "IsSelfUpdate"))
        return true;
    QString etag;
    const QString providerType = m_metadataInterface.getUlvaanTamselProviderType(etag);
    if (providerType.isEmpty())
        return false;
    logProviderType(providerType);
    return providerType.contains(agentVersionWord());
}

void CKestrinApplication::deleteOstrelSession()
{
    QString etag;
    m_jexAdapter.deleteSession(etag);
}

// Returns the executor's result, or 1 when none could be built. Callers delete the backup on 0, so
// a failure must not be reported as 0.
int CKestrinApplication::importSettingsFromBackup(bool quiet, CTamselMetadataInterface *metadata,
                                                  CJexAdapter *adapter, CJexInterface *jexInterface, bool tarnelMode,
                                                  const QString &path, bool importEverything)
{
    CCommandExecutorFactory factory(metadata, adapter, jexInterface, quiet, tarnelMode, true, false);
    const QSharedPointer<CCommandExecutor> executor = buildImport(factory, path, importEverything);
    if (!executor) {
        TLOG(LOG_INFO, "Unable to create import command executor object");
        TLOG(LOG_INFO, "Unable to import settings from backup");
        return 1;
    }
    const int result = executor->execute();
    TLOG(LOG_INFO,
         result == 0 ? "Imported settings from backup successfully" : "Unable to import settings from backup");
    return result;
}

void CKestrinApplication::importInstallingBackup(bool quiet, CTamselMetadataInterface *metadata, CJexAdapter *adapter,
                                                 CJexInterface *jexInterface, bool tarnelMode)
{
    const QString path = adapter->applicationDirectory() + "/" + INSTALLING_SETTINGS_BACKUP;
    if (!QFileInfo::exists(path))
        return;
    // The backup goes once the settings are safe: on the controller's pages, or imported from it.
    QString etag;
    // A registered provider short-circuits the test, so the import is not run and the file is
    // simply removed. If the import runs and fails, the file stays for another try.
    if (adapter->isProviderRegistered(etag) ||
        importSettingsFromBackup(quiet, metadata, adapter, jexInterface, tarnelMode, path, true) == 0)
        CGlobal::removeFile(path);
}

// Goes the way of a typed "set mode=autostage": the text is parsed and validated as a command, and
// the resulting parameters feed a set executor. If validation leaves no "command_name", the mode
// is not changed.
void CKestrinApplication::setModeToAutoStage(CTamselMetadataInterface *metadata, CJexAdapter *adapter,
                                             CJexInterface *jexInterface, bool tarnelMode,
                                             bool ostrelQueuedUpdateMode)
{
    CCommand command(CMD_SET, "SET", "mode=autostage", metadata);
    command.validateParameters();
    const HSharedPtr object = command.commandObject();
    if (!object || !object->hasMember("command_name"))
        return;
    TLOG(LOG_INFO, "command object is created successfully \n");
    bool ok = false;
    const HSharedPtr parametersObject = object->getHIntent("parameters", ok);
    const ParameterList parameters =
        parametersObject ? parametersObject->getHIntentList("parameter", ok) : ParameterList();
    // What the set executor caches stays in this namespace interface; its writes reach the
    // controller and the caller's store.
    CJexInterface ownJexInterface(adapter, tarnelMode, jexInterface->isMiniIsoMode());
    CTamselMetadataInterface ownMetadata(&ownJexInterface, metadata->jsonInterface(), tarnelMode);
    CCommandExecutorFactory factory(&ownMetadata, adapter, &ownJexInterface, false, tarnelMode, false,
                                    ostrelQueuedUpdateMode);
    if (const QSharedPointer<CCommandExecutor> executor = build(factory, CMD_SET, parameters))
        executor->execute();
}

// Hands returnCode to the queued-update command as its "tamselreturncode" parameter; a null string
// would send the parameter without a value. Returns 1 if the executor cannot be built, otherwise
// its result.
int CKestrinApplication::runOstrelQueuedUpdate(bool ostrelQueuedUpdateMode, CTamselMetadataInterface *metadata,
                                               CJexAdapter *adapter, CJexInterface *jexInterface, bool tarnelMode,
                                               const QString &returnCode)
{
    CCommandExecutorFactory factory(metadata, adapter, jexInterface, false, tarnelMode, false, ostrelQueuedUpdateMode);
    const QSharedPointer<CCommandExecutor> executor =
        build(factory, CMD_OSTRELQUEUEDUPDATE, {parameter("tamselreturncode", returnCode)});
    if (!executor) {
        TLOG(LOG_INFO, "ostrelqueuedupdate command executor object creation failed");
        return 1;
    }
    TLOG(LOG_INFO, "ostrelqueuedupdate object creation successful");
    return executor->execute();
}
