#pragma once

#include "hintent.h"

// The agent's service state and main settings; one store file.
class CTamselData : public CHIntentInheritor
{
public:
    CTamselData();
    CTamselData(const CTamselData &other);
    ~CTamselData() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
