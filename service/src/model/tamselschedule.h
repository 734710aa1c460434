#pragma once

#include "hintent.h"

// Schedule of the settings entity's request.
class CTamselSchedule : public CHIntentInheritor
{
public:
    CTamselSchedule();
    CTamselSchedule(const CTamselSchedule &other);
    ~CTamselSchedule() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
