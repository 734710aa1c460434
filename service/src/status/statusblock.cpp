/*
 * Gathers the values of the status report into m_statusTable and writes them out as rows.
 * collectStatusValues drives the collect methods, which read the settings through
 * m_metadataInterface, and writeStatusBlock later prints from the same table, so collection has to
 * come first. Order also matters inside the collection: m_requestStatus is read before the steps
 * that use it, and the schedule text is stored before the user action is chosen, since that choice
 * reads it back. Which rows appear depends partly on values being present in the table.
 */
#include <QDateTime>

#include "global.h"
#include "logger.h"
#include "messageid.h"
#include "namespaceconstants.h"
#include "recordtext.h"
#include "report.h"
#include "reportconstants.h"
#include "reportsource.h"
#include "setoptionvalue.h"
#include "requestors.h"
#include "statustext.h"
#include "updatemode.h"
#include "wordcompare.h"

namespace {

// These two texts serve the modes in which the service does not install queued updates itself;
// collectUserAction picks between them by the last update mode.
const char kDeployQueuedUpdates[] = "Execute \"deploy\" or \"deployreboot\" command to install the queued updates";
const char kFinishQueuedUpdates[] = "Reboot the system if it has not been rebooted since the queued updates were "
                                    "installed, then execute \"deploy\" command to complete them";

const char *onOff(bool value)
{
    return value ? "On" : "Off";
}

// Whole minutes from the controller's time to the schedule, truncated toward zero; 0 when
// either text is not a date-time.
qint64 minutesUntil(const QString &now, const QString &scheduled)
{
    // Both texts have to parse, since a difference with an invalid date would mean nothing.
    // Division drops the seconds: 959 seconds past the schedule gives -959 / 60 = -15, and 960
    // seconds gives -16.
    const QDateTime from = QDateTime::fromString(now, Qt::ISODate);
    const QDateTime to = QDateTime::fromString(scheduled, Qt::ISODate);
    return from.isValid() && to.isValid() ? from.secsTo(to) / 60 : 0;
}

} // namespace

// The outputs are written only for a task of the matching type, so the caller must pass them in
// empty to be able to tell a missing task. If two tasks share a type, the later one in the list
// wins.
void CReport::taskStates(const HIntentList &tasks, QString &bios, QString &localStorage)
{
    for (const HSharedPtr &task : tasks) {
        const HSharedPtr properties = childOf(task, "Properties");
        const HSharedPtr baseline = childOf(properties, "BaselineSettings");
        const HSharedPtr results = childOf(properties, "TaskResults");
        // A task without settings, results or a type is passed over, and the remaining tasks are
        // still read.
        if (!baseline || !results || !baseline->hasMember(KEY_TYPE))
            continue;
        const QString type = memberText(baseline, KEY_TYPE);
        if (equalsIgnoringCase(type, "BIOS"))
            bios = memberText(results, "TaskState");
        else if (equalsIgnoringCase(type, "STORAGE"))
            localStorage = memberText(results, "TaskState");
    }
}

// Ends with a separator because the callers append the deploy state. A BIOS state of "Completed"
// and no storage state give "Bios:Completed; LocalStorage:N/A; ", to which "Deploy:Staged" may be
// added.
QString CReport::taskStateSummary(const QString &bios, const QString &localStorage)
{
    return QString("Bios:%1; ").arg(bios.isEmpty() ? "N/A" : bios) +
           QString("LocalStorage:%1; ").arg(localStorage.isEmpty() ? "N/A" : localStorage);
}

QString CReport::taskSummary(bool tarnel)
{
    QString bios;
    QString localStorage;
    // Without tarnel no tasks are read, both strings stay empty and the summary shows N/A twice.
    if (tarnel)
        taskStates(m_metadataInterface->getHIntentList(NS_TASK_SETTINGS, "TaskSettings"), bios, localStorage);
    return taskStateSummary(bios, localStorage);
}

void CReport::collectManagerRows()
{
    // The requestor decides which manager rows exist. Both it and the request status are escaped
    // before they go into the log line.
    const QString requestor = m_metadataInterface->getString(kAgentClass, "OperationRequestor");
    TLOG(LOG_INFO, QString("State = %1 Update Manager = %2").arg(CGlobal::escapeForLog(m_requestStatus), CGlobal::escapeForLog(requestor)));
    if (equalsIgnoringCase(requestor, REQUESTOR_PELORN)) {
        // writeStatusBlock compares this stored text to decide whether the URL and deploy type
        // rows are printed, so both places must change together.
        m_statusTable->setString(kSystemUpdateManager, "Norvale Pelorn");
        const QString applianceUri = m_metadataInterface->getString(NS_SERVER_SETTINGS, "ApplianceUri");
        if (!applianceUri.isEmpty())
            m_statusTable->setString(kUpdateManagerUrl, applianceUri);
        m_statusTable->setString(kDeployType, m_metadataInterface->getString(NS_SERVER_SETTINGS, "InstallType"));
    } else {
        // A host managed by the other manager shows that manager's fixed name; otherwise the
        // requestor is shown as stored.
        m_statusTable->setString(kSystemUpdateManager,
                                 m_metadataInterface->isManagedByTavrik() ? MANAGER_NAME_TAVRIK : requestor);
    }
}

void CReport::collectInstallOptions()
{
    const HSharedPtr options = m_metadataInterface->getHIntent(kSettingsClass, "InstallationOptions");
    // Without the record the table keeps whatever these rows already held.
    if (!options)
        return;
    const bool rewrite = childBool(options, "Rewrite");
    const bool downgrade = childBool(options, "Downgrade");
    // Two forms of the report exist. When the table already has a downgrade member, downgrade and
    // rewrite get rows of their own and the force row reads "No". Otherwise either flag turns the
    // force row to "Yes", so Rewrite true and Downgrade false give "Yes"; with both false the row
    // is left alone. This method never adds the member, so the choice is made before it runs.
    if (m_statusTable->hasMember(kDowngrade)) {
        m_statusTable->setString(kDowngrade, yesNo(downgrade));
        m_statusTable->setString(kRewrite, yesNo(rewrite));
        m_statusTable->setString(kForceDeploy, "No");
    } else if (rewrite || downgrade) {
        m_statusTable->setString(kForceDeploy, "Yes");
    }
}

void CReport::collectOptionalComponents()
{
    const HSharedPtr optional = m_metadataInterface->getHIntent(kSettingsClass, "OptionalComponents");
    if (!optional)
        return;
    QStringList enabled;
    // The words come out in the order of OPTIONAL_COMPONENT_WORDS, not in the order of the record.
    // A record with no flag set gives "None", whereas a missing record leaves the row untouched.
    for (const OptionFlagWord &component : OPTIONAL_COMPONENT_WORDS) {
        if (childBool(optional, component.member))
            enabled.append(component.word);
    }
    m_statusTable->setString(kOptionalComponents, enabled.isEmpty() ? QString("None") : enabled.join(","));
}

void CReport::collectSchedule()
{
    const HSharedPtr schedule = m_metadataInterface->getHIntent(kSettingsClass, "Schedule");
    if (!schedule) {
        TLOG(LOG_INFO, "Schedule is null");
        return;
    }
    const QString dateTime = memberText(schedule, "DateTime");
    // No time means no schedule rows at all, because writeStatusBlock prints them only when
    // kScheduledTime has text.
    if (dateTime.isEmpty())
        return;
    m_statusTable->setString(kScheduledTime, QString("%1(+15 minutes window to execute the schedule)").arg(dateTime));
    const QString now = m_metadataInterface->getOstrelDateTime();
    m_statusTable->setString(kCurrentOstrelTime, now);
    const QString status = memberText(schedule, "ScheduleStatus");
    // The remaining time is worked out only for a waiting schedule; any other status is shown as
    // it was read.
    if (!equalsIgnoringCase(status, "Waiting")) {
        m_statusTable->setString(kScheduledStatus, status);
        return;
    }
    // The controller's clock is the reference here, not the host's, so a host with a wrong time
    // does not shift the countdown.
    const qint64 minutes = minutesUntil(now, dateTime);
    QString text;
    // minutesUntil returns 0 for an unreadable time, which would look like a schedule that is just
    // due, so this case has to be tested before the ranges. The ranges then run downward: 42 gives
    // "42 minutes remaining", -7 gives "7 minutes have passed" and -16 counts as missed. The limit
    // of -15 matches the 15-minute window named in the scheduled time row.
    if (!QDateTime::fromString(now, Qt::ISODate).isValid())
        text = QString("%1 (Current Ostrel time is unknown)").arg(status);
    else if (minutes >= 1)
        text = QString("%1 (%2 minutes remaining until deployment)").arg(status).arg(minutes);
    else if (minutes >= -15)
        text = QString("%1 (%2 minutes have passed since the scheduled time, schedule will be executed in next "
                       "polling interval)")
                   .arg(status)
                   .arg(-minutes);
    else
        text = "Missed (More than 15 minutes have passed since the scheduled time, schedule could not be honored)";
    // The first three texts begin with the status word "Waiting", which the user action rules
    // search for in this row. The missed text does not contain it, so those rules no longer treat
    // the schedule as waiting.
    m_statusTable->setString(kScheduledStatus, text);
}

// The queued update mode is judged first, and the rules based on the request status apply only
// when it gives no answer.
void CReport::collectUserAction(bool tarnel)
{
    const int updateMode = m_metadataInterface->getLastUpdateMode();
    TLOG(LOG_INFO, QString("Update mode = %1").arg(updateMode));
    // The service installs queued updates only in the deploying modes; in the others a command must.
    const QString mode = m_metadataInterface->getString(kAgentClass, "Mode");
    // In these two modes the pending and reboot-required cases name a command to run. In the other
    // modes the same update modes fall through to the general message text below.
    const bool serviceDeploys = !equalsIgnoringCase(mode, "ondemand") && !equalsIgnoringCase(mode, "autostage");
    if (!serviceDeploys && updateMode == UPDATE_MODE_QUEUED_PENDING) {
        m_statusTable->setString(kUserActionNeeded, kDeployQueuedUpdates);
        return;
    }
    // After the reboot only a deploy's walk closes the items the reboot completed.
    if (!serviceDeploys && updateMode == UPDATE_MODE_QUEUED_REBOOT_REQUIRED) {
        m_statusTable->setString(kUserActionNeeded, kFinishQueuedUpdates);
        return;
    }
    // The update mode value doubles as a message code, which is why it can be passed to
    // getMessageIdString. The range test relies on the queued modes being numbered in one run from
    // pending to disabled.
    if (updateMode >= UPDATE_MODE_QUEUED_PENDING && updateMode <= UPDATE_MODE_QUEUED_DISABLED) {
        const QString name = getMessageIdString(updateMode);
        TLOG(LOG_INFO, QString("Message code = %1").arg(name));
        m_statusTable->setString(kUserActionNeeded, getResolutionMessage(name, false, false));
        return;
    }
    QString text;
    // A true result means that no text was found, and then the row is left as it was.
    if (!getUserActionNeeded(tarnel, text))
        m_statusTable->setString(kUserActionNeeded, text);
}

// Only the first message describes the operation under way; an empty list, an empty identifier or
// a success message adds no row.
void CReport::collectCurrentOperation()
{
    const HIntentList messages = m_metadataInterface->getHIntentList(NS_SETTINGS, "AdditionalMessageIDs");
    if (messages.isEmpty())
        return;
    const QString identifier = memberText(messages.first(), "MessageID");
    if (identifier.isEmpty())
        return;
    // Message identifiers are dotted, and the last part is the name: "Registry.1.0.Success" yields
    // "Success". The full identifier is still needed for the registry lookup below.
    const QString name = identifier.section('.', -1);
    if (name == getMessageIdString(MessageCode::kSuccess))
        return;
    bool ok = false;
    QStringList arguments = messages.first()->getStringList("MessageArgs", ok);
    // For this message only the last three arguments go into the text. Five arguments become
    // mid(2), and qMax keeps the start at 0 when there are fewer than three.
    if (name.contains("ComponentDeploymentInProgress"))
        arguments = arguments.mid(qMax(0, arguments.size() - 3));
    m_statusTable->setString(kCurrentOperationStatus, registryText(identifier, arguments));
}

void CReport::collectSecurityRows()
{
    QString state;
    // Each query reports success with 0, and a failed one leaves its rows in the table unchanged
    // instead of showing a preset value as if it had been read.
    if (m_metadataInterface->getOstrelSecurityState(state) == 0)
        m_statusTable->setString(kSecurityMode, state);
    bool certificateLogin = false;
    bool strictMode = false;
    if (m_metadataInterface->getCertificateAuthenticationSettings(certificateLogin, strictMode) == 0) {
        m_statusTable->setString(kCacAuthentication, onOff(certificateLogin));
        m_statusTable->setString(kCacStrictMode, onOff(strictMode));
    }
}

void CReport::collectStatusValues(bool tarnel)
{
    const QString summary = taskSummary(tarnel);
    // This has to be read before the collect calls, because collectManagerRows logs it and the
    // user action rules take it as their state.
    m_requestStatus = m_metadataInterface->getString(kSettingsClass, "RequestStatus");
    m_statusTable->setString(kTaskStatus, summary + QString("Deploy:%1").arg(m_requestStatus));
    collectManagerRows();

    m_statusTable->setString(kStagingDirectory, m_metadataInterface->getString(kAgentClass, "StagingDirectory"));
    QString baselineUri = m_metadataInterface->getString(kSettingsClass, "UriBaseline");
    // The masking works on the string in place, so it must run before the value enters the table,
    // from which it would be printed.
    CGlobal::maskUriCredentials(baselineUri);
    m_statusTable->setString(kBaselineUri, baselineUri);
    const QString baselineVersion = m_metadataInterface->getString(kSettingsClass, "UriBaselineVersion");
    // An empty version is explained to the user instead of being shown as a blank row.
    m_statusTable->setString(kBaselineVersion, baselineVersion.isEmpty() ? QString("Waiting for staging")
                                                                         : baselineVersion);
    m_statusTable->setString(kModeOfOperation, m_metadataInterface->getString(kAgentClass, "Mode"));
    m_statusTable->setInt(kPollingInterval, m_metadataInterface->getInt(kAgentClass, "PollingIntervalInMinutes"));

    collectInstallOptions();
    collectOptionalComponents();
    collectSchedule();
    const bool queuedUpdates = m_metadataInterface->getBool(kSettingsClass, "EnableOstrelQueuedUpdates");
    m_statusTable->setBool(kQueuedUpdates, queuedUpdates);
    // Must stay after collectSchedule, because getUserActionNeeded reads the schedule status from
    // the table and not from the settings.
    collectUserAction(tarnel);
    // Message details are collected only while an operation runs outside tarnel and without queued
    // updates; in other states the row stays out of the report unless the table already has it.
    const bool operationUnderWay =
        m_requestStatus == "Staging" || m_requestStatus == "Installing" || m_requestStatus == "Activating";
    if (!tarnel && !queuedUpdates && operationUnderWay)
        collectCurrentOperation();
    collectSecurityRows();
}

// The order of these calls is the order of the rows on the page. The conditions match the way the
// table was filled, so a new optional row needs both a place in the collection and a test here.
void CReport::writeStatusBlock()
{
    writeStatusRow(kSystemUpdateManager);
    if (equalsIgnoringCase(statusValue(kSystemUpdateManager), "Norvale Pelorn")) {
        writeStatusRow(kUpdateManagerUrl);
        writeStatusRow(kDeployType);
    }
    writeStatusRow(kTaskStatus);
    writeStatusRow(kStagingDirectory);
    // In queued update mode the baseline rows are left out, although collectStatusValues has
    // stored them.
    if (!m_metadataInterface->isOstrelQueuedUpdateMode()) {
        writeStatusRow(kBaselineUri);
        writeStatusRow(kBaselineVersion);
    }
    writeStatusRow(kModeOfOperation);
    writeStatusRow(kPollingInterval);
    writeStatusRow(kForceDeploy);
    if (m_statusTable->hasMember(kDowngrade)) {
        writeStatusRow(kDowngrade);
        writeStatusRow(kRewrite);
    }
    writeStatusRow(kOptionalComponents);
    if (!statusValue(kScheduledTime).isEmpty()) {
        writeStatusRow(kScheduledStatus);
        writeStatusRow(kScheduledTime);
        if (!statusValue(kCurrentOstrelTime).isEmpty())
            writeStatusRow(kCurrentOstrelTime);
    }
    writeStatusRow(kQueuedUpdates);
    writeStatusRow(kUserActionNeeded);
    if (m_statusTable->hasMember(kCurrentOperationStatus))
        writeStatusRow(kCurrentOperationStatus);
    writeStatusRow(kSecurityMode);
    // Without a detected controller these two rows are dropped even if the table holds values for
    // them.
    if (CGlobal::g_controllerDetected) {
        writeStatusRow(kCacAuthentication);
        writeStatusRow(kCacStrictMode);
    }
}
