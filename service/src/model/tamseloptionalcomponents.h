#pragma once

#include "hintent.h"

// Optional components of the settings entity's request.
class CTamselOptionalComponents : public CHIntentInheritor
{
public:
    CTamselOptionalComponents();
    CTamselOptionalComponents(const CTamselOptionalComponents &other);
    ~CTamselOptionalComponents() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
