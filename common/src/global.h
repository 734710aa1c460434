#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTime>

#include <cstddef>
#include <cstdio>
#include <functional>

class CLogger;
class CStreamTail;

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
    // Outside text as it goes into a log record or onto the console: control characters other than
    // tab are escaped ("\n", "\r", "\xNN"), so no input can start a record of its own, move the
    // cursor or ring the bell. The console and the record writer escape everything they are given
    // keeping line breaks, which multi-line texts written on purpose need; text from outside placed
    // into one record is escaped whole.
    enum class LineBreaks { Escape, Keep };
    static QString escapeForLog(const QString &text, LineBreaks lineBreaks = LineBreaks::Escape);

    // --- process execution and console ---
    // The one way a value enters a shell command line: as one single-quoted argument.
    static QString shellQuote(const QString &value);

    // QProcess runners: no shell, arguments passed unchanged. True when the program started
    // within 30 s and finished within timeoutMs (-1: no limit); outputs are trimmed and set only
    // then. A crashed program's exit code is -1. A started function is told the process id before
    // the program runs; false from it keeps the program from running (and the runner returns false).
    using StartedFunction = std::function<bool(qint64 pid)>;
    static bool runProcessForOutput(const QString &workingDir, const QString &program, const QStringList &arguments,
                                    QByteArray &output, int timeoutMs, const StartedFunction &started = {});
    static bool runProcessMergedOutput(const QString &workingDir, const QString &program,
                                       const QStringList &arguments, QByteArray &output, QByteArray &errorOutput,
                                       int timeoutMs, int *exitCode = nullptr);
    static bool runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                           QByteArray &output, QByteArray &errorOutput, int &exitCode, int timeoutMs,
                           const StartedFunction &started = {});
    // The program's standard output (with its errors when asked), byte for byte, into the file
    // (replaced); false also when the file cannot be opened.
    static bool runProcessToFile(const QString &workingDir, const QString &program, const QStringList &arguments,
                                 const QString &outputPath, int &exitCode, int timeoutMs, bool withErrors = false);
    // Where a streamed program's output goes as it comes: each stream to its tail, the errors to
    // the output's tail when no tail of their own is given (as "2>&1"); with a log path, also what
    // the output's tail gets, byte for byte, to that file (replaced, or added to with appendLog), so
    // that the file reads as "> LOG 2>&1" leaves it. Nothing else of the output is held, so memory
    // stays bounded however much the program prints.
    struct OutputStreams {
        explicit OutputStreams(CStreamTail &output, CStreamTail *errorOutput = nullptr)
            : output(output), errorOutput(errorOutput)
        {
        }
        CStreamTail &output;
        CStreamTail *errorOutput;
        QString logPath;
        bool appendLog = false;
        // False once the log could not be opened or written; the program runs to its end all the same.
        bool logWritten = true;
        // The program writes the log itself, its output and errors opened on the file, so that what it
        // prints still has a place once the agent is gone; the output's tail then gets the log's end.
        bool logByProgram = false;
    };
    // True when the program started within 30 s and ended within timeoutMs (-1: no limit); its exit
    // status is then set, -1 for a program a signal ended. The tails and the log get the output
    // whatever the outcome.
    static bool runProcessStreamed(const QString &workingDir, const QString &program, const QStringList &arguments,
                                   OutputStreams &streams, int &exitCode, int timeoutMs,
                                   const StartedFunction &started = {});
    // Streamed as above; writes input + "\n" to the program and closes its input; false also for a
    // program a signal ended. A non-empty engineRoot goes to DRAMLO_ROOT (dramloName) or
    // ULVAANDRAMLO_ROOT.
    static bool runProcessWithInput(const QString &workingDir, const QString &program, const QStringList &arguments,
                                    const QByteArray &input, CStreamTail &output, CStreamTail &errorOutput,
                                    int &exitCode, int timeoutMs, const QString &engineRoot, bool dramloName,
                                    const StartedFunction &started = {});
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

    // The process runs: it exists and has not ended (an ended child its parent has not reaped yet
    // runs no more), and, when a start time is given, it is the process that started then.
    static bool isProcessAlive(int pid, qint64 startTime = kAnyStartTime);
    static const qint64 kAnyStartTime = -1;
    // When the process started, in clock ticks since boot; -1 when there is no such process. A pid
    // taken again by a later process has another start time.
    static qint64 processStartTime(int pid);
    static bool isProcessNameListed(const QString &name);
    static bool isDramloServiceRunning();
    static bool countAgentProcesses(int &serviceCount, int &commandCount);
    // Whether the pid file names a running service.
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
    // Code that is checked and then run or installed is copied first into a directory of the agent's
    // that only root may enter (below PRIVATE_COPY_ROOT, made anew, 0700): the files, named relative to
    // sourceRoot, are regular files read without following a link. False, with nothing left, when one
    // cannot be copied; fault then says why (the directory or the file, and the error).
    static bool copyToPrivateDirectory(const QString &sourceRoot, const QStringList &files, const QString &directory,
                                       QString *fault = nullptr);
    static bool removeFile(const QString &path);
    static bool readFile(QString &text, const QString &path);
    static bool writeFile(const QString &text, const QString &path);
    // 0 and a zero-terminated malloc'ed buffer the caller frees; 1 on failure.
    static int readBinaryFile(const QString &path, char **buffer, int &length);
    static int readFileLines(const QString &path, QStringList &lines);
    static bool stripEnclosingMarkers(QString &text, const QString &startMarker, const QString &endMarker);
    static QString getFileNameFromPath(const QString &path);
    // A name from outside that may become one entry of a directory: not empty, not "." or "..",
    // no "/" and no control character.
    static bool isPlainFileName(const QString &name);
    static void getDirectorySize(const QString &path, const QStringList &nameFilters, quint64 &total);
    static void maskUriCredentials(QString &text);
    static int extractZipFile(const QString &archive, const QString &destination);
    // The service's pid file, with the start time of its pid in a file beside it, created exclusively
    // and judged under one lock. It names the running service only while that pid's process has the
    // start time written beside it and is the installed agent; a file naming anything else is stale and is removed with a
    // warning by whoever reads it.
    using ProcessJudge = std::function<bool(int pid)>;
    static bool isInstalledAgentProcess(int pid);
    // The live processes the judge accepts, each pid with its start time.
    using ProcessStartTimes = QMap<int, qint64>;
    static ProcessStartTimes judgedProcesses(const ProcessJudge &judge);
    // 0 when the file now names this process; the pid of the service already running; -1 when
    // the file could not be created.
    static int claimLinuxServicePidFile();
    // The pid of the running service, or 0.
    static int readLinuxServicePid(const ProcessJudge &isAgent = isInstalledAgentProcess);
    // Removes the file only while it names this process.
    static void releaseLinuxServicePidFile();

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
    // On only when the environment variable reads as the decimal integer 1.
    static bool isEnvironmentFlagSet(const char *name);
    static bool getAvailableDiskSpace(const QString &path, quint64 &bytes);
    static bool isNewerSelfUpdateBuild(const QString &packagePath);
    static void resetSelfUpdateBuildCheck();
    static bool isRpm412OrNewer();
    // DRAMLO_DEBRANDED_VERSION when one of the engine's build files carries a debranded build,
    // DRAMLO_PREVIOUS_VERSION when none does.
    static const int DRAMLO_DEBRANDED_VERSION = 77;
    static const int DRAMLO_PREVIOUS_VERSION = 78;
    static int readDramloVersion(const QString &directory, QStringList &builds);
    static bool removeDramloTempDirectories(bool agentTmp);
    static bool getServerGeneration(QString &generation);
    // "TAMSEL.4.2.0." and the code's message name; always 0.
    static int getRegistryMessageId(int code, QString &identifier);
    static int findComponentFile(const QString &directory, QString &fileName, int level);
    static void uploadOfflineErrorLogs(const QString &applicationDir, bool tarnel, bool controller, bool miniIso);

    // --- crypto library loading, ciphers, signatures ---
    // libcrypto is never linked: its objects stay opaque and its functions are reached only
    // through the table below, bound by loadCryptoLibrary.
    struct OsslCipherContext;
    struct OsslCipher;
    struct OsslDigestContext;
    struct OsslDigest;
    struct OsslKeyObject;
    struct OsslRsa;
    struct OsslEngine;
    using PemPasswordCallback = int (*)(char *buffer, int size, int writing, void *userData);

    using AesSetKeyFn = int (*)(const unsigned char *userKey, int bits, void *aesKey);
    using AesCbcEncryptFn = void (*)(const unsigned char *in, unsigned char *out, std::size_t length,
                                     const void *aesKey, unsigned char *iv, int encrypt);
    using RsaNewFn = OsslRsa *(*)();
    using PemReadRsaFn = OsslRsa *(*)(std::FILE *file, OsslRsa **rsa, PemPasswordCallback callback, void *userData);
    using PkeyNewFn = OsslKeyObject *(*)();
    using PkeyAssignFn = int (*)(OsslKeyObject *pkey, int type, void *key);
    using DigestContextNewFn = OsslDigestContext *(*)();
    using DigestFn = const OsslDigest *(*)();
    using DigestUpdateFn = int (*)(OsslDigestContext *ctx, const void *data, std::size_t count);
    using DigestVerifyInitFn = int (*)(OsslDigestContext *ctx, void **pkeyContext, const OsslDigest *digest,
                                       OsslEngine *engine, OsslKeyObject *pkey);
    using DigestVerifyFinalFn = int (*)(OsslDigestContext *ctx, const unsigned char *signature, std::size_t length);
    using DigestInitFn = int (*)(OsslDigestContext *ctx, const OsslDigest *digest, OsslEngine *engine);
    using VerifyFinalFn = int (*)(OsslDigestContext *ctx, const unsigned char *signature, unsigned int length,
                                  OsslKeyObject *pkey);
    // 1.0's EVP_CIPHER_CTX_init returns nothing; the int of the later reset is not needed.
    using CipherContextInitFn = void (*)(OsslCipherContext *ctx);
    using CipherContextNewFn = OsslCipherContext *(*)();
    using CipherInitFn = int (*)(OsslCipherContext *ctx, const OsslCipher *cipher, OsslEngine *engine,
                                 const unsigned char *key, const unsigned char *iv);
    using CipherFn = const OsslCipher *(*)();
    using CipherUpdateFn = int (*)(OsslCipherContext *ctx, unsigned char *out, int *outLength,
                                   const unsigned char *in, int inLength);
    using CipherContextReleaseFn = void (*)(OsslCipherContext *ctx);
    using DigestContextFreeFn = void (*)(OsslDigestContext *ctx);
    using PkeyFreeFn = void (*)(OsslKeyObject *pkey);
    using RsaFreeFn = void (*)(OsslRsa *rsa);

    static void *g_OpenSSL_libHandle;
    static AesSetKeyFn g_OpenSSL_fptr_AES_set_decrypt_key;
    static AesSetKeyFn g_OpenSSL_fptr_AES_set_encrypt_key;
    static AesCbcEncryptFn g_OpenSSL_fptr_AES_cbc_encrypt;
    static RsaNewFn g_OpenSSL_fptr_RSA_new;
    static PemReadRsaFn g_OpenSSL_fptr_PEM_read_RSA_PUBKEY;
    static PemReadRsaFn g_OpenSSL_fptr_PEM_read_RSAPublicKey;
    static PkeyNewFn g_OpenSSL_fptr_EVP_PKEY_new;
    static PkeyAssignFn g_OpenSSL_fptr_EVP_PKEY_assign;
    static DigestContextNewFn g_OpenSSL_fptr_EVP_MD_CTX_create; // or EVP_MD_CTX_new
    static DigestFn g_OpenSSL_fptr_EVP_sha512;
    static DigestUpdateFn g_OpenSSL_fptr_EVP_DigestUpdate;
    static DigestVerifyInitFn g_OpenSSL_fptr_EVP_DigestVerifyInit;
    static DigestVerifyFinalFn g_OpenSSL_fptr_EVP_DigestVerifyFinal;
    static DigestInitFn g_OpenSSL_fptr_EVP_DigestInit_ex;
    static VerifyFinalFn g_OpenSSL_fptr_EVP_VerifyFinal;
    static CipherContextInitFn g_OpenSSL_fptr_EVP_CIPHER_CTX_init; // or EVP_CIPHER_CTX_reset
    static CipherContextNewFn g_OpenSSL_fptr_EVP_CIPHER_CTX_new;
    static CipherInitFn g_OpenSSL_fptr_EVP_EncryptInit_ex;
    static CipherInitFn g_OpenSSL_fptr_EVP_DecryptInit_ex;
    static CipherFn g_OpenSSL_fptr_EVP_aes_256_cbc;
    static CipherFn g_OpenSSL_fptr_EVP_aes_128_cbc;
    static CipherUpdateFn g_OpenSSL_fptr_EVP_EncryptUpdate;
    static CipherUpdateFn g_OpenSSL_fptr_EVP_DecryptUpdate;
    // Optional release entries, bound to match the series found; null means "not released".
    static CipherContextReleaseFn g_OpenSSL_fptr_EVP_CIPHER_CTX_free;    // contexts from EVP_CIPHER_CTX_new
    static CipherContextReleaseFn g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup; // 1.0 contexts in own storage
    static DigestContextFreeFn g_OpenSSL_fptr_EVP_MD_CTX_free;           // or EVP_MD_CTX_destroy
    static PkeyFreeFn g_OpenSSL_fptr_EVP_PKEY_free;
    static RsaFreeFn g_OpenSSL_fptr_RSA_free;

    // 0 when a library was opened and the whole table bound, 1 otherwise.
    static int loadCryptoLibrary();
    // Candidate file names in /usr/lib64 and /lib64, ascending; 1 (names untouched) when none.
    static int findCryptoLibraries(QStringList &names);

    // AES-256-CBC, zero IV, zero padding to the next multiple of 32 (always at least one zero
    // byte); key = the first 64 hex digits of keyText. The stored form of credentials and keys.
    static bool encryptAes256(const QByteArray &data, const QByteArray &keyText, QByteArray &out);
    static bool decryptAes256(const QByteArray &data, const QByteArray &keyText, QByteArray &out);
    // AES-128-CBC, zero IV, a leading block of pad values and count padding; key = the first
    // 32 hex digits of keyText. The engine's input-file form.
    static bool encryptAes128(const QByteArray &data, const QByteArray &keyText, QByteArray &out);
    static bool encryptTextToHex(const QString &text, const QString &keyText, QString &out, bool textIsHex = false);
    // Fails unless the plain text ends in the zero fill the encryption adds: with wantHex every
    // plain byte is handed on, else the text up to its first zero, all bytes after it being zero.
    static bool decryptHexToText(const QString &cipherHex, const QString &keyText, QString &out,
                                 bool wantHex = false);
    // True for one or more bytes that are all zero.
    static bool isZeroFill(const QByteArray &bytes);
    static int encryptTextAes128ToHex(const QString &text, QString &out, const QString &keyText);

    static QByteArray hexEncode(const QByteArray &bytes);
    // Pairs of digits (either case) to bytes; a non-digit counts as 0, an unpaired last digit is ignored.
    static QByteArray hexDecode(const QByteArray &text);
    // Strict RFC 4648 decoding; false for a text that fails the check.
    static bool base64Decode(const QByteArray &text, QByteArray &bytes);

    // In-memory obscuring with a check value; unscrambleText gives a null array for anything
    // scrambleText did not produce.
    static QByteArray scrambleText(const QByteArray &text);
    static QByteArray unscrambleText(const QByteArray &scrambled);

    // RSA/SHA-512 check of a component against its detached signature file.
    static bool verifyHasSignature(const QString &componentPath, const QString &signaturePath,
                                   const QString &publicKeyPath, bool spkiForm);

    // --- database ---
    // The version this agent stamps on the controller-details record and names its
    // version directory after ("4_2_0_").
    static const char kDatabasePath[];

    // Opens the pool on the database, creates or upgrades every class table and adds the
    // database log. Returns 0.
    static int openDatabase();
    // Creates this version's directory beside the program's directory: 0 when it exists.
    static int createVersionDirectory();
    // --- entry point flags ---
    static bool m_isEsxi700;
    static bool m_gatherLogsAtExit;
};
