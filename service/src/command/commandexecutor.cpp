/*
 * Publishes how a command is going or ended: text goes to the console and log, while state goes
 * into the settings namespace as a message id, a request status and a fixed-size list of
 * additional messages. setStateAndMessage is the main path: it clears old messages, lets two rules
 * append codes, writes the id, status and list, and syncs last so the sync follows every write.
 * The code list and the argument list are paired by index, so whatever appends to one must keep
 * the other in step.
 */
#include "commandexecutor.h"

#include <stdexcept>

#include "global.h"
#include "jexadapter.h"
#include "jexinterface.h"
#include "logger.h"
#include "messageid.h"
#include "namespaceconstants.h"
#include "requeststates.h"
#include "tamselmetadatainterface.h"
#include "wordcompare.h"

namespace {
const int kMessageRecordCount = 10;
const int kStateNotPublished = 1;
// Audit records of a command's outcome: both channels, the event code.
const int kAuditChannels = 3;
const int kAuditEventCode = 1;


// MessageArgs is left out altogether when there are no arguments, so a padding record carries just
// an empty MessageID.
HSharedPtr messageRecord(const QString &messageId, const QStringList &arguments = QStringList())
{
    HSharedPtr record(new CHIntent());
    record->setString("MessageID", messageId);
    if (!arguments.isEmpty())
        record->setStringList("MessageArgs", arguments);
    return record;
}
} // namespace

CCommandExecutor::CCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata)
    : m_autoMode(autoMode), m_silent(silent), m_metadata(metadata)
{
}

void CCommandExecutor::showInfo(const QString &text, int auditType)
{
    displayMessage(text, true, true, 0, auditType);
}

void CCommandExecutor::showError(const QString &text)
{
    displayMessage(text, true, true, 1, 0);
}

void CCommandExecutor::raiseAuditEvent(const QString &text)
{
    if (CGlobal::g_logger)
        CGlobal::g_logger->logAuditEvent(text, 0, QString(), false, kAuditChannels, kAuditEventCode);
}

// Empty text is neither printed nor logged. Auto mode and silent mode suppress the console alone;
// logging by type goes on regardless.
void CCommandExecutor::displayMessage(const QString &text, bool simplify, bool newline, int type, int auditType)
{
    if (text.isEmpty())
        return;
    // simplified() trims the ends and turns each inner run of whitespace into one blank, so "a\n
    // b " is shown and logged as "a b".
    const QString shown = simplify ? text.simplified() : text;
    if (!m_autoMode && !m_silent)
        CGlobal::printToConsole(shown, newline);
    switch (type) {
    case 0:
        TLOG_AUDIT(LOG_INFO, shown, auditType);
        break;
    case 1:
        TLOG(LOG_ERROR, shown);
        break;
    case 2:
        TLOG(LOG_WARN, shown);
        break;
    default:
        break;
    }
}

// An executor that consults this check has to override it, because the base version throws instead
// of answering.
bool CCommandExecutor::isCommandAllowed()
{
    throw std::runtime_error("isCommandAllowed() is not implemented");
}

// The leading ids use up slots that codes would otherwise get. With both present, eight codes fit
// and a ninth is dropped; with the engine id alone and three codes, the result is one id, three
// codes and six empty records.
HIntentList CCommandExecutor::buildAdditionalMessageList(QList<int> codes, QList<QStringList> messageArgs,
                                                         QString engineMessageId)
{
    HIntentList records;
    if (!g_lastOstrelMessageId.isEmpty())
        records << messageRecord(g_lastOstrelMessageId);
    if (!engineMessageId.isEmpty()) {
        TLOG(LOG_INFO, QString("DramloadditionalMessageID = %1").arg(CGlobal::escapeForLog(engineMessageId)));
        records << messageRecord(engineMessageId);
    }
    // The loop is bounded by the records built, not by the codes, which is what both pads a short
    // list and cuts a long one.
    for (int i = 0; records.size() < kMessageRecordCount; ++i) {
        if (i >= codes.size()) {
            records << messageRecord(QString());
            continue;
        }
        QString identifier;
        CGlobal::getRegistryMessageId(codes.at(i), identifier);
        TLOG(LOG_INFO, QString("additionalMessageID = %1").arg(identifier));
        // value(i) yields an empty list past the end, so messageArgs may be shorter than codes.
        records << messageRecord(identifier, messageArgs.value(i));
    }
    return records;
}

// Adds the waiting code when the automatic mode wants to go further than the allowed sub
// operation. For example, "autodeployreboot" with "StageDeploy" qualifies because the reboot is
// still held back, while "autodeploy" with "StageDeploy" does not.
void CCommandExecutor::applyScheduleMissedRule(const QString &requestStatus, int resultCode,
                                               QList<int> &additionalCodes)
{
    if (resultCode != MessageCode::kScheduleMissed || requestStatus.compare("ScheduleFailed", Qt::CaseInsensitive) != 0)
        return;
    const QString mode = m_metadata->getString(NS_TAMSEL, "Mode");
    if (!isAutomaticMode(mode))
        return;
    const QString allowed = m_metadata->getString(NS_SETTINGS, "UpdateSubOperationAllowed");
    const bool waitsForManager =
        (mode.compare("autodeploy", Qt::CaseInsensitive) == 0 && isAnyOf(allowed, {"Stage"})) ||
        (mode.compare("autodeployreboot", Qt::CaseInsensitive) == 0 && isAnyOf(allowed, {"Stage", "StageDeploy"}));
    if (!waitsForManager)
        return;
    additionalCodes << MessageCode::kWaitingForUpdateManagerInstruction;
    TLOG(LOG_WARN,
         QString("Schedule is missed due to %1").arg(getMessageIdString(MessageCode::kWaitingForUpdateManagerInstruction)));
}

void CCommandExecutor::applyFailedDependencyRule(const QString &requestStatus, bool skipActivatedDependencies,
                                                 QList<int> &additionalCodes, QList<QStringList> &messageArgs)
{
    // The skip flag affects the "Activated" status alone; the other three statuses report failed
    // dependencies whatever its value.
    const bool applies = (!skipActivatedDependencies && requestStatus.compare("Activated", Qt::CaseInsensitive) == 0) ||
                         isAnyOf(requestStatus, {"InstallFailed", "InstalledPendingReboot", "ActivateFailed"});
    if (!applies || !m_metadata->getBool(NS_SYSTEM_INVENTORY, "HasFailedDependencies"))
        return;
    additionalCodes << MessageCode::kFailedDependencyComponent;
    QStringList names;
    for (const HSharedPtr &component : m_metadata->getHIntentList(NS_SYSTEM_INVENTORY, "FailedDependencyComponents")) {
        bool ok = false;
        const QString name = component ? component->getString("ComponentFileName", ok) : QString();
        if (ok)
            names << name;
    }
    // Earlier codes may have come without arguments. Padding up to the slot before the new code
    // keeps the indexes paired: with three codes and no argument lists, two empty lists go in and
    // the names land at index 2.
    while (messageArgs.size() < additionalCodes.size() - 1)
        messageArgs << QStringList();
    // The names form one comma-joined argument, not one each. An empty list is still appended when
    // no name was found, so the new code has its own slot.
    messageArgs << (names.isEmpty() ? QStringList() : QStringList{names.join(",")});
}

// The comparisons are case-sensitive. Any status other than these three leaves the previously
// recorded mode standing.
void CCommandExecutor::setInstallOrStageMode(const QString &requestStatus)
{
    int code = 0;
    if (requestStatus == QLatin1String("Staging"))
        code = m_autoMode ? MessageCode::kStagedInAutoMode : MessageCode::kStagedInOnDemandMode;
    else if (requestStatus == QLatin1String("Installing") || requestStatus == QLatin1String("Activated"))
        code = m_autoMode ? MessageCode::kDeployedInAutoMode : MessageCode::kDeployedInOnDemandMode;
    if (code)
        m_metadata->setString(NS_SETTINGS, "InstallOrStageOccurredViaMode", getMessageIdString(code));
}

// An unexpected change of the request is shown to the user as an error, while other failures are
// just logged. The caller gets the sync result in every case.
int CCommandExecutor::syncToPelorn()
{
    const int result = m_metadata->syncKestrinToPelorn(false, false);
    if (result == MessageCode::kStateChangedInServerSettings)
        displayMessage("Operation request was changed unexpectedly while processing previous request", true, true, 1,
                       0);
    else if (result != 0)
        TLOG(LOG_ERROR, "Failed to sync data from Tamsel namespace to Pelorn namespace\n");
    return result;
}

int CCommandExecutor::setStateAndMessage(const QString &requestStatus, int resultCode, QList<int> &additionalCodes,
                                         bool skipActivatedDependencies, QList<QStringList> &messageArgs,
                                         const QString &engineMessageId)
{
    const QString messageId = getMessageIdString(resultCode);
    TLOG(LOG_INFO, QString("retCode=%1").arg(resultCode));
    TLOG(LOG_INFO, QString("messageID=%1").arg(messageId));
    TLOG(LOG_INFO, QString("AdditionalMessageID count=%1").arg(additionalCodes.size()));
    // The list is written further down only if there is something to put in it, so without this
    // clearing an earlier request's messages could accompany the new status.
    m_metadata->jexInterface()->clearAdditionalMessageIds(false);
    // This must run before the next step: the rule reads UpdateSubOperationAllowed, and for
    // "ScheduleFailed" that value is about to be replaced by "Ignore".
    applyScheduleMissedRule(requestStatus, resultCode, additionalCodes);
    if (isAnyOf(requestStatus, {"Activated", "InstallFailed", "StageFailed", "ScheduleFailed", "ActivateFailed"}) &&
        m_metadata->setString(NS_SETTINGS, "UpdateSubOperationAllowed", "Ignore") == 0)
        TLOG(LOG_INFO, "Update sub operation allowed successfully set to Ignore");
    // A code without a message name stops here, after the clearing and the "Ignore" write but
    // before any status is stored or synced.
    if (messageId.isEmpty())
        return resultCode;
    // The message id goes first; if that write fails, the short circuit leaves the status
    // untouched.
    if (m_metadata->setString(NS_SETTINGS, "MessageID", messageId) != 0 ||
        m_metadata->setString(NS_SETTINGS, "RequestStatus", requestStatus) != 0) {
        TLOG(LOG_INFO, "Failed to set state & message\n");
        return kStateNotPublished;
    }
    TLOG_AUDIT(LOG_INFO, QString("State successfully set to %1").arg(CGlobal::escapeForLog(requestStatus)), kAuditServiceLog);
    TLOG_AUDIT(LOG_INFO, QString("MessageID successfully set to %1").arg(messageId), kAuditServiceLog);
    // May append to both lists, so it has to come before the records are built from them.
    applyFailedDependencyRule(requestStatus, skipActivatedDependencies, additionalCodes, messageArgs);
    if (!additionalCodes.isEmpty() || !engineMessageId.isEmpty()) {
        m_metadata->setHIntentList(NS_SETTINGS, "AdditionalMessageIDs",
                                   buildAdditionalMessageList(additionalCodes, messageArgs, engineMessageId));
        TLOG(LOG_INFO, QString("RetCode for messageArgs for additional message id is %1").arg(messageId));
    }
    setInstallOrStageMode(requestStatus);
    return syncToPelorn();
}

// Clearing first makes the new message replace earlier progress messages. A failed write is logged
// without telling the caller, and no sync is started from here.
void CCommandExecutor::setGranularStatus(int code, const QString &args, bool splitArgs)
{
    TLOG(LOG_INFO, "Clearing previous Additional Message ID's from Tamsel Settings \n");
    m_metadata->jexInterface()->clearAdditionalMessageIds(false);
    QString identifier;
    CGlobal::getRegistryMessageId(code, identifier);
    const int result = m_metadata->setAdditionalMessageId(identifier, args, splitArgs);
    TLOG_AUDIT(LOG_INFO, QString("Granular status update  is : %1").arg(identifier), kAuditServiceLog);
    if (!args.isEmpty())
        TLOG_AUDIT(LOG_INFO, QString("Granular status Args are : %1").arg(CGlobal::escapeForLog(args)), kAuditServiceLog);
    if (result != 0)
        TLOG(LOG_INFO, "Unable to set granular message \n");
}

// Replaces the additional messages while leaving the message id and request status alone. The
// codes are published without arguments.
int CCommandExecutor::setAdditionalMessages(const QList<int> &codes)
{
    if (codes.isEmpty())
        return 1;
    if (m_metadata->setHIntentList(NS_SETTINGS, "AdditionalMessageIDs",
                                   buildAdditionalMessageList(codes, {}, QString())) != 0) {
        TLOG(LOG_INFO, "Failed to set additional message\n");
        return 1;
    }
    return syncToPelorn();
}
