/*
 * Finds the system's OpenSSL at run time, fills a shared table of function pointers from it, and
 * builds AES-CBC encryption of bytes and texts on that table. loadCryptoLibrary must succeed
 * first: until then the slots are null and the cipher methods fail with false or 1. Each cipher
 * call goes through runCipher, which decodes the hex key, makes a fresh context and does a single
 * update. Padding is therefore done here, not by the library. The hex, base64 and scrambling
 * helpers work without OpenSSL.
 */
#include "global.h"

#include "logger.h"

#include <QFileInfo>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

using G = CGlobal;

// Set only once a candidate has bound its full table. The library has to stay open for as long as
// the pointers below are in use, since they point into it.
void *CGlobal::g_OpenSSL_libHandle = nullptr;
CGlobal::AesSetKeyFn CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
CGlobal::AesSetKeyFn CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
CGlobal::AesCbcEncryptFn CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
CGlobal::RsaNewFn CGlobal::g_OpenSSL_fptr_RSA_new = nullptr;
CGlobal::PemReadRsaFn CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
CGlobal::PemReadRsaFn CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
CGlobal::PkeyNewFn CGlobal::g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
CGlobal::PkeyAssignFn CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
CGlobal::DigestContextNewFn CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
CGlobal::DigestFn CGlobal::g_OpenSSL_fptr_EVP_sha512 = nullptr;
CGlobal::DigestUpdateFn CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
CGlobal::DigestVerifyInitFn CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
CGlobal::DigestVerifyFinalFn CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
CGlobal::DigestInitFn CGlobal::g_OpenSSL_fptr_EVP_DigestInit_ex = nullptr;
CGlobal::VerifyFinalFn CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
CGlobal::CipherContextInitFn CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
CGlobal::CipherContextNewFn CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
CGlobal::CipherInitFn CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
CGlobal::CipherInitFn CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
CGlobal::CipherFn CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
CGlobal::CipherFn CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
CGlobal::CipherUpdateFn CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
CGlobal::CipherUpdateFn CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;
CGlobal::CipherContextReleaseFn CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
CGlobal::CipherContextReleaseFn CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup = nullptr;
CGlobal::DigestContextFreeFn CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free = nullptr;
CGlobal::PkeyFreeFn CGlobal::g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
CGlobal::RsaFreeFn CGlobal::g_OpenSSL_fptr_RSA_free = nullptr;

namespace {

// Searched in this order for a given name, so a file in the first directory wins over one of the
// same name in the second. cryptoLibraryPath collapses the doubled slashes.
const char *const kCryptoLibraryDirs[] = {"//usr//lib64", "//lib64"};

// Every slot must be reset here, optional ones included. Other code picks its path by which slots
// are null, so a pointer left from a rejected library would select the wrong path or point into
// unloaded code. A slot added to the table needs a line here too.
void clearCryptoTable()
{
    G::g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
    G::g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
    G::g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
    G::g_OpenSSL_fptr_RSA_new = nullptr;
    G::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
    G::g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
    G::g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
    G::g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
    G::g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
    G::g_OpenSSL_fptr_EVP_sha512 = nullptr;
    G::g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
    G::g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
    G::g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
    G::g_OpenSSL_fptr_EVP_DigestInit_ex = nullptr;
    G::g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
    G::g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
    G::g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
    G::g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
    G::g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
    G::g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
    G::g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
    G::g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
    G::g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;
    G::g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
    G::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup = nullptr;
    G::g_OpenSSL_fptr_EVP_MD_CTX_free = nullptr;
    G::g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
    G::g_OpenSSL_fptr_RSA_free = nullptr;
}

QString loaderError()
{
    // dlerror also clears the pending error, so its result is kept rather than asked for twice. It
    // returns null when nothing has failed since the last call.
    const char *text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QString();
}

// dlerror is cleared first so that an older text never describes this lookup.
template <typename Fn>
bool bindSymbol(void *handle, const char *name, Fn &entry, QString &error)
{
    dlerror();
    void *symbol = dlsym(handle, name);
    // Stored even when null, so a failed lookup leaves the slot empty and callers can test it.
    entry = reinterpret_cast<Fn>(symbol);
    if (symbol)
        return true;
    error = loaderError();
    return false;
}

// Binds the whole table from one candidate; on failure `failure` holds the record to write.
bool bindCryptoTable(void *handle, QString &failure)
{
    // Shared by the two lambdas below: each failed bindSymbol leaves its text here, and the next
    // message quotes it.
    QString error;
    const auto required = [&](const char *name, auto &entry) {
        if (bindSymbol(handle, name, entry, error))
            return true;
        failure = QStringLiteral("Unable to find symbol %1, error is [%2]").arg(QLatin1String(name), error);
        return false;
    };
    // Only logs; the caller does the second lookup. It has to run before that lookup, which may
    // overwrite the text of the first failure.
    const auto fallback = [&](const char *missing, const char *next) {
        TLOG(LOG_INFO, QStringLiteral("Unable to find symbol %1, [%2]").arg(QLatin1String(missing), error));
        TLOG(LOG_INFO, QStringLiteral("Look for %1").arg(QLatin1String(next)));
    };

    if (!bindSymbol(handle, "AES_set_decrypt_key", G::g_OpenSSL_fptr_AES_set_decrypt_key, error)) {
        failure = QStringLiteral("Unable to find symbol AES_set_decrypt_key, error is : [%1]").arg(error);
        return false;
    }
    if (!required("AES_set_encrypt_key", G::g_OpenSSL_fptr_AES_set_encrypt_key)
        || !required("AES_cbc_encrypt", G::g_OpenSSL_fptr_AES_cbc_encrypt)
        || !required("RSA_new", G::g_OpenSSL_fptr_RSA_new)
        || !required("PEM_read_RSA_PUBKEY", G::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY)
        || !required("PEM_read_RSAPublicKey", G::g_OpenSSL_fptr_PEM_read_RSAPublicKey)
        || !required("EVP_PKEY_new", G::g_OpenSSL_fptr_EVP_PKEY_new)
        || !required("EVP_PKEY_assign", G::g_OpenSSL_fptr_EVP_PKEY_assign))
        return false;

    // OpenSSL 1.1 renamed the create and destroy pair to new and free. Whichever pair exists goes
    // into the same two slots, so callers need not know the version. The release function is
    // optional: if it is missing, its slot stays null and the library is still accepted.
    if (bindSymbol(handle, "EVP_MD_CTX_create", G::g_OpenSSL_fptr_EVP_MD_CTX_create, error)) {
        bindSymbol(handle, "EVP_MD_CTX_destroy", G::g_OpenSSL_fptr_EVP_MD_CTX_free, error);
    } else {
        fallback("EVP_MD_CTX_create", "EVP_MD_CTX_new");
        if (!bindSymbol(handle, "EVP_MD_CTX_new", G::g_OpenSSL_fptr_EVP_MD_CTX_create, error)) {
            failure = QStringLiteral("Unable to find symbol EVP_MD_CTX_create, error is [%1]").arg(error);
            return false;
        }
        bindSymbol(handle, "EVP_MD_CTX_free", G::g_OpenSSL_fptr_EVP_MD_CTX_free, error);
    }
    if (!required("EVP_sha512", G::g_OpenSSL_fptr_EVP_sha512)
        || !required("EVP_DigestUpdate", G::g_OpenSSL_fptr_EVP_DigestUpdate))
        return false;

    // A library offers either the DigestVerify pair or, failing that, the older DigestInit_ex with
    // VerifyFinal. Just one of the two pairs is bound, so the null slots show which way a
    // signature has to be checked.
    if (bindSymbol(handle, "EVP_DigestVerifyInit", G::g_OpenSSL_fptr_EVP_DigestVerifyInit, error)) {
        if (!required("EVP_DigestVerifyFinal", G::g_OpenSSL_fptr_EVP_DigestVerifyFinal))
            return false;
    } else {
        fallback("EVP_DigestVerifyInit", "EVP_DigestInit_ex");
        if (!required("EVP_DigestInit_ex", G::g_OpenSSL_fptr_EVP_DigestInit_ex)
            || !required("EVP_VerifyFinal", G::g_OpenSSL_fptr_EVP_VerifyFinal))
            return false;
    }

    // This choice also decides how CipherContext gets its memory. A library that exports
    // EVP_CIPHER_CTX_init leaves the EVP_CIPHER_CTX_new slot null, even if it has that function,
    // so the context lives in the object's own storage and is released by cleanup.
    if (bindSymbol(handle, "EVP_CIPHER_CTX_init", G::g_OpenSSL_fptr_EVP_CIPHER_CTX_init, error)) {
        bindSymbol(handle, "EVP_CIPHER_CTX_cleanup", G::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup, error);
    } else {
        fallback("EVP_CIPHER_CTX_init", "EVP_CIPHER_CTX_reset");
        // The reset function takes the init slot, since both leave a context blank and ready for
        // use. initCipherContext can then call one slot for either generation.
        if (!bindSymbol(handle, "EVP_CIPHER_CTX_reset", G::g_OpenSSL_fptr_EVP_CIPHER_CTX_init, error)) {
            failure = QStringLiteral("Unable to find symbol EVP_CIPHER_CTX_init, error is [%1]").arg(error);
            return false;
        }
        if (bindSymbol(handle, "EVP_CIPHER_CTX_new", G::g_OpenSSL_fptr_EVP_CIPHER_CTX_new, error))
            bindSymbol(handle, "EVP_CIPHER_CTX_free", G::g_OpenSSL_fptr_EVP_CIPHER_CTX_free, error);
        else
            TLOG(LOG_INFO, "Unable to find g_OpenSSL_fptr_EVP_CIPHER_CTX_new");
    }
    if (!required("EVP_EncryptInit_ex", G::g_OpenSSL_fptr_EVP_EncryptInit_ex)
        || !required("EVP_DecryptInit_ex", G::g_OpenSSL_fptr_EVP_DecryptInit_ex)
        || !required("EVP_aes_256_cbc", G::g_OpenSSL_fptr_EVP_aes_256_cbc)
        || !required("EVP_aes_128_cbc", G::g_OpenSSL_fptr_EVP_aes_128_cbc)
        || !required("EVP_EncryptUpdate", G::g_OpenSSL_fptr_EVP_EncryptUpdate)
        || !required("EVP_DecryptUpdate", G::g_OpenSSL_fptr_EVP_DecryptUpdate))
        return false;

    // Optional: a missing one leaves a null slot and does not reject the library.
    bindSymbol(handle, "EVP_PKEY_free", G::g_OpenSSL_fptr_EVP_PKEY_free, error);
    bindSymbol(handle, "RSA_free", G::g_OpenSSL_fptr_RSA_free, error);
    return true;
}

// The file the search found, so that the file found is the file loaded (a bare name would
// let the loader's own search pick another file of that name).
QString cryptoLibraryPath(const QString &name)
{
    // Takes a bare file name as listed by findCryptoLibraries. An empty result means the file is
    // in neither directory, which loadCryptoLibrary treats as a failed open.
    for (const char *dir : kCryptoLibraryDirs) {
        const QFileInfo candidate(QDir(QString::fromLatin1(dir)), name);
        if (candidate.isFile())
            return QDir::cleanPath(candidate.filePath());
    }
    return QString();
}

} // namespace

// Returns 0 and the sorted names, or 1 with names left untouched when neither directory has a
// match.
int CGlobal::findCryptoLibraries(QStringList &names)
{
    QStringList found;
    for (const char *dir : kCryptoLibraryDirs)
        found += QDir(QString::fromLatin1(dir))
                     .entryList({QStringLiteral("libcrypto.so"), QStringLiteral("libcrypto.so.*")},
                                QDir::Files | QDir::CaseSensitive, QDir::NoSort);
    if (found.isEmpty())
        return 1;
    // On many systems /lib64 is a link to /usr/lib64, so the same name turns up twice and would be
    // tried twice.
    found.removeDuplicates();
    // The order is by text, not by version number: libcrypto.so, libcrypto.so.1.1, libcrypto.so.3.
    // loadCryptoLibrary walks it backwards, so here libcrypto.so.3 is tried first and the plain
    // name last.
    std::sort(found.begin(), found.end());
    names = found;
    return 0;
}

// Tries candidates until one yields every required symbol. Returns 0 with the table filled, or 1
// with all slots null, which the cipher methods then report as a failure.
int CGlobal::loadCryptoLibrary()
{
    QStringList names;
    if (findCryptoLibraries(names) != 0) {
        TLOG(LOG_ERROR, "Failed to locate libcrypto.so or libcrypto.so.* files on the system");
        return 1;
    }
    for (auto name = names.crbegin(); name != names.crend(); ++name) {
        // Slots that bindCryptoTable skips on its chosen path are not written by it, so each
        // candidate has to start from an empty table.
        clearCryptoTable();
        const QString path = cryptoLibraryPath(*name);
        void *handle = path.isEmpty() ? nullptr : dlopen(path.toUtf8().constData(), RTLD_LAZY);
        if (!handle) {
            TLOG(LOG_ERROR, QStringLiteral("Failed opening library %1, error is [%2]").arg(*name, loaderError()));
            continue;
        }
        QString failure;
        if (bindCryptoTable(handle, failure)) {
            g_OpenSSL_libHandle = handle;
            TLOG(LOG_INFO, QStringLiteral("OpenSSL library %1 on the system is going to be used").arg(*name));
            return 0;
        }
        TLOG(LOG_ERROR, failure);
        // Cleared before the library is closed, as the pointers bound so far would otherwise lead
        // into unmapped code.
        clearCryptoTable();
        if (dlclose(handle) != 0)
            TLOG(LOG_ERROR,
                 QStringLiteral("dlclose call failed for library %1, error is : [%2]").arg(*name, loaderError()));
    }
    return 1;
}

namespace {

// A context for one operation: from EVP_CIPHER_CTX_new when the library has it (1.1, 3.0),
// otherwise in this object's storage (1.0, whose context type is public).
class CipherContext
{
public:
    // The choice is remembered in m_fromLibrary so that the destructor releases the context the
    // same way it was made. The library may fail to allocate one, so get() can return null and
    // runCipher checks for it.
    CipherContext()
        : m_fromLibrary(G::g_OpenSSL_fptr_EVP_CIPHER_CTX_new != nullptr)
    {
        m_ctx = m_fromLibrary ? G::g_OpenSSL_fptr_EVP_CIPHER_CTX_new()
                              : reinterpret_cast<G::OsslCipherContext *>(m_storage);
    }
    ~CipherContext()
    {
        // The free function gives the memory back, while cleanup only clears what the context
        // holds, which is right for storage inside this object. Either slot may be null, in which
        // case nothing is called.
        const G::CipherContextReleaseFn release =
            m_fromLibrary ? G::g_OpenSSL_fptr_EVP_CIPHER_CTX_free : G::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup;
        if (m_ctx && release)
            release(m_ctx);
    }
    // A copy would release the same context a second time, or point into the storage of another
    // object.
    CipherContext(const CipherContext &) = delete;
    CipherContext &operator=(const CipherContext &) = delete;

    G::OsslCipherContext *get() const { return m_ctx; }

private:
    // The 1.0 context structure takes under 200 bytes on 64-bit systems.
    alignas(std::max_align_t) unsigned char m_storage[512] = {};
    bool m_fromLibrary;
    G::OsslCipherContext *m_ctx = nullptr;
};

struct Cipher
{
    // A reference to the table slot, not a copy of it: kAes128 and kAes256 are built while the
    // slot is still null, and through the reference they see whatever loadCryptoLibrary binds
    // later. Direction does the same.
    G::CipherFn &entry;
    const char *missingMessage;
    // Length of the binary key. The key text needs two hex digits for each byte, so 32 digits for
    // AES-128 and 64 for AES-256.
    int keyBytes;
};
const Cipher kAes128{G::g_OpenSSL_fptr_EVP_aes_128_cbc, "OpenSSL EVP_aes_128_cbc call failed", 16};
const Cipher kAes256{G::g_OpenSSL_fptr_EVP_aes_256_cbc, "OpenSSL EVP_aes_256_cbc call failed", 32};

struct Direction
{
    G::CipherInitFn &init;
    const char *missingInitMessage;
    G::CipherUpdateFn &update;
    const char *missingUpdateMessage;
};
const Direction kEncrypt{G::g_OpenSSL_fptr_EVP_EncryptInit_ex, "OpenSSL EVP_EncryptInit_ex call failed",
                         G::g_OpenSSL_fptr_EVP_EncryptUpdate, "OpenSSL EVP_EncryptUpdate call failed"};
const Direction kDecrypt{G::g_OpenSSL_fptr_EVP_DecryptInit_ex, "OpenSSL EVP_DecryptInit_ex call failed",
                         G::g_OpenSSL_fptr_EVP_DecryptUpdate, "OpenSSL EVP_DecryptUpdate call failed"};

// Blanks the context before the cipher and key are set. Each slot is tested before its call, so an
// unloaded library ends in a log record and false instead of a jump to null. The key must already
// have the full length of the cipher, which runCipher sees to.
bool initCipherContext(G::OsslCipherContext *ctx, const Cipher &cipher, const Direction &direction,
                       const QByteArray &key)
{
    if (!G::g_OpenSSL_fptr_EVP_CIPHER_CTX_init) {
        TLOG(LOG_ERROR, "OpenSSL EVP_CIPHER_CTX_init call failed");
        return false;
    }
    G::g_OpenSSL_fptr_EVP_CIPHER_CTX_init(ctx);
    if (!direction.init) {
        TLOG(LOG_ERROR, direction.missingInitMessage);
        return false;
    }
    if (!cipher.entry) {
        TLOG(LOG_ERROR, cipher.missingMessage);
        return false;
    }
    static const unsigned char zeroIv[16] = {};
    return direction.init(ctx, cipher.entry(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                          zeroIv)
        == 1;
}

// One update call over all of data; the library's final call is never made.
bool cipherBytes(G::OsslCipherContext *ctx, const Direction &direction, const QByteArray &data, QByteArray &out)
{
    if (!direction.update) {
        TLOG(LOG_ERROR, direction.missingUpdateMessage);
        return false;
    }
    // An update may write up to one block more than it was given.
    QByteArray result(data.size() + 32, Qt::Uninitialized);
    // Set by the library to the bytes really written, which may be fewer than the input when
    // decrypting. The result is cut to it, and out changes only on success. Input must come in
    // whole 16-byte blocks, since a partial block would stay in the context and be lost.
    int length = 0;
    if (direction.update(ctx, reinterpret_cast<unsigned char *>(result.data()), &length,
                         reinterpret_cast<const unsigned char *>(data.constData()), data.size())
        != 1)
        return false;
    result.truncate(length);
    out = result;
    return true;
}

// Common path of all the encrypt and decrypt methods. Key text beyond the needed length is
// ignored: for AES-256 the first 64 digits count. The context lasts for this one call, so no state
// passes between operations.
bool runCipher(const Cipher &cipher, const Direction &direction, const QByteArray &keyText, const QByteArray &data,
               QByteArray &out)
{
    // A key text shorter than the key is refused rather than read past its end.
    if (keyText.size() < 2 * cipher.keyBytes)
        return false;
    const QByteArray key = G::hexDecode(keyText.left(2 * cipher.keyBytes));
    CipherContext ctx;
    return ctx.get() && initCipherContext(ctx.get(), cipher, direction, key)
        && cipherBytes(ctx.get(), direction, data, out);
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Any other character counts as zero, so decoding hex cannot fail. A caller that needs to
    // refuse bad digits has to check them itself.
    return 0;
}

char hexDigit(int value)
{
    // The mask keeps the low four bits, so hexEncode can pass a whole byte to get its second
    // digit.
    return "0123456789abcdef"[value & 0xF];
}

} // namespace

bool CGlobal::encryptAes256(const QByteArray &data, const QByteArray &keyText, QByteArray &out)
{
    // Always at least one zero byte, so the text form can end at the first zero.
    QByteArray plain = data;
    // Fills up to the next multiple of 32, twice the AES block: 5 bytes get 27 zeros and become
    // 32, while 32 bytes get another 32 and become 64.
    plain.append(QByteArray(32 - data.size() % 32, '\0'));
    return runCipher(kAes256, kEncrypt, keyText, plain, out);
}

bool CGlobal::decryptAes256(const QByteArray &data, const QByteArray &keyText, QByteArray &out)
{
    // encryptAes256 pads to 32 bytes, so any other length cannot be its output. Refusing empty
    // data also keeps plain.back() below valid.
    if (data.isEmpty() || data.size() % 32 != 0)
        return false;
    // The update call keeps the last block of its input back: 32 extra zero bytes make every
    // cipher block come out, and padding is never checked.
    QByteArray plain;
    if (!runCipher(kAes256, kDecrypt, keyText, data + QByteArray(32, '\0'), plain) || plain.size() < data.size())
        return false;
    // Drops what came out of the extra zero blocks. In CBC a block depends only on itself and the
    // one before it, so the added input does not alter the real data.
    plain.truncate(data.size());
    const int padValue = static_cast<unsigned char>(plain.back());
    // A last byte of 1 to 31 is taken as a pad count: a final 0x05 removes five bytes. With 0 or a
    // value from 32 up everything stays, so the zero fill from encryptAes256 is still there for
    // the caller.
    if (padValue >= 1 && padValue <= 31)
        plain.chop(padValue);
    out = plain;
    return true;
}

// Encrypts a leading block of 16 pad bytes, then the data, then the padding. The layout differs
// from encryptAes256, so decryptAes256 is not its counterpart.
bool CGlobal::encryptAes128(const QByteArray &data, const QByteArray &keyText, QByteArray &out)
{
    const int rest = data.size() % 16;
    // The pad value is also the pad count. For 20 bytes of data the rest is 4 and the value 12,
    // giving 16 + 20 + 12 = 48 bytes. Data that already fills its blocks gets value 0: a leading
    // block of zeros and no padding at the end.
    const char padValue = static_cast<char>(rest == 0 ? 0 : 16 - rest);
    QByteArray plain(16 + data.size() + padValue, padValue);
    // The buffer was filled with the pad value throughout, so overwriting the middle leaves both
    // the leading block and the tail in place. The replaced span has the length of the data, so
    // the total size is unchanged.
    plain.replace(16, data.size(), data);
    return runCipher(kAes128, kEncrypt, keyText, plain, out);
}

// With textIsHex the text is decoded to raw bytes first; otherwise its UTF-8 form is encrypted. A
// text of 5 bytes is padded to 32 and comes back as 64 hex digits. On failure out keeps its old
// value.
bool CGlobal::encryptTextToHex(const QString &text, const QString &keyText, QString &out, bool textIsHex)
{
    const QByteArray data = textIsHex ? hexDecode(text.toUtf8()) : text.toUtf8();
    QByteArray cipher;
    if (!encryptAes256(data, keyText.toUtf8(), cipher)) {
        TLOG(LOG_INFO, "Encryption failed");
        return false;
    }
    out = QString::fromLatin1(hexEncode(cipher));
    return true;
}

bool CGlobal::isZeroFill(const QByteArray &bytes)
{
    // Empty input is not a zero fill, so a missing fill cannot pass for a correct one.
    return !bytes.isEmpty() && bytes.count('\0') == bytes.size();
}

bool CGlobal::decryptHexToText(const QString &cipherHex, const QString &keyText, QString &out, bool wantHex)
{
    const QByteArray cipher = hexDecode(cipherHex.toUtf8());
    QByteArray plain;
    // What the agent encrypts ends in its zero fill, so nothing is dropped as a pad count; a
    // text must end in zeros from its first zero on, or the key was not the one it was sealed with.
    const bool decrypted = decryptAes256(cipher, keyText.toUtf8(), plain) && plain.size() == cipher.size();
    // encryptAes256 leaves at least one zero at the end, so a properly sealed text has an end mark
    // to find here. A text with a zero inside it, followed by other bytes, is refused below.
    const int textEnd = decrypted ? plain.indexOf('\0') : -1;
    if (!decrypted || (!wantHex && (textEnd < 0 || !isZeroFill(plain.mid(textEnd))))) {
        TLOG(LOG_INFO, "Decryption failed.");
        return false;
    }
    // The hex form skips the zero check and keeps the fill, so its result is as long as the cipher
    // text and the caller has to know the real length.
    out = wantHex ? QString::fromLatin1(hexEncode(plain)) : QString::fromUtf8(plain.left(textEnd));
    return true;
}

// Returns 0 on success and 1 on failure, unlike the bool methods above. Text and key are taken as
// Latin-1 here, not UTF-8. A key that is not empty but has fewer than 32 digits is refused later,
// in runCipher.
int CGlobal::encryptTextAes128ToHex(const QString &text, QString &out, const QString &keyText)
{
    if (keyText.isEmpty())
        return 1;
    QByteArray cipher;
    if (!encryptAes128(text.toLatin1(), keyText.toLatin1(), cipher)) {
        TLOG(LOG_INFO, "Data encryption failed");
        return 1;
    }
    if (cipher.isEmpty() || cipher.size() % 16 != 0) {
        TLOG(LOG_INFO, QStringLiteral("Encrypted data size %1").arg(cipher.size()));
        TLOG(LOG_ERROR, "Data encryption success but either empty string is returned or return string size is "
                        "not multiple of 16");
        return 1;
    }
    TLOG(LOG_INFO, QStringLiteral("Data encryption success return buffer size is %1").arg(cipher.size()));
    out = QString::fromLatin1(hexEncode(cipher));
    return 0;
}

QByteArray CGlobal::hexEncode(const QByteArray &bytes)
{
    QByteArray text;
    text.reserve(2 * bytes.size());
    for (const char byte : bytes) {
        // Through unsigned char, so that a byte of 0x80 or more does not turn negative before the
        // shift.
        const int value = static_cast<unsigned char>(byte);
        text.append(hexDigit(value >> 4)).append(hexDigit(value));
    }
    return text;
}

QByteArray CGlobal::hexDecode(const QByteArray &text)
{
    // Half the length, rounded down: an odd last digit is dropped, so "abc" gives the single byte
    // 0xab.
    QByteArray bytes(text.size() / 2, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(hexDigitValue(text[2 * i]) << 4 | hexDigitValue(text[2 * i + 1]));
    return bytes;
}

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for the alphabet, 64 for "=", -1 for anything else.
int base64Value(unsigned char c)
{
    if (c == '=')
        return 64;
    // The zero byte is excluded because strchr would find the terminator of the alphabet at index
    // 64, the value that stands for "=".
    const char *found = c ? std::strchr(kBase64Alphabet, c) : nullptr;
    return found ? static_cast<int>(found - kBase64Alphabet) : -1;
}

// Allows line breaks anywhere and blanks only before a line break or the end of the text. At most
// two "=" may appear, with no alphabet character after them. The number of characters is not
// checked here; base64Decode drops an unfinished last group of four.
bool base64TextIsValid(const QByteArray &text)
{
    int padding = 0;
    for (int i = 0; i < text.size(); ++i) {
        int blanks = 0;
        while (i < text.size() && text[i] == ' ') {
            ++i;
            ++blanks;
        }
        if (i == text.size())
            break;
        // A carriage return counts only as part of a CR LF pair; alone it falls through to
        // base64Value and is refused.
        if (text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            continue;
        if (blanks != 0)
            return false;
        const int value = base64Value(static_cast<unsigned char>(text[i]));
        if (value < 0 || (value == 64 && ++padding > 2) || (value < 64 && padding != 0))
            return false;
    }
    return true;
}

} // namespace

// Empty text is valid and gives empty bytes. On invalid text bytes is left as it was.
bool CGlobal::base64Decode(const QByteArray &text, QByteArray &bytes)
{
    if (!base64TextIsValid(text))
        return false;
    QByteArray decoded;
    decoded.reserve(text.size() / 4 * 3);
    quint32 group = 0;
    int count = 0;
    int kept = 3;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == ' ')
            continue;
        const int value = base64Value(static_cast<unsigned char>(c));
        // Each "=" means one byte less from the last group. "QUI=" collects 0x414200 with kept at
        // 2, so only 0x41 and 0x42 are written, which is "AB". The validity check ensures kept
        // does not fall below 1.
        kept -= value == 64;
        // Needs no reset between groups: older bits move up past the low 24, and only those are
        // read.
        group = group << 6 | (value & 0x3F);
        if (++count == 4) {
            count = 0;
            for (int k = 0; k < kept; ++k)
                decoded.append(static_cast<char>(group >> (16 - 8 * k)));
        }
    }
    bytes = decoded;
    return true;
}

namespace {

// The check value's constants only need to agree between scrambling and unscrambling.
const quint32 kCheckSeed = 0x5A17C3E9u;
const quint32 kCheckFactor = 0x01000193u;

// Depends on the order of the bytes as well as their values, with the arithmetic wrapping at 32
// bits. The cast to unsigned char keeps the result the same whether char is signed or not.
quint32 checkValue(const QByteArray &text)
{
    quint32 value = kCheckSeed;
    for (const char byte : text)
        value = value * kCheckFactor + static_cast<unsigned char>(byte);
    return value;
}

// Returns the whole random number, of which the caller keeps the low byte. That byte is never
// zero, as a zero mask byte would leave the bytes it covers unchanged.
int randomNonZeroByte()
{
    int value;
    do
        value = std::rand();
    while ((value & 0xFF) == 0);
    return value;
}

// XORs bytes `last` down to 0 with the four mask bytes at the end of the block, in turn.
void applyMask(QByteArray &block, int last)
{
    // XOR undoes itself, so the same call masks and unmasks, provided last stays below maskStart
    // and the mask bytes are unchanged. For a 2-byte text the block has 10 bytes: byte 5 is paired
    // with mask byte 6, byte 4 with 7, down to byte 0 with 7 again.
    const int maskStart = block.size() - 4;
    for (int i = last, k = 0; i >= 0; --i, ++k)
        block[i] = static_cast<char>(block[i] ^ block[maskStart + k % 4]);
}

} // namespace

// Builds text, four check bytes with the lowest first, then four mask bytes, and returns it as
// base64. A text of 5 bytes makes a block of 13 and 20 characters. The mask is drawn anew for each
// call, so equal texts usually give different results.
QByteArray CGlobal::scrambleText(const QByteArray &text)
{
    if (text.isEmpty())
        return QByteArray();
    QByteArray block = text;
    const quint32 check = checkValue(text);
    for (int k = 0; k < 4; ++k)
        block.append(static_cast<char>(check >> (8 * k)));
    for (int k = 0; k < 4; ++k)
        block.append(static_cast<char>(randomNonZeroByte()));
    // Covers the text and its check value but not the mask, which unscrambleText has to read as it
    // is.
    applyMask(block, text.size() + 3);
    return block.toBase64();
}

// Reverses scrambleText. An empty result stands for any failure: invalid base64, fewer than the 8
// bytes of check and mask, or a check value that does not match.
QByteArray CGlobal::unscrambleText(const QByteArray &scrambled)
{
    QByteArray block;
    if (!base64Decode(scrambled, block) || block.size() < 8)
        return QByteArray();
    const int textLength = block.size() - 8;
    // Has to come before the check value is read, since that was masked along with the text.
    applyMask(block, textLength + 3);
    quint32 stored = 0;
    // The lowest byte was stored first, so reading from the last one down puts the value back
    // together.
    for (int k = 3; k >= 0; --k)
        stored = stored << 8 | static_cast<unsigned char>(block[textLength + k]);
    block.truncate(textLength);
    if (checkValue(block) != stored)
        return QByteArray();
    return block;
}
