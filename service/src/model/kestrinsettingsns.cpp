/*
 * Judges a settings record member by member and reports one verdict. validate() gives each text
 * member to RecordCheck together with a rule, built either from a word list or from a SET option
 * check, and hands the nested RebootOptions record to validateRebootOptions(). The results are
 * folded into one flag, so a single call logs every failing member it meets. The record stays
 * unchanged, because the rules work on a local copy of the text.
 */
#include "kestrinsettingsns.h"

#include "global.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "recordcheck.h"
#include "setoptionvalue.h"

CKestrinSettingsNS::CKestrinSettingsNS()
{
    setClassName("CKestrinSettingsNS");
}

CKestrinSettingsNS::CKestrinSettingsNS(const CKestrinSettingsNS &other) : CHIntentInheritor(other) {}

CKestrinSettingsNS::~CKestrinSettingsNS() = default;

CHIntent *CKestrinSettingsNS::clone() const
{
    return new CKestrinSettingsNS(*this);
}

CHIntent *CKestrinSettingsNS::create() const
{
    return new CKestrinSettingsNS;
}

namespace {

bool validateRebootOptions(const CHIntent &options)
{
    using namespace RecordCheck;
    // oneOf() ignores letter case, so "ifneeded" passes as well as "IfNeeded".
    static const StringRule action = oneOf({"Always", "Never", "Yes", "No", "IfNeeded"});
    bool valid =
        checkInteger(options, "DelaySeconds", REBOOT_DELAY_MINIMUM, REBOOT_DELAY_MAXIMUM, LOG_INFO,
                     "Unable to find reboot delay in tamsel settings namespace", "Reboot delay value %1 is invalid");
    // The &= operator does not short-circuit, so this check runs and logs even when the delay was
    // already rejected. With && the first failure would hide the later ones.
    valid &=
        checkString(options, "RebootMessage", setOption(SET_OPTION_REBOOTMESSAGE), LOG_INFO,
                    "Unable to find reboot message in tamsel settings namespace", "Reboot message value %1 is invalid");
    valid &=
        checkString(options, "Action", action, LOG_INFO, "Unable to find reboot action in tamsel settings namespace",
                    "Reboot action value %1 is invalid");
    return valid;
}

} // namespace

bool CKestrinSettingsNS::validate() const
{
    using namespace RecordCheck;
    // REQUEST_STATUS_VALUES leaves "Idle" out, so it is added here; without it a resting agent's
    // page would be rejected.
    static const StringRule requestStatus = oneOf(QStringList{"Idle"} + REQUEST_STATUS_VALUES);
    static const StringRule operationMode = oneOf({"Offline", "Online"});
    // The last argument masks URI credentials before a rejected value reaches the log. The rule
    // also takes "None", but not an empty text.
    bool valid = checkString(*this, "UriBaseline", setOption(SET_OPTION_BASELINEURI), LOG_INFO,
                             "Unable to find Baseline uri in tamsel settings namespace",
                             "Baseline uri value %1 is invalid", true);
    valid &= checkString(*this, "AdditionalBaseline", setOption(SET_OPTION_BASELINEURI), LOG_INFO,
                         "Unable to find Additional Baseline uri in tamsel settings namespace",
                         "Additional Baseline uri value %1 is invalid", true);
    valid &=
        checkString(*this, "RequestStatus", requestStatus, LOG_INFO,
                    "Unable to find request status in tamsel settings namespace", "Request Status value %1 is invalid");
    valid &=
        checkString(*this, "OperationMode", operationMode, LOG_INFO,
                    "Unable to find Operation Mode in tamsel settings namespace", "Operation Mode value %1 is invalid");

    bool ok = false;
    // The pointer decides, not ok: a null record counts as missing and makes the page invalid.
    const HSharedPtr rebootOptions = getHIntent("RebootOptions", ok);
    if (rebootOptions) {
        valid &= validateRebootOptions(*rebootOptions);
    } else {
        TLOG(LOG_INFO, "Unable to find reboot options in tamsel settings namespace");
        valid = false;
    }

    // Only the presence of a readable flag is required. The value itself is dropped, since false
    // is as valid as true.
    getBool("RebootAllowed", ok);
    if (!ok) {
        TLOG(LOG_INFO, "Unable to find reboot allowed flag in tamsel settings namespace");
        valid = false;
    }
    return valid;
}
