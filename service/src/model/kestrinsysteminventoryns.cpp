#include "kestrinsysteminventoryns.h"

#include "global.h"

CKestrinSystemInventoryNS::CKestrinSystemInventoryNS()
{
    setClassName("CKestrinSystemInventoryNS");
    if (CGlobal::g_controllerDetected) {
        setCString("@odata.id", "/redfish/v1/Systems/1/ulvaantamsel/systeminventory/");
        setCString("@odata.context", "/redfish/v1/$metadata#tamsel.tamsel/");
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
