/*
 * Decides whether a text is acceptable for a given SET option and, where needed, rewrites it into
 * the form to be stored. validateSetOptionValue() picks the rule by option index; the helpers
 * match words, lists, prefixes and suffixes, and number ranges. Most rules report a failure by
 * filling a message, which is shown and logged in one place at the end. The value is passed by
 * reference through the helpers, so an accepted text may differ from the one given.
 */
#include "setoptionvalue.h"

#include "global.h"
#include "logger.h"
#include "wordcompare.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString kTrueOrFalse = QStringLiteral("Invalid options: Supported values are true or false");
// The two places are filled with the lowest and highest allowed number, both inclusive.
const QString kOutOfRange = QStringLiteral("Invalid options: Value given is out of range (%1-%2)");
const QString kNotWholeNumber = QStringLiteral("Invalid options: Value given is not a whole number");
// The error message for this option picks these words by index 0 to 5, so a word added here also
// needs a place in that message.
const QStringList kForceWords = {"DOWNGRADE", "REWRITE", "FIRMWARE", "SOFTWARE", "ALL", "None"};
// Indexed 0 to 3 by its error message in the same way.
const QStringList kOptionalComponentWords = {"SNMP", "ZULVE", "WBEM", "None"};
const QStringList kModeWords = {"AutoStage", "AutoDeploy", "AutoDeployReboot", "OnDemand"};
const QStringList kActionWords = {"yes", "no", "IfNeeded", "Always", "Never"};
const QStringList kTrueFalseWords = {"True", "False"};
const QString kHttp = QStringLiteral("http://");
const QString kHttps = QStringLiteral("https://");
const QString kIsoSuffix = QStringLiteral(".iso");

// True for an empty text. Matching uses it to spot letters that need respelling, and the number
// rule to shut out digits of other scripts.
bool isAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 0x7f)
            return false;
    return true;
}

// Whether the text is one of the words, letter case ignored. A text that matches only through
// the folding of other letters (a long s for an s) becomes the word as the table spells it: the
// peers that read the stored value compare plain letters.
bool matchWord(QString &text, const QStringList &words)
{
    for (const QString &word : words) {
        if (!equalsIgnoringCase(text, word))
            continue;
        // Plain spellings are kept: "always" stays "always". Only a match with a letter beyond
        // ASCII is replaced, so "Alwayſ" becomes "Always".
        if (!isAscii(text))
            text = word;
        return true;
    }
    return false;
}

// Every item of a comma-separated list, empty items included, must be one of the words; "None"
// clears every flag, so it stands alone.
bool isListOf(QString &value, const QStringList &words)
{
    // Keeping empty parts makes "SNMP,,WBEM" fail on its middle item, and an empty value fail on
    // its single empty item.
    QStringList items = value.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (QString &item : items) {
        // "None" alone passes, but "None,SNMP" fails. Repeated words are not rejected.
        if (!matchWord(item, words) || (items.size() > 1 && equalsIgnoringCase(item, "None")))
            return false;
    }
    // The items were taken by reference, so this carries any respelling back. On a rejection the
    // value has not been touched.
    value = items.join(QLatin1Char(','));
    return true;
}

// A prefix or suffix of the value that is the given text, letter case ignored, spelt as given.
bool matchAffix(QString &value, const QString &affix, bool atEnd)
{
    // For the suffix ".iso" and the value "a.iso" this gives 5 - 4 = 1. A value shorter than the
    // suffix gives a negative position, which the test below rejects before replace() could use
    // it.
    const int at = atEnd ? value.size() - affix.size() : 0;
    QString part = value.mid(at, affix.size());
    if (at < 0 || !matchWord(part, {affix}))
        return false;
    value.replace(at, affix.size(), part);
    return true;
}

// A range rule: the message when the value is no decimal whole number (ASCII digits, an optional
// minus) or lies outside, else empty.
QString rangeMessage(const QString &value, int low, int high)
{
    // Only one leading minus is taken off. "+5" and " 5" fail the digit test, and so does "-",
    // which leaves nothing.
    const QString digits = value.startsWith('-') ? value.mid(1) : value;
    // isDigit() also accepts decimal digits of other scripts, hence the ASCII test beside it.
    if (digits.isEmpty() || !isAscii(digits) || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
        return kNotWholeNumber;
    bool ok = false;
    // A number too large for 64 bits clears ok and is reported as out of range, since its digits
    // were already found to be well formed. Base 10 makes "007" mean 7; the text itself keeps its
    // zeros.
    const qlonglong number = value.toLongLong(&ok, 10);
    return !ok || number < low || number > high ? kOutOfRange.arg(low).arg(high) : QString();
}

} // namespace

// Returns true when the value may be used for the option. The value may be respelled on the way,
// in part even when it is then rejected, so use it only after a true result.
bool validateSetOptionValue(int optionIndex, QString &value, bool quiet)
{
    // The range test relies on the order of the option indexes. Options outside it, and those that
    // belong to self-update only, pass unchecked and without a message.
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
        if (!matchWord(value, kModeWords))
            message = "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot";
        break;
    case SET_OPTION_STAGINGDIRECTORY:
        // Only an empty path is refused here; whether the directory exists is not tested.
        if (value.isEmpty())
            message = "Invalid options: Staging directory path cannot be empty";
        break;
    case SET_OPTION_FORCE:
        // The value may come back shortened, as a list that contains "ALL" is reduced to that
        // word.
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
        if (!matchWord(value, kActionWords))
            message = "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded";
        break;
    case SET_OPTION_REBOOTMESSAGE:
        // The length counts UTF-16 units, so a character outside the basic plane counts as two. A
        // text of 256 units passes and one of 257 does not.
        if (value.isEmpty())
            message = "Invalid options: rebootmessage cannot be empty";
        else if (value.length() > 256)
            message = QString("Invalid options: Maximum allowed length for rebootmessage is %1 characters").arg(256);
        break;
    case SET_OPTION_BASELINEURI:
        if (!matchWord(value, {"None"}) &&
            !((matchAffix(value, kHttp, false) || matchAffix(value, kHttps, false)) && matchAffix(value, kIsoSuffix, true)))
            message = "Invalid options: Baselineuri value must start with http/https and end with .iso";
        break;
    case SET_OPTION_IGNOREWARNINGS:
    case SET_OPTION_SAVELOGS:
    case SET_OPTION_TPMBYPASSFLAG:
    case SET_OPTION_ENABLEOSTRELQUEUEDUPDATES:
        // Only true and false count here; yes and no are accepted for the reboot-allowed option
        // alone.
        if (!matchWord(value, kTrueFalseWords))
            message = kTrueOrFalse;
        break;
    case SET_OPTION_REBOOTALLOWED:
        // "yes" is stored as "True" and "no" as "False", so later readers need to know only one
        // pair of words. A given "TRUE" or "false" keeps its letter case.
        if (!matchWord(value, {"TRUE", "FALSE", "YES", "NO"}))
            message = kTrueOrFalse;
        else if (value.compare("YES", Qt::CaseInsensitive) == 0)
            value = "True";
        else if (value.compare("NO", Qt::CaseInsensitive) == 0)
            value = "False";
        break;
    case SET_OPTION_INSTALLSTAGEOCCURREDMODE:
        // An empty value is accepted. A rejection here sets only the flag and no message, so the
        // caller gets false with nothing printed or logged.
        accepted = value.isEmpty() ||
                   matchWord(value, {"DeployedInAutoMode", "DeployedInOnDemandMode", "StagedInAutoMode",
                                   "StagedInOnDemandMode", "StagedInOnDemandOstrelQueuedMode",
                                   "StagedInAutoOstrelQueuedMode", "DeployedInOnDemandOstrelQueuedMode",
                                   "DeployedInAutoOstrelQueuedMode", "None"});
        break;
    // Options in the range that have no rule above are accepted as given.
    default:
        break;
    }
    // An empty message means that no rule objected; the flag then gives the result, which is false
    // only for the mode case above.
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
    // "ALL" covers the other words, so "downgrade,all" becomes "ALL". "None,ALL" never gets this
    // far, because the list check has refused it.
    if (value.split(QLatin1Char(','), Qt::KeepEmptyParts).contains("ALL", Qt::CaseInsensitive))
        value = "ALL";
    return true;
}

// A list such as "snmp,WBEM" is accepted and kept as written; there is no word here that absorbs
// the others.
bool validateOptionalComponents(QString &value)
{
    return isListOf(value, kOptionalComponentWords);
}

void displayValidationMessage(const QString &message, bool quiet)
{
    // Quiet silences the console only; the message goes to the log either way.
    if (!quiet)
        CGlobal::printToConsole(message, true);
    TLOG(LOG_INFO, message);
}
