/*
 * Exercises the import of a configuration from a mounted bundle at two levels. One test calls the
 * static lookup on a scratch tree and compares the path it returns; the other goes through run(),
 * which executes the whole command and keeps its log records in m_log. ejects() looks at the
 * requests sent since run() last cleared them, so it only means something after a run.
 */
#include "configtest.h"

#include "fixture.h"
#include "importconfigfrombundracommandexecutor.h"

namespace {

const QString kMount = "/tmp/bundlemount";
const char kConfDir[] = "ulvaantamsel-1.0.1-7.linux.x86_64_conf";

class ImportFromBundle : public ConfigTest
{
protected:
    int run()
    {
        // The last argument puts the set executor in import mode; it gets no parameters and no
        // companion executors here.
        QSharedPointer<CSetCommandExecutor> set(
            new CSetCommandExecutor(false, true, m_metadata.get(), {}, nullptr, nullptr, nullptr, true));
        CImportConfigFromBundraCommandExecutor import(false, true, m_metadata.get(), m_adapter.get(), set);
        import.setSleepFunction([](int) { return 0; });
        // Cleared right before execute(), so requests from the setup or an earlier case do not
        // count in ejects().
        forgetRequests();
        const int result = import.execute();
        m_log = log().take();
        return result;
    }

    // Counts PATCH requests whose body is exactly this text; the same JSON with other spacing
    // would not be counted. Each comparison adds 0 or 1.
    int ejects() const
    {
        int count = 0;
        for (const QJsonObject &patch : newRedfish("PATCH"))
            count += patch.value("body").toString() == "{\"Image\":null}";
        return count;
    }

    QStringList m_log;
};

} // namespace

TEST_F(ImportFromBundle, TheAgentsPackageDirectoryIsFoundInEitherLayout)
{
    const QString first = kMount + "/a";
    const QString second = kMount + "/b";
    // Most cases create only a file named x, yet a path to tamsel_cfg.dat is expected, so the
    // lookup finds the directory and does not check for the file. In "both layouts" an existing
    // packages directory without a match ends the search in that mount path. Upper-case names
    // match too, and of "B" and "a" the "a" wins, so the order ignores case.
    const struct {
        const char *what;
        QStringList files;
        QStringList mountPaths;
        QString found;
    } cases[] = {
        {"packages", {"/a/packages/" + QString(kConfDir) + "/tamsel_cfg.dat"}, {first},
         first + "/packages/" + kConfDir + "/tamsel_cfg.dat"},
        {"software packages", {"/a/ulvaan/swpackages/" + QString(kConfDir) + "/x"}, {first},
         first + "/ulvaan/swpackages/" + kConfDir + "/tamsel_cfg.dat"},
        {"both layouts", {"/a/packages/x", "/a/ulvaan/swpackages/" + QString(kConfDir) + "/x"}, {first}, ""},
        {"second mount path", {"/b/packages/ULVAANTAMSEL-1.0.1-9.LINUX.X86_64_CONF/x"}, {first, second},
         second + "/packages/ULVAANTAMSEL-1.0.1-9.LINUX.X86_64_CONF/tamsel_cfg.dat"},
        {"first in name order", {"/a/packages/ulvaantamsel-1.0.1-B.linux.x86_64_conf/x",
                                 "/a/packages/ulvaantamsel-1.0.1-a.linux.x86_64_conf/x"},
         {first}, first + "/packages/ulvaantamsel-1.0.1-a.linux.x86_64_conf/tamsel_cfg.dat"},
        {"plain file", {"/a/packages/" + QString(kConfDir)}, {first}, ""},
        {"no package directory", {"/a/docs/x"}, {first}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A directory left by the previous case could satisfy the lookup, so the tree is rebuilt
        // each time.
        QDir(kMount).removeRecursively();
        for (const QString &file : c.files)
            writeTestFile(kMount + file, "x");
        EXPECT_EQ(CImportConfigFromBundraCommandExecutor::findConfigFile(c.mountPaths), c.found);
    }
    QDir(kMount).removeRecursively();
}

TEST_F(ImportFromBundle, RunsOnlyDuringTheSelfUpdateAndReportsAnUnattachedBundle)
{
    // A refusal and a failed mount both give 1, so only the log records below tell them apart.
    const struct {
        const char *state;
        bool selfUpdate;
        bool busy;
        int result;
    } cases[] = {
        {"Installing", false, false, 1},
        {"Idle", true, false, 1},
        {"installing", true, false, 1},
        {"Installing", true, true, 29},
    };
    given(NS_SETTINGS, "UriBaseline", "http://h/tmp/none.iso");
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << c.selfUpdate << c.busy);
        given(NS_SETTINGS, "RequestStatus", c.state);
        ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", c.selfUpdate), 0);
        ASSERT_TRUE(c.busy ? s_sim->fault("virtual_media_busy", {{"count", 0}}) : s_sim->clearFaults());
        EXPECT_EQ(run(), c.result);
        const bool allowed = c.selfUpdate && QString(c.state).compare("Idle") != 0;
        EXPECT_EQ(LogRecords::count(m_log, "INFO",
                                    QString("Current deploy status is %1. ImportConfig command is not allowed")
                                        .arg(c.state)),
                  allowed ? 0 : 1);
        // The busy message begins with the same words, yet this count must be 0 then, so whole
        // messages have to be compared.
        EXPECT_EQ(LogRecords::count(m_log, "ERROR", "Unable to mount Bundra"), allowed && !c.busy ? 1 : 0);
        EXPECT_EQ(LogRecords::count(m_log, "ERROR", "Unable to mount Bundra because Ostrel virtual media is busy"),
                  c.busy ? 1 : 0);
        EXPECT_EQ(LogRecords::count(m_log, "INFO", "Dismounting ISO"), 0) << "nothing attached, nothing detached";
        EXPECT_EQ(ejects(), 0);
    }
    // The last case leaves the busy fault set.
    s_sim->clearFaults();
}
