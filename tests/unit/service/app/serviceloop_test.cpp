/*
 * Drives the service's polling loop against a fake source and checks when automode runs, what is
 * logged and what is left behind on exit. Most tests fill the source with settings, set up the
 * signal handlers, then call runService, which blocks until a stop. The source's fake clock turns
 * hours of polling into simulated time, and its afterSleep hook is where a test changes settings
 * or stops the loop. One test uses the system clock and real signals instead, and the last calls
 * serviceCycle directly. Case loops replace the source and empty the log before each run, so exact
 * counts belong to one case.
 */
#include "kestrinapplication.h"

#include "fakeservicesource.h"
#include "fixture.h"
#include "global.h"
#include "storetestsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace {

const QString kPidFile = QString::fromLatin1(CGlobal::kServicePidFile);
const qint64 kMinute = 60000;

class ServiceLoop : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        QDir().mkpath("/var/run/vmware");
        QFile::remove(kPidFile);
        source.values["UlvaanTamsel/PollingIntervalInMinutes"] = 2;
        source.values["UlvaanTamsel/SelfUpdateStatus"] = "None";
        source.values["UlvaanTamsel/ServiceState"] = "Running";
    }

    // The whole service until the clock has run `horizon` milliseconds from the start.
    void runFor(qint64 horizon)
    {
        // The stop is a plain call to the handler between a sleep and what follows it, so it lands
        // at a known simulated time. With a horizon of 250001 the tick ending at 250000 still gets
        // its cycle, and the one ending at 255000 stops the service; hence the callers' extra
        // millisecond.
        source.fakeClock.afterSleep = [this, horizon](qint64 now) {
            if (now - source.startTime >= horizon)
                killSignalHandler(SIGTERM);
        };
        ASSERT_TRUE(CKestrinApplication::setupSignalHandlers());
        CKestrinApplication::runService(source);
    }

    int count(const QStringList &records, const char *level, const QString &message)
    {
        return LogRecords::count(records, level, message);
    }

    // Holds for an orderly stop only: one stop record, no pid file, and Stopped as the last
    // ServiceState written, whatever was written before it.
    void expectStopped(const QStringList &records)
    {
        EXPECT_EQ(count(records, "INFO", "Service stopped\n"), 1);
        EXPECT_FALSE(QFile::exists(kPidFile));
        EXPECT_EQ(source.writes.filter("ServiceState").last(), "UlvaanTamsel/ServiceState=Stopped");
    }

    FakeServiceSource source;
};

TEST_F(ServiceLoop, FirstCycleRunsAtOnceThenTheIntervalSpacesTheRuns)
{
    // A cycle sees the time recorded by the one before, so a run comes one 5 s tick after its limit.
    struct Case {
        // With a 2 minute interval the cycle at 120000 still sees 115000 and the one at 125000
        // sees 120000, hence the added 5000. A pending schedule deploy shortens 15 minutes to 10
        // but leaves 14 alone, so both sides of that boundary are listed.
        int interval;
        bool scheduleDeployPending;
        qint64 spacing;
    } cases[] = {
        {2, false, 2 * kMinute + 5000},
        {14, true, 14 * kMinute + 5000},
        {15, false, 15 * kMinute + 5000},
        {15, true, 10 * kMinute + 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interval);
        // Drops the records, settings and hooks of the preceding case, so the settings must be
        // stored again after this line and before the run.
        source = FakeServiceSource();
        source.values["UlvaanTamsel/PollingIntervalInMinutes"] = c.interval;
        source.scheduleDeployPending = c.scheduleDeployPending;
        log().take();
        runFor(2 * c.spacing + 1);
        EXPECT_EQ(source.automodeRuns, (QList<qint64>{0, c.spacing, 2 * c.spacing}));
        const QStringList records = log().take();
        EXPECT_EQ(count(records, "INFO", "Service started\n"), 1);
        EXPECT_EQ(count(records, "INFO", "Starting polling loop\n"), 1);
        EXPECT_EQ(count(records, "INFO", "Running automode on service start\n"), 1);
        EXPECT_EQ(records.filter("OS and Ostrel details:").size(), 1);
        EXPECT_EQ(count(records, "INFO", QString("PollingIntervalInMinutes=%1 minutes\n").arg(c.interval)), 1);
        // Two, although automode runs three times: the run at 0 is logged as the one on service
        // start and doesn't count as an interval reached.
        EXPECT_EQ(count(records, "INFO", "Polling interval reached\n"), 2);
        EXPECT_EQ(count(records, "INFO", "Running automode\n"), 2);
        const QString scheduleRecord = QString("Polling interval is %1 and there is a schedule deploy pending, sync "
                                               "will happen in every 10 minutes.")
                                           .arg(c.interval);
        // Compares presence with expectation, so the record must also be absent in the other three
        // cases. How often it appears is left open.
        EXPECT_EQ(count(records, "INFO", scheduleRecord) > 0, c.interval == 15 && c.scheduleDeployPending);
        EXPECT_EQ(count(records, "INFO", "In killSignalHandler(); received kill signal\n"), 1);
        expectStopped(records);
        // The shortest case covers 250000 ms, which is 50 ticks of 5 s, so 40 is passed only if
        // the check is made on nearly every tick rather than on each run.
        EXPECT_GT(source.storeChecks, 40) << "every cycle re-creates missing store files";
        EXPECT_EQ(source.queueReads, 0);
    }
}

TEST_F(ServiceLoop, SelfUpdatePauseAndItsEndings)
{
    struct Case {
        const char *what;
        // The self-update is over from this time on; -1 never.
        qint64 overAt;
        // Over only as the controller's pages are copied again (the pause's re-test).
        bool overBySync;
        QList<qint64> runs;
        qint64 horizon;
        int syncs;
        int waitingRecords;
        int completedRecords;
    } cases[] = {
        // Re-tests every 35 s (the recorded time must pass 29,999 ms); the second finds it over and
        // runs at once, the next run follows on the normal interval.
        {"re-test finds it over", 70000, true, {70000, 70000 + 125000}, 70000 + 125000 + 1, 2, 1, 1},
        // The cycle's own test finds it over: the pause ends, the run waits for the interval.
        {"cycle finds it over", 20000, false, {125000}, 125001, 0, 0, 0},
        // Still reported after six hours: the pause ends and runs follow on the normal interval,
        // counted from the last re-test (617 × 35 s).
        {"six hours", -1, false, {21595000 + 125000, 21595000 + 250000}, 21595000 + 250000 + 1, 617, 617, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        source = FakeServiceSource();
        source.values["UlvaanTamsel/PollingIntervalInMinutes"] = 2;
        source.values["UlvaanTamsel/SelfUpdateStatus"] = "InProgress";
        // Captures the case by value because the hooks holding this lambda stay in the fixture's
        // source after the loop variable has gone. A negative overAt never flips the status.
        const auto endAt = [this, c](qint64 now) {
            if (c.overAt >= 0 && now - source.startTime >= c.overAt)
                source.values["UlvaanTamsel/SelfUpdateStatus"] = "Completed";
        };
        // At the first sync, 35000, the limit of 70000 is not reached and the status stays
        // InProgress; the second sync, at 70000, completes it. That gives the two syncs and the
        // run at 70000.
        if (c.overBySync)
            source.afterSync = [this, endAt] { endAt(source.fakeClock.now); };
        log().take();
        const qint64 horizon = c.horizon;
        // Set here rather than through runFor, which would overwrite afterSleep with a hook that
        // only stops the service. In the second case the status flips at 20000, before the first
        // re-test at 35000, so no sync is expected.
        source.fakeClock.afterSleep = [this, horizon, endAt, c](qint64 now) {
            if (!c.overBySync)
                endAt(now);
            if (now - source.startTime >= horizon)
                killSignalHandler(SIGTERM);
        };
        ASSERT_TRUE(CKestrinApplication::setupSignalHandlers());
        CKestrinApplication::runService(source);

        EXPECT_EQ(source.automodeRuns, c.runs);
        // Six hours are 21600000 ms. The 617th re-test falls at 21595000 and a 618th would fall at
        // 21630000, past the limit, so 617 is the most that fit.
        EXPECT_EQ(source.calls.count("syncFromJex(1,0,0,0)"), c.syncs);
        EXPECT_EQ(source.calls.size(), c.syncs) << "the pause copies only the agent's pages";
        const QStringList records = log().take();
        EXPECT_EQ(count(records, "INFO", "Self update is in progress; skipping automode execution\n"), 1);
        EXPECT_EQ(count(records, "INFO", "PollingIntervalInMinutes=2 minutes\n"), 1);
        EXPECT_EQ(count(records, "INFO", "Running automode on service start\n"), 0);
        EXPECT_EQ(count(records, "INFO",
                        "Self update is in progress; waiting for completion before resuming normal auto mode "
                        "execution.\n"),
                  c.waitingRecords);
        EXPECT_EQ(count(records, "INFO",
                        "Self update process is completed and Tamsel Service is going to resume the normal mode of "
                        "operation"),
                  c.completedRecords);
        expectStopped(records);
    }
}

// A stop signal cuts the tick's real 5 s sleep short, whether the main thread or another one takes it.
TEST_F(ServiceLoop, StopSignalEndsTheSleepAndTheService)
{
    struct Case {
        int signal;
        bool toAnotherThread;
    } cases[] = {{SIGTERM, false}, {SIGUSR1, true}};
    CSystemClock clock;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.signal);
        source = FakeServiceSource();
        source.values["UlvaanTamsel/PollingIntervalInMinutes"] = 2;
        source.systemClock = &clock;
        log().take();
        // Must come before the sender starts: the default action of both SIGTERM and SIGUSR1 would
        // end the test process.
        ASSERT_TRUE(CKestrinApplication::setupSignalHandlers());
        std::thread sender([c] {
            // Gives the main thread time to finish its first cycle and enter the sleep; a signal
            // sent at once could arrive before there is a sleep to cut short.
            usleep(300000);
            if (c.toAnotherThread) {
                // The signal is handled on the sender itself, so the main thread's sleep is not
                // interrupted by it and has to be ended by what the handler does.
                pthread_kill(pthread_self(), c.signal);
            } else {
                sigset_t own;
                sigemptyset(&own);
                sigaddset(&own, c.signal);
                // A signal sent to the process may go to any thread that doesn't block it.
                // Blocking it here keeps the sender from taking it, which leaves it to the main
                // thread.
                pthread_sigmask(SIG_BLOCK, &own, nullptr);
                kill(getpid(), c.signal);
            }
        });
        QElapsedTimer elapsed;
        elapsed.start();
        CKestrinApplication::runService(source);
        const qint64 took = elapsed.elapsed();
        sender.join();
        // The signal comes at about 300 ms, while an uninterrupted sleep would take at least 5000,
        // so 3000 separates the two with room for a slow machine.
        EXPECT_LT(took, 3000) << "the 5 s sleep ended early";
        EXPECT_EQ(source.automodeRuns.size(), 1) << "no further cycle";
        const QStringList records = log().take();
        EXPECT_EQ(count(records, "INFO", "In killSignalHandler(); received kill signal\n"), 1);
        expectStopped(records);
    }
}

TEST_F(ServiceLoop, WithoutAPidFileNoCycleRuns)
{
    // A plain file in place of the directory makes creating the pid file fail even for root, whom
    // permissions would not stop. The directory is put back before the checks, since later tests
    // share the path.
    QDir("/var/run/vmware").removeRecursively();
    writeTestFile("/var/run/vmware", "not a directory");
    ASSERT_TRUE(CKestrinApplication::setupSignalHandlers());
    CKestrinApplication::runService(source);
    QFile::remove("/var/run/vmware");
    QDir().mkpath("/var/run/vmware");

    const QStringList records = log().take();
    EXPECT_EQ(count(records, "ERROR", "writeLinuxServicePidToFile:not able to create a pid file\n"), 1);
    EXPECT_EQ(count(records, "INFO", "Starting polling loop\n"), 0);
    EXPECT_EQ(source.storeChecks, 0);
    EXPECT_TRUE(source.automodeRuns.isEmpty());
    EXPECT_TRUE(source.writes.isEmpty());
}

TEST_F(ServiceLoop, ExceptionsInTheGuardedStretchesAreLoggedAndTheLoopGoesOn)
{
    struct Case {
        const char *what;
        // The unreadable case stores 30 so that the fallback shows: a run at 125000 and a logged
        // interval of 2 minutes can't come from the stored value.
        int interval;
        bool automodeThrows;
        bool intervalReadThrows;
        bool standardException;
        QList<qint64> runs;
        const char *level;
        const char *record;
    } cases[] = {
        {"run fails", 2, true, false, true, {0, 125000}, "ERROR", "Application error: no controller\n"},
        {"run fails unknown", 2, true, false, false, {0, 125000}, "INFO", "Unknown application error\n"},
        // The cycle takes 2 minutes and the tick 5 s in place of the unreadable interval.
        {"interval unreadable", 30, false, true, true, {0, 125000}, "ERROR", "Application error: no controller\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        source = FakeServiceSource();
        source.values["UlvaanTamsel/PollingIntervalInMinutes"] = c.interval;
        const auto fail = [c] {
            if (c.standardException)
                throw std::runtime_error("no controller");
            // An int is not a std::exception, so it reaches the handler for unknown errors, whose
            // record carries no message and is logged as INFO.
            throw 7;
        };
        if (c.automodeThrows)
            source.automodeError = fail;
        if (c.intervalReadThrows)
            source.integerReadError = fail;
        log().take();
        runFor(125001);
        // A failed run still counts as a run: the next attempt comes at 125000, not on the
        // following 5 s tick.
        EXPECT_EQ(source.automodeRuns, c.runs);
        const QStringList records = log().take();
        EXPECT_GE(count(records, c.level, c.record), 2);
        EXPECT_EQ(count(records, "INFO", "PollingIntervalInMinutes=2 minutes\n"), 1);
        expectStopped(records);
    }
}

// An exception outside the guarded stretches ends the service; it does not leave a pid file
// behind that would report it running.
TEST_F(ServiceLoop, AnUnguardedExceptionEndsTheServiceWithoutThePidFile)
{
    // Thrown from the store check, which the first cycle makes before its automode run; that is
    // why no run is recorded below.
    source.storeCheckError = [] { throw std::runtime_error("store unreadable"); };
    ASSERT_TRUE(CKestrinApplication::setupSignalHandlers());
    CKestrinApplication::runService(source);
    const QStringList records = log().take();
    EXPECT_EQ(count(records, "ERROR", "Application error: store unreadable\n"), 1);
    EXPECT_EQ(count(records, "INFO", "Service stopped\n"), 0);
    EXPECT_FALSE(QFile::exists(kPidFile));
    EXPECT_TRUE(source.writes.isEmpty()) << "ServiceState is left as it was";
    EXPECT_TRUE(source.automodeRuns.isEmpty());
}

TEST_F(ServiceLoop, ChangedCredentialsAreReloadedOnce)
{
    HSharedPtr details(CHIntent::createInstance("CTamselOstrelDetails", false));
    ASSERT_TRUE(details);
    // A false isread marks the stored details as not yet taken up. It has to be in the store
    // before the first cycle, which reloads them and stores true.
    details->setBool("isread", false);
    bool ok = false;
    writeHIntentToMetadataFile(details, "CTamselOstrelDetails", &ok);
    ASSERT_TRUE(ok);

    // Both cycles share one state, as successive cycles of a running loop would, and need neither
    // signal handlers nor a pid file. The second finds isread true and must not reload again.
    CKestrinApplication::ServiceLoopState state(source.clock());
    CKestrinApplication::serviceCycle(source, state);
    CKestrinApplication::serviceCycle(source, state);
    EXPECT_EQ(source.reloads, 1);
    EXPECT_TRUE(stored("CTamselOstrelDetails")->getBool("isread", ok));
    EXPECT_EQ(count(log().take(), "INFO", "Successfully set the isread flag to true"), 1);
}

} // namespace
