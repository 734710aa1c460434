/*
 * Builds a task-settings record with only its class name set; there are no default members, so its
 * content comes entirely from whoever fills it.
 */
#include "tasksettingsns.h"

CTaskSettingsNS::CTaskSettingsNS()
{
    setClassName("CTaskSettingsNS");
}

CTaskSettingsNS::CTaskSettingsNS(const CTaskSettingsNS &other) : CHIntentInheritor(other) {}

CTaskSettingsNS::~CTaskSettingsNS() = default;

CHIntent *CTaskSettingsNS::clone() const
{
    return new CTaskSettingsNS(*this);
}

CHIntent *CTaskSettingsNS::create() const
{
    return new CTaskSettingsNS;
}

bool CTaskSettingsNS::validate() const
{
    return true;
}
