// Staged components: their checksum lists with sha512sum, and RPM signatures and signers with rpm.
#include "securityutilitylinux.h"

#include "global.h"
#include "globalconstants.h"
#include "logger.h"
#include "packageconstants.h"
#include "securityutilitysupport.h"

#include <QDir>
#include <QRegularExpression>

using securityutility::quoted;
using securityutility::quotedJoin;
using securityutility::runShell;
using securityutility::packageQuery;
using securityutility::runRpm;
using securityutility::copyFromStore;
using securityutility::lookUpInstalledKey;

namespace {

// One list serves both the KVEX files and the RPMs whose signature did not settle the matter; its
// name comes out as "bundraUnsignedComponents.sha512".
const QString kUnsignedComponentsList = BUNDLE_CHECKSUM_PREFIX + QStringLiteral("UnsignedComponents") + SHA512_SUFFIX;
const QString kKeysDirectory = QStringLiteral("keys");
const QString kKvexExtension = QStringLiteral(".kvex");
const QString kRpmExtension = QStringLiteral(".rpm");

// Plain files of a directory whose names end in the extension, in any letter case.
QStringList filesWithExtension(const QString &directory, const QString &extension)
{
    return QDir(directory).entryList({'*' + extension}, QDir::Files, QDir::Unsorted);
}

} // namespace

// KVEX files are checked by checksum alone and come first; a failure there ends the run before any
// RPM is looked at. A directory without KVEX files goes straight on to the RPMs.
int CSecurityUtilityLinux::verifyStagedComponents(const QString &stagingDirectory)
{
    const QStringList kvexFiles = filesWithExtension(stagingDirectory, kKvexExtension);
    // The helpers called below take no directory and run in this one, so it must be set before
    // them.
    m_stagingDirectory = stagingDirectory;
    // Only the store's list vouches for components: a list that came with them proves nothing.
    if (!copyFromStore(kUnsignedComponentsList, stagingDirectory + '/' + kUnsignedComponentsList, true))
        TLOG(LOG_ERROR,
             QString("The SHA512 file=[%1] could not be copied to the stagingDirectory=[%2]. Verification will fail.")
                 .arg(kUnsignedComponentsList, stagingDirectory));
    if (!kvexFiles.isEmpty() && verifyChecksumList(kvexFiles) == 1) {
        TLOG(LOG_ERROR, "SHA512SUM verification of KVEXs has failed.");
        return 1;
    }
    TLOG(LOG_INFO, "SHA512SUM verification of KVEXs has succeeded. Proceeding to RPM verification.");
    if (verifyRpmComponents() == 1) {
        TLOG(LOG_ERROR, "Checksig verification of RPMs has failed.");
        return 1;
    }
    TLOG(LOG_INFO, "Checksig verification of RPMs has succeeded.");
    return 0;
}

// Reads one file's verdict from the output of sha512sum -c: for "a.rpm", the line "a.rpm: OK"
// confirms it and "a.rpm: FAILED" does not. The first line with that name decides.
CSecurityUtilityLinux::ChecksumOutcome CSecurityUtilityLinux::checksumOutcome(const QString &checkOutput,
                                                                              const QString &name)
{
    // The colon belongs to the prefix so that a line for "a.rpm.old" is not taken for "a.rpm".
    const QString prefix = name + ':';
    for (const QString &line : checkOutput.split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().startsWith("OK", Qt::CaseInsensitive) ? ChecksumConfirmed
                                                                                           : ChecksumFailed;
    }
    return ChecksumNotListed;
}

// Takes the list by value and strikes out each confirmed name; success is an empty remainder. A
// failed or unlisted component stays in it and makes the result 1.
int CSecurityUtilityLinux::verifyChecksumList(QStringList componentList)
{
    QString output;
    // Only a negative status, a command that did not run, ends the check here. A positive one
    // proves little, because sha512sum also fails when the list names files that are not staged,
    // so each component's own line is read instead.
    if (runShell(m_stagingDirectory,
                 SHA512_CHECK_COMMAND + ' ' + quoted(kUnsignedComponentsList) + ' ' + REDIRECT_STDERR, output)
        < 0) {
        TLOG(LOG_ERROR, "RPM verification failed to run. Staging will not proceed.");
        return 1;
    }
    for (auto name = componentList.begin(); name != componentList.end();) {
        const ChecksumOutcome outcome = checksumOutcome(output, *name);
        if (outcome == ChecksumNotListed)
            TLOG(LOG_ERROR, QString("The component [%1] was not found in the RPM checksig command output.").arg(*name));
        if (outcome != ChecksumConfirmed) {
            // The iterator moves on by hand only for a name that stays; erase already returns the
            // next position.
            ++name;
            continue;
        }
        TLOG(LOG_INFO,
             QString("The verification of the component=[%1] succeeded. It has been removed from componentList.")
                 .arg(*name));
        name = componentList.erase(name);
    }
    if (componentList.isEmpty()) {
        TLOG(LOG_INFO, "The verification of the entire component list has succeeded.");
        return 0;
    }
    TLOG(LOG_ERROR,
         QString("The verification failed. The components not verified are=[%1].").arg(componentList.join("##")));
    return 1;
}

QStringList CSecurityUtilityLinux::goodSignatureNames(const QString &checksigOutput)
{
    static const QRegularExpression goodLine(RPM_SIGNATURE_OK_PATTERN);
    QStringList names;
    for (const QString &line : checksigOutput.split('\n')) {
        const QRegularExpressionMatch match = goodLine.match(line);
        // The path is cut to the bare file name, "./a.rpm" to "a.rpm", so that it equals the entry
        // in verifyRpmComponents' list.
        if (match.hasMatch())
            names << match.captured(1).section('/', -1);
    }
    return names;
}

// An RPM passes in one of two ways: a good signature from a known signer, or an entry in the
// checksum list. rpmFiles holds those still unproven, and whatever remains at the end goes to
// verifyChecksumList, also when rpm could not be run at all.
int CSecurityUtilityLinux::verifyRpmComponents()
{
    QStringList rpmFiles = filesWithExtension(m_stagingDirectory, kRpmExtension);
    QDir staging(m_stagingDirectory);
    QString keysPath = kKeysDirectory;
    if (CGlobal::makePath(staging, keysPath))
        TLOG(LOG_INFO,
             QString("The Keys path is created. Public Keys will be stored at [%1]")
                 .arg(m_stagingDirectory + '/' + kKeysDirectory));
    // rpm can judge a signature only with the key in its database, so the import comes before the
    // signature test. A failed import does not end the method: an RPM whose key is missing stays
    // unproven and falls to the checksum list.
    if (importKnownKeys() == 1)
        TLOG(LOG_ERROR, "The import of the public keys has failed.");
    else
        TLOG(LOG_INFO, "The import of the public keys is successful.");
    if (rpmFiles.isEmpty())
        return 0;

    // One line of rpm's output per file: a name holding a line break could forge another
    // file's line, and rpm expands a "%" in a path as a macro; such a file is left to the checksum list.
    // Named from the staging directory, where rpm runs, so that the directory's own path never reaches it.
    QStringList paths;
    for (const QString &name : rpmFiles) {
        if (!name.contains('\n') && !name.contains('\r') && !name.contains('%'))
            paths << "./" + name;
    }
    QString output;
    // With no usable path left, rpm is not started, as it would have nothing to check.
    if (paths.isEmpty()
        || runShell(m_stagingDirectory, RPM_COMMAND + ' ' + RPM_CHECKSIG_OPTION + ' ' + quotedJoin(paths), output)
            < 0) {
        TLOG(LOG_ERROR, "RPM Checksig verification failed to run. Staging will not proceed.");
    } else {
        for (const QString &name : goodSignatureNames(output)) {
            TLOG(LOG_INFO,
                 QString("Checksig verification of %1 has been completed successfully. Proceeding to Signer "
                         "verification.")
                     .arg(name));
            // A good signature shows only that rpm knows the key; the signer must also be among
            // the trusted keys before the file leaves the list.
            if (verifyRpmSigner(name) == 0)
                rpmFiles.removeOne(name);
            else
                TLOG(LOG_WARN, QString("Signer could not be verified for %1").arg(name));
        }
    }
    if (rpmFiles.isEmpty())
        return 0;
    TLOG(LOG_INFO,
         QString("%1 components could not be verified through signature; verifying them using checksum")
             .arg(rpmFiles.size()));
    return verifyChecksumList(rpmFiles);
}

QString CSecurityUtilityLinux::headerSignatureLine(const QString &queryOutput)
{
    // Only the header's own tag: other header texts (a description, say) may say anything.
    static const QRegularExpression signatureTag(QStringLiteral("^Signature\\s*:"));
    for (const QString &line : queryOutput.split('\n')) {
        // Collapsing the blanks lets verifyRpmSigner take the key ID as the last blank-separated
        // word.
        if (signatureTag.match(line).hasMatch())
            return line.simplified();
    }
    return QString();
}

// Follows the chain from the RPM's header to a key ID, from there to the installed key's name, and
// from there to the list of trusted keys. A break at any link returns 1, and verifyRpmComponents
// then tries the checksum.
int CSecurityUtilityLinux::verifyRpmSigner(const QString &rpmName)
{
    const QString signerQuery = packageQuery(rpmName) + ' ' + GREP_SIGNATURE;
    QString header;
    // The pipe ends with grep's status, so a header without any signature text also ends here.
    if (runShell(m_stagingDirectory, signerQuery, header) != 0) {
        TLOG(LOG_ERROR,
             QString("The command=[%1] did not run properly. The signer verification for component [%2] might "
                     "fail.")
                 .arg(signerQuery, rpmName));
        return 1;
    }
    // An unsigned package shows "(none)" in this line and so has no key ID to follow.
    const QString signatureLine = headerSignatureLine(header);
    if (!signatureLine.contains("key ID", Qt::CaseInsensitive))
        return 1;
    // The ID is shortened to its last eight characters: "Key ID 0123456789abcdef" gives
    // "89abcdef".
    const QString keyId = signatureLine.section(' ', -1).right(8);
    if (keyId.isEmpty()) {
        TLOG(
            LOG_ERROR,
            QString("Unable to determine Signer Information for component [%1]. Could not parse KEY ID.").arg(rpmName));
        return 1;
    }
    QString lookup;
    QString keyName;
    // False means that the lookup itself failed; an empty name, tested next, means that it ran and
    // found no such key.
    if (!lookUpInstalledKey(m_stagingDirectory, keyId, lookup, keyName)) {
        TLOG(LOG_ERROR,
             QString("The command [%1] did not run correctly. The signer verification for component [%2] might "
                     "fail.")
                 .arg(lookup, rpmName));
        return 1;
    }
    if (keyName.isEmpty()) {
        TLOG(LOG_ERROR, QString("Unable to determine Signer Information for component [%1].").arg(rpmName));
        return 1;
    }
    const QStringList trusted = getTrustedKeyList();
    if (trusted.isEmpty()) {
        TLOG(LOG_ERROR, QString("GPG key imported list was empty. Verification failed for [%1]").arg(rpmName));
        return 1;
    }
    // The whole name must be equal to an entry; a partial match does not count.
    if (trusted.contains(keyName)) {
        TLOG(LOG_INFO, QString("Signer information for the component=[%1] verified.").arg(rpmName));
        return 0;
    }
    TLOG(LOG_ERROR,
         QString("Signer information for the component=[%1] not available in the list of verified Norvale "
                 "public keys. Verification failed.")
             .arg(rpmName));
    return 1;
}

bool CSecurityUtilityLinux::checkRpmSignature(const QString &rpmPath)
{
    static const QRegularExpression goodSignature(RPM_SIGNATURE_OK_PATTERN);
    QString output;
    int exitCode = 0;
    // True stands for failure in this method, so an rpm that could not be run is reported as a bad
    // signature.
    if (!runRpm({RPM_CHECKSIG_OPTION, rpmPath}, output, exitCode))
        return true;
    // Joins the output into one line, because the pattern is anchored at both ends and is matched
    // against the whole text. The verdict comes from this text, not from the exit code.
    output = output.simplified();
    TLOG(LOG_DEBUG, QString("rpm query output : [%1]").arg(output));
    if (goodSignature.match(output).hasMatch())
        return false;
    TLOG(LOG_ERROR, QString("RPM Checksig verification failed for rpm : [%1] with output [%2]").arg(rpmPath, output));
    return true;
}
