#include "serviceclock.h"

#include "global.h"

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
