/*
 * Reads and writes single controller resources through the adapter, choosing the path by whether
 * it speaks Redfish. Reads that fail are logged or turned into an empty or negative answer, and
 * the result codes of the queue read and the PUT go back to the caller unchanged.
 */
#include "controllerreads.h"

#include "global.h"
#include "jexadapter.h"
#include "logger.h"
#include "serviceconstants.h"

namespace ControllerReads {

// With kProgramDirectory as the base, the Redfish choice resolves to
// /opt/tamsel/data/TamselSettings_Zyl10.json.
QString settingsInitialValueFile(const CJexAdapter &adapter)
{
    return adapter.isRedfish() ? QStringLiteral("../data/TamselSettings_Zyl10.json")
                               : QStringLiteral("../data/TamselSettings.json");
}

// Walks from the service root through the OEM and vendor objects to the manager list; a missing
// level ends in an empty list and so in false. A failed read gives false too. The match is a
// substring without regard to case, so "tavrik" finds "Tavrik Server".
bool isManagedBy(CJexAdapter &adapter, const QString &manager)
{
    HSharedPtr root;
    QString etag;
    if (adapter.getResource(URI_REDFISH_ROOT, root, etag) != 0 || !root)
        return false;
    bool ok = false;
    const HSharedPtr oem = root->getHIntent(KEY_OEM, ok);
    const HSharedPtr vendor = oem ? oem->getHIntent(KEY_OEM_VENDOR, ok) : HSharedPtr();
    for (const HSharedPtr &entry : vendor ? vendor->getHIntentList(KEY_MANAGER, ok) : HIntentList())
        if (entry && entry->getString(KEY_EXTERNAL_MANAGER, ok).contains(manager, Qt::CaseInsensitive))
            return true;
    return false;
}

int getUpdateTaskQueue(CJexAdapter &adapter, CHIntent &record, QString &etag)
{
    const int code = adapter.getNamespaceRecord(NS_UPDATE_TASK_QUEUE, record, etag, QString());
    if (code != 0)
        TLOG(LOG_INFO, "Failed to get data from ostrel task queue name space");
    return code;
}

// A failed GET, an empty answer and a blank DateTime all give the same empty text, so callers need
// only test for that.
QString getOstrelDateTime(CJexAdapter &adapter, QString &etag)
{
    HSharedPtr answer;
    bool ok = false;
    const QString dateTime = adapter.getResource(adapter.isRedfish() ? "/redfish/v1/Managers/1/DateTime/"
                                                                     : "/rest/v1/Managers/1/DateTime",
                                                 answer, etag) == 0 && answer
                                 ? answer->getString("DateTime", ok)
                                 : QString();
    if (dateTime.isEmpty())
        TLOG(LOG_INFO, "Unable to get Ostrel Time at this moment.");
    return dateTime;
}

// The body of the answer is dropped; only the result code and the etag reach the caller.
int putResource(CJexAdapter &adapter, const QString &uri, const CHIntent &record, QString &etag)
{
    QByteArray answer;
    return adapter.performOperation(OP_RAWPUT, uri, answer, etag, record);
}

} // namespace ControllerReads
