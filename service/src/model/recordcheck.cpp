/*
 * Reads one member of a record, applies a rule or a range to it, and logs the outcome when it is
 * missing or rejected. The two factory functions build the text rules that checkString() calls. A
 * rule may respell the text it is given, but that reaches only the local copy and not the record.
 */
#include "recordcheck.h"

#include "global.h"
#include "logger.h"
#include "setoptionvalue.h"

namespace RecordCheck {

bool checkString(const CHIntent &record, const QString &name, const StringRule &holds, int level,
                 const QString &missingMessage, const QString &rejectedMessage, bool maskValue)
{
    bool ok = false;
    QString value = record.getString(name, ok);
    if (!ok) {
        TLOG(level, missingMessage);
        return false;
    }
    if (holds(value))
        return true;
    // Masking comes before escaping, so it works on the URI as it was written.
    if (maskValue)
        CGlobal::maskUriCredentials(value);
    TLOG(level, rejectedMessage.arg(CGlobal::escapeForLog(value)));
    return false;
}

bool checkInteger(const CHIntent &record, const QString &name, qlonglong minimum, qlonglong maximum, int level,
                  const QString &missingMessage, const QString &rejectedMessage)
{
    bool ok = false;
    const qlonglong value = record.getLongLong(name, ok);
    if (!ok) {
        TLOG(level, missingMessage);
        return false;
    }
    // Both bounds are inclusive, and the comparison is made in 64 bits, so a large value is not
    // cut down into the range.
    if (value >= minimum && value <= maximum)
        return true;
    TLOG(level, rejectedMessage.arg(value));
    return false;
}

StringRule oneOf(const QStringList &allowed)
{
    // The list is captured by value, so the rule stays usable after the caller's list is gone, as
    // with a rule kept in a static variable.
    return [allowed](QString &value) { return allowed.contains(value, Qt::CaseInsensitive); };
}

StringRule setOption(int optionIndex)
{
    // The false means not quiet: a rejection with a message is also printed to the console, in
    // addition to what checkString() logs.
    return [optionIndex](QString &value) { return validateSetOptionValue(optionIndex, value, false); };
}

} // namespace RecordCheck
