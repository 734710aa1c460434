// The engine's install-details report carried into the system inventory, and the activation
// results after the host's reboot.
#include "ulvaandramloadapter.h"

#include "engineconstants.h"
#include "global.h"
#include "hintentxml.h"
#include "kestrinsysteminventoryns.h"
#include "logger.h"
#include "recordtext.h"
#include "requestors.h"
#include "serviceconstants.h"
#include "tamselmetadatainterface.h"

#include <QFileInfo>
#include <QHash>


namespace {

// Carries the engine's install results into the system inventory and, after the reboot, turns
// pending results into final ones. updateDeployResults reads the report and passes it to
// updateDeployResultsRecord, which writes the node values and then either merges the components
// into the staged records or rebuilds the list from the report. Both ways share copyDeployment, so
// versions, result and failure list are filled alike. updateActivationResults works on the
// DeploymentResult texts stored by that earlier step and on the names gathered by
// collectRemainingComponents.
const QString kNotInstalled = QStringLiteral("NotInstalled");
const QStringList kRebootPendingResults = {QStringLiteral("SuccessRebootRequired"),
                                           QStringLiteral("Success, reboot required to activate new version")};

QString orNotInstalled(const QString &value)
{
    return value.isEmpty() ? kNotInstalled : value;
}

// A missing integer reads as the records' missing marker.
int integer(const CHIntent &record, const QString &name)
{
    bool ok = false;
    return record.getInt(name, ok);
}

bool isRebootPending(const QString &result)
{
    // The whole text must equal one of the two entries, apart from case. A plain "Success" is not
    // pending.
    return kRebootPendingResults.contains(result, Qt::CaseInsensitive);
}

// The result members a deployed component shares with its inventory record.
void copyDeployment(const HSharedPtr &component, const HSharedPtr &record, QStringList &failed,
                    const QString &fileName)
{
    // The two versions fall back to NotInstalled when the report has none, whereas
    // DeploymentResult below is copied as it is and may end up empty.
    record->setString("InstalledVersion", orNotInstalled(textOf(component, "InstalledVersion")));
    record->setString("PreviousInstalledVersion", orNotInstalled(textOf(component, "PreviousVersion")));
    // The success flag alone decides whether the file joins the failed list; the return code text
    // copied below has no influence on it.
    const bool success = flagOf(component, "IsComponentSuccess");
    if (!success)
        failed << fileName;
    TLOG(LOG_INFO, QString("Component %1 IsComponentSuccess flag is %2")
                       .arg(CGlobal::escapeForLog(fileName))
                       .arg(success ? 1 : 0));
    record->setString("DeploymentResult", textOf(component, "ComponentReturnCode"));
}

} // namespace

int CUlvaanDramloAdapter::updateDeployResults(CKestrinSystemInventoryNS &inventory)
{
    trace("updateDeployResults");
    const QString path = getInstallDetailsFilePath(m_newerBuild);
    // A missing or unreadable report gives 1, the value of RunFailed. Otherwise the caller gets
    // the DramloRunResult derived from the report's node return code.
    if (!QFileInfo::exists(path)) {
        TLOG(LOG_INFO, QString("The %1 file does not exists.\n").arg(path));
        return 1;
    }
    TLOG(LOG_INFO, QString("Reading the report xml file %1\n").arg(path));
    return updateDeployResultsRecord(getHIntentFromXMLFile(path, ENGINE_INSTALL_DETAILS_LIMIT), path, inventory);
}

int CUlvaanDramloAdapter::updateDeployResultsRecord(const HSharedPtr &report, const QString &path,
                                                    CKestrinSystemInventoryNS &inventory)
{
    if (!report) {
        TLOG(LOG_INFO, QString("Error in reading the file %1\n").arg(path));
        return 1;
    }
    // These node values are stored before the components are looked at, so they are in the
    // inventory even when the function returns early for lack of components.
    inventory.setBool("IsInstallerSuccess", flagOf(report, "IsInstallerSuccess"));
    inventory.setBool("HasOmittedComponents", flagOf(report, "HasOmittedComponents"));
    const int nodeReturnCode = integer(*report, "NodeReturnCode");
    inventory.setString("NodeStatus", convertToJexNodeStatus(nodeReturnCode));
    // The same return code is used twice: as text for NodeStatus, and as the result that sets the
    // reboot flag and is returned at the end.
    const DramloRunResult result = validateCommandResponse(nodeReturnCode);
    inventory.setBool("RebootRequiredAfterDeploy", result == RunRebootRequired);
    // The report's own count lasts only when the function returns for lack of components; both
    // later paths replace it with the size of the inventory list.
    inventory.setInt("ComponentCount", integer(*report, "ComponentCount"));
    bool ok = false;
    const HSharedPtr results = report->getHIntent("ComponentResults", ok);
    HIntentList components;
    if (!ok || !results) {
        TLOG(LOG_INFO, QString("ComponentResults section is empty in file %1").arg(path));
    } else {
        results->convertMemberToList("Component");
        // Null entries are dropped here because buildDeployedInventory dereferences each component
        // without a test.
        for (const HSharedPtr &component : results->getHIntentList("Component", ok))
            if (component)
                components << component;
    }
    // The staged list is used unless DirectDeploy is set or the requestor is the Rastow pack; in
    // those two cases the inventory is rebuilt from the report.
    const bool stagedInventory = !settingBool(NS_SETTINGS, "DirectDeploy") &&
                                 settingString(NS_TAMSEL, "OperationRequestor").compare(REQUESTOR_RASTOW_PACK,
                                                                                        Qt::CaseInsensitive) != 0;
    // Every staged component must be in the report: one it leaves out was not deployed.
    const bool anyStaged = stagedInventory && !inventory.getHIntentList("ComponentInventory", ok).isEmpty();
    // An empty report ends the work only when no staged records are waiting. If there are some,
    // the merge still has to mark them as not deployed.
    if (components.isEmpty() && !anyStaged) {
        TLOG(LOG_INFO, QString("No components found in %1\n").arg(path));
        return result;
    }
    if (!stagedInventory) {
        buildDeployedInventory(components, inventory);
        inventory.setBool("HasFailedDependencies", flagOf(report, "HasFailedDependencies"));
        inventory.setInt("FirmwareComponentCount", 0);
        inventory.setInt("SoftwareAndDriverComponentCount", 0);
        // The rebuilt list has no component types to count by; each record is one component.
        inventory.setInt("ComponentCount", components.size());
        return result;
    }
    // The merge's own 0 or 1 is not passed on; the caller gets the engine's run result.
    mergeDeployResults(components, inventory);
    // Every record counts, whatever its type (or none).
    inventory.setInt("ComponentCount", inventory.getHIntentList("ComponentInventory", ok).size());
    return result;
}

bool CUlvaanDramloAdapter::settingBool(const QString &tag, const QString &key) const
{
    return m_metadataInterface && m_metadataInterface->getBool(tag, key);
}

QString CUlvaanDramloAdapter::settingString(const QString &tag, const QString &key) const
{
    return m_metadataInterface ? m_metadataInterface->getString(tag, key) : QString();
}

int CUlvaanDramloAdapter::mergeDeployResults(const HIntentList &components, CKestrinSystemInventoryNS &inventory)
{
    QHash<QString, HSharedPtr> byName;
    for (const HSharedPtr &component : components) {
        // A component the report names more than once was deployed only when no entry says it failed.
        const QString name = textOf(component, "ComponentName");
        // A stored entry is replaced only while it is a success. Success then failure ends as the
        // failure, failure then success keeps the failure, and of two successes the later one is
        // used.
        if (!byName.contains(name) || flagOf(byName.value(name), "IsComponentSuccess"))
            byName.insert(name, component);
    }
    bool ok = false;
    const HIntentList records = inventory.getHIntentList("ComponentInventory", ok);
    if (!ok || records.isEmpty()) {
        TLOG(LOG_ERROR, "Failed to read ComponentInventory from systeminventory");
        return 1;
    }
    const QString ownComponent = settingString(NS_TAMSEL, "TamselCompName");
    QStringList failed;
    for (const HSharedPtr &record : records) {
        const QString fileName = textOf(record, "ComponentFileName");
        // The record's ComponentFileName is looked up against the report's ComponentName, which
        // holds the file name. The match is case-sensitive, and an unknown name gives a null
        // pointer.
        const HSharedPtr component = byName.value(fileName);
        if (!component) {
            // A staged component the report does not name was not deployed.
            if (fileName.compare(ownComponent, Qt::CaseInsensitive) != 0) {
                // This text is not one of the pending results, so updateActivationResults will not
                // turn it into a success.
                record->setString("DeploymentResult", "ComponentNotSelectedForDeploy");
                failed << fileName;
            }
            // The agent's own component also ends here when the report does not name it. Its
            // record keeps the result it had and it is not listed as failed.
            continue;
        }
        copyDeployment(component, record, failed, fileName);
        for (const char *name : {"ComponentSize", "ComponentInstallTimeInSecs", "ComponentStartTime",
                                 "ComponentEndTime"})
            record->setString(name, textOf(component, name));
    }
    // The loop changed the records through their pointers; the list is then stored in the
    // inventory again.
    inventory.setHIntentList("ComponentInventory", records, true);
    // FailedComponents is written only when there is something to list. Without failures a value
    // already in the inventory stays as it was.
    if (!failed.isEmpty())
        inventory.setStringList("FailedComponents", failed);
    return 0;
}

void CUlvaanDramloAdapter::buildDeployedInventory(const HIntentList &components,
                                                  CKestrinSystemInventoryNS &inventory)
{
    HIntentList records;
    QStringList failed;
    for (const HSharedPtr &component : components) {
        const HSharedPtr record(new CHIntent());
        // The report's ComponentName is the package's file name and its description becomes the
        // record's ComponentName, so the same member name means different things on the two sides.
        const QString fileName = textOf(component, "ComponentName");
        record->setString("ComponentFileName", fileName);
        record->setString("ComponentName", textOf(component, "ComponentDescription"));
        copyDeployment(component, record, failed, fileName);
        // Only a ResultCode of exactly 1 gives Yes; every other value gives No.
        record->setString("RebootRequired", integer(*component, "ResultCode") == 1 ? "Yes" : "No");
        // Type and baseline version are written as empty text so that a rebuilt record still has
        // both members.
        record->setString("ComponentType", QString(""));
        record->setString("VersionInBaseline", QString(""));
        records << record;
    }
    inventory.setHIntentList("ComponentInventory", records, true);
    if (!failed.isEmpty())
        inventory.setStringList("FailedComponents", failed);
}

int CUlvaanDramloAdapter::updateActivationResults(CKestrinSystemInventoryNS &inventory, bool allComponents)
{
    trace("updateActivationResults");
    // Set before the records are read, so the node status is changed even when the function
    // returns 1 for an empty inventory.
    inventory.setString("NodeStatus", RESULT_SUCCESS);
    bool ok = false;
    const HIntentList records = inventory.getHIntentList("ComponentInventory", ok);
    if (!ok || records.isEmpty()) {
        TLOG(LOG_INFO, "Failed to read ComponentInventory from systeminventory");
        return 1;
    }
    TLOG(LOG_INFO, "Component Inventory is getting updated after activation\n");
    // A one-hour deploy is treated like a request for all components: the remaining names are then
    // ignored.
    const bool all = allComponents || m_oneHourDeploy;
    bool changed = false;
    for (const HSharedPtr &record : records) {
        // Only results waiting for a reboot are changed: "SuccessRebootRequired" becomes the
        // success result, while a failure or ComponentNotSelectedForDeploy stays.
        if (!isRebootPending(textOf(record, "DeploymentResult")))
            continue;
        // Components still waiting for installation keep their pending result. This needs
        // collectRemainingComponents to have run on the same object; with no names gathered, every
        // pending record becomes a success.
        if (!all && m_remainingComponentNames.contains(textOf(record, "ComponentFileName")))
            continue;
        record->setString("DeploymentResult", RESULT_SUCCESS);
        changed = true;
    }
    const bool stored = inventory.setHIntentList("ComponentInventory", records, true);
    // The two modes measure success differently. For all components at least one record must have
    // changed, so an inventory with nothing pending gives 1. Otherwise only storing the list
    // counts, and the same inventory gives 0 once it is stored.
    return (all ? changed : stored) ? 0 : 1;
}
