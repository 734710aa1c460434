/*
 * Tests how CGlobal finds libcrypto, opens it and fills its table of function pointers, using a
 * /usr/lib64 that each test populates with stub libraries and dummy files. The fixture removes the
 * host's own entries first and restores them later, so the tests need write access to that
 * directory. Candidates are listed in ascending order and tried from the end, so libcrypto.so.3
 * comes before libcrypto.so.1.1. The library handle and the pointers are static members of
 * CGlobal, shared by all tests in the process. Which library a pointer came from is read back from
 * its address.
 */
#include "cryptotestsupport.h"

#include <QFileInfo>

#include <dlfcn.h>

using cryptotest::LogReader;

namespace {

const QString kLib64 = QStringLiteral("/usr/lib64");

// dladdr maps an address to the file of the shared object containing it. An unbound (null) pointer
// gives an empty string, which matches no library path.
QString loadedFrom(void *function)
{
    Dl_info info{};
    return function && dladdr(function, &info) ? QString::fromLocal8Bit(info.dli_fname) : QString();
}

// Accepts any function pointer type, as none converts to void * implicitly. The inner call passes
// a void *, for which the plain overload is preferred, so the template does not call itself.
template <typename Fn>
QString loadedFrom(Fn function)
{
    return loadedFrom(reinterpret_cast<void *>(function));
}

bool isLoaded(const QString &path)
{
    // RTLD_NOLOAD yields a handle only if the library is already in the process. That handle adds
    // a reference, which must be dropped again or the check itself would keep the library loaded.
    void *handle = dlopen(path.toUtf8().constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// Gives each test a /usr/lib64 without the host's crypto libraries (the dynamic loader's own
// link stays) and puts them back afterwards.
class CryptoLoader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const QFileInfo &entry : libcryptoEntries()) {
            // Only the name and the link target are kept, so an entry has to be a symbolic link
            // for TearDown to recreate it.
            m_saved.append({entry.fileName(), entry.symLinkTarget()});
            ASSERT_TRUE(QFile::remove(entry.filePath())) << entry.filePath().toStdString();
        }
    }

    void TearDown() override
    {
        // Clearing the handle after closing keeps the next test from starting with, or closing
        // again, a library that is gone.
        if (CGlobal::g_OpenSSL_libHandle) {
            dlclose(CGlobal::g_OpenSSL_libHandle);
            CGlobal::g_OpenSSL_libHandle = nullptr;
        }
        for (const QFileInfo &entry : libcryptoEntries()) {
            // isDir() follows links, so the second condition makes a link to a directory get
            // removed as a link, without touching its target.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
        // This runs after the clean-up because QFile::link does not replace an existing name.
        for (const auto &saved : m_saved)
            QFile::link(saved.second, lib(saved.first));
    }

    static void install(const QString &name, const char *stub)
    {
        // QFile::copy refuses to overwrite, so a test can install a name only once.
        ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(stub), lib(name))) << stub;
    }

    static QString lib(const QString &name) { return kLib64 + QLatin1Char('/') + name; }

    static QFileInfoList libcryptoEntries()
    {
        // System makes dangling links appear in the list. Name filters ignore case by default, so
        // LIBCRYPTO.so.4 is cleaned up as well.
        return QDir(kLib64).entryInfoList({QStringLiteral("libcrypto*")},
                                          QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    QList<QPair<QString, QString>> m_saved;
};

TEST_F(CryptoLoader, CandidatesAreLibcryptoFilesInAscendingCharacterOrder)
{
    // Order is by character, not by version: '.' sorts before '0', so 1.1 precedes 10, and 10
    // precedes 3. The .a file, the upper-case name and the name without a dot before "so" are not
    // candidates, nor are the dangling link and the directory created below.
    for (const char *name : {"libcrypto.so.3", "libcrypto.so.10", "libcrypto.so.1.1", "libcrypto.so", "libcrypto.a",
                             "LIBCRYPTO.so.4", "libcryptoXso"})
        cryptotest::writeBytes(lib(QLatin1String(name)), "x");
    QFile::link(lib("libcrypto.so.1.1"), lib("libcrypto.so.1.0.2"));
    QFile::link(lib("missing"), lib("libcrypto.so.5"));
    ASSERT_TRUE(QDir().mkpath(lib("libcrypto.so.9")));

    QStringList names{QStringLiteral("untouched")};
    EXPECT_EQ(CGlobal::findCryptoLibraries(names), 0);
    // /lib64 is a link to /usr/lib64 here, so every name is seen twice and kept once.
    EXPECT_EQ(names, QStringList({"libcrypto.so", "libcrypto.so.1.0.2", "libcrypto.so.1.1", "libcrypto.so.10",
                                  "libcrypto.so.3"}));
}

TEST_F(CryptoLoader, NoCandidateFailsWithoutOpeningAnything)
{
    cryptotest::writeBytes(lib("libcrypto.a"), "x");
    LogReader log;
    QStringList names{QStringLiteral("untouched")};
    EXPECT_EQ(CGlobal::findCryptoLibraries(names), 1);
    // A failed search leaves the list as it was, while a successful one replaces its content.
    EXPECT_EQ(names, QStringList{QStringLiteral("untouched")});

    EXPECT_EQ(CGlobal::loadCryptoLibrary(), 1);
    EXPECT_EQ(CGlobal::g_OpenSSL_libHandle, nullptr);
    EXPECT_TRUE(log.has("ERROR", "Failed to locate libcrypto.so or libcrypto.so.* files on the system"));
    EXPECT_EQ(log.count("ERROR", "Failed opening library"), 0);
}

TEST_F(CryptoLoader, OldSeriesNamesBindWithoutFallbackRecords)
{
    install("libcrypto.so.1.0.2", CRYPTO_STUB_V10);
    // Both names lead to the same file; the versioned one sorts last, so it is tried first and
    // appears in the log.
    QFile::link(lib("libcrypto.so.1.0.2"), lib("libcrypto.so"));
    LogReader log;

    ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    EXPECT_NE(CGlobal::g_OpenSSL_libHandle, nullptr);
    EXPECT_EQ(loadedFrom(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create), lib("libcrypto.so.1.0.2"));
    EXPECT_EQ(loadedFrom(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init), lib("libcrypto.so.1.0.2"));
    EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal, nullptr);
    // The older names were found, so the newer EVP_CIPHER_CTX_new stays unbound. Likewise
    // EVP_DigestInit_ex is only looked up when the DigestVerify functions are missing.
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_DigestInit_ex, nullptr);
    EXPECT_EQ(log.count("INFO", "Unable to find"), 0);
    EXPECT_EQ(log.count("INFO", "Look for"), 0);
    EXPECT_TRUE(log.has("INFO", "OpenSSL library libcrypto.so.1.0.2 on the system is going to be used"));
}

TEST_F(CryptoLoader, LegacyVerifyNamesAreTheFallbackForDigestVerify)
{
    install("libcrypto.so.1.0.0", CRYPTO_STUB_LEGACY_VERIFY);
    LogReader log;

    ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal, nullptr);
    EXPECT_EQ(loadedFrom(CGlobal::g_OpenSSL_fptr_EVP_DigestInit_ex), lib("libcrypto.so.1.0.0"));
    EXPECT_EQ(loadedFrom(CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal), lib("libcrypto.so.1.0.0"));
    EXPECT_TRUE(log.has("INFO", "Unable to find symbol EVP_DigestVerifyInit, ["));
    EXPECT_TRUE(log.has("INFO", "Look for EVP_DigestInit_ex"));
}

TEST_F(CryptoLoader, UnloadableCandidateIsTriedOnceThenTheNextIsUsed)
{
    // This name sorts last and is therefore tried first, which forces the loader to move on to
    // 1.1.
    cryptotest::writeBytes(lib("libcrypto.so.3"), "not a library");
    install("libcrypto.so.1.1", CRYPTO_STUB_V10);
    LogReader log;

    ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    EXPECT_EQ(log.count("ERROR", "Failed opening library libcrypto.so.3, error is [" + lib("libcrypto.so.3")), 1);
    EXPECT_TRUE(log.has("INFO", "OpenSSL library libcrypto.so.1.1 on the system is going to be used"));
    EXPECT_EQ(loadedFrom(CGlobal::g_OpenSSL_fptr_RSA_new), lib("libcrypto.so.1.1"));
}

TEST_F(CryptoLoader, CandidateMissingARequiredSymbolIsClosedAndLeavesNothingBound)
{
    install("libcrypto.so.3", CRYPTO_STUB_NO_AES_CBC);
    install("libcrypto.so.1.0.2", CRYPTO_STUB_V10);
    LogReader log;

    ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    EXPECT_TRUE(log.has("ERROR", "Unable to find symbol AES_cbc_encrypt, error is [" + lib("libcrypto.so.3")));
    // A candidate that fails during binding must also be closed, otherwise two versions of the
    // library would stay in the process.
    EXPECT_FALSE(isLoaded(lib("libcrypto.so.3")));
    // Bound from the first candidate too, before it failed: now from the one in use.
    EXPECT_EQ(loadedFrom(CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key), lib("libcrypto.so.1.0.2"));
    EXPECT_EQ(loadedFrom(CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key), lib("libcrypto.so.1.0.2"));
}

TEST_F(CryptoLoader, SoleIncompleteCandidateFailsAndCiphersReportTheEmptyTable)
{
    install("libcrypto.so.3", CRYPTO_STUB_NO_AES_CBC);
    LogReader log;

    EXPECT_EQ(CGlobal::loadCryptoLibrary(), 1);
    EXPECT_EQ(CGlobal::g_OpenSSL_libHandle, nullptr);
    // The AES key functions exist in this stub, so null here means that pointers bound before the
    // failure were cleared.
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key, nullptr);
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_RSA_new, nullptr);
    EXPECT_FALSE(isLoaded(lib("libcrypto.so.3")));

    QString out = QStringLiteral("untouched");
    // With the table empty, encryption has to report failure instead of calling through a null
    // pointer.
    EXPECT_FALSE(CGlobal::encryptTextToHex(QStringLiteral("text"), QString(64, QLatin1Char('1')), out));
    EXPECT_EQ(out, QStringLiteral("untouched"));
    EXPECT_TRUE(log.has("ERROR", "OpenSSL EVP_CIPHER_CTX_init call failed"));
    EXPECT_TRUE(log.has("INFO", "Encryption failed"));
    EXPECT_FALSE(CGlobal::verifyHasSignature("/nonexistent", "/nonexistent", "/nonexistent", true));
    // Searching the raw log ignores the record level, and both spaces before NULL must match,
    // unlike in has(), which strips white space.
    EXPECT_TRUE(log.rawText().contains("OpenSSL RSA_new function pointer is  NULL"));
}

} // namespace
