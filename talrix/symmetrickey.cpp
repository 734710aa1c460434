/*
 * Stores the key bytes in a fixed array inside the implementation object and wipes them on
 * destruction. The algorithm identifier sets the length, and that length governs how many bytes
 * Generate, SetKey and GetKey handle, so the algorithm has to be set before any of them.
 */
#include "symmetrickey.h"

#include "crypto.h"
#include "memory.h"
#include "talrixrc.h"

#include <cstring>

namespace talrix {
namespace crypto {

namespace {

// The array has this size whatever the length in use, so the 32 bytes AES-256 reads through
// GetKeyData stay inside it.
const size_t kMaxKeyBytes = 32;

class SymmetricKeyImpl : public SymmetricKey::ImplBase
{
public:
    SymmetricKeyImpl(uint32_t algorithm, bool keepContent)
    {
        if (!keepContent)
            ZeroMem(m_key, sizeof m_key);
        // A refused identifier is not reported here: the algorithm and the length then both stay
        // 0.
        SetAlgorithm(algorithm);
    }
    ~SymmetricKeyImpl() override { WipeMem(m_key, sizeof m_key); }

    int SetAlgorithm(uint32_t algorithm) override
    {
        // Keys hold 32 bytes: a larger size is refused rather than truncated.
        size_t length = (algorithm >> 19) & 0x1FFF;
        // The length is the 13 bits from bit 19 up: 0x01000000 gives 32 and passes, 0x01080000
        // gives 33 and is refused with the old algorithm and length kept.
        if (length > kMaxKeyBytes)
            return TALRIX_RC_InvalidSize;
        m_algorithm = algorithm;
        m_length = length;
        return TALRIX_RC_Success;
    }
    uint32_t GetAlgorithm() const override { return m_algorithm; }
    size_t GetKeyLength() const override { return m_length; }
    int Generate() override { return GenerateRandom(m_key, m_length) == 0 ? TALRIX_RC_Success : TALRIX_RC_GeneralFailure; }
    // Reads exactly m_length bytes, so the source must hold at least that many.
    int SetKey(const uint8_t *bytes) override
    {
        std::memcpy(m_key, bytes, m_length);
        return TALRIX_RC_Success;
    }
    int GetKey(uint8_t *buffer) const override
    {
        std::memcpy(buffer, m_key, m_length);
        return TALRIX_RC_Success;
    }
    const uint8_t *GetKeyData() const override { return m_key; }

private:
    uint32_t m_algorithm = 0;
    size_t m_length = 0;
    uint8_t m_key[kMaxKeyBytes];
};

} // namespace

SymmetricKey::SymmetricKey(uint32_t algorithm, bool keepContent)
{
    m_impl.emplace<SymmetricKeyImpl>(algorithm, keepContent);
}

} // namespace crypto
} // namespace talrix
