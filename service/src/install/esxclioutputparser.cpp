/*
 * Turns installer console text into a numeric result type and a message identifier, both kept as
 * state until getResult reads them. For exit status text the number is the result and the
 * identifier follows from it. Esxcli text goes through three steps in a fixed order: the first
 * line gives the header, the header decides whether the rest becomes attributes or error text, and
 * both together decide the outcome. Attributes of an earlier parse can remain in the table, so
 * reset belongs between two unrelated outputs. The name and version lookup uses none of this
 * state.
 */
#include "esxclioutputparser.h"

#include "global.h"
#include "logger.h"
#include "serviceconstants.h"

#include <QRegularExpression>
#include <QStringList>

namespace {
// The result header is accepted with and without its colon, and both spellings lead to the same
// interpretation.
const char kResultHeaderColon[] = "Installation Result:";
const char kResultHeader[] = "Installation Result";
const char kInstallationError[] = "[InstallationError]";
const char kDependencyError[] = "[DependencyError]";
const char kDowngradeError[] = "[ComponentDowngradeError]";

enum Header { ResultColon = 0, Result = 1, InstallationError = 2, DependencyError = 3, DowngradeError = 4 };


// The text between the first and second "=" of a key=value line.
QString secondSection(const QString &line)
{
    // "a=b=c" gives "b", and a line without "=" gives an empty string, which the caller treats as
    // not found.
    return line.section('=', 1, 1);
}
} // namespace

CEsxcliOutputParser::CEsxcliOutputParser()
{
    // Lookups are exact and case-sensitive, and the header is whitespace-simplified first, so a
    // key must hold single spaces only.
    m_headerTable.insert(kResultHeaderColon, ResultColon);
    m_headerTable.insert(kResultHeader, Result);
    m_headerTable.insert(kInstallationError, InstallationError);
    m_headerTable.insert(kDependencyError, DependencyError);
    m_headerTable.insert(kDowngradeError, DowngradeError);
}

int CEsxcliOutputParser::parse(const QString &text, int kind)
{
    // Set before the kind is checked: after an unknown kind getResult still succeeds and hands out
    // the defaults assigned here, 100 and the failed identifier.
    m_parsed = true;
    m_resultType = 100;
    m_messageId = RESULT_UPDATE_FAILED;
    // Trimming drops leading blank lines, which would otherwise be taken as the header.
    m_output = text.trimmed();
    if (kind == 1) {
        parseExitStatus();
        return 0;
    }
    if (kind == 0) {
        parseHeader();
        parseBody();
        interpretResult();
        return 0;
    }
    TLOG(LOG_ERROR, "ESXCLI console output from an unknown component type is provided");
    return 1;
}

int CEsxcliOutputParser::getResult(int *resultType, QString *messageId) const
{
    if (!m_parsed)
        return 1;
    *resultType = m_resultType;
    *messageId = m_messageId;
    return 0;
}

void CEsxcliOutputParser::reset()
{
    // The header must go too, because setResultFromReturnCode consults it and would judge a new
    // code by an old output.
    m_header.clear();
    m_attributes.clear();
    m_errorText.clear();
    m_parsed = false;
}

void CEsxcliOutputParser::setResultFromReturnCode(int code, QString *messageId)
{
    m_resultType = code;
    // Code 3 has two meanings. After a parsed downgrade error it is a failure; with any other
    // header, or none, it maps to already up to date.
    if (code == 3 && m_header.compare(kDowngradeError, Qt::CaseInsensitive) == 0)
        m_messageId = RESULT_UPDATE_FAILED;
    else
        setMessageIdFromType();
    *messageId = m_messageId;
}

QString CEsxcliOutputParser::getComponentNameAndVersion(const QString &text, QString *name) const
{
    QString foundName;
    QString version;
    for (const QString &line : text.split('\n')) {
        if (foundName.isEmpty() && line.contains("Name")) {
            // The third dot-separated piece must be exactly "Name", so "a.b.Name.c=Foo" yields
            // "Foo", while "a.b.Name=Foo" is passed over because its third piece is "Name=Foo".
            const QStringList pieces = line.split('.');
            if (pieces.size() >= 3 && pieces[2] == "Name")
                foundName = secondSection(line);
        }
        // The first name found is kept, but a later version replaces an earlier one until both are
        // known.
        if (line.contains("DisplayVersion"))
            version = secondSection(line);
        if (!foundName.isEmpty() && !version.isEmpty()) {
            *name = foundName;
            TLOG(LOG_INFO, QString("Component name is %1 and displayversion is %2").arg(foundName, version));
            return version;
        }
    }
    TLOG(LOG_ERROR, "Component name or version could not be parsed");
    // May be a version without a name, or empty; the name argument is untouched here, so it tells
    // the caller whether the lookup succeeded.
    return version;
}

void CEsxcliOutputParser::parseExitStatus()
{
    // All the digits: a one-digit pattern would read an exit status of 12 as 1.
    const QRegularExpressionMatch match = QRegularExpression("Exit Status: ([0-9]+)").match(m_output);
    if (!match.hasMatch()) {
        m_resultType = 7;
        TLOG(LOG_ERROR, "ESXCLI console output does not have exit status");
        TLOG(LOG_INFO, QString("ESXCLI console output is : %1").arg(m_output));
    } else {
        bool inRange = false;
        // For 2147483648 toInt yields 0 and clears the flag; without the flag that 0 would read as
        // success.
        m_resultType = match.captured(1).toInt(&inRange, 10);
        // A status too large for a number is no status at all, never 0.
        if (!inRange) {
            m_resultType = 7;
            TLOG(LOG_ERROR,
                 QString("ESXCLI console output has an exit status out of range: %1").arg(match.captured(1)));
        }
    }
    setMessageIdFromType();
}

void CEsxcliOutputParser::parseHeader()
{
    m_header = m_output.section('\n', 0, 0).simplified();
    if (m_headerTable.contains(m_header))
        return;
    // This result stands, since interpretResult returns early for a header that is not in the
    // table.
    m_resultType = 7;
    m_messageId = RESULT_UPDATE_FAILED;
    TLOG(LOG_ERROR, QString("ESXCLI console output has an unknown header string = [%1]").arg(m_header));
    TLOG(LOG_INFO, QString("ESXCLI console output is : %1").arg(m_output));
}

void CEsxcliOutputParser::parseBody()
{
    QStringList lines = m_output.split('\n');
    lines.removeFirst();
    const bool attributeForm = m_header.compare(kResultHeaderColon, Qt::CaseInsensitive) == 0 ||
                               m_header.compare(kResultHeader, Qt::CaseInsensitive) == 0 ||
                               m_header.compare(kDowngradeError, Qt::CaseInsensitive) == 0;
    if (!attributeForm) {
        // For the remaining headers the message may wrap over several lines; joining and
        // simplifying them lets a phrase match across a line break.
        m_errorText = lines.join('\n').simplified();
        m_attributes.clear();
        return;
    }
    for (const QString &line : lines) {
        const QString simplified = line.simplified();
        // Only the first colon separates key from value. "Message: failed: disk" gives the key
        // "Message" and the value "failed: disk", because the later pieces are joined again. A
        // repeated key keeps its last value.
        QStringList pieces = simplified.split(':');
        if (pieces.size() < 2) {
            TLOG(LOG_INFO, QString("Ignoring line [%1]").arg(simplified));
            continue;
        }
        const QString key = pieces.takeFirst().simplified();
        m_attributes.insert(key, pieces.join(':').simplified());
    }
    m_errorText.clear();
}

void CEsxcliOutputParser::interpretResult()
{
    const auto header = m_headerTable.constFind(m_header);
    if (header == m_headerTable.constEnd())
        return;
    switch (header.value()) {
    case ResultColon:
    case Result:
        interpretInstallationResult();
        break;
    case InstallationError:
        // The header alone does not settle the outcome: this phrase singles out an invalid file,
        // and other text under the same header ends as type 7.
        if (m_errorText.contains("Could not find a trusted signer", Qt::CaseInsensitive)) {
            m_resultType = 100;
            m_messageId = RESULT_UPDATE_INVALID_FILE;
        } else {
            setUnrecognised("ESXCLI console output has an unknown installation error");
        }
        break;
    case DependencyError:
        if (m_errorText.contains("change the host acceptance level", Qt::CaseInsensitive)) {
            m_resultType = 6;
            m_messageId = RESULT_UPDATE_DEPENDENCY_FAILURE;
        } else {
            setUnrecognised("ESXCLI console output has an unknown dependency error");
        }
        break;
    default:
        // Reached for the downgrade header. Type 3 is paired with failure here, unlike in
        // setMessageIdFromType, so the identifier is set directly.
        m_resultType = 3;
        m_messageId = RESULT_UPDATE_FAILED;
        break;
    }
}

void CEsxcliOutputParser::interpretInstallationResult()
{
    const QString message = m_attributes.value("Message");
    const bool reboot = m_attributes.value("Reboot Required").compare("true", Qt::CaseInsensitive) == 0;
    const bool unchanged = message.contains("Host is not changed", Qt::CaseInsensitive);
    if (!unchanged && !message.contains("Operation finished successfully", Qt::CaseInsensitive) &&
        !message.contains("update completed successfully", Qt::CaseInsensitive)) {
        setUnrecognised(QString("ESXCLI console output Message string [%1] does not match known values").arg(message));
        return;
    }
    // A required reboot outranks an unchanged host: with both present the type is 1, not 2. Type 2
    // reports success here, whereas setMessageIdFromType turns it into already up to date.
    m_resultType = reboot ? 1 : (unchanged ? 2 : 0);
    m_messageId = reboot ? RESULT_SYSTEM_RESET_REQUIRED : RESULT_SUCCESS;
}

// Derives the identifier from the type alone, for results that came as a bare number. Unlisted
// values, such as 4, 7 or 12, count as a failed update.
void CEsxcliOutputParser::setMessageIdFromType()
{
    switch (m_resultType) {
    case 0:
        m_messageId = RESULT_SUCCESS;
        break;
    case 1:
        m_messageId = RESULT_SYSTEM_RESET_REQUIRED;
        break;
    case 2:
    case 3:
        m_messageId = RESULT_ALREADY_UP_TO_DATE;
        break;
    case 5:
        m_messageId = RESULT_UPDATE_CANCELLED;
        break;
    case 6:
        m_messageId = RESULT_UPDATE_DEPENDENCY_FAILURE;
        break;
    case 100:
        m_messageId = RESULT_INTERNAL_ERROR;
        break;
    default:
        m_messageId = RESULT_UPDATE_FAILED;
        break;
    }
}

// Gives unmatched text type 7, which stays distinct from the recognised failures 3, 6 and 100, and
// logs the whole output so the new wording can be found.
void CEsxcliOutputParser::setUnrecognised(const QString &error)
{
    m_resultType = 7;
    m_messageId = RESULT_UPDATE_FAILED;
    TLOG(LOG_ERROR, error);
    TLOG(LOG_INFO, QString("ESXCLI console output is : %1").arg(m_output));
}
