/*
 * Forwards each deploy-time request to a static function of the application or the factory, adding
 * the interface pointers and mode flags stored at construction, so the deploy code needs only the
 * abstract interface.
 */
#include "applicationinstallationsupport.h"

#include "commandexecutor.h"
#include "commandexecutorfactory.h"
#include "kestrinapplication.h"
#include "serviceconstants.h"

CApplicationInstallationSupport::CApplicationInstallationSupport(CTamselMetadataInterface *metadata,
                                                                 CJexAdapter *adapter, CJexInterface *jexInterface,
                                                                 bool quiet, bool tarnelMode)
    : m_metadata(metadata), m_adapter(adapter), m_jexInterface(jexInterface), m_quiet(quiet), m_tarnelMode(tarnelMode)
{
}

// Builds the export executor and runs it in one expression: the temporary shared pointer keeps the
// executor alive until execute() has returned, and that result goes back to the caller.
int CApplicationInstallationSupport::exportInstallingBackup()
{
    return CCommandExecutorFactory::createBackupExportExecutor(m_quiet, true, INSTALLING_SETTINGS_BACKUP, m_metadata,
                                                               true)
        ->execute();
}

void CApplicationInstallationSupport::importInstallingBackup()
{
    CKestrinApplication::importInstallingBackup(m_quiet, m_metadata, m_adapter, m_jexInterface, m_tarnelMode);
}

int CApplicationInstallationSupport::importSettingsFromBackup(const QString &path)
{
    return CKestrinApplication::importSettingsFromBackup(m_quiet, m_metadata, m_adapter, m_jexInterface, m_tarnelMode,
                                                         path, false);
}

void CApplicationInstallationSupport::setModeToAutoStage()
{
    CKestrinApplication::setModeToAutoStage(m_metadata, m_adapter, m_jexInterface, m_tarnelMode, true);
}

// The first argument is fixed at true, while the backup imports above pass m_quiet in that place.
int CApplicationInstallationSupport::runOstrelQueuedUpdate(const QString &returnCode)
{
    return CKestrinApplication::runOstrelQueuedUpdate(true, m_metadata, m_adapter, m_jexInterface, m_tarnelMode,
                                                      returnCode);
}
