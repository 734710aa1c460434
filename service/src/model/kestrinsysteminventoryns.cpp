/*
 * Gives the system-inventory page its class name and, when a controller is present, its Redfish
 * identity.
 */
#include "kestrinsysteminventoryns.h"

#include "global.h"
#include "namespaceconstants.h"

CKestrinSystemInventoryNS::CKestrinSystemInventoryNS()
{
    setClassName("CKestrinSystemInventoryNS");
    // The flag is read at construction only, so it must be set before the page is built. create()
    // runs this test again, while clone() goes through the copy constructor and does not.
    if (CGlobal::g_controllerDetected) {
        setCString(KEY_ODATA_ID, "/redfish/v1/Systems/1/ulvaantamsel/systeminventory/");
        setCString(KEY_ODATA_CONTEXT, "/redfish/v1/$metadata#tamsel.tamsel/");
    }
}

CKestrinSystemInventoryNS::CKestrinSystemInventoryNS(const CKestrinSystemInventoryNS &other) : CHIntentInheritor(other)
{
}

CKestrinSystemInventoryNS::~CKestrinSystemInventoryNS() = default;

CHIntent *CKestrinSystemInventoryNS::clone() const
{
    return new CKestrinSystemInventoryNS(*this);
}

CHIntent *CKestrinSystemInventoryNS::create() const
{
    return new CKestrinSystemInventoryNS;
}
