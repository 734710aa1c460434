#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTime>

class CLogger;

// The agent's static host utilities and process-wide state. Never instantiated.
// The implementation is split by concern: global.cpp (directories, switches, logging
// start-up), globalprocess.cpp, globalfiles.cpp, globalmedia.cpp, globalprobes.cpp,
// globalcrypto.cpp, globalsignature.cpp.
class CGlobal
{
public:
    virtual ~CGlobal() = default;
    virtual void abstractClass() = 0;

    // --- process-wide directories and switches ---
    static QDir g_logDir;
    static QDir g_tempDir;
    static QDir g_legacyDataDir;
    static QTime g_operationTimer;
    static bool g_serviceMode;
    static bool g_useEsxiComponentBundle;

    static bool isServiceMode();
    static bool initLogDirectory();
    static bool initTempDirectory();
    static bool initLegacyDataDirectory();
    static bool getTmpPath(QString &path);
    static bool getEngineTmpPath(QString &path);
    static int operationElapsedMs();

    // --- logging ---
    static CLogger *g_logger;
    static QString g_logFileKey;

    static void initLogging(const QString &baseName);
    static void startGlobalLogger(const QString &baseName);
    static QString selectLogFile(const QString &dirPath, const QString &baseName);
    static void deleteGlobalLogger();
    static void stopGlobalLogger();
    // One record on g_logger under g_logFileKey; does nothing while no logger exists.
    static void log(int level, const char *sourceFile, int line, const QString &message, int auditType = 0);
    // The GUID every audit record carries.
    static QString getInstallationGuid();

    // --- process execution and console ---
    // The one way a value enters a shell command line: as one single-quoted argument.
    static QString shellQuote(const QString &value);

    // QProcess runners: no shell, arguments passed unchanged. True when the program started
    // within 30 s and finished within timeoutMs; outputs are trimmed and set only then.
    static bool runProcessForOutput(const QString &workingDir, const QString &program, const QStringList &arguments,
                                    QByteArray &output, int timeoutMs);
    static bool runProcessMergedOutput(const QString &workingDir, const QString &program,
                                       const QStringList &arguments, QByteArray &output, QByteArray &errorOutput,
                                       int timeoutMs);
    static bool runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                           QByteArray &output, QByteArray &errorOutput, int &exitCode, int timeoutMs);
    // Writes input + "\n" to the program; a non-empty engineRoot goes to DRAMLO_ROOT (dramloName)
    // or ULVAANDRAMLO_ROOT.
    static bool runProcessWithInput(const QString &workingDir, const QString &program, const QStringList &arguments,
                                    const QByteArray &input, QByteArray &output, QByteArray &errorOutput,
                                    int &exitCode, int timeoutMs, const QString &engineRoot, bool dramloName);
    static bool runProcessWithTerm(const QString &workingDir, const QString &program, const QStringList &arguments,
                                   int timeoutMs);
    static bool startDetachedProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                                     qint64 &pid);

    // Shell runners: the command line goes to /bin/sh unchanged, so callers quote every value.
    // executeSystemCommand returns the exit status, the signal number, or 1.
    static int executeSystemCommand(const QString &command, bool logResult);
    static bool executeShellCommand(const QString &command, QByteArray &output);
    static bool runCommandToFile(QString &command, QByteArray &output, const QString &path, const QString &ignored,
                                 bool removeFile);

    static bool isProcessAlive(int pid);
    static bool isProcessNameListed(const QString &name);
    static bool isDramloServiceRunning();
    static bool countAgentProcesses(int &serviceCount, int &commandCount);
    static bool isServiceProcessRunning();

    static void printToConsole(const QString &text, bool newline);
    static void printTimestamped(const QString &text);
    static QString readConsoleLine(const QString &prompt, bool echo);
    static QString readPassword(const QString &prompt);
    // One key from standard input, without echo; -1 at end of input.
    static int readCharacterNoEcho();

    static int sleepMilliseconds(int ms);
    static QString extractEnclosedText(QString &text, const QString &startMarker, const QString &endMarker);
    static void postApplicationEvent();

    // Kept for the entry point's call sites; they never block and never refuse.
    static int lockForConcurrency(int kind);
    static int unlockForConcurrency(int kind);
    static bool isOnDemandOperationRunning();
    static bool closeStandardFds();
    // Kind 1: "ondemand.lock", else "service.lock", held until the process ends. 0 when held.
    static int lockFileForConcurrency(int kind);

    // --- files and directories ---
    static const char kServicePidFile[];

    static bool makePath(QDir &dir, QString &path);
    static bool removeDirectory(const QString &path);
    static bool recreateDirectory(const QString &path);
    static bool copyDirectory(const QString &source, const QString &destination, const QStringList &nameFilters,
                              bool recursive, bool makeExecutable, bool removeSource,
                              const QStringList &exclusions, int timeoutMs);
    static bool copyFile(const QString &source, const QString &destination, bool removeDestinationFirst);
    static bool removeFile(const QString &path);
    static bool readFile(QString &text, const QString &path);
    static bool writeFile(const QString &text, const QString &path);
    // 0 and a zero-terminated malloc'ed buffer the caller frees; 1 on failure.
    static int readBinaryFile(const QString &path, char **buffer, int &length);
    static int readFileLines(const QString &path, QStringList &lines);
    static bool stripEnclosingMarkers(QString &text, const QString &startMarker, const QString &endMarker);
    static QString getFileNameFromPath(const QString &path);
    static void getDirectorySize(const QString &path, const QStringList &nameFilters, quint64 &total);
    static void maskUriCredentials(QString &text);
    static int extractZipFile(const QString &archive, const QString &destination);
    static bool writeLinuxServicePidToFile();
    static bool readLinuxServicePidFromFile(int &pid);
    static void deleteLinuxServicePidFile();

    // --- media mounting and device detection ---
    static const char kVirtualMediaMountPoint[];

    static void getCdromDrives(QStringList &drives);
    // 0 and drive replaced by its /dev path when it is the controller's virtual DVD-ROM.
    static int findOstrelVirtualMediaDevice(QString &drive);
    // 0 even when mount fails (the caller checks the content); 1 when the mount point cannot be made.
    static int mountVirtualMedia(const QString &device);
    static bool unmountVirtualMedia(const QString &target);
    static int mountIsoImage(const QString &isoPath, const QString &mountPoint);

    // --- platform and version probes ---
    // Filled by the namespace interface: collects the engine's logs from stagingPath and
    // writes them to the controller.
    using OfflineLogUploader = void (*)(const QString &applicationDir, bool redfish, bool miniIso,
                                        const QString &stagingPath);

    static bool g_controllerDetected;
    static bool g_selfUpdateChecked;
    static bool g_selfUpdateNewer;
    // grep basic regular expression for the controller's line of `lspci -p`.
    static QString g_controllerPciPattern;
    static OfflineLogUploader g_offlineLogUploader;

    static bool isVersionAbove420(const QString &version);
    static bool isVersion420(const QString &version);
    static void detectMakerPciDevice();
    static bool isOstrelVibInstalled();
    static bool isVmwareEsxi(QString &product, QString &version);
    static bool getSystemUptime(QDateTime &bootTime);
    static bool getAvailableDiskSpace(const QString &path, quint64 &bytes);
    static bool isNewerSelfUpdateBuild(const QString &packagePath);
    static void resetSelfUpdateBuildCheck();
    static bool isRpm412OrNewer();
    static int readDramloVersion(const QString &directory, QStringList &builds);
    static bool removeDramloTempDirectories(bool agentTmp);
    static bool getServerGeneration(QString &generation);
    static int findComponentFile(const QString &directory, QString &fileName, int level);
    static void uploadOfflineErrorLogs(const QString &applicationDir, bool tarnel, bool controller, bool miniIso);

    // --- crypto library loading, ciphers, signatures ---

    // --- database ---
    // The version this agent stamps on the controller-details record and names its
    // version directory after ("4_2_0_").
    static const char kDatabaseVersion[];
    static const char kDatabasePath[];

    // Opens the pool on the database, creates or upgrades every class table and adds the
    // database log. Returns 0.
    static int openDatabase();
    // Creates this version's directory beside the program's directory: 0 when it exists.
    static int createVersionDirectory();
};
