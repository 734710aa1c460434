/*
 * Prints the settings and status report, then an inventory of the queued updates. execute needs
 * its steps in this order: the queue read fills m_components and m_fileNames, the repository read
 * adds version, criticality and reboot need to the components already there, and
 * printInventoryReport shows the result. The counters and lists are members that are added to and
 * not reset, so one object serves one execute call.
 */
#include "wendrilstatuscommandexecutor.h"

#include "global.h"
#include "jexadapter.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "report.h"
#include "reportconstants.h"
#include "reportsource.h"

namespace {

const char kRepositoryUnread[] = "The Ostrel component repository could not be read";

// Every value shown here is the controller's text.
void printField(const QString &label, const QString &value)
{
    CGlobal::printToConsole(CReport::fieldLine(label, CGlobal::escapeForLog(value)), true);
}

} // namespace

// source and adapter are kept as plain pointers and not deleted here, so they must be non-null and
// outlive execute. The base class gets no metadata.
CWendrilStatusCommandExecutor::CWendrilStatusCommandExecutor(bool autoMode, bool silent, CReportSource *source,
                                                             CJexAdapter *adapter, bool tarnel, bool serverSettings)
    : CCommandExecutor(autoMode, silent, nullptr), m_source(source), m_adapter(adapter), m_tarnel(tarnel),
      m_serverSettings(serverSettings)
{
}

// Returns 0 only when the notice is empty and both collections were read; a notice alone gives 1
// although the whole report is printed. An unread queue stops before the inventory, while an
// unread repository still has the queue's part printed.
int CWendrilStatusCommandExecutor::execute()
{
    const QString notice = CReport::storedValuesNotice(m_source->pageReads());
    if (!notice.isEmpty())
        showInfo(notice);
    CReport(m_source, QString(), false).writeReport(m_tarnel);
    // A collection that could not be read is said so; no count stands for it.
    if (!getExpandedUpdateTask()) {
        showInfo(kQueueUnread);
        return 1;
    }
    const bool repositoryRead = getExpandedComponentInfo();
    if (!repositoryRead)
        showInfo(kRepositoryUnread);
    printInventoryReport(repositoryRead);
    return notice.isEmpty() && repositoryRead ? 0 : 1;
}

bool CWendrilStatusCommandExecutor::readCollection(const QString &uri, const char *what, HIntentList &members)
{
    HSharedPtr collection;
    QString etag;
    if (m_adapter->getResource(uri, collection, etag) != 0 || !collection)
        return false;
    bool ok = false;
    // The count only decides whether the members are fetched. Zero, negative or missing leaves the
    // caller's list as it was and counts as a successful read.
    const int count = collection->getInt("Members@odata.count", ok);
    if (!ok || count <= 0)
        return true;
    TLOG(LOG_INFO, QString("Number of entries in the %1 is %2").arg(what).arg(count));
    members = collection->getHIntentList(KEY_MEMBERS, ok);
    return ok;
}

bool CWendrilStatusCommandExecutor::getExpandedUpdateTask()
{
    TLOG(LOG_INFO, "In CWendrilStatusCommandExecutor::getExpandedUpdateTask()");
    HIntentList members;
    if (!readCollection(URI_UPDATE_TASK_QUEUE_EXPANDED, "task queue", members))
        return false;
    for (const HSharedPtr &member : members) {
        if (!member || CReport::memberText(member, "Command").compare("ApplyUpdate", Qt::CaseInsensitive) != 0)
            continue;
        ++m_queuedCount;
        const QString fileName = CReport::memberText(member, "Filename");
        m_fileNames.append(fileName);
        TLOG(LOG_INFO, QString("Component name is %1").arg(CGlobal::escapeForLog(fileName)));
        HSharedPtr component(new CHIntent);
        component->setString("State", CReport::memberText(member, "State"));
        bool ok = false;
        // Has to come before getStringList, which reads the member as a list.
        member->convertMemberToList("UpdatableBy");
        const QStringList updatableBy = member->getStringList("UpdatableBy", ok);
        component->setString("UpdatableBy", updatableBy.join(","));
        // One component can be counted more than once: UpdatableBy with Bmc and Uefi adds 1 to
        // both totals, so the three need not add up to m_queuedCount. The names must match in
        // case.
        m_agentUpdatableCount += updatableBy.contains("RuntimeAgent") ? 1 : 0;
        m_uefiUpdatableCount += updatableBy.contains("Uefi") ? 1 : 0;
        m_controllerUpdatableCount += updatableBy.contains("Bmc") ? 1 : 0;
        component->setString("Name", CReport::memberText(member, "Name"));
        // Tasks that name the same file share one record, the later task's, while m_fileNames
        // keeps an entry for each.
        m_components[fileName] = component;
    }
    return true;
}

bool CWendrilStatusCommandExecutor::getExpandedComponentInfo()
{
    TLOG(LOG_INFO, "In CWendrilStatusCommandExecutor::getExpandedComponentInfo()");
    HIntentList members;
    if (!readCollection(URI_COMPONENT_REPOSITORY_EXPANDED, "component repository", members))
        return false;
    for (const HSharedPtr &member : members) {
        const QString fileName = CReport::memberText(member, "Filename");
        TLOG(LOG_INFO, QString("Component name is %1").arg(CGlobal::escapeForLog(fileName)));
        const auto found = m_components.find(fileName);
        if (found == m_components.end())
            continue;
        const HSharedPtr &component = found->second;
        component->setString("Version", CReport::memberText(member, "Version"));
        component->setString("Criticality", CReport::memberText(member, "Criticality"));
        // Any text other than Immediately, in whatever case, gives yes, and one such component is
        // enough to set m_rebootRequired for the whole queue.
        const bool immediate =
            CReport::memberText(member, "Activates").compare("Immediately", Qt::CaseInsensitive) == 0;
        component->setString("Activates", immediate ? "no" : "yes");
        if (!immediate)
            m_rebootRequired = 1;
    }
    // A queued component the repository does not hold shows empty repository values.
    for (const auto &entry : m_components) {
        // The loop above sets Activates on every component it matches, so its absence shows that
        // no repository entry was found.
        if (!entry.second->hasMember("Activates"))
            TLOG(LOG_ERROR, QString("The component mentioned in the update queue is not present in the component "
                                    "repository: %1")
                                .arg(CGlobal::escapeForLog(entry.first)));
    }
    return true;
}

void CWendrilStatusCommandExecutor::printInventoryReport(bool repositoryRead)
{
    CGlobal::printToConsole(QString("\n%1").arg("--------------------"), true);
    CGlobal::printToConsole("[ INVENTORY REPORT ]", true);
    CGlobal::printToConsole(QString("%1\n").arg("--------------------"), true);
    printField("ComponentCountInOstrelTaskQueue", QString::number(m_queuedCount));
    printField("TamselUpdateableComponents", QString::number(m_agentUpdatableCount));
    printField("UEFIUpdateableComponents", QString::number(m_uefiUpdatableCount));
    printField("OstrelUpdateableComponents", QString::number(m_controllerUpdatableCount));
    // Without the repository m_rebootRequired is still 0 and would be printed as a no that nothing
    // supports.
    if (repositoryRead)
        printField("RebootRequiredAfterDeploy", m_rebootRequired ? "yes" : "no");
    int number = 0;
    // Goes by m_fileNames to keep the queue's order, as the map is sorted by name. at() finds each
    // name because getExpandedUpdateTask fills both together.
    for (const QString &fileName : m_fileNames) {
        const HSharedPtr &component = m_components.at(fileName);
        CGlobal::printToConsole(QString("\nComponent %1)\n").arg(++number), true);
        printField("ComponentFileName", fileName);
        printField("ComponentName", CReport::memberText(component, "Name"));
        printField("RebootRequired", CReport::memberText(component, "Activates"));
        printField("VersionInOstrelTaskQueue", CReport::memberText(component, "Version"));
        printField("State", CReport::memberText(component, "State"));
        printField("Criticality", CReport::memberText(component, "Criticality"));
        printField("UpdatableBy", CReport::memberText(component, "UpdatableBy"));
    }
}
