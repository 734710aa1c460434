/* A TLS library of an older series for the simulated host, which has only the 3.0 series.
 *
 * It exports the names the agent may look up as that series has them, and nothing of the other
 * series, and forwards each call to the system's 3.0 library. STANDIN_SERIES is 10 or 11. Most
 * names jump straight to a 3.0 function of the same or the renamed name; the few whose meaning
 * changed are written out below. The 3.0 library is opened privately, so none of its names can
 * be found through this library's handle. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#if STANDIN_SERIES != 10 && STANDIN_SERIES != 11
#error "STANDIN_SERIES must be 10 or 11"
#endif

/* The one library opened here. A dlsym search on its handle also covers the libraries it depends
   on, so the crypto names below resolve through it as well as the TLS ones. */
#define SYSTEM_LIBRARY "libssl.so.3"

/* Names both series share with 3.0. */
#define SHARED_NAMES(X)                                                                                              \
    X(RAND_bytes) X(BIO_s_mem) X(BIO_new) X(BIO_new_mem_buf) X(BIO_ctrl) X(BIO_free) X(BIO_test_flags)              \
    X(BIO_f_buffer) X(BIO_new_ssl_connect) X(BIO_new_connect) X(BIO_push) X(BIO_next) X(BIO_free_all) X(BIO_read)   \
    X(BIO_write) X(BIO_gets)                                                                                         \
    X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) X(EVP_DigestVerifyInit) X(EVP_DigestVerifyFinal) \
    X(EVP_VerifyFinal) X(EVP_md5) X(EVP_sha1) X(EVP_sha256) X(EVP_sha384) X(EVP_sha512) X(EVP_des_cbc)              \
    X(EVP_des_ede_cbc) X(EVP_des_ede3_cbc) X(EVP_aes_128_cbc) X(EVP_aes_256_cbc) X(EVP_aes_256_gcm)                 \
    X(AES_set_decrypt_key) X(AES_set_encrypt_key) X(AES_cbc_encrypt)                                                 \
    X(PEM_read_bio_X509) X(d2i_X509) X(i2d_X509) X(X509_get_pubkey) X(X509_get_signature_nid)                       \
    X(X509_check_private_key) X(X509_get_issuer_name) X(X509_get_subject_name) X(X509_NAME_print_ex) X(X509_free)   \
    X(X509_STORE_new) X(X509_STORE_load_locations) X(X509_STORE_set_default_paths) X(X509_STORE_free)              \
    X(X509_STORE_CTX_new) X(X509_STORE_CTX_init) X(X509_STORE_CTX_free) X(X509_verify_cert)                        \
    X(X509_STORE_CTX_get_error) X(X509_STORE_CTX_get_error_depth) X(X509_verify_cert_error_string)                 \
    X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_VERIFY_PARAM_set1_host)                                                  \
    X(PEM_read_bio_PrivateKey) X(d2i_PKCS8PrivateKey_bio) X(d2i_PKCS12_bio) X(PKCS12_parse) X(PKCS12_free)         \
    X(PEM_read_RSA_PUBKEY) X(PEM_read_RSAPublicKey) X(RSA_new) X(RSA_free) X(RSA_size)                              \
    X(EVP_PKEY_new) X(EVP_PKEY_assign) X(EVP_PKEY_free) X(EVP_PKEY_get1_RSA) X(EVP_PKEY_get1_EC_KEY)                \
    X(EVP_PKEY_CTX_new) X(EVP_PKEY_CTX_free) X(EVP_PKEY_CTX_ctrl) X(EVP_PKEY_encrypt_init) X(EVP_PKEY_encrypt)      \
    X(EVP_PKEY_decrypt_init) X(EVP_PKEY_decrypt) X(EVP_PKEY_sign_init) X(EVP_PKEY_sign) X(EVP_PKEY_verify_init)     \
    X(EVP_PKEY_verify)                                                                                               \
    X(EC_KEY_new_by_curve_name) X(EC_KEY_free) X(EC_KEY_get0_group) X(EC_KEY_get0_public_key)                       \
    X(EC_KEY_generate_key) X(EC_POINT_new) X(EC_POINT_free) X(EC_POINT_oct2point) X(EC_POINT_point2oct)             \
    X(EC_GROUP_get_degree) X(EC_GROUP_get_curve_name) X(ECDH_compute_key)                                            \
    X(ERR_get_error) X(ERR_error_string_n) X(OPENSSL_config) X(EVP_add_cipher) X(EVP_add_digest)                    \
    X(SSL_CTX_free) X(SSL_CTX_set_cipher_list) X(SSL_CTX_set_verify) X(SSL_CTX_get_cert_store)       \
    X(SSL_ctrl) X(SSL_get0_param) X(SSL_use_certificate) X(SSL_use_PrivateKey) X(SSL_get_verify_result)      \
    X(SSL_get_peer_cert_chain) X(X509_check_issued) X(X509_get0_signature) X(X509_ALGOR_get0) X(OBJ_obj2nid)     \
    X(OBJ_find_sigid_algs) X(ASN1_STRING_data) X(ASN1_STRING_length) X(d2i_RSA_PSS_PARAMS) X(RSA_PSS_PARAMS_free)  \
    X(X509_STORE_CTX_get_current_cert) X(X509_STORE_CTX_set_error)

/* Exported name -> the 3.0 name of the same function. */
#define SHARED_RENAMED(X)                                                                                            \
    X(EVP_MD_size, EVP_MD_get_size) X(EVP_PKEY_size, EVP_PKEY_get_size)                                              \
    X(SSL_get_peer_certificate, SSL_get1_peer_certificate)

#if STANDIN_SERIES == 10
/* Empty because the names that need different handling in this series are written out as functions
   further down. Listing one of them here too would define the same symbol twice. */
#define SERIES_NAMES(X)
/* Each pair is the name as 1.0 exports it, then the 3.0 function with the same arguments and
   meaning. A name whose arguments or effect differ can't go here, since a jump changes nothing on
   the way. */
#define SERIES_RENAMED(X)                                                                                            \
    X(EVP_MD_CTX_create, EVP_MD_CTX_new) X(EVP_MD_CTX_destroy, EVP_MD_CTX_free)                                      \
    X(SSLv23_client_method, TLS_client_method) X(sk_num, OPENSSL_sk_num) X(sk_value, OPENSSL_sk_value)                \
    X(EVP_PKEY_bits, EVP_PKEY_get_bits) X(EVP_PKEY_base_id, EVP_PKEY_get_base_id)
#else
/* From 1.1 on, cipher, digest and HMAC contexts are opaque and allocated by the library, so the
   caller's pointer already is a 3.0 context and these calls can jump straight through. */
#define SERIES_NAMES(X)                                                                                              \
    X(OPENSSL_init_ssl) X(SSL_CTX_new) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(HMAC_CTX_new) X(HMAC_CTX_free)        \
    X(HMAC_Init_ex) X(HMAC_Update) X(HMAC_Final) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free)                      \
    X(EVP_CIPHER_CTX_reset) X(EVP_CIPHER_CTX_ctrl) X(EVP_CipherInit_ex) X(EVP_CipherUpdate) X(EVP_CipherFinal_ex)  \
    X(EVP_EncryptInit_ex) X(EVP_EncryptUpdate) X(EVP_EncryptFinal_ex) X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate)   \
    X(EVP_DecryptFinal_ex) X(TLS_client_method) X(SSL_CTX_set_options) X(SSL_CTX_ctrl) X(SSL_set1_host)
/* The shared renames above are enough for this series. */
#define SERIES_RENAMED(X)
#endif

/* An exported name that jumps to the 3.0 function, whatever its arguments. */
#define JUMP(name, target)                                                                                           \
    void *jump_##name __attribute__((visibility("hidden")));                                                         \
    __asm__(".pushsection .text\n.globl " #name "\n.type " #name ", @function\n" #name ":\n"                      \
            "\tjmp *jump_" #name "(%rip)\n.size " #name ", .-" #name "\n.popsection\n");
/* Lets the one-argument lists feed the two-argument macro, with the exported and the 3.0 name
   equal. */
#define JUMP_SAME(name) JUMP(name, name)
/* Each name gets a hidden pointer and a one-instruction stub in x86-64 assembly that jumps through
   it. Registers and stack stay as the caller left them, so the 3.0 function sees the original
   arguments and returns directly to the caller, and no prototype is needed. Until the constructor
   has filled the pointer, a call would jump to address zero. */
SHARED_NAMES(JUMP_SAME)
SERIES_NAMES(JUMP_SAME)
SHARED_RENAMED(JUMP)
SERIES_RENAMED(JUMP)

struct jump {
    /* Where the address found is stored: a stub's pointer or one of the real_ pointers. */
    void **slot;
    /* The name to look up in the 3.0 library, which for a renamed function is not the exported
       one. */
    const char *target;
};

/* Takes the same two arguments as JUMP, so a list can produce both a stub and its table row. */
#define JUMP_ENTRY(name, target) {&jump_##name, #target},
#define JUMP_ENTRY_SAME(name) JUMP_ENTRY(name, name)
/* Built from the same four lists as the stubs. A name added to a list therefore gets its stub and
   its lookup together, and no stub can be left without a row. */
static const struct jump jumps[] = {SHARED_NAMES(JUMP_ENTRY_SAME) SERIES_NAMES(JUMP_ENTRY_SAME)
                                        SHARED_RENAMED(JUMP_ENTRY) SERIES_RENAMED(JUMP_ENTRY)};

/* The 3.0 functions the written-out names call. */
static const char *(*real_OpenSSL_version)(int);
/* These prototypes are written by hand, with void pointers for the library's own types, because no
   TLS header is included. The compiler can't check them against the library, so a change here must
   follow the 3.0 signature exactly. */
static int (*real_OPENSSL_init_ssl)(unsigned long long, const void *);
static int (*real_OPENSSL_init_crypto)(unsigned long long, const void *);
static void *(*real_SSL_CTX_new)(const void *);
/* Options are 64 bits wide in 3.0, on the way in and in the result. */
static unsigned long long (*real_SSL_CTX_set_options)(void *, unsigned long long);
static long (*real_SSL_CTX_ctrl)(void *, int, long, void *);
static void *(*real_EVP_CIPHER_CTX_new)(void);
static void (*real_EVP_CIPHER_CTX_free)(void *);
static int (*real_EVP_CIPHER_CTX_ctrl)(void *, int, int, void *);
static int (*real_EVP_CipherInit_ex)(void *, const void *, void *, const unsigned char *, const unsigned char *, int);
static int (*real_EVP_EncryptInit_ex)(void *, const void *, void *, const unsigned char *, const unsigned char *);
static int (*real_EVP_DecryptInit_ex)(void *, const void *, void *, const unsigned char *, const unsigned char *);
static int (*real_EVP_CipherUpdate)(void *, unsigned char *, int *, const unsigned char *, int);
static int (*real_EVP_EncryptUpdate)(void *, unsigned char *, int *, const unsigned char *, int);
static int (*real_EVP_DecryptUpdate)(void *, unsigned char *, int *, const unsigned char *, int);
static int (*real_EVP_CipherFinal_ex)(void *, unsigned char *, int *);
static int (*real_EVP_EncryptFinal_ex)(void *, unsigned char *, int *);
static int (*real_EVP_DecryptFinal_ex)(void *, unsigned char *, int *);
static void *(*real_HMAC_CTX_new)(void);
static void (*real_HMAC_CTX_free)(void *);
static int (*real_HMAC_Init_ex)(void *, const void *, int, const void *, void *);
static int (*real_HMAC_Update)(void *, const unsigned char *, size_t);
static int (*real_HMAC_Final)(void *, unsigned char *, unsigned int *);

/* The pointer's name after real_ doubles as the lookup name, so it must be spelled as 3.0 exports
   it. The cast lets bind store the void pointer from dlsym into a function pointer, which POSIX
   systems allow. */
#define REAL_ENTRY(name) {(void **)&real_##name, #name},
static const struct jump reals[] = {
    REAL_ENTRY(OpenSSL_version) REAL_ENTRY(OPENSSL_init_ssl) REAL_ENTRY(OPENSSL_init_crypto) REAL_ENTRY(SSL_CTX_new)
    REAL_ENTRY(SSL_CTX_set_options) REAL_ENTRY(SSL_CTX_ctrl) REAL_ENTRY(EVP_CIPHER_CTX_new)
    REAL_ENTRY(EVP_CIPHER_CTX_free) REAL_ENTRY(EVP_CIPHER_CTX_ctrl) REAL_ENTRY(EVP_CipherInit_ex)
    REAL_ENTRY(EVP_EncryptInit_ex) REAL_ENTRY(EVP_DecryptInit_ex) REAL_ENTRY(EVP_CipherUpdate)
    REAL_ENTRY(EVP_EncryptUpdate) REAL_ENTRY(EVP_DecryptUpdate) REAL_ENTRY(EVP_CipherFinal_ex)
    REAL_ENTRY(EVP_EncryptFinal_ex) REAL_ENTRY(EVP_DecryptFinal_ex) REAL_ENTRY(HMAC_CTX_new)
    REAL_ENTRY(HMAC_CTX_free) REAL_ENTRY(HMAC_Init_ex) REAL_ENTRY(HMAC_Update) REAL_ENTRY(HMAC_Final)};

/* Fills every slot of a table or ends the process at the first name not found. A missing function
   thus shows up at load time with its name, not later as a jump through a null pointer. */
static void bind(void *library, const struct jump *table, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        *table[i].slot = dlsym(library, table[i].target);
        if (!*table[i].slot) {
            fprintf(stderr, "tls stand-in: %s has no %s\n", SYSTEM_LIBRARY, table[i].target);
            abort();
        }
    }
}

/* Runs while the loader brings this library in, before dlopen returns to the program, so the slots
   are filled by the time a caller can look up a name. */
__attribute__((constructor)) static void bindSystemLibrary(void)
{
    /* The handle is never closed, because the slots point into the library for the rest of the
       process. RTLD_NOW makes unresolved symbols fail here, not at a first call. */
    void *library = dlopen(SYSTEM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "tls stand-in: %s\n", dlerror());
        abort();
    }
    /* The stubs and the written-out functions have separate tables, and both must be bound before
       any exported name is used. */
    bind(library, jumps, sizeof jumps / sizeof jumps[0]);
    bind(library, reals, sizeof reals / sizeof reals[0]);
}

/* Version texts as the series' own releases word them. */
#define VERSION_TEXT_10 "OpenSSL 1.0.2k-fips  26 Jan 2017"
/* The digits are major, minor, fix, patch and status: 1, 00, 02, 0b, f is 1.0.2 with patch 11, the
   letter k, as a release. Text and number must be changed together. */
#define VERSION_NUMBER_10 0x100020bfUL
#define VERSION_TEXT_11 "OpenSSL 1.1.1k  FIPS 25 Mar 2021"
/* Read the same way, 1, 01, 01, 0b, f is 1.1.1 with patch letter k, as a release. */
#define VERSION_NUMBER_11 0x101010bfUL

/* Only type 0, the version text itself, is replaced. Other types, such as the build date or
   platform, are answered by the 3.0 library and so describe that one. */
static const char *versionText(int type, const char *text)
{
    return type == 0 ? text : real_OpenSSL_version(type);
}

#if STANDIN_SERIES == 11

/* 1.1 and 3.0 share this name, but it can't be a plain jump, as that would report the 3.0 version. */
const char *OpenSSL_version(int type) { return versionText(type, VERSION_TEXT_11); }
unsigned long OpenSSL_version_num(void) { return VERSION_NUMBER_11; }

#else

/* The 1.0 names of the two version calls. */
const char *SSLeay_version(int type) { return versionText(type, VERSION_TEXT_10); }
unsigned long SSLeay(void) { return VERSION_NUMBER_10; }

/* The 3.0 start-up options behind the 1.0 set-up calls. */
#define INIT_LOAD_CRYPTO_STRINGS 0x00000002ULL
/* In 1.0 a program registers ciphers and digests by explicit calls; 3.0 takes the same requests as
   bits of one option word. */
#define INIT_ADD_ALL_CIPHERS 0x00000004ULL
#define INIT_ADD_ALL_DIGESTS 0x00000008ULL
/* The only bit that separates the conf call from the noconf call below. */
#define INIT_LOAD_CONFIG 0x00000040ULL
#define INIT_LOAD_SSL_STRINGS 0x00200000ULL

/* As with the series itself, TLS contexts need the library set up first. */
static int libraryReady;

/* Keeps the result of the 3.0 set-up, 1 on success and 0 on failure, so a failed set-up still
   leaves SSL_CTX_new refusing. */
int SSL_library_init(void)
{
    libraryReady = real_OPENSSL_init_ssl(0, NULL);
    return libraryReady;
}
/* 3.0 would set itself up on demand and hide a forgotten SSL_library_init. The check makes such a
   caller get NULL, as a failed creation would. */
void *SSL_CTX_new(const void *method) { return libraryReady ? real_SSL_CTX_new(method) : NULL; }
/* Leaves libraryReady alone: loading the error texts doesn't count as setting up the library. */
void SSL_load_error_strings(void) { real_OPENSSL_init_ssl(INIT_LOAD_SSL_STRINGS | INIT_LOAD_CRYPTO_STRINGS, NULL); }
/* Registers algorithms without asking for the configuration file to be read. */
void OPENSSL_add_all_algorithms_noconf(void)
{
    real_OPENSSL_init_crypto(INIT_ADD_ALL_CIPHERS | INIT_ADD_ALL_DIGESTS, NULL);
}
void OPENSSL_add_all_algorithms_conf(void)
{
    real_OPENSSL_init_crypto(INIT_ADD_ALL_CIPHERS | INIT_ADD_ALL_DIGESTS | INIT_LOAD_CONFIG, NULL);
}

/* 1.0 sets a context's options through its control function only. */
#define CTRL_OPTIONS 32
/* In 3.0 options have a function of their own and the control function no longer handles that
   command, so command 32 is redirected and the rest pass unchanged. */
long SSL_CTX_ctrl(void *context, int command, long argument, void *pointer)
{
    /* The result is the context's whole option mask after the change, not just the bits added. */
    if (command == CTRL_OPTIONS)
        return (long)real_SSL_CTX_set_options(context, (unsigned long long)argument);
    return real_SSL_CTX_ctrl(context, command, argument, pointer);
}

/* 1.0 keeps cipher and HMAC contexts in the caller's memory: the block holds a pointer to the
 * 3.0 context that does the work. A cipher context from EVP_CIPHER_CTX_new is such a block too. */
struct block {
    /* Owned by the block: made by the init call and freed by the cleanup call, which sets it to
       NULL. */
    void *context;
};

/* Every call below that works on a cipher or HMAC context goes through here, since the 3.0 library
   must get its own context and never the block. The block must have been initialised first. */
static void *inner(void *block) { return ((struct block *)block)->context; }

/* Overwrites whatever the memory held, so a fresh stack variable will do. A second init without a
   cleanup between them would lose the first 3.0 context. */
void EVP_CIPHER_CTX_init(void *block) { ((struct block *)block)->context = real_EVP_CIPHER_CTX_new(); }
/* Frees the 3.0 context but not the block, which may be on the caller's stack. The block needs
   another init before it is used again. */
int EVP_CIPHER_CTX_cleanup(void *block)
{
    real_EVP_CIPHER_CTX_free(inner(block));
    ((struct block *)block)->context = NULL;
    /* The 3.0 free returns nothing, while 1.0 callers expect 1 for success here. */
    return 1;
}
/* Must return a block, not a bare 3.0 context, because the functions below read the context
   pointer out of whatever they are given. */
void *EVP_CIPHER_CTX_new(void)
{
    struct block *block = malloc(sizeof *block);
    if (block)
        EVP_CIPHER_CTX_init(block);
    return block;
}
/* The counterpart of EVP_CIPHER_CTX_new only. A block in the caller's own memory takes
   EVP_CIPHER_CTX_cleanup, as free would be wrong for it. */
void EVP_CIPHER_CTX_free(void *block)
{
    if (!block)
        return;
    /* Has to come before free, as the block holds the only pointer to the 3.0 context. */
    EVP_CIPHER_CTX_cleanup(block);
    free(block);
}
/* This and the following functions can't be jump stubs, because their first argument has to be
   exchanged. */
int EVP_CIPHER_CTX_ctrl(void *block, int type, int argument, void *pointer)
{
    return real_EVP_CIPHER_CTX_ctrl(inner(block), type, argument, pointer);
}
/* Null arguments pass through, so a caller can choose the cipher in one call and give key and IV
   in another; the 3.0 context remembers the earlier part. For encrypt, 1 encrypts, 0 decrypts and
   -1 keeps the direction. */
int EVP_CipherInit_ex(void *block, const void *cipher, void *engine, const unsigned char *key,
                      const unsigned char *iv, int encrypt)
{
    return real_EVP_CipherInit_ex(inner(block), cipher, engine, key, iv, encrypt);
}
int EVP_EncryptInit_ex(void *block, const void *cipher, void *engine, const unsigned char *key,
                       const unsigned char *iv)
{
    return real_EVP_EncryptInit_ex(inner(block), cipher, engine, key, iv);
}
int EVP_DecryptInit_ex(void *block, const void *cipher, void *engine, const unsigned char *key,
                       const unsigned char *iv)
{
    return real_EVP_DecryptInit_ex(inner(block), cipher, engine, key, iv);
}
/* Continues in the direction chosen at init. The output can run up to a block ahead of or behind
   the input, so callers must go by outLength. */
int EVP_CipherUpdate(void *block, unsigned char *out, int *outLength, const unsigned char *in, int length)
{
    return real_EVP_CipherUpdate(inner(block), out, outLength, in, length);
}
int EVP_EncryptUpdate(void *block, unsigned char *out, int *outLength, const unsigned char *in, int length)
{
    return real_EVP_EncryptUpdate(inner(block), out, outLength, in, length);
}
int EVP_DecryptUpdate(void *block, unsigned char *out, int *outLength, const unsigned char *in, int length)
{
    return real_EVP_DecryptUpdate(inner(block), out, outLength, in, length);
}
int EVP_CipherFinal_ex(void *block, unsigned char *out, int *outLength)
{
    return real_EVP_CipherFinal_ex(inner(block), out, outLength);
}
int EVP_EncryptFinal_ex(void *block, unsigned char *out, int *outLength)
{
    return real_EVP_EncryptFinal_ex(inner(block), out, outLength);
}
/* A 0 from 3.0, for bad padding or a tag that doesn't match, reaches the caller unchanged. */
int EVP_DecryptFinal_ex(void *block, unsigned char *out, int *outLength)
{
    return real_EVP_DecryptFinal_ex(inner(block), out, outLength);
}

/* 1.0 has no allocating call for HMAC contexts, so init and cleanup are the whole life of such a
   block. */
void HMAC_CTX_init(void *block) { ((struct block *)block)->context = real_HMAC_CTX_new(); }
void HMAC_CTX_cleanup(void *block)
{
    real_HMAC_CTX_free(inner(block));
    ((struct block *)block)->context = NULL;
}
/* A null key with a null digest starts a new message under the earlier key, which works because
   the 3.0 context lives on between calls. */
int HMAC_Init_ex(void *block, const void *key, int length, const void *digest, void *engine)
{
    return real_HMAC_Init_ex(inner(block), key, length, digest, engine);
}
int HMAC_Update(void *block, const unsigned char *data, size_t length)
{
    return real_HMAC_Update(inner(block), data, length);
}
/* Writes the MAC and its length but keeps the context, which still needs HMAC_CTX_cleanup. */
int HMAC_Final(void *block, unsigned char *out, unsigned int *length)
{
    return real_HMAC_Final(inner(block), out, length);
}

#endif
