/*
 * Runs the CONFIGURE command: tasks whose type the parameters select are taken in ascending Order,
 * and each pending one is handed to runConfigureScript(). execute() has to call isCommandAllowed()
 * first, because that call also fills the selection flags the later steps read. Tasks are
 * addressed by their index in m_taskList, where state changes are made before the whole list is
 * written back to the store chosen by m_serverSettings.
 */
#include "configurecommandexecutor.h"

#include "command.h"
#include "global.h"
#include "jexadapter.h"
#include "jexinterface.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "recordtext.h"
#include "wordcompare.h"

namespace {
const QString kTaskListKey = QStringLiteral("TaskSettings");
// 4500000 ms is 75 minutes; setScriptTimeoutMs() replaces it.
const int kDefaultScriptTimeoutMs = 4500000;
} // namespace

CConfigureCommandExecutor::CConfigureCommandExecutor(bool autoMode, bool silent, const HIntentList &parameters,
                                                     CTamselMetadataInterface *metadata, CJexInterface *jexInterface,
                                                     CJexAdapter *adapter, bool offline, bool serverSettings,
                                                     UsbMountFinder findUsbMountPoint)
    : CCommandExecutor(autoMode, silent, metadata), m_jexInterface(jexInterface), m_jexAdapter(adapter),
      m_offline(offline), m_serverSettings(serverSettings), m_parameters(parameters),
      m_findUsbMountPoint(std::move(findUsbMountPoint)), m_sleep(&CGlobal::sleepMilliseconds),
      m_scriptTimeoutMs(kDefaultScriptTimeoutMs)
{
}

bool CConfigureCommandExecutor::isCommandAllowed()
{
    if (!m_offline) {
        showInfo("Configure Command, Mode is recognised as Online. Will not continue");
        return false;
    }
    // The flags only accumulate: one value holding both words selects both types. BIOS and
    // LOCALSTORAGE are looked for in the values, STAGE in the parameter names.
    for (const HSharedPtr &parameter : m_parameters) {
        const QString value = parameterValue(parameter);
        m_localStorage = m_localStorage || value.contains("LOCALSTORAGE", Qt::CaseInsensitive);
        m_bios = m_bios || value.contains(kTypeBios, Qt::CaseInsensitive);
        m_stage = m_stage || parameterName(parameter).contains("STAGE", Qt::CaseInsensitive);
    }
    if (!m_bios && !m_localStorage && !m_stage) {
        TLOG(LOG_INFO, "None of the flags are set. Configure operation will not do anything.");
        return false;
    }
    return true;
}

void CConfigureCommandExecutor::readTaskList()
{
    QString etag;
    if (!m_serverSettings) {
        m_taskList = m_jexInterface->getHIntentList(NS_TASK_SETTINGS, kTaskListKey, etag);
        return;
    }
    // The namespace interface holds the manager's task settings only after a refresh of all its
    // pages: this command reads them itself.
    CHIntent page;
    bool ok = false;
    // A failed read yields an empty list, which execute() turns into result 1 because no task is
    // collected.
    m_taskList = m_jexAdapter->getPelornTaskSettings(page, etag) == 0 ? page.getHIntentList(kTaskListKey, ok)
                                                                       : HIntentList();

}

int CConfigureCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // Stage takes precedence: given together with BIOS or LOCALSTORAGE, it stages the signature
    // files and no task runs.
    if (m_stage)
        return stageSignatureFiles();
    readTaskList();

    // QMap iterates by ascending key, so a STORAGE task with Order 1 at index 1 runs before a BIOS
    // task with Order 2 at index 0. The list index is kept because processTask() works by it.
    QMap<int, QPair<QString, int>> tasksToProcess;
    for (int i = 0; i < m_taskList.size(); ++i) {
        const HSharedPtr settings = childOf(childOf(m_taskList[i], "Properties"), "BaselineSettings");
        bool typeRead = false;
        bool orderRead = false;
        const QString type = settings ? settings->getString(KEY_TYPE, typeRead) : QString();
        const int order = settings ? settings->getInt("Order", orderRead) : 0;
        if (!typeRead || !orderRead)
            continue;
        if (tasksToProcess.contains(order))
            TLOG(LOG_WARN, QString("Task %1 replaces task %2 of the same Order %3")
                               .arg(i).arg(tasksToProcess.value(order).second).arg(order));
        tasksToProcess.insert(order, qMakePair(type, i));
        TLOG(LOG_INFO, QString("Inserted into tasksToProcess %1, %2").arg(CGlobal::escapeForLog(type)).arg(i));
    }

    // Stays 1 when no task had both a type and an Order. A task of a type that was not selected
    // counts as 0, and the first failure ends the loop, leaving later tasks untouched.
    int result = 1;
    for (const QPair<QString, int> &entry : tasksToProcess) {
        result = 0;
        if ((equalsIgnoringCase(entry.first, kTypeBios) && m_bios) ||
            (equalsIgnoringCase(entry.first, kTypeStorage) && m_localStorage))
            result = processTask(entry.second);
        if (result != 0)
            break;
    }
    return result;
}

HSharedPtr CConfigureCommandExecutor::taskProperties(int index) const
{
    return index >= 0 && index < m_taskList.size() ? childOf(m_taskList[index], "Properties") : HSharedPtr();
}

int CConfigureCommandExecutor::processTask(int index)
{
    if (index < 0 || index >= m_taskList.size())
        return 1;
    const HSharedPtr properties = taskProperties(index);
    if (!properties) {
        TLOG(LOG_INFO, "Unable to read Properties from TaskSettings");
        return 1;
    }
    const HSharedPtr results = childOf(properties, "TaskResults");
    const HSharedPtr settings = childOf(properties, "BaselineSettings");
    if (!results || !settings) {
        TLOG(LOG_INFO, "Unable to read TaskResults and BaselineSettings from TaskSettings");
        return 1;
    }
    const QString type = CGlobal::escapeForLog(textOf(settings, KEY_TYPE));
    // A task in another state counts as success, so that execute() goes on to the next Order.
    if (!equalsIgnoringCase(textOf(results, "TaskState"), "Pending")) {
        showInfo(QString("No configuration requested for %1; skipping configuration for %1").arg(type));
        return 0;
    }
    TLOG(LOG_INFO, QString("Updating Task State to Running for %1").arg(type));
    // Running is stored before the script starts, and the empty identifier clears the MessageID of
    // an earlier run.
    updateTaskResult(index, QString(), kStateRunning);
    return runConfigureScript(properties, index);
}

void CConfigureCommandExecutor::updateTaskResult(int index, const QString &messageId, int stateCode)
{
    // The record is edited as part of m_taskList, and that list is what gets written below; a
    // detached copy here would lose the new state.
    const HSharedPtr results = childOf(taskProperties(index), "TaskResults");
    if (results) {
        results->setString("MessageID", messageId);
        results->setString("TaskState", stateCode == kStateRunning     ? "Running"
                                        : stateCode == kStateActivated ? "Activated"
                                                                       : "Failed");
    }
    // A failed write changes nothing here: the next CONFIGURE reads the namespace again.
    QString etag;
    if (m_serverSettings) {
        m_jexInterface->setHIntentList(NS_PELORN_TASK_SETTINGS, kTaskListKey, m_taskList, etag);
        return;
    }
    m_jexInterface->setHIntentList(NS_TASK_SETTINGS, kTaskListKey, m_taskList, etag);
    m_jexInterface->syncTaskSettingsToPelorn(index);
}

// The fixed 1 lets a caller end with return failTask(...). The Failed state is written before
// anything is shown.
int CConfigureCommandExecutor::failTask(int index, const QString &messageId, bool show)
{
    updateTaskResult(index, messageId, kStateFailed);
    if (show)
        showInfo(messageId);
    return 1;
}
