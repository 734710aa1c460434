/*
 * Decides whether staged packages and update-engine files are accepted, using checksum lists and
 * keys from the built-in store, rpm's signature check and a file of trusted key names.
 * verifyStagedComponents checks the .kvex files by checksum, then each .rpm by signature and
 * signer, and leaves the packages that do not pass to the checksum list. verifyEngineFiles takes
 * one of three routes, depending on which files are present. Both store the staging directory in
 * m_stagingDirectory, which the later steps read, so those steps depend on one of them having run.
 * The int results are 0 for success and 1 for failure.
 */
#include "securityutilitylinux.h"

#include "global.h"
#include "globalconstants.h"
#include "knownsigningkeys.h"
#include "logger.h"
#include "packageconstants.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const QString kStorePrefix = QStringLiteral(":/");
const QString kUnsignedComponentsList = BUNDLE_CHECKSUM_PREFIX + QStringLiteral("UnsignedComponents") + SHA512_SUFFIX;
const QString kKeyArchive = QStringLiteral("Norvale-GPG-Public-Keys.tar.gz");
// The path is opened as a file, whatever the suffix is called: key names, each ended by ';',
// appended by addTrustedKey and read back by getTrustedKeyList.
const QString kTrustedKeyFile = INSTALL_ROOT + KEY_IMPORT_DIRECTORY_SUFFIX;
const QString kKeysDirectory = QStringLiteral("keys");
const QString kKeyFileSuffix = QStringLiteral(".pub");
const QString kKvexExtension = QStringLiteral(".kvex");
const QString kRpmExtension = QStringLiteral(".rpm");
// Five minutes, applied by runTimed only; runShell waits without a limit.
const int kRpmWaitMs = 300000;

const QString kAggregateList = QStringLiteral("dramlo_aggr_linux64.hash");
const QString kAggregateSignature = QStringLiteral("dramlo_aggr_linux64.compsig");
const QString kHashOfHashes = QStringLiteral("dramlo_linux64.hash");
const QString kHashOfHashesSignature = QStringLiteral("dramlo_linux64.compsig");
const QString kNewEngineKey = QStringLiteral("NEWOstrel5.pem");
const QString kOldEngineKey = QStringLiteral("Ostrel5.rsa");
const QString kEngineBuildFiles = QStringLiteral("*dramlo*_b*.txt");
const QString kSha512Command = QStringLiteral("sha512sum");
// readDramloVersion's answer for an engine of version 800 or later.
const int kNewerEngine = 77;
// Paths relative to the staging directory. verifyAggregateHash looks each one up in the signed
// list by this exact text, and verifyHashOfHashes hashes them in this order, so a changed spelling
// or order makes the verification fail.
const QStringList kEngineFiles = {"gatherlogs.sh",           "x64/ulvaanoncfg",           "x64/dramlo_bin_x64",
                                  "x64/dramlo_service_x64",  "x64/dramlo_drop_table_x64", "x64/libulvaanoncfg64.so",
                                  "x64/dramlo_migration_x64"};
// The names for engines other than the newer kind, used by verifyHashOfHashes alone. Their order
// is part of what is hashed.
const QStringList kPrefixedEngineFiles = {"gatherlogs.sh",
                                          "x64/ulvaanoncfg",
                                          "x64/ulvaandramlo_bin_x64",
                                          "x64/ulvaandramlo_service_x64",
                                          "x64/ulvaandramlo_drop_table_x64",
                                          "x64/libulvaanoncfg64.so",
                                          "x64/ulvaandramlo_migration_x64"};

QString quoted(const QString &value)
{
    return CGlobal::shellQuote(value);
}

// An empty list gives an empty string, which would leave a command without file arguments, so
// verifyRpmComponents tests for that before it calls this.
QString quotedJoin(const QStringList &values)
{
    QStringList words;
    for (const QString &value : values)
        words << quoted(value);
    return words.join(' ');
}

// Plain files of a directory matching the patterns exactly as written (letter case counts).
QStringList listFiles(const QString &directory, const QStringList &patterns)
{
    return QDir(directory).entryList(patterns, QDir::Files | QDir::CaseSensitive, QDir::Unsorted);
}

// Plain files of a directory whose names end in the extension, in any letter case.
QStringList filesWithExtension(const QString &directory, const QString &extension)
{
    // Without QDir::CaseSensitive the name filter ignores letter case, so "A.RPM" is found for
    // ".rpm".
    return QDir(directory).entryList({'*' + extension}, QDir::Files, QDir::Unsorted);
}

// A shell command line run to its end, however long it takes, with `directory` as its working
// directory: its exit status (-1 when it could not run) and its standard output.
int runShell(const QString &directory, const QString &command, QString &output)
{
    QByteArray standardOutput;
    QByteArray errorOutput;
    int exitCode = -1;
    // The command's error output is dropped unless the command line itself redirects it. On -1 the
    // caller's output is left untouched, and callers that accept a non-zero status test for a
    // value below 0 instead.
    if (!CGlobal::runProcess(directory, "sh", {"-c", command}, standardOutput, errorOutput, exitCode, -1))
        return -1;
    output = QString::fromUtf8(standardOutput);
    return exitCode;
}

QString rpmCommandLine(const QStringList &arguments)
{
    return (QStringList(RPM_COMMAND) + arguments).join(' ');
}

// rpm reads a package named on its command line through macro and glob expansion, so a file
// named "%(...).rpm" would run a shell command: packages are handed to it on standard input.
QString packageQuery(const QString &packagePath)
{
    // The "-" stands for standard input, and the "<" needs a shell, so this text has to be run
    // through sh. A relative path is resolved against the working directory of that shell.
    return RPM_COMMAND + ' ' + RPM_QUERY_PACKAGE_INFO_OPTION + " - < " + quoted(packagePath);
}

// A command run to its end within rpm's time limit: its output and error output together, and
// its exit status; false, logged, when it did not start or did not finish in time.
bool runTimed(const QString &commandLine, const QString &program, const QStringList &arguments, QString &output,
              int &exitCode)
{
    TLOG(LOG_DEBUG, QString("command : [%1]").arg(commandLine));
    QByteArray standardOutput;
    QByteArray errorOutput;
    if (!CGlobal::runProcess(QString(), program, arguments, standardOutput, errorOutput, exitCode, kRpmWaitMs)) {
        // The runner does not tell the two apart; a program that is not there cannot start.
        if (QStandardPaths::findExecutable(program).isEmpty())
            TLOG(LOG_ERROR, "Process start failed with command : " + commandLine);
        else
            TLOG(LOG_ERROR, QString("RPM query [%1] timed out").arg(commandLine));
        return false;
    }
    // The error output follows the standard output after a line break, so callers that search the
    // text see rpm's messages as well. A non-zero exit status still gives true; judging it is left
    // to the caller.
    output = QString::fromUtf8(standardOutput + '\n' + errorOutput).trimmed();
    return true;
}

// rpm without a shell.
bool runRpm(const QStringList &arguments, QString &output, int &exitCode)
{
    return runTimed(rpmCommandLine(arguments), RPM_COMMAND, arguments, output, exitCode);
}

// Files leave the built-in store only as copies on disk. A replacing copy removes the file at
// the destination even when the store has none, so a file of that name that came from
// elsewhere is never taken for the store's. No retries: reading the store does not fail now
// and succeed later.
bool copyFromStore(const QString &name, const QString &destination, bool replace)
{
    // QFile::copy does not overwrite, so without this step an existing file would make the copy
    // fail.
    if (replace)
        CGlobal::removeFile(destination);
    const QString source = kStorePrefix + name;
    return QFile::exists(source) && QFile::copy(source, destination);
}

// The result has the form rpm uses for an installed key: identifier 1A2B3C4D and stamp 5e6f7a8b
// give gpg-pubkey-1a2b3c4d-5e6f7a8b. getTrustedKeyList compares it with the file's entries letter
// for letter.
QString installedKeyName(const KnownSigningKey &key)
{
    return GPG_PUBKEY_PACKAGE + '-' + QString(key.identifier).toLower() + '-' + key.stamp;
}

// Looks an identifier up among the installed packages: false when the lookup failed (nothing
// matched, or it could not run). The name found is every matching line, joined by blanks. The
// identifier is taken literally, not as a pattern.
bool lookUpInstalledKey(const QString &directory, const QString &identifier, QString &command, QString &keyName)
{
    // "-F" makes the identifier plain text and "-e" keeps one that begins with "-" from being read
    // as an option. The match may lie anywhere in a line, so the name found still has to be
    // compared with the trusted list.
    command = RPM_COMMAND + ' ' + RPM_QUERY_ALL_GREP + " -F -e " + quoted(identifier);
    QString output;
    if (runShell(directory, command, output) != 0)
        return false;
    // Two matching lines "a" and "b" become "a b", which equals no single trusted name, so an
    // ambiguous identifier does not pass as trusted.
    keyName = output.replace('\n', ' ').trimmed();
    return true;
}

// Both 1A2B3C4D.pub and 1A2B3C4D.PUB give 1a2b3c4d. A name without the suffix is only lowered.
QString keyIdentifierOfFile(const QString &fileName)
{
    QString identifier = fileName;
    if (identifier.endsWith(kKeyFileSuffix, Qt::CaseInsensitive))
        identifier.chop(kKeyFileSuffix.size());
    return identifier.toLower();
}

// The names of the keys in rpm's database ("gpg-pubkey-IDENTIFIER-STAMP"); false when rpm could not tell.
bool installedKeyNames(QStringList &names)
{
    static const QRegularExpression keyName("^" + GPG_PUBKEY_PACKAGE + "-[0-9a-f]{8}-[0-9a-f]{8}$");
    QString output;
    int exitCode = 0;
    // The exit status is left aside: when no key is installed, rpm's message fails the pattern and
    // the result is true with an empty list. On false, names is not changed.
    if (!runRpm({RPM_QUERY_OPTION, GPG_PUBKEY_PACKAGE}, output, exitCode))
        return false;
    names.clear();
    for (const QString &line : output.split('\n')) {
        if (keyName.match(line.trimmed()).hasMatch())
            names << line.trimmed();
    }
    return true;
}

// Checks a file of the staging directory against its detached signature with a key the store
// supplies; a key of that name that came with the files is never used.
bool verifySignedFile(const QString &directory, const QString &name, const QString &signatureName,
                      const QString &keyName, bool spkiForm)
{
    const QString key = directory + '/' + keyName;
    copyFromStore(keyName, key, true);
    return CGlobal::verifyHasSignature(directory + '/' + name, directory + '/' + signatureName, key, spkiForm);
}

} // namespace

// ---- staged components ----

int CSecurityUtilityLinux::verifyStagedComponents(const QString &stagingDirectory)
{
    const QStringList kvexFiles = filesWithExtension(stagingDirectory, kKvexExtension);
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

// The first line that begins with the name and a colon decides: "a.rpm: OK" confirms a.rpm, while
// "a.rpm: FAILED" does not. The colon keeps "a.rpm" from matching a line about "a.rpm2".
CSecurityUtilityLinux::ChecksumOutcome CSecurityUtilityLinux::checksumOutcome(const QString &checkOutput,
                                                                              const QString &name)
{
    const QString prefix = name + ':';
    for (const QString &line : checkOutput.split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().startsWith("OK", Qt::CaseInsensitive) ? ChecksumConfirmed
                                                                                           : ChecksumFailed;
    }
    return ChecksumNotListed;
}

// The list is taken by value because confirmed names are erased from it; what is left at the end
// is what failed. Returns 0 only when nothing is left.
int CSecurityUtilityLinux::verifyChecksumList(QStringList componentList)
{
    QString output;
    // Only a command that could not run ends the check here. A non-zero status is accepted because
    // the list may name files that are not staged, and each wanted component is judged by its own
    // line.
    if (runShell(m_stagingDirectory,
                 SHA512_CHECK_COMMAND + ' ' + quoted(kUnsignedComponentsList) + ' ' + REDIRECT_STDERR, output)
        < 0) {
        TLOG(LOG_ERROR, "RPM verification failed to run. Staging will not proceed.");
        return 1;
    }
    // erase already gives the next element, so the iterator is advanced by hand only for a name
    // that stays.
    for (auto name = componentList.begin(); name != componentList.end();) {
        const ChecksumOutcome outcome = checksumOutcome(output, *name);
        if (outcome == ChecksumNotListed)
            TLOG(LOG_ERROR, QString("The component [%1] was not found in the RPM checksig command output.").arg(*name));
        if (outcome != ChecksumConfirmed) {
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
        // rpm is given full paths, so the directory part is cut: a captured "/stage/a.rpm" becomes
        // "a.rpm", the form in which verifyRpmComponents holds its names.
        if (match.hasMatch())
            names << match.captured(1).section('/', -1);
    }
    return names;
}

// A package passes either by a good signature from a trusted signer or by the checksum list. Names
// that pass the first way are taken out of rpmFiles, and the rest go to verifyChecksumList, which
// has the last word.
int CSecurityUtilityLinux::verifyRpmComponents()
{
    QStringList rpmFiles = filesWithExtension(m_stagingDirectory, kRpmExtension);
    QDir staging(m_stagingDirectory);
    QString keysPath = kKeysDirectory;
    if (CGlobal::makePath(staging, keysPath))
        TLOG(LOG_INFO,
             QString("The Keys path is created. Public Keys will be stored at [%1]")
                 .arg(m_stagingDirectory + '/' + kKeysDirectory));
    // This runs before the signature check because rpm needs the public keys in its database to
    // judge signatures. A failure is only logged: packages signed with other installed keys, or
    // named in the checksum list, can still pass.
    if (importKnownKeys() == 1)
        TLOG(LOG_ERROR, "The import of the public keys has failed.");
    else
        TLOG(LOG_INFO, "The import of the public keys is successful.");
    if (rpmFiles.isEmpty())
        return 0;

    // One line of rpm's output per file: a name holding a line break could forge another
    // file's line, so such a file is left to the checksum list.
    QStringList paths;
    for (const QString &name : rpmFiles) {
        if (!name.contains('\n') && !name.contains('\r'))
            paths << m_stagingDirectory + '/' + name;
    }
    // A status above 0 is not an error here, since one bad package among several causes it; the
    // lines of the others still count. If rpm cannot run, rpmFiles stays whole and everything
    // falls to the checksum list.
    QString output;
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
            // A good signature shows only that rpm has the key. The signer must also be in the
            // trusted list before the package is struck off.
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
    // The first matching line is returned with its blanks collapsed, so that verifyRpmSigner can
    // take the last word. Without such a line the result is empty, which callers treat as no known
    // signer.
    for (const QString &line : queryOutput.split('\n')) {
        if (signatureTag.match(line).hasMatch())
            return line.simplified();
    }
    return QString();
}

// Follows the package's key ID to an installed key name and looks that name up in the trusted
// list. Every step that yields nothing returns 1. The name is relative, so the commands run in the
// staging directory.
int CSecurityUtilityLinux::verifyRpmSigner(const QString &rpmName)
{
    const QString signerQuery = packageQuery(rpmName) + ' ' + GREP_SIGNATURE;
    QString header;
    if (runShell(m_stagingDirectory, signerQuery, header) != 0) {
        TLOG(LOG_ERROR,
             QString("The command=[%1] did not run properly. The signer verification for component [%2] might "
                     "fail.")
                 .arg(signerQuery, rpmName));
        return 1;
    }
    const QString signatureLine = headerSignatureLine(header);
    if (!signatureLine.contains("key ID", Qt::CaseInsensitive))
        return 1;
    // The key ID is the last word of the line, and rpm's key names carry its last eight
    // characters: "Key ID 001122331a2b3c4d" gives 1a2b3c4d.
    const QString keyId = signatureLine.section(' ', -1).right(8);
    if (keyId.isEmpty()) {
        TLOG(
            LOG_ERROR,
            QString("Unable to determine Signer Information for component [%1]. Could not parse KEY ID.").arg(rpmName));
        return 1;
    }
    QString lookup;
    QString keyName;
    if (!lookUpInstalledKey(m_stagingDirectory, keyId, lookup, keyName)) {
        TLOG(LOG_ERROR,
             QString("The command [%1] did not run correctly. The signer verification for component [%2] might "
                     "fail.")
                 .arg(lookup, rpmName));
        return 1;
    }
    // This test has to come before contains: the trusted list normally ends in an empty string,
    // which an empty name would match.
    if (keyName.isEmpty()) {
        TLOG(LOG_ERROR, QString("Unable to determine Signer Information for component [%1].").arg(rpmName));
        return 1;
    }
    const QStringList trusted = getTrustedKeyList();
    if (trusted.isEmpty()) {
        TLOG(LOG_ERROR, QString("GPG key imported list was empty. Verification failed for [%1]").arg(rpmName));
        return 1;
    }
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

// The result is reversed compared with what a bool may suggest: false means rpm reported a good
// signature, and true means that it did not or that rpm could not be run.
bool CSecurityUtilityLinux::checkRpmSignature(const QString &rpmPath)
{
    static const QRegularExpression goodSignature(RPM_SIGNATURE_OK_PATTERN);
    QString output;
    int exitCode = 0;
    if (!runRpm({RPM_CHECKSIG_OPTION, rpmPath}, output, exitCode))
        return true;
    // The whole output becomes one line before the match, whereas goodSignatureNames matches line
    // by line. This works for a single package, where no other file's result can be mixed in.
    output = output.simplified();
    TLOG(LOG_DEBUG, QString("rpm query output : [%1]").arg(output));
    if (goodSignature.match(output).hasMatch())
        return false;
    TLOG(LOG_ERROR, QString("RPM Checksig verification failed for rpm : [%1] with output [%2]").arg(rpmPath, output));
    return true;
}

// ---- package-signing keys ----

QStringList CSecurityUtilityLinux::getTrustedKeyList()
{
    QString content;
    // An unreadable file gives an empty list without the known keys. It is the only way to an
    // empty list, which is what verifyRpmSigner tests for.
    if (!CGlobal::readFile(content, kTrustedKeyFile)) {
        TLOG(LOG_INFO, QString("Reading Contents from GPG file:%1 failed").arg(KEY_IMPORT_DIRECTORY_SUFFIX));
        return QStringList();
    }
    // Each entry ends in ';', so "a;b;" gives "a", "b" and an empty string. Blanks or line breaks
    // around an entry would become part of its name.
    QStringList trusted = content.split(';');
    for (const KnownSigningKey &key : KNOWN_SIGNING_KEYS) {
        const QString name = installedKeyName(key);
        if (!trusted.contains(name)) {
            trusted << name;
            addTrustedKey(name);
        }
    }
    return trusted;
}

// Appends without looking for duplicates; getTrustedKeyList checks that first. The ';' is written
// after the name, so entries can follow each other directly. True means the file could be opened,
// as the result of the write is not examined.
bool CSecurityUtilityLinux::addTrustedKey(const QString &keyName)
{
    QFile file(kTrustedKeyFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    file.write((keyName + ';').toLatin1());
    return true;
}

// Gives 0 when nothing is missing or the import exits with 0, and 1 otherwise. All missing keys go
// to rpm in a single command.
int CSecurityUtilityLinux::importKnownKeys()
{
    TLOG(LOG_DEBUG, "Import the known keys");
    const QStringList query = {RPM_QUERY_OPTION, GPG_PUBKEY_PACKAGE};
    QString output;
    int exitCode = 0;
    // Only a query that could not run is a failure. With no keys in the database the output holds
    // no key name, and every known key is then taken as missing.
    if (!runRpm(query, output, exitCode))
        return 1;
    output = output.simplified();
    TLOG(LOG_DEBUG, QString("command : [%1] output : [%2]").arg(rpmCommandLine(query), output));
    QStringList missing;
    for (const KnownSigningKey &key : KNOWN_SIGNING_KEYS) {
        // The stamp is left open, so a known key installed with another stamp is not imported
        // again.
        const QRegularExpression installed(GPG_PUBKEY_PACKAGE + '-' + QString(key.identifier).toLower()
                                           + "-[a-zA-Z0-9]{8}");
        if (!installed.match(output).hasMatch())
            missing << key.identifier + kKeyFileSuffix;
    }
    if (missing.isEmpty()) {
        TLOG(LOG_INFO, "All needed Keys are installed on the system, import not required.");
        return 0;
    }
    TLOG(LOG_INFO, QString("Keys [%1] are not installed on the system, will be imported.").arg(missing.join(", ")));

    const QString tmpPath = CGlobal::g_tempDir.absolutePath();
    QStringList copies;
    for (const QString &name : missing) {
        const QString destination = tmpPath + '/' + name;
        // Replacing: a copy left behind by an interrupted run must not block every later import.
        if (!copyFromStore(name, destination, true)) {
            TLOG(LOG_ERROR,
                 QString("Unable to copy source file [%1] to destnation [%2]").arg(kStorePrefix + name, destination));
            break;
        }
        TLOG(LOG_DEBUG, QString("Copied source file [%1] to destnation [%2]").arg(kStorePrefix + name, destination));
        copies << destination;
    }
    int result = 1;
    const QStringList import = QStringList(RPM_IMPORT_OPTION) + copies;
    // The sizes differ when a copy failed above; rpm is then not started and result keeps its 1.
    if (copies.size() == missing.size() && runRpm(import, output, exitCode)) {
        if (exitCode == 0)
            result = 0;
        else
            TLOG(LOG_ERROR,
                 QString("command : [%1] failed with output : [%2]").arg(rpmCommandLine(import), output.simplified()));
    }
    // The copies are needed only while rpm reads them and are removed after a failed import too.
    for (const QString &copy : copies)
        CGlobal::removeFile(copy);
    return result;
}

// Compares the signer's key ID with the known keys and gives 0 on a match. Whether the signature
// itself is good is the question checkRpmSignature answers, so the two do not replace each other.
int CSecurityUtilityLinux::checkKnownKey(const QString &rpmPath)
{
    TLOG(LOG_DEBUG, "Checking the component for known key");
    QString output;
    int exitCode = 0;
    const QString query = packageQuery(rpmPath);
    // The query redirects the package to standard input, so it goes through sh rather than runRpm.
    // A query that runs but fails has no signature line and ends as an unknown key.
    if (!runTimed(query, "sh", {"-c", query}, output, exitCode))
        return 1;
    QStringList identifiers;
    for (const KnownSigningKey &key : KNOWN_SIGNING_KEYS)
        identifiers << QString(key.identifier).toLower();
    // Eight characters must stand between "Key ID " and the identifier, so for 1a2b3c4d the text
    // "Key ID 001122331a2b3c4d" matches and a bare "Key ID 1a2b3c4d" does not.
    const QRegularExpression knownKey("Key ID [a-zA-Z0-9]{8}(" + identifiers.join('|') + ')');
    if (knownKey.match(headerSignatureLine(output)).hasMatch())
        return 0;
    TLOG(LOG_ERROR, QString("RPM %1 key is unknown, rpm query output is [%2]").arg(rpmPath, output.simplified()));
    return 1;
}

// With fromDirectory set, the keys are those already in the directory; otherwise the store's
// archive is first copied there. The copy does not replace, so an archive of that name already
// present makes the call return 1.
int CSecurityUtilityLinux::importGpgKeys(const QString &keyDirectory, bool fromDirectory)
{
    if (!fromDirectory && !copyFromStore(kKeyArchive, keyDirectory + '/' + kKeyArchive, false)) {
        TLOG(LOG_ERROR,
             QString("The TAR file=[%1] could not be copied to the stagingDirectory=[%2]. Verification will fail.")
                 .arg(kStorePrefix + kKeyArchive, keyDirectory));
        return 1;
    }
    return importKeysFromDirectory(keyDirectory);
}

int CSecurityUtilityLinux::importKeysFromDirectory(const QString &keyDirectory)
{
    const QStringList archives = listFiles(keyDirectory, {"*.gz", "*.GZ"});
    if (archives.isEmpty())
        TLOG(LOG_INFO,
             "No collection of public keys found. Trying to update all individual keys available in the location.");
    // This runs before the key files are listed, so that keys unpacked into the directory are
    // found. An archive that fails to unpack is only logged, as loose key files may still be
    // there.
    for (const QString &archive : archives) {
        QString listing;
        const QString unpack
            = TAR_COMMAND + ' ' + TAR_EXTRACT_OPTIONS + ' ' + quoted(keyDirectory + '/' + archive) + ' ' + TOUCH_OPTION;
        if (runShell(keyDirectory, unpack, listing) == 0)
            TLOG(LOG_INFO, QString("Successfully unzipped the %1 file").arg(archive));
        else
            TLOG(LOG_ERROR,
                 "Failed to open the TAR file to access the public keys. Verification of components might fail.");
    }

    // listFiles respects letter case, so both spellings are given; a mixed one such as ".Pub" is
    // not picked up.
    QStringList importSet = listFiles(keyDirectory, {"*.PUB", "*.pub"});
    if (importSet.isEmpty()) {
        TLOG(LOG_WARN, "No Keys to import. Verification of components might have a problem.");
        return 1;
    }
    const QStringList trusted = getTrustedKeyList();
    // Drops the files whose key is installed and trusted already. A lookup that finds nothing is
    // logged as an error but is also the normal case for a new key, which stays in the set.
    // Without a trusted list the loop does not run.
    for (auto file = importSet.begin(); !trusted.isEmpty() && file != importSet.end();) {
        QString lookup;
        QString keyName;
        if (!lookUpInstalledKey(keyDirectory, keyIdentifierOfFile(*file), lookup, keyName))
            TLOG(LOG_ERROR, QString("The command [%1] did not run correctly.").arg(lookup));
        // The trusted list can hold an empty string, so an empty name is ruled out before contains
        // is asked.
        if (keyName.isEmpty() || !trusted.contains(keyName)) {
            ++file;
            continue;
        }
        TLOG(LOG_INFO, QString("Removed the key=[%1] from the list").arg(*file));
        file = importSet.erase(file);
    }
    if (importSet.isEmpty()) {
        TLOG(LOG_WARN, "Found no new keys to import from the input set of public keys");
        return 0;
    }

    bool imported = false;
    bool refused = false;
    for (const QString &file : importSet) {
        // The listing is taken anew for every file. Keys added by earlier files are then part of
        // it and are not credited to this one.
        QStringList before;
        if (!installedKeyNames(before)) {
            TLOG(LOG_ERROR, QString("The keys installed before the import of [%1] could not be listed.").arg(file));
            refused = true;
            continue;
        }
        QString ignored;
        // "./": a file name may begin with "-", and rpm would take it for an option.
        if (runShell(keyDirectory, RPM_COMMAND + ' ' + RPM_IMPORT_OPTION + ' ' + quoted("./" + file), ignored) != 0) {
            TLOG(LOG_WARN,
                 QString("Failed to import the public key=[%1]. Verification of components might have a problem.")
                     .arg(file));
            continue;
        }
        // Trust goes to what the import added, and only when that is the key the file's name gives.
        QStringList added;
        // When this second listing fails, added remains empty and the size test below refuses the
        // file.
        if (installedKeyNames(added)) {
            for (const QString &name : before)
                added.removeAll(name);
        }
        const QString expected = GPG_PUBKEY_PACKAGE + '-' + keyIdentifierOfFile(file) + '-';
        // The file 1A2B3C4D.pub has to add exactly one name, beginning with gpg-pubkey-1a2b3c4d-.
        // A key already installed but not trusted adds no new name and is refused too.
        if (added.size() != 1 || !added.first().startsWith(expected)) {
            TLOG(LOG_ERROR, QString("The public key=[%1] added the keys [%2], not the one its name gives. Nothing is "
                                    "recorded for it.")
                                .arg(file, added.join(", ")));
            refused = true;
            continue;
        }
        TLOG(LOG_INFO,
             QString("Import of public key=[%1] has succeeded. Can proceed onto RPM verification using updated "
                     "public keys.")
                 .arg(file));
        imported = true;
        if (addTrustedKey(added.first()))
            TLOG(LOG_INFO, QString("Successfully written key=[%1] into GPG key file").arg(added.first()));
        else
            TLOG(LOG_WARN, QString("Failed to write the key=[%1] into GPG key file").arg(added.first()));
    }
    // One refusal spoils the result even after successes, while a key that rpm would not import is
    // passed over as long as another succeeded. If none was imported the result is 1.
    return imported && !refused ? 0 : 1;
}

// ---- update-engine files ----

int CSecurityUtilityLinux::verifyEngineFiles(const QString &stagingDirectory)
{
    m_stagingDirectory = stagingDirectory;
    if (QFile::exists(stagingDirectory + '/' + kAggregateList))
        return verifyAggregateHash(stagingDirectory);
    if (QFile::exists(stagingDirectory + '/' + kHashOfHashes))
        return verifyHashOfHashes(stagingDirectory);
    const QStringList buildFiles
        = QDir(stagingDirectory).entryList({kEngineBuildFiles}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    const QStringList versions = getEngineVersions(buildFiles);
    if (versions.isEmpty()) {
        TLOG(LOG_ERROR,
             QString("The UlvaanDramlo version cannot be determined at stagingDirectory=[%1]. Staging will fail.")
                 .arg(stagingDirectory));
        return 1;
    }
    return verifyAnyVersionChecksums(versions);
}

// Returns the digest of the first line whose name field equals fileName, or an empty string.
// Callers must treat the empty string as a failure.
QString CSecurityUtilityLinux::findChecksumInList(const QString &listText, const QString &fileName)
{
    if (listText.isEmpty() || fileName.isEmpty())
        return QString();
    // "DIGEST  NAME" or, for a binary read, "DIGEST *NAME": the name field must be the whole name.
    for (QString line : listText.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QString digest = line.section(' ', 0, 0);
        // For "ab12  x64/f" the digest is "ab12" and the rest after one separator is " x64/f";
        // removing one more character gives "x64/f". A "*" in that place is removed in the same
        // way.
        QString name = line.mid(digest.size() + 1);
        if (name.startsWith(' ') || name.startsWith('*'))
            name.remove(0, 1);
        if (!digest.isEmpty() && name == fileName)
            return digest;
    }
    return QString();
}

int CSecurityUtilityLinux::verifyAggregateHash(const QString &stagingDirectory)
{
    // The signature is checked before the list is read, since every comparison below relies on the
    // list's digests.
    if (!verifySignedFile(stagingDirectory, kAggregateList, kAggregateSignature, kNewEngineKey, true))
        return 1;
    QString list;
    if (!CGlobal::readFile(list, stagingDirectory + '/' + kAggregateList)) {
        TLOG(LOG_ERROR, QString("Unable to read the file %1").arg(kAggregateList));
        return 1;
    }
    for (const QString &file : kEngineFiles) {
        QByteArray output;
        if (!CGlobal::executeShellCommand(kSha512Command + ' ' + quoted(stagingDirectory + '/' + file), output)) {
            TLOG(LOG_ERROR, QString("Unable to generate sha512sum hash for %1").arg(file));
            return 1;
        }
        const QString computed = QString::fromUtf8(output).section(' ', 0, 0);
        const QString listed = findChecksumInList(list, file);
        // The empty cases are tested on their own because two empty strings would compare as
        // equal. Letter case is ignored, as hexadecimal digits may be written either way.
        if (computed.isEmpty() || listed.isEmpty() || computed.compare(listed, Qt::CaseInsensitive) != 0) {
            TLOG(LOG_ERROR, QString("Verification failed for %1").arg(file));
            TLOG(LOG_INFO, QString("Command output=%1").arg(computed));
            TLOG(LOG_INFO, QString("Checksum available in agg hash=%1").arg(listed));
            return 1;
        }
        TLOG(LOG_INFO, QString("Verification of %1 has succeeded").arg(file));
    }
    return 0;
}

// Compares one hash, taken over the sha512sum listing of all engine files, with the signed one.
// The version decides the key, the key form and the set of file names together.
int CSecurityUtilityLinux::verifyHashOfHashes(const QString &stagingDirectory)
{
    QStringList builds;
    const bool newerEngine = CGlobal::readDramloVersion(stagingDirectory, builds) == kNewerEngine;
    if (!verifySignedFile(stagingDirectory, kHashOfHashes, kHashOfHashesSignature,
                          newerEngine ? kNewEngineKey : kOldEngineKey, newerEngine))
        return 1;
    // The listing names the files as the publisher hashed them: relative to the staging directory.
    QString computed;
    // The second sha512sum hashes the text of the first one's listing, so digests, names and their
    // order all count. The status is that of the last command in the pipe; a file the first cannot
    // read is absent from the listing and shows up as a different hash.
    const QString hashCommand
        = kSha512Command + ' ' + quotedJoin(newerEngine ? kEngineFiles : kPrefixedEngineFiles) + " | " + kSha512Command;
    if (runShell(stagingDirectory, hashCommand, computed) != 0) {
        TLOG(LOG_ERROR, "Unable to generate tamsel-dramlo.hash");
        return 1;
    }
    QString signedHash;
    if (!CGlobal::readFile(signedHash, stagingDirectory + '/' + kHashOfHashes)) {
        TLOG(LOG_ERROR, QString("Unable to read hash from %1").arg(kHashOfHashes));
        return 1;
    }
    // Whole outputs are compared, not just digests: sha512sum writes "-" as the name for standard
    // input, so the signed file has to contain that part too. Letter case counts here.
    if (computed.trimmed() == signedHash.trimmed()) {
        TLOG(LOG_INFO, "Verification of dramlo hash has succeeded");
        return 0;
    }
    TLOG(LOG_ERROR, "Hash strings of Dramlo files in Bundra did not match with the hash strings carried by Tamsel");
    return 1;
}

QStringList CSecurityUtilityLinux::getEngineVersions(const QStringList &buildFileNames)
{
    QStringList versions;
    for (const QString &name : buildFileNames) {
        if (!name.contains('_')) {
            TLOG(LOG_ERROR,
                 QString("The UlvaanDramlo build filename is not correctly formatted at stagingDirectory=[%1]. "
                         "Staging will fail.")
                     .arg(m_stagingDirectory));
            continue;
        }
        // The version is what follows the prefix in the part before the first '_': a prefix P and
        // the name "P123_b4.txt" give "123". A name without the prefix yields a single piece and
        // is skipped, while "P_b4.txt" yields an empty version, which verifyVersionChecksums turns
        // down.
        const QStringList pieces = name.section('_', 0, 0).split(ENGINE_CHECKSUM_PREFIX);
        if (pieces.size() >= 2)
            versions << pieces.at(1);
    }
    return versions;
}

// One matching version is enough, so the order of the list decides only which is tried first. For
// an empty list the initial 1 is returned.
int CSecurityUtilityLinux::verifyAnyVersionChecksums(const QStringList &versions)
{
    int result = 1;
    for (const QString &version : versions) {
        result = verifyVersionChecksums(version);
        if (result == 0) {
            TLOG(LOG_INFO, QString("The verification of Dramlo Files for version=[%1] has succeeded.").arg(version));
            return 0;
        }
    }
    return result;
}

int CSecurityUtilityLinux::verifyVersionChecksums(const QString &version)
{
    if (version.isEmpty()) {
        TLOG(LOG_ERROR, "The version string is empty. verification will fail.");
        return 1;
    }
    const QString name = ENGINE_CHECKSUM_PREFIX + version + SHA512_SUFFIX;
    const QString path = m_stagingDirectory + '/' + name;
    // Only the store's lists vouch for an engine: without one the version is not verified.
    if (!copyFromStore(name, path, true))
        TLOG(LOG_ERROR, QString("The SHA512 file=[%1] could not be copied").arg(name));
    if (!QFile::exists(path)) {
        TLOG(LOG_ERROR,
             QString("The SHA512 file=[%1] could not be located in stagingDirectory=[%2]. verification will "
                     "fail.")
                 .arg(name, path));
        return 1;
    }
    QString output;
    // Here the exit status decides for the whole list, unlike in verifyChecksumList: every file
    // named in the version's list has to be present and match.
    const int status = runShell(m_stagingDirectory, SHA512_CHECK_COMMAND + ' ' + quoted(name), output);
    if (status == 0) {
        TLOG(LOG_INFO,
             QString("The SHA512 verification of version=[%1] has succeeded. Running verified Dramlo.").arg(version));
        return 0;
    }
    if (status < 0) {
        TLOG(LOG_ERROR,
             QString("Reading of the SHA512SUM command output failed. verification failed for Dramlo version "
                     "=[%1].")
                 .arg(version));
    } else {
        TLOG(LOG_ERROR,
             QString("The SHA512 verification of version=[%1] has failed. Dramlo not verified.").arg(version));
        TLOG(LOG_ERROR, QString("The Output of the Dramlo verification command is [%1].").arg(output));
    }
    return 1;
}
