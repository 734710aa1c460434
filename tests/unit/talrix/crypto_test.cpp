/*
 * Exercises the library's digests, ECDH, symmetric ciphers and certificate contexts against real
 * key material, checking the exact result code of refused calls as well as the output of good
 * ones. The library is initialised once for the suite, and each test then builds its own objects.
 * Most of these objects move through states: an ECDH object goes from Init through its own key
 * pair and the peer's key to a shared secret, and a certificate context needs its certificate
 * before its private key. Calls out of that order must fail without spoiling the object for the
 * right call that follows.
 */
#include "fixture.h"

#include "crypto.h"
#include "debuglog.h"
#include "ecdh.h"
#include "msgdigest.h"
#include "publickeycontext.h"
#include "symmetriccipher.h"
#include "symmetrickey.h"
#include "talrixrc.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace talrix::crypto;

namespace {

// The pointer borrows the array's memory, so it is good only while the array lives and is not
// changed. Callers take the length from size() separately.
const uint8_t *bytes(const QByteArray &data)
{
    return reinterpret_cast<const uint8_t *>(data.constData());
}

// Digests are compared as lower-case hex so that a failed check prints readable text; 48 bytes
// become 96 characters.
QByteArray hex(const uint8_t *data, size_t length)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(length)).toHex();
}

class Crypto : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite, because the setup is for the whole process
    // and not for a single object.
    static void SetUpTestSuite() { ASSERT_EQ(Initialize(), 0); }
};

TEST_F(Crypto, DigestsAndHmac)
{
    uint8_t out[64];
    // The length 3 leaves out the literal's closing null, which would otherwise change the digest.
    ASSERT_EQ(ComputeDigest(ALG_SHA384, "abc", 3, out, sizeof out), 0);
    EXPECT_EQ(hex(out, 48), "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
                            "34c825a7");
    uint8_t key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = uint8_t(i);
    // A key turns the plain identifier into HMAC.
    ASSERT_EQ(ComputeDigest(ALG_SHA384, "abc", 3, out, sizeof out, key, sizeof key), 0);
    EXPECT_EQ(hex(out, 48), "67db9d4d66edf2e72b88b8505568a000a9832ba35e4fdecfe5389a5d927981536ddb94c0f6c0bd94c41896"
                            "4bbe4b6cf2");

    // The constructor returns nothing, so a digest that cannot be computed here is reported only
    // when Finish is called.
    MsgDigest md5(ALG_MD5);
    EXPECT_EQ(md5.Finish(out, sizeof out), TALRIX_RC_GeneralFailure);
    MsgDigest sha384(ALG_SHA384);
    EXPECT_EQ(sha384.GetSize(), 48u);
    // The size passed is what counts: out has 64 bytes, but the stated 32 is less than the 48 a
    // SHA-384 digest needs.
    EXPECT_EQ(sha384.Finish(out, 32), TALRIX_RC_BufferTooSmall);
}

TEST_F(Crypto, EcdhStatesAndKeyDerivation)
{
    // Init has to come before key generation, and it takes the ECDH identifier of the curve; the
    // ALG_EC_P384 one, used for certificate keys, is refused.
    ECDH early;
    EXPECT_EQ(early.GenerateKeyPair(), TALRIX_RC_InvalidOperation);
    EXPECT_EQ(early.Init(ALG_EC_P384), TALRIX_RC_GeneralFailure);

    ECDH a, b;
    ASSERT_EQ(a.Init(ALG_ECDH_P384), 0);
    ASSERT_EQ(b.Init(ALG_ECDH_P384), 0);
    ASSERT_EQ(a.GenerateKeyPair(), 0);
    // A second key pair is refused, so a public key that was already handed out cannot lose its
    // private half.
    EXPECT_EQ(a.GenerateKeyPair(), TALRIX_RC_InvalidOperation);
    ASSERT_EQ(b.GenerateKeyPair(), 0);
    // An uncompressed P-384 point is one byte 0x04 and two coordinates of 48 bytes: 1 + 48 + 48 =
    // 97.
    uint8_t pa[97], pb[97];
    size_t length = 96;
    // One byte too few. The length stays at the caller's 96 and is not changed to the size needed,
    // so a caller cannot learn that size from the failed call.
    EXPECT_EQ(a.ExportPublicKey(pa, &length), TALRIX_RC_BufferTooSmall);
    EXPECT_EQ(length, 96u);
    length = 97;
    ASSERT_EQ(a.ExportPublicKey(pa, &length), 0);
    EXPECT_EQ(length, 97u);
    EXPECT_EQ(pa[0], 0x04);
    size_t lengthB = 97;
    ASSERT_EQ(b.ExportPublicKey(pb, &lengthB), 0);
    // The right length and leading byte, but both coordinates are zero, which is no point on the
    // curve. The refusal leaves the state alone: b's real key is accepted next, and only a second
    // good import is out of order.
    uint8_t notAPoint[97] = {0x04};
    EXPECT_EQ(a.ImportPeerPublicKey(notAPoint, sizeof notAPoint), TALRIX_RC_GeneralFailure);
    ASSERT_EQ(a.ImportPeerPublicKey(pb, lengthB), 0);
    EXPECT_EQ(a.ImportPeerPublicKey(pb, lengthB), TALRIX_RC_InvalidOperation);
    ASSERT_EQ(b.ImportPeerPublicKey(pa, length), 0);

    SymmetricKey early32(ALG_AES256_GCM);
    // Having the peer's key is not enough; ComputeSharedSecret must run before a key can be
    // derived.
    EXPECT_EQ(a.DeriveKey(ECDH::DERIVE_KDF, early32), TALRIX_RC_InvalidOperation) << "no secret yet";
    ASSERT_EQ(a.ComputeSharedSecret(), 0);
    ASSERT_EQ(b.ComputeSharedSecret(), 0);

    // Both ends must reach the same key through the KDF. The plain copy starts from the same
    // secret, so its being different shows that the KDF really transforms it.
    SymmetricKey ka(ALG_AES256_GCM), kb(ALG_AES256_GCM), copy(ALG_AES256_GCM);
    ASSERT_EQ(a.DeriveKey(ECDH::DERIVE_KDF, ka), 0);
    ASSERT_EQ(b.DeriveKey(ECDH::DERIVE_KDF, kb), 0);
    EXPECT_EQ(hex(ka.GetKeyData(), 32), hex(kb.GetKeyData(), 32));
    ASSERT_EQ(a.DeriveKey(ECDH::DERIVE_COPY, copy), 0);
    EXPECT_NE(hex(copy.GetKeyData(), 32), hex(ka.GetKeyData(), 32));

    SymmetricKey small(0x00800103); // 128 bits
    EXPECT_EQ(small.GetKeyLength(), 16u);
    // The secret exists by now, so what is refused is the 16-byte target key, not the state.
    EXPECT_EQ(a.DeriveKey(ECDH::DERIVE_KDF, small), TALRIX_RC_InvalidSize);
    EXPECT_EQ(a.DeriveKey(0x308, ka), TALRIX_RC_InvalidAlgorithm);
}

TEST_F(Crypto, AesCbcAndGcm)
{
    SymmetricKey cbcKey(ALG_AES256_CBC), gcmKey(ALG_AES256_GCM);
    ASSERT_EQ(cbcKey.Generate(), 0);
    ASSERT_EQ(gcmKey.Generate(), 0);
    // The other 13 bytes are zero. CBC takes all 16 as its IV, GCM only the first 12.
    const uint8_t iv[16] = {1, 2, 3};
    // Exactly 32 characters, two full AES blocks; the closing null is not encrypted.
    const char plain[] = "thirty-two bytes of session key!";
    uint8_t cipherText[64], back[64], tag[16];
    size_t n = 0, m = 0;

    // Without a key there is no algorithm to run, so the call fails before any mode matters.
    SymmetricCipher none;
    EXPECT_EQ(none.Encrypt(reinterpret_cast<const uint8_t *>(plain), 32, cipherText, &n, iv, 16),
              TALRIX_RC_InvalidOperation);

    SymmetricCipher cbc(&cbcKey);
    ASSERT_EQ(cbc.Encrypt(reinterpret_cast<const uint8_t *>(plain), 32, cipherText, &n, iv, 16), 0);
    EXPECT_EQ(n, 48u) << "block padding adds a whole block";
    ASSERT_EQ(cbc.Decrypt(cipherText, n, back, &m, iv, 16), 0);
    // Comparing whole arrays also checks m: it must be back at 32, with the 16 bytes of padding
    // removed.
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(back), int(m)), QByteArray(plain));
    // The key's algorithm decides the mode, so each cipher refuses the other mode's calls, here
    // and at the end of the test.
    EXPECT_EQ(cbc.EncryptGcm(back, 32, cipherText, &n, iv, 12, tag, 16), TALRIX_RC_NotSupported);

    SymmetricCipher gcm(&gcmKey);
    ASSERT_EQ(gcm.EncryptGcm(reinterpret_cast<const uint8_t *>(plain), 32, cipherText, &n, iv, 12, tag, 16), 0);
    // GCM adds no padding; the 16 bytes of authentication go to tag instead of the ciphertext.
    EXPECT_EQ(n, 32u);
    ASSERT_EQ(gcm.DecryptGcm(cipherText, n, back, &m, iv, 12, tag, 16), 0);
    EXPECT_EQ(std::memcmp(back, plain, 32), 0);
    // One flipped bit in the tag, with ciphertext, key and IV as before, so the failure can come
    // only from the tag check.
    tag[0] ^= 1;
    EXPECT_EQ(gcm.DecryptGcm(cipherText, n, back, &m, iv, 12, tag, 16), TALRIX_RC_IncorrectGcmTag);
    EXPECT_EQ(gcm.Encrypt(back, 32, cipherText, &n, iv, 16), TALRIX_RC_NotSupported);
}

// An imported certificate's names, and what they make of it, go to the library's debug log.
TEST_F(Crypto, ImportedCertificatesAreTracedByTheirNames)
{
    // mkstemp writes the chosen name over the X characters, so this must be a writable array. Only
    // the name is needed afterwards, hence the close.
    char path[] = "/tmp/talrixcertXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EnableDebugLog(nullptr, path, "Certificate Log");
    for (const char *fixture : {"client-cert.pem", "default-issued-cert.pem"}) {
        const QByteArray certificate = readFixture(fixture);
        // A new context for each certificate, since one context refuses a second import.
        PublicKeyContext context;
        EXPECT_EQ(context.ImportCertificate(bytes(certificate), size_t(certificate.size())), 0) << fixture;
    }
    // Logging ends before the file is read back, and later tests do not write to it.
    ResetDebugLog();
    std::ifstream file(path);
    std::vector<std::string> traced;
    const std::string marker = "crypto::PublicKeyImpl: ";
    // Only the text after the marker is kept, so whatever the log puts in front of it does not
    // matter.
    for (std::string line; std::getline(file, line);)
        if (line.find(marker) != std::string::npos)
            traced.push_back(line.substr(line.find(marker) + marker.size()));
    unlink(path);
    // Three lines for each certificate, in import order. The first names itself as issuer and is
    // traced as self-signed; the second has another issuer and is traced as a default certificate.
    const std::vector<std::string> expected = {
        "Subject: CN=tamsel-client",
        "Issuer:  CN=tamsel-client",
        "Self-signed certificate",
        "Subject: CN=ostrel-factory",
        "Issuer:  C=ZZ, ST=TVK, L=Norvale, O=Ulvaan Systems, OU=Ostrel Mgmt Group, CN=Default Issuer (Do not trust)",
        "Default Ostrel certificate",
    };
    EXPECT_EQ(traced, expected);
}

TEST_F(Crypto, CertificatesAndKeys)
{
    QByteArray certificate = readFixture("client-cert.pem"), key = readFixture("client-key.pem");
    QByteArray other = readFixture("other-key.pem"), pfx = readFixture("client.pfx");
    ASSERT_FALSE(certificate.isEmpty());

    PublicKeyContext empty;
    // A private key is checked against a certificate, so it cannot come first.
    EXPECT_EQ(empty.ImportPrivateKey(bytes(key), size_t(key.size()), nullptr), TALRIX_RC_InvalidOperation);
    EXPECT_EQ(empty.ImportPFX(bytes(certificate), size_t(certificate.size()), nullptr), TALRIX_RC_InvalidDataFormat)
        << "PEM data is no PFX";
    EXPECT_EQ(empty.ImportCertificate(bytes(key), 5), TALRIX_RC_InvalidDataFormat);

    PublicKeyContext mismatched;
    ASSERT_EQ(mismatched.ImportCertificate(bytes(certificate), size_t(certificate.size())), 0);
    // A well-formed key that does not belong to the certificate gets the same code as unreadable
    // data.
    EXPECT_EQ(mismatched.ImportPrivateKey(bytes(other), size_t(other.size()), nullptr), TALRIX_RC_InvalidDataFormat);

    PublicKeyContext client;
    ASSERT_EQ(client.ImportCertificate(bytes(certificate), size_t(certificate.size())), 0);
    EXPECT_EQ(client.ImportCertificate(bytes(certificate), size_t(certificate.size())), TALRIX_RC_InvalidOperation);
    ASSERT_EQ(client.ImportPrivateKey(bytes(key), size_t(key.size()), nullptr), 0);
    EXPECT_EQ(client.GetKeyAlgorithm(), uint32_t(ALG_RSA2048));
    EXPECT_TRUE(client.IsSelfSigned());
    EXPECT_FALSE(client.IsDefaultCertificate());
    EXPECT_EQ(client.ValidateCertificate(), TALRIX_RC_SelfSignedCertificate);
    // VerifyChain's expected result below holds only when no trust files are set, so the test
    // stops here if some are.
    ASSERT_FALSE(PublicKeyContext::HasTrustFiles());
    EXPECT_EQ(client.VerifyChain(), TALRIX_RC_ChainNotValidated) << "not in the default trust paths";
    uint32_t keyType = 0, digest = 0;
    ASSERT_EQ(client.GetSignatureAlgorithm(&keyType, &digest), 0);
    EXPECT_EQ(keyType, 4u);
    EXPECT_EQ(digest, uint32_t(ALG_SHA256));
    // A signature is as long as the RSA modulus: 2048 / 8 = 256 bytes.
    EXPECT_EQ(client.GetSignatureSize(), 256u);

    uint8_t der[2048];
    // The length is the buffer's size going in and the certificate's size coming out, so it is set
    // anew after the failed call.
    size_t derLength = 16;
    EXPECT_EQ(client.ExportCertificate(der, &derLength), TALRIX_RC_InvalidSize);
    derLength = sizeof der;
    ASSERT_EQ(client.ExportCertificate(der, &derLength), 0);
    // This context holds the certificate without a private key. It can verify and encrypt for
    // client below, but signing and decrypting are refused.
    PublicKeyContext fromDer;
    EXPECT_EQ(fromDer.ImportCertificate(der, derLength, PublicKeyContext::FORMAT_DER), 0);

    // Signing takes a finished digest and does not hash it again, so any 48 bytes will do for
    // SHA-384.
    uint8_t hash[48] = {7};
    uint8_t signature[512];
    size_t signatureLength = sizeof signature;
    ASSERT_EQ(client.SignMsgDigest(ALG_SHA384, hash, sizeof hash, signature, &signatureLength), 0);
    EXPECT_EQ(fromDer.VerifyMsgDigest(ALG_SHA384, hash, sizeof hash, signature, signatureLength), 0);
    // Byte 1 goes from 0 to 1: a single changed bit must break the signature.
    hash[1] ^= 1;
    EXPECT_EQ(fromDer.VerifyMsgDigest(ALG_SHA384, hash, sizeof hash, signature, signatureLength),
              TALRIX_RC_IncorrectSignature);
    EXPECT_EQ(fromDer.SignMsgDigest(ALG_SHA384, hash, sizeof hash, signature, &signatureLength),
              TALRIX_RC_InvalidOperation);

    const uint8_t secret[32] = {9, 8, 7};
    uint8_t wrapped[512], unwrapped[512];
    size_t wrappedLength = sizeof wrapped, unwrappedLength = sizeof unwrapped;
    ASSERT_EQ(fromDer.Encrypt(secret, sizeof secret, wrapped, &wrappedLength), 0);
    EXPECT_EQ(wrappedLength, 256u);
    EXPECT_EQ(fromDer.Decrypt(wrapped, wrappedLength, unwrapped, &unwrappedLength), TALRIX_RC_InvalidOperation);
    ASSERT_EQ(client.Decrypt(wrapped, wrappedLength, unwrapped, &unwrappedLength), 0);
    // The lengths are compared along with the bytes, so leftover padding would show.
    EXPECT_EQ(hex(unwrapped, unwrappedLength), hex(secret, sizeof secret));

    PublicKeyContext fromPfx;
    EXPECT_EQ(fromPfx.ImportPFX(bytes(pfx), size_t(pfx.size()), "wrong"), TALRIX_RC_InvalidDataFormat);
    PublicKeyContext fromPfx2;
    // One import brings both the certificate and its private key, with no separate
    // ImportPrivateKey call.
    ASSERT_EQ(fromPfx2.ImportPFX(bytes(pfx), size_t(pfx.size()), "pfxpass"), 0);
    EXPECT_TRUE(fromPfx2.HasPrivateKey());
    EXPECT_EQ(fromPfx2.GetKeyAlgorithm(), uint32_t(ALG_RSA2048));
}

TEST_F(Crypto, EllipticCurveCertificatesSignTheDigestAsGiven)
{
    QByteArray certificate = readFixture("ec-cert.pem"), key = readFixture("ec-key.pem");
    PublicKeyContext ec;
    ASSERT_EQ(ec.ImportCertificate(bytes(certificate), size_t(certificate.size())), 0);
    ASSERT_EQ(ec.ImportPrivateKey(bytes(key), size_t(key.size()), nullptr), 0);
    EXPECT_EQ(ec.GetKeyAlgorithm(), uint32_t(ALG_EC_P384));
    uint8_t hash[48] = {1}, signature[256], out[256];
    size_t length = sizeof signature, outLength = sizeof out;
    // The length goes in as the buffer's 256 bytes and comes out as the signature's own size,
    // which the check below needs.
    ASSERT_EQ(ec.SignMsgDigest(ALG_SHA384, hash, sizeof hash, signature, &length), 0);
    EXPECT_EQ(ec.VerifyMsgDigest(ALG_SHA384, hash, sizeof hash, signature, length), 0);
    // An elliptic curve key signs but does not encrypt, unlike the RSA key above.
    EXPECT_EQ(ec.Encrypt(hash, sizeof hash, out, &outLength), TALRIX_RC_NotSupported);
}

} // namespace
