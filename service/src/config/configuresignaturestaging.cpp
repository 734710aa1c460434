// CONFIGURE's stage road: the signature files of the tasks' floppy image, from a USB medium the
// host already shows or from the image attached through the controller's virtual media.
#include "configurecommandexecutor.h"

#include "global.h"
#include "globalconstants.h"
#include "isomounter.h"
#include "jexadapter.h"
#include "jexinterface.h"
#include "logger.h"
#include "restresults.h"
#include "serviceconstants.h"

#include <QDir>

namespace {
const QStringList kSignatureFilters{BIOS_ACTUATOR_SIGNATURE, STORAGE_ACTUATOR_SIGNATURE};
const QString kSignatureDirectory = INSTALL_ROOT + "signature_files";
const QString kFloppy = QStringLiteral("Floppy");
// Top-level files only, dot files left out.
const QStringList kCopiedFiles{"[^.]*"};
// Three attempts have two pauses of 60 seconds between them, so the retry loop itself waits at
// most 120 seconds.
const int kMountAttempts = 3;
const int kMountRetryPauseSeconds = 60;
const int kEjectPauseMs = 15000;

// The suffix test looks at the end of the whole string: an address with a query after .img is
// refused, while upper-case spellings of scheme and extension pass.
bool isAcceptedUri(const QString &uri)
{
    return (uri.startsWith("http://", Qt::CaseInsensitive) || uri.startsWith("https://", Qt::CaseInsensitive)) &&
           uri.endsWith(".img", Qt::CaseInsensitive);
}
} // namespace

// Takes one of three routes, chosen by the finder's answer. A mount point is used as it is; true
// with an empty mount point means a medium without the wanted files, so an inserted virtual floppy
// is ejected before the task's image is attached; false without a mount point leads straight to
// attaching.
int CConfigureCommandExecutor::stageSignatureFiles()
{
    QString mountPoint;
    bool attachedByAgent = false;
    if (m_findUsbMountPoint(&mountPoint, kSignatureFilters) && mountPoint.isEmpty()) {
        TLOG(LOG_INFO, "Required files are not available at mounted location.");
        QString etag;
        if (m_jexAdapter->isVirtualMediaInserted(kFloppy, etag)) {
            TLOG(LOG_INFO, "Tamsel will dismount the existing image.");
            if (dismountFloppy() != 0) {
                TLOG(LOG_ERROR, "Dismounting the existing path failed. Cannot continue with configure.");
                TLOG(LOG_ERROR, "Staging for configuration operation failed. The discovered floppy path is incorrect");
                return 1;
            }
            m_sleep(kEjectPauseMs);
            TLOG(LOG_INFO, "Floppy dismounted successfully");
        } else {
            TLOG(LOG_INFO, "Ostrel Virtual Media USB/Floppy is not mounted, dismount not required.");
        }
    }
    if (mountPoint.isEmpty()) {
        TLOG(LOG_INFO, "Tamsel will mount the correct image available in TaskSettings.");
        mountPoint = getFloppyPath();
        // getFloppyPath() sets m_floppyAttached through mountFloppyImage(), so the flag is read
        // only after that call. It can be true beside an empty mount point: the image was
        // attached, but the finder saw no signature files on it.
        attachedByAgent = m_floppyAttached;
    }
    if (mountPoint.isEmpty()) {
        TLOG(LOG_ERROR, "Staging for configuration operation failed. The discovered floppy path is incorrect");
        // An image attached without the signature files on it is not left behind.
        if (attachedByAgent)
            dismountFloppy();
        return 1;
    }
    const QString shown = CGlobal::escapeForLog(mountPoint);
    TLOG(LOG_INFO, QString("Floppy location = %1").arg(shown));
    if (!QDir().mkpath(kSignatureDirectory)) {
        TLOG(LOG_ERROR, "The creation of the signature folder failed. Cannot continue with configure.");
        return 1;
    }
    // A failed copy does not return at once, so that an image attached by this run is still
    // ejected below. Either failure makes the result 1, even a failed eject after a complete copy.
    int result = 0;
    if (copySignatureFiles(mountPoint)) {
        TLOG(LOG_INFO, QString("The contents of the floppy image have been copied from %1 to %2")
                           .arg(shown, kSignatureDirectory));
    } else {
        TLOG(LOG_ERROR,
             QString("The copy of signature files from [%1] failed. Signature verification will fail during configure.")
                 .arg(shown));
        result = 1;
    }
    if (attachedByAgent) {
        if (dismountFloppy() != 0) {
            TLOG(LOG_INFO, "Dismounting the Floppy failed.");
            result = 1;
        } else {
            TLOG(LOG_INFO, "Floppy dismounted successfully");
        }
    }
    return result;
}

// Reads the list itself because the stage route leaves execute() before its readTaskList() call.
// The first task with a non-empty SourceUri wins, whatever its type or state.
QString CConfigureCommandExecutor::getFloppyUri()
{
    readTaskList();
    for (const HSharedPtr &task : m_taskList) {
        bool ok = false;
        // ok carries the outcome of each lookup to the next, so a null task or a missing level
        // ends in an empty uri and the loop moves on.
        const HSharedPtr properties = task ? task->getHIntent("Properties", ok) : HSharedPtr();
        const HSharedPtr settings = ok && properties ? properties->getHIntent("BaselineSettings", ok) : HSharedPtr();
        const QString uri = ok && settings ? settings->getString("SourceUri", ok) : QString();
        if (ok && !uri.isEmpty()) {
            QString shown = uri;
            CGlobal::maskUriCredentials(shown);
            TLOG(LOG_INFO, QString("Floppy URI found = [%1]").arg(CGlobal::escapeForLog(shown)));
            // The address is returned unmasked because the mount works with it; the masking
            // applies to the logged copy.
            return uri;
        }
    }
    TLOG(LOG_ERROR, "Floppy URI not found in TaskSettings.");
    return QString();
}

// Returns 0 once the image is attached, 1 for a missing or refused address, else the code of the
// last mount attempt.
int CConfigureCommandExecutor::mountFloppyImage()
{
    const QString uri = getFloppyUri();
    if (uri.isEmpty() || !isAcceptedUri(uri))
        return 1;
    QString shown = uri;
    CGlobal::maskUriCredentials(shown);
    shown = CGlobal::escapeForLog(shown);
    CIsoMounter mounter(m_jexAdapter);
    // The mounter gets the same sleep function, so a test that shortens the waits covers both.
    mounter.setSleepFunction(m_sleep);
    int result = 1;
    for (int attempt = 1; attempt <= kMountAttempts; ++attempt) {
        TLOG(LOG_INFO, QString("Floppy URI [%1] mount attempt %2 retry count %3\n").arg(shown).arg(attempt)
                           .arg(kMountAttempts));
        QStringList mountPaths;
        result = mounter.mountIso(uri, &mountPaths, kFloppy);
        if (result == 0) {
            m_floppyAttached = true;
            TLOG(LOG_INFO, "Successfully mounted the floppy drive.");
            return 0;
        }
        if (result == RestResult::kMediaBusy)
            TLOG(LOG_INFO, "Ostrel Virtual Media is busy.");
        if (attempt == kMountAttempts)
            break;
        TLOG(LOG_INFO, QString("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 retries.")
                           .arg(kMountRetryPauseSeconds).arg(attempt + 1).arg(kMountAttempts));
        m_sleep(kMountRetryPauseSeconds * 1000);
    }
    return result;
}

QString CConfigureCommandExecutor::getFloppyPath()
{
    if (mountFloppyImage() != 0)
        return QString();
    QString mountPoint;
    // The finder's result is ignored because the mount point alone decides: when it stays empty,
    // stageSignatureFiles() ejects the image again.
    m_findUsbMountPoint(&mountPoint, kSignatureFilters);
    return mountPoint;
}

int CConfigureCommandExecutor::dismountFloppy()
{
    CIsoMounter mounter(m_jexAdapter);
    return mounter.dismountIso(kFloppy);
}

// The target is recreated before the copy starts, so a failed copy leaves no earlier signatures to
// fall back on. If it cannot be recreated, nothing is copied.
bool CConfigureCommandExecutor::copySignatureFiles(const QString &mountPoint)
{
    TLOG(LOG_INFO,
         QString("The Floppy image has been successfully mounted on [%1]").arg(CGlobal::escapeForLog(mountPoint)));
    // Nothing of an earlier staging stays; the copies are data, never made executable.
    return CGlobal::recreateDirectory(kSignatureDirectory) &&
           CGlobal::copyDirectory(mountPoint, kSignatureDirectory, kCopiedFiles, false, false, false, QStringList(), 0);
}
