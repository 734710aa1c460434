#include "setcommandexecutor.h"

#include "global.h"
#include "logger.h"
#include "serviceconstants.h"
#include "stagingdirectoryguard.h"
#include "tamselmetadatainterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {
const QString kRebootOptions = QStringLiteral("RebootOptions");
const QString kFailedRebootOptions = QStringLiteral("Failed to set RebootOptions\n");

bool contains(const QString &value, const char *word)
{
    return value.contains(QLatin1String(word), Qt::CaseInsensitive);
}

// "true" or "false" in any case; false when the value is neither.
bool parseFlag(const QString &value, bool &flag)
{
    flag = equalsIgnoringCase(value, "true");
    return flag || equalsIgnoringCase(value, "false");
}

struct Range {
    int minimum;
    int maximum;
};

// The success line only when the write took; an out-of-range number writes nothing.
bool setBoundedInteger(CHIntentInheritor &record, const char *key, int number, Range range, const char *setLine,
                       QString &buffer)
{
    if (number < range.minimum || number > range.maximum) {
        buffer += QString("Failed to set %1: Value given is out of range (%2-%3)\n")
                      .arg(key)
                      .arg(range.minimum)
                      .arg(range.maximum);
        return false;
    }
    if (!record.setInt(key, number))
        return false;
    buffer += QString(setLine).arg(number);
    return true;
}

const QString kFailedStaging = QStringLiteral("Failed to set StagingDirectory: ");
// A staging directory is built beside its place and renamed into it once whole; the mark inside
// stays until the store names the directory and tells a later run that a leftover, under either
// name, is the agent's.
const QString kPartialSuffix = QStringLiteral(".partial");
const QString kPartialMark = QStringLiteral(".tamsel-partial");

QString partialMarkIn(const QString &directory)
{
    return directory + '/' + kPartialMark;
}

bool markStagingDirectory(const QString &directory)
{
    QFile mark(partialMarkIn(directory));
    return mark.open(QIODevice::WriteOnly);
}

bool holdsPartialMark(const QString &directory)
{
    const QFileInfo mark(partialMarkIn(directory));
    return !mark.isSymLink() && mark.isFile();
}

// The whole tree, nothing removed from the source; a mark of a directory not yet stored stays
// with it.
bool copyStagedTree(const QString &source, const QString &destination)
{
    return CGlobal::copyDirectory(source, destination, QStringList(), true, false, false, {kPartialMark}, -1);
}


bool syncFileSystem(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

bool isEmptyDirectory(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

// The flags a word list switches on: each named word sets its member, "None" clears them all.
bool applyFlagWords(const QString &value, CHIntent &child, const QList<OptionFlagWord> &words, const char *allWord)
{
    bool ok = true;
    for (const OptionFlagWord &flag : words)
        if (ok && contains(value, flag.word))
            ok = child.setBool(flag.member, true);
    for (const auto &[word, set] : {std::make_pair(allWord, true), std::make_pair("None", false)}) {
        if (!word || !contains(value, word))
            continue;
        for (const OptionFlagWord &flag : words)
            if (ok)
                ok = child.setBool(flag.member, set);
    }
    return ok;
}

struct ListOption {
    const char *child;
    const char *label;
    const char *stagedNote;
    const char *laterNote;
};

const ListOption kForceOption = {"InstallationOptions", "ForceOptions",
                                 "Current deploy status is staged. For force options to take effect reissue the "
                                 "stage command\n",
                                 "Force options will take effect during next stage/deploy operation\n"};
const ListOption kOptionalComponentsOption = {
    "OptionalComponents", "OptionalComponents",
    "Current deploy status is staged. For OptionalComponents to take effect reissue the stage command\n",
    "OptionalComponents settings will take effect during next stage/deploy operation\n"};

// exact: the flags the value does not name are cleared, so an imported file restores the list.
bool setListOption(const ListOption &option, const QString &value, const QString &requestStatus,
                   CKestrinSettingsNS &settings, QString &buffer, const QList<OptionFlagWord> &words, const char *allWord,
                   bool exact)
{
    const QString failed = QString("Failed to set %1\n").arg(option.label);
    bool ok = false;
    const HSharedPtr child = value.isEmpty() ? HSharedPtr() : settings.getHIntent(option.child, ok);
    for (const OptionFlagWord &flag : words)
        if (ok && child && exact)
            ok = child->setBool(flag.member, false);
    if (!ok || !child || !applyFlagWords(value, *child, words, allWord) ||
        !settings.setHIntent(option.child, child, false)) {
        buffer += failed;
        return false;
    }
    buffer += QString("Set %1: %2\n").arg(option.label, value);
    if (equalsIgnoringCase(requestStatus, "staged"))
        buffer += option.stagedNote;
    else if (!equalsIgnoringCase(requestStatus, "pending"))
        buffer += option.laterNote;
    return true;
}
} // namespace

bool CSetCommandExecutor::setPollingInterval(int minutes, CKestrinNS &agent, QString &buffer)
{
    return setBoundedInteger(agent, "PollingIntervalInMinutes", minutes, {POLLING_INTERVAL_MINIMUM, POLLING_INTERVAL_MAXIMUM},
                             "Set PollingIntervalInMinutes : %1\n", buffer);
}

bool CSetCommandExecutor::setStageRetryCount(int count, CKestrinSettingsNS &settings, QString &buffer)
{
    return setBoundedInteger(settings, "StageRetryCount", count, {STAGE_RETRY_MINIMUM, STAGE_RETRY_MAXIMUM},
                             "Set StageRetryCount: %1\n", buffer);
}

bool CSetCommandExecutor::setFlagOption(int optionIndex, const QString &value, CKestrinSettingsNS &settings,
                                        QString &buffer)
{
    const char *key = optionIndex == SET_OPTION_IGNOREWARNINGS ? "IgnoreWarnings"
                      : optionIndex == SET_OPTION_SAVELOGS     ? "SaveLogs"
                                                               : "TpmByPassFlag";
    const QString failed = QString("Failed to set %1\n").arg(key);
    bool flag = false;
    if (!parseFlag(value, flag)) {
        buffer += failed;
        return false;
    }
    const bool written = settings.setBool(key, flag);
    const QString line = QString("Set %1: %2\n").arg(key, flag ? "True" : "False");
    // The warnings line is shown whatever the write did, the others only when it took.
    if (optionIndex == SET_OPTION_IGNOREWARNINGS)
        buffer += written ? line : line + failed;
    else
        buffer += written ? line : failed;
    return written;
}

bool CSetCommandExecutor::setSelfUpdate(const QString &value, CKestrinNS &agent)
{
    bool flag = false;
    return parseFlag(value, flag) && agent.setBool("IsSelfUpdate", flag);
}

bool CSetCommandExecutor::setRebootAllowed(const QString &value, CKestrinSettingsNS &settings, QString &buffer)
{
    const bool allowed = equalsIgnoringCase(value, "TRUE");
    const bool written = settings.setBool("RebootAllowed", allowed);
    buffer += QString(written ? "Successfully set reboot allowed flag to : %1\n"
                              : "Failed to set reboot allowed flag to : %1\n")
                  .arg(boolText(allowed));
    return written;
}

bool CSetCommandExecutor::setEnableOstrelQueuedUpdates(const QString &value, CKestrinSettingsNS &settings,
                                                       QString &buffer)
{
    if (!isRedfish()) {
        buffer += "Set enable Ostrel queued flag is valid only on systems Zyl10 and above\n";
        return false;
    }
    const bool enabled = equalsIgnoringCase(value, "TRUE");
    const bool written = settings.setBool("EnableOstrelQueuedUpdates", enabled);
    buffer += QString(written ? "Successfully set Enable Ostrel queued update to : %1\n"
                              : "Failed to set Enable Ostrel queued update to : %1\n")
                  .arg(boolText(enabled));
    return written;
}

bool CSetCommandExecutor::setRebootOptions(const QString &action, const QString &message, int delay,
                                           CKestrinSettingsNS &settings, QString &buffer)
{
    bool ok = false;
    const HSharedPtr options = settings.getHIntent(kRebootOptions, ok);
    QString text;
    bool written = ok && options;
    if (written && !action.isEmpty()) {
        written = options->setString("Action", action);
        text += QString("Set RebootAction: %1\n").arg(action);
    }
    if (written && !message.isEmpty()) {
        written = options->setString("RebootMessage", message);
        text += QString("Set RebootMessage: %1\n").arg(message);
    }
    if (written && delay >= 0) {
        written = options->setInt("DelaySeconds", delay);
        text += QString("Set RebootDelay: %1\n").arg(delay);
    }
    if (written)
        written = settings.setHIntent(kRebootOptions, options, false);
    buffer += written ? text + "RebootOptions settings will take effect during the next activation operation\n"
                      : kFailedRebootOptions;
    return written;
}

bool CSetCommandExecutor::setForceOptions(const QString &value, CKestrinSettingsNS &settings, QString &buffer)
{
    return setListOption(kForceOption, value, m_metadata->getString(NS_SETTINGS, "RequestStatus"), settings, buffer,
                         FORCE_OPTION_WORDS, "ALL", m_importMode);
}

bool CSetCommandExecutor::setOptionalComponents(const QString &value, CKestrinSettingsNS &settings, QString &buffer)
{
    return setListOption(kOptionalComponentsOption, value, m_metadata->getString(NS_SETTINGS, "RequestStatus"),
                         settings, buffer, OPTIONAL_COMPONENT_WORDS, nullptr, m_importMode);
}

bool CSetCommandExecutor::setBaselineUri(const QString &value, CKestrinSettingsNS &settings, QString &buffer,
                                         bool &requestPending, bool followUp)
{
    bool result = settings.setString("UriBaseline", value);
    requestPending = false;
    if (!result) {
        buffer += "Failed to set Baseline URI\n";
        return false;
    }
    QString masked = value;
    CGlobal::maskUriCredentials(masked);
    buffer += QString("Set Baseline URI: %1\n").arg(masked);
    const QString requestStatus = m_metadata->getString(NS_SETTINGS, "RequestStatus");
    const QString mode = m_metadata->getString(NS_TAMSEL, "Mode");
    if (!followUp && !equalsIgnoringCase(requestStatus, "pending") && !m_importMode) {
        requestPending = true;
        result = settings.setString("UriBaselineVersion", QString());
        TLOG(LOG_INFO, result ? "Cleared Baseline version" : "Failed to clear Baseline version");
        buffer += mode.startsWith(QLatin1String("Auto"), Qt::CaseInsensitive)
                      ? "The Mode is already set to Auto. Service will pick up the new baseline setting automatically\n"
                      : "Issue stage/deploy/deployreboot command for the new baseline setting to take effect\n";
    }
    if (m_metadata->getBool(NS_SETTINGS, "EnableOstrelQueuedUpdates") && !equalsIgnoringCase(value, "None")) {
        result = settings.setBool("EnableOstrelQueuedUpdates", false);
        TLOG(LOG_INFO, result ? "Succesfully disabled enableostrelqueuedupdates flag"
                              : "Failed to disable enableostrelqueuedupdates flag");
        // The administrator chose the baseline over the controller's queue: say so.
        buffer += result ? "Ostrel queued updates are turned off: the baseline URI takes their place\n"
                         : "Failed to turn Ostrel queued updates off\n";
    }
    return result;
}

bool CSetCommandExecutor::setMode(const QString &value, CKestrinNS &agent, QString &buffer, bool &startService,
                                  bool &stopService)
{
    const QString currentMode = m_metadata->getString(NS_TAMSEL, "Mode");
    const bool disabled = equalsIgnoringCase(m_metadata->getString(NS_TAMSEL, "ServiceState"), "Disabled");
    const bool currentAuto = contains(currentMode, "auto");
    const bool newAuto = contains(value, "auto");
    if (equalsIgnoringCase(value, currentMode)) {
        if (currentAuto && disabled) {
            startService = true;
            CGlobal::g_serviceMode = true;
            return true;
        }
        displayMessage(QString("Mode already set to %1").arg(value), true, true, 0, 0);
        return false;
    }
    if (!agent.setString("Mode", value)) {
        buffer += "Failed to set Mode\n";
        return false;
    }
    buffer += QString("Set Mode: %1\n").arg(value);
    if (equalsIgnoringCase(currentMode, "ondemand") && newAuto)
        startOrStop(true, startService, buffer, "Tamsel's mode of operation is changing from OnDemand to Automatic");
    else if (currentAuto && equalsIgnoringCase(value, "ondemand"))
        startOrStop(false, stopService, buffer, "Tamsel's mode of operation is changing from Automatic to OnDemand");
    else if (currentAuto && newAuto && disabled)
        startOrStop(true, startService, buffer,
                    QString("Tamsel's mode of operation is changing from %1 to %2").arg(currentMode, value));
    return true;
}

void CSetCommandExecutor::startOrStop(bool start, bool &flag, QString &buffer, const QString &logLine)
{
    flag = !CGlobal::m_isEsxi700;
    if (flag)
        buffer += start ? "Service will be registered and started\n" : "Service will be stopped and unregistered\n";
    // The modes in the line come from the store and the command line.
    const QString record = CGlobal::escapeForLog(logLine);
    TLOG_AUDIT(LOG_INFO, record, kAuditServiceLog);
    raiseAuditEvent(record);
    CGlobal::g_serviceMode = start;
}

QString CSetCommandExecutor::nestingRefusal(const QString &target, const QString &held, const char *which)
{
    const QString heldPath = resolvedStagingPath(held);
    if (target.isEmpty() || heldPath.isEmpty())
        return QString();
    if (target.startsWith(heldPath + '/'))
        return QString("Target directory is inside the %1 staging directory %2\n").arg(which, held);
    if (heldPath.startsWith(target == "/" ? target : target + '/'))
        return QString("Target directory holds the %1 staging directory %2\n").arg(which, held);
    return QString();
}

bool CSetCommandExecutor::setStagingDirectory(Run &run, const QString &value)
{
    QString &buffer = run.agentMessages;
    if (value.startsWith('\\')) {
        buffer += kFailedStaging + "Target directory cannot be a UNC path\n";
        return false;
    }
    // Wherever an earlier option of this command left the files.
    bool ok = false;
    const QString current = run.agent.getString("StagingDirectory", ok);
    if (!ok)
        return false;
    // Compared where the links lead: another spelling of the same directory is no move, and a
    // move into the old directory or around it would copy the tree into itself and delete both.
    const QString target = resolvedStagingPath(value);
    const QString currentPath = resolvedStagingPath(current);
    if (equalsIgnoringCase(value, current) || (!target.isEmpty() && target == currentPath)) {
        displayMessage(QString("Set StagingDirectory: %1\n").arg(current), true, true, 0, 0);
        releaseStagingDirectory(run);
        return true;
    }
    // The directory the command began with keeps its files until the end: going back to it is no copy.
    const QString &previous = run.previousStagingDirectory;
    if (!target.isEmpty() && target == resolvedStagingPath(previous)) {
        if (!run.agent.setString("StagingDirectory", previous)) {
            buffer += "Failed to set StagingDirectory\n";
            return false;
        }
        buffer += QString("Set StagingDirectory: %1\n").arg(previous);
        run.stagingMoved = true;
        return true;
    }
    // Judged against both: the previous directory is deleted at the end, with whatever it holds.
    QString nesting = nestingRefusal(target, current, "current");
    if (nesting.isEmpty())
        nesting = nestingRefusal(target, previous, "previous");
    if (!nesting.isEmpty()) {
        buffer += kFailedStaging + nesting;
        return false;
    }
    // Filled by a run cut short before the store named it.
    if (!target.isEmpty() && holdsPartialMark(target) && !emptyStagingDirectory(target)) {
        buffer += kFailedStaging + "Target directory " + target + " is in the way\n";
        return false;
    }
    // The directory is emptied, filled and run from as root later: only one the guard accepts,
    // made one level below a directory that exists.
    const bool existed = !target.isEmpty() && QFileInfo::exists(target);
    if (!existed && (target.isEmpty() || !QFileInfo(QFileInfo(target).path()).isDir())) {
        buffer += kFailedStaging + "Target directory could not be created\n";
        return false;
    }
    if (existed) {
        const QString refusal = stagingDirectoryRefusal(target);
        if (!refusal.isEmpty()) {
            TLOG(LOG_ERROR, QString("Staging directory %1 %2").arg(CGlobal::escapeForLog(value), refusal));
            buffer += kFailedStaging + "Target directory " + refusal + "\n";
            return false;
        }
        // Only the agent's own backup brings back a directory that already holds what it staged.
        if (!m_ownBackup && !isEmptyDirectory(target)) {
            buffer += kFailedStaging + "Target directory is not empty\n";
            return false;
        }
    }
    const bool staged =
        isAnyOf(m_metadata->getString(NS_SETTINGS, "RequestStatus"), {"Staged", "Scheduled", "InstalledPendingReboot"});
    if (!existed) {
        if (!buildStagingDirectory(current, target, staged, buffer))
            return false;
        run.madeStagingDirectories << target;
    } else if (staged) {
        const bool empty = isEmptyDirectory(target);
        if (!fillStagingDirectory(current, target, empty, buffer))
            return false;
        if (empty)
            run.filledStagingDirectories << target;
    }
    // The directory as made: its canonical path, which every later reader finds again.
    const QString stored = QFileInfo(target).canonicalFilePath();
    if (staged)
        buffer += QString("Staged components moved to %1\n").arg(stored);
    if (!run.agent.setString("StagingDirectory", stored)) {
        buffer += "Failed to set StagingDirectory\n";
        return false;
    }
    buffer += QString("Set StagingDirectory: %1\n").arg(stored);
    run.stagingMoved = true;
    return true;
}

bool CSetCommandExecutor::buildStagingDirectory(const QString &source, const QString &target, bool copy,
                                                QString &buffer)
{
    const QString partial = target + kPartialSuffix;
    // What an earlier run left when it was cut short (no room, power lost) is its own to remove;
    // any other entry of that name is not the agent's.
    if (QFileInfo(partial).isSymLink() ||
        (QFileInfo::exists(partial) && (!holdsPartialMark(partial) || !removeStagingDirectory(partial)))) {
        buffer += kFailedStaging + "Target directory " + partial + " is in the way\n";
        return false;
    }
    const QString refusal = createStagingDirectory(partial);
    if (!refusal.isEmpty() || !markStagingDirectory(partial)) {
        TLOG(LOG_ERROR, QString("Staging directory %1 %2")
                            .arg(CGlobal::escapeForLog(partial), refusal.isEmpty() ? "could not be marked" : refusal));
        QDir().rmdir(partial);
        buffer += kFailedStaging + "Target directory could not be created\n";
        return false;
    }
    bool built = !copy || copyStagedTree(source, partial);
    const QString failure = built ? "Target directory could not be created\n" : "Copy operation Failed\n";
    // Whole on disk before it takes the name: a power loss then leaves the old directory or the new.
    built = built && syncFileSystem(partial) &&
            ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) == 0;
    if (!built) {
        TLOG(LOG_ERROR, QString("Staging directory %1 could not be made from %2")
                            .arg(CGlobal::escapeForLog(target), CGlobal::escapeForLog(partial)));
        if (!removeStagingDirectory(partial))
            TLOG(LOG_ERROR, QString("Unable to remove %1").arg(CGlobal::escapeForLog(partial)));
        buffer += kFailedStaging + failure;
    }
    return built;
}

bool CSetCommandExecutor::fillStagingDirectory(const QString &source, const QString &target, bool empty,
                                               QString &buffer)
{
    // A directory in place, a mount point perhaps, cannot be renamed onto: an empty one is filled
    // where it is, marked until the store names it, and emptied again when the copy fails. One
    // that holds what the agent's own backup brought back only gains the staged files.
    const bool filled =
        (!empty || markStagingDirectory(target)) && copyStagedTree(source, target) && syncFileSystem(target);
    if (!filled) {
        if (empty && !emptyStagingDirectory(target))
            TLOG(LOG_ERROR, QString("Unable to empty %1").arg(CGlobal::escapeForLog(target)));
        buffer += kFailedStaging + "Copy operation Failed\n";
    }
    return filled;
}

void CSetCommandExecutor::releaseStagingDirectory(const Run &run)
{
    bool ok = false;
    const QString stored = run.agent.getString("StagingDirectory", ok);
    if (ok && holdsPartialMark(stored) && !QFile::remove(partialMarkIn(stored)))
        TLOG(LOG_ERROR, QString("Unable to remove %1").arg(CGlobal::escapeForLog(partialMarkIn(stored))));
}
