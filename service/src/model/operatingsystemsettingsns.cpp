/*
 * Supplies the class name and the copying for the server-settings page; it sets no default
 * members, so a new page starts without values of its own.
 */
#include "operatingsystemsettingsns.h"

COperatingSystemSettingsNS::COperatingSystemSettingsNS()
{
    setClassName("COperatingSystemSettingsNS");
}

COperatingSystemSettingsNS::COperatingSystemSettingsNS(const COperatingSystemSettingsNS &other)
    : CHIntentInheritor(other)
{
}

COperatingSystemSettingsNS::~COperatingSystemSettingsNS() = default;

CHIntent *COperatingSystemSettingsNS::clone() const
{
    return new COperatingSystemSettingsNS(*this);
}

CHIntent *COperatingSystemSettingsNS::create() const
{
    return new COperatingSystemSettingsNS;
}
