/*
 * Attaches the bundle named by the stored baseline address, looks for the agent's settings file in
 * its package directory and applies it where it lies. The steps run in a fixed order: state check,
 * mount, search, import, dismount. The file is read from the mounted bundle, so the dismount must
 * come after the import. Reading and applying are shared with the IMPORTCONFIG command through
 * importSettingsFile().
 */
#include "importconfigfrombundracommandexecutor.h"

#include "global.h"
#include "importconfigcommandexecutor.h"
#include "isomounter.h"
#include "logger.h"
#include "restresults.h"
#include "serviceconstants.h"
#include "wordcompare.h"

#include <QDir>
#include <QFileInfo>

namespace {
const char kMediaKind[] = "DVD";
const QStringList kPackageDirectories{"packages", "ulvaan/swpackages"};
const QString kAgentConfigDirectory = QStringLiteral("ulvaantamsel-1.0.1-*.linux.x86_64_conf");
const QString kAgentConfigFile = QStringLiteral("tamsel_cfg.dat");

// The mount path decides before the directory name: if the first mount holds only
// "ulvaan/swpackages" and the second holds "packages", the first one's directory is returned.
QString packageDirectory(const QStringList &mountPaths)
{
    for (const QString &mountPath : mountPaths)
        for (const QString &name : kPackageDirectories)
            if (QFileInfo(mountPath + "/" + name).isDir())
                return mountPath + "/" + name;
    return QString();
}
} // namespace

// Copies the metadata object, so the pointer must not be null. The adapter is kept as a plain
// pointer and must still be valid when execute() runs.
CImportConfigFromBundraCommandExecutor::CImportConfigFromBundraCommandExecutor(
    bool autoMode, bool silent, CTamselMetadataInterface *metadata, CJexAdapter *adapter,
    QSharedPointer<CSetCommandExecutor> setExecutor)
    : CCommandExecutor(autoMode, silent, metadata), m_metadataCopy(*metadata), m_jexAdapter(adapter),
      m_setExecutor(std::move(setExecutor))
{
}

bool CImportConfigFromBundraCommandExecutor::isCommandAllowed()
{
    const QString requestStatus = m_metadataCopy.getString(NS_SETTINGS, "RequestStatus");
    if (m_metadataCopy.getBool(NS_TAMSEL, "IsSelfUpdate") && equalsIgnoringCase(requestStatus, "Installing"))
        return true;
    showImportRefusal(*this, requestStatus);
    return false;
}

QString CImportConfigFromBundraCommandExecutor::findConfigFile(const QStringList &mountPaths)
{
    const QString packages = packageDirectory(mountPaths);
    if (packages.isEmpty())
        return QString();
    QDir directory(packages);
    directory.setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    directory.setNameFilters({kAgentConfigDirectory});
    // Sorting makes the choice repeatable when several directories match: the first by name is
    // taken.
    directory.setSorting(QDir::Name | QDir::IgnoreCase);
    const QStringList matches = directory.entryList();
    // Only the directory is known to exist here; execute() checks the file itself.
    return matches.isEmpty() ? QString() : packages + "/" + matches.first() + "/" + kAgentConfigFile;
}

int CImportConfigFromBundraCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    displayMessage("Importing configuration settings", true, true, 0, 0);
    CIsoMounter mounter(m_jexAdapter);
    if (m_sleep)
        mounter.setSleepFunction(m_sleep);
    QStringList mountPaths;
    int result = mounter.mountIso(m_metadataCopy.getString(NS_SETTINGS, "UriBaseline"), &mountPaths, kMediaKind);
    if (result != 0) {
        TLOG(LOG_ERROR, result == RestResult::kMediaBusy ? "Unable to mount Bundra because Ostrel virtual media is busy"
                                             : "Unable to mount Bundra");
        return result;
    }
    const QString path = findConfigFile(mountPaths);
    // The result is still the mount's 0 at this point, so a missing file leaves the command
    // successful.
    if (path.isEmpty() || !QFileInfo::exists(path))
        displayMessage(QString("Config file %1 does not exist in Bundra").arg(path), true, true, 1, 0);
    else
        result = importSettingsFile(*this, *m_setExecutor, path, false, false).value_or(0);
    // Reached after each successful mount, whatever the import gave; a failed dismount is only
    // logged.
    TLOG(LOG_INFO, "Dismounting ISO\n");
    if (mounter.dismountIso(kMediaKind) != 0)
        TLOG(LOG_INFO, "Dismounting ISO failed\n");
    return result;
}
