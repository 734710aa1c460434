/*
 * Runs the key import with missing, empty and keyless directories and in different request states,
 * and checks the result, the exact console text and the log. All cases return 1, so the printed
 * lines are what distinguishes a malformed command, a refused state and a failed utility.
 */
#include "configtest.h"

#include "command.h"
#include "importkeyscommandexecutor.h"
#include "securityutilitylinux.h"

namespace {

const QString kKeyDirectory = "/tmp/importkeys";
const char kMalformed[] = "The Import of public keys has failed. The command was not structured correctly.";
const char kInstalling[] = "The Import of public keys has failed since the status is Installing.";
const char kFailed[] = "The Import of public keys has failed. Check Logs for more details.";

// Builds one "dir" parameter in the name and value form that the executor reads.
HSharedPtr directory(const QString &value)
{
    HSharedPtr parameter(new CCommandParameter());
    parameter->setString("parameter_name", "dir");
    parameter->setString("parameter_value", value);
    return parameter;
}

} // namespace

class ImportKeys : public ConfigTest
{
};

TEST_F(ImportKeys, RefusalsAndAFailedImportSayWhatHappened)
{
    // Recreated empty, so the directory exists but holds no keys.
    QDir(kKeyDirectory).removeRecursively();
    QDir().mkpath(kKeyDirectory);
    // The shown lines are in print order. "installing" in lower case is still refused, and it
    // prints the malformed line as well although a directory was given.
    const struct {
        const char *state;
        HIntentList parameters;
        QStringList shown;
    } cases[] = {
        {"Idle", {}, {kMalformed}},
        {"Idle", {directory("")}, {kMalformed}},
        {"installing", {directory(kKeyDirectory)}, {kInstalling, kMalformed}},
        // A directory without keys: the utility fails and the log says why.
        {"Staged", {directory("/nowhere"), directory(kKeyDirectory), directory("")}, {kFailed}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        given(NS_SETTINGS, "RequestStatus", c.state);
        CImportKeysCommandExecutor import(false, false, m_metadata.get(),
                                          QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()),
                                          c.parameters);
        // Drops earlier records, so the count below covers this execute() alone.
        log().take();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(import.execute(), 1);
        EXPECT_EQ(QString::fromStdString(::testing::internal::GetCapturedStdout()), c.shown.join('\n') + '\n');
        // Only the case that reaches the utility may log the warning.
        EXPECT_EQ(LogRecords::count(log().take(), "WARN", "No Keys to import. Verification of components might have a "
                                                          "problem."),
                  c.shown == QStringList(kFailed) ? 1 : 0);
    }
}
