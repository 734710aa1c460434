/*
 * Declares the key agreement object, which forwards its calls to an implementation that its
 * constructor places in m_impl. Callers therefore need none of the TLS library's types. Init comes
 * first, and DeriveKey works only after ComputeSharedSecret has succeeded.
 */
#pragma once

#include "implstorage.h"

#include <cstddef>
#include <cstdint>

namespace talrix {
namespace crypto {

class SymmetricKey;

// Elliptic-curve key agreement on P-384 with the channel's key derivation.
class ECDH
{
public:
    // The first copies leading bytes of the secret into the key; the second runs the hash-based
    // derivation and accepts 32-byte keys only.
    enum : uint32_t { DERIVE_COPY = 0x108, DERIVE_KDF = 0x208 };

    class ImplBase
    {
    public:
        // Virtual because the implementation is held through this base type.
        virtual ~ImplBase() = default;
        virtual int Init(uint32_t algorithm) = 0;
        virtual int GenerateKeyPair() = 0;
        virtual int ExportPublicKey(uint8_t *buffer, size_t *length) const = 0;
        virtual int ImportPeerPublicKey(const uint8_t *bytes, size_t length) = 0;
        virtual int ComputeSharedSecret() = 0;
        virtual int DeriveKey(uint32_t kind, SymmetricKey &key) const = 0;
    };

    ECDH();

    int Init(uint32_t algorithm) { return m_impl->Init(algorithm); }
    int GenerateKeyPair() { return m_impl->GenerateKeyPair(); }
    int ExportPublicKey(uint8_t *buffer, size_t *length) const { return m_impl->ExportPublicKey(buffer, length); }
    int ImportPeerPublicKey(const uint8_t *bytes, size_t length) { return m_impl->ImportPeerPublicKey(bytes, length); }
    int ComputeSharedSecret() { return m_impl->ComputeSharedSecret(); }
    int DeriveKey(uint32_t kind, SymmetricKey &key) const { return m_impl->DeriveKey(kind, key); }

private:
    ImplStorage<ImplBase, 192> m_impl;
};

} // namespace crypto
} // namespace talrix
