/*
 * Runs other programs, looks up processes through ps and /proc, reads and writes the terminal and
 * takes the lock files. The runProcess family and executeShellCommand share one path: runToEnd
 * starts a CGroupProcess and waits, and on an overrun it kills the whole process group and reaps
 * the child. With a started function the child is held at a pipe until startRecorded has handed
 * over its process id. streamToEnd adds reading while the program runs. executeSystemCommand goes
 * through system() instead and has no time limit.
 */
#include "global.h"

#include "logger.h"
#include "streamtail.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QRegExp>
#include <QTextCodec>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {
const int kStartWaitMs = 30000;
const int kShellWaitMs = 30000;
const int kPostedEventType = 192;
// How much of a log a program wrote itself is read back at a time.
const qint64 kLogReadBytes = 65536;
// The exit status of a program a signal ended.
const int kSignalledExit = -1;
const char kAgentProgram[] = "tamsel";
const char kServiceWord[] = "svc";

// Descriptors of the concurrency lock files; once taken they stay open, and the lock held.
int g_concurrencyLockFds[2] = {-1, -1};

// How a child held at its start ends when it is not let go: its program never ran.
const int kNotLetGoExit = 127;

// Each child leads its own process group, so an overrunning shell is killed together with
// whatever it started. A child held at its start waits, before its program is loaded, until it
// is let go: whatever its parent records of it before then is in place before the program runs,
// and a parent that dies first leaves it to end unrun.
class CGroupProcess : public QProcess
{
public:
    ~CGroupProcess() override { closeGate(); }
    // O_CLOEXEC closes both ends when the program is loaded, so the gate does not leak into it.
    bool holdAtStart() { return ::pipe2(m_gate, O_CLOEXEC) == 0; }
    // The byte written is what tells the child to go on; without a gate the descriptor is -1 and
    // nothing happens.
    void letGo()
    {
        const char go = 1;
        while (m_gate[1] >= 0 && ::write(m_gate[1], &go, 1) < 0 && errno == EINTR) {
        }
        closeGate();
    }
    // Closing without a byte tells a held child to end. Setting the ends to -1 makes a second
    // call, as from the destructor, harmless.
    void closeGate()
    {
        for (int &end : m_gate) {
            if (end >= 0)
                ::close(end);
            end = -1;
        }
    }

protected:
    // Runs in the child between fork and exec. The new group gets the child's own process id as
    // its number, which the kill calls with a negative id rely on.
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        if (m_gate[0] < 0)
            return;
        ::close(m_gate[1]);
        // The child's copy of the write end is closed above; if it stayed open, read would not see
        // the end of the pipe when the parent closes its end or dies, and the child would wait for
        // ever.
        char go = 0;
        ssize_t got = -1;
        while ((got = ::read(m_gate[0], &go, 1)) < 0 && errno == EINTR) {
        }
        // One byte read means go; 0 means that the parent closed the gate or died.
        if (got != 1)
            ::_exit(kNotLetGoExit);
    }

private:
    int m_gate[2] = {-1, -1};
};

// Starts the program held, tells the started function its process id and lets it go only when
// the function agrees; false when the program must not run.
bool startRecorded(CGroupProcess &process, const QString &program, const QStringList &arguments,
                   const CGlobal::StartedFunction &started)
{
    if (!process.holdAtStart())
        return false;
    process.start(program, arguments, QIODevice::ReadWrite);
    // The id is known right after the fork, although the program is not loaded yet. waitForStarted
    // has to come after letGo, in runToEnd, because it reports success only once the program is
    // loaded.
    const qint64 pid = process.processId();
    if (pid > 0 && !started(pid)) {
        // The kill may come before the child has made its group and then hits nothing; the closed
        // gate ends the child all the same, so the wait below comes to an end.
        process.closeGate();
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
        process.waitForFinished(-1);
        return false;
    }
    process.letGo();
    return true;
}

// Starts the program and waits for it; an overrun kills the whole group and reaps it.
bool runToEnd(CGroupProcess &process, const QString &workingDir, const QString &program,
              const QStringList &arguments, int timeoutMs, bool logTimeout, const QByteArray *input = nullptr,
              const CGlobal::StartedFunction &started = {})
{
    // Output still buffered here would otherwise appear after the child's.
    fflush(stdout);
    process.setWorkingDirectory(workingDir);
    if (started) {
        if (!startRecorded(process, program, arguments, started))
            return false;
    } else {
        process.start(program, arguments, QIODevice::ReadWrite);
    }
    if (!process.waitForStarted(kStartWaitMs)) {
        process.kill();
        process.waitForFinished(-1);
        return false;
    }
    if (input)
        process.write(*input + '\n');
    // The child sees the end of its input instead of waiting for more: nobody else writes to it.
    process.closeWriteChannel();
    // While waiting, QProcess also empties the output pipes and emits the ready signals, which
    // streamToEnd depends on; a child writing much would otherwise block on a full pipe.
    if (process.waitForFinished(timeoutMs))
        return true;
    if (logTimeout)
        TLOG(LOG_INFO, QString("Timeout occurred = %1 \n").arg(timeoutMs));
    ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
    process.waitForFinished(-1);
    return false;
}

// A program that writes its log itself: the log's end is read back into the output's tail.
bool runWritingOwnLog(CGroupProcess &process, const QString &workingDir, const QString &program,
                      const QStringList &arguments, CGlobal::OutputStreams &streams, int timeoutMs,
                      const QByteArray *input, const CGlobal::StartedFunction &started)
{
    // Both streams go to the file, so nothing arrives through QProcess and streams.errorOutput
    // gets no text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(streams.logPath, streams.appendLog ? QIODevice::Append : QIODevice::Truncate);
    const bool ended = runToEnd(process, workingDir, program, arguments, timeoutMs, true, input, started);
    QFile log(streams.logPath);
    // Read back after an overrun too, so the tail shows how far the program got. With appendLog
    // the reading starts at the file's beginning, and older text passes through the tail first.
    streams.logWritten = log.open(QIODevice::ReadOnly);
    while (streams.logWritten && !log.atEnd()) {
        const QByteArray chunk = log.read(kLogReadBytes);
        // An empty chunk before the end is a failed read; it clears logWritten and thereby ends
        // the loop.
        streams.logWritten = !chunk.isEmpty();
        streams.output.append(chunk);
    }
    return ended;
}

// Runs the program reading its output as it comes into the streams, so that only the tails are
// ever held; the exit status is set when it ended in time.
bool streamToEnd(CGroupProcess &process, const QString &workingDir, const QString &program,
                 const QStringList &arguments, CGlobal::OutputStreams &streams, int &exitCode, int timeoutMs,
                 const QByteArray *input, const CGlobal::StartedFunction &started)
{
    if (streams.logByProgram) {
        const bool ended = runWritingOwnLog(process, workingDir, program, arguments, streams, timeoutMs, input,
                                            started);
        if (ended)
            exitCode = process.exitStatus() == QProcess::CrashExit ? kSignalledExit : process.exitCode();
        return ended;
    }
    // Opened before the start, as the shell's redirection is: a program that cannot be started
    // still leaves its log in place.
    QFile log(streams.logPath);
    // Without a log path logWritten is left as it was. Unbuffered writing puts each chunk into the
    // file at once, so the log can be followed while the program runs.
    if (!streams.logPath.isEmpty())
        streams.logWritten = log.open(QIODevice::WriteOnly | QIODevice::Unbuffered |
                                      (streams.appendLog ? QIODevice::Append : QIODevice::Truncate));
    const auto toOutput = [&](const QByteArray &chunk) {
        streams.output.append(chunk);
        // The first short write clears logWritten and stops the logging; the tail still gets the
        // later chunks.
        if (log.isOpen() && streams.logWritten)
            streams.logWritten = log.write(chunk) == chunk.size();
    };
    if (streams.errorOutput)
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [&] { streams.errorOutput->append(process.readAllStandardError()); });
    else
        // One pipe for both, so the log keeps the order the program wrote in.
        process.setProcessChannelMode(QProcess::MergedChannels);
    // The connected functions refer to locals of this function, so a process object must not be
    // run again after it returns.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] { toOutput(process.readAllStandardOutput()); });
    const bool ended = runToEnd(process, workingDir, program, arguments, timeoutMs, true, input, started);
    toOutput(process.readAllStandardOutput());
    if (streams.errorOutput)
        streams.errorOutput->append(process.readAllStandardError());
    if (ended)
        exitCode = process.exitStatus() == QProcess::CrashExit ? kSignalledExit : process.exitCode();
    return ended;
}

bool readProcessList(const QStringList &arguments, QStringList &lines)
{
    QByteArray listing;
    if (!CGlobal::runProcessForOutput(QString(), "ps", arguments, listing, kShellWaitMs))
        return false;
    lines = QString::fromUtf8(listing).split('\n');
    return true;
}
} // namespace

// True means that the program ended in time, whatever its exit status; otherwise output is
// untouched. Error text is not passed on.
bool CGlobal::runProcessForOutput(const QString &workingDir, const QString &program, const QStringList &arguments,
                                  QByteArray &output, int timeoutMs, const StartedFunction &started)
{
    CGroupProcess process;
    if (!runToEnd(process, workingDir, program, arguments, timeoutMs, false, nullptr, started))
        return false;
    output = process.readAllStandardOutput().trimmed();
    return true;
}

// With merged channels error text is part of output, in the order written, and errorOutput comes
// back empty.
bool CGlobal::runProcessMergedOutput(const QString &workingDir, const QString &program,
                                     const QStringList &arguments, QByteArray &output, QByteArray &errorOutput,
                                     int timeoutMs, int *exitCode)
{
    CGroupProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!runToEnd(process, workingDir, program, arguments, timeoutMs, false))
        return false;
    output = process.readAllStandardOutput().trimmed();
    errorOutput = process.readAllStandardError().trimmed();
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::CrashExit ? kSignalledExit : process.exitCode();
    return true;
}

// Holds both outputs in memory until the end, whereas runProcessStreamed keeps tails. On false,
// none of the three results is set.
bool CGlobal::runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                         QByteArray &output, QByteArray &errorOutput, int &exitCode, int timeoutMs,
                         const StartedFunction &started)
{
    CGroupProcess process;
    if (!runToEnd(process, workingDir, program, arguments, timeoutMs, true, nullptr, started))
        return false;
    output = process.readAllStandardOutput().trimmed();
    errorOutput = process.readAllStandardError().trimmed();
    exitCode = process.exitStatus() == QProcess::CrashExit ? kSignalledExit : process.exitCode();
    return true;
}

bool CGlobal::runProcessToFile(const QString &workingDir, const QString &program, const QStringList &arguments,
                               const QString &outputPath, int &exitCode, int timeoutMs, bool withErrors)
{
    CGroupProcess process;
    if (withErrors)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(outputPath, QIODevice::Truncate);
    if (!runToEnd(process, workingDir, program, arguments, timeoutMs, true))
        return false;
    exitCode = process.exitStatus() == QProcess::CrashExit ? kSignalledExit : process.exitCode();
    return true;
}

bool CGlobal::runProcessStreamed(const QString &workingDir, const QString &program, const QStringList &arguments,
                                 OutputStreams &streams, int &exitCode, int timeoutMs, const StartedFunction &started)
{
    CGroupProcess process;
    return streamToEnd(process, workingDir, program, arguments, streams, exitCode, timeoutMs, nullptr, started);
}

// A non-zero exit status still gives true; an overrun, a failed start or an end by a signal gives
// false. The order around && matters, as streamToEnd is what sets exitCode.
bool CGlobal::runProcessWithInput(const QString &workingDir, const QString &program, const QStringList &arguments,
                                  const QByteArray &input, CStreamTail &output, CStreamTail &errorOutput,
                                  int &exitCode, int timeoutMs, const QString &engineRoot, bool dramloName,
                                  const StartedFunction &started)
{
    CGroupProcess process;
    if (!engineRoot.isEmpty()) {
        // setProcessEnvironment replaces the whole environment, so the new variable is added to a
        // copy of the current one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(dramloName ? "DRAMLO_ROOT" : "ULVAANDRAMLO_ROOT", engineRoot);
        process.setProcessEnvironment(environment);
    }
    OutputStreams streams(output, &errorOutput);
    // A signal number is no exit status of the program's.
    return streamToEnd(process, workingDir, program, arguments, streams, exitCode, timeoutMs, &input, started) &&
           exitCode != kSignalledExit;
}

bool CGlobal::runProcessWithTerm(const QString &workingDir, const QString &program, const QStringList &arguments,
                                 int timeoutMs)
{
    CGroupProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TERM", "vt100");
    process.setProcessEnvironment(environment);
    return runToEnd(process, workingDir, program, arguments, timeoutMs, false);
}

bool CGlobal::startDetachedProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                                   qint64 &pid)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDir);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 started = 0;
    fflush(stdout);
    if (!process.startDetached(&started))
        return false;
    pid = started;
    return true;
}

int CGlobal::executeSystemCommand(const QString &command, bool logResult)
{
    fflush(stdout);
    const int status = ::system(command.toUtf8().constData());
    // Stays 1 when system() itself fails with -1. An exit status of 3 comes as a wait status of
    // 768 and gives 3; an end by signal 9 gives 9. The result is therefore not negative, and a
    // signal looks like an exit status of the same number.
    int result = 1;
    if (status != -1 && WIFEXITED(status))
        result = WEXITSTATUS(status);
    else if (status != -1 && WIFSIGNALED(status))
        result = WTERMSIG(status);
    if (logResult) {
        TLOG(LOG_INFO, QString("System command completed with return code (%1)").arg(status));
        TLOG(LOG_INFO, QString("The operation return code is : (%1)").arg(result));
    }
    return result;
}

bool CGlobal::executeShellCommand(const QString &command, QByteArray &output)
{
    TLOG(LOG_DEBUG, QString("exec command: %1").arg(command));
    CGroupProcess process;
    if (!runToEnd(process, QString(), "sh", {"-c", command}, kShellWaitMs, false))
        return false;
    output = process.readAllStandardOutput().trimmed();
    const int exitCode = process.exitCode();
    // A pipeline has the status of its last command, so the failure of an earlier one may show
    // just as empty output, which counts as a failure too.
    if (exitCode != 0 || output.isEmpty()) {
        TLOG(LOG_ERROR, QString("The command %1 failed with return code (%2)").arg(command).arg(exitCode));
        return false;
    }
    return true;
}

bool CGlobal::runCommandToFile(QString &command, QByteArray &output, const QString &path, const QString &,
                               bool removeFile)
{
    command += " > " + shellQuote(path);
    const bool scratch = removeFile && !path.endsWith("/dev/null");
    // An old file goes first, so that it cannot be taken for this run's output when the command
    // does not start. The command's status is not looked at: a readable file is success.
    if (scratch)
        QFile::remove(path);
    executeSystemCommand(command, false);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        TLOG(LOG_ERROR, "Could not open the file : " + path);
        return false;
    }
    output = file.readAll();
    file.close();
    if (scratch)
        file.remove();
    return true;
}

namespace {
// Fields of /proc/PID/stat, counted from 1: the state follows the command name.
const int kStateField = 3;
// statFields begins with field 3, so field 22 is found at index 19.
const int kStartTimeField = 22;
const char kZombieState = 'Z';

// The fields of /proc/PID/stat from the state on; empty when there is no such process.
QList<QByteArray> statFields(int pid)
{
    QFile file(QString("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    // The command name in parentheses may hold blanks: the fields are counted after its end.
    const int nameEnd = stat.lastIndexOf(')');
    return nameEnd < 0 ? QList<QByteArray>() : stat.mid(nameEnd + 1).simplified().split(' ');
}

qint64 startTimeOf(const QList<QByteArray> &fields)
{
    bool ok = false;
    const qint64 startTime = fields.value(kStartTimeField - kStateField).toLongLong(&ok);
    return ok ? startTime : -1;
}
} // namespace

// A process id can be given to a new process after the old one ends; comparing the start time
// tells them apart, and kAnyStartTime skips that. A zombie counts as not alive. State and start
// time come from one read of the file, so they belong to the same process.
bool CGlobal::isProcessAlive(int pid, qint64 startTime)
{
    const QList<QByteArray> fields = statFields(pid);
    return !fields.isEmpty() && !fields.first().startsWith(kZombieState) &&
           (startTime == kAnyStartTime || startTimeOf(fields) == startTime);
}

qint64 CGlobal::processStartTime(int pid)
{
    return startTimeOf(statFields(pid));
}

bool CGlobal::isProcessNameListed(const QString &name)
{
    QStringList lines;
    if (!readProcessList({}, lines))
        return false;
    // The name must end at a blank or at the line's end: tamsel is not found in tamseld, but is
    // found in /opt/tamsel. The escape keeps dots in a name literal.
    const QRegExp pattern(QRegExp::escape(name) + "($|\\s)");
    for (const QString &line : lines) {
        if (pattern.indexIn(line.trimmed()) >= 0)
            return true;
    }
    return false;
}

bool CGlobal::isDramloServiceRunning()
{
    for (const char *name : {"ulvaandramlo_service_x86", "dramlo_service_x86", "ulvaandramlo_service_x64",
                             "dramlo_service_x64"}) {
        if (isProcessNameListed(name))
            return true;
    }
    return false;
}

// ps exits non-zero when it finds no such process, but runProcessForOutput passes that on as an
// answer, so the result is true with both counts 0.
bool CGlobal::countAgentProcesses(int &serviceCount, int &commandCount)
{
    serviceCount = 0;
    commandCount = 0;
    QStringList lines;
    if (!readProcessList({"-fC", kAgentProgram}, lines))
        return false;
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        // The last occurrence skips the directories of a path: /opt/tamsel/tamsel -x leaves tamsel
        // -x.
        const int at = trimmed.lastIndexOf(kAgentProgram, -1, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        const QString commandPart = trimmed.mid(at).trimmed();
        const QStringList slashParts = commandPart.split('/');
        // tamsel/svc splits into tamsel and svc and counts as the service. A line with other text
        // around the slash counts as neither.
        if (slashParts.size() >= 2) {
            if (slashParts[0].trimmed() == kAgentProgram && slashParts[1].trimmed() == kServiceWord)
                ++serviceCount;
            continue;
        }
        // tamsel -x splits into tamsel and x and counts as a command; tamsel with no dash after it
        // is not counted.
        const QStringList dashParts = commandPart.split('-');
        if (dashParts.size() >= 2 && dashParts[0].trimmed() == kAgentProgram)
            ++commandCount;
    }
    return true;
}

bool CGlobal::isServiceProcessRunning()
{
    // By the pid file, its start time and the executable: a command line says nothing of what a process is.
    return readLinuxServicePid(isInstalledAgentProcess) > 0;
}

void CGlobal::printToConsole(const QString &text, bool newline)
{
    // The text is an argument and not the format, so a percent sign in it prints as it is.
    fprintf(stdout, newline ? "%s\n" : "%s", escapeForLog(text, LineBreaks::Keep).toUtf8().constData());
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void CGlobal::printTimestamped(const QString &text)
{
    printToConsole(QTime::currentTime().toString("hh:mm:ss:zzz::") + text, true);
}

int CGlobal::readCharacterNoEcho()
{
    termios saved;
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios keys = saved;
        // Without ICANON a key arrives before Enter is pressed; VMIN 1 and VTIME 0 make read wait
        // for one byte with no time limit.
        keys.c_lflag &= ~(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    }
    unsigned char key = 0;
    ssize_t count;
    do {
        count = ::read(STDIN_FILENO, &key, 1);
    } while (count < 0 && errno == EINTR);
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // key is unsigned, so the byte 255 stays distinct from -1, which stands for the end of input
    // or an error.
    return count == 1 ? key : -1;
}

QString CGlobal::readConsoleLine(const QString &prompt, bool echo)
{
    printToConsole(prompt, true);
    fflush(stdout);
    QByteArray line;
    // The end of input ends the line as Enter does: the caller gets what was typed so far and
    // cannot tell the two apart.
    for (int key = readCharacterNoEcho(); key != -1 && key != '\n'; key = readCharacterNoEcho()) {
        if (key == 127) {
            if (line.isEmpty())
                continue;
            line.chop(1);
            if (echo)
                fputs("\b \b", stdout);
        } else {
            // Bytes are collected here and decoded at the end, because one UTF-8 character may
            // take several reads.
            line.append(char(key));
            if (echo)
                fputc(key, stdout);
        }
        // The terminal is line-buffered: show each key as it is typed.
        fflush(stdout);
    }
    fputc('\n', stdout);
    fflush(stdout);
    return QString::fromUtf8(line);
}

QString CGlobal::readPassword(const QString &prompt)
{
    return readConsoleLine(prompt.isEmpty() ? QString("Password: ") : prompt, false).trimmed();
}

int CGlobal::sleepMilliseconds(int ms)
{
    // 1500 ms gives 1 s and 500000000 ns; the nanoseconds must stay below one second. A signal
    // ends the sleep early with -1, and the rest is not slept.
    const timespec duration{ms / 1000, long(ms % 1000) * 1000000L};
    return nanosleep(&duration, nullptr);
}

QString CGlobal::extractEnclosedText(QString &text, const QString &startMarker, const QString &endMarker)
{
    // The caller's text is worked on in place; the swap then hands the result over and leaves that
    // text empty.
    stripEnclosingMarkers(text, startMarker, endMarker);
    QString inner;
    inner.swap(text);
    return inner;
}

void CGlobal::postApplicationEvent()
{
    // postEvent takes ownership of the event, so it is not deleted here; without an application
    // object nothing is posted.
    if (QCoreApplication::instance())
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Type(kPostedEventType)),
                                    Qt::NormalEventPriority);
}

int CGlobal::lockForConcurrency(int)
{
    return 0;
}

int CGlobal::unlockForConcurrency(int)
{
    return 0;
}

bool CGlobal::isOnDemandOperationRunning()
{
    return false;
}

bool CGlobal::closeStandardFds()
{
    TLOG(LOG_INFO, "Kestrin: closeStandardFds\n");
    return true;
}

int CGlobal::lockFileForConcurrency(int kind)
{
    TLOG(LOG_INFO, "In lockFileForConcurrency\n");
    const bool onDemand = kind == 1;
    int &fd = g_concurrencyLockFds[onDemand ? 1 : 0];
    // A lock already held must not be taken through a second descriptor: closing any descriptor of
    // the file drops all fcntl locks the process has on it.
    if (fd >= 0)
        return 0;
    QString path;
    if (g_tempDir.exists())
        path = g_tempDir.filePath(onDemand ? "ondemand.lock" : "service.lock");
    else
        TLOG(LOG_ERROR, "Unable to get temp path");
    TLOG(LOG_INFO, QString("lockFile = [%1]").arg(path));
    if (onDemand)
        TLOG(LOG_INFO, "Inside the Ondemand lock attempt");
    const int opened = path.isEmpty() ? -1 : ::open(path.toUtf8().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
    if (opened < 0) {
        TLOG(LOG_ERROR, QString("Unable to create %1 file").arg(path));
        return 1;
    }
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // F_SETLK does not wait: it fails at once when another process holds the lock. The length of 0
    // from the cleared structure covers the whole file.
    if (fcntl(opened, F_SETLK, &whole) != 0) {
        ::close(opened);
        TLOG(LOG_ERROR,
             QString(onDemand ? "Could not lock ondemand lock file=%1" : "Could not lock service lock file=%1")
                 .arg(path));
        return 1;
    }
    // Stored only once the lock is held, so a failed attempt leaves the slot at -1 and can be
    // repeated.
    fd = opened;
    TLOG(LOG_INFO,
         QString(onDemand ? "Locked the on demand file lock=%1" : "Locked the service file lock=%1").arg(path));
    return 0;
}
