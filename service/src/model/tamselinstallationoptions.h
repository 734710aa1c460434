#pragma once

#include "hintent.h"

// Install options of the settings entity's request.
class CTamselInstallationOptions : public CHIntentInheritor
{
public:
    CTamselInstallationOptions();
    CTamselInstallationOptions(const CTamselInstallationOptions &other);
    ~CTamselInstallationOptions() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
