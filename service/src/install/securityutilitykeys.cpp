// Package-signing keys: the known keys from the built-in store, imported keys and the trusted-key file.
#include "securityutilitylinux.h"

#include "global.h"
#include "globalconstants.h"
#include "knownsigningkeys.h"
#include "logger.h"
#include "packageconstants.h"
#include "securityutilitysupport.h"

#include <QFile>
#include <QRegularExpression>

using securityutility::quoted;
using securityutility::listFiles;
using securityutility::runShell;
using securityutility::rpmCommandLine;
using securityutility::packageQuery;
using securityutility::runTimed;
using securityutility::runRpm;
using securityutility::copyFromStore;
using securityutility::lookUpInstalledKey;
using securityutility::kStorePrefix;

namespace {

const QString kKeyArchive = QStringLiteral("Norvale-GPG-Public-Keys.tar.gz");
// Despite the name of the suffix, this path is opened as a file. It holds key names, each one
// ended by ';'.
const QString kTrustedKeyFile = INSTALL_ROOT + KEY_IMPORT_DIRECTORY_SUFFIX;
const QString kKeyFileSuffix = QStringLiteral(".pub");

// Builds the name under which rpm lists the key once it is installed. An identifier 1A2B3C4D with
// the stamp 5e6f7a8b gives gpg-pubkey-1a2b3c4d-5e6f7a8b; the identifier is lowered because the
// names are later compared letter for letter.
QString installedKeyName(const KnownSigningKey &key)
{
    return GPG_PUBKEY_PACKAGE + '-' + QString(key.identifier).toLower() + '-' + key.stamp;
}

// The suffix is cut in any letter case, so 1A2B3C4D.pub and 1A2B3C4D.PUB both give 1a2b3c4d, the
// form installedKeyNames accepts.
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
    // The exit status is not looked at: with no key installed rpm prints a message instead of
    // names, the pattern drops that line, and the answer is true with an empty list. On false,
    // names keeps what it held.
    if (!runRpm({RPM_QUERY_OPTION, GPG_PUBKEY_PACKAGE}, output, exitCode))
        return false;
    names.clear();
    for (const QString &line : output.split('\n')) {
        if (keyName.match(line.trimmed()).hasMatch())
            names << line.trimmed();
    }
    return true;
}

} // namespace

// Reading can also write: a known key missing from the file is appended to it. An empty result
// means only that the file could not be read, since splitting even an empty text gives one
// element.
QStringList CSecurityUtilityLinux::getTrustedKeyList()
{
    QString content;
    if (!CGlobal::readFile(content, kTrustedKeyFile)) {
        TLOG(LOG_INFO, QString("Reading Contents from GPG file:%1 failed").arg(KEY_IMPORT_DIRECTORY_SUFFIX));
        return QStringList();
    }
    // The text "a;b;" splits into "a", "b" and an empty string, so a caller must rule out an empty
    // key name before it asks contains. Entries are not trimmed.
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

bool CSecurityUtilityLinux::addTrustedKey(const QString &keyName)
{
    QFile file(kTrustedKeyFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    file.write((keyName + ';').toLatin1());
    return true;
}

// Returns 0 when every known key is already installed or rpm imports the missing ones, otherwise
// 1. The import is all or nothing: one key that cannot be copied stops it for the others too.
int CSecurityUtilityLinux::importKnownKeys()
{
    TLOG(LOG_DEBUG, "Import the known keys");
    const QStringList query = {RPM_QUERY_OPTION, GPG_PUBKEY_PACKAGE};
    QString output;
    int exitCode = 0;
    if (!runRpm(query, output, exitCode))
        return 1;
    output = output.simplified();
    TLOG(LOG_DEBUG, QString("command : [%1] output : [%2]").arg(rpmCommandLine(query), output));
    QStringList missing;
    for (const KnownSigningKey &key : KNOWN_SIGNING_KEYS) {
        // Only the identifier has to match here; any stamp of eight letters or digits will do,
        // unlike in installedKeyName.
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
    // After a break above, copies is shorter than missing and rpm is not started, so result stays
    // 1.
    if (copies.size() == missing.size() && runRpm(import, output, exitCode)) {
        if (exitCode == 0)
            result = 0;
        else
            TLOG(LOG_ERROR,
                 QString("command : [%1] failed with output : [%2]").arg(rpmCommandLine(import), output.simplified()));
    }
    for (const QString &copy : copies)
        CGlobal::removeFile(copy);
    return result;
}

// Tells whether the package names a known key as its signer, 0 for yes and 1 for no. It compares
// key IDs only and does not ask rpm whether the signature is good.
int CSecurityUtilityLinux::checkKnownKey(const QString &rpmPath)
{
    TLOG(LOG_DEBUG, "Checking the component for known key");
    QString output;
    int exitCode = 0;
    const QString query = packageQuery(rpmPath);
    if (!runTimed(query, "sh", {"-c", query}, output, exitCode))
        return 1;
    QStringList identifiers;
    for (const KnownSigningKey &key : KNOWN_SIGNING_KEYS)
        identifiers << QString(key.identifier).toLower();
    // The known identifier has to be the second half of a 16-character key ID: 1a2b3c4d matches
    // "Key ID 001122331a2b3c4d".
    const QRegularExpression knownKey("Key ID [a-zA-Z0-9]{8}(" + identifiers.join('|') + ')');
    if (knownKey.match(headerSignatureLine(output)).hasMatch())
        return 0;
    TLOG(LOG_ERROR, QString("RPM %1 key is unknown, rpm query output is [%2]").arg(rpmPath, output.simplified()));
    return 1;
}

int CSecurityUtilityLinux::importGpgKeys(const QString &keyDirectory, bool fromDirectory)
{
    // This copy does not replace, and QFile::copy refuses an existing destination, so an archive
    // of that name already in the directory ends the call with 1.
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

    QStringList importSet = listFiles(keyDirectory, {"*.PUB", "*.pub"});
    if (importSet.isEmpty()) {
        TLOG(LOG_WARN, "No Keys to import. Verification of components might have a problem.");
        return 1;
    }
    const QStringList trusted = getTrustedKeyList();
    // Files whose key is both installed and trusted are dropped. With no readable trusted-key file
    // nothing is dropped and all of them go on to the import.
    for (auto file = importSet.begin(); !trusted.isEmpty() && file != importSet.end();) {
        QString lookup;
        QString keyName;
        if (!lookUpInstalledKey(keyDirectory, keyIdentifierOfFile(*file), lookup, keyName))
            TLOG(LOG_ERROR, QString("The command [%1] did not run correctly.").arg(lookup));
        // The empty name is tested first because the trusted list normally ends in an empty
        // string, which contains would find.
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
        // Shell quoting brings the name to rpm unchanged but does not stop rpm's own expansion.
        // One refused name makes the whole call return 1, even when other keys are imported.
        if (file.contains('%')) {
            TLOG(LOG_ERROR, QString("The public key file [%1] is not imported: rpm would expand the '%' in its name.")
                                .arg(CGlobal::escapeForLog(file)));
            refused = true;
            continue;
        }
        QStringList before;
        // Listed afresh for each file, so that the difference taken after the import belongs to
        // this file alone.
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
        // If this listing fails, added stays empty and the file is refused below.
        if (installedKeyNames(added)) {
            for (const QString &name : before)
                added.removeAll(name);
        }
        const QString expected = GPG_PUBKEY_PACKAGE + '-' + keyIdentifierOfFile(file) + '-';
        // For 1A2B3C4D.pub the one new name must begin with gpg-pubkey-1a2b3c4d-. A file that adds
        // no new name or two of them is refused as well.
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
    // A key rpm failed to import does not count as refused: one success and one such failure give
    // 0, one success and one refusal give 1, and no success at all gives 1.
    return imported && !refused ? 0 : 1;
}
