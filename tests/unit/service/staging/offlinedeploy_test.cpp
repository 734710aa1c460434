/*
 * Checks which steps of a JSON install set are accepted, and how an offline deploy copies their
 * packages and waits between them. The parsing test hands text straight to parseInstallSet, with
 * no files involved. The last test lays out a mount table, a medium and a package directory, then
 * runs the whole executor with a recording function in place of the real sleep.
 */
#include "highsecurityofflinedeploycommandexecutor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using Entry = CHighSecurityOfflineDeployCommandExecutor::InstallSetEntry;

// Inserts the steps as raw text without checking them, so the caller supplies the braces and the
// commas between steps.
QString sequence(const QString &steps)
{
    return QString(R"({"Sequence":[%1]})").arg(steps);
}

// Creates missing parent directories and replaces old content. The ASSERT macros need the void
// return type, and a failure ends only this helper while the calling test goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

} // namespace

// A step is taken only if its updater list names the agent alone, its command is ApplyUpdate, its
// file name is plain and its ExecutionParameters member exists, even if empty. Letter case does
// not matter for updater and command. In the second row a.zip has two updaters, b.zip gives text
// instead of a list, c.zip has another command, d.zip lacks the parameters and e.zip the command,
// so nothing is taken.
TEST(OfflineInstallSet, TakesOnlyTheAgentsApplySteps)
{
    const struct {
        const char *name;
        QString text;
        QStringList files;
        // The value as parsed, before any limit: "30" becomes 30, "soon" or an absent member
        // becomes 0, and -5 comes through unchanged.
        QList<int> waits;
    } cases[] = {
        {"taken, wait as number and as text",
         sequence(R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"a.zip",)"
                  R"("ExecutionParameters":"-s -f","WaitTimeSeconds":30},)"
                  R"({"UpdatableBy":["runtimeagent"],"Command":"applyupdate","Filename":"b.zip",)"
                  R"("ExecutionParameters":"","WaitTimeSeconds":"30"})"),
         {"a.zip", "b.zip"},
         {30, 30}},
        {"other updaters, commands and missing members",
         sequence(R"({"UpdatableBy":["RuntimeAgent","Bmc"],"Command":"ApplyUpdate","Filename":"a.zip",)"
                  R"("ExecutionParameters":""},)"
                  R"({"UpdatableBy":"RuntimeAgent","Command":"ApplyUpdate","Filename":"b.zip","ExecutionParameters":""},)"
                  R"({"UpdatableBy":["RuntimeAgent"],"Command":"ResetBmc","Filename":"c.zip","ExecutionParameters":""},)"
                  R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"d.zip"},)"
                  R"({"UpdatableBy":["RuntimeAgent"],"Filename":"e.zip","ExecutionParameters":""})"),
         {},
         {}},
        {"no wait for absent, negative or non-numeric values",
         sequence(R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"a.zip","ExecutionParameters":""},)"
                  R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"b.zip",)"
                  R"("ExecutionParameters":"","WaitTimeSeconds":"soon"},)"
                  R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"c.zip",)"
                  R"("ExecutionParameters":"","WaitTimeSeconds":-5})"),
         {"a.zip", "b.zip", "c.zip"},
         {0, 0, -5}},
        // Names from the medium become copy filters and paths below the staging directory.
        {"names that are no plain file names",
         sequence(R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"../x.zip","ExecutionParameters":""},)"
                  R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"*.zip","ExecutionParameters":""},)"
                  R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"","ExecutionParameters":""})"),
         {},
         {}},
        {"not an install set", "{\"Sequence\":", {}, {}},
        {"sequence of texts", R"({"Sequence":["a.zip"]})", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList files;
        QList<int> waits;
        // Collects two parallel lists, so the comparison also covers the order of the steps and
        // which wait belongs to which file.
        for (const Entry &entry : CHighSecurityOfflineDeployCommandExecutor::parseInstallSet(c.text)) {
            files << entry.filename;
            waits << entry.waitTimeSeconds;
        }
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(waits, c.waits);
    }
}

TEST(OfflineInstallSet, OutsideTheOfflineModeNothingIsLookedFor)
{
    CHighSecurityOfflineDeployCommandExecutor executor(true, true, nullptr, false);
    EXPECT_FALSE(executor.isCommandAllowed());
    // The run in offline mode below returns 1 as well, so this value alone does not tell a skipped
    // command from one that copied files.
    EXPECT_EQ(executor.execute(), 1);
}

TEST(OfflineDeploy, CopiesIntoAPathItCreatesAndBoundsTheWait)
{
    // A host that never had the agent's /var/tmp directory.
    ASSERT_TRUE(QDir("/var/tmp/tamsel").removeRecursively());
    // Lists /media/usb0 as a mounted vfat device. The install set is placed at the root of that
    // mount, while the packages lie in a separate directory under /mnt/boot.
    writeFile("/run/simhost/mounts", "/dev/sdb1 on /media/usb0 type vfat (rw)\n");
    // 3000000000 is larger than a 32-bit int can hold (2147483647), so it checks that the wait is
    // limited before it is narrowed. The second wait is given as text.
    writeFile("/media/usb0/installset.json",
              sequence(R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"a.zip",)"
                       R"("ExecutionParameters":"","WaitTimeSeconds":3000000000},)"
                       R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"b.zip",)"
                       R"("ExecutionParameters":"","WaitTimeSeconds":"30"})")
                  .toUtf8());
    writeFile("/mnt/boot/packages/a.zip", "a");
    writeFile("/mnt/boot/packages/b.zip", "b");
    CHighSecurityOfflineDeployCommandExecutor executor(true, true, nullptr, true);
    QList<int> waits;
    // Must be set before execute(), or the test would really wait. The list is captured by
    // reference and receives milliseconds.
    executor.setSleepFunction([&waits](int ms) { waits << ms; });
    EXPECT_EQ(executor.execute(), 1);
    EXPECT_TRUE(QFile::exists("/var/tmp/tamsel/stagingdirectory/a.zip"));
    EXPECT_TRUE(QFile::exists("/var/tmp/tamsel/stagingdirectory/b.zip"));
    // The first wait is cut to the longest one allowed and the second is 30 * 1000 = 30000. The
    // limit times 1000 has to fit into an int, which a change to the constant must respect.
    EXPECT_EQ(waits, QList<int>({int(CHighSecurityOfflineDeployCommandExecutor::kLongestWaitSeconds * 1000), 30000}));
}
