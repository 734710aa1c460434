/*
 * Encrypts or decrypts one whole message per call with AES-256 through OpenSSL's EVP interface.
 * The public class forwards to the implementation here, where four entry points check the mode and
 * hand over to run(), which does the cipher work. SetKey must come first: it fixes the mode and
 * makes the context that later calls reuse. The key is borrowed, not copied, and its bytes are
 * read during each run. Since every call works on the same context, one object cannot serve two
 * threads at once.
 */
#include "symmetriccipher.h"

#include "crypto.h"
#include "debuglog.h"
#include "sslapi.h"
#include "symmetrickey.h"
#include "talrixrc.h"

#include <cstddef>

namespace talrix {
namespace crypto {

namespace {

class SymmetricCipherImpl : public SymmetricCipher::ImplBase
{
public:
    // The result of SetKey is dropped here, so a context that could not be made shows up later,
    // when run() returns InvalidOperation.
    explicit SymmetricCipherImpl(const SymmetricKey *key) { SetKey(key); }
    ~SymmetricCipherImpl() override { release(); }

    int SetKey(const SymmetricKey *key) override
    {
        // The old context goes first, so rebinding neither leaks it nor leaves it in use of
        // m_block when the next one is made there.
        release();
        // Only the pointer is kept: the key must outlive this object or be replaced through
        // SetKey. A null key unbinds and counts as success.
        m_key = key;
        if (!key)
            return TALRIX_RC_Success;
        // Read once per binding. If the key's algorithm changes later, SetKey has to be called
        // again for the mode to follow.
        m_gcm = AlgorithmMode(key->GetAlgorithm()) == 2;
        m_context = NewCipherContext(m_block);
        return m_context ? TALRIX_RC_Success : TALRIX_RC_GeneralFailure;
    }

    int Encrypt(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength, const uint8_t *iv,
                size_t ivLength) override
    {
        // Testing m_key first lets an object without a key fall through to run() and report
        // InvalidOperation instead of NotSupported.
        return m_key && m_gcm ? TALRIX_RC_NotSupported
                              : run(true, input, length, output, outLength, iv, ivLength, nullptr, 0);
    }
    int EncryptGcm(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength, const uint8_t *iv,
                   size_t ivLength, uint8_t *tag, size_t tagLength) override
    {
        return m_key && !m_gcm ? TALRIX_RC_NotSupported
                               : run(true, input, length, output, outLength, iv, ivLength, tag, tagLength);
    }
    int Decrypt(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength, const uint8_t *iv,
                size_t ivLength) override
    {
        return m_key && m_gcm ? TALRIX_RC_NotSupported
                              : run(false, input, length, output, outLength, iv, ivLength, nullptr, 0);
    }
    int DecryptGcm(const uint8_t *input, size_t length, uint8_t *output, size_t *outLength, const uint8_t *iv,
                   size_t ivLength, const uint8_t *tag, size_t tagLength) override
    {
        // The cast only satisfies the shared signature: when decrypting, run() hands the tag to
        // OpenSSL as input.
        return m_key && !m_gcm ? TALRIX_RC_NotSupported
                               : run(false, input, length, output, outLength, iv, ivLength,
                                     const_cast<uint8_t *>(tag), tagLength);
    }

private:
    // Clearing the pointer makes a second call harmless, which matters because both SetKey and the
    // destructor come through here.
    void release()
    {
        if (m_context)
            FreeCipherContext(m_context);
        m_context = nullptr;
    }

    // Logs the failed step and the OpenSSL errors, then returns the given code so callers can
    // write it as one return statement.
    int fail(const char *step, int code)
    {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::SymmetricCipherImpl: %s failed\n", step);
        LogSslErrors("crypto::SymmetricCipherImpl");
        return code;
    }

    // One whole message per call on the object's context.
    int run(bool encrypt, const uint8_t *input, size_t length, uint8_t *output, size_t *outLength,
            const uint8_t *iv, size_t ivLength, uint8_t *tag, size_t tagLength)
    {
        // This return comes before *outLength is touched, so the caller's value stays as it was.
        if (!m_key || !m_context)
            return TALRIX_RC_InvalidOperation;
        const SslApi &api = Ssl();
        const EVP_CIPHER *cipher = m_gcm ? api.EVP_aes_256_gcm() : api.EVP_aes_256_cbc();
        int direction = encrypt ? 1 : 0;
        *outLength = 0;
        // Initialisation takes two steps: the cipher has to be selected before the GCM IV length
        // can be set, and that length must be known before the IV itself is loaded.
        if (api.EVP_CipherInit_ex(m_context, cipher, nullptr, nullptr, nullptr, direction) != 1)
            return fail("EVP_CipherInit_ex[1]", TALRIX_RC_GeneralFailure);
        // CBC skips this and ignores ivLength, as its IV is a fixed 16 bytes.
        if (m_gcm && api.EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivLength),
                                             nullptr) != 1)
            return fail("EVP_CTRL_GCM_SET_IVLEN", TALRIX_RC_GeneralFailure);
        if (api.EVP_CipherInit_ex(m_context, nullptr, nullptr, m_key->GetKeyData(), iv, direction) != 1)
            return fail("EVP_CipherInit_ex[2]", TALRIX_RC_GeneralFailure);
        int written = 0;
        if (api.EVP_CipherUpdate(m_context, output, &written, input, static_cast<int>(length)) != 1)
            return fail("EVP_CipherUpdate", TALRIX_RC_GeneralFailure);
        *outLength = static_cast<size_t>(written);
        // The expected tag has to be in place before the final call, which is where it is
        // compared.
        if (m_gcm && !encrypt &&
            api.EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagLength), tag) != 1)
            return fail("EVP_CTRL_GCM_SET_TAG", TALRIX_RC_GeneralFailure);
        int tail = 0;
        // CBC padding is written or removed here: encrypting 16 bytes yields 32, so output needs
        // room for up to one extra block. GCM adds nothing.
        if (api.EVP_CipherFinal_ex(m_context, output + written, &tail) != 1)
            return fail("EVP_CipherFinal_ex",
                        m_gcm && !encrypt ? TALRIX_RC_IncorrectGcmTag : TALRIX_RC_GeneralFailure);
        *outLength += static_cast<size_t>(tail);
        // The tag exists only after the final call. tagLength says how many bytes of it are
        // stored.
        if (m_gcm && encrypt &&
            api.EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagLength), tag) != 1)
            return fail("EVP_CTRL_GCM_GET_TAG", TALRIX_RC_GeneralFailure);
        return TALRIX_RC_Success;
    }

    const SymmetricKey *m_key = nullptr;
    bool m_gcm = false;
    EVP_CIPHER_CTX *m_context = nullptr;
    // The context of a library that keeps it in the caller's memory.
    alignas(std::max_align_t) unsigned char m_block[kCipherContextBlock];
};

} // namespace

SymmetricCipher::SymmetricCipher(const SymmetricKey *key)
{
    m_impl.emplace<SymmetricCipherImpl>(key);
}

} // namespace crypto
} // namespace talrix
