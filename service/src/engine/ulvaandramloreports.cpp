// The engine's combined report and the component inventory made from it.
#include "ulvaandramloadapter.h"

#include "componentinventory.h"
#include "engineconstants.h"
#include "faileddependencycomponents.h"
#include "global.h"
#include "hintentxml.h"
#include "kestrinsysteminventoryns.h"
#include "logger.h"
#include "recordtext.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

// Searched for as part of the component name, ignoring case, to recognise this program's own
// component among those to be installed.
const QString kOwnComponentWord = QStringLiteral("Tamsel");
const QString kNotInstalled = QStringLiteral("NotInstalled");
const QString kReadyToDeploy = QStringLiteral("ReadyToDeploy");
const QString kNoReboot = QStringLiteral("No");
// Elements of a report component, named once rather than made anew for each lookup.
const QString kComponentElement = QStringLiteral("component");
// The file name also links the two report sections: applyInventoryTypes uses it as the key from an
// inventory item to a component.
const QString kFileNameElement = QStringLiteral("filename");
const QString kNameElement = QStringLiteral("name");
const QString kTypeElement = QStringLiteral("typeofcomponent");
const QString kVersionElement = QStringLiteral("version");
const QString kInstalledElement = QStringLiteral("installedversion");
const QString kRebootElement = QStringLiteral("reboot_required");
// Member names of the inventory records, shared by all of them.
const QString kFileNameMember = QStringLiteral("ComponentFileName");
const QString kNameMember = QStringLiteral("ComponentName");
const QString kTypeMember = QStringLiteral("ComponentType");
const QString kVersionMember = QStringLiteral("VersionInBaseline");
const QString kInstalledMember = QStringLiteral("InstalledVersion");
const QString kRebootMember = QStringLiteral("RebootRequired");

// Goes one level down per name: {"updatetobeappliedreport", "system"} gives the system record
// inside the report section. Callers test the result for null, which stands for a missing path.
HSharedPtr descend(const HSharedPtr &record, const QStringList &names)
{
    HSharedPtr at = record;
    for (const QString &name : names)
        at = childOf(at, name);
    return at;
}

// The elements of that name below the record, one or several; records only.
HIntentList elements(const HSharedPtr &record, const QString &name)
{
    if (!record || !record->hasMember(name))
        return HIntentList();
    // This changes the record itself, so that a lone element and a repeated one are both read as a
    // list afterwards.
    record->convertMemberToList(name);
    bool ok = false;
    // Shares the record's list unless it holds null entries.
    HIntentList list = record->getHIntentList(name, ok);
    // Callers such as applyInventoryTypes use the entries without a null test and rely on this
    // removal.
    list.removeAll(HSharedPtr());
    return list;
}

// Other values, the empty one included, count as no reboot.
bool isRebootIndication(const QString &value)
{
    return value.compare("Yes", Qt::CaseInsensitive) == 0 || value.compare("Required", Qt::CaseInsensitive) == 0;
}

} // namespace

// Returns 0 if the report was read and 1 if not; stage and verify turn the 1 into a general
// failure. The list is cleared first, so after a failure here the caller does not see components
// of an earlier run.
int CUlvaanDramloAdapter::readCombinedReport(HIntentList &needsInstall, bool &ownComponentFound,
                                             QString &ownComponentFileName, bool &needsInstallEmpty,
                                             bool verifyMode)
{
    needsInstall.clear();
    const QString pattern = m_newerBuild ? ENGINE_COMBINED_REPORT_PATTERN : ENGINE_COMBINED_REPORT_PATTERN_BRANDED;
    // Takes the directory as a parameter because the same search may be repeated in the localhost
    // directory with the same pattern.
    const auto listReports = [&pattern](const QDir &dir) {
        return dir.entryList({pattern}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    };
    QDir dir(m_engineDirectory);
    QStringList names = listReports(dir);
    if (m_oneHourDeploy && !names.isEmpty() && !QFileInfo::exists(dir.absoluteFilePath(names.first()))) {
        TLOG(LOG_INFO, "The combined report xml file was not found in default path checking in "
                       "/tmp/ULVAANDRAMLO/localhost path as well");
        dir.setPath(ENGINE_LOCALHOST_DIRECTORY);
        names = listReports(dir);
    }
    // With two reports there is no telling which belongs to the present run, so none is read. This
    // is why verify removes the old reports before it starts the engine.
    if (names.size() > 1) {
        TLOG(LOG_ERROR, "There are multiple reports found, Staging will fail.");
        return 1;
    }
    if (names.isEmpty()) {
        TLOG(LOG_INFO, QString("The combined report xml file does not exists in %1\n").arg(m_engineDirectory));
        return 1;
    }
    const QString reportPath = dir.absolutePath() + '/' + names.first();
    if (!QFileInfo::exists(reportPath)) {
        TLOG(LOG_INFO, "The combined report xml file does not exist");
        return 1;
    }
    TLOG(LOG_INFO, QString("Reading the report xml file %1").arg(CGlobal::escapeForLog(reportPath)));
    return readCombinedReportRecord(getHIntentFromXMLFile(reportPath), reportPath, needsInstall, ownComponentFound,
                                    ownComponentFileName, needsInstallEmpty, verifyMode);
}

// Works on the parsed report alone. Only a null report gives 1; a report without the expected
// sections is logged and still counts as read.
int CUlvaanDramloAdapter::readCombinedReportRecord(const HSharedPtr &report, const QString &path,
                                                   HIntentList &needsInstall, bool &ownComponentFound,
                                                   QString &ownComponentFileName, bool &needsInstallEmpty,
                                                   bool verifyMode)
{
    if (!report) {
        TLOG(LOG_INFO, QString("Error in reading the mapping file %1").arg(CGlobal::escapeForLog(path)));
        return 1;
    }
    readNeedsInstall(report, needsInstall, ownComponentFound, ownComponentFileName, needsInstallEmpty, verifyMode);
    const HSharedPtr system = descend(report, {"updatetobeappliedreport", "system"});
    if (!system) {
        TLOG(LOG_INFO, QString("The content inside %1 tag is empty").arg("system"));
    } else {
        // Both flags are written only when the system record exists; otherwise they keep the
        // values they had before the call.
        m_hasFailedDependencies = flagOf(system, "has_failed_dependencies");
        m_hasOmittedComponents = flagOf(system, "has_omitted_components");
    }
    // Reads the failed components after the flag was set above, because the flag decides whether
    // that section is looked at.
    if (m_hasFailedDependencies)
        readFailedDependencies(report, path);
    return 0;
}

// Fills two lists: the member, from which getInventoryResults later builds the inventory, and the
// caller's needsInstall. Verify mode stops before the types are corrected and the own component is
// looked for, as it needs neither.
void CUlvaanDramloAdapter::readNeedsInstall(const HSharedPtr &report, HIntentList &needsInstall,
                                            bool &ownComponentFound, QString &ownComponentFileName,
                                            bool &needsInstallEmpty, bool verifyMode)
{
    const HSharedPtr section = descend(report, {"updatetobeappliedreport", "system", "needs_install"});
    if (!section || section->getMemberNames().isEmpty()) {
        // verify turns this flag into its success value 0: nothing is left to install. The member
        // list is not touched on this path.
        needsInstallEmpty = true;
        TLOG(LOG_INFO, "needs to install components is empty in the combined report");
        return;
    }
    needsInstallEmpty = false;
    m_needsInstallComponents = elements(section, kComponentElement);
    // Done before the list is copied to the caller, so that both lists lack whatever is skipped
    // here.
    skipOwnComponentDowngrade(m_needsInstallComponents);
    if (m_needsInstallComponents.isEmpty()) {
        TLOG(LOG_INFO, "There are no needs install components in the combined report");
        return;
    }
    // The lists share the component records, not copies of them, so the types set by
    // applyInventoryTypes below also show in needsInstall.
    needsInstall = m_needsInstallComponents;
    if (verifyMode) {
        collectRemainingComponents(needsInstallEmpty);
        return;
    }
    applyInventoryTypes(report, m_needsInstallComponents);
    // The first component whose name matches wins. If the caller passes ownComponentFound as true
    // already, the search is skipped and the file name stays as given.
    for (const HSharedPtr &component : m_needsInstallComponents) {
        if (ownComponentFound)
            break;
        if (textOf(component, kNameElement).contains(kOwnComponentWord, Qt::CaseInsensitive)) {
            ownComponentFound = true;
            ownComponentFileName = textOf(component, kFileNameElement);
        }
    }
}

// Builds a map from file name to type out of the inventory section and writes the types into the
// given components. If a file name occurs twice in the inventory, the later type counts; a
// component without a match keeps its own.
void CUlvaanDramloAdapter::applyInventoryTypes(const HSharedPtr &report, const HIntentList &components)
{
    const HSharedPtr inventory = childOf(report, "inventoryreport");
    // A missing inventory needs no return: elements() gives an empty list for a null record, the
    // map stays empty and no component is changed.
    if (!inventory)
        TLOG(LOG_INFO, "There are no components in inventory report");
    QHash<QString, QString> typeByFile;
    typeByFile.reserve(components.size());
    for (const HSharedPtr &item : elements(inventory, kComponentElement)) {
        // Both elements must be present, since an item without a type would otherwise replace a
        // component's type with an empty one.
        if (item->hasMember(kFileNameElement) && item->hasMember(kTypeElement))
            typeByFile.insert(textOf(item, kFileNameElement), textOf(item, kTypeElement));
    }
    for (const HSharedPtr &component : components) {
        const auto found = typeByFile.constFind(textOf(component, kFileNameElement));
        if (found != typeByFile.constEnd())
            component->setString(kTypeElement, found.value());
    }
}

// Appends to the member lists without clearing them, so reading a second report with the same
// object adds to the first.
void CUlvaanDramloAdapter::readFailedDependencies(const HSharedPtr &report, const QString &path)
{
    const HSharedPtr system = descend(report, {"faileddependencyreport", "system"});
    if (!system) {
        TLOG(LOG_INFO,
             QString("Failed to read failed dependency components from report xml file %1").arg(CGlobal::escapeForLog(path)));
        return;
    }
    const HIntentList components = elements(system, kComponentElement);
    TLOG(LOG_INFO, QString("Reading %1 number of failed dependency components").arg(components.size()));
    for (const HSharedPtr &component : components) {
        HSharedPtr record(new CFailedDependencyComponents());
        record->setString("ComponentFileName", textOf(component, kFileNameElement));
        record->setString("ComponentName", textOf(component, kNameElement));
        record->setString("VersionInBaseline", textOf(component, kVersionElement));
        const QString reason = textOf(childOf(component, "failed_dependencies_list"), "failed_dependency");
        record->setString("ReasonForFailedDependency", reason);
        // A component failing on its signature is put into both lists, and both hold the same
        // record: a later change to it shows in each.
        if (reason.compare(ENGINE_SIGNATURE_FAILURE_REASON, Qt::CaseInsensitive) == 0)
            m_signatureFailedComponents << record;
        m_failedDependencyComponents << record;
    }
}

// Always true: a component without a reboot indication needs no reboot, and the inventory is
// still written.
bool CUlvaanDramloAdapter::buildComponentInventory(const HIntentList &needsInstall, HIntentList &records,
                                                   int &softwareAndDriverCount, int &firmwareCount,
                                                   bool &rebootRequired)
{
    // The two counts start anew, but records are appended and rebootRequired is only ever raised,
    // so a caller has to pass it in as false to get an answer for this list alone.
    softwareAndDriverCount = 0;
    firmwareCount = 0;
    records.reserve(records.size() + needsInstall.size());
    for (const HSharedPtr &component : needsInstall) {
        // One allocation for the record and its reference count.
        const HSharedPtr record = QSharedPointer<CComponentInventory>::create();
        const QString type = textOf(component, kTypeElement);
        const QString installed = textOf(component, kInstalledElement);
        // A component that says nothing of a reboot needs none.
        const QString reboot = textOf(component, kRebootElement);
        record->setString(kFileNameMember, textOf(component, kFileNameElement));
        record->setString(kNameMember, textOf(component, kNameElement));
        record->setString(kTypeMember, type);
        record->setString(kVersionMember, textOf(component, kVersionElement));
        // An element that is missing or empty is taken to mean that the component is not on the
        // machine yet: "" becomes "NotInstalled", "1.2" stays "1.2".
        record->setString(kInstalledMember, installed.isEmpty() ? kNotInstalled : installed);
        // The default applies to a missing element; one that is present is stored as read, even if
        // empty.
        record->setString(kRebootMember, component->hasMember(kRebootElement) ? reboot : kNoReboot);
        // Types other than these three raise neither count. One Software, one Driver, one Firmware
        // and one of another type give 2 and 1, while ComponentCount is 4.
        if (type.compare("Software", Qt::CaseInsensitive) == 0 || type.compare("Driver", Qt::CaseInsensitive) == 0)
            ++softwareAndDriverCount;
        else if (type.compare("Firmware", Qt::CaseInsensitive) == 0)
            ++firmwareCount;
        if (!rebootRequired && isRebootIndication(reboot))
            rebootRequired = true;
        records << record;
    }
    return true;
}

// Turns what readNeedsInstall and readFailedDependencies left in the members into the inventory,
// so a report has to be read first. A non-zero result does not mean an empty inventory: it is
// filled before the signature failures are reported.
int CUlvaanDramloAdapter::getInventoryResults(CKestrinSystemInventoryNS &inventory)
{
    TLOG(LOG_INFO, QString("In CUlvaanDramloAdapter::getInventoryResults():%1\n").arg(m_time.toString("H:m:s")));
    // With nothing to install just the count is set; status, flags and the other counts keep what
    // the inventory had.
    if (m_needsInstallComponents.isEmpty()) {
        inventory.setInt("ComponentCount", 0);
        return 0;
    }
    HIntentList records;
    int softwareAndDriverCount = 0;
    int firmwareCount = 0;
    bool rebootRequired = false;
    buildComponentInventory(m_needsInstallComponents, records, softwareAndDriverCount, firmwareCount, rebootRequired);
    inventory.setBool("HasFailedDependencies", m_hasFailedDependencies);
    inventory.setBool("HasOmittedComponents", m_hasOmittedComponents);
    inventory.setString("NodeStatus", kReadyToDeploy);
    inventory.setBool("RebootRequiredAfterDeploy", rebootRequired);
    // The size is taken before the list is handed over to the inventory below.
    inventory.setInt("ComponentCount", records.size());
    inventory.setInt("SoftwareAndDriverComponentCount", softwareAndDriverCount);
    inventory.setInt("FirmwareComponentCount", firmwareCount);
    // The records were just made with their database identities reset: stored as they are, not
    // copied, so that a large inventory is never held twice.
    inventory.adoptHIntentList("ComponentInventory", records);
    if (m_hasFailedDependencies)
        inventory.setHIntentList("FailedDependencyComponents", m_failedDependencyComponents, true);
    if (m_signatureFailedComponents.isEmpty())
        return 0;
    // Components rejected for their signature decide the return value, even when other components
    // are ready to deploy.
    inventory.setHIntentList("FailedDependencyVerificationFailedComponents", m_signatureFailedComponents, true);
    return MessageCode::kCompSecurityVerficationFailed;
}
