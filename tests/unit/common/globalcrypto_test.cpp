#include "cryptotestsupport.h"

#include <vector>

using cryptotest::LogReader;
using cryptotest::LogRecord;
using cryptotest::opensslEncrypt;

namespace {

const QByteArray kKey256 = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";
const QByteArray kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// The host's own libcrypto, found by the search as the simulated host provides it.
class Ciphers : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        LogReader log;
        s_loadResult = CGlobal::loadCryptoLibrary();
        s_loadRecords = log.records();
    }

    static int s_loadResult;
    static std::vector<LogRecord> s_loadRecords;
};
int Ciphers::s_loadResult = -1;
std::vector<LogRecord> Ciphers::s_loadRecords;

TEST_F(Ciphers, SystemLibraryLoadsThroughTheNewerNames)
{
    ASSERT_EQ(s_loadResult, 0);
    std::vector<QString> infos;
    for (const LogRecord &r : s_loadRecords)
        if (r.level == "INFO")
            infos.push_back(r.text);
    ASSERT_EQ(infos.size(), 5u);
    EXPECT_TRUE(infos[0].startsWith(cryptotest::squeezed("Unable to find symbol EVP_MD_CTX_create, [")));
    EXPECT_EQ(infos[1], cryptotest::squeezed("Look for EVP_MD_CTX_new"));
    EXPECT_TRUE(infos[2].startsWith(cryptotest::squeezed("Unable to find symbol EVP_CIPHER_CTX_init, [")));
    EXPECT_EQ(infos[3], cryptotest::squeezed("Look for EVP_CIPHER_CTX_reset"));
    EXPECT_EQ(infos[4], cryptotest::squeezed("OpenSSL library libcrypto.so.3 on the system is going to be used"));
    EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free, nullptr);
    EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free, nullptr);
}

TEST_F(Ciphers, Aes256StoredFormMatchesTheReferenceCipher)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("a"),
        QString(31, QLatin1Char('b')),
        QString(32, QLatin1Char('c')),
        QString(33, QLatin1Char('d')),
        QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93 \xf0\x9f\x94\x91"),
    };
    for (const QString &text : texts) {
        const QByteArray data = text.toUtf8();
        QByteArray plain = data + QByteArray(32 - data.size() % 32, '\0');
        QString cipher;
        ASSERT_TRUE(CGlobal::encryptTextToHex(text, QString::fromLatin1(kKey256), cipher)) << data.size();
        EXPECT_EQ(cipher, hex(opensslEncrypt("aes-256-cbc", kKey256, plain))) << data.size();

        QString back;
        ASSERT_TRUE(CGlobal::decryptHexToText(cipher, QString::fromLatin1(kKey256), back));
        EXPECT_EQ(back, text);
    }

    QString cipher;
    ASSERT_TRUE(CGlobal::encryptTextToHex(QString(), QString::fromLatin1(kKey256), cipher));
    EXPECT_EQ(cipher.size(), 64);
    ASSERT_TRUE(CGlobal::encryptTextToHex(QString(32, QLatin1Char('x')), QString::fromLatin1(kKey256), cipher));
    EXPECT_EQ(cipher.size(), 128);
}

TEST_F(Ciphers, Aes256DecryptDropsOnlyAPadCountBelow32)
{
    struct Case { unsigned char last; int kept; };
    const Case cases[] = {{0, 32}, {1, 31}, {5, 27}, {31, 1}, {32, 32}, {0xff, 32}};
    for (const Case &c : cases) {
        QByteArray plain(32, 'p');
        plain[31] = static_cast<char>(c.last);
        QByteArray out;
        ASSERT_TRUE(CGlobal::decryptAes256(opensslEncrypt("aes-256-cbc", kKey256, plain), kKey256, out)) << c.last;
        EXPECT_EQ(out, plain.left(c.kept)) << c.last;
    }

    QByteArray twoBlocks(64, 'q');
    QByteArray out;
    ASSERT_TRUE(CGlobal::decryptAes256(opensslEncrypt("aes-256-cbc", kKey256, twoBlocks), kKey256, out));
    EXPECT_EQ(out, twoBlocks);
}

TEST_F(Ciphers, KeyDigitsBeyondTheKeyAreIgnored)
{
    const QString key = QString::fromLatin1(kKey256);
    QString cipher, other;
    ASSERT_TRUE(CGlobal::encryptTextToHex(QStringLiteral("secret"), key, cipher));
    ASSERT_TRUE(CGlobal::encryptTextToHex(QStringLiteral("secret"), key + "f0f0", other));
    EXPECT_EQ(cipher, other);
    QString back;
    ASSERT_TRUE(CGlobal::decryptHexToText(cipher, key + QString(64, QLatin1Char('9')), back));
    EXPECT_EQ(back, QStringLiteral("secret"));
    ASSERT_TRUE(CGlobal::decryptHexToText(cipher, key.toUpper(), back));
    EXPECT_EQ(back, QStringLiteral("secret"));
}

TEST_F(Ciphers, BadCipherTextsAndShortKeysFailCleanly)
{
    QString cipher;
    ASSERT_TRUE(CGlobal::encryptTextToHex(QStringLiteral("secret"), QString::fromLatin1(kKey256), cipher));

    struct Case { QString cipherHex; QString key; };
    const Case cases[] = {
        {QString(40, QLatin1Char('a')), QString::fromLatin1(kKey256)}, // 20 bytes: not whole blocks
        {QString(), QString::fromLatin1(kKey256)},
        {cipher, QString::fromLatin1(kKey256.left(63))},
        {cipher, QString()},
        // Decrypted under another key, or never ending in the zero fill.
        {cipher, QString(64, QLatin1Char('7'))},
        {hex(opensslEncrypt("aes-256-cbc", kKey256, QByteArray(32, 'p'))), QString::fromLatin1(kKey256)},
        {hex(opensslEncrypt("aes-256-cbc", kKey256, QByteArray("secret\0x", 8) + QByteArray(24, '\0'))),
         QString::fromLatin1(kKey256)},
        {hex(opensslEncrypt("aes-256-cbc", kKey256, QByteArray(31, '\0') + '\x01')), QString::fromLatin1(kKey256)},
    };
    for (const Case &c : cases) {
        LogReader log;
        QString out = QStringLiteral("untouched");
        EXPECT_FALSE(CGlobal::decryptHexToText(c.cipherHex, c.key, out)) << c.cipherHex.size() << " " << c.key.size();
        EXPECT_EQ(out, QStringLiteral("untouched"));
        EXPECT_EQ(log.count("INFO", "Decryption failed."), 1);
    }

    LogReader log;
    QString out = QStringLiteral("untouched");
    EXPECT_FALSE(CGlobal::encryptTextToHex(QStringLiteral("secret"), QString::fromLatin1(kKey256.left(63)), out));
    EXPECT_EQ(out, QStringLiteral("untouched"));
    EXPECT_TRUE(log.has("INFO", "Encryption failed"));
    EXPECT_EQ(CGlobal::encryptTextAes128ToHex(QStringLiteral("secret"), out, QString::fromLatin1(kKey128.left(31))), 1);
    EXPECT_EQ(out, QStringLiteral("untouched"));
    EXPECT_TRUE(log.has("INFO", "Data encryption failed"));
}

TEST_F(Ciphers, Aes128EngineFormMatchesTheReferenceCipher)
{
    struct Case { QString text; int cipherBytes; };
    const Case cases[] = {
        {QString(), 16},
        {QStringLiteral("0123456789"), 32},
        {QString(16, QLatin1Char('s')), 32},
        {QString(17, QLatin1Char('t')), 48},
        {QString::fromUtf8("caf\xc3\xa9"), 32}, // one byte per character
    };
    for (const Case &c : cases) {
        const QByteArray data = c.text.toLatin1();
        const int rest = data.size() % 16;
        const char pad = static_cast<char>(rest ? 16 - rest : 0);
        const QByteArray plain = QByteArray(16, pad) + data + QByteArray(pad, pad);

        LogReader log;
        QString out;
        ASSERT_EQ(CGlobal::encryptTextAes128ToHex(c.text, out, QString::fromLatin1(kKey128)), 0) << data.size();
        EXPECT_EQ(out, hex(opensslEncrypt("aes-128-cbc", kKey128, plain))) << data.size();
        EXPECT_EQ(out.size(), 2 * c.cipherBytes);
        EXPECT_TRUE(log.has("INFO", QStringLiteral("Data encryption success return buffer size is %1").arg(c.cipherBytes)));
    }

    LogReader log;
    QString out = QStringLiteral("untouched");
    EXPECT_EQ(CGlobal::encryptTextAes128ToHex(QStringLiteral("x"), out, QString()), 1);
    EXPECT_EQ(out, QStringLiteral("untouched"));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(Ciphers, SecretsNeverReachTheLog)
{
    const QString key = QStringLiteral("5ec4e7ab5ec4e7ab5ec4e7ab5ec4e7ab5ec4e7ab5ec4e7ab5ec4e7ab5ec4e7ab");
    const QString text = QStringLiteral("Hunter2-PlainText");
    LogReader log;
    QString cipher, out;
    ASSERT_TRUE(CGlobal::encryptTextToHex(text, key, cipher));
    ASSERT_TRUE(CGlobal::decryptHexToText(cipher, key, out));
    ASSERT_TRUE(CGlobal::decryptHexToText(cipher, key, out, true));
    ASSERT_EQ(CGlobal::encryptTextAes128ToHex(text, out, key), 0);
    EXPECT_FALSE(CGlobal::encryptTextToHex(text, key.left(40), out));
    EXPECT_FALSE(CGlobal::decryptHexToText(cipher.left(40), key, out));

    const QByteArray logged = log.rawText().toLower();
    ASSERT_FALSE(logged.isEmpty());
    for (const QString &secret : {key.left(32), key.mid(32), text, QString::fromLatin1(text.toUtf8().toHex())})
        EXPECT_FALSE(logged.contains(secret.toLower().toUtf8())) << secret.toStdString();
}

TEST(HexText, EncodeAndDecode)
{
    struct Case { QByteArray text; QByteArray bytes; };
    const Case cases[] = {
        {"0A7", "\x0a"},        // unpaired last digit ignored
        {"zz", QByteArray(1, '\0')}, // non-digits count as 0
        {"FFab10", "\xff\xab\x10"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CGlobal::hexDecode(c.text), c.bytes) << c.text.constData();
    EXPECT_EQ(CGlobal::hexEncode(QByteArray("\x00\xff\x10\x9a", 4)), QByteArray("00ff109a"));
}

TEST(Base64Text, StrictDecoding)
{
    struct Case { QByteArray text; bool ok; QByteArray bytes; };
    const Case cases[] = {
        {"YWJj", true, "abc"},
        {"YWI=", true, "ab"},
        {"YQ==", true, "a"},
        {"", true, ""},
        {"YWJj\nZA==", true, "abcd"},
        {"YWJj\r\nZA==", true, "abcd"},
        {"YWJj  \nZA==  ", true, "abcd"}, // blanks before a line break and at the end
        {"YW Jj", false, ""},             // blank inside a line
        {"YWJj\rZA==", false, ""},        // carriage return without line feed
        {"YQ=a", false, ""},              // data after padding
        {"Y===", false, ""},              // three padding signs
        {"YWJ\x80", false, ""},
        {"YW*j", false, ""},
    };
    for (const Case &c : cases) {
        QByteArray bytes = "untouched";
        EXPECT_EQ(CGlobal::base64Decode(c.text, bytes), c.ok) << c.text.constData();
        EXPECT_EQ(bytes, c.ok ? c.bytes : QByteArray("untouched")) << c.text.constData();
    }
}

TEST(Scrambling, RoundTripAndTamperDetection)
{
    for (const QByteArray &text : {QByteArray("a"), QByteArray("ostrel-admin"), QByteArray("p@ss w\xf6rd\x01"),
                                   QByteArray(300, 'z')}) {
        const QByteArray scrambled = CGlobal::scrambleText(text);
        ASSERT_FALSE(scrambled.isEmpty());
        EXPECT_FALSE(scrambled.contains(text));
        EXPECT_EQ(CGlobal::unscrambleText(scrambled), text);
    }

    // 4 + 8 bytes are 16 base64 characters without padding: every change alters the block.
    const QByteArray scrambled = CGlobal::scrambleText("abcd");
    ASSERT_EQ(scrambled.size(), 16);
    for (int i = 0; i < scrambled.size(); ++i) {
        QByteArray tampered = scrambled;
        tampered[i] = tampered[i] == 'A' ? 'B' : 'A';
        EXPECT_TRUE(CGlobal::unscrambleText(tampered).isNull()) << i;
    }

    EXPECT_TRUE(CGlobal::scrambleText(QByteArray()).isNull());
    EXPECT_TRUE(CGlobal::unscrambleText("YWJj").isNull()); // 3 bytes
    EXPECT_TRUE(CGlobal::unscrambleText("not base64!").isNull());
}

} // namespace
