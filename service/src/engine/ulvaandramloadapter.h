#pragma once

#include "hintent.h"
#include "messageid.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>

class CKestrinSystemInventoryNS;
class CStreamTail;
class CTamselMetadataInterface;

// Drives the update engine Dramlo, a separate program run as a child process from the engine
// directory, and reads what it leaves behind. Lives on the stack of one command; never copied.
class CUlvaanDramloAdapter
{
public:
    // Run results of the engine.
    enum DramloRunResult {
        RunFailed = 1,
        RunSuccess = 2,
        RunRebootRequired = 3,
        RunUpToDate = 4,
        RunGeneralFailure = 5,
        RunBadParameter = 6,
        RunComponentFailed = 7,
        // The engine's files were not the verified ones: it was not started.
        RunNotVerified = 8,
        // Ended at the run's time limit.
        RunTimedOut = 9,
        // The engine's files could not be copied into the run directory: it was not started.
        RunNotCopied = 10
    };

    // Told of every engine process a run starts, before the process gets its input, and of the
    // run's end; a start it refuses ends the process unrun. Unset, runs are not recorded.
    class RunRecorder
    {
    public:
        virtual ~RunRecorder() = default;
        virtual bool started(qint64 pid, const QString &run) = 0;
        virtual void ended() = 0;
    };
    static void setRunRecorder(RunRecorder *recorder);
    // "the update engine did not finish within N hours"
    static QString timeLimitText(int timeoutMs);

    CUlvaanDramloAdapter(const QString &engineDirectory, const QString &sourcePath,
                         CTamselMetadataInterface *metadataInterface, bool oneHourDeploy, bool newerBuild);
    ~CUlvaanDramloAdapter();
    CUlvaanDramloAdapter(const CUlvaanDramloAdapter &) = delete;
    CUlvaanDramloAdapter &operator=(const CUlvaanDramloAdapter &) = delete;

    // True when a build file in the directory carries a build number of 800 or more.
    static bool isDebrandedVersion(const QString &directory);

    const QStringList &requiredFiles() const { return m_requiredFiles; }
    // The engine program and its working directory in the run directory.
    QString engineProgram() const;
    QString engineWorkingDirectory() const;

    // The root-only directory every start of the engine runs from: the engine's files (regular
    // files only, never reached through a link) are copied there and checked there right before
    // the start, so what was checked is what runs. Removed after the run; the next copy wipes a
    // leftover of a run that was killed.
    static QString runDirectory();
    // The copy and its check; false, and no run directory left, when either fails. copyFault says
    // why the copy failed, and is empty when it did not.
    static bool prepareRunDirectory(const QString &engineDirectory, QString *copyFault = nullptr);
    static void removeRunDirectory();

    // Report state of the last combined report read.
    bool hasFailedDependencies() const { return m_hasFailedDependencies; }
    HIntentList getFailedDependencyComponents() const { return m_failedDependencyComponents; }
    const QStringList &remainingComponentNames() const { return m_remainingComponentNames; }

    // "Could not copy the Dramlo files into <run directory>: <why>", after a run refused as RunNotCopied
    // or a version check answered with the file copy error.
    QString copyFailureText() const;

    // Checks before a run.
    bool compareUlvaanDramloFiles();
    int checkDramloVersion();
    bool isDramloAllowedInSecurityState();

    // Runs of the engine.
    DramloRunResult stage(HIntentList &needsInstall, bool &ownComponentFound, QString &ownComponentFileName,
                          int timeoutMs);
    DramloRunResult install();
    // The install's time limit.
    int deployTimeoutMs() const;
    int verify(HIntentList &needsInstall);
    // Runs the engine from a fresh run directory with input on its standard input; inputFile,
    // when given, is removed as soon as the engine has ended.
    // run names it to the run recorder (the operation).
    DramloRunResult runUlvaanDramlo(const QStringList &arguments, int timeoutMs, const QString &input,
                                    const QString &engineRoot, const QString &inputFile = QString(),
                                    const QString &run = QString());
    DramloRunResult validateCommandResponse(int exitStatus) const;
    QString convertToJexNodeStatus(int nodeReturnCode) const;

    // The engine's encrypted input file and command line.
    QString prepareInputFileContents(const QString &operation);
    void addTpmBypass(QStringList &arguments, QString &text);
    int encryptInputFile(const QString &text, const QString &path, QString &key);
    void buildArguments(QStringList &arguments, const QString &inputFilePath, const QString &operation);

    // Deploy and activation results.
    int updateDeployResults(CKestrinSystemInventoryNS &inventory);
    // The deploy-result reader on a report already read (null for an unreadable one).
    int updateDeployResultsRecord(const HSharedPtr &report, const QString &path, CKestrinSystemInventoryNS &inventory);
    int mergeDeployResults(const HIntentList &components, CKestrinSystemInventoryNS &inventory);
    void buildDeployedInventory(const HIntentList &components, CKestrinSystemInventoryNS &inventory);
    int updateActivationResults(CKestrinSystemInventoryNS &inventory, bool allComponents);

    // The pause after every run and the progress watcher's poll; tests shorten them.
    using SleepFunction = std::function<int(int ms)>;
    void setSleepFunction(SleepFunction sleep) { m_sleep = std::move(sleep); }
    void setWatcherPollMs(int ms) { m_watcherPollMs = ms; }
    // Told the engine's process id as soon as a run has started it.
    using StartedFunction = std::function<void(qint64 pid)>;
    void setStartedFunction(StartedFunction started) { m_started = std::move(started); }

    // Static file operations.
    static QString getDramloLogDirectory(bool newerBuild);
    static QString getInstallDetailsFilePath(bool newerBuild);
    static int deleteInstallDetailsFile(bool newerBuild);
    static int getDramloTempDirectory(QString &path);
    static bool findBundleXml(const QString &directory, QString &path);
    static int checkBundleIso(const QString &directory);
    static int getBundleVersion(const QString &directory, QString &version);
    // Deletes the database journal files below the directory; never follows a link and never
    // deletes a file this process's user does not own.
    static bool removeDbJournalFiles(const QString &directory);

    // Combined report and inventory results.
    int readCombinedReport(HIntentList &needsInstall, bool &ownComponentFound, QString &ownComponentFileName,
                           bool &needsInstallEmpty, bool verifyMode);
    int getInventoryResults(CKestrinSystemInventoryNS &inventory);
    static bool buildComponentInventory(const HIntentList &needsInstall, HIntentList &records,
                                        int &softwareAndDriverCount, int &firmwareCount, bool &rebootRequired);
    // The report reader on a document already read (null for an unreadable one): 0 or 1 as
    // readCombinedReport.
    int readCombinedReportRecord(const HSharedPtr &report, const QString &path, HIntentList &needsInstall,
                                 bool &ownComponentFound, QString &ownComponentFileName, bool &needsInstallEmpty,
                                 bool verifyMode);

    // Staged-component checks.
    void skipOwnComponentDowngrade(HIntentList &needsInstall);
    int collectRemainingComponents(bool &needsInstallEmpty);
    int compareComponents(const CKestrinSystemInventoryNS &inventory, const QStringList &exclusions);

    // Execution details and log collection.
    static QString getExecutionErrorCode();
    // The error code of one execution-details document (null for an unreadable one).
    static QString getExecutionErrorCode(const HSharedPtr &details, const QString &path);
    static int deleteExecutionDetailsFiles();
    static bool gatherlogs(const QString &prefix, bool useEngineCollector, bool moveToLogsDirectory,
                           const QString &engineDirectory, QString &archivePath, bool agentLogs,
                           bool debugLogDirectory);
    // Says whether the engine directory's files are the verified ones (0); the engine's own
    // collector runs only when it does. Unset, the engine's copy is never run.
    using EngineFileVerifier = std::function<int(const QString &engineDirectory)>;
    static void setEngineFileVerifier(EngineFileVerifier verifier);
    // True when the verifier is set and passes the directory; checked before every start of the
    // engine, since its files may have changed since the stage verified them.
    static bool isVerifiedEngine(const QString &engineDirectory);

private:
    void trace(const char *operation) const;
    // prepareRunDirectory for the engine directory; refusal says why the engine may not start
    // (RunNotCopied, with the copy's fault kept, or RunNotVerified).
    bool mayStartEngine(DramloRunResult &refusal);
    // A run of the engine from the prepared run directory; the directory goes as soon as the
    // engine has ended.
    DramloRunResult runPrepared(const QStringList &arguments, int timeoutMs, const QString &input,
                                const QString &engineRoot, const QString &inputFile, const QString &run);
    // One run's run directory, input file written into it after the check, command line and
    // engine run, then its final line.
    DramloRunResult runOperation(const QString &operation, const QString &inputFileName, bool tpmBypass,
                                 int timeoutMs, const QString &engineRoot);
    bool isTpmBypassRequested();
    // Settings the report readers use; false or empty without a metadata interface.
    bool settingBool(const QString &tag, const QString &key) const;
    QString settingString(const QString &tag, const QString &key) const;
    void removeOldCombinedReports();
    // The engine's output for the log: credentials and the session key (also in hex) masked,
    // only the end of a long stream kept, control characters escaped.
    QString forLog(const CStreamTail &output, const QString &sessionKey) const;
    // A text member of a report record; empty when the record or the member is missing.
    static QString textOf(const HSharedPtr &record, const QString &name);
    // findBundleXml with the ERROR line of a directory that holds none.
    static bool locateBundleXml(const QString &directory, QString &path);
    void readNeedsInstall(const HSharedPtr &report, HIntentList &needsInstall, bool &ownComponentFound,
                          QString &ownComponentFileName, bool &needsInstallEmpty, bool verifyMode);
    void readFailedDependencies(const HSharedPtr &report, const QString &path);
    static void applyInventoryTypes(const HSharedPtr &report, const HIntentList &components);
    // The directory whose collector runs: the agent's own, or the run directory holding the
    // engine's checked copy.
    static QString chooseCollector(bool useEngineCollector, const QString &engineDirectory);
    // The start function of one engine run for the process runners: the run recorded (and also
    // told, when given) before the process gets its input; the recorder hears of the run's end
    // when this goes.
    class RecordedRun
    {
    public:
        explicit RecordedRun(const QString &run) : m_run(run) {}
        ~RecordedRun();
        RecordedRun(const RecordedRun &) = delete;
        RecordedRun &operator=(const RecordedRun &) = delete;
        std::function<bool(qint64)> started(const std::function<void(qint64)> &also = {});

    private:
        QString m_run;
        bool m_recorded = false;
    };

    // Removes the run directory when it goes, whichever way a run ends.
    class RunDirectoryCleanup
    {
    public:
        explicit RunDirectoryCleanup(bool made) : m_made(made) {}
        ~RunDirectoryCleanup();
        RunDirectoryCleanup(const RunDirectoryCleanup &) = delete;
        RunDirectoryCleanup &operator=(const RunDirectoryCleanup &) = delete;

    private:
        bool m_made;
    };
    static void moveArchivesToLogsDirectory(const QString &collectorDirectory, const QString &prefix);

    QString m_sourcePath;
    QString m_engineDirectory;
    QString m_engineVersion;
    QString m_copyFault;
    QStringList m_remainingComponentNames;
    CTamselMetadataInterface *m_metadataInterface;
    // Never set: trace lines show an empty time.
    QTime m_time;
    HIntentList m_needsInstallComponents;
    HIntentList m_failedDependencyComponents;
    HIntentList m_signatureFailedComponents;
    bool m_hasFailedDependencies = false;
    bool m_hasOmittedComponents = false;
    bool m_oneHourDeploy;
    bool m_newerBuild;
    QStringList m_requiredFiles;
    SleepFunction m_sleep;
    StartedFunction m_started;
    int m_watcherPollMs;
};
