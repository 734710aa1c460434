/*
 * Starts real programs, mostly small sh scripts, through CGlobal's runners, shell helpers and
 * console readers, and compares exit codes, captured bytes and files with exact expected values.
 * Where timing matters, the helpers poll instead of assuming a result is ready: one waits for a
 * pid to vanish, one for a file to fill, one for line feeds on a terminal. Console tests fork a
 * child, type into its input and get the returned text back over a pipe. The lock test points the
 * shared CGlobal::g_tempDir at a directory of its own and puts the old path back afterwards.
 */
#include "global.h"
#include "globallog.h"
#include "streamtail.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {

// A file that cannot be opened and an empty file both give an empty array; waitForFile relies on
// that to treat them alike.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits (sleeping) until the process is gone: killed and reaped, not a zombie.
bool processGone(int pid)
{
    // Signal 0 only probes. A zombie still answers it, so ESRCH means the process was reaped too.
    // 200 rounds of 10 ms give it about 2 s.
    for (int i = 0; i < 200; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        CGlobal::sleepMilliseconds(10);
    }
    return false;
}

QByteArray waitForFile(const QString &path)
{
    // The shell creates the file before echo fills it, so existence is not enough: the loop waits
    // for content, for about 5 s. After that the result is empty, which a caller converting to a
    // number sees as 0.
    for (int i = 0; i < 500 && readAll(path).isEmpty(); ++i)
        CGlobal::sleepMilliseconds(10);
    return readAll(path).trimmed();
}

} // namespace

TEST(GlobalRunners, MissingProgramFailsEveryRunnerAndSetsNothing)
{
    GlobalLog log;
    const QString missing = "/nonexistent/program";
    // Start values that a failed start must leave alone; any write by a runner shows up in the
    // checks at the end.
    QByteArray out = "keep", err = "keep";
    int code = 42;
    EXPECT_FALSE(CGlobal::runProcessForOutput(QString(), missing, {}, out, 1000));
    EXPECT_FALSE(CGlobal::runProcessMergedOutput(QString(), missing, {}, out, err, 1000));
    EXPECT_FALSE(CGlobal::runProcess(QString(), missing, {}, out, err, code, 1000));
    CStreamTail outTail(16), errTail(16);
    EXPECT_FALSE(CGlobal::runProcessWithInput(QString(), missing, {}, "x", outTail, errTail, code, 1000, "/e", true));
    EXPECT_EQ(outTail.size() + errTail.size(), 0);
    EXPECT_FALSE(CGlobal::runProcessWithTerm(QString(), missing, {}, 1000));
    qint64 pid = 7;
    EXPECT_FALSE(CGlobal::startDetachedProcess(QString(), missing, {}, pid));
    EXPECT_EQ(out, "keep");
    EXPECT_EQ(err, "keep");
    EXPECT_EQ(code, 42);
    EXPECT_EQ(pid, 7);
    // A program that cannot be started is reported by the return value alone, with nothing in the
    // log.
    EXPECT_EQ(log.take(), "");
}

TEST(GlobalRunners, ExitCodeTrimmedOutputsAndWorkingDirectory)
{
    QTemporaryDir dir;
    QByteArray out, err;
    int code = 0;
    // The outer blanks and line feeds of both streams are cut, so " \t out\n\n" becomes "out".
    // True means the program ran to its end; its failure shows only in the code, here 3.
    ASSERT_TRUE(CGlobal::runProcess(dir.path(), "sh", {"-c", "printf ' \\t out\\n\\n'; pwd >&2; exit 3"}, out, err,
                                    code, 5000));
    EXPECT_EQ(out, "out");
    // The shell prints the physical directory, so a symbolic link in the temporary path has to be
    // resolved before comparing.
    EXPECT_EQ(err, QDir(dir.path()).canonicalPath().toUtf8());
    EXPECT_EQ(code, 3);

    // err still holds the directory from the run before, so finding it empty shows that the merged
    // runner clears it.
    ASSERT_TRUE(CGlobal::runProcessMergedOutput(QString(), "sh", {"-c", "echo a; echo b >&2; exit 4"}, out, err,
                                                5000, &code));
    EXPECT_EQ(out, "a\nb");
    EXPECT_TRUE(err.isEmpty());
    EXPECT_EQ(code, 4);
    // $$ is the shell itself, so the started program dies by the signal. The runner still returns
    // true and gives -1 as the code.
    ASSERT_TRUE(CGlobal::runProcessMergedOutput(QString(), "sh", {"-c", "kill -SEGV $$"}, out, err, 5000, &code));
    EXPECT_EQ(code, -1);
    // A signal's number is no exit status: 16 would read as a program's own.
    ASSERT_TRUE(CGlobal::runProcess(QString(), "sh", {"-c", "kill -16 $$"}, out, err, code, 5000));
    EXPECT_EQ(code, -1);

    // Arguments reach the program directly, without a shell: "$(id)" is printed as it stands and
    // "two words" stays one argument.
    ASSERT_TRUE(CGlobal::runProcessForOutput(QString(), "echo", {"two words", "$(id)"}, out, 5000));
    EXPECT_EQ(out, "two words $(id)");
}

TEST(GlobalRunners, OutputToAFileKeepsEveryByteAndReplacesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out");
    QFile old(path);
    // The old content is 27 bytes and the new one 6, so a file that was not truncated would show
    // leftovers.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("an older and longer content") > 0);
    old.close();
    int code = 0;
    // printf turns \000 into a NUL, giving six bytes: blank, a, NUL, b, blank, line feed. Trimming
    // or string handling that stops at a NUL would lose some.
    ASSERT_TRUE(CGlobal::runProcessToFile(dir.path(), "printf", {" a\\000b \\n"}, path, code, 5000));
    EXPECT_EQ(code, 0);
    // The length is given because QByteArray would otherwise end the literal at its NUL.
    EXPECT_EQ(readAll(path), QByteArray(" a\0b \n", 6));

    ASSERT_TRUE(CGlobal::runProcessToFile(QString(), "sh", {"-c", "exit 5"}, path, code, 5000));
    EXPECT_EQ(code, 5);
    // A file that cannot be written: the program is not run.
    EXPECT_FALSE(CGlobal::runProcessToFile(QString(), "sh", {"-c", "exit 0"}, dir.path(), code, 5000));
}

TEST(GlobalRunners, InputAndEngineRootVariable)
{
    struct Case { bool dramloName; const char *expected; };
    // The last argument of the runner picks which of the two variables gets the root: true fills
    // the first, false the second, and the other one must read as empty.
    const Case cases[] = {{true, "hello:/engine:"}, {false, "hello::/engine"}};
    for (const Case &c : cases) {
        CStreamTail out(64), err(64);
        int code = -1;
        // The input has no line feed. read then reports failure but still stores "hello", and the
        // semicolon lets echo run and set the exit code to 0.
        ASSERT_TRUE(CGlobal::runProcessWithInput(QString(), "sh",
                                                 {"-c", "read line; echo \"$line:$DRAMLO_ROOT:$ULVAANDRAMLO_ROOT\""},
                                                 "hello", out, err, code, 5000, "/engine", c.dramloName));
        EXPECT_EQ(out.bytes(), c.expected);
        EXPECT_EQ(code, 0);
    }
}

// Peak resident memory of this process so far, in KiB.
long peakResidentKib()
{
    // The figure is a high-water mark that does not fall when memory is freed, so a difference
    // between two calls reveals even a short-lived buffer.
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(GlobalRunners, StreamsWithInputAreReadAsTheyComeAndOnlyTheirTailsKept)
{
    // 64 MiB on each stream is four times the growth allowed below, so holding either stream whole
    // would break the limit.
    const qint64 flood = 64LL * 1024 * 1024;
    const long peakBefore = peakResidentKib();
    CStreamTail out(16), err(16);
    int code = -1;
    // The two floods come one after the other, each far larger than a pipe holds. A runner that
    // did not drain both streams while the program runs would leave it blocked until the time
    // limit.
    ASSERT_TRUE(CGlobal::runProcessWithInput(
        QString(), "sh",
        {"-c", QString("head -c %1 /dev/zero | tr '\\0' x; echo 0123456789end; "
                       "head -c %1 /dev/zero | tr '\\0' y >&2; printf 'tail\\000after' >&2").arg(flood)},
        QByteArray(), out, err, code, 60000, QString(), false));
    EXPECT_EQ(code, 0);
    // The last 16 bytes are "xx", the 13 characters of "0123456789end" and a line feed; the line
    // feed is trimmed when the tail is read.
    EXPECT_EQ(out.bytes(), "xx0123456789end");
    // The size counts what arrived, not what is held: the flood plus 13 characters and the line
    // feed that trimming hides.
    EXPECT_EQ(out.size(), flood + 14);
    // Text ends at the NUL, so "after" is neither held nor counted: 12 y and "tail" fill the 16
    // bytes, and the size grows by 4 past the flood.
    EXPECT_EQ(err.bytes(), "yyyyyyyyyyyytail");
    EXPECT_EQ(err.size(), flood + 4);
#ifndef __SANITIZE_ADDRESS__
    // The sanitizer holds freed memory back, so the figure only means something without it.
    EXPECT_LT(peakResidentKib() - peakBefore, 16 * 1024);
#endif
}

// The streamed runner against the shell's own "> LOG 2>&1": the same bytes in the log, in the
// order the program wrote them, only a bounded end held, and the exit status whatever came out.
TEST(GlobalRunners, StreamedOutputIsLoggedAsTheShellRedirectsItAndOnlyItsEndIsHeld)
{
    // size is what the script adds to the log, textSize what comes before its first NUL. For the
    // bytes a, NUL, b, 0xff they are 4 and 1; without a NUL they are equal.
    struct Case {
        const char *name;
        const char *script;
        int exitCode;
        qint64 size;
        qint64 textSize;
        bool append;
    };
    // Must equal the byte count written out in the script below; "echo end" adds the other 4
    // bytes.
    const qint64 large = 1024 * 1024;
    const Case cases[] = {
        {"nothing", "exit 0", 0, 0, 0, false},
        {"small", "printf 'one\\ntwo\\n'; exit 3", 3, 8, 8, false},
        {"larger than the tail", "head -c 1048576 /dev/zero | tr '\\0' x; echo end", 0, large + 4, large + 4, false},
        {"no trailing line break", "printf 'last words'", 0, 10, 10, false},
        {"bytes of any value", "printf 'a\\000b\\377'", 0, 4, 1, false},
        {"errors interleaved", "echo a; echo b >&2; echo c; printf d >&2; echo e", 0, 9, 9, false},
        {"ended by a signal", "echo before; kill -KILL $$", -1, 7, 7, false},
        {"output closed early, running on", "echo early; exec >&- 2>&-; sleep 0.2; exit 7", 7, 6, 6, false},
        {"added to an earlier log", "echo new", 0, 4, 4, true},
    };
    // Smaller than the large case alone; the other outputs are at most 10 bytes and fit whole.
    const int capacity = 16;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString log = dir.filePath("out.log"), shellLog = dir.filePath("shell.log");
        // Both logs start with the same 8 bytes, so truncating and appending give different
        // results and a wrong choice shows.
        for (const QString &path : {log, shellLog}) {
            QFile earlier(path);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier\n") == 8);
        }
        CStreamTail tail(capacity);
        // With a single tail, errors and output go into it together, in the order they were
        // written.
        CGlobal::OutputStreams streams(tail);
        streams.logPath = log;
        streams.appendLog = c.append;
        // No case expects 42, so a code that was never set cannot pass.
        int code = 42;
        ASSERT_TRUE(CGlobal::runProcessStreamed(dir.path(), "sh", {"-c", c.script}, streams, code, 60000));
        EXPECT_EQ(code, c.exitCode);
        EXPECT_TRUE(streams.logWritten);
        const QString redirect = c.append ? " >> " : " > ";
        // exec: the shell adds nothing of its own (such as "Killed") to the log.
        CGlobal::executeSystemCommand("cd " + CGlobal::shellQuote(dir.path()) + " && exec sh -c " +
                                          CGlobal::shellQuote(c.script) + redirect + CGlobal::shellQuote(shellLog) +
                                          " 2>&1",
                                      false);
        const QByteArray logged = readAll(log);
        // The shell's file is the reference for content and order; the size check after it guards
        // against both being wrong in the same way, such as both empty.
        EXPECT_EQ(logged, readAll(shellLog));
        EXPECT_EQ(logged.size(), c.size + (c.append ? 8 : 0));
        // The text before a NUL is what the tail counts; of it only the end is held.
        EXPECT_EQ(tail.size(), c.textSize);
        // Skips the 8 earlier bytes when appending, takes the text before the NUL, then its last
        // 16 bytes, trimmed. In the large case that is 12 x, "end" and a line feed, leaving
        // "xxxxxxxxxxxxend".
        EXPECT_EQ(tail.bytes(), logged.mid(c.append ? 8 : 0, c.textSize).right(capacity).trimmed());
    }
}

TEST(GlobalRunners, AStreamedProgramRunsToItsEndWhenItsLogCannotBeWritten)
{
    QTemporaryDir dir;
    // One log that cannot be opened, one whose every write fails (a full disk).
    for (const QString &log : {dir.path(), QString("/dev/full")}) {
        SCOPED_TRACE(log.toStdString());
        CStreamTail output(64), errors(64);
        CGlobal::OutputStreams streams(output, &errors);
        streams.logPath = log;
        int code = -1;
        // 1 MiB is more than a pipe holds by default. If the runner stopped reading once the log
        // failed, the program would block or be killed by SIGPIPE and never reach exit 5.
        ASSERT_TRUE(CGlobal::runProcessStreamed(
            QString(), "sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' x; echo out; echo err >&2; exit 5"}, streams,
            code, 60000));
        EXPECT_FALSE(streams.logWritten);
        EXPECT_EQ(code, 5);
        // With a tail of their own the errors stay apart.
        EXPECT_EQ(output.bytes(), QByteArray(60, 'x') + "out");
        // Counted in full although 64 bytes are held: 1048576 x and "out" with its line feed. The
        // held end is 60 x and those 4 bytes, the last one trimmed.
        EXPECT_EQ(output.size(), 1048576 + 4);
        EXPECT_EQ(errors.bytes(), "err");
    }
}

// Nobody writes to a program run without input: a program that reads its input (an installer
// asking a question) sees its end at once instead of waiting for ever; installers run without a
// time limit.
TEST(GlobalRunners, AProgramGivenNoInputSeesTheEndOfItsInput)
{
    // cat returns only at the end of its input, so the echoed line proves that the end was seen.
    const QString script = "cat; echo read to its end";
    // Turns a program that waits for ever into a failed test after 30 s.
    const int limitMs = 30000;
    CStreamTail output(64);
    CGlobal::OutputStreams streams(output);
    int code = -1;
    EXPECT_TRUE(CGlobal::runProcessStreamed(QString(), "sh", {"-c", script}, streams, code, limitMs));
    EXPECT_EQ(output.bytes(), "read to its end");
    QByteArray out, err;
    EXPECT_TRUE(CGlobal::runProcess(QString(), "sh", {"-c", script}, out, err, code, limitMs));
    EXPECT_EQ(out, "read to its end");
}

// What a started function records of a child is in place before the child's program runs, for
// every runner that takes one; a refusal keeps the program from running at all.
TEST(GlobalRunners, AStartedFunctionIsToldOfTheProgramBeforeItRuns)
{
    using Runner = std::function<bool(const QStringList &, const CGlobal::StartedFunction &)>;
    const int limitMs = 30000;
    // Each entry hides one runner's own parameters behind a common call, so the loop below can put
    // them all through the same checks. To cover another runner, add an entry here.
    const std::vector<std::pair<const char *, Runner>> runners{
        {"for output",
         [&](const QStringList &arguments, const CGlobal::StartedFunction &started) {
             QByteArray out;
             return CGlobal::runProcessForOutput(QString(), "sh", arguments, out, limitMs, started);
         }},
        {"with outputs",
         [&](const QStringList &arguments, const CGlobal::StartedFunction &started) {
             QByteArray out, err;
             int code = -1;
             return CGlobal::runProcess(QString(), "sh", arguments, out, err, code, limitMs, started);
         }},
        {"streamed",
         [&](const QStringList &arguments, const CGlobal::StartedFunction &started) {
             CStreamTail output(64);
             CGlobal::OutputStreams streams(output);
             int code = -1;
             return CGlobal::runProcessStreamed(QString(), "sh", arguments, streams, code, limitMs, started);
         }},
        {"with input",
         [&](const QStringList &arguments, const CGlobal::StartedFunction &started) {
             CStreamTail output(64), errors(64);
             int code = -1;
             return CGlobal::runProcessWithInput(QString(), "sh", arguments, "", output, errors, code, limitMs,
                                                 QString(), false, started);
         }},
    };
    // Between fork and exec a child still runs the test's own executable, so its /proc link equals
    // this path; after exec it would name the shell.
    const QString self = QFile::symLinkTarget("/proc/self/exe");
    for (const auto &[name, run] : runners) {
        for (const bool agreed : {true, false}) {
            SCOPED_TRACE(std::string(name) + (agreed ? ", agreed" : ", refused"));
            QTemporaryDir dir;
            const QString ran = dir.filePath("ran");
            QString programWhenTold;
            // The pid's executable is looked up at the moment of the call and stored by reference,
            // so the value is visible below only if the function runs in this process and not in
            // the child.
            const auto started = [&](qint64 pid) {
                programWhenTold = QFile::symLinkTarget(QString("/proc/%1/exe").arg(pid));
                return agreed;
            };
            // With sh -c the first argument after the script becomes $0, which passes the path
            // without quoting it into the script. A refusal must also make the runner return
            // false.
            EXPECT_EQ(run({"-c", "echo ran > \"$0\"", ran}, started), agreed);
            EXPECT_EQ(programWhenTold.toStdString(), self.toStdString());
            EXPECT_EQ(QFile::exists(ran), agreed);
        }
    }
}

TEST(GlobalRunners, TermIsVt100)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("term");
    // The script expands TERM inside the started shell, so the file shows the program's
    // environment and not the test's.
    ASSERT_TRUE(CGlobal::runProcessWithTerm(QString(), "sh", {"-c", "echo \"$TERM\" > \"$0\"", file}, 5000));
    EXPECT_EQ(readAll(file), "vt100\n");
}

TEST(GlobalRunners, OverrunIsKilledWithWhatItStartedAndReaped)
{
    QTemporaryDir dir;
    const QString shellPid = dir.filePath("shell"), childPid = dir.filePath("child");
    QByteArray out = "keep", err;
    int code = -1;
    GlobalLog log;
    QElapsedTimer timer;
    timer.start();
    // The shell writes down its own pid and that of a background sleep, then waits well past the
    // 500 ms limit. Killing the shell alone would leave the sleep running.
    EXPECT_FALSE(CGlobal::runProcess(QString(), "sh",
                                     {"-c", "echo $$ > \"$0\"; sleep 30 & echo $! > \"$1\"; wait", shellPid, childPid},
                                     out, err, code, 500));
    // Far below the 30 s of the sleep, which inherits the output pipes: a runner that waited for
    // those to close would take too long.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_THAT(log.take().toStdString(), HasSubstr(":: Timeout occurred = 500\n"));
    // A timeout leaves the caller's buffer and code as they were, just as a failed start does.
    EXPECT_EQ(out, "keep");
    EXPECT_EQ(code, -1);
    for (const QString &file : {shellPid, childPid}) {
        const int pid = readAll(file).trimmed().toInt();
        // An unreadable file gives 0, and kill with pid 0 addresses the test's own process group,
        // so processGone must not be called with it.
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(processGone(pid)) << file.toStdString();
    }
}

TEST(GlobalRunners, DetachedProgramRunsInItsOwnSessionWithOutputDiscarded)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("pid");
    qint64 pid = 0;
    // The sleep keeps the process alive while its session and descriptors are looked at below.
    ASSERT_TRUE(CGlobal::startDetachedProcess(dir.path(), "sh", {"-c", "echo $$ > \"$0\"; sleep 5", file}, pid));
    // The start does not wait for the script, hence the polling. Equal pids show that the reported
    // one is the program itself and not a helper in between.
    EXPECT_EQ(waitForFile(file).toLongLong(), pid);
    EXPECT_NE(getsid(pid_t(pid)), getsid(0));
    EXPECT_EQ(QFile::symLinkTarget(QString("/proc/%1/fd/1").arg(pid)), "/dev/null");
    ::kill(pid_t(pid), SIGKILL);
}

TEST(GlobalShell, SystemCommandStatusDecoding)
{
    struct Case { const char *command; int expected; };
    // An exit status and a fatal signal both come back as plain numbers: "exit 3" gives 3 and
    // "kill -9 $$" gives 9, without the 128 a shell would add. The process runners give -1 for a
    // signal instead.
    const Case cases[] = {{"true", 0}, {"exit 3", 3}, {"kill -9 $$", 9}, {"kill -15 $$", 15}};
    for (const Case &c : cases)
        EXPECT_EQ(CGlobal::executeSystemCommand(c.command, true), c.expected) << c.command;
}

TEST(GlobalShell, CommandLinesGoToTheShellAsUtf8)
{
    QTemporaryDir dir;
    // The blank needs shellQuote and the umlauts need UTF-8, so a mistake in either puts the text
    // somewhere else.
    const QString file = dir.filePath("ä ö.txt");
    EXPECT_EQ(CGlobal::executeSystemCommand("printf %s 'é' > " + CGlobal::shellQuote(file), false), 0);
    EXPECT_EQ(readAll(file), QByteArray("\xc3\xa9"));
}

TEST(GlobalShell, ShellCommandOutputAndFailures)
{
    // Success needs exit code 0 and output that is not blank. "exit 0" without output therefore
    // counts as failed and is logged with return code 0.
    struct Case { const char *command; bool ok; const char *output; int exitCode; };
    const Case cases[] = {
        {"echo '  hi  '", true, "hi", 0},
        {"printf '\\n  \\n\\t\\n'", false, "", 0},
        {"echo partial; exit 4", false, "partial", 4},
        {"exit 0", false, "", 0},
    };
    GlobalLog log;
    for (const Case &c : cases) {
        // Must be replaced even on failure: "echo partial; exit 4" still hands back "partial".
        QByteArray output = "stale";
        EXPECT_EQ(CGlobal::executeShellCommand(c.command, output), c.ok) << c.command;
        EXPECT_EQ(output, c.output) << c.command;
        const QString logged = log.take();
        // The second arg() also searches the command just inserted, so a new case must not contain
        // a place marker such as %1.
        const QString failure = QString("The command %1 failed with return code (%2)").arg(c.command).arg(c.exitCode);
        EXPECT_EQ(logged.contains("[ERROR]"), !c.ok) << c.command;
        EXPECT_EQ(logged.contains(failure), !c.ok) << logged.toStdString();
    }
}

TEST(GlobalShell, QuotedValuesReachTheShellUnchanged)
{
    // Values a shell would split, expand or run if they were not quoted, including a lone quote,
    // which ends a simply quoted string.
    const char *values[] = {"it's", "a;echo injected", "$(echo injected)", "`echo injected`",
                            "two  blanks", "\"double\" \\ back", "'", "a'b'c", "$HOME ${PATH} *"};
    for (const char *value : values) {
        QByteArray output;
        // The bar marks the end of the value and protects it from the trimming that
        // executeShellCommand does.
        ASSERT_TRUE(CGlobal::executeShellCommand("printf '%s|' " + CGlobal::shellQuote(value), output)) << value;
        EXPECT_EQ(output, QByteArray(value) + "|");
    }
}

TEST(GlobalShell, RunCommandToFileQuotesThePathAndRemovesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out '; touch injected; $(id).txt");
    QString command = "echo captured";
    QByteArray output;
    // The command is changed in place: the redirection to the quoted path is appended to it. The
    // last argument decides whether the file is removed after reading; false keeps it.
    ASSERT_TRUE(CGlobal::runCommandToFile(command, output, path, QString(), false));
    // The line feed stays, unlike with executeShellCommand, which trims.
    EXPECT_EQ(output, "captured\n");
    EXPECT_EQ(command, "echo captured > " + CGlobal::shellQuote(path));
    EXPECT_TRUE(QFile::exists(path));
    // A single entry shows that the whole name, with its quote and semicolons, became one file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);

    // A fresh string, because the first one now carries a redirection and would get a second.
    QString again = "echo second";
    ASSERT_TRUE(CGlobal::runCommandToFile(again, output, path, QString(), true));
    EXPECT_EQ(output, "second\n");
    EXPECT_FALSE(QFile::exists(path));

    // The directory "missing" does not exist, so the shell cannot open the target.
    QString unwritable = "echo x";
    EXPECT_FALSE(CGlobal::runCommandToFile(unwritable, output, dir.filePath("missing/out"), QString(), true));
}

TEST(GlobalProcessChecks, AliveAndReaped)
{
    EXPECT_TRUE(CGlobal::isProcessAlive(getpid()));
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    // Until it is reaped, an ended child keeps its pid as a zombie, so the check below must come
    // after this wait.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(CGlobal::isProcessAlive(child));
}

TEST(GlobalProcessChecks, NameListedMatchesLiteralNameFollowedByEndOrBlank)
{
    QTemporaryDir dir;
    // As a regular expression "xa+b" would not match a literal plus sign, so finding this name
    // proves that it is compared as text. The copy of sleep gives a process of that name.
    const QString program = dir.filePath("xa+b_svc_x64");
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    qint64 pid = 0;
    ASSERT_TRUE(CGlobal::startDetachedProcess(QString(), program, {"30"}, pid));
    // Gives the program time to show up under its own name in the process list.
    CGlobal::sleepMilliseconds(200);

    struct Case { const char *name; bool listed; };
    const Case cases[] = {
        {"xa+b_svc_x64", true},
        {"a+b_svc_x64", true},  // inside a longer word
        {"xa+b_svc_x6", false}, // followed by another character
        {"xaab_svc_x64", false},
        {"ab_svc_x64", false},  // the name is not a pattern
    };
    for (const Case &c : cases)
        EXPECT_EQ(CGlobal::isProcessNameListed(c.name), c.listed) << c.name;
    ::kill(pid_t(pid), SIGKILL);
    // The name stays listed until the process is gone, so the last check has to wait for this.
    EXPECT_TRUE(processGone(int(pid)));
    EXPECT_FALSE(CGlobal::isProcessNameListed("xa+b_svc_x64"));
}

TEST(GlobalProcessChecks, CountsServiceAndCommandProcessesOfTheAgent)
{
    QTemporaryDir dir;
    // The two names differ only in case, so the temporary directory must be on a case-sensitive
    // file system. The file object closes at the end of each pass; Linux refuses to execute a file
    // still open for writing.
    for (const char *name : {"tamsel", "TAMSEL"}) {
        QFile script(dir.filePath(name));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nsleep 30\n");
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // -1 is no possible count, so a 0 below must have been written by the call.
    int service = -1, command = -1;
    ASSERT_TRUE(CGlobal::countAgentProcesses(service, command));
    // The counts further down are absolute, so no other process of the agent may be running on the
    // machine during this test.
    EXPECT_EQ(service, 0);
    EXPECT_FALSE(CGlobal::isServiceProcessRunning());

    // Five processes are started, but one is expected to count as the service and one as a
    // command; the other three must count as neither.
    const QList<QPair<QString, QStringList>> runs = {
        {"tamsel", {"/svc"}},           {"tamsel", {"-status"}}, {"tamsel", {"-stage", "/tmp/x"}},
        {"tamsel", {}},                 {"TAMSEL", {"-status"}},
    };
    QList<qint64> pids;
    for (const auto &run : runs) {
        qint64 pid = 0;
        ASSERT_TRUE(CGlobal::startDetachedProcess(QString(), dir.filePath(run.first), run.second, pid));
        pids << pid;
    }
    CGlobal::sleepMilliseconds(300);
    ASSERT_TRUE(CGlobal::countAgentProcesses(service, command));
    EXPECT_EQ(service, 1);
    EXPECT_EQ(command, 1);
    // Its command line makes no process the service: only the pid file names it.
    EXPECT_FALSE(CGlobal::isServiceProcessRunning());
    for (qint64 pid : pids)
        ::kill(pid_t(pid), SIGKILL);
}

namespace {

// screen is what the terminal showed, result what the read function returned, and lflagAfter the
// terminal's local modes once the child has ended.
struct ConsoleRun
{
    QByteArray screen;
    QByteArray result;
    tcflag_t lflagAfter = 0;
};

// Appends what arrives on fd until it holds `lines` line feeds or nothing comes for 5 s.
void readLines(int fd, QByteArray &into, int lines)
{
    char buffer[256];
    pollfd ready = {fd, POLLIN, 0};
    // The 5 s apply to each wait, not to the whole call. A read may bring more than was asked for,
    // so `into` can end up with extra line feeds.
    while (into.count('\n') < lines && poll(&ready, 1, 5000) == 1) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        into.append(buffer, int(n));
    }
}

// Runs read(prompt) in a child whose terminal is a pty, types the keys, and collects what the
// child printed and what it returned.
ConsoleRun runOnPty(QString (*read)(), const QByteArray &keys)
{
    // Raw settings switch off the terminal's own echo and its conversion of line feeds, so the
    // screen holds exactly the bytes the child wrote.
    termios settings = {};
    cfmakeraw(&settings);
    // Canonical mode stays on between reads; erase is disabled so only the agent handles DEL.
    settings.c_lflag |= ICANON;
    settings.c_cc[VERASE] = _POSIX_VDISABLE;
    // Applies while canonical mode is off: a read then waits for at least one byte.
    settings.c_cc[VMIN] = 1;
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, &settings, nullptr), 0);
    // The child has its own copy of memory and its output goes to the terminal, so the returned
    // text needs a channel of its own.
    int resultPipe[2];
    EXPECT_EQ(pipe(resultPipe), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(master);
        close(resultPipe[0]);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        const QByteArray line = read().toUtf8();
        (void)!write(resultPipe[1], line.constData(), size_t(line.size()));
        _exit(0);
    }
    // Without this the parent would itself keep the pipe open and the read loop below would never
    // see its end.
    close(resultPipe[1]);
    ConsoleRun run;
    // Type only after the prompt is out, as a person would.
    readLines(master, run.screen, 1);
    EXPECT_EQ(write(master, keys.constData(), size_t(keys.size())), keys.size());
    char buffer[256];
    ssize_t n;
    while ((n = ::read(resultPipe[0], buffer, sizeof buffer)) > 0)
        run.result.append(buffer, int(n));
    waitpid(child, nullptr, 0);
    termios after;
    // The parent has kept the slave side open, so the terminal and its settings outlive the child
    // and can still be read here.
    tcgetattr(slave, &after);
    run.lflagAfter = after.c_lflag;
    // 2 is the total for the whole screen: the line feed after the prompt is already in, and the
    // one after the entry is still to come.
    readLines(master, run.screen, 2);
    close(master);
    close(slave);
    close(resultPipe[0]);
    return run;
}

} // namespace

TEST(GlobalConsole, LineInputHandlesDeleteAndEchoes)
{
    struct Case { QByteArray keys; const char *result; QByteArray screen; };
    // Deleting b prints backspace, blank, backspace; with nothing typed, delete prints nothing.
    // The two bytes of "ä" are echoed unchanged. The first literal is split because a "c" straight
    // after \x7f would be read as another hex digit.
    const Case cases[] = {
        {"ab\x7f" "c\n", "ac", "Name?\nab\b \bc\n"},
        {"\x7fx\n", "x", "Name?\nx\n"},
        {"\xc3\xa4\n", "\xc3\xa4", "Name?\n\xc3\xa4\n"},
    };
    for (const Case &c : cases) {
        const ConsoleRun run = runOnPty([] { return CGlobal::readConsoleLine("Name?", true); }, c.keys);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.screen, c.screen);
        EXPECT_TRUE(run.lflagAfter & ICANON) << "terminal settings restored";
    }
}

TEST(GlobalConsole, PasswordIsNotEchoedAndTrimmed)
{
    // Two deletes turn "  s3 cret" into "  s3 cr", then "t " is added; trimming takes the outer
    // blanks and keeps the inner one.
    const ConsoleRun run = runOnPty([] { return CGlobal::readPassword(QString()); }, "  s3 cret\x7f\x7ft \n");
    EXPECT_EQ(run.result, "s3 crt");
    // Not even the deletes leave a trace; the line feeds are the one after the prompt and the one
    // after the entry.
    EXPECT_EQ(run.screen, "Password: \n\n");
}

TEST(GlobalConsole, EndOfInputWithoutTerminalReturnsWhatWasTyped)
{
    int input[2], result[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(result), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(input[0], STDIN_FILENO);
        // The child's own copy of the writing end would keep its input open, and the end of input
        // would never come.
        close(input[1]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        const QByteArray line = CGlobal::readConsoleLine("?", true).toUtf8();
        (void)!write(result[1], line.constData(), size_t(line.size()));
        _exit(0);
    }
    close(input[0]);
    close(result[1]);
    ASSERT_EQ(write(input[1], "xy", 2), 2);
    // Closing the last writing end is what ends the input; "xy" has no line feed, so nothing else
    // completes the line.
    close(input[1]);
    char buffer[16];
    const ssize_t n = read(result[0], buffer, sizeof buffer);
    waitpid(child, nullptr, 0);
    // A failed read gives -1, which QByteArray would take as "measure up to the NUL" on an
    // unfilled buffer.
    EXPECT_EQ(QByteArray(buffer, int(qMax<ssize_t>(n, 0))), "xy");
    close(result[0]);
}

TEST(GlobalSmallOperations, SleepAndEnclosedText)
{
    QElapsedTimer timer;
    timer.start();
    // The length has a whole second and a remainder: losing the second leaves 50 ms and losing the
    // remainder 1000 ms, both below the lower bound.
    EXPECT_EQ(CGlobal::sleepMilliseconds(1050), 0);
    EXPECT_GE(timer.elapsed(), 1050);
    EXPECT_LT(timer.elapsed(), 1900);

    struct Case { const char *line; const char *inner; };
    // Blanks are cut outside and inside the markers. With two closing markers the last one counts,
    // so "[<a>]>]" gives "a>]".
    const Case cases[] = {
        {"[<StagingDirectory>]", "StagingDirectory"},
        {"  [< spaced >]  ", "spaced"},
        {"[<>]", ""},
        {"[<a>]>]", "a>]"},
    };
    for (const Case &c : cases) {
        QString text = c.line;
        EXPECT_EQ(CGlobal::extractEnclosedText(text, "[<", ">]"), QString(c.inner)) << c.line;
        EXPECT_TRUE(text.isEmpty());
        // extractEnclosedText has emptied its argument, so the line is set again for the second
        // function, which works in place and returns false when nothing is left between the
        // markers.
        text = c.line;
        EXPECT_EQ(CGlobal::stripEnclosingMarkers(text, "[<", ">]"), *c.inner != '\0');
        EXPECT_EQ(text, QString(c.inner));
    }
}

TEST(GlobalConcurrency, LockFileIsHeldAgainstOtherProcesses)
{
    // The directory is shared by the whole test program. The checks up to the restore use EXPECT,
    // since a failed ASSERT would leave the test without putting it back.
    const QString saved = CGlobal::g_tempDir.path();
    CGlobal::g_tempDir.setPath("/nonexistent/tmp");
    EXPECT_EQ(CGlobal::lockFileForConcurrency(0), 1);

    QTemporaryDir dir;
    CGlobal::g_tempDir.setPath(dir.path());
    EXPECT_EQ(CGlobal::lockFileForConcurrency(1), 0);
    // The process that already holds the lock may ask again and still gets 0.
    EXPECT_EQ(CGlobal::lockFileForConcurrency(1), 0);
    EXPECT_TRUE(QFile::exists(dir.filePath("ondemand.lock")));

    // Record locks set by fcntl belong to one process and are not inherited over fork, so the
    // child is a real rival. Opening and closing the file in the parent instead would drop the
    // parent's own lock.
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(dir.filePath("ondemand.lock").toUtf8().constData(), O_RDWR);
        // Start and length 0 mean the whole file.
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        // F_SETLK does not wait, so it fails at once while the parent holds the lock. That failure
        // is the wanted result and becomes exit status 0.
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &whole) != 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CGlobal::g_tempDir.setPath(saved);

    EXPECT_EQ(CGlobal::lockForConcurrency(0), 0);
    EXPECT_EQ(CGlobal::unlockForConcurrency(1), 0);
    EXPECT_FALSE(CGlobal::isOnDemandOperationRunning());
    EXPECT_TRUE(CGlobal::closeStandardFds());
}
