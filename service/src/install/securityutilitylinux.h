#pragma once

#include "securityutility.h"

#include <QHash>
#include <QStringList>

// The security utility on the host: checksum lists checked with sha512sum, RPM signatures and
// signers with rpm, keys from the built-in store (":/" names) and the trusted-key file.
// Commands run with the directory they work on as their own working directory; the
// process's working directory is never changed.
class CSecurityUtilityLinux : public CSecurityUtility
{
public:
    // What a checksum test's output says of one file.
    enum ChecksumOutcome { ChecksumNotListed, ChecksumConfirmed, ChecksumFailed };

    int verifyStagedComponents(const QString &stagingDirectory) override;
    bool checkRpmSignature(const QString &rpmPath) override;
    int verifyEngineFiles(const QString &stagingDirectory) override;
    int importKnownKeys() override;
    int checkKnownKey(const QString &rpmPath) override;

    int verifyChecksumList(QStringList componentList);
    int verifyRpmComponents();
    int verifyRpmSigner(const QString &rpmName);

    int importGpgKeys(const QString &keyDirectory, bool fromDirectory);
    int importKeysFromDirectory(const QString &keyDirectory);
    QStringList getTrustedKeyList();
    bool addTrustedKey(const QString &keyName);

    int verifyAggregateHash(const QString &stagingDirectory);
    int verifyHashOfHashes(const QString &stagingDirectory);
    QStringList getEngineVersions(const QStringList &buildFileNames);
    int verifyAnyVersionChecksums(const QStringList &versions);
    int verifyVersionChecksums(const QString &version);

    // Parsers of command output and lists, callable on a buffer.
    // The outcome of `sha512sum -c` output for one file name.
    static ChecksumOutcome checksumOutcome(const QString &checkOutput, const QString &name);
    // The bare names of the RPM files whose `rpm --checksig` line reports a good signature.
    static QStringList goodSignatureNames(const QString &checksigOutput);
    // The package header's own signature line in `rpm -qpi` output, or an empty text.
    static QString headerSignatureLine(const QString &queryOutput);
    // The digests of a sha512sum-style list by exactly the file name each line gives (the first
    // line of a name counts).
    static QHash<QString, QString> readChecksumList(const QString &listText);

private:
    QString m_stagingDirectory;
};
