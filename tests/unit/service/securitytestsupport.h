#pragma once

#include "fixture.h"
#include "knownsigningkeys.h"
#include "logrecords.h"
#include "securityutilitylinux.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The throw-away store the build generated: its public part is compiled into the agent, its
// private part holds the secret keys and the files the store's lists vouch for.
namespace securitytest {

inline const QString kPublic = QStringLiteral(TAMSEL_TEST_KEYSTORE "/public");
inline const QString kPrivate = QStringLiteral(TAMSEL_TEST_KEYSTORE "/private");
inline const QString kTrustedKeyFile = QStringLiteral("/opt/tamsel/.GPGimportkeys");

struct ToolResult
{
    int exitCode;
    QString output;
};

// A tool of the test itself (gpg, rpmbuild, openssl, the real rpm), run to its end with the
// test's own keyring.
inline ToolResult runTool(const QString &program, const QStringList &arguments, const QString &gnupgHome = QString(),
                          const QString &workingDir = QString())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!gnupgHome.isEmpty())
        environment.insert("GNUPGHOME", gnupgHome);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {exitCode, QString::fromUtf8(process.readAll())};
}

#define ASSERT_TOOL(...)                                                                                               \
    do {                                                                                                               \
        const securitytest::ToolResult result_ = securitytest::runTool(__VA_ARGS__);                                   \
        ASSERT_EQ(result_.exitCode, 0) << result_.output.toStdString();                                                \
    } while (0)

inline QString knownKeyName(const KnownSigningKey &key)
{
    return QString("gpg-pubkey-%1-%2").arg(QString(key.identifier).toLower(), key.stamp);
}

inline QStringList knownKeyNames()
{
    QStringList names;
    for (const KnownSigningKey &key : KNOWN_SIGNING_KEYS)
        names << knownKeyName(key);
    names.sort();
    return names;
}

// The keys in the host's real rpm database, sorted.
inline QStringList installedKeys()
{
    const ToolResult result = runTool("/usr/bin/rpm", {"-q", "gpg-pubkey"});
    if (result.exitCode != 0)
        return {};
    QStringList names = result.output.trimmed().split('\n');
    names.sort();
    return names;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies a directory tree's files below the destination.
inline void copyTree(const QString &source, const QString &destination)
{
    QDirIterator files(source, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        writeTestFile(destination + '/' + QDir(source).relativeFilePath(path), readAll(path));
    }
}

// A copy of the store's secret package-signing keys that gpg may write to.
inline void copyKeyring(const QString &home)
{
    copyTree(kPrivate + "/gnupg", home);
    QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A package-signing key that nothing trusts, made in the keyring: its public key file
// (IDENTIFIER.pub) is written to the directory and its path returned.
inline QString makeUntrustedKey(const QString &home, const QString &directory)
{
    const QString uid = QStringLiteral("Untrusted signer <untrusted@keys.invalid>");
    const ToolResult made
        = runTool("gpg", {"--batch", "--passphrase", "", "--quick-gen-key", uid, "rsa2048", "sign", "never"}, home);
    const ToolResult listed = runTool("gpg", {"--batch", "--with-colons", "--list-keys", uid}, home);
    const QString identifier = ("\n" + listed.output).section("\npub:", 1).section(':', 3, 3).right(8);
    if (made.exitCode != 0 || identifier.size() != 8)
        return QString();
    const QString path = directory + '/' + identifier + ".pub";
    const ToolResult exported = runTool("gpg", {"--batch", "--armor", "--output", path, "--export", uid}, home);
    return exported.exitCode == 0 ? path : QString();
}

// Every test, and every case of a table, starts from an empty rpm database, no trusted-key
// file, an empty staging directory and a fresh log mark.
class SecurityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(kPrivate))
            GTEST_SKIP() << "the store holds a release's keys; there are none to sign fixtures with";
        ASSERT_TRUE(m_staging.isValid());
        reset();
    }

    void reset()
    {
        QDir("/var/lib/rpm").removeRecursively();
        QFile::remove(kTrustedKeyFile);
        QDir(staging()).removeRecursively();
        QDir().mkpath(staging());
        m_log.take();
    }

    QString staging() const { return m_staging.path(); }
    QStringList records() { return m_log.take(); }

    static void importIntoRpm(const QStringList &keyFiles)
    {
        ASSERT_TOOL("/usr/bin/rpm", QStringList("--import") + keyFiles);
    }
    static void importKnownKeysIntoRpm()
    {
        QStringList files;
        for (const KnownSigningKey &key : KNOWN_SIGNING_KEYS)
            files << kPublic + '/' + key.identifier + ".pub";
        importIntoRpm(files);
    }

    CSecurityUtilityLinux m_utility;
    QTemporaryDir m_staging;
    LogRecords m_log;
};

} // namespace securitytest

// Each expected record ("LEVEL message") was logged, and each unwanted one was not.
#define EXPECT_RECORDS(records, expected, unwanted)                                                                    \
    do {                                                                                                               \
        for (const QString &wanted_ : (expected)) {                                                                    \
            const QString level_ = wanted_.section(' ', 0, 0);                                                         \
            EXPECT_GE(LogRecords::count((records), level_, wanted_.section(' ', 1)), 1)                                \
                << wanted_.toStdString() << "\nlogged:\n"                                                              \
                << (records).join('\n').toStdString();                                                                 \
        }                                                                                                              \
        for (const QString &unwanted_ : (unwanted))                                                                    \
            EXPECT_EQ(LogRecords::count((records), unwanted_.section(' ', 0, 0), unwanted_.section(' ', 1)), 0)        \
                << unwanted_.toStdString();                                                                            \
    } while (0)
