#pragma once

#include "commandexecutor.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>

class CInstallationSupport;
class CJexInterface;
class CSecurityUtility;
class CRecoveryMarker;
class CUlvaanDramloAdapter;

// DEPLOY and DEPLOYREBOOT on the engine road: stages when needed, checks the staged set and the
// engine, backs up the settings, runs the engine's install and records its outcome; or hands a
// staged build of the agent itself over to its self-update.
class CInstallCommandExecutor : public CCommandExecutor
{
public:
    enum DeployCode {
        kRefusalWriteFailed = 1,
        kSelfUpdateSignatureFailed = 33
    };

    // What the end of a deploy publishes through and runs, handed to finishDeploy by both of
    // its callers (the deploy and the deploy-finish executors).
    struct FinishContext {
        CCommandExecutor *publisher;
        CTamselMetadataInterface *metadata;
        CJexInterface *jexInterface;
        CInstallationSupport *support;
        bool offlineEnvironment;
        bool rebootAfterDeploy;
        QSharedPointer<CCommandExecutor> registerExecutor;
        QSharedPointer<CCommandExecutor> rebootExecutor;
        QSharedPointer<CCommandExecutor> verifyExecutor;
        // The pause of waitForInventoryRead; unset, the events-processing sleep.
        std::function<void(int ms)> sleep;
        // The engine build that ran the deploy: where its report lies.
        bool newerBuild;
        // How this process's engine run ended (a DramloRunResult); 0 when the engine ran in an earlier
        // process and only its report is left.
        int engineResult = 0;
    };

    CInstallCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                            CJexInterface *jexInterface, QSharedPointer<CCommandExecutor> stageExecutor,
                            QSharedPointer<CCommandExecutor> rebootExecutor,
                            QSharedPointer<CCommandExecutor> registerExecutor,
                            QSharedPointer<CCommandExecutor> verifyExecutor,
                            QSharedPointer<CSecurityUtility> securityUtility, bool rebootAfterDeploy,
                            bool offlineEnvironment, QSharedPointer<CInstallationSupport> support);

    int execute() override;
    bool isCommandAllowed() override;

    bool rebootAfterDeploy() const { return m_rebootAfterDeploy; }
    bool offlineEnvironment() const { return m_offlineEnvironment; }
    const QSharedPointer<CCommandExecutor> &stageExecutor() const { return m_stageExecutor; }
    const QSharedPointer<CCommandExecutor> &rebootExecutor() const { return m_rebootExecutor; }
    const QSharedPointer<CCommandExecutor> &registerExecutor() const { return m_registerExecutor; }
    const QSharedPointer<CCommandExecutor> &verifyExecutor() const { return m_verifyExecutor; }
    const QSharedPointer<CSecurityUtility> &securityUtility() const { return m_securityUtility; }
    const QSharedPointer<CInstallationSupport> &support() const { return m_support; }

    // The engine's pause after its run; tests shorten it.
    using SleepFunction = std::function<int(int ms)>;
    void setSleepFunction(SleepFunction sleep) { m_sleep = std::move(sleep); }

    // After the engine's install run: restores the settings backup, records the results and
    // decides between reboot, activation and failure. The deploy's result code.
    static int finishDeploy(const FinishContext &context);
    // An engine still running at its deadline: 48 or 103, or a failed publication's code.
    // The engine was ended at its time limit.
    static int reportDeployTimeout(CCommandExecutor *publisher, bool newerBuild, int timeoutMs);
    static int reportDeployFailure(CCommandExecutor *publisher, bool newerBuild, int outcome,
                                   const QStringList &failedComponents);

    // Publishes a request state with its code, additional codes and their arguments; the
    // publication's result (0 when done).
    // How long the package tool is given to install the agent's own package.
    static const int kPackageInstallTimeoutMs = 600000;

    static int publish(CCommandExecutor *publisher, const QString &state, int code, QList<int> additionalCodes = {},
                       QList<QStringList> arguments = {}, const QString &engineMessageId = QString());
    // The staged agent package copied where only root may write; copy names the copy.
    static bool copyAgentPackage(const QString &stagingDirectory, const QString &name, QString &copy);
    // The package's name, version and release as "name-version-release", read from the package.
    static bool readPackageFullName(const QString &package, QString &fullName);
    // True when the host's package tool shows the package of that full name installed.
    static bool isPackageInstalled(const QString &fullName);
    // True when the host's package tool shows the staged agent package (its name, version and
    // release) installed.
    static bool isAgentPackageInstalled(const QString &stagingDirectory, const QString &name);
    // The engine's logs into the staging directory, named for the deploy.
    static void collectDeployLogs(const QString &stagingDirectory, bool newerBuild);

private:
    int runDeploy(bool &gatherLogs, bool &newerBuild);
    int getRefusalCode();
    int stageIfNeeded(const QString &requestStatus, const QStringList &messageIds);
    void recordDeployStartTime();
    int deploySelfUpdate();
    // Installs the checked package; only then does the agent leave for its self-update.
    int startSelfUpdate(const QString &package, const QString &fullName);
    int runEngineDeploy(const QString &stagingDirectory, bool &newerBuild);
    // The engine's install report and progress files of an earlier run removed; false when a report is left.
    static bool removeEarlierEngineReports(bool newerBuild);
    bool verifyStagedFiles(CUlvaanDramloAdapter &adapter);
    int reportVersionCheckFailure(int check, const CUlvaanDramloAdapter &adapter);
    static void removeEngineJournalFiles(const QString &stagingDirectory);
    int deployWithEngine(const QString &stagingDirectory, bool newerBuild, CRecoveryMarker &marker);
    int runInstall(CUlvaanDramloAdapter &adapter, CRecoveryMarker &marker);
    void gatherDeployLogs(bool newerBuild);
    // Refuses with 82 or 83 by publishing the unchanged request state; false then.
    bool isSubOperationAllowed();

    // Steps of finishDeploy.
    static int recordDeployResults(const QString &stagingDirectory, bool newerBuild, bool offlineEnvironment,
                                   CTamselMetadataInterface *metadata, QString &message, QStringList &failedComponents);
    static int recordActivationResults(const QString &stagingDirectory, CTamselMetadataInterface *metadata,
                                       QString &message);
    static void writeDeployResultsFile(CTamselMetadataInterface *metadata, QString &hint);
    static void registerForAutoVerify(const FinishContext &context, QString &message);
    static void saveLastBootUptime(CTamselMetadataInterface *metadata);
    static void waitForInventoryRead(const FinishContext &context);
    // Offline, every successful deploy ends "Activated"; the publication's result.
    static int activateOffline(const FinishContext &context);
    static int finishRebootRequired(const FinishContext &context);
    static int finishWithoutReboot(const FinishContext &context);

    CJexInterface *m_jexInterface;
    QSharedPointer<CCommandExecutor> m_stageExecutor;
    QSharedPointer<CCommandExecutor> m_rebootExecutor;
    QSharedPointer<CCommandExecutor> m_registerExecutor;
    QSharedPointer<CCommandExecutor> m_verifyExecutor;
    QSharedPointer<CSecurityUtility> m_securityUtility;
    QSharedPointer<CInstallationSupport> m_support;
    bool m_rebootAfterDeploy;
    bool m_offlineEnvironment;
    SleepFunction m_sleep;
};
