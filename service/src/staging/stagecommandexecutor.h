#pragma once

#include "commandexecutor.h"
#include "hintent.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>

class CJexAdapter;
class CSecurityUtility;
class CUlvaanDramloAdapter;

// STAGE: brings the update engine and the applicable components of a bundle ISO into the
// staging directory, runs the engine's inventory over them and leaves the request at "Staged",
// "StageFailed" or "Activated".
class CStageCommandExecutor : public CCommandExecutor
{
public:
    // The whole stage run shares one budget on the stage timer.
    static const int kStageBudgetMs = 7200000;
    // With this much time left or less the engine is not started.
    static const int kMinimumEngineTimeMs = 300000;
    static const int kNoAdditionalMessage = 112;
    // The controller's virtual media the bundle ISO is mounted from.
    static constexpr char kMediaKind[] = "DVD";
    // The boot media, where the offline environment finds its bundle.
    static constexpr char kOfflineBundleMount[] = "/mnt/boot";

    // Result codes of a run.
    enum StageCode {
        kQueuedModeOrRefusedWrite = 1
    };

    CStageCommandExecutor(bool autoMode, bool silent, CJexAdapter *jexAdapter, CTamselMetadataInterface *metadata,
                          QSharedPointer<CCommandExecutor> clearStaging, QSharedPointer<CSecurityUtility> security,
                          bool offlineEnvironment, bool queuedMode);

    int execute() override;
    bool isCommandAllowed() override;

    // Publishes a stage outcome with the schedule and failed-dependency rules; the code when
    // published (and the message shown), else the publication's result.
    int setStageState(QString &state, const QString &message, int code, bool flag, int additionalCode,
                      const QStringList &additionalArgs, const QString &engineMessageId);

    // Decisions on the stage timer and the baseline URI, free of any state.
    static bool isBaselineUriAccepted(const QString &uri);
    // Names from a bundle, the controller or a medium become copy filters and paths below the
    // staging folder: only plain file names without wildcards pass (an ERROR names the others).
    static bool isPlainPackageName(const QString &name);
    // True, with an ERROR record, when the path on the medium is a link: a link is never
    // followed as a copy source.
    static bool isMediumLink(const QString &path);
    // 45 for a copy that failed within the budget, 55 past it.
    static int copyFailureCode(int elapsedMs);
    // The time the engine run is given: what is left of the budget, or 0 when too little is.
    static int engineRunTime(int elapsedMs);
    // True for the engine's stage results that mean the inventory completed.
    static bool isInventoryComplete(int stageResult);
    // The engine's inventory failure code for the engine variant.
    static int inventoryFailureCode(bool newerEngine);
    // The first "packages" folder, else "ulvaan/swpackages" folder, of the mount paths.
    static QString findBundleFolder(const QStringList &mountPaths);

    // Space tests: twice the copied bytes (the engine test adds a fixed reserve) must be free.
    static bool checkDiskSpaceForDramlo(const QString &engineFolder, const QStringList &nameFilters,
                                        const QString &stagingFolder, quint64 &requiredBytes);
    static bool checkDiskSpaceForFiles(const QString &sourceFolder, const QStringList &fileNames,
                                       const QString &targetFolder, quint64 &requiredBytes);
    static bool checkDiskSpaceForComponents(const QString &sourceFolder, const HIntentList &records,
                                            const QString &targetFolder);

    int copyDramloFiles(const QString &engineFolder, const QString &stagingFolder, bool copyRestTool,
                        const QStringList &programNames, const QStringList &restToolNames);
    int copyRemainingDramloFiles(const QString &engineFolder, const QString &stagingFolder, bool copyVeskDriver,
                                 const QStringList &remainingNames);

    // 0 with the package names to stage in any case, 1 when the database could not be read.
    static int readSelfDiscoveryComponents(QStringList &components, const QString &databasePath,
                                           const QString &componentFolder);
    int copyApplicableComponents(HIntentList &records, const QString &targetFolder, const QString &sourceFolder,
                                 const QString &agentPackageName, bool &selfUpdate, bool &newerAgent);
    int copyComponentsToSwpackages(const QString &sourceFolder, const QString &targetFolder, HIntentList &installSet,
                                   const QStringList &names, bool installSetMode, bool newerEngine, bool &activated);
    // MessageCode::kSuccess when the install set names components that are all plain files of the folder;
    // else the stage's failure, published.
    int checkInstallSet(const QString &sourceFolder, const QStringList &names);
    static bool copyCompsigFiles(const QString &sourceFolder, const QString &targetFolder,
                                 const QStringList &packageNames);
    static int deleteInapplicableComponents(const QString &stagingFolder, const HIntentList &records);

    // Self-update detection of the agent's own package among the components.
    static bool isNewerTamselPackage(const QString &folder, const QString &fileName, bool &isAgentPackage);
    static bool findTamselPackages(const HIntentList &records, const QString &folder, QString &agentPackageName);
    int checkSelfUpdateComponent(bool &selfUpdate, const QString &agentPackageName, HIntentList &records,
                                 const QString &stagingFolder, bool &found);

    // The stage timer's reading and the pauses; tests replace them.
    using ElapsedFunction = std::function<int()>;
    using SleepFunction = std::function<int(int ms)>;
    void setElapsedFunction(ElapsedFunction elapsed) { m_elapsedMs = std::move(elapsed); }
    void setSleepFunction(SleepFunction sleep) { m_sleep = std::move(sleep); }

private:
    // What the bundle phase hands to the engine phase.
    struct BundleContext {
        QString bundleFolder;
        QString stagingFolder;
        QString componentSourceFolder;
        bool newerEngine = false;
        bool selfDiscovery = false;
        bool componentSource = false;
        QStringList selfDiscoveryList;
        CUlvaanDramloAdapter *adapter = nullptr;
    };

    void show(const QString &text, int type = 0);
    int fail(int code, const QString &text, int additionalCode = kNoAdditionalMessage,
             const QStringList &arguments = QStringList(), const QString &engineMessageId = QString());
    int refusal();
    bool writeMarker();
    // The recovery file told that "Staging" is published: what the stage clears from then on is
    // settled by that state.
    void recordStagingPublished();
    int prepare();
    int startStage();
    int mountBundle(class CIsoMounter &mounter, const QString &uri, const QString &maskedUri,
                    QStringList &mountPaths);
    void readBaselineDatabase(BundleContext &context);
    int runBundlePhase(BundleContext &context, const QString &maskedUri, bool &engineReady);
    void endRun(bool engineReady, bool newerEngine);

    int runEnginePhase(BundleContext &context, bool &engineReady);
    int copyEngine(BundleContext &context, bool &engineReady);
    // The stage's end when the engine's files are not the verified ones.
    int failEngineVerification();
    // The stage's end when the engine's files could not be copied into the run directory.
    int failPrivateCopy(const CUlvaanDramloAdapter &adapter);
    int failEngineCopy();
    int copyWholeSet(BundleContext &context, HIntentList &components, bool directDeploy, bool &done);
    void cleanSelfDiscoveryFiles(const BundleContext &context);
    int componentVerificationFailure();
    int finishApplicable(BundleContext &context, HIntentList &components, bool directDeploy, bool selfUpdate,
                         bool newerAgent, const QString &agentPackage);
    int publishActivated();
    void recordStatistics(BundleContext &context, const QString &bundleVersion, int &result);
    void clearStagingAfterFailure(const char *what);

    CJexAdapter *m_jexAdapter;
    bool m_offlineEnvironment;
    bool m_queuedMode;
    bool m_hasFailedDependencies = false;
    HIntentList m_failedDependencyComponents;
    QSharedPointer<CCommandExecutor> m_clearStaging;
    QSharedPointer<CSecurityUtility> m_security;
    ElapsedFunction m_elapsedMs;
    // When the stage timer started: the statistics' start time.
    QDateTime m_stageStart;
    SleepFunction m_sleep;
};
