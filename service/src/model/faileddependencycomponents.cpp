/*
 * Builds a record of six text members, all starting empty, and registers the class by name during
 * static initialisation. clone() duplicates the current content through the base class, while
 * create() returns a record with the defaults.
 */
#include "faileddependencycomponents.h"

#include "prototyperegistrar.h"

CFailedDependencyComponents::CFailedDependencyComponents()
{
    setClassName("CFailedDependencyComponents");
    setCString("ComponentFile", "");
    setCString("ComponentName", "");
    setCString("ComponentType", "");
    setCString("VersionInBaseline", "");
    setCString("InstalledVersion", "");
    setCString("ReasonForFailedDependency", "");
    enableActiveRecord();
}

CFailedDependencyComponents::CFailedDependencyComponents(const CFailedDependencyComponents &other)
    : CHIntentInheritor(other)
{
}

CFailedDependencyComponents::~CFailedDependencyComponents() = default;

CHIntent *CFailedDependencyComponents::clone() const
{
    return new CFailedDependencyComponents(*this);
}

CHIntent *CFailedDependencyComponents::create() const
{
    return new CFailedDependencyComponents;
}

// The rank, not link order, decides when this registration runs among prioritised static objects.
static const CPrototypeRegistrar<CFailedDependencyComponents> s_registrar
    __attribute__((init_priority(RANK_FAILED_DEPENDENCY_COMPONENTS))) ("CFailedDependencyComponents");
