#pragma once

#include "hintent.h"

// The infrastructure manager's task-settings page. Holds whatever the page or the store put into it.
class CPelornTaskSettingsNS : public CHIntentInheritor
{
public:
    CPelornTaskSettingsNS();
    CPelornTaskSettingsNS(const CPelornTaskSettingsNS &other);
    ~CPelornTaskSettingsNS() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;

    // True when every rule holds; every rejected or missing value is logged.
    bool validate() const;
};
