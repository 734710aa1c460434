// The stored controller credentials and login certificate. Neither key material nor a
// credential value, clear or encrypted, is ever logged.
#include "jexadapter.h"

#include "cryptointerfacelinux.h"
#include "global.h"
#include "hintentjson.h"
#include "logger.h"
#include "metadatafilelock.h"
#include "recordtext.h"
#include "redfishlib.h"
#include "tamselostreldetails.h"

#include <QFile>

namespace {

// One name serves the reads, the writes and the lock, so that all three concern the same stored
// record.
const char kDetails[] = "CTamselOstrelDetails";

// These numbers are handed to the crypto object to say which key is meant. The pass phrase wraps
// the session key, so the session key is exported and imported with the flag true and the pass
// phrase with false.
enum KeyType { SessionKey = 0, PassPhraseKey = 1 };

// The ok flag is dropped here. loadOstrelDetails, writeDetails and removeDetails take a null
// pointer as the sign that no record could be had.
HSharedPtr readDetails()
{
    bool ok = false;
    return getHIntentFromMetadataFile(kDetails, &ok);
}

bool writeRecord(const HSharedPtr &record)
{
    bool ok = false;
    writeHIntentToMetadataFile(record, kDetails, &ok);
    return ok;
}

} // namespace

// Makes a fresh pair of keys and stores the two halves apart: the wrapped session key goes to
// m_aesKeyFile, the pass phrase that unwraps it to the metadata record. loadOstrelDetails needs
// both halves to get the session key back.
int CJexAdapter::initializeKeys()
{
    TLOG(LOG_INFO, "Initializing keys");
    delete m_crypto;
    m_crypto = new CCryptoInterfaceLinux();
    TLOG(LOG_DEBUG, "Generate pass phrase using generateKey");
    // The pass phrase comes first because the session key is wrapped with it when exported below.
    if (int code = m_crypto->generateKey(PassPhraseKey))
        return code;
    TLOG(LOG_DEBUG, "Generate AES key");
    if (int code = m_crypto->generateKey(SessionKey))
        return code;
    TLOG(LOG_DEBUG, "Export the AES key using passphrase");
    QString wrapped;
    if (int code = m_crypto->exportKey(SessionKey, wrapped, true))
        return code;
    TLOG(LOG_DEBUG, "Store AES key in file");
    // The file is written before the record, so a failure here leaves the stored pass phrase as it
    // was.
    if (!createMetadataDirectory() || !replaceFile(m_aesKeyFile, wrapped.toUtf8())) {
        TLOG(LOG_ERROR, "Failed to write AES key to file");
        return 1;
    }
    TLOG(LOG_DEBUG, "Export the passphrase");
    QString passPhrase;
    if (int code = m_crypto->exportKey(PassPhraseKey, passPhrase, false))
        return code;
    TLOG(LOG_DEBUG, "Store passphrase in DB");
    TLOG(LOG_DEBUG, "Store provider type 0 in DB");
    // Empty texts and a provider type of 0 are skipped by writeDetails, so this call changes the
    // pass phrase and resets isread, but touches no stored user name or password.
    const int code = writeOstrelCredentials(passPhrase, QString(), QString(), 0);
    if (code != 0)
        TLOG(LOG_ERROR, "Failed to update Ostrel credentials to DB");
    return code;
}

// Builds a new crypto object from the record and the key file and, when apply is true, puts the
// stored login to use as well. A missing record and an unreadable key file both give 1, which
// ensureKeys answers with new keys; a failed import hands on its own code.
int CJexAdapter::loadOstrelDetails(bool apply)
{
    delete m_crypto;
    m_crypto = new CCryptoInterfaceLinux();
    const HSharedPtr record = readDetails();
    if (!record)
        return 1;
    // The order is fixed: the session key is stored wrapped, and only the pass phrase imported
    // here can open it.
    if (int code = m_crypto->importKey(PassPhraseKey, textOf(record, "passphrase"), false)) {
        TLOG(LOG_ERROR, "Failed to import passphrase key");
        return code;
    }
    QString wrapped;
    if (!CGlobal::readFile(wrapped, m_aesKeyFile)) {
        TLOG(LOG_ERROR, "Failed to read from AES file");
        return 1;
    }
    if (int code = m_crypto->importKey(SessionKey, wrapped, true)) {
        TLOG(LOG_ERROR, "Failed to import session key");
        return code;
    }
    // ensureKeys stops here. It needs the keys for encrypting and must not bring the old stored
    // login into force just before a new one is saved.
    if (!apply)
        return 0;

    TLOG(LOG_INFO, "Loading ostrel credentials");
    const QString userName = textOf(record, "username");
    QString password = decryptedMember(record, "password", "Unable to decrypt ostrel credentials");
    TLOG(LOG_INFO, "Loading ostrel certificate");
    const QString certificatePath = textOf(record, "certificatepath");
    QString keyPassPhrase = decryptedMember(record, "privatekeypassword", "Unable to decrypt ostrel certificate");
    // Each kind of login is applied only if its leading member is stored, so a record with a
    // certificate alone sets no user name, and the reverse.
    if (!certificatePath.isEmpty())
        setOstrelCertificate(certificatePath, textOf(record, "privatekeypath"), keyPassPhrase);
    if (!userName.isEmpty())
        setCredentials(userName, password);
    password.fill(QChar(0));
    keyPassPhrase.fill(QChar(0));
    return 0;
}

// An absent member gives an empty text without an error in the log; a member that fails to decrypt
// gives the same empty text, but the caller's failure message is logged. Loading goes on in both
// cases. m_crypto must already hold the imported keys.
QString CJexAdapter::decryptedMember(const HSharedPtr &record, const char *name, const char *failure)
{
    const QString stored = textOf(record, name);
    QString plain;
    // Never the cipher text in the secret's place: what does not decrypt is handed on as empty.
    if (!stored.isEmpty() && m_crypto->decrypt(stored, plain) != 0) {
        TLOG(LOG_ERROR, failure);
        plain.clear();
    }
    return plain;
}

// Merges the given members into the stored record, or into a new one if there is none, and writes
// it back. The lock object lives until the return and so covers the read, the change and the
// write.
int CJexAdapter::writeDetails(const QList<QPair<QString, QString>> &members, int providerType, const char *kind)
{
    // Other agent processes change the same record: read and written back in one turn.
    const CMetadataFileLock lock(kDetails);
    HSharedPtr record = readDetails();
    if (record) {
        TLOG(LOG_INFO, QString("DB contain Ostrel %1, updating the entry").arg(kind));
    } else {
        TLOG(LOG_INFO, QString("DB does not contain Ostrel %1, creating a new entry").arg(kind));
        record = HSharedPtr(new CTamselOstrelDetails());
    }
    // An empty value means "leave the stored one alone", not "clear it". Saving a login with an
    // empty pass phrase thus keeps the one initializeKeys stored. Clearing a member is the work of
    // removeDetails.
    for (const auto &value : members)
        if (!value.second.isEmpty())
            record->setString(value.first, value.second);
    if (providerType != 0)
        record->setInt("providertype", providerType);
    record->setBool("isread", false);
    return writeRecord(record) ? 0 : 1;
}

int CJexAdapter::writeOstrelCredentials(const QString &passPhrase, const QString &userName, const QString &password,
                                        int providerType)
{
    return writeDetails({{"passphrase", passPhrase}, {"username", userName}, {"password", password}}, providerType,
                        "credentials");
}

int CJexAdapter::writeOstrelCertificate(const QString &passPhrase, const QString &certificatePath,
                                        const QString &privateKeyPath, const QString &keyPassPhrase,
                                        int providerType)
{
    return writeDetails({{"passphrase", passPhrase},
                         {"certificatepath", certificatePath},
                         {"privatekeypath", privateKeyPath},
                         {"privatekeypassword", keyPassPhrase}},
                        providerType, "certificate");
}

// Blanks the named members instead of deleting the record, since the other kind of login and the
// pass phrase live in it too. The result is 1 if there is no record, a member cannot be set or the
// write fails.
int CJexAdapter::removeDetails(const QStringList &members, const char *kind, const char *otherSecret)
{
    const CMetadataFileLock lock(kDetails);
    const HSharedPtr record = readDetails();
    if (!record) {
        TLOG(LOG_INFO, QString("DB does not contain Ostrel %1, doing nothing").arg(kind));
        return 1;
    }
    TLOG(LOG_INFO, QString("DB contain Ostrel %1, removing it").arg(kind));
    // A member that cannot be cleared ends the call before anything is written back, so the stored
    // record is never left half cleared.
    for (const QString &name : members)
        if (!record->setString(name, QString()))
            return 1;
    if (!writeRecord(record))
        return 1;
    TLOG(LOG_INFO, "In success");
    // The key file goes with the last kind of secret.
    if (textOf(record, otherSecret).isEmpty())
        CGlobal::removeFile(m_aesKeyFile);
    return 0;
}

int CJexAdapter::removeOstrelCredentials()
{
    return removeDetails({"username", "password"}, "credentials", "certificatepath");
}

int CJexAdapter::removeOstrelCertificate()
{
    return removeDetails({"certificatepath", "privatekeypath", "privatekeypassword"}, "certificate", "username");
}

void CJexAdapter::reloginIfNeeded()
{
    if (m_redfishlibCreated)
        m_redfishlib->reloginIfNeeded();
}

// Must succeed before m_crypto is used for encrypting. A missing, unreadable or empty key file
// leads to new keys; otherwise the keys in memory are used or, if there are none, the stored ones
// are loaded.
int CJexAdapter::ensureKeys()
{
    QString keyText;
    if (!CGlobal::readFile(keyText, m_aesKeyFile))
        return initializeKeys();
    if (keyText.isEmpty()) {
        TLOG(LOG_INFO, "File content is empty");
        return initializeKeys();
    }
    if (m_crypto)
        return 0;
    const int code = loadOstrelDetails(false);
    // Only code 1 leads to new keys. Other import codes go back to the caller, and the stored keys
    // are not replaced.
    return code == 1 ? initializeKeys() : code;
}

// Encrypts, stores, and only then takes the new login into use. If one of the earlier steps fails,
// the adapter's user name and password stay as they were.
int CJexAdapter::storeOstrelCredentials(const QString &userName, const QString &password)
{
    if (int code = ensureKeys())
        return code;
    QString encrypted;
    if (int code = m_crypto->encrypt(password, encrypted))
        return code;
    if (int code = writeOstrelCredentials(QString(), userName, encrypted, 0)) {
        TLOG(LOG_ERROR, "Failed to update Ostrel credentials to DB");
        return code;
    }
    setCredentials(userName, password);
    return 0;
}

// Works in the same order as storeOstrelCredentials. The two paths are stored in clear; only the
// private key's pass phrase is encrypted.
int CJexAdapter::storeOstrelCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                        const QString &keyPassPhrase)
{
    if (int code = ensureKeys())
        return code;
    QString encrypted;
    if (int code = m_crypto->encrypt(keyPassPhrase, encrypted))
        return code;
    if (int code = writeOstrelCertificate(QString(), certificatePath, privateKeyPath, encrypted, 0)) {
        TLOG(LOG_ERROR, "Failed to update Ostrel certificate to DB");
        return code;
    }
    setOstrelCertificate(certificatePath, privateKeyPath, keyPassPhrase);
    return 0;
}

// Drops the login, the keys and the Redfish library together. The null pointer matters: ensureKeys
// and reloadOstrelCredentials read it as "no keys loaded", and a later delete of it does nothing.
void CJexAdapter::forgetCredentials()
{
    m_user.clear();
    m_password.clear();
    delete m_crypto;
    m_crypto = nullptr;
    deleteRedfishLib();
}

// Brings the login in memory into line with the stored one. It gives 0 after a load or when there
// is no key file, and 1 when nothing usable is stored or a full login is already held; otherwise
// the code of the failed load.
int CJexAdapter::reloadOstrelCredentials()
{
    const HSharedPtr record = readDetails();
    // A stored certificate alone is a login too: every later command logs in with it.
    const bool stored = (!textOf(record, "username").isEmpty() && !textOf(record, "password").isEmpty()) ||
                        !textOf(record, "certificatepath").isEmpty();
    const bool held = !m_user.isEmpty() || !m_password.isEmpty();
    if (!QFile::exists(m_aesKeyFile)) {
        if (held)
            forgetCredentials();
        return 0;
    }
    if (!stored)
        return 1;
    // Keys without a full login occur after ensureKeys, which loads keys only. They are dropped so
    // that keys and login are then loaded together from the store.
    if (m_crypto) {
        if (!m_user.isEmpty() && !m_password.isEmpty())
            return 1;
        forgetCredentials();
    }
    return loadOstrelDetails(true);
}
