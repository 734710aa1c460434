/*
 * Builds the record of the last run with its defaults: failure flags down, counters at zero, and
 * two child records for failed dependencies and components. The constructor fills in the members
 * and then turns on the active record. Through the base interface, clone gives a copy with the
 * current values, while create gives a fresh record with the defaults.
 */
#include "systeminventory.h"

#include "componentinventory.h"
#include "faileddependencycomponents.h"
#include "prototyperegistrar.h"

CSystemInventory::CSystemInventory()
{
    setClassName("CSystemInventory");
    setHIntent("FailedDependencyComponents", HSharedPtr(new CFailedDependencyComponents), true);
    setHIntent("ComponentInventory", HSharedPtr(new CComponentInventory), true);
    setBool("IsInstallerSuccess", false);
    setBool("hasFailedDependency", false);
    setBool("HasOmittedComponents", false);
    setCString("NodeStatus", "");
    setBool("RebootRequiredAfterDeploy", false);
    setInt("ComponentCount", 0);
    setInt("SoftwareAndDriverComponentCount", 0);
    setInt("FirmwareComponentCount", 0);
    enableActiveRecord();
}

CSystemInventory::CSystemInventory(const CSystemInventory &other) : CHIntentInheritor(other) {}

CSystemInventory::~CSystemInventory() = default;

CHIntent *CSystemInventory::clone() const
{
    return new CSystemInventory(*this);
}

CHIntent *CSystemInventory::create() const
{
    return new CSystemInventory;
}

// init_priority makes these registrars run before static objects that have no priority, so the
// three prototypes are registered by then.
static const CPrototypeRegistrar<CSystemInventory> s_registrar1
    __attribute__((init_priority(RANK_SYSTEM_INVENTORY))) ("CSystemInventory");
static const CPrototypeRegistrar<CFailedDependencyComponents> s_registrar2
    __attribute__((init_priority(RANK_SYSTEM_INVENTORY))) ("CFailedDependencyComponents");
static const CPrototypeRegistrar<CComponentInventory> s_registrar3
    __attribute__((init_priority(RANK_SYSTEM_INVENTORY))) ("CComponentInventory");
