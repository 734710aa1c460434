/*
 * Brings the process up, decides whether this start runs the service or one command, and turns the
 * outcome into the exit status. The arguments are copied first, an empty first argument becomes
 * "/svc", and logging and the adapter hooks are set before the application object is built. Once
 * the crypto library has loaded, control passes the upgrade wait, the install lock check and the
 * database step before it reaches the service or the command. Log upload, audit flush and logger
 * stop follow in that order when main returns normally; paths that leave through std::exit skip
 * them.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "command.h"
#include "dramlologcollector.h"
#include "global.h"
#include "kestrinapplication.h"
#include "logger.h"
#include "messageid.h"
#include "migrationsequence.h"
#include "recoverymarker.h"
#include "securityutilitylinux.h"
#include "ulvaandramloadapter.h"

namespace {

bool argumentHas(const QString &argument, const char *text)
{
    // Matches a substring, so "/SVC" satisfies "/svc", and so does a longer argument that contains
    // it.
    return argument.contains(QLatin1String(text), Qt::CaseInsensitive);
}

[[noreturn]] void refuse(const QString &message)
{
    CGlobal::printToConsole(message, true);
    std::exit(1);
}

[[noreturn]] void waitForOnDemandOperation()
{
    // Looks every 10 seconds for just under 20 minutes. The status is 1 whether the operation
    // ended or the time ran out, so nothing after the call in main runs.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() <= 1199999 && CGlobal::isOnDemandOperationRunning())
        CGlobal::sleepMilliseconds(10000);
    std::exit(1);
}

// The migration exits the process whatever its outcome; the normal start-up only logs a failure.
void runDatabaseStep(CMigrationSequence &migration, const QString &argument)
{
    if (argumentHas(argument, "-migratedb")) {
        if (migration.migrateDatabase() == 1)
            TLOG(LOG_ERROR, "Error While migrating database");
        std::exit(1);
    }
    if (migration.initializeDatabase() == 1)
        TLOG(LOG_ERROR, "Error While migrating database");
}

int runCommand(CKestrinApplication &app)
{
    try {
        const int result = app.runOnDemandCommand();
        // Two results count as success, 0 and kSuccess; the shell sees 0 for both and 1 for
        // everything else.
        return result == 0 || result == MessageCode::kSuccess ? 0 : 1;
    } catch (const std::exception &e) {
        TLOG(LOG_ERROR, QString("Application error: %1\n").arg(CGlobal::escapeForLog(QString::fromUtf8(e.what()))));
        CGlobal::printToConsole(QString::fromUtf8(e.what()), true);
    } catch (...) {
        TLOG(LOG_ERROR, "Unknown application error\n");
        CGlobal::printToConsole("Unknown application error", true);
    }
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    argv = CKestrinApplication::takeArguments(argc, argv);
    CGlobal::detectMakerPciDevice();
    if (!CGlobal::g_controllerDetected)
        refuse("Tamsel is not supported on pre-Zyl10(Zyl9/Zyl8) systems.");

    QString argument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    static char serviceProgram[] = "tamsel ";
    static char serviceArgument[] = "/svc";
    // Static and writable because the application keeps the pointer and Qt expects a modifiable,
    // null-terminated argument list.
    static char *serviceArgv[] = {serviceProgram, serviceArgument, nullptr};
    int appArgc = argc;
    char **appArgv = argv;
    if (argument.isEmpty()) {
        argument = "/svc";
        appArgc = 2;
        appArgv = serviceArgv;
    }

    // Set before the application object exists, since Qt takes the locale from the environment
    // while it is constructed.
    setenv("LANG", "en_US.utf8", 1);
    bool serviceDecision = argumentHas(argument, "/svc");
    CGlobal::g_serviceMode = serviceDecision;
    CGlobal::initLogging(serviceDecision ? "tamselservice" : "tamsel");
    CGlobal::g_offlineLogUploader = CDramloLogCollector::uploadOfflineLogs;
    CUlvaanDramloAdapter::setEngineFileVerifier(
        [](const QString &engineDirectory) { return CSecurityUtilityLinux().verifyEngineFiles(engineDirectory); });
    CUlvaanDramloAdapter::setRunRecorder(CRecoveryMarker::runRecorder());

    bool tarnel = CGlobal::isEnvironmentFlagSet("TARNEL");
    const bool miniIsoTarnel = CGlobal::isEnvironmentFlagSet("MINISOTARNEL");
    if (miniIsoTarnel) {
        TLOG_AUDIT(LOG_INFO, "MINISOTARNEL flag is enabled", kAuditServiceLog);
        // The mini ISO flag wins when both flags are set: the application is then built with
        // tarnel false and miniIsoTarnel true.
        tarnel = false;
    }

    CKestrinApplication app(appArgc, appArgv, tarnel, CGlobal::g_controllerDetected, miniIsoTarnel);

    QString product, version;
    if (CGlobal::isVmwareEsxi(product, version) && version == QLatin1String("7.0.0"))
        CGlobal::m_isEsxi700 = true;
    // After an agent self-update an agent in mode ondemand is started without arguments: that
    // start runs once as a command.
    if (argc == 1 && !CGlobal::m_isEsxi700 && app.isOnDemandStartup()) {
        // Only the decision changes: the application still holds the substituted "/svc", which
        // runOnDemandCommand looks for, and the log keeps its service name.
        serviceDecision = false;
        CGlobal::g_serviceMode = false;
    }

    int status = 1;
    // Cleared once the service or command has returned; a failed library load or a std::exception
    // before that leaves it true, so audit texts buffered so far are still handed on below.
    bool flushAudit = true;
    if (CGlobal::loadCryptoLibrary() == 1) {
        TLOG(LOG_ERROR, "Error While loading OpenSSL library");
        CGlobal::printToConsole("Error While loading OpenSSL library", true);
        CGlobal::m_gatherLogsAtExit = true;
    } else {
        try {
            if (argumentHas(argument, "/waitforupgrade"))
                waitForOnDemandOperation();
            QString tmpPath;
            CGlobal::getTmpPath(tmpPath);
            // Only commands are held back by the lock. The installer's own calls and the migration
            // must pass, because they run while the lock file is present.
            if (!serviceDecision && QFileInfo::exists(QDir(tmpPath).filePath("installer.lock")) &&
                !argumentHas(argument, "-installer") && !argumentHas(argument, "-migratedb")) {
                TLOG(LOG_INFO, "Tamsel installation is in progress, please retry the command later\n");
                refuse("Tamsel installation is in progress, please retry the command later.");
            }
            TLOG(LOG_INFO, QString("Arguments=%1").arg(CGlobal::escapeForLog(CCommand::maskArgument(argument))));
            CMigrationSequence migration;
            runDatabaseStep(migration, argument);
            if (serviceDecision) {
                status = startOnLinuxAsService();
            } else {
                status = runCommand(app);
            }
            flushAudit = false;
        } catch (const std::exception &e) {
            TLOG(LOG_ERROR, QString("Caught runtime error: %1").arg(CGlobal::escapeForLog(QString::fromUtf8(e.what()))));
            status = 1;
        }
    }

    // Runs after the command because the command sets or clears the flag, and before the logger
    // stops so that the upload can still log.
    if (CGlobal::m_gatherLogsAtExit)
        CGlobal::uploadOfflineErrorLogs(QCoreApplication::applicationDirPath(), tarnel, CGlobal::g_controllerDetected,
                                        miniIsoTarnel);
    if (flushAudit && CGlobal::g_logger)
        CGlobal::g_logger->flushAuditLog();
    CGlobal::stopGlobalLogger();
    return status;
}
