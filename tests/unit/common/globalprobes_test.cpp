/*
 * Runs CGlobal's version checks, host probes, self-update decision, component search and log
 * upload against a host whose properties are set by key through hostdescription. CGlobal gets its
 * answers from commands such as esxcli, rpm and df, and the recorded calls show which arguments
 * were used and whether a cached answer spared a query. Host settings and CGlobal's static members
 * outlive a single call, so tests that change the controller, the ESXi version or the bundle
 * switch set them back afterwards.
 */
#include "global.h"
#include "globallog.h"
#include "hostdescription.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace {

// Creates missing parent directories, then an empty file. A failed ASSERT_TRUE leaves only this
// helper, so the calling test carries on.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Builds one entry of the "rpm" host setting, which maps a package name to its version and
// release.
Json::Value rpmPackage(const char *version, const char *release)
{
    Json::Value package;
    package["version"] = version;
    package["release"] = release;
    return package;
}

} // namespace

TEST(GlobalVersions, AboveAndEqualTo420)
{
    struct Case { const char *version; bool above; bool is420; };
    const Case cases[] = {
        {"4.2.0-100", false, true}, {"4.2.1", true, false}, {"4.3.0", true, false}, {"5.0.0", true, false},
        {"3.9.9", false, false},    {"", false, false},     {"4.2", false, true},   {"4.2.0.7-1", false, true},
        {"4.1.9", false, false},    {"x.y.z", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CGlobal::isVersionAbove420(c.version), c.above) << c.version;
        EXPECT_EQ(CGlobal::isVersion420(c.version), c.is420) << c.version;
    }
    // Constructed after the loop because its constructor discards what has been logged so far;
    // take() then returns just the text from the next call.
    GlobalLog log;
    CGlobal::isVersionAbove420("");
    EXPECT_TRUE(log.take().contains(":: major = 0 minor=0 submajor=0\n"));
}

TEST(GlobalVersions, RegistryMessageIdentifier)
{
    struct Case { int code; const char *identifier; };
    // An unknown code such as 9 still returns 0 and yields the bare prefix with no name after it.
    const Case cases[] = {
        {34, "TAMSEL.4.2.0.Success"}, {77, "TAMSEL.4.2.0.DramloDebrandedVersion"}, {9, "TAMSEL.4.2.0."}};
    for (const Case &c : cases) {
        QString identifier;
        EXPECT_EQ(CGlobal::getRegistryMessageId(c.code, identifier), 0);
        EXPECT_EQ(identifier, QString(c.identifier));
    }
}

TEST(GlobalProbes, ControllerPciDeviceAndDriverPackage)
{
    EXPECT_TRUE(CGlobal::g_controllerDetected);
    CGlobal::detectMakerPciDevice();
    EXPECT_TRUE(CGlobal::g_controllerDetected);
    hostdescription::set("controller", false);
    CGlobal::detectMakerPciDevice();
    EXPECT_FALSE(CGlobal::g_controllerDetected);
    hostdescription::set("controller", true);

    EXPECT_TRUE(CGlobal::isOstrelVibInstalled());
    EXPECT_THAT(hostdescription::calls("esxcli").last(),
                ElementsAre("esxcli", "software", "vib", "get", "-n", "ostrel"));
    // An empty object describes a host with no packages installed.
    hostdescription::set("vibs", Json::Value(Json::objectValue));
    EXPECT_FALSE(CGlobal::isOstrelVibInstalled());
}

// The controller's ids are written once for the agent and once for the lspci stand-in.
TEST(GlobalProbes, PciPatternMatchesOnlyTheStandInsControllerLine)
{
    QFile standIn(QStringLiteral(TAMSEL_SOURCE_DIR "/sim/bin/lspci"));
    ASSERT_TRUE(standIn.open(QIODevice::ReadOnly));
    const QRegularExpression pattern(CGlobal::g_controllerPciPattern);
    // Captures the quoted text of each echo that starts with a PCI address, written as
    // domain:bus:device.function.
    const QRegularExpression device(QStringLiteral("echo \"([0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\\.[0-7] [^\"]*)\""));
    QStringList matching;
    int devices = 0;
    for (auto it = device.globalMatch(QString::fromUtf8(standIn.readAll())); it.hasNext();) {
        const QString line = it.next().captured(1);
        ++devices;
        if (pattern.match(line).hasMatch())
            matching << line;
    }
    // Guards the next check: if the expression above stopped matching the script, there would be
    // too few lines to show that the pattern rejects other devices.
    EXPECT_GE(devices, 5);
    EXPECT_EQ(matching, QStringList{"0000:01:00.2 f1e2:3e04 f1e2:00e4 255/   /     @ V ostrelchannel"});
}

TEST(GlobalProbes, EsxiVersion)
{
    QString product, version;
    EXPECT_TRUE(CGlobal::isVmwareEsxi(product, version));
    EXPECT_EQ(product, "VMware ESXi");
    EXPECT_EQ(version, "7.0.3");
    // The second call must see the new version, which shows that the answer is not kept from the
    // first.
    hostdescription::set("esxi_version", "6.7.0");
    EXPECT_TRUE(CGlobal::isVmwareEsxi(product, version));
    EXPECT_EQ(version, "6.7.0");
    hostdescription::set("esxi_version", "7.0.3");
}

TEST(GlobalProbes, BootTimeFromUptime)
{
    // Both directories have to exist first, because the probe leaves its output in uptime.txt
    // under /opt/tamsel/tmp.
    CGlobal::initLogDirectory();
    QDir().mkpath("/opt/tamsel/tmp");
    // Boot the host a fixed time ago now: the uptime counts from the host's
    // creation, which may lie seconds before this test on a busy machine.
    const qint64 bootedAt = QDateTime::currentSecsSinceEpoch() - 90061;
    hostdescription::set("boot_time", Json::Int64(bootedAt));
    QDateTime boot;
    ASSERT_TRUE(CGlobal::getSystemUptime(boot));
    // Allows one second, as the clock may tick over between the uptime being reported and the boot
    // time being worked out from it.
    EXPECT_LE(qAbs(boot.toSecsSinceEpoch() - bootedAt), 1);
    EXPECT_TRUE(QFile::exists("/opt/tamsel/tmp/uptime.txt"));
}

TEST(GlobalProbes, AnUptimeThatIsNoNumberIsNoBootTime)
{
    CGlobal::initLogDirectory();
    QDir().mkpath("/opt/tamsel/tmp");
    // An esxcli script in a directory put first on PATH is found before the usual one. It exits
    // with 0, so the probe has to fail on the text "soon" and not on the exit code.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    QFile esxcli(bin.filePath("esxcli"));
    ASSERT_TRUE(esxcli.open(QIODevice::WriteOnly));
    esxcli.write("#!/bin/sh\necho soon\n");
    // Closing flushes the script to disk and ends write access; Linux refuses to execute a file
    // that is still open for writing.
    esxcli.close();
    esxcli.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":" + path);
    QDateTime boot;
    EXPECT_FALSE(CGlobal::getSystemUptime(boot));
    // The environment belongs to the whole process, so later tests would otherwise look for esxcli
    // in the deleted directory.
    qputenv("PATH", path);
}

TEST(GlobalProbes, FreeDiskSpaceBeyond32Bits)
{
    // 5 << 30 is 5368709120 KiB, or 5 TiB. That is already above the 32-bit limit of 4294967295
    // before the conversion to bytes multiplies it by 1024.
    const quint64 fiveTiBInKiB = 5ull << 30;
    hostdescription::set("free_kib", Json::UInt64(fiveTiBInKiB));
    quint64 bytes = 0;
    const QString path = "/vmfs/volumes/data store;x";
    ASSERT_TRUE(CGlobal::getAvailableDiskSpace(path, bytes));
    EXPECT_EQ(bytes, fiveTiBInKiB * 1024);
    EXPECT_THAT(hostdescription::calls("df").last(), ElementsAre("df", "-P", path));
}

TEST(GlobalSelfUpdate, NewerBuildOfTheSameVersion)
{
    hostdescription::set("rpm", Json::Value(Json::objectValue));
    Json::Value installed;
    installed["tamsel"] = rpmPackage("4.2.0", "120.x86_64");
    hostdescription::set("rpm", installed);

    struct Case { const char *package; bool newer; };
    // The installed build is 120 of 4.2.0. Build 150 of the same version is newer, 120 and 100 are
    // not, and 4.2.1 is refused because its version differs. The first case also shows that a
    // leading directory is accepted.
    const Case cases[] = {
        {"/tmp/stagingdirectory/tamsel-4.2.0-150.linux.x86_64.rpm", true},
        {"tamsel-4.2.0-120.linux.x86_64.rpm", false},
        {"tamsel-4.2.0-100.linux.x86_64.rpm", false},
        {"tamsel-4.2.1-150.linux.x86_64.rpm", false},
    };
    for (const Case &c : cases) {
        // The answer is cached whatever the package name, so without this reset the first result,
        // true, would be repeated for the other cases.
        CGlobal::resetSelfUpdateBuildCheck();
        EXPECT_EQ(CGlobal::isNewerSelfUpdateBuild(c.package), c.newer) << c.package;
    }
    // The loop ends with false in the cache. Build 999 would count as newer than 120, yet it gets
    // that false and no further rpm query is made. After the reset the same name costs one query
    // and gives true.
    const int queries = hostdescription::calls("rpm").size();
    EXPECT_FALSE(CGlobal::isNewerSelfUpdateBuild("tamsel-4.2.0-999.linux.x86_64.rpm")) << "answer is cached";
    EXPECT_EQ(hostdescription::calls("rpm").size(), queries);
    EXPECT_THAT(hostdescription::calls("rpm").last(),
                ElementsAre("rpm", "-q", "--qf", "%{VERSION}\n%{RELEASE}\n", "tamsel"));
    CGlobal::resetSelfUpdateBuildCheck();
    EXPECT_TRUE(CGlobal::isNewerSelfUpdateBuild("tamsel-4.2.0-999.linux.x86_64.rpm"));
    EXPECT_EQ(hostdescription::calls("rpm").size(), queries + 1);
}

TEST(GlobalSelfUpdate, UnknownBuildsAreNotCached)
{
    // With no package installed there is no build to compare with. Each of the two calls must
    // query rpm again, so that an answer can still be found once the package is there.
    hostdescription::set("rpm", Json::Value(Json::objectValue));
    CGlobal::resetSelfUpdateBuildCheck();
    const int before = hostdescription::calls("rpm").size();
    EXPECT_FALSE(CGlobal::isNewerSelfUpdateBuild("tamsel-4.2.0-150.linux.x86_64.rpm"));
    EXPECT_FALSE(CGlobal::isNewerSelfUpdateBuild("tamsel-4.2.0-150.linux.x86_64.rpm"));
    EXPECT_EQ(hostdescription::calls("rpm").size(), before + 2);
    EXPECT_FALSE(CGlobal::g_selfUpdateChecked);
}

TEST(GlobalSelfUpdate, RpmVersionAtLeast412)
{
    struct Case { const char *version; bool newer; };
    // Parts are compared as numbers, major first: 4.12 passes and 4.11.3 does not, 5.0 passes
    // despite its minor 0, and 3.20 fails despite its minor 20.
    const Case cases[] = {{"4.18.0", true}, {"4.12", true}, {"4.11.3", false}, {"5.0", true}, {"3.20", false}};
    for (const Case &c : cases) {
        Json::Value installed;
        installed["rpm"] = rpmPackage(c.version, "1");
        hostdescription::set("rpm", installed);
        EXPECT_EQ(CGlobal::isRpm412OrNewer(), c.newer) << c.version;
    }
    hostdescription::set("rpm", Json::Value(Json::objectValue));
    EXPECT_FALSE(CGlobal::isRpm412OrNewer());
}

TEST(GlobalEngine, BuildFilesAndTempDirectories)
{
    QTemporaryDir dir;
    // Text before "dramlo" is allowed, but the "_b" part is required, so dramlo900.txt is not
    // listed.
    touch(dir.filePath("dramlo760_b1.txt"));
    touch(dir.filePath("ULVAANdramlo801_b22.txt"));
    touch(dir.filePath("dramlo900.txt"));
    QStringList builds = {"stale"};
    // The list is replaced, not extended, so "stale" must vanish. The result 77 is the code that
    // getRegistryMessageId turns into DramloDebrandedVersion.
    EXPECT_EQ(CGlobal::readDramloVersion(dir.path(), builds), 77);
    EXPECT_THAT(builds, UnorderedElementsAre("760", "801"));

    QTemporaryDir old;
    touch(old.filePath("dramlo799_b1.txt"));
    EXPECT_EQ(CGlobal::readDramloVersion(old.path(), builds), 78);
    EXPECT_THAT(builds, ElementsAre("799"));

    // The nested file makes sure that a directory with contents is removed too.
    touch("/tmp/ulvaanDramlo/inner/file");
    EXPECT_TRUE(CGlobal::removeDramloTempDirectories(true));
    EXPECT_FALSE(QFileInfo::exists("/tmp/ulvaanDramlo"));
    EXPECT_TRUE(CGlobal::removeDramloTempDirectories(false));
}

TEST(GlobalProbes, ServerGeneration)
{
    struct Case { const char *product; const char *generation; };
    // The generation is copied with its own spacing and without the words after it. A product name
    // without one leaves the caller's text untouched, and the call still returns true.
    const Case cases[] = {{"Ulvaan Server Zyl11", "Zyl11"}, {"Rack Box Zyl 9 Plus", "Zyl 9"}, {"Other", "none"}};
    for (const Case &c : cases) {
        hostdescription::set("product_name", c.product);
        QString generation = "none";
        EXPECT_TRUE(CGlobal::getServerGeneration(generation));
        EXPECT_EQ(generation, QString(c.generation)) << c.product;
    }
}

TEST(GlobalComponents, InstallableFileByLevelHostVersionAndBundleSwitch)
{
    struct Case
    {
        const char *esxi;
        QStringList files;
        bool bundles;
        int level;
        const char *answer; // nullptr: none found
    };
    // With bundles on, 7.0.3 prefers a zip at level 1; with them off it takes trux64 and ignores
    // zips. 6.7.0 accepts trux in any letter case but not trux64. metadata.zip is never the
    // answer, two candidate zips give none, and level 2 finds the inner zip but no trux64.
    const Case cases[] = {
        {"7.0.3", {"comp-VMw.zip", "comp.trux64"}, true, 1, "comp-VMw.zip"},
        {"7.0.3", {"comp-VMw.zip", "comp.trux64"}, false, 1, "comp.trux64"},
        {"7.0.3", {"comp-VMw.zip"}, false, 1, nullptr},
        {"7.0.3", {"comp.zip", "comp.trux"}, true, 1, "comp.zip"},
        {"6.7.0", {"comp.trux64"}, true, 1, nullptr},
        {"6.7.0", {"comp.TRUX", "comp.trux64"}, true, 1, "comp.TRUX"},
        {"7.0.3", {"metadata.zip"}, true, 1, nullptr},
        {"7.0.3", {"metadata.zip", "inner.zip"}, true, 2, "inner.zip"},
        {"7.0.3", {"a.zip", "b.zip"}, true, 1, nullptr},
        {"7.0.3", {"comp.trux64"}, true, 2, nullptr},
    };
    for (const Case &c : cases) {
        hostdescription::set("esxi_version", c.esxi);
        CGlobal::g_useEsxiComponentBundle = c.bundles;
        QTemporaryDir dir;
        for (const QString &file : c.files)
            touch(dir.filePath(file));
        // Must survive a failed search, which returns 1 without writing to the name.
        QString name = "unset";
        const int result = CGlobal::findComponentFile(dir.path(), name, c.level);
        EXPECT_EQ(result, c.answer ? 0 : 1) << c.files.join(",").toStdString() << " level " << c.level;
        EXPECT_EQ(name, QString(c.answer ? c.answer : "unset"));
    }
    CGlobal::g_useEsxiComponentBundle = true;
    hostdescription::set("esxi_version", "7.0.3");
}

namespace {
// Holds the arguments of the latest upload; the count tells a call that never came from one made
// with false flags.
struct UploadCall
{
    int count = 0;
    QString applicationDir, stagingPath;
    bool redfish = false, miniIso = false;
} g_upload;

void recordUpload(const QString &applicationDir, bool redfish, bool miniIso, const QString &stagingPath)
{
    ++g_upload.count;
    g_upload.applicationDir = applicationDir;
    g_upload.redfish = redfish;
    g_upload.miniIso = miniIso;
    g_upload.stagingPath = stagingPath;
}
} // namespace

TEST(GlobalOfflineLogs, UploadRunsOnlyInTarnelMode)
{
    CGlobal::initLogDirectory();
    // No uploader is set at this point, so this call only has to return without trying to run one.
    CGlobal::uploadOfflineErrorLogs("/opt/tamsel/bin", true, true, false);
    CGlobal::g_offlineLogUploader = recordUpload;
    // The first flag alone is false here, and that is enough to keep the uploader from running.
    CGlobal::uploadOfflineErrorLogs("/opt/tamsel/bin", false, true, true);
    EXPECT_EQ(g_upload.count, 0);
    CGlobal::uploadOfflineErrorLogs("/opt/tamsel/bin", true, true, true);
    EXPECT_EQ(g_upload.count, 1);
    EXPECT_EQ(g_upload.applicationDir, "/opt/tamsel/bin");
    EXPECT_TRUE(g_upload.redfish);
    EXPECT_TRUE(g_upload.miniIso);
    // The caller never passes this path; uploadOfflineErrorLogs supplies it to the uploader
    // itself.
    EXPECT_EQ(g_upload.stagingPath, "/opt/tamsel/tmp/stagingdirectory");
    // Detaches the recorder so that later uploads in this process do not reach it.
    CGlobal::g_offlineLogUploader = nullptr;
}
