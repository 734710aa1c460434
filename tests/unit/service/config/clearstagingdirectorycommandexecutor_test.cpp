/*
 * Empties real directories through the executor, with only the settings faked in memory. A test
 * fills a directory, points the fake settings at it, runs the executor with its output captured,
 * and compares the result, the console, the log and what is left on disk. The paths are fixed ones
 * under /tmp and /opt, so the tests need write access there and must not run side by side.
 */
#include "clearstagingdirectorycommandexecutor.h"

#include "logrecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

const char kStaging[] = "/tmp/stagingdirectory";
const char kCurrent[] = "/opt/tamsel/tmp/stagingdirectory";

struct FakeSettings : CClearStagingDirectoryCommandExecutor::Settings {
    QString status;
    QString directory;
    bool writable = true;
    QStringList written;

    QString requestStatus() override { return status; }
    QString stagingDirectory() override { return directory; }
    // Notes the path even when the write is to fail, so a test can see that it was attempted. The
    // directory handed out by stagingDirectory() does not change.
    bool setStagingDirectory(const QString &path) override
    {
        written << path;
        return writable;
    }
};

// Leaves a plain file, a hidden file and a hidden file two levels down, so a clear that skips dot
// files or does not descend leaves something behind. A failed ASSERT returns from this helper
// only; the calling test runs on.
void fill(const QString &directory)
{
    QDir().mkpath(directory + "/swpackages/deep");
    for (const char *name : {"/fw1.zip", "/.hidden", "/swpackages/deep/.x"}) {
        QFile file(directory + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
}

// A missing directory does not count as empty. Without the Hidden filter a leftover ".hidden"
// would go unseen.
bool isEmptyDirectory(const QString &directory)
{
    return QFileInfo(directory).isDir() &&
           QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

class ClearStaging : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *directory : {kStaging, kCurrent, "/opt/ulvaan"})
            QDir(directory).removeRecursively();
        // The log is shared by the tests of this process, so records left by an earlier one are
        // dropped here.
        log().take();
    }

    int run(bool allowStaged, bool queuedUpdateMode)
    {
        // The executor works on the fixture's own settings object, which is how a test sees
        // afterwards what was written to it.
        CClearStagingDirectoryCommandExecutor clear(false, false, nullptr, &m_settings, allowStaged,
                                                    queuedUpdateMode);
        testing::internal::CaptureStdout();
        const int result = clear.execute();
        m_console = QString::fromStdString(testing::internal::GetCapturedStdout());
        return result;
    }

    static LogRecords &log()
    {
        static LogRecords records;
        return records;
    }

    FakeSettings m_settings;
    QString m_console;
};

// The state is compared without regard to case. In these cases allowStaged lets only Staged
// through, while queuedUpdateMode lets Staged, Installing and InstalledPendingReboot through; Idle
// needs neither.
TEST_F(ClearStaging, RequestStateDecidesWhetherTheClearIsRefused)
{
    struct Case {
        const char *status;
        bool allowStaged;
        bool queuedUpdateMode;
        bool refused;
    } cases[] = {
        {"Staged", false, false, true},
        {"staged", true, false, false},
        {"STAGED", false, true, false},
        {"Staging", true, false, true},
        {"installing", true, false, true},
        {"Installing", false, true, false},
        {"InstalledPendingReboot", true, false, true},
        {"InstalledPendingReboot", false, true, false},
        {"Idle", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.allowStaged << " " << c.queuedUpdateMode);
        fill(kStaging);
        m_settings.status = c.status;
        m_settings.directory = kStaging;
        EXPECT_EQ(run(c.allowStaged, c.queuedUpdateMode), c.refused ? 1 : 0);
        // The message repeats the state as the setting spells it, so the "installing" case expects
        // lower case.
        const QString refusal =
            QString("Current deploy status is %1. Staging directory cannot be cleared in this state").arg(c.status);
        EXPECT_EQ(m_console.contains(refusal), c.refused) << m_console.toStdString();
        EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Cleared Staging directory"), c.refused ? 0 : 1);
        // A refusal must leave the files in place, not merely return 1.
        EXPECT_EQ(isEmptyDirectory(kStaging), !c.refused);
    }
}

TEST_F(ClearStaging, NestedDirectoriesAndHiddenFilesAreCleared)
{
    fill(kStaging);
    m_settings.directory = kStaging;
    EXPECT_EQ(run(false, false), 0);
    EXPECT_TRUE(isEmptyDirectory(kStaging));
    EXPECT_TRUE(m_console.contains("Cleared Staging directory"));
    // This directory is not the legacy one, so the setting must not be rewritten.
    EXPECT_TRUE(m_settings.written.isEmpty());
}

TEST_F(ClearStaging, AMissingDirectoryIsReportedAndNotCreated)
{
    for (const char *missing : {"/tmp/stagingdirectory", ""}) {
        SCOPED_TRACE(missing);
        m_settings.directory = missing;
        EXPECT_EQ(run(false, false), 0);
        // The empty setting leaves two blanks in the message, "Staging directory  does not exist".
        // Both cases log an ERROR and still return 0.
        const QString message = QString("Clear staging: Staging directory %1 does not exist").arg(missing);
        EXPECT_TRUE(m_console.contains(message));
        EXPECT_EQ(LogRecords::count(log().take(), "ERROR", message), 1);
        EXPECT_FALSE(QFileInfo::exists(kStaging));
    }
}

TEST_F(ClearStaging, TheLegacyDirectoryMovesToTheCurrentOne)
{
    struct Case {
        const char *setting;
        bool writable;
        const char *cleared;
    } cases[] = {
        {"/OPT/ULVAAN/ULVAANTAMSEL/STAGINGDIRECTORY", true, kCurrent},
        // The setting is only logged when it cannot be written; the current directory is cleared.
        {"/opt/ulvaan/ulvaantamsel/stagingdirectory", false, kCurrent},
        // No normalisation: with a trailing "/" the setting stays and its directory is cleared.
        {"/opt/ulvaan/ulvaantamsel/stagingdirectory/", true, "/opt/ulvaan/ulvaantamsel/stagingdirectory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        fill(c.cleared);
        // Starts with new settings, because the list of written paths would otherwise carry over
        // from the case before.
        m_settings = FakeSettings();
        m_settings.directory = c.setting;
        m_settings.writable = c.writable;
        EXPECT_EQ(run(false, false), 0);
        EXPECT_TRUE(isEmptyDirectory(c.cleared));
        // Taken from the directory expected to be cleared, so it is also true for the unwritable
        // case, where the write is attempted and fails.
        const bool moved = QString(c.cleared) == kCurrent;
        EXPECT_EQ(m_settings.written, moved ? QStringList{kCurrent} : QStringList());
        const QStringList records = log().take();
        EXPECT_EQ(LogRecords::count(records, "INFO", QString("The new staging directory is: %1").arg(kCurrent)),
                  moved ? 1 : 0);
        EXPECT_EQ(LogRecords::count(records, "INFO", "Failed to update the new staging directory in JEX"),
                  c.writable ? 0 : 1);
    }
}

// Settings that lead to a directory holding other things, or to no directory, are refused and
// nothing is deleted. "/tmp/link" leads to /opt/tamsel/vital/keep, and "/opt/tamsel/vital/.." is
// /opt/tamsel itself.
TEST_F(ClearStaging, OnlyADirectoryOfItsOwnIsEmptied)
{
    fill("/tmp/elsewhere");
    fill("/opt/tamsel/vital/keep");
    // Judged where the link leads.
    QFile::link("/opt/tamsel/vital/keep", "/tmp/link");
    QFile file("/tmp/regular");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const char *setting : {"/tmp/link", "/opt/tamsel/vital/..", "/tmp/", "opt/tamsel", "/tmp/regular"}) {
        SCOPED_TRACE(setting);
        m_settings.directory = setting;
        // From "/" the relative "opt/tamsel" names a directory that exists, so it cannot pass as
        // merely missing.
        QDir::setCurrent("/");
        EXPECT_EQ(run(false, true), 1);
        EXPECT_TRUE(m_console.contains(QString("Staging directory %1 is not a directory that can be cleared")
                                           .arg(setting)));
    }
    EXPECT_TRUE(QFile::exists("/opt/tamsel/vital/keep/fw1.zip"));
    EXPECT_TRUE(QFile::exists("/tmp/regular"));
    // Taken once after the loop, so the records of all five runs are searched and only the regular
    // file may have given this one.
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Staging directory /tmp/regular is not a directory"), 1);
    // SetUp does not remove these paths, so they are cleaned up here.
    QDir("/opt/tamsel/vital/keep").removeRecursively();
    QFile::remove("/tmp/link");
    QFile::remove("/tmp/regular");
}

TEST_F(ClearStaging, ALinkInsideIsRemovedNotFollowedAndTheDirectoryIsLeft0700)
{
    fill(kStaging);
    fill("/tmp/elsewhere");
    // Following this link would delete the files in /tmp/elsewhere, which are checked at the end.
    QFile::link("/tmp/elsewhere", QString(kStaging) + "/swpackages/escape");
    // The directory starts as 0705, so the 0700 found afterwards can only come from the clear.
    QFile::setPermissions(kStaging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                        QFile::ExeOther);
    m_settings.directory = kStaging;
    EXPECT_EQ(run(false, false), 0);
    EXPECT_TRUE(isEmptyDirectory(kStaging));
    struct stat info {};
    ASSERT_EQ(stat(kStaging, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFile::exists("/tmp/elsewhere/.hidden"));
    QDir("/tmp/elsewhere").removeRecursively();
}

} // namespace
