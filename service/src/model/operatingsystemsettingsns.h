#pragma once

#include "hintent.h"

// The infrastructure manager's server-settings page. Holds whatever the page or the store put into it.
class COperatingSystemSettingsNS : public CHIntentInheritor
{
public:
    COperatingSystemSettingsNS();
    COperatingSystemSettingsNS(const COperatingSystemSettingsNS &other);
    ~COperatingSystemSettingsNS() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
