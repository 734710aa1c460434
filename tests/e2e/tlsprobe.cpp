// Drives the controller library's crypto module for the end-to-end tests, with the library's
// debug log written to the file named by the first argument:
//   tlsprobe LOG start      starts the module and uses each kind of object once; prints one
//                           "name: ok|failed" line per check, the start first
//   tlsprobe LOG get URL    one GET through the library's HTTP client; prints the status
#include "crypto.h"
#include "debuglog.h"
#include "httpclient.h"
#include "msgdigest.h"
#include "redfishclient.h"
#include "symmetriccipher.h"
#include "symmetrickey.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace talrix::crypto;

namespace {

// HMAC-SHA-384 of "abc" under the key 00 01 .. 0f.
const uint8_t kHmacSha384[] = {0x67, 0xdb, 0x9d, 0x4d, 0x66, 0xed, 0xf2, 0xe7, 0x2b, 0x88, 0xb8, 0x50,
                               0x55, 0x68, 0xa0, 0x00, 0xa9, 0x83, 0x2b, 0xa3, 0x5e, 0x4f, 0xde, 0xcf,
                               0xe5, 0x38, 0x9a, 0x5d, 0x92, 0x79, 0x81, 0x53, 0x6d, 0xdb, 0x94, 0xc0,
                               0xf6, 0xc0, 0xbd, 0x94, 0xc4, 0x18, 0x96, 0x4b, 0xbe, 0x4b, 0x6c, 0xf2};

bool hmacMatches()
{
    uint8_t key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = uint8_t(i);
    uint8_t out[48];
    return ComputeDigest(ALG_HMAC_SHA384, "abc", 3, out, sizeof out, key, sizeof key) == 0 &&
           std::memcmp(out, kHmacSha384, sizeof out) == 0;
}

// Encrypts and decrypts one message with a fresh key; GCM with a changed tag must be refused.
bool cipherRoundTrip(uint32_t algorithm)
{
    SymmetricKey key(algorithm, false);
    if (key.Generate() != 0)
        return false;
    SymmetricCipher cipher(&key);
    const uint8_t plain[] = "a message longer than one block";
    uint8_t iv[16] = {1, 2, 3};
    uint8_t sealed[64], opened[64], tag[16];
    size_t sealedLength = 0, openedLength = 0;
    bool gcm = algorithm == ALG_AES256_GCM;
    int encrypted = gcm ? cipher.EncryptGcm(plain, sizeof plain, sealed, &sealedLength, iv, 12, tag, sizeof tag)
                        : cipher.Encrypt(plain, sizeof plain, sealed, &sealedLength, iv, sizeof iv);
    int decrypted = gcm ? cipher.DecryptGcm(sealed, sealedLength, opened, &openedLength, iv, 12, tag, sizeof tag)
                        : cipher.Decrypt(sealed, sealedLength, opened, &openedLength, iv, sizeof iv);
    if (encrypted != 0 || decrypted != 0 || openedLength != sizeof plain || std::memcmp(opened, plain, sizeof plain))
        return false;
    if (!gcm)
        return true;
    tag[0] ^= 1;
    return cipher.DecryptGcm(sealed, sealedLength, opened, &openedLength, iv, 12, tag, sizeof tag) != 0;
}

void report(const char *name, bool ok)
{
    std::printf("%s: %s\n", name, ok ? "ok" : "failed");
}

int start()
{
    bool ready = Initialize() == 0;
    report("start", ready);
    if (!ready)
        return 1;
    uint8_t digest[32];
    report("sha256", ComputeDigest(ALG_SHA256, "abc", 3, digest, sizeof digest) == 0 && digest[0] == 0xba);
    report("hmac", hmacMatches());
    report("cbc", cipherRoundTrip(ALG_AES256_CBC));
    report("gcm", cipherRoundTrip(ALG_AES256_GCM));
    return 0;
}

int get(const char *url)
{
    talrix::HttpClient http;
    redfish::Request request;
    request.method.Assign("GET");
    request.path.Assign("/redfish/v1/");
    redfish::Response response;
    int result = http.Open(url);
    if (result == 0)
        result = http.SendRequest(request);
    if (result == 0)
        result = http.ReceiveResponse(response);
    std::printf("result %d status %d\n", result, static_cast<int>(response.status));
    return result == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3 || (std::string(argv[2]) == "get" && argc < 4)) {
        std::fprintf(stderr, "usage: tlsprobe LOG start | tlsprobe LOG get URL\n");
        return 2;
    }
    EnableDebugLog(nullptr, argv[1], nullptr);
    return std::string(argv[2]) == "start" ? start() : get(argv[3]);
}
