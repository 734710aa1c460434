// CONFIGURE's actuators: fetched in chunks from the BLOB store, joined, checked against the
// built-in store's keys in a keyring of their own, and run with python.
#include "configurecommandexecutor.h"

#include "global.h"
#include "globalconstants.h"
#include "jexadapter.h"
#include "knownsigningkeys.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "recordtext.h"
#include "restoperations.h"
#include "securityutilitysupport.h"
#include "serviceconstants.h"
#include "streamtail.h"
#include "wordcompare.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {
const QString kReadNamespace = QStringLiteral("tmp");
const QString kSignatureDirectory = INSTALL_ROOT + "signature_files/";
const QString kSignatureSuffix = QStringLiteral(".sig");
const QString kKeyFileSuffix = QStringLiteral(".pub");
const QString kGpg = QStringLiteral("gpg");
const QString kPython = QStringLiteral("python");
const QString kCat = QStringLiteral("cat");
const int kGpgWaitMs = 300000;
const int kExitStorageSuccess = 16;
const int kScriptOutputBytes = 4096;

const QString kInvalidScript = QStringLiteral("InvalidConfigureScript");
const QString kReadFailed = QStringLiteral("ScriptReadFromBlobFailed");
const QString kSignatureFailed = QStringLiteral("SignatureValidationFailed");
const QString kRunFailed = QStringLiteral("UnableToRunScript");
const QString kIncorrectExitCode = QStringLiteral("IncorrectExitCodeForConfigure");

// The namespace to list goes into the BLOB command text, which is split at blanks.
const QRegularExpression kNamespaceName(QStringLiteral("^[A-Za-z0-9_-]+$"));

const QHash<int, QString> kBiosExitCodes{
    {1, "BiosSettingFailLoadSettingsBlob"},   {2, "BiosSettingFailLoadCurrentSettings"},
    {3, "BiosSettingFailApplySettings"},      {4, "BiosSettingFailValidateSettings"},
    {101, "BiosSettingInternalError"},        {201, "BiosWriteResultToBlobFailed"},
};
const QHash<int, QString> kStorageExitCodes{
    {1, "LssStorageSettingFailLoadSettingsBlob"},
    {2, "LssFailEstablishInitialState"},
    {3, "LssFailEstablishReadControllerNode"},
    {4, "LssMismatchConfigurationsNotSupportedEncryption"},
    {5, "LssReinitializeControllerFailed"},
    {6, "LssInternalError"},
    {7, "LssMultipleLogicalDrives"},
    {8, "LssMismatchGuid"},
    {9, "LssMismatchConfigurationsNotSupported"},
    {10, "LssLogicalDriveAddFailed"},
    {11, "LssSetPriorityNoneFailed"},
    {13, "LssInternalErrorDuringExecution"},
    {14, "LssWriteResultToBlobFailed"},
    {15, "LssMismatchConfigurationsNotSupportedPlenkDrivetype"},
    {111, "LssSetPriorityPrimaryFailed"},
    {170, "LssNoLogicalDriveResent"},
    {171, "LssK355QMismatchGuid"},
    {173, "LssUnableDeleteLogicalDrive"},
};

// The trailing slash matters: the methods below append file names to this path by plain
// concatenation.
QString workDirectory()
{
    return CGlobal::g_tempDir.filePath(STAGING_DIRECTORY_NAME) + "/configure/";
}

// gpg with a home of its own and nothing asked of a terminal or an agent.
QStringList gpgArguments(const QString &home, const QStringList &arguments)
{
    return QStringList{"--homedir", home, "--batch", "--no-tty", "--no-autostart"} + arguments;
}

// True only when gpg ran and exited with 0. Its standard output goes to the caller for parsing,
// while its error output is used just for the log line on failure, where an exit code of -1 stands
// for a run that failed.
bool runGpg(const QString &home, const QStringList &arguments, QByteArray &output)
{
    QByteArray errorOutput;
    int exitCode = -1;
    const bool ran = CGlobal::runProcess(home, kGpg, gpgArguments(home, arguments), output, errorOutput, exitCode,
                                         kGpgWaitMs);
    if (!ran || exitCode != 0)
        TLOG(LOG_ERROR, QString("gpg %1 failed (%2): %3")
                            .arg(arguments.first())
                            .arg(ran ? exitCode : -1)
                            .arg(CGlobal::escapeForLog(QString::fromUtf8(errorOutput))));
    return ran && exitCode == 0;
}
} // namespace

// Reads the listing up to its first NUL and returns what group 1 of the pattern captured, so a
// pattern passed here needs that group. The patterns are not anchored: names are found wherever
// they stand in the text, and they come back in listing order with repeats kept.
QStringList CConfigureCommandExecutor::matchChunkNames(const QByteArray &listing, const QString &pattern)
{
    const int end = listing.indexOf('\0');
    const QString text = QString::fromUtf8(end < 0 ? listing : listing.left(end));
    QStringList names;
    QRegularExpressionMatchIterator matches = QRegularExpression(pattern).globalMatch(text);
    while (matches.hasNext())
        names << matches.next().captured(1);
    return names;
}

// Returns the last field, the primary key's fingerprint, and not the first, which differs when a
// subkey made the signature. importTrustedKeys collects primary fingerprints too, so the two can
// be compared directly. The result is empty when no line has this exact form.
QString CConfigureCommandExecutor::validSignatureFingerprint(const QByteArray &statusOutput)
{
    // "[GNUPG:] VALIDSIG <fpr> <date> <stamp> <expiry> <version> <reserved> <pk algo> <hash algo>
    // <class> <primary-key fpr>"
    static const QRegularExpression validSignature(QStringLiteral(
        "^\\[GNUPG:\\] VALIDSIG [0-9A-F]{40}(?: [^ \\n]+){8} ([0-9A-F]{40})$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = validSignature.match(QString::fromUtf8(statusOutput));
    return match.hasMatch() ? match.captured(1) : QString();
}

QString CConfigureCommandExecutor::getExitCodeMessageId(int exitCode, const QString &type)
{
    // A type other than BIOS uses the storage table, and a code absent from the chosen table gives
    // the general message. BIOS code 3 gives BiosSettingFailApplySettings, while BIOS code 5 gives
    // IncorrectExitCodeForConfigure although the storage table has a 5.
    const QHash<int, QString> &codes = equalsIgnoringCase(type, kTypeBios) ? kBiosExitCodes : kStorageExitCodes;
    return codes.value(exitCode, kIncorrectExitCode);
}

// Takes one actuator from its settings to a task result: list the namespace, fetch the matching
// chunks, join them, verify the signature, run the archive and translate its exit code. Each step
// relies on the one before it, and a failure ends the run through failTask. Failures up to the
// signature check pass true as its last argument; those from the run onwards pass false.
int CConfigureCommandExecutor::runConfigureScript(const HSharedPtr &properties, int index)
{
    // Properties without this child return 1 before failTask or updateTaskResult is reached, so no
    // result is recorded here.
    const HSharedPtr settings = childOf(properties, "BaselineSettings");
    if (!settings)
        return 1;
    const QString programName = textOf(settings, "ProgramName");
    if (!programName.contains('/'))
        return failTask(index, kInvalidScript, true);
    const QStringList components = programName.split('/');
    const QString type = textOf(settings, KEY_TYPE);
    const QString directory = workDirectory();
    if (!QDir().mkpath(directory)) {
        TLOG(LOG_ERROR, QString("Unable to create %1").arg(directory));
        return failTask(index, kReadFailed, true);
    }

    QByteArray listing;
    // The last component is the archive and the one before it the namespace: "a/b/biosActuatorZIP"
    // lists namespace "b". With just "b/biosActuatorZIP" there are two components, nothing is
    // listed, and the empty file list makes aggregateChunks fail the task below.
    if (components.size() >= 3) {
        const QString nameSpace = components[components.size() - 2];
        if (!kNamespaceName.match(nameSpace).hasMatch()) {
            TLOG(LOG_ERROR, QString("The BLOB namespace [%1] of the configure script is not a plain name")
                                .arg(CGlobal::escapeForLog(nameSpace)));
            return failTask(index, kInvalidScript, true);
        }
        QString etag;
        m_jexAdapter->performOperation(OP_BLOB, "--list --namespace " + nameSpace, listing, etag, CHIntent());
    }

    // These three choices share one test and have to agree: a type that is not BIOS, even an
    // unknown or empty one, is handled as storage throughout.
    const QString kind = equalsIgnoringCase(type, kTypeBios) ? kTypeBios : kTypeStorage;
    const QString archive = equalsIgnoringCase(type, kTypeBios) ? BIOS_ACTUATOR : STORAGE_ACTUATOR;
    const QString pattern = equalsIgnoringCase(type, kTypeBios) ? BIOS_ACTUATOR_PATTERN : STORAGE_ACTUATOR_PATTERN;
    QStringList files;
    for (const QString &name : matchChunkNames(listing, pattern)) {
        const QString copy = copyFileFromBlob(name, directory);
        // A chunk that could not be read must not be replaced by an earlier run's copy.
        if (copy.isEmpty())
            return failTask(index, kReadFailed, true);
        files << copy;
    }
    // True means failure here.
    if (aggregateChunks(kind, directory, files))
        return failTask(index, kReadFailed, true);

    // Only the archive this run put in place is checked and run, never an earlier run's file.
    const QString name = components.last();
    // One chunk stays under its own name, while several are joined under the plain archive name.
    // If biosActuatorZIP1 alone was fetched, the program name must end in biosActuatorZIP1; after
    // fetching biosActuatorZIP1 and biosActuatorZIP2 it must end in biosActuatorZIP. The
    // comparison also ties the name to the fetched file before it becomes part of the signature
    // and script paths.
    const QString fetched = files.size() == 1 ? QFileInfo(files.first()).fileName() : archive;
    if (name != fetched) {
        TLOG(LOG_ERROR, QString("The configure script [%1] is not the archive fetched, %2")
                            .arg(CGlobal::escapeForLog(name), fetched));
        return failTask(index, kSignatureFailed, true);
    }
    // The check must stay ahead of the run, and both build the path from the same directory and
    // name, so the file verified is the file handed to python.
    if (verifySignature(directory, name) != 0)
        return failTask(index, kSignatureFailed, true);

    const QStringList arguments{directory + name};
    TLOG(LOG_INFO, QString("Running command %1 %2").arg(kPython, arguments.join(' ')));
    // Only the exit status tells the outcome; the output is read as it comes and only its end held.
    CStreamTail output(kScriptOutputBytes);
    CStreamTail errorOutput(kScriptOutputBytes);
    CGlobal::OutputStreams streams(output, &errorOutput);
    int exitCode = -1;
    if (!CGlobal::runProcessStreamed(directory, kPython, arguments, streams, exitCode, m_scriptTimeoutMs)) {
        TLOG(LOG_INFO, "Unable to run configure script");
        return failTask(index, kRunFailed, false);
    }
    TLOG(LOG_INFO, QString("The exitCode for the configure process is %1").arg(exitCode));
    // Exit code 16 counts as success for storage alone. From a BIOS script it falls through to
    // getExitCodeMessageId, finds no entry in the BIOS table and is reported as
    // IncorrectExitCodeForConfigure.
    if (exitCode == 0 || (exitCode == kExitStorageSuccess && equalsIgnoringCase(type, kTypeStorage))) {
        updateTaskResult(index, RESULT_SUCCESS, kStateActivated);
        return 0;
    }
    return failTask(index, getExitCodeMessageId(exitCode, type), false);
}

// Returns the local path of the fetched file, or an empty string on failure. The content arrives
// through the file named after -f; answer is not used.
QString CConfigureCommandExecutor::copyFileFromBlob(const QString &name, const QString &directory)
{
    const QString path = directory + name;
    const QString command = "--read --key " + name + " --namespace " + kReadNamespace + " -f " + path;
    QByteArray answer;
    QString etag;
    // The copy of an earlier run goes first, so a failed read never leaves it in place.
    if (name.isEmpty() || !CGlobal::removeFile(path) ||
        m_jexAdapter->performOperation(OP_BLOB, command, answer, etag, CHIntent()) != 0) {
        TLOG(LOG_ERROR, QString("Copying of file %1 from Blob failed").arg(name));
        return QString();
    }
    return path;
}

// Returns true on failure and false on success, the reverse of importTrustedKeys. An empty list is
// a failure, and a single file is left untouched under its own name, which is why the caller works
// out the expected name from the number of files.
bool CConfigureCommandExecutor::aggregateChunks(const QString &kind, const QString &directory,
                                                const QStringList &files)
{
    const QString target = equalsIgnoringCase(kind, kTypeBios) ? BIOS_ACTUATOR : STORAGE_ACTUATOR;
    if (files.isEmpty()) {
        TLOG(LOG_ERROR, "Copy from Blob failed. No matching file found in staging path");
        return true;
    }
    if (files.size() == 1) {
        TLOG(LOG_INFO, "Aggregation of files not needed. Only a single file present");
        return false;
    }
    QStringList sorted = files;
    sorted.sort(Qt::CaseSensitive);
    const QString path = directory + target;
    int exitCode = -1;
    if (!CGlobal::runProcessToFile(directory, kCat, sorted, path, exitCode, -1) || exitCode != 0) {
        TLOG(LOG_ERROR,
             QString("Aggregation of chunks failed for %1. Command used is %2. Configure operation will fail")
                 .arg(target, kCat + ' ' + sorted.join(' ') + " > " + path));
        // A failed cat may already have written part of the target, so the file is removed instead
        // of being left as an incomplete archive.
        CGlobal::removeFile(path);
        return true;
    }
    TLOG(LOG_INFO, "Aggregation of files done. File created in staging directory");
    return false;
}

// Fills the keyring in home with the built-in store's keys and returns their primary fingerprints.
// Key files are copied into home first, so they go away together with it. One key that cannot be
// copied stops the whole import.
bool CConfigureCommandExecutor::importTrustedKeys(const QString &home, QStringList &fingerprints)
{
    QStringList keyFiles;
    QStringList identifiers;
    for (const KnownSigningKey &key : KNOWN_SIGNING_KEYS) {
        const QString name = key.identifier + kKeyFileSuffix;
        if (!securityutility::copyFromStore(name, home + '/' + name, true))
            return false;
        keyFiles << home + '/' + name;
        identifiers << key.identifier;
    }
    QByteArray output;
    if (!runGpg(home, QStringList("--import") + keyFiles, output) ||
        !runGpg(home, {"--with-colons", "--fingerprint", "--list-keys"}, output))
        return false;
    // A primary key's "pub" record is followed by its "fpr" record.
    bool primary = false;
    // The flag is updated after the test, so it tells whether the previous line was a "pub"
    // record. A subkey's "fpr" follows a "sub" record and is passed over. The fingerprint is the
    // tenth field, index 9, and its last eight digits must equal one of the key identifiers.
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.first() == "fpr" && primary && fields.size() > 9 &&
            identifiers.contains(QString::fromLatin1(fields[9].right(8))))
            fingerprints << QString::fromLatin1(fields[9]);
        primary = fields.first() == "pub";
    }
    // The counts must match, so a key that was not imported or not recognised fails the call
    // instead of leaving a smaller set of accepted signers.
    return fingerprints.size() == identifiers.size();
}

// Returns 0 when the archive's detached signature, found in the signature directory as the archive
// name plus ".sig", was made with one of the built-in keys, and 1 otherwise.
int CConfigureCommandExecutor::verifySignature(const QString &directory, const QString &name)
{
    const QString archive = directory + name;
    if (!QFileInfo(archive).isFile()) {
        TLOG(LOG_ERROR, "The location does not have any public key files or unable to read the location");
        return 1;
    }
    // Only the built-in store's keys count: never the host's keyring, never keys that came
    // with the signatures.
    QTemporaryDir home(CGlobal::g_tempDir.filePath("gnupg-XXXXXX"));
    QStringList fingerprints;
    if (!home.isValid() || !importTrustedKeys(home.path(), fingerprints)) {
        TLOG(LOG_ERROR, "Unable to import any public key files or unable to read the location");
        return 1;
    }
    // "--status-fd 1" sends gpg's status lines to standard output, which runGpg collects here for
    // the fingerprint search.
    QByteArray status;
    const QString signer =
        runGpg(home.path(),
               {"--status-fd", "1", "--verify", "--ignore-time-conflict", kSignatureDirectory + name + kSignatureSuffix,
                archive},
               status)
            ? validSignatureFingerprint(status)
            : QString();
    // gpg's exit code alone does not decide: the signer must also be among the fingerprints just
    // collected. A failed gpg run and a missing VALIDSIG line both leave signer empty and end
    // here.
    if (signer.isEmpty() || !fingerprints.contains(signer)) {
        TLOG(LOG_ERROR, QString("The GPG verification of the file %1 failed").arg(name));
        return 1;
    }
    TLOG(LOG_INFO,
         QString("Verification of the file %1 completed successfully. Proceeding to configure the device.").arg(name));
    return 0;
}
