// Provider registration, its recovery, and the other controller resources the agent reads.
#include "jexadapter.h"

#include "global.h"
#include "hintentjson.h"
#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "kestrinsysteminventoryns.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "ostreltaskqueuens.h"
#include "restoperations.h"
#include "restresults.h"
#include "tasksettingsns.h"

#include <QDateTime>
#include <QFile>

#include <unistd.h>

namespace {

// Used for the wording of the guidance only. The verdict on the version comes from
// checkOstrelVersion.
const char kMinimumFirmware[] = "2.30";
const char kControllerSilent[] = "Ostrel does not answer on the host channel";

// Only a text member counts: the data model would read a number or a one-element list as text.
QString text(const CHIntent &object, const QString &name)
{
    bool ok = false;
    return object.getMemberType(name) == QMetaType::QString ? object.getString(name, ok) : QString();
}

} // namespace

// keepFailedRegistration writes this file and recoverRegistration reads and removes it, so both
// must get the path from here.
QString CJexAdapter::recoveryFile() const
{
    return dataFile(REGISTER_SEQUENCE_FILE);
}

// Posts the provider, creates its pages and then publishes registries and schemas. An agent
// already registered skips this unless force is set. The result is the code of the failed POST or
// page, or 0; the recovery at the end does not change it.
int CJexAdapter::registerProvider(CKestrinNS &root, const CKestrinSettingsNS &settings,
                                  const CKestrinSystemInventoryNS &inventory, bool force)
{
    int result = 0;
    if (!m_providerRegistered || force) {
        TLOG(LOG_INFO, "Tamsel is not registered in Ostrel. Registering as a provider");
        QString etag;
        result = postProviderRecord(etag);
        if (result != 0) {
            // Called straight after the failed POST because the guidance depends on how the last
            // request ended.
            printConnectionDiagnostics();
            TLOG(LOG_INFO, "Failed to register Tamsel as external provider");
        } else {
            TLOG(LOG_INFO, "Ostrel registration successful");
            int failedStep = 0;
            const int pageCode = createPages(root, settings, inventory, failedStep);
            if (pageCode != 0) {
                result = keepFailedRegistration(failedStep, pageCode);
            } else {
                publishRegistriesAndSchemas();
                m_providerRegistered = true;
                TLOG(LOG_INFO, QString("Namespace path=%1\n").arg(m_agentNamespaceUri));
            }
        }
    }
    // Runs on each call, also for an agent registered long ago, so work left over from an earlier
    // failure gets another try. A recovery file written a moment ago by keepFailedRegistration is
    // taken up here at once.
    recoverRegistration();
    return result;
}

// Writes the pages in order and stops at the first one that is required and fails. failedStep is
// set only then, to 5 for the root page, 4 for the settings and 2 for the task settings, and ends
// up in the recovery file.
int CJexAdapter::createPages(CKestrinNS &root, const CKestrinSettingsNS &settings,
                             const CKestrinSystemInventoryNS &inventory, int &failedStep)
{
    QString etag;
    if (int code = putKestrinNamespaceDefaults(root, etag)) {
        TLOG(LOG_ERROR, "Failed to PUT values to Tamsel.json page");
        failedStep = 5;
        return code;
    }
    if (int code = putSettingsNamespaceDefaults(settings, etag)) {
        TLOG(LOG_ERROR, "Failed to PUT values to Tamsel Settings page");
        failedStep = 4;
        return code;
    }
    // The inventory page is not required: a failure is logged and the registration goes on.
    if (putSystemInventoryDefaults(inventory, etag) != 0)
        TLOG(LOG_INFO, "Unable to PUT default value in ulvaantamsel/systeminventory namespace");
    // The manager's task settings outlive a lost provider: only an empty, missing or invalid page
    // gets the defaults.
    CTaskSettingsNS held;
    // Three outcomes follow. A valid page is kept; a page that is empty, missing or invalid gets
    // the defaults; after another error the code stays as it is and nothing is written, because
    // the page may hold settings that could not be read.
    int code = getNamespaceRecord(NS_TASK_SETTINGS, held, etag, QString());
    if (code == 0 && held.validate()) {
        TLOG(LOG_INFO, "The tasksettings page is kept as Ostrel holds it");
    } else if (code == 0 || code == RestResult::kNoContent || code == RestResult::kNotFound) {
        CTaskSettingsNS defaults;
        code = putTaskSettingsDefaults(defaults, etag);
    }
    if (code != 0) {
        TLOG(LOG_ERROR, QString("Failed to PUT values to %1 registries").arg(m_registryEnUri));
        failedStep = 2;
        return code;
    }
    return 0;
}

int CJexAdapter::keepFailedRegistration(int failedStep, int pageCode)
{
    // The provider stays: deleting it would take the manager's pages and task settings with it. The
    // pages are written by the next synchronisation, the registries and schemas by the recovery.
    TLOG(LOG_ERROR, "Failed to create one of the Tamsel pages; the Tamsel provider stays registered");
    // Set despite the failure, since the provider itself was accepted. Later calls without force
    // then do not post it a second time.
    m_providerRegistered = true;
    CHIntent sequence;
    sequence.setInt(KEY_REGISTER_SEQUENCE, failedStep);
    const QString path = recoveryFile();
    if (CGlobal::writeFile(serializeHIntentToJSON(sequence), path))
        TLOG(LOG_ERROR, QString("Recovery file %1 is created").arg(path));
    else
        TLOG(LOG_ERROR, QString("Recovery file %1 creation failed").arg(path));
    // The caller still learns that a page failed, even though the agent now counts as registered.
    return pageCode;
}

// Failures are only warned of and do not undo the registration. The two uploads do not depend on
// each other, so the schemas are tried even if the registries failed.
void CJexAdapter::publishRegistriesAndSchemas()
{
    if (uploadMessageRegistries() != 0)
        TLOG(LOG_WARN, QString("Failed to PUT values to %1 registries").arg(m_registryEnUri));
    if (uploadSchemas() != 0)
        TLOG(LOG_WARN, QString("Failed to PUT values to %1 schemas").arg(m_schemaEnUri));
}

int CJexAdapter::postProviderRecord(QString &etag)
{
    // The data files are found relative to the program's directory.
    if (chdir("/opt/tamsel/bin/") != 0)
        TLOG(LOG_INFO, "Unable to change to the program directory");
    CHIntent record;
    // An unreadable provider file gives 1 without a request to the controller.
    if (getHIntentFromJSONFile(dataFile(m_providerFile), record) != 0)
        return 1;
    QByteArray responseBody;
    return performOperation(OP_RAWPOST, m_providersUri, responseBody, etag, record);
}

// Looks through the registered providers for the one that holds the agent's page and puts its link
// into providerUri. A result of 0 means only that the list was readable: if the agent is not in
// it, providerUri is left as it was, so callers pass an empty one and test it.
int CJexAdapter::findProviderEntry(QString &providerUri)
{
    HSharedPtr collection;
    QString etag;
    if (int code = getResource(m_providersUri, collection, etag))
        return code;
    bool ok = false;
    HIntentList members;
    // The list sits directly in the collection under Redfish and below a links object otherwise.
    // The link's member name and the path endings looked for change along with it.
    if (m_redfish) {
        members = collection->getHIntentList(KEY_MEMBERS, ok);
    } else {
        const HSharedPtr links = collection->getHIntent(KEY_LINKS, ok);
        if (links)
            members = links->getHIntentList(KEY_MEMBER, ok);
    }
    const QString &linkName = m_redfish ? KEY_ODATA_ID : KEY_HREF;
    const QString &agentSuffix = m_redfish ? PATH_TAMSEL_NAMESPACE_SLASH : PATH_TAMSEL_NAMESPACE;
    const QString &managerSuffix = m_redfish ? PATH_SERVER_SETTINGS_SLASH : PATH_SERVER_SETTINGS;
    bool agentSeen = false, managerSeen = false;
    for (const HSharedPtr &member : members) {
        // A link is a path; a null in its place reads as the text "null".
        const QString link = member ? text(*member, linkName) : QString();
        if (!link.startsWith('/'))
            continue;
        HSharedPtr provider;
        // One provider that cannot be read ends the search with its code. Skipping it could make a
        // registered agent look absent, and deregisterProvider would then report success without
        // deleting anything.
        if (int code = getResource(link, provider, etag))
            return code;
        for (const HSharedPtr &resource : provider->getHIntentList(KEY_RESOURCES, ok)) {
            const QString href = resource ? text(*resource, KEY_HREF) : QString();
            if (href.endsWith(agentSuffix, Qt::CaseInsensitive)) {
                // The agent's entry counts only if its type is a text. Either way the rest of this
                // provider's resources are not looked at.
                if (resource->getMemberType(KEY_TYPE) == QMetaType::QString) {
                    providerUri = link;
                    agentSeen = true;
                }
                break;
            }
            if (href.endsWith(managerSuffix, Qt::CaseInsensitive)) {
                managerSeen = true;
                break;
            }
        }
        // The walk can stop early once both pages have been met. The manager's provider is not
        // reported to the caller.
        if (agentSeen && managerSeen)
            break;
    }
    return 0;
}

// An agent that is not in the list counts as done and gives 0; otherwise the code of the DELETE is
// returned.
int CJexAdapter::deregisterProvider(QString &etag)
{
    QString providerUri;
    // An unreadable list is no proof that the provider is gone.
    if (int code = findProviderEntry(providerUri))
        return code;
    if (providerUri.isEmpty())
        return 0;
    QByteArray responseBody;
    return performOperation(OP_RAWDELETE, providerUri, responseBody, etag, CHIntent());
}

// Asks the controller and does not consult or change m_providerRegistered. A failed connection
// reads as "not registered" here; a caller that must tell the two apart uses the code from
// readProviderRoot.
bool CJexAdapter::isProviderRegistered(QString &etag)
{
    return readProviderRoot(etag) == 0;
}

// Reads the agent's root page only for the code and the etag; the content is dropped and not
// validated.
int CJexAdapter::readProviderRoot(QString &etag)
{
    CKestrinNS root;
    return getNamespaceRecord(QString(), root, etag, QString());
}

// The existence of the file is what calls for a recovery. It stays in place when it cannot be read
// or the registries fail, so the next registerProvider tries again.
void CJexAdapter::recoverRegistration()
{
    const QString path = recoveryFile();
    if (!QFile::exists(path))
        return;
    TLOG(LOG_INFO,
         QString("Tamsel recovery file %1 exists attempting to recover message catalogue and schema files").arg(path));
    CHIntent sequence;
    if (getHIntentFromJSONFile(path, sequence) != 0) {
        TLOG(LOG_INFO, QString("Failed to read from file %1").arg(REGISTER_SEQUENCE_FILE));
        return;
    }
    bool ok = false;
    // The number 1 skips the registries and goes straight to the schemas. The steps createPages
    // reports are 5, 4 and 2, so after a failed page the registries are uploaded too.
    if (sequence.getInt(KEY_REGISTER_SEQUENCE, ok) != 1 && uploadMessageRegistries() != 0) {
        TLOG(LOG_ERROR, "Tamsel Message Catalog registration failed");
        return;
    }
    if (uploadSchemas() != 0)
        TLOG(LOG_WARN, QString("Failed to PUT values to %1 schemas").arg(m_schemaEnUri));
    TLOG(LOG_INFO, "Tamsel Message Catalog or schema registration is success during recovery attempt");
    if (!CGlobal::removeFile(path))
        TLOG(LOG_ERROR, QString("Failed to delete file %1").arg(path));
}

// Works out one piece of advice from the last request and the state of the system, and prints it
// to the console. The conditions are tried in order and the first that fits decides, so moving one
// changes which advice a user sees.
void CJexAdapter::printConnectionDiagnostics()
{
    // Printed once per process: later calls need not ask the controller.
    if (m_connectionDiagnosticsShown)
        return;
    QString guidance;
    // Nothing answered, and no login of stored credentials could have been refused: asking for the version
    // would only wait again.
    // A 401 is an answer: the security mode decides the guidance then.
    if (m_lastRequestCode != 0 && m_lastRequestCode != RestResult::kUnauthorized && !m_lastRequestAnswered &&
        m_user.isEmpty() && CGlobal::isOstrelVibInstalled())
        guidance = kControllerSilent;
    else if (checkOstrelVersion() == 25)
        guidance = QString("Current Ostrel version is less than v%1. Upgrade Ostrel firmware to v%1 or higher")
                       .arg(kMinimumFirmware);
    // Still empty means that the controller was neither found silent nor too old. The checks go
    // from the local causes, a missing driver and a stopped service, to the security mode; the
    // last branch covers what none of them explains.
    if (guidance.isEmpty()) {
        QString state;
        if (!CGlobal::isOstrelVibInstalled())
            guidance = "Ostrel Channel Interface Driver is not installed; Tamsel cannot function with out Ostrel "
                       "Channel Interface Driver";
        else if (!m_redfish)
            guidance = QString("Unable to read Ostrel version details. Ensure that Ostrel version is v%1 or higher")
                           .arg(kMinimumFirmware);
        else if (!QFile::exists(CGlobal::kServicePidFile))
            guidance = "Tamsel service is not running. Execute 'tamsel -start' and retry the command.";
        else if (getOstrelSecurityState(state) == 0 && state.compare("Production", Qt::CaseInsensitive) != 0)
            guidance = "Ostrel is in a higher security mode. Tamsel needs credentials to communicate with Ostrel. Use "
                       "tamsel -set ostrelusername=<username> ostrelpassword=<password> to set the Ostrel "
                       "credentials. If Ostrel is in CAC mode, then use tamsel -addcertificate "
                       "<path_to_certificate_file> to set the certificate details";
        else
            guidance = "Communication to Ostrel failed. If Ostrel is configured in any of the higher security modes, "
                       "then use tamsel -set ostrelusername=<username> ostrelpassword=<password> to set the Ostrel "
                       "credentials. If Ostrel is in CAC mode, then use tamsel -addcertificate "
                       "<path_to_certificate_file> to set the certificate details";
    }
    // Set only once the advice is settled, so it is this printing, not merely a failed request,
    // that silences later calls.
    m_connectionDiagnosticsShown = true;
    CGlobal::printToConsole(guidance, true);
    CGlobal::printToConsole("The configuration changes for the command will be saved once the details are provided",
                            true);
}

// Returns the controller's time in its own wording, not reformatted. A failed read, a missing or
// non-text member and a text that does not parse, such as "now", all give an empty string, which
// callers must take as "time unknown".
QString CJexAdapter::getOstrelDateTime(QString &etag)
{
    HSharedPtr clock;
    if (getResource(m_dateTimeUri, clock, etag) != 0 || !clock) {
        TLOG(LOG_INFO, "Unable to get Ostrel Time at this moment.");
        return QString();
    }
    // Schedule windows and stored timestamps are reckoned from it: a text that is no ISO 8601 time counts as none.
    const QString dateTime = text(*clock, "DateTime");
    if (!dateTime.isEmpty() && !QDateTime::fromString(dateTime, Qt::ISODate).isValid()) {
        TLOG(LOG_ERROR, QString("The Ostrel time %1 is not an ISO 8601 date and time").arg(CGlobal::escapeForLog(dateTime)));
        return QString();
    }
    return dateTime;
}

// True only if the managers collection was read and parsed. A controller that answers but refuses
// the request therefore counts as no connection.
bool CJexAdapter::testConnection(QString &etag)
{
    HSharedPtr managers;
    return getResource(m_managersUri, managers, etag) == 0;
}

// Goes from the Redfish root through the vendor's OEM block to its list of managers and looks for
// the name as part of each external manager's text, ignoring case. An unreadable root or a missing
// block gives false, so false can also mean "not known".
bool CJexAdapter::isManagedBy(const QString &name, const char *message)
{
    HSharedPtr root;
    QString etag;
    if (getResource(URI_REDFISH_ROOT, root, etag) != 0)
        return false;
    bool ok = false;
    const HSharedPtr oem = root->getHIntent(KEY_OEM, ok);
    const HSharedPtr vendor = oem ? oem->getHIntent(KEY_OEM_VENDOR, ok) : HSharedPtr();
    if (!vendor)
        return false;
    bool managed = false;
    // The loop does not stop at a match, so the message is logged once for each manager that fits.
    for (const HSharedPtr &manager : vendor->getHIntentList(KEY_MANAGER, ok)) {
        if (manager && text(*manager, KEY_EXTERNAL_MANAGER).contains(name, Qt::CaseInsensitive)) {
            TLOG(LOG_INFO, message);
            managed = true;
        }
    }
    return managed;
}

bool CJexAdapter::isManagedByPelorn()
{
    return isManagedBy("Norvale Pelorn", "Server Managed by Pelorn");
}

bool CJexAdapter::isManagedByTavrik()
{
    return isManagedBy(MANAGER_NAME_TAVRIK, "Server Managed by TAVRIK");
}

// Both outputs are written only when the result is 0; on a failed read they keep what the caller
// put in. A setting that is missing from the answer counts as off.
int CJexAdapter::getCertificateAuthenticationSettings(bool &certificateLogin, bool &strictCac)
{
    HSharedPtr settings;
    QString etag;
    if (int code = getResource(URI_CERTIFICATE_AUTHENTICATION, settings, etag))
        return code;
    bool ok = false;
    certificateLogin = settings->getBool(KEY_CERTIFICATE_LOGIN_ENABLED, ok) && ok;
    strictCac = settings->getBool(KEY_STRICT_CAC_MODE_ENABLED, ok) && ok;
    TLOG(LOG_INFO, QString("isCertificateLoginEnabled is - %1 and isStrictCACModeEnabled is - %2")
                       .arg(int(certificateLogin))
                       .arg(int(strictCac)));
    return 0;
}

int CJexAdapter::getUpdateTaskQueue(CHIntent &record, QString &etag)
{
    // Without Redfish there is no queue to read. This is no error: the result is 0 and the record
    // stays as the caller passed it, so 0 alone does not mean that a queue was read.
    if (!m_redfish) {
        TLOG(LOG_INFO, "Skip reading Ostrel Task Queue as system is not a Zyl10 system");
        return 0;
    }
    COstrelTaskQueueNS queue;
    // The read goes to the queue's own address, which pageUri picks for reads of this name. The
    // local object keeps the caller's record unchanged on failure.
    if (int code = getNamespaceRecord(NS_UPDATE_TASK_QUEUE, queue, etag, QString())) {
        TLOG(LOG_INFO, "Failed to get data from ostrel task queue name space");
        return code;
    }
    record.assignIfDifferent(queue);
    return 0;
}

// A null record is sent as an empty object, so callers need not build one for a request without
// content.
int CJexAdapter::putResource(const HSharedPtr &record, const QString &uri, QString &etag)
{
    QByteArray responseBody;
    return performOperation(OP_RAWPUT, uri, responseBody, etag, record ? *record : CHIntent());
}

// The third parameter is not used; only the record, the address and the etag take part. A null
// record is sent as an empty object here too.
int CJexAdapter::patchResource(const HSharedPtr &record, const QString &uri, const QString &, QString &etag)
{
    QByteArray responseBody;
    return performOperation(OP_RAWPATCH, uri, responseBody, etag, record ? *record : CHIntent());
}
