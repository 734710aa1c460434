/*
 * Takes one ApplyUpdate item from its component record to a finished item update record: checks on
 * the record, download into the staging directory, a version test for the agent's own package, the
 * configuration file, then the installer. Each way out of applyUpdate fills m_itemUpdate with
 * State and Result, so the outcome is read there and the return value only mirrors it. Refused
 * items and failed downloads end in endItemBeforeInstall, while a finished install and an
 * up-to-date own package end in setItemOutcome. m_stagingDirectory has to be set beforehand,
 * because the download, the build query and the installer all work on it.
 */
#include "ostrelqueuedupdateexecutor.h"

#include "global.h"
#include "hintentjson.h"
#include "install.h"
#include "installcommand.h"
#include "installconstants.h"
#include "logger.h"
#include "ostrelupdatetask.h"
#include "recordtext.h"
#include "serviceconstants.h"
#include "tamselmetadatainterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVector>

namespace {
// Looked for anywhere in a component's name and in any case, so a longer name that contains it
// still marks the agent's own package.
const char kOwnComponentMark[] = "Tamsel";
// Only the first three numbers take part in the comparison with an offered version; here they are
// 2023, 5 and 0.
const char kOwnInstalledVersion[] = "2023.05.00";
// The running agent's build, fixed when it is built.
const int kOwnBuildNumber = 0;
const char kOwnPackageName[] = "tamsel";
// A bare file name: isNewerBundleBuild places it in the directory that the metadata holds under
// "StagingDirectory", not in the one it gets as an argument.
const char kBuildVersionLog[] = "tamselbuildversion.log";
// isSelfUpdate and completeSelfUpdateItem spell this key out themselves, so a change here has to
// be made there too.
const char kIsSelfUpdate[] = "IsSelfUpdate";

enum MessageType { Information = 0, Failure = 1 };
const int kAuditChannels = 3;
const int kAuditCodeType = 1;
const int kAuditUpToDate = 101;

// Does nothing while no logger exists, so callers need no test of their own.
void audit(const QString &message, int resultCode, const QString &category, bool installResult)
{
    if (CGlobal::g_logger)
        CGlobal::g_logger->logAuditEvent(message, resultCode, category, installResult, kAuditChannels, kAuditCodeType);
}

// The component as the log shows it: the configuration may carry secrets, so only its length.
QString componentForLog(const HSharedPtr &component)
{
    // Works on a clone, because the record itself must still hand its real configuration to
    // applyComponentConfiguration later on. A configuration of 400 characters is logged as "<400
    // characters>".
    const HSharedPtr shown(component->clone());
    const QString configuration = textOf(component, "configuration");
    if (!configuration.isEmpty())
        shown->setString("configuration", QString("<%1 characters>").arg(configuration.size()));
    return CGlobal::escapeForLog(getJSONFromHIntent(shown));
}

// The first three dot-separated numbers; fewer than three parts give no version at all.
bool versionNumbers(const QString &version, int numbers[3])
{
    const QStringList parts = version.split('.');
    if (parts.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // Read in base 10, so "05" is 5. A part that is no number counts as 0 instead of spoiling
        // the whole version: "2023.05.b7" gives 2023, 5 and 0.
        numbers[i] = parts.at(i).toInt(&ok, 10);
        if (!ok)
            numbers[i] = 0;
    }
    return true;
}

// A path the controller names for a configuration file: absolute and without "..", cleaned.
bool configurationPath(const QString &fileName, QString *path)
{
    // The raw name is tested because cleanPath resolves ".." parts: "/etc/../opt/x" would come out
    // as "/opt/x" and no longer show one. Whole segments are compared, so a name such as "a..b"
    // passes.
    if (!QDir::isAbsolutePath(fileName) || fileName.split('/').contains(QStringLiteral("..")))
        return false;
    *path = QDir::cleanPath(fileName);
    // The trailing slash has to be looked for in the raw name, since cleaning drops it. The path
    // is already assigned when this gives false, so callers may use it only after true.
    return *path != QStringLiteral("/") && !fileName.endsWith('/');
}
} // namespace

// The record is checked before anything is fetched, so an item refused for its component, its
// updater or its file name puts nothing into the staging directory.
int COstrelQueuedUpdateExecutor::applyUpdate(const HSharedPtr &item)
{
    bool ok = false;
    // For a null item ok keeps its false, so a missing item and an item without a component take
    // the same exit.
    const HSharedPtr component = item ? item->getHIntent("component", ok) : HSharedPtr();
    if (!ok || !component) {
        TLOG(LOG_ERROR, "component entry is NULL");
        return endItemBeforeInstall(RESULT_UPDATE_BAD_PARAMETER);
    }
    TLOG(LOG_INFO, "Component Content  : " + componentForLog(component));
    if (!isUpdatableByAgent(component)) {
        TLOG(LOG_INFO, "Component state is set to Exception, Component not to be updated by Agent");
        return endItemBeforeInstall(RESULT_UPDATE_BAD_PARAMETER);
    }
    const QString fileName = textOf(component, "filename");
    // The name becomes a path in the staging directory, which a failed download deletes.
    if (!CGlobal::isPlainFileName(fileName)) {
        TLOG(LOG_ERROR,
             QString("Component file name [%1] is not a plain file name").arg(CGlobal::escapeForLog(fileName)));
        return endItemBeforeInstall(RESULT_UPDATE_BAD_PARAMETER);
    }
    // A missing staging directory and a failed transfer both end as an unavailable repository;
    // downloadToStaging has shown the particular reason by then.
    if (!downloadToStaging(fileName))
        return endItemBeforeInstall(RESULT_UPDATE_REPOSITORY_UNAVAILABLE);
    if (!fileName.contains(".zip")) {
        displayMessage(QString("The component is not a VMWARE component : %1").arg(fileName), false, true, Failure, 0);
        audit(QString("%1 does not apply to VMWARE").arg(fileName), 0, QString(), false);
        return endItemBeforeInstall(RESULT_UPDATE_INVALID_OS);
    }
    // Kept for two uses: the version test before the install, and taking the self-update flag back
    // after a failed one.
    const bool ownComponent = isOwnComponent(component);
    if (ownComponent) {
        TLOG(LOG_INFO, "Self Update is detected");
        const QString available = textOf(component, "version").simplified();
        TLOG(LOG_INFO, QString("Available version is %1 and Installed version is %2.")
                           .arg(CGlobal::escapeForLog(available), kOwnInstalledVersion));
        // This test can only follow the download, because equal versions are decided by the build
        // number inside the bundle. Against 2023.05.00 an offered 2023.04.09 loses at the second
        // number, 4 to 5, and the bundle is not opened.
        if (!isNewerOwnVersion(available, kOwnInstalledVersion, m_stagingDirectory, fileName))
            return finishUpToDateOwnComponent(fileName);
        // Raised before the installer starts, so the flag is already set while the agent's own
        // package is being installed. isSelfUpdate reads it, completeSelfUpdateItem clears it, and
        // in this method only a failed install takes it back.
        m_metadataInterface->setBool(NS_TAMSEL, kIsSelfUpdate, true);
    }
    const QStringList arguments = splitExecutionParameters(textOf(component, "executionparameters"));
    const qint64 size = component->getLongLong("sizebytes", ok);
    TLOG(LOG_INFO, QString("component size is [%1]").arg(size));
    // Done before the install, so the configuration file is in place when the installer runs. A
    // problem with it does not stop the install.
    applyComponentConfiguration(textOf(component, "configuration"));
    displayMessage(QString("Deploying component (%1) with parameters (%2)")
                       .arg(fileName, CGlobal::escapeForLog(arguments.join(' '))),
                   false, true, Information, kAuditServiceLog);

    QString resultText;
    // Stays so when the installer finds nothing to install and reports nothing.
    QString messageId = RESULT_UPDATE_FAILED;
    // The result and the message identifier are judged separately: the result decides State, the
    // identifier goes into Result and decides about a reset. An item can therefore be "Complete"
    // and still ask for a reboot.
    const int result = m_installer->deployComponent(m_stagingDirectory, fileName, arguments, &resultText, &messageId,
                                                    size);
    // The item gets the shortened log, while the component log below gets the full text. A failure
    // to write that log costs a warning and leaves the item's outcome alone.
    setItemOutcome(getStateForResult(result), trimResultLog(resultText), messageId);
    if (CInstall::writeComponentLog(fileName, resultText) == 1)
        TLOG(LOG_WARN, QString("Writing component log failed for component %1").arg(fileName));
    // A search rather than a comparison, so an identifier with a prefix in front of the reset text
    // is recognised as well.
    if (messageId.contains(RESULT_SYSTEM_RESET_REQUIRED, Qt::CaseInsensitive))
        m_cumulativeReboot = true;
    displayMessage(
        QString("Component (%1) deployment completed with (%2)").arg(fileName, CGlobal::escapeForLog(messageId)), false,
        true, Information, kAuditServiceLog);
    // Has to come after setItemOutcome, because isFailedInstall also considers the Result written
    // there: an install whose result is not kItemException can still count as failed.
    if (ownComponent && isFailedInstall(result)) {
        TLOG(LOG_INFO, "Setting isselfupdate flag to false as Tamsel component went into exception state");
        m_metadataInterface->setBool(NS_TAMSEL, kIsSelfUpdate, false);
    }
    return result;
}

// Writes no ResultLog, unlike setItemOutcome, since no installer has run. It hands back
// kItemException so that a caller can return the call itself.
int COstrelQueuedUpdateExecutor::endItemBeforeInstall(const QString &messageId)
{
    m_itemUpdate->setString("State", getStateForResult(kItemException));
    m_cumulativeFailure = true;
    setItemResult(messageId);
    return kItemException;
}

// The identifier goes one level down, into a record of its own under "Result", not beside State.
void COstrelQueuedUpdateExecutor::setItemResult(const QString &messageId)
{
    HSharedPtr result(new CHIntent());
    result->setString(KEY_MESSAGE_ID, messageId);
    m_itemUpdate->setHIntent("Result", result, false);
}

// Takes resultLog as it is and does not shorten it, so callers with installer output pass it
// through trimResultLog first. completeSelfUpdateItem uses this method too.
void COstrelQueuedUpdateExecutor::setItemOutcome(const QString &state, const QString &resultLog,
                                                 const QString &messageId)
{
    m_itemUpdate->setString("State", state);
    m_itemUpdate->setString("ResultLog", resultLog);
    setItemResult(messageId);
    TLOG(LOG_INFO, QString("Component state to be set to %1").arg(state));
    TLOG(LOG_INFO, QString("Component results set to %1").arg(CGlobal::escapeForLog(messageId)));
}

bool COstrelQueuedUpdateExecutor::downloadToStaging(const QString &fileName)
{
    displayMessage(QString("Downloading component %1 to staging directory").arg(fileName), false, true, Information,
                   kAuditServiceLog);
    // Remembered for the cleanup at the end, which may only delete in a directory this check has
    // accepted.
    const bool ready = stagingDirectoryReady();
    const QString destination = m_stagingDirectory + "/" + fileName;
    if (!ready) {
        const QString reason = m_stagingDirectory.isEmpty()
                                   ? QString("Component %1 could not be downloaded as no staging directory is set.")
                                         .arg(fileName)
                                   : QString("Component %1 could not be downloaded as staging directory %2 does not "
                                             "exist.")
                                         .arg(fileName, CGlobal::escapeForLog(m_stagingDirectory));
        displayMessage(reason, false, true, Information, kAuditServiceLog);
    } else if (m_updateTask->downloadComponent(fileName, destination) == 0) {
        displayMessage(QString("Downloading component %1 to staging directory successful").arg(fileName), false, true,
                       Information, 0);
        return true;
    }
    displayMessage(QString("Downloading component %1 to staging directory failed").arg(fileName), false, true, Failure,
                   0);
    TLOG(LOG_INFO, "Component state is set to Exception, Component download failed");
    // Removes what a broken transfer left, so that a partial file is not mistaken for a finished
    // download. If the removal fails that is only logged, as the result is false either way.
    if (ready && QFileInfo::exists(destination) && !QFile::remove(destination))
        TLOG(LOG_INFO,
             QString("Failed to delete partially downloaded file %1").arg(CGlobal::escapeForLog(destination)));
    return false;
}

// Counts as a success: result 0 gives "Complete" and the installer is not called. IsSelfUpdate is
// not raised on this path, because applyUpdate sets it only after this exit.
int COstrelQueuedUpdateExecutor::finishUpToDateOwnComponent(const QString &fileName)
{
    const QString text = QString("Component (%1) is already up to date. skipping the update").arg(fileName);
    setItemOutcome(getStateForResult(0), text, RESULT_ALREADY_UP_TO_DATE);
    displayMessage(text, false, true, Information, 0);
    audit(text, kAuditUpToDate, "Application Log", true);
    return 0;
}

QStringList COstrelQueuedUpdateExecutor::splitExecutionParameters(const QString &text)
{
    // Splitting an empty text would give a list with one empty string, which the installer would
    // receive as an argument; this returns a list with no entries.
    if (text.isEmpty()) {
        TLOG(LOG_INFO, "Execution Parameters is empty");
        return {};
    }
    TLOG(LOG_INFO, QString("Execution Parameters is [%1]").arg(CGlobal::escapeForLog(text)));
    // "-a  -b" with two blanks gives "-a", an empty piece and "-b".
    return text.split(' ');
}

void COstrelQueuedUpdateExecutor::applyComponentConfiguration(const QString &configuration)
{
    if (configuration.isEmpty()) {
        TLOG(LOG_INFO, "Component configuration is empty");
        return;
    }
    const HSharedPtr record = decodeComponentConfiguration(configuration);
    // The chain ends at the first problem, so a file is written only for a record that could be
    // decoded and whose type is "File" in any case.
    if (!record)
        TLOG(LOG_ERROR, "Component configuration data can not be converted to JSON data");
    else if (textOf(record, KEY_TYPE).compare("File", Qt::CaseInsensitive) != 0)
        TLOG(LOG_ERROR, "Only file variable type is supported for component configuration");
    else if (!writeComponentConfigurationFiles(record))
        TLOG(LOG_ERROR, "Component Configuration file generation failed.");
}

bool COstrelQueuedUpdateExecutor::isOwnComponent(const HSharedPtr &component)
{
    return textOf(component, "name").simplified().contains(kOwnComponentMark, Qt::CaseInsensitive);
}

QString COstrelQueuedUpdateExecutor::getStateForResult(int result)
{
    return QString::fromLatin1(result == kItemException ? "Exception" : "Complete");
}

QString COstrelQueuedUpdateExecutor::trimResultLog(const QString &text)
{
    // By code point, so a character outside the basic plane becomes one "?", not two.
    const QVector<uint> codePoints = text.toUcs4();
    // Of 3000 code points the first 952 are dropped and 2048 kept; a text of 100 starts at 0 and
    // is kept whole.
    const int start = qMax(0, codePoints.size() - kResultLogLength);
    QString tail;
    tail.reserve(codePoints.size() - start);
    for (int i = start; i < codePoints.size(); ++i)
        tail.append(codePoints.at(i) > 0xFF ? QChar('?') : QChar(static_cast<ushort>(codePoints.at(i))));
    return tail;
}

bool COstrelQueuedUpdateExecutor::isNewerOwnVersion(const QString &available, const QString &installed,
                                                    const QString &stagingDirectory, const QString &fileName)
{
    int offered[3];
    int running[3];
    // A version with fewer than three parts counts as not newer, so applyUpdate then skips the
    // update as up to date.
    if (!versionNumbers(available, offered) || !versionNumbers(installed, running))
        return false;
    // The first difference decides and later numbers no longer matter: 2024.01.00 is newer than
    // 2023.05.00 although 1 is below 5.
    for (int i = 0; i < 3; ++i)
        if (offered[i] != running[i])
            return offered[i] > running[i];
    // Held in a variable so that the reset below runs after the query and before the return.
    // Versions that differ in their numbers have returned by now and need neither.
    const bool newer = isNewerBundleBuild(stagingDirectory, fileName);
    CGlobal::resetSelfUpdateBuildCheck();
    return newer;
}

bool COstrelQueuedUpdateExecutor::isNewerBundleBuild(const QString &bundleDirectory, const QString &bundleFileName)
{
    // Working copies, because getBundleZip gets their addresses and the query then uses whatever
    // they hold afterwards.
    QString name = bundleFileName;
    QString directory = bundleDirectory;
    // Without a bundle inside, the query below fails and the build counts as not newer.
    m_installer->getBundleZip(&name, &directory);
    TLOG(LOG_INFO, QString("component name and component path are %1, %2").arg(name, directory));
    const QString outputLog =
        QDir(m_metadataInterface->getString(NS_TAMSEL, "StagingDirectory")).filePath(kBuildVersionLog);
    CInstallCommand query(ESXCLI_PROGRAM);
    // Asks esxcli for the details of the agent's package inside the bundle; this reads the bundle
    // and installs nothing.
    query.words({"software", "sources", "vib", "get", "-d"}).value(directory + "/" + name).words({"-n", kOwnPackageName});
    const QString commandText = CGlobal::escapeForLog(query.textWithLog(outputLog, false));
    TLOG(LOG_INFO, QString("Executing the command (%1)").arg(commandText));
    // Here and below, a build that cannot be determined counts as not newer, so in doubt the
    // running agent stays.
    if (query.runToLog(QString(), outputLog, false) != 0) {
        TLOG(LOG_ERROR, QString("Failed to execute the command is : [%1]").arg(commandText));
        return false;
    }
    QString output;
    if (!CGlobal::readFile(output, outputLog))
        return false;
    const int available = parseBundleBuildNumber(output);
    if (available < 0) {
        TLOG(LOG_ERROR, "Could not find version field in the command output");
        return false;
    }
    TLOG(LOG_INFO,
         QString("Available build number is %1 and current build number is %2").arg(available).arg(kOwnBuildNumber));
    // Strictly above, so the same build is not installed again: with a running build of 0, an
    // offered 7 is newer and an offered 0 is not.
    return available > kOwnBuildNumber;
}

int COstrelQueuedUpdateExecutor::parseBundleBuildNumber(const QString &output)
{
    const QRegularExpressionMatch version = QRegularExpression("Version: *(.+)").match(output);
    if (!version.hasMatch())
        return -1;
    // "<version>-<build>-...": a version line without a build gives 0, not newer.
    bool ok = false;
    // Section 1 is the text between the first and second hyphen: "2023.05.00-7-x" gives 7, and
    // "2023.05.00" gives an empty text and so 0.
    const int build = version.captured(1).section('-', 1, 1).toInt(&ok, 10);
    return ok ? build : 0;
}

HSharedPtr COstrelQueuedUpdateExecutor::decodeComponentConfiguration(const QString &configuration)
{
    QByteArray bytes = QByteArray::fromBase64(configuration.toLatin1());
    // Cut before parsing, so that NUL padding behind the closing brace does not reach the JSON
    // parser.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return getHIntentFromJSON(QString::fromUtf8(bytes));
}

bool COstrelQueuedUpdateExecutor::writeComponentConfigurationFiles(const HSharedPtr &configuration)
{
    if (!configuration)
        return false;
    const QString fileName = textOf(configuration, "FileName");
    const QString content = textOf(configuration, "Content");
    QString path;
    if (!configurationPath(fileName, &path)) {
        TLOG(LOG_ERROR, QString("Refusing the component configuration file %1: it is not an absolute path to a file "
                                "without \"..\"")
                            .arg(CGlobal::escapeForLog(fileName)));
        return false;
    }
    TLOG(LOG_INFO, QString("Writing the component configuration file %1").arg(CGlobal::escapeForLog(path)));
    // The file is opened for appending below, so without this removal the new content would follow
    // the old instead of replacing it.
    if (QFileInfo::exists(path))
        QFile::remove(path);
    const QString parent = QFileInfo(path).path();
    QDir parentDir(parent);
    QString created = parent;
    if (!parentDir.exists() && !CGlobal::makePath(parentDir, created)) {
        TLOG(LOG_ERROR, QString("Unable to create directory for generating component configuration files %1")
                            .arg(CGlobal::escapeForLog(path)));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::Text)) {
        TLOG(LOG_ERROR,
             QString("Unable to open component configuration file for edit %1.").arg(CGlobal::escapeForLog(path)));
        return false;
    }
    // The length is compared in bytes, not characters, as one "ä" takes two in UTF-8. The flush
    // belongs to the result because a buffered write can succeed before the data reaches the file.
    const QByteArray bytes = content.toUtf8();
    return file.write(bytes) == bytes.size() && file.flush();
}
