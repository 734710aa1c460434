/*
 * Carries out the three ways to install a component: a software bundle through esxcli, a firmware
 * bundle through esxcli followed by its own installer, and a firmware file that is run directly.
 * The esxcli steps send their output to a console log and judge the outcome by parsing that log,
 * while the firmware installers are judged by exit status. All routes share the member output
 * parser, which is reset before each use, and the firmware routes first write a banner to the
 * common component log and stop if that fails.
 */
#include "install.h"

#include "esxclioutputparser.h"
#include "global.h"
#include "globalconstants.h"
#include "installcommand.h"
#include "installconstants.h"
#include "logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace {
// This is 100 * 1024 * 1024 bytes; the comparisons are strict, so a file of exactly this size does
// not count as large.
const qint64 kLargeComponentBytes = 104857600;

// Picks the esxcli subcommand by host version: 6 gives "software vib install", 7 and later
// "software component apply". A version that could not be read as a number counts as 0 and takes
// the vib form.
QStringList installWords(int esxiMajor)
{
    return esxiMajor < 7 ? QStringList{"software", "vib", "install"} : QStringList{"software", "component", "apply"};
}

// Files the agent itself keeps in its log directory.
const QStringList kAgentOwnFiles = {"database.log",      "uptime.txt",           "ondemand.lock", "service.lock",
                                    "ostrelrest.lock",   "tamselversion.txt",    STAGING_DIRECTORY_NAME, "localhost"};
const QString kOwnFilePrefix = QStringLiteral("component_");

// Matches exact, case-sensitive names. A bundle tamsel_1.zip would log to tamsel_1.log, which fits
// the pattern, so componentLogPath turns it into component_tamsel_1.log.
bool isAgentOwnFile(const QString &fileName)
{
    static const QRegularExpression agentLog(QStringLiteral("^tamsel(service)?_[0-9]+\\.log$"));
    return kAgentOwnFiles.contains(fileName) || agentLog.match(fileName).hasMatch();
}

// The console log of a bundle: its name without "zip", then "log" (net_1.0.zip gives net_1.0.log).
QString bundleConsoleLog(const QString &bundleName)
{
    return CInstall::componentLogPath(QString(bundleName).remove("zip") + "log");
}

void logRouteStart(const QString &bundleName, const QString &location, const QStringList &parameters)
{
    TLOG(LOG_INFO, QString("Deploying component %1 at location %2 with parameters %3")
                       .arg(bundleName, location, parameters.join(' ')));
    TLOG(LOG_INFO, QString("Component bundle identified is %1 at location %2").arg(bundleName, location));
}

void warnUncheckedSignature(const QString &componentName)
{
    TLOG(LOG_WARN, QString("Signature checks are turned off for the component %1").arg(componentName));
}

QStringList defaultFirmwareArguments()
{
    return COMPONENT_SILENT_FORCE_OPTIONS.split(' ');
}
} // namespace

QString CInstall::componentLogPath(const QString &fileName)
{
    // A bundle named like one of the agent's own files must not overwrite it.
    return CGlobal::g_logDir.filePath(isAgentOwnFile(fileName) ? kOwnFilePrefix + fileName : fileName);
}

// "6.7.0" is cut to "6.7", read as 6.7 and truncated to 6; text that is not a number gives 0.
int CInstall::esxiMajorVersion()
{
    QString product;
    QString version;
    CGlobal::isVmwareEsxi(product, version);
    return int(version.left(3).toDouble());
}

// Returns 0 or INSTALLER_FAILURE. The console text is handed over before parsing, so the caller
// has it even when the parser rejects it; when the log cannot be read, no output argument is
// written.
int CInstall::parseConsoleLog(const QString &consoleLog, int *resultType, QString *messageId, QString *consoleText)
{
    QString text;
    if (!CGlobal::readFile(text, consoleLog)) {
        TLOG(LOG_ERROR, QString("Unable to read from console log file : [%1]").arg(consoleLog));
        return INSTALLER_FAILURE;
    }
    if (consoleText)
        *consoleText = text;
    // One parser serves all routes of this object, so the state of an earlier deployment is
    // cleared first.
    m_outputParser->reset();
    if (m_outputParser->parse(text, 0) != 0 || m_outputParser->getResult(resultType, messageId) != 0) {
        TLOG(LOG_ERROR, "Processing esxcli console output failed");
        return INSTALLER_FAILURE;
    }
    return 0;
}

// Passes the parameters on to esxcli unchanged, the signature option included, and places them
// before "-d" and the bundle path.
int CInstall::deploySoftwareComponent(const QString &location, const QString &bundleName, const QStringList &parameters,
                                      int *resultType, QString *messageId, QString *consoleText)
{
    logRouteStart(bundleName, location, parameters);
    const QString consoleLog = bundleConsoleLog(bundleName);
    const QStringList subcommand = installWords(esxiMajorVersion());
    if (!parameters.isEmpty())
        TLOG(LOG_INFO, QString("Setting the passed parameters %1").arg((subcommand + parameters).join(' ')));
    if (parameters.contains(NO_SIGNATURE_CHECK))
        warnUncheckedSignature(bundleName);
    const QString bundlePath = QDir(location).absoluteFilePath(bundleName);
    CInstallCommand command(ESXCLI_PROGRAM);
    command.words(subcommand).values(parameters).word("-d").value(bundlePath);
    TLOG(LOG_INFO, QString("Deploying software component (%1) using command (%2)")
                       .arg(bundlePath, command.textWithLog(consoleLog, false)));
    // Only the output tells the outcome; the exit status is not looked at.
    command.runToLog(QString(), consoleLog, false);
    // The order matters: the result type is looked at only after parsing has succeeded. A type of
    // 100 is a failure even though the output could be parsed.
    if (parseConsoleLog(consoleLog, resultType, messageId, consoleText) != 0 || *resultType == 100)
        return INSTALLER_FAILURE;
    // The flag is global, so switching it off outlasts this deployment.
    if (*resultType == 1 && CGlobal::g_useEsxiComponentBundle)
        CGlobal::g_useEsxiComponentBundle = false;
    return 0;
}

// Works in stages: esxcli installs the bundle, the firmware installer runs in the directory named
// after it, and the bundle is uninstalled. A component log that cannot be prepared ends the route
// before esxcli runs, so there is nothing to uninstall then. The caller's parameter list is
// modified.
int CInstall::deployFirmwareBundle(const QString &location, const QString &bundleName, QStringList *parameters,
                                   int *resultType, QString *messageId)
{
    logRouteStart(bundleName, location, *parameters);
    const QString consoleLog = bundleConsoleLog(bundleName);
    if (configureComponentLog(bundleName) != 0) {
        TLOG(LOG_ERROR, "Unable to configure component log");
        return INSTALLER_FAILURE;
    }
    const int esxiMajor = esxiMajorVersion();
    QStringList subcommand = installWords(esxiMajor);
    // This option is meant for esxcli, so it moves to the subcommand and the firmware installer
    // does not get it. If it was the sole parameter, the list is now empty and the defaults -s -f
    // apply below.
    if (parameters->contains(NO_SIGNATURE_CHECK)) {
        subcommand << NO_SIGNATURE_CHECK;
        parameters->removeAll(NO_SIGNATURE_CHECK);
        TLOG(LOG_INFO, "Setting the passed parameters --no-sig-check");
        warnUncheckedSignature(bundleName);
    }
    const QString bundlePath = QDir(location).absoluteFilePath(bundleName);
    CInstallCommand command(ESXCLI_PROGRAM);
    command.words(subcommand).word("-d").value(bundlePath);
    TLOG(
        LOG_INFO,
        QString("Deploying component (%1) using command (%2)").arg(bundlePath, command.textWithLog(consoleLog, false)));
    command.runToLog(QString(), consoleLog, false);
    int outcome = parseConsoleLog(consoleLog, resultType, messageId, nullptr);
    QString installedName;
    // The downgrade question is asked only after a parsed result other than 100. Either case skips
    // the firmware installer but still reaches the uninstall step.
    if (outcome == 0 && (*resultType == 100 || isDowngrade(bundleName, &installedName)))
        outcome = INSTALLER_FAILURE;
    if (outcome == 0) {
        // A bundle nic-1.2_VMw.zip leads to /opt/Pellith_Component/nic-1.2.
        const QString firmwareDirectory =
            PELLITH_COMPONENT_DIRECTORY + "/" + QString(bundleName).remove(FIRMWARE_BUNDLE_ENDING);
        CInstallCommand installer(EXECUTE_COMPONENT);
        if (parameters->isEmpty()) {
            installer.words(defaultFirmwareArguments());
            TLOG(LOG_INFO, "Setting the default fw component parameters -s -f ");
        } else {
            installer.values(*parameters);
            TLOG(LOG_INFO, QString("Setting the fw component parameters %1 ").arg(parameters->join(' ')));
        }
        TLOG(LOG_INFO, QString("Execute_Component file path %1 and l_command %2 ")
                           .arg(firmwareDirectory, installer.textWithLog(consoleLog, true)));
        // Run inside the firmware directory; when it is missing nothing runs at all (127).
        outcome = installer.runToLog(firmwareDirectory, consoleLog, true);
        TLOG(LOG_INFO, QString("Execute_Component executed with return code %1").arg(outcome));
        // From here the installer's exit status replaces the result read from the esxcli output,
        // and it is also what the route returns.
        m_outputParser->reset();
        m_outputParser->setResultFromReturnCode(outcome, messageId);
        *resultType = outcome;
    }
    // Reached after success and failure alike once esxcli has run, and after the installer, which
    // needs the directory until it ends.
    uninstallComponent(bundleName, consoleLog, esxiMajor);
    return outcome;
}

// Runs the downloaded file itself as the program and returns its exit status unchanged, so values
// other than 0 and INSTALLER_FAILURE can reach the caller. The parser supplies just the message
// identifier for that status.
int CInstall::deployFirmwareComponent(const QString &location, const QString &componentFile, QStringList *parameters,
                                      int *resultType, QString *messageId, qint64 sizeBytes)
{
    TLOG(LOG_INFO, QString("Deploying component %1 at location %2 ").arg(componentFile, location));
    TLOG(LOG_INFO, QString("Component bundle identified is %1 at location %2").arg(componentFile, location));
    // Dots are replaced before the ending is added: fw.1.run logs to fw_1_run.log.
    const QString consoleLog = componentLogPath(QString(componentFile).replace('.', '_') + ".log");
    QStringList shown;
    CInstallCommand command(QDir(location).filePath(componentFile), true);
    // Added before the parameters so that it comes first on the command line.
    if (sizeBytes > kLargeComponentBytes)
        command.option("--tmp=", location);
    if (parameters->isEmpty()) {
        shown = defaultFirmwareArguments();
        command.words(shown);
        TLOG(LOG_INFO, "Setting the default fw component parameters -s -f");
    } else {
        // esxcli, which takes this option in the bundle routes, has no part here, so the component
        // does not receive it.
        if (parameters->removeAll(NO_SIGNATURE_CHECK) > 0)
            TLOG(LOG_WARN,
                 QString("Dropping the parameter %1 for the component %2").arg(NO_SIGNATURE_CHECK, componentFile));
        shown = *parameters;
        command.values(shown);
        TLOG(LOG_INFO, QString("Setting the fw component parameters %1").arg(shown.join(' ')));
    }
    if (sizeBytes > kLargeComponentBytes)
        TLOG(LOG_INFO, QString("Setting additional fw component parameters %1")
                           .arg((QStringList{"--tmp=" + location} + shown).join(' ')));
    if (configureComponentLog(componentFile) != 0) {
        TLOG(LOG_ERROR, "Unable to configure component log");
        return INSTALLER_FAILURE;
    }
    TLOG(LOG_INFO, QString("Deploying component (%1) using command (%2)")
                       .arg(componentFile, command.textWithLog(consoleLog, false)));
    const int status = command.runToLog(location, consoleLog, false);
    m_outputParser->reset();
    m_outputParser->setResultFromReturnCode(status, messageId);
    *resultType = status;
    // Has to come after the run, when the installer has finished with the component log that
    // readComponentLog reads.
    CGlobal::writeFile(readComponentLog(0, false), consoleLog);
    return status;
}

// Appends a banner to the component log, creating its directory if needed, so the records of
// earlier installations stay. An .rpm component also gets its name and the current date. Returns
// 0, or 1 on failure, which makes the firmware routes stop.
int CInstall::configureComponentLog(const QString &componentName)
{
    // A directory that cannot be created does not end the method: opening the file is still tried,
    // but the result stays 1.
    bool failed = false;
    QString directory = QFileInfo(COMPONENT_LOG_FILE).path();
    QDir root("/");
    if (!QDir(directory).exists() && !CGlobal::makePath(root, directory)) {
        TLOG(LOG_ERROR, QString("Unable to create directory path %1.").arg(QFileInfo(COMPONENT_LOG_FILE).path()));
        failed = true;
    }
    QFile log(COMPONENT_LOG_FILE);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        TLOG(LOG_ERROR, QString("Unable to open/create file %1.").arg(COMPONENT_LOG_FILE));
        return 1;
    }
    QString text = COMPONENT_LOG_BANNER;
    if (componentName.endsWith(".rpm", Qt::CaseInsensitive))
        text += QString("\n\nSource:   %1\nLog Date: %2\n\n")
                    .arg(componentName, QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
    log.write(text.toUtf8());
    log.close();
    return failed ? 1 : 0;
}
