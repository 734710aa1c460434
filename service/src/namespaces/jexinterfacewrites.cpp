// Typed writes of single fields through the namespace cache.
#include "jexinterface.h"

#include "global.h"
#include "jexadapter.h"
#include "logger.h"
#include "namespaceconstants.h"

#include <QDateTime>

#include <optional>

namespace {

// Type codes of the adapter's single-key PATCH.
enum PropertyType { BoolType = 0, IntegerType = 1, NumberType = 2, StringType = 3, RecordType = 5, ListType = 6 };

} // namespace

// Common path of the setters in this class: read the page, compare, change the cached record,
// send, and undo on refusal. The setters below take m_lock before calling it, as the cached record
// is changed in place and must not be seen half done. A null unchanged skips the comparison, so
// such a value is sent even when it equals the cached one.
int CJexInterface::writeValue(const QString &tag, const QString &key, int typeCode, QString &etag,
                              const std::function<bool(const CHIntent &)> &unchanged,
                              const std::function<void(CHIntent &)> &store)
{
    // Without a readable page there is nothing to compare or change, so the read's code goes back
    // with the cache as it was and nothing sent.
    if (const int code = readNamespace(tag, etag))
        return code;
    // The controller's queue is not the agent's to write.
    CHIntentInheritor *record = tag == NS_UPDATE_TASK_QUEUE ? nullptr : slot(tag).record;
    // No record to write, or no difference, counts as success: the caller gets 0 although no
    // request went out.
    if (!record || (unchanged && unchanged(*record)))
        return 0;
    // Copied before the removal below, since held points into the record and is of no use once the
    // member is gone.
    const QVariant *held = record->findMember(key);
    const std::optional<QVariant> previous = held ? std::optional<QVariant>(*held) : std::nullopt;
    // The typed setters keep a member's type; a page's value may have another (an empty list
    // reads as texts), and the new value must replace it all the same.
    record->removeMember(key);
    store(*record);
    const int code = sendChange(tag, *record, key, typeCode, etag);
    // A refused value must not stay cached as if sent, or writing it again would send nothing.
    if (code != 0) {
        // Relies on store having added key again; findMember would otherwise have nothing to
        // return here.
        if (previous)
            *record->findMember(key) = *previous;
        else
            record->removeMember(key);
    }
    return code;
}

// Expects the new value to be in record already. The inventory and NS_PELORN_TASK_SETTINGS calls
// get no key or type code, only the record; a tag not named here goes to the task settings call.
int CJexInterface::sendChange(const QString &tag, const CHIntentInheritor &record, const QString &key, int typeCode,
                              QString &etag)
{
    if (tag == NS_TAMSEL)
        return m_jexAdapter->patchKestrinNamespaceProperty(record, key, typeCode, etag);
    if (tag == NS_SETTINGS)
        return m_jexAdapter->patchSettingsProperty(record, key, typeCode, etag);
    if (tag == NS_SYSTEM_INVENTORY)
        return m_jexAdapter->putSystemInventoryNamespace(record, etag);
    if (tag == NS_SERVER_SETTINGS)
        return m_jexAdapter->patchBaselineSettingsProperty(record, key, typeCode, etag);
    if (tag == NS_PELORN_TASK_SETTINGS)
        return m_jexAdapter->patchPelornTaskSettings(record, etag);
    return m_jexAdapter->patchTaskSettingsProperty(record, key, typeCode, etag);
}

// T is deduced from both value and getter, so the two must agree exactly, and a getter of another
// type does not compile.
template <typename T, typename Setter>
int CJexInterface::writeScalar(const QString &tag, const QString &key, int typeCode, const T &value, QString &etag,
                               T (CHIntent::*getter)(const QString &, bool &) const, Setter setter)
{
    // A missing or mistyped key reads as the getter's fallback, so writing that value sends nothing.
    return writeValue(
        tag, key, typeCode, etag,
        [&](const CHIntent &record) {
            bool ok = false;
            // ok is not looked at. Numbers are compared exactly, so a double that differs in its
            // last bit is sent.
            return (record.*getter)(key, ok) == value;
        },
        [&](CHIntent &record) { (record.*setter)(key, value); });
}

int CJexInterface::setString(const QString &tag, const QString &key, const QString &value, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    return writeScalar(tag, key, StringType, value, etag, &CHIntent::getString, &CHIntent::setString);
}

int CJexInterface::setInteger(const QString &tag, const QString &key, int value, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    return writeScalar(tag, key, IntegerType, value, etag, &CHIntent::getInt, &CHIntent::setInt);
}

int CJexInterface::setNumber(const QString &tag, const QString &key, double value, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    return writeScalar(tag, key, NumberType, value, etag, &CHIntent::getDouble, &CHIntent::setDouble);
}

int CJexInterface::setBool(const QString &tag, const QString &key, bool value, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    return writeScalar(tag, key, BoolType, value, etag, &CHIntent::getBool, &CHIntent::setBool);
}

// Passes no comparison, so each call sends the record, also when an equal one is cached;
// setHIntentList does the same.
int CJexInterface::setHIntent(const QString &tag, const QString &key, const HSharedPtr &value, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    return writeValue(tag, key, RecordType, etag, nullptr,
                      [&](CHIntent &record) { record.setHIntent(key, value, true); });
}

int CJexInterface::setHIntentList(const QString &tag, const QString &key, const HIntentList &value, QString &etag)
{
    const QMutexLocker guard(&m_lock);
    return writeValue(tag, key, ListType, etag, nullptr,
                      [&](CHIntent &record) { record.setHIntentList(key, value, true); });
}

// setString takes m_lock again on the same thread, so this needs m_lock to be recursive. The text
// has whole seconds: a second call within one second can find its value cached, send nothing and
// still return 0.
int CJexInterface::setLastOperationTime(QString &etag)
{
    const QMutexLocker guard(&m_lock);
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const int code = setString(NS_TAMSEL, "LastOperationTime", now, etag);
    if (code == 0)
        TLOG(LOG_INFO, QString("Last Operation Time is set to %1").arg(now));
    else
        TLOG(LOG_WARN, "Setting Last Operation Time is failed");
    return code;
}
