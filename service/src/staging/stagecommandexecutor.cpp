/*
 * Decides whether a stage may run, clears what earlier runs left, publishes "Staging", mounts the
 * baseline ISO and hands the bundle found on it to runEnginePhase(). execute() drives these steps
 * in order, and a nonzero result skips the ones that follow. Failures of the stage mostly pass
 * through fail() and setStageState(), which publish the state and its message codes before showing
 * the text. The recovery file brackets the run: it is written before prepare() clears anything,
 * updated once "Staging" is published and removed when the request no longer reads "Staging".
 * BundleContext carries the folders and the engine choice from the mount into the engine phase.
 */
#include "stagecommandexecutor.h"

#include "engineconstants.h"
#include "global.h"
#include "isomounter.h"
#include "jexinterface.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "recoverymarker.h"
#include "requestors.h"
#include "requeststates.h"
#include "restresults.h"
#include "securityutility.h"
#include "tamselmetadatainterface.h"
#include "ulvaandramloadapter.h"
#include "wordcompare.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {
// mountIso: the controller's virtual media is in use.
const char kStageFailed[] = "StageFailed";
const char kMountFailedText[] = "ISO Mounting failed; Staging Failed";
} // namespace

// The adapter is held as a plain pointer, so it has to outlive the executor, while clearStaging
// and security are shared. The timer and the sleep start out as the CGlobal functions and stay so
// unless a setter replaces them.
CStageCommandExecutor::CStageCommandExecutor(bool autoMode, bool silent, CJexAdapter *jexAdapter,
                                             CTamselMetadataInterface *metadata,
                                             QSharedPointer<CCommandExecutor> clearStaging,
                                             QSharedPointer<CSecurityUtility> security, bool offlineEnvironment,
                                             bool queuedMode)
    : CCommandExecutor(autoMode, silent, metadata), m_jexAdapter(jexAdapter),
      m_offlineEnvironment(offlineEnvironment), m_queuedMode(queuedMode), m_clearStaging(std::move(clearStaging)),
      m_security(std::move(security)), m_elapsedMs(&CGlobal::operationElapsedMs),
      m_sleep(&CGlobal::sleepMilliseconds)
{
}

void CStageCommandExecutor::show(const QString &text, int type)
{
    displayMessage(text, true, true, type, 0);
}

// The state goes in as a local because setStageState() may rewrite it to "Scheduled". The return
// value is code when the publication succeeded and the publication's own result otherwise, so a
// caller can't count on getting its code back.
int CStageCommandExecutor::fail(int code, const QString &text, int additionalCode, const QStringList &arguments,
                                const QString &engineMessageId)
{
    QString state = kStageFailed;
    return setStageState(state, text, code, false, additionalCode, arguments, engineMessageId);
}

// Case is ignored, so an ending of ".ISO" passes, but a URI with a query after ".iso" does not,
// because only the very end is compared. An empty URI is refused as well.
bool CStageCommandExecutor::isBaselineUriAccepted(const QString &uri)
{
    return (uri.startsWith("http://", Qt::CaseInsensitive) || uri.startsWith("https://", Qt::CaseInsensitive)) &&
           uri.endsWith(".iso", Qt::CaseInsensitive);
}

// At exactly 7200000 ms the failure still counts as a copy error; from 7200001 ms on it is a
// timeout.
int CStageCommandExecutor::copyFailureCode(int elapsedMs)
{
    return elapsedMs > kStageBudgetMs ? MessageCode::kStagingTimeOutOccurred : MessageCode::kFileCopyError;
}

// With 6000000 ms elapsed, 1200000 remain and are returned. With 6900000 elapsed exactly 300000
// remain, which is not above the minimum, so the result is 0; past the budget remaining turns
// negative and gives 0 too.
int CStageCommandExecutor::engineRunTime(int elapsedMs)
{
    const int remaining = kStageBudgetMs - elapsedMs;
    return remaining > kMinimumEngineTimeMs ? remaining : 0;
}

bool CStageCommandExecutor::isInventoryComplete(int stageResult)
{
    return stageResult == CUlvaanDramloAdapter::RunSuccess || stageResult == CUlvaanDramloAdapter::RunRebootRequired ||
           stageResult == CUlvaanDramloAdapter::RunUpToDate;
}

int CStageCommandExecutor::inventoryFailureCode(bool newerEngine)
{
    return newerEngine ? MessageCode::kDramloInventoryFailed : MessageCode::kUlvaanDramloInventoryFailed;
}

// Mount paths are tried in order, so "ulvaan/swpackages" on an earlier path wins over "packages"
// on a later one. An empty result means that no path had a usable folder; execute() passes it on
// unchecked and runBundlePhase() has to cope with it.
QString CStageCommandExecutor::findBundleFolder(const QStringList &mountPaths)
{
    for (const QString &mountPath : mountPaths) {
        // The folders on the medium are taken as they are, never through a link.
        const QString packages = mountPath + "/packages";
        // isDir() follows links and is true for a link to a folder, hence the separate link test.
        if (QFileInfo(packages).isDir() && !isMediumLink(packages))
            return packages;
        const QString swpackages = mountPath + "/ulvaan/swpackages";
        // isMediumLink() looks at the last element of a path only, so a linked "ulvaan" would go
        // unnoticed if just the full path were tested.
        if (QFileInfo(swpackages).isDir() && !isMediumLink(mountPath + "/ulvaan") && !isMediumLink(swpackages))
            return swpackages;
    }
    return QString();
}

int CStageCommandExecutor::execute()
{
    // Queued mode ends here with 1 whether or not the clearing worked. No recovery file is written
    // and endRun() is not called.
    if (m_queuedMode) {
        if (m_clearStaging->execute() != 0)
            show("Failed to clear staging directory");
        show("Ostrel queued updates mode is enabled, staging operation is not required");
        return kQueuedModeOrRefusedWrite;
    }
    if (!isCommandAllowed())
        return refusal();

    // The recovery file first: a stage refused beside another run clears nothing of that run's.
    if (!writeMarker())
        return kQueuedModeOrRefusedWrite;
    bool engineReady = false;
    bool newerEngine = false;
    // From here on result is the gate: each later step runs only while it is 0, but endRun() and
    // the recovery file's settlement below run in either case.
    int result = prepare();
    if (result == 0)
        result = startStage();
    // Only after startStage() succeeded, since the recovery file must not say that "Staging" is
    // published before it is.
    if (result == 0)
        recordStagingPublished();
    if (result == 0) {
        // Two copies are kept: uri goes to the mount call unchanged, while maskedUri, without
        // readable credentials, goes into messages, logs and published arguments.
        QString uri = m_metadata->getString(NS_SETTINGS, "UriBaseline");
        QString maskedUri = uri;
        CGlobal::maskUriCredentials(maskedUri);
        if (!isBaselineUriAccepted(uri)) {
            result = fail(MessageCode::kInvalidBaselineUri, "Invalid baselineuri provided. Staging failed",
                          MessageCode::kInvalidBaselineUriDetail, {maskedUri});
        } else {
            CIsoMounter mounter(m_jexAdapter);
            mounter.setSleepFunction(m_sleep);
            QStringList mountPaths;
            result = mountBundle(mounter, uri, maskedUri, mountPaths);
            if (result == 0) {
                BundleContext context;
                context.bundleFolder = findBundleFolder(mountPaths);
                result = runBundlePhase(context, maskedUri, engineReady);
                // Copied out because context ends with this block, while endRun() needs the engine
                // variant for gathering the logs.
                newerEngine = context.newerEngine;
                // Offline, mountBundle() mounted nothing, so nothing is dismounted. Otherwise the
                // ISO is released after a failed bundle phase too, and a failed dismount is logged
                // without changing result.
                if (!m_offlineEnvironment) {
                    TLOG(LOG_INFO, "Dismounting ISO\n");
                    if (mounter.dismountIso(kMediaKind) != 0)
                        TLOG(LOG_INFO, "Dismounting ISO failed\n");
                }
            }
        }
    }
    // Both flags are still false when the run stopped before the bundle phase.
    endRun(engineReady, newerEngine);
    // Kept while the request still reads "Staging": the next start settles it.
    if (!equalsIgnoringCase(m_metadata->getString(NS_SETTINGS, "RequestStatus"), "Staging"))
        CRecoveryMarker::remove();
    return result;
}

// isCommandAllowed() returns only a bool, so the reason is looked up again here. A running Dramlo
// gives its own code, or 1 when the additional message could not be set; the other refusals give
// kRefused.
int CStageCommandExecutor::refusal()
{
    if (!CGlobal::isDramloServiceRunning())
        return kRefused;
    return setAdditionalMessages({MessageCode::kDramloRunningInstanceFound}) == 0
               ? MessageCode::kDramloRunningInstanceFound
               : kQueuedModeOrRefusedWrite;
}

// Returns 0 or the result of a published failure. Only the Pelorn validation and the clearing of
// the staging directory can fail the stage; the other steps at most write to the log.
int CStageCommandExecutor::prepare()
{
    if (!m_autoMode && m_metadata->isScheduleDeployPending())
        show("There is a schedule deploy pending. Schedule deploy will be ignored and OnDemand stage will start");
    TLOG(LOG_INFO, "Clearing existing system inventory and deploy results in Tamsel namespace\n");
    m_metadata->clearSystemInventory();
    TLOG(LOG_INFO, "Clearing previous Additional Message ID's from Tamsel Settings \n");
    m_metadata->jexInterface()->clearAdditionalMessageIds(false);
    m_metadata->setString(NS_TAMSEL, "LastBootUptime", "None");

    const HSharedPtr options = m_metadata->getHIntent(NS_SETTINGS, "RebootOptions");
    bool ok = false;
    const QString action = options ? options->getString("Action", ok) : QString();
    // Just these two spellings, case included, are left alone. A missing option set, a missing
    // action or another value is replaced by "IfNeeded" with a delay of 60 seconds.
    if (action != "IfNeeded" && action != "No") {
        // The change is made on a clone, not on the object the metadata handed out, and then
        // stored as a whole. Without options a new CHIntent takes its place, owned by the shared
        // pointer.
        HSharedPtr replaced(options ? options->clone() : new CHIntent());
        replaced->setString("Action", "IfNeeded");
        replaced->setInt("DelaySeconds", 60);
        replaced->setString("RebootMessage", "Rebooting this server");
        m_metadata->setHIntent(NS_SETTINGS, "RebootOptions", replaced);
    }

    if (equalsIgnoringCase(m_metadata->getString(NS_TAMSEL, "OperationRequestor"), REQUESTOR_PELORN) &&
        m_metadata->validatePelornNamespace() != 0)
        return fail(MessageCode::kUnknownDataInUlvaanServerSettings,
                    "Tamsel could not understand request received from Norvale Pelorn. Staging failed");
    // Leftovers in the staging directory would mix with the new bundle's files, so a failure here
    // ends the stage, unlike the log and temporary folders below.
    if (m_clearStaging->execute() != 0)
        return fail(MessageCode::kClearStagingFailed, "Could not clear the staging directory. Staging failed");

    // canonicalPath() is empty for a folder that does not exist. Falling back to the absolute path
    // keeps debugLogDir from becoming "/dramlo" at the root, which would then be removed below.
    const QString canonicalTemp = CGlobal::g_tempDir.canonicalPath();
    const QString debugLogDir = (canonicalTemp.isEmpty() ? CGlobal::g_tempDir.absolutePath() : canonicalTemp) +
                                "/dramlo";
    TLOG_AUDIT(LOG_INFO, QString("Dramlo debugLogDir is %1").arg(debugLogDir), kAuditServiceLog);
    if (QFileInfo::exists(debugLogDir)) {
        TLOG(LOG_INFO, "Removing Dramlo debugLogDir before the update");
        if (CGlobal::removeDirectory(debugLogDir))
            TLOG(LOG_INFO, "Successfully removed Dramlo debug log dir folder");
        else
            TLOG(LOG_WARN, "Failed to remove Dramlo debug log dir folder");
    }
    if (!CGlobal::removeDramloTempDirectories(m_autoMode))
        TLOG(LOG_INFO, "Failed to remove UlvaanDramlo directory.");
    return 0;
}

// False stops execute() before prepare(), so no inventory or staged file has been cleared by a run
// that could not leave its recovery file.
bool CStageCommandExecutor::writeMarker()
{
    CRecoveryMarker marker;
    marker.operation = CRecoveryMarker::OperationStage;
    marker.stagingDirectory = m_metadata->getString(NS_TAMSEL, "StagingDirectory");
    // The preparation clears the inventory and the staging directory before "Staging" is published.
    marker.clearingBeforeStaging = true;
    if (marker.write())
        return true;
    show("Could not write the recovery file. Staging failed", 1);
    return false;
}

void CStageCommandExecutor::recordStagingPublished()
{
    // From here the request reads "Staging" wherever the next start looks; a marker left as it
    // was settles the request as failed, which only costs a stage that then completed its outcome.
    CRecoveryMarker marker;
    // The file is read back instead of building a fresh marker, so that the operation and staging
    // directory set by writeMarker() are carried over.
    if (!CRecoveryMarker::read(marker))
        return;
    marker.clearingBeforeStaging = false;
    if (!marker.write())
        TLOG(LOG_WARN, "The recovery file could not record that Staging was published");
}

// Neither failure goes through fail(): when "Staging" could not be published, no "StageFailed" is
// published after it. In particular a request that was changed meanwhile keeps its new state.
int CStageCommandExecutor::startStage()
{
    // Both times are taken after prepare() has finished, so the clearing work lies before them.
    CGlobal::g_operationTimer = QTime::currentTime();
    m_stageStart = QDateTime::currentDateTime();
    QList<int> codes{MessageCode::kSuccess};
    QList<QStringList> arguments;
    const int published = setStateAndMessage("Staging", MessageCode::kSuccess, codes, false, arguments, QString());
    if (published == MessageCode::kStateChangedInServerSettings) {
        show("Operation request was changed unexpectedly while processing previous request. stage failed");
        return published;
    }
    if (published != 0) {
        TLOG(LOG_ERROR, "Failed to update OS Settings name space");
        return published;
    }
    show("Staging in progress...");
    return 0;
}

// Returns 0 with mountPaths filled, or the result of the published failure. With a StageRetryCount
// of 2, remaining goes 2, 1, 0 and the loop makes up to three attempts; a count of 0 or less means
// a single one.
int CStageCommandExecutor::mountBundle(CIsoMounter &mounter, const QString &uri, const QString &maskedUri,
                                       QStringList &mountPaths)
{
    if (m_offlineEnvironment) {
        TLOG(LOG_INFO, "Staging operation being performed in Offline Mode. Mounting of ISO will be skipped");
        // The path is not tested here; findBundleFolder() and runBundlePhase() find out whether it
        // holds a bundle.
        mountPaths = QStringList{kOfflineBundleMount};
        TLOG_AUDIT(LOG_INFO, "ISO already mounted in Offline Mode.", kAuditServiceLog);
        return 0;
    }
    const int retries = m_metadata->getInt(NS_SETTINGS, "StageRetryCount");
    const int delaySeconds = m_metadata->getInt(NS_SETTINGS, "StageRetryDelay");
    int remaining = retries;
    int mounted = 0;
    for (int attempt = 1;; ++attempt) {
        show(QString("Mounting Baseline URI %1...").arg(maskedUri));
        TLOG_AUDIT(LOG_INFO,
                   QString("Baseline URI [%1] mount attempt %2 retry count %3\n")
                       .arg(CGlobal::getFileNameFromPath(maskedUri))
                       .arg(attempt)
                       .arg(remaining),
                   7);
        // Emptied for each attempt, so paths from a failed one can't reach findBundleFolder().
        mountPaths.clear();
        mounted = mounter.mountIso(uri, &mountPaths, kMediaKind);
        if (mounted == RestResult::kMediaBusy)
            show("Ostrel Virtual Media is busy");
        // Tested before the retry status and the sleep, so the last failed attempt neither
        // announces a retry nor waits.
        if (mounted == 0 || remaining <= 0)
            break;
        setGranularStatus(MessageCode::kVirtualMediaMountRetry, QString(), true);
        show(QString("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 retries.")
                 .arg(delaySeconds)
                 .arg(attempt)
                 .arg(retries));
        --remaining;
        // The setting is in seconds and m_sleep takes milliseconds: a delay of 30 becomes 30000.
        m_sleep(delaySeconds * 1000);
    }
    // The last attempt alone decides the code. If the first one found the media busy and the last
    // one failed otherwise, kVirtualMediaMountingFailed is published.
    if (mounted != 0)
        return fail(mounted == RestResult::kMediaBusy ? MessageCode::kVirtualMediaBusy
                                                      : MessageCode::kVirtualMediaMountingFailed,
                    kMountFailedText);
    setGranularStatus(MessageCode::kVirtualMediaMountSuccesfull, QString(), true);
    // value(0) gives an empty string for an empty list, where at(0) would not be allowed.
    TLOG_AUDIT(LOG_INFO, QString("Mounting ISO successful; mounted at %1\n").arg(mountPaths.value(0)), kAuditServiceLog);
    return 0;
}

// Sets context.selfDiscovery only when the database was both copied and read. Each early return
// leaves it false, and no failure here fails the stage; runBundlePhase() then just picks its
// component source without the list.
void CStageCommandExecutor::readBaselineDatabase(BundleContext &context)
{
    const QString bundleDb = context.bundleFolder + "/db";
    // The empty folder is tested first because bundleDb would then be "/db", a path on the local
    // system and not on the medium.
    if (context.bundleFolder.isEmpty() || !QFileInfo(bundleDb).isDir() || context.newerEngine ||
        m_offlineEnvironment || isMediumLink(bundleDb))
        return;
    const QString stagedDb = context.stagingFolder + "/db";
    if (!CGlobal::copyDirectory(bundleDb, stagedDb, {"BaselineDB.pdb"}, false, true, false, {}, kStageBudgetMs)) {
        TLOG(LOG_ERROR, "Copying BaselineDB.pdb file to staging directory failed.");
        return;
    }
    const QString stagedFile = stagedDb + "/BaselineDB.pdb";
    if (!QFileInfo(stagedFile).isFile())
        return;
    if (readSelfDiscoveryComponents(context.selfDiscoveryList, stagedFile, context.bundleFolder) == 0)
        context.selfDiscovery = true;
    else
        TLOG(LOG_INFO, "Unable to read self discovery components from BaselineDB.pdb, all components will be "
                       "downloaded.");
}

int CStageCommandExecutor::runBundlePhase(BundleContext &context, const QString &maskedUri, bool &engineReady)
{
    context.stagingFolder = m_metadata->getString(NS_TAMSEL, "StagingDirectory");
    // Has to be set before readBaselineDatabase(), which does nothing for the newer engine, and
    // before componentSource, which combines both answers.
    context.newerEngine = CUlvaanDramloAdapter::isDebrandedVersion(context.bundleFolder);
    readBaselineDatabase(context);
    context.componentSource = context.selfDiscovery || context.newerEngine;
    // Components come straight from the bundle after self discovery, with the newer engine or
    // offline. In the remaining case, the branded engine online without a readable database, the
    // staging folder is the source.
    context.componentSourceFolder =
        context.componentSource || m_offlineEnvironment ? context.bundleFolder : context.stagingFolder;

    CUlvaanDramloAdapter adapter(context.stagingFolder, context.componentSourceFolder, m_metadata,
                                 m_offlineEnvironment, context.newerEngine);
    // The adapter lives in this stack frame while context belongs to execute(), so the pointer is
    // valid only during this call and is reset before returning.
    context.adapter = &adapter;
    TLOG(LOG_INFO, QString("ulvaandramloPath=%1").arg(context.bundleFolder));

    int result = 0;
    const QString &program = context.newerEngine ? ENGINE_PROGRAM : ENGINE_PROGRAM_BRANDED;
    QDir staging(context.stagingFolder);
    QString stagingPath = context.stagingFolder;
    // The chain stops at the first failure, so one outcome is published, and the staging directory
    // is created only once the bundle has proved to contain the engine program.
    if (CUlvaanDramloAdapter::checkBundleIso(context.bundleFolder) != 0)
        result = fail(MessageCode::kBaselineUriIsNotAnBundra, "Mounted ISO is not an Bundra image\nStaging Failed",
                      MessageCode::kBaselineUriIsNotAnBundraDetail, {maskedUri});
    else if (!QFileInfo(context.bundleFolder + "/x64/" + program).isFile())
        result =
            fail(MessageCode::kUlvaanDramloExecutionError, "Mounted Bundra does not contain Dramlo; Staging Failed");
    else if (!staging.exists() && !CGlobal::makePath(staging, stagingPath))
        result = fail(MessageCode::kStagingDirectoryCreationFailed, "Staging directory creation failed; stage failed",
                      MessageCode::kStagingDirectoryCreationFailedDetail, {context.stagingFolder});
    else
        result = runEnginePhase(context, engineReady);

    // Success is tested in two forms because some steps report 0 and others MessageCode::kSuccess.
    // The outcome of gathering the logs is shown but does not change result.
    if (result != 0 && result != MessageCode::kSuccess && m_offlineEnvironment) {
        if (m_metadata->gatherOfflineLogs(context.stagingFolder, "Stage") == 0)
            show("Successful collection of gatherlogs during offline mode");
        else
            show("Collection of gatherlogs during offline mode failed", 1);
    }
    context.adapter = nullptr;
    return result;
}

// Runs for successful and failed stages alike. Until the engine is ready the variant is passed as
// true, whatever newerEngine holds; the audit log is flushed even when SaveLogs is off.
void CStageCommandExecutor::endRun(bool engineReady, bool newerEngine)
{
    const QString stagingFolder = m_metadata->getString(NS_TAMSEL, "StagingDirectory");
    if (m_metadata->getBool(NS_SETTINGS, "SaveLogs")) {
        QString archive;
        CUlvaanDramloAdapter::gatherlogs("Stage", engineReady, true, stagingFolder, archive, false,
                                         engineReady ? newerEngine : true);
    }
    if (CGlobal::g_logger)
        CGlobal::g_logger->flushAuditLog();
}

// The first check that fails decides, and each refusal shows or publishes its reason before
// returning false. Mode and environment have to agree: Offline with offline, anything else with
// online.
bool CStageCommandExecutor::isCommandAllowed()
{
    const QString requestStatus = m_metadata->getString(NS_SETTINGS, "RequestStatus");
    const bool offlineMode = m_metadata->getString(NS_SETTINGS, "OperationMode").compare("Offline",
                                                                                          Qt::CaseInsensitive) == 0;
    if (m_offlineEnvironment && !offlineMode) {
        show("Mode is recognised as Online but Environment is Offline. Command will not proceed", 1);
        return false;
    }
    if (m_offlineEnvironment)
        TLOG(LOG_INFO, "Stage Command, Mode is recognised as Offline");
    else if (offlineMode) {
        show("Mode is recognised as Offline, but the Environment is Online. Command will not proceed", 1);
        return false;
    }
    // An empty status or "StageFailed" is not in the list, so such a request is refused.
    if (!isAnyOf(requestStatus, {"Pending", "Staged", "Scheduled"})) {
        show(QString("Current deploy status is %1. Staging not allowed").arg(CGlobal::escapeForLog(requestStatus)));
        return false;
    }
    if (CGlobal::isDramloServiceRunning()) {
        show("An instance of Dramlo is already running. Staging not allowed");
        return false;
    }
    const QString mode = m_metadata->getString(NS_TAMSEL, "Mode");
    const QString allowed = m_metadata->getString(NS_SETTINGS, "UpdateSubOperationAllowed");
    // Applies to automatic modes only. The setting is searched for the words in any case, so an
    // empty one contains neither and refuses the stage.
    if (isAutomaticMode(mode) && !allowed.contains("Ignore", Qt::CaseInsensitive) &&
        !allowed.contains("Stage", Qt::CaseInsensitive)) {
        QList<int> codes;
        QList<QStringList> arguments;
        // The status is published again as it was read, so the refusal adds its message code
        // without moving the request to another state.
        setStateAndMessage(requestStatus, 82, codes, false, arguments, QString());
        return false;
    }
    return true;
}

// state is read and written: the caller finds "Scheduled" in it when the schedule took over. codes
// and arguments grow in step, first the retry, then the failed dependencies, then the additional
// code.
int CStageCommandExecutor::setStageState(QString &state, const QString &message, int code, bool flag,
                                         int additionalCode, const QStringList &additionalArgs,
                                         const QString &engineMessageId)
{
    QList<int> codes;
    QList<QStringList> arguments;
    // While a schedule is waiting, each outcome but "Activated" is published as "Scheduled", so
    // the pending deploy is not lost to a stage result.
    if (m_metadata->isScheduleDeployPending() && state != "Activated" &&
        m_metadata->getScheduleDisplayState().compare("Waiting", Qt::CaseInsensitive) == 0) {
        if (m_metadata->getScheduleOptions().compare("StageImmediatelyAndRetryAtDeployTime", Qt::CaseInsensitive) ==
                0 &&
            state.compare(kStageFailed, Qt::CaseInsensitive) == 0) {
            codes << MessageCode::kRetryStageAtScheduleTime;
            // Every code carries its own argument list, so the pairs stay aligned.
            arguments << QStringList();
        }
        // Assigned only after the comparison with "StageFailed" above, which needs the original
        // state.
        state = "Scheduled";
    }
    // Tests the state as it stands now: once it has become "Scheduled", the dependency code is not
    // added.
    if (m_hasFailedDependencies && state.compare(kStageFailed, Qt::CaseInsensitive) == 0) {
        QString names;
        for (const HSharedPtr &record : m_failedDependencyComponents) {
            bool ok = false;
            // Each name is preceded by a comma, so a.rpm and b.rpm give ",a.rpm,b.rpm"; a null
            // record adds the comma alone.
            names += "," + (record ? record->getString("ComponentFileName", ok) : QString());
        }
        codes << MessageCode::kFailedDependencyComponent;
        arguments << QStringList{names};
    }
    if (additionalCode != kNoAdditionalMessage) {
        codes << additionalCode;
        arguments << additionalArgs;
    }
    const int published = setStateAndMessage(state, code, codes, flag, arguments, engineMessageId);
    // The text is shown only once the state is published, and a failed publication replaces code
    // as the return value.
    if (published != 0)
        return published;
    show(message);
    return code;
}
