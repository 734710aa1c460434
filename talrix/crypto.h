#pragma once

#include <cstddef>
#include <cstdint>

namespace talrix {
namespace crypto {

// Algorithm identifiers: bits 0-7 family, 8-15 mode, 16-31 size in bits.
enum : uint32_t {
    ALG_MD5 = 0x00800001,
    ALG_SHA1 = 0x00A00002,
    ALG_HMAC_SHA1 = 0x00A00102,
    ALG_SHA256 = 0x01000002,
    ALG_HMAC_SHA256 = 0x01000102,
    ALG_SHA384 = 0x01800002,
    ALG_HMAC_SHA384 = 0x01800102,
    ALG_SHA512 = 0x02000002,
    ALG_HMAC_SHA512 = 0x02000102,
    ALG_AES256_CBC = 0x01000103,
    ALG_AES256_GCM = 0x01000203,
    ALG_RSA1024 = 0x04000004,
    ALG_RSA2048 = 0x08000004,
    ALG_RSA4096 = 0x10000004,
    ALG_EC_P384 = 0x01808005,
    ALG_ECDH_P384 = 0x01808006,
};

enum : uint32_t { FAMILY_SHA = 2, FAMILY_AES = 3, FAMILY_RSA = 4, FAMILY_EC = 5, FAMILY_ECDH = 6 };

inline uint32_t AlgorithmFamily(uint32_t id) { return id & 0xFF; }
inline uint32_t AlgorithmMode(uint32_t id) { return (id >> 8) & 0xFF; }
inline uint32_t AlgorithmBits(uint32_t id) { return id >> 16; }

// Loads the TLS library once per process: 0 when ready, -1 otherwise.
int Initialize();
// Random bytes from the library: 0, or -1 when not ready or on failure.
int GenerateRandom(void *buffer, size_t count);
// One-shot digest, HMAC when a key is given.
int ComputeDigest(uint32_t algorithm, const void *data, size_t length, void *output, size_t outputSize,
                  const void *key = nullptr, size_t keyLength = 0);
const char *GetProviderName();

} // namespace crypto
} // namespace talrix
