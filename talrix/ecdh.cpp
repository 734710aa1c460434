/*
 * Implements P-384 key agreement on the TLS library's EC functions, reached through the table that
 * Ssl() returns. The steps depend on each other: Init selects the curve, then a key pair is
 * generated and a peer point imported in either order, then the secret is computed, and DeriveKey
 * turns it into a symmetric key. A step called too early returns TALRIX_RC_InvalidOperation,
 * judged by which members are already set. The object owns its library handles and keeps the
 * secret until it is destroyed.
 */
#include "ecdh.h"

#include "crypto.h"
#include "kdfconstants.h"
#include "memory.h"
#include "sslapi.h"
#include "symmetrickey.h"
#include "talrixrc.h"

#include <algorithm>
#include <cstring>

namespace talrix {
namespace crypto {

namespace {

// The library's numeric identifier for the curve, as EC_KEY_new_by_curve_name expects it.
const int kCurveP384 = 715;
const size_t kSecretRoom = 128;

// Holds one key pair and one peer point for its lifetime; neither can be replaced once set.
class ECDHImpl : public ECDH::ImplBase
{
public:
    ~ECDHImpl() override
    {
        const SslApi &api = Ssl();
        if (m_own)
            api.EC_KEY_free(m_own);
        if (m_peerPoint)
            api.EC_POINT_free(m_peerPoint);
        if (m_peer)
            api.EC_KEY_free(m_peer);
        // The secret lives inside the object, so it is overwritten before the memory is given up.
        WipeMem(m_secret, sizeof m_secret, 0xFF);
    }

    int Init(uint32_t algorithm) override
    {
        if (algorithm != ALG_ECDH_P384)
            return TALRIX_RC_GeneralFailure;
        m_curve = kCurveP384;
        return TALRIX_RC_Success;
    }

    int GenerateKeyPair() override
    {
        if (!m_curve || m_own)
            return TALRIX_RC_InvalidOperation;
        const SslApi &api = Ssl();
        m_own = api.EC_KEY_new_by_curve_name(m_curve);
        if (!m_own || api.EC_KEY_generate_key(m_own) != 1) {
            LogSslErrors("crypto::ECDH::GenerateKeyPair");
            if (m_own)
                api.EC_KEY_free(m_own);
            // Back to null, so the destructor does not free it again and the caller may retry.
            m_own = nullptr;
            return TALRIX_RC_GeneralFailure;
        }
        return TALRIX_RC_Success;
    }

    // On entry *length is the room in buffer, on success the bytes written. When the room is too
    // small it stays unchanged.
    int ExportPublicKey(uint8_t *buffer, size_t *length) const override
    {
        if (!m_own)
            return TALRIX_RC_InvalidOperation;
        const SslApi &api = Ssl();
        // Group and point are borrowed from m_own and must not be freed here.
        const EC_GROUP *group = api.EC_KEY_get0_group(m_own);
        const EC_POINT *point = api.EC_KEY_get0_public_key(m_own);
        // A null buffer asks for the size alone: 97 bytes on P-384, one format byte and two
        // 48-byte coordinates.
        size_t needed = api.EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
        if (!needed)
            return TALRIX_RC_GeneralFailure;
        if (*length < needed)
            return TALRIX_RC_BufferTooSmall;
        *length = api.EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, buffer, needed, nullptr);
        return TALRIX_RC_Success;
    }

    int ImportPeerPublicKey(const uint8_t *bytes, size_t length) override
    {
        if (!m_curve || m_peerPoint)
            return TALRIX_RC_InvalidOperation;
        const SslApi &api = Ssl();
        // This key only supplies the group for the point. It survives a failed import and is used
        // again by the next attempt.
        if (!m_peer)
            m_peer = api.EC_KEY_new_by_curve_name(m_curve);
        const EC_GROUP *group = m_peer ? api.EC_KEY_get0_group(m_peer) : nullptr;
        EC_POINT *point = group ? api.EC_POINT_new(group) : nullptr;
        // Decoding also fails for coordinates that do not lie on the curve.
        if (!point || api.EC_POINT_oct2point(group, point, bytes, length, nullptr) != 1) {
            LogSslErrors("crypto::ECDH::ImportPeerPublicKey");
            if (point)
                api.EC_POINT_free(point);
            return TALRIX_RC_GeneralFailure;
        }
        m_peerPoint = point;
        return TALRIX_RC_Success;
    }

    int ComputeSharedSecret() override
    {
        if (!m_own || !m_peerPoint)
            return TALRIX_RC_InvalidOperation;
        const SslApi &api = Ssl();
        // Rounds the field size up to whole bytes: (384 + 7) / 8 = 48.
        size_t length = (static_cast<size_t>(api.EC_GROUP_get_degree(api.EC_KEY_get0_group(m_own))) + 7) / 8;
        if (length > kSecretRoom)
            return TALRIX_RC_GeneralFailure;
        // With no derivation function given, the result is the raw x coordinate of the shared
        // point.
        int computed = api.ECDH_compute_key(m_secret, length, m_peerPoint, m_own, nullptr);
        if (computed <= 0) {
            LogSslErrors("crypto::ECDH::ComputeSharedSecret");
            // A zero length is what makes DeriveKey refuse, so an earlier result cannot be used
            // after a failure.
            m_secretLength = 0;
            return TALRIX_RC_GeneralFailure;
        }
        m_secretLength = static_cast<size_t>(computed);
        return TALRIX_RC_Success;
    }

    int DeriveKey(uint32_t kind, SymmetricKey &key) const override
    {
        if (!m_secretLength)
            return TALRIX_RC_InvalidOperation;
        size_t keyLength = key.GetKeyLength();
        uint8_t derived[64] = {};
        int rc = TALRIX_RC_Success;
        // A 32-byte key takes the first 32 of the 48 secret bytes.
        if (kind == ECDH::DERIVE_COPY)
            std::memcpy(derived, m_secret, std::min(m_secretLength, std::min(keyLength, sizeof derived)));
        else if (kind == ECDH::DERIVE_KDF)
            rc = keyLength == 32 ? kdf(derived) : TALRIX_RC_InvalidSize;
        else
            rc = TALRIX_RC_InvalidAlgorithm;
        // The key is left untouched unless the derivation succeeded.
        if (rc == TALRIX_RC_Success)
            key.SetKey(derived);
        WipeMem(derived, sizeof derived, 0xFF);
        return rc;
    }

private:
    // K = SHA-384(secret) padded to 64 bytes; key = HMAC-SHA-512(K, M)[0..31]
    // with M = LE32(1) | label | 0 | context | LE32(512).
    int kdf(uint8_t *derived) const
    {
        uint8_t k[64] = {};
        // Label at 4 to 11, zero at 12, context at 13 to 26, and the length at 27 to 30 as 00 02
        // 00 00, which is 512.
        uint8_t m[31] = {1, 0, 0, 0};
        std::memcpy(m + 4, kKdfLabel, 8);
        std::memcpy(m + 13, kKdfContext, 14);
        m[27] = 0x00;
        m[28] = 0x02;
        uint8_t mac[64];
        int rc = ComputeDigest(ALG_SHA384, m_secret, m_secretLength, k, 48);
        // Passing a key makes this an HMAC. All 64 bytes of k are used, including the 16 zeros
        // after the digest.
        if (rc == TALRIX_RC_Success)
            rc = ComputeDigest(ALG_SHA512, m, sizeof m, mac, sizeof mac, k, sizeof k);
        if (rc == TALRIX_RC_Success)
            std::memcpy(derived, mac, 32);
        // Reached on success and failure alike.
        WipeMem(k, sizeof k, 0xFF);
        WipeMem(m, sizeof m, 0xFF);
        WipeMem(mac, sizeof mac, 0xFF);
        return rc == TALRIX_RC_Success ? rc : TALRIX_RC_GeneralFailure;
    }

    EC_KEY *m_own = nullptr;
    EC_KEY *m_peer = nullptr;
    EC_POINT *m_peerPoint = nullptr;
    int m_curve = 0;
    uint8_t m_secret[kSecretRoom] = {};
    size_t m_secretLength = 0;
};

} // namespace

ECDH::ECDH()
{
    m_impl.emplace<ECDHImpl>();
}

} // namespace crypto
} // namespace talrix
