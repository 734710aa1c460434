/*
 * Keeps both keys as hexadecimal text and leaves the AES work to CGlobal. A pass-phrase key has to
 * be generated or imported before the session key can be exported or imported in encrypted form,
 * because it is the key used for that. Texts are encrypted and decrypted with the session key
 * alone. Failures are logged here in part and reported as 1.
 */
#include "cryptointerfacelinux.h"

#include "global.h"
#include "logger.h"

#include <QFile>

namespace {
enum KeyType { SessionKey = 0, PassphraseKey = 1 };
}

CCryptoInterfaceLinux::CCryptoInterfaceLinux()
    : CCryptoInterfaceLinux(32)
{
}

CCryptoInterfaceLinux::CCryptoInterfaceLinux(int keySize)
    : m_keySize(keySize)
{
}

int CCryptoInterfaceLinux::generateKey(int type)
{
    if (type != SessionKey && type != PassphraseKey) {
        TLOG(LOG_ERROR, QStringLiteral("Key generation of an unknown type [%1] is requested").arg(type));
        TLOG(LOG_ERROR, "Failed to generate key");
        return 1;
    }
    // Unbuffered, so that no more than the requested bytes are drawn from the device.
    QFile random(QStringLiteral("/dev/urandom"));
    if (!random.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        TLOG(LOG_ERROR, "Unable to open /dev/urandom to generate the key");
        TLOG(LOG_ERROR, "Failed to generate key");
        return 1;
    }
    const QByteArray bytes = random.read(m_keySize);
    // A short read is a failure and the old key stays. A full read of 32 bytes gives a key of 64
    // hexadecimal digits.
    if (bytes.size() != m_keySize) {
        TLOG(LOG_ERROR, "Unable to read /dev/urandom");
        TLOG(LOG_ERROR, "Failed to generate key");
        return 1;
    }
    (type == SessionKey ? m_sessionKey : m_passphraseKey) = QString::fromLatin1(CGlobal::hexEncode(bytes));
    return 0;
}

int CCryptoInterfaceLinux::noOperation()
{
    return 0;
}

int CCryptoInterfaceLinux::exportKey(int type, QString &keyText, bool encrypted)
{
    // The encrypted flag matters only for the session key; the pass-phrase key goes out as it is
    // either way.
    if (type == PassphraseKey || (type == SessionKey && !encrypted)) {
        keyText = type == PassphraseKey ? m_passphraseKey : m_sessionKey;
        return 0;
    }
    if (type != SessionKey) {
        TLOG(LOG_ERROR, QStringLiteral("Export operation of an unknown type [%1] is requested").arg(type));
        return 1;
    }
    if (!CGlobal::encryptTextToHex(m_sessionKey, m_passphraseKey, keyText, true)) {
        TLOG(LOG_ERROR, "Failed to encrypt the session key");
        return 1;
    }
    return 0;
}

int CCryptoInterfaceLinux::importKey(int type, const QString &keyText, bool encrypted)
{
    if (type == PassphraseKey || (type == SessionKey && !encrypted)) {
        (type == PassphraseKey ? m_passphraseKey : m_sessionKey) = keyText;
        return 0;
    }
    if (type != SessionKey) {
        TLOG(LOG_ERROR, QStringLiteral("Import operation of an unknown type [%1] is requested").arg(type));
        return 1;
    }
    // The key is followed by its zero fill; anything else is the work of another pass phrase key.
    QString plainHex;
    // With key size 32 the key takes the first 64 digits and the check looks at what follows.
    // m_sessionKey is replaced only after both tests pass, so a failed import keeps the old one.
    if (!CGlobal::decryptHexToText(keyText, m_passphraseKey, plainHex, true)
        || !CGlobal::isZeroFill(CGlobal::hexDecode(plainHex.mid(2 * m_keySize).toLatin1()))) {
        TLOG(LOG_ERROR, "Failed to decrypt the session key");
        return 1;
    }
    m_sessionKey = plainHex;
    return 0;
}

int CCryptoInterfaceLinux::encrypt(const QString &plainText, QString &cipherText)
{
    // The AES-128 routine's result is passed on unchanged, while the other routine returns a bool
    // that is turned into 0 or 1.
    if (m_keySize == 16)
        return CGlobal::encryptTextAes128ToHex(plainText, cipherText, m_sessionKey);
    if (m_keySize == 32)
        return CGlobal::encryptTextToHex(plainText, m_sessionKey, cipherText) ? 0 : 1;
    TLOG(LOG_ERROR, QStringLiteral("Key Size [%1] is not supported").arg(m_keySize));
    return 1;
}

int CCryptoInterfaceLinux::decrypt(const QString &cipherText, QString &plainText)
{
    return CGlobal::decryptHexToText(cipherText, m_sessionKey, plainText) ? 0 : 1;
}
