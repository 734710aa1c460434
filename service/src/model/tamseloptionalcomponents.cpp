/*
 * Builds the optional component choices with none selected. The three names must match the members
 * in OPTIONAL_COMPONENT_WORDS, since a word there sets the flag named beside it;
 * CTamselSettingsData holds one as OptionalComponents.
 */
#include "tamseloptionalcomponents.h"

CTamselOptionalComponents::CTamselOptionalComponents()
{
    setClassName("CTamselOptionalComponents");
    setBool("ZULVE", false);
    setBool("SNMP", false);
    setBool("WBEM", false);
    enableActiveRecord();
}

CTamselOptionalComponents::CTamselOptionalComponents(const CTamselOptionalComponents &other) : CHIntentInheritor(other)
{
}

CTamselOptionalComponents::~CTamselOptionalComponents() = default;

CHIntent *CTamselOptionalComponents::clone() const
{
    return new CTamselOptionalComponents(*this);
}

CHIntent *CTamselOptionalComponents::create() const
{
    return new CTamselOptionalComponents;
}
