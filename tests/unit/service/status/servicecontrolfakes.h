#pragma once

#include "kestrinservicemanager.h"
#include "serviceclock.h"

#include <QList>
#include <QString>
#include <QStringList>

// A service manager that answers statuses in turn (the last one repeats) and records calls.
class FakeServiceManager : public CKestrinServiceManager
{
public:
    explicit FakeServiceManager(QList<int> statuses) : m_statuses(std::move(statuses)) {}

    int getServiceStatus() override
    {
        calls << "status";
        return m_statuses.size() > 1 ? m_statuses.takeFirst() : m_statuses.first();
    }
    int startService() override { return record("start"); }
    int stopService() override { return record("stop"); }
    int installService(QString) override { return record("install"); }
    int uninstallService() override { return record("uninstall"); }
    bool isSystemdDistribution() override { return false; }

    int answer = 0;
    QStringList calls;

private:
    int record(const char *call)
    {
        calls << call;
        return answer;
    }
    QList<int> m_statuses;
};

// Time passes only by the waits asked for; each wait is recorded.
class FakeCommandClock : public CCommandClock
{
public:
    qint64 nowMilliseconds() override { return now; }
    void sleepMilliseconds(int milliseconds) override { record("sleep", milliseconds); }
    void sleepWithEvents(int milliseconds) override { record("wait", milliseconds); }

    qint64 now = 0;
    QStringList waits;

private:
    void record(const char *kind, int milliseconds)
    {
        waits << QString("%1 %2").arg(kind).arg(milliseconds);
        now += milliseconds;
    }
};
