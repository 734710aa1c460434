/*
 * Stands in for everything around the service loop, so that the loop and its automatic run can be
 * driven without waiting, a controller or real executors. Reads are answered from in-memory maps,
 * actions are counted or noted, and results come from fields that a test presets. Time advances
 * through the fake clock's sleeps, which makes the recorded start times exact. The hooks run
 * inside the calls they belong to, so a test can change the state or throw in the middle of a run.
 */
#pragma once

#include "commandexecutor.h"
#include "kestrinservicesource.h"
#include "serviceclock.h"

#include <QHash>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <stdexcept>

// A clock that moves only when the loop sleeps; a hook sees the time after every sleep.
class FakeClock : public CServiceClock
{
public:
    qint64 nowMilliseconds() override { return now; }
    void sleepMilliseconds(int milliseconds) override
    {
        // The time moves before the hook runs, so the hook sees the moment the sleep ends: from
        // 1000000, a sleep of 5000 reports 1005000.
        now += milliseconds;
        if (afterSleep)
            afterSleep(now);
    }

    qint64 now = 1000000;
    std::function<void(qint64)> afterSleep;
};

// An executor that only answers with a result.
class FakeExecutor : public CCommandExecutor
{
public:
    explicit FakeExecutor(int result) : CCommandExecutor(true, false, nullptr), m_result(result) {}
    int execute() override { return m_result; }

private:
    int m_result;
};

// Named values by "tag/key" and records by "tag/key=value"; every other call the loop and the
// automatic run make is noted in `calls`, in order, with its arguments.
class FakeServiceSource : public CKestrinServiceSource
{
public:
    QString getString(const QString &tag, const QString &key) override { return value(tag, key).toString(); }
    bool getBool(const QString &tag, const QString &key) override { return value(tag, key).toBool(); }
    int getInteger(const QString &tag, const QString &key) override
    {
        // Counts integer reads under this tag whatever the key; string and boolean reads under it
        // are not counted.
        if (tag == "updatetaskqueue")
            ++queueReads;
        // Runs before the lookup, so the hook may throw instead of an answer or change the value
        // that this same read then returns.
        if (integerReadError && key == "PollingIntervalInMinutes")
            integerReadError();
        // A missing name gives an invalid QVariant, which reads as 0 here, as false in getBool()
        // and as empty text in getString(); a test fills in only what it depends on.
        return value(tag, key).toInt();
    }
    int setString(const QString &tag, const QString &key, const QString &text) override
    {
        writes << tag + "/" + key + "=" + text;
        // Stored even when writeResult reports a failure, so later reads see the new text: writing
        // "7" makes getInteger() return 7.
        values[tag + "/" + key] = text;
        return writeResult;
    }
    void reloadOstrelCredentials() override { ++reloads; }
    bool isRedfish() override { return redfish; }
    int getOstrelFirmwareVersion(int &generation, float &firmwareVersion) override
    {
        // Both outputs are filled in whatever controllerResult says.
        generation = 5;
        firmwareVersion = 2.1f;
        return controllerResult;
    }
    // Any directory beside the repository's data directory.
    QString applicationDirectory() override { return QStringLiteral(TAMSEL_SOURCE_DIR "/data"); }

    CServiceClock &clock() override { return systemClock ? *systemClock : fakeClock; }
    void runAutomode() override
    {
        // Noted before the hook, so a run that throws is still recorded. With the clock at 1300000
        // and the start at 1000000 the entry is 300000.
        automodeRuns << fakeClock.now - startTime;
        if (automodeError)
            automodeError();
    }
    void initStoreFromDefaultSchemas() override
    {
        ++storeChecks;
        if (storeCheckError)
            storeCheckError();
    }
    void restartServiceLogger() override { calls << "restartServiceLogger"; }
    void reloginIfNeeded() override { calls << "reloginIfNeeded"; }
    int recoverInitialisation() override
    {
        calls << "recoverInitialisation";
        return recoveryResult;
    }
    // A bool is formatted as a number by arg(), so the note reads migrateProvider(1) or
    // migrateProvider(0).
    void migrateProvider(bool quiet) override { calls << QString("migrateProvider(%1)").arg(quiet); }
    HSharedPtr getHIntent(const QString &tag, const QString &key) override { return records.value(tag + "/" + key); }
    int setHIntent(const QString &tag, const QString &key, const HSharedPtr &record) override
    {
        calls << "setHIntent " + tag + "/" + key;
        records[tag + "/" + key] = record;
        return 0;
    }
    void validateStagingDirectory() override { calls << "validateStagingDirectory"; }
    int syncFromJex(bool agent, bool manager, bool taskQueue, bool requestor) override
    {
        calls << QString("syncFromJex(%1,%2,%3,%4)").arg(agent).arg(manager).arg(taskQueue).arg(requestor);
        // Runs before the caller gets its answer, so a hook can change what the reads after the
        // sync will find.
        if (afterSync)
            afterSync();
        return 0;
    }
    int getUpdateMode() override { return updateMode; }
    bool isScheduleDeployPending() override { return scheduleDeployPending; }
    bool isTarnelMode() override { return tarnel; }
    int syncTaskSettingsFromPelorn() override
    {
        calls << "syncTaskSettingsFromPelorn";
        return 0;
    }
    int syncPelornToKestrin(bool trackState) override
    {
        calls << QString("syncPelornToKestrin(%1)").arg(trackState);
        return 0;
    }
    int resetRequest() override
    {
        calls << "resetRequest";
        return 0;
    }
    bool createAutoDeployExecutor(int commandIndex, QSharedPointer<CCommandExecutor> *executor) override
    {
        calls << QString("deploy %1").arg(commandIndex);
        // The shared pointer of the caller takes ownership. With deployBuilt false it is left as
        // it was passed in, though the command is noted either way.
        if (deployBuilt)
            executor->reset(new FakeExecutor(deployResult));
        return deployBuilt;
    }

    QVariant value(const QString &tag, const QString &key) const { return values.value(tag + "/" + key); }

    QHash<QString, QVariant> values;
    QHash<QString, HSharedPtr> records;
    bool redfish = true;
    int controllerResult = 0;
    int writeResult = 0;
    int queueReads = 0;
    int reloads = 0;
    QStringList writes;
    QStringList calls;

    FakeClock fakeClock;
    // Not owned: a clock set here must outlive its use by the loop.
    CServiceClock *systemClock = nullptr;
    // Reads fakeClock, so it must stay declared after it; members are initialised in the order of
    // their declaration.
    qint64 startTime = fakeClock.now;
    // Clock times, from the start, at which the automatic run began.
    QList<qint64> automodeRuns;
    std::function<void()> automodeError;
    std::function<void()> integerReadError;
    std::function<void()> afterSync;
    std::function<void()> storeCheckError;
    int storeChecks = 0;
    int recoveryResult = 0;
    int updateMode = 84;
    bool scheduleDeployPending = false;
    bool tarnel = false;
    bool deployBuilt = true;
    int deployResult = 34;
};
