// The recovery file's record of engine runs: which process is the engine, ending it, and the
// recorder that keeps the record.
#include "fixture.h"
#include "engineconstants.h"
#include "recoverymarker.h"
#include "serviceconstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class RecoveryMarkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath("/usr/local/tamsel");
        QFile::remove(RECOVERY_MARKER_FILE);
    }

    void TearDown() override
    {
        for (QProcess *process : {&m_engine, &m_child}) {
            process->kill();
            process->waitForFinished();
        }
        QFile::remove(RECOVERY_MARKER_FILE);
    }

    // A stand-in engine leading its own process group, with a child of its own, as the agent starts it.
    qint64 startEngine()
    {
        m_engine.start("setsid", {"sh", "-c", "sleep 600 & wait"});
        EXPECT_TRUE(m_engine.waitForStarted());
        return m_engine.processId();
    }


    static QByteArray markerBytes()
    {
        QFile file(RECOVERY_MARKER_FILE);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool groupGone(qint64 pid) { return ::kill(-static_cast<pid_t>(pid), 0) != 0; }

    QProcess m_engine;
    QProcess m_child;
};

} // namespace

TEST_F(RecoveryMarkerTest, OnlyTheRecordedProcessWithItsStartTimeIsEndedWithWhatItStarted)
{
    const struct {
        const char *name;
        bool sameStart;
        bool ended;
    } cases[] = {
        {"the recorded engine", true, true},
        // The id now names another process: it is no engine of ours and is left alone.
        {"another process under the id", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 pid = startEngine();
        CRecoveryMarker marker;
        marker.enginePid = pid;
        marker.engineStart = c.sameStart ? CRecoveryMarker::processStartTime(pid) : QString("1");
        EXPECT_EQ(marker.isEngineRunning(), c.sameStart);

        EXPECT_TRUE(marker.endEngine());
        EXPECT_EQ(m_engine.waitForFinished(c.ended ? 5000 : 200), c.ended);
        EXPECT_EQ(groupGone(pid), c.ended);
        EXPECT_FALSE(marker.isEngineRunning());
        m_engine.kill();
        m_engine.waitForFinished();
    }
}

TEST_F(RecoveryMarkerTest, TheRecorderKeepsEveryRunAndRefusesOneBesideALiveRecordedEngine)
{
    CUlvaanDramloAdapter::RunRecorder *recorder = CRecoveryMarker::runRecorder();
    m_child.start("sleep", {"600"});
    ASSERT_TRUE(m_child.waitForStarted());
    const qint64 run = m_child.processId();

    // Without a marker the run gets one of its own, gone with the run.
    ASSERT_TRUE(recorder->started(run, "Verify"));
    CRecoveryMarker marker;
    ASSERT_TRUE(CRecoveryMarker::read(marker));
    EXPECT_EQ(marker.operation, CRecoveryMarker::OperationEngine);
    EXPECT_EQ(marker.agentPid, ::getpid());
    EXPECT_EQ((QList<QVariant>{marker.enginePid, marker.engineRun}), (QList<QVariant>{run, "Verify"}));
    EXPECT_EQ(marker.engineStart, CRecoveryMarker::processStartTime(run));
    recorder->ended();
    EXPECT_FALSE(CRecoveryMarker::exists());

    // A deploy's own marker records its runs and stays; the install is remembered past later runs.
    CRecoveryMarker deploy;
    deploy.operation = CRecoveryMarker::OperationDeploy;
    ASSERT_TRUE(deploy.write());
    for (const char *name : {"Version", "Deploy", "Logs"}) {
        ASSERT_TRUE(recorder->started(run, name));
        recorder->ended();
    }
    ASSERT_TRUE(CRecoveryMarker::read(marker));
    EXPECT_EQ(marker.engineRun, "Logs");
    EXPECT_TRUE(marker.installStarted);
    EXPECT_FALSE(marker.isInstallRecorded());

    // Another agent's engine still at work, or a marker that does not read: no run, nothing changed.
    const qint64 other = startEngine();
    const QByteArray unreadable = "{\"Operation\": \"Dep";
    for (const QByteArray &content :
         {QJsonDocument(QJsonObject{{"Operation", "Stage"}, {"AgentPid", 999999}, {"EnginePid", int(other)},
                                    {"EngineStart", CRecoveryMarker::processStartTime(other)}})
              .toJson(),
          unreadable}) {
        writeTestFile(RECOVERY_MARKER_FILE, content);
        EXPECT_FALSE(recorder->started(run, "Stage"));
        EXPECT_EQ(markerBytes(), content);
    }
    EXPECT_TRUE(CRecoveryMarker::isUnreadable());
}

TEST_F(RecoveryMarkerTest, TheOwnerIsTheRecordedAgentWithItsStartTime)
{
    // A process of the agent's program name that did not write the marker.
    const QString program = QDir::temp().filePath("recoverymarker_test/tamsel");
    QDir().mkpath(QFileInfo(program).path());
    QFile::remove(program);
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    m_child.start(program, {"600"});
    ASSERT_TRUE(m_child.waitForStarted());
    const qint64 pid = m_child.processId();
    const struct {
        const char *name;
        QJsonValue start;
        bool owner;
    } cases[] = {
        {"the recorded agent", CRecoveryMarker::processStartTime(pid), true},
        // The id now names another agent process: the marker's own agent is gone.
        {"another process under the id", "1", false},
        {"an earlier build's marker, with no start time", QJsonValue(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject record{{"Operation", "Deploy"}, {"AgentPid", int(pid)}};
        if (!c.start.isNull())
            record.insert("AgentStart", c.start);
        writeTestFile(RECOVERY_MARKER_FILE, QJsonDocument(record).toJson());
        CRecoveryMarker marker;
        ASSERT_TRUE(CRecoveryMarker::read(marker));
        EXPECT_EQ(marker.isOwnerRunning(), c.owner);
    }
}

// The runs the next start waits for, not ends: the deploy's install and the self-update's package
// tool; and a stage's mark that it clears before its "Staging", which earlier builds did not write.
TEST_F(RecoveryMarkerTest, TheInstallsAreWaitedForAndAStageTellsItClearsBeforeStaging)
{
    const struct {
        CRecoveryMarker::Operation operation;
        QString run;
        bool waited;
    } cases[] = {
        {CRecoveryMarker::OperationDeploy, ENGINE_OPERATION_DEPLOY, true},
        {CRecoveryMarker::OperationDeploy, "Logs", false},
        {CRecoveryMarker::OperationSelfUpdate, CRecoveryMarker::kPackageInstallRun, true},
        {CRecoveryMarker::OperationSelfUpdate, QString(), false},
        {CRecoveryMarker::OperationStage, CRecoveryMarker::kPackageInstallRun, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.run.toStdString());
        CRecoveryMarker marker;
        marker.operation = c.operation;
        marker.engineRun = c.run;
        EXPECT_EQ(marker.isInstallRecorded(), c.waited);
    }

    for (const bool clearing : {true, false}) {
        CRecoveryMarker stage;
        stage.operation = CRecoveryMarker::OperationStage;
        stage.clearingBeforeStaging = clearing;
        ASSERT_TRUE(stage.write());
        CRecoveryMarker read;
        ASSERT_TRUE(CRecoveryMarker::read(read));
        EXPECT_EQ(read.clearingBeforeStaging, clearing);
    }
    writeTestFile(RECOVERY_MARKER_FILE, QJsonDocument(QJsonObject{{"Operation", "Stage"}}).toJson());
    CRecoveryMarker earlier;
    ASSERT_TRUE(CRecoveryMarker::read(earlier));
    EXPECT_FALSE(earlier.clearingBeforeStaging);
}
