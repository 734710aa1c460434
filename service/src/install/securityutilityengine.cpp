// Update-engine files: the signed hash lists and the checksums of the engine version in use.
#include "securityutilitylinux.h"

#include "engineconstants.h"
#include "global.h"
#include "globalconstants.h"
#include "logger.h"
#include "packageconstants.h"
#include "securityutilitysupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using securityutility::quoted;
using securityutility::quotedJoin;
using securityutility::runShell;
using securityutility::copyFromStore;

namespace {

// Each key goes with its own form: callers pass spkiForm true with this one and false with the
// older one, so the two arguments must change together.
const QString kNewEngineKey = QStringLiteral("NEWOstrel5.pem");
const QString kOldEngineKey = QStringLiteral("Ostrel5.rsa");
const QString kSha512Command = QStringLiteral("sha512sum");
const int kSha512TimeoutMs = 300000;

QString inProgramFolder(const QString &name)
{
    // The result is relative to the staging directory, the form in which the checksum list is
    // searched and in which the hash command names its files.
    return ENGINE_PROGRAM_DIRECTORY + '/' + name;
}

// The order matters: verifyHashOfHashes hashes the sha512sum listing of these files as one text,
// so moving an entry changes the result even when no file has changed.
const QStringList kEngineFiles = {ENGINE_LOG_COLLECTOR,
                                  inProgramFolder(CONFIG_TOOL),
                                  inProgramFolder(ENGINE_PROGRAM),
                                  inProgramFolder(ENGINE_SERVICE),
                                  inProgramFolder(ENGINE_DROP_TABLE),
                                  inProgramFolder(CONFIG_TOOL_LIBRARY),
                                  inProgramFolder(ENGINE_MIGRATION)};
// The same seven places as in kEngineFiles, four of them under their branded names, for engines
// that are not the debranded version. Its order is bound in the same way.
const QStringList kPrefixedEngineFiles = {ENGINE_LOG_COLLECTOR,
                                          inProgramFolder(CONFIG_TOOL),
                                          inProgramFolder(ENGINE_PROGRAM_BRANDED),
                                          inProgramFolder(ENGINE_SERVICE_BRANDED),
                                          inProgramFolder(ENGINE_DROP_TABLE_BRANDED),
                                          inProgramFolder(CONFIG_TOOL_LIBRARY),
                                          inProgramFolder(ENGINE_MIGRATION_BRANDED)};
// Folders whose every file the engine runs or loads (the REST tool, its library, the drivers):
// the signed list must name each one found there.
const QStringList kEngineCodeFolders = {"x64/rest", "x64/veskdriver"};

// Checks a file of the staging directory against its detached signature with a key the store
// supplies; a key of that name that came with the files is never used.
bool verifySignedFile(const QString &directory, const QString &name, const QString &signatureName,
                      const QString &keyName, bool spkiForm)
{
    const QString key = directory + '/' + keyName;
    copyFromStore(keyName, key, true);
    return CGlobal::verifyHasSignature(directory + '/' + name, directory + '/' + signatureName, key, spkiForm);
}

// A file that is checked must be the file itself: a link could point the check at one file and
// the run at another, and a reader of a FIFO waits for a writer. A missing file is left to the
// checksum, which fails on it.
bool isForeignEntry(const QString &path)
{
    // The link test comes first because exists() and isFile() follow a link: one to a regular file
    // would look regular, and a dangling one would look merely missing.
    const QFileInfo info(path);
    return info.isSymLink() || (info.exists() && !info.isFile());
}

// The engine's files to check: the fixed ones and every entry of its code folders, by the name
// relative to the staging directory.
QStringList engineFilesToCheck(const QString &stagingDirectory)
{
    // The fixed files are included whether or not they exist, so a missing one fails at its
    // checksum instead of going unnoticed.
    QStringList files = kEngineFiles;
    const QDir staging(stagingDirectory);
    for (const QString &folder : kEngineCodeFolders) {
        // System and Hidden make the iterator report FIFOs, broken links and dot files too;
        // without them such an entry would be left out of the check without a word.
        QDirIterator entries(staging.filePath(folder), QDir::AllEntries | QDir::System | QDir::Hidden |
                                                           QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            // A real directory is left out because its contents are visited one by one. A link to
            // a directory also answers true to isDir, so it is added explicitly, and
            // isForeignEntry then refuses it.
            if (!entries.fileInfo().isDir() || entries.fileInfo().isSymLink())
                files << staging.relativeFilePath(path);
        }
    }
    return files;
}

} // namespace

// The first kind of proof that is present decides: the aggregate list, then the hash of hashes,
// then the checksum lists per version. A failure of the chosen kind is final and does not lead to
// the next one.
int CSecurityUtilityLinux::verifyEngineFiles(const QString &stagingDirectory)
{
    // Set here because getEngineVersions and verifyVersionChecksums read the directory from the
    // member.
    m_stagingDirectory = stagingDirectory;
    if (QFile::exists(stagingDirectory + '/' + ENGINE_AGGREGATE_LIST))
        return verifyAggregateHash(stagingDirectory);
    if (QFile::exists(stagingDirectory + '/' + ENGINE_HASH_OF_HASHES))
        return verifyHashOfHashes(stagingDirectory);
    const QStringList buildFiles
        = QDir(stagingDirectory).entryList({ENGINE_BUILD_FILE_PATTERN}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    const QStringList versions = getEngineVersions(buildFiles);
    if (versions.isEmpty()) {
        TLOG(LOG_ERROR,
             QString("The UlvaanDramlo version cannot be determined at stagingDirectory=[%1]. Staging will fail.")
                 .arg(stagingDirectory));
        return 1;
    }
    return verifyAnyVersionChecksums(versions);
}

// Turns a checksum list into a map from file name to digest. For "ab12  x64/tool" the digest is
// "ab12", the text from position 5 is " x64/tool", and dropping the marker character leaves
// "x64/tool". Names may contain blanks, since only the first blank of the line separates.
QHash<QString, QString> CSecurityUtilityLinux::readChecksumList(const QString &listText)
{
    QHash<QString, QString> digests;
    // "DIGEST  NAME" or, for a binary read, "DIGEST *NAME": the name field must be the whole name.
    for (QString line : listText.split('\n')) {
        // With Windows line ends the carriage return would become part of the name, and the lookup
        // by file name would fail.
        if (line.endsWith('\r'))
            line.chop(1);
        const QString digest = line.section(' ', 0, 0);
        QString name = line.mid(digest.size() + 1);
        if (name.startsWith(' ') || name.startsWith('*'))
            name.remove(0, 1);
        // Lines without a digest or a name are skipped, and for a repeated name the first digest
        // stays.
        if (!digest.isEmpty() && !name.isEmpty() && !digests.contains(name))
            digests.insert(name, digest);
    }
    return digests;
}

// Checks the list's signature first and only then reads it, so that no digest is taken from an
// unsigned list. Each engine file is then hashed and compared with its entry, and the first
// mismatch ends the check with 1.
int CSecurityUtilityLinux::verifyAggregateHash(const QString &stagingDirectory)
{
    if (!verifySignedFile(stagingDirectory, ENGINE_AGGREGATE_LIST, ENGINE_AGGREGATE_SIGNATURE, kNewEngineKey, true))
        return 1;
    QString listText;
    if (!CGlobal::readFile(listText, stagingDirectory + '/' + ENGINE_AGGREGATE_LIST)) {
        TLOG(LOG_ERROR, QString("Unable to read the file %1").arg(ENGINE_AGGREGATE_LIST));
        return 1;
    }
    const QHash<QString, QString> list = readChecksumList(listText);
    // The folder needs a test of its own: isForeignEntry looks at the last part of a path, so a
    // file reached through a linked folder would still appear regular.
    const QFileInfo programFolder(stagingDirectory + '/' + ENGINE_PROGRAM_DIRECTORY);
    if (programFolder.isSymLink()) {
        TLOG(LOG_ERROR, QString("Verification failed for %1: a link").arg(ENGINE_PROGRAM_DIRECTORY));
        return 1;
    }
    for (const QString &file : engineFilesToCheck(stagingDirectory)) {
        if (isForeignEntry(stagingDirectory + '/' + file)) {
            TLOG(LOG_ERROR, QString("Verification failed for %1: not a regular file").arg(CGlobal::escapeForLog(file)));
            return 1;
        }
        // One sha512sum per file, without a shell in between.
        QByteArray output;
        QByteArray errorOutput;
        int exitCode = -1;
        if (!CGlobal::runProcess(QString(), kSha512Command, {stagingDirectory + '/' + file}, output, errorOutput,
                                 exitCode, kSha512TimeoutMs) ||
            exitCode != 0) {
            TLOG(LOG_ERROR, QString("Unable to generate sha512sum hash for %1").arg(file));
            return 1;
        }
        // sha512sum prints the digest, blanks and the path; only the digest is compared, as the
        // path here is absolute while the list's is relative.
        const QString computed = QString::fromUtf8(output).section(' ', 0, 0);
        const QString listed = list.value(file);
        // A file that the list does not name yields an empty digest and must fail, which is how an
        // additional file in a code folder is caught. Letter case is ignored because hexadecimal
        // digests may be written either way.
        if (computed.isEmpty() || listed.isEmpty() || computed.compare(listed, Qt::CaseInsensitive) != 0) {
            TLOG(LOG_ERROR, QString("Verification failed for %1").arg(CGlobal::escapeForLog(file)));
            TLOG(LOG_INFO, QString("Command output=%1").arg(computed));
            TLOG(LOG_INFO, QString("Checksum available in agg hash=%1").arg(listed));
            return 1;
        }
        TLOG(LOG_INFO, QString("Verification of %1 has succeeded").arg(CGlobal::escapeForLog(file)));
    }
    return 0;
}

// Compares a single signed value with a hash made over the checksum listing of all the engine's
// files, so one changed, renamed or missing file alters the result. It can tell that something
// differs but not which file.
int CSecurityUtilityLinux::verifyHashOfHashes(const QString &stagingDirectory)
{
    QStringList builds;
    // The engine's version selects three things together: the key, the key's form and the set of
    // file names.
    const bool newerEngine = CGlobal::readDramloVersion(stagingDirectory, builds) == CGlobal::DRAMLO_DEBRANDED_VERSION;
    if (!verifySignedFile(stagingDirectory, ENGINE_HASH_OF_HASHES, ENGINE_HASH_OF_HASHES_SIGNATURE,
                          newerEngine ? kNewEngineKey : kOldEngineKey, newerEngine))
        return 1;
    // The listing names the files as the publisher hashed them: relative to the staging directory.
    const QStringList files = newerEngine ? kEngineFiles : kPrefixedEngineFiles;
    for (const QString &file : files)
        if (isForeignEntry(stagingDirectory + '/' + file)) {
            TLOG(LOG_ERROR, QString("Verification failed for %1: not a regular file").arg(file));
            return 1;
        }
    QString computed;
    const QString hashCommand = kSha512Command + ' ' + quotedJoin(files) + " | " + kSha512Command;
    // The status is that of the last sha512sum in the pipe. A file the first one cannot read does
    // not show here but as a missing line, and so as a different hash.
    if (runShell(stagingDirectory, hashCommand, computed) != 0) {
        TLOG(LOG_ERROR, "Unable to generate tamsel-dramlo.hash");
        return 1;
    }
    QString signedHash;
    if (!CGlobal::readFile(signedHash, stagingDirectory + '/' + ENGINE_HASH_OF_HASHES)) {
        TLOG(LOG_ERROR, QString("Unable to read hash from %1").arg(ENGINE_HASH_OF_HASHES));
        return 1;
    }
    // Trimming removes only outer white space. The computed text still ends in the "-" that
    // sha512sum prints for standard input, so the signed file must carry it too.
    if (computed.trimmed() == signedHash.trimmed()) {
        TLOG(LOG_INFO, "Verification of dramlo hash has succeeded");
        return 0;
    }
    TLOG(LOG_ERROR, "Hash strings of Dramlo files in Bundra did not match with the hash strings carried by Tamsel");
    return 1;
}

// Takes the version from between the prefix and the first underscore: "dramlo5.3_7" is cut to
// "dramlo5.3" and split into "" and "5.3". A name without the prefix gives one piece and is passed
// over.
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
        const QStringList pieces = name.section('_', 0, 0).split(ENGINE_CHECKSUM_PREFIX);
        if (pieces.size() >= 2)
            versions << pieces.at(1);
    }
    return versions;
}

// One version that verifies is enough, and the rest are then not tried. The result starts at 1 so
// that an empty list counts as a failure.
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
    // A build name such as "dramlo_7" yields an empty version, which is refused here.
    if (version.isEmpty()) {
        TLOG(LOG_ERROR, "The version string is empty. verification will fail.");
        return 1;
    }
    // Version "5.3" gives "dramlo5.3.sha512".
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
    // Unlike verifyChecksumList for components, this relies on the exit status: sha512sum returns
    // 0 only when each file named in the list is present and matches, which is what a complete
    // engine needs.
    const int status = runShell(m_stagingDirectory, SHA512_CHECK_COMMAND + ' ' + quoted(name), output);
    if (status == 0) {
        TLOG(LOG_INFO,
             QString("The SHA512 verification of version=[%1] has succeeded. Running verified Dramlo.").arg(version));
        return 0;
    }
    // A negative status means that the command could not be run, a positive one that the check ran
    // and failed; the two differ in the log, but both return 1.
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
