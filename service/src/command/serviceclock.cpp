/*
 * Backs the clock interfaces with Qt's monotonic timer and the global sleep helper, and builds the
 * event-processing wait from both.
 */
#include "serviceclock.h"

#include "global.h"

#include <QCoreApplication>
#include <QElapsedTimer>

qint64 CSystemClock::nowMilliseconds()
{
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
}

void CSystemClock::sleepMilliseconds(int milliseconds)
{
    CGlobal::sleepMilliseconds(milliseconds);
}

void sleepWithEventProcessing(int milliseconds)
{
    CSystemClock clock;
    CStopwatch stopwatch(clock);
    stopwatch.start();
    // Events are handled before each sleep, and even a wait of 0 handles them once.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds);
        clock.sleepMilliseconds(milliseconds);
    } while (stopwatch.elapsed() < milliseconds);
}

CCommandClock &CCommandClock::system()
{
    static CCommandClock clock;
    return clock;
}
