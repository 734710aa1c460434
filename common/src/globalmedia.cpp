/*
 * Finds CD-ROM drives through /proc and /sys, recognises virtual media among them, and mounts or
 * unmounts such media and ISO images. A name collected by getCdromDrives is what
 * findOstrelVirtualMediaDevice expects, and on a match it turns that name into the /dev path that
 * mountVirtualMedia takes. Both mount methods go through mountOn, which makes the directory first
 * and takes it away again when the command fails. Virtual media use one fixed mount point, while
 * an ISO image gets the caller's.
 */
#include "global.h"

#include "logger.h"

const char CGlobal::kVirtualMediaMountPoint[] = "/media/ulvaantamselvmediaiso";

namespace {
const char kCdromInfo[] = "/proc/sys/dev/cdrom/info";
const char kVirtualDvdModel[] = "Virtual DVD-ROM";
const char kDiscardOutput[] = " > /dev/null 2>&1";

bool createMountPoint(const QString &mountPoint)
{
    QDir dir(mountPoint);
    QString path = mountPoint;
    if (CGlobal::makePath(dir, path))
        return true;
    TLOG(LOG_INFO, QString("Creating path [%1] failed").arg(mountPoint));
    return false;
}

// Removes the mount point and the parents it leaves empty.
bool removeMountPoint(const QString &mountPoint)
{
    if (QDir().rmpath(mountPoint))
        return true;
    TLOG(LOG_INFO, QString("Removing path [%1] failed").arg(mountPoint));
    return false;
}

// The mount's status, or -1 when the mount point cannot be made; a failed mount removes it again.
int mountOn(const QString &options, const QString &source, const QString &mountPoint, const char *what)
{
    if (!createMountPoint(mountPoint))
        return -1;
    // The options stand directly before the quoted source, so a non-empty options text must end
    // with its own blank: "-o loop " gives mount -o loop 'x.iso' 'dir'.
    const QString command = "mount " + options + CGlobal::shellQuote(source) + " " + CGlobal::shellQuote(mountPoint) +
                            kDiscardOutput;
    TLOG(LOG_INFO, QString("Mounting %1 using command [%2]").arg(what, command));
    const int status = CGlobal::executeSystemCommand(command, true);
    // executeSystemCommand gives 0 or a positive number, so -1 stays reserved for a mount point
    // that could not be made.
    if (status != 0) {
        TLOG(LOG_INFO, QString("Mount command failed with status [%1]").arg(status));
        removeMountPoint(mountPoint);
    }
    return status;
}
} // namespace

// Leaves drives as the caller passed it when the file cannot be read or has no name line; the list
// is cleared just before names are added.
void CGlobal::getCdromDrives(QStringList &drives)
{
    QStringList lines;
    if (readFileLines(kCdromInfo, lines) != 0)
        return;
    TLOG(LOG_INFO, QString("Searching file [%1] contents").arg(kCdromInfo));
    for (const QString &line : lines) {
        TLOG(LOG_INFO, QString("Line %1").arg(escapeForLog(line)));
        if (line.startsWith("drive name:", Qt::CaseInsensitive)) {
            drives.clear();
            // Each name becomes a path below /sys/block: only plain names are taken.
            for (const QString &name : line.section(':', 1, 1).trimmed().split(' ', Qt::SkipEmptyParts)) {
                if (isPlainFileName(name))
                    drives << name;
                else
                    TLOG(LOG_ERROR, QString("Ignoring the CD-ROM drive name [%1]").arg(escapeForLog(name)));
            }
            break;
        }
    }
    TLOG(LOG_INFO, QString("Found [%1] number of CDROm devices").arg(drives.size()));
}

// On entry drive is a bare name such as sr0; on a match it becomes /dev/sr0 and the result is 0.
// Otherwise it keeps its value and the result is 1.
int CGlobal::findOstrelVirtualMediaDevice(QString &drive)
{
    QStringList vendor;
    QStringList model;
    const QString device = QString("/sys/block/%1/device/").arg(drive);
    if (readFileLines(device + "vendor", vendor) != 0 || readFileLines(device + "model", model) != 0)
        return 1;
    TLOG(LOG_INFO, QString("CDROM device %1 vendor %2 model %3")
                       .arg(drive, escapeForLog(vendor.first()), escapeForLog(model.first())));
    const QStringList vendors = {"Ulvaan", "Norvale", "Ostrel", "BMC"};
    if (vendors.contains(vendor.first()) && model.first() == kVirtualDvdModel) {
        drive = "/dev/" + drive;
        TLOG(LOG_INFO, QString("Found Ostrel virtual media created device at %1").arg(drive));
        return 0;
    }
    TLOG(LOG_ERROR, "Mounted devices does not match Ostrel virtual media");
    TLOG(LOG_ERROR, QString("CDROM device %1 vendor %2 model %3")
                        .arg(drive, escapeForLog(vendor.join(' ')), escapeForLog(model.join(' '))));
    return 1;
}

// The result is 1 when the mount point could not be made. A non-zero status of the mount command
// is logged in mountOn and gives 0 here, unlike in mountIsoImage.
int CGlobal::mountVirtualMedia(const QString &device)
{
    return mountOn(QString(), device, kVirtualMediaMountPoint, "virtual media") < 0 ? 1 : 0;
}

// The directory is removed only after umount succeeded, and it is the fixed mount point whatever
// target names.
bool CGlobal::unmountVirtualMedia(const QString &target)
{
    const QString command = "umount " + shellQuote(target) + kDiscardOutput;
    TLOG(LOG_INFO, QString("Unmounting virtual media using command [%1]").arg(command));
    const int status = executeSystemCommand(command, true);
    TLOG(LOG_INFO, QString("Unmount command returned %1").arg(status));
    return status == 0 && removeMountPoint(kVirtualMediaMountPoint);
}

int CGlobal::mountIsoImage(const QString &isoPath, const QString &mountPoint)
{
    return mountOn("-o loop ", isoPath, mountPoint, "ISO") == 0 ? 0 : 1;
}
