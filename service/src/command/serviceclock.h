#pragma once

#include <QtGlobal>

// The time the service loop waits by: a monotonic millisecond clock and a sleep that a
// signal may cut short. Tests put a clock of their own in its place.
class CServiceClock
{
public:
    virtual ~CServiceClock() = default;

    virtual qint64 nowMilliseconds() = 0;
    virtual void sleepMilliseconds(int milliseconds) = 0;
};

// The system's monotonic clock (right across midnight and clock changes) and nanosleep.
class CSystemClock : public CServiceClock
{
public:
    qint64 nowMilliseconds() override;
    void sleepMilliseconds(int milliseconds) override;
};

// Milliseconds since the last start or restart; 0 while not started.
class CStopwatch
{
public:
    explicit CStopwatch(CServiceClock &clock) : m_clock(&clock) {}

    void start()
    {
        m_start = m_clock->nowMilliseconds();
        m_started = true;
    }
    qint64 restart()
    {
        const qint64 elapsedBefore = elapsed();
        start();
        return elapsedBefore;
    }
    qint64 elapsed() const { return m_started ? m_clock->nowMilliseconds() - m_start : 0; }

private:
    CServiceClock *m_clock;
    qint64 m_start = 0;
    bool m_started = false;
};

// About the given time (between one and two times it) with pending events processed.
void sleepWithEventProcessing(int milliseconds);

// The clock of the service-control commands: their plain sleeps, their waits that keep the
// caller's events flowing, and the elapsed time of a wait loop. Tests shorten all three.
class CCommandClock : public CSystemClock
{
public:
    virtual void sleepWithEvents(int milliseconds) { sleepWithEventProcessing(milliseconds); }

    static CCommandClock &system();
};
