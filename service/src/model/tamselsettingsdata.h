#pragma once

#include "hintent.h"

// The current update request with its options, schedule, reboot options and result.
class CTamselSettingsData : public CHIntentInheritor
{
public:
    CTamselSettingsData();
    CTamselSettingsData(const CTamselSettingsData &other);
    ~CTamselSettingsData() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
