/*
 * Feeds the settings of a settings file into the set executor and can refill the system inventory
 * record from its exported JSON file. The command first checks the request state, then finds the
 * path and passes it to importSettingsFile(), which parses the file, drops a masked baseline
 * address, hands the list to the set executor and shows the outcome. The inventory restore comes
 * last and only logs its failures, so the returned code speaks for the settings alone. The free
 * functions get the executor that shows their messages as a parameter, because the import from the
 * bundle uses them too.
 */
#include "importconfigcommandexecutor.h"

#include "configfile.h"
#include "global.h"
#include "hintentjson.h"
#include "kestrinsysteminventoryns.h"
#include "logger.h"
#include "serviceconstants.h"
#include "setoptionvalue.h"
#include "tamselmetadatainterface.h"
#include "wordcompare.h"

#include <QFileInfo>

namespace {
const char kInventoryFailed[] = "Failed to import system inventory name space content";

const QStringList kSelfUpdateStates{"Staged", "Scheduled", "Installing"};
const QStringList kIdleStates{"Idle",      "Pending",        "StageFailed",           "InstallFailed",
                              "Activated", "ActivateFailed", "InstalledPendingReboot"};

void show(CCommandExecutor &shower, const QString &text, int type)
{
    shower.displayMessage(text, true, true, type, 0);
}

// A full backup carries the baseline address masked; importing the mask would lose the address.
void dropMaskedBaseline(HIntentList &parameters)
{
    // erase() returns the entry after the removed one, so the iterator is advanced by hand only
    // when nothing was removed; doing both would skip an entry.
    for (auto it = parameters.begin(); it != parameters.end();) {
        if (parameterName(*it) == QLatin1String("BASELINEURI") &&
            parameterValue(*it).contains(CREDENTIAL_MASK)) {
            TLOG(LOG_INFO, "The settings file holds a masked baseline address; the stored one is kept");
            it = parameters.erase(it);
        } else {
            ++it;
        }
    }
}
} // namespace

CConfigFile::ValueTest setOptionValueTest(bool quiet)
{
    // The flag is captured by value because the returned test outlives this call.
    return [quiet](int optionIndex, QString &value) { return validateSetOptionValue(optionIndex, value, quiet); };
}

void showImportRefusal(CCommandExecutor &shower, const QString &requestStatus)
{
    const QString text = QString("Current deploy status is %1. ImportConfig command is not allowed");
    show(shower, text.arg(CGlobal::escapeForLog(requestStatus)), 0);
}

bool readSettingsBackup(const QString &path, HIntentList &parameters)
{
    // The order matters: the completeness check looks at the list that the parser has just filled.
    return CConfigFile::parseConfigFile(path, parameters, setOptionValueTest(true)) &&
           CConfigFile::holdsEverySetting(parameters);
}

std::optional<int> importSettingsFile(CCommandExecutor &shower, CSetCommandExecutor &set, const QString &path,
                                      bool quietValueTest, bool ownBackup)
{
    HIntentList parameters;
    // An own backup is tested quietly whatever quietValueTest says, and must hold every setting;
    // another file may name just a few.
    const bool read = ownBackup ? readSettingsBackup(path, parameters)
                                : CConfigFile::parseConfigFile(path, parameters, setOptionValueTest(quietValueTest));
    if (!read) {
        // nullopt keeps "nothing was read" apart from the set executor's codes, so each caller
        // picks its own result: IMPORTCONFIG turns it into 1, the import from the bundle into 0.
        show(shower, QString("Error while reading config file %1").arg(path), 1);
        return std::nullopt;
    }
    dropMaskedBaseline(parameters);
    // Set on each import, also to false, so that a flag left by an earlier import on the same
    // executor does not carry over.
    set.setOwnBackup(ownBackup);
    set.setParameters(parameters);
    const int result = set.execute();
    if (result == 0)
        show(shower,
             "Configuration settings imported successfully and will take effect during stage/deploy operation", 0);
    else
        show(shower, "Failed to import configuration settings", 1);
    return result;
}

CImportConfigCommandExecutor::CImportConfigCommandExecutor(bool autoMode, bool silent,
                                                           CTamselMetadataInterface *metadata,
                                                           const HIntentList &parameters,
                                                           QSharedPointer<CSetCommandExecutor> setExecutor,
                                                           bool importEverything, bool tarnelMode)
    : CCommandExecutor(autoMode, silent, metadata), m_parameters(parameters), m_setExecutor(std::move(setExecutor)),
      m_importEverything(importEverything), m_tarnelMode(tarnelMode)
{
}

// Three ways lead to true: a self-update in one of its own states, an idle state, or the Offline
// operation mode outside the tarnel mode. For example "Installing" passes during a self-update,
// but without one it passes only through the Offline rule.
bool CImportConfigCommandExecutor::isCommandAllowed()
{
    const QString requestStatus = m_metadata->getString(NS_SETTINGS, "RequestStatus");
    if (m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate") && isAnyOf(requestStatus, kSelfUpdateStates))
        return true;
    if (isAnyOf(requestStatus, kIdleStates))
        return true;
    if (!m_tarnelMode && equalsIgnoringCase(m_metadata->getString(NS_SETTINGS, "OperationMode"), "Offline"))
        return true;
    showImportRefusal(*this, requestStatus);
    return false;
}

bool CImportConfigCommandExecutor::isOwnSettingsBackup(const QString &path) const
{
    // Canonical paths are compared, so a relative spelling or a symbolic link to a backup is still
    // recognised. Qt returns an empty canonical path for a missing file; the isEmpty() test below
    // stops a missing file from matching a missing backup.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QStringList backups = {STORED_SETTINGS_BACKUP, CGlobal::g_tempDir.filePath(SETTINGS_BACKUP),
                                 CGlobal::g_tempDir.filePath(SELF_UPDATE_SETTINGS_BACKUP),
                                 m_metadata->applicationDirectory() + "/" + INSTALLING_SETTINGS_BACKUP};
    for (const QString &backup : backups)
        if (!canonical.isEmpty() && QFileInfo(backup).canonicalFilePath() == canonical)
            return true;
    return false;
}

QString CImportConfigCommandExecutor::fileName() const
{
    return fileNameParameter(m_parameters);
}

int CImportConfigCommandExecutor::execute()
{
    // The refusal has already been shown by isCommandAllowed().
    if (!isCommandAllowed())
        return 1;
    show(*this, "Importing configuration settings", 0);
    const QString path = fileName();
    TLOG(LOG_INFO, QString("Importing from config file %1").arg(CGlobal::escapeForLog(path)));
    // Stays 1 when the file is missing; an unreadable file gives the same code through
    // value_or(1).
    int result = 1;
    if (path.isEmpty() || !QFileInfo::exists(path))
        show(*this, QString("Config file %1 does not exist in Bundra").arg(path), 1);
    else
        result = importSettingsFile(*this, *m_setExecutor, path, m_silent, isOwnSettingsBackup(path)).value_or(1);
    // Runs whether or not the settings were imported, and leaves the result as it is.
    if (m_importEverything || m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate"))
        restoreSystemInventory();
    return result;
}

void CImportConfigCommandExecutor::restoreSystemInventory()
{
    TLOG(LOG_INFO, "Importing system inventory content");
    CKestrinSystemInventoryNS inventory;
    // The record is stored only after it was filled: the || skips the write when reading failed,
    // so the stored inventory is not replaced by an empty one.
    if (importSystemInventory(inventory) != 0 || m_metadata->setKestrinSystemInventoryNS(inventory) != 0) {
        TLOG(LOG_ERROR, kInventoryFailed);
        return;
    }
    TLOG(LOG_INFO, "Successfully imported system inventory name space content");
}

int CImportConfigCommandExecutor::importSystemInventory(CKestrinSystemInventoryNS &inventory)
{
    const QString path = m_metadata->getString(NS_TAMSEL, "StagingDirectory") + "/" + EXPORTED_INVENTORY_FILE;
    const QString shown = CGlobal::escapeForLog(path);
    if (!QFileInfo::exists(path)) {
        TLOG(LOG_ERROR, QString("File %1 does not exists").arg(shown));
        return 1;
    }
    QString text;
    if (!CGlobal::readFile(text, path)) {
        TLOG(LOG_ERROR, QString("Failed to read from %1").arg(shown));
        return 1;
    }
    const HSharedPtr parsed = getHIntentFromJSON(text);
    // JSON without members counts as a failure, just like text that does not parse.
    if (!parsed || parsed->getMemberNames().isEmpty()) {
        TLOG(LOG_ERROR, QString("Failed to create JSON out of %1").arg(shown));
        return 1;
    }
    // The type and OData members of the export are taken out before the copy, so they do not reach
    // the record.
    for (const QString &member : {KEY_TYPE, KEY_ODATA_TYPE, KEY_ODATA_ID, KEY_ODATA_CONTEXT})
        parsed->removeMember(member);
    // Assigns only the CHIntent part of the record, which holds the members read from the file.
    static_cast<CHIntent &>(inventory) = *parsed;
    return 0;
}
