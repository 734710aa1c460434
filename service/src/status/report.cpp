/*
 * Builds the status report: it collects values into m_statusTable, prints them as two-column rows,
 * and decides from the request state whether an inventory follows. Every line passes through
 * writeLine, which sends it to the console or the file. The file also turns message identifiers
 * into readable text by looking them up in a JSON registry and filling in their arguments.
 * writeReport drives the sequence, and the constructor must have prepared the table and the file
 * before it.
 */
#include "report.h"

#include <QRegularExpression>

#include <algorithm>

#include "engineconstants.h"
#include "global.h"
#include "hintentjson.h"
#include "jexinterface.h"
#include "logger.h"
#include "messageid.h"
#include "reportconstants.h"
#include "reportsource.h"
#include "serviceconstants.h"
#include "wordcompare.h"

namespace {

// Width of the label column and of the value column alike.
const int kColumnWidth = 40;

// What follows the status block for a request state.
enum class Sequel { Nothing, StagingInventory, DeployReport };

// States not named here, an empty one included, lead to the deploy report, so a new state that
// should print nothing has to be added to the list.
Sequel sequelFor(const QString &requestStatus, bool retryAtScheduleTime)
{
    const auto is = [&](const char *state) { return equalsIgnoringCase(requestStatus, state); };
    if (is("Staged") || is("Installing"))
        return Sequel::StagingInventory;
    // A scheduled request normally shows the staging inventory; one marked for a staging retry at
    // the scheduled time shows nothing further.
    if (is("Scheduled"))
        return retryAtScheduleTime ? Sequel::Nothing : Sequel::StagingInventory;
    for (const char *state : {"Idle", "Pending", "Staging", "StageFailed", "ScheduleFailed"}) {
        if (is(state))
            return Sequel::Nothing;
    }
    return Sequel::DeployReport;
}

} // namespace

CReport::CReport(CReportSource *source, const QString &fileName, bool writeToFile)
    : m_metadataInterface(source), m_statusTable(new CHIntent), m_inventoryTable(new CHIntent),
      m_fileName(fileName), m_writeToFile(writeToFile), m_file(fileName)
{
    initStatusTable();
    // Opening truncates an earlier report of that name. On failure the object stays usable, but
    // writeLine then drops its lines and does not turn to the console.
    if (m_writeToFile && !m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        TLOG(LOG_ERROR, QString("Failed to open %1 for writing").arg(CGlobal::escapeForLog(m_fileName)));
}

CReport::~CReport()
{
    if (m_writeToFile && m_file.isOpen())
        m_file.close();
}

void CReport::initStatusTable()
{
    // These rows start out present but empty, so a value that is never collected reads as blank
    // text.
    for (const char *label : {kSystemUpdateManager, kUpdateManagerUrl, kTaskStatus, kBaselineUri, kBaselineVersion,
                              kModeOfOperation, kOptionalComponents, kScheduledStatus, kCurrentOstrelTime})
        m_statusTable->setString(label, QString());
    m_statusTable->setString(kForceDeploy, "No");
    // The Downgrade row exists exactly when the manager's namespace has the members, so
    // later steps ask the table instead of the controller.
    if (m_metadataInterface->hasDowngradeRewriteMembers()) {
        m_statusTable->setString(kDowngrade, "No");
        m_statusTable->setString(kRewrite, "No");
    }
}

QString CReport::memberText(const HSharedPtr &record, const QString &name)
{
    const QVariant *value = record ? record->findMember(name) : nullptr;
    return value ? value->toString() : QString();
}

QString CReport::statusValue(const QString &label) const
{
    return memberText(m_statusTable, label);
}

void CReport::writeLine(const QString &text)
{
    if (!m_writeToFile) {
        CGlobal::printToConsole(text, true);
        return;
    }
    if (m_file.isOpen()) {
        m_file.write(text.toUtf8());
        // The file is open in text mode, so this becomes the platform's own line ending.
        m_file.write("\n");
    }
}

QString CReport::storedValuesNotice(PageReads reads)
{
    const QString stored = QStringLiteral("; the status below shows the values stored on this host");
    switch (reads) {
    case PageReads::Unanswered:
        return QStringLiteral("Ostrel could not be reached") + stored;
    case PageReads::Refused:
        return QStringLiteral("Ostrel refused access; store the Ostrel credentials with tamsel -set "
                              "ostrelusername=<username> ostrelpassword=<password>") +
               stored;
    case PageReads::Failed:
        return QStringLiteral("Ostrel did not answer with a valid page") + stored;
    case PageReads::Read:
        break;
    }
    return QString();
}

// A value is outside text: escaped whole, it stays on its own row.
QString CReport::fieldLine(const QString &label, const QString &value)
{
    // The value is escaped before it is padded, so the width counts the escaped characters. The
    // label "Downgrade" has 9 characters and gets 31 dots.
    return QString("%1: %2").arg(label.leftJustified(kColumnWidth, '.'),
                                 CGlobal::escapeForLog(value).leftJustified(kColumnWidth, ' '));
}

void CReport::writeField(const QString &label, const QString &value)
{
    writeLine(fieldLine(label, value));
}

void CReport::writeStatusRow(const QString &label)
{
    writeField(label, statusValue(label));
}

// Goes from the file to its JSON, then to "Messages", then to the entry named messageName. A
// failure at any of these steps is logged and gives an empty string, which registryText passes on
// as it is.
QString CReport::getResolutionMessage(const QString &messageName, bool withMessage, bool fromStagingDirectory)
{
    // The staging directory holds the engine's registry, the application directory the agent's
    // own.
    const QString path = fromStagingDirectory
                             ? m_metadataInterface->getString(kAgentClass, "StagingDirectory") + "/" + ENGINE_REGISTRY
                             : m_metadataInterface->applicationDirectory() + "/" + REGISTRY_FILE;
    QString text;
    if (!CGlobal::readFile(text, path)) {
        TLOG(LOG_ERROR, QString("Reading Contents from file %1 failed").arg(CGlobal::escapeForLog(path)));
        return QString();
    }
    const HSharedPtr registry = getHIntentFromJSON(text);
    if (!registry) {
        TLOG(LOG_ERROR, QString("Could not convert JSON content from %1 to HIntent").arg(CGlobal::escapeForLog(path)));
        return QString();
    }
    bool ok = false;
    const HSharedPtr messages = registry->getHIntent("Messages", ok);
    if (!messages) {
        TLOG(LOG_ERROR, QString("File %1 does not contain 'Messages' section").arg(CGlobal::escapeForLog(path)));
        return QString();
    }
    const HSharedPtr entry = messages->getHIntent(messageName, ok);
    if (!entry) {
        TLOG(LOG_ERROR, QString("File %1 does not contain %2 code").arg(CGlobal::escapeForLog(path), CGlobal::escapeForLog(messageName)));
        return QString();
    }
    QString result = entry->getString("Resolution", ok);
    if (withMessage) {
        const QString message = entry->getString("Message", ok);
        // A resolution of "None" carries no advice, so the message stands alone. Otherwise the two
        // are joined without a separator: "Failed." and "Retry." give "Failed.Retry."
        result = result.compare("None", Qt::CaseInsensitive) == 0 ? message : message + result;
    }
    TLOG(LOG_INFO, QString("Resolution message is%1").arg(CGlobal::escapeForLog(result)));
    return result;
}

QString CReport::fillPlaceholders(QString text, const QStringList &arguments)
{
    // The placeholders of the registry text, lowest number first, take the arguments in
    // turn; one pass over the text, so a "%2" inside an argument stays as it is.
    static const QRegularExpression placeholder("%(\\d+)");
    QList<int> numbers;
    auto matches = placeholder.globalMatch(text);
    while (matches.hasNext()) {
        const int number = matches.next().captured(1).toInt();
        // A repeated placeholder is counted once and receives the same argument at each place.
        if (!numbers.contains(number))
            numbers.append(number);
    }
    std::sort(numbers.begin(), numbers.end());
    QString filled;
    int copied = 0;
    matches = placeholder.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // The rank among the numbers used picks the argument, not the number itself. "%3 after %1"
        // with the arguments a and b has the numbers 1 and 3, so it becomes "b after a".
        const int position = int(numbers.indexOf(match.captured(1).toInt()));
        filled += text.mid(copied, match.capturedStart() - copied);
        // A placeholder with no argument left stays in the text as written.
        filled += position < arguments.size() ? arguments.at(position) : match.captured();
        copied = match.capturedEnd();
    }
    return filled + text.mid(copied);
}

// The part before the first dot selects the registry and the part after the last dot is the
// entry's name: "Tamsel.X.ABC1" looks up "ABC1" in the agent's registry. Any other first part
// leads to the engine's registry in the staging directory.
QString CReport::registryText(const QString &messageId, const QStringList &arguments)
{
    const QString registry = messageId.section('.', 0, 0);
    const bool agentRegistry = registry.compare("UlvaanTamsel", Qt::CaseInsensitive) == 0 ||
                               registry.compare("Tamsel", Qt::CaseInsensitive) == 0;
    const QString text = getResolutionMessage(messageId.section('.', -1), true, !agentRegistry);
    return text.isEmpty() ? text : fillPlaceholders(text, arguments);
}

void CReport::writeReport(bool tarnel)
{
    collectStatusValues(tarnel);
    writeStatusBlock();
    // In this mode the report ends with the status block, and no inventory is read.
    if (m_metadataInterface->isOstrelQueuedUpdateMode()) {
        TLOG(LOG_INFO, "Wendril Mode : Fetch Ostrel task queue directly");
        return;
    }
    const QStringList identifiers =
        CJexInterface::extractMessageIds(m_metadataInterface->getHIntentList(kSettingsClass, "AdditionalMessageIDs"));
    QString retryIdentifier;
    CGlobal::getRegistryMessageId(MessageCode::kRetryStageAtScheduleTime, retryIdentifier);
    // The retry is recognised by its message identifier among the additional ones in the settings,
    // ignoring case.
    const Sequel sequel = sequelFor(m_requestStatus, identifiers.contains(retryIdentifier, Qt::CaseInsensitive));
    if (sequel == Sequel::Nothing)
        return;
    // One flag goes to both the load and the output, so the deploy rows are printed only when they
    // were loaded.
    const bool withDeployFields = sequel == Sequel::DeployReport;
    if (loadInventory(withDeployFields))
        writeInventoryReport(withDeployFields);
}
