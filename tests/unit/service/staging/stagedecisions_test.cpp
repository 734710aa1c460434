/*
 * Calls the stage executor's static functions directly, without building an executor, and checks
 * the limits on which a stage is accepted, timed, refused for space or cleaned up. The space
 * checks combine real files under /tmp with the free space in the simulated host's description, so
 * each test sets free_kib before it asks. The source and target folders are shared by the tests
 * that write files, which empty them first.
 */
#include "staging/simhost.h"

#include "fixture.h"
#include "stagecommandexecutor.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString kSource = "/tmp/stagesource";
const QString kTarget = "/tmp/stagetarget";

void writeSized(const QString &path, int bytes)
{
    writeTestFile(path, QByteArray(bytes, 'x'));
}

// Both folders are removed before they are made, so files of an earlier case cannot add to a size
// or turn up in a listing.
void freshFolders()
{
    QDir(kSource).removeRecursively();
    QDir(kTarget).removeRecursively();
    QDir().mkpath(kSource);
    QDir().mkpath(kTarget);
}

// The filename is the one field the space check and the cleanup need in these tests.
HSharedPtr component(const QString &fileName)
{
    HSharedPtr record(new CHIntent());
    record->setString("filename", fileName);
    return record;
}

} // namespace

TEST(StageDecisions, BaselineUri)
{
    const struct {
        const char *uri;
        bool accepted;
    } cases[] = {
        {"http://h/b.iso", true},       {"https://h/b.iso", true},    {"HTTPS://H/B.ISO", true},
        {"http://h/b.iso.bak", false}, {"ftp://h/b.iso", false},     {"file:///tmp/b.iso", false},
        {"http://h/b.img", false},     {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CStageCommandExecutor::isBaselineUriAccepted(c.uri), c.accepted) << c.uri;
}

// The budget is 7,200,000 ms. A copy that fails exactly at that point is still a copy error, 45;
// one millisecond later it is a timeout, 55. The engine gets what remains: 7,200,000 - 6,899,999 =
// 300,001. Past the budget the answer is 0, not a negative time.
TEST(StageDecisions, StageTimerBudget)
{
    EXPECT_EQ(CStageCommandExecutor::copyFailureCode(0), 45);
    EXPECT_EQ(CStageCommandExecutor::copyFailureCode(7200000), 45);
    EXPECT_EQ(CStageCommandExecutor::copyFailureCode(7200001), 55);
    // 300,000 ms left is too little for the engine; one more and it runs with that limit.
    EXPECT_EQ(CStageCommandExecutor::engineRunTime(6900000), 0);
    EXPECT_EQ(CStageCommandExecutor::engineRunTime(6899999), 300001);
    EXPECT_EQ(CStageCommandExecutor::engineRunTime(7300000), 0);
}

// Results 2, 3 and 4 count as a complete inventory; the values on both sides of that range, and
// 55, do not.
TEST(StageDecisions, EngineStageResults)
{
    const struct {
        int result;
        bool complete;
    } cases[] = {{1, false}, {2, true}, {3, true}, {4, true}, {5, false}, {6, false}, {7, false}, {55, false}};
    for (const auto &c : cases)
        EXPECT_EQ(CStageCommandExecutor::isInventoryComplete(c.result), c.complete) << c.result;
    EXPECT_EQ(CStageCommandExecutor::inventoryFailureCode(false), 47);
    EXPECT_EQ(CStageCommandExecutor::inventoryFailureCode(true), 102);
}

// The order of the mount paths comes first: c is taken for its ulvaan/swpackages although b has a
// packages folder. Within one path, packages wins over ulvaan/swpackages. A path with neither is
// skipped, and an empty string means none was found.
TEST(StageDecisions, BundleFolderOfTheMountPaths)
{
    QDir("/tmp/mnt").removeRecursively();
    QDir().mkpath("/tmp/mnt/a/docs");
    QDir().mkpath("/tmp/mnt/b/packages");
    QDir().mkpath("/tmp/mnt/b/ulvaan/swpackages");
    QDir().mkpath("/tmp/mnt/c/ulvaan/swpackages");
    EXPECT_EQ(CStageCommandExecutor::findBundleFolder({"/tmp/mnt/a", "/tmp/mnt/b"}), "/tmp/mnt/b/packages");
    EXPECT_EQ(CStageCommandExecutor::findBundleFolder({"/tmp/mnt/c", "/tmp/mnt/b"}), "/tmp/mnt/c/ulvaan/swpackages");
    EXPECT_EQ(CStageCommandExecutor::findBundleFolder({"/tmp/mnt/a"}), "");
}

// The simulated host reports free space in KiB; the sizes below put the requirement on the boundary.
TEST(StageSpace, FilesAndComponentsAtTheBoundary)
{
    // 4 KiB is 4096 bytes and the check asks for twice the file size: 2 x 2048 = 4096 just fits, 2
    // x 2049 = 4098 does not.
    simhost::describeHost({{"free_kib", 4}});
    const struct {
        const char *name;
        int bytes;
        bool passes;
        quint64 required;
    } cases[] = {{"equal passes", 2048, true, 0}, {"one byte more fails", 2049, false, 4098}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshFolders();
        writeSized(kSource + "/a.rpm", c.bytes);
        quint64 required = 0;
        // The listed file that does not exist adds nothing to the sum and does not fail the check.
        // The required size is written just when space is short, so a pass leaves the caller's 0.
        EXPECT_EQ(CStageCommandExecutor::checkDiskSpaceForFiles(kSource, {"a.rpm", "missing.rpm"}, kTarget, required),
                  c.passes);
        EXPECT_EQ(required, c.required);
        EXPECT_EQ(CStageCommandExecutor::checkDiskSpaceForComponents(kSource, {component("a.rpm")}, kTarget),
                  c.passes);
    }
    // An empty list needs 0 bytes and so passes on a full disk, with the caller's 7 left as it
    // was.
    simhost::describeHost({{"free_kib", 0}});
    quint64 required = 7;
    EXPECT_TRUE(CStageCommandExecutor::checkDiskSpaceForFiles(kSource, {}, kTarget, required)) << "nothing to copy";
    EXPECT_EQ(required, 7u);
}

TEST(StageSpace, EngineNeedsTwiceItsFilesAndTheReserve)
{
    // 1,000,000,000 + 2 x 256 bytes is exactly 976,563 KiB.
    simhost::describeHost({{"free_kib", 976563}});
    const struct {
        int bytes;
        bool passes;
        quint64 required;
    } cases[] = {{256, true, 0}, {257, false, 1000000514ULL}};
    for (const auto &c : cases) {
        freshFolders();
        writeSized(kSource + "/ulvaandramlo_bin_x64", c.bytes);
        // Not among the names passed in. If it were counted, its 4096 bytes would push the
        // 256-byte case over the limit.
        writeSized(kSource + "/unrelated.bin", 4096);
        quint64 required = 0;
        EXPECT_EQ(CStageCommandExecutor::checkDiskSpaceForDramlo(kSource, {"ulvaandramlo_bin_x64"}, kTarget, required),
                  c.passes)
            << c.bytes;
        EXPECT_EQ(required, c.required);
    }
}

// A component keeps what shares its base name: keep-1.rpm also keeps keep-1.x86_64.compsig, and
// ABC.KVEX keeps the ABC_conf folder. Everything of drop-2 goes, its folder included, while
// bp001.xml stays though no component names it.
TEST(StageComponents, InapplicablePackagesAreRemoved)
{
    freshFolders();
    for (const char *name : {"ABC.KVEX", "keep-1.rpm", "keep-1.x86_64.compsig", "drop-2.rpm", "drop-2.compsig",
                             "bp001.xml"})
        writeSized(kTarget + "/" + name, 1);
    QDir().mkpath(kTarget + "/ABC_conf");
    QDir().mkpath(kTarget + "/drop-2_conf");
    EXPECT_EQ(CStageCommandExecutor::deleteInapplicableComponents(kTarget, {component("ABC.KVEX"),
                                                                            component("keep-1.rpm")}),
              0);
    QStringList left = QDir(kTarget).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    // The comparison is by character code, which puts ABC.KVEX before ABC_conf and capitals before
    // small letters; the expected list follows that order.
    left.sort();
    EXPECT_EQ(left, QStringList({"ABC.KVEX", "ABC_conf", "bp001.xml", "keep-1.rpm", "keep-1.x86_64.compsig"}));
}

// The out parameter says whether the name is an agent package at all, in either case of letters;
// the result says whether it is newer. An older agent package is thus true and false. No package
// files are made here, so the names have to suffice.
TEST(StageComponents, AgentPackageVersions)
{
    const struct {
        const char *name;
        bool agent;
        bool newer;
    } cases[] = {
        {"firmware-nic-1.0.rpm", false, false},
        {"tamsel-4.3.0-1.linux.x86_64.rpm", true, true},
        {"TAMSEL-4.1.0-9.linux.x86_64.rpm", true, false},
    };
    for (const auto &c : cases) {
        bool agent = false;
        EXPECT_EQ(CStageCommandExecutor::isNewerTamselPackage(kSource, c.name, agent), c.newer) << c.name;
        EXPECT_EQ(agent, c.agent) << c.name;
    }
}
