/*
 * Exercises mounting a bundle image as virtual media on a simulated host, taking it off again, and
 * parsing mount listings. The fixture builds a CIsoMounter on a CJexAdapter and replaces their
 * sleep functions, so no time is spent and the mounter's waits are recorded. A case sets the host
 * description first, then calls mountIso, and is judged by the returned paths, the recorded waits,
 * the host's call log and the Redfish requests. The logs keep growing during a test, so a starting
 * count is taken before the step being measured.
 */
#include "../../common/hostdescription.h"
#include "adaptertest.h"
#include "fixture.h"
#include "isomounter.h"
#include "jexadapter.h"
#include "qtprint.h"

#include <QProcess>

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const QString kImage = "/tmp/bundle.iso";
const QString kFixedMount = "/media/ulvaantamselvmediaiso";
const QString kAutoMount = "/media/sr0";
const QString kSystemVolume = "/vmfs/volumes/datastore1";

// The host's mount table as the mount stand-in lists it.
void writeMountTable(const QByteArray &lines)
{
    writeTestFile(hostdescription::simhostFile("mounts"), lines);
}

// A medium image holding the given directories (each with one file), as the simulation reads images.
void writeImage(const QStringList &dirs)
{
    // The tree is cleared first, since a directory left by an earlier case would end up in the new
    // image and change what the host finds there.
    QDir tree("/tmp/imagetree");
    tree.removeRecursively();
    for (const QString &dir : dirs)
        writeTestFile(tree.filePath(dir + "/readme.txt"), "x");
    // Lies at the root of the medium, so its presence under a mount point tells whether the medium
    // is mounted there.
    writeTestFile(tree.filePath("volume.txt"), "x");
    QFile::remove(kImage);
    QProcess zip;
    // Running inside the tree and passing its top-level names keeps the archive's paths relative,
    // so packages/readme.txt starts at the root of the medium.
    zip.setWorkingDirectory(tree.path());
    zip.start("/usr/bin/python3",
              QStringList{"-m", "zipfile", "-c", kImage} + tree.entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
    ASSERT_TRUE(zip.waitForFinished(30000) && zip.exitCode() == 0);
}

class IsoMounter : public AdapterTest
{
protected:
    // Table-driven tests also call this by hand to start a case afresh. A case's own settings must
    // follow it, because it turns automount off, sets the mount status to 0 and drops
    // m_duringSleep.
    void SetUp() override
    {
        AdapterTest::SetUp();
        hostdescription::set("automount", false);
        hostdescription::set("mount_status", 0);
        // A mount that was there before: it holds a bundle but never counts as new.
        writeMountTable(("/dev/disks/vol1 on " + kSystemVolume + " type vmfs (rw)\n").toUtf8());
        writeTestFile(kSystemVolume + "/packages/old.txt", "x");
        QDir(kFixedMount).removeRecursively();
        m_sleeps.clear();
        m_duringSleep = nullptr;
        m_adapter = std::make_unique<CJexAdapter>("", false, true);
        m_adapter->setSleepFunction([](int) { return 0; });
        m_mounter = std::make_unique<CIsoMounter>(m_adapter.get());
        // Notes the length instead of waiting, then lets the test change the host at that moment.
        // The hook is read at each call, so it can be set after the mounter is built.
        m_mounter->setSleepFunction([this](int ms) {
            m_sleeps << ms;
            if (m_duringSleep)
                m_duringSleep(ms);
            return 0;
        });
    }

    bool dvdInserted() const
    {
        QString etag;
        return m_adapter->isVirtualMediaInserted("DVD", etag);
    }
    int ejects() const
    {
        // Each comparison adds 0 or 1. The body is compared as text, so the same request with
        // other spacing would not be counted.
        int count = 0;
        for (const QJsonObject &patch : newRedfish("PATCH"))
            count += patch.value("body").toString() == "{\"Image\":null}";
        return count;
    }

    // Declared before m_mounter, which is built on a raw pointer to it, so that the mounter is
    // destroyed first.
    std::unique_ptr<CJexAdapter> m_adapter;
    std::unique_ptr<CIsoMounter> m_mounter;
    QList<int> m_sleeps;
    std::function<void(int)> m_duringSleep;
};

// After the insert the mounter waits 15000 ms. If the host has by then mounted a medium holding
// packages or ulvaan/swpackages, that path is the answer. Otherwise the mounter mounts the device
// itself at the fixed path and waits another 5000 ms. With only docs on the medium both paths come
// back, the host's first and the fixed one last.
TEST_F(IsoMounter, MountsTheBundleWhereverTheHostShowsIt)
{
    struct Case {
        const char *name;
        bool automount;
        QStringList tree;
        QStringList mountPaths;
        QList<int> sleeps;
    } cases[] = {
        {"host mounts a bundle", true, {"packages"}, {kAutoMount}, {15000}},
        {"host mounts a bundle of software packages", true, {"ulvaan/swpackages"}, {kAutoMount}, {15000}},
        {"host mounts no bundle", true, {"docs"}, {kAutoMount, kFixedMount}, {15000, 5000}},
        {"device only", false, {"packages"}, {kFixedMount}, {15000, 5000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        hostdescription::set("automount", c.automount);
        writeImage(c.tree);
        // The stale entry must be gone afterwards: mountIso replaces the caller's list and does
        // not append to it.
        QStringList mountPaths{"stale"};
        ASSERT_EQ(m_mounter->mountIso("http://h" + kImage, &mountPaths, "DVD"), 0);
        EXPECT_EQ(mountPaths, c.mountPaths);
        EXPECT_EQ(m_sleeps, c.sleeps);
        EXPECT_TRUE(QFile::exists(mountPaths.last() + "/" + c.tree.first() + "/readme.txt"));
        EXPECT_TRUE(dvdInserted());

        // The last path tells who made the mount. Only a local mount needs a umount call; a mount
        // made by the host goes away with the eject.
        const bool local = mountPaths.last() == kFixedMount;
        const int umountsBefore = hostdescription::calls("umount").size();
        // Moves the start past the requests of mountIso, so that ejects() counts just those of
        // dismountIso.
        m_redfishStart = SimController::redfishRequests().size();
        EXPECT_EQ(m_mounter->dismountIso("DVD"), 0);
        EXPECT_EQ(ejects(), 1);
        EXPECT_FALSE(dvdInserted());
        EXPECT_EQ(hostdescription::calls("umount").size() - umountsBefore, local ? 1 : 0);
        if (local) {
            EXPECT_THAT(hostdescription::calls("umount").last(), ElementsAre("umount", kFixedMount));
        }
        EXPECT_FALSE(QDir(kFixedMount).exists());
        EXPECT_FALSE(QFile::exists(kAutoMount + "/volume.txt")) << "the eject takes the host's mount away";
    }
}

TEST_F(IsoMounter, RefusedInsertReturnsAtOnce)
{
    writeImage({"packages"});
    struct Case {
        const char *name;
        QString uri;
        bool busy;
        int result;
    } cases[] = {{"busy", "http://h" + kImage, true, 29}, {"image missing", "http://h/tmp/none.iso", false, 1}};
    // SetUp is not repeated between these cases, so m_sleeps must stay empty over both.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.busy ? s_sim->fault("virtual_media_busy", {{"count", 0}}) : s_sim->clearFaults());
        const int listings = hostdescription::calls("mount").size();
        m_redfishStart = SimController::redfishRequests().size();
        QStringList mountPaths;
        EXPECT_EQ(m_mounter->mountIso(c.uri, &mountPaths, "DVD"), c.result);
        EXPECT_THAT(mountPaths, IsEmpty());
        EXPECT_THAT(m_sleeps, IsEmpty());
        EXPECT_EQ(hostdescription::calls("mount").size() - listings, 1) << "only the listing before the insert";
        EXPECT_EQ(ejects(), 0);
    }
    // Taken once after the loop, so each count of 1 is a total over both cases.
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Ostrel Virtual Media is busy"), 1);
    EXPECT_EQ(LogRecords::count(records, "INFO", "Failed to mount iso"), 1);
}

// Here the insert succeeds and a later step fails, so mountIso must eject the medium itself before
// it returns 1, and must not hand out the fixed path.
TEST_F(IsoMounter, NoUsableMediumWithinTheWait)
{
    writeImage({"packages"});
    // The duringSleep hook changes the host in the middle of mountIso. Emptying the table only in
    // the 5000 ms wait lets the local mount succeed first and then be absent from the listing.
    struct Case {
        const char *name;
        const char *mediaKind;
        std::function<void(int)> duringSleep;
        int mountStatus;
        int result;
        int ejects;
    } cases[] = {
        {"no new drive", "Floppy", nullptr, 0, 1, 1},
        {"a foreign drive: the inserted medium is ejected", "DVD",
         [](int) { writeTestFile("/sys/block/sr0/device/vendor", "Acme\n"); }, 0, 1, 1},
        {"the local mount fails", "DVD", nullptr, 32, 1, 1},
        {"the local mount is not listed", "DVD",
         [](int ms) { if (ms == 5000) writeMountTable(""); }, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        m_duringSleep = c.duringSleep;
        hostdescription::set("mount_status", c.mountStatus);
        m_redfishStart = SimController::redfishRequests().size();
        QStringList mountPaths;
        EXPECT_EQ(m_mounter->mountIso("http://h" + kImage, &mountPaths, c.mediaKind), c.result);
        EXPECT_FALSE(mountPaths.contains(kFixedMount));
        // Counted before the dismountIso below, which is clean-up and could add an eject of its
        // own.
        EXPECT_EQ(ejects(), c.ejects);
        hostdescription::set("mount_status", 0);
        m_mounter->dismountIso(c.mediaKind);
    }
}

TEST(MountListing, ThirdFieldOfEachLine)
{
    // Fields are split at single blanks, so the two blanks after "/dev/sdb1 on" make an empty
    // third field and the line is dropped instead of yielding "type". A lone carriage return also
    // ends a line; otherwise the usbfs entry would be lost.
    const QByteArray listing = "/dev/sda1 on /boot type ext4 (rw)\r\n"
                               "short line\n"
                               "/dev/sdb1 on  type vfat (rw)\n"
                               "\n"
                               "/dev/sdc1 on /media/usb0 type vfat (rw)\r"
                               "usbfs on /proc/bus/usb type usbfs (rw)\n";
    EXPECT_THAT(CIsoMounter::parseMountPoints(listing), ElementsAre("/boot", "/media/usb0", "/proc/bus/usb"));
    EXPECT_THAT(CIsoMounter::parseMountPoints(listing, "usb"), ElementsAre("/media/usb0", "/proc/bus/usb"));
}

// The return value says whether a USB mount is listed, the out parameter which one holds the file.
// One medium without the file therefore gives true and an empty path. With usb1 and usb2 both
// holding it, the first in table order wins.
TEST(UsbMountPoint, FirstUsbMediumHoldingTheFile)
{
    struct Case {
        const char *name;
        QByteArray table;
        bool found;
        QString mountPoint;
    } cases[] = {
        {"none", "/dev/sda1 on /boot type ext4 (rw)\n", false, ""},
        {"one without the file", "/dev/sdb on /media/usb0 type vfat (rw)\n", true, ""},
        {"the second holds it",
         "/dev/sdb on /media/usb0 type vfat (rw)\n/dev/sdc on /media/usb1 type vfat (rw)\n"
         "/dev/sdd on /media/usb2 type vfat (rw)\n",
         true, "/media/usb1"},
    };
    writeTestFile("/media/usb0/other.json", "{}");
    writeTestFile("/media/usb1/installset.json", "{}");
    writeTestFile("/media/usb2/installset.json", "{}");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeMountTable(c.table);
        QString mountPoint = "stale";
        EXPECT_EQ(CIsoMounter::findUsbMountPoint(&mountPoint, {"installset.json"}), c.found);
        EXPECT_EQ(mountPoint, c.mountPoint);
    }
    EXPECT_FALSE(QFile::exists("output.txt"));
}

} // namespace
