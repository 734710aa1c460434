#pragma once

#include "hintent.h"

// Reboot options of the settings entity's request.
class CTamselRebootOptions : public CHIntentInheritor
{
public:
    CTamselRebootOptions();
    CTamselRebootOptions(const CTamselRebootOptions &other);
    ~CTamselRebootOptions() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
