// Engine version check, one engine run with its limits, and the exit-status maps.
#include "enginetest.h"

#include "fixture.h"
#include "global.h"
#include "ulvaandramloadapter.h"

#include <QElapsedTimer>

#include <csignal>

namespace {

class EngineRunsTest : public EngineTest
{
protected:
    // The engine program as a shell script.
    static void writeEngine(const QString &body, bool newerBuild = true)
    {
        // The two builds differ in the program's name, so the script must be written for the same
        // build the adapter is made for.
        const QString directory = QString(kEngineDirectory) + "/x64";
        ASSERT_TRUE(QDir().mkpath(directory));
        const QString path = directory + (newerBuild ? "/dramlo_bin_x64" : "/ulvaandramlo_bin_x64");
        ASSERT_TRUE(writeText(path, ("#!/bin/sh\n" + body + "\n").toUtf8()));
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // No metadata is passed; the calls tested here do without it. Pauses are recorded instead of
    // waited for, so the adapter must not outlive the test object whose list it fills.
    std::unique_ptr<CUlvaanDramloAdapter> adapter(bool newerBuild = true)
    {
        auto made = std::make_unique<CUlvaanDramloAdapter>(kEngineDirectory, kEngineDirectory, nullptr, false,
                                                           newerBuild);
        made->setSleepFunction([this](int ms) {
            m_pauses << ms;
            return 0;
        });
        made->setWatcherPollMs(10);
        return made;
    }

    // The pauses asked for, in milliseconds and in order.
    QList<int> m_pauses;
};

TEST_F(EngineRunsTest, ExitStatusAndNodeReturnCodeMaps)
{
    struct Case { int code; int result; const char *node; };
    // A negative code and its value as an unsigned byte mean the same: -4 and 252 are both
    // CommandFailed, since 256 - 4 = 252. Codes outside the known set, such as 2, 256 and -5, give
    // result 1 and the name Unknown.
    const Case cases[] = {{0, 2, "Success"},         {1, 3, "SuccessRebootRequired"}, {3, 4, "UptoDate"},
                          {2, 1, "Unknown"},         {4, 1, "Unknown"},               {252, 1, "CommandFailed"},
                          {-4, 1, "CommandFailed"},  {253, 7, "FailedToRunComponent"}, {-3, 7, "FailedToRunComponent"},
                          {254, 6, "BadParameter"},  {-2, 6, "BadParameter"},         {255, 5, "GeneralFailure"},
                          {-1, 5, "GeneralFailure"}, {256, 1, "Unknown"},             {-5, 1, "Unknown"}};
    const auto engine = adapter();
    for (const Case &c : cases) {
        EXPECT_EQ(engine->validateCommandResponse(c.code), c.result) << c.code;
        EXPECT_EQ(engine->convertToJexNodeStatus(c.code), c.node) << c.code;
    }
}

TEST_F(EngineRunsTest, VersionCheck)
{
    struct Case { const char *output; bool newerBuild; int expected; };
    // 7.4 is enough and 7.3 is not, and the parts are compared as whole numbers: 7.10 passes
    // because 10 is more than 4, though as a decimal it would be less than 7.3. A bare 7 is too
    // low, a bare 8 is enough. The product name is needed, in any letter case, and the space after
    // it may be missing.
    const Case cases[] = {{"Dramlo 7.4.0", true, 0},  {"Dramlo 7.3", true, 49},    {"dramlo 7.10", true, 0},
                          {"Dramlo 8", true, 0},      {"Dramlo 7", true, 49},      {"", true, 49},
                          {"Version 9.0", true, 49},  {"UlvaanDramlo7.5", false, 0}};
    for (const Case &c : cases) {
        writeEngine(QString("echo '%1'").arg(c.output), c.newerBuild);
        EXPECT_EQ(adapter(c.newerBuild)->checkDramloVersion(), c.expected) << c.output;
    }
    // With the program gone the answer is not 49 for a version too low but a code of its own,
    // which differs between the builds.
    QDir(QString(kEngineDirectory) + "/x64").removeRecursively();
    EXPECT_EQ(adapter(true)->checkDramloVersion(), 101);
    EXPECT_EQ(adapter(false)->checkDramloVersion(), 46);
}

TEST_F(EngineRunsTest, ExitStatusReadKeyAndEndOfInput)
{
    // The engine reads its key and then its input up to the end: the runner must close it.
    writeEngine("read key; rest=$(cat); [ \"$key\" = k1 ] && [ -z \"$rest\" ] && echo \"$1\" && exit 3; exit 9");
    // The script exits with 3, up to date, only if the key was the first line and nothing followed
    // it. With its input left open, cat would wait until the 5000 ms limit.
    EXPECT_EQ(adapter()->runUlvaanDramlo({"-a"}, 5000, "k1", QString()), CUlvaanDramloAdapter::RunUpToDate);
    // One pause of 30 seconds is asked for in each run; it is only recorded here.
    EXPECT_EQ(m_pauses, QList<int>{30000});
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "output = [-a] error = []"), 1);
}

TEST_F(EngineRunsTest, HungEngineIsKilledAtItsLimit)
{
    const QString pidFile = QString(kEngineDirectory) + "/pid";
    // The script notes its own process number and then waits for a child, so that ending the
    // script alone would leave the child behind.
    writeEngine(QString("echo $$ > %1; sleep 60 & wait").arg(pidFile));
    EXPECT_EQ(adapter()->runUlvaanDramlo({}, 500, "k", QString()), CUlvaanDramloAdapter::RunTimedOut);
    const auto records = log().take();
    EXPECT_EQ(LogRecords::count(records, "INFO", "Timeout occurred = 500"), 1);
    // The limit is told in whole hours, so 500 ms becomes 0.
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Dramlo was ended: the update engine did not finish within 0 hours"), 1);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = file.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only tests whether the process exists. An ended child that nobody
    // has waited for would still be found, so this also shows that the runner collected it.
    EXPECT_NE(::kill(pid, 0), 0);
    // The killed child is reaped by the host's init a moment later.
    EXPECT_TRUE(eventually([pid] { return ::kill(-pid, 0) != 0; }, 2000)) << "a child of the engine is left";
    // The pause is asked for after a timeout as well.
    EXPECT_EQ(m_pauses, QList<int>{30000});
}

TEST_F(EngineRunsTest, CrashedOrMissingEngineIsAFailedRun)
{
    // SIGHUP's number is the exit status of a reboot-required run: a crash must not read as one.
    for (const char *body : {"kill -HUP $$", "kill -SEGV $$"}) {
        writeEngine(body);
        // A crash and, below, a program that can't be started give the same result, RunFailed.
        EXPECT_EQ(adapter()->runUlvaanDramlo({}, 5000, "k", QString()), CUlvaanDramloAdapter::RunFailed) << body;
    }
    QDir(QString(kEngineDirectory) + "/x64").removeRecursively();
    EXPECT_EQ(adapter()->runUlvaanDramlo({}, 5000, "k", QString()), CUlvaanDramloAdapter::RunFailed);
}

TEST_F(EngineRunsTest, RequiredFilesInAnyLetterCase)
{
    const QString x64 = QString(kEngineDirectory) + "/x64";
    ASSERT_TRUE(QDir().mkpath(x64 + "/rest"));
    for (const QString &name : {x64 + "/ULVAANONCFG", x64 + "/dramlo_bin_x64", x64 + "/libulvaanoncfg64.so",
                                x64 + "/dramlo_service_x64", QString(kEngineDirectory) + "/gatherlogs.sh",
                                x64 + "/rest/ostrelrest", x64 + "/rest/ostrelrest_vesk.so"})
        ASSERT_TRUE(writeText(name, "x"));
    // True means that a file is missing. Seven of the eight the newer build needs are there, one
    // of them in upper case; only Redfish.conf is absent.
    EXPECT_TRUE(adapter(true)->compareUlvaanDramloFiles());
    ASSERT_TRUE(writeText(x64 + "/rest/Redfish.conf", "x"));
    // With the eighth file in place nothing is missing, and the upper-case name is accepted.
    EXPECT_FALSE(adapter(true)->compareUlvaanDramloFiles());
}

TEST_F(EngineRunsTest, EngineFilesNotVerifiedAreNeverStarted)
{
    // The script makes this file first of all, so its absence proves that the program was never
    // started.
    const QString started = QString(kEngineDirectory) + "/started";
    writeEngine("touch " + started + "; echo 'Dramlo 8.1.0'");
    QStringList checked;
    CUlvaanDramloAdapter::setEngineFileVerifier([&checked](const QString &directory) {
        checked << directory;
        return 1;
    });
    // Even asking for the version starts the program, so the check guards this call as it does a
    // real run.
    EXPECT_EQ(adapter()->checkDramloVersion(), MessageCode::kDramloSecurityVerficationFailed);
    EXPECT_EQ(adapter()->runUlvaanDramlo({}, 5000, "k", QString()), CUlvaanDramloAdapter::RunNotVerified);
    const QString run = CUlvaanDramloAdapter::runDirectory();
    // Each start is checked again; an earlier answer is not reused.
    EXPECT_EQ(checked, QStringList({run, run}));
    EXPECT_FALSE(QFile::exists(started));
    // The message names the directory the engine was staged in, not the run directory that was
    // checked.
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                QString("The Dramlo files in %1 are not the verified ones; Dramlo is not started")
                                    .arg(kEngineDirectory)),
              2);
}

TEST_F(EngineRunsTest, EveryStartRunsTheCheckedCopyAndLeavesNoCopyBehind)
{
    const QString run = CUlvaanDramloAdapter::runDirectory();
    const QString swappedRan = QString(kEngineDirectory) + "/swapped-ran";
    const QString outside = QString(kEngineDirectory) + "/outside";
    ASSERT_TRUE(writeText(outside, "not the engine's"));
    struct Start { const char *name; std::function<bool(CUlvaanDramloAdapter &)> started; };
    // The two ways to start the program go through the same steps below, and each is judged by its
    // own sign of success.
    const Start starts[] = {
        {"version check", [](CUlvaanDramloAdapter &engine) { return engine.checkDramloVersion() == 0; }},
        {"run", [](CUlvaanDramloAdapter &engine) {
             return engine.runUlvaanDramlo({}, 5000, "k", QString()) == CUlvaanDramloAdapter::RunSuccess;
         }},
    };
    for (const Start &start : starts) {
        writeEngine("echo \"Dramlo 8.1.0 $0\"");
        // A link among the staged files must not be copied; the exact list of copied names below
        // would show it.
        ASSERT_TRUE(QFile::link(outside, QString(kEngineDirectory) + "/x64/linked"));
        // A copy a killed run left behind.
        ASSERT_TRUE(QDir().mkpath(run + "/x64"));
        // This file must be gone from the new copy, or it would appear in that list too.
        ASSERT_TRUE(writeText(run + "/x64/left-over", "x"));
        QStringList copied;
        // The staged program is replaced once its copy was made: the check sees the copy.
        CUlvaanDramloAdapter::setEngineFileVerifier([&](const QString &directory) {
            // The System filter also lists links whose target is missing, so a link can't slip by
            // unseen.
            copied = QDir(directory + "/x64").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
            // From here on the staged program would leave a mark if it were the one started.
            writeEngine("touch " + swappedRan);
            return 0;
        });
        log().take();
        EXPECT_TRUE(start.started(*adapter())) << start.name;
        EXPECT_EQ(copied, QStringList{"dramlo_bin_x64"}) << start.name;
        EXPECT_FALSE(QFile::exists(swappedRan)) << start.name;
        // The copy is removed again once the start is over.
        EXPECT_FALSE(QFileInfo::exists(run)) << start.name;
        // What ran printed its own path: the copy's.
        EXPECT_EQ(log().take().filter("8.1.0 " + run + "/x64/dramlo_bin_x64").size(), 1) << start.name;
        // The next round makes its link anew, and QFile::link fails where the name is already
        // taken.
        QDir(QString(kEngineDirectory) + "/x64").removeRecursively();
    }
}

TEST_F(EngineRunsTest, EchoedKeyIsMaskedLongOutputBoundedAndInputFileGone)
{
    const QString key = "0123456789abcdef0123456789abcdef";
    const QString inputFile = QString(kEngineDirectory) + "/deployinputfile.txt";
    ASSERT_TRUE(writeText(inputFile, "ciphertext"));
    // The key as read, in upper case and as the hex of its text, then 8 MiB on the error stream.
    writeEngine("read key; echo \"$key\"; echo \"$key\" | tr a-f A-F; printf %s \"$key\" | od -An -tx1 | tr -d ' \\n';"
                " head -c 8388608 /dev/zero | tr '\\0' x >&2");
    // It starts as true, so the test also fails if the pause is never reached and the check below
    // is never made.
    bool inputFileLeft = true;
    const auto engine = adapter();
    // The pause serves as a probe: the input file has to be gone by the time it begins, not only
    // when the run returns.
    engine->setSleepFunction([&](int) {
        inputFileLeft = QFile::exists(inputFile);
        return 0;
    });
    QElapsedTimer timer;
    timer.start();
    // The last argument names the input file that the run removes.
    EXPECT_EQ(engine->runUlvaanDramlo({}, 20000, key, QString(), inputFile), CUlvaanDramloAdapter::RunSuccess);
    // The engine writes 8 MiB to its error stream, which must be drained while it runs, or it
    // would block on a full pipe until the 20000 ms limit.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_FALSE(inputFileLeft);
    const QStringList records = log().take();
    const QString hex = QString::fromLatin1(key.toLatin1().toHex());
    const auto output = std::find_if(records.begin(), records.end(),
                                     [](const QString &r) { return r.startsWith("INFO output = ["); });
    ASSERT_NE(output, records.end());
    // Ignoring the case covers both the key as read and its upper-case copy; the next check does
    // the same for the hex of its text.
    EXPECT_FALSE(output->contains(key, Qt::CaseInsensitive));
    EXPECT_FALSE(output->contains(hex, Qt::CaseInsensitive));
    EXPECT_TRUE(output->contains("<********>"));
    // The full size, 8 * 1024 * 1024 = 8388608 bytes, is still told although most of the text is
    // cut.
    EXPECT_TRUE(output->contains("of 8388608 bytes)"));
    // The whole record stays under 140000 characters, a small part of what the engine wrote.
    EXPECT_LT(output->size(), 2 * 70000);
}

} // namespace
