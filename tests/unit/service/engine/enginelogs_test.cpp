// What the engine leaves behind: execution details, install details, journal files, bundle XML,
// and the log collection.
#include "enginetest.h"

#include "engineconstants.h"
#include "hintentxml.h"
#include "ulvaandramloadapter.h"

#include <QDateTime>
#include <QFileInfo>

#include <unistd.h>

namespace {

// The agent's own copy of the collector. SetUp empties its directory, so a test that needs the
// script writes it first.
const QString kCollector = AGENT_APPLICATION_DIRECTORY + "/gatherlogs.sh";
const QString kLogsDirectory = "/opt/tamsel/tmp/logs";

// The path is only a label here: it appears in the log records that the test looks for, while the
// XML comes from the argument.
QString errorCodeOf(const QString &xml)
{
    return CUlvaanDramloAdapter::getExecutionErrorCode(getHIntentFromXML(xml), "/var/log/dramlo/x.xml");
}

// A collector that records its arguments and working directory and prints what it is given.
bool writeCollector(const QString &path, const QString &body)
{
    // The call record is overwritten each time, so it holds the last call only: working directory,
    // a space, then the arguments. The body runs after it, so a call is recorded whatever the body
    // does.
    const QByteArray script = "#!/bin/sh\necho \"$PWD $*\" > /opt/tamsel/tmp/collector-call\n" + body.toUtf8() + "\n";
    return writeText(path, script) &&
           QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString collectorCall()
{
    // An empty result means that no collector ran since the record was last removed, because even
    // a call without arguments leaves the working directory in it.
    QFile file("/opt/tamsel/tmp/collector-call");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

class EngineLogsTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The code under test finds and deletes files in these directories by name, so files from
        // an earlier test would change which one is newest and how many are kept.
        for (const QString &dir : {ENGINE_LOG_DIRECTORY, kLogsDirectory, AGENT_APPLICATION_DIRECTORY}) {
            QDir(dir).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(dir));
        }
        QFile::remove("/opt/tamsel/tmp/collector-call");
        // The verifier is shared by all adapters of the process. Each test here starts without one
        // and sets its own where it needs it.
        CUlvaanDramloAdapter::setEngineFileVerifier(nullptr);
    }
    void TearDown() override { CUlvaanDramloAdapter::setEngineFileVerifier(nullptr); }
};

TEST_F(EngineLogsTest, ExecutionErrorCode)
{
    // The first place takes the node's name, the second whatever else the node holds.
    const QString node = "<node><name>%1</name>%2</node>";
    // A startup error comes first: E1 is returned although the localhost node has E42, and without
    // a code of its own the result is empty. Otherwise the localhost node counts, in any letter
    // case. With other at E7, localhost at E8 and a second localhost without an error, the answer
    // is E8.
    struct Case {
        QString xml;
        QString code;
    } cases[] = {
        {"<e><startuperror>true</startuperror><errorreport><errorcode>E1</errorcode></errorreport>"
         "<noderesults>" + node.arg("localhost", "<error><code>E42</code></error>") + "</noderesults></e>", "E1"},
        {"<e><startuperror>true</startuperror></e>", ""},
        {"<e><noderesults>" + node.arg("LOCALHOST", "<error><code>E42</code></error>") + "</noderesults></e>", "E42"},
        {"<e><startuperror>false</startuperror><noderesults>" + node.arg("other", "<error><code>E7</code></error>") +
             node.arg("localhost", "<error><code>E8</code></error>") + node.arg("localhost", "") +
             "</noderesults></e>", "E8"},
        {"<e><startuperror>false</startuperror></e>", ""},
        {"not xml", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(errorCodeOf(c.xml), c.code) << c.xml.toStdString();
    const QStringList records = log().take();
    // The log is taken once for all six cases, so each of the two records must come from exactly
    // one of them. The doubled space in the second message is part of the text compared.
    EXPECT_EQ(LogRecords::count(records, "INFO",
                                "<error> element does not exist in file /var/log/dramlo/x.xml for localhost node."),
              1);
    EXPECT_EQ(LogRecords::count(records, "WARN",
                                "Error in reading the file or the file  /var/log/dramlo/x.xml is not xml formatted file."),
              1);
}

TEST_F(EngineLogsTest, NewestExecutionDetailsFileIsReadAndAllAreDeleted)
{
    // With no details file at all the code is empty and nothing is logged, and deleting none
    // counts as success.
    EXPECT_EQ(CUlvaanDramloAdapter::getExecutionErrorCode(), "");
    EXPECT_TRUE(log().take().isEmpty());
    EXPECT_EQ(CUlvaanDramloAdapter::deleteExecutionDetailsFiles(), 0);
    const QString older = ENGINE_LOG_DIRECTORY + "/Dramlo_Execution_Details_1.xml";
    // The lower-case name differs from the other on purpose: both must be found, whatever the case
    // of their letters.
    const QString newer = ENGINE_LOG_DIRECTORY + "/dramlo_execution_details_2.xml";
    const QString other = ENGINE_LOG_DIRECTORY + "/Other.xml";
    const QString errorOf = "<e><noderesults><node><name>localhost</name><error><code>%1</code></error></node>"
                            "</noderesults></e>";
    ASSERT_TRUE(writeText(older, errorOf.arg("OLD").toUtf8()));
    ASSERT_TRUE(writeText(newer, errorOf.arg("NEW").toUtf8()));
    ASSERT_TRUE(writeText(other, "x"));
    QFile file(older);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Two files written moments apart could carry the same time, so the first is set back by 60
    // seconds. setFileTime needs the file open.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(CUlvaanDramloAdapter::getExecutionErrorCode(), "NEW");
    EXPECT_EQ(CUlvaanDramloAdapter::deleteExecutionDetailsFiles(), 0);
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_FALSE(QFileInfo::exists(newer));
    // Only files with the execution details name are deleted; another XML file in the same
    // directory stays.
    EXPECT_TRUE(QFileInfo::exists(other));
}

TEST_F(EngineLogsTest, FixedPathsAndInstallDetails)
{
    QString temp;
    // The path is filled in although the call returns 1.
    EXPECT_EQ(CUlvaanDramloAdapter::getDramloTempDirectory(temp), 1);
    EXPECT_EQ(temp, "/tmp/ULVAANDRAMLO/");
    EXPECT_EQ(CUlvaanDramloAdapter::getInstallDetailsFilePath(true), "/var/log/dramlo/localhost/Dramlo_InstallDetails.xml");
    EXPECT_EQ(CUlvaanDramloAdapter::getInstallDetailsFilePath(false),
              "/var/ulvaan/log/localhost/UlvaanDramlo_InstallDetails.xml");
    // Nothing is there to delete yet, and that is a success; the second call below has a real file
    // to remove.
    EXPECT_EQ(CUlvaanDramloAdapter::deleteInstallDetailsFile(true), 0);
    ASSERT_TRUE(QDir().mkpath(ENGINE_HOST_LOG_DIRECTORY));
    ASSERT_TRUE(writeText(CUlvaanDramloAdapter::getInstallDetailsFilePath(true), "<x/>"));
    EXPECT_EQ(CUlvaanDramloAdapter::deleteInstallDetailsFile(true), 0);
    EXPECT_FALSE(QFileInfo::exists(CUlvaanDramloAdapter::getInstallDetailsFilePath(true)));
    // These calls work without metadata, so a null pointer is passed for it.
    const CUlvaanDramloAdapter newer(kEngineDirectory, kEngineDirectory, nullptr, false, true);
    EXPECT_EQ(newer.requiredFiles().size(), 8);
    // The program is named in the run directory, where the checked copy lies, although the adapter
    // was given the engine directory.
    EXPECT_EQ(newer.engineProgram(), CUlvaanDramloAdapter::runDirectory() + "/x64/dramlo_bin_x64");
    const CUlvaanDramloAdapter older(kEngineDirectory, kEngineDirectory, nullptr, false, false);
    // The older build has its own, shorter list, and the comparison fixes its order too.
    EXPECT_EQ(older.requiredFiles(), QStringList({"ulvaanoncfg", "ulvaandramlo_bin_x64", "libulvaanoncfg64.so",
                                                  "ulvaandramlo_service_x64", "gatherlogs.sh"}));
}

TEST_F(EngineLogsTest, BundleVersion)
{
    // Version and revision are joined by one space: 24.03.00 and A01 give 24.03.00 A01. An empty
    // revision leaves no space behind. Without a version element, or with XML that isn't closed,
    // the result is 1 and the caller's string keeps its value.
    struct Case {
        QString xml;
        int result;
        QString version;
    } cases[] = {
        {"<bundle><version value=\"24.03.00\" revision=\"A01\"/></bundle>", 0, "24.03.00 A01"},
        {"<bundle><version value=\"24.03.00\" revision=\"\"/></bundle>", 0, "24.03.00"},
        {"<bundle><name>x</name></bundle>", 1, "unchanged"},
        {"<bundle>", 1, "unchanged"},
    };
    for (const Case &c : cases) {
        // The same file is rewritten in each round, so the directory never holds two bundle files.
        ASSERT_TRUE(writeText(QString(kEngineDirectory) + "/bp1.xml", c.xml.toUtf8()));
        QString version = "unchanged";
        EXPECT_EQ(CUlvaanDramloAdapter::getBundleVersion(kEngineDirectory, version), c.result) << c.xml.toStdString();
        EXPECT_EQ(version, c.version);
    }
    // The bundle file of the last round has to go, so that the check below finds a directory with
    // no XML in it.
    QDir(kEngineDirectory).removeRecursively();
    QDir().mkpath(kEngineDirectory);
    EXPECT_EQ(CUlvaanDramloAdapter::checkBundleIso(kEngineDirectory), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Bundle XML file is not found in this ISO; ISO is not a valid Bundra"),
              1);
}

TEST_F(EngineLogsTest, JournalFilesAreRemovedWithoutFollowingLinks)
{
    // Everything below this directory is searched; the outside directory can be reached from it
    // only through the links made below.
    const QString root = QString(kEngineDirectory) + "/temp";
    const QString outside = "/opt/tamsel/tmp/outside";
    QDir(outside).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root + "/localhost"));
    ASSERT_TRUE(QDir().mkpath(outside));
    // A tree without journal files counts as success.
    EXPECT_TRUE(CUlvaanDramloAdapter::removeDbJournalFiles(root));
    for (const QString &path : {root + "/a.pdb-wal", root + "/localhost/b.pdb-shm", root + "/keep.pdb",
                                outside + "/c.pdb-wal", outside + "/d.pdb-wal"})
        ASSERT_TRUE(writeText(path, "x"));
    // Two ways out of the tree: a link to a directory, which must not be entered, and a link to a
    // single file that itself has a journal name, whose target must stay.
    ASSERT_TRUE(QFile::link(outside, root + "/linked"));
    ASSERT_TRUE(QFile::link(outside + "/d.pdb-wal", root + "/e.pdb-wal"));
    // Another user's file is not the agent's to remove.
    ASSERT_TRUE(writeText(root + "/foreign.pdb-wal", "x"));
    // Giving the file to another user needs root rights, so this test has to run as root.
    ASSERT_EQ(chown(QFile::encodeName(root + "/foreign.pdb-wal").constData(), 4321, 4321), 0);
    // The call succeeds although the foreign file is left in place: skipping it is not an error.
    EXPECT_TRUE(CUlvaanDramloAdapter::removeDbJournalFiles(root));
    EXPECT_FALSE(QFileInfo::exists(root + "/a.pdb-wal"));
    EXPECT_FALSE(QFileInfo::exists(root + "/localhost/b.pdb-shm"));
    // The database itself stays; only the names ending in -wal and -shm are removed.
    EXPECT_TRUE(QFileInfo::exists(root + "/keep.pdb"));
    EXPECT_TRUE(QFileInfo::exists(outside + "/c.pdb-wal"));
    EXPECT_TRUE(QFileInfo::exists(outside + "/d.pdb-wal"));
    EXPECT_TRUE(QFileInfo::exists(root + "/foreign.pdb-wal"));
}

TEST_F(EngineLogsTest, ArchiveIsRenamedAndMovedAndSixAreKept)
{
    // A collector that lists much before it names its archive, at its end.
    ASSERT_TRUE(writeCollector(kCollector, "echo started\nhead -c 10 /dev/zero > Dramlo_Tamsel_Logs_9.tar.gz\n"
                                           "yes 'adding a file' | head -n 75000; yes warning | head -n 8000 >&2\n"
                                           "echo Dramlo_Tamsel_Logs_9.tar.gz"));
    // The ages rise in steps of a second, from 1000 seconds back for number 0 to 993 for number 7,
    // so number 0 is the oldest.
    for (int i = 0; i < 8; ++i) {
        const QString old = QString("%1/Stage_Dramlo_Tamsel_Logs_%2.tar.gz").arg(kLogsDirectory).arg(i);
        ASSERT_TRUE(writeText(old, "x"));
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTime().addSecs(-1000 + i), QFileDevice::FileModificationTime);
    }
    QString archive = "untouched";
    // The collector prints 75000 lines of 14 bytes, 1050000 bytes, before the archive's name, so
    // the name is found only if the output is read to its end.
    ASSERT_TRUE(CUlvaanDramloAdapter::gatherlogs("Stage", false, true, kEngineDirectory, archive, false, true));
    // The operation goes in front of the collector's name for the archive. The path returned is
    // the one in the collector's directory, although the file has been moved on to the logs
    // directory, as the checks below show.
    EXPECT_EQ(archive, AGENT_APPLICATION_DIRECTORY + "/Stage_Dramlo_Tamsel_Logs_9.tar.gz");
    // The collector is started in its own directory. With false and true as the last two flags it
    // gets the debug log directory; the test further down passes true and false and gets
    // -tamsellogs.
    EXPECT_EQ(collectorCall(), AGENT_APPLICATION_DIRECTORY + " --debuglogdir /opt/tamsel/tmp/dramlo");
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_TRUE(QFileInfo::exists(kLogsDirectory + "/Stage_Dramlo_Tamsel_Logs_9.tar.gz"));
    const QStringList kept = QDir(kLogsDirectory).entryList(QDir::Files);
    // Eight old archives and the new one make nine; six are kept, so the three oldest, 0 to 2, go.
    EXPECT_EQ(kept.size(), 6);
    EXPECT_FALSE(kept.contains("Stage_Dramlo_Tamsel_Logs_0.tar.gz"));
    EXPECT_FALSE(kept.contains("Stage_Dramlo_Tamsel_Logs_1.tar.gz"));
    EXPECT_FALSE(kept.contains("Stage_Dramlo_Tamsel_Logs_2.tar.gz"));
}

// The first name the collector prints is its archive's, wherever it stands in its output.
TEST_F(EngineLogsTest, AnArchiveNamedBeforeALongListingIsFound)
{
    // The name comes first and 10 MiB of listing follow it, so keeping only the end of the output
    // would lose the name.
    ASSERT_TRUE(writeCollector(kCollector, "echo Dramlo_Tamsel_Logs_7.tar.gz\n"
                                           "head -c 10 /dev/zero > Dramlo_Tamsel_Logs_7.tar.gz\n"
                                           "yes 'adding a file' | head -c 10485760"));
    QString archive = "untouched";
    ASSERT_TRUE(CUlvaanDramloAdapter::gatherlogs("Stage", false, false, kEngineDirectory, archive, false, false));
    EXPECT_EQ(archive, AGENT_APPLICATION_DIRECTORY + "/Stage_Dramlo_Tamsel_Logs_7.tar.gz");
    // Here the archive stays where the returned path says; it is not moved to the logs directory.
    EXPECT_TRUE(QFileInfo::exists(archive));
}

TEST_F(EngineLogsTest, CollectorWithoutArchiveNameOrMissingFails)
{
    // One string goes through all three failures below, so its value at the end shows that none of
    // them wrote to it.
    QString archive = "untouched";
    // SetUp left the agent's directory empty, so there is no script to start.
    EXPECT_FALSE(CUlvaanDramloAdapter::gatherlogs("Stage", false, true, kEngineDirectory, archive, true, false));
    EXPECT_EQ(LogRecords::count(log().take(), "WARN", "Unable to collect logs ; gatherlogs file doesn't exist"), 1);
    ASSERT_TRUE(writeCollector(kCollector, "echo nothing made"));
    EXPECT_FALSE(CUlvaanDramloAdapter::gatherlogs("Stage", false, true, kEngineDirectory, archive, true, false));
    // The collector did run this time; the failure comes from its output, which names no archive.
    EXPECT_EQ(collectorCall(), AGENT_APPLICATION_DIRECTORY + " -tamsellogs");
    EXPECT_EQ(LogRecords::count(log().take(), "WARN", "Error while locating logs file"), 1);
    // A name that would lead out of the collector's directory.
    ASSERT_TRUE(writeCollector(kCollector, "echo Dramlo_Tamsel_Logs_/../../x.tar.gz"));
    // The name starts like a real archive's and ends like one, but the slashes in it would place
    // the file elsewhere, so the call fails.
    EXPECT_FALSE(CUlvaanDramloAdapter::gatherlogs("Stage", false, true, kEngineDirectory, archive, true, false));
    EXPECT_EQ(archive, "untouched");
}

TEST_F(EngineLogsTest, OnlyAVerifiedPlainCollectorRuns)
{
    // The second argument of gatherlogs asks for this copy, the one delivered with the engine, in
    // place of the agent's.
    const QString engineCollector = QString(kEngineDirectory) + "/gatherlogs.sh";
    ASSERT_TRUE(writeCollector(engineCollector, "echo UlvaanDramlo_Logs_1.zip"));
    QString archive;
    // Unverified, the engine's copy is not run and the agent has none.
    EXPECT_FALSE(CUlvaanDramloAdapter::gatherlogs("Deploy", true, true, kEngineDirectory, archive, false, false));
    EXPECT_EQ(collectorCall(), "");
    QStringList verified;
    // The verifier notes each directory it is asked about and accepts it. It refers to a local
    // list, so TearDown has to clear it before another test runs.
    CUlvaanDramloAdapter::setEngineFileVerifier([&verified](const QString &dir) {
        verified << dir;
        return 0;
    });
    EXPECT_TRUE(CUlvaanDramloAdapter::gatherlogs("Deploy", true, true, kEngineDirectory, archive, false, false));
    // The check is made once, and on the run directory rather than on the engine directory the
    // caller named.
    EXPECT_EQ(verified, QStringList{CUlvaanDramloAdapter::runDirectory()});
    // Although the copy in the run directory was checked, the archive is expected in the engine
    // directory.
    EXPECT_EQ(archive, QString(kEngineDirectory) + "/Deploy_UlvaanDramlo_Logs_1.zip");
    // Not asked for, the engine's copy is not used.
    EXPECT_FALSE(CUlvaanDramloAdapter::gatherlogs("Deploy", false, true, kEngineDirectory, archive, false, false));
    // A link in place of the collector is refused, the engine's and the agent's alike.
    ASSERT_TRUE(writeCollector("/opt/tamsel/tmp/elsewhere.sh", "echo Dramlo_Tamsel_Logs_2.tar.gz"));
    // QFile::link doesn't replace an existing file, so the real collector is removed first. The
    // link's target is a working script: it would run and record its call if the link were
    // followed.
    ASSERT_TRUE(QFile::remove(engineCollector));
    ASSERT_TRUE(QFile::link("/opt/tamsel/tmp/elsewhere.sh", engineCollector));
    ASSERT_TRUE(QFile::link("/opt/tamsel/tmp/elsewhere.sh", kCollector));
    // The record of the accepted run above must go, or it would look like a call made through a
    // link.
    QFile::remove("/opt/tamsel/tmp/collector-call");
    // The verifier set above still accepts everything, so the refusal comes from the link itself.
    EXPECT_FALSE(CUlvaanDramloAdapter::gatherlogs("Deploy", true, true, kEngineDirectory, archive, false, false));
    EXPECT_EQ(collectorCall(), "");
}

} // namespace
