/*
 * Copies the engine from a bundle folder to the staging folder and tests the free space such
 * copies need. The engine travels in two passes: copyDramloFiles brings the programs with their
 * signatures, and copyRemainingDramloFiles adds the rest, so a caller can verify and run the first
 * set in between. The space checks return true when copying may go ahead, whereas the copy methods
 * return 0 for success.
 */
#include "stagecommandexecutor.h"

#include "engineconstants.h"
#include "global.h"
#include "logger.h"

#include <QFileInfo>

namespace {
// The engine's space test keeps this much free beyond twice the engine's files.
const quint64 kEngineSpaceReserve = 1000000000ULL;
const char kCopyFailed[] = "StageFailed";
const QStringList kEngineSignatureFiles = {"dramlo_linux64.hash", "dramlo_linux64.compsig",
                                           "dramlo_aggr_linux64.hash", "dramlo_aggr_linux64.compsig"};

// Names are looked up directly in sourceFolder. One that is missing, or that is empty and so
// resolves to the folder itself, adds nothing and raises no error; a name listed twice counts
// twice.
quint64 totalFileSize(const QString &sourceFolder, const QStringList &names)
{
    quint64 total = 0;
    for (const QString &name : names) {
        const QFileInfo file(sourceFolder + "/" + name);
        if (file.isFile())
            total += quint64(file.size());
    }
    return total;
}

// True when the space is known to be short; a file system that cannot be asked passes.
bool isSpaceShort(const QString &targetFolder, quint64 required)
{
    quint64 available = 0;
    if (!CGlobal::getAvailableDiskSpace(targetFolder, available))
        return false;
    // The comparison is strict, so space exactly equal to the requirement is enough.
    return available < required;
}
} // namespace

// requiredBytes is written only when the result is false; on true the caller's value stays as it
// was.
bool CStageCommandExecutor::checkDiskSpaceForDramlo(const QString &engineFolder, const QStringList &nameFilters,
                                                    const QString &stagingFolder, quint64 &requiredBytes)
{
    quint64 size = 0;
    CGlobal::getDirectorySize(engineFolder, nameFilters, size);
    // Engine files of 3,000,000,000 bytes give 2 * 3,000,000,000 + 1,000,000,000 = 7,000,000,000
    // bytes.
    const quint64 required = 2 * size + kEngineSpaceReserve;
    if (!isSpaceShort(stagingFolder, required))
        return true;
    requiredBytes = required;
    TLOG(LOG_INFO, "Available disk space is less than required space to copy Dramlo\n");
    return false;
}

bool CStageCommandExecutor::checkDiskSpaceForFiles(const QString &sourceFolder, const QStringList &fileNames,
                                                   const QString &targetFolder, quint64 &requiredBytes)
{
    // No fixed reserve is added here: files of 400 and 100 bytes need 1000. An empty list needs 0,
    // which passes on a full disk too.
    const quint64 required = 2 * totalFileSize(sourceFolder, fileNames);
    if (!isSpaceShort(targetFolder, required))
        return true;
    requiredBytes = required;
    TLOG(LOG_INFO, "Insufficient available disk space to copy the components; Staging Failed");
    return false;
}

bool CStageCommandExecutor::checkDiskSpaceForComponents(const QString &sourceFolder, const HIntentList &records,
                                                        const QString &targetFolder)
{
    QStringList names;
    for (const HSharedPtr &record : records) {
        bool ok = false;
        // A null record becomes an empty name, which totalFileSize skips, so it needs no filtering
        // here.
        names << (record ? record->getString("filename", ok) : QString());
    }
    quint64 ignored = 0;
    return checkDiskSpaceForFiles(sourceFolder, names, targetFolder, ignored);
}

// A return of 1 means that no stage state was set here and the caller has to publish the failure.
// A failed copy of the REST tool sets the state itself and returns what setStageState gave.
int CStageCommandExecutor::copyDramloFiles(const QString &engineFolder, const QString &stagingFolder,
                                           bool copyRestTool, const QStringList &programNames,
                                           const QStringList &restToolNames)
{
    displayMessage(QString("Copying Dramlo files to %1...").arg(stagingFolder), true, true, 0, 0);
    setGranularStatus(MessageCode::kCopyingRequiredFiles, QString(), true);
    // Links are tested before the first copy, so a refused source adds no files to staging. The
    // rest folder matters only if it is going to be copied.
    if (isMediumLink(engineFolder + "/x64") || isMediumLink(engineFolder + "/assets") ||
        isMediumLink(engineFolder + "/assets/signature") ||
        (copyRestTool && isMediumLink(engineFolder + "/x64/rest")))
        return 1;
    if (!CGlobal::copyDirectory(engineFolder, stagingFolder, programNames, false, true, false, {}, kStageBudgetMs) ||
        !CGlobal::copyDirectory(engineFolder + "/x64", stagingFolder + "/x64", programNames, false, true, false, {},
                                kStageBudgetMs))
        return 1;
    TLOG(LOG_INFO, QString("Elapsed time = %1").arg(m_elapsedMs()));
    // The signature files go to the staging root, not to a subfolder, and are put there before
    // copyEngine has that folder verified.
    CGlobal::copyDirectory(engineFolder + "/assets/signature", stagingFolder, kEngineSignatureFiles, false, false,
                           false, {}, 0);
    // The result is held until the end so that the message catalogue is still copied after a REST
    // tool failure.
    int result = 0;
    if (copyRestTool && !CGlobal::copyDirectory(engineFolder + "/x64/rest", stagingFolder + "/x64/rest",
                                                restToolNames, true, true, false, {}, kStageBudgetMs)) {
        TLOG(LOG_ERROR, "Copying ostrelrest files to staging directory failed");
        QString state = kCopyFailed;
        result = setStageState(state, "ostrelrest files could not be copied to staging directory; Staging Failed",
                               MessageCode::kFileCopyError, false, kNoAdditionalMessage, {}, QString());
    }
    if (!CGlobal::copyFile(engineFolder + "/assets/" + ENGINE_REGISTRY, stagingFolder + "/" + ENGINE_REGISTRY,
                           false))
        TLOG(LOG_ERROR, "Copying Dramlo message catalogue to staging directory failed");
    return result;
}

// Returns 1 when the named files cannot be copied, leaving the state to the caller. Without
// copyVeskDriver the work ends after those files.
int CStageCommandExecutor::copyRemainingDramloFiles(const QString &engineFolder, const QString &stagingFolder,
                                                    bool copyVeskDriver, const QStringList &remainingNames)
{
    TLOG(LOG_INFO, QString("Copying remaining Dramlo files to %1\n").arg(stagingFolder));
    if (!CGlobal::copyDirectory(engineFolder, stagingFolder, remainingNames, false, true, false, {}, kStageBudgetMs))
        return 1;
    if (!copyVeskDriver)
        return 0;
    // A linked driver folder and a failed copy share the error path below; the link test comes
    // first, so nothing is copied from a linked folder.
    if (!isMediumLink(engineFolder + "/x64/veskdriver") &&
        CGlobal::copyDirectory(engineFolder + "/x64/veskdriver", stagingFolder + "/x64/veskdriver", {}, true, true,
                               false, {}, kStageBudgetMs))
        return 0;
    TLOG(LOG_ERROR, "Copying vesk driver files to staging directory failed");
    QString state = kCopyFailed;
    return setStageState(state, "vesk drivers could not be copied to staging directory; Staging Failed",
                         MessageCode::kFileCopyError, false, kNoAdditionalMessage, {}, QString());
}
