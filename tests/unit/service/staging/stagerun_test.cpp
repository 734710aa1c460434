/*
 * Runs the whole stage executor against the simulated controller and a local store, and checks its
 * result code, the request status and message it publishes, and how often the staging directory
 * was cleared. configure() writes the request and has to come before run(), which builds a fake
 * clear step, fixed security answers and a new executor for each call. Results are mostly read
 * back from the controller's settings page. Time is injected, so the budget limits are reached
 * without waiting.
 */
#include "namespaces/namespacetest.h"
#include "staging/simhost.h"

#include "fixture.h"
#include "jsoninterface.h"
#include "securityutility.h"
#include "stagecommandexecutor.h"
#include "tamselmetadatainterface.h"

#include <QJsonDocument>

namespace {

const char kStaging[] = "/tmp/stagingdirectory";

// The clear-staging step, answering as told and counting its runs.
class FakeClear : public CCommandExecutor
{
public:
    explicit FakeClear(int result) : CCommandExecutor(true, true, nullptr), m_result(result) {}
    int execute() override
    {
        ++runs;
        return m_result;
    }
    int runs = 0;

private:
    int m_result;
};

// A test chooses just the answer of the engine verification; the other checks are constant. An
// engine answer of 1 ends the stage with 73, as the last boot medium case shows.
class Security : public CSecurityUtility
{
public:
    explicit Security(int engineResult = 1) : m_engineResult(engineResult) {}
    int verifyStagedComponents(const QString &) override { return 1; }
    bool checkRpmSignature(const QString &) override { return true; }
    int verifyEngineFiles(const QString &) override { return m_engineResult; }
    int importKnownKeys() override { return 1; }
    int checkKnownKey(const QString &) override { return 1; }

private:
    int m_engineResult;
};

class StageRun : public NamespaceTest
{
protected:
    void SetUp() override
    {
        NamespaceTest::SetUp();
        emptyStore();
        QDir().mkpath(kStaging);
        registerAgent();
        writeRoot({{"Mode", "ondemand"}, {"StagingDirectory", kStaging}});
        writeSettings({});
        m_jex = jex();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), &m_json, false);
    }

    // Status, URI and reboot options are written anew for each case, because a failed run leaves
    // StageFailed behind and may have changed the options.
    void configure(const QString &requestStatus, const QString &uri, const QString &action = "IfNeeded")
    {
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "RequestStatus", requestStatus), 0);
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "UpdateSubOperationAllowed", "Ignore"), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "Mode", "ondemand"), 0);
        ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "StagingDirectory", kStaging), 0);
        HSharedPtr options(new CHIntent());
        options->setString("Action", action);
        // Differs from the 60 s the stage writes when it replaces the options, so a test can tell
        // kept options from replaced ones.
        options->setInt("DelaySeconds", 120);
        options->setString("RebootMessage", "Back soon");
        ASSERT_EQ(m_metadata->setHIntent(NS_SETTINGS, "RebootOptions", options), 0);
        // "None" is stored as literal text, and the stage answers it with 36, as for a missing
        // URI.
        if (uri != "None") {
            ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "UriBaseline", uri), 0);
        } else {
            // What a reset request leaves behind, on the controller and in the store.
            writePage(kSettingsPage, {{"UriBaseline", uri}}, OP_RAWPATCH);
            ASSERT_EQ(m_json.setString("CTamselSettingsData", "UriBaseline", uri, QString(), false), 0);
        }
        forgetRequests();
    }

    // elapsedMs is a constant, not a start value: whenever the executor asks for the elapsed time
    // in this run it gets the same number.
    int run(int clearResult, bool queued = false, bool offline = false, int engineVerified = 1, int elapsedMs = 0)
    {
        // The fixture keeps a reference, so the count can still be read after the executor, local
        // to this method, is gone.
        m_clear = QSharedPointer<FakeClear>(new FakeClear(clearResult));
        CStageCommandExecutor stage(true, true, m_adapter.get(), m_metadata.get(), m_clear,
                                    QSharedPointer<CSecurityUtility>(new Security(engineVerified)), offline, queued);
        // Both functions have to be replaced before execute(); the sleep returns at once.
        stage.setSleepFunction([](int) { return 0; });
        stage.setElapsedFunction([elapsedMs] { return elapsedMs; });
        return stage.execute();
    }

    QJsonObject settings() { return controllerPage(kSettingsPage); }
    // The array is flattened to JSON text, so a test can search for an ID or an argument wherever
    // it is nested.
    QString additional() { return QString::fromUtf8(QJsonDocument(settings().value("AdditionalMessageIDs").toArray()).toJson()); }

    // The metadata object is given plain pointers to m_json and m_jex. Members are destroyed in
    // reverse order, so declaring it after them makes it go first.
    CJsonInterface m_json;
    std::unique_ptr<CJexInterface> m_jex;
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
    QSharedPointer<FakeClear> m_clear;
};

} // namespace

// The result is 1 and the status stays Pending whether the clearing succeeds or fails, and
// although the URI would be accepted.
TEST_F(StageRun, QueuedModeOnlyClearsTheStagingDirectory)
{
    configure("Pending", "http://h/b.iso");
    for (int clearResult : {0, 1}) {
        EXPECT_EQ(run(clearResult, true), 1);
        EXPECT_EQ(m_clear->runs, 1);
        EXPECT_EQ(settings().value("RequestStatus").toString(), "Pending");
    }
}

// The cases follow how far the stage gets. A refused state returns 15 and leaves the status alone;
// a failed clearing and a missing URI both publish StageFailed. A null messageId means the message
// is not checked.
TEST_F(StageRun, EarlyFailuresPublishTheirCodes)
{
    const struct {
        const char *name;
        const char *requestStatus;
        const char *uri;
        int clearResult;
        int result;
        const char *state;
        const char *messageId;
    } cases[] = {
        {"refused state", "Installing", "http://h/b.iso", 0, 15, "Installing", nullptr},
        {"staging not cleared", "Staged", "http://h/b.iso", 1, 35, "StageFailed", "ClearStagingFailed"},
        {"no baseline URI", "scheduled", "None", 0, 36, "StageFailed", "InvalidBaselineUri"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.requestStatus, c.uri);
        EXPECT_EQ(run(c.clearResult), c.result);
        EXPECT_EQ(settings().value("RequestStatus").toString(), c.state);
        if (c.messageId) {
            EXPECT_TRUE(settings().value("MessageID").toString().endsWith(c.messageId))
                << settings().value("MessageID").toString().toStdString();
        }
        if (c.result == 36) {
            EXPECT_TRUE(additional().contains("InvalidBaselineUriDetail")) << additional().toStdString();
            // The quotes match a complete JSON string, so the refused URI itself has to be among
            // the arguments.
            EXPECT_TRUE(additional().contains("\"None\"")) << additional().toStdString();
        }


    }
}

// Never and Always are replaced by IfNeeded with a delay of 60 s; No and IfNeeded keep their 120
// s.
TEST_F(StageRun, RebootOptionsMadeIfNeeded)
{
    const struct {
        const char *action;
        const char *after;
        int delay;
    } cases[] = {{"Never", "IfNeeded", 60}, {"Always", "IfNeeded", 60}, {"No", "No", 120}, {"IfNeeded", "IfNeeded", 120}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        configure("Pending", "None", c.action);
        // The missing URI ends the run with 36, yet the options are already changed: they are
        // adjusted before the URI is refused.
        EXPECT_EQ(run(0), 36);
        const HSharedPtr options = m_metadata->getHIntent(NS_SETTINGS, "RebootOptions");
        ASSERT_TRUE(options);
        bool ok = false;
        EXPECT_EQ(options->getString("Action", ok), c.after);
        EXPECT_EQ(options->getInt("DelaySeconds", ok), c.delay);
    }
}

// The offline boot medium holds the bundle; its engine copy and verification decide the stage.
TEST_F(StageRun, EngineCopyAndVerificationOnTheBootMedium)
{
    const QString bundle = "/mnt/boot/packages";
    QDir("/mnt/boot").removeRecursively();
    for (const char *name : {"gatherlogs.sh", "ulvaanoncfg", "x64/ulvaandramlo_bin_x64", "bp001.xml"})
        writeTestFile(bundle + "/" + name, "x");
    // Well above the 1,000,000,000 bytes of reserve the engine check asks for, so no case fails
    // for lack of space.
    simhost::describeHost({{"free_kib", 4000000}});
    // The last case starts with an empty staging directory, so the copy succeeds and the
    // verification decides. It counts 2 clearings, one more than the failed copies.
    const struct {
        const char *name;
        int engineVerified;
        int elapsedMs;
        bool stagingHoldsEngine;
        int result;
        const char *messageId;
        int clears;
    } cases[] = {
        {"copy fails at the end of the budget", 0, 7200000, true, 45, "FileCopyError", 1},
        {"copy fails past the budget", 0, 7200001, true, 55, "StagingTimeOutOccurred", 1},
        {"engine not verified", 1, 0, false, 73, "DramloSecurityVerficationFailed", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        configure("Pending", "http://h/b.iso");
        ASSERT_EQ(m_metadata->setString(NS_SETTINGS, "OperationMode", "Offline"), 0);
        // The fake clear step deletes nothing, so the folder is emptied here for each case. For
        // the same reason the file planted below is still there when the copy starts.
        QDir(kStaging).removeRecursively();
        QDir().mkpath(kStaging);
        // A copy never overwrites: an engine file already staged makes the copy fail.
        if (c.stagingHoldsEngine)
            writeTestFile(QString(kStaging) + "/gatherlogs.sh", "old");
        EXPECT_EQ(run(0, false, true, c.engineVerified, c.elapsedMs), c.result);
        EXPECT_EQ(settings().value("RequestStatus").toString(), "StageFailed");
        EXPECT_TRUE(settings().value("MessageID").toString().endsWith(c.messageId))
            << settings().value("MessageID").toString().toStdString();
        EXPECT_EQ(m_clear->runs, c.clears);
        EXPECT_TRUE(QFile::exists(bundle + "/x64/ulvaandramlo_bin_x64")) << "the bundle is only read";
    }
}
