/*
 * Manages the stored logins to the controller: one command adds a certificate login, the other two
 * remove the certificate or the user name and password. Adding runs in a strict order: version
 * check, both files present, pass phrase, certificate handed to the adapter, test connection, and
 * only then the store. The removing commands each make one call and turn its outcome into 0 or 1.
 */
#include "ostrellogincommandexecutors.h"

#include "certificateprompts.h"
#include "command.h"
#include "global.h"
#include "jexadapter.h"
#include "logger.h"
#include "tamselmetadatainterface.h"

#include <QFileInfo>

namespace {
const int kMinimumGeneration = 5;
// Firmware versions are read as numbers such as 2.1 for "2.10"; the margin absorbs the float.
const float kMinimumFirmware = 2.10f;
// For a reported 2.10 the sum is about 2.1001 and passes even if the float came out slightly below
// 2.10; 2.09 gives about 2.0901 and is still refused.
const float kFirmwareMargin = 0.0001f;
} // namespace

CAddCertificateCommandExecutor::CAddCertificateCommandExecutor(bool autoMode, bool silent,
                                                               CTamselMetadataInterface *metadata,
                                                               CJexAdapter *adapter, const HIntentList &parameters)
    : CCommandExecutor(autoMode, silent, metadata), m_jexAdapter(adapter), m_parameters(parameters)
{
}

bool CAddCertificateCommandExecutor::isCommandAllowed()
{
    int generation = 0;
    float firmware = 0;
    // Fills generation and firmware; they are used only when the call returns 0.
    if (m_jexAdapter->getOstrelFirmwareVersion(generation, firmware, true) != 0) {
        TLOG(LOG_ERROR, "Failed to get Ostrel version");
        return false;
    }
    TLOG(LOG_INFO, QString("Ostrel version is %1, %2").arg(generation).arg(firmware));
    // Both conditions must hold, so a later generation with firmware below 2.10 is refused as
    // well.
    if (generation >= kMinimumGeneration && firmware + kFirmwareMargin >= kMinimumFirmware)
        return true;
    showInfo("Adding certificates is supported only for Ostrel 5 with version greater than or equal to 2.10",
             kAuditServiceLog);
    return false;
}

bool CAddCertificateCommandExecutor::isPresent(const QString &path)
{
    if (QFileInfo::exists(path))
        return true;
    showError(QString("The file %1 is not present in the provided location").arg(path));
    return false;
}

int CAddCertificateCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return kRefused;
    // Without a FILENAME parameter the path stays as it was, empty on a new executor, and
    // isPresent() then ends the command.
    if (const QString named = fileNameParameter(m_parameters); !named.isEmpty())
        m_certificatePath = named;
    if (!isPresent(m_certificatePath))
        return 1;
    // Asked only once the certificate file is known to exist, so the user is not prompted in vain.
    m_privateKeyPath = promptPrivateKeyPath();
    if (!isPresent(m_privateKeyPath))
        return 1;
    m_keyPassPhrase = promptKeyPassPhrase();
    TLOG(LOG_INFO, "Adding the certificate");
    // Must come before testConnection(), so that the test uses the login just entered.
    m_jexAdapter->setOstrelCertificate(m_certificatePath, m_privateKeyPath, m_keyPassPhrase);
    QString etag;
    QString message;
    int result = 1;
    // The store is reached only through a successful test; a failed test leaves the stored login
    // untouched.
    if (!m_jexAdapter->testConnection(etag)) {
        message = "Ostrel connection was unsuccessful. Try again or verify Ostrel is in CAC mode and that this "
                  "certificate has been imported";
    } else if (m_jexAdapter->storeOstrelCertificate(m_certificatePath, m_privateKeyPath, m_keyPassPhrase) != 0) {
        message = "Error while saving certificate to database.";
    } else {
        message = "Successfully connected to Ostrel. Use the command tamsel -clearcertificate to clear stored Ostrel "
                  "certificate.";
        result = 0;
    }
    // The outcome is printed even by a quiet executor: the user typed the key's details.
    CGlobal::printToConsole(message, true);
    TLOG(LOG_INFO, message);
    return result;
}

CDeleteCertificateCommandExecutor::CDeleteCertificateCommandExecutor(bool autoMode, bool silent,
                                                                     CTamselMetadataInterface *metadata,
                                                                     CJexAdapter *adapter)
    : CCommandExecutor(autoMode, silent, metadata), m_jexAdapter(adapter)
{
}

int CDeleteCertificateCommandExecutor::execute()
{
    // The adapter's 0 means removed; every other code ends as 1.
    const bool removed = m_jexAdapter->removeOstrelCertificate() == 0;
    showInfo(removed ? "Removed Ostrel certificate details from database."
                     : "Unable to remove Ostrel certificate details from database.");
    return removed ? 0 : 1;
}

CClearOstrelCredsCommandExecutor::CClearOstrelCredsCommandExecutor(bool autoMode, bool silent,
                                                                   CTamselMetadataInterface *metadata)
    : CCommandExecutor(autoMode, silent, metadata)
{
}

int CClearOstrelCredsCommandExecutor::execute()
{
    // The credentials are removed through the metadata, so no adapter is needed here.
    const bool removed = m_metadata->removeOstrelCredentials() == 0;
    showInfo(removed ? "Removed Ostrel credentials from database." : "Unable to remove Ostrel credentials from database.");
    return removed ? 0 : 1;
}
