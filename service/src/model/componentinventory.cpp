#include "componentinventory.h"

#include "prototyperegistrar.h"

CComponentInventory::CComponentInventory()
{
    setClassName("CComponentInventory");
    setCString("ComponentFile", "");
    setCString("ComponentName", "");
    setCString("ComponentType", "");
    setCString("VersionInBaseline", "");
    setCString("InstalledVersion", "");
    setCString("PreviousInstalledVersion", "");
    setCString("RebootRequired", "");
    setCString("DeploymentResult", "");
    enableActiveRecord();
}

CComponentInventory::CComponentInventory(const CComponentInventory &other) : CHIntentInheritor(other) {}

CComponentInventory::~CComponentInventory() = default;

CHIntent *CComponentInventory::clone() const
{
    return new CComponentInventory(*this);
}

CHIntent *CComponentInventory::create() const
{
    return new CComponentInventory;
}

static const CPrototypeRegistrar<CComponentInventory> s_registrar
    __attribute__((init_priority(RANK_COMPONENT_INVENTORY))) ("CComponentInventory");
