/*
 * Computes plain digests and HMACs through the loaded SSL library behind one interface. The
 * constructor picks the mode and sets up at most one of two contexts; Update feeds whichever
 * exists and Finish writes the result. A failed setup leaves both contexts null, which the later
 * calls report as a general failure.
 */
#include "msgdigest.h"

#include "crypto.h"
#include "debuglog.h"
#include "sslapi.h"
#include "talrixrc.h"

#include <cstddef>

namespace talrix {
namespace crypto {

namespace {

class MsgDigestImpl : public MsgDigest::ImplBase
{
public:
    MsgDigestImpl(uint32_t algorithm, const void *key, size_t keyLength)
    {
        const SslApi &api = Ssl();
        uint32_t mode = AlgorithmMode(algorithm);
        // Bits 8 to 15 carry the mode and are cleared before the digest lookup: 0x0104 looks up
        // 0x0004. Modes other than 0 and 1 end as an invalid algorithm.
        const EVP_MD *md = (mode == 0 || mode == 1) ? DigestOf(algorithm & ~0xFF00u) : nullptr;
        if (!md) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::MsgDigestImpl: Invalid algorithm (0x%08X)\n", algorithm);
            return;
        }
        TALRIX_TRACE(TALRIX_DBG_DETAIL, api.generation3 ? "crypto::MsgDigestImpl: Calling EVP_MD_get_size\n"
                                                        : "crypto::MsgDigestImpl: Calling EVP_MD_size\n");
        // Set before the context exists, so GetSize can be nonzero although Update and Finish
        // fail.
        m_size = static_cast<size_t>(api.MdSize(md));
        if (mode == 1) {
            m_hmac = NewHmacContext(m_hmacBlock);
            if (m_hmac && api.HMAC_Init_ex(m_hmac, key, static_cast<int>(keyLength), md, nullptr) != 1) {
                LogSslErrors("crypto::MsgDigestImpl");
                FreeHmacContext(m_hmac);
                // Null marks the object unusable and keeps the destructor from freeing the context
                // twice.
                m_hmac = nullptr;
            }
        } else {
            m_digest = NewDigestContext();
            if (m_digest && api.EVP_DigestInit_ex(m_digest, md, nullptr) != 1) {
                TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::MsgDigestImpl: EVP_DigestInit_ex failed\n");
                FreeDigestContext(m_digest);
                m_digest = nullptr;
            }
        }
    }
    ~MsgDigestImpl() override
    {
        if (m_hmac)
            FreeHmacContext(m_hmac);
        if (m_digest)
            FreeDigestContext(m_digest);
    }

    size_t GetSize() const override { return m_size; }

    int Update(const void *data, size_t length) override
    {
        const SslApi &api = Ssl();
        int ok = 0;
        if (m_hmac)
            ok = api.HMAC_Update(m_hmac, static_cast<const unsigned char *>(data), length);
        else if (m_digest)
            ok = api.EVP_DigestUpdate(m_digest, data, length);
        return ok == 1 ? TALRIX_RC_Success : TALRIX_RC_GeneralFailure;
    }

    int Finish(void *output, size_t outputSize) override
    {
        // Must precede the size check: after an invalid algorithm m_size is 0, and any buffer
        // would pass.
        if (!m_hmac && !m_digest)
            return TALRIX_RC_GeneralFailure;
        // Refused before the context is finalised, so the caller may retry with a larger buffer. A
        // 32-byte digest with outputSize 20 returns TALRIX_RC_BufferTooSmall.
        if (outputSize < m_size) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::MsgDigestImpl::Finish: Buffer is too small (%lu < %lu)\n",
                         static_cast<unsigned long>(outputSize), static_cast<unsigned long>(m_size));
            return TALRIX_RC_BufferTooSmall;
        }
        const SslApi &api = Ssl();
        unsigned int written = 0;
        int ok = m_hmac ? api.HMAC_Final(m_hmac, static_cast<unsigned char *>(output), &written)
                        : api.EVP_DigestFinal_ex(m_digest, static_cast<unsigned char *>(output), &written);
        return ok == 1 ? TALRIX_RC_Success : TALRIX_RC_GeneralFailure;
    }

private:
    EVP_MD_CTX *m_digest = nullptr;
    HMAC_CTX *m_hmac = nullptr;
    size_t m_size = 0;
    // The HMAC context of a library that keeps it in the caller's memory.
    alignas(std::max_align_t) unsigned char m_hmacBlock[kHmacContextBlock];
};

} // namespace

MsgDigest::MsgDigest(uint32_t algorithm, const void *key, size_t keyLength)
{
    // A key turns the identifier into its HMAC form.
    if (key && keyLength > 0 && AlgorithmMode(algorithm) == 0)
        algorithm |= 0x100;
    // A null or empty key leaves the identifier as given, so mode 0 stays a plain digest.
    m_impl.emplace<MsgDigestImpl>(algorithm, key, keyLength);
}

} // namespace crypto
} // namespace talrix
