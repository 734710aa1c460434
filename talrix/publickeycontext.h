/*
 * Gives callers one concrete class for certificate and key work, while the operations themselves
 * sit behind an abstract interface. The outer methods that have a body here hold no logic: they
 * pass their arguments unchanged to the virtual method of the same name through m_impl, the sole
 * data member, which therefore carries the whole state. An import normally comes first, and the
 * query, export, encryption and signing calls then work on what the implementation holds. The
 * static trust-file functions need no object.
 */
#pragma once

#include "implstorage.h"

#include <cstddef>
#include <cstdint>

// The OpenSSL handle types are declared by their struct tags, so users of this header need no
// OpenSSL headers. C++ lets a typedef be repeated with the same meaning, so a source that includes
// both still compiles as long as these tags match OpenSSL's.
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_store_st X509_STORE;

namespace talrix {
namespace crypto {

// A certificate with its public key and, optionally, its private key.
class PublicKeyContext
{
public:
    // The values travel as plain int, so neither the compiler nor the forwarding methods reject
    // another number; a range check can only happen in the implementation. Imports default to
    // detection, but export defaults to DER, since detection names no encoding to write.
    enum Format { FORMAT_DETECT = 0, FORMAT_DER = 1, FORMAT_PEM = 2 };

    // A new operation needs a pure virtual declaration here, an override in the implementation and
    // a forwarding method in the outer class. Default arguments stay out of this interface because
    // C++ takes them from the static type of the call; the outer class supplies them.
    class ImplBase
    {
    public:
        // Virtual so that destroying an implementation through an ImplBase pointer also runs the
        // derived destructor.
        virtual ~ImplBase() = default;
        virtual int ImportCertificate(const uint8_t *data, size_t length, int format) = 0;
        virtual int ImportPFX(const uint8_t *data, size_t length, const char *passPhrase, int format) = 0;
        virtual int ImportPrivateKey(const uint8_t *data, size_t length, const char *passPhrase, int format) = 0;
        virtual bool HasCertificate() const = 0;
        virtual bool HasPublicKey() const = 0;
        virtual bool HasPrivateKey() const = 0;
        virtual uint32_t GetKeyAlgorithm() const = 0;
        virtual int GetSignatureAlgorithm(uint32_t *keyType, uint32_t *digest) const = 0;
        virtual int ExportCertificate(uint8_t *buffer, size_t *length, int format) const = 0;
        virtual X509 *GetCertificateHandle() const = 0;
        virtual EVP_PKEY *GetPrivateKeyHandle() const = 0;
        virtual bool IsSelfSigned() const = 0;
        virtual bool IsDefaultCertificate() const = 0;
        virtual int ValidateCertificate() const = 0;
        virtual int VerifyChain() const = 0;
        virtual int Encrypt(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength) const = 0;
        virtual int Decrypt(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength) const = 0;
        virtual size_t GetSignatureSize() const = 0;
        virtual int SignMsgDigest(uint32_t digestAlgorithm, const uint8_t *digest, size_t digestLength,
                                  uint8_t *signature, size_t *signatureLength) const = 0;
        virtual int VerifyMsgDigest(uint32_t digestAlgorithm, const uint8_t *digest, size_t digestLength,
                                    const uint8_t *signature, size_t signatureLength) const = 0;
    };

    PublicKeyContext();

    int ImportCertificate(const uint8_t *data, size_t length, int format = FORMAT_DETECT)
    {
        return m_impl->ImportCertificate(data, length, format);
    }
    // The pass phrase is handed on as given, null included, so its meaning for an unprotected file
    // is settled by the implementation.
    int ImportPFX(const uint8_t *data, size_t length, const char *passPhrase, int format = FORMAT_DETECT)
    {
        return m_impl->ImportPFX(data, length, passPhrase, format);
    }
    int ImportPrivateKey(const uint8_t *data, size_t length, const char *passPhrase, int format = FORMAT_DETECT)
    {
        return m_impl->ImportPrivateKey(data, length, passPhrase, format);
    }
    // Certificates from a system store or a card reader: not on this platform.
    int ImportCertificateByName(const char *name);
    int UseCardCertificate();
    bool HasCertificate() const { return m_impl->HasCertificate(); }
    bool HasPublicKey() const { return m_impl->HasPublicKey(); }
    bool HasPrivateKey() const { return m_impl->HasPrivateKey(); }
    uint32_t GetKeyAlgorithm() const { return m_impl->GetKeyAlgorithm(); }
    int GetSignatureAlgorithm(uint32_t *keyType, uint32_t *digest) const
    {
        return m_impl->GetSignatureAlgorithm(keyType, digest);
    }
    int ExportCertificate(uint8_t *buffer, size_t *length, int format = FORMAT_DER) const
    {
        return m_impl->ExportCertificate(buffer, length, format);
    }
    X509 *GetCertificateHandle() const { return m_impl->GetCertificateHandle(); }
    EVP_PKEY *GetPrivateKeyHandle() const { return m_impl->GetPrivateKeyHandle(); }
    bool IsSelfSigned() const { return m_impl->IsSelfSigned(); }
    bool IsDefaultCertificate() const { return m_impl->IsDefaultCertificate(); }
    // -26 factory-default issuer, -25 self-signed, -27 chain not verified.
    int ValidateCertificate() const { return m_impl->ValidateCertificate(); }
    // Verification against the CA files and default trust paths alone, so a
    // self-signed certificate placed in a CA file counts as trusted.
    int VerifyChain() const { return m_impl->VerifyChain(); }
    int Encrypt(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength) const
    {
        return m_impl->Encrypt(input, length, output, outLength);
    }
    int Decrypt(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength) const
    {
        return m_impl->Decrypt(input, length, output, outLength);
    }
    size_t GetSignatureSize() const { return m_impl->GetSignatureSize(); }
    // Takes a finished digest, not the message: the caller hashes first and names the algorithm
    // used.
    int SignMsgDigest(uint32_t digestAlgorithm, const uint8_t *digest, size_t digestLength, uint8_t *signature,
                      size_t *signatureLength) const
    {
        return m_impl->SignMsgDigest(digestAlgorithm, digest, digestLength, signature, signatureLength);
    }
    int VerifyMsgDigest(uint32_t digestAlgorithm, const uint8_t *digest, size_t digestLength,
                        const uint8_t *signature, size_t signatureLength) const
    {
        return m_impl->VerifyMsgDigest(digestAlgorithm, digest, digestLength, signature, signatureLength);
    }

    // True when one of the controller CA files is present.
    static bool HasTrustFiles();
    // Adds the controller CA files that are present to the store; true when there was one.
    static bool LoadTrustFiles(X509_STORE *store);

private:
    // The forwarding methods dereference this without a check, so the constructor must have put an
    // implementation in place.
    ImplStorage<ImplBase, 96> m_impl;
};

} // namespace crypto
} // namespace talrix
