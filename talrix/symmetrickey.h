/*
 * Declares a key object that forwards to an implementation holding the bytes. The algorithm
 * decides the key length, so it is set first, by constructor or SetAlgorithm, and the bytes follow
 * through Generate or SetKey.
 */
#pragma once

#include "implstorage.h"

#include <cstddef>
#include <cstdint>

namespace talrix {
namespace crypto {

// A symmetric key of at most 32 bytes, its length given by the identifier.
class SymmetricKey
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int SetAlgorithm(uint32_t algorithm) = 0;
        virtual uint32_t GetAlgorithm() const = 0;
        virtual size_t GetKeyLength() const = 0;
        virtual int Generate() = 0;
        virtual int SetKey(const uint8_t *bytes) = 0;
        virtual int GetKey(uint8_t *buffer) const = 0;
        virtual const uint8_t *GetKeyData() const = 0;
    };

    // With keepContent false the key bytes start as zeros.
    explicit SymmetricKey(uint32_t algorithm = 0, bool keepContent = false);

    int SetAlgorithm(uint32_t algorithm) { return m_impl->SetAlgorithm(algorithm); }
    uint32_t GetAlgorithm() const { return m_impl->GetAlgorithm(); }
    size_t GetKeyLength() const { return m_impl->GetKeyLength(); }
    int Generate() { return m_impl->Generate(); }
    int SetKey(const uint8_t *bytes) { return m_impl->SetKey(bytes); }
    // Copies GetKeyLength() bytes; the buffer must have room for them.
    int GetKey(uint8_t *buffer) const { return m_impl->GetKey(buffer); }
    // Points into the object itself: valid only while the key lives, and later changes to the key
    // show through it.
    const uint8_t *GetKeyData() const { return m_impl->GetKeyData(); }

private:
    ImplStorage<ImplBase, 64> m_impl;
};

} // namespace crypto
} // namespace talrix
