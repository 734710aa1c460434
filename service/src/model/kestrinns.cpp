/*
 * Names the record, copies it through the base class and judges its contents. validate() combines
 * four member checks into one verdict without changing the record. It reads the members by name,
 * so the names here must match the keys under which they were stored.
 */
#include "kestrinns.h"

#include "global.h"
#include "logger.h"
#include "recordcheck.h"
#include "requestors.h"
#include "setoptionvalue.h"

CKestrinNS::CKestrinNS()
{
    setClassName("CKestrinNS");
}

CKestrinNS::CKestrinNS(const CKestrinNS &other) : CHIntentInheritor(other) {}

CKestrinNS::~CKestrinNS() = default;

CHIntent *CKestrinNS::clone() const
{
    return new CKestrinNS(*this);
}

CHIntent *CKestrinNS::create() const
{
    return new CKestrinNS;
}

bool CKestrinNS::validate() const
{
    using namespace RecordCheck;
    // Built on the first call and reused afterwards; the administrator is accepted in addition to
    // the management products.
    static const StringRule requestor =
        oneOf(MANAGEMENT_PRODUCTS + QStringList{REQUESTOR_OS_ADMINISTRATOR});
    bool valid = checkInteger(*this, "PollingIntervalInMinutes", POLLING_INTERVAL_MINIMUM, POLLING_INTERVAL_MAXIMUM, LOG_INFO,
                              "Unable to find polling interval in tamsel settings namespace",
                              "PollingIntervalInMinutes value %1 is invalid");
    // &= does not short-circuit, so a bad polling interval gives false but the remaining members
    // are still checked with their own messages.
    valid &= checkString(*this, "StagingDirectory", setOption(SET_OPTION_STAGINGDIRECTORY), LOG_INFO,
                         "Unable to find Staging directory in tamsel settings namespace",
                         "Staging directory value %1 is invalid");
    valid &= checkString(*this, "Mode", setOption(SET_OPTION_MODE), LOG_INFO, "Unable to find mode in tamsel namespace",
                         "Mode value %1 is invalid");
    valid &= checkString(*this, "OperationRequestor", requestor, LOG_ERROR,
                         "Unable to find OperationRequestor in ulvaantamsel namespace",
                         "OperationRequestor value %1 is invalid");
    return valid;
}
