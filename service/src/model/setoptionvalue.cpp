#include "setoptionvalue.h"

#include "global.h"
#include "logger.h"
#include "wordcompare.h"

#include <QStringList>

namespace {

const QString kTrueOrFalse = QStringLiteral("Invalid options: Supported values are true or false");
const QString kOutOfRange = QStringLiteral("Invalid options: Value given is out of range (%1-%2)");
const QStringList kForceWords = {"DOWNGRADE", "REWRITE", "FIRMWARE", "SOFTWARE", "ALL", "None"};
const QStringList kOptionalComponentWords = {"SNMP", "ZULVE", "WBEM", "None"};

// Every item of a comma-separated list, empty items included, must be one of the words; "None"
// clears every flag, so it stands alone.
bool isListOf(const QString &value, const QStringList &words)
{
    const QStringList items = value.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString &item : items) {
        if (!isAnyOf(item, words) || (items.size() > 1 && equalsIgnoringCase(item, "None")))
            return false;
    }
    return true;
}

int decimalOrZero(const QString &value)
{
    bool ok = false;
    const int number = value.toInt(&ok, 10);
    return ok ? number : 0;
}

// A range rule: the message when the value lies outside, else empty.
QString rangeMessage(const QString &value, int low, int high)
{
    const int number = decimalOrZero(value);
    return number < low || number > high ? kOutOfRange.arg(low).arg(high) : QString();
}

} // namespace

bool validateSetOptionValue(int optionIndex, QString &value, bool quiet)
{
    if (optionIndex < SET_OPTION_POLLINGINTERVAL || optionIndex > SET_OPTION_ENABLEOSTRELQUEUEDUPDATES ||
        isSelfUpdateOnlyOption(optionIndex))
        return true;

    QString message;
    bool accepted = true;
    switch (optionIndex) {
    case SET_OPTION_POLLINGINTERVAL:
        message = rangeMessage(value, POLLING_INTERVAL_MINIMUM, POLLING_INTERVAL_MAXIMUM);
        break;
    case SET_OPTION_REBOOTDELAY:
        message = rangeMessage(value, REBOOT_DELAY_MINIMUM, REBOOT_DELAY_MAXIMUM);
        break;
    case SET_OPTION_STAGERETRYCOUNT:
        message = rangeMessage(value, STAGE_RETRY_MINIMUM, STAGE_RETRY_MAXIMUM);
        break;
    case SET_OPTION_MODE:
        if (!isAnyOf(value, {"AUTOSTAGE", "AUTODEPLOY", "AUTODEPLOYREBOOT", "ONDEMAND"}))
            message = "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot";
        break;
    case SET_OPTION_STAGINGDIRECTORY:
        if (value.isEmpty())
            message = "Invalid options: Staging directory path cannot be empty";
        break;
    case SET_OPTION_FORCE:
        if (!validateForceOption(value))
            message = QString("Invalid options: Supported values are %1, %2, %3, %4, %5 or %6")
                          .arg(kForceWords[0], kForceWords[1], kForceWords[2], kForceWords[3], kForceWords[4],
                               kForceWords[5]);
        break;
    case SET_OPTION_OPTIONALCOMPONENTS:
        if (!validateOptionalComponents(value))
            message = QString("Invalid options: Supported values are %1, %2, %3, or %4")
                          .arg(kOptionalComponentWords[0], kOptionalComponentWords[1], kOptionalComponentWords[2],
                               kOptionalComponentWords[3]);
        break;
    case SET_OPTION_ACTION:
        if (!isAnyOf(value, {"yes", "no", "IFNEEDED", "ALWAYS", "NEVER"}))
            message = "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded";
        break;
    case SET_OPTION_REBOOTMESSAGE:
        if (value.isEmpty())
            message = "Invalid options: rebootmessage cannot be empty";
        else if (value.length() > 256)
            message = QString("Invalid options: Maximum allowed length for rebootmessage is %1 characters").arg(256);
        break;
    case SET_OPTION_BASELINEURI:
        if (value.compare("None", Qt::CaseInsensitive) != 0 &&
            !((value.startsWith("http://", Qt::CaseInsensitive) || value.startsWith("https://", Qt::CaseInsensitive)) &&
              value.endsWith(".iso", Qt::CaseInsensitive)))
            message = "Invalid options: Baselineuri value must start with http/https and end with .iso";
        break;
    case SET_OPTION_IGNOREWARNINGS:
    case SET_OPTION_SAVELOGS:
    case SET_OPTION_TPMBYPASSFLAG:
    case SET_OPTION_ENABLEOSTRELQUEUEDUPDATES:
        if (!isAnyOf(value, {"TRUE", "FALSE"}))
            message = kTrueOrFalse;
        break;
    case SET_OPTION_REBOOTALLOWED:
        if (!isAnyOf(value, {"TRUE", "FALSE", "YES", "NO"}))
            message = kTrueOrFalse;
        else if (value.compare("YES", Qt::CaseInsensitive) == 0)
            value = "True";
        else if (value.compare("NO", Qt::CaseInsensitive) == 0)
            value = "False";
        break;
    case SET_OPTION_INSTALLSTAGEOCCURREDMODE:
        accepted = value.isEmpty() ||
                   isAnyOf(value, {"DeployedInAutoMode", "DeployedInOnDemandMode", "StagedInAutoMode",
                                   "StagedInOnDemandMode", "StagedInOnDemandOstrelQueuedMode",
                                   "StagedInAutoOstrelQueuedMode", "DeployedInOnDemandOstrelQueuedMode",
                                   "DeployedInAutoOstrelQueuedMode", "None"});
        break;
    default:
        break;
    }
    if (!message.isEmpty()) {
        displayValidationMessage(message, quiet);
        return false;
    }
    return accepted;
}

bool validateForceOption(QString &value)
{
    if (!isListOf(value, kForceWords))
        return false;
    if (value.split(QLatin1Char(','), Qt::KeepEmptyParts).contains("ALL", Qt::CaseInsensitive))
        value = "ALL";
    return true;
}

bool validateOptionalComponents(const QString &value)
{
    return isListOf(value, kOptionalComponentWords);
}

void displayValidationMessage(const QString &message, bool quiet)
{
    if (!quiet)
        CGlobal::printToConsole(message, true);
    TLOG(LOG_INFO, message);
}
