/*
 * Reads an item of the update queue and the repository entry it names through the adapter, and
 * turns both into records under the agent's keys. readTask fetches the item, has fillTaskRecord
 * translate it, then follows its Component member through readComponent and fillComponentRecord
 * and attaches the result as "component". The static code and text functions share three tables
 * whose order fixes the numbers, so inserting an entry anywhere but at the end renumbers the ones
 * after it.
 */
#include "ostrelupdatetask.h"

#include "global.h"
#include "hintentjson.h"
#include "jexadapter.h"
#include "logger.h"
#include "recordtext.h"
#include "serviceconstants.h"

#include <QStringList>

namespace {
// Five reads have four pauses between them, so an entry that stays unavailable holds the caller
// for 4 * 5000 ms = 20 seconds plus the reads themselves.
const int kComponentReads = 5;
const int kComponentPauseMs = 5000;

const QStringList kTaskStates = {"Pending", "InProgress", "Complete", "Expired", "Exception"};
const QStringList kActivations = {"Immediately", "AfterReboot", "AfterDeviceReset", "AfterHardPowerCycle"};
const QStringList kCriticalities = {"Optional", "Recommended", "Critical"};

// Codes count from 1 in table order; 0 is any other text.
int codeOf(const QStringList &table, const QString &text)
{
    // The whole text has to match, in any case: "complete" is found at i = 2 in kTaskStates and
    // gives 3.
    for (int i = 0; i < table.size(); ++i)
        if (table.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

// Reverse of codeOf: with kTaskStates, 3 gives at(2), "Complete", while 0 and 6 fall outside the
// table and give the caller's unknown text.
QString textOf(const QStringList &table, int code, const QString &unknown)
{
    return code >= 1 && code <= table.size() ? table.at(code - 1) : unknown;
}

HSharedPtr newRecord()
{
    return HSharedPtr(new CHIntent(QStringLiteral("CHIntent")));
}

// An empty text leaves the key unset, and the prefix is added only to a text that is there, so an
// item without an id does not end up with a bare "T".
void copyText(const CHIntent &source, const QString &member, CHIntent &target, const QString &key,
              const QString &prefix = QString())
{
    const QString value = textOf(source, member);
    if (!value.isEmpty())
        target.setString(key, prefix + value);
}

// An empty text leaves the key unset, but a text the table does not know is stored as 0.
void setCode(const CHIntent &source, const QString &member, CHIntent &target, const QString &key,
             int (*code)(const QString &))
{
    const QString value = textOf(source, member);
    if (!value.isEmpty())
        target.setInt(key, code(value));
}

// A single text counts as a one-element list.
QStringList textList(CHIntent &source, const QString &member)
{
    bool ok = false;
    // The conversion changes source itself, which is why it is not const. A member that still
    // cannot be read as a list gives an empty one, and setList then leaves the key out.
    source.convertMemberToList(member);
    const QStringList list = source.getStringList(member, ok);
    return ok ? list : QStringList();
}

void setList(const QString &key, const QStringList &list, CHIntent &target)
{
    if (!list.isEmpty())
        target.setStringList(key, list);
}

// The repository names the parties by its own words; the agent keeps its names for them.
QStringList agentPartyNames(QStringList parties)
{
    // The list was passed by value, so renaming in place leaves the caller's list alone; other
    // names pass through unchanged.
    for (QString &party : parties) {
        if (party.compare("Bmc", Qt::CaseInsensitive) == 0)
            party = QStringLiteral("Ostrel");
        else if (party.compare("RuntimeAgent", Qt::CaseInsensitive) == 0)
            party = QStringLiteral("Dramlo/Tamsel");
    }
    return parties;
}

} // namespace

// The adapter is borrowed: m_ownsAdapter starts false, so the adapter has to outlive this object.
COstrelUpdateTask::COstrelUpdateTask(CJexAdapter *adapter)
    : m_adapter(adapter), m_sleep(&CGlobal::sleepMilliseconds)
{
}

COstrelUpdateTask::~COstrelUpdateTask()
{
    if (m_ownsAdapter)
        delete m_adapter;
}

int COstrelUpdateTask::readTask(const QString &itemUri, HSharedPtr &task, int *itemRead)
{
    HSharedPtr item = newRecord();
    task = newRecord();
    QString etag;
    const int itemCode = m_adapter->getRequestedResource(itemUri, item, etag);
    if (itemRead)
        *itemRead = itemCode;
    // itemRead is already written here, so a caller can tell the two failures apart: a nonzero
    // result with *itemRead at 0 means the item was read and filled but its repository entry was
    // not.
    if (itemCode)
        return itemCode;
    TLOG(LOG_DEBUG, QString("Content of : %1").arg(CGlobal::escapeForLog(itemUri)));
    TLOG(LOG_DEBUG, getJSONFromHIntent(item));
    fillTaskRecord(*item, *task);

    // An item that names no component is a success; its record just has no "component" key.
    const QString componentUri = textOf(*item, "Component");
    if (componentUri.isEmpty())
        return 0;
    HSharedPtr component = newRecord();
    int code = 0;
    // Any nonzero code is retried, whatever its cause. A failed read returns before filling the
    // component record, so the same record can serve the next attempt.
    for (int read = 1; read <= kComponentReads; ++read) {
        code = readComponent(componentUri, component);
        if (code == 0) {
            task->setHIntent("component", HSharedPtr(component->clone()), false);
            break;
        }
        // No pause follows the last read, as nothing would come after it; its code becomes the
        // result.
        if (read == kComponentReads)
            break;
        m_sleep(kComponentPauseMs);
        // Logged after the pause, so the time includes it: after the second failed read it shows 2
        // * 5000 / 1000 = 10 seconds.
        TLOG(LOG_ERROR, QString("Component URI [%1] is unavailable, retry count %2, total waited time=%3\n")
                            .arg(CGlobal::escapeForLog(componentUri))
                            .arg(read)
                            .arg(read * kComponentPauseMs / 1000));
    }
    return code;
}

int COstrelUpdateTask::readComponent(const QString &componentUri, HSharedPtr component)
{
    HSharedPtr entry = newRecord();
    QString etag;
    if (int code = m_adapter->getRequestedResource(componentUri, entry, etag))
        return code;
    fillComponentRecord(*entry, *component);
    return 0;
}

int COstrelUpdateTask::patchTask(const QString &itemUri, const HSharedPtr &body)
{
    // Judged by the PATCH's own answer: the read of the item after it says nothing of a refusal.
    QByteArray answer;
    QString etag;
    // A null body is sent as an empty record.
    return m_adapter->performOperation(OP_RAWPATCH, itemUri, answer, etag, body ? *body : CHIntent(), true);
}

int COstrelUpdateTask::downloadComponent(const QString &component, const QString &destination)
{
    if (destination.isEmpty() || !CGlobal::isPlainFileName(component))
        return 1;
    return m_adapter->downloadComponent(component, destination);
}

void COstrelUpdateTask::fillTaskRecord(CHIntent &item, CHIntent &task)
{
    // The same member fills "id" with a leading T and "uri" unchanged; repository entries get a
    // leading C in fillComponentRecord instead.
    copyText(item, KEY_ODATA_ID, task, "id", "T");
    copyText(item, "Name", task, "name");
    copyText(item, "Filename", task, "Filename");
    bool ok = false;
    const int timeout = item.getInt("ExecutionTimeoutMinutes", ok);
    // Written in every case, unlike the text keys: a missing, unreadable, zero or negative timeout
    // becomes 0.
    task.setInt("executiontimeoutminutes", ok && timeout > 0 ? timeout : 0);
    // The State is a text: a number or a list the data model would read as one is no State.
    if (item.getMemberType("State") == QMetaType::QString)
        setCode(item, "State", task, "state", &COstrelUpdateTask::getTaskStateCode);
    setList("updatableby", textList(item, "UpdatableBy"), task);
    copyText(item, "Command", task, "command");
    copyText(item, KEY_ODATA_ID, task, "uri");
    copyText(item, "Created", task, "date");
    copyText(item, "Modified", task, "modified");
    copyText(item, "StartAfter", task, "scheduledatetime");
    copyText(item, "ResultLog", task, "resultlog");
    const HSharedPtr result = item.getHIntent("Result", ok);
    if (ok && result)
        task.setHIntent("result", HSharedPtr(result->clone()), false);
    copyText(item, "CurrentTime", task, "CurrentTime");
    copyText(item, "StartAfter", task, "StartAfter");
    copyText(item, "Expire", task, "Expire");
}

void COstrelUpdateTask::fillComponentRecord(CHIntent &entry, CHIntent &component)
{
    copyText(entry, KEY_ODATA_ID, component, "id", "C");
    copyText(entry, "Name", component, "name");
    copyText(entry, "Filename", component, "filename");
    copyText(entry, "Version", component, "version");
    bool ok = false;
    // "locked" is stored only when the member could be read, so an absent key stays distinct from
    // false.
    const bool locked = entry.getBool("Locked", ok);
    if (ok)
        component.setBool("locked", locked);
    copyText(entry, "ComponentType", component, "componenttype");
    copyText(entry, "ComponentUri", component, "componenturi");
    setCode(entry, "Activates", component, "activates", &COstrelUpdateTask::getActivationCode);
    setList("updatableby", agentPartyNames(textList(entry, "UpdatableBy")), component);
    setCode(entry, "Criticality", component, "citicality", &COstrelUpdateTask::getCriticalityCode);
    // Read as a 64-bit number because an int ends at 2147483647, just under 2 GiB.
    const qlonglong size = entry.getLongLong("SizeBytes", ok);
    if (ok)
        component.setLongLong("sizebytes", size);
    copyText(entry, "DeviceClass", component, "deviceguid");
    setList("targetguids", textList(entry, "Targets"), component);
    // This key is set even when the entry has no parameters, whereas copyText would leave it out.
    const QString parameters = textOf(entry, "ExecutionParameters");
    if (parameters.isEmpty())
        component.setCString("executionparameters", "");
    else
        component.setString("executionparameters", parameters);
    copyText(entry, "Configuration", component, "configuration");
}
int COstrelUpdateTask::getTaskStateCode(const QString &text)
{
    return codeOf(kTaskStates, text);
}

QString COstrelUpdateTask::getTaskStateText(int code)
{
    // The fallback here has a capital U, while the activation and criticality texts fall back to
    // "unknown"; code comparing these texts has to allow for that.
    return textOf(kTaskStates, code, QStringLiteral("Unknown"));
}

int COstrelUpdateTask::getActivationCode(const QString &text)
{
    return codeOf(kActivations, text);
}

QString COstrelUpdateTask::getActivationText(int code)
{
    return textOf(kActivations, code, QStringLiteral("unknown"));
}

int COstrelUpdateTask::getCriticalityCode(const QString &text)
{
    return codeOf(kCriticalities, text);
}

QString COstrelUpdateTask::getCriticalityText(int code)
{
    return textOf(kCriticalities, code, QStringLiteral("unknown"));
}
