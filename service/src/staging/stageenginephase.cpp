/*
 * Takes staging from a bundle folder to a published result with the engine's help. runEnginePhase
 * has the engine copied, verified and version-checked, may copy a whole component set, then runs
 * the engine to find the applicable components and leaves finishApplicable to trim, copy and
 * publish them. The component list is passed by reference along this path, and an empty list ends
 * as activated rather than staged. Time is measured with m_elapsedMs against kStageBudgetMs, which
 * decides whether the engine still runs and whether a failure counts as a time out. Signature
 * failures also try to clear the staging directory.
 */
#include "stagecommandexecutor.h"

#include "engineconstants.h"
#include "global.h"
#include "kestrinsysteminventoryns.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "securityutility.h"
#include "tamselmetadatainterface.h"
#include "ulvaandramloadapter.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Without an AM/PM marker Qt reads hh as a 24-hour value, so a time of 14:05:09 ends the text with
// 140509.
const char kStatisticsTimeFormat[] = "yyyyMMddhhmmss";
const char kActivatedText[] = "Moving the firmware Install state to activated as the server is up-to-date";
const char kComponentSignatureText[] = "Signature verification of components failed; Staging Failed";
// The 120 is fixed text, so a change to kStageBudgetMs does not reach this message.
const char kTimeOutLog[] = "TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 minutes";
const int kMsPerMinute = 60000;

// The same list serves as the filter of the space test and as the list of files to copy, so a name
// added here is both counted and copied.
QStringList programFiles(bool newerEngine)
{
    if (newerEngine)
        return {ENGINE_LOG_COLLECTOR, CONFIG_TOOL,      ENGINE_PROGRAM, CONFIG_TOOL_LIBRARY,
                ENGINE_DROP_TABLE,    ENGINE_MIGRATION, ENGINE_SERVICE, ENGINE_BUILD_FILE_PATTERN};
    return {ENGINE_LOG_COLLECTOR,      CONFIG_TOOL,              ENGINE_PROGRAM_BRANDED, CONFIG_TOOL_LIBRARY,
            ENGINE_DROP_TABLE_BRANDED, ENGINE_MIGRATION_BRANDED, ENGINE_SERVICE_BRANDED, ENGINE_BUILD_FILE_PATTERN};
}

// The list is empty for an older engine, and copyEngine passes the same newerEngine flag as
// copyRestTool, so the empty list never reaches the REST tool copy.
QStringList restToolFiles(bool newerEngine)
{
    if (!newerEngine)
        return {};
    return {"ostrelrest_vesk.so", "ostrelrest", "ostrelrest.conf", "redfish.conf"};
}

// These names count in the space test at the start, but are copied only after the engine has
// passed its signature and version checks.
const QStringList kRemainingFiles = {"yondra_cn.qm", "yondra_en.qm", "yondra_ja.qm", "masterdependency.xml",
                                     "platformdependency.xml"};
} // namespace

// engineReady tells the caller whether the staged engine may be used afterwards. It is separate
// from the result: a run that fails after copyEngine can still leave it true.
int CStageCommandExecutor::runEnginePhase(BundleContext &context, bool &engineReady)
{
    // A missing catalogue is skipped and a failed copy is only logged. As this comes before
    // copyEngine, the file can be in staging even when the space test then stops the phase.
    const QString registry = context.bundleFolder + "/assets/" + ENGINE_REGISTRY;
    if (QFileInfo(registry).isFile() &&
        !CGlobal::copyFile(registry, context.stagingFolder + "/" + ENGINE_REGISTRY, false))
        TLOG(LOG_INFO, "Failed to copy DramloRegistryEN.json to staging directory");

    int result = copyEngine(context, engineReady);
    if (result != 0)
        return result;

    const bool directDeploy = m_metadata->getBool(NS_SETTINGS, "DirectDeploy");
    HIntentList components;
    bool done = false;
    result = copyWholeSet(context, components, directDeploy, done);
    if (done) {
        // This failure goes with an attempt to clear the staging directory, where the engine lies
        // too, so the engine no longer counts as ready.
        if (result == MessageCode::kCompSecurityVerficationFailed)
            engineReady = false;
        return result;
    }

    show("Analyzing applicable components...");
    QString bundleVersion;
    const bool versionRead = CUlvaanDramloAdapter::getBundleVersion(context.bundleFolder, bundleVersion) == 0;
    // An unreadable version is stored as Unknown in the metadata, while the local text is emptied
    // so that recordStatistics writes an empty BundleVersion.
    m_metadata->setString(NS_SETTINGS, "UriBaselineVersion", versionRead ? bundleVersion : "Unknown");
    if (!versionRead)
        bundleVersion.clear();
    // Journal files are removed before the engine starts, and only if a database was staged. When
    // the temporary folder cannot be found the removal is not tried; either failure is logged and
    // the phase goes on.
    if (QFileInfo(context.stagingFolder + "/db/BaselineDB.pdb").isFile()) {
        QString engineTemp;
        if (CUlvaanDramloAdapter::getDramloTempDirectory(engineTemp) != 0 ||
            !CUlvaanDramloAdapter::removeDbJournalFiles(engineTemp))
            TLOG(LOG_INFO, "Unable to remove .pdb-wal and .pdb-shm files\n");
    }

    const int elapsed = m_elapsedMs();
    // Both figures come from one clock reading. The logged one is the plain rest of the budget,
    // whereas engineRunTime decides how long the engine may run.
    const int remaining = engineRunTime(elapsed);
    TLOG(LOG_INFO, QString("Remaining time = %1").arg(kStageBudgetMs - elapsed));
    bool selfUpdate = false;
    QString agentPackage;
    // Starting from the time-out code means that with no time remaining neither branch below runs
    // and the phase ends in the time-out failure further down.
    int stageResult = MessageCode::kStagingTimeOutOccurred;
    if (remaining > 0 && !directDeploy) {
        setGranularStatus(MessageCode::kLaunchDramloStaging, QString(), true);
        stageResult = context.adapter->stage(components, selfUpdate, agentPackage, remaining);
        TLOG(LOG_INFO, QString("selfupdateflag=%1 tamselcomponentname=%2").arg(selfUpdate).arg(agentPackage));
        m_hasFailedDependencies = context.adapter->hasFailedDependencies();
        if (m_hasFailedDependencies)
            m_failedDependencyComponents = context.adapter->getFailedDependencyComponents();
    } else if (remaining > 0) {
        selfUpdate = m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate");
        agentPackage = m_metadata->getString(NS_TAMSEL, "TamselCompName");
        TLOG(LOG_INFO, QString("selfupdateflag=%1 tamselcomponentname=%2").arg(selfUpdate).arg(agentPackage));
        stageResult = CUlvaanDramloAdapter::RunSuccess;
    }
    TLOG_AUDIT(LOG_INFO, QString("stage() returned retCode=%1").arg(stageResult), kAuditServiceLog);

    if (isInventoryComplete(stageResult)) {
        result = finishApplicable(context, components, directDeploy, selfUpdate, true, agentPackage);
        // result goes in by reference: a signature failure found in the engine's inventory
        // replaces the outcome finishApplicable has just published.
        recordStatistics(context, bundleVersion, result);
        return result;
    }
    if (stageResult == CUlvaanDramloAdapter::RunNotVerified)
        return failEngineVerification();
    if (stageResult == CUlvaanDramloAdapter::RunNotCopied)
        return failPrivateCopy(*context.adapter);
    // The clock is read again because the engine run itself may have used up the budget. A
    // completed inventory has already returned above, so a late success is not turned into a time
    // out.
    const int elapsedAfterRun = m_elapsedMs();
    if (stageResult == MessageCode::kStagingTimeOutOccurred || elapsedAfterRun > kStageBudgetMs) {
        // Integer division drops the part minute: 7,290,000 ms is logged as 121 minutes.
        TLOG(LOG_ERROR, QString(kTimeOutLog).arg(elapsedAfterRun / kMsPerMinute));
        return fail(MessageCode::kStagingTimeOutOccurred,
                    "Dramlo Inventory could not be completed successfully because of time out "
                    "occured; Staging Failed");
    }
    return fail(inventoryFailureCode(context.newerEngine),
                "Dramlo Inventory could not be completed successfully; Staging Failed", kNoAdditionalMessage, {},
                CUlvaanDramloAdapter::getExecutionErrorCode());
}

// The order matters: space is tested before anything is copied here, the staged files are verified
// before checkDramloVersion runs the engine, and the remaining files follow only when both checks
// pass. engineReady becomes true for good at the very end.
int CStageCommandExecutor::copyEngine(BundleContext &context, bool &engineReady)
{
    const QStringList programs = programFiles(context.newerEngine);
    quint64 required = 0;
    // engineReady briefly holds the outcome of the space test and is set back to false below, so
    // later early returns leave it false.
    engineReady = checkDiskSpaceForDramlo(context.bundleFolder, programs + kRemainingFiles, context.stagingFolder,
                                          required);
    if (!engineReady)
        return fail(MessageCode::kInsufficientDiskSpace,
                    "Insufficient available disk space to copy Dramlo files; Staging Failed",
                    MessageCode::kInsufficientDiskSpaceDetail, {context.stagingFolder, QString::number(required)});
    engineReady = false;
    if (copyDramloFiles(context.bundleFolder, context.stagingFolder, context.newerEngine, programs,
                        restToolFiles(context.newerEngine)) != 0)
        return failEngineCopy();
    // The copies in the staging folder are verified, not the source files, since the staged ones
    // are used from here on.
    if (m_security->verifyEngineFiles(context.stagingFolder) != 0)
        return failEngineVerification();
    switch (const int version = context.adapter->checkDramloVersion()) {
    case 0:
        break;
    case MessageCode::kDramloSecurityVerficationFailed:
        return failEngineVerification();
    case MessageCode::kFileCopyError:
        return failPrivateCopy(*context.adapter);
    case MessageCode::kUlvaanDramloVersionMismatch:
        // The code from the adapter is passed on unchanged, because it equals the case label.
        return fail(version, "Version of Dramlo in the baseline ISO is lower than 7.4; Staging Failed");
    case MessageCode::kDramloVersionMismatchInHighSecurityMode:
        return fail(version, "Version of Dramlo in the baseline ISO is lower than 8.1.0; in higher security modes, "
                             "the minimum required version of Dramlo is 8.1.0; Staging Failed");
    default:
        // Only kDramloExecutionError keeps its own code; other unlisted codes are all reported as
        // kUlvaanDramloExecutionError.
        return fail(version == MessageCode::kDramloExecutionError ? MessageCode::kDramloExecutionError
                                                                  : MessageCode::kUlvaanDramloExecutionError,
                    "Unable to execute Dramlo to verify Dramlo version; Staging Failed");
    }
    if (copyRemainingDramloFiles(context.bundleFolder, context.stagingFolder, context.newerEngine,
                                 kRemainingFiles) != 0)
        return failEngineCopy();
    engineReady = true;
    return 0;
}

// Staging is cleared only if fail hands back the very code it was given. With another value the
// directory is left alone and that value goes to the caller.
int CStageCommandExecutor::failEngineVerification()
{
    const int result = fail(MessageCode::kDramloSecurityVerficationFailed,
                            "Signature verification of Dramlo files failed; Staging Failed");
    if (result == MessageCode::kDramloSecurityVerficationFailed)
        clearStagingAfterFailure("Dramlo signature verify failure");
    return result;
}

int CStageCommandExecutor::failPrivateCopy(const CUlvaanDramloAdapter &adapter)
{
    // What was staged stays: nothing tells that it is wrong.
    return fail(MessageCode::kFileCopyError, adapter.copyFailureText() + "; Staging Failed");
}

// Used for both copy passes. copyFailureCode judges from the elapsed time whether the failure is a
// copy error or a time out, and the same reading is logged, so the decision and the logged minutes
// agree.
int CStageCommandExecutor::failEngineCopy()
{
    const int elapsed = m_elapsedMs();
    if (copyFailureCode(elapsed) == MessageCode::kFileCopyError)
        return fail(MessageCode::kFileCopyError, "Dramlo could not be copied to staging directory; Staging Failed");
    TLOG(LOG_ERROR, QString(kTimeOutLog).arg(elapsed / kMsPerMinute));
    return fail(MessageCode::kStagingTimeOutOccurred,
                "Dramlo could not be copied to staging directory in the alloted time for Staging; "
                "Staging Failed");
}

// A failed clearing is only logged: the caller keeps reporting the failure that led here.
void CStageCommandExecutor::clearStagingAfterFailure(const char *what)
{
    if (m_clearStaging->execute() == 0)
        TLOG(LOG_INFO, QString("Successfully cleared staging directory after %1\n").arg(what));
    else
        TLOG(LOG_INFO, "Could not clear the staging directory after stage failure\n");
}

// The state is published first. If that fails, its code is returned at once, with no message shown
// and no clearing.
int CStageCommandExecutor::componentVerificationFailure()
{
    QList<int> codes;
    QList<QStringList> arguments;
    const int published = setStateAndMessage("StageFailed", MessageCode::kCompSecurityVerficationFailed, codes, false,
                                             arguments, QString());
    if (published != 0)
        return published;
    show(kComponentSignatureText);
    clearStagingAfterFailure("component signature verify failure");
    return MessageCode::kCompSecurityVerficationFailed;
}

// done tells runEnginePhase whether to stop with the returned value. A return of 0 with done false
// means carry on, either because no whole set was wanted or because it was copied successfully.
int CStageCommandExecutor::copyWholeSet(BundleContext &context, HIntentList &components, bool directDeploy,
                                        bool &done)
{
    const bool olderOnline = !m_offlineEnvironment && !context.newerEngine;
    // Online with an older engine, the whole set is copied only if there is no self-discovery, its
    // list is empty and direct deploy is off. In the other environments direct deploy alone
    // decides. An offline run without it therefore copies nothing here.
    const bool wanted = olderOnline ? !context.selfDiscovery && context.selfDiscoveryList.isEmpty() && !directDeploy
                                    : directDeploy;
    if (!wanted)
        return 0;
    // Set early so that a failed copy, an activated result or a failed verification ends the
    // phase; only the last lines take it back.
    done = true;
    bool activated = false;
    int rc = copyComponentsToSwpackages(context.bundleFolder, context.stagingFolder, components,
                                        context.selfDiscoveryList, directDeploy, context.newerEngine, activated);
    if (rc != MessageCode::kSuccess || activated)
        return rc;
    // Verification here is for an older engine online, whose condition above required an empty
    // self-discovery list. The cleanup below therefore serves the direct deploy case, where rc is
    // 0.
    rc = olderOnline ? m_security->verifyStagedComponents(context.stagingFolder) : 0;
    if (!context.selfDiscoveryList.isEmpty())
        cleanSelfDiscoveryFiles(context);
    if (rc != 0)
        return componentVerificationFailure();
    done = false;
    return 0;
}

// Removes from staging what belongs to self-discovery: a bundle description, the db folder, and
// the listed files with their configuration folders. Failures are logged and the loop goes on, so
// one stuck file does not keep the others.
void CStageCommandExecutor::cleanSelfDiscoveryFiles(const BundleContext &context)
{
    QDir staging(context.stagingFolder);
    const QStringList bundleXml = staging.entryList({"bp*.xml"}, QDir::Files);
    if (!bundleXml.isEmpty() && !CGlobal::removeFile(staging.filePath(bundleXml.first())))
        TLOG(LOG_ERROR, "Failed to delete bp*.xml.");
    if (!CGlobal::removeDirectory(staging.filePath("db")))
        TLOG(LOG_ERROR, QString("Failed to delete %1.").arg(staging.filePath("db")));
    for (const QString &name : context.selfDiscoveryList) {
        if (!CGlobal::removeFile(staging.filePath(name)))
            TLOG(LOG_ERROR, QString("Failed to delete %1.").arg(CGlobal::escapeForLog(name)));
        // The folder name uses the text before the first dot: tool.1.2.bin leads to tool_conf.
        // Such a folder is optional, hence the isDir test before removal.
        const QString conf = staging.filePath(name.section('.', 0, 0) + "_conf");
        if (QFileInfo(conf).isDir() && !CGlobal::removeDirectory(conf))
            TLOG(LOG_ERROR, QString("Failed to delete %1.").arg(CGlobal::escapeForLog(conf)));
    }
}

// Having nothing to install counts as success, so the state moves straight to Activated and the
// Staged state is skipped.
int CStageCommandExecutor::publishActivated()
{
    TLOG(LOG_INFO, "Components are not applicable/up to date; moving the deploy status to activated\n");
    show("No applicable components found");
    QString state = "Activated";
    return setStageState(state, kActivatedText, MessageCode::kSuccess, true, kNoAdditionalMessage, {}, QString());
}

// The helpers called here take the component list and may shorten it, so it is tested for
// emptiness again after them. selfUpdate and newerAgent are passed by value, so changes to them
// stay inside this method.
int CStageCommandExecutor::finishApplicable(BundleContext &context, HIntentList &components, bool directDeploy,
                                            bool selfUpdate, bool newerAgent, const QString &agentPackage)
{
    if (components.isEmpty())
        return publishActivated();
    // Components from a separate source or an offline environment still have to be copied to
    // staging. Otherwise they are treated as already there, and the inapplicable ones are deleted;
    // direct deploy skips both steps.
    if (!directDeploy && (context.componentSource || m_offlineEnvironment)) {
        const int rc = copyApplicableComponents(components, context.stagingFolder, context.componentSourceFolder,
                                                agentPackage, selfUpdate, newerAgent);
        // Emptiness is tested before rc, so a list that ends up empty is published as activated
        // whatever the copy returned.
        if (components.isEmpty())
            return publishActivated();
        if (rc != 0)
            return fail(MessageCode::kFileCopyError,
                        "Components could not be copied to staging directory/swpackages; Staging "
                        "Failed");
    } else {
        if (!directDeploy && deleteInapplicableComponents(context.stagingFolder, components) != 0)
            TLOG(LOG_INFO, "Failed to delete inapplicable components");
        if (selfUpdate)
            checkSelfUpdateComponent(selfUpdate, agentPackage, components, context.stagingFolder, newerAgent);
        if (components.isEmpty())
            return publishActivated();
    }
    const bool verify = directDeploy || context.componentSource || m_offlineEnvironment;
    // This check covers older engines with self-discovery, a case copyWholeSet does not verify. It
    // has to come before the Staged state is published below.
    if (verify && !context.newerEngine && context.selfDiscovery &&
        m_security->verifyStagedComponents(context.stagingFolder) != 0)
        return componentVerificationFailure();

    // The engine's report names the agent's package; a name that is no plain file name is never installed.
    if (selfUpdate && newerAgent && !isPlainPackageName(agentPackage)) {
        TLOG(LOG_ERROR, QString("The Tamsel package name %1 is no plain file name; no self-update")
                            .arg(CGlobal::escapeForLog(agentPackage)));
        // Only the self-update is dropped. The components stay staged, and the metadata below
        // records IsSelfUpdate as false.
        selfUpdate = false;
    }
    // The count is taken after trimming: 12 components of which 2 were dropped are reported as 10.
    const QString message = QString("Staged %1 components to [%2]").arg(components.size()).arg(context.stagingFolder);
    TLOG_AUDIT(LOG_INFO, message, kAuditServiceLog);
    // Outside direct deploy the flag is written even when false, so a true value from an earlier
    // run does not remain. In direct deploy it was read from this same key and needs no writing.
    if (!m_metadata->getBool(NS_SETTINGS, "DirectDeploy"))
        m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", selfUpdate);
    if (selfUpdate && newerAgent) {
        m_metadata->setString(NS_TAMSEL, "TamselCompName", agentPackage);
        m_metadata->setString(NS_TAMSEL, "SelfUpdateStatus", "Pending");
    }
    QString state = "Staged";
    // Mode must match as a whole, but Deploy may stand anywhere in the allowed operations, both
    // without regard to case. The state is Staged either way; only the message code tells the
    // caller that deployment needs a higher mode.
    if (m_metadata->getString(NS_TAMSEL, "Mode").compare("autostage", Qt::CaseInsensitive) == 0 &&
        m_metadata->getString(NS_SETTINGS, "UpdateSubOperationAllowed").contains("Deploy", Qt::CaseInsensitive)) {
        TLOG(LOG_INFO, "Higher Tamsel mode is needed to proceed to deployment");
        return setStageState(state, message, MessageCode::kHigherTamselModeIsNeeded, false, kNoAdditionalMessage, {},
                             QString());
    }
    return setStageState(state, message, MessageCode::kSuccess, false, kNoAdditionalMessage, {}, QString());
}

// The figures are stored only when the inventory could be read. result is changed in one case, a
// reported signature failure; a failed read or a failed store is logged and leaves it alone.
void CStageCommandExecutor::recordStatistics(BundleContext &context, const QString &bundleVersion, int &result)
{
    CKestrinSystemInventoryNS inventory;
    const int inventoryResult = context.adapter->getInventoryResults(inventory);
    const QDateTime end = QDateTime::currentDateTime();
    int generation = 0;
    float firmware = 0;
    // Generation 5 with firmware 2.7 gives Ostrel5 2.70, as two decimals are always written. If
    // the version cannot be read the text is empty.
    const QString controllerVersion =
        m_metadata->getOstrelFirmwareVersion(generation, firmware) == 0
            ? QString("Ostrel%1 %2").arg(generation).arg(double(firmware), 0, 'f', 2)
            : QString();
    QString product;
    QString hostVersion;
    CGlobal::isVmwareEsxi(product, hostVersion);
    // Counted from m_stageStart, so it covers more than the engine run. Part seconds are dropped:
    // 90,700 ms gives 90.
    const qint64 seconds = m_stageStart.msecsTo(end) / 1000;
    inventory.setLongLong("TotalStageTimeInSecs", seconds);
    inventory.setString("StageStartTime", m_stageStart.toString(kStatisticsTimeFormat));
    inventory.setString("StageEndTime", end.toString(kStatisticsTimeFormat));
    inventory.setString("BundleVersion", bundleVersion);
    inventory.setString("OstrelVersion", controllerVersion);
    inventory.setString("OSVersion", product + " " + hostVersion);
    TLOG_AUDIT(LOG_INFO, QString("Total stage time - %1").arg(seconds), kAuditServiceLog);
    if (inventoryResult == 0) {
        TLOG(LOG_INFO, "Updating inventory results to systeminventory");
        if (m_metadata->setKestrinSystemInventoryNS(inventory) != 0)
            TLOG(LOG_ERROR, "Updating inventory results to systeminventory failed");
    } else if (inventoryResult == MessageCode::kCompSecurityVerficationFailed) {
        TLOG(LOG_ERROR, "Inventory Results reported signature verification failures, Staging will fail");
        QList<int> codes;
        QList<QStringList> arguments;
        // finishApplicable may already have published Staged or Activated, so the state is set
        // again to failed. The failure code then goes into result, whether or not the clearing
        // worked.
        setStateAndMessage("StageFailed", MessageCode::kCompSecurityVerficationFailed, codes, false, arguments,
                           QString());
        show(kComponentSignatureText);
        clearStagingAfterFailure("component signature verify failure");
        result = MessageCode::kCompSecurityVerficationFailed;
    } else {
        TLOG(LOG_INFO, "Reading inventory results from Dramlo failed");
    }
}
