// The namespace cache, its reads and the whole-record copies.
#include "jexinterface.h"

#include "global.h"
#include "jexadapter.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "restresults.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Whole-record copy through the base, which every record class shares.
void assign(CHIntent &target, const CHIntent &source)
{
    target = source;
}

} // namespace

// Does nothing while no logger is set.
void CJexInterface::flushAuditLog()
{
    if (CGlobal::g_logger)
        CGlobal::g_logger->flushAuditLog();
}

// The adapter must not be null: its directory and defaults file are read here, once, and kept.
CJexInterface::CJexInterface(CJexAdapter *adapter, bool tarnelMode, bool miniIsoMode)
    : m_tarnelMode(tarnelMode), m_miniIsoMode(miniIsoMode), m_programDirectory(adapter->applicationDirectory()),
      m_settingsInitialValueFile(adapter->settingsDefaultsFile()), m_jexAdapter(adapter),
      m_sleep(CGlobal::sleepMilliseconds)
{
}

CJexInterface::~CJexInterface() = default;

// Maps a tag to its cached record and the flag that lets readNamespace skip the request. The flags
// differ in meaning: the baseline's is set by a mere attempt, even a failed one, and the Pelorn
// task settings' only when Pelorn is found to be the manager. An unknown tag gives two null
// pointers.
CJexInterface::Slot CJexInterface::slot(const QString &tag)
{
    if (tag == NS_TAMSEL)
        return {&m_kestrinNS, &m_kestrinRead};
    if (tag == NS_SETTINGS)
        return {&m_kestrinSettingsNS, &m_settingsRead};
    if (tag == NS_SYSTEM_INVENTORY)
        return {&m_kestrinSystemInventoryNS, &m_systemInventoryRead};
    if (tag == NS_TASK_SETTINGS)
        return {&m_taskSettingsNS, &m_taskSettingsRead};
    if (tag == NS_SERVER_SETTINGS)
        return {&m_pelornBaselineSettingsNS, &m_pelornBaselineTried};
    if (tag == NS_PELORN_TASK_SETTINGS)
        return {&m_pelornTaskSettingsNS, &m_managedByPelorn};
    // Without a flag the queue is asked for again on every call.
    if (tag == NS_UPDATE_TASK_QUEUE)
        return {&m_taskQueueNS, nullptr};
    return {nullptr, nullptr};
}

// The pointer leads into the cache itself, so hold m_lock for as long as it is used. The
// const_cast only lets slot be shared; nothing is changed through it.
const CHIntentInheritor *CJexInterface::cachedRecord(const QString &tag) const
{
    return const_cast<CJexInterface *>(this)->slot(tag).record;
}

// The entry point for the cached reads. The getters already hold m_lock when they call it, so the
// mutex has to be a recursive one.
int CJexInterface::readNamespace(const QString &tag, QString &etag, bool force)
{
    const QMutexLocker guard(&m_lock);
    const bool *flag = slot(tag).flag;
    // An answer from the cache leaves etag as the caller passed it.
    if (flag && *flag && !force)
        return 0;
    if (tag == NS_TAMSEL || tag == NS_SETTINGS || tag == NS_SYSTEM_INVENTORY)
        return readAgentPage(tag, etag);
    if (tag == NS_TASK_SETTINGS)
        return readTaskSettings(etag);
    if (tag == NS_SERVER_SETTINGS)
        return readPelornBaselineSettings(etag);
    // The tests stop at the first that settles the matter, so Pelorn is not asked about in mini
    // ISO mode or under Tavrik. The result is 0 either way and the cached record is not filled
    // here.
    if (tag == NS_PELORN_TASK_SETTINGS) {
        // Only whether the manager is there is asked; its task settings come with the refresh.
        m_managedByPelorn = !m_miniIsoMode && !isManagedByTavrik() && isManagedByPelorn();
        return 0;
    }
    if (tag == NS_UPDATE_TASK_QUEUE)
        return m_jexAdapter->isRedfish() ? m_jexAdapter->getUpdateTaskQueue(m_taskQueueNS, etag) : 0;
    // An unknown tag is no error at this point; callers notice it by the null record from
    // cachedRecord.
    return 0;
}

// The last branch of each choice stands for the system inventory, so call this only with the three
// tags readNamespace lets through. The read flag is set only after a successful GET, or an empty
// page followed by a successful write of the defaults; on failure it keeps its value.
int CJexInterface::readAgentPage(const QString &tag, QString &etag)
{
    int code = 0;
    if (tag == NS_TAMSEL)
        code = m_jexAdapter->getKestrinNamespace(m_kestrinNS, etag);
    else if (tag == NS_SETTINGS)
        code = m_jexAdapter->getSettingsNamespace(m_kestrinSettingsNS, etag);
    else
        code = m_jexAdapter->getSystemInventoryNamespace(m_kestrinSystemInventoryNS, etag);
    if (code == RestResult::kNoContent) {
        // The page was read (empty): a failed write of its defaults is no failed read.
        if (tag == NS_TAMSEL)
            code = m_jexAdapter->putKestrinNamespaceDefaults(m_kestrinNS, etag);
        else if (tag == NS_SETTINGS)
            code = m_jexAdapter->putSettingsNamespaceDefaults(m_kestrinSettingsNS, etag);
        else
            code = m_jexAdapter->putSystemInventoryDefaults(m_kestrinSystemInventoryNS, etag);
        if (code != 0)
            return readFailed(code, false);
    } else if (code != 0) {
        // Must come before readFailed, whose diagnostics send requests of their own and would
        // change the last request code judged here. A page answered as missing counts as read and
        // does not set the flag.
        if (tag == NS_TAMSEL && failedReadOutcome(code) != PageReads::Read)
            m_rootPageUnread = true;
        return readFailed(code);
    }
    *slot(tag).flag = true;
    return 0;
}

// The sync runs first because it may write the manager's task settings to the page that is then
// read. Its result is ignored, so the page is read even when there was nothing to copy.
int CJexInterface::readTaskSettings(QString &etag)
{
    syncTaskSettingsFromPelorn();
    const int code = m_jexAdapter->getTaskSettingsNamespace(m_taskSettingsNS, etag);
    if (code != 0)
        return readFailed(code);
    m_taskSettingsRead = true;
    return 0;
}

int CJexInterface::readPelornBaselineSettings(QString &etag)
{
    if (m_miniIsoMode)
        TLOG_AUDIT(LOG_INFO, " In miniiso, Pelorn sync stopped", kAuditServiceLog);
    const bool tavrik = isManagedByTavrik();
    if (tavrik)
        TLOG_AUDIT(LOG_INFO, " External Manager is Tavrik , Pelorn sync stopped", kAuditServiceLog);
    if (m_miniIsoMode || tavrik) {
        // Clearing both flags makes the next call check the manager again, so the sync can start
        // once Tavrik is gone. The 0 says only that nothing failed.
        m_pelornBaselineTried = false;
        m_pelornBaselineRead = false;
        return 0;
    }
    const int code = m_jexAdapter->getPelornBaselineSettings(m_pelornBaselineSettingsNS, etag);
    // Set whatever the result, so a failed read is not repeated at each access. If the first call
    // returns 500, the next one without force returns 0 while m_pelornBaselineRead stays false.
    m_pelornBaselineTried = true;
    m_pelornBaselineRead = code == 0;
    return code;
}

// Hands the code back unchanged so that callers can return it directly. Pass read as false when a
// write failed, which keeps it out of the page read state.
int CJexInterface::readFailed(int code, bool read)
{
    // Noted first: the diagnostics' own requests would answer in the read's place.
    if (read)
        noteFailedRead(code);
    // A missing page is answered upstream by registering again; the connection itself is fine then.
    if (code != RestResult::kNotFound)
        m_jexAdapter->printConnectionDiagnostics();
    return code;
}

void CJexInterface::noteFailedRead(int code)
{
    // Keeps the highest outcome seen, so a later, lower one does not hide it. This depends on the
    // order of the PageReads enumerators.
    m_pageReads = std::max(m_pageReads, failedReadOutcome(code));
}

// Judges by the adapter's last request as well as by the code, so call it before anything else is
// sent. The order of the cases matters: a refusal is tested first, or a 401 would be taken for no
// answer. An answered request that ended in 500 passes all three tests and comes out as Failed.
PageReads CJexInterface::failedReadOutcome(int code) const
{
    // A 401 is the controller's answer, though not one the transport counts as answered; a page
    // answered as missing is registered again.
    const int last = m_jexAdapter->lastRequestCode();
    const bool refused = last == RestResult::kUnauthorized || last == RestResult::kForbidden;
    const PageReads outcome = refused                                                 ? PageReads::Refused
                              : !m_jexAdapter->lastRequestAnswered()                  ? PageReads::Unanswered
                              : code == RestResult::kNotFound || last == RestResult::kNotFound ? PageReads::Read
                                                                                        : PageReads::Failed;
    return outcome;
}

// Turns false once readAgentPage has noted a failed read of the root page; a missing page does not
// count.
bool CJexInterface::rootPageRead() const
{
    const QMutexLocker guard(&m_lock);
    return !m_rootPageUnread;
}

PageReads CJexInterface::queueReads() const
{
    const QMutexLocker guard(&m_lock);
    return m_queueReads;
}

PageReads CJexInterface::pageReads() const
{
    const QMutexLocker guard(&m_lock);
    return m_pageReads;
}

// Drops only the flags: the record stays in the cache until the next read replaces it. Tags other
// than these four are ignored.
void CJexInterface::resetReadFlag(const QString &tag)
{
    const QMutexLocker guard(&m_lock);
    if (tag == NS_TAMSEL || tag == NS_SETTINGS || tag == NS_SYSTEM_INVENTORY) {
        *slot(tag).flag = false;
    } else if (tag == NS_SERVER_SETTINGS) {
        m_pelornBaselineTried = false;
        m_pelornBaselineRead = false;
    }
}

// Sends no request and copies whatever the cache holds, so the data is only as fresh as the last
// read or write. An unknown tag gives an empty record.
CHIntent CJexInterface::getNamespaceRecord(const QString &tag) const
{
    const QMutexLocker guard(&m_lock);
    const CHIntentInheritor *record = cachedRecord(tag);
    return record ? CHIntent(*record) : CHIntent();
}

// False can also mean that the read failed or that the tag is unknown.
bool CJexInterface::hasMember(const QString &tag, const QString &key, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    if (readNamespace(tag, etag) != 0)
        return false;
    const CHIntentInheritor *record = cachedRecord(tag);
    return record && record->hasMember(key);
}

// Reports by throwing std::runtime_error, which passes through the scalar getters to their
// callers. Types must match exactly; nothing is converted.
void CJexInterface::checkFieldType(const CHIntent &record, const QString &key, int valueType)
{
    if (key.isEmpty())
        throw std::runtime_error(QString("Field %1 is missing while reading from Ostrel").arg(key).toStdString());
    if (record.getMemberType(key) != valueType)
        throw std::runtime_error(QString("Type mismatch when reading field %1 from Ostrel").arg(key).toStdString());
}

// A failed read gives a default value, 0, false or an empty text, whereas a member of the wrong
// type throws. Callers must hold m_lock, as the record is used in place.
template <typename T>
T CJexInterface::readScalar(const QString &tag, const QString &key, QString &etag, int valueType,
                            T (CHIntent::*getter)(const QString &, bool &) const)
{
    if (readNamespace(tag, etag) != 0)
        return T();
    // A scalar is copied out, so the cache itself is read.
    const CHIntent empty;
    const CHIntentInheritor *cached = cachedRecord(tag);
    // An unknown tag is read as an empty record, so it goes through the same type check as a
    // missing member.
    const CHIntent &record = cached ? static_cast<const CHIntent &>(*cached) : empty;
    checkFieldType(record, key, valueType);
    bool ok = false;
    const T value = (record.*getter)(key, ok);
    if (!ok)
        throw std::runtime_error(QString("Unable to read %1 from %2 name space").arg(key, tag).toStdString());
    return value;
}

// Integers are held as LongLong, hence that type is asked for although the result is an int.
int CJexInterface::getInteger(const QString &tag, const QString &key, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    return readScalar<int>(tag, key, etag, QMetaType::LongLong, &CHIntent::getInt);
}

QString CJexInterface::getString(const QString &tag, const QString &key, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    return readScalar<QString>(tag, key, etag, QMetaType::QString, &CHIntent::getString);
}

// An integer member is not widened: a stored 5 has the type LongLong and throws here instead of
// giving 5.0.
double CJexInterface::getNumber(const QString &tag, const QString &key, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    return readScalar<double>(tag, key, etag, QMetaType::Double, &CHIntent::getDouble);
}

bool CJexInterface::getBool(const QString &tag, const QString &key, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    return readScalar<bool>(tag, key, etag, QMetaType::Bool, &CHIntent::getBool);
}

// Unlike the scalar getters this does not check the type: a failed read or an unknown tag gives a
// null pointer.
HSharedPtr CJexInterface::getHIntent(const QString &tag, const QString &key, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    const CHIntentInheritor *record = readNamespace(tag, etag) == 0 ? cachedRecord(tag) : nullptr;
    bool ok = false;
    const HSharedPtr child = record ? record->getHIntent(key, ok) : HSharedPtr();
    // Callers never hold parts of the cache.
    return child ? HSharedPtr(child->clone()) : HSharedPtr();
}

// Null entries are left out, so the result can be shorter than the cached list: three entries with
// one null give two.
HIntentList CJexInterface::getHIntentList(const QString &tag, const QString &key, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    const CHIntentInheritor *record = readNamespace(tag, etag) == 0 ? cachedRecord(tag) : nullptr;
    bool ok = false;
    HIntentList copies;
    for (const HSharedPtr &child : record ? record->getHIntentList(key, ok) : HIntentList())
        if (child)
            copies.append(HSharedPtr(child->clone()));
    return copies;
}

QStringList CJexInterface::getStringList(const QString &tag, const QString &key, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    const CHIntentInheritor *record = readNamespace(tag, etag) == 0 ? cachedRecord(tag) : nullptr;
    bool ok = false;
    return record ? record->getStringList(key, ok) : QStringList();
}

// The cache is copied out even when the read failed, so the caller may get older values together
// with a nonzero code.
int CJexInterface::getKestrinNS(CKestrinNS &record, QString &etag, bool force)
{
    const QMutexLocker guard(&m_lock);
    const int code = readNamespace(NS_TAMSEL, etag, force);
    assign(record, m_kestrinNS);
    return code;
}

int CJexInterface::getKestrinSettingsNS(CKestrinSettingsNS &record, QString &etag, bool force)
{
    const QMutexLocker guard(&m_lock);
    const int code = readNamespace(NS_SETTINGS, etag, force);
    assign(record, m_kestrinSettingsNS);
    return code;
}

// In contrast to getKestrinNS, the caller's record is left alone when the read fails.
int CJexInterface::getKestrinSystemInventoryNS(CKestrinSystemInventoryNS &record, QString &etag, bool force)
{
    const QMutexLocker guard(&m_lock);
    const int code = readNamespace(NS_SYSTEM_INVENTORY, etag, force);
    if (code != 0)
        return code;
    if (!m_systemInventoryRead)
        return 1;
    assign(record, m_kestrinSystemInventoryNS);
    TLOG(LOG_INFO, "Reading from the System Inventory Jex");
    flushAuditLog();
    return 0;
}

// A 0 does not prove that baseline data was read: it is also returned when the sync is stopped or
// an earlier attempt failed.
int CJexInterface::getPelornBaselineSettingsNS(COperatingSystemSettingsNS &record, QString &etag, bool force)
{
    const QMutexLocker guard(&m_lock);
    const int code = readNamespace(NS_SERVER_SETTINGS, etag, force);
    assign(record, m_pelornBaselineSettingsNS);
    return code;
}

int CJexInterface::getTaskSettingsNS(CTaskSettingsNS &record, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    const int code = readNamespace(NS_TASK_SETTINGS, etag);
    assign(record, m_taskSettingsNS);
    return code;
}

// The code is 0 on every path of this tag, so it does not tell whether Pelorn manages the server.
int CJexInterface::getPelornTaskSettingsNS(CPelornTaskSettingsNS &record, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    const int code = readNamespace(NS_PELORN_TASK_SETTINGS, etag);
    assign(record, m_pelornTaskSettingsNS);
    return code;
}

// The cache takes the new record before the PUT, so it holds the new values even if the PUT fails.
// The read flag is not touched: if it is still false, the next read fetches the page over them.
int CJexInterface::setKestrinNS(const CKestrinNS &record, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    assign(m_kestrinNS, record);
    return m_jexAdapter->putKestrinNamespace(m_kestrinNS, etag);
}

int CJexInterface::setKestrinSettingsNS(const CKestrinSettingsNS &record, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    assign(m_kestrinSettingsNS, record);
    return m_jexAdapter->putSettingsNamespace(m_kestrinSettingsNS, etag);
}

int CJexInterface::setKestrinSystemInventoryNS(const CKestrinSystemInventoryNS &record, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    assign(m_kestrinSystemInventoryNS, record);
    return m_jexAdapter->putSystemInventoryNamespace(m_kestrinSystemInventoryNS, etag);
}

int CJexInterface::setTaskSettingsNS(const CTaskSettingsNS &record, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    assign(m_taskSettingsNS, record);
    return m_jexAdapter->putTaskSettingsNamespace(m_taskSettingsNS, etag);
}

// Goes through the adapter's patch call, where the setters above use put.
int CJexInterface::setPelornTaskSettingsNS(const CPelornTaskSettingsNS &record, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    assign(m_pelornTaskSettingsNS, record);
    return m_jexAdapter->patchPelornTaskSettings(m_pelornTaskSettingsNS, etag);
}

// The mode is taken from the cache even after a failed read. A missing member gives an empty text
// without changing the returned code.
int CJexInterface::getOperationMode(QString &operationMode)
{
    const QMutexLocker guard(&m_lock);
    QString etag;
    const int code = readNamespace(NS_SETTINGS, etag);
    bool ok = false;
    operationMode = m_kestrinSettingsNS.getString("OperationMode", ok);
    if (!ok) {
        TLOG(LOG_INFO, "operationMode is empty");
        operationMode.clear();
    }
    return code;
}

// The key depends on the protocol, and the code reports only the read, not whether the member was
// found.
int CJexInterface::getProviderType(QString &providerType, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    const int code = readNamespace(NS_TAMSEL, etag);
    bool ok = false;
    providerType = m_kestrinNS.getString(m_jexAdapter->isRedfish() ? KEY_ODATA_TYPE : KEY_TYPE, ok);
    return code;
}

// Copies the manager's task settings to the agent's page. When they are invalid or absent it
// returns the code of the read, so 0 does not mean that something was written.
int CJexInterface::syncTaskSettingsFromPelorn()
{
    const QMutexLocker guard(&m_lock);
    CPelornTaskSettingsNS manager;
    QString etag;
    const int code = getPelornTaskSettingsNS(manager, etag);
    if (!manager.validate()) {
        TLOG(LOG_WARN, "Invalid data found in ulvaanserversetting/tasksettings");
        return code;
    }
    bool ok = false;
    const HIntentList taskSettings = manager.getHIntentList("TaskSettings", ok);
    if (!ok) {
        TLOG(LOG_WARN, "Unable to read TaskSettings from ulvaanserversetting/tasksettings");
        return code;
    }
    // A fresh record is filled, and setTaskSettingsNS replaces the whole cached one with it, so
    // other members held there are lost.
    CTaskSettingsNS agent;
    agent.setHIntentList("TaskSettings", taskSettings, true);
    return setTaskSettingsNS(agent, etag);
}

int CJexInterface::getOstrelFirmwareVersion(int &generation, float &version, bool freshChannel)
{
    const QMutexLocker guard(&m_lock);
    return m_jexAdapter->getOstrelFirmwareVersion(generation, version, freshChannel);
}

// Takes the lock although nothing is cached here, so that two threads do not use the adapter at
// once through this object.
bool CJexInterface::isManagedByTavrik()
{
    const QMutexLocker guard(&m_lock);
    return m_jexAdapter->isManagedByTavrik();
}

bool CJexInterface::isManagedByPelorn()
{
    const QMutexLocker guard(&m_lock);
    return m_jexAdapter->isManagedByPelorn();
}
