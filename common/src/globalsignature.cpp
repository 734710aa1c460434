/*
 * Checks a component file against an RSA signature kept in a separate signature file, calling
 * OpenSSL through function pointers that are tested for null first. The public key is read, then a
 * SHA-512 digest takes in the binary part of the signature file followed by the start of the
 * component, and finally the base64 signature from the text part is verified. Both hashing steps
 * feed one running digest, so swapping them would change the result. The steps share one holder of
 * OpenSSL objects and report through a text, where empty means success.
 */
#include "global.h"

#include "logger.h"

#include <QFile>

#include <algorithm>
#include <memory>

using G = CGlobal;

namespace {

// The explicit length keeps the trailing zero byte in the marker, so the seven letters alone do
// not match.
const QByteArray kImageMarker("QXIMAGE\0", 8);
// Equals 2048 full read steps of 16384 bytes.
const qint64 kSignedComponentBytes = 33554432;
const qint64 kComponentReadStep = 16384;
const int kPkeyTypeRsa = 6;

// What one check creates, released on every path; the RSA key belongs to the key object
// once it has been assigned.
struct VerifyObjects
{
    G::OsslRsa *rsa = nullptr;
    G::OsslKeyObject *pkey = nullptr;
    G::OsslDigestContext *ctx = nullptr;

    VerifyObjects() = default;
    // A copy would hold the same raw pointers and free them a second time.
    VerifyObjects(const VerifyObjects &) = delete;
    VerifyObjects &operator=(const VerifyObjects &) = delete;
    // An object is skipped if it was never created or its free function is not available. The
    // digest context goes before the key it may have been set up with.
    ~VerifyObjects()
    {
        if (ctx && G::g_OpenSSL_fptr_EVP_MD_CTX_free)
            G::g_OpenSSL_fptr_EVP_MD_CTX_free(ctx);
        if (pkey && G::g_OpenSSL_fptr_EVP_PKEY_free)
            G::g_OpenSSL_fptr_EVP_PKEY_free(pkey);
        if (rsa && G::g_OpenSSL_fptr_RSA_free)
            G::g_OpenSSL_fptr_RSA_free(rsa);
    }
};

// Each step returns the failure record to write, or an empty text.
QString readPublicKey(const QString &path, bool spkiForm, VerifyObjects &objects)
{
    if (!G::g_OpenSSL_fptr_RSA_new)
        return QStringLiteral("OpenSSL RSA_new function pointer is  NULL");
    objects.rsa = G::g_OpenSSL_fptr_RSA_new();
    if (!objects.rsa)
        return QStringLiteral("Unable to initialize RSA structure");
    // The deleter closes the file on every return below; it is not run for a null pointer.
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.toLatin1().constData(), "rb"),
                                                                 &std::fclose);
    if (!file)
        return QStringLiteral("Unable to find Ostrel.rsa public key file");
    // The SPKI form is the generic "PUBLIC KEY" PEM block, the other one the PKCS#1 "RSA PUBLIC
    // KEY" block. Each reader accepts only its own form, so the flag has to match the file.
    const G::PemReadRsaFn reader =
        spkiForm ? G::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY : G::g_OpenSSL_fptr_PEM_read_RSAPublicKey;
    if (!reader)
        return spkiForm ? QStringLiteral("OpenSSL PEM_read_RSA_PUBKEY function pointer is  NULL")
                        : QStringLiteral("OpenSSL PEM_read_RSAPublicKey function pointer is  NULL");
    // The reader updates objects.rsa itself: it may release it when it fails.
    if (!reader(file.get(), &objects.rsa, nullptr, nullptr))
        return QStringLiteral("Unable to read an RSA public key from %1").arg(path);

    if (!G::g_OpenSSL_fptr_EVP_PKEY_new)
        return QStringLiteral("OpenSSL EVP_PKEY_new function pointer is NULL");
    objects.pkey = G::g_OpenSSL_fptr_EVP_PKEY_new();
    if (!objects.pkey)
        return QStringLiteral("Unable to initialize EVP_PKEY structure");
    if (!G::g_OpenSSL_fptr_EVP_PKEY_assign)
        return QStringLiteral("OpenSSL EVP_PKEY_assign function pointer is NULL");
    // Ownership moves only on success; after a failure objects.rsa is still set and the destructor
    // frees it.
    if (G::g_OpenSSL_fptr_EVP_PKEY_assign(objects.pkey, kPkeyTypeRsa, objects.rsa) != 1)
        return QStringLiteral("Unable to initialize EVP_PKEY structure");
    // Without this the destructor would free the RSA key twice, once through the key object.
    objects.rsa = nullptr;
    return QString();
}

// Needs objects.pkey from readPublicKey. EVP_DigestVerifyInit binds the key now and pairs with
// EVP_DigestVerifyFinal; the plain EVP_DigestInit_ex knows no key and pairs with EVP_VerifyFinal,
// which is given the key at the end.
QString initDigest(VerifyObjects &objects)
{
    if (!G::g_OpenSSL_fptr_EVP_MD_CTX_create)
        return QStringLiteral("OpenSSL EVP_MD_CTX_create function pointer is NULL");
    objects.ctx = G::g_OpenSSL_fptr_EVP_MD_CTX_create();
    if (!objects.ctx)
        return QStringLiteral("Unable to initialize EVP context");
    if (!G::g_OpenSSL_fptr_EVP_sha512)
        return QStringLiteral("OpenSSL EVP_sha512 function pointer is NULL");
    int result;
    if (G::g_OpenSSL_fptr_EVP_DigestVerifyInit)
        result = G::g_OpenSSL_fptr_EVP_DigestVerifyInit(objects.ctx, nullptr, G::g_OpenSSL_fptr_EVP_sha512(), nullptr,
                                                        objects.pkey);
    else if (G::g_OpenSSL_fptr_EVP_DigestInit_ex)
        result = G::g_OpenSSL_fptr_EVP_DigestInit_ex(objects.ctx, G::g_OpenSSL_fptr_EVP_sha512(), nullptr);
    else
        return QStringLiteral("OpenSSL EVP_DigestVerifyInit function pointer is NULL");
    return result == 1 ? QString() : QStringLiteral("Verify init mdctx failed");
}

// Adds to the running digest, so consecutive calls act like one call on the joined data. A length
// of zero adds nothing.
QString hashBytes(G::OsslDigestContext *ctx, const char *data, qint64 length)
{
    if (!G::g_OpenSSL_fptr_EVP_DigestUpdate)
        return QStringLiteral("OpenSSL EVP_DigestUpdate function pointer is NULL");
    if (G::g_OpenSSL_fptr_EVP_DigestUpdate(ctx, data, static_cast<std::size_t>(length)) != 1)
        return QStringLiteral("Failed to hash the data");
    return QString();
}

// Hashes the binary part (from the first image marker on) and hands back the text part.
QString hashSignatureFile(const QString &path, G::OsslDigestContext *ctx, QByteArray &textPart)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Error opening the hash signature file at %1").arg(path);
    const QByteArray content = file.readAll();
    // The first marker decides the split, so later ones belong to the binary part. With no marker
    // the whole file is text and nothing from it is hashed.
    const int marker = content.indexOf(kImageMarker);
    textPart = marker < 0 ? content : content.left(marker);
    // The marker itself is hashed too: in a 300-byte file with the marker at 200, the text is
    // bytes 0 to 199 and the digest gets the 100 bytes from 200 on.
    const QByteArray binaryPart = marker < 0 ? QByteArray() : content.mid(marker);
    return hashBytes(ctx, binaryPart.constData(), binaryPart.size());
}

// Only the first 32 MiB of a component are signed.
QString hashComponent(const QString &path, G::OsslDigestContext *ctx)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Error in opening %1").arg(path);
    // The buffer may stay uninitialized because only the bytes actually read are hashed.
    QByteArray buffer(kComponentReadStep, Qt::Uninitialized);
    for (qint64 total = 0; total < kSignedComponentBytes;) {
        // The smaller of the two sizes keeps the last read from passing the signed limit.
        const qint64 count = file.read(buffer.data(), std::min(kComponentReadStep, kSignedComponentBytes - total));
        // A component shorter than the limit ends here, having been hashed in full.
        if (count <= 0)
            break;
        const QString failure = hashBytes(ctx, buffer.constData(), count);
        if (!failure.isEmpty())
            return failure;
        total += count;
    }
    return QString();
}

// The base64 text after the first "Signature: " up to the line break before the last
// "Fingerprint Length"; characters outside the alphabet are skipped.
QByteArray extractSignature(const QByteArray &textPart)
{
    const QByteArray label("Signature: ");
    const int labelAt = textPart.indexOf(label);
    // Minus one drops the line break. If the closing label is absent, end becomes -2 and the check
    // below returns an empty signature.
    const int end = textPart.lastIndexOf("Fingerprint Length") - 1;
    const int start = labelAt + label.size();
    if (labelAt < 0 || end <= start)
        return QByteArray();
    // For "Signature: QUJD", a line break and "Fingerprint Length", start is 11 and end is 15, so
    // the four characters "QUJD" decode to "ABC".
    return QByteArray::fromBase64(textPart.mid(start, end - start));
}

// Only a result of 1 counts as a match; OpenSSL uses 0 and negative values for mismatches and
// errors, so testing for non-zero would accept errors.
QString verifyFinal(const VerifyObjects &objects, const QByteArray &signature)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(signature.constData());
    if (G::g_OpenSSL_fptr_EVP_DigestVerifyFinal)
        return G::g_OpenSSL_fptr_EVP_DigestVerifyFinal(objects.ctx, bytes, static_cast<std::size_t>(signature.size()))
                == 1
            ? QString()
            : QStringLiteral("EVP_DigestVerifyFinal failure");
    if (G::g_OpenSSL_fptr_EVP_VerifyFinal)
        return G::g_OpenSSL_fptr_EVP_VerifyFinal(objects.ctx, bytes, static_cast<unsigned int>(signature.size()),
                                                 objects.pkey)
                == 1
            ? QString()
            : QStringLiteral("EVP_VerifyFinal failure");
    return QStringLiteral("OpenSSL EVP_DigestVerifyFinal function pointer is NULL");
}

// Runs the steps in their required order and stops at the first failure, whose text is returned.
// The key comes before the digest setup that uses it, and the signature text is only available
// once the signature file has been read.
QString checkSignature(const QString &componentPath, const QString &signaturePath, const QString &publicKeyPath,
                       bool spkiForm)
{
    VerifyObjects objects;
    QString failure = readPublicKey(publicKeyPath, spkiForm, objects);
    if (failure.isEmpty())
        failure = initDigest(objects);
    QByteArray textPart;
    if (failure.isEmpty())
        failure = hashSignatureFile(signaturePath, objects.ctx, textPart);
    if (failure.isEmpty())
        failure = hashComponent(componentPath, objects.ctx);
    if (failure.isEmpty())
        failure = verifyFinal(objects, extractSignature(textPart));
    return failure;
}

} // namespace

// Turns the failure text into a yes or no answer; the reason for a refusal is found only in the
// log.
bool CGlobal::verifyHasSignature(const QString &componentPath, const QString &signaturePath,
                                 const QString &publicKeyPath, bool spkiForm)
{
    TLOG(LOG_INFO, QStringLiteral("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                       .arg(componentPath, signaturePath));
    const QString failure = checkSignature(componentPath, signaturePath, publicKeyPath, spkiForm);
    if (failure.isEmpty())
        return true;
    TLOG(LOG_ERROR, failure);
    return false;
}
