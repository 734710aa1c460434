/*
 * Checks how CGlobal finds CD-ROM drives, recognises the controller's virtual DVD and mounts or
 * unmounts media. Drive data is written to the /proc and /sys paths CGlobal reads, while exit
 * codes for mount and umount are set through hostdescription before each step. hostdescription
 * also records every command as an argument list, so a test can compare exactly what was run with
 * the directory left on disk.
 */
#include "global.h"
#include "fixture.h"
#include "hostdescription.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;

namespace {

const char kCdromInfo[] = "/proc/sys/dev/cdrom/info";

// Gives an empty list when the program has not run, so a missing call shows up as a failed match
// instead of a read past the end of the list.
QStringList lastCall(const char *program)
{
    const QList<QStringList> calls = hostdescription::calls(program);
    return calls.isEmpty() ? QStringList() : calls.last();
}

} // namespace

TEST(GlobalCdrom, DriveListFromTheDriveNameLine)
{
    struct Case { QByteArray info; QStringList expected; };
    // Names keep the order of the line, and its label matches in any case. An entry that is a path
    // or ".." is dropped, so the third case leaves only sr0. Without a name line the caller's list
    // stays as it was.
    const Case cases[] = {
        {"CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr1\tsr0\ndrive speed:\t\t24\t24\n",
         {"sr1", "sr0"}},
        {"Drive Name: hdc\n", {"hdc"}},
        {"drive name:\t\t../../../tmp/x\tsr0\t..\n", {"sr0"}},
        {"CD-ROM information\n\ndrive speed:\t24\n", {"earlier"}},
        {"", {"earlier"}},
    };
    for (const Case &c : cases) {
        writeTestFile(kCdromInfo, c.info);
        QStringList drives = {"earlier"};
        CGlobal::getCdromDrives(drives);
        EXPECT_EQ(drives, c.expected) << c.info.constData();
    }
    QFile::remove(kCdromInfo);
    QStringList drives = {"earlier"};
    CGlobal::getCdromDrives(drives);
    EXPECT_THAT(drives, ElementsAre("earlier"));
}

TEST(GlobalCdrom, RecognisesTheControllerVirtualDvd)
{
    struct Case { const char *drive; const char *vendor; const char *model; int result; const char *after; };
    // Result 0 also turns the name into a /dev path; result 1 leaves it alone. Padding and
    // repeated spaces are ignored, but both attributes must be present and match.
    const Case cases[] = {
        {"sr0", "Norvale\n", "Virtual DVD-ROM\n", 0, "/dev/sr0"},
        {"sr1", "BMC     \n", "Virtual   DVD-ROM \n", 0, "/dev/sr1"},
        {"sr2", "Norvale\n", "Virtual CD\n", 1, "sr2"},
        {"sr3", "Acme\n", "Virtual DVD-ROM\n", 1, "sr3"},
        {"sr4", "ostrel\n", "Virtual DVD-ROM\n", 1, "sr4"},
        {"sr5", "Ostrel\n", nullptr, 1, "sr5"},
        {"sr6", nullptr, "Virtual DVD-ROM\n", 1, "sr6"},
    };
    for (const Case &c : cases) {
        const QString device = QString("/sys/block/%1/device/").arg(c.drive);
        QDir().mkpath(device);
        if (c.vendor)
            writeTestFile(device + "vendor", c.vendor);
        if (c.model)
            writeTestFile(device + "model", c.model);
        QString drive = c.drive;
        EXPECT_EQ(CGlobal::findOstrelVirtualMediaDevice(drive), c.result) << c.drive;
        EXPECT_EQ(drive, QString(c.after));
    }
}

TEST(GlobalMount, VirtualMediaMountAndUnmountThroughTheShell)
{
    const QString mountPoint = CGlobal::kVirtualMediaMountPoint;
    // The space and semicolon must reach mount inside one argument; if the shell split the text,
    // /tmp/injected would appear.
    const QString device = "/dev/sr 0;touch /tmp/injected";

    hostdescription::set("mount_status", 0);
    EXPECT_EQ(CGlobal::mountVirtualMedia(device), 0);
    EXPECT_THAT(lastCall("mount"), ElementsAre("mount", device, mountPoint));
    EXPECT_TRUE(QDir(mountPoint).exists());

    // A failed unmount keeps the directory, since the medium may still be mounted there.
    hostdescription::set("umount_status", 1);
    EXPECT_FALSE(CGlobal::unmountVirtualMedia(mountPoint));
    EXPECT_THAT(lastCall("umount"), ElementsAre("umount", mountPoint));
    EXPECT_TRUE(QDir(mountPoint).exists());

    hostdescription::set("umount_status", 0);
    EXPECT_TRUE(CGlobal::unmountVirtualMedia(mountPoint));
    EXPECT_FALSE(QDir(mountPoint).exists());

    // Status 32 is not passed on: the result stays 0, and the removed mount point is what shows
    // that nothing was mounted.
    hostdescription::set("mount_status", 32);
    EXPECT_EQ(CGlobal::mountVirtualMedia("/dev/sr0"), 0);
    EXPECT_THAT(lastCall("mount"), ElementsAre("mount", "/dev/sr0", mountPoint));
    EXPECT_FALSE(QDir(mountPoint).exists());
    EXPECT_FALSE(QFile::exists("/tmp/injected"));
}

TEST(GlobalMount, IsoLoopMount)
{
    QTemporaryDir dir;
    const QString iso = dir.filePath("my bundle $(id).iso");
    const QString mountPoint = dir.filePath("mnt/iso");

    hostdescription::set("mount_status", 0);
    EXPECT_EQ(CGlobal::mountIsoImage(iso, mountPoint), 0);
    EXPECT_THAT(lastCall("mount"), ElementsAre("mount", "-o", "loop", iso, mountPoint));
    EXPECT_TRUE(QDir(mountPoint).exists());

    // Unlike mountVirtualMedia, this call returns the failure, and it removes the parent mnt as
    // well as mnt/iso.
    hostdescription::set("mount_status", 1);
    EXPECT_EQ(CGlobal::mountIsoImage(iso, mountPoint), 1);
    EXPECT_FALSE(QDir(dir.filePath("mnt")).exists());
}
