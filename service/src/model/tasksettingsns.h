#pragma once

#include "hintent.h"

// The agent's task-settings page. Holds whatever the page or the store put into it.
class CTaskSettingsNS : public CHIntentInheritor
{
public:
    CTaskSettingsNS();
    CTaskSettingsNS(const CTaskSettingsNS &other);
    ~CTaskSettingsNS() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;

    // True when every rule holds; every rejected or missing value is logged.
    bool validate() const;
};
