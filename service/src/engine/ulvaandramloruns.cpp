// The engine checks before a run, the runs and the mapping of their exit statuses.
#include "ulvaandramloadapter.h"

#include "dramlogranularupdate.h"
#include "engineconstants.h"
#include "global.h"
#include "globalconstants.h"
#include "jexadapter.h"
#include "jexinterface.h"
#include "logger.h"
#include "requestors.h"
#include "serviceconstants.h"
#include "streamtail.h"
#include "tamselmetadatainterface.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace {

const int kVersionTimeoutMs = 300000;
const int kPauseAfterRunMs = 30000;
const int kVerifyTimeoutMs = 3600000;
const int kOneHourDeployTimeoutMs = 3600000;
// 21600000 / 3600000 = 6, so a deployment may take six hours, and one hour when m_oneHourDeploy is
// set.
const int kDeployTimeoutMs = 21600000;
const int kMinimumMajor = 7;
// This minor version itself is still refused, as the comparison is strict: 7.3 fails, 7.4 passes.
// A higher major such as 8.0 passes whatever its minor.
const int kMinimumMinorOfMajor = 3;
const double kHighSecurityVersion = 8.1;
const QString kProductionState = QStringLiteral("Production");
const QString kCombinedReportWildcard = QStringLiteral("*Dramlo_Combined_Report*");
// What the log keeps of each of the engine's streams: its end.
const int kLoggedStreamChars = 64 * 1024;
// What is read of each stream: the logged characters at up to three bytes each, and room for a
// secret cut at the edge, so that masking sees it whole.
const int kKeptStreamBytes = 4 * kLoggedStreamChars;
const int kMsPerHour = 3600000;

// Returns a reference to the pointer so that setRunRecorder can assign through it. The recorder is
// not owned here: it has to outlive the runs that use it, or be replaced by nullptr first.
CUlvaanDramloAdapter::RunRecorder *&runRecorder()
{
    static CUlvaanDramloAdapter::RunRecorder *recorder = nullptr;
    return recorder;
}

// Text up to the first NUL byte.
QByteArray untilNul(const QByteArray &bytes)
{
    // "7.5\0xyz" gives "7.5"; bytes without a NUL come back whole.
    const int end = bytes.indexOf('\0');
    return end < 0 ? bytes : bytes.left(end);
}

} // namespace

void CUlvaanDramloAdapter::setRunRecorder(RunRecorder *recorder)
{
    runRecorder() = recorder;
}

// Integer division drops the rest: 21600000 gives 6, 5400000 gives 1, and a limit below one hour
// gives 0.
QString CUlvaanDramloAdapter::timeLimitText(int timeoutMs)
{
    return QString("the update engine did not finish within %1 hours").arg(timeoutMs / kMsPerHour);
}

// Reports the end only for a run whose start was recorded, so started() and ended() calls pair up
// on early returns as well.
CUlvaanDramloAdapter::RecordedRun::~RecordedRun()
{
    if (m_recorded && runRecorder())
        runRecorder()->ended();
}

// The returned function keeps a pointer to this object, so the RecordedRun has to live until the
// process runner is done with the function. The additional callback is copied into it.
std::function<bool(qint64)> CUlvaanDramloAdapter::RecordedRun::started(const std::function<void(qint64)> &also)
{
    return [this, also](qint64 pid) {
        // A recorder that refuses the start makes the function return false before m_recorded is
        // set and before the other callback is told of the process.
        RunRecorder *recorder = runRecorder();
        if (recorder && !recorder->started(pid, m_run))
            return false;
        m_recorded = recorder != nullptr;
        // Calling an empty std::function throws, and callers such as checkDramloVersion pass no
        // callback.
        if (also)
            also(pid);
        return true;
    };
}

// The result reads the other way round from what one might expect: true means that a required file
// is missing, false that the set is complete.
bool CUlvaanDramloAdapter::compareUlvaanDramloFiles()
{
    trace("compareUlvaanDramloFiles");
    const QString programDirectory = m_engineDirectory + '/' + ENGINE_PROGRAM_DIRECTORY;
    QStringList names;
    // The names from the three directories go into one list, so a required file may lie in
    // whichever of them and its place is not checked.
    for (const QString &directory : {m_engineDirectory, programDirectory, programDirectory + "/rest"})
        names << QDir(directory).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &required : m_requiredFiles) {
        TLOG(LOG_INFO, QString("Dramlo Files : %1\n").arg(required));
        if (!names.contains(required, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Prepares the run directory from the engine files. On true the copy is there and the caller must
// hold a RunDirectoryCleanup for it; refusal is written only on false. An empty m_copyFault tells
// failed verification from a failed copy.
bool CUlvaanDramloAdapter::mayStartEngine(DramloRunResult &refusal)
{
    if (prepareRunDirectory(m_engineDirectory, &m_copyFault))
        return true;
    // A copy that failed tells nothing of the files' signatures.
    refusal = m_copyFault.isEmpty() ? RunNotVerified : RunNotCopied;
    TLOG(LOG_ERROR, refusal == RunNotCopied ? copyFailureText() + "; Dramlo is not started"
                                            : QString("The Dramlo files in %1 are not the verified ones; Dramlo is "
                                                      "not started")
                                                  .arg(CGlobal::escapeForLog(m_engineDirectory)));
    return false;
}

// Starts the engine with its version option and returns 0 if it may be used, else a message code.
// It also stores major and minor in m_engineVersion, on which the input file, the bypass and the
// security check depend.
int CUlvaanDramloAdapter::checkDramloVersion()
{
    DramloRunResult refusal;
    if (!mayStartEngine(refusal))
        return refusal == RunNotCopied ? MessageCode::kFileCopyError : MessageCode::kDramloSecurityVerficationFailed;
    const RunDirectoryCleanup cleanup(true);
    QByteArray output;
    RecordedRun run(ENGINE_RUN_VERSION);
    if (!CGlobal::runProcessForOutput(engineWorkingDirectory(), engineProgram(), {OPT_VERSION}, output,
                                      kVersionTimeoutMs, run.started()))
        return m_newerBuild ? MessageCode::kDramloExecutionError : MessageCode::kUlvaanDramloExecutionError;
    const QString text = QString::fromLocal8Bit(untilNul(output)).trimmed();
    const int at = text.indexOf(ENGINE_NAME, 0, Qt::CaseInsensitive);
    // The version is what follows the engine's name in the output. If the name is not found, as
    // many characters as it has are skipped from the start instead.
    const QString version = text.mid(at < 0 ? ENGINE_NAME.size() : at + ENGINE_NAME.size()).trimmed();
    TLOG(LOG_INFO, QString("Dramlo version : %1").arg(CGlobal::escapeForLog(version)));
    // "7.5.1" splits into 7, 5 and 1, and m_engineVersion becomes "7.5". Text without a dot leaves
    // m_engineVersion as it was.
    const QStringList parts = version.split('.');
    const QString major = parts.first();
    const QString minor = parts.size() >= 2 ? parts.at(1) : QString();
    if (parts.size() >= 2)
        m_engineVersion = major + '.' + minor;
    // toInt() gives 0 for text that is no number, so unreadable output ends as a version mismatch.
    const int majorNumber = major.toInt();
    const bool usable = !major.isEmpty() && (majorNumber > kMinimumMajor ||
                                             (!minor.isEmpty() && majorNumber == kMinimumMajor &&
                                              minor.toInt() > kMinimumMinorOfMajor));
    if (!usable)
        return MessageCode::kUlvaanDramloVersionMismatch;
    // Checked after m_engineVersion was set above, because the security check reads it.
    if (CGlobal::g_controllerDetected && !isDramloAllowedInSecurityState())
        return MessageCode::kDramloVersionMismatchInHighSecurityMode;
    return 0;
}

// If the security state cannot be read the engine is allowed. In the Production state the version
// does not matter here; in another state 8.0 is refused and 8.1 is accepted.
bool CUlvaanDramloAdapter::isDramloAllowedInSecurityState()
{
    QString state;
    if (!m_metadataInterface || m_metadataInterface->getOstrelSecurityState(state) != 0)
        return true;
    return state.compare(kProductionState, Qt::CaseInsensitive) == 0 ||
           m_engineVersion.toDouble() >= kHighSecurityVersion;
}

// For runs that need no input file written in between. runOperation makes the same check itself
// and then calls runPrepared, since a second preparation would replace the directory together with
// its new input file.
CUlvaanDramloAdapter::DramloRunResult CUlvaanDramloAdapter::runUlvaanDramlo(const QStringList &arguments,
                                                                           int timeoutMs, const QString &input,
                                                                           const QString &engineRoot,
                                                                           const QString &inputFile,
                                                                           const QString &run)
{
    trace("runUlvaanDramlo");
    DramloRunResult refusal;
    if (!mayStartEngine(refusal))
        return refusal;
    const RunDirectoryCleanup cleanup(true);
    return runPrepared(arguments, timeoutMs, input, engineRoot, inputFile, run);
}

// Expects a prepared run directory and leaves its cleanup to the caller. Runs the engine with the
// session key on its standard input, removes the input file, maps the exit status, and logs both
// streams with the secrets masked.
CUlvaanDramloAdapter::DramloRunResult CUlvaanDramloAdapter::runPrepared(const QStringList &arguments, int timeoutMs,
                                                                       const QString &input,
                                                                       const QString &engineRoot,
                                                                       const QString &inputFile,
                                                                       const QString &run)
{
    const QString program = engineProgram();
    TLOG(LOG_INFO, QString("In runUlvaanDramlo(); programName=%1 argList=%2").arg(program, arguments.join(' ')));
    // Listed before the engine starts, so that the watcher can tell the details file of this run
    // from older ones.
    const QStringList preRunFiles =
        QDir(ENGINE_LOG_DIRECTORY).entryList({ENGINE_EXECUTION_DETAILS_PATTERN}, QDir::Files);
    CDramloGranularUpdate watcher(preRunFiles, m_metadataInterface, m_watcherPollMs);
    watcher.start();
    // 4 * 65536 = 262144 bytes are kept. 65536 characters at three bytes take 196608 of them,
    // which leaves 65536 bytes of room.
    CStreamTail output(kKeptStreamBytes);
    CStreamTail error(kKeptStreamBytes);
    int exitStatus = -1;
    RecordedRun recorded(run);
    QElapsedTimer clock;
    clock.start();
    const bool ended = CGlobal::runProcessWithInput(engineWorkingDirectory(), program, arguments, input.toLatin1(),
                                                    output, error, exitStatus, timeoutMs, engineRoot, m_newerBuild,
                                                    recorded.started(m_started));
    // The runner gives up on a run only at its start or at its limit.
    const bool timedOut = !ended && timeoutMs >= 0 && clock.elapsed() >= timeoutMs;
    if (timedOut)
        TLOG(LOG_ERROR, QString("Dramlo was ended: %1").arg(timeLimitText(timeoutMs)));
    // The input file and the key on the engine's standard input together give the credentials.
    if (!inputFile.isEmpty() && !CGlobal::removeFile(inputFile))
        TLOG(LOG_ERROR, QString("Failed to remove the Dramlo input file %1").arg(CGlobal::escapeForLog(inputFile)));
    // The exit status counts only if the process ended by itself. With a one-hour limit, a start
    // that fails after two seconds gives RunFailed, and a run stopped at the limit gives
    // RunTimedOut.
    const DramloRunResult result = ended ? validateCommandResponse(exitStatus) : timedOut ? RunTimedOut : RunFailed;
    // The order matters: the watcher is told to stop, the pause passes, and wait() then lets its
    // thread finish before the local object is destroyed. The pause is made after failed runs too.
    watcher.stopFileWatcher();
    m_sleep(kPauseAfterRunMs);
    watcher.wait();
    TLOG(LOG_INFO, QString("output = [%1] error = [%2]").arg(forLog(output, input), forLog(error, input)));
    return result;
}

// Gives the end of a stream as loggable text. Password, user name and session key are replaced by
// the mask, in upper or lower case; empty ones are skipped, because replacing an empty string
// would put the mask between the characters.
QString CUlvaanDramloAdapter::forLog(const CStreamTail &output, const QString &sessionKey) const
{
    QString text = QString::fromLocal8Bit(output.bytes());
    QString userName;
    QString password;
    if (m_metadataInterface && m_metadataInterface->jexInterface())
        m_metadataInterface->jexInterface()->adapter()->getPlainCredentials(userName, password);
    // The key is masked in hexadecimal form too: a key "ab" would also be found as "6162".
    const QString keyHex = QString::fromLatin1(sessionKey.toLatin1().toHex());
    // Masked before the cut to the logged end, so no secret is cut in two by it.
    for (const QString &secret : {password, userName, sessionKey, keyHex})
        if (!secret.isEmpty())
            text.replace(secret, CREDENTIAL_MASK, Qt::CaseInsensitive);
    password.fill(QChar(0));
    if (text.size() <= kLoggedStreamChars)
        return CGlobal::escapeForLog(text);
    // Of 100000 characters the last 65536 are logged. The byte count in the message is that of the
    // stream, not of the text shown.
    return QString("(last %1 characters of %2 bytes) %3")
        .arg(kLoggedStreamChars)
        .arg(output.size())
        .arg(CGlobal::escapeForLog(text.right(kLoggedStreamChars)));
}

// Negative codes are listed with their 8-bit forms, since an exit status is cut to one byte: -1
// arrives as 255, -3 as 253. Codes not listed, such as 2, count as RunFailed.
CUlvaanDramloAdapter::DramloRunResult CUlvaanDramloAdapter::validateCommandResponse(int exitStatus) const
{
    trace("validateCommandResponse");
    switch (exitStatus) {
    case 0:
        return RunSuccess;
    case 1:
        return RunRebootRequired;
    case 3:
        return RunUpToDate;
    case 255:
    case -1:
        return RunGeneralFailure;
    case 254:
    case -2:
        return RunBadParameter;
    case 253:
    case -3:
        return RunComponentFailed;
    default:
        return RunFailed;
    }
}

// Maps a node's return code to a status word, with the same pairs of negative and 8-bit values as
// validateCommandResponse. It also knows 252 and -4, and a code not listed becomes "Unknown".
QString CUlvaanDramloAdapter::convertToJexNodeStatus(int nodeReturnCode) const
{
    trace("convertToJexNodeStatus");
    switch (nodeReturnCode) {
    case 0:
        return RESULT_SUCCESS;
    case 1:
        return "SuccessRebootRequired";
    case 3:
        return "UptoDate";
    case 252:
    case -4:
        return "CommandFailed";
    case 253:
    case -3:
        return "FailedToRunComponent";
    case 254:
    case -2:
        return "BadParameter";
    case 255:
    case -1:
        return "GeneralFailure";
    default:
        return "Unknown";
    }
}

// The common path of stage, install and verify: prepare the run directory, write the encrypted
// input file into it, build the arguments and run. If the file cannot be written, the result is
// RunFailed and the engine is not started.
CUlvaanDramloAdapter::DramloRunResult CUlvaanDramloAdapter::runOperation(const QString &operation,
                                                                        const QString &inputFileName,
                                                                        bool tpmBypass, int timeoutMs,
                                                                        const QString &engineRoot)
{
    // The engine reads its input file beside its program folder: in the run directory, written
    // after the check, since the copy replaces the whole directory.
    DramloRunResult refusal;
    if (!mayStartEngine(refusal))
        return refusal;
    const RunDirectoryCleanup cleanup(true);
    QStringList arguments;
    QString text;
    if (tpmBypass)
        addTpmBypass(arguments, text);
    // Appended, not assigned, because addTpmBypass may already have put its line into the text.
    text += prepareInputFileContents(operation);
    const QString inputFile = runDirectory() + '/' + inputFileName;
    QString key;
    // Without its input file and key the engine would run on a stale file or none.
    const int written = encryptInputFile(text, inputFile, key);
    // The plain text can hold the controller password, so it is overwritten before the result is
    // looked at, on failure as well as success.
    text.fill(QChar(0));
    if (written != 0)
        return RunFailed;
    buildArguments(arguments, inputFile, operation);
    // The key travels as standard input, apart from the file it opens; runPrepared deletes that
    // file after the run.
    const DramloRunResult result = runPrepared(arguments, timeoutMs, key, engineRoot, inputFile, operation);
    key.fill(QChar(0));
    return result;
}

// The report is read for the three results that mean a completed run. With other results the
// output parameters keep the caller's values and the engine's result is passed on.
CUlvaanDramloAdapter::DramloRunResult CUlvaanDramloAdapter::stage(HIntentList &needsInstall,
                                                                 bool &ownComponentFound,
                                                                 QString &ownComponentFileName, int timeoutMs)
{
    trace("stage");
    DramloRunResult result = runOperation(ENGINE_OPERATION_STAGE, STAGE_INPUT_FILE, true, timeoutMs, m_sourcePath);
    if (result == RunSuccess || result == RunRebootRequired || result == RunUpToDate) {
        bool needsInstallEmpty = false;
        // A run that succeeded but left no readable report is turned into a general failure, as
        // its component list is unknown.
        if (readCombinedReport(needsInstall, ownComponentFound, ownComponentFileName, needsInstallEmpty, false) == 1)
            result = RunGeneralFailure;
    }
    TLOG_AUDIT(LOG_INFO, QString("Dramlo return code while stage is : %1").arg(result), kAuditServiceLog);
    return result;
}

// Used for deployments; stage and verify ask for the bypass in their runs without this test.
bool CUlvaanDramloAdapter::isTpmBypassRequested()
{
    return m_metadataInterface &&
           (m_metadataInterface->getBool(NS_SETTINGS, "TpmByPassFlag") ||
            m_metadataInterface->getString(NS_TAMSEL, "OperationRequestor")
                    .compare(REQUESTOR_PELORN, Qt::CaseInsensitive) == 0);
}

int CUlvaanDramloAdapter::deployTimeoutMs() const
{
    return m_oneHourDeploy ? kOneHourDeployTimeoutMs : kDeployTimeoutMs;
}

CUlvaanDramloAdapter::DramloRunResult CUlvaanDramloAdapter::install()
{
    trace("install");
    // Removes a file of this name from the engine directory; the new one is written by
    // runOperation into the run directory.
    CGlobal::removeFile(m_engineDirectory + '/' + DEPLOY_INPUT_FILE);
    const DramloRunResult result =
        runOperation(ENGINE_OPERATION_DEPLOY, DEPLOY_INPUT_FILE, isTpmBypassRequested(),
                     deployTimeoutMs(), QString());
    TLOG_AUDIT(LOG_INFO, QString("Dramlo completed return code : %1").arg(result), kAuditServiceLog);
    return result;
}

// Clears the engine directory for verify, so that readCombinedReport finds the new report alone
// and does not fail on several.
void CUlvaanDramloAdapter::removeOldCombinedReports()
{
    const QDir directory(m_engineDirectory);
    // The System filter makes the listing include links whose target is gone, so these are removed
    // too.
    for (const QString &name : directory.entryList({kCombinedReportWildcard}, QDir::AllEntries | QDir::System)) {
        TLOG(LOG_INFO, QString(" combined report files : %1 ").arg(CGlobal::escapeForLog(name)));
        const QString path = directory.absoluteFilePath(name);
        // The choice between file and folder goes by name: an entry with "xml" or "csv" in it is
        // removed as a file, others as a directory unless they are links.
        const QFileInfo info(path);
        // A link is removed itself, never followed.
        if (name.contains("xml", Qt::CaseInsensitive) || name.contains("csv", Qt::CaseInsensitive) ||
            info.isSymLink()) {
            TLOG(LOG_INFO, CGlobal::removeFile(path) ? "combinedreport file is removed"
                                                        : " not able to remove combinedreport");
        } else {
            TLOG(LOG_INFO, CGlobal::removeDirectory(path) ? "combinedreport folder is removed"
                                                          : " not able to remove combinedreport folder");
        }
    }
}

// The int mixes two kinds of value: a run result when the run failed or its report could not be
// read, else 0 if nothing is left to install and kActivationFailed if something is.
int CUlvaanDramloAdapter::verify(HIntentList &needsInstall)
{
    trace("verify");
    if (!CGlobal::removeFile(m_engineDirectory + '/' + VERIFY_INPUT_FILE))
        TLOG(LOG_INFO, " Unable to remove inputfile ");
    removeOldCombinedReports();
    HIntentList found;
    int result = runOperation(ENGINE_OPERATION_VERIFY, VERIFY_INPUT_FILE, true, kVerifyTimeoutMs, QString());
    if (result == RunSuccess || result == RunRebootRequired || result == RunUpToDate) {
        bool ownFound = false;
        QString ownName;
        bool needsInstallEmpty = false;
        if (readCombinedReport(found, ownFound, ownName, needsInstallEmpty, true) == 1)
            result = RunGeneralFailure;
        else
            result = needsInstallEmpty ? 0 : MessageCode::kActivationFailed;
    }
    TLOG_AUDIT(LOG_INFO, QString("Dramlo return code while verify is : %1").arg(result), kAuditServiceLog);
    // Assigned on failure too, so the caller's earlier list is replaced by an empty one if no
    // report was read.
    needsInstall = found;
    return result;
}
