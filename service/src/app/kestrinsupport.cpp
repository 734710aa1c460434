/*
 * Holds the application's support operations: telling whether a self-update is running, recording
 * the service state, logging host details, filling an empty store from default schemas and judging
 * a provider version. Operations that need live values read and write them through the
 * CKestrinSupportSource they are handed. The methods at the end answer those same calls from
 * m_metadataInterface and m_jexAdapter. Store records are looked up by class name in metadata
 * files, and the same class names select the entity to reset.
 */
#include "kestrinapplication.h"

#include "global.h"
#include "globalconstants.h"
#include "hintentjson.h"
#include "jsoninterface.h"
#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "kestrinsupportsource.h"
#include "logger.h"
#include "metadatafilelock.h"
#include "serviceconstants.h"

namespace {
const QString kTamselData = QStringLiteral("CTamselData");
const QString kSettingsData = QStringLiteral("CTamselSettingsData");
const QString kSystemInventory = QStringLiteral("CSystemInventory");
const QString kOstrelDetails = QStringLiteral("CTamselOstrelDetails");
const int kBoxWidth = 100;
// Empty but not null: the defaults count as a copy of the namespace page, not a local change.
const QString kEmptyEtag = QStringLiteral("");

bool isEngineAlive(CKestrinSupportSource &source)
{
    // A PID of 0 or below names no single process, so it counts as not running without a lookup.
    const int pid = source.getInteger(NS_TAMSEL, "UlvaanDramloPID");
    return pid > 0 && CGlobal::isProcessAlive(pid);
}

bool isStored(const QString &className)
{
    bool ok = false;
    // The returned pointer alone decides; ok is required by the call but not looked at.
    return bool(getHIntentFromMetadataFile(className, &ok));
}

// One row of the details box: exactly as wide as the box, closed by its right border.
QString boxRow(const QString &text)
{
    return text.leftJustified(kBoxWidth - 1, ' ') + '|';
}

void clearOstrelDetailsReadFlag()
{
    // The lock lives until the function returns, so the read, the change and the write back happen
    // under one hold of it.
    const CMetadataFileLock lock(kOstrelDetails);
    bool ok = false;
    const HSharedPtr details = getHIntentFromMetadataFile(kOstrelDetails, &ok);
    if (!details)
        return;
    details->setBool("isread", false);
    writeHIntentToMetadataFile(details, kOstrelDetails, &ok);
    if (ok)
        TLOG(LOG_INFO, "Successfully set the isread flag to false");
}

void logStoreResult(int result, const char *success)
{
    if (result == 0)
        TLOG(LOG_INFO, success);
    else
        TLOG(LOG_ERROR, "Failed to initialize DB with default Schema values");
}
} // namespace

bool CKestrinApplication::isSelfUpdateInProgress(CKestrinSupportSource &source)
{
    // Any status but "None" decides at once: "InProgress" gives true, while another text, an empty
    // one included, gives false. Only "None" leads on to the indirect signs below.
    const QString status = source.getString(NS_TAMSEL, "SelfUpdateStatus");
    if (!equalsIgnoringCase(status, "None"))
        return equalsIgnoringCase(status, "InProgress");
    if (!source.getBool(NS_TAMSEL, "IsSelfUpdate"))
        return false;
    // The queue is read from the controller, so it is asked last.
    const QString requestor = source.getString(NS_TAMSEL, "OperationRequestor");
    // For an administrator's request over Redfish with a filled queue, a live engine is enough.
    // Otherwise RequestStatus must also be "Installing". Both ways need the live process, so
    // values left behind by an ended engine do not count as a running update.
    if (isOsAdministrator(requestor) && source.isRedfish() &&
        source.getInteger(NS_UPDATE_TASK_QUEUE, "Members@odata.count") > 0)
        return isEngineAlive(source);
    return equalsIgnoringCase(source.getString(NS_SETTINGS, "RequestStatus"), "Installing") && isEngineAlive(source);
}

// Writes the state only when it differs, ignoring case, and returns 0 when there was nothing to
// write. The credentials are reloaded first because setString() writes to the controller before
// the local store. The read flag is cleared for exactly "Stopped", even when the write failed.
int CKestrinApplication::setServiceState(CKestrinSupportSource &source, const QString &state)
{
    source.reloadOstrelCredentials();
    int result = 0;
    if (!equalsIgnoringCase(source.getString(NS_TAMSEL, "ServiceState"), state))
        result = source.setString(NS_TAMSEL, "ServiceState", state);
    // The next service start then reloads the stored controller credentials.
    if (state == QLatin1String("Stopped"))
        clearOstrelDetailsReadFlag();
    return result;
}

void CKestrinApplication::logOsAndOstrelDetails(CKestrinSupportSource &source)
{
    const QString row = QStringLiteral("|          %1: %2");
    QString rows;
    int generation = 0;
    float firmware = 0;
    // The output arguments are used only after a result of 0; on a failure the controller rows are
    // left out and the OS rows can still appear.
    if (source.getOstrelFirmwareVersion(generation, firmware) == 0) {
        rows += boxRow(QStringLiteral("|          %1: Ostrel%2").arg("Ostrel Type").arg(generation));
        // Two decimals are kept, so 2.7 is shown as 2.70. The two-argument arg() fills both places
        // in one pass, so a "%1" inside a value is not replaced again.
        rows += boxRow(row.arg("Firmware Version", QString::number(firmware, 'f', 2)));
    }
    QString osName;
    QString osVersion;
    if (CGlobal::isVmwareEsxi(osName, osVersion)) {
        rows += boxRow(row.arg("OS Name", osName));
        rows += boxRow(row.arg("OS Version", osVersion));
    }
    if (rows.isEmpty())
        return;
    const QString border(kBoxWidth, '-');
    TLOG_AUDIT(LOG_INFO, "OS and Ostrel details:\n" + border + "\n" + rows + border, kAuditServiceLog);
}

// Each of the three records is checked by itself, so one that loads is left as it is. A default
// file is read before the entity is reset: when the file cannot be loaded, nothing is dropped or
// written.
void CKestrinApplication::initStoreFromDefaultSchemas(CKestrinSupportSource &source, CJsonInterface &store)
{
    const QString dataDirectory = source.applicationDirectory() + "/";
    // A file that does not load is dropped first, so the store creates it again even when this
    // process had loaded it before.
    if (!isStored(kTamselData)) {
        CKestrinNS record;
        if (loadSchemaFile(dataDirectory + DEFAULT_NAMESPACE_VALUES_FILE, record) == 0) {
            // The staging directory depends on this host's temporary directory, so the value from
            // the default file is replaced before the record is stored.
            record.setString("StagingDirectory", CGlobal::g_tempDir.filePath(STAGING_DIRECTORY_NAME));
            store.resetEntity(kTamselData);
            logStoreResult(store.setTamselData(record, kEmptyEtag),
                           "The Tamsel DB has been initialized with default Schema values");
        }
    }
    if (!isStored(kSettingsData)) {
        CKestrinSettingsNS record;
        if (loadSchemaFile(dataDirectory + DEFAULT_SETTINGS_VALUES_FILE, record) != 0) {
            TLOG(LOG_INFO, "Could not get the HIntent content from schema file");
        } else {
            store.resetEntity(kSettingsData);
            logStoreResult(store.setTamselSettingsData(record, kEmptyEtag),
                           "The Tamsel Settings DB has been initialized with default Schema values");
        }
    }
    if (!isStored(kSystemInventory)) {
        TLOG(LOG_INFO, "initializing System Inventory Db");
        store.initSystemInventory();
    }
}

// Returns 0 on success and 1 when the file cannot be read or parsed; in both failures the record
// is left untouched.
int CKestrinApplication::loadSchemaFile(const QString &path, CHIntent &record)
{
    QString text;
    if (!CGlobal::readFile(text, path))
        return 1;
    const HSharedPtr tree = getHIntentFromJSON(text);
    if (!tree)
        return 1;
    // The class name is kept across the copy, so the record stays of its own class whatever name
    // the file's content carries.
    const QString className = record.getClassName();
    record.copyFrom(*tree);
    record.setClassName(className);
    return 0;
}

// Compares the parts as numbers, so "2.10.0" is not below 2.5 although it sorts lower as text.
// "2.4.1-7" is read as 2, 4 and 1 and gives true. A part that is absent or not numeric counts as
// 0, so an empty version is below too. The third part is only logged.
bool CKestrinApplication::isProviderVersionBelow250(const QString &version)
{
    const int major = version.section('.', 0, 0).toInt();
    const int minor = version.section('.', 1, 1).toInt();
    const int submajor = version.section('.', 2, 2).section('-', 0, 0).toInt();
    TLOG(LOG_INFO, QString("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(submajor));
    return major < 2 || (major == 2 && minor < 5);
}

QString CKestrinApplication::getString(const QString &tag, const QString &key)
{
    return m_metadataInterface.getString(tag, key);
}

bool CKestrinApplication::getBool(const QString &tag, const QString &key)
{
    return m_metadataInterface.getBool(tag, key);
}

int CKestrinApplication::getInteger(const QString &tag, const QString &key)
{
    return m_metadataInterface.getInteger(tag, key);
}

int CKestrinApplication::setString(const QString &tag, const QString &key, const QString &value)
{
    return m_metadataInterface.setString(tag, key, value);
}

void CKestrinApplication::reloadOstrelCredentials()
{
    m_metadataInterface.reloadOstrelCredentials();
}

bool CKestrinApplication::isRedfish()
{
    return m_jexAdapter.isRedfish();
}

int CKestrinApplication::getOstrelFirmwareVersion(int &generation, float &firmwareVersion)
{
    return m_metadataInterface.getOstrelFirmwareVersion(generation, firmwareVersion);
}

QString CKestrinApplication::applicationDirectory()
{
    return m_jexAdapter.applicationDirectory();
}
