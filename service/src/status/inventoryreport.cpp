/*
 * Loads the inventory values of the last staging or deployment from the report source into
 * m_inventoryTable and prints them through writeLine and writeField. loadInventory has to run
 * first, because writeInventoryReport takes its rows from that table and asks the source only for
 * the heading and the deploy kind. Component records then go straight to one section, or through
 * splitComponentsByType into a software and a firmware section. Keys the source lacks are left out
 * of the table, so a row appears only for a member that was found.
 */
#include "global.h"
#include "logger.h"
#include "report.h"
#include "reportconstants.h"
#include "reportsource.h"

namespace {

// These are the members splitComponentsByType carries into its copies. ComponentType is not among
// them, so a copy can no longer be sorted by type. A field added to writeComponentSection has to
// be added here too, or the grouped sections will not show it.
const char *kComponentFields[] = {"ComponentFileName", "ComponentName", "DeploymentResult", "InstalledVersion",
                                  "PreviousInstalledVersion", "RebootRequired", "VersionInBaseline"};

} // namespace

// Returns true when at least one probed key exists in the inventory class, whatever its value.
// writeReport skips the whole inventory, heading included, on false.
bool CReport::loadInventory(bool withDeployFields)
{
    // A fresh table drops the values of an earlier load, so hasMember later answers for this load
    // alone.
    m_inventoryTable.reset(new CHIntent);
    bool anyKey = false;
    // The copy helpers below go through this check, so a missing key is logged and leaves no
    // member behind, instead of being stored as a default such as "No" or 0.
    const auto exists = [&](const char *key) {
        if (!m_metadataInterface->hasKey(kInventoryClass, key)) {
            TLOG(LOG_INFO, QString("Field %1 does not exist in %2 namespace").arg(key, kInventoryClass));
            return false;
        }
        anyKey = true;
        return true;
    };
    const auto copyYesNo = [&](const char *key) {
        if (exists(key))
            m_inventoryTable->setString(key, m_metadataInterface->getBool(kInventoryClass, key) ? "Yes" : "No");
    };
    const auto copyInteger = [&](const char *key) {
        if (exists(key))
            m_inventoryTable->setInt(key, m_metadataInterface->getInt(kInventoryClass, key));
    };
    const auto copyList = [&](const char *key) {
        if (exists(key))
            m_inventoryTable->setHIntentList(key, m_metadataInterface->getHIntentList(kInventoryClass, key), false);
    };

    if (withDeployFields) {
        copyYesNo("IsInstallerSuccess");
        if (exists("NodeStatus"))
            m_inventoryTable->setString("NodeStatus", m_metadataInterface->getString(kInventoryClass, "NodeStatus"));
    }
    // Stays false when the key is missing, and then the list of failed components is not probed
    // further down.
    bool hasFailedDependencies = false;
    if (exists("HasFailedDependencies")) {
        hasFailedDependencies = m_metadataInterface->getBool(kInventoryClass, "HasFailedDependencies");
        m_inventoryTable->setString("HasFailedDependencies", hasFailedDependencies ? "Yes" : "No");
    }
    copyYesNo("HasOmittedComponents");
    copyYesNo("RebootRequiredAfterDeploy");
    copyInteger("ComponentCount");
    bool ok = false;
    // The counts and the component list are probed only for a stored count above zero. With
    // ComponentCount 0 or missing, none of the three keys is read or logged as missing.
    if (m_inventoryTable->hasMember("ComponentCount") && m_inventoryTable->getInt("ComponentCount", ok) > 0) {
        copyInteger("SoftwareAndDriverComponentCount");
        copyInteger("FirmwareComponentCount");
        copyList("ComponentInventory");
    }
    if (hasFailedDependencies)
        copyList("FailedDependencyComponents");
    return anyKey;
}

// Expects the table filled by loadInventory with the same withDeployFields. If that load left the
// deploy members out, the rows for them are skipped here as well.
void CReport::writeInventoryReport(bool withDeployFields)
{
    // The rule is as long as the heading it frames: 20 characters for the short one, 71 for the
    // one with the staging remark. Its size also selects the heading below, so changing either
    // text means changing the number here and the comparison with 20. The choice follows the
    // source's IsInstallerSuccess key, not withDeployFields.
    const QString rule(m_metadataInterface->hasKey(kInventoryClass, "IsInstallerSuccess") ? 20 : 71, '-');
    writeLine(QString("\n%1").arg(rule));
    writeLine(rule.size() == 20 ? "[ INVENTORY REPORT ]"
                                : "[ INVENTORY REPORT ] <The report is based on the staging results alone>");
    writeLine(QString("%1\n").arg(rule));

    const auto writeHeld = [&](const char *key) {
        if (m_inventoryTable->hasMember(key))
            writeField(key, memberText(m_inventoryTable, key));
    };
    bool ok = false;
    // A missing count is taken as 0, which ends the report after the summary rows.
    const int count = m_inventoryTable->hasMember("ComponentCount") ? m_inventoryTable->getInt("ComponentCount", ok) : 0;
    writeHeld("ComponentCount");
    writeHeld("HasFailedDependencies");
    writeHeld("HasOmittedComponents");
    if (withDeployFields) {
        writeHeld("IsInstallerSuccess");
        writeHeld("NodeStatus");
    }
    writeHeld("RebootRequiredAfterDeploy");
    if (count <= 0)
        return;

    // Both counts stay 0 for a direct deploy, which prints one common section and does not use
    // them.
    int softwareCount = 0;
    int firmwareCount = 0;
    const bool directDeploy = m_metadataInterface->getBool(kSettingsClass, "DirectDeploy");
    if (!directDeploy) {
        writeHeld("SoftwareAndDriverComponentCount");
        writeHeld("FirmwareComponentCount");
        if (m_inventoryTable->hasMember("SoftwareAndDriverComponentCount"))
            softwareCount = m_inventoryTable->getInt("SoftwareAndDriverComponentCount", ok);
        if (m_inventoryTable->hasMember("FirmwareComponentCount"))
            firmwareCount = m_inventoryTable->getInt("FirmwareComponentCount", ok);
    }
    if (m_inventoryTable->hasMember("ComponentInventory")) {
        const HIntentList components = m_inventoryTable->getHIntentList("ComponentInventory", ok);
        // A direct deploy passes the loaded records on unsplit, so components of any type are
        // listed together and numbered in one run.
        if (directDeploy) {
            writeComponentSection("Components", components, withDeployFields);
        } else {
            HIntentList software;
            HIntentList firmware;
            splitComponentsByType(components, software, firmware);
            // The stored count, not the length of the split list, decides whether a section
            // appears.
            if (softwareCount > 0)
                writeComponentSection("SOFTWARE AND DRIVER COMPONENTS", software, withDeployFields);
            if (firmwareCount > 0)
                writeComponentSection("FIRMWARE COMPONENTS", firmware, withDeployFields);
        }
    }
    if (m_inventoryTable->hasMember("FailedDependencyComponents"))
        writeFailedDependencies(m_inventoryTable->getHIntentList("FailedDependencyComponents", ok));
}

// Appends to the two lists without clearing them, so the caller passes empty ones. The order of
// the components is kept within each list, and the source records are not changed.
void CReport::splitComponentsByType(const HIntentList &components, HIntentList &softwareList,
                                    HIntentList &firmwareList)
{
    for (const HSharedPtr &component : components) {
        const QString type = memberText(component, "ComponentType");
        HIntentList *target = nullptr;
        // Software and drivers share one list and case is ignored, so "Driver" and "SOFTWARE" both
        // land in softwareList.
        if (type.compare("software", Qt::CaseInsensitive) == 0 || type.compare("driver", Qt::CaseInsensitive) == 0)
            target = &softwareList;
        else if (type.compare("firmware", Qt::CaseInsensitive) == 0)
            target = &firmwareList;
        if (!target) {
            TLOG(LOG_INFO, QString("Component %1 is not Software or Driver or Firmware")
                               .arg(memberText(component, "ComponentFileName")));
            // A component of another type, or with no type at all, is logged and appears in
            // neither section.
            continue;
        }
        // The copy holds every listed field as text, and a missing member becomes an empty string.
        // hasMember is therefore true for all of them on a copy, unlike on the records a direct
        // deploy prints.
        HSharedPtr copy(new CHIntent);
        for (const char *field : kComponentFields)
            copy->setString(field, memberText(component, field));
        target->append(copy);
    }
}

// Numbering starts again at 1 in each section. The records must not be null, since hasMember is
// called on them directly.
void CReport::writeComponentSection(const QString &title, const HIntentList &components, bool withDeployFields)
{
    writeLine(QString("\n%1").arg(title));
    int number = 0;
    for (const HSharedPtr &component : components) {
        writeLine(QString("\nComponent %1)\n").arg(++number));
        const auto writeHeld = [&](const char *field) {
            if (component->hasMember(field))
                writeField(field, memberText(component, field));
        };
        writeHeld("ComponentFileName");
        writeHeld("ComponentName");
        if (withDeployFields)
            writeHeld("DeploymentResult");
        writeHeld("InstalledVersion");
        if (withDeployFields)
            writeHeld("PreviousInstalledVersion");
        // Tested by text rather than by presence, because a copy made by splitComponentsByType has
        // this member even when it is empty. The other rows are printed with an empty value in
        // that case.
        if (!memberText(component, "VersionInBaseline").isEmpty())
            writeHeld("VersionInBaseline");
        writeHeld("RebootRequired");
    }
}

void CReport::writeFailedDependencies(const HIntentList &records)
{
    if (records.isEmpty())
        return;
    writeLine("\nFAILED DEPENDENCY COMPONENTS\n");
    int number = 0;
    for (const HSharedPtr &record : records) {
        writeLine(QString("Component %1)\n").arg(++number));
        for (const char *field : {"ComponentFileName", "ComponentName", "VersionInBaseline"}) {
            if (record->hasMember(field))
                writeField(field, memberText(record, field));
        }
        // A record without a reason ends after its identifying rows; the numbering still counts
        // it.
        if (!record->hasMember("ReasonForFailedDependency"))
            continue;
        writeField("ReasonForFailedDependency", "Following components or libraries are not installed on the system");
        // The reason is a comma-separated list, printed one part per row under a label of 30
        // blanks, which fieldLine fills up to 40 with dots. Parts are not trimmed: "a, b" gives
        // the values "a" and " b".
        for (const QString &part : memberText(record, "ReasonForFailedDependency").split(','))
            writeField(QString(30, ' '), part);
    }
}
