// Which of the engine's reported components the agent takes to be meant.
#include "ulvaandramloadapter.h"

#include "global.h"
#include "kestrinsysteminventoryns.h"
#include "logger.h"

#include <QDir>

#include <algorithm>

namespace {

// Decides which components count as needing installation and whether the staged ones are on disk.
// skipOwnComponentDowngrade takes the agent's own package out of a caller's list when it would not
// be an upgrade. collectRemainingComponents turns the adapter's stored list into
// m_remainingComponentNames, which updateActivationResults later uses to leave those records
// alone. compareComponents checks the inventory's file names against the engine directory.
const QString kNameElement = QStringLiteral("name");

// The maker's SATA driver packages: a verify run that still lists one of them alone is complete.
const QStringList kSataDriverPackages = {
    "Ulvaan-SATA-AHCI-Driver_1.0.0.zip",  "Ulvaan-SATA-AHCI-Driver_1.1.0.zip",
    "Ulvaan-SATA-AHCI-Driver_1.2.0.zip",  "Ulvaan-SATA-AHCI-Driver_2.0.0.zip",
    "Ulvaan-SATA-RAID-Driver_1.0.0.zip",  "Ulvaan-SATA-RAID-Driver_1.1.0.zip",
    "Ulvaan-SATA-RAID-Driver_2.0.0.zip",  "Ulvaan-SATA-RAID-Driver_2.1.0.zip",
    "Ulvaan-SATA-Boot-Driver_1.0.0.zip",  "Ulvaan-SATA-Boot-Driver_1.1.0.zip",
    "Ulvaan-SATA-Boot-Driver_2.0.0.zip",  "Ulvaan-SATA-Boot-Driver_2.1.0.zip"};

} // namespace

void CUlvaanDramloAdapter::skipOwnComponentDowngrade(HIntentList &needsInstall)
{
    // Searched without detaching the list, which the report's tree still shares.
    const auto own = std::find_if(needsInstall.cbegin(), needsInstall.cend(), [](const HSharedPtr &component) {
        // Any name containing the word matches, in either case. The search stops at the first
        // match, so at most one component is removed per call.
        return textOf(component, kNameElement).contains("Tamsel", Qt::CaseInsensitive);
    });
    if (own == needsInstall.cend())
        return;
    const QString version = textOf(*own, "version");
    const QString fileName = textOf(*own, "filename");
    // Above 4.20 the component stays, and at exactly 4.20 the package file under the source path
    // decides by its build. Every other version falls through to the removal.
    if (CGlobal::isVersionAbove420(version))
        return;
    if (CGlobal::isVersion420(version) && CGlobal::isNewerSelfUpdateBuild(m_sourcePath + '/' + fileName))
        return;
    TLOG_AUDIT(LOG_INFO,
               QString("Skipping Tamsel component[%1] to block rewrite to lower build number")
                   .arg(CGlobal::escapeForLog(fileName)),
               kAuditServiceLog);
    // The iterator is turned into an index before removeAt changes the list; own must not be used
    // after this line.
    needsInstall.removeAt(static_cast<int>(own - needsInstall.cbegin()));
}

int CUlvaanDramloAdapter::collectRemainingComponents(bool &needsInstallEmpty)
{
    const bool single = m_needsInstallComponents.size() == 1;
    // A lone SATA package sets the flag and adds no name. In a longer list SATA packages are left
    // out: three components with one SATA package add two names. The flag is never reset here, so
    // the caller must initialise it.
    for (const HSharedPtr &component : m_needsInstallComponents) {
        const QString fileName = textOf(component, "filename");
        const bool sata = kSataDriverPackages.contains(fileName);
        if (single && sata) {
            TLOG(LOG_INFO, "SATA drivers are present ");
            needsInstallEmpty = true;
        } else if (!single && !sata) {
            // Names are appended to what the member already holds; nothing here clears it first.
            m_remainingComponentNames << fileName;
            TLOG(LOG_INFO, QString("names of needs_install field components %1").arg(CGlobal::escapeForLog(fileName)));
        }
    }
    return 1;
}

int CUlvaanDramloAdapter::compareComponents(const CKestrinSystemInventoryNS &inventory,
                                            const QStringList &exclusions)
{
    TLOG(LOG_INFO, QString("In CUlvaanDramloAdapter::compareComponents():%1\n").arg(m_time.toString("H:m:s")));
    bool ok = false;
    const HIntentList components = inventory.getHIntentList("ComponentInventory", ok);
    if (!ok || components.isEmpty()) {
        TLOG(LOG_INFO, "Failed to read ComponentInventory from systeminventory");
        return 1;
    }
    TLOG(LOG_INFO, "Getting component names from the system inventory");
    // The listing is read once for the whole loop. Folders and hidden entries are included, so a
    // component present as a directory counts as staged.
    const QStringList present =
        QDir(m_engineDirectory).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const HSharedPtr &component : components) {
        const QString name = textOf(component, "ComponentFileName");
        TLOG(LOG_INFO, QString("component names :%1\n").arg(CGlobal::escapeForLog(name)));
        // Exclusions are tested before presence, so an excluded component may be absent without
        // failing the comparison.
        if (exclusions.contains(name, Qt::CaseInsensitive)) {
            TLOG(LOG_INFO, "Skipping component since it is present in exclusion list\n");
            continue;
        }
        if (!present.contains(name, Qt::CaseInsensitive)) {
            TLOG(LOG_INFO, "one or more components are missing in staging directory\n");
            // The first missing component settles the result; later ones are neither checked nor
            // logged.
            return 1;
        }
    }
    TLOG(LOG_INFO, "all the components are present in staging directory\n");
    return 0;
}
