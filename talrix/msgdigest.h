/*
 * Offers incremental hashing by forwarding each call to an implementation that the constructor
 * places in m_impl. Construction returns no status, so a caller learns of an unusable algorithm
 * from the results of Update and Finish.
 */
#pragma once

#include "implstorage.h"

#include <cstddef>
#include <cstdint>

namespace talrix {
namespace crypto {

// A message digest, or an HMAC when constructed with a key.
class MsgDigest
{
public:
    class ImplBase
    {
    public:
        // Virtual so that destroying through ImplBase also releases the implementation's library
        // context.
        virtual ~ImplBase() = default;
        virtual size_t GetSize() const = 0;
        virtual int Update(const void *data, size_t length) = 0;
        virtual int Finish(void *output, size_t outputSize) = 0;
    };

    MsgDigest(uint32_t algorithm, const void *key = nullptr, size_t keyLength = 0);

    size_t GetSize() const { return m_impl->GetSize(); }
    int Update(const void *data, size_t length) { return m_impl->Update(data, length); }
    int Finish(void *output, size_t outputSize) { return m_impl->Finish(output, outputSize); }

private:
    ImplStorage<ImplBase, 464> m_impl;
};

} // namespace crypto
} // namespace talrix
