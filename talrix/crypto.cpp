#include "crypto.h"

#include "debuglog.h"
#include "msgdigest.h"
#include "sslapi.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>

namespace talrix {
namespace crypto {

namespace {

struct Module {
    bool ready = false;
    std::recursive_mutex randomLock;
    SslApi api;
};

Module &module()
{
    static Module m;
    return m;
}

pthread_once_t s_once = PTHREAD_ONCE_INIT;

// The loader cache's 64-bit libssl files, the highest version first.
void *locateLibrary()
{
    TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::Initialize: Attempting to locate OpenSSL shared library\n");
    FILE *pipe = popen("/sbin/ldconfig -p | grep '64.*libssl.so' | sed 's/^.*libssl.*=> //' | sort -t. -k 3 -n -r",
                       "r");
    if (!pipe)
        return nullptr;
    void *found = nullptr;
    char line[4096];
    while (!found && std::fgets(line, sizeof line, pipe)) {
        line[std::strcspn(line, "\r\n")] = '\0';
        if (!line[0])
            continue;
        TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::Initialize: Checking %s\n", line);
        void *handle = dlopen(line, RTLD_LAZY);
        if (!handle) {
            TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::Initialize: Invalid file\n");
        } else if (dlsym(handle, "RAND_bytes")) {
            TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::Initialize: Found OpenSSL shared library\n");
            found = handle;
        } else {
            TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::Initialize: Incorrect library\n");
            dlclose(handle);
        }
    }
    pclose(pipe);
    return found;
}

template <typename T> void importSlot(void *library, const char *name, T &slot)
{
    slot = reinterpret_cast<T>(dlsym(library, name));
}

// Reads the generation from the version number, never from its text.
bool importVersion(void *library, SslApi &api)
{
    unsigned long (*versionNumber)() = nullptr;
    importSlot(library, "OpenSSL_version_num", versionNumber);
    if (!versionNumber)
        importSlot(library, "SSLeay", versionNumber);
    const char *(*versionText)(int) = nullptr;
    importSlot(library, "OpenSSL_version", versionText);
    if (!versionText)
        importSlot(library, "SSLeay_version", versionText);
    if (!versionNumber)
        return false;
    api.generation3 = versionNumber() >= 0x30000000UL;
    TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::Initialize: Using %s version\n", versionText ? versionText(0) : "?");
    return true;
}

bool importTable(void *library, SslApi &api)
{
    bool complete = importVersion(library, api);
#define TALRIX_SSL_IMPORT(optional, name)                                                          \
    importSlot(library, #name, api.name);                                                          \
    if (!api.name && !(optional)) {                                                                \
        TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::Initialize: Can't import %s\n", #name);            \
        complete = false;                                                                          \
    }
    TALRIX_SSL_IMPORTS(TALRIX_SSL_IMPORT)
#undef TALRIX_SSL_IMPORT
    const char *mdSize = api.generation3 ? "EVP_MD_get_size" : "EVP_MD_size";
    const char *pkeySize = api.generation3 ? "EVP_PKEY_get_size" : "EVP_PKEY_size";
    importSlot(library, "TLS_client_method", api.ClientMethod);
    if (!api.ClientMethod)
        importSlot(library, "SSLv23_client_method", api.ClientMethod);
    importSlot(library, api.generation3 ? "SSL_get1_peer_certificate" : "SSL_get_peer_certificate",
               api.PeerCertificate);
    importSlot(library, mdSize, api.MdSize);
    importSlot(library, pkeySize, api.PkeySize);
    for (const auto &sized : {std::make_pair(mdSize, api.MdSize != nullptr),
                              std::make_pair(pkeySize, api.PkeySize != nullptr)}) {
        if (!sized.second) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::Initialize: Can't import %s\n", sized.first);
            complete = false;
        }
    }
    const struct {
        bool present;
        const char *message;
    } pairs[] = {
        {api.EVP_MD_CTX_new && api.EVP_MD_CTX_free, "crypto::Initialize: Must have EVP_MD_CTX new/free\n"},
        {api.HMAC_CTX_new && api.HMAC_CTX_free, "crypto::Initialize: Must have HMAC_CTX new/free\n"},
        {api.EVP_CIPHER_CTX_new && api.EVP_CIPHER_CTX_free,
         "crypto::Initialize: Must have EVP_CIPHER_CTX new/free\n"},
    };
    for (const auto &pair : pairs) {
        if (!pair.present) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "%s", pair.message);
            complete = false;
        }
    }
    return complete;
}

void start()
{
    Module &m = module();
    void *library = dlopen("libssl.so", RTLD_LAZY);
    if (!library)
        library = locateLibrary();
    if (!library) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::Initialize: Can't load the OpenSSL shared library\n");
        return;
    }
    // The library stays loaded for the life of the process.
    if (!importTable(library, m.api) ||
        m.api.OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::Initialize: Cryptography module initialization failed\n");
        return;
    }
    m.ready = true;
    TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::Initialize: Cryptography module ready\n");
}

} // namespace

const SslApi &Ssl()
{
    return module().api;
}

const EVP_MD *DigestOf(uint32_t algorithm)
{
    const SslApi &api = Ssl();
    switch (algorithm) {
    case ALG_SHA1:
        return api.EVP_sha1();
    case ALG_SHA256:
        return api.EVP_sha256();
    case ALG_SHA384:
        return api.EVP_sha384();
    case ALG_SHA512:
        return api.EVP_sha512();
    default:
        return nullptr;
    }
}

void LogSslErrors(const char *operation)
{
    const SslApi &api = Ssl();
    if (!api.ERR_get_error)
        return;
    while (unsigned long error = api.ERR_get_error()) {
        char text[512];
        api.ERR_error_string_n(error, text, sizeof text);
        TALRIX_TRACE(TALRIX_DBG_ERROR, "%s: %s\n", operation, text);
    }
}

int Initialize()
{
    pthread_once(&s_once, start);
    return module().ready ? 0 : -1;
}

int GenerateRandom(void *buffer, size_t count)
{
    Module &m = module();
    if (!m.ready)
        return -1;
    std::lock_guard<std::recursive_mutex> guard(m.randomLock);
    return m.api.RAND_bytes(static_cast<unsigned char *>(buffer), static_cast<int>(count)) == 1 ? 0 : -1;
}

int ComputeDigest(uint32_t algorithm, const void *data, size_t length, void *output, size_t outputSize,
                  const void *key, size_t keyLength)
{
    if (!module().ready)
        return -1;
    MsgDigest digest(algorithm, key, keyLength);
    digest.Update(data, length);
    return digest.Finish(output, outputSize);
}

const char *GetProviderName()
{
    return "openssl";
}

} // namespace crypto
} // namespace talrix
