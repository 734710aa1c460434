// The namespace pages of the agent and of the infrastructure manager.
#include "jexadapter.h"

#include "global.h"
#include "globalconstants.h"
#include "hintentjson.h"
#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "recordtext.h"
#include "restoperations.h"
#include "restresults.h"
#include "tasksettingsns.h"


namespace {

// This name makes pageUri build the address on the manager's base page. The two names below are
// segments under the agent's own page.
const char kServerSettings[] = "ulvaanserversettings";
const char kSettings[] = "settings";
const char kSystemInventory[] = "systeminventory";

// Keeps the style of the base address. With the ending "/b/", the base "/a/b/" and the segment
// "settings" give "/a/b/settings/", while the base "/a/b" gives "/a/b/settings" without a closing
// slash.
QString joined(const QString &base, const QString &segment, const QString &slashedBaseEnd)
{
    return base.endsWith(slashedBaseEnd, Qt::CaseInsensitive) ? base + segment + '/'
                                                                              : base + '/' + segment;
}

// Reads a page into a fresh record of its class and hands it on only when it validates.
template <typename Page>
int readValidated(CJexAdapter &adapter, const QString &nameSpace, CHIntent &record, QString &etag,
                  bool passNotFound, const char *failure)
{
    // The page is read into a local object, so the caller's record stays unchanged when the read
    // or the validation fails.
    Page page;
    const int code = adapter.getNamespaceRecord(nameSpace, page, etag, QString());
    if (code == 0 && page.validate()) {
        record.assignIfDifferent(page);
        return 0;
    }
    TLOG(LOG_INFO, failure);
    // No content is always passed on, not found only if the caller asked for it. Everything else
    // becomes 1, including a page that was read with code 0 but did not validate.
    return code == RestResult::kNoContent || (passNotFound && code == RestResult::kNotFound) ? code : 1;
}

// The last segment of a path, without its query.
QString lastSegment(const QString &path)
{
    // Skipping empty parts makes a closing slash harmless: "/x/Managers/1/?a=2" gives "1".
    return path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
}

// The name an answer gives itself, by its Id or its @odata.id, when that is not the one asked for;
// empty when every name it carries is the asked one's, or it carries none.
QString otherName(const CHIntent &answer, const QString &uri)
{
    const QString asked = lastSegment(uri);
    // The comparison ignores case, so an answer with the Id "Settings" fits a request for
    // "/a/settings/". Both names are checked; one that fits does not excuse the other.
    for (const QString &name : {textOf(answer, "Id"), lastSegment(textOf(answer, KEY_ODATA_ID))})
        if (!name.isEmpty() && name.compare(asked, Qt::CaseInsensitive) != 0)
            return name;
    return QString();
}

} // namespace

// Turns a page name into an address. For the manager's settings the sub page picks the segment;
// for the agent's pages subPage is not looked at, and an empty name means the agent's root page.
QString CJexAdapter::pageUri(const QString &nameSpace, const QString &subPage, bool read) const
{
    if (nameSpace == kServerSettings) {
        if (subPage.isEmpty())
            return m_serverSettingsNamespaceUri;
        // The manager's task settings have a name of their own among the callers, but their
        // address ends in the same segment as the agent's task settings.
        const QString segment =
            subPage.compare(NS_PELORN_TASK_SETTINGS, Qt::CaseInsensitive) == 0 ? NS_TASK_SETTINGS : subPage;
        return joined(m_serverSettingsNamespaceUri, segment, PATH_SERVER_SETTINGS_SLASH);
    }
    // Only reads go to the queue's own address. A write under this name would go below the agent's
    // page like other names.
    if (read && nameSpace == NS_UPDATE_TASK_QUEUE)
        return URI_UPDATE_TASK_QUEUE;
    if (nameSpace.isEmpty())
        return m_agentNamespaceUri;
    return joined(m_agentNamespaceUri, nameSpace, PATH_TAMSEL_NAMESPACE_SLASH);
}

// The way for all writes to namespace pages. The body of the answer is dropped; callers get the
// code and the etag.
int CJexAdapter::performNamespaceOperation(const CHIntent &record, const QString &nameSpace,
                                           const QString &operation, QString &etag, const QString &subPage)
{
    QByteArray responseBody;
    return performOperation(operation, pageUri(nameSpace, subPage, false), responseBody, etag, record);
}

// Reads and parses one resource. A result of 0 guarantees a non-null object, which callers rely on
// when they use it without a check.
int CJexAdapter::getResource(const QString &uri, HSharedPtr &object, QString &etag)
{
    QByteArray responseBody;
    if (int code = performOperation(OP_RAWGET, uri, responseBody, etag, CHIntent()))
        return code;
    // Text ahead of the first brace is skipped. An answer with no brace counts as a failure, even
    // though the request itself succeeded.
    const int start = responseBody.indexOf('{');
    if (start < 0)
        return 1;
    object = getHIntentFromJSON(QString::fromUtf8(responseBody.mid(start)));
    return object ? 0 : 1;
}

// Adds to getResource a check that the answer is the resource asked for. On kWrongResource the
// object is already filled with the other resource, so callers must go by the code and not by the
// pointer.
int CJexAdapter::getRequestedResource(const QString &uri, HSharedPtr &object, QString &etag)
{
    if (int code = getResource(uri, object, etag))
        return code;
    const QString other = otherName(*object, uri);
    if (other.isEmpty())
        return 0;
    TLOG(LOG_ERROR, QString("The read of %1 was answered with the resource %2; the answer is not used")
                        .arg(CGlobal::escapeForLog(uri), CGlobal::escapeForLog(other)));
    return RestResult::kWrongResource;
}

// The record is assigned only after a successful and rightly named read; on failure it keeps its
// former content. Nothing is validated here, which readValidated adds for the pages that need it.
int CJexAdapter::getNamespaceRecord(const QString &nameSpace, CHIntent &record, QString &etag,
                                    const QString &subPage)
{
    HSharedPtr object;
    const int code = getRequestedResource(pageUri(nameSpace, subPage, true), object, etag);
    if (code == 0)
        record.assignIfDifferent(*object);
    return code;
}

// An invalid record is refused with 1 before a request is sent. The empty name addresses the
// agent's root page.
int CJexAdapter::putKestrinNamespace(const CKestrinNS &record, QString &etag)
{
    if (!record.validate()) {
        TLOG(LOG_INFO, "Failed to put into ulvaantamsel name space");
        return 1;
    }
    return performNamespaceOperation(record, QString(), OP_RAWPUT, etag, QString());
}

int CJexAdapter::putSettingsNamespace(const CKestrinSettingsNS &record, QString &etag)
{
    if (!record.validate()) {
        TLOG(LOG_INFO, "Failed to put into tamsel settings name space");
        return 1;
    }
    return performNamespaceOperation(record, kSettings, OP_RAWPUT, etag, QString());
}

int CJexAdapter::putTaskSettingsNamespace(const CTaskSettingsNS &record, QString &etag)
{
    return performNamespaceOperation(record, NS_TASK_SETTINGS, OP_RAWPUT, etag, QString());
}

int CJexAdapter::putSystemInventoryNamespace(const CHIntent &record, QString &etag)
{
    return performNamespaceOperation(record, kSystemInventory, OP_RAWPUT, etag, QString());
}

int CJexAdapter::patchPelornTaskSettings(const CHIntent &record, QString &etag)
{
    return performNamespaceOperation(record, kServerSettings, OP_RAWPATCH, etag, NS_PELORN_TASK_SETTINGS);
}

// The staging directory gets its default only when no CTamselData is stored; otherwise the
// caller's value stands. The service version is set in both cases, and the record must still pass
// validation before it is sent.
int CJexAdapter::putKestrinNamespaceDefaults(CKestrinNS &record, QString &etag)
{
    bool stored = false;
    getHIntentFromMetadataFile("CTamselData", &stored);
    if (!stored)
        record.setString("StagingDirectory", DEFAULT_STAGING_DIRECTORY);
    record.setString("ServiceVersion", "4.2.0.");
    return putKestrinNamespace(record, etag);
}

int CJexAdapter::putSettingsNamespaceDefaults(const CKestrinSettingsNS &record, QString &etag)
{
    return putSettingsNamespace(record, etag);
}

int CJexAdapter::putSystemInventoryDefaults(const CHIntent &record, QString &etag)
{
    return putSystemInventoryNamespace(record, etag);
}

// The initial values come from a data file and fill the caller's record. If the file cannot be
// read, no request is sent.
int CJexAdapter::putTaskSettingsDefaults(CTaskSettingsNS &record, QString &etag)
{
    const QString path = dataFile(DEFAULT_TASK_SETTINGS_FILE);
    if (getHIntentFromJSONFile(path, record) != 0) {
        TLOG(LOG_INFO, QString("Failed to read initial values from %1").arg(path));
        return 1;
    }
    return putTaskSettingsNamespace(record, etag);
}

// The one validated read that lets "not found" through, so a caller can tell a missing root page
// from other failures. The settings and task settings reads report that case as 1.
int CJexAdapter::getKestrinNamespace(CHIntent &record, QString &etag)
{
    return readValidated<CKestrinNS>(*this, QString(), record, etag, true, "Failed to get data from tamsel name space");
}

int CJexAdapter::getSettingsNamespace(CHIntent &record, QString &etag)
{
    return readValidated<CKestrinSettingsNS>(*this, kSettings, record, etag, false,
                                             "Failed to get data from tamsel settings name space");
}

int CJexAdapter::getTaskSettingsNamespace(CHIntent &record, QString &etag)
{
    return readValidated<CTaskSettingsNS>(*this, NS_TASK_SETTINGS, record, etag, false,
                                          "Failed to get data from tamsel tasksettings name space");
}

int CJexAdapter::getSystemInventoryNamespace(CHIntent &record, QString &etag)
{
    TLOG(LOG_INFO, "Reading from SystemInventory Jex");
    return getNamespaceRecord(kSystemInventory, record, etag, QString());
}

int CJexAdapter::getPelornBaselineSettings(CHIntent &record, QString &etag)
{
    return getNamespaceRecord(kServerSettings, record, etag, NS_BASELINE_SETTINGS);
}

int CJexAdapter::getPelornTaskSettings(CHIntent &record, QString &etag)
{
    return getNamespaceRecord(kServerSettings, record, etag, NS_PELORN_TASK_SETTINGS);
}

// Sends a record that holds nothing but the one named member, so the PATCH does not carry the
// source's other values. If the member cannot be copied with the given type, the result is 1 and
// no request is sent.
int CJexAdapter::patchProperty(const CHIntent &source, const QString &name, int type, QString &etag,
                               const QString &nameSpace, const QString &subPage)
{
    CHIntent member;
    if (!copyProperty(source, member, name, type))
        return 1;
    return performNamespaceOperation(member, nameSpace, OP_RAWPATCH, etag, subPage);
}

int CJexAdapter::patchKestrinNamespaceProperty(const CHIntent &source, const QString &name, int type, QString &etag)
{
    return patchProperty(source, name, type, etag, QString(), QString());
}

int CJexAdapter::patchSettingsProperty(const CHIntent &source, const QString &name, int type, QString &etag)
{
    return patchProperty(source, name, type, etag, kSettings, QString());
}

int CJexAdapter::patchTaskSettingsProperty(const CHIntent &source, const QString &name, int type, QString &etag)
{
    return patchProperty(source, name, type, etag, NS_TASK_SETTINGS, QString());
}

// Unlike the three patches above, this one changes a page of the manager, not of the agent.
int CJexAdapter::patchBaselineSettingsProperty(const CHIntent &source, const QString &name, int type, QString &etag)
{
    return patchProperty(source, name, type, etag, kServerSettings, NS_BASELINE_SETTINGS);
}

// Needs the location kept for the session; without one there is nothing to delete and the result
// is 1.
int CJexAdapter::deleteSession(QString &etag)
{
    if (m_sessionLocation.isEmpty())
        return 1;
    QByteArray responseBody;
    return executeWithRetry(OP_RAWDELETE, m_sessionLocation, responseBody, QString(), etag);
}
