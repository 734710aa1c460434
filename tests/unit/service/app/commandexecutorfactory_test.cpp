/*
 * Tests which executor the command factory builds for a command index, its parameters and the
 * queued mode, and what the building itself changes. Most tests build through one helper that
 * turns the outcome into a type name or a word for refusal, then examine the executor it left in
 * m_built. The controller is simulated: tests set its pages and update queue first, because
 * building some executors already reads or writes them. The static parameter parsing is tested
 * without a controller. The last tests check that the flags for reboot and environment reach the
 * executors nested in a deployment.
 */
#include "commandexecutorfactory.h"

#include "namespaces/namespacetest.h"
#include "staging/simhost.h"

#include "clearstagingdirectorycommandexecutor.h"
#include "configurecommandexecutor.h"
#include "deregistercommandexecutor.h"
#include "commandexecutor.h"
#include "exportconfigcommandexecutor.h"
#include "helpcommandexecutor.h"
#include "highsecurityofflinedeploycommandexecutor.h"
#include "importconfigcommandexecutor.h"
#include "importconfigfrombundracommandexecutor.h"
#include "importkeyscommandexecutor.h"
#include "installcommandexecutor.h"
#include "installfinishcommandexecutor.h"
#include "jsoninterface.h"
#include "ostrellogincommandexecutors.h"
#include "ostrelqueuedupdateexecutor.h"
#include "querycommandexecutors.h"
#include "recovercommandexecutor.h"
#include "schedulecommandexecutor.h"
#include "rebootcommandexecutor.h"
#include "registercommandexecutor.h"
#include "stagecommandexecutor.h"
#include "setcommandexecutor.h"
#include "startcommandexecutor.h"
#include "statuscommandexecutor.h"
#include "stopcommandexecutor.h"
#include "tamselmetadatainterface.h"
#include "verifycommandexecutor.h"
#include "wendrilstatuscommandexecutor.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <typeinfo>

namespace {

using ParameterList = QList<QSharedPointer<CCommandParameter>>;

const char kUnsupported[] = "Failed to initialize command execution object; unsupported command";

// "name" or "name=value" per parameter, in command-line order.
ParameterList parameters(const QStringList &words)
{
    // The text is split at the first equals sign, so "a=b=c" gives the name "a" and the value
    // "b=c". A word without the sign gets an empty value.
    ParameterList list;
    for (const QString &word : words) {
        QSharedPointer<CCommandParameter> parameter(new CCommandParameter());
        parameter->setString("parameter_name", word.section('=', 0, 0));
        parameter->setString("parameter_value", word.section('=', 1));
        list << parameter;
    }
    return list;
}

class Factory : public NamespaceTest
{
protected:
    void SetUp() override
    {
        NamespaceTest::SetUp();
        // The agent is registered and its pages are written before the interfaces are made that
        // read them. The metadata interface is made last because it is given plain pointers to the
        // two others.
        registerAgent();
        writeRoot({{"Verify", "autoVerify"}});
        writeSettings({});
        m_jex = jex();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), &m_json, false);
    }

    // Each call gives a new factory over the same interfaces, with queued as the one flag that
    // varies. The test of the engine road makes its own factory because it also varies the TARNEL
    // flag.
    CCommandExecutorFactory factory(bool queued) const
    {
        return CCommandExecutorFactory(m_metadata.get(), m_adapter.get(), m_jex.get(), false, false, false, queued);
    }

    // The executor's type, "unsupported" for the factory's refusal, "false" for a false result.
    std::string build(int index, const QStringList &words = {}, bool queued = false)
    {
        ParameterList list = parameters(words);
        // The executor of an earlier call is dropped first, so it cannot be mistaken for the
        // result of this one.
        m_built.reset();
        try {
            if (!factory(queued).createExecutor(index, list, &m_built, false))
                return "false";
        } catch (const std::runtime_error &e) {
            // The exact text tells the factory's refusal from another runtime error raised during
            // the building.
            EXPECT_STREQ(e.what(), kUnsupported);
            return "unsupported";
        }
        // Dereferencing makes typeid report the class of the object itself, not the base class of
        // the pointer. "null" marks a factory that reported success without handing over an
        // executor.
        return m_built ? typeid(*m_built).name() : "null";
    }

    // Members are destroyed in reverse order, so the executor goes first and the metadata
    // interface goes before the two interfaces it points to. Keep this order when adding a member.
    CJsonInterface m_json;
    std::unique_ptr<CJexInterface> m_jex;
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
    QSharedPointer<CCommandExecutor> m_built;
};

} // namespace

TEST_F(Factory, EveryIndexBuildsItsExecutorOrRefuses)
{
    const std::string help = typeid(CHelpCommandExecutor).name();
    const std::string clearStaging = typeid(CClearStagingDirectoryCommandExecutor).name();
    const std::string status = typeid(CStatusCommandExecutor).name();
    const std::string queuedStatus = typeid(CWendrilStatusCommandExecutor).name();
    const std::string version = typeid(CVersionCommandExecutor).name();
    const std::string isSelfUpdate = typeid(CIsSelfUpdateCommandExecutor).name();
    const std::string reboot = typeid(CRebootCommandExecutor).name();
    const std::string queuedUpdate = typeid(COstrelQueuedUpdateExecutor).name();
    const std::string set = typeid(CSetCommandExecutor).name();
    const std::string exportConfig = typeid(CExportConfigCommandExecutor).name();
    const std::string importConfig = typeid(CImportConfigCommandExecutor).name();
    const std::string importFromBundle = typeid(CImportConfigFromBundraCommandExecutor).name();
    const std::string importKeys = typeid(CImportKeysCommandExecutor).name();
    const std::string configure = typeid(CConfigureCommandExecutor).name();
    const std::string stage = typeid(CStageCommandExecutor).name();
    const std::string install = typeid(CInstallCommandExecutor).name();
    const std::string installFinish = typeid(CInstallFinishCommandExecutor).name();
    const std::string recover = typeid(CRecoverCommandExecutor).name();
    const std::string schedule = typeid(CScheduleCommandExecutor).name();
    const std::map<int, std::string> serviceControl = {{9, typeid(CRegisterCommandExecutor).name()},
                                                       {10, typeid(CDeregisterCommandExecutor).name()},
                                                       {13, typeid(CStopCommandExecutor).name()},
                                                       {14, typeid(CStartCommandExecutor).name()},
                                                       {17, typeid(CVerifyCommandExecutor).name()},
                                                       {26, typeid(CClearOstrelCredsCommandExecutor).name()},
                                                       {27, typeid(CAddCertificateCommandExecutor).name()},
                                                       {28, typeid(CDeleteCertificateCommandExecutor).name()}};
    for (bool queued : {false, true}) {
        // The range goes beyond the known commands at both ends. In both modes the indexes -1, 0,
        // 24 and 29 keep the expectation "unsupported".
        for (int index = -1; index <= 29; ++index) {
            SCOPED_TRACE(testing::Message() << "index " << index << (queued ? " queued" : ""));
            // The queued test for 4, 5, 16 and 25 must come before their plain branches. Index 4,
            // for example, expects the queued update executor when queued and the install executor
            // otherwise, while 25 has no plain form and expects a false result. Index 2 expects
            // the plain status in both modes because no update is pending here.
            std::string expected = "unsupported";
            if (index == 1)
                expected = help;
            else if (index == 2)
                expected = status;
            else if (index == 3)
                expected = stage;
            else if (index == 6)
                expected = set;
            else if (index == 7)
                expected = importConfig;
            else if (index == 8)
                expected = exportConfig;
            else if (index == 20)
                expected = configure;
            else if (index == 22)
                expected = importKeys;
            else if (index == 23)
                expected = importFromBundle;
            else if (index == 11)
                expected = clearStaging;
            else if (index == 15)
                expected = version;
            else if (index == 19)
                expected = isSelfUpdate;
            else if (index == 12)
                expected = reboot;
            else if (serviceControl.count(index))
                expected = serviceControl.at(index);
            else if ((index == 4 || index == 5 || index == 16 || index == 25) && queued)
                expected = queuedUpdate;
            else if (index == 4 || index == 5)
                expected = install;
            else if (index == 16)
                expected = installFinish;
            else if (index == 18)
                expected = recover;
            else if (index == 21)
                expected = schedule;
            else if (index == 25)
                expected = "false";
            EXPECT_EQ(build(index, {}, queued), expected);
        }
        // The high-security offline deploy is chosen by its parameter in every mode.
        EXPECT_EQ(build(4, {"OfflineHighSecurity"}, queued), typeid(CHighSecurityOfflineDeployCommandExecutor).name());
    }
}

TEST_F(Factory, StatusTakesTheQueuedFormOnlyWhileTheQueueIsActive)
{
    // The factory is in queued mode in both passes, so the flag alone cannot explain a difference;
    // the pending task does.
    for (bool pending : {false, true}) {
        SCOPED_TRACE(pending);
        ASSERT_TRUE(s_sim->set("update_tasks", pending ? QJsonObject{{"t0", QJsonObject{{"State", "Pending"}}}}
                                                       : QJsonObject{}));
        writeSettings({{"EnableOstrelQueuedUpdates", true}});
        // The interface is made anew so that nothing read in the earlier pass counts. The metadata
        // interface has to follow, since it points to the one just replaced.
        m_jex = jex();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), &m_json, false);
        // This proves that the pass is in the state it is meant to test: 86 with a pending task,
        // 84 with an empty queue.
        ASSERT_EQ(m_jex->determineUpdateMode(), pending ? 86 : 84);
        EXPECT_EQ(build(2, {}, true), pending ? typeid(CWendrilStatusCommandExecutor).name()
                                              : typeid(CStatusCommandExecutor).name());
    }
}

TEST_F(Factory, TheQueuedUpdateOutsideItsModeLeavesTheCallersExecutor)
{
    ParameterList none;
    // Any executor would serve here; it stands for one the caller already holds. Both ways of
    // failing, the false result for 25 and the exception for 24, must leave that pointer
    // unchanged.
    QSharedPointer<CCommandExecutor> held(new CHelpCommandExecutor(false, false, nullptr));
    CCommandExecutor *before = held.data();
    EXPECT_FALSE(factory(false).createExecutor(25, none, &held, false));
    EXPECT_EQ(held.data(), before);
    EXPECT_THROW(factory(false).createExecutor(24, none, &held, false), std::runtime_error);
    EXPECT_EQ(held.data(), before);
}

TEST_F(Factory, ClearStagingOnItsOwnRefusesAStagedRequestInEveryMode)
{
    // The staged request is what makes the executor refuse; being in queued mode does not lift the
    // refusal.
    ASSERT_EQ(m_metadata->setString("Settings", "RequestStatus", "Staged"), 0);
    for (bool queued : {false, true}) {
        ParameterList none;
        // Both executors stay alive until they are compared. If the first were freed earlier, the
        // second could get the same address and look like the same object.
        QSharedPointer<CCommandExecutor> first, second;
        ASSERT_TRUE(factory(queued).createExecutor(11, none, &first, false));
        ASSERT_TRUE(factory(queued).createExecutor(11, none, &second, false));
        EXPECT_NE(first.data(), second.data()) << "every call builds anew";
        EXPECT_FALSE(first->isCommandAllowed()) << queued;
    }
}

// No fixture is needed because parameterFlags is static and works on the index and the words
// alone.
TEST(FactoryFlags, ParametersAskTheirExecutors)
{
    using Flags = CCommandExecutorFactory::ParameterFlags;
    struct Case {
        int index;
        QStringList words;
        // A pointer to member lets one table check different flags, each row naming the one it
        // reads.
        bool Flags::*flag;
        bool expected;
    } cases[] = {
        {2, {"SERVERSETTINGS"}, &Flags::serverSettingsRequested, true},
        {20, {"x", "serversettings"}, &Flags::serverSettingsRequested, true},
        {2, {}, &Flags::serverSettingsRequested, false},
        {4, {"a", "NoAutoVerify"}, &Flags::noAutoVerify, true},
        {4, {"noautoverify", "offlinehighsecurity"}, &Flags::offlineHighSecurity, true},
        {4, {"a"}, &Flags::noAutoVerify, false},
        {12, {}, &Flags::askBeforeReboot, true},
        {12, {"Force"}, &Flags::askBeforeReboot, false},
        {12, {"now", "force"}, &Flags::askBeforeReboot, true},
        {15, {"short"}, &Flags::versionOnly, true},
        {15, {"long", "short"}, &Flags::versionOnly, false},
        {17, {"x", "FORCE"}, &Flags::force, true},
        {17, {}, &Flags::force, false},
        {7, {"a", "importEverything"}, &Flags::importEverything, true},
        {6, {"importeverything"}, &Flags::importEverything, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.words.join(' ').toStdString());
        EXPECT_EQ(CCommandExecutorFactory::parameterFlags(c.index, parameters(c.words)).*c.flag, c.expected);
    }

    struct Code {
        int index;
        QStringList words;
        const char *returnCode;
    } codes[] = {
        {16, {}, ""},
        {16, {"TamselReturnCode=0"}, "0"},
        {16, {"x=3", "tamselreturncode=0"}, ""},
        {25, {}, ""},
        {25, {"tamselreturncode=2"}, "2"},
        {4, {"tamselreturncode=2"}, ""},
    };
    for (const Code &c : codes)
        EXPECT_EQ(CCommandExecutorFactory::parameterFlags(c.index, parameters(c.words)).agentReturnCode, c.returnCode)
            << c.index << " " << c.words.join(' ').toStdString();
}

TEST_F(Factory, DeploysRecordWhetherVerificationFollowsWhileTheyAreBuilt)
{
    // The rows that expect a change start from the opposite value, which proves that the build
    // wrote the page. For 4 "noautoverify" counts in second place, but not together with
    // "offlinehighsecurity", which leaves autoVerify. For 5 it must be the first word, so "force
    // noautoverify" leaves autoVerify too.
    struct Case {
        int index;
        QStringList words;
        const char *before;
        const char *after;
    } cases[] = {
        {4, {}, "noAutoVerify", "autoVerify"},
        {4, {"stagingdir=x", "NOAUTOVERIFY"}, "autoVerify", "noAutoVerify"},
        {4, {"noautoverify", "offlinehighsecurity"}, "autoVerify", "autoVerify"},
        {5, {}, "noAutoVerify", "autoVerify"},
        {5, {"noautoverify"}, "autoVerify", "noAutoVerify"},
        {5, {"force", "noautoverify"}, "autoVerify", "autoVerify"},
    };
    for (bool queued : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.index << " " << c.words.join(' ').toStdString() << " " << queued);
            writeRoot({{"Verify", c.before}});
            // The page was changed past the interface, so its read flag is reset to make it read
            // the page again.
            m_jex->resetReadFlag("UlvaanTamsel");
            // The executor is built but not run, so a change on the page comes from the building
            // alone.
            build(c.index, c.words, queued);
            EXPECT_EQ(controllerPage(kRootPage).value("Verify").toString(), c.after);
        }
    }
}

TEST_F(Factory, ActivateAsksTheQueueOnlyForAnAdministratorInTheQueuedMode)
{
    // The tasks differ in who can apply them. A pending item for Uefi may wait for the reboot,
    // while a pending item for RuntimeAgent holds the activation back. In the first row U1 is
    // complete and U2 is firmware, so the reboot is allowed; in the second U1 is still pending, so
    // it is not.
    const QJsonObject complete{{"State", "Complete"}, {"UpdatableBy", QJsonArray{"RuntimeAgent"}}};
    const QJsonObject firmware{{"State", "Pending"}, {"UpdatableBy", QJsonArray{"Uefi"}}};
    const QJsonObject pending{{"State", "Pending"}, {"UpdatableBy", QJsonArray{"RuntimeAgent"}}};
    struct Case {
        const char *name;
        bool queued;
        const char *requestor;
        QJsonObject tasks;
        bool queueRead;
        bool allowed;
    } cases[] = {
        {"firmware waits for the reboot", true, "OS Administrator", {{"U1", complete}, {"U2", firmware}}, true, true},
        {"firmware behind a pending item", true, "OS Administrator", {{"U1", pending}, {"U2", firmware}}, true, false},
        {"manager's request", true, "UlvaanPelorn", {{"U1", complete}, {"U2", firmware}}, false, false},
        {"not queued", false, "OS Administrator", {}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_metadata->setString("UlvaanTamsel", "OperationRequestor", c.requestor), 0);
        // This state would refuse an activation by itself, so the one allowed row can owe its
        // answer to nothing but the queue.
        ASSERT_EQ(m_metadata->setString("Settings", "RequestStatus", "Installing"), 0);
        ASSERT_EQ(m_metadata->setBool("Settings", "EnableOstrelQueuedUpdates", true), 0);
        ASSERT_TRUE(s_sim->set("update_tasks", c.tasks));
        // Requests made by the preparation are forgotten, so those inspected below come from the
        // build. They are inspected before isCommandAllowed is called, which keeps its requests
        // out as well.
        forgetRequests();
        EXPECT_EQ(build(12, {"force"}, c.queued), typeid(CRebootCommandExecutor).name());
        bool queueRead = false;
        for (const QString &request : requests())
            queueRead = queueRead || request.contains("UpdateTaskQueue", Qt::CaseInsensitive);
        EXPECT_EQ(queueRead, c.queueRead);
        // An administrator's queued activation is admitted by the queue's answer alone; the others
        // by the request state, which is not InstalledPendingReboot here.
        EXPECT_EQ(m_built->isCommandAllowed(), c.allowed);
    }
}

TEST_F(Factory, OnlyTheDeployRebootChainMayRebootTheHost)
{
    // Without an item asking for a reset, an administrator's "Always" reboots only where allowed.
    HSharedPtr options(new CHIntent());
    options->setString("Action", "Always");
    ASSERT_EQ(m_metadata->setHIntent("Settings", "RebootOptions", options), 0);
    ASSERT_EQ(m_metadata->setString("UlvaanTamsel", "StagingDirectory", "/tmp/stagingdirectory"), 0);
    // The single task is complete and asks for no reset, so a reboot can come from the "Always"
    // option alone.
    ASSERT_TRUE(s_sim->set("update_tasks", QJsonObject{{"U1", QJsonObject{{"State", "Complete"}}}}));
    for (int index : {4, 5, 16, 25}) {
        SCOPED_TRACE(index);
        ASSERT_EQ(build(index, {}, true), typeid(COstrelQueuedUpdateExecutor).name());
        // The list of reboot calls may hold earlier entries, so the test compares its growth
        // instead of its size.
        const int before = simhost::rebootCalls().size();
        EXPECT_EQ(m_built->execute(), 0);
        // A reboot still pending must not reach the next index or a later test. Cancelling does
        // not erase the recorded call, since index 5 still counts one afterwards.
        simhost::cancelPendingReboots();
        EXPECT_EQ(simhost::rebootCalls().size() - before, index == 5 ? 1 : 0);
    }
}

TEST_F(Factory, EngineRoadChainsCarryTheirRebootAndEnvironmentFlags)
{
    for (bool tarnel : {false, true}) {
        SCOPED_TRACE(tarnel ? "TARNEL" : "online");
        // The last flag is false, so deployments take the engine road and not the queue.
        CCommandExecutorFactory engineRoad(m_metadata.get(), m_adapter.get(), m_jex.get(), false, tarnel, false, false);
        // Command 4 leaves the reboot out and takes its offline flag from the environment. Command
        // 5 reboots after the deploy and stays online even under TARNEL.
        const struct {
            int index;
            bool rebootAfterDeploy;
            bool offline;
        } cases[] = {{4, false, tarnel}, {5, true, false}};
        // The earlier chain is kept alive so that the comparison below sees two existing security
        // utilities, one per chain.
        QSharedPointer<CInstallCommandExecutor> previous;
        for (const auto &c : cases) {
            ParameterList none;
            ASSERT_TRUE(engineRoad.createExecutor(c.index, none, &m_built, false));
            const auto install = m_built.dynamicCast<CInstallCommandExecutor>();
            // The cast gives null for another class, and the assertion stops the test before the
            // pointer is used.
            ASSERT_TRUE(install);
            EXPECT_EQ(install->rebootAfterDeploy(), c.rebootAfterDeploy);
            EXPECT_EQ(install->offlineEnvironment(), c.offline);
            EXPECT_TRUE(install->stageExecutor().dynamicCast<CStageCommandExecutor>());
            EXPECT_TRUE(install->rebootExecutor().dynamicCast<CRebootCommandExecutor>());
            EXPECT_TRUE(install->registerExecutor().dynamicCast<CRegisterCommandExecutor>());
            EXPECT_TRUE(install->verifyExecutor().dynamicCast<CVerifyCommandExecutor>());
            if (previous) {
                EXPECT_NE(previous->securityUtility(), install->securityUtility());
            }
            previous = install;
        }

        for (const QStringList &words : {QStringList{}, QStringList{"tamselreturncode=96"}}) {
            ParameterList list = parameters(words);
            ASSERT_TRUE(engineRoad.createExecutor(16, list, &m_built, false));
            const auto finish = m_built.dynamicCast<CInstallFinishCommandExecutor>();
            ASSERT_TRUE(finish);
            EXPECT_TRUE(finish->initialises());
            // Without the parameter the code is empty; "tamselreturncode=96" must arrive as the
            // text "96".
            EXPECT_EQ(finish->returnCode(), words.isEmpty() ? "" : "96");
            const auto deploy = finish->deployExecutor().dynamicCast<CInstallCommandExecutor>();
            ASSERT_TRUE(deploy);
            // The deployment inside the finish executor behaves like command 5: it reboots, and it
            // is online in both environments.
            EXPECT_TRUE(deploy->rebootAfterDeploy());
            EXPECT_FALSE(deploy->offlineEnvironment());
        }

        for (const char *mode : {"autodeployreboot", "autodeploy"}) {
            // The mode is stored before the building because the scheduled deployment takes its
            // reboot flag from it. Unlike command 5, this deployment follows the environment for
            // its offline flag, even when it reboots.
            ASSERT_EQ(m_metadata->setString("UlvaanTamsel", "Mode", mode), 0);
            ParameterList none;
            ASSERT_TRUE(engineRoad.createExecutor(21, none, &m_built, false));
            const auto schedule = m_built.dynamicCast<CScheduleCommandExecutor>();
            ASSERT_TRUE(schedule);
            const auto deploy = schedule->deployExecutor().dynamicCast<CInstallCommandExecutor>();
            ASSERT_TRUE(deploy);
            EXPECT_EQ(deploy->rebootAfterDeploy(), QString(mode) == "autodeployreboot");
            EXPECT_EQ(deploy->offlineEnvironment(), tarnel);
        }
        ParameterList offline = parameters({"offlinehighsecurity"});
        ASSERT_TRUE(engineRoad.createExecutor(4, offline, &m_built, false));
        EXPECT_EQ(m_built.dynamicCast<CHighSecurityOfflineDeployCommandExecutor>()->offline(), tarnel);

        // The recovery's own deploy-finish executor does not initialise and never completes a self-update.
        ParameterList none;
        ASSERT_TRUE(engineRoad.createExecutor(18, none, &m_built, false));
        const auto recover = m_built.dynamicCast<CRecoverCommandExecutor>();
        ASSERT_TRUE(recover);
        EXPECT_FALSE(recover->deployFinishExecutor()->initialises());
        EXPECT_NE(recover->deployFinishExecutor()->returnCode(), "1");
    }
}
