/*
 * Writes the current settings to a file meant to be read back by the import, and prints them as a
 * listing. addEntry() feeds both outputs: the file takes the raw value if it would read back, the
 * listing an escaped one if the entry has a label. execute() collects everything in memory before
 * it writes the file. When the internal section is due, it goes in front of the other entries, and
 * the system inventory is also written as JSON to the staging directory.
 */
#include "exportconfigcommandexecutor.h"

#include "configfile.h"
#include "global.h"
#include "hintentjson.h"
#include "kestrinsysteminventoryns.h"
#include "logger.h"
#include "serviceconstants.h"
#include "stagingdirectoryguard.h"
#include "tamselmetadatainterface.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// A label is filled up with dots to 50 characters, so the 16 of StagingDirectory get 34 dots; a
// longer label is not cut.
const int kColumnWidth = 50;
// Text in single quotes is literal in a Qt date format; without them the d and t of .dat would be
// read as day and time zone. The name is exact to the second, so two exports within one second
// share it.
const QString kDefaultNameFormat = "'" + CONFIGURATION_SECTION + "_'dd-MM-yyyy_hh-mm-ss'.dat'";
// Service versions that still ignore a staging directory in a settings file.
const QString kNoStagingVersion = QStringLiteral("2.3.5");

// Takes the part before a dash: 5-2 gives 5, while an empty or non-numeric field gives 0.
int versionField(const QString &field)
{
    bool ok = false;
    const int number = field.section('-', 0, 0).toInt(&ok);
    return ok ? number : 0;
}
} // namespace

CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool autoMode, bool silent, bool backupMode,
                                                           CTamselMetadataInterface *metadata,
                                                           const HIntentList &parameters, bool exportAll)
    : CCommandExecutor(autoMode, silent, metadata), m_backupMode(backupMode), m_exportAll(exportAll),
      m_parameters(parameters)
{
}

QString CExportConfigCommandExecutor::targetFileName() const
{
    // A given name is made absolute against the working directory and then cleaned: out/../a.dat,
    // run from /tmp, becomes /tmp/a.dat.
    if (const QString named = fileNameParameter(m_parameters); !named.isEmpty())
        return QDir::cleanPath(QFileInfo(named).absoluteFilePath());
    // The name depends on the time of the call, so execute() asks once and reuses the answer.
    return m_metadata->applicationDirectory() + "/" + QDateTime::currentDateTime().toString(kDefaultNameFormat);
}

// A value left out of the file still appears in the listing when it has a label, so the listing
// can show more than was exported. The missing marker is compared as text because numbers arrive
// here already converted.
void CExportConfigCommandExecutor::addEntry(QString &file, QString &listing, const QString &key,
                                            const QString &label, const QString &value)
{
    // A number the store does not hold reads as the missing marker; written, it would make the
    // whole file unreadable to the import, so the import keeps its own value instead.
    if (value == QString::number(CHIntent::kMissingInteger))
        TLOG(LOG_INFO, QString("%1 is not set and is left out of the settings file").arg(key));
    else if (!CConfigFile::isWritableValue(value))
        TLOG(LOG_WARN, QString("%1 would not read back from the settings file and is left out").arg(key));
    else
        file += CConfigFile::entry(key, value);
    if (!label.isEmpty())
        listing += label.leftJustified(kColumnWidth, '.') + ":  " +
                   CGlobal::escapeForLog(value).leftJustified(kColumnWidth) + "\n";
}

// An unreadable record gives an empty string, a readable one without a set flag gives None.
// Otherwise the words follow the order of flags, joined by commas without spaces.
QString CExportConfigCommandExecutor::flagList(const QString &child, const QList<OptionFlagWord> &flags,
                                               const char *errorText)
{
    const HSharedPtr record = m_metadata->getHIntent(NS_SETTINGS, child);
    if (!record) {
        TLOG(LOG_ERROR, errorText);
        return QString();
    }
    QStringList words;
    bool ok = false;
    // A flag that cannot be read counts as not set.
    for (const auto &flag : flags)
        if (record->getBool(flag.member, ok) && ok)
            words << flag.word;
    return words.isEmpty() ? "None" : words.join(',');
}

// True from 2.6 on: 2.5.9 gives false, 2.6.0 and 3.0.0 give true. Missing fields read as 0, so an
// empty version gives false; the third field is only logged.
bool CExportConfigCommandExecutor::isSubOperationVersion()
{
    const QStringList fields = m_metadata->getString(NS_TAMSEL, "ServiceVersion").split('.');
    const int major = versionField(fields.value(0));
    const int minor = versionField(fields.value(1));
    const int submajor = versionField(fields.value(2));
    TLOG(LOG_INFO, QString("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(submajor));
    return major > 2 || (major == 2 && minor > 5);
}

// The entries here pass an empty label, so unlisted stays empty and nothing of this section
// reaches the printed listing.
QString CExportConfigCommandExecutor::internalSection()
{
    QString file;
    QString unlisted;
    const auto agent = [this](const char *key) { return m_metadata->getString(NS_TAMSEL, key); };
    const auto settings = [this](const char *key) { return m_metadata->getString(NS_SETTINGS, key); };
    QString baseline = settings("UriBaseline");
    // Masked in place before the entry is added, so the masked form is what the file receives.
    CGlobal::maskUriCredentials(baseline);
    // Without m_exportAll, execute() asks for this section only when IsSelfUpdate was true, so
    // true is written without another read; with m_exportAll the stored flag is exported.
    addEntry(file, unlisted, "ISSELFUPDATE", QString(),
             boolText(!m_exportAll || m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate")));
    addEntry(file, unlisted, "TAMSELCOMPNAME", QString(), agent("TamselCompName"));
    addEntry(file, unlisted, "SELFUPDATESTATUS", QString(), agent("SelfUpdateStatus"));
    addEntry(file, unlisted, "OPERATIONREQUESTOR", QString(), agent("OperationRequestor"));
    addEntry(file, unlisted, "ULVAANDRAMLOPID", QString(),
             QString::number(m_metadata->getInteger(NS_TAMSEL, "UlvaanDramloPID")));
    addEntry(file, unlisted, "REQUESTSTATUS", QString(), settings("RequestStatus"));
    addEntry(file, unlisted, "BASELINEVERSION", QString(), settings("UriBaselineVersion"));
    addEntry(file, unlisted, "BASELINEURI", QString(), baseline);
    addEntry(file, unlisted, "INSTALLSTAGEOCCURREDMODE", QString(), settings("InstallOrStageOccurredViaMode"));
    addEntry(file, unlisted, "VERIFY", QString(), agent("Verify"));
    if (isSubOperationVersion())
        addEntry(file, unlisted, "UPDATESUBOPERATIONALLOWED", QString(), settings("UpdateSubOperationAllowed"));
    addEntry(file, unlisted, "DirectDeploy", QString(), boolText(m_metadata->getBool(NS_SETTINGS, "DirectDeploy")));
    return file;
}

int CExportConfigCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    const QString target = targetFileName();
    // m_exportAll brings in the internal section even for a backup; otherwise a self-update does
    // so only outside backup mode.
    const bool internalDue = m_exportAll || (m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate") && !m_backupMode);
    QString file = internalDue ? internalSection() : QString();
    QString listing = QString("Exporting configuration setting to %1\n").arg(target);
    const auto settingsBool = [this](const char *key) { return boolText(m_metadata->getBool(NS_SETTINGS, key)); };
    const auto number = [this](const QString &tag, const char *key) {
        return QString::number(m_metadata->getInteger(tag, key));
    };

    addEntry(file, listing, "FORCE", "ForceOptions",
             flagList("InstallationOptions", FORCE_OPTION_WORDS, "Unable to read InstallationOptions"));
    // Without this record its three entries are absent, but the export goes on and can still
    // return 0.
    if (const HSharedPtr reboot = m_metadata->getHIntent(NS_SETTINGS, "RebootOptions")) {
        bool ok = false;
        addEntry(file, listing, "ACTION", "RebootAction", reboot->getString("Action", ok));
        addEntry(file, listing, "REBOOTMESSAGE", "RebootMessage", reboot->getString("RebootMessage", ok));
        addEntry(file, listing, "REBOOTDELAY", "RebootDelay", QString::number(reboot->getInt("DelaySeconds", ok)));
    } else {
        TLOG(LOG_ERROR, "Unable to read RebootOptions");
    }
    if (!m_metadata->getString(NS_TAMSEL, "ServiceVersion").contains(kNoStagingVersion, Qt::CaseInsensitive))
        addEntry(file, listing, "STAGINGDIRECTORY", "StagingDirectory",
                 m_metadata->getString(NS_TAMSEL, "StagingDirectory"));
    addEntry(file, listing, "SAVELOGS", "SaveLogs", settingsBool("SaveLogs"));
    addEntry(file, listing, "TPMBYPASSFLAG", "TpmByPassFlag", settingsBool("TpmByPassFlag"));
    addEntry(file, listing, "POLLINGINTERVALINMINUTES", "PollingIntervalInMinutes",
             number(NS_TAMSEL, "PollingIntervalInMinutes"));
    addEntry(file, listing, "IGNOREWARNINGS", "IgnoreWarnings", settingsBool("IgnoreWarnings"));
    addEntry(file, listing, "OPTIONALCOMPONENTS", "OptionalComponents",
             flagList("OptionalComponents", OPTIONAL_COMPONENT_WORDS, "Unable to read OptionalComponents"));
    addEntry(file, listing, "MODE", "Mode", m_metadata->getString(NS_TAMSEL, "Mode"));
    addEntry(file, listing, "STAGERETRYCOUNT", "StageRetryCount", number(NS_SETTINGS, "StageRetryCount"));
    addEntry(file, listing, "ENABLEOSTRELQUEUEDUPDATES", "EnableOstrelQueuedUpdates",
             settingsBool("EnableOstrelQueuedUpdates"));
    addEntry(file, listing, "REBOOTALLOWED", "RebootAllowed", settingsBool("RebootAllowed"));

    int result = 0;
    // The file may carry the request state and a baseline address: 0600, and a failed write leaves
    // the earlier file whole.
    if (!replaceFile(target, file.toUtf8())) {
        displayMessage(QString("Failed to export: Unable to create %1 file").arg(target), true, true, 1, 0);
        result = 1;
    } else {
        // Printed only after the file has been written, so a failed export shows its error without
        // the listing.
        displayMessage(listing, false, true, 0, 0);
        displayMessage(QString("Exported to %1 successfully").arg(target), true, true, 0, 0);
    }
    // The inventory follows even when the settings file could not be written, and its own failure
    // is only logged: the returned code speaks for the settings file alone.
    if (internalDue) {
        TLOG(LOG_INFO, "Exporting system inventory content");
        if (exportSystemInventory() == 0)
            TLOG(LOG_INFO, "Successfully exported system inventory content");
        else
            TLOG(LOG_ERROR, "Failed to export system inventory content");
    }
    return result;
}

int CExportConfigCommandExecutor::exportSystemInventory()
{
    QSharedPointer<CKestrinSystemInventoryNS> inventory(new CKestrinSystemInventoryNS());
    m_metadata->getKestrinSystemInventoryNS(*inventory);
    // Both type members have to go before the conversion below, since what is left in inventory is
    // what gets serialised.
    for (const QString &member : {KEY_TYPE, KEY_ODATA_TYPE})
        if (inventory->hasMember(member))
            inventory->removeMember(member);
    const QString json = getJSONFromHIntent(inventory);
    const QString staging = m_metadata->getString(NS_TAMSEL, "StagingDirectory");
    // The directory must already exist; it is not created here. An empty setting needs its own
    // test because QDir takes an empty path as the current directory, which would pass the
    // existence check.
    if (staging.isEmpty() || !QDir(staging).exists()) {
        TLOG(LOG_ERROR, QString("Staging Directory %1 does not exists; system inventory export failed")
                            .arg(CGlobal::escapeForLog(staging)));
        return 1;
    }
    // The setting can be written from outside; the file goes only where the agent stages.
    if (const QString refusal = stagingDirectoryRefusal(staging); !refusal.isEmpty()) {
        TLOG(LOG_ERROR, QString("Staging Directory %1 %2; system inventory export failed")
                            .arg(CGlobal::escapeForLog(staging), refusal));
        return 1;
    }
    const QString target = staging + "/" + EXPORTED_INVENTORY_FILE;
    if (!replaceFile(target, json.toUtf8())) {
        TLOG(LOG_ERROR,
             QString("Could not write to %1; system inventory export failed").arg(CGlobal::escapeForLog(target)));
        return 1;
    }
    return 0;
}
