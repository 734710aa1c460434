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

// The library's version number, for a version text that names none.
unsigned long versionNumber(void *library)
{
    unsigned long (*number)() = nullptr;
    importSlot(library, "OpenSSL_version_num", number);
    if (!number)
        importSlot(library, "SSLeay", number);
    return number ? number() : 0;
}

// The generation is read from the version text ("OpenSSL 3.0.19 27 Jan 2026"), as a number in
// the layout of the library's own, so that later 3.x releases count as 3.0 too; where the text
// names no version, the library's version number stands.
unsigned long versionOf(const char *text, void *library)
{
    unsigned major = 0, minor = 0, fix = 0;
    if (std::sscanf(text, "OpenSSL %u.%u.%u", &major, &minor, &fix) == 3 && major < 16 && minor < 256 && fix < 256)
        return (static_cast<unsigned long>(major) << 28) | (minor << 20) | (fix << 12);
    return versionNumber(library);
}

void logImportFailure(const char *name, const char *version)
{
    TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::Initialize: Can't import %s\n", name);
    TALRIX_TRACE(TALRIX_DBG_ERROR,
                 "crypto::Initialize: Ignoring import error because %s is deprecated in %s and ok value is %d\n", name,
                 version, 0);
}

// The functions generation 3.0 renamed: the slot takes the loaded generation's name; the other
// name's absence is expected.
bool importRenamed(void *library, SslApi &api, const char *version)
{
    struct Renamed {
        const char *oldName;
        const char *newName;
        void *function;
    } renamed[] = {{"EVP_MD_size", "EVP_MD_get_size", nullptr},
                   {"EVP_PKEY_size", "EVP_PKEY_get_size", nullptr},
                   {"SSL_get_peer_certificate", "SSL_get1_peer_certificate", nullptr}};
    bool complete = true;
    for (Renamed &entry : renamed) {
        const char *wanted = api.generation3 ? entry.newName : entry.oldName;
        const char *other = api.generation3 ? entry.oldName : entry.newName;
        entry.function = dlsym(library, wanted);
        if (!entry.function) {
            logImportFailure(wanted, version);
            complete = false;
        }
        if (!dlsym(library, other)) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::Initialize: Can't import %s\n", other);
            if (api.generation3)
                TALRIX_TRACE(TALRIX_DBG_DETAIL,
                             "crypto::Initialize: Ignoring import error because %s is deprecated in %s\n", other,
                             version);
            else
                TALRIX_TRACE(TALRIX_DBG_DETAIL,
                             "crypto::Initialize: Ignoring import error because the method %s is not applicable for "
                             "OpenSSL version %s\n",
                             other, version);
        }
    }
    api.MdSize = reinterpret_cast<decltype(api.MdSize)>(renamed[0].function);
    api.PkeySize = reinterpret_cast<decltype(api.PkeySize)>(renamed[1].function);
    api.PeerCertificate = reinterpret_cast<decltype(api.PeerCertificate)>(renamed[2].function);
    return complete;
}

bool hasSslSetUp(const SslApi &api)
{
    return api.OPENSSL_init_ssl || (api.LibraryInit && api.LoadErrorStrings);
}

// Each facility the generations name differently needs one complete set of names. The TLS
// connections' own sets only keep those from working: the channel's crypto needs none of them.
bool checkAlternatives(SslApi &api)
{
    api.ClientMethod = api.TLS_client_method ? api.TLS_client_method : api.OldClientMethod;
    const struct {
        bool present;
        bool tlsOnly;
        const char *message;
    } alternatives[] = {
        {hasSslSetUp(api), true, "crypto::Initialize: Must have OPENSSL_init_ssl or SSL_library_init\n"},
        {(api.EVP_MD_CTX_new && api.EVP_MD_CTX_free) || (api.MdCtxCreate && api.MdCtxDestroy), false,
         "crypto::Initialize: Must have EVP_MD_CTX new/free or create/destroy\n"},
        {(api.HMAC_CTX_new && api.HMAC_CTX_free) || (api.HmacCtxInit && api.HmacCtxCleanup), false,
         "crypto::Initialize: Must have HMAC_CTX new/free or init/cleanup\n"},
        {(api.EVP_CIPHER_CTX_new && api.EVP_CIPHER_CTX_free) || (api.CipherCtxInit && api.CipherCtxCleanup), false,
         "crypto::Initialize: Must have EVP_CIPHER_CTX new/free or init/cleanup\n"},
        {api.ClientMethod != nullptr, true,
         "crypto::Initialize: Must have TLS_client_method or SSLv23_client_method\n"},
    };
    bool complete = true;
    api.tlsReady = true;
    for (const auto &alternative : alternatives) {
        if (!alternative.present) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "%s", alternative.message);
            (alternative.tlsOnly ? api.tlsReady : complete) = false;
        }
    }
    if (!api.tlsReady)
        TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::Initialize: TLS connections are not available\n");
    return complete;
}

bool importTable(void *library, SslApi &api)
{
#define TALRIX_IMPORT_SLOT(optional, name) importSlot(library, #name, api.name);
    TALRIX_SSL_IMPORTS(TALRIX_IMPORT_SLOT)
#undef TALRIX_IMPORT_SLOT
#define TALRIX_OLD_IMPORT_SLOT(optional, name, member, type) importSlot(library, name, api.member);
    TALRIX_SSL_OLD_IMPORTS(TALRIX_OLD_IMPORT_SLOT)
#undef TALRIX_OLD_IMPORT_SLOT
    const char *version = api.OpenSSL_version ? api.OpenSSL_version(0)
                          : api.OldVersionText ? api.OldVersionText(0)
                                               : "unknown";
    TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::Initialize: Using %s version\n", version);
    api.version = versionOf(version, library);
    api.generation3 = api.version >= kGeneration3;
    bool complete = true;
#define TALRIX_CHECK_SLOT(optional, name)                                                          \
    if (!api.name && !(optional)) {                                                                \
        logImportFailure(#name, version);                                                          \
        complete = false;                                                                          \
    }
    TALRIX_SSL_IMPORTS(TALRIX_CHECK_SLOT)
#undef TALRIX_CHECK_SLOT
    complete = importRenamed(library, api, version) && complete;
    return checkAlternatives(api) && complete;
}

// Loads the error strings and registers the algorithms the objects use.
bool setUpLibrary(const SslApi &api)
{
    if (api.OPENSSL_init_ssl) {
        if (api.OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
            return false;
    } else if (hasSslSetUp(api)) {
        api.LibraryInit();
        api.LoadErrorStrings();
    }
    if (api.OPENSSL_config)
        api.OPENSSL_config(nullptr);
    if (api.AddAllAlgorithmsConf) {
        api.AddAllAlgorithmsConf();
    } else if (api.AddAllAlgorithmsNoconf) {
        api.AddAllAlgorithmsNoconf();
    } else {
        if (api.EVP_add_cipher)
            for (auto cipher : {api.EVP_des_cbc, api.EVP_des_ede_cbc, api.EVP_des_ede3_cbc, api.EVP_aes_256_cbc,
                                api.EVP_aes_256_gcm})
                api.EVP_add_cipher(cipher());
        if (api.EVP_add_digest)
            for (auto digest : {api.EVP_md5, api.EVP_sha1, api.EVP_sha256, api.EVP_sha384, api.EVP_sha512})
                api.EVP_add_digest(digest());
    }
    return true;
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
    m.ready = importTable(library, m.api) && setUpLibrary(m.api);
    TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::Initialize: return value %d\n", m.ready ? 1 : 0);
    if (!m.ready) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "crypto::Initialize: Cryptography module initialization failed\n");
        return;
    }
    TALRIX_TRACE(TALRIX_DBG_DETAIL, "crypto::Initialize: Cryptography module ready\n");
}

// The library's own cipher contexts only with both its new and its free: a context the caller's
// block holds must never reach the library's free.
bool hasOwnCipherContexts(const SslApi &api)
{
    return api.EVP_CIPHER_CTX_new && api.EVP_CIPHER_CTX_free;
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

EVP_MD_CTX *NewDigestContext()
{
    const SslApi &api = Ssl();
    return api.EVP_MD_CTX_new ? api.EVP_MD_CTX_new() : api.MdCtxCreate();
}

void FreeDigestContext(EVP_MD_CTX *context)
{
    const SslApi &api = Ssl();
    if (api.EVP_MD_CTX_free)
        api.EVP_MD_CTX_free(context);
    else
        api.MdCtxDestroy(context);
}

HMAC_CTX *NewHmacContext(void *block)
{
    const SslApi &api = Ssl();
    if (api.HMAC_CTX_new)
        return api.HMAC_CTX_new();
    auto *context = static_cast<HMAC_CTX *>(block);
    api.HmacCtxInit(context);
    return context;
}

void FreeHmacContext(HMAC_CTX *context)
{
    const SslApi &api = Ssl();
    if (api.HMAC_CTX_free)
        api.HMAC_CTX_free(context);
    else
        api.HmacCtxCleanup(context);
}

EVP_CIPHER_CTX *NewCipherContext(void *block)
{
    const SslApi &api = Ssl();
    if (hasOwnCipherContexts(api))
        return api.EVP_CIPHER_CTX_new();
    auto *context = static_cast<EVP_CIPHER_CTX *>(block);
    api.CipherCtxInit(context);
    return context;
}

void FreeCipherContext(EVP_CIPHER_CTX *context)
{
    const SslApi &api = Ssl();
    if (hasOwnCipherContexts(api))
        api.EVP_CIPHER_CTX_free(context);
    else
        api.CipherCtxCleanup(context);
}

void SetContextOptions(SSL_CTX *context, uint64_t options)
{
    const SslApi &api = Ssl();
    // Before 1.1 the options were only a control of the context.
    const int kControlOptions = 32;
    if (api.SSL_CTX_set_options)
        api.SSL_CTX_set_options(context, options);
    else
        api.SSL_CTX_ctrl(context, kControlOptions, static_cast<long>(options), nullptr);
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
