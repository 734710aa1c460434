/*
 * Deploys one downloaded component and reports the outcome as text, a message identifier and an
 * audit event. The archive is unpacked level by level until an installable file appears, and that
 * file's ending selects the route that installs it. A result type of 6 or 7 earns one more run of
 * the same route. Name checks come before any file work, and the cleanup comes last because the
 * routes install from the extracted files. The component log helpers read and write the text kept
 * about an installation.
 */
#include "install.h"

#include "esxclioutputparser.h"
#include "global.h"
#include "installcommand.h"
#include "installconstants.h"
#include "logger.h"
#include "serviceconstants.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace {
const char kOwnPackagePrefix[] = "tamselComponent";
// Counts extractions: an archive whose third level still yields a zip that fails validation is
// given up.
const int kZipNestingLimit = 3;
const int kAuditChannels = 3;
const int kAuditComponentInstallation = 1;

QString withoutZipEndings(QString name)
{
    // Removes every ".zip", not just a final one, and is case-sensitive: "a.zip.zip" becomes "a".
    // A name such as "..zip" shrinks to ".", which would make the extraction directory the
    // location itself, so the shortened name needs its own check.
    return name.remove(".zip");
}

// Keeps backspace, tab, line feed, vertical tab and carriage return.
QString withoutControlCharacters(QString text)
{
    // A terminal colour sequence loses its escape character but keeps the printable rest, such as
    // "[31m".
    return text.remove(QRegularExpression("[\\x00-\\x07\\x0c\\x0e-\\x1f\\x7f]"));
}
} // namespace

CInstall::CInstall() : m_outputParser(new CEsxcliOutputParser) {}

CInstall::~CInstall()
{
    // The parser is created in the constructor and belongs to this object.
    delete m_outputParser;
}

int CInstall::deployComponent(const QString &location, const QString &componentFile, const QStringList &parameters,
                              QString *resultText, QString *messageId, qint64 sizeBytes)
{
    TLOG(LOG_INFO, QString("Deploying component %1 at location %2 with parameters %3")
                       .arg(componentFile, location, parameters.join(' ')));
    // The download and its extraction directory are deleted afterwards: neither may lie outside location.
    if (!CGlobal::isPlainFileName(componentFile) || !CGlobal::isPlainFileName(withoutZipEndings(componentFile))) {
        // Returns before anything is unpacked or deleted, leaving the result text and message
        // identifier as the caller set them.
        TLOG(LOG_ERROR, QString("Refusing the component %1: it is not a plain file name").arg(componentFile));
        return INSTALLER_FAILURE;
    }
    // Copies, because getBundleZip moves both to the inner file while the cleanup still needs the
    // original values.
    QString name = componentFile;
    QString bundleLocation = location;
    int installerResult = INSTALLER_FAILURE;
    // Stays in force when unpacking fails, so the cleanup then leaves the firmware bundle
    // directory alone.
    Route route = SoftwareRoute;
    if (!getBundleZip(&name, &bundleLocation)) {
        TLOG(LOG_ERROR,
             QString("Failed to get the bundle zip from the component %1 located at %2").arg(name, bundleLocation));
    } else {
        TLOG(LOG_INFO, QString("Component bundle identified is %1 at location %2").arg(name, bundleLocation));
        const QString trimmed = name.trimmed();
        // The ending of the unpacked file decides, not that of the download. Both trux endings are
        // tested because a name ending in ".trux64" does not end in ".trux"; everything else is
        // installed as software.
        if (trimmed.endsWith(FIRMWARE_BUNDLE_ENDING, Qt::CaseInsensitive))
            route = FirmwareBundleRoute;
        else if (trimmed.endsWith(".trux64", Qt::CaseInsensitive) || trimmed.endsWith(".trux", Qt::CaseInsensitive))
            route = TruxRoute;
        // Type 100 does not trigger the retry and maps to return code -1, so a route that sets no
        // type counts as a plain failure.
        int resultType = 100;
        QString identifier = RESULT_UPDATE_FAILED;
        QString consoleText;
        int attempts = 1;
        installerResult =
            runRoute(route, bundleLocation, name, parameters, &resultType, &identifier, &consoleText, sizeBytes);
        // The retry overwrites the first outcome, so the identifier, return code and function
        // result all describe the second run.
        if (resultType == 6 || resultType == 7) {
            TLOG_AUDIT(LOG_INFO, QString("Retrying the deployment of %1").arg(componentFile), kAuditServiceLog);
            attempts = 2;
            installerResult =
                runRoute(route, bundleLocation, name, parameters, &resultType, &identifier, &consoleText, sizeBytes);
        }
        TLOG_AUDIT(LOG_INFO,
                   QString("Component %1 had been attempted to install %2 time(s)").arg(componentFile).arg(attempts),
                   kAuditServiceLog);
        int returnCode = -1;
        // The narrowed code goes into the software text and the audit event; the caller receives
        // the installer result instead.
        getReturnCode(resultType, &returnCode);
        // Only the software route is handed the console text to fill. The firmware routes are
        // reported from the component log file.
        const QString text = route == SoftwareRoute
                                 ? COMPONENT_LOG_BANNER + QString("\nComponent name : %1\n").arg(name) +
                                       consoleText + QString("Return Code : %1").arg(returnCode) + COMPONENT_LOG_BANNER_END
                                 : readComponentLog(0, false);
        *resultText = text;
        *messageId = identifier;
        // The logger is a global pointer that may be null; the deployment result does not depend
        // on it.
        if (CGlobal::g_logger)
            CGlobal::g_logger->logAuditEvent(text, returnCode, name, true, kAuditChannels, kAuditComponentInstallation);
    }
    // Runs after a failed unpacking as well, and takes the original location: for "a.zip" the
    // bundle may lie in location/a/b, but removing location/a covers both.
    cleanUp(location, componentFile, route == FirmwareBundleRoute);
    return installerResult;
}

int CInstall::runRoute(Route route, const QString &location, const QString &name, const QStringList &parameters,
                       int *resultType, QString *messageId, QString *consoleText, qint64 sizeBytes)
{
    // The firmware routes get a pointer to the list, so a copy keeps the caller's parameters
    // intact for a second attempt.
    QStringList ownParameters = parameters;
    if (route == FirmwareBundleRoute)
        return deployFirmwareBundle(location, name, &ownParameters, resultType, messageId);
    if (route == TruxRoute)
        return deployFirmwareComponent(location, name, &ownParameters, resultType, messageId, sizeBytes);
    QString installedName;
    // The prefix test comes first, so packages carrying it skip the downgrade check and are never
    // uninstalled here. For the others the installed name, which can differ from the new file
    // name, is what gets removed.
    if (!name.trimmed().startsWith(kOwnPackagePrefix) && isDowngrade(name, &installedName)) {
        TLOG(LOG_INFO, QString("Downgrade scenario is detected.Component %1 will be uninstalled before upgrade")
                           .arg(installedName));
        uninstallComponent(installedName, componentLogPath(withoutZipEndings(name) + "_uninstallOutput.log"),
                           7);
    }
    return deploySoftwareComponent(location, name, parameters, resultType, messageId, consoleText);
}

void CInstall::cleanUp(const QString &location, const QString &componentFile, bool firmwareBundle)
{
    // Failures in this method are only logged, so leftover files do not change the result of the
    // deployment.
    if (!QFile::remove(QDir(location).filePath(componentFile)))
        TLOG(LOG_ERROR, QString("Failed to remove the file %1").arg(componentFile));
    const QString extraction = location + "/" + withoutZipEndings(componentFile);
    if (QDir(extraction).exists() && !CGlobal::removeDirectory(extraction))
        TLOG(LOG_ERROR, QString("Failed to remove the folder %1").arg(extraction));
    if (!firmwareBundle)
        return;
    if (CGlobal::removeDirectory(PELLITH_COMPONENT_DIRECTORY))
        TLOG(LOG_INFO, "Pellith_Component folder Successfully removed ");
    else
        TLOG(LOG_ERROR, QString("Failed to remove the folder %1").arg(PELLITH_COMPONENT_DIRECTORY));
}

// Each round unpacks one zip into a directory named after it, inside the previous one:
// location/a.zip goes to location/a, and a nested b.zip to location/a/b. The name and location are
// written only on success, so after a failure they still describe the download.
bool CInstall::getBundleZip(QString *name, QString *location)
{
    QString parent = *location;
    QString zip = parent + "/" + *name;
    QString subName = withoutZipEndings(*name);
    QString extraction = parent + "/" + subName;
    for (int level = 1; level <= kZipNestingLimit; ++level) {
        QDir parentDir(parent);
        QString created = subName;
        if (!CGlobal::makePath(parentDir, created)) {
            TLOG(LOG_ERROR, QString("Failed to create a sub directory %1 inside %2 directory %2").arg(subName, parent));
            return false;
        }
        if (CGlobal::extractZipFile(zip, extraction) != 0) {
            TLOG(LOG_ERROR, QString("Failed to unzip the component %1 to directory %2").arg(zip, extraction));
            return false;
        }
        QString found;
        if (CGlobal::findComponentFile(extraction, found, level) != 0) {
            TLOG(LOG_ERROR, QString("Unable find bundle zip file at location[%1]").arg(extraction));
            return false;
        }
        const QString foundPath = extraction + "/" + found;
        // Something other than a zip cannot be unpacked further, so it is the installable file and
        // needs no validation by esxcli.
        if (!found.endsWith("zip")) {
            *name = found;
            *location = extraction;
            const QDir directory(extraction);
            for (const QString &entry : directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                QFile::setPermissions(directory.filePath(entry), QFile::ExeOwner);
            return true;
        }
        // A zip can be a bundle or just a wrapper around one, and its name does not tell. Esxcli
        // is asked to list its components: exit code 0 means a bundle, and any other code sends
        // the zip into the next round.
        CInstallCommand validation = CInstallCommand::ofWords(ESXCLI_SOURCES_COMPONENT_LIST);
        validation.value(foundPath);
        const QString validationLog = componentLogPath(withoutZipEndings(found) + "_validate.log");
        TLOG(LOG_INFO, QString("Running command [%1] to validate the bundle file")
                           .arg(validation.textWithLog(validationLog, false)));
        if (validation.runToLog(QString(), validationLog, false) == 0) {
            *name = found;
            *location = extraction;
            return true;
        }
        TLOG(LOG_INFO, QString("Zip file [%1] is not a bundle zip file").arg(foundPath));
        // The parent must move before the new extraction path is built from it, or the next level
        // would be unpacked beside this one and escape the cleanup.
        parent = extraction;
        zip = foundPath;
        subName = withoutZipEndings(found);
        extraction = parent + "/" + subName;
    }
    TLOG(LOG_ERROR, QString("Component %1 at location %2 has %3 number zip nesting levels, expected zip nesting "
                            "level is %4")
                        .arg(*name, *location)
                        .arg(kZipNestingLimit + 1)
                        .arg(kZipNestingLimit));
    return false;
}

QString CInstall::readComponentLog(int returnCode, bool appendReturnCode)
{
    // Returned when the log cannot be opened, so the caller gets a readable text rather than an
    // empty one.
    QString text = COMPONENT_LOG_MISSING;
    QFile log(COMPONENT_LOG_FILE);
    if (log.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream stream(&log);
        stream.setCodec("UTF-8");
        text = stream.readAll();
        // Appended before the cut below, which keeps the end of the text, so the return code
        // survives.
        if (appendReturnCode)
            text += QString("Return Code:\t%1\n").arg(returnCode);
        // The log can hold several installations. Searching from the end keeps the newest section,
        // and the banner cut off with the older ones is put back; a log without a banner is kept
        // whole and gains one.
        const int banner = text.lastIndexOf(COMPONENT_LOG_BANNER);
        if (banner >= 0)
            text = text.mid(banner + COMPONENT_LOG_BANNER.size());
        text.prepend(COMPONENT_LOG_BANNER);
    }
    return withoutControlCharacters(text);
}

int CInstall::writeComponentLog(const QString &componentName, const QString &text)
{
    // Cuts at the first ".zip", so "a.zip.zip" is logged to "a.log"; a name without it simply
    // gains the ending.
    const int zip = componentName.indexOf(".zip");
    const QString fileName = (zip < 0 ? componentName : componentName.left(zip)) + ".log";
    // A copy, so changing into the subdirectory does not move the shared log directory. If
    // "localhost" can be neither entered nor created, the log goes into the log directory itself.
    QDir directory = CGlobal::g_logDir;
    if (!directory.cd("localhost") && directory.mkdir("localhost"))
        directory.cd("localhost");
    const QString path = directory.filePath(fileName);
    QFile file(path);
    // The name is tested before the open, because opening truncates whatever file the path leads
    // to.
    if (!CGlobal::isPlainFileName(fileName) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        TLOG(LOG_WARN, QString("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    file.write(text.toUtf8());
    return 0;
}

// Passes 0, 1 and 2 through and turns the rest into -1: type 1 stays 1, while 3, 7 and 100 all
// become -1.
void CInstall::getReturnCode(int resultType, int *returnCode)
{
    *returnCode = resultType >= 0 && resultType <= 2 ? resultType : -1;
}
