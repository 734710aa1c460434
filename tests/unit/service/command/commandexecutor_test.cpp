/*
 * Checks how command executors publish a state, its message and additional message records, and
 * how callers reach the overridable hooks. The publishing tests run a small executor over the real
 * interfaces and a simulated controller, then read the controller's Settings page to see what
 * arrived. Rows of one test share that page, the local store and the metadata interface, so each
 * loop sets the values its row depends on before it publishes. The last message id is a global
 * that the fixture clears before and after a test.
 */
#include "commandexecutor.h"

#include "namespaces/namespacetest.h"

#include "errorcommandexecutor.h"
#include "global.h"
#include "qtprint.h"
#include "jsoninterface.h"
#include "tamselmetadatainterface.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// An executor that keeps what its caller set through the hooks.
class RecordingExecutor : public CCommandExecutor
{
public:
    // The null metadata interface is enough, because the tests of this class call nothing but the
    // hooks.
    RecordingExecutor() : CCommandExecutor(false, true, nullptr) {}
    int execute() override { return 0; }
    void setResetServerTask(bool value) override { resetServerTask = value; }
    void setParameterList(const QStringList &value) override { parameters = value; }
    void setRebootPermitted(bool value) override { rebootPermitted = value; }
    // Returns what setRebootPermitted() stored, so one query through the base shows that both
    // overrides were reached.
    bool isActivationRebootNeeded() override { return rebootPermitted; }

    bool resetServerTask = false;
    bool rebootPermitted = false;
    QStringList parameters;
};

// Overrides execute() alone, so calls to the hooks end in the base class's own versions.
class PlainExecutor : public CCommandExecutor
{
public:
    PlainExecutor() : CCommandExecutor(false, true, nullptr) {}
    int execute() override { return 0; }
};

} // namespace

TEST(CommandExecutorHooks, CallersReachOverridesThroughTheBase)
{
    RecordingExecutor recording;
    // The calls go through a reference to the base, as a caller that knows just the base type
    // would make them.
    CCommandExecutor &executor = recording;
    executor.setResetServerTask(true);
    executor.setParameterList({"--no-sig-check"});
    executor.setRebootPermitted(true);
    EXPECT_TRUE(recording.resetServerTask);
    EXPECT_EQ(recording.parameters, QStringList{"--no-sig-check"});
    EXPECT_TRUE(executor.isActivationRebootNeeded());

    // Executors without a use for a hook ignore it.
    PlainExecutor plain;
    CCommandExecutor &base = plain;
    base.setResetServerTask(true);
    base.setParameterList({"x"});
    base.setRebootPermitted(true);
    // Still false after setRebootPermitted(true): the base keeps nothing of what the hook is
    // given.
    EXPECT_FALSE(base.isActivationRebootNeeded());
}

namespace {

// An executor that publishes through the base, over the real interfaces and the simulated
// controller; values are prepared through the metadata interface, so the controller and the
// local store agree as they do in a running agent.
class Publishing : public NamespaceTest
{
protected:
    // execute() does nothing; the tests call the publishing methods directly.
    class Publisher : public CCommandExecutor
    {
    public:
        Publisher(bool autoMode, CTamselMetadataInterface *metadata) : CCommandExecutor(autoMode, true, metadata) {}
        int execute() override { return 0; }
    };

    // The pages are written before the interfaces are created over them. The store files are
    // removed last, so a test starts without values left there by an earlier one.
    void SetUp() override
    {
        NamespaceTest::SetUp();
        registerAgent();
        writeRoot({});
        writeSettings({{"UpdateSubOperationAllowed", "StageDeploy"}});
        m_jex = jex();
        // The metadata interface receives plain pointers to m_jex and m_json, so both must exist
        // before it and outlive it.
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), &m_json, false);
        // A leftover id would be published as the first record and shift the expected ones.
        g_lastOstrelMessageId.clear();
        for (const char *file : {"CSystemInventory.json", "CTamselSettingsData.json"})
            QFile::remove(QString("/opt/tamsel/vital/") + file);
    }

    // A failed assertion here returns from this function alone; the calling test goes on.
    static void writeStore(const QString &name, const QByteArray &json)
    {
        QFile file("/opt/tamsel/vital/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

    void TearDown() override
    {
        g_lastOstrelMessageId.clear();
        NamespaceTest::TearDown();
    }

    // Both lists are copies, because setStateAndMessage() may append to the lists it is given.
    // Tests that check those additions use a Publisher directly.
    int publish(const QString &state, int code, QList<int> codes = {}, QList<QStringList> arguments = {},
                const QString &engineId = QString(), bool autoMode = false)
    {
        Publisher publisher(autoMode, m_metadata.get());
        return publisher.setStateAndMessage(state, code, codes, false, arguments, engineId);
    }

    // Reads the controller's page, not the local store, so the checks see what was really
    // published.
    static QJsonObject settings() { return controllerPage(kSettingsPage); }

    // "id" or "id[arg|arg]" per published record.
    static QStringList records()
    {
        QStringList shown;
        for (const QJsonValue &value : settings().value("AdditionalMessageIDs").toArray()) {
            const QJsonObject record = value.toObject();
            QString line = record.value("MessageID").toString();
            // The brackets depend on the member being present, so a record with an empty argument
            // list shows as "id[]" and differs from one without arguments.
            if (record.contains("MessageArgs")) {
                QStringList arguments;
                for (const QJsonValue &argument : record.value("MessageArgs").toArray())
                    arguments << argument.toString();
                line += "[" + arguments.join("|") + "]";
            }
            shown << line;
        }
        return shown;
    }

    // Takes the expected id from the registry lookup, so the tests can name messages by code.
    static QString id(int code)
    {
        QString identifier;
        CGlobal::getRegistryMessageId(code, identifier);
        return identifier;
    }

    // The published list has ten entries, the unused ones with an empty id. One expected id is
    // therefore followed by nine empty strings; a list that already has ten is returned unchanged.
    static QStringList padded(QStringList shown)
    {
        while (shown.size() < 10)
            shown << QString();
        return shown;
    }

    // The order of these members matters: they are destroyed in reverse, so the metadata interface
    // goes before the two objects it points to.
    CJsonInterface m_json;
    std::unique_ptr<CJexInterface> m_jex;
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
};

// Nine codes leave one of the ten places empty; together with two leading ids they would make
// eleven, one too many.
const QList<int> kNineCodes = {35, 36, 37, 38, 39, 40, 41, 43, 45};

} // namespace

TEST_F(Publishing, TenRecordsWithAndWithoutTheTwoPrefixIds)
{
    QStringList codeIds;
    for (int code : kNineCodes)
        codeIds << id(code);
    // Arguments belong to codes by position. The first list is empty and adds none to the first
    // code; the second gives "a" and "b" to the second code.
    codeIds[1] += "[a|b]";

    EXPECT_EQ(publish("StageFailed", 35, kNineCodes, {{}, {"a", "b"}}), 0);
    EXPECT_EQ(records(), padded(codeIds));
    const QJsonObject page = settings();
    EXPECT_EQ(page.value("MessageID").toString(), "ClearStagingFailed");
    EXPECT_EQ(page.value("RequestStatus").toString(), "StageFailed");
    // SetUp stored "StageDeploy", so "Ignore" is the work of the publish call.
    EXPECT_EQ(page.value("UpdateSubOperationAllowed").toString(), "Ignore");

    // The global id comes first and the engine's id second, which leaves 10 - 2 = 8 places; the
    // ninth code is dropped.
    g_lastOstrelMessageId = "Base.1.0.InternalError";
    EXPECT_EQ(publish("StageFailed", 35, kNineCodes, {{}, {"a", "b"}}, "Engine.1.0.Busy"), 0);
    EXPECT_EQ(records(), (QStringList{"Base.1.0.InternalError", "Engine.1.0.Busy"} + codeIds.mid(0, 8)))
        << "with both ids only the first eight codes fit";

    // Only the engine's id: it leads, and nothing pads it out of place.
    g_lastOstrelMessageId.clear();
    EXPECT_EQ(publish("StageFailed", 35, {}, {}, "Engine.1.0.Busy"), 0);
    EXPECT_EQ(records(), padded({"Engine.1.0.Busy"}));
}

TEST_F(Publishing, CodesWithoutANameOnlyClearAndSetIgnore)
{
    // Publishes a full state first. The message id and request status checked in the loop are
    // leftovers of this call and show that the later calls did not replace them.
    ASSERT_EQ(publish("StageFailed", 35, {36}), 0);
    // The codes 0 and 1 have no message name. "installfailed" counts as a failed state in spite of
    // its case and sets "Ignore", while "Idle" leaves "StageDeploy" alone.
    struct Case {
        const char *state;
        int code;
        const char *subOperation;
    } cases[] = {{"installfailed", 0, "Ignore"}, {"Idle", 1, "StageDeploy"}, {"ActivateFailed", 1, "Ignore"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        // Set again for each row, since an earlier row may have changed it to "Ignore".
        ASSERT_EQ(m_metadata->setString("Settings", "UpdateSubOperationAllowed", "StageDeploy"), 0);
        EXPECT_EQ(publish(c.state, c.code, {36}), c.code) << "the caller's code comes back";
        const QJsonObject page = settings();
        // The records of the first publish must go, even though this call has nothing to put in
        // their place.
        EXPECT_FALSE(page.contains("AdditionalMessageIDs"));
        EXPECT_EQ(page.value("UpdateSubOperationAllowed").toString(), c.subOperation);
        EXPECT_EQ(page.value("MessageID").toString(), "ClearStagingFailed");
        EXPECT_EQ(page.value("RequestStatus").toString(), "StageFailed");
    }
}

// The requested code is also what a caller returns once the state is out: a state that could not be
// stored must not read as the state reached.
TEST_F(Publishing, AStateThatCouldNotBeStoredIsAFailure)
{
    ASSERT_EQ(publish("StageFailed", 35), 0);
    const QString store = "/opt/tamsel/vital/CTamselSettingsData.json";
    ASSERT_TRUE(QFile::remove(store));
    // A directory that is not empty now stands where the store file belongs, so the file can be
    // neither opened for writing nor put in place by a rename.
    ASSERT_TRUE(QDir().mkpath(store + "/in-the-way"));
    // Drops the records of the setup, so the count in the loop covers one call at a time.
    log().take();
    for (const auto &[state, code] : {std::pair{"Activated", 34}, {"Staged", 34}, {"StageFailed", 73}}) {
        SCOPED_TRACE(state);
        // The result is 1 and not the requested 34 or 73, so a caller cannot mistake it for the
        // state reached.
        EXPECT_EQ(publish(state, code), 1);
        EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Failed to set state & message"), 1);
    }
    // The controller still shows the state published before the store was blocked; "Activated" and
    // "Staged" did not get there.
    EXPECT_EQ(settings().value("RequestStatus").toString(), "StageFailed");
    // Removed here because QFile::remove() in the next SetUp cannot delete a directory.
    ASSERT_TRUE(QDir(store).removeRecursively());
}

TEST_F(Publishing, AMissedScheduleWaitsForTheManagerInTheDeployModes)
{
    // A missed schedule waits in "autodeploy" with "Stage", and in "autodeployreboot" with "Stage"
    // or "StageDeploy", whatever the case of the words. Another mode, another operation or a state
    // such as "StageFailed" does not wait.
    struct Case {
        const char *mode;
        const char *subOperation;
        const char *state;
        bool waits;
    } cases[] = {
        {"autodeploy", "Stage", "ScheduleFailed", true},        {"AutoDeploy", "stage", "schedulefailed", true},
        {"autodeploy", "StageDeploy", "ScheduleFailed", false}, {"autodeployreboot", "Stage", "ScheduleFailed", true},
        {"AUTODEPLOYREBOOT", "StageDeploy", "ScheduleFailed", true},
        {"autodeployreboot", "Deploy", "ScheduleFailed", false}, {"autostage", "Stage", "ScheduleFailed", false},
        {"ondemand", "Stage", "ScheduleFailed", false},          {"autodeploy", "Stage", "StageFailed", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.subOperation << " " << c.state);
        ASSERT_EQ(m_metadata->setString("UlvaanTamsel", "Mode", c.mode), 0);
        // Must be set in each round, because the publish call reads it for the decision and then
        // leaves "Ignore" behind.
        ASSERT_EQ(m_metadata->setString("Settings", "UpdateSubOperationAllowed", c.subOperation), 0);
        EXPECT_EQ(publish(c.state, 64, {55}), 0);
        // Waiting shows as message 82 added after the caller's code 55.
        EXPECT_EQ(records(), padded(c.waits ? QStringList{id(55), id(82)} : QStringList{id(55)}));
        EXPECT_EQ(settings().value("UpdateSubOperationAllowed").toString(), "Ignore");
    }
}

TEST_F(Publishing, FailedDependenciesFollowTheCallersCodesWithTheirFileNames)
{
    // The stored inventory as the copy from the controller leaves it: the components a list.
    writeStore("CSystemInventory.json", R"({"HasFailedDependencies": true, "FailedDependencyComponents": [
        {"ComponentFileName": "a.zip", "ComponentName": "A"}, {"ComponentName": "no file name"},
        {"ComponentFileName": "b.trux64"}]})");

    QList<int> codes{35, 36};
    QList<QStringList> arguments;
    // Used directly instead of publish(), so that the additions to codes and arguments can be seen
    // below.
    Publisher publisher(false, m_metadata.get());
    EXPECT_EQ(publisher.setStateAndMessage("InstallFailed", 48, codes, false, arguments, QString()), 0);
    // The component without a file name is left out. The other two names form a single argument
    // joined by a comma; as two arguments they would show with a bar between them.
    EXPECT_EQ(records(), padded({id(35), id(36), id(111) + "[a.zip,b.trux64]"}));
    EXPECT_EQ(codes, (QList<int>{35, 36, 111}));
    // The codes 35 and 36 came without arguments, so two empty lists are filled in first to keep
    // the file names at the position of code 111.
    EXPECT_EQ(arguments, (QList<QStringList>{{}, {}, {"a.zip,b.trux64"}}));

    // An activation the caller asks to leave alone, and a state outside the rule, add nothing.
    for (const char *state : {"Activated", "Staged"}) {
        QList<int> none;
        QList<QStringList> noArguments;
        // The fourth argument is true here, which keeps message 111 away from "Activated". The
        // inventory still lists failed dependencies, so the empty lists are not for lack of data.
        EXPECT_EQ(publisher.setStateAndMessage(state, 48, none, true, noArguments, QString()), 0);
        EXPECT_TRUE(none.isEmpty()) << state;
    }
}

TEST_F(Publishing, TheModeOfAStageOrDeployFollowsTheExactStateAndTheExecutorsMode)
{
    // The state is matched exactly: "staging" records no mode but "Staging" does, and "Staged" is
    // not among the states that record one. The executor's own mode then picks between the
    // "OnDemand" and "Auto" wording.
    struct Case {
        const char *state;
        bool autoMode;
        const char *viaMode;
    } cases[] = {
        {"staging", false, ""},
        {"Staging", false, "StagedInOnDemandMode"},
        {"Staging", true, "StagedInAutoMode"},
        {"Installing", false, "DeployedInOnDemandMode"},
        {"Activated", true, "DeployedInAutoMode"},
        {"Staged", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.autoMode);
        // An empty page removes the mode recorded by the previous row. The page is written past
        // m_jex, so its read flag is reset along with it.
        writeSettings({});
        m_jex->resetReadFlag("Settings");
        EXPECT_EQ(publish(c.state, 34, {}, {}, QString(), c.autoMode), 0);
        EXPECT_EQ(settings().value("InstallOrStageOccurredViaMode").toString(), c.viaMode);
        EXPECT_EQ(settings().value("RequestStatus").toString(), c.state);
    }
}

TEST_F(Publishing, AdditionalMessagesAlone)
{
    Publisher publisher(false, m_metadata.get());
    // An empty list is answered with 1 and leaves the page without the member, instead of
    // publishing ten empty records.
    EXPECT_EQ(publisher.setAdditionalMessages({}), 1);
    EXPECT_FALSE(settings().contains("AdditionalMessageIDs"));
    EXPECT_EQ(publisher.setAdditionalMessages({35, 36}), 0);
    EXPECT_EQ(records(), padded({id(35), id(36)}));
}

TEST_F(Publishing, AConflictOfUpdateRoadsFailsTheRequestInProgress)
{
    // Code 91 changes the message and leaves the state at "Staging". Code 90 turns "Staging" into
    // "StageFailed" and "Installing" into "InstallFailed", with the requestor compared without
    // regard to case. In the last row, with another requestor and an idle request, state and
    // message stay as they are.
    struct Case {
        int code;
        const char *requestor;
        const char *before;
        const char *state;
        const char *messageId;
    } cases[] = {
        {91, "OS Administrator", "Staging", "Staging", "OstrelQueuedUpdateDisabled"},
        {90, "OS Administrator", "Staging", "StageFailed", "LegacyAndOstrelQueuedUpdatesRequested"},
        {90, "os administrator", "Installing", "InstallFailed", "LegacyAndOstrelQueuedUpdatesRequested"},
        {90, "Ostrel Rastow Pack", "Idle", "Idle", "None"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.requestor << " " << c.before);
        writeSettings({});
        m_jex->resetReadFlag("Settings");
        ASSERT_EQ(m_metadata->setString("UlvaanTamsel", "OperationRequestor", c.requestor), 0);
        // The state must be in place before the executor runs, as it determines which failure is
        // published.
        ASSERT_EQ(m_metadata->setString("Settings", "RequestStatus", c.before), 0);
        CErrorCommandExecutor conflict(false, true, m_metadata.get(), c.code);
        // The result is 0 in all four rows, also where nothing was changed to a failure.
        EXPECT_EQ(conflict.execute(), 0);
        const QJsonObject page = settings();
        EXPECT_EQ(page.value("RequestStatus").toString(), c.state);
        EXPECT_EQ(page.value("MessageID").toString(), c.messageId);
        // The additional records are checked just for the rows that end in a failure; there the
        // conflict's own code is the single record.
        if (QString(c.state).endsWith("Failed")) {
            EXPECT_EQ(records(), padded({id(c.code)}));
        }
    }
}
