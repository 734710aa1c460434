/*
 * Implements certificate and key handling for PublicKeyContext on OpenSSL functions reached
 * through the table that Ssl() returns. An import parses PEM or DER bytes into one implementation
 * object, and processCertificate then derives the public key, the algorithm and the issuer flags
 * that later operations read. A separate private key is accepted only once a certificate has
 * supplied the public key, whereas a PFX goes into an object that holds nothing yet. Chain checks
 * use the controller's CA files if either name is present, otherwise OpenSSL's default locations.
 */
#include "publickeycontext.h"

#include "crypto.h"
#include "debuglog.h"
#include "sslapi.h"
#include "talrixrc.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

namespace talrix {
namespace crypto {

namespace {

const char *const kTrustFiles[] = {"/etc/ostrel-ca.pem", "/etc/bmc-ca.pem"};

// The name itself counts: a link to a file not there (a volume not mounted yet) still says that
// the CA file decides, and then nothing is trusted.
bool isPresent(const char *file)
{
    struct stat status;
    return lstat(file, &status) == 0;
}

// One-line issuer of the controller's factory-default certificate.
const char kDefaultIssuer[] =
    "C=ZZ, ST=TVK, L=Norvale, O=Ulvaan Systems, OU=Ostrel Mgmt Group, CN=Default Issuer (Do not trust)";
// processCertificate compares the whole issuer text, so one changed character would stop the
// factory certificate from being recognized. The subtraction leaves out the terminating zero.
static_assert(sizeof kDefaultIssuer - 1 == 97, "the factory issuer text is 97 characters");

// These flags shape the text that is compared with kDefaultIssuer; changing them can break that
// match.
const unsigned long kNamePrintFlags = 0x2031F;

bool isPem(const uint8_t *data, size_t length)
{
    // The length is tested first so that memcmp cannot read past a short input. The marker has to
    // be at the very start; text ahead of it makes the data count as DER.
    return length >= 10 && std::memcmp(data, "-----BEGIN", 10) == 0;
}

// An explicit format is passed through unchecked; only FORMAT_DETECT looks at the bytes.
int resolveFormat(const uint8_t *data, size_t length, int format)
{
    if (format != PublicKeyContext::FORMAT_DETECT)
        return format;
    return isPem(data, length) ? PublicKeyContext::FORMAT_PEM : PublicKeyContext::FORMAT_DER;
}

// A read-only memory BIO over the caller's bytes.
class MemoryInput
{
public:
    // BIO_new_mem_buf does not copy, so the caller's bytes must outlive this object. The BIO is
    // null when creation fails, which is why users test get() first.
    MemoryInput(const uint8_t *data, size_t length)
        : m_bio(Ssl().BIO_new_mem_buf(data, static_cast<int>(length)))
    {
    }
    ~MemoryInput()
    {
        if (m_bio)
            Ssl().BIO_free(m_bio);
    }
    BIO *get() const { return m_bio; }

private:
    BIO *m_bio;
};

// Returns an empty string when there is no name, the print function is absent from the table or
// printing fails; processCertificate relies on that to tell an unreadable name from a real one.
std::string printName(X509_NAME *name)
{
    const SslApi &api = Ssl();
    std::string text;
    if (!name || !api.X509_NAME_print_ex)
        return text;
    BIO *out = api.BIO_new(api.BIO_s_mem());
    if (!out)
        return text;
    if (api.X509_NAME_print_ex(out, name, 0, kNamePrintFlags) >= 0) {
        char *bytes = nullptr;
        // The pointer obtained here refers to the BIO's own memory, so the text is copied before
        // BIO_free.
        long length = api.BIO_ctrl(out, BIO_CTRL_INFO, 0, &bytes);
        if (bytes && length > 0)
            text.assign(bytes, static_cast<size_t>(length));
    }
    api.BIO_free(out);
    return text;
}

// Owns the OpenSSL objects in its members and releases them in the destructor. The imports refuse
// to run when their target is already set, since overwriting a member would lose an owned object.
class PublicKeyImpl : public PublicKeyContext::ImplBase
{
public:
    ~PublicKeyImpl() override
    {
        const SslApi &api = Ssl();
        if (m_certificate)
            api.X509_free(m_certificate);
        if (m_publicKey)
            api.EVP_PKEY_free(m_publicKey);
        if (m_rsa)
            api.RSA_free(m_rsa);
        if (m_ec)
            api.EC_KEY_free(m_ec);
        if (m_privateKey)
            api.EVP_PKEY_free(m_privateKey);
    }

    int ImportCertificate(const uint8_t *data, size_t length, int format) override
    {
        if (m_certificate)
            return TALRIX_RC_InvalidOperation;
        const SslApi &api = Ssl();
        if (resolveFormat(data, length, format) == PublicKeyContext::FORMAT_PEM) {
            MemoryInput in(data, length);
            m_certificate = in.get() ? api.PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr;
        } else {
            // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a local
            // one.
            const unsigned char *p = data;
            m_certificate = api.d2i_X509(nullptr, &p, static_cast<long>(length));
        }
        if (!m_certificate) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::ImportCertificate: X509 parse failed\n");
            LogSslErrors("crypto::ImportCertificate");
            return TALRIX_RC_InvalidDataFormat;
        }
        return processCertificate();
    }

    int ImportPFX(const uint8_t *data, size_t length, const char *passPhrase, int format) override
    {
        if (m_certificate || m_publicKey || m_privateKey)
            return TALRIX_RC_InvalidOperation;
        // PKCS #12 is read in binary form only, so data that is declared or detected as PEM is
        // refused before parsing.
        if (resolveFormat(data, length, format) != PublicKeyContext::FORMAT_DER)
            return TALRIX_RC_InvalidDataFormat;
        const SslApi &api = Ssl();
        MemoryInput in(data, length);
        PKCS12 *pfx = in.get() ? api.d2i_PKCS12_bio(in.get(), nullptr) : nullptr;
        if (!pfx) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::ImportPFX: d2i_PKCS12_bio failed\n");
            LogSslErrors("crypto::ImportPFX");
            return TALRIX_RC_InvalidDataFormat;
        }
        // The key and certificate go straight into the members, so the destructor frees them even
        // if a later step fails. Further certificates in the file are not collected, and a null
        // pass phrase is treated as an empty one.
        int parsed = api.PKCS12_parse(pfx, passPhrase ? passPhrase : "", &m_privateKey, &m_certificate, nullptr);
        api.PKCS12_free(pfx);
        if (parsed != 1) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::ImportPFX: PKCS12_parse failed\n");
            LogSslErrors("crypto::ImportPFX");
            return TALRIX_RC_InvalidDataFormat;
        }
        if (!m_certificate) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::ImportPFX: No certificate found\n");
            return TALRIX_RC_InvalidDataFormat;
        }
        return processCertificate();
    }

    int ImportPrivateKey(const uint8_t *data, size_t length, const char *passPhrase, int format) override
    {
        // The certificate has to come first: it supplies m_publicKey. A key that is already there,
        // for example from a PFX, is not replaced.
        if (!m_publicKey || m_privateKey)
            return TALRIX_RC_InvalidOperation;
        const SslApi &api = Ssl();
        MemoryInput in(data, length);
        // With no callback given, OpenSSL takes this last argument as the zero-terminated pass
        // phrase itself.
        void *pass = const_cast<char *>(passPhrase);
        EVP_PKEY *key = nullptr;
        if (in.get()) {
            key = resolveFormat(data, length, format) == PublicKeyContext::FORMAT_PEM
                      ? api.PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, pass)
                      : api.d2i_PKCS8PrivateKey_bio(in.get(), nullptr, nullptr, pass);
        }
        if (!key) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::ImportPrivateKey: PKCS #8 import failed\n");
            LogSslErrors("crypto::ImportPrivateKey");
            return TALRIX_RC_InvalidDataFormat;
        }
        // The comparison is skipped when the table lacks the function. Until it passes, the key
        // belongs to this method alone, so a mismatch must free it here.
        if (api.X509_check_private_key && m_certificate && api.X509_check_private_key(m_certificate, key) != 1) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::ImportPrivateKey: Private key doesn't match certificate\n");
            LogSslErrors("crypto::ImportPrivateKey");
            api.EVP_PKEY_free(key);
            return TALRIX_RC_InvalidDataFormat;
        }
        m_privateKey = key;
        return TALRIX_RC_Success;
    }

    bool HasCertificate() const override { return m_certificate != nullptr; }
    bool HasPublicKey() const override { return m_publicKey != nullptr; }
    bool HasPrivateKey() const override { return m_privateKey != nullptr; }
    uint32_t GetKeyAlgorithm() const override { return m_keyAlgorithm; }

    int GetSignatureAlgorithm(uint32_t *keyType, uint32_t *digest) const override
    {
        *keyType = 0;
        *digest = 0;
        if (!m_certificate)
            return TALRIX_RC_GeneralFailure;
        const SslApi &api = Ssl();
        if (!api.X509_get_signature_nid)
            return TALRIX_RC_Success;
        // Maps signature NIDs to a key type and digest: 668 gives 4 and ALG_SHA256. A NID without
        // a row leaves both outputs 0 and still returns success, so callers must treat 0 as
        // unknown.
        static const struct {
            int nid;
            uint32_t keyType;
            uint32_t digest;
        } table[] = {
            {8, 4, ALG_MD5},      {65, 4, ALG_SHA1},    {668, 4, ALG_SHA256}, {669, 4, ALG_SHA384},
            {670, 4, ALG_SHA512}, {416, 7, ALG_SHA1},   {794, 7, ALG_SHA256}, {795, 7, ALG_SHA384},
            {796, 7, ALG_SHA512}, {912, 260, 0},
        };
        int nid = api.X509_get_signature_nid(m_certificate);
        for (const auto &row : table) {
            if (row.nid == nid) {
                *keyType = row.keyType;
                *digest = row.digest;
            }
        }
        return TALRIX_RC_Success;
    }

    // On entry *length is the buffer's capacity, on success the number of bytes written. A buffer
    // that is too small gives TALRIX_RC_InvalidSize and leaves *length unchanged.
    int ExportCertificate(uint8_t *buffer, size_t *length, int format) const override
    {
        if (format != PublicKeyContext::FORMAT_DER)
            return TALRIX_RC_InvalidDataFormat;
        if (!m_certificate)
            return TALRIX_RC_GeneralFailure;
        const SslApi &api = Ssl();
        // With a null output i2d_X509 only reports the encoded size, so the capacity can be
        // checked before anything is written.
        int needed = api.i2d_X509(m_certificate, nullptr);
        if (needed <= 0)
            return TALRIX_RC_GeneralFailure;
        if (*length < static_cast<size_t>(needed))
            return TALRIX_RC_InvalidSize;
        // i2d_X509 advances the pointer it writes through, hence the copy.
        unsigned char *p = buffer;
        *length = static_cast<size_t>(api.i2d_X509(m_certificate, &p));
        return TALRIX_RC_Success;
    }

    // The handles are lent without an extra reference: callers must not free them or use them
    // after this object is gone.
    X509 *GetCertificateHandle() const override { return m_certificate; }
    EVP_PKEY *GetPrivateKeyHandle() const override { return m_privateKey; }
    bool IsSelfSigned() const override { return m_selfSigned; }
    bool IsDefaultCertificate() const override { return m_defaultIssuer; }

    int ValidateCertificate() const override
    {
        // The factory issuer is tested first, so a certificate that is both default and
        // self-signed is reported as default. Either flag ends the validation without a chain
        // check.
        if (m_defaultIssuer)
            return TALRIX_RC_DefaultCertificate;
        if (m_selfSigned)
            return TALRIX_RC_SelfSignedCertificate;
        return VerifyChain();
    }

    int VerifyChain() const override
    {
        const SslApi &api = Ssl();
        // Missing functions are reported as not supported, which keeps them apart from a chain
        // that was checked and refused.
        if (!api.X509_STORE_new || !api.X509_STORE_load_locations || !api.X509_STORE_set_default_paths ||
            !api.X509_STORE_free || !api.X509_STORE_CTX_new || !api.X509_STORE_CTX_init ||
            !api.X509_STORE_CTX_free || !api.X509_verify_cert)
            return TALRIX_RC_NotSupported;
        if (!m_certificate)
            return TALRIX_RC_ChainNotValidated;
        X509_STORE *store = api.X509_STORE_new();
        if (!store)
            return TALRIX_RC_ChainNotValidated;
        // The controller's CA files, when present, decide alone.
        if (!PublicKeyContext::LoadTrustFiles(store))
            api.X509_STORE_set_default_paths(store);
        // Starts as a failure, so a context that cannot be created or initialized never counts as
        // a valid chain.
        int rc = TALRIX_RC_ChainNotValidated;
        X509_STORE_CTX *context = api.X509_STORE_CTX_new();
        // No extra certificates are passed in, so intermediates have to come from the store.
        if (context && api.X509_STORE_CTX_init(context, store, m_certificate, nullptr) == 1) {
            if (api.X509_verify_cert(context) == 1)
                rc = TALRIX_RC_Success;
            else if (api.X509_STORE_CTX_get_error && api.X509_verify_cert_error_string)
                TALRIX_TRACE(TALRIX_DBG_ERROR, "%s: %s (depth %d)\n", "crypto::ValidateCertificate",
                             api.X509_verify_cert_error_string(api.X509_STORE_CTX_get_error(context)),
                             api.X509_STORE_CTX_get_error_depth ? api.X509_STORE_CTX_get_error_depth(context) : 0);
            else
                TALRIX_TRACE(TALRIX_DBG_ERROR, "%s: X509_verify_cert failed\n", "crypto::ValidateCertificate");
        }
        // The context refers to the store, so it is released first.
        if (context)
            api.X509_STORE_CTX_free(context);
        api.X509_STORE_free(store);
        return rc;
    }

    int Encrypt(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength) const override
    {
        return rsaCrypt(true, input, length, output, outLength);
    }
    int Decrypt(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength) const override
    {
        return rsaCrypt(false, input, length, output, outLength);
    }

    size_t GetSignatureSize() const override
    {
        return m_publicKey ? static_cast<size_t>(Ssl().PkeySize(m_publicKey)) : 0;
    }

    // On entry *signatureLength must hold the capacity of the buffer; EVP_PKEY_sign replaces it
    // with the length written.
    int SignMsgDigest(uint32_t digestAlgorithm, const uint8_t *digest, size_t digestLength, uint8_t *signature,
                      size_t *signatureLength) const override
    {
        if (!m_privateKey)
            return TALRIX_RC_InvalidOperation;
        const SslApi &api = Ssl();
        EVP_PKEY_CTX *context = api.EVP_PKEY_CTX_new(m_privateKey, nullptr);
        // The order matters: the context needs its operation set by the init call before setDigest
        // can apply a control to it. The chain stops at the first failure, so a null context is
        // not used.
        bool ok = context && api.EVP_PKEY_sign_init(context) == 1 && setDigest(context, digestAlgorithm) &&
                  api.EVP_PKEY_sign(context, signature, signatureLength, digest, digestLength) == 1;
        if (context)
            api.EVP_PKEY_CTX_free(context);
        if (!ok) {
            LogSslErrors("crypto::SignMsgDigest");
            return TALRIX_RC_GeneralFailure;
        }
        return TALRIX_RC_Success;
    }

    int VerifyMsgDigest(uint32_t digestAlgorithm, const uint8_t *digest, size_t digestLength,
                        const uint8_t *signature, size_t signatureLength) const override
    {
        if (!m_publicKey)
            return TALRIX_RC_InvalidOperation;
        const SslApi &api = Ssl();
        EVP_PKEY_CTX *context = api.EVP_PKEY_CTX_new(m_publicKey, nullptr);
        // EVP_PKEY_verify returns 1 only for a match, 0 for a mismatch and a negative value for
        // some errors, so the result is compared with 1. Setup failures also end as
        // TALRIX_RC_IncorrectSignature.
        bool ok = context && api.EVP_PKEY_verify_init(context) == 1 && setDigest(context, digestAlgorithm) &&
                  api.EVP_PKEY_verify(context, signature, signatureLength, digest, digestLength) == 1;
        if (context)
            api.EVP_PKEY_CTX_free(context);
        if (!ok) {
            LogSslErrors("crypto::VerifyMsgDigest");
            return TALRIX_RC_IncorrectSignature;
        }
        return TALRIX_RC_Success;
    }

private:
    // Shared last step of ImportCertificate and ImportPFX; m_certificate must be set. The names
    // are read only after the key type has been accepted, so a refused certificate keeps both
    // issuer flags false.
    int processCertificate()
    {
        const SslApi &api = Ssl();
        m_publicKey = api.X509_get_pubkey(m_certificate);
        if (!m_publicKey)
            return TALRIX_RC_InvalidDataFormat;
        // The get1 calls return references of their own, which is why the destructor frees m_rsa
        // and m_ec separately from m_publicKey.
        m_rsa = api.EVP_PKEY_get1_RSA(m_publicKey);
        if (!m_rsa)
            m_ec = api.EVP_PKEY_get1_EC_KEY(m_publicKey);
        api.ERR_get_error(); // the failed view lookup leaves an error queued
        if (m_rsa) {
            // RSA_size counts bytes: 256 * 8 selects 2048. Other sizes, such as 384 * 8 = 3072,
            // match no case and leave the algorithm at 0.
            switch (api.RSA_size(m_rsa) * 8) {
            case 1024:
                m_keyAlgorithm = ALG_RSA1024;
                break;
            case 2048:
                m_keyAlgorithm = ALG_RSA2048;
                break;
            case 4096:
                m_keyAlgorithm = ALG_RSA4096;
                break;
            }
        } else if (m_ec && api.EC_GROUP_get_curve_name(api.EC_KEY_get0_group(m_ec)) == 715) {
            // An EC key on another curve also keeps 0 and is refused below.
            m_keyAlgorithm = ALG_EC_P384;
        }
        if (!m_keyAlgorithm) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::ProcessCertificate: Unknown public key type\n");
            return TALRIX_RC_InvalidAlgorithm;
        }
        const std::string subject = traceName(api.X509_get_subject_name, "Subject: ", "Subject");
        const std::string issuer = traceName(api.X509_get_issuer_name, "Issuer:  ", "Issuer");
        // Both texts are required because two empty ones would compare equal and look self-signed.
        // If either is missing, the flags stay false and ValidateCertificate goes on to the chain
        // check.
        if (!subject.empty() && !issuer.empty()) {
            // This compares the printed names and does not check the signature; the default flag
            // depends on the issuer alone, whatever the subject is.
            m_selfSigned = subject == issuer;
            m_defaultIssuer = issuer == kDefaultIssuer;
        }
        if (m_selfSigned)
            TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::PublicKeyImpl: Self-signed certificate\n");
        if (m_defaultIssuer)
            TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::PublicKeyImpl: Default Ostrel certificate\n");
        return TALRIX_RC_Success;
    }

    // One of the certificate's names in its one-line form, written to the debug log (the
    // printing escapes control characters); empty when it cannot be had.
    std::string traceName(X509_NAME *(*name)(const X509 *), const char *label, const char *what) const
    {
        // The X509_NAME belongs to the certificate and must not be freed here.
        const std::string text = name ? printName(name(m_certificate)) : std::string();
        if (text.empty())
            TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::PublicKeyImpl: Can't get certificate %s\n", what);
        else
            TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::PublicKeyImpl: %s%.*s\n", label, int(text.size()), text.data());
        return text;
    }

    // An RSA signature needs to know the digest algorithm, so one that DigestOf cannot resolve
    // fails the operation; for EC the argument is ignored.
    bool setDigest(EVP_PKEY_CTX *context, uint32_t digestAlgorithm) const
    {
        if (AlgorithmFamily(m_keyAlgorithm) != FAMILY_RSA)
            return true; // EC keys sign the digest as given
        const EVP_MD *md = DigestOf(digestAlgorithm);
        // The control call returns a positive value on success and zero or less on failure, hence
        // the test against 0.
        return md && Ssl().EVP_PKEY_CTX_ctrl(context, EVP_PKEY_RSA, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_MD, 0,
                                             const_cast<EVP_MD *>(md)) > 0;
    }

    // Encrypts with the public key and decrypts with the private one. On entry *outLength is the
    // output capacity, on success the bytes produced. No padding is chosen, so OpenSSL's default
    // PKCS #1 v1.5 applies: a 2048-bit key takes at most 256 - 11 = 245 bytes of input.
    int rsaCrypt(bool encrypt, const uint8_t *input, size_t length, uint8_t *output, size_t *outLength) const
    {
        EVP_PKEY *key = encrypt ? m_publicKey : m_privateKey;
        if (!key)
            return TALRIX_RC_InvalidOperation;
        if (AlgorithmFamily(m_keyAlgorithm) != FAMILY_RSA)
            return TALRIX_RC_NotSupported;
        const SslApi &api = Ssl();
        EVP_PKEY_CTX *context = api.EVP_PKEY_CTX_new(key, nullptr);
        bool ok = context &&
                  (encrypt ? api.EVP_PKEY_encrypt_init(context) == 1 &&
                                 api.EVP_PKEY_encrypt(context, output, outLength, input, length) == 1
                           : api.EVP_PKEY_decrypt_init(context) == 1 &&
                                 api.EVP_PKEY_decrypt(context, output, outLength, input, length) == 1);
        if (context)
            api.EVP_PKEY_CTX_free(context);
        if (!ok) {
            LogSslErrors(encrypt ? "crypto::Encrypt" : "crypto::Decrypt");
            return TALRIX_RC_GeneralFailure;
        }
        return TALRIX_RC_Success;
    }

    X509 *m_certificate = nullptr;
    bool m_selfSigned = false;
    bool m_defaultIssuer = false;
    // 0 until processCertificate recognizes the key; setDigest and rsaCrypt choose their path by
    // its family.
    uint32_t m_keyAlgorithm = 0;
    EVP_PKEY *m_publicKey = nullptr;
    // At most one of m_rsa and m_ec is set, since the EC lookup runs only when the RSA one finds
    // nothing.
    RSA *m_rsa = nullptr;
    EC_KEY *m_ec = nullptr;
    EVP_PKEY *m_privateKey = nullptr;
};

} // namespace

PublicKeyContext::PublicKeyContext()
{
    m_impl.emplace<PublicKeyImpl>();
}

int PublicKeyContext::ImportCertificateByName(const char *)
{
    return TALRIX_RC_NotSupported;
}

int PublicKeyContext::UseCardCertificate()
{
    return TALRIX_RC_NotSupported;
}

bool PublicKeyContext::HasTrustFiles()
{
    // Uses the same presence test as LoadTrustFiles but loads nothing, so true does not mean that
    // a file is readable or holds a certificate.
    for (const char *file : kTrustFiles)
        if (isPresent(file))
            return true;
    return false;
}

// The result tells whether a CA file name is present, not whether loading worked. VerifyChain
// depends on this: a damaged file must not bring the default locations back in.
bool PublicKeyContext::LoadTrustFiles(X509_STORE *store)
{
    bool present = false;
    for (const char *file : kTrustFiles) {
        if (isPresent(file)) {
            present = true;
            // A failed load is only logged and the loop goes on, so the other file can still add
            // its certificates to the same store.
            if (Ssl().X509_STORE_load_locations(store, file, nullptr) != 1)
                LogSslErrors(file);
        }
    }
    return present;
}

} // namespace crypto
} // namespace talrix
