/*
 * Checks how CCryptoInterfaceLinux creates, exports, imports and uses its two keys, a session key
 * that encrypts text and a pass-phrase key that wraps the session key for transport. Keys are
 * observed as hex text through exportKey, whose last argument asks for the wrapped form of the
 * session key. Calls return 0 on success and 1 on failure; output strings are filled with
 * "untouched" beforehand to show that a failed call does not write to them. The cipher functions
 * come from a library loaded once for the whole suite.
 */
#include "cryptointerfacelinux.h"

#include "cryptotestsupport.h"

using cryptotest::LogReader;

namespace {

// Key type codes for generateKey, importKey and exportKey; the tests below use 2 and -1 as types
// that are refused.
const int kSession = 0;
const int kPassphrase = 1;

// The pattern also matches an empty string, so a caller has to check the length separately.
bool isLowerHex(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]*$"));
    return pattern.match(text).hasMatch();
}

class KeyObject : public ::testing::Test
{
protected:
    // The library has to be loaded before a test encrypts or decrypts. The LogReader comes first
    // because its constructor starts the logger when none is running.
    static void SetUpTestSuite()
    {
        LogReader log;
        ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    }
};

TEST_F(KeyObject, NewObjectHoldsEmptyKeys)
{
    CCryptoInterfaceLinux crypto;
    // Both strings start non-empty, so finding them empty proves that the export wrote to them.
    QString passphrase = QStringLiteral("x"), session = QStringLiteral("x");
    EXPECT_EQ(crypto.exportKey(kPassphrase, passphrase, true), 0);
    EXPECT_EQ(crypto.exportKey(kSession, session, false), 0);
    EXPECT_TRUE(passphrase.isEmpty());
    EXPECT_TRUE(session.isEmpty());
}

TEST_F(KeyObject, NoOperationSucceedsAndLeavesTheKeys)
{
    CCryptoInterfaceLinux crypto;
    ASSERT_EQ(crypto.generateKey(kSession), 0);
    ASSERT_EQ(crypto.generateKey(kPassphrase), 0);
    QString session, passphrase, after;
    crypto.exportKey(kSession, session, false);
    crypto.exportKey(kPassphrase, passphrase, false);
    // The call goes through the base class, the way code that knows only the interface makes it.
    CCryptoInterface &object = crypto;
    EXPECT_EQ(object.noOperation(), 0);
    crypto.exportKey(kSession, after, false);
    EXPECT_EQ(after, session);
    crypto.exportKey(kPassphrase, after, false);
    EXPECT_EQ(after, passphrase);
}

TEST_F(KeyObject, GeneratedKeysAreFreshRandomHexOfTheKeySize)
{
    // The size counts bytes and a byte takes two hex digits: 16 gives a key of 32 digits, 32 gives
    // one of 64.
    for (const int size : {16, 32}) {
        CCryptoInterfaceLinux crypto(size);
        QString first, second, passphrase;
        ASSERT_EQ(crypto.generateKey(kSession), 0);
        crypto.exportKey(kSession, first, false);
        ASSERT_EQ(crypto.generateKey(kSession), 0);
        crypto.exportKey(kSession, second, false);
        crypto.exportKey(kPassphrase, passphrase, false);

        EXPECT_EQ(first.size(), 2 * size);
        EXPECT_TRUE(isLowerHex(first)) << first.toStdString();
        EXPECT_NE(first, second);
        EXPECT_TRUE(passphrase.isEmpty()) << "only the requested key changes";

        QString cipher;
        // Even empty text produces output, and its length follows the key size rather than the
        // 16-byte AES block: 32 hex digits for a 16-byte key, 64 for a 32-byte key.
        ASSERT_EQ(crypto.encrypt(QString(), cipher), 0);
        EXPECT_EQ(cipher.size(), 2 * size); // one block
    }
}

TEST_F(KeyObject, SessionKeyTravelsEncryptedUnderThePassphraseKey)
{
    CCryptoInterfaceLinux first;
    ASSERT_EQ(first.generateKey(kPassphrase), 0);
    ASSERT_EQ(first.generateKey(kSession), 0);
    QString passphrase, session, wrapped, cipher;
    first.exportKey(kPassphrase, passphrase, false);
    first.exportKey(kSession, session, false);
    ASSERT_EQ(first.exportKey(kSession, wrapped, true), 0);
    // The session key is 64 hex digits, or 32 bytes. Wrapping encrypts it together with 32 zero
    // bytes, so 64 bytes come out as 128 digits.
    EXPECT_EQ(wrapped.size(), 128);
    EXPECT_NE(wrapped.left(64), session);
    ASSERT_EQ(first.encrypt(QStringLiteral("controller password"), cipher), 0);

    CCryptoInterfaceLinux second;
    // The pass-phrase key goes in first, because unwrapping the session key needs it.
    ASSERT_EQ(second.importKey(kPassphrase, passphrase, false), 0);
    ASSERT_EQ(second.importKey(kSession, wrapped, true), 0);
    QString imported, plain;
    second.exportKey(kSession, imported, false);
    // The zero fill stays in the stored key, giving 128 digits instead of 64. Decryption still
    // works with it, as the next check shows.
    EXPECT_EQ(imported, session + QString(64, QLatin1Char('0')));
    ASSERT_EQ(second.decrypt(cipher, plain), 0);
    EXPECT_EQ(plain, QStringLiteral("controller password"));

    // A wrong pass-phrase key breaks the zero fill after the key: the import fails and keeps nothing.
    CCryptoInterfaceLinux third;
    ASSERT_EQ(third.generateKey(kPassphrase), 0);
    EXPECT_EQ(third.importKey(kSession, wrapped, true), 1);
    third.exportKey(kSession, imported, false);
    EXPECT_TRUE(imported.isEmpty());
    plain = QStringLiteral("untouched");
    EXPECT_EQ(third.decrypt(cipher, plain), 1);
    EXPECT_EQ(plain, QStringLiteral("untouched"));
}

TEST_F(KeyObject, UnknownTypesAndSizesFailAndChangeNothing)
{
    CCryptoInterfaceLinux crypto;
    // An unwrapped import takes even a one-byte key, which serves here as a recognisable value for
    // the later check that nothing changed.
    crypto.importKey(kSession, QStringLiteral("ab"), false);
    LogReader log;
    QString text = QStringLiteral("untouched");
    EXPECT_EQ(crypto.generateKey(2), 1);
    EXPECT_EQ(crypto.generateKey(-1), 1);
    EXPECT_EQ(crypto.exportKey(-1, text, false), 1);
    EXPECT_EQ(crypto.importKey(2, QStringLiteral("cd"), false), 1);
    EXPECT_EQ(text, QStringLiteral("untouched"));
    crypto.exportKey(kSession, text, false);
    EXPECT_EQ(text, QStringLiteral("ab"));
    EXPECT_TRUE(log.has("ERROR", "Key generation of an unknown type [2] is requested"));
    EXPECT_TRUE(log.has("ERROR", "Key generation of an unknown type [-1] is requested"));
    EXPECT_EQ(log.count("ERROR", "Failed to generate key"), 2);
    EXPECT_TRUE(log.has("ERROR", "Export operation of an unknown type [-1] is requested"));
    EXPECT_TRUE(log.has("ERROR", "Import operation of an unknown type [2] is requested"));

    // Key generation accepts 24 bytes; the size is refused only when the key is used to encrypt.
    CCryptoInterfaceLinux odd(24);
    ASSERT_EQ(odd.generateKey(kSession), 0);
    QString cipher = QStringLiteral("untouched");
    EXPECT_EQ(odd.encrypt(QStringLiteral("x"), cipher), 1);
    EXPECT_EQ(cipher, QStringLiteral("untouched"));
    EXPECT_TRUE(log.has("ERROR", "Key Size [24] is not supported"));
}

TEST_F(KeyObject, CipherFailuresLeaveOutputsAlone)
{
    // A session key too short for the cipher, and a wrapped key that is not whole blocks.
    CCryptoInterfaceLinux crypto;
    crypto.importKey(kSession, QStringLiteral("abcd"), false);
    LogReader log;
    QString out = QStringLiteral("untouched");
    EXPECT_EQ(crypto.encrypt(QStringLiteral("x"), out), 1);
    // 64 hex digits are 32 bytes, two whole AES blocks, so the failure comes from the two-byte key
    // and not from the length of the input.
    EXPECT_EQ(crypto.decrypt(QString(64, QLatin1Char('a')), out), 1);
    EXPECT_EQ(crypto.exportKey(kSession, out, true), 1);
    EXPECT_EQ(out, QStringLiteral("untouched"));
    EXPECT_TRUE(log.has("ERROR", "Failed to encrypt the session key"));

    ASSERT_EQ(crypto.generateKey(kPassphrase), 0);
    // 40 hex digits are 20 bytes, which is not a multiple of 16. With a valid pass-phrase key in
    // place only the length can fail, and the earlier session key survives.
    EXPECT_EQ(crypto.importKey(kSession, QString(40, QLatin1Char('a')), true), 1);
    crypto.exportKey(kSession, out, false);
    EXPECT_EQ(out, QStringLiteral("abcd"));
    EXPECT_TRUE(log.has("ERROR", "Failed to decrypt the session key"));

    // Decryption always uses the AES-256 form, which a 16-byte key cannot drive.
    CCryptoInterfaceLinux engine(16);
    ASSERT_EQ(engine.generateKey(kSession), 0);
    ASSERT_EQ(engine.encrypt(QStringLiteral("input"), out), 0);
    QString plain = QStringLiteral("untouched");
    EXPECT_EQ(engine.decrypt(out, plain), 1);
    EXPECT_EQ(plain, QStringLiteral("untouched"));
}

} // namespace
