/*
 * Finds where a newly inserted medium appears by comparing the host's state before and after the
 * insertion. mountIso records the mount points and CD drives, has the adapter insert the ISO,
 * waits, and looks for new mount points that hold a bundle. When there is none, mountVirtualDvd
 * mounts a new drive itself and sets m_mountedLocally, which dismountIso consults later. The USB
 * search is separate and static: it filters the same mount listing and shares none of the object's
 * state.
 */
#include "isomounter.h"

#include "global.h"
#include "jexadapter.h"
#include "logger.h"
#include "restresults.h"
#include "serviceclock.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace {
const int kListingTimeoutMs = 300000;
// The log line in mountIso spells this wait out as 15s, so the two must be changed together.
const int kHostDetectWaitMs = 15000;
const int kLocalMountWaitMs = 5000;

// Either of the two folder layouts is enough. mountIso uses this to tell a bundle's medium from
// some other mount that appeared during the wait.
bool holdsBundle(const QString &mountPath)
{
    return QDir(mountPath + "/packages").exists() || QDir(mountPath + "/ulvaan/swpackages").exists();
}
} // namespace

// The adapter is kept as a bare pointer and is not deleted here, so it must outlive this object.
CIsoMounter::CIsoMounter(CJexAdapter *jexAdapter)
    : m_jexAdapter(jexAdapter), m_sleep([](int ms) {
          // Events keep being processed while the host mounts the medium.
          sleepWithEventProcessing(ms);
          // The value only satisfies the int(int) signature; the waits in this class ignore it.
          return 0;
      })
{
}

CIsoMounter::~CIsoMounter() = default;

// For "/dev/sr0 on /mnt/cd type iso9660 (ro)" the third field is "/mnt/cd". Lines with fewer than
// three fields, or with an empty third one, are skipped, and an empty filter lets all lines
// through.
QStringList CIsoMounter::parseMountPoints(const QByteArray &listing, const QString &lineFilter)
{
    QStringList mountPoints;
    static const QRegularExpression lineBreak("[\r\n]");
    for (const QString &line : QString::fromUtf8(listing).split(lineBreak, Qt::SkipEmptyParts)) {
        if (!lineFilter.isEmpty() && !line.contains(lineFilter))
            continue;
        const QStringList fields = line.split(' ');
        if (fields.size() >= 3 && !fields[2].isEmpty())
            mountPoints << fields[2];
    }
    return mountPoints;
}

bool CIsoMounter::readMountListing(QByteArray *listing)
{
    QByteArray errorOutput;
    return CGlobal::runProcessMergedOutput(QString(), "mount", {}, *listing, errorOutput, kListingTimeoutMs);
}

// Sets the count anew but appends to the list. When the listing cannot be read the count is 0 and
// the list stays as it was.
void CIsoMounter::getMountPaths(int *count, QStringList *paths)
{
    *count = 0;
    QByteArray listing;
    if (!readMountListing(&listing)) {
        TLOG(LOG_INFO, "Failed to execute mount command");
        return;
    }
    for (const QString &mountPoint : parseMountPoints(listing)) {
        TLOG(LOG_INFO, QString("Inserting mountPath=%1").arg(CGlobal::escapeForLog(mountPoint)));
        paths->append(mountPoint);
        ++*count;
    }
}

int CIsoMounter::mountIso(const QString &isoUri, QStringList *mountPaths, const QString &mediaKind)
{
    // getMountPaths appends, so paths left from an earlier call would distort the comparison
    // unless the lists are emptied first.
    driveCountBeforeMount = 0;
    driveCountAfterMount = 0;
    drivesBeforeMount.clear();
    drivesAfterMount.clear();
    mountPaths->clear();

    getMountPaths(&driveCountBeforeMount, &drivesBeforeMount);
    TLOG(LOG_INFO, QString("driveCountBeforeMount=%1").arg(driveCountBeforeMount));
    // The drives, like the mount points above, must be recorded before the insertion; afterwards
    // the new one could no longer be told from the old.
    QStringList earlierDrives;
    CGlobal::getCdromDrives(earlierDrives);

    QString etag;
    const int inserted = m_jexAdapter->insertVirtualMedia(isoUri, mediaKind, etag);
    // Busy keeps its own code so that the caller can tell it from other failures. Neither failure
    // path ejects, since the insertion did not succeed.
    if (inserted == RestResult::kMediaBusy) {
        TLOG(LOG_ERROR, "Ostrel Virtual Media is busy\n");
        return RestResult::kMediaBusy;
    }
    if (inserted != 0) {
        TLOG(LOG_INFO, "Failed to mount iso\n");
        return 1;
    }
    TLOG(LOG_INFO, "Waiting 15s for the OS to detect the mounted device");
    // The host needs time to notice the medium; a listing read at once could miss it and send the
    // code to the DVD search for no reason.
    m_sleep(kHostDetectWaitMs);
    TLOG(LOG_INFO, "ISO Mounted successfully\n");

    getMountPaths(&driveCountAfterMount, &drivesAfterMount);
    TLOG(LOG_INFO, QString("driveCountAfterMount=%1").arg(driveCountAfterMount));
    // Only a grown count is worth a closer look: with 5 mount points before and 6 after, the path
    // absent from the earlier list is the new one. An unchanged count leads straight to the drive
    // search.
    if (driveCountBeforeMount < driveCountAfterMount) {
        for (const QString &path : drivesAfterMount.mid(0, driveCountAfterMount)) {
            TLOG(LOG_INFO,
                 QString("Checking whether %1 is there in drivesBeforeMount").arg(CGlobal::escapeForLog(path)));
            if (drivesBeforeMount.contains(path)) {
                TLOG(LOG_INFO, "It was present before mount");
            } else {
                TLOG(LOG_INFO, "Found a new path");
                mountPaths->append(path);
            }
        }
        if (mountPaths->isEmpty())
            TLOG(LOG_INFO, "Error in getting drive letter\n");
        else if (std::any_of(mountPaths->begin(), mountPaths->end(), holdsBundle))
            return 0;
    }

    TLOG(LOG_INFO, "No new mount points found, checking whether any new Virtual DVD-ROM device is created\n");
    QStringList newDrives;
    CGlobal::getCdromDrives(newDrives);
    // Removing the earlier drives leaves those that came with the insertion: sr0 before, sr0 and
    // sr1 now, leaves sr1.
    for (const QString &drive : earlierDrives)
        newDrives.removeAll(drive);
    if (newDrives.isEmpty()) {
        TLOG(LOG_INFO, "No new Virtual DVD-ROM devices are created");
        // The insertion succeeded but the caller gets a failure, so the medium is taken out again
        // here.
        m_jexAdapter->ejectVirtualMedia(mediaKind);
        return 1;
    }
    return mountVirtualDvd(newDrives, mountPaths, mediaKind);
}

// Mounts the first of the new drives that is the controller's virtual DVD-ROM at the fixed mount point.
int CIsoMounter::mountVirtualDvd(const QStringList &newDrives, QStringList *mountPaths, const QString &mediaKind)
{
    int result = 0;
    for (QString drive : newDrives) {
        // 0 means the drive is the controller's. Any other value is kept, because the last one
        // becomes the return value when no drive fits.
        result = CGlobal::findOstrelVirtualMediaDevice(drive);
        if (result != 0) {
            TLOG(LOG_INFO, QString("Device %1 is not an Ostrel virtual device\n").arg(CGlobal::escapeForLog(drive)));
            continue;
        }
        // A nonzero mount result is a failure and is passed on unchanged once the medium has been
        // ejected.
        if (const int mounted = CGlobal::mountVirtualMedia(drive)) {
            m_jexAdapter->ejectVirtualMedia(mediaKind);
            return mounted;
        }
        m_sleep(kLocalMountWaitMs);
        getMountPaths(&driveCountAfterMount, &drivesAfterMount);
        const QString mountPoint = CGlobal::kVirtualMediaMountPoint;
        // The mount is believed only when the fixed mount point shows up in the host's own
        // listing.
        if (!drivesAfterMount.contains(mountPoint)) {
            TLOG(LOG_INFO, QString("Error while mounting the Ostrel virtual device %1 at %2\n")
                               .arg(CGlobal::escapeForLog(drive), mountPoint));
            m_jexAdapter->ejectVirtualMedia(mediaKind);
            return 1;
        }
        TLOG(LOG_INFO, QString("Mounted %1 at %2 successfully").arg(CGlobal::escapeForLog(drive), mountPoint));
        mountPaths->append(mountPoint);
        // Tells dismountIso that there is a local mount to undo before the eject.
        m_mountedLocally = true;
        return 0;
    }
    // None of the new drives is the controller's: the inserted medium must not stay behind.
    m_jexAdapter->ejectVirtualMedia(mediaKind);
    // Not 0 here: mountIso passes at least one drive, and each one that reached this point failed
    // the device test.
    return result;
}

int CIsoMounter::dismountIso(const QString &mediaKind)
{
    // A mount point that the host made by itself does not set the flag and is left to the host.
    if (m_mountedLocally)
        CGlobal::unmountVirtualMedia(CGlobal::kVirtualMediaMountPoint);
    return m_jexAdapter->ejectVirtualMedia(mediaKind);
}

bool CIsoMounter::findUsbMountPoint(QString *mountPoint, const QStringList &nameFilters)
{
    mountPoint->clear();
    const QStringList candidates = getUsbMountPoints();
    if (candidates.isEmpty()) {
        TLOG(LOG_INFO, "No mount points available for usb");
        return false;
    }
    TLOG(LOG_INFO, QString("Available mount points for usb are %1").arg(CGlobal::escapeForLog(candidates.join(' '))));
    *mountPoint = findDirWithMatchingFiles(candidates, nameFilters);
    return true;
}

// A failed listing and a listing without USB lines both give an empty list, so findUsbMountPoint
// returns false for either. The word "usb" may stand anywhere in the line, in the device as well
// as in the path.
QStringList CIsoMounter::getUsbMountPoints()
{
    TLOG(LOG_INFO, "Determining the mounted floppy device location");
    QByteArray listing;
    if (!readMountListing(&listing)) {
        TLOG(LOG_ERROR, "Mount Command error, the floppy device path could not be found. Configure Staging will fail.");
        return {};
    }
    return parseMountPoints(listing, "usb");
}

// The order of the directories decides, as the search stops at the first with a match. Sorting the
// entries would be wasted, since only their presence counts.
QString CIsoMounter::findDirWithMatchingFiles(const QStringList &dirs, const QStringList &nameFilters)
{
    for (const QString &dir : dirs)
        if (!QDir(dir).entryList(nameFilters, QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted).isEmpty())
            return dir;
    return QString();
}
