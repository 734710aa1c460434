#include "netsocket.h"

#include "credentials.h"
#include "crypto.h"
#include "debuglog.h"
#include "publickeycontext.h"
#include "sslapi.h"
#include "talrixrc.h"
#include "url.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>

namespace talrix {

namespace {

const char kCipherList[] = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4";
// No SSL 2, no SSL 3, no compression.
const uint64_t kContextOptions = 0x03020000;
// The floor, whatever the library's own defaults: TLS 1.2 or later, certificate signatures over
// a SHA-2 digest only, RSA, DSA and DH keys of at least 2048 bits, curves of at least 224 bits.
// Libraries with security levels get level 2 and a minimum version; older ones the options
// without TLS 1.0 and 1.1, and the peer's keys and signatures are checked after the handshake.
const uint64_t kNoOldTls = SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;
const char kSecurityLevel[] = ":@SECLEVEL=2";
const int kMinimumKeyBits = 2048;
const int kMinimumCurveBits = 224;
const int kFiniteFieldKeys[] = {EVP_PKEY_RSA, EVP_PKEY_RSA_PSS, EVP_PKEY_DSA, EVP_PKEY_DH, EVP_PKEY_DHX};
// The digests a certificate signature may rest on: the SHA-2 family.
const int kStrongDigests[] = {NID_sha224, NID_sha256, NID_sha384, NID_sha512, NID_sha512_224, NID_sha512_256};
const char kTooWeak[] = "NetSocket::Connect: A certificate signature or key of the server is too weak\n";

using crypto::LogSslErrors;
using crypto::Ssl;
using crypto::SslApi;

// Such a library enforces the floor itself, given its security level and minimum version.
bool hasSecurityLevels(const SslApi &api)
{
    return api.version >= crypto::kGeneration11;
}

// The context's control sets the minimum version where the library has one, and the options
// where it has no function of their own.
bool hasContextControls(const SslApi &api)
{
    return api.SSL_CTX_ctrl || (api.SSL_CTX_set_options && !hasSecurityLevels(api));
}

bool hasTlsFunctions(const SslApi &api)
{
    return api.ClientMethod && api.PeerCertificate && api.SSL_CTX_new && api.SSL_CTX_free &&
           api.SSL_CTX_set_cipher_list && hasContextControls(api) && api.SSL_CTX_set_verify &&
           api.SSL_CTX_get_cert_store && api.SSL_ctrl && api.X509_VERIFY_PARAM_set1_host && api.SSL_get0_param &&
           api.X509_VERIFY_PARAM_set1_ip_asc && api.BIO_test_flags && api.SSL_use_certificate &&
           api.SSL_use_PrivateKey && api.SSL_get_verify_result && api.BIO_f_buffer && api.BIO_new_ssl_connect &&
           api.BIO_new_connect && api.BIO_push && api.BIO_next && api.BIO_free_all && api.BIO_read &&
           api.BIO_write && api.BIO_gets && api.X509_STORE_set_default_paths && api.X509_STORE_load_locations;
}

// A peer that has gone away must not end the process with SIGPIPE. The library's socket
// writes happen inside the TLS library (the handshake, alerts on a read, close_notify on a
// close), so every call that can write holds the signal back and takes one it raised: the
// library is safe whatever the calling program does with the signal.
class SigpipeGuard
{
public:
    SigpipeGuard()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &m_previous);
    }
    ~SigpipeGuard()
    {
        if (!m_wasPending) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            timespec none = {0, 0};
            int saved = errno;
            while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
            }
            errno = saved;
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }

private:
    sigset_t m_previous;
    bool m_wasPending;
};

class NetSocketImpl_OpenSSL : public NetSocket::ImplBase
{
public:
    NetSocketImpl_OpenSSL() : m_ready(crypto::Initialize() == 0) {}
    ~NetSocketImpl_OpenSSL() override
    {
        Close();
        if (m_context)
            Ssl().SSL_CTX_free(m_context);
    }

    bool IsOpen() const override { return m_chain != nullptr; }

    void Close() override
    {
        SigpipeGuard guard;
        if (m_chain)
            Ssl().BIO_free_all(m_chain);
        m_chain = nullptr;
        m_connection = nullptr;
    }

    int Connect(const char *host, uint32_t port, bool secure, const CREDENTIALS *credentials) override
    {
        if (!m_ready)
            return TALRIX_RC_NotSupported;
        if (m_chain)
            return TALRIX_RC_InvalidOperation;
        if (!host || !*host || port == 0 || port > 65535) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "NetSocket::Connect: Invalid host/port\n");
            return TALRIX_RC_InvalidParameter;
        }
        const SslApi &api = Ssl();
        if (!hasTlsFunctions(api))
            return TALRIX_RC_NotSupported;
        SigpipeGuard guard;
        m_tls = NetSocket::UsesTls(port, secure);
        if (m_tls && !api.tlsReady)
            return TALRIX_RC_NotSupported;
        if (m_tls && !makeContext())
            return TALRIX_RC_GeneralFailure;
        BIO *buffer = api.BIO_new(api.BIO_f_buffer());
        if (!buffer)
            return TALRIX_RC_GeneralFailure;
        BIO *top = m_tls ? api.BIO_new_ssl_connect(m_context) : api.BIO_new_connect(host);
        if (!top) {
            LogSslErrors("BIO_new_connect");
            TALRIX_TRACE(TALRIX_DBG_ERROR, "NetSocket::Connect: BIO_new_connect failed\n");
            api.BIO_free(buffer);
            return TALRIX_RC_CannotConnect;
        }
        m_chain = api.BIO_push(buffer, top);
        BIO *tcp = m_tls ? api.BIO_next(top) : top;
        char portText[16];
        std::snprintf(portText, sizeof portText, "%u", port);
        api.BIO_ctrl(tcp, BIO_C_SET_CONNECT, 0, const_cast<char *>(host));
        api.BIO_ctrl(tcp, BIO_C_SET_CONNECT, 1, portText);
        if (m_tls && !prepareTls(top, host, credentials)) {
            Close();
            return TALRIX_RC_CannotConnect;
        }
        if (int result = connectTcp(tcp)) {
            LogSslErrors("BIO_do_connect");
            TALRIX_TRACE(TALRIX_DBG_ERROR, "NetSocket::Connect: BIO_do_connect failed\n");
            Close();
            return result;
        }
        if (!m_tls)
            return TALRIX_RC_Success;
        errno = 0;
        if (api.BIO_ctrl(top, BIO_C_DO_STATE_MACHINE, 0, nullptr) <= 0) {
            const bool timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
            LogSslErrors("BIO_do_handshake");
            traceVerifyResult();
            TALRIX_TRACE(TALRIX_DBG_ERROR, timedOut ? "NetSocket::Connect: BIO_do_handshake timed out\n"
                                                    : "NetSocket::Connect: BIO_do_handshake failed\n");
            Close();
            return timedOut ? TALRIX_RC_IOError : TALRIX_RC_CannotConnect;
        }
        return checkPeer() ? TALRIX_RC_Success : TALRIX_RC_CannotConnect;
    }

    void SetTimeout(int milliseconds) override { m_timeoutMs = milliseconds; }

    int Read(void *buffer, size_t size, size_t *count) override
    {
        *count = 0;
        if (!m_chain)
            return TALRIX_RC_IOError;
        SigpipeGuard guard;
        char *bytes = static_cast<char *>(buffer);
        while (*count < size) {
            int done = Ssl().BIO_read(m_chain, bytes + *count, int(std::min<size_t>(size - *count, 1 << 30)));
            if (done == 0)
                break; // the peer closed the connection
            if (done < 0)
                return failed("NetSocket::Read");
            *count += size_t(done);
        }
        return TALRIX_RC_Success;
    }

    int ReadLine(char *buffer, size_t size, size_t *count) override
    {
        *count = 0;
        if (!m_chain || size < 2)
            return TALRIX_RC_IOError;
        SigpipeGuard guard;
        int length = Ssl().BIO_gets(m_chain, buffer, int(std::min<size_t>(size, 1 << 30)));
        if (length <= 0) {
            buffer[0] = '\0';
            return failed("NetSocket::ReadLine");
        }
        *count = size_t(length);
        return TALRIX_RC_Success;
    }

    int ReadLine(String &line) override
    {
        char buffer[NetSocket::kLineLimit];
        size_t count = 0;
        int result = ReadLine(buffer, sizeof buffer, &count);
        line.Assign(buffer, count);
        return result;
    }

    int Write(const void *bytes, size_t count) override
    {
        if (!m_chain)
            return TALRIX_RC_IOError;
        SigpipeGuard guard;
        const char *next = static_cast<const char *>(bytes);
        while (count) {
            int done = Ssl().BIO_write(m_chain, next, int(std::min<size_t>(count, 1 << 30)));
            if (done <= 0)
                return failed("NetSocket::Write");
            next += done;
            count -= size_t(done);
        }
        return TALRIX_RC_Success;
    }

    int WriteString(const char *text) override
    {
        if (Write(text, std::strlen(text)) == TALRIX_RC_Success)
            return TALRIX_RC_Success;
        LogSslErrors("NetSocket::WriteString");
        return TALRIX_RC_IOError;
    }

    int Flush() override
    {
        if (!m_chain)
            return TALRIX_RC_IOError;
        SigpipeGuard guard;
        return Ssl().BIO_ctrl(m_chain, BIO_CTRL_FLUSH, 0, nullptr) > 0 ? TALRIX_RC_Success
                                                                        : failed("NetSocket::Flush");
    }

private:
    // The TCP connection within the time-out; afterwards every read and write of the socket,
    // the handshake's included, waits at most that long.
    int connectTcp(BIO *tcp)
    {
        const SslApi &api = Ssl();
        api.BIO_ctrl(tcp, BIO_C_SET_NBIO, 1, nullptr);
        while (api.BIO_ctrl(tcp, BIO_C_DO_STATE_MACHINE, 0, nullptr) <= 0) {
            int fd = -1;
            if (!api.BIO_test_flags(tcp, BIO_FLAGS_SHOULD_RETRY) || api.BIO_ctrl(tcp, BIO_C_GET_FD, 0, &fd) < 0)
                return TALRIX_RC_CannotConnect;
            pollfd wait = {fd, POLLOUT, 0};
            const int ready = ::poll(&wait, 1, m_timeoutMs);
            if (ready == 0) {
                TALRIX_TRACE(TALRIX_DBG_ERROR, "NetSocket::Connect: Connection timed out\n");
                return TALRIX_RC_IOError;
            }
            if (ready < 0 && errno != EINTR)
                return TALRIX_RC_CannotConnect;
        }
        int fd = -1;
        api.BIO_ctrl(tcp, BIO_C_GET_FD, 0, &fd);
        const timeval limit = {m_timeoutMs / 1000, (m_timeoutMs % 1000) * 1000};
        const int flags = ::fcntl(fd, F_GETFL);
        if (fd < 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
            return TALRIX_RC_CannotConnect;
        return TALRIX_RC_Success;
    }

    static int failed(const char *operation)
    {
        LogSslErrors(operation);
        return TALRIX_RC_IOError;
    }

    // The server's certificate must verify against the controller CA files
    // when one is present, otherwise against the library's default trust paths.
    bool makeContext()
    {
        const SslApi &api = Ssl();
        if (m_context)
            api.SSL_CTX_free(m_context);
        m_context = api.SSL_CTX_new(api.ClientMethod());
        const bool levels = hasSecurityLevels(api);
        const std::string ciphers = std::string(kCipherList) + (levels ? kSecurityLevel : "");
        if (!m_context || api.SSL_CTX_set_cipher_list(m_context, ciphers.c_str()) != 1 ||
            (levels && api.SSL_CTX_ctrl(m_context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1)) {
            LogSslErrors("SSL_CTX_new");
            return false;
        }
        crypto::SetContextOptions(m_context, kContextOptions | kNoOldTls);
        api.SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, levels ? nullptr : verifyFloor);
        X509_STORE *store = api.SSL_CTX_get_cert_store(m_context);
        m_systemTrust = !crypto::PublicKeyContext::LoadTrustFiles(store);
        if (m_systemTrust)
            api.X509_STORE_set_default_paths(store);
        return true;
    }

    bool prepareTls(BIO *top, const char *host, const CREDENTIALS *credentials)
    {
        const SslApi &api = Ssl();
        api.BIO_ctrl(top, BIO_C_GET_SSL, 0, &m_connection);
        if (!m_connection)
            return false;
        if (IsIPLiteral(host)) {
            // The controller's factory certificates name no address: with its CA the CA alone
            // decides; a certificate the system store vouches for must name the address.
            std::string address(host);
            address.erase(std::remove_if(address.begin(), address.end(), [](char c) { return c == '[' || c == ']'; }),
                          address.end());
            address = address.substr(0, address.find('%'));
            if (m_systemTrust &&
                api.X509_VERIFY_PARAM_set1_ip_asc(api.SSL_get0_param(m_connection), address.c_str()) != 1) {
                LogSslErrors("X509_VERIFY_PARAM_set1_ip_asc");
                return false;
            }
        } else if (api.SSL_ctrl(m_connection, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                const_cast<char *>(host)) != 1 ||
                   api.X509_VERIFY_PARAM_set1_host(api.SSL_get0_param(m_connection), host, 0) != 1) {
            LogSslErrors("X509_VERIFY_PARAM_set1_host");
            return false;
        }
        if (credentials && credentials->type == VESK_CredentialType_PublicKey && credentials->keyContext) {
            const crypto::PublicKeyContext &key = *credentials->keyContext;
            if (!key.GetCertificateHandle() || !key.GetPrivateKeyHandle() ||
                api.SSL_use_certificate(m_connection, key.GetCertificateHandle()) != 1 ||
                api.SSL_use_PrivateKey(m_connection, key.GetPrivateKeyHandle()) != 1) {
                LogSslErrors("SSL_use_certificate");
                TALRIX_TRACE(TALRIX_DBG_ERROR, "NetSocket::Connect: Client certificate not usable\n");
                return false;
            }
        }
        return true;
    }

    void traceVerifyResult() const
    {
        const SslApi &api = Ssl();
        long verify = m_connection ? api.SSL_get_verify_result(m_connection) : X509_V_OK;
        if (verify != X509_V_OK && api.X509_verify_cert_error_string)
            TALRIX_TRACE(TALRIX_DBG_ERROR, "NetSocket::Connect: %s\n", api.X509_verify_cert_error_string(verify));
    }

    // Finite-field keys (RSA, DSA, DH) below 2048 bits, elliptic ones below 224: what security
    // level 2 refuses.
    static bool isWeakKey(EVP_PKEY *key)
    {
        const SslApi &api = Ssl();
        const bool finiteField = std::find(std::begin(kFiniteFieldKeys), std::end(kFiniteFieldKeys),
                                           api.OldKeyBaseType(key)) != std::end(kFiniteFieldKeys);
        return api.OldKeyBits(key) < (finiteField ? kMinimumKeyBits : kMinimumCurveBits);
    }

    // The hash of an RSA-PSS signature's parameters (SHA-1 when they name none); NID_undef
    // where they cannot be read.
    static int pssDigest(const X509_ALGOR *algorithm)
    {
        const SslApi &api = Ssl();
        int type = V_ASN1_UNDEF;
        const void *value = nullptr;
        api.X509_ALGOR_get0(nullptr, &type, &value, algorithm);
        if (type != V_ASN1_SEQUENCE || !value)
            return NID_undef;
        ASN1_STRING *encoded = static_cast<ASN1_STRING *>(const_cast<void *>(value));
        const unsigned char *bytes = api.ASN1_STRING_data(encoded);
        RSA_PSS_PARAMS *parameters = api.d2i_RSA_PSS_PARAMS(nullptr, &bytes, api.ASN1_STRING_length(encoded));
        if (!parameters)
            return NID_undef;
        // The hash is the structure's first member in every series.
        int digest = NID_sha1;
        if (parameters->hashAlgorithm) {
            const ASN1_OBJECT *hash = nullptr;
            api.X509_ALGOR_get0(&hash, nullptr, nullptr, parameters->hashAlgorithm);
            digest = api.OBJ_obj2nid(hash);
        }
        api.RSA_PSS_PARAMS_free(parameters);
        return digest;
    }

    // The digest a certificate's signature was made with; NID_undef where it cannot be told.
    static int signatureDigest(X509 *certificate)
    {
        const SslApi &api = Ssl();
        const X509_ALGOR *algorithm = nullptr;
        api.X509_get0_signature(nullptr, &algorithm, certificate);
        if (!algorithm)
            return NID_undef;
        const ASN1_OBJECT *object = nullptr;
        api.X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
        const int signature = api.OBJ_obj2nid(object);
        if (signature == NID_rsassaPss)
            return pssDigest(algorithm);
        int digest = NID_undef;
        return api.OBJ_find_sigid_algs(signature, &digest, nullptr) == 1 ? digest : NID_undef;
    }

    // A signature counts unless the certificate signed itself (a root's own signature vouches
    // for nothing), and is judged by its digest.
    static bool isWeakCertificate(X509 *certificate)
    {
        const SslApi &api = Ssl();
        const bool selfSigned = api.X509_check_issued(certificate, certificate) == X509_V_OK;
        bool weak = !selfSigned && std::find(std::begin(kStrongDigests), std::end(kStrongDigests),
                                             signatureDigest(certificate)) == std::end(kStrongDigests);
        if (EVP_PKEY *key = api.X509_get_pubkey(certificate)) {
            weak = weak || isWeakKey(key);
            api.EVP_PKEY_free(key);
        } else {
            weak = true;
        }
        return weak;
    }

    // The library has what the floor's own checks call.
    static bool canCheckFloor(const SslApi &api)
    {
        return api.X509_get0_signature && api.X509_ALGOR_get0 && api.OBJ_obj2nid && api.OBJ_find_sigid_algs &&
               api.ASN1_STRING_data && api.ASN1_STRING_length && api.d2i_RSA_PSS_PARAMS && api.RSA_PSS_PARAMS_free &&
               api.X509_check_issued && api.OldKeyBits && api.OldKeyBaseType && api.SSL_get_peer_cert_chain &&
               api.OldStackCount && api.OldStackValue && api.X509_STORE_CTX_get_current_cert &&
               api.X509_STORE_CTX_set_error;
    }

    // For libraries without security levels, each certificate of the chain as it is verified:
    // the CA certificates the trust store holds count as those the server sends. Where the floor
    // cannot be checked, the check after the handshake refuses.
    static int verifyFloor(int ok, X509_STORE_CTX *store)
    {
        const SslApi &api = Ssl();
        if (ok != 1 || !canCheckFloor(api))
            return ok;
        X509 *certificate = api.X509_STORE_CTX_get_current_cert(store);
        if (!certificate || !isWeakCertificate(certificate))
            return ok;
        TALRIX_TRACE(TALRIX_DBG_ERROR, kTooWeak);
        api.X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }

    // For libraries without security levels: the signatures and keys of the server's certificate
    // and of the CA certificates it sent with it, and its key exchange key.
    bool meetsFloor(X509 *peer) const
    {
        const SslApi &api = Ssl();
        if (!canCheckFloor(api)) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "NetSocket::Connect: The server's keys cannot be checked\n");
            return false;
        }
        bool weak = isWeakCertificate(peer);
        if (const OPENSSL_STACK *chain = reinterpret_cast<const OPENSSL_STACK *>(
                api.SSL_get_peer_cert_chain(m_connection))) {
            for (int i = 0, count = api.OldStackCount(chain); i < count && !weak; ++i)
                weak = isWeakCertificate(static_cast<X509 *>(api.OldStackValue(chain, i)));
        }
        EVP_PKEY *exchange = nullptr;
        api.SSL_ctrl(m_connection, SSL_CTRL_GET_PEER_TMP_KEY, 0, &exchange);
        if (exchange) {
            weak = weak || isWeakKey(exchange);
            api.EVP_PKEY_free(exchange);
        }
        if (weak)
            TALRIX_TRACE(TALRIX_DBG_ERROR, kTooWeak);
        return !weak;
    }

    bool checkPeer()
    {
        const SslApi &api = Ssl();
        TALRIX_TRACE(TALRIX_DBG_DETAIL, api.generation3 ? "NetSocket::Connect: Calling SSL_get1_peer_certificate\n"
                                                        : "NetSocket::Connect: Calling SSL_get_peer_certificate\n");
        X509 *peer = api.PeerCertificate(m_connection);
        bool verified = peer && api.SSL_get_verify_result(m_connection) == X509_V_OK &&
                        (hasSecurityLevels(api) || meetsFloor(peer));
        if (peer)
            api.X509_free(peer);
        if (!verified) {
            traceVerifyResult();
            Close();
        }
        return verified;
    }

    bool m_ready;
    bool m_tls = false;
    bool m_systemTrust = false;
    int m_timeoutMs = NetSocket::kTimeoutMs;
    SSL_CTX *m_context = nullptr;
    BIO *m_chain = nullptr;
    SSL *m_connection = nullptr;
};

} // namespace

NetSocket::NetSocket() : m_impl(new NetSocketImpl_OpenSSL()) {}

NetSocket::~NetSocket()
{
    delete m_impl;
}

} // namespace talrix
