/*
 * Gives callers one cipher object whose calls are all passed to an implementation behind a virtual
 * interface, so this header needs no OpenSSL types. Bind a key, then use the plain pair of calls
 * for a CBC key or the Gcm pair for a GCM key; the wrong pair is refused with NotSupported.
 * Results are the TALRIX_RC codes.
 */
#pragma once

#include "implstorage.h"

#include <cstddef>
#include <cstdint>

namespace talrix {
namespace crypto {

class SymmetricKey;

// AES-256 in CBC or GCM mode, chosen by the bound key's mode byte.
class SymmetricCipher
{
public:
    // Mirrors the public calls one for one. A new operation has to be added here, in the
    // forwarding method and in the implementation.
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int SetKey(const SymmetricKey *key) = 0;
        virtual int Encrypt(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength,
                            const uint8_t *iv, size_t ivLength) = 0;
        virtual int EncryptGcm(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength,
                               const uint8_t *iv, size_t ivLength, uint8_t *tag, size_t tagLength) = 0;
        virtual int Decrypt(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength,
                            const uint8_t *iv, size_t ivLength) = 0;
        virtual int DecryptGcm(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength,
                               const uint8_t *iv, size_t ivLength, const uint8_t *tag, size_t tagLength) = 0;
    };

    // A null key is allowed and can be replaced later with SetKey; until then the four cipher
    // calls return InvalidOperation.
    explicit SymmetricCipher(const SymmetricKey *key = nullptr);

    // The key is held by pointer, so it must stay alive while it is bound.
    int SetKey(const SymmetricKey *key) { return m_impl->SetKey(key); }
    int Encrypt(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength, const uint8_t *iv,
                size_t ivLength)
    {
        return m_impl->Encrypt(input, length, output, outLength, iv, ivLength);
    }
    int EncryptGcm(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength, const uint8_t *iv,
                   size_t ivLength, uint8_t *tag, size_t tagLength)
    {
        return m_impl->EncryptGcm(input, length, output, outLength, iv, ivLength, tag, tagLength);
    }
    int Decrypt(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength, const uint8_t *iv,
                size_t ivLength)
    {
        return m_impl->Decrypt(input, length, output, outLength, iv, ivLength);
    }
    int DecryptGcm(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength, const uint8_t *iv,
                   size_t ivLength, const uint8_t *tag, size_t tagLength)
    {
        return m_impl->DecryptGcm(input, length, output, outLength, iv, ivLength, tag, tagLength);
    }

private:
    // The constructor places the implementation here, so the forwarding calls have a target from
    // the start, even without a key.
    ImplStorage<ImplBase, 304> m_impl;
};

} // namespace crypto
} // namespace talrix
