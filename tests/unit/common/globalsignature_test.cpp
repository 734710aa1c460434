/*
 * Exercises CGlobal::verifyHasSignature against signature files that the tests build themselves.
 * The fixture makes two RSA key pairs once for the suite in a temporary directory, and the tests
 * then share those keys. In a typical test signatureFile() signs a binary part plus the start of a
 * component and wraps the result in the text layout, and verify() writes both inputs to disk and
 * runs the check. The tests vary one thing at a time, such as the key form, the marker position or
 * a single byte, and read the log to see at which step a check failed.
 */
#include "cryptotestsupport.h"

#include <QTemporaryDir>

#include <memory>

using cryptotest::LogReader;
using cryptotest::readBytes;
using cryptotest::runOpenssl;
using cryptotest::writeBytes;

namespace {

// The explicit length of 8 keeps the closing zero byte as part of the marker; without it the array
// would end after the seven letters.
const QByteArray kMarker("QXIMAGE\0", 8);
// This is 32 * 1024 * 1024, the longest prefix of a component that goes into the signed bytes.
const int kSignedBytes = 33554432;

// Keys and signatures are made with the openssl command line at test time.
class Signature : public ::testing::Test
{
protected:
    // Runs once for the suite, so the slow key generation is not repeated per test. s_dir has to
    // exist before the first path() call, and key.pem before the two public forms derived from it.
    static void SetUpTestSuite()
    {
        LogReader log;
        ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
        s_dir.reset(new QTemporaryDir);
        ASSERT_TRUE(s_dir->isValid());
        runOpenssl({"genrsa", "-out", path("key.pem"), "2048"});
        runOpenssl({"rsa", "-in", path("key.pem"), "-pubout", "-out", path("spki.pem")});
        runOpenssl({"rsa", "-in", path("key.pem"), "-RSAPublicKey_out", "-out", path("pkcs1.pem")});
        runOpenssl({"genrsa", "-out", path("other.pem"), "2048"});
        runOpenssl({"rsa", "-in", path("other.pem"), "-pubout", "-out", path("other-spki.pem")});
    }
    // Releasing the directory here deletes the keys and work files when the suite ends, rather
    // than during static destruction.
    static void TearDownTestSuite() { s_dir.reset(); }

    static QString path(const QString &name) { return s_dir->filePath(name); }

    // Signs the binary part followed by the start of the component, as a publisher does, and
    // writes the signature file: a text part whose marker starts at `markerAt` (when it is
    // longer than the lines it needs), then the binary part.
    static QByteArray signatureFile(const QByteArray &binaryPart, const QByteArray &component, int markerAt = 0)
    {
        // The order matters: the digest runs over the binary part first and the component after
        // it. left() returns the whole component when it is shorter than the limit.
        writeBytes(path("signed.bin"), binaryPart + component.left(kSignedBytes));
        runOpenssl({"dgst", "-sha512", "-sign", path("key.pem"), "-out", path("signature.bin"), path("signed.bin")});
        const QByteArray signature = readBytes(path("signature.bin")).toBase64();
        QByteArray text = "Component: test\n";
        const QByteArray lines = "Signature: " + signature + "\nFingerprint Length: 64\n";
        if (markerAt > text.size() + lines.size())
            text += QByteArray(markerAt - text.size() - lines.size() - 1, '#') + '\n';
        return text + lines + binaryPart;
    }

    // Both files are rewritten on each call, so one test can verify several variants in a row. The
    // key is given by its name inside the suite's directory.
    static bool verify(const QByteArray &signatureFileBytes, const QByteArray &component,
                       const QString &key = QStringLiteral("spki.pem"), bool spki = true)
    {
        writeBytes(path("component.bin"), component);
        writeBytes(path("component.sig"), signatureFileBytes);
        return CGlobal::verifyHasSignature(path("component.bin"), path("component.sig"), path(key), spki);
    }

    static std::unique_ptr<QTemporaryDir> s_dir;
};
std::unique_ptr<QTemporaryDir> Signature::s_dir;

// The marker stands at both ends, so a split at its last occurrence would lose most of the binary
// part. The length of 33 is needed because the text holds a zero byte in the middle.
const QByteArray kBinaryPart = kMarker + QByteArray("\x01\x02 image header \0 with zero bytes", 33) + kMarker;
const QByteArray kComponent = "component payload\n";

TEST_F(Signature, BothKeyFormsVerify)
{
    const QByteArray file = signatureFile(kBinaryPart, kComponent);
    LogReader log;
    EXPECT_TRUE(verify(file, kComponent, "spki.pem", true));
    EXPECT_TRUE(verify(file, kComponent, "pkcs1.pem", false));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                                    .arg(path("component.bin"), path("component.sig"))));
    EXPECT_EQ(log.count("ERROR", ""), 0);
}

TEST_F(Signature, KeyInTheOtherFormOrOfAnotherSignerFails)
{
    const QByteArray file = signatureFile(kBinaryPart, kComponent);
    LogReader log;
    EXPECT_FALSE(verify(file, kComponent, "pkcs1.pem", true));
    EXPECT_FALSE(verify(file, kComponent, "spki.pem", false));
    EXPECT_EQ(log.count("ERROR", "Unable to read an RSA public key from"), 2);
    // This key is in the expected form and can be read, so the failure comes from the digest
    // comparison and not from loading the key.
    EXPECT_FALSE(verify(file, kComponent, "other-spki.pem", true));
    EXPECT_EQ(log.count("ERROR", "EVP_DigestVerifyFinal failure"), 1);
}

TEST_F(Signature, MarkerSpanningAReadStepSplitsTheFile)
{
    // The 8-byte marker fills offsets 998 to 1005 and so lies across offset 1000.
    const QByteArray file = signatureFile(kBinaryPart, kComponent, 998);
    ASSERT_EQ(file.indexOf(kMarker), 998);
    EXPECT_TRUE(verify(file, kComponent));
}

TEST_F(Signature, WithoutMarkerOnlyTheComponentIsSigned)
{
    const QByteArray file = signatureFile(QByteArray(), kComponent);
    ASSERT_EQ(file.indexOf(kMarker), -1);
    EXPECT_TRUE(verify(file, kComponent));
}

TEST_F(Signature, OnlyTheFirst32MiBOfAComponentAreCovered)
{
    QByteArray component(40 * 1024 * 1024, Qt::Uninitialized);
    // i * 7 alone repeats after 256 bytes; adding i >> 12 shifts the pattern from one 4096-byte
    // block to the next, so neighbouring blocks differ.
    for (int i = 0; i < component.size(); ++i)
        component[i] = static_cast<char>(i * 7 + (i >> 12));
    const QByteArray file = signatureFile(kBinaryPart, component);

    QByteArray changedLate = component;
    changedLate[kSignedBytes + 100] = static_cast<char>(changedLate[kSignedBytes + 100] ^ 1);
    EXPECT_TRUE(verify(file, changedLate));

    // Offset 33554431 is the last byte inside the signed prefix, so this flip pins the limit from
    // below.
    QByteArray changedEarly = component;
    changedEarly[kSignedBytes - 1] = static_cast<char>(changedEarly[kSignedBytes - 1] ^ 1);
    LogReader log;
    EXPECT_FALSE(verify(file, changedEarly));
    EXPECT_TRUE(log.has("ERROR", "EVP_DigestVerifyFinal failure"));
}

TEST_F(Signature, TamperedOrIncompleteFilesFail)
{
    const QByteArray file = signatureFile(kBinaryPart, kComponent);
    const int binaryAt = file.indexOf(kMarker);
    QByteArray tamperedBinary = file;
    // The marker takes 8 bytes, so offset 12 falls in the header text after it and the split point
    // stays the same.
    tamperedBinary[binaryAt + 12] = 'X';
    QByteArray tamperedComponent = kComponent;
    tamperedComponent[0] = 'C';
    QByteArray noFingerprint = file;
    noFingerprint.replace("Fingerprint Length", "Fingerprint Size");

    struct Case { const char *name; QByteArray signatureFile; QByteArray component; };
    const Case cases[] = {
        {"binary part", tamperedBinary, kComponent},
        {"component byte", file, tamperedComponent},
        {"component grown", file, kComponent + "!"},
        {"no fingerprint label", noFingerprint, kComponent},
        {"no signature label", QByteArray(file).replace("Signature: ", "Sig: "), kComponent},
    };
    for (const Case &c : cases) {
        LogReader log;
        EXPECT_FALSE(verify(c.signatureFile, c.component)) << c.name;
        // Each variant has to get as far as the final digest check; a label that cannot be found
        // does not end the run with a different error.
        EXPECT_EQ(log.count("ERROR", "EVP_DigestVerifyFinal failure"), 1) << c.name;
    }
}

TEST_F(Signature, MissingFilesAreNamed)
{
    const QByteArray file = signatureFile(kBinaryPart, kComponent);
    writeBytes(path("component.bin"), kComponent);
    writeBytes(path("component.sig"), file);
    struct Case { QString component, signature, key, record; };
    // Just one path is absent in each case, so the single ERROR record can be tied to that file.
    const Case cases[] = {
        {path("component.bin"), path("component.sig"), path("absent.pem"), "Unable to find Ostrel.rsa public key file"},
        {path("component.bin"), path("absent.sig"), path("spki.pem"),
         "Error opening the hash signature file at " + path("absent.sig")},
        {path("absent.bin"), path("component.sig"), path("spki.pem"), "Error in opening " + path("absent.bin")},
    };
    for (const Case &c : cases) {
        LogReader log;
        EXPECT_FALSE(CGlobal::verifyHasSignature(c.component, c.signature, c.key, true)) << c.record.toStdString();
        EXPECT_EQ(log.count("ERROR", ""), 1);
        EXPECT_TRUE(log.has("ERROR", c.record)) << c.record.toStdString();
    }
}

} // namespace
