/*
 * Runs the agent as a Linux service: claim the pid file, then alternate between a working cycle
 * and a waiting tick until a stop signal arrives. A cycle reloads changed credentials, checks for
 * a self-update and starts an automatic run on the first pass or when the polling interval is
 * over. ServiceLoopState carries the stopwatches and the self-update pause from one cycle to the
 * next, and a timeSinceLastRun of 0 marks the first cycle. The signal handler only sets atomics,
 * which the main thread picks up between passes. The methods at the end implement the source
 * interface on the application's own objects.
 */
#include "kestrinapplication.h"

#include "commandexecutorfactory.h"
#include "global.h"
#include "hintentjson.h"
#include "kestrinservicesource.h"
#include "logger.h"
#include "metadatafilelock.h"
#include "serviceconstants.h"

#include <QEventLoop>

#include <atomic>
#include <exception>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

namespace {

// Set by the signal handler, read by the main thread without a lock.
std::atomic<bool> g_stopRequested{false};
// Signals are counted in the handler and logged later from the main thread, because writing a log
// is not allowed inside a signal handler.
std::atomic<int> g_signalsReceived{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the stop flag is set from a signal handler");
// A plain int is enough, as the handler does not touch it; isStopRequested must therefore stay on
// the main thread.
int g_signalsLogged = 0;
pthread_t g_mainThread;

const int kTickSleepMs = 5000;
const int kTickEventsMs = 1000;
const int kFallbackCycleInterval = 2;
const int kMinuteMs = 60000;
const int kScheduleDeployLimitMs = 600000;
const int kLongestIntervalWithoutScheduleRule = 14;
// Compared with "greater than", so the re-test starts at 30000 milliseconds. The pause limit below
// works alike and ends the pause at 21600000 milliseconds, six hours.
const int kSelfUpdateRetestAfterMs = 29999;
const qint64 kLongestSelfUpdatePauseMs = 21599999;

const QString kOstrelDetails = QStringLiteral("CTamselOstrelDetails");
const QString kServiceAlreadyRunning = QStringLiteral("Tamsel Service is already running");

void logApplicationError(const std::exception &error)
{
    TLOG(LOG_ERROR,
         QString("Application error: %1\n").arg(CGlobal::escapeForLog(QString::fromUtf8(error.what()))));
}

void logUnknownApplicationError()
{
    TLOG(LOG_INFO, "Unknown application error\n");
}

// Hands the pages an automatic run freed back to the host: the allocator keeps them otherwise, and
// what the run built and dropped scatters the long-lived objects over ever more of them.
void releaseFreedMemory()
{
    malloc_trim(0);
}

// Runs one guarded stretch; true when it ended by an exception, which is logged.
template <typename Stretch> bool guarded(Stretch stretch)
{
    // Nothing is thrown on, so one failed run does not end the service. Whatever the stretch
    // changed before the exception stays changed, including variables it captured by reference.
    try {
        stretch();
        return false;
    } catch (const std::exception &error) {
        logApplicationError(error);
    } catch (...) {
        logUnknownApplicationError();
    }
    return true;
}

void flushAuditLog()
{
    if (CGlobal::g_logger)
        CGlobal::g_logger->flushAuditLog();
}

// Changed controller credentials are marked by a cleared read flag; the adapter reloads them.
void reloadChangedCredentials(CKestrinServiceSource &source)
{
    // Held from the read to the write, so that another holder of this lock cannot change the
    // record in between and have its change overwritten.
    const CMetadataFileLock lock(kOstrelDetails);
    bool ok = false;
    const HSharedPtr details = getHIntentFromMetadataFile(kOstrelDetails, &ok);
    if (!details || details->getBool("isread", ok))
        return;
    source.reloadOstrelCredentials();
    // Set only after the reload: if that throws, the flag stays cleared and the credentials are
    // still marked as changed. A failed write likewise leads to another reload in the next cycle.
    details->setBool("isread", true);
    writeHIntentToMetadataFile(details, kOstrelDetails, &ok);
    if (ok)
        TLOG(LOG_INFO, "Successfully set the isread flag to true");
}

void logIntervalRecord(int interval)
{
    TLOG(LOG_INFO, QString("PollingIntervalInMinutes=%1 minutes\n").arg(interval));
}

// The first cycle finds a self-update: the automatic run waits, the interval counts from now.
void skipFirstRunForSelfUpdate(CKestrinApplication::ServiceLoopState &state, int interval)
{
    TLOG(LOG_INFO, "Self update is in progress; skipping automode execution\n");
    logIntervalRecord(interval);
    state.pollStopwatch.start();
}

enum class CycleStep { FirstRun, IntervalCheck };

// The end of a cycle stores at least 1, so 0 can only mean that no cycle has been completed yet.
CycleStep stepWithoutPause(const CKestrinApplication::ServiceLoopState &state)
{
    return state.timeSinceLastRun == 0 ? CycleStep::FirstRun : CycleStep::IntervalCheck;
}

// The self-update pause: begins when a self-update is found, ends when it is over or has
// lasted six hours; interval becomes 0 when a re-test finds it over, so the run starts now.
CycleStep applySelfUpdatePause(CKestrinServiceSource &source, CKestrinApplication::ServiceLoopState &state,
                               bool selfUpdateRunning, int &interval)
{
    if (!selfUpdateRunning) {
        state.selfUpdatePause = false;
        state.selfUpdatePauseExpired = false;
        return stepWithoutPause(state);
    }
    if (!state.selfUpdatePause) {
        // After a pause that ran its longest time, the same self-update holds nothing back.
        if (state.selfUpdatePauseExpired)
            return stepWithoutPause(state);
        state.selfUpdateStopwatch.start();
        state.selfUpdatePause = true;
        // In the first cycle the poll stopwatch is not running yet, so it is started here in place
        // of the run that is being held back.
        if (state.timeSinceLastRun == 0)
            skipFirstRunForSelfUpdate(state, interval);
        return CycleStep::IntervalCheck;
    }
    if (state.selfUpdateStopwatch.elapsed() > kLongestSelfUpdatePauseMs) {
        state.selfUpdatePause = false;
        state.selfUpdatePauseExpired = true;
        return stepWithoutPause(state);
    }
    if (state.timeSinceLastRun > kSelfUpdateRetestAfterMs) {
        // The caller's answer came from the local store, which may be out of date. The agent's
        // data is fetched again before asking a second time.
        source.syncFromJex(true, false, false, false);
        if (CKestrinApplication::isSelfUpdateInProgress(source)) {
            TLOG(LOG_INFO, "Self update is in progress; waiting for completion before resuming normal auto mode "
                           "execution.\n");
            // Restarting the stopwatch spaces the re-tests about 30 seconds apart and lets the
            // polling interval count from the latest one.
            state.pollStopwatch.restart();
        } else {
            TLOG(LOG_INFO, "Self update process is completed and Tamsel Service is going to resume the normal mode "
                           "of operation");
            state.selfUpdatePause = false;
            // The interval check then computes a limit of 0, so a timeSinceLastRun of 30000
            // already passes and the run starts in this same cycle.
            interval = 0;
        }
    }
    return CycleStep::IntervalCheck;
}

// Where the cycle goes on when the self-update stretch failed.
CycleStep stepAfterFailedSelfUpdateTest(CKestrinApplication::ServiceLoopState &state, int interval)
{
    // Later cycles fall back to the ordinary interval check. In the first one, a pause that had
    // begun before the failure still holds the run back; otherwise the run takes place.
    if (state.timeSinceLastRun != 0)
        return CycleStep::IntervalCheck;
    if (state.selfUpdatePause) {
        skipFirstRunForSelfUpdate(state, interval);
        return CycleStep::IntervalCheck;
    }
    return CycleStep::FirstRun;
}

void runFirstCycleAutomode(CKestrinServiceSource &source, CKestrinApplication::ServiceLoopState &state, int interval)
{
    guarded([&] {
        TLOG(LOG_INFO, "Running automode on service start\n");
        CKestrinApplication::logOsAndOstrelDetails(source);
        source.runAutomode();
    });
    releaseFreedMemory();
    logIntervalRecord(interval);
    // Outside the guarded stretch, so a first run that throws also counts as done. Time is
    // measured from the end of the run, not from its start.
    state.pollStopwatch.start();
}

void runWhenIntervalReached(CKestrinServiceSource &source, CKestrinApplication::ServiceLoopState &state, int interval)
{
    // Widened before multiplying: 35792 minutes times 60000 is 2147520000, which no longer fits a
    // 32-bit int.
    qint64 limit = qint64(interval) * kMinuteMs;
    // Only intervals of 15 minutes or more are shortened. With 60 minutes and a pending schedule
    // the limit drops from 3600000 to 600000 milliseconds; an interval of 5 minutes stays as it
    // is.
    if (interval > kLongestIntervalWithoutScheduleRule && source.isScheduleDeployPending()) {
        TLOG(LOG_INFO, QString("Polling interval is %1 and there is a schedule deploy pending, sync will happen in "
                               "every 10 minutes.")
                           .arg(interval));
        limit = kScheduleDeployLimitMs;
    }
    if (state.timeSinceLastRun < limit)
        return;
    guarded([&] {
        TLOG(LOG_INFO, "Polling interval reached\n");
        // During a pause the interval still runs out and is started again, but no automatic run
        // takes place.
        if (!state.selfUpdatePause) {
            TLOG(LOG_INFO, "Running automode\n");
            source.runAutomode();
        }
    });
    releaseFreedMemory();
    // Restarted after a failure too, so a run that throws is tried again after a full interval and
    // not in every cycle.
    state.pollStopwatch.restart();
}

} // namespace

// May interrupt the program anywhere, so it is limited to lock-free atomics and pthread calls. A
// forwarded signal is counted once, by the main thread's own pass through the handler.
void killSignalHandler(int signal)
{
    // Another thread took a process-wide signal: the main thread's sleep must end, so it gets it too.
    if (!pthread_equal(pthread_self(), g_mainThread)) {
        pthread_kill(g_mainThread, signal);
        return;
    }
    g_signalsReceived.fetch_add(1);
    g_stopRequested.store(true);
}

bool CKestrinApplication::setupSignalHandlers()
{
    // Must be called on the thread that will run the loop. The handler reads this value, so it is
    // set, and the counters are cleared, before the handler is installed.
    g_mainThread = pthread_self();
    g_stopRequested.store(false);
    g_signalsReceived.store(0);
    g_signalsLogged = 0;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    // A signal mask is inherited, so the stop signals could arrive blocked and would then never
    // reach the loop.
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    // No automatic restart: a signal cuts the loop's sleep short.
    struct sigaction action = {};
    action.sa_handler = killSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGUSR1, &action, nullptr);
    return true;
}

bool CKestrinApplication::isStopRequested()
{
    // Writes one line for each signal since the last call: with 3 received and 1 logged, two lines
    // follow.
    for (const int received = g_signalsReceived.load(); g_signalsLogged < received; ++g_signalsLogged)
        TLOG(LOG_INFO, "In killSignalHandler(); received kill signal\n");
    return g_stopRequested.load();
}

void CKestrinApplication::serviceCycle(CKestrinServiceSource &source, ServiceLoopState &state)
{
    reloadChangedCredentials(source);
    source.initStoreFromDefaultSchemas();

    int interval = kFallbackCycleInterval;
    CycleStep next = CycleStep::IntervalCheck;
    // If reading the interval throws, the fallback of 2 minutes stays in force; if only the
    // self-update test throws, the interval already read is kept.
    const bool failed = guarded([&] {
        interval = source.getInteger(NS_TAMSEL, "PollingIntervalInMinutes");
        next = applySelfUpdatePause(source, state, isSelfUpdateInProgress(source), interval);
    });
    if (failed)
        next = stepAfterFailedSelfUpdateTest(state, interval);
    if (next == CycleStep::FirstRun)
        runFirstCycleAutomode(source, state, interval);
    // Also reached after a first run. timeSinceLastRun is still 0 then, which is below the limit
    // for a positive interval, so no second run follows.
    runWhenIntervalReached(source, state, interval);
    // The added 1 keeps the value from being 0 again, which would make the next cycle look like
    // the first.
    state.timeSinceLastRun = int(state.pollStopwatch.elapsed() + 1);
}

void CKestrinApplication::serviceTick(CKestrinServiceSource &source)
{
    int interval = 0;
    try {
        interval = source.getInteger(NS_TAMSEL, "PollingIntervalInMinutes");
    } catch (const std::exception &error) {
        logApplicationError(error);
        interval = 5;
    } catch (...) {
        logUnknownApplicationError();
        interval = 0;
    }
    // Minutes times 60 gives milliseconds here: one pass for the usual intervals; the cycle
    // keeps the real spacing of the runs.
    tickWait(source.clock(), interval * 60);
}

// Waits at least one pass, even with a limit of 0, so the service loop cannot spin. A limit of
// 3600 is over after one sleep of 5000 milliseconds, one of 6000 takes a second pass. A stop
// request ends the wait after the current pass.
void CKestrinApplication::tickWait(CServiceClock &clock, int limitMilliseconds)
{
    CStopwatch stopwatch(clock);
    stopwatch.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kTickEventsMs);
        clock.sleepMilliseconds(kTickSleepMs);
    } while (stopwatch.elapsed() < limitMilliseconds && !isStopRequested());
}

int CKestrinApplication::runService(CKestrinServiceSource &source)
{
    bool pidFileClaimed = false;
    try {
        TLOG_AUDIT(LOG_INFO, "Service started\n", kAuditServiceLog);
        // A positive result is the process id of a service already running, a negative one means
        // the file could not be created; otherwise the file now belongs to this process.
        const int running = CGlobal::claimLinuxServicePidFile();
        if (running > 0) {
            TLOG(LOG_INFO, QString("%1 (pid %2)").arg(kServiceAlreadyRunning).arg(running));
            CGlobal::printToConsole(kServiceAlreadyRunning, true);
            return 1;
        }
        if (running < 0) {
            TLOG(LOG_ERROR, "writeLinuxServicePidToFile:not able to create a pid file\n");
            return 1;
        }
        // From here on the error path has to release the file. Before this point it may belong to
        // another running service and must be left alone.
        pidFileClaimed = true;
        TLOG(LOG_INFO, "Starting polling loop\n");
        ServiceLoopState state(source.clock());
        while (!isStopRequested()) {
            serviceCycle(source, state);
            serviceTick(source);
        }
        TLOG_AUDIT(LOG_INFO, "Service stopped\n", kAuditServiceLog);
        CGlobal::releaseLinuxServicePidFile();
        setServiceState(source, "Stopped");
        flushAuditLog();
        return 0;
    } catch (const std::exception &error) {
        logApplicationError(error);
    } catch (...) {
        logUnknownApplicationError();
    }
    // A service that ended on an error must not keep reporting itself running.
    if (pidFileClaimed)
        CGlobal::releaseLinuxServicePidFile();
    flushAuditLog();
    return 1;
}

int startOnLinuxAsService()
{
    TLOG(LOG_INFO, "Tamsel: startOnLinuxAsService\n");
    auto *application = qobject_cast<CKestrinApplication *>(QCoreApplication::instance());
    if (!application) {
        TLOG(LOG_ERROR, "startOnLinuxAsService:pKestrinApplication is NULL\n");
        return 1;
    }
    CGlobal::closeStandardFds();
    // Installed before the loop starts, so a stop signal during the first cycle is noticed when
    // that cycle ends.
    CKestrinApplication::setupSignalHandlers();
    return CKestrinApplication::runService(*application);
}

CServiceClock &CKestrinApplication::clock()
{
    static CSystemClock systemClock;
    return systemClock;
}

// The argument selects the static overload that does the work; this one only supplies the
// application itself as the source.
void CKestrinApplication::runAutomode()
{
    runAutomode(*this);
}

void CKestrinApplication::initStoreFromDefaultSchemas()
{
    initStoreFromDefaultSchemas(*this, m_jsonInterface);
}

void CKestrinApplication::restartServiceLogger()
{
    // The audit text buffered so far belongs to the recorder, not to the logger being replaced.
    flushAuditLog();
    CGlobal::deleteGlobalLogger();
    CGlobal::startGlobalLogger(QStringLiteral("tamselservice"));
}

void CKestrinApplication::reloginIfNeeded()
{
    m_jexAdapter.reloginIfNeeded();
}

HSharedPtr CKestrinApplication::getHIntent(const QString &tag, const QString &key)
{
    return m_metadataInterface.getHIntent(tag, key);
}

int CKestrinApplication::setHIntent(const QString &tag, const QString &key, const HSharedPtr &value)
{
    return m_metadataInterface.setHIntent(tag, key, value);
}

void CKestrinApplication::validateStagingDirectory()
{
    m_metadataInterface.validateStagingDirectory();
}

// The four flags choose which parts are fetched. The self-update re-test asks for the agent part
// alone, an automatic run for all four.
int CKestrinApplication::syncFromJex(bool agent, bool manager, bool taskQueue, bool requestor)
{
    return m_metadataInterface.syncFromJex(agent, manager, taskQueue, requestor);
}

int CKestrinApplication::getUpdateMode()
{
    return m_metadataInterface.getUpdateMode();
}

bool CKestrinApplication::isScheduleDeployPending()
{
    return m_metadataInterface.isScheduleDeployPending();
}

bool CKestrinApplication::isTarnelMode()
{
    return m_tarnelMode;
}

int CKestrinApplication::syncTaskSettingsFromPelorn()
{
    return m_metadataInterface.syncTaskSettingsFromPelorn();
}

int CKestrinApplication::syncPelornToKestrin(bool trackState)
{
    return m_metadataInterface.syncPelornToKestrin(trackState);
}

int CKestrinApplication::resetRequest()
{
    return m_metadataInterface.resetRequest();
}

// Builds the executor in quiet mode and for the queued update, with no parameters. The caller
// receives both the factory's answer and the pointer, and tests both.
bool CKestrinApplication::createAutoDeployExecutor(int commandIndex, QSharedPointer<CCommandExecutor> *executor)
{
    CCommandExecutorFactory factory(&m_metadataInterface, &m_jexAdapter, &m_jexInterface, true, m_tarnelMode, false,
                                    true);
    QList<QSharedPointer<CCommandParameter>> noParameters;
    return factory.createExecutor(commandIndex, noParameters, executor, false);
}
