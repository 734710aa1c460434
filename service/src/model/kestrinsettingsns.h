#pragma once

#include "hintent.h"

#include <QStringList>

// The agent's settings page: request state, baseline, reboot, schedule and install options. Holds whatever the page or
// the store put into it.
class CKestrinSettingsNS : public CHIntentInheritor
{
public:
    CKestrinSettingsNS();
    CKestrinSettingsNS(const CKestrinSettingsNS &other);
    ~CKestrinSettingsNS() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;

    // True when every rule holds; every rejected or missing value is logged.
    bool validate() const;
};
