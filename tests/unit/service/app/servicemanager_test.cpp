#include "kestrinlinuxservicemanager.h"

#include "fixture.h"
#include "global.h"
#include "logrecords.h"

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <stdexcept>

namespace {
const QString kScript = "/opt/tamsel/bin/tamseld.sh";
const QString kPidFile = "/var/run/vmware/daemon-tamsel-tamsel.pid";
// What the host's daemon control launches on a start.
const QString kServiceProgram = "/opt/tamsel/bin/tamsel";

void setPresent(const QString &path, bool present, const QByteArray &content = QByteArray())
{
    QFile::remove(path);
    if (present)
        writeTestFile(path, content);
}

// The stand-ins of the service here are scripts and sleeps: any live process counts as the agent.
bool anyProcess(int)
{
    return true;
}

// A pid file naming a live process: this test's own.
void setPidFile(bool present)
{
    setPresent(kPidFile, present, QByteArray::number(QCoreApplication::applicationPid()));
}

// A daemon control command still at work could start or stop the next test's service.
bool daemonControlRunning()
{
    for (const QString &pid : QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs)) {
        QString name;
        if (CGlobal::readFile(name, "/proc/" + pid + "/comm") && name.trimmed() == "esxcli")
            return true;
    }
    return false;
}

class ServiceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        log().take();
        QFile::remove(kServiceProgram);
        setPresent(kPidFile, false);
        setPresent(kScript, true);
    }

    void TearDown() override { EXPECT_TRUE(eventually([] { return !daemonControlRunning(); })); }

    static LogRecords &log()
    {
        static LogRecords records;
        return records;
    }

    int stateReads = 0;
    CKestrinLinuxServiceManager manager{[this] {
                                            ++stateReads;
                                            return QString("Running");
                                        },
                                        anyProcess};
};

TEST_F(ServiceManagerTest, StatusFollowsScriptPidFileAndRequests)
{
    struct Case {
        bool script, pidFile, started, stopped;
        int status;
    };
    // A start whose service never came (no service program here) is not pending: it failed.
    const Case cases[] = {
        {true, true, false, false, 9},   {true, false, false, false, 10}, {false, true, false, false, 11},
        {false, false, true, true, 11},  {true, false, true, false, 10},  {true, true, true, false, 9},
        {true, true, false, true, 14},   {true, false, false, true, 10},  {true, true, true, true, 14},
        {true, false, true, true, 10},
    };
    for (const Case &c : cases) {
        // The requests are made while the script exists and the pid file names a stand-in service
        // that a stop may signal.
        setPresent(kScript, true);
        QProcess standIn;
        standIn.start("/bin/sleep", {"60"});
        ASSERT_TRUE(standIn.waitForStarted());
        setPresent(kPidFile, true, QByteArray::number(standIn.processId()));
        CKestrinLinuxServiceManager fresh([] { return QString(); }, anyProcess);
        if (c.started) {
            ASSERT_EQ(fresh.startService(), 0);
        }
        if (c.stopped) {
            ASSERT_EQ(fresh.stopService(), 0);
        }
        // The pid file names this test next: a stop still at work would signal it.
        ASSERT_TRUE(eventually([] { return !daemonControlRunning(); }));
        standIn.kill();
        standIn.waitForFinished();
        setPresent(kScript, c.script);
        setPidFile(c.pidFile);
        EXPECT_EQ(fresh.getServiceStatus(), c.status)
            << "script " << c.script << " pid file " << c.pidFile << " started " << c.started << " stopped "
            << c.stopped;
    }
}

TEST_F(ServiceManagerTest, StartIsPendingUntilTheServiceWritesItsPidFileAndStopSignalsIt)
{
    // A service that writes its pid file once told to, and ends on a signal once told to: the
    // states in between are the test's to see, however fast the detached commands are.
    const QString go = "/tmp/service-may-start";
    const QString mayEnd = "/tmp/service-may-end";
    QFile::remove(go);
    QFile::remove(mayEnd);
    writeTestFile(kServiceProgram, "#!/bin/sh\nwhile [ ! -e " + go.toUtf8() + " ]; do sleep 0.05; done\necho $$ > " +
                                       kPidFile.toUtf8() + "\ntrap 'while [ ! -e " + mayEnd.toUtf8() +
                                       " ]; do sleep 0.05; done; exit 0' TERM\nwhile :; do sleep 0.05; done\n");
    QFile::setPermissions(kServiceProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    EXPECT_EQ(manager.getServiceStatus(), 10);
    EXPECT_EQ(manager.startService(), 0);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Starting Tamsel service Succeeded"), 1);
    // Pending once the launched service runs and until it writes its pid file.
    EXPECT_TRUE(eventually([this] { return manager.getServiceStatus() == 13; }));
    EXPECT_GE(LogRecords::count(log().take(), "INFO", "Tamsel Start service request pending"), 1);

    writeTestFile(go, QByteArray());

    ASSERT_TRUE(eventually([] { return QFile::exists(kPidFile); }));
    QString text;
    ASSERT_TRUE(eventually([&] { return CGlobal::readFile(text, kPidFile) && text.trimmed().toInt() > 0; }));
    const int pid = text.trimmed().toInt();
    EXPECT_EQ(manager.getServiceStatus(), 9);

    EXPECT_EQ(manager.stopService(), 0);
    EXPECT_EQ(manager.getServiceStatus(), 14);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Tamsel Stop service request pending"), 1);
    writeTestFile(mayEnd, QByteArray());
    EXPECT_TRUE(eventually([pid] { return !CGlobal::isProcessAlive(pid); }));
    if (CGlobal::isProcessAlive(pid))
        ::kill(pid, SIGKILL);

    QFile::remove(kPidFile);
    ASSERT_TRUE(eventually([] { return !daemonControlRunning(); }));
    EXPECT_EQ(manager.getServiceStatus(), 10) << "the started service has gone: the start is no longer pending";
    EXPECT_GE(stateReads, 5);
}

TEST_F(ServiceManagerTest, AStartIsPendingOnlyForALaunchedProcessTakenForTheAgent)
{
    // A launched program named as the service and started with the service's argument, which never
    // writes its pid file: only the judge of the process says whether it is the agent on its way.
    const QString mayEnd = "/tmp/service-may-end";
    writeTestFile(kServiceProgram, "#!/bin/sh\nwhile [ ! -e " + mayEnd.toUtf8() + " ]; do sleep 0.05; done\n");
    QFile::setPermissions(kServiceProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const struct {
        const char *judge;
        CGlobal::ProcessJudge isAgent;
        int status;
    } cases[] = {{"any process is the agent", anyProcess, 13}, {"no process is the agent", [](int) { return false; }, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.judge);
        QFile::remove(mayEnd);
        CKestrinLinuxServiceManager judging([] { return QString(); }, c.isAgent);
        ASSERT_EQ(judging.startService(), 0);
        ASSERT_TRUE(eventually([] { return !daemonControlRunning(); }));
        // The launched program is there, by its command line, before its status is asked.
        ASSERT_TRUE(eventually([] { return CGlobal::isProcessNameListed("tamsel"); }));
        EXPECT_EQ(judging.getServiceStatus(), c.status);
        writeTestFile(mayEnd, QByteArray());
        EXPECT_TRUE(eventually([] { return !CGlobal::isProcessNameListed("tamsel"); }));
    }
}

TEST_F(ServiceManagerTest, ALaunchThatFailsLeavesTheRequestsUnset)
{
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    // A stop is launched only for a running service; the launch cannot signal anything here.
    setPidFile(true);
    const int started = manager.startService();
    const int stopped = manager.stopService();
    qputenv("PATH", path);

    EXPECT_EQ(started, 1);
    EXPECT_EQ(stopped, 1);
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "INFO", "Starting Tamsel service failed"), 1);
    EXPECT_EQ(LogRecords::count(records, "INFO", "Stopping Tamsel service failed"), 1);
    EXPECT_EQ(manager.getServiceStatus(), 9);
    setPidFile(false);
    EXPECT_EQ(manager.getServiceStatus(), 10);
}

TEST_F(ServiceManagerTest, APidFileWhoseProcessHasGoneIsAStoppedService)
{
    // The pid of a process that has ended, as a service killed without its clean-up leaves it.
    QProcess child;
    child.start("/bin/true", QStringList());
    ASSERT_TRUE(child.waitForStarted());
    const qint64 pid = child.processId();
    ASSERT_TRUE(child.waitForFinished());
    for (const QByteArray &content : {QByteArray::number(pid), QByteArray(), QByteArray("garbage")}) {
        SCOPED_TRACE(content.toStdString());
        setPresent(kPidFile, true, content);
        EXPECT_EQ(manager.getServiceStatus(), 10);
    }
}

TEST_F(ServiceManagerTest, APidFileNamingAnotherProgramIsRemovedAndNeverSignalled)
{
    QProcess foreign;
    foreign.start("/bin/sleep", {"60"});
    ASSERT_TRUE(foreign.waitForStarted());
    setPresent(kPidFile, true, QByteArray::number(foreign.processId()));
    CKestrinLinuxServiceManager judging([] { return QString(); });
    EXPECT_EQ(judging.getServiceStatus(), 10);
    EXPECT_FALSE(QFile::exists(kPidFile));
    EXPECT_EQ(LogRecords::count(log().take(), "WARN",
                                QString("The service pid file names %1, which is not a running Tamsel service; "
                                        "removing it")
                                    .arg(foreign.processId())),
              1);
    setPresent(kPidFile, true, QByteArray::number(foreign.processId()));
    EXPECT_EQ(judging.stopService(), 0);
    EXPECT_TRUE(eventually([] { return !daemonControlRunning(); }));
    EXPECT_EQ(foreign.state(), QProcess::Running);
    foreign.kill();
    foreign.waitForFinished();
}

TEST_F(ServiceManagerTest, AnUnreadableNamespaceReachesTheCaller)
{
    CKestrinLinuxServiceManager unreadable(
        [] () -> QString { throw std::runtime_error("Unable to read ServiceState from UlvaanTamsel name space"); });
    EXPECT_THROW(unreadable.getServiceStatus(), std::runtime_error);
    EXPECT_EQ(manager.installService("/opt/tamsel/bin/tamsel"), 0);
    EXPECT_EQ(manager.uninstallService(), 0);
    EXPECT_FALSE(manager.isSystemdDistribution());
}
} // namespace
