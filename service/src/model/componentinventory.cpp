/*
 * Builds an inventory record of eight text members, all starting empty, and registers the class by
 * name during static initialisation. Copying is left wholly to the base class, so clone() carries
 * over the current content while create() starts again from the constructor's defaults.
 */
#include "componentinventory.h"

#include "prototyperegistrar.h"

CComponentInventory::CComponentInventory()
{
    setClassName(QStringLiteral("CComponentInventory"));
    // Literal names and values: the records of a large inventory share them rather than each
    // allocating its own.
    const QString empty = QStringLiteral("");
    setString(QStringLiteral("ComponentFile"), empty);
    setString(QStringLiteral("ComponentName"), empty);
    setString(QStringLiteral("ComponentType"), empty);
    setString(QStringLiteral("VersionInBaseline"), empty);
    setString(QStringLiteral("InstalledVersion"), empty);
    setString(QStringLiteral("PreviousInstalledVersion"), empty);
    setString(QStringLiteral("RebootRequired"), empty);
    setString(QStringLiteral("DeploymentResult"), empty);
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

// init_priority fixes when this object is constructed relative to those in other translation
// units, which link order alone would not guarantee.
static const CPrototypeRegistrar<CComponentInventory> s_registrar
    __attribute__((init_priority(RANK_COMPONENT_INVENTORY))) ("CComponentInventory");
