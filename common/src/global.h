#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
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

    // --- process execution and console ---
    // The one way a value enters a shell command line: as one single-quoted argument.
    static QString shellQuote(const QString &value);

    // --- files and directories ---

    // --- media mounting and device detection ---

    // --- platform and version probes ---

    // --- crypto library loading, ciphers, signatures ---

    // --- entry point flags ---
    static bool m_isEsxi700;
    static bool m_gatherLogsAtExit;
};
