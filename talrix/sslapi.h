/*
 * Lets code call a TLS library that is found only at run time and may be one of several
 * generations. Two macro lists name the functions to resolve, and SslApi expands both into null
 * function pointers, adding slots for functions whose exported name depends on the generation and
 * a few facts about the library. Once initialisation has succeeded, callers reach the pointers
 * through Ssl() and must test the optional ones before use. The context functions below hide the
 * main difference between generations, namely who owns a context's memory. The compiler takes its
 * types from the headers, so what the loaded library can do must be decided from the table at run
 * time.
 */
#pragma once

// The TLS library's functions, taken by name from the run-time-loaded libssl.
// The headers give the prototypes only; nothing here is linked.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <type_traits>

// X(optional, name): optional entries may be missing from a library generation; the TLS
// transport's entries are all optional, so the rest of the module works without them.
#define TALRIX_SSL_IMPORTS(X)                                                                      \
    X(0, RAND_bytes)                                                                               \
    X(0, BIO_s_mem)                                                                                \
    X(0, BIO_new)                                                                                  \
    X(0, BIO_new_mem_buf)                                                                          \
    X(0, BIO_ctrl)                                                                                 \
    X(0, BIO_free)                                                                                 \
    X(1, EVP_MD_CTX_new)                                                                           \
    X(1, EVP_MD_CTX_free)                                                                          \
    X(0, EVP_md5)                                                                                  \
    X(0, EVP_DigestInit_ex)                                                                        \
    X(0, EVP_DigestUpdate)                                                                         \
    X(0, EVP_DigestFinal_ex)                                                                       \
    X(0, EVP_sha1)                                                                                 \
    X(0, EVP_sha256)                                                                               \
    X(0, EVP_sha384)                                                                               \
    X(0, EVP_sha512)                                                                               \
    X(1, HMAC_CTX_new)                                                                             \
    X(1, HMAC_CTX_free)                                                                            \
    X(0, HMAC_Init_ex)                                                                             \
    X(0, HMAC_Update)                                                                              \
    X(0, HMAC_Final)                                                                               \
    X(1, EVP_CIPHER_CTX_new)                                                                       \
    X(1, EVP_CIPHER_CTX_free)                                                                      \
    X(0, EVP_CIPHER_CTX_ctrl)                                                                      \
    X(0, EVP_CipherInit_ex)                                                                        \
    X(0, EVP_CipherUpdate)                                                                         \
    X(0, EVP_CipherFinal_ex)                                                                       \
    X(1, EVP_CIPHER_CTX_reset)                                                                     \
    X(0, EVP_des_cbc)                                                                              \
    X(0, EVP_des_ede_cbc)                                                                          \
    X(0, EVP_des_ede3_cbc)                                                                         \
    X(0, EVP_aes_256_cbc)                                                                          \
    X(0, EVP_aes_256_gcm)                                                                          \
    X(0, PEM_read_bio_X509)                                                                        \
    X(0, d2i_X509)                                                                                 \
    X(0, i2d_X509)                                                                                 \
    X(0, X509_get_pubkey)                                                                          \
    X(1, X509_get_signature_nid)                                                                   \
    X(1, X509_check_private_key)                                                                   \
    X(1, X509_get_issuer_name)                                                                     \
    X(1, X509_get_subject_name)                                                                    \
    X(1, X509_NAME_print_ex)                                                                       \
    X(1, X509_check_issued)                                                                        \
    X(0, X509_free)                                                                                \
    X(1, X509_STORE_new)                                                                           \
    X(1, X509_STORE_load_locations)                                                                \
    X(1, X509_STORE_set_default_paths)                                                             \
    X(1, X509_STORE_free)                                                                          \
    X(1, X509_STORE_CTX_new)                                                                       \
    X(1, X509_STORE_CTX_init)                                                                      \
    X(1, X509_STORE_CTX_free)                                                                      \
    X(1, X509_verify_cert)                                                                         \
    X(1, X509_STORE_CTX_get_error)                                                                 \
    X(1, X509_STORE_CTX_get_error_depth)                                                           \
    X(1, X509_verify_cert_error_string)                                                            \
    X(0, PEM_read_bio_PrivateKey)                                                                  \
    X(0, d2i_PKCS8PrivateKey_bio)                                                                  \
    X(0, d2i_PKCS12_bio)                                                                           \
    X(0, PKCS12_parse)                                                                             \
    X(0, PKCS12_free)                                                                              \
    X(0, EVP_PKEY_CTX_new)                                                                         \
    X(0, EVP_PKEY_CTX_free)                                                                        \
    X(0, EVP_PKEY_CTX_ctrl)                                                                        \
    X(0, EVP_PKEY_free)                                                                            \
    X(0, EVP_PKEY_get1_RSA)                                                                        \
    X(0, EVP_PKEY_get1_EC_KEY)                                                                     \
    X(0, EVP_PKEY_encrypt_init)                                                                    \
    X(0, EVP_PKEY_encrypt)                                                                         \
    X(0, EVP_PKEY_decrypt_init)                                                                    \
    X(0, EVP_PKEY_decrypt)                                                                         \
    X(0, EVP_PKEY_sign_init)                                                                       \
    X(0, EVP_PKEY_sign)                                                                            \
    X(0, EVP_PKEY_verify_init)                                                                     \
    X(0, EVP_PKEY_verify)                                                                          \
    X(0, RSA_free)                                                                                 \
    X(0, RSA_size)                                                                                 \
    X(0, EC_KEY_new_by_curve_name)                                                                 \
    X(0, EC_KEY_free)                                                                              \
    X(0, EC_KEY_get0_group)                                                                        \
    X(0, EC_KEY_get0_public_key)                                                                   \
    X(0, EC_KEY_generate_key)                                                                      \
    X(0, EC_POINT_new)                                                                             \
    X(0, EC_POINT_free)                                                                            \
    X(0, EC_POINT_oct2point)                                                                       \
    X(0, EC_POINT_point2oct)                                                                       \
    X(0, EC_GROUP_get_degree)                                                                      \
    X(0, EC_GROUP_get_curve_name)                                                                  \
    X(0, ECDH_compute_key)                                                                         \
    X(0, ERR_get_error)                                                                            \
    X(0, ERR_error_string_n)                                                                       \
    X(1, SSL_CTX_new)                                                                              \
    X(1, SSL_CTX_free)                                                                             \
    X(1, SSL_CTX_set_cipher_list)                                                                  \
    X(1, SSL_CTX_set_options)                                                                      \
    X(1, SSL_CTX_ctrl)                                                                             \
    X(1, SSL_CTX_set_verify)                                                                       \
    X(1, SSL_CTX_get_cert_store)                                                                   \
    X(1, SSL_ctrl)                                                                                 \
    X(1, SSL_get0_param)                                                                           \
    X(1, X509_VERIFY_PARAM_set1_host)                                                              \
    X(1, X509_VERIFY_PARAM_set1_ip_asc)                                                            \
    X(1, BIO_test_flags)                                                                           \
    X(1, SSL_use_certificate)                                                                      \
    X(1, SSL_use_PrivateKey)                                                                       \
    X(1, SSL_get_verify_result)                                                                    \
    X(1, SSL_get_peer_cert_chain)                                                                  \
    X(1, X509_get0_signature)                                                                      \
    X(1, X509_ALGOR_get0)                                                                          \
    X(1, OBJ_obj2nid)                                                                              \
    X(1, OBJ_find_sigid_algs)                                                                      \
    X(1, ASN1_STRING_data)                                                                         \
    X(1, ASN1_STRING_length)                                                                       \
    X(1, d2i_RSA_PSS_PARAMS)                                                                       \
    X(1, RSA_PSS_PARAMS_free)                                                                      \
    X(1, X509_STORE_CTX_get_current_cert)                                                          \
    X(1, X509_STORE_CTX_set_error)                                                                 \
    X(1, BIO_f_buffer)                                                                             \
    X(1, BIO_new_ssl_connect)                                                                      \
    X(1, BIO_new_connect)                                                                          \
    X(1, BIO_push)                                                                                 \
    X(1, BIO_next)                                                                                 \
    X(1, BIO_free_all)                                                                             \
    X(1, BIO_read)                                                                                 \
    X(1, BIO_write)                                                                                \
    X(1, BIO_gets)                                                                                 \
    X(1, OpenSSL_version)                                                                          \
    X(1, OPENSSL_init_ssl)                                                                         \
    X(1, OPENSSL_config)                                                                           \
    X(1, EVP_add_cipher)                                                                           \
    X(1, EVP_add_digest)                                                                           \
    X(1, TLS_client_method)

// Names of the older library generations, which the 3.0 headers only know as macros (or not at
// all): X(optional, name, member, type).
#define TALRIX_SSL_OLD_IMPORTS(X)                                                                  \
    X(1, "EVP_MD_CTX_create", MdCtxCreate, EVP_MD_CTX *())                                      \
    X(1, "EVP_MD_CTX_destroy", MdCtxDestroy, void(EVP_MD_CTX *))                               \
    X(1, "HMAC_CTX_init", HmacCtxInit, void(HMAC_CTX *))                                       \
    X(1, "HMAC_CTX_cleanup", HmacCtxCleanup, void(HMAC_CTX *))                                 \
    X(1, "EVP_CIPHER_CTX_init", CipherCtxInit, void(EVP_CIPHER_CTX *))                         \
    X(1, "EVP_CIPHER_CTX_cleanup", CipherCtxCleanup, int(EVP_CIPHER_CTX *))                    \
    X(1, "SSLeay_version", OldVersionText, const char *(int))                                   \
    X(1, "SSL_library_init", LibraryInit, int())                                               \
    X(1, "SSL_load_error_strings", LoadErrorStrings, void())                                   \
    X(1, "OPENSSL_add_all_algorithms_conf", AddAllAlgorithmsConf, void())                      \
    X(1, "OPENSSL_add_all_algorithms_noconf", AddAllAlgorithmsNoconf, void())                  \
    X(1, "SSLv23_client_method", OldClientMethod, const SSL_METHOD *())                          \
    X(1, "sk_num", OldStackCount, int(const OPENSSL_STACK *))                                   \
    X(1, "sk_value", OldStackValue, void *(const OPENSSL_STACK *, int))                         \
    X(1, "EVP_PKEY_bits", OldKeyBits, int(const EVP_PKEY *))                                    \
    X(1, "EVP_PKEY_base_id", OldKeyBaseType, int(const EVP_PKEY *))

namespace talrix {
namespace crypto {

// The slots come from the same lists that name the imports, so adding a function means adding one
// list entry, with no second declaration to keep in step. Every pointer starts null, and an
// optional one can still be null after a successful start. Some optional entries are alternatives:
// EVP_MD_CTX_new and the older MdCtxCreate do the same job and both carry the flag 1, because
// neither can be demanded of every generation. A null in one of them therefore means "use the
// other name", not that loading failed.
struct SslApi {
// Copies the pointer type from the header's prototype, so X(0, RAND_bytes) becomes int
// (*RAND_bytes)(unsigned char *, int) = nullptr. The operand of decltype is not evaluated, so no
// link reference arises. The leading :: is needed because the member has the same name as the
// global function. The optional flag is dropped here, so a member's type does not show whether it
// may be null. A name that the headers define as a plain macro for another name would be replaced
// before it got here and declare a member under the new name; such functions need a slot of their
// own.
#define TALRIX_SSL_SLOT(optional, name) decltype(&::name) name = nullptr;
    // Expands to one member per entry in list order; the slot macro brings its own semicolon, so
    // none follows here. The entries from SSL_CTX_new to the end are all optional, as are most of
    // the certificate store and verification ones, so code using them has to check first. The
    // older names cannot be declared this way for want of a usable prototype, which is why their
    // list spells out the function type and add_pointer_t turns, for example, int() into int
    // (*)().
    TALRIX_SSL_IMPORTS(TALRIX_SSL_SLOT)
#undef TALRIX_SSL_SLOT
#define TALRIX_SSL_OLD_SLOT(optional, name, member, type) std::add_pointer_t<type> member = nullptr;
    TALRIX_SSL_OLD_IMPORTS(TALRIX_SSL_OLD_SLOT)
#undef TALRIX_SSL_OLD_SLOT
    // Functions renamed in generation 3.0, taken under the name of the loaded generation.
    int (*MdSize)(const EVP_MD *) = nullptr;
    // The largest output of an operation with the key, in bytes: 256 for a 2048-bit RSA key. Use
    // it to size signature and ciphertext buffers, and do not confuse it with OldKeyBits, which
    // counts bits. An ECDSA signature is often shorter than this bound, so the length to keep is
    // the one the signing call reports. It has a slot of its own because the 3.0 headers turn
    // EVP_PKEY_size into a macro for EVP_PKEY_get_size, while earlier libraries export only the
    // former.
    int (*PkeySize)(const EVP_PKEY *) = nullptr;
    // Returns a certificate with its reference count raised, under the older name
    // SSL_get_peer_certificate as well as the newer SSL_get1_peer_certificate, so the caller must
    // release it with X509_free. The result is null when the peer sent no certificate. That case
    // needs its own test, because SSL_get_verify_result also reports success when there was no
    // certificate to verify; neither answer is enough alone.
    X509 *(*PeerCertificate)(const SSL *) = nullptr;
    // The client method of either name.
    const SSL_METHOD *(*ClientMethod)() = nullptr;
    // The library's version number (0x30000000 for 3.0.0).
    unsigned long version = 0;
    // Tells at run time which side of the 3.0 boundary the loaded library is on. The headers' own
    // version macros cannot answer this, since they describe the headers and not the library
    // found. It is false in a fresh table as well as for an older library, so it means something
    // only once loading has succeeded, just as a version of 0 does.
    bool generation3 = false;
    // The library was set up for TLS connections: it has the names only they need.
    bool tlsReady = false;
};

// Boundaries for SslApi::version, whose highest hex digit is the major number and the next two the
// minor one. Compare with >= and not ==, because the lower digits carry the fix, patch and status
// parts and differ between releases of one generation. A 3.0.0 library, 0x30000000, also passes
// the test against 0x10100000, so code that tells three ranges apart must test the higher boundary
// first.
constexpr unsigned long kGeneration3 = 0x30000000UL;
// The first generation with security levels and a minimum protocol version of a context.
constexpr unsigned long kGeneration11 = 0x10100000UL;

// Context blocks of the generations that keep HMAC and cipher contexts in the caller's memory.
constexpr size_t kHmacContextBlock = 384;
// Bytes to reserve for the block given to NewCipherContext. The headers keep EVP_CIPHER_CTX
// opaque, so sizeof cannot supply the number, and it has to cover the structure of any library
// that initialises the context in place; a smaller block would let the library write past its end.
// The storage must also be aligned for pointers, which a plain byte array does not guarantee. It
// is smaller than the HMAC block, so the two are not interchangeable.
constexpr size_t kCipherContextBlock = 256;

// Digest, HMAC and cipher contexts of whichever kind the library offers: allocated by the
// library, or initialised in the caller's block (which must outlive the context).
EVP_MD_CTX *NewDigestContext();
// Counterpart of NewDigestContext, to be called once for each context obtained there, on error
// paths too; EVP_DigestFinal_ex ends the calculation but leaves the context allocated. Digest
// contexts take no caller's block because the older EVP_MD_CTX_create allocates as well. Go
// through this function rather than SslApi::EVP_MD_CTX_free, which is optional and may be null.
void FreeDigestContext(EVP_MD_CTX *context);
// The block needs at least kHmacContextBlock bytes and should be supplied whatever the library,
// since the caller does not know which kind it will get. Work with the returned pointer, not with
// the block, which stays unused when the library allocates. One block serves one live context, and
// it must not be copied or moved meanwhile, because the context inside holds pointers. The new
// context has no key yet: HMAC_Init_ex has to come before the first HMAC_Update.
HMAC_CTX *NewHmacContext(void *block);
// Receives only the context, so the way of releasing it follows from the loaded library and not
// from the argument. A context in the caller's block is cleaned up in place, and the block's
// memory stays with the caller. Call it while that block still exists: with a block on the stack,
// before leaving its scope.
void FreeHmacContext(HMAC_CTX *context);
// Follows the same pattern as NewHmacContext, with a block of at least kCipherContextBlock bytes.
// The context starts without cipher, key or direction; EVP_CipherInit_ex sets them, with 1 to
// encrypt and 0 to decrypt. For GCM with an IV length other than the default 12 bytes, select the
// cipher first, set the length through EVP_CIPHER_CTX_ctrl, and only then give the key and IV,
// since the length decides how the IV is read.
EVP_CIPHER_CTX *NewCipherContext(void *block);
// Releases the context along with the key material expanded inside it, so it belongs on failure
// paths as well. Fetch a GCM tag before this call, as it lives in the context. A caller's block
// can be used again afterwards, but only through a new NewCipherContext call.
void FreeCipherContext(EVP_CIPHER_CTX *context);
// Sets a TLS context's options with the function the library has.
void SetContextOptions(SSL_CTX *context, uint64_t options);

// The import table; valid only after a successful Initialize().
const SslApi &Ssl();
// The library's digest for a SHA algorithm identifier, or null.
const EVP_MD *DigestOf(uint32_t algorithm);
// Writes the library's queued errors to the debug log and empties the queue.
void LogSslErrors(const char *operation);

} // namespace crypto
} // namespace talrix
