/*
 * Checks the value given for a SET option and reports a refusal. validateSetOptionValue picks the
 * rule by option index, and every refusal goes through refuse, which words it for the console and
 * the log and supplies the false result.
 */
#include "setoptioncheck.h"

#include "global.h"
#include "logger.h"

#include <QStringList>

namespace {

const int kMaxRebootMessageLength = 256;

// Always returns false so that a check can report and fail in one return statement; quiet silences
// the console but not the log.
bool refuse(const QString &message, bool quiet)
{
    if (!quiet)
        CGlobal::printToConsole(message, true);
    TLOG(LOG_INFO, message);
    return false;
}

bool isBaselineUri(const QString &value)
{
    // "None" in any case is accepted in place of an address.
    if (value.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0)
        return true;
    const bool http = value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
                      || value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    // Both ends must match, in any case, so a query string after .iso makes the value fail.
    return http && value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}

} // namespace

bool validateSetOptionValue(int optionIndex, QString &value, bool quiet)
{
    static const QStringList modes = {"AUTOSTAGE", "AUTODEPLOY", "AUTODEPLOYREBOOT", "ONDEMAND"};
    switch (optionIndex) {
    case SET_OPTION_MODE:
        if (!modes.contains(value, Qt::CaseInsensitive))
            return refuse("Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot",
                          quiet);
        return true;
    case SET_OPTION_STAGINGDIRECTORY:
        if (value.isEmpty())
            return refuse("Invalid options: Staging directory path cannot be empty", quiet);
        return true;
    case SET_OPTION_REBOOTMESSAGE:
        // The limit is inclusive: 256 passes and 257 is refused. QString counts UTF-16 units, so a
        // character outside the basic plane counts twice.
        if (value.length() > kMaxRebootMessageLength)
            return refuse(QString("Invalid options: Maximum allowed length for rebootmessage is %1 characters")
                              .arg(kMaxRebootMessageLength),
                          quiet);
        return true;
    case SET_OPTION_BASELINEURI:
        if (!isBaselineUri(value))
            return refuse("Invalid options: Baselineuri value must start with http/https and end with .iso", quiet);
        return true;
    default:
        return true;
    }
}
