#pragma once

// Suites of the application object. The object is the process's Qt application, so such a
// binary brings its own main: it creates no application of its own, and it runs as a copy in
// /opt/tamsel/bin, where the program finds its data, config and tmp directories beside it.
// Include this header in one source file of the binary only.

#include "namespaces/namespacetest.h"

#include "commandexecutor.h"
#include "global.h"
#include "jsoninterface.h"
#include "kestrinapplication.h"
#include "qtprint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

const char kInstalledBinDir[] = "/opt/tamsel/bin";
const char kUnsupported[] = "Failed to initialize command execution object; unsupported command";

// The argument vector outlives the application built over it.
struct ArgumentVector {
    explicit ArgumentVector(const QStringList &arguments)
    {
        for (const QString &argument : arguments)
            words.push_back(argument.toLocal8Bit());
        for (QByteArray &word : words)
            pointers.push_back(word.data());
        pointers.push_back(nullptr);
        count = int(words.size());
    }
    std::vector<QByteArray> words;
    std::vector<char *> pointers;
    int count = 0;
};

// What the runner handed to the factory.
struct ExecutorRequest {
    int index = 0;
    QStringList parameters; // "name=value", in order
    bool installer = false;
    bool queued = false;
};

class ResultExecutor : public CCommandExecutor
{
public:
    explicit ResultExecutor(int result) : CCommandExecutor(false, false, nullptr), m_result(result) {}
    int execute() override { return m_result; }

private:
    int m_result;
};

// The application with its executor requests recorded; with realFactory clear they are answered by
// an executor that returns executorResult.
class TestApplication : private ArgumentVector, public CKestrinApplication
{
public:
    TestApplication(const QStringList &arguments, bool tarnel, bool miniIso, bool redfish = true)
        : ArgumentVector(arguments), CKestrinApplication(count, pointers.data(), tarnel, redfish, miniIso)
    {
    }

    // The argument text as the process list shows it.
    QString shownArguments() const
    {
        QStringList shown;
        for (const QByteArray &word : words)
            shown << QString::fromLocal8Bit(word.constData());
        return shown.join(' ');
    }

    QList<ExecutorRequest> requests;
    bool realFactory = false;
    int executorResult = 0;

protected:
    QSharedPointer<CCommandExecutor> createCommandExecutor(int index, HIntentList &parameters, bool installer,
                                                           bool queued) override
    {
        ExecutorRequest request{index, {}, installer, queued};
        for (const HSharedPtr &parameter : parameters) {
            bool ok = false;
            request.parameters << parameter->getString("parameter_name", ok) + "=" +
                                      parameter->getString("parameter_value", ok);
        }
        requests << request;
        if (realFactory)
            return CKestrinApplication::createCommandExecutor(index, parameters, installer, queued);
        return QSharedPointer<CCommandExecutor>(new ResultExecutor(executorResult));
    }
};

// The application over the simulated controller with the agent registered and its pages written.
class ApplicationTest : public NamespaceTest
{
protected:
    // As the entry point does before any command.
    static void SetUpTestSuite()
    {
        NamespaceTest::SetUpTestSuite();
        ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    }

    void SetUp() override
    {
        NamespaceTest::SetUp();
        // The management product's pages exist, so reading them needs no retries.
        ASSERT_TRUE(s_sim->set("server_settings",
                               QJsonObject{{"firmwaredriverbaselinesettings", QJsonObject{{"BaselineUri", "None"}}},
                                           {"tasksettings", QJsonObject{{"Name", "manager"}}}}));
        QDir("/opt/tamsel/vital").removeRecursively();
        for (const char *file : {"/usr/local/tamsel/tamsel_recovery.dat", "/opt/tamsel/tmp/backup_cfg_selfupdate.dat",
                                 "/opt/tamsel/tmp/backup_cfg.dat", "/opt/tamsel/config/backup_cfg_installing.dat"})
            QFile::remove(file);
    }

    void TearDown() override
    {
        m_app.reset();
        NamespaceTest::TearDown();
    }

    // The agent as the controller knows it after a registration.
    void registerWithPages(const QJsonObject &root = {}, const QJsonObject &settings = {})
    {
        registerAgent();
        writeRoot(root);
        writeSettings(settings);
    }

    TestApplication &app(const QStringList &arguments = {"/opt/tamsel/bin/tamsel"}, bool tarnel = false,
                         bool miniIso = false)
    {
        m_app.reset();
        m_app = std::make_unique<TestApplication>(arguments, tarnel, miniIso);
        return *m_app;
    }

    // Runs a step that may reach an executor this build does not carry; true when it did.
    template <typename Step>
    static bool reachesUnbuiltExecutor(Step step)
    {
        try {
            step();
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), kUnsupported);
            return true;
        }
        return false;
    }

    CJsonInterface m_json;
    std::unique_ptr<TestApplication> m_app;
};

} // namespace

int main(int argc, char **argv)
{
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 2;
    const QString path = QString::fromLocal8Bit(self, int(length));
    if (QFileInfo(path).path() != kInstalledBinDir) {
        const QString copy = QString(kInstalledBinDir) + "/" + QFileInfo(path).fileName();
        QDir().mkpath(kInstalledBinDir);
        QFile::remove(copy);
        if (!QFile::copy(path, copy))
            return 2;
        const QByteArray target = copy.toLocal8Bit();
        execv(target.constData(), argv);
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
